#include "catalogue/import/dump_csv.hpp"

#include <iconv.h>

#include <algorithm>

#include "catalogue/import/csv.hpp"
#include "util/strings.hpp"

namespace derevu::catalogue {

namespace {

bool has_high_byte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

class PartsListSource final : public DumpSource {
 public:
  PartsListSource(std::string_view text, std::unique_ptr<FileBytes> file = nullptr)
      : file_(std::move(file)), text_(text) {}
  ~PartsListSource() override {
    if (converter_ != reinterpret_cast<iconv_t>(-1)) iconv_close(converter_);
  }

  // Reads the header; fails when the text is not a parts list.
  std::expected<void, std::string> start() {
    std::string_view body = text_;
    std::size_t skip = body.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    std::size_t eol = body.find('\n', skip);
    delimiter_ = sniff_delimiter(body.substr(skip, eol == std::string_view::npos ? body.size() - skip : eol - skip));
    CsvCursor cursor(text_, delimiter_, skip);
    auto header = cursor.next();
    if (!header || !*header) return std::unexpected("the file is empty or its first line does not read as CSV");
    auto columns = parts_list_columns((*header)->fields);
    if (!columns) return std::unexpected(columns.error());
    columns_ = *columns;
    body_offset_ = cursor.offset();
    body_line_ = cursor.line();
    return {};
  }

  DumpLayout layout() const override { return DumpLayout::PartsList; }
  std::string note() const override { return gb18030_ ? "transcoded from GB18030" : std::string(); }

  std::expected<void, ImportError> scan(KeySink& keys, RowProblems& problems,
                                        const std::function<bool(std::uint64_t)>& tick) override {
    CsvCursor cursor(text_, delimiter_, body_offset_, body_line_);
    std::uint64_t seen = 0, utf8_rows = 0, other_rows = 0;
    while (auto record = cursor.next()) {
      if (++seen % scan_tick_every == 0 && !tick(seen)) return std::unexpected(ImportError::interrupted());
      if (!*record) {
        problems.add(record->error());
        break;
      }
      const CsvRecord& r = **record;
      std::string_view raw = text_.substr(r.offset, cursor.offset() - r.offset);
      if (has_high_byte(raw)) (util::is_valid_utf8(raw) ? utf8_rows : other_rows) += 1;
      auto part = parts_list_row(r.fields, columns_);
      if (!part) {
        problems.add("line " + std::to_string(r.line) + ": " + part.error());
        continue;
      }
      if (auto added = keys.add({part->stock, part->lcsc, r.offset, r.line}); !added)
        return std::unexpected(ImportError::failed(added.error()));
    }
    // A file whose non-ASCII rows are all ill-formed UTF-8 is taken for GB18030, the encoding
    // JLCPCB published the list in.
    if (other_rows > 0 && utf8_rows == 0) {
      converter_ = iconv_open("UTF-8", "GB18030");
      if (converter_ == reinterpret_cast<iconv_t>(-1)) {
        return std::unexpected(
            ImportError::failed("the file is not UTF-8 (JLCPCB published it as GB18030); transcode it first, e.g. "
                                "iconv -f GB18030 -t UTF-8 parts.csv > parts-utf8.csv"));
      }
      gb18030_ = true;
    }
    return {};
  }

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
    for (std::string* field : {&part->mpn, &part->manufacturer, &part->category, &part->subcategory, &part->package,
                               &part->description, &part->datasheet}) {
      if (!has_high_byte(*field)) continue;
      if (gb18030_) {
        if (!transcode(*field)) {
          problems.add("line " + std::to_string(key.line) + ": text that is neither UTF-8 nor GB18030");
          return false;
        }
      } else if (!util::is_valid_utf8(*field)) {
        problems.add("line " + std::to_string(key.line) +
                     ": not valid UTF-8 (transcode the file first, e.g. iconv -f GB18030 -t UTF-8)");
        return false;
      }
    }
    into = std::move(*part);
    return true;
  }

 private:
  bool transcode(std::string& text) {
    std::string out(text.size() * 2 + 16, '\0');
    char* in = text.data();
    std::size_t in_left = text.size();
    char* dst = out.data();
    std::size_t out_left = out.size();
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(converter_, &in, &in_left, &dst, &out_left) == static_cast<std::size_t>(-1)) return false;
    out.resize(out.size() - out_left);
    text = std::move(out);
    return true;
  }

  std::unique_ptr<FileBytes> file_;
  std::string_view text_;
  char delimiter_ = ',';
  PartsListColumns columns_;
  std::size_t body_offset_ = 0;
  std::size_t body_line_ = 2;
  bool gb18030_ = false;
  iconv_t converter_ = reinterpret_cast<iconv_t>(-1);
};

}  // namespace

std::expected<std::unique_ptr<DumpSource>, std::string> parts_list_source(std::unique_ptr<FileBytes> file) {
  std::string_view text = file->text();
  auto source = std::make_unique<PartsListSource>(text, std::move(file));
  if (auto ok = source->start(); !ok) return std::unexpected(ok.error());
  return source;
}

std::unique_ptr<DumpSource> parts_list_text_source(std::string_view text) {
  auto source = std::make_unique<PartsListSource>(text);
  if (!source->start()) return nullptr;
  return source;
}

}  // namespace derevu::catalogue
