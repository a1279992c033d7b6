#include "catalogue/import/dump_sqlite.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <set>
#include <system_error>

#include "catalogue/import/dump_v2_tables.hpp"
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

// Columns of the scan statements (both layouts).
struct ScanCol {
  enum : int { Lcsc, Stock, Time, Present };
};

// Columns of the read statements. Both layouts select the shared ones first, at these positions,
// so that `shared_columns` takes them for either; each layout's own columns follow.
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
    return std::unique_ptr<DumpSource>(std::move(*other));
  }

  std::expected<void, ImportError> scan(KeySink& keys, RowProblems& problems,
                                        const std::function<bool(std::uint64_t)>& tick) override {
    std::uint64_t seen = 0;
    while (true) {
      auto row = scan_.step();
      if (!row) return std::unexpected(stopped() ? ImportError::interrupted() : ImportError::failed(row.error()));
      if (!*row) break;
      if (++seen % scan_tick_every == 0 && !tick(seen)) return std::unexpected(ImportError::interrupted());
      std::int64_t lcsc = scan_.int64(ScanCol::Lcsc);
      // A row its publisher no longer lists (`present` other than 1) is left out, and counted.
      if (scan_.optional_int64(ScanCol::Present).value_or(0) != 1) {
        if (problems.gone++ == 0) problems.gone_example = lcsc;
        continue;
      }
      if (auto time = scan_.optional_int64(ScanCol::Time); time && *time > 0 && (!newest_ || *time > *newest_))
        newest_ = *time;
      auto added =
          keys.add({std::max<std::int64_t>(0, scan_.int64(ScanCol::Stock)), lcsc, static_cast<std::uint64_t>(lcsc), 0});
      if (!added) return std::unexpected(ImportError::failed(added.error()));
    }
    scan_.reset();
    return {};
  }

  // The read statement takes the part numbers of a whole batch as a JSON list and yields their rows
  // in that order (those that exist), so that it is stepped along instead of reset for every row.
  void expect(std::span<const RowKey> keys) override {
    list_.assign("[");
    char number[24];
    for (const RowKey& key : keys) {
      if (list_.size() > 1) list_.push_back(',');
      auto [end, ec] = std::to_chars(number, number + sizeof number, key.lcsc);
      list_.append(number, ec == std::errc() ? end : number);
    }
    list_.push_back(']');
    read_.reset();
    read_.bind_static(1, list_);
    expected_ = keys.size();
    pending_ = false;
    done_ = false;
  }

  std::expected<bool, std::string> read(const RowKey& key, PartRecord& part, RowProblems& problems) override {
    if (expected_ == 0) expect(std::span<const RowKey>(&key, 1));
    --expected_;
    if (!pending_ && !done_) {
      auto row = read_.step();
      if (!row) return std::unexpected(failure(row.error()));
      pending_ = *row;
      done_ = !*row;
    }
    if (!pending_ || read_.int64(Col::Lcsc) != key.lcsc) {
      problems.add("C" + std::to_string(key.lcsc) + ": the row disappeared while reading");
      return false;
    }
    pending_ = false;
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

 private:
  explicit SqliteDumpSource(sql::Db db) : db_(std::move(db)) {}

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
    // The dump's date comes with the first pass: the newest time the publisher fetched a row. Rows
    // not present are read to be counted (a file without the column lists every row).
    std::string present = j->count("present") != 0 ? "j.present" : "1";
    auto scan = sql::Stmt::prepare(
        db_, "SELECT j.lcsc, COALESCE(j.stock, 0), " + jc("fetched_at") + ", " + present + " FROM jlc_components j");
    if (!scan) return std::unexpected(scan.error());
    scan_ = std::move(*scan);
    std::array<std::string, V2Col::Count> columns;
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
    std::string sql = select_list(columns) + " FROM json_each(?1) k CROSS JOIN jlc_components j ON j.lcsc = k.value" +
                      (with_lcsc ? " LEFT JOIN lcsc_components l ON l.lcsc = j.lcsc" : "");
    auto read = sql::Stmt::prepare(db_, sql);
    if (!read) return std::unexpected(read.error());
    read_ = std::move(*read);
    return {};
  }

  std::expected<void, std::string> prepare_classic(bool with_categories, bool with_manufacturers) {
    auto c = columns_of(db_, "components");
    if (!c) return std::unexpected(c.error());
    if (c->count("lcsc") == 0 || c->count("stock") == 0) return std::unexpected("components lacks lcsc or stock");
    auto cc = [&](const char* name) { return column_or_null(*c, "c", name); };
    bool cats = with_categories && c->count("category_id") != 0;
    bool mans = with_manufacturers && c->count("manufacturer_id") != 0;
    auto scan =
        sql::Stmt::prepare(db_, "SELECT c.lcsc, COALESCE(c.stock, 0), " + cc("last_update") + ", 1 FROM components c");
    if (!scan) return std::unexpected(scan.error());
    scan_ = std::move(*scan);
    std::array<std::string, ClassicCol::Count> columns;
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
    std::string sql = select_list(columns) + " FROM json_each(?1) n CROSS JOIN components c ON c.lcsc = n.value" +
                      (cats ? " LEFT JOIN categories k ON k.id = c.category_id" : "") +
                      (mans ? " LEFT JOIN manufacturers m ON m.id = c.manufacturer_id" : "");
    auto read = sql::Stmt::prepare(db_, sql);
    if (!read) return std::unexpected(read.error());
    read_ = std::move(*read);
    return {};
  }

  // Every member of `part` is set here or by the layout's own reader below.
  void shared_columns(PartRecord& part) {
    part.lcsc = read_.int64(Col::Lcsc);
    assign(part.category, read_.text(Col::Category));
    assign(part.subcategory, read_.text(Col::Subcategory));
    assign(part.mpn, read_.text(Col::Mpn));
    assign(part.package, read_.text(Col::Package));
    part.joints = read_.optional_int64(Col::Joints);
    assign(part.manufacturer, read_.text(Col::Manufacturer));
    assign(part.description, read_.text(Col::Description));
    assign(part.datasheet, read_.text(Col::Datasheet));
    part.stock = std::max<std::int64_t>(0, read_.int64(Col::Stock));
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
    part.library_type = pricing::parse_library_type(read_.text(Col::Library));
    if (part.library_type != LibraryType::Basic && read_.optional_int64(Col::Preferred).value_or(0) == 1) {
      part.library_type = LibraryType::Preferred;
    }
    if (auto prices = parse_price_ladder_into(read_.text(Col::Price), part.prices); !prices) {
      reason = "price: " + prices.error();
      return false;
    }
    std::string_view attributes = read_.text(V2Col::Attributes);
    if (attributes.empty() || attributes == "{}") attributes = read_.text(V2Col::LcscAttributes);
    if (!attributes.empty() && attributes != "{}") {
      // Stored as text and parsed again for every answer: refuse here what no reader would take.
      if (util::json_nesting_beyond(attributes)) {
        dropped = true;
      } else {
        assign(part.attributes, attributes);
      }
    }
    if (auto rohs = read_.optional_int64(V2Col::Rohs)) part.rohs = *rohs != 0;
    read_attrition(read_.text(V2Col::Attrition), part.min_order, part.attrition);
    if (!read_.text(V2Col::Image).empty())
      part.image_url.assign("https://assets.lcsc.com/images/lcsc/900x900/").append(read_.text(V2Col::Image));
    if (!read_.text(V2Col::UrlSlug).empty()) {
      char number[24];
      auto [end, ec] = std::to_chars(number, number + sizeof number, part.lcsc);
      part.product_url.assign("https://lcsc.com/product-detail/").append(read_.text(V2Col::UrlSlug)).append("_C");
      part.product_url.append(number, ec == std::errc() ? end : number).append(".html");
    }
    return true;
  }

  bool classic_row(PartRecord& part, std::string& reason, bool& dropped) {
    shared_columns(part);
    bool basic = read_.optional_int64(Col::Library).value_or(0) == 1;
    bool preferred = read_.optional_int64(Col::Preferred).value_or(0) == 1;
    part.library_type = basic ? LibraryType::Basic : preferred ? LibraryType::Preferred : LibraryType::Extended;
    auto prices = parse_price_json(read_.text(Col::Price));
    if (!prices) {
      reason = prices.error();
      return false;
    }
    part.prices = std::move(*prices);
    // extra: [description, url, attributes, images, datasheet]
    // Both extras come as an array around the dump's own values: one level more than a value may have.
    if (!read_.is_null(ClassicCol::Extra)) {
      const std::string_view text = read_.text(ClassicCol::Extra);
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
    if (!read_.is_null(ClassicCol::JlcExtra)) {
      const std::string_view text = read_.text(ClassicCol::JlcExtra);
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
  sql::Stmt read_;
  std::optional<std::int64_t> newest_;  // the newest row time seen by `scan`
  std::string list_;                    // the part numbers bound to `read_`
  std::size_t expected_ = 0;            // reads left of the bound list
  bool pending_ = false;                // `read_` holds a row not yet taken
  bool done_ = false;                   // `read_` has no more rows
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
