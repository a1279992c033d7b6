#include "bom/output.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include "util/strings.hpp"

namespace derevu::bom {

namespace {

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

// Characters of UTF-8 text (continuation bytes not counted).
std::size_t text_width(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// `text` cut to `width` characters, the last one "…" when anything was cut.
std::string cut(std::string_view text, std::size_t width) {
  if (text_width(text) <= width) return std::string(text);
  if (width == 0) return {};
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts && chars == width - 1) break;
    if (starts) ++chars;
    out.push_back(text[i]);
  }
  return out + "\u2026";
}

std::string member_text(const util::Json& object, const char* name) {
  const util::Json* v = util::find_member(object, name);
  if (v == nullptr || v->is_null()) return {};
  if (v->is_string()) return v->get<std::string>();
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
  for (std::size_t i = 0; i < lines.size() && i < resolutions.size(); ++i) {
    const Resolution& r = resolutions[i];
    if (!r.part || !r.mismatch.empty()) continue;
    const std::string number = util::text_member(*r.part, "mouser_pn");
    if (number.empty()) continue;
    auto [it, fresh] = by_number.try_emplace(util::lower_ascii(number), rows.size());
    if (fresh) {
      const std::string comment = lines[i].value.empty() ? util::text_member(*r.part, "mpn") : lines[i].value;
      rows.push_back(Row{comment, lines[i].footprint, number, {}});
    }
    auto& designators = rows[it->second].designators;
    designators.insert(designators.end(), lines[i].designators.begin(), lines[i].designators.end());
  }
  std::string out = "Comment,Designator,Footprint,LCSC Part #\n";
  for (const auto& row : rows) {
    out += csv_field(row.comment) + "," + csv_field(util::join(row.designators, ",")) + "," + csv_field(row.footprint) +
           "," + csv_field(row.number) + "\n";
  }
  return out;
}

TableView report_table(const util::Json& report) {
  TableView view;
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
    for (const auto& s : *skipped) {
      view.rows.push_back({member_text(s, "line"), designators_text(s.value("designators", util::Json::array())), "",
                           member_text(s, "value"), "", "", "", "", "", "", "skipped: " + member_text(s, "reason")});
    }
  }
  return view;
}

std::string format_table(std::span<const Column> columns, std::span<const std::vector<std::string>> rows,
                         std::optional<std::size_t> width) {
  // Cells cleaned once; widths in characters.
  std::vector<std::vector<std::string>> cells;
  cells.reserve(rows.size());
  for (const auto& row : rows) {
    std::vector<std::string> cleaned;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      cleaned.push_back(c < row.size() ? util::terminal_text(row[c]) : std::string());
      for (char& ch : cleaned.back()) {
        if (ch == '\n' || ch == '\t' || ch == '\r') ch = ' ';
      }
    }
    cells.push_back(std::move(cleaned));
  }
  std::vector<std::size_t> widths;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    std::size_t w = text_width(columns[c].heading);
    for (const auto& row : cells) w = std::max(w, text_width(row[c]));
    widths.push_back(w);
  }
  if (width) {
    auto total = [&] {
      std::size_t sum = columns.empty() ? 0 : 2 * (columns.size() - 1);
      for (auto w : widths) sum += w;
      return sum;
    };
    for (std::size_t c = columns.size(); c-- > 0 && total() > *width;) {
      if (columns[c].min_width == 0) continue;
      const std::size_t floor = std::max(columns[c].min_width, text_width(columns[c].heading));
      const std::size_t over = total() - *width;
      if (widths[c] > floor) widths[c] -= std::min(over, widths[c] - floor);
    }
  }
  auto line_of = [&](const std::vector<std::string>& row) {
    std::string out;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const std::string text = cut(row[c], widths[c]);
      const std::string pad(widths[c] - text_width(text), ' ');
      if (c > 0) out += "  ";
      out += columns[c].align == Align::Right ? pad + text : text + pad;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out + "\n";
  };
  std::vector<std::string> headings;
  for (const auto& c : columns) headings.push_back(c.heading);
  std::string out = line_of(headings);
  for (const auto& row : cells) out += line_of(row);
  return out;
}

}  // namespace derevu::bom
