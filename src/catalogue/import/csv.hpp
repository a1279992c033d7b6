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
#include "util/csv.hpp"

namespace derevu::catalogue {

/// The header of the parts list, column names as JLCPCB spells them.
inline constexpr std::string_view parts_list_header =
    "LCSC Part,First Category,Second Category,MFR.Part,Package,Solder Joint,Manufacturer,Library "
    "Type,Description,Datasheet,Price,Stock";

// The records themselves are read by util's CSV cursor.
using util::CsvCursor;
using util::CsvRecord;

/// Where each known column sits in a record; -1 when the header lacks it.
struct PartsListColumns {
  int lcsc = -1, category = -1, subcategory = -1, mpn = -1, package = -1, joints = -1, manufacturer = -1,
      library_type = -1, description = -1, datasheet = -1, price = -1, stock = -1;
  std::size_t count = 0;  ///< number of header fields
};

/// The delimiter of a CSV text judged from its first line: a tab when it holds more tabs than commas
/// and semicolons outside quotes (a spreadsheet's "Unicode text"), ";" when more semicolons than
/// commas, else ",".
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
