#pragma once
// A thin RAII layer over the SQLite C API for the catalogue module (the only module that knows
// SQLite). Every failing call returns SQLite's own description of the error; callers add what they
// were doing.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace derevu::catalogue::sql {

enum class OpenMode { ReadOnly, ReadWriteCreate };

/// How the text naming a database is read: as a file path, or as a "file:" URI with parameters.
enum class Target { Path, Uri };

/// One database connection, closed when destroyed.
class Db {
 public:
  Db() = default;
  ~Db();
  Db(Db&& other) noexcept;
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  /// Opens `target`, read as `kind` says. Connections are used by one thread at a time, so SQLite's
  /// own per-connection mutex is left out.
  static std::expected<Db, std::string> open(const std::string& target, OpenMode mode, Target kind = Target::Path);

  /// For a file from outside: the schema's views, triggers and functions are not trusted
  /// (trusted_schema off; views and triggers cannot run at all), no extension can be loaded, and
  /// defensive mode is on.
  std::expected<void, std::string> distrust_schema();
  /// Asks `stop` every few thousand steps of a running statement; once it returns true the
  /// statement ends with SQLite's "interrupted" error. `stop` must outlive the connection; null
  /// removes the check.
  void stop_when(const std::function<bool()>* stop);

  /// Runs one or more statements without results.
  std::expected<void, std::string> exec(const std::string& sql);
  /// The first column of the first row of `sql` as text, or nothing when there is no row.
  std::expected<std::optional<std::string>, std::string> scalar_text(const std::string& sql);

  sqlite3* handle() const { return db_; }
  std::string last_error() const;

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

/// One prepared statement, finalised when destroyed. Reset before each use with `reset()`.
class Stmt {
 public:
  Stmt() = default;
  ~Stmt();
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  /// Prepares `sql` (one statement) for repeated use.
  static std::expected<Stmt, std::string> prepare(const Db& db, std::string_view sql);

  Stmt& bind(int index, std::int64_t value);
  Stmt& bind(int index, double value);
  /// Binds a copy of the text (the caller's buffer need not outlive the statement).
  Stmt& bind(int index, std::string_view value);
  /// Binds the text without copying it: the caller keeps it alive and unchanged until the
  /// statement has been stepped (the bulk writes of the import, where copies cost).
  Stmt& bind_static(int index, std::string_view value);
  Stmt& bind_null(int index);
  Stmt& bind(int index, const std::optional<std::int64_t>& value);

  /// Advances: true when a row is available, false when done, or the error text.
  std::expected<bool, std::string> step();
  /// Runs a statement that returns no rows, then resets it.
  std::expected<void, std::string> run();
  /// Resets the statement and clears its bindings.
  void reset();

  bool is_null(int column) const;
  std::int64_t int64(int column) const;
  double real(int column) const;
  /// The column as text (empty for NULL); valid until the next step or reset.
  std::string_view text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  /// The column as text, or nothing for NULL: one call less than `is_null` then `text`, for the
  /// import's first pass, which reads every column of every row.
  std::optional<std::string_view> text_or_null(int column) const;
  std::optional<std::int64_t> optional_int64(int column) const;

 private:
  explicit Stmt(sqlite3_stmt* stmt) : stmt_(stmt) {}
  sqlite3_stmt* stmt_ = nullptr;
};

/// `path` written as a "file:" URI with `query` (e.g. "mode=ro&immutable=1"), escaping the
/// characters that URIs reserve.
std::string file_uri(std::string_view path, std::string_view query);

}  // namespace derevu::catalogue::sql
