/*
 * Reads catalogue dumps of three layouts behind DumpSource and runs the two-pass build over them.
 * open_dump picks SqliteDumpSource or PartsListSource from the file's first bytes. scan lists one
 * RowKey per row (stock, part number, locator, line), expect announces a batch of keys, and read
 * fetches one full PartRecord per key in that order. The CSV source keeps the whole file mapped
 * and re-parses each row at its byte offset. The SQLite source prepares one scan statement and one
 * batch read statement, fitted to whichever columns the file has.
 */
#include "catalogue/dumps.hpp"

#include <fcntl.h>
#include <iconv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <set>
#include <system_error>
#include <thread>

#include "catalogue/csv.hpp"
#include "catalogue/pricing.hpp"
#include "catalogue/sqlite.hpp"
#include "catalogue/work_queue.hpp"
#include "util/json.hpp"
#include "util/strings.hpp"

namespace derevu::catalogue {

// PartsList leaves the switch, so it, like any value not listed, yields "csv".
std::string_view layout_name(DumpLayout layout) {
  switch (layout) {
    case DumpLayout::Classic:
      return "classic";
    case DumpLayout::SourceDbV2:
      return "source-db-v2";
    case DumpLayout::PartsList:
      break;
  }
  return "csv";
}

// count grows with every problem, but only the first `kept` reasons are stored.
void RowProblems::add(std::string reason) {
  ++count;
  if (first.size() < kept) first.push_back(std::move(reason));
}

namespace {

// Progress is reported every 8192 rows, so a 20000-row scan ticks at 8192 and 16384.
constexpr std::uint64_t tick_every = 8192;

// Must run straight after the failing call, before anything else can set errno, which is why
// callers copy it before calling close.
std::string system_error() { return std::strerror(errno); }

// A whole file mapped read-only into memory.
class MappedFile {
 public:
  static std::expected<std::unique_ptr<MappedFile>, std::string> open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected("open " + path + ": " + system_error());
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      std::string e = system_error();
      ::close(fd);
      return std::unexpected("read " + path + ": " + e);
    }
    auto file = std::unique_ptr<MappedFile>(new MappedFile());
    file->size_ = static_cast<std::size_t>(st.st_size);
    // An empty file is not mapped, since mmap rejects a zero length. data_ then stays null and
    // text() is empty.
    if (file->size_ > 0) {
      void* data = mmap(nullptr, file->size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (data == MAP_FAILED) {
        std::string e = system_error();
        ::close(fd);
        return std::unexpected("read " + path + ": " + e);
      }
      file->data_ = static_cast<const char*>(data);
    }
    ::close(fd);
    // The descriptor is already closed here; the mapping stays valid until munmap in the
    // destructor.
    return file;
  }
  ~MappedFile() {
    if (data_ != nullptr) munmap(const_cast<char*>(data_), size_);
  }
  // An unmapped file yields an empty view over a literal, never a view built from a null pointer.
  std::string_view text() const { return {data_ != nullptr ? data_ : "", size_}; }

 private:
  // Private, so a MappedFile exists only through open.
  MappedFile() = default;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// True for any byte at or above 0x80, that is, any non-ASCII byte.
bool has_high_byte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// ---- CSV parts list ---------------------------------------------------------------------------

class PartsListSource final : public DumpSource {
 public:
  // text_ views the memory of file_ when one is given. A source from another_reader views the same
  // text without owning it, so the first source must outlive it.
  PartsListSource(std::string_view text, std::unique_ptr<MappedFile> file = nullptr)
      : file_(std::move(file)), text_(text) {}
  // The converter exists only after a GB18030 file has been detected; -1 means there is none.
  ~PartsListSource() override {
    if (converter_ != reinterpret_cast<iconv_t>(-1)) iconv_close(converter_);
  }

  // Reads the header; fails when the text is not a parts list.
  std::expected<void, std::string> start() {
    std::string_view body = text_;
    // A leading UTF-8 byte-order mark is skipped.
    std::size_t skip = body.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    std::size_t eol = body.find('\n', skip);
    // The delimiter is judged from the first line alone; without any newline, the whole text
    // counts as that line.
    delimiter_ = sniff_delimiter(body.substr(skip, eol == std::string_view::npos ? body.size() - skip : eol - skip));
    CsvCursor cursor(text_, delimiter_, skip);
    auto header = cursor.next();
    if (!header || !*header) return std::unexpected("the file is empty or its first line does not read as CSV");
    auto columns = parts_list_columns((*header)->fields);
    if (!columns) return std::unexpected(columns.error());
    columns_ = *columns;
    // The position just after the header, from which scan and every clone start.
    body_offset_ = cursor.offset();
    body_line_ = cursor.line();
    return {};
  }

  DumpLayout layout() const override { return DumpLayout::PartsList; }
  std::string note() const override { return gb18030_ ? "transcoded from GB18030" : std::string(); }

  std::expected<void, std::string> scan(std::vector<RowKey>& keys, RowProblems& problems,
                                        const std::function<bool(std::uint64_t)>& tick) override {
    CsvCursor cursor(text_, delimiter_, body_offset_, body_line_);
    std::uint64_t seen = 0, utf8_rows = 0, other_rows = 0;
    while (auto record = cursor.next()) {
      // Ticks count records, bad ones included, and a refused tick aborts with "interrupted".
      if (++seen % tick_every == 0 && !tick(seen)) return std::unexpected("interrupted");
      // An unclosed quote consumes the rest of the text, so scanning ends here.
      if (!*record) {
        problems.add(record->error());
        break;
      }
      const CsvRecord& r = **record;
      // The record's raw bytes, line break included, between its start and the cursor.
      std::string_view raw = text_.substr(r.offset, cursor.offset() - r.offset);
      // Only rows with non-ASCII bytes vote: valid UTF-8 counts toward UTF-8, anything else toward
      // another encoding.
      if (has_high_byte(raw)) (is_valid_utf8(raw) ? utf8_rows : other_rows) += 1;
      auto part = parts_list_row(r.fields, columns_);
      if (!part) {
        problems.add("line " + std::to_string(r.line) + ": " + part.error());
        continue;
      }
      // The byte offset becomes the locator, and the line travels with it so read can restart
      // there and report the right line.
      keys.push_back({part->stock, part->lcsc, r.offset, r.line});
    }
    // A file whose non-ASCII rows are all ill-formed UTF-8 is taken for GB18030, the encoding
    // JLCPCB published the list in.
    if (other_rows > 0 && utf8_rows == 0) {
      // iconv_open takes the target encoding first, then the source encoding.
      converter_ = iconv_open("UTF-8", "GB18030");
      if (converter_ == reinterpret_cast<iconv_t>(-1)) {
        return std::unexpected(
            "the file is not UTF-8 (JLCPCB published it as GB18030); transcode it first, e.g. "
            "iconv -f GB18030 -t UTF-8 parts.csv > parts-utf8.csv");
      }
      gb18030_ = true;
    }
    return {};
  }

  // Copies the parsed header state, so the clone needs no start(). A GB18030 clone opens its own
  // converter, because an iconv descriptor carries conversion state.
  std::expected<std::unique_ptr<DumpSource>, std::string> another_reader() const override {
    auto other = std::make_unique<PartsListSource>(text_);
    other->delimiter_ = delimiter_;
    other->columns_ = columns_;
    other->body_offset_ = body_offset_;
    other->body_line_ = body_line_;
    other->gb18030_ = gb18030_;
    if (gb18030_) {
      other->converter_ = iconv_open("UTF-8", "GB18030");
      if (other->converter_ == reinterpret_cast<iconv_t>(-1)) return std::unexpected("no GB18030 converter");
    }
    return other;
  }

  std::expected<bool, std::string> read(const RowKey& key, PartRecord& into, RowProblems& problems) override {
    // Re-parses only the one record at its saved offset and line.
    CsvCursor cursor(text_, delimiter_, key.locator, key.line);
    auto record = cursor.next();
    if (!record || !*record) {
      problems.add("line " + std::to_string(key.line) + ": the row no longer reads");
      return false;
    }
    auto part = parts_list_row((*record)->fields, columns_);
    if (!part) {
      problems.add("line " + std::to_string(key.line) + ": " + part.error());
      return false;
    }
    // Only these text fields are checked or transcoded.
    for (std::string* field : {&part->mpn, &part->manufacturer, &part->category, &part->subcategory, &part->package,
                               &part->description, &part->datasheet}) {
      // Pure ASCII text is left as it is in either encoding.
      if (!has_high_byte(*field)) continue;
      if (gb18030_) {
        if (!transcode(*field)) {
          problems.add("line " + std::to_string(key.line) + ": text that is neither UTF-8 nor GB18030");
          return false;
        }
      } else if (!is_valid_utf8(*field)) {
        problems.add("line " + std::to_string(key.line) +
                     ": not valid UTF-8 (transcode the file first, e.g. iconv -f GB18030 -t UTF-8)");
        return false;
      }
    }
    // The record is replaced whole, so nothing of the reused slot's previous part remains.
    into = std::move(*part);
    return true;
  }

 private:
  bool transcode(std::string& text) {
    // Twice the input plus 16 bytes. A GB18030 character of 1, 2 or 4 bytes becomes at most 1, 3
    // or 4 bytes of UTF-8, and any iconv failure returns false.
    std::string out(text.size() * 2 + 16, '\0');
    char* in = text.data();
    std::size_t in_left = text.size();
    char* dst = out.data();
    std::size_t out_left = out.size();
    // Clears the conversion state left by an earlier field.
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(converter_, &in, &in_left, &dst, &out_left) == static_cast<std::size_t>(-1)) return false;
    // Shrinks the output to the bytes iconv actually wrote.
    out.resize(out.size() - out_left);
    text = std::move(out);
    return true;
  }

  std::unique_ptr<MappedFile> file_;
  std::string_view text_;
  char delimiter_ = ',';
  PartsListColumns columns_;
  std::size_t body_offset_ = 0;
  // start() overwrites this with the line after the header.
  std::size_t body_line_ = 2;
  bool gb18030_ = false;
  iconv_t converter_ = reinterpret_cast<iconv_t>(-1);
};

// ---- SQLite dumps -------------------------------------------------------------------------------

// Runs `stmt` and collects the text of the first column of every row.
std::expected<std::set<std::string>, std::string> first_column_texts(sql::Stmt& stmt) {
  // The set sorts and removes repeats; a step error returns that error instead.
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
  // With alias "j" and name "mfr", gives "j.mfr" when the column exists, else NULL, so each select
  // position stays fixed whatever columns the file has.
  return columns.count(name) != 0 ? alias + "." + name : "NULL";
}

std::string object_text(const Json& value) {
  // Only a non-empty JSON object is kept; anything else gives an empty string.
  if (!value.is_object() || value.empty()) return {};
  return compact_json(value);
}

class SqliteDumpSource final : public DumpSource {
 public:
  static std::expected<std::unique_ptr<SqliteDumpSource>, std::string> open(const std::string& path) {
    // immutable=1 tells SQLite the file will not change while open, so it takes no locks.
    auto db = sql::Db::open(sql::file_uri(path, "mode=ro&immutable=1"), sql::OpenMode::ReadOnly, true);
    if (!db) return std::unexpected(db.error());
    // The second pass visits rows in stock order, all over the file: map it and cache generously.
    if (auto ok = db->exec("PRAGMA mmap_size=2147418112; PRAGMA cache_size=-262144;"); !ok) {
      return std::unexpected(ok.error());
    }
    auto source = std::unique_ptr<SqliteDumpSource>(new SqliteDumpSource(std::move(*db)));
    source->path_ = path;
    auto tables = source->table_names();
    if (!tables) return std::unexpected(tables.error());
    // source-db-v2 needs the meta table, the jlc_components table and a format value of exactly
    // "source-db-v2"; anything else falls through to the classic check.
    if (tables->count("meta") != 0 && tables->count("jlc_components") != 0) {
      auto format = source->db_.scalar_text("SELECT value FROM meta WHERE key = 'format'");
      if (format && *format && **format == "source-db-v2") {
        source->layout_ = DumpLayout::SourceDbV2;
        if (auto ok = source->prepare_v2(tables->count("lcsc_components") != 0); !ok)
          return std::unexpected(ok.error());
        return source;
      }
    }
    if (tables->count("components") != 0) {
      source->layout_ = DumpLayout::Classic;
      if (auto ok = source->prepare_classic(*tables); !ok) return std::unexpected(ok.error());
      return source;
    }
    return std::unexpected(
        "an SQLite database that is not a JLCPCB catalogue dump (no meta format \"source-db-v2\" and no "
        "components table)");
  }

  DumpLayout layout() const override { return layout_; }

  std::expected<std::unique_ptr<DumpSource>, std::string> another_reader() const override {
    // Each clone is a separate connection with its own prepared statements.
    auto other = open(path_);
    if (!other) return std::unexpected(other.error());
    return std::unique_ptr<DumpSource>(std::move(*other));
  }

  std::expected<void, std::string> scan(std::vector<RowKey>& keys, RowProblems&,
                                        const std::function<bool(std::uint64_t)>& tick) override {
    std::uint64_t seen = 0;
    while (true) {
      auto row = scan_.step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      // Ticks count rows read so far, and a refused tick aborts with "interrupted".
      if (++seen % tick_every == 0 && !tick(seen)) return std::unexpected("interrupted");
      std::int64_t lcsc = scan_.int64(0);
      keys.push_back({std::max<std::int64_t>(0, scan_.int64(1)), lcsc, static_cast<std::uint64_t>(lcsc), 0});
    }
    // Reset so a later scan starts from the first row again.
    scan_.reset();
    return {};
  }

  // The read statement takes the part numbers of a whole batch as a JSON list and yields their rows
  // in that order (those that exist), so that it is stepped along instead of reset for every row.
  void expect(std::span<const RowKey> keys) override {
    // Builds text such as "[12,34,56]" for json_each, with a comma before every number but the
    // first.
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
    // One read per listed key follows; the flags are cleared so the first of those reads steps the
    // statement.
    expected_ = keys.size();
    pending_ = false;
    done_ = false;
  }

  std::expected<bool, std::string> read(const RowKey& key, PartRecord& part, RowProblems& problems) override {
    // A read with no announced keys left binds just its own key.
    if (expected_ == 0) expect(std::span<const RowKey>(&key, 1));
    --expected_;
    // Keeps one row of look-ahead: it steps only when no row is held and rows remain.
    if (!pending_ && !done_) {
      auto row = read_.step();
      if (!row) return std::unexpected(row.error());
      pending_ = *row;
      done_ = !*row;
    }
    // A missing row leaves the next one pending for a later key. With keys 5, 7, 9 and row 7 gone,
    // read(5) takes 5; read(7) steps to 9, mismatches and is reported; read(9) takes the pending
    // 9.
    if (!pending_ || read_.int64(0) != key.lcsc) {
      problems.add("C" + std::to_string(key.lcsc) + ": the row disappeared while reading");
      return false;
    }
    pending_ = false;
    std::string reason;
    if (!(layout_ == DumpLayout::SourceDbV2 ? v2_row(part, reason) : classic_row(part, reason))) {
      problems.add("C" + std::to_string(key.lcsc) + ": " + reason);
      return false;
    }
    return true;
  }

 private:
  explicit SqliteDumpSource(sql::Db db) : db_(std::move(db)) {}

  std::expected<std::set<std::string>, std::string> table_names() {
    // Views count as tables, so a view by one of the expected names is recognised.
    auto stmt = sql::Stmt::prepare(db_, "SELECT name FROM sqlite_master WHERE type IN ('table', 'view')");
    if (!stmt) return std::unexpected(stmt.error());
    return first_column_texts(*stmt);
  }

  std::expected<void, std::string> prepare_v2(bool with_lcsc) {
    auto j = columns_of(db_, "jlc_components");
    if (!j) return std::unexpected(j.error());
    // Part number and stock are required; every other column may be absent.
    if (j->count("lcsc") == 0 || j->count("stock") == 0) return std::unexpected("jlc_components lacks lcsc or stock");
    std::set<std::string> l;
    if (with_lcsc) {
      auto cols = columns_of(db_, "lcsc_components");
      if (!cols) return std::unexpected(cols.error());
      l = *cols;
    }
    auto jc = [&](const char* name) { return column_or_null(*j, "j", name); };
    // Without the lcsc_components table, those columns read as NULL as well.
    auto lc = [&](const char* name) { return with_lcsc ? column_or_null(l, "l", name) : std::string("NULL"); };
    // Rows whose present is not 1 are left out of the scan and so are never requested.
    std::string present = j->count("present") != 0 ? " WHERE j.present = 1" : "";
    auto scan = sql::Stmt::prepare(db_, "SELECT j.lcsc, COALESCE(j.stock, 0) FROM jlc_components j" + present);
    if (!scan) return std::unexpected(scan.error());
    scan_ = std::move(*scan);
    // Positions 0 to 12 match common(). Positions 13 to 18 are the jlc attributes, rohs, image,
    // url slug, lcsc attributes and attrition that v2_row reads. The manufacturer falls back to
    // lcsc_components when the jlc one is NULL or empty. CROSS JOIN keeps json_each as SQLite's
    // outer loop, which yields rows in list order.
    std::string sql = "SELECT j.lcsc, " + jc("category") + ", " + jc("subcategory") + ", " + jc("mfr") + ", " +
                      jc("package") + ", " + jc("joints") + ", COALESCE(NULLIF(" + jc("manufacturer") + ", ''), " +
                      lc("manufacturer") + "), " + jc("library_type") + ", " + jc("preferred") + ", " +
                      jc("description") + ", " + jc("datasheet") + ", COALESCE(j.stock, 0), " + jc("price") + ", " +
                      jc("attributes") + ", " + jc("rohs") + ", " + lc("image") + ", " + lc("url_slug") + ", " +
                      lc("attributes") + ", " + jc("attrition") +
                      " FROM json_each(?1) k CROSS JOIN jlc_components j ON j.lcsc = k.value" +
                      (with_lcsc ? " LEFT JOIN lcsc_components l ON l.lcsc = j.lcsc" : "");
    auto read = sql::Stmt::prepare(db_, sql);
    if (!read) return std::unexpected(read.error());
    read_ = std::move(*read);
    return {};
  }

  std::expected<void, std::string> prepare_classic(const std::set<std::string>& tables) {
    auto c = columns_of(db_, "components");
    if (!c) return std::unexpected(c.error());
    if (c->count("lcsc") == 0 || c->count("stock") == 0) return std::unexpected("components lacks lcsc or stock");
    auto cc = [&](const char* name) { return column_or_null(*c, "c", name); };
    // Each join is used only when both its table and its linking column exist.
    bool cats = tables.count("categories") != 0 && c->count("category_id") != 0;
    bool mans = tables.count("manufacturers") != 0 && c->count("manufacturer_id") != 0;
    auto scan = sql::Stmt::prepare(db_, "SELECT lcsc, COALESCE(stock, 0) FROM components");
    if (!scan) return std::unexpected(scan.error());
    scan_ = std::move(*scan);
    // json_extract with several paths returns a JSON array of their values in path order, which
    // classic_row reads by position. Invalid JSON gives NULL.
    std::string extra = c->count("extra") != 0
                            ? "CASE WHEN json_valid(c.extra) THEN json_extract(c.extra, '$.description', '$.url', "
                              "'$.attributes', '$.images', '$.datasheet') END"
                            : "NULL";
    std::string jlc_extra = c->count("jlc_extra") != 0
                                ? "CASE WHEN json_valid(c.jlc_extra) THEN json_extract(c.jlc_extra, '$.rohs', "
                                  "'$.attributes') END"
                                : "NULL";
    // Positions 0 to 12 match common(), with basic at 7; position 13 is extra and 14 is jlc_extra.
    std::string sql = "SELECT c.lcsc, " + std::string(cats ? "k.category, k.subcategory" : "NULL, NULL") + ", " +
                      cc("mfr") + ", " + cc("package") + ", " + cc("joints") + ", " + (mans ? "m.name" : "NULL") +
                      ", " + cc("basic") + ", " + cc("preferred") + ", " + cc("description") + ", " + cc("datasheet") +
                      ", COALESCE(c.stock, 0), " + cc("price") + ", " + extra + ", " + jlc_extra +
                      " FROM json_each(?1) n CROSS JOIN components c ON c.lcsc = n.value" +
                      (cats ? " LEFT JOIN categories k ON k.id = c.category_id" : "") +
                      (mans ? " LEFT JOIN manufacturers m ON m.id = c.manufacturer_id" : "");
    auto read = sql::Stmt::prepare(db_, sql);
    if (!read) return std::unexpected(read.error());
    read_ = std::move(*read);
    return {};
  }

  // Columns shared by both layouts' read statements: 0 lcsc, 1 category, 2 subcategory, 3 mfr,
  // 4 package, 5 joints, 6 manufacturer, 7 library type / basic, 8 preferred, 9 description,
  // 10 datasheet, 11 stock, 12 price.
  // Every member of `part` is set here or by the layout's own reader below.
  void common(PartRecord& part) {
    part.lcsc = read_.int64(0);
    assign(part.category, read_.text(1));
    assign(part.subcategory, read_.text(2));
    assign(part.mpn, read_.text(3));
    assign(part.package, read_.text(4));
    part.joints = read_.optional_int64(5);
    assign(part.manufacturer, read_.text(6));
    assign(part.description, read_.text(9));
    assign(part.datasheet, read_.text(10));
    part.stock = std::max<std::int64_t>(0, read_.int64(11));
    // The record is reused from batch to batch, so fields a row may leave unset are cleared here;
    // otherwise an earlier part's values would carry over.
    part.attributes.clear();
    part.product_url.clear();
    part.image_url.clear();
    part.rohs.reset();
    part.min_order = 0;
    part.attrition = 0;
  }

  // Assigning into the existing string reuses its capacity.
  static void assign(std::string& to, std::string_view from) { to.assign(from.data(), from.size()); }

  bool v2_row(PartRecord& part, std::string& reason) {
    common(part);
    part.library_type = parse_library_type(read_.text(7));
    // The preferred flag upgrades any type but Basic: a non-Basic part with preferred 1 becomes
    // Preferred, while Basic stays Basic.
    if (part.library_type != LibraryType::Basic && read_.optional_int64(8).value_or(0) == 1) {
      part.library_type = LibraryType::Preferred;
    }
    // A price ladder that does not read drops the row.
    if (auto prices = parse_price_ladder_into(read_.text(12), part.prices); !prices) {
      reason = "price: " + prices.error();
      return false;
    }
    std::string_view attributes = read_.text(13);
    // Empty or "{}" jlc attributes fall back to the lcsc_components attributes.
    if (attributes.empty() || attributes == "{}") attributes = read_.text(17);
    if (!attributes.empty() && attributes != "{}") assign(part.attributes, attributes);
    // RoHS is set only when the column is not NULL, and any nonzero value means true.
    if (auto rohs = read_.optional_int64(14)) part.rohs = *rohs != 0;
    read_attrition(read_.text(18), part.min_order, part.attrition);
    // The image column holds a file name appended to a fixed image path.
    if (!read_.text(15).empty())
      part.image_url.assign("https://assets.lcsc.com/images/lcsc/900x900/").append(read_.text(15));
    // The product link joins the slug, "_C" and the part number: slug "abc" with C1234 ends in
    // "abc_C1234.html".
    if (!read_.text(16).empty()) {
      char number[24];
      auto [end, ec] = std::to_chars(number, number + sizeof number, part.lcsc);
      part.product_url.assign("https://lcsc.com/product-detail/").append(read_.text(16)).append("_C");
      part.product_url.append(number, ec == std::errc() ? end : number).append(".html");
    }
    return true;
  }

  bool classic_row(PartRecord& part, std::string& reason) {
    common(part);
    bool basic = read_.optional_int64(7).value_or(0) == 1;
    bool preferred = read_.optional_int64(8).value_or(0) == 1;
    // Basic wins over preferred, and neither flag set means Extended.
    part.library_type = basic ? LibraryType::Basic : preferred ? LibraryType::Preferred : LibraryType::Extended;
    auto prices = parse_price_json(read_.text(12));
    if (!prices) {
      reason = prices.error();
      return false;
    }
    part.prices = std::move(*prices);
    // extra: [description, url, attributes, images, datasheet]
    if (!read_.is_null(13)) {
      auto extra = parse_json(read_.text(13));
      // The array is used only when it has all five values; otherwise extra is ignored and the row
      // still reads.
      if (extra && extra->is_array() && extra->size() == 5) {
        const Json& e = *extra;
        // The table's own description and datasheet take precedence; extra fills them only when
        // empty.
        if (part.description.empty() && e[0].is_string()) part.description = e[0].get<std::string>();
        if (e[1].is_string()) {
          std::string url = e[1].get<std::string>();
          // A site-relative URL gets the site prefixed.
          part.product_url = url.starts_with("/") ? "https://lcsc.com" + url : url;
        }
        part.attributes = object_text(e[2]);
        if (e[3].is_array() && !e[3].empty() && e[3][0].is_object()) {
          const Json& image = e[3][0];
          // The first image's largest available size wins.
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
    if (!read_.is_null(14)) {
      auto jlc = parse_json(read_.text(14));
      if (jlc && jlc->is_array() && jlc->size() == 2) {
        if ((*jlc)[0].is_boolean()) part.rohs = (*jlc)[0].get<bool>();
        // jlc_extra's attributes fill in only when extra gave none.
        if (part.attributes.empty()) part.attributes = object_text((*jlc)[1]);
      }
    }
    return true;
  }

  sql::Db db_;
  std::string path_;
  DumpLayout layout_ = DumpLayout::Classic;
  sql::Stmt scan_;
  sql::Stmt read_;
  std::string list_;          // the part numbers bound to `read_`
  std::size_t expected_ = 0;  // reads left of the bound list
  bool pending_ = false;      // `read_` holds a row not yet taken
  bool done_ = false;         // `read_` has no more rows
};

}  // namespace

std::unique_ptr<DumpSource> parts_list_text_source(std::string_view text) {
  // The source only views `text`, which must outlive it; any start failure gives nullptr without
  // its reason.
  auto source = std::make_unique<PartsListSource>(text);
  if (!source->start()) return nullptr;
  return source;
}

std::expected<std::unique_ptr<DumpSource>, std::string> open_dump(const std::string& path) {
  // Picks the reader from the first 16 bytes. The SQLite header (fifteen characters and a zero)
  // opens SqliteDumpSource; any other non-empty file is mapped and parsed as a parts list.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("open " + path + ": " + system_error());
  char head[16] = {};
  ssize_t got = ::read(fd, head, sizeof head);
  struct stat st {};
  bool directory = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  ::close(fd);
  if (directory) return std::unexpected("read " + path + ": Is a directory");
  if (got == 16 && std::memcmp(head, "SQLite format 3", 16) == 0) {
    auto source = SqliteDumpSource::open(path);
    if (!source) return std::unexpected("read " + path + ": " + source.error());
    return std::unique_ptr<DumpSource>(std::move(*source));
  }
  auto file = MappedFile::open(path);
  if (!file) return std::unexpected(file.error());
  std::string_view text = (*file)->text();
  if (text.empty()) return std::unexpected("read " + path + ": the file is empty");
  // The source takes over the mapping, so its text stays valid for as long as the source lives.
  auto source = std::make_unique<PartsListSource>(text, std::move(*file));
  if (auto ok = source->start(); !ok) {
    return std::unexpected(path +
                           " is not a JLCPCB catalogue dump: not an SQLite file (classic or source-db-v2), and as a "
                           "CSV parts list " +
                           ok.error());
  }
  return std::unique_ptr<DumpSource>(std::move(source));
}

std::expected<void, std::string> build_from_dump(DumpSource& source, CatalogueBuilder& builder, RowProblems& problems,
                                                 const BuildProgress& progress, unsigned readers) {
  // Builds in two passes, with errors as plain strings: scan, report repeated part numbers into
  // `problems`, sort by stock, then read batches on reader threads and add them on this thread.
  std::vector<RowKey> keys;
  if (!progress("reading", 0, 0)) return std::unexpected("interrupted");
  auto scanned = source.scan(keys, problems, [&](std::uint64_t seen) { return progress("reading", seen, 0); });
  if (!scanned) return std::unexpected(scanned.error());

  // A part number seen twice: the first row (in file order) stays.
  {
    std::vector<std::uint32_t> order(keys.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return keys[a].lcsc != keys[b].lcsc ? keys[a].lcsc < keys[b].lcsc : keys[a].locator < keys[b].locator;
    });
    std::vector<bool> repeated(keys.size(), false);
    bool any = false;
    for (std::size_t i = 1; i < order.size(); ++i) {
      const RowKey& prev = keys[order[i - 1]];
      const RowKey& cur = keys[order[i]];
      if (cur.lcsc != prev.lcsc) continue;
      repeated[order[i]] = true;
      any = true;
      // Because order[i-1] is rewritten to the run's first row, `first` names the kept row even in
      // runs of three or more.
      const RowKey& first = keys[order[i - 1]];
      std::string where = cur.line > 0 ? "line " + std::to_string(cur.line) : "C" + std::to_string(cur.lcsc);
      problems.add(where + ": part C" + std::to_string(cur.lcsc) + " appears again" +
                   (first.line > 0 ? " (first on line " + std::to_string(first.line) + ")" : ""));
      // Keep comparing against the first row of the run.
      order[i] = order[i - 1];
    }
    if (any) {
      std::size_t kept = 0;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!repeated[i]) keys[kept++] = keys[i];
      }
      keys.resize(kept);
    }
  }
  // Stock descending, then part number ascending, so the add order is fixed before any thread
  // starts.
  std::sort(keys.begin(), keys.end(),
            [](const RowKey& a, const RowKey& b) { return a.stock != b.stock ? a.stock > b.stock : a.lcsc < b.lcsc; });

  // Second pass: reader threads fetch rows and work out their index documents, batch by batch in
  // turn (batch b on reader b mod n); this thread adds the batches in order and hands each back to
  // its reader, which refills it: parts and words keep their storage from batch to batch. Everyone
  // stops early when one fails or the user interrupts.
  struct Ready {
    PartRecord part;
    IndexDocument doc;
  };
  struct Batch {
    std::vector<Ready> items;  // the first `size` hold this batch's parts
    std::size_t size = 0;
  };
  constexpr std::size_t queued_batches = 4;
  struct Reader {
    DumpSource* source = nullptr;
    std::unique_ptr<DumpSource> own;
    WorkQueue<Batch> queue{queued_batches};
    WorkQueue<Batch> spare{queued_batches + 4};  // every batch of this reader fits: never waits
    RowProblems problems;
    std::vector<std::pair<std::uint64_t, std::string>> first;  // the first problems, by row
    std::string error;
    std::thread thread;
  };
  constexpr std::uint64_t batch_rows = 256;
  const std::uint64_t total = keys.size();
  // Rounds up: 513 rows make 3 batches, the last holding one row.
  const std::uint64_t batches = (total + batch_rows - 1) / batch_rows;
  std::vector<std::unique_ptr<Reader>> pool;
  for (unsigned r = 0; r < std::max(1u, readers); ++r) {
    auto reader = std::make_unique<Reader>();
    if (r == 0) {
      reader->source = &source;
    } else {
      auto other = source.another_reader();
      if (!other) break;  // fewer readers will do
      reader->own = std::move(*other);
      reader->source = reader->own.get();
    }
    pool.push_back(std::move(reader));
  }
  const std::uint64_t n = pool.size();
  std::atomic<bool> stop{false};
  for (std::uint64_t r = 0; r < n; ++r) {
    Reader* self = pool[r].get();
    auto work = [&, r, self] {
      Reader& me = *self;
      // Reader r takes batches r, r+n and so on, matching the writer's pop from reader b mod n.
      for (std::uint64_t b = r; b < batches && !stop.load(); b += n) {
        auto spare = me.spare.try_pop();
        Batch batch = spare ? std::move(*spare) : Batch{};
        batch.size = 0;
        const std::uint64_t from = b * batch_rows;
        me.source->expect(std::span<const RowKey>(keys).subspan(from, std::min(total, from + batch_rows) - from));
        for (std::uint64_t i = b * batch_rows; i < std::min(total, (b + 1) * batch_rows); ++i) {
          if (batch.items.size() == batch.size) batch.items.emplace_back();
          Ready& ready = batch.items[batch.size];
          std::size_t known = me.problems.first.size();
          auto read = me.source->read(keys[i], ready.part, me.problems);
          if (!read) {
            me.error = read.error();
            break;
          }
          // Only a problem that entered the reader's kept list is recorded, tagged with its row
          // for the merge below.
          if (me.problems.first.size() > known) me.first.emplace_back(i, me.problems.first.back());
          // A skipped row keeps its slot free for the next one.
          if (!*read) continue;
          // The order was fixed by the first pass; keep it even if the row changed meanwhile.
          ready.part.stock = keys[i].stock;
          index_document_into(ready.part, ready.doc);
          ++batch.size;
        }
        if (!me.error.empty() || !me.queue.push(std::move(batch))) break;
      }
      me.queue.close();
    };
    try {
      self->thread = std::thread(work);
    } catch (const std::system_error& e) {
      self->error = std::string("start a reader thread: ") + e.what();
      self->queue.close();
    }
  }

  std::expected<void, std::string> outcome;
  std::uint64_t done = 0;
  if (!progress("writing", 0, total)) outcome = std::unexpected("interrupted");
  for (std::uint64_t b = 0; b < batches && outcome; ++b) {
    Reader& reader = *pool[b % n];
    auto batch = reader.queue.pop();
    // A closed queue with nothing left means the reader stopped; its error, if any, is taken
    // below.
    if (!batch) break;  // that reader failed or stopped; its error is below
    for (std::size_t i = 0; i < batch->size; ++i) {
      if (auto ok = builder.add(batch->items[i].part, batch->items[i].doc); !ok) {
        outcome = std::unexpected(ok.error());
        break;
      }
    }
    // The batch goes back to its reader for refilling.
    reader.spare.try_push(std::move(*batch));
    done = std::min(total, (b + 1) * batch_rows);
    if (outcome && !progress("writing", done, total)) outcome = std::unexpected("interrupted");
  }
  stop.store(true);
  // Closing every queue releases readers waiting to push once the writer has stopped.
  for (auto& reader : pool) reader->queue.close();
  for (auto& reader : pool) {
    if (reader->thread.joinable()) reader->thread.join();
  }

  std::vector<std::pair<std::uint64_t, std::string>> first;
  for (auto& reader : pool) {
    // A reader error is reported only when nothing failed before it.
    if (!reader->error.empty() && outcome) outcome = std::unexpected(reader->error);
    problems.count += reader->problems.count;
    first.insert(first.end(), reader->first.begin(), reader->first.end());
  }
  // Row order makes the kept reasons independent of which reader met them.
  std::sort(first.begin(), first.end());
  for (auto& [row, reason] : first) {
    if (problems.first.size() < RowProblems::kept) problems.first.push_back(std::move(reason));
  }
  if (!outcome) return outcome;
  // Without an error, rows left unadded mean the readers stopped early.
  if (done < total) return std::unexpected("interrupted");
  progress("writing", total, total);
  return {};
}

}  // namespace derevu::catalogue
