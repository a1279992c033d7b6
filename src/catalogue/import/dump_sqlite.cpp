#include "catalogue/import/dump_sqlite.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "catalogue/import/dump_v2_tables.hpp"
#include "catalogue/import/row_store.hpp"
#include "catalogue/import/text_encoding.hpp"
#include "catalogue/sqlite.hpp"
#include "pricing/pricing.hpp"
#include "util/json.hpp"
#include "util/strings.hpp"

namespace derevu::catalogue {

namespace {

// The whole number after `"name":` in a flat JSON object (quoted or not), or 0.
std::int64_t member_number(std::string_view json, std::string_view name) {
  std::size_t at = 0;
  while ((at = json.find(name, at)) != std::string_view::npos) {
    std::size_t i = at + name.size();
    bool named = at > 0 && json[at - 1] == '"' && i < json.size() && json[i] == '"';
    at = i;
    if (!named) continue;
    ++i;
    while (i < json.size() && (json[i] == ' ' || json[i] == '\t')) ++i;
    if (i >= json.size() || json[i] != ':') continue;
    ++i;
    while (i < json.size() && (json[i] == ' ' || json[i] == '\t' || json[i] == '"')) ++i;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(json.data() + i, json.data() + json.size(), value);
    if (ec != std::errc() || value < 0) return 0;
    // A fraction or exponent is not a whole number.
    if (end < json.data() + json.size() && (*end == '.' || *end == 'e' || *end == 'E')) return 0;
    return value;
  }
  return 0;
}

// Columns of the scan statements. Both layouts select the shared ones first, at these positions,
// so that `shared_columns` takes them for either; each layout's own columns follow, then the two
// that only the first pass reads: the row's time and whether it is present (`Count`, `Count + 1`).
struct Col {
  enum : int {
    Lcsc,
    Category,
    Subcategory,
    Mpn,
    Package,
    Joints,
    Manufacturer,
    Library,  // source-db-v2: library_type text; classic: basic 0/1
    Preferred,
    Description,
    Datasheet,
    Stock,
    Price,  // source-db-v2: the text ladder; classic: JSON
    Shared,
  };
};
struct V2Col {
  enum : int { Attributes = Col::Shared, Rohs, Image, UrlSlug, LcscAttributes, Attrition, Count };
};
struct ClassicCol {
  enum : int { Extra = Col::Shared, JlcExtra, Count };
};

// The columns read as whole numbers (the others as text), as a set of bits by position.
constexpr std::uint32_t bit(int column) { return std::uint32_t{1} << column; }
constexpr std::uint32_t v2_numbers =
    bit(Col::Lcsc) | bit(Col::Joints) | bit(Col::Preferred) | bit(Col::Stock) | bit(V2Col::Rohs);
constexpr std::uint32_t classic_numbers =
    bit(Col::Lcsc) | bit(Col::Joints) | bit(Col::Library) | bit(Col::Preferred) | bit(Col::Stock);
static_assert(V2Col::Count <= static_cast<int>(StoredRow::max_columns) &&
              ClassicCol::Count <= static_cast<int>(StoredRow::max_columns));

// "SELECT " and the column expressions in position order.
template <std::size_t N>
std::string select_list(const std::array<std::string, N>& columns) {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < N; ++i) sql += (i > 0 ? ", " : "") + columns[i];
  return sql;
}

// Runs `stmt` and collects the text of the first column of every row.
std::expected<std::set<std::string>, std::string> first_column_texts(sql::Stmt& stmt) {
  std::set<std::string> names;
  while (true) {
    auto row = stmt.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    names.insert(std::string(stmt.text(0)));
  }
  return names;
}

std::expected<std::set<std::string>, std::string> columns_of(sql::Db& db, const std::string& table) {
  auto stmt = sql::Stmt::prepare(db, "SELECT name FROM pragma_table_info(?1)");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, std::string_view(table));
  return first_column_texts(*stmt);
}

// `alias.name` when the table has the column, else NULL: old files lack later columns.
std::string column_or_null(const std::set<std::string>& columns, const std::string& alias, const std::string& name) {
  return columns.count(name) != 0 ? alias + "." + name : "NULL";
}

// A non-empty object as compact text, else empty. One nested deeper than the JSON reader takes
// gives empty too, with `dropped` set.
std::string object_text(const util::Json& value, bool& dropped) {
  if (!value.is_object() || value.empty()) return {};
  std::string text = util::compact_json(value);
  if (util::json_nesting_beyond(text)) {
    dropped = true;
    return {};
  }
  return text;
}

class SqliteDumpSource final : public DumpSource {
 public:
  static std::expected<std::unique_ptr<SqliteDumpSource>, std::string> open(const std::string& path,
                                                                            const StopRequested& stop) {
    auto db = sql::Db::open(sql::file_uri(path, "mode=ro&immutable=1"), sql::OpenMode::ReadOnly, sql::Target::Uri);
    if (!db) return std::unexpected(db.error());
    // A dump comes from outside: nothing in its schema runs, and its work stops when asked.
    if (auto ok = db->distrust_schema(); !ok) return std::unexpected(ok.error());
    // Only a bounded cache, no mapping: a file cut short under a mapping ends the process with
    // SIGBUS, and a mapping made every page the second pass touched resident in the import (2.8 GB
    // at 7 million parts); the operating system's page cache keeps the file warm either way.
    if (auto ok = db->exec("PRAGMA mmap_size=0; PRAGMA cache_size=-65536;"); !ok) return std::unexpected(ok.error());
    auto source = std::unique_ptr<SqliteDumpSource>(new SqliteDumpSource(std::move(*db)));
    source->path_ = path;
    source->stop_ = stop;
    source->db_.stop_when(&source->stop_);
    auto tables = source->table_kinds();
    if (!tables) return std::unexpected(tables.error());
    auto kind = [&](const char* name) {
      auto it = tables->find(name);
      return it == tables->end() ? TableKind::Missing : it->second;
    };
    // Every table read must be a table: a view (or a virtual table) standing in for one could run
    // any query, for ever.
    auto must_be_table = [&](const char* name) -> std::expected<void, std::string> {
      switch (kind(name)) {
        case TableKind::View:
          return std::unexpected(std::string(name) + " is a view, not a table");
        case TableKind::Virtual:
          return std::unexpected(std::string(name) + " is a virtual table, not a table");
        case TableKind::Missing:
        case TableKind::Table:
          break;
      }
      return {};
    };
    if (kind("meta") != TableKind::Missing && kind("jlc_components") != TableKind::Missing) {
      for (const char* name : {"meta", "jlc_components", "lcsc_components"}) {
        if (auto ok = must_be_table(name); !ok) return std::unexpected(ok.error());
      }
      auto format = source->db_.scalar_text("SELECT value FROM meta WHERE key = 'format'");
      if (!format) return std::unexpected(source->failure(format.error()));
      if (*format && **format == source_db_v2_format) {
        source->layout_ = DumpLayout::SourceDbV2;
        if (auto ok = source->prepare_v2(kind("lcsc_components") != TableKind::Missing); !ok)
          return std::unexpected(source->failure(ok.error()));
        return source;
      }
    }
    if (kind("components") != TableKind::Missing) {
      for (const char* name : {"components", "categories", "manufacturers"}) {
        if (auto ok = must_be_table(name); !ok) return std::unexpected(ok.error());
      }
      source->layout_ = DumpLayout::Classic;
      if (auto ok = source->prepare_classic(kind("categories") != TableKind::Missing,
                                            kind("manufacturers") != TableKind::Missing);
          !ok)
        return std::unexpected(source->failure(ok.error()));
      return source;
    }
    return std::unexpected(
        "an SQLite database that is not a JLCPCB catalogue dump (no meta format \"source-db-v2\" and no "
        "components table)");
  }

  DumpLayout layout() const override { return layout_; }

  std::optional<std::int64_t> newest_time() const override { return newest_; }

  std::expected<std::unique_ptr<DumpSource>, std::string> another_reader() const override {
    auto other = open(path_, stop_);
    if (!other) return std::unexpected(other.error());
    (*other)->store_ = store_;
    return std::unique_ptr<DumpSource>(std::move(*other));
  }

  void set_scratch_path(std::string path) override { scratch_path_ = std::move(path); }

  // The copy of the rows goes on a thread of its own: unmapping it and freeing its file's blocks
  // takes a while at millions of rows, and the build has its indexes to write meanwhile.
  void done_reading() override {
    if (!store_) return;
    try {
      releaser_ = std::thread([store = std::move(store_)]() mutable { store.reset(); });
    } catch (const std::system_error&) {
      store_.reset();
    }
  }

  ~SqliteDumpSource() override {
    if (releaser_.joinable()) releaser_.join();
  }

  // Reads every row in the file's own order, keeping each present row's values in the row store
  // for the second pass (keyed by where they are in it). When the table has row ids, its upper
  // half is read at the same time on a connection and thread of its own: the reading is most of
  // this pass, and the other core has nothing else to do yet.
  std::expected<void, ImportError> scan(KeySink& keys, RowProblems& problems,
                                        const std::function<bool(std::uint64_t)>& tick) override {
    auto store = RowStore::create(scratch_path_);
    if (!store) return std::unexpected(ImportError::failed(store.error()));
    store_ = *store;
    LockedKeys sink(keys);
    Scanned lower, upper;
    std::atomic<bool> stop{false};
    auto seen = [&] { return lower.seen.load() + upper.seen.load(); };
    // Asks `tick` with the rows of both halves after every `scan_tick_every` rows of `half`.
    auto asking = [&](const Scanned& half) {
      return [&, counted = &half.seen, next = scan_tick_every]() mutable {
        if (counted->load() < next) return true;
        next += scan_tick_every;
        return tick(seen());
      };
    };
    std::unique_ptr<SqliteDumpSource> other;
    sql::Stmt* mine = &scan_;
    if (auto halves = part_.has_value() ? split_point() : std::nullopt) {
      if (auto opened = open(path_, stop_); opened && (*opened)->part_.has_value()) {
        other = std::move(*opened);
        other->store_ = store_;
        part_->bind(1, halves->first).bind(2, halves->second - 1);
        other->part_->bind(1, halves->second).bind(2, std::numeric_limits<std::int64_t>::max());
        mine = &*part_;
      }
    }
    std::thread helper;
    if (other) {
      try {
        helper = std::thread([&] {
          other->scan_rows(*other->part_, 1, sink, upper, [&] { return !stop.load(); });
          upper.done.store(true);
        });
      } catch (const std::system_error&) {
        // Without a thread, this one reads the upper half after the lower.
      }
    }
    scan_rows(*mine, 0, sink, lower, asking(lower));
    if (helper.joinable()) {
      // Still asked now and then while the other half is read, to show progress and to stop.
      while (!upper.done.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!lower.failed() && !stop.load() && !tick(seen())) lower.interrupted = true;
        if (lower.failed()) stop.store(true);
      }
      helper.join();
    } else if (other && !lower.failed()) {
      other->scan_rows(*other->part_, 1, sink, upper, asking(upper));
    }
    mine->reset();
    if (other) other->part_->reset();
    other.reset();
    // The second pass reads the row store, not the dump: the pages this connection cached go.
    (void)db_.exec("PRAGMA shrink_memory;");
    for (Scanned* half : {&lower, &upper}) {
      if (half->interrupted || (half->failed() && stopped())) return std::unexpected(ImportError::interrupted());
      if (!half->error.empty()) return std::unexpected(ImportError::failed(half->error));
    }
    if (auto added = sink.error(); !added) return std::unexpected(ImportError::failed(added.error()));
    for (Scanned* half : {&lower, &upper}) {
      if (half->gone > 0 && problems.gone == 0) problems.gone_example = half->gone_example;
      problems.gone += half->gone;
      if (half->newest && (!newest_ || *half->newest > *newest_)) newest_ = half->newest;
    }
    if (auto sealed = store_->seal(); !sealed) return std::unexpected(ImportError::failed(sealed.error()));
    return {};
  }

  std::expected<bool, std::string> read(const RowKey& key, PartRecord& part, RowProblems& problems) override {
    if (!store_ || !row_.read(store_->from(key.locator)) || row_.size() != static_cast<std::size_t>(columns_) ||
        row_.int64(Col::Lcsc) != key.lcsc) {
      return std::unexpected("the scratch copy of the dump's rows does not read back");
    }
    store_->note_read(key.locator, previous_read_);
    std::string reason;
    bool dropped = false;
    if (!(layout_ == DumpLayout::SourceDbV2 ? v2_row(part, reason, dropped) : classic_row(part, reason, dropped))) {
      problems.add("C" + std::to_string(key.lcsc) + ": " + reason);
      return false;
    }
    if (dropped) ++problems.attributes_dropped;
    // Text that is not UTF-8 (a dump a scraper wrote from a Windows-1252 or GB18030 page) is read in
    // the encoding it fits.
    for (std::string* field : {&part.mpn, &part.manufacturer, &part.category, &part.subcategory, &part.package,
                               &part.description, &part.datasheet, &part.attributes}) {
      if (!decoder_.to_utf8(*field)) {
        problems.add("C" + std::to_string(key.lcsc) + ": text that is neither UTF-8, GB18030 nor Windows-1252");
        return false;
      }
    }
    return true;
  }

  void prefetch(const RowKey& key) const override {
    if (store_) store_->prefetch(key.locator);
  }

 private:
  explicit SqliteDumpSource(sql::Db db) : db_(std::move(db)) {}

  // The key sink of a first pass read by two threads: each hands its keys over in bunches.
  class LockedKeys {
   public:
    explicit LockedKeys(KeySink& sink) : sink_(sink) {}
    std::expected<void, std::string> add(std::vector<RowKey>& keys) {
      std::lock_guard lock(mutex_);
      for (const RowKey& key : keys) {
        if (auto ok = sink_.add(key); !ok) {
          error_ = ok.error();
          break;
        }
      }
      keys.clear();
      if (!error_.empty()) return std::unexpected(error_);
      return {};
    }
    // The error that stopped a bunch, if one did.
    std::expected<void, std::string> error() {
      std::lock_guard lock(mutex_);
      if (!error_.empty()) return std::unexpected(error_);
      return {};
    }

   private:
    KeySink& sink_;
    std::mutex mutex_;
    std::string error_;
  };

  // What reading one half of the table met.
  struct Scanned {
    std::atomic<std::uint64_t> seen{0};
    std::atomic<bool> done{false};
    std::uint64_t gone = 0;
    std::int64_t gone_example = 0;
    std::optional<std::int64_t> newest;
    std::string error;
    bool interrupted = false;
    bool failed() const { return interrupted || !error.empty(); }
  };

  // Where the table's row ids split in two halves: the lowest, and the first of the upper half.
  // Nothing when the table is empty or has no row ids.
  std::optional<std::pair<std::int64_t, std::int64_t>> split_point() {
    // One statement each: SQLite finds a lone min() or max() of the row id at an end of the table,
    // but reads the whole table for both at once.
    auto end = [&](const char* which) -> std::optional<std::int64_t> {
      auto stmt = sql::Stmt::prepare(db_, std::string("SELECT ") + which + "(rowid) FROM " + table_);
      if (!stmt) return std::nullopt;
      auto row = stmt->step();
      if (!row || !*row || stmt->is_null(0)) return std::nullopt;
      return stmt->int64(0);
    };
    const auto low = end("min"), high = end("max");
    if (!low || !high || *high <= *low) return std::nullopt;
    return std::make_pair(*low, *low + (*high - *low) / 2 + 1);
  }

  // Steps `stmt` to its end: each present row's values into the store as `writer`, its key to
  // `keys`. Stops when `go_on` says so (asked after every row) or at an error, noted in `out`.
  void scan_rows(sql::Stmt& stmt, unsigned writer, LockedKeys& keys, Scanned& out, const std::function<bool()>& go_on) {
    const int time_column = columns_, present_column = columns_ + 1;
    RowEncoder row;
    std::vector<RowKey> bunch;
    bunch.reserve(keys_per_bunch);
    while (true) {
      auto step = stmt.step();
      if (!step) {
        out.error = failure(step.error());
        if (stopped()) out.interrupted = true;
        return;
      }
      if (!*step) break;
      out.seen.fetch_add(1, std::memory_order_relaxed);
      if (!go_on()) {
        out.interrupted = true;
        return;
      }
      std::int64_t lcsc = stmt.int64(Col::Lcsc);
      // A row its publisher no longer lists (`present` other than 1) is left out, and counted.
      if (stmt.optional_int64(present_column).value_or(0) != 1) {
        if (out.gone++ == 0) out.gone_example = lcsc;
        continue;
      }
      if (auto time = stmt.optional_int64(time_column); time && *time > 0 && (!out.newest || *time > *out.newest))
        out.newest = *time;
      row.begin();
      for (int c = 0; c < columns_; ++c) {
        if (numbers_ & bit(c)) {
          if (stmt.is_null(c)) {
            row.null();
          } else {
            row.integer(stmt.int64(c));
          }
        } else if (auto text = stmt.text_or_null(c)) {
          row.text(*text);
        } else {
          row.null();
        }
      }
      const std::int64_t stock = std::max<std::int64_t>(0, stmt.int64(Col::Stock));
      auto at = store_->append(writer, stock_group(stock), row.bytes());
      if (!at) {
        out.error = at.error();
        return;
      }
      bunch.push_back({stock, lcsc, *at, 0});
      if (bunch.size() == keys_per_bunch) {
        if (auto ok = keys.add(bunch); !ok) {
          out.error = ok.error();
          return;
        }
      }
    }
    if (auto ok = keys.add(bunch); !ok) out.error = ok.error();
  }

  static constexpr std::size_t keys_per_bunch = 4096;

  enum class TableKind { Missing, Table, Virtual, View };

  // What each table or view of the schema is, by its name in lower case (names in SQL ignore case).
  std::expected<std::map<std::string, TableKind>, std::string> table_kinds() {
    auto stmt = sql::Stmt::prepare(db_, "SELECT type, name, sql FROM sqlite_schema WHERE type IN ('table', 'view')");
    if (!stmt) return std::unexpected(stmt.error());
    std::map<std::string, TableKind> kinds;
    while (true) {
      auto row = stmt->step();
      if (!row) return std::unexpected(failure(row.error()));
      if (!*row) break;
      TableKind kind = stmt->text(0) == "view"                                              ? TableKind::View
                       : util::lower_ascii(stmt->text(2).substr(0, 14)) == "create virtual" ? TableKind::Virtual
                                                                                            : TableKind::Table;
      kinds[util::lower_ascii(stmt->text(1))] = kind;
    }
    return kinds;
  }

  bool stopped() const { return stop_ && stop_(); }

  // SQLite's error text, or "interrupted" when the work was stopped on request.
  std::string failure(std::string error) const { return stopped() ? "interrupted" : std::move(error); }

  std::expected<void, std::string> prepare_v2(bool with_lcsc) {
    auto j = columns_of(db_, "jlc_components");
    if (!j) return std::unexpected(j.error());
    if (j->count("lcsc") == 0 || j->count("stock") == 0) return std::unexpected("jlc_components lacks lcsc or stock");
    std::set<std::string> l;
    if (with_lcsc) {
      auto cols = columns_of(db_, "lcsc_components");
      if (!cols) return std::unexpected(cols.error());
      l = *cols;
    }
    auto jc = [&](const char* name) { return column_or_null(*j, "j", name); };
    auto lc = [&](const char* name) { return with_lcsc ? column_or_null(l, "l", name) : std::string("NULL"); };
    std::array<std::string, V2Col::Count + 2> columns;
    columns[Col::Lcsc] = "j.lcsc";
    columns[Col::Category] = jc("category");
    columns[Col::Subcategory] = jc("subcategory");
    columns[Col::Mpn] = jc("mfr");
    columns[Col::Package] = jc("package");
    columns[Col::Joints] = jc("joints");
    columns[Col::Manufacturer] = "COALESCE(NULLIF(" + jc("manufacturer") + ", ''), " + lc("manufacturer") + ")";
    columns[Col::Library] = jc("library_type");
    columns[Col::Preferred] = jc("preferred");
    columns[Col::Description] = jc("description");
    columns[Col::Datasheet] = jc("datasheet");
    columns[Col::Stock] = "COALESCE(j.stock, 0)";
    columns[Col::Price] = jc("price");
    columns[V2Col::Attributes] = jc("attributes");
    columns[V2Col::Rohs] = jc("rohs");
    columns[V2Col::Image] = lc("image");
    columns[V2Col::UrlSlug] = lc("url_slug");
    columns[V2Col::LcscAttributes] = lc("attributes");
    columns[V2Col::Attrition] = jc("attrition");
    // The dump's date comes with the first pass: the newest time the publisher fetched a row. Rows
    // not present are read to be counted (a file without the column lists every row).
    columns[V2Col::Count] = jc("fetched_at");
    columns[V2Col::Count + 1] = j->count("present") != 0 ? "j.present" : "1";
    std::string sql = select_list(columns) + " FROM jlc_components j" +
                      (with_lcsc ? " LEFT JOIN lcsc_components l ON l.lcsc = j.lcsc" : "");
    if (auto ok = prepare_scans(sql, "jlc_components", "j"); !ok) return ok;
    columns_ = V2Col::Count;
    numbers_ = v2_numbers;
    return {};
  }

  std::expected<void, std::string> prepare_classic(bool with_categories, bool with_manufacturers) {
    auto c = columns_of(db_, "components");
    if (!c) return std::unexpected(c.error());
    if (c->count("lcsc") == 0 || c->count("stock") == 0) return std::unexpected("components lacks lcsc or stock");
    auto cc = [&](const char* name) { return column_or_null(*c, "c", name); };
    bool cats = with_categories && c->count("category_id") != 0;
    bool mans = with_manufacturers && c->count("manufacturer_id") != 0;
    std::array<std::string, ClassicCol::Count + 2> columns;
    columns[Col::Lcsc] = "c.lcsc";
    columns[Col::Category] = cats ? "k.category" : "NULL";
    columns[Col::Subcategory] = cats ? "k.subcategory" : "NULL";
    columns[Col::Mpn] = cc("mfr");
    columns[Col::Package] = cc("package");
    columns[Col::Joints] = cc("joints");
    columns[Col::Manufacturer] = mans ? "m.name" : "NULL";
    columns[Col::Library] = cc("basic");
    columns[Col::Preferred] = cc("preferred");
    columns[Col::Description] = cc("description");
    columns[Col::Datasheet] = cc("datasheet");
    columns[Col::Stock] = "COALESCE(c.stock, 0)";
    columns[Col::Price] = cc("price");
    // The extras as JSON arrays of the fields the reader takes (see classic_row).
    columns[ClassicCol::Extra] = c->count("extra") != 0
                                     ? "CASE WHEN json_valid(c.extra) THEN json_extract(c.extra, '$.description', "
                                       "'$.url', '$.attributes', '$.images', '$.datasheet') END"
                                     : "NULL";
    columns[ClassicCol::JlcExtra] = c->count("jlc_extra") != 0
                                        ? "CASE WHEN json_valid(c.jlc_extra) THEN json_extract(c.jlc_extra, '$.rohs', "
                                          "'$.attributes') END"
                                        : "NULL";
    columns[ClassicCol::Count] = cc("last_update");
    columns[ClassicCol::Count + 1] = "1";
    std::string sql = select_list(columns) + " FROM components c" +
                      (cats ? " LEFT JOIN categories k ON k.id = c.category_id" : "") +
                      (mans ? " LEFT JOIN manufacturers m ON m.id = c.manufacturer_id" : "");
    if (auto ok = prepare_scans(sql, "components", "c"); !ok) return ok;
    columns_ = ClassicCol::Count;
    numbers_ = classic_numbers;
    return {};
  }

  // The statement that reads the whole table, and the one that reads a range of its row ids (none
  // when the table has no row ids).
  std::expected<void, std::string> prepare_scans(const std::string& sql, const char* table, const char* alias) {
    auto scan = sql::Stmt::prepare(db_, sql);
    if (!scan) return std::unexpected(scan.error());
    scan_ = std::move(*scan);
    table_ = table;
    if (auto part = sql::Stmt::prepare(db_, sql + " WHERE " + alias + ".rowid BETWEEN ?1 AND ?2")) {
      part_ = std::move(*part);
    }
    return {};
  }

  // Every member of `part` is set here or by the layout's own reader below.
  void shared_columns(PartRecord& part) {
    part.lcsc = row_.int64(Col::Lcsc);
    assign(part.category, row_.text(Col::Category));
    assign(part.subcategory, row_.text(Col::Subcategory));
    assign(part.mpn, row_.text(Col::Mpn));
    assign(part.package, row_.text(Col::Package));
    part.joints = row_.optional_int64(Col::Joints);
    assign(part.manufacturer, row_.text(Col::Manufacturer));
    assign(part.description, row_.text(Col::Description));
    assign(part.datasheet, row_.text(Col::Datasheet));
    part.stock = std::max<std::int64_t>(0, row_.int64(Col::Stock));
    part.attributes.clear();
    part.product_url.clear();
    part.image_url.clear();
    part.rohs.reset();
    part.min_order = 0;
    part.attrition = 0;
  }

  static void assign(std::string& to, std::string_view from) { to.assign(from.data(), from.size()); }

  // `dropped` is set when the row's attributes nest too deep to be kept (the part is kept without).
  bool v2_row(PartRecord& part, std::string& reason, bool& dropped) {
    shared_columns(part);
    part.library_type = pricing::parse_library_type(row_.text(Col::Library));
    if (part.library_type != LibraryType::Basic && row_.optional_int64(Col::Preferred).value_or(0) == 1) {
      part.library_type = LibraryType::Preferred;
    }
    if (auto prices = parse_price_ladder_into(row_.text(Col::Price), part.prices); !prices) {
      reason = "price: " + prices.error();
      return false;
    }
    std::string_view attributes = row_.text(V2Col::Attributes);
    if (attributes.empty() || attributes == "{}") attributes = row_.text(V2Col::LcscAttributes);
    if (!attributes.empty() && attributes != "{}") {
      // Stored as text and parsed again for every answer: refuse here what no reader would take.
      if (util::json_nesting_beyond(attributes)) {
        dropped = true;
      } else {
        assign(part.attributes, attributes);
      }
    }
    if (auto rohs = row_.optional_int64(V2Col::Rohs)) part.rohs = *rohs != 0;
    read_attrition(row_.text(V2Col::Attrition), part.min_order, part.attrition);
    if (!row_.text(V2Col::Image).empty())
      part.image_url.assign("https://assets.lcsc.com/images/lcsc/900x900/").append(row_.text(V2Col::Image));
    if (!row_.text(V2Col::UrlSlug).empty()) {
      char number[24];
      auto [end, ec] = std::to_chars(number, number + sizeof number, part.lcsc);
      part.product_url.assign("https://lcsc.com/product-detail/").append(row_.text(V2Col::UrlSlug)).append("_C");
      part.product_url.append(number, ec == std::errc() ? end : number).append(".html");
    }
    return true;
  }

  bool classic_row(PartRecord& part, std::string& reason, bool& dropped) {
    shared_columns(part);
    bool basic = row_.optional_int64(Col::Library).value_or(0) == 1;
    bool preferred = row_.optional_int64(Col::Preferred).value_or(0) == 1;
    part.library_type = basic ? LibraryType::Basic : preferred ? LibraryType::Preferred : LibraryType::Extended;
    auto prices = parse_price_json(row_.text(Col::Price));
    if (!prices) {
      reason = prices.error();
      return false;
    }
    part.prices = std::move(*prices);
    // extra: [description, url, attributes, images, datasheet]
    // Both extras come as an array around the dump's own values: one level more than a value may have.
    if (!row_.is_null(ClassicCol::Extra)) {
      const std::string_view text = row_.text(ClassicCol::Extra);
      auto extra = util::parse_json(text, util::max_json_depth + 1);
      // Too deep as a whole: the values cannot be told apart, so the part goes without its extras.
      if (!extra && util::json_nesting_beyond(text, util::max_json_depth + 1)) dropped = true;
      if (extra && extra->is_array() && extra->size() == 5) {
        const util::Json& e = *extra;
        if (part.description.empty() && e[0].is_string()) part.description = e[0].get<std::string>();
        if (e[1].is_string()) {
          std::string url = e[1].get<std::string>();
          part.product_url = url.starts_with("/") ? "https://lcsc.com" + url : url;
        }
        part.attributes = object_text(e[2], dropped);
        if (e[3].is_array() && !e[3].empty() && e[3][0].is_object()) {
          const util::Json& image = e[3][0];
          for (const char* size : {"900x900", "224x224", "96x96"}) {
            if (auto it = image.find(size); it != image.end() && it->is_string()) {
              part.image_url = it->get<std::string>();
              break;
            }
          }
        }
        if (part.datasheet.empty() && e[4].is_object()) {
          if (auto it = e[4].find("pdf"); it != e[4].end() && it->is_string()) part.datasheet = it->get<std::string>();
        }
      }
    }
    // jlc_extra: [rohs, attributes]
    if (!row_.is_null(ClassicCol::JlcExtra)) {
      const std::string_view text = row_.text(ClassicCol::JlcExtra);
      auto jlc = util::parse_json(text, util::max_json_depth + 1);
      if (!jlc && util::json_nesting_beyond(text, util::max_json_depth + 1)) dropped = true;
      if (jlc && jlc->is_array() && jlc->size() == 2) {
        if ((*jlc)[0].is_boolean()) part.rohs = (*jlc)[0].get<bool>();
        if (part.attributes.empty()) part.attributes = object_text((*jlc)[1], dropped);
      }
    }
    return true;
  }

  sql::Db db_;
  std::string path_;
  StopRequested stop_;  // asked by the connection's progress handler; lives as long as it
  DumpLayout layout_ = DumpLayout::Classic;
  sql::Stmt scan_;
  std::optional<sql::Stmt> part_;                    // `scan_` over a range of row ids
  std::string table_;                                // the table `scan_` reads
  int columns_ = 0;                                  // the columns the row store keeps: those before `Time`
  std::uint32_t numbers_;                            // which of them are whole numbers
  std::optional<std::int64_t> newest_;               // the newest row time seen by `scan`
  std::string scratch_path_;                         // where the row store goes; empty: the temporary folder
  std::shared_ptr<RowStore> store_;                  // the rows of the first pass, shared by every reader
  StoredRow row_;                                    // the row being read
  std::uint64_t previous_read_ = ~std::uint64_t{0};  // where this reader read its last row
  std::thread releaser_;                             // lets go of the row store (`done_reading`)
  TextDecoder decoder_;
};

}  // namespace

std::expected<std::unique_ptr<DumpSource>, std::string> open_sqlite_dump(const std::string& path,
                                                                         const StopRequested& stop) {
  auto source = SqliteDumpSource::open(path, stop);
  if (!source) return std::unexpected(source.error());
  return std::unique_ptr<DumpSource>(std::move(*source));
}

void read_attrition(std::string_view json, std::int64_t& min_order, std::int64_t& attrition) {
  min_order = 0;
  attrition = 0;
  if (json.size() < 3 || json.front() != '{') return;
  min_order = std::max(member_number(json, "leastNumber"), member_number(json, "minPurchaseNum"));
  attrition = member_number(json, "lossNumber");
}

}  // namespace derevu::catalogue
