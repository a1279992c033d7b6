#pragma once
// A bill of materials read from a CSV or TSV text: JLCPCB's BOM layout (Comment, Designator,
// Footprint, LCSC Part #) and KiCad's exports (Reference, Value, Footprint, Qty, an LCSC field).
// Pure functions over text; the command reads the file.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace derevu::bom {

/// One line of a BOM as the designer wrote it.
struct BomLine {
  std::size_t line = 0;                  ///< line number in the file (1-based); 0 for lines given as JSON
  std::vector<std::string> designators;  ///< e.g. {"R1", "R2"}
  std::uint64_t quantity = 0;            ///< per board
  std::string value;                     ///< Value / Comment, e.g. "10k", "AMS1117-3.3"
  std::string footprint;                 ///< e.g. "Resistor_SMD:R_0603_1608Metric" or "0603"
  std::string lcsc;                      ///< JLCPCB / LCSC part number, e.g. "C25804"
  std::string mpn;                       ///< manufacturer part number
  /// Set when the quantity column and the designators disagree: what each says (the column counts).
  std::string quantity_note;
};

/// A line that is not a part to place: marked "do not populate", or a mounting hole, a logo, a
/// fiducial, a test pad, a net tie (see `not_a_part`). Listed with its reason, never resolved or
/// priced, and not a failure.
struct SkippedLine {
  std::size_t line = 0;
  std::vector<std::string> designators;
  std::string value;
  std::string reason;  ///< "marked DNP", "a mounting hole", ...
};

/// The most lines a BOM may have (a large board has a few hundred): each line costs one to three
/// requests to the backend, so a file of a hundred thousand lines would hold one for minutes and
/// hammer a shared service. The `bom_check` MCP tool takes as many.
inline constexpr std::size_t max_lines = 2000;

/// The most parts one designator range may name ("R1-R10000"): far beyond a board, and a bound on
/// the memory a hostile range takes.
inline constexpr std::size_t max_range = 10000;

struct BomTable {
  std::vector<BomLine> lines;
  std::vector<SkippedLine> skipped;
  char delimiter = ',';
};

/// The delimiter of a BOM text: tab, comma or semicolon, whichever finds a header with the most
/// known columns in the first lines (a header may follow a few lines of preamble, as in KiCad's
/// older BOM scripts); nothing when no delimiter finds a header.
std::optional<char> sniff_bom_delimiter(std::string_view text);

/// Reads a whole BOM text (UTF-8, with or without a byte-order mark). Columns are found by header
/// name, letter case, spaces and punctuation ignored. Errors name `file` and, where one is at
/// fault, the line: a text that is not UTF-8 or not a table, no designator or quantity column,
/// nothing to match a part on (no value, LCSC or MPN column), no lines, more than `max_lines`
/// lines, a row whose number of fields is not the header's (an unquoted value holding the
/// delimiter, "5,1K", would otherwise shift every later cell), a designator range too large, a
/// quantity that is not a whole number or is negative. A missing quantity is the number of
/// designators (ranges expanded); a quantity that differs from it is kept and noted. Lines marked
/// DNP and lines that are no part (`not_a_part`) are skipped with their reason.
std::expected<BomTable, std::string> read_bom_table(std::string_view text, std::string_view file);

/// Splits a designator cell ("R1,R2", "R1, R2", "R1 R2") into designators, ranges expanded
/// ("C2-C4,C8" → C2, C3, C4, C8; "TP5-TP12"; "R1-3"). The error names a range of more than
/// `max_range` parts.
std::expected<std::vector<std::string>, std::string> split_designators(std::string_view cell);

}  // namespace derevu::bom
