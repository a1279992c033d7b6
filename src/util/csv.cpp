/*
 * Walks a CSV text held in memory one record at a time, keeping the read position and the line
 * number between calls to next(). A record ends at an unquoted line break or at the end of the
 * text. A quote opens quoting only at the start of a field.
 */
#include "util/csv.hpp"

namespace derevu::util {

CsvCursor::CsvCursor(std::string_view data, char delimiter, std::size_t offset, std::size_t line)
    : data_(data), delimiter_(delimiter), pos_(offset), line_(line) {}

// Each call leaves pos_ just past the record's line end, so the next call starts there; line_
// counts every LF, including those inside quoted fields.
std::optional<std::expected<CsvRecord, std::string>> CsvCursor::next() {
  // Skip empty lines.
  while (pos_ < data_.size() && (data_[pos_] == '\n' || data_[pos_] == '\r')) {
    if (data_[pos_] == '\n') ++line_;
    ++pos_;
  }
  if (pos_ >= data_.size()) return std::nullopt;
  CsvRecord record;
  record.line = line_;
  record.offset = pos_;
  std::string field;
  bool quoted = false;
  // A quote in the middle of an unquoted field, as in a"b, is kept as an ordinary character.
  bool at_field_start = true;
  while (true) {
    if (pos_ >= data_.size()) {
      if (quoted) {
        return std::unexpected("line " + std::to_string(record.line) +
                               ": a quoted field is not closed before the end of the file");
      }
      // The last field is pushed even when it is empty, so "a," gives two fields.
      record.fields.push_back(std::move(field));
      return record;
    }
    char c = data_[pos_];
    if (quoted) {
      if (c == '"') {
        // Inside quotes, "" stands for one quote; a single quote only ends quoting, and any
        // characters after it up to the delimiter join the same field.
        if (pos_ + 1 < data_.size() && data_[pos_ + 1] == '"') {
          field.push_back('"');
          pos_ += 2;
        } else {
          quoted = false;
          ++pos_;
        }
        continue;
      }
      if (c == '\n') ++line_;
      field.push_back(c);
      ++pos_;
      continue;
    }
    if (c == '"' && at_field_start) {
      quoted = true;
      at_field_start = false;
      ++pos_;
      continue;
    }
    if (c == delimiter_) {
      record.fields.push_back(std::move(field));
      field.clear();
      at_field_start = true;
      ++pos_;
      continue;
    }
    if (c == '\n' || c == '\r') {
      // CR LF counts as one line end; a lone CR also ends the record.
      if (c == '\r' && pos_ + 1 < data_.size() && data_[pos_ + 1] == '\n') ++pos_;
      ++pos_;
      ++line_;
      record.fields.push_back(std::move(field));
      return record;
    }
    field.push_back(c);
    at_field_start = false;
    ++pos_;
  }
}

}  // namespace derevu::util
