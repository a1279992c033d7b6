/*
 * Turns resolved BOM lines into the JLCPCB upload CSV, and turns the JSON report into rows of text
 * cells for `status::format_table`. `jlcpcb_bom` groups lines by part number in BOM order and
 * quotes every field with `csv_field`. `report_table` reads each report line and skipped entry
 * through `member_text` and `designators_text`, which give empty text for an absent or null member
 * rather than failing.
 */
#include "bom/output.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include "util/strings.hpp"

namespace derevu::bom {

namespace {

// Every field is quoted, with each quote doubled: `10k "A"` becomes `"10k ""A"""`.
std::string csv_field(std::string_view field) {
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out.push_back('"');
    // A line break inside a cell would need a quoted multi-line field; JLCPCB's reader takes one line.
    out.push_back(c == '\n' || c == '\r' ? ' ' : c);
  }
  out.push_back('"');
  return out;
}

std::string member_text(const util::Json& object, const char* name) {
  const util::Json* v = util::find_member(object, name);
  // A member that is absent or null gives an empty cell.
  if (v == nullptr || v->is_null()) return {};
  if (v->is_string()) return v->get<std::string>();
  // Integers print exactly. Other numbers use "%.6g", so 0.0123 prints as "0.0123" and 1234567.5
  // as "1.23457e+06". Arrays, objects and booleans print as compact JSON.
  if (v->is_number_unsigned() || v->is_number_integer()) return std::to_string(v->get<std::int64_t>());
  if (v->is_number()) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", v->get<double>());
    return buffer;
  }
  return util::compact_json(*v);
}

std::string designators_text(const util::Json& list) {
  std::vector<std::string> out;
  // Entries that are not strings are dropped, and a value that is not an array gives an empty
  // cell.
  if (list.is_array()) {
    for (const auto& d : list) {
      if (d.is_string()) out.push_back(d.get<std::string>());
    }
  }
  return util::join(out, ",");
}

}  // namespace

std::string jlcpcb_bom(const std::vector<BomLine>& lines, const std::vector<Resolution>& resolutions) {
  struct Row {
    std::string comment, footprint, number;
    std::vector<std::string> designators;
  };
  std::vector<Row> rows;
  std::map<std::string, std::size_t> by_number;
  // Runs to the end of the shorter vector. A line without a part, with a mismatch, or whose part
  // has no number leaves no row.
  for (std::size_t i = 0; i < lines.size() && i < resolutions.size(); ++i) {
    const Resolution& r = resolutions[i];
    if (!r.part || !r.mismatch.empty()) continue;
    const std::string number = util::text_member(*r.part, "mouser_pn");
    if (number.empty()) continue;
    // Rows are keyed by the lower-cased number, so "AB12" and "ab12" share one row. A row gets its
    // index when its first line is seen, which keeps BOM order.
    auto [it, fresh] = by_number.try_emplace(util::lower_ascii(number), rows.size());
    if (fresh) {
      // The first line of a part sets the comment and footprint; later lines only add designators.
      // An empty value falls back to the part's MPN.
      const std::string comment = lines[i].value.empty() ? util::text_member(*r.part, "mpn") : lines[i].value;
      rows.push_back(Row{comment, lines[i].footprint, number, {}});
    }
    auto& designators = rows[it->second].designators;
    designators.insert(designators.end(), lines[i].designators.begin(), lines[i].designators.end());
  }
  std::string out = "Comment,Designator,Footprint,LCSC Part #\n";
  for (const auto& row : rows) {
    // All of a row's designators go into one quoted cell, joined by commas, as in "R1,R2,R5".
    out += csv_field(row.comment) + "," + csv_field(util::join(row.designators, ",")) + "," + csv_field(row.footprint) +
           "," + csv_field(row.number) + "\n";
  }
  return out;
}

TableView report_table(const util::Json& report) {
  TableView view;
  // Eleven columns. Each row pushed below has eleven cells in this same order.
  view.columns = {{"LINE", Align::Right, 0},   {"DESIGNATORS", Align::Left, 8}, {"QTY", Align::Right, 0},
                  {"VALUE", Align::Left, 6},   {"PART", Align::Left, 0},        {"MPN", Align::Left, 8},
                  {"PACKAGE", Align::Left, 7}, {"TYPE", Align::Left, 0},        {"STOCK", Align::Right, 0},
                  {"PRICE", Align::Right, 0},  {"STATE", Align::Left, 0}};
  const util::Json* lines = util::find_member(report, "lines");
  if (lines != nullptr && lines->is_array()) {
    for (const auto& line : *lines) {
      const util::Json* part = util::find_member(line, "part");
      const bool has_part = part != nullptr && part->is_object();
      std::string state = member_text(line, "state");
      const std::string match = member_text(line, "match");
      // A certain line shows its state followed by its match in brackets. A line with a part that
      // is not certain shows "(by value)". A line without a part shows its state alone.
      if (has_part) state += line.value("certain", false) ? " (" + match + ")" : " (by value)";
      std::string price = member_text(line, "unit_price");
      view.rows.push_back({member_text(line, "line"), designators_text(line.value("designators", util::Json::array())),
                           member_text(line, "quantity"), member_text(line, "value"),
                           has_part ? member_text(*part, "mouser_pn") : "", has_part ? member_text(*part, "mpn") : "",
                           has_part ? member_text(*part, "package") : member_text(line, "package"),
                           has_part ? member_text(*part, "library_type") : "",
                           has_part ? member_text(*part, "stock") : "", price, state});
    }
  }
  const util::Json* skipped = util::find_member(report, "skipped");
  if (skipped != nullptr && skipped->is_array()) {
    // Skipped lines follow all BOM lines. Only the line, designators and value are filled, and the
    // reason goes in the state column.
    for (const auto& s : *skipped) {
      view.rows.push_back({member_text(s, "line"), designators_text(s.value("designators", util::Json::array())), "",
                           member_text(s, "value"), "", "", "", "", "", "", "skipped: " + member_text(s, "reason")});
    }
  }
  return view;
}

}  // namespace derevu::bom
