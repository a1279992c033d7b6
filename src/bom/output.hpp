#pragma once
// What `derevu bom` writes besides its JSON report: the JLCPCB assembly BOM of the resolved lines,
// ready to upload, and the report as an aligned table for people. Pure.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bom/resolve.hpp"
#include "bom/table.hpp"
#include "util/json.hpp"

namespace derevu::bom {

/// The JLCPCB assembly BOM: the header "Comment,Designator,Footprint,LCSC Part #", then one row per
/// part of the lines that resolved to one without a mismatch, in BOM order. Lines of one part share
/// a row: their designators (ranges written out, as JLCPCB reads them) in one cell, the first
/// line's value (else the part's MPN) and footprint. Every field is quoted; lines end in "\n". Reading
/// it back with `read_bom_table` gives the same designators, parts and quantities.
std::string jlcpcb_bom(const std::vector<BomLine>& lines, const std::vector<Resolution>& resolutions);

enum class Align { Left, Right };

/// One column of a table for people: its heading, how its cells line up, and how far it may be cut
/// when the table is wider than the screen (0: never; else down to this many columns, its cells
/// then ending in "…").
struct Column {
  std::string heading;
  Align align = Align::Left;
  std::size_t min_width = 0;
};

/// The report (`bom_report`) as a table: one row per BOM line (line, designators, quantity, value,
/// part, MPN, package, library type, stock, unit price, state and how it was matched), then one per
/// skipped line with its reason.
struct TableView {
  std::vector<Column> columns;
  std::vector<std::vector<std::string>> rows;
};
TableView report_table(const util::Json& report);

/// The table as lines: headings, then rows, columns two spaces apart, each as wide as its widest
/// cell (counted in characters); with `width`, the columns that may be cut give way from the right
/// until the table fits. Cells are cleaned for a terminal. The query commands' table layout does the
/// same; the two are meant to become one formatter.
std::string format_table(std::span<const Column> columns, std::span<const std::vector<std::string>> rows,
                         std::optional<std::size_t> width);

}  // namespace derevu::bom
