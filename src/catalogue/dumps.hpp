#pragma once
// Reading the public JLCPCB catalogue dumps (classic SQLite cache, source-db-v2 SQLite, CSV parts
// list) into parts, and the two-pass build that writes them in stock order.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/builder.hpp"
#include "catalogue/record.hpp"

namespace derevu::catalogue {

enum class DumpLayout { Classic, SourceDbV2, PartsList };

/// "classic", "source-db-v2" or "csv".
std::string_view layout_name(DumpLayout layout);

/// Rows that could not be read: how many, and the reasons of the first few.
struct RowProblems {
  static constexpr std::size_t kept = 5;
  std::uint64_t count = 0;
  std::vector<std::string> first;
  void add(std::string reason);
};

/// What the first pass learns of a row: enough to order it and to find it again.
struct RowKey {
  std::int64_t stock = 0;
  std::int64_t lcsc = 0;
  std::uint64_t locator = 0;  ///< where the second pass finds the row (byte offset or part number)
  std::uint64_t line = 0;     ///< line number in a text dump, for messages; 0 otherwise
};

class DumpSource {
 public:
  virtual ~DumpSource() = default;
  virtual DumpLayout layout() const = 0;
  /// A note for the summary (e.g. "transcoded from GB18030"), empty when there is none.
  virtual std::string note() const { return {}; }
  /// First pass: one key per row, rows that cannot be read go to `problems`. `tick` is called
  /// now and then with the rows seen so far; when it returns false the scan stops with the error
  /// "interrupted".
  virtual std::expected<void, std::string> scan(std::vector<RowKey>& keys, RowProblems& problems,
                                                const std::function<bool(std::uint64_t)>& tick) = 0;
  /// Second pass: the whole row of a key, into `part` (every member replaced, its storage reused);
  /// false (and an entry in `problems`) when the row does not read. Errors are failures of the
  /// source itself (I/O, a broken database).
  virtual std::expected<bool, std::string> read(const RowKey& key, PartRecord& part, RowProblems& problems) = 0;
  /// Announces the next `read` calls: they ask for exactly these keys, in this order (a source
  /// may then fetch the rows in one go). Once they are read, `read` may be called for any key.
  virtual void expect(std::span<const RowKey> keys) { (void)keys; }
  /// Another reader of the same dump, independent of this one (its own connection or decoder),
  /// knowing what the first pass learnt: for reading rows on several threads after `scan`.
  virtual std::expected<std::unique_ptr<DumpSource>, std::string> another_reader() const = 0;
};

/// Opens a dump and recognises its layout by content: an SQLite file whose `meta` says
/// "source-db-v2", an SQLite file with a `components` table, or a text whose first line is the
/// parts-list header. Error texts say what the file is not.
std::expected<std::unique_ptr<DumpSource>, std::string> open_dump(const std::string& path);

/// A parts list held in memory (the text must outlive the source), UTF-8.
std::unique_ptr<DumpSource> parts_list_text_source(std::string_view text);

/// Progress of a build: phase ("reading", "writing"), rows done, rows in all (0 while unknown).
/// Returning false stops the build with the error "interrupted".
using BuildProgress = std::function<bool(std::string_view phase, std::uint64_t done, std::uint64_t total)>;

/// Reads every row of `source` (first pass), orders the rows by stock, most first (ties by part
/// number), drops repeated part numbers (the first row wins; the others count as problems), and
/// adds the rows to `builder` (second pass, its rows fetched and indexed by `readers` threads,
/// added in order on the calling thread). Does not call `finish`.
std::expected<void, std::string> build_from_dump(DumpSource& source, CatalogueBuilder& builder, RowProblems& problems,
                                                 const BuildProgress& progress, unsigned readers = 1);

}  // namespace derevu::catalogue
