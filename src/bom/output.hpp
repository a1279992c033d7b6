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
#include "status/table.hpp"
#include "util/json.hpp"

namespace derevu::bom {

/// The JLCPCB assembly BOM: the header "Comment,Designator,Footprint,LCSC Part #", then one row per
/// part of the lines that resolved to one without a mismatch, in BOM order. Lines of one part share
/// a row: their designators (ranges written out, as JLCPCB reads them) in one cell, the first
/// line's value (else the part's MPN) and footprint. Every field is quoted; lines end in "\n". Reading
/// it back with `read_bom_table` gives the same designators, parts and quantities.
std::string jlcpcb_bom(const std::vector<BomLine>& lines, const std::vector<Resolution>& resolutions);

// The table for people is the query commands' (`status::format_table`).
using status::Align;
using status::Column;

/// The report (`bom_report`) as a table: one row per BOM line (line, designators, quantity, value,
/// part, MPN, package, library type, stock, unit price, state and how it was matched), then one per
/// skipped line with its reason.
struct TableView {
  std::vector<Column> columns;
  std::vector<std::vector<std::string>> rows;
};
TableView report_table(const util::Json& report);

}  // namespace derevu::bom
