#pragma once
// A copy of a dump's rows made during the first pass, read back in any order by the second.
//
// Reading a row of an SQLite dump by its key descends the table's b-tree and copies its pages out
// of the file with a system call each; in stock order nearly every row is on a page not read
// lately. Measured on a 1 M dump, that was 28 % of an import's processor time. The first pass reads
// the rows in the file's own order anyway, so it keeps each present row's values here, one after
// the other; the second pass finds a row by where it is in a read-only mapping of the copy.
//
// The rows are kept in groups by stock, each group in chunks of its own, so that reading in stock
// order stays within a few chunks at a time: within one stock the rows come in part-number order,
// as the dump keeps them. The readers hand the pages they read back now and then (`note_read`):
// they stay in the page cache, and the import's own memory stays bounded, whatever the dump's size.
// A page mapped again costs a fault, dear on a virtual machine, so hand-backs are rare.
//
// The copy is a scratch file of this process's own (its name removed as soon as it is made), so
// nobody can cut it short under the mapping.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace derevu::catalogue {

/// Writes one row's values, each null, a whole number or text, one after the other (at most
/// `StoredRow::max_columns`).
class RowEncoder {
 public:
  void begin() { buffer_.assign(1, '\0'); }
  void null();
  void integer(std::int64_t value);
  void text(std::string_view value);
  /// The row's bytes, valid until the next `begin`.
  std::string_view bytes() const { return buffer_; }

 private:
  void counted();
  std::string buffer_;  // the count of values, then the values
};

/// One row as `RowEncoder` wrote it, read with the accessors of an SQL statement's row.
class StoredRow {
 public:
  static constexpr std::size_t max_columns = 32;

  /// Reads the row that starts at `bytes`; false when it does not read (it runs past the end, or
  /// holds more than `max_columns` values).
  bool read(std::string_view bytes);

  std::size_t size() const { return count_; }
  bool is_null(std::size_t column) const { return column >= count_ || values_[column].kind == Kind::Null; }
  /// A whole number; 0 for null (and for text, which the writer never mixes up with numbers).
  std::int64_t int64(std::size_t column) const;
  std::optional<std::int64_t> optional_int64(std::size_t column) const;
  /// Text; empty for null (and for a number).
  std::string_view text(std::size_t column) const;

 private:
  enum class Kind : std::uint8_t { Null, Integer, Text };
  struct Value {
    Kind kind = Kind::Null;
    std::int64_t integer = 0;
    std::string_view text;
  };
  Value values_[max_columns];
  std::size_t count_ = 0;
};

/// The group of the rows of `stock` units in the store: one for no stock, then eight for each
/// doubling of the stock. Groups follow the stock's order.
unsigned stock_group(std::int64_t stock);

class RowStore {
 public:
  /// A copy in a scratch file at `path` (created, then its name removed at once), or, when `path`
  /// is empty, in the folder for temporary files. Errors: the operating system's, with the path.
  static std::expected<std::shared_ptr<RowStore>, std::string> create(const std::string& path);
  ~RowStore();
  RowStore(const RowStore&) = delete;
  RowStore& operator=(const RowStore&) = delete;

  /// Appends a row's bytes (`RowEncoder::bytes`) to those of `group` (`stock_group`) from writer
  /// `writer` (0 or 1: two threads may append at once, each as a writer of its own); returns where
  /// to find it (`from`). Errors: writing the file.
  std::expected<std::uint64_t, std::string> append(unsigned writer, unsigned group, std::string_view row);
  /// No more rows: the copy is written out and mapped for reading. Errors: writing or mapping.
  std::expected<void, std::string> seal();

  static constexpr unsigned writers = 2;

  /// The bytes from the row at `locator` to the end of the copy (empty when there is no such row,
  /// or before `seal`); valid while the store lives.
  std::string_view from(std::uint64_t locator) const;
  /// Starts fetching the first bytes of the row at `locator` from memory, without waiting for them.
  void prefetch(std::uint64_t locator) const;
  /// Counts a read of the row at `locator` by a reader whose previous read was at `previous` (the
  /// reader's own, updated here). Once the readers have gone to another chunk of rows
  /// `release_chunks` times, the pages read so far go back to the page cache. Safe while other
  /// threads read.
  void note_read(std::uint64_t locator, std::uint64_t& previous) const;

  /// Rows are written in chunks of about this many bytes, each of one group.
  static constexpr std::size_t chunk_bytes = std::size_t{64} << 10;
  /// The chunks read between two hand-backs: at most about this many chunks' pages are the
  /// import's at a time (256 MB).
  static constexpr std::uint64_t release_chunks = 4096;

 private:
  RowStore(int fd, std::string path);
  std::expected<void, std::string> write_chunk(unsigned shelf);

  int fd_ = -1;
  std::string path_;
  // A shelf is a group of one writer's rows. Each writer fills chunks of its own; only writing
  // them to the file is shared.
  std::vector<std::string> open_;                   // each shelf's chunk being filled
  std::vector<std::vector<std::uint64_t>> chunks_;  // where each shelf's written chunks start
  std::mutex write_;                                // taken to write a chunk
  std::uint64_t written_ = 0;
  const char* map_ = nullptr;
  std::size_t mapped_ = 0;
  mutable std::atomic<std::uint64_t> moves_{0};  // changes of chunk by the readers since the last hand-back
};

}  // namespace derevu::catalogue
