#pragma once
// What every reader of a JLCPCB catalogue dump offers the build: a first pass that lists the rows
// (enough to order them) and a second pass that reads each row in full.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/record.hpp"

namespace derevu::catalogue {

enum class DumpLayout { Classic, SourceDbV2, PartsList };

/// "classic", "source-db-v2" or "csv".
std::string_view layout_name(DumpLayout layout);

/// Rows that could not be read: how many, and the reasons of the first few. Also the parts kept
/// without their attributes, whose field nested deeper than the JSON reader takes, and the rows
/// the dump itself marks as no longer listed (left out, as its publisher means).
struct RowProblems {
  static constexpr std::size_t kept = 5;
  std::uint64_t count = 0;
  std::vector<std::string> first;
  std::uint64_t attributes_dropped = 0;
  std::uint64_t gone = 0;         ///< rows no longer present in the dump
  std::int64_t gone_example = 0;  ///< the part number of one of them
  void add(std::string reason);
  /// Adds `more` as if its rows had been added here one by one after these.
  void merge(RowProblems more);
};

/// Why reading or building a dump stopped short: a failure, whose text says what went wrong, or
/// the user's interruption, a kind of its own so that callers tell it apart without reading text.
struct ImportError {
  enum class Kind { Failed, Interrupted };
  Kind kind = Kind::Failed;
  std::string text;  ///< what the user sees; "interrupted" for an interruption

  static ImportError failed(std::string text) { return {Kind::Failed, std::move(text)}; }
  static ImportError interrupted() { return {Kind::Interrupted, "interrupted"}; }
  bool is_interrupted() const { return kind == Kind::Interrupted; }
};

/// Asked now and then during a reader's long work; true stops it as an interruption.
using StopRequested = std::function<bool()>;

/// What the first pass learns of a row: enough to order it and to find it again.
struct RowKey {
  std::int64_t stock = 0;
  std::int64_t lcsc = 0;
  std::uint64_t locator = 0;  ///< where the second pass finds the row (byte offset or part number)
  std::uint64_t line = 0;     ///< line number in a text dump, for messages; 0 otherwise
};

/// Where a first pass puts its keys.
class KeySink {
 public:
  virtual ~KeySink() = default;
  /// Takes one key. An error (the text the user sees, e.g. a full disk) stops the first pass.
  virtual std::expected<void, std::string> add(const RowKey& key) = 0;
};

/// A sink that keeps every key in a list, in the order they came.
struct KeyList final : KeySink {
  std::vector<RowKey> keys;
  std::expected<void, std::string> add(const RowKey& key) override {
    keys.push_back(key);
    return {};
  }
};

/// How many rows a first pass reads between two calls of its `tick`.
inline constexpr std::uint64_t scan_tick_every = 8192;

class DumpSource {
 public:
  virtual ~DumpSource() = default;
  virtual DumpLayout layout() const = 0;
  /// A note for the summary (e.g. "transcoded from GB18030"), empty when there is none.
  virtual std::string note() const { return {}; }
  /// First pass: one key per row into `keys`, rows that cannot be read go to `problems`. `tick`
  /// is called every `scan_tick_every` rows with the rows seen so far; when it returns false the
  /// scan stops with an interruption. An error of `keys` stops it as a failure.
  virtual std::expected<void, ImportError> scan(KeySink& keys, RowProblems& problems,
                                                const std::function<bool(std::uint64_t)>& tick) = 0;
  /// The dump's own date, known once `scan` has run: the newest fetch or update time of its rows
  /// (Unix seconds); nothing when the layout carries no such time or no row has one.
  virtual std::optional<std::int64_t> newest_time() const { return std::nullopt; }
  /// Second pass: the whole row of a key, into `part` (every member replaced, its storage reused);
  /// false (and an entry in `problems`) when the row does not read. Errors are failures of the
  /// source itself (I/O, a broken database).
  virtual std::expected<bool, std::string> read(const RowKey& key, PartRecord& part, RowProblems& problems) = 0;
  /// A hint that `key` is read soon: a source whose rows are in memory starts fetching its bytes,
  /// so that the wait overlaps the work on the row before it. Never fails, changes nothing.
  virtual void prefetch(const RowKey& key) const { (void)key; }
  /// Where a source that copies its rows during `scan` (to read them back faster than from the dump)
  /// keeps the copy: a file of this path, removed from its folder as soon as it is made. Empty, as
  /// it is until set: the folder for temporary files.
  virtual void set_scratch_path(std::string path) { (void)path; }
  /// The second pass is over, and no reader reads again: a source lets go of what it kept for it.
  virtual void done_reading() {}
  /// Another reader of the same dump, independent of this one (its own connection or decoder),
  /// knowing what the first pass learnt: for reading rows on several threads after `scan`.
  virtual std::expected<std::unique_ptr<DumpSource>, std::string> another_reader() const = 0;
};

}  // namespace derevu::catalogue
