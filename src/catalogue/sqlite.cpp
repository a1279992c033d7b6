/*
 * Wraps SQLite connections and prepared statements in move-only owners that release their handle
 * once, and turns each failing call into SQLite's own error text. Db::open configures the library
 * once per process, then opens a connection without SQLite's per-connection mutex and with
 * extended result codes. Stmt::prepare compiles statements on such a connection for repeated use.
 * Callers bind, step until done, then reset before the next use. file_uri builds the text that
 * open reads when given Target::Uri.
 */
#include "catalogue/sqlite.hpp"

#include <sqlite3.h>

#include <mutex>

namespace derevu::catalogue::sql {

// A moved-from Db holds null, so only the object that still owns the handle closes it; close_v2
// lets SQLite defer the close until statements prepared on it are finalised.
Db::~Db() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Db::Db(Db&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }

// The self-check keeps a self-move from closing the very handle it would then keep.
Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = other.db_;
    other.db_ = nullptr;
  }
  return *this;
}

std::expected<Db, std::string> Db::open(const std::string& target, OpenMode mode, Target kind) {
  // Memory statistics take a process-wide lock on every allocation, which threads that each use
  // their own connection would otherwise queue on. Must precede SQLite's initialisation.
  static std::once_flag configured;
  // call_once applies the setting once even when several threads open connections at the same
  // moment; later opens skip it.
  std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  int flags = SQLITE_OPEN_NOMUTEX;
  // Read-only never creates a file; the read-write mode also creates the database when the target
  // does not exist.
  flags |= mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // With this flag SQLite reads the target as a URI, honouring parameters such as mode, immutable
  // and vfs.
  if (kind == Target::Uri) flags |= SQLITE_OPEN_URI;
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(target.c_str(), &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still return a handle that carries the message and must be closed; with no
    // handle only the result code can be described.
    std::string message = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    if (handle != nullptr) sqlite3_close_v2(handle);
    return std::unexpected(message);
  }
  sqlite3_extended_result_codes(handle, 1);
  return Db(handle);
}

std::expected<void, std::string> Db::distrust_schema() {
  // Each option is set and its resulting value read back into `now`, so a setting that did not
  // take hold is reported as an error instead of being ignored.
  const int settings[][2] = {{SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
                             {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
                             {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
                             {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
                             {SQLITE_DBCONFIG_DEFENSIVE, 1}};
  for (const auto& [option, value] : settings) {
    int now = -1;
    if (sqlite3_db_config(db_, option, value, &now) != SQLITE_OK || now != value) return std::unexpected(last_error());
  }
  return {};
}

namespace {

// The progress handler's context is the caller's std::function; a non-zero return makes SQLite
// interrupt the running statement.
int ask_stop(void* stop) { return (*static_cast<const std::function<bool()>*>(stop))() ? 1 : 0; }

}  // namespace

void Db::stop_when(const std::function<bool()>* stop) {
  // About a millisecond of work between two questions: cheap, and prompt enough for ctrl-c.
  constexpr int steps = 10000;
  // A null pointer and an empty function both remove the handler, so an empty function is never
  // called.
  if (stop == nullptr || !*stop) {
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  } else {
    // SQLite takes a non-const context pointer; the function is only called through it, never
    // changed.
    sqlite3_progress_handler(db_, steps, ask_stop, const_cast<std::function<bool()>*>(stop));
  }
}

// sqlite3_exec runs the statements of `sql` in turn and stops at the first failure; the message
// SQLite allocated is copied before being freed.
std::expected<void, std::string> Db::exec(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error != nullptr ? error : last_error();
    sqlite3_free(error);
    return std::unexpected(message);
  }
  return {};
}

// One step only: a NULL in the first column also yields nothing, and the statement is finalised
// when `stmt` leaves scope.
std::expected<std::optional<std::string>, std::string> Db::scalar_text(const std::string& sql) {
  auto stmt = Stmt::prepare(*this, sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return stmt->optional_text(0);
}

std::string Db::last_error() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "no database"; }

Stmt::~Stmt() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Stmt::Stmt(Stmt&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }

Stmt& Stmt::operator=(Stmt&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

// Only the first statement of `sql` is compiled, since the tail pointer is not asked for;
// PERSISTENT tells SQLite the statement will be kept and reused.
std::expected<Stmt, std::string> Stmt::prepare(const Db& db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db.handle(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                              nullptr);
  if (rc != SQLITE_OK) return std::unexpected(db.last_error());
  return Stmt(stmt);
}

// Each bind returns the statement so that binds chain, as in stmt.bind(1, a).bind(2, b).
Stmt& Stmt::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Stmt& Stmt::bind(int index, double value) {
  sqlite3_bind_double(stmt_, index, value);
  return *this;
}

Stmt& Stmt::bind(int index, std::string_view value) {
  sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Stmt& Stmt::bind_static(int index, std::string_view value) {
  sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
  return *this;
}

Stmt& Stmt::bind_null(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

// An empty optional binds SQL NULL.
Stmt& Stmt::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

// Any other code, including an interruption requested through stop_when, becomes the connection's
// error text; the statement must then be reset before it is used again.
std::expected<bool, std::string> Stmt::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(std::string(sqlite3_errmsg(sqlite3_db_handle(stmt_))));
}

// Resets on failure as well, so the statement can run again; its bindings are kept.
std::expected<void, std::string> Stmt::run() {
  auto done = step();
  sqlite3_reset(stmt_);
  if (!done) return std::unexpected(done.error());
  return {};
}

// Clearing bindings sets every parameter back to NULL, so a value bound for one request cannot
// carry into the next.
void Stmt::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Stmt::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t Stmt::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Stmt::real(int column) const { return sqlite3_column_double(stmt_, column); }

// The bytes are read after the text because sqlite3_column_text may convert the value and change
// its length.
std::string_view Stmt::text(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (data == nullptr) return {};
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::optional<std::string> Stmt::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return std::string(text(column));
}

std::optional<std::string_view> Stmt::text_or_null(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // No text: the value is NULL, or SQLite ran out of memory (read as empty, as `text` does).
  if (data == nullptr) return is_null(column) ? std::nullopt : std::optional<std::string_view>(std::string_view());
  return std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::int64_t> Stmt::optional_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return int64(column);
}

// Example: path "/a?b" with query "mode=ro" gives "file:/a%3Fb?mode=ro", '?' being byte 0x3F
// written as two upper-case hex digits. Only these three characters are escaped; every other byte
// passes through.
std::string file_uri(std::string_view path, std::string_view query) {
  std::string out = "file:";
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      static const char* hex = "0123456789ABCDEF";
      out.push_back('%');
      out.push_back(hex[(static_cast<unsigned char>(c) >> 4) & 0xF]);
      out.push_back(hex[static_cast<unsigned char>(c) & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  // An empty query leaves no trailing '?'.
  if (!query.empty()) out.append("?").append(query);
  return out;
}

}  // namespace derevu::catalogue::sql
