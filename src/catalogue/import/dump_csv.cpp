/*
 * Exposes the CSV parts list as a `DumpSource` for the import. `start` must run first: it converts
 * UTF-16 text, sniffs the delimiter, maps the header and records where the data rows begin. `scan`
 * walks every row once, counting rows that are not UTF-8 and handing each good row's stock, part
 * number, byte offset and line to the `KeySink`. `read` later parses a single row again from that
 * offset and line, decoding non-UTF-8 fields. `another_reader` yields a further reader that shares
 * the header results.
 */
#include "catalogue/import/dump_csv.hpp"

#include <algorithm>

#include "catalogue/import/csv.hpp"
#include "catalogue/import/text_encoding.hpp"
#include "util/strings.hpp"

namespace derevu::catalogue {

namespace {

// Pure ASCII text needs neither an encoding check nor decoding.
bool has_high_byte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

class PartsListSource final : public DumpSource {
 public:
  // When a file is given, owning it keeps alive the bytes `text_` points into.
  PartsListSource(std::string_view text, std::unique_ptr<FileBytes> file = nullptr)
      : file_(std::move(file)), text_(text) {}

  // Reads the header; fails when the text is not a parts list. A text in UTF-16 (with its mark) is
  // read as UTF-8 first.
  std::expected<void, std::string> start() {
    // On conversion `text_` switches to view `utf8_`, so every later offset refers to the UTF-8
    // text.
    if (utf16_to_utf8(text_, utf8_)) {
      text_ = utf8_;
      utf16_ = true;
    }
    std::string_view body = text_;
    // The byte-order mark is skipped both for sniffing and for the cursor's starting place.
    std::size_t skip = body.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    std::size_t eol = body.find('\n', skip);
    // Only the text up to the first '\n' is judged, or the rest of the text when there is no line
    // break.
    delimiter_ = sniff_delimiter(body.substr(skip, eol == std::string_view::npos ? body.size() - skip : eol - skip));
    CsvCursor cursor(text_, delimiter_, skip);
    auto header = cursor.next();
    // No record means the text ended; an error means the first record did not parse. Both are
    // refused.
    if (!header || !*header) return std::unexpected("the file is empty or its first line does not read as CSV");
    auto columns = parts_list_columns((*header)->fields);
    if (!columns) return std::unexpected(columns.error());
    columns_ = *columns;
    // The place after the header lets `scan` and other readers start at the first data row without
    // rereading it.
    body_offset_ = cursor.offset();
    body_line_ = cursor.line();
    return {};
  }

  DumpLayout layout() const override { return DumpLayout::PartsList; }

  // Which encodings the file's rows were read from, as the first pass judged them.
  std::string note() const override {
    // Parts are joined with ", ". The Windows-1252 row count is shown only when GB18030 rows were
    // seen too.
    std::string note;
    auto add = [&](std::string_view what) { note.append(note.empty() ? "" : ", ").append(what); };
    if (utf16_) add("read from UTF-16");
    if (gb18030_rows_ > 0) add("transcoded from GB18030");
    if (windows1252_rows_ > 0) {
      add((gb18030_rows_ > 0 ? util::group_thousands(windows1252_rows_) + " rows " : std::string()) +
          "read as Windows-1252");
    }
    return note;
  }

  std::expected<void, ImportError> scan(KeySink& keys, RowProblems& problems,
                                        const std::function<bool(std::uint64_t)>& tick) override {
    // Each scan starts afresh at the first data row.
    CsvCursor cursor(text_, delimiter_, body_offset_, body_line_);
    std::uint64_t seen = 0;
    while (auto record = cursor.next()) {
      // `tick` gets the number of rows seen every `scan_tick_every` rows; returning false
      // interrupts the import.
      if (++seen % scan_tick_every == 0 && !tick(seen)) return std::unexpected(ImportError::interrupted());
      // A record that does not read as CSV ends the scan; its error is recorded and the rows
      // before it are kept.
      if (!*record) {
        problems.add(record->error());
        break;
      }
      const CsvRecord& r = **record;
      // The raw bytes run from the record's start to where the cursor now stands, so a quoted
      // multi-line field is judged whole.
      std::string_view raw = text_.substr(r.offset, cursor.offset() - r.offset);
      // These counts only feed `note`; the bytes themselves are decoded field by field in `read`.
      if (has_high_byte(raw) && !util::is_valid_utf8(raw))
        (looks_like_gb2312(raw) ? gb18030_rows_ : windows1252_rows_) += 1;
      auto part = parts_list_row(r.fields, columns_);
      // A bad row is reported with its line and skipped, and the scan goes on.
      if (!part) {
        problems.add("line " + std::to_string(r.line) + ": " + part.error());
        continue;
      }
      // The offset and line are what `read` needs to find the row again; a failure in the sink
      // ends the scan.
      if (auto added = keys.add({part->stock, part->lcsc, r.offset, r.line}); !added)
        return std::unexpected(ImportError::failed(added.error()));
    }
    return {};
  }

  std::expected<std::unique_ptr<DumpSource>, std::string> another_reader() const override {
    // The new reader is given the header results directly instead of running `start`, and it has
    // its own decoder.
    auto other = std::make_unique<PartsListSource>(text_);
    other->delimiter_ = delimiter_;
    other->columns_ = columns_;
    other->body_offset_ = body_offset_;
    other->body_line_ = body_line_;
    return other;
  }

  std::expected<bool, std::string> read(const RowKey& key, PartRecord& into, RowProblems& problems) override {
    // The cursor is placed at the row itself, so only that one record is parsed.
    CsvCursor cursor(text_, delimiter_, key.locator, key.line);
    auto record = cursor.next();
    // Returning false drops just this row; the reason goes to `problems`.
    if (!record || !*record) {
      problems.add("line " + std::to_string(key.line) + ": the row no longer reads");
      return false;
    }
    auto part = parts_list_row((*record)->fields, columns_);
    if (!part) {
      problems.add("line " + std::to_string(key.line) + ": " + part.error());
      return false;
    }
    // Each field that is not UTF-8 is read in the encoding it fits, so rows of several encodings
    // in one file all read.
    for (std::string* field : {&part->mpn, &part->manufacturer, &part->category, &part->subcategory, &part->package,
                               &part->description, &part->datasheet}) {
      if (!has_high_byte(*field)) continue;
      // The decoder rewrites the field in place; a field fitting none of the three encodings drops
      // the row.
      if (!decoder_.to_utf8(*field)) {
        problems.add("line " + std::to_string(key.line) + ": text that is neither UTF-8, GB18030 nor Windows-1252");
        return false;
      }
    }
    // `into` is replaced only after every field has decoded, so a dropped row leaves it as it was.
    into = std::move(*part);
    return true;
  }

 private:
  std::unique_ptr<FileBytes> file_;
  std::string utf8_;  // the file read from UTF-16, when it was in UTF-16
  std::string_view text_;
  char delimiter_ = ',';
  PartsListColumns columns_;
  std::size_t body_offset_ = 0;
  std::size_t body_line_ = 2;
  bool utf16_ = false;
  // Only `scan` increments these counters.
  std::uint64_t gb18030_rows_ = 0;
  std::uint64_t windows1252_rows_ = 0;
  TextDecoder decoder_;
};

}  // namespace

std::expected<std::unique_ptr<DumpSource>, std::string> parts_list_source(std::unique_ptr<FileBytes> file) {
  std::string_view text = file->text();
  auto source = std::make_unique<PartsListSource>(text, std::move(file));
  if (auto ok = source->start(); !ok) return std::unexpected(ok.error());
  return source;
}

// The text is not owned here, and a failed header gives nullptr without its reason.
std::unique_ptr<DumpSource> parts_list_text_source(std::string_view text) {
  auto source = std::make_unique<PartsListSource>(text);
  if (!source->start()) return nullptr;
  return source;
}

}  // namespace derevu::catalogue
