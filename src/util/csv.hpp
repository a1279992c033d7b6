#pragma once
// CSV records read from a whole text held in memory: "..." quoting (quoted fields may hold the
// delimiter, doubled quotes and line breaks), any one-byte delimiter, CR LF or LF line ends. Pure.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace derevu::util {

/// One record of a CSV text.
struct CsvRecord {
  std::vector<std::string> fields;
  std::size_t line = 0;    ///< line number (1-based) where the record starts
  std::size_t offset = 0;  ///< byte offset where the record starts
};

/// Reads records one by one from a whole CSV text held in memory.
class CsvCursor {
 public:
  CsvCursor(std::string_view data, char delimiter, std::size_t offset = 0, std::size_t line = 1);

  /// The next record, nothing at the end of the text, or an error ("line N: ...") for a quoted
  /// field that never closes (the rest of the text is then consumed). Empty lines are skipped.
  std::optional<std::expected<CsvRecord, std::string>> next();

  std::size_t offset() const { return pos_; }
  /// The line number at the cursor.
  std::size_t line() const { return line_; }

 private:
  std::string_view data_;
  char delimiter_;
  std::size_t pos_;
  std::size_t line_;
};

}  // namespace derevu::util
