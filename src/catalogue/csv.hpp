#pragma once
// The JLCPCB parts list in CSV form: records with "..." quoting (quoted fields may hold the
// delimiter, doubled quotes and line breaks), "," or ";" between fields, columns found by their
// header names. Pure functions over bytes; the import reads the file.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/record.hpp"

namespace derevu::catalogue {

/// The header of the parts list, column names as JLCPCB spells them.
inline constexpr std::string_view parts_list_header =
    "LCSC Part,First Category,Second Category,MFR.Part,Package,Solder Joint,Manufacturer,Library "
    "Type,Description,Datasheet,Price,Stock";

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

/// Where each known column sits in a record; -1 when the header lacks it.
struct PartsListColumns {
  int lcsc = -1, category = -1, subcategory = -1, mpn = -1, package = -1, joints = -1, manufacturer = -1,
      library_type = -1, description = -1, datasheet = -1, price = -1, stock = -1;
  std::size_t count = 0;  ///< number of header fields
};

/// The delimiter of a CSV text judged from its first line: ";" when it holds more semicolons than
/// commas outside quotes, else ",".
char sniff_delimiter(std::string_view first_line);

/// Maps header names (spaces around them, letter case and a UTF-8 byte-order mark ignored) to
/// columns. Fails when "LCSC Part" or "MFR.Part" is missing, naming the columns it expected.
std::expected<PartsListColumns, std::string> parts_list_columns(const std::vector<std::string>& header);

/// One record of the parts list as a part. Fails, with the reason, for a record with fewer fields
/// than the header, a part number that is not "C" and digits, a stock or solder-joint count that
/// is not a whole number, or a price ladder that does not read. Empty stock counts as 0.
std::expected<PartRecord, std::string> parts_list_row(const std::vector<std::string>& fields,
                                                      const PartsListColumns& columns);

}  // namespace derevu::catalogue
