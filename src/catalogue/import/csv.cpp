/*
 * Turns the JLCPCB parts list in CSV form into part records. `sniff_delimiter` picks the field
 * separator from the first line, `parts_list_columns` maps the header row to column positions
 * once, and `parts_list_row` then reads each record through those positions. A failure comes back
 * as a reason string for the caller to report, never as an exception.
 */
#include "catalogue/import/csv.hpp"

#include <charconv>

#include "catalogue/text.hpp"
#include "pricing/pricing.hpp"
#include "util/strings.hpp"

namespace derevu::catalogue {

namespace {

// A field's blanks: a CR is one too, left by a CRLF line end or written inside a field.
constexpr std::string_view field_blanks = " \t\r";

// Reads a non-negative whole number after trimming blanks; an empty field counts as 0. The whole
// trimmed text must be digits, so " 12\r" gives 12 while "1.5", "12 pcs" and "-3" give nullopt.
std::optional<std::int64_t> read_count(std::string_view s) {
  s = util::trim(s, field_blanks);
  if (s.empty()) return 0;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

}  // namespace

// Quote marks toggle `quoted`, so delimiters inside a quoted field are not counted.
char sniff_delimiter(std::string_view first_line) {
  std::size_t commas = 0, semicolons = 0, tabs = 0;
  bool quoted = false;
  for (char c : first_line) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == ',') ++commas;
    if (c == ';') ++semicolons;
    if (c == '\t') ++tabs;
  }
  // Tabs win only with strictly more than both others. A tie between commas and semicolons gives
  // ','. For example, "a,b;c;d" has 1 comma and 2 semicolons, so it gives ';'.
  if (tabs > commas && tabs > semicolons) return '\t';
  return semicolons > commas ? ';' : ',';
}

std::expected<PartsListColumns, std::string> parts_list_columns(const std::vector<std::string>& header) {
  PartsListColumns columns;
  columns.count = header.size();
  struct Name {
    std::string_view name;
    // A pointer to the `PartsListColumns` field that receives the column index, so one loop fills
    // every slot.
    int PartsListColumns::*slot;
  };
  static constexpr Name names[] = {
      {"lcsc part", &PartsListColumns::lcsc},
      {"first category", &PartsListColumns::category},
      {"second category", &PartsListColumns::subcategory},
      {"mfr.part", &PartsListColumns::mpn},
      {"package", &PartsListColumns::package},
      {"solder joint", &PartsListColumns::joints},
      {"manufacturer", &PartsListColumns::manufacturer},
      {"library type", &PartsListColumns::library_type},
      {"description", &PartsListColumns::description},
      {"datasheet", &PartsListColumns::datasheet},
      {"price", &PartsListColumns::price},
      {"stock", &PartsListColumns::stock},
  };
  for (std::size_t i = 0; i < header.size(); ++i) {
    std::string_view h = header[i];
    // A byte-order mark can only precede the first header field; it is removed before the name is
    // compared.
    if (i == 0 && h.starts_with("\xEF\xBB\xBF")) h.remove_prefix(3);
    std::string name = util::lower_ascii(util::trim(h, field_blanks));
    for (const auto& n : names) {
      // The `< 0` test keeps the first column with a given name, so a repeated header name does
      // not move the slot.
      if (name == n.name && columns.*n.slot < 0) columns.*n.slot = static_cast<int>(i);
    }
  }
  // Only the part number and manufacturer part number columns are required; every other column may
  // be absent and then reads as empty.
  if (columns.lcsc < 0 || columns.mpn < 0) {
    return std::unexpected(
        "the header lacks \"LCSC Part\" or \"MFR.Part\" (expected: " + std::string(parts_list_header) + ")");
  }
  return columns;
}

std::expected<PartRecord, std::string> parts_list_row(const std::vector<std::string>& fields,
                                                      const PartsListColumns& columns) {
  // Extra trailing fields are accepted; only a record shorter than the header is refused.
  if (fields.size() < columns.count) {
    return std::unexpected(std::to_string(fields.size()) + " fields where the header has " +
                           std::to_string(columns.count));
  }
  // A column the header lacks (index -1) reads as an empty field, so a missing column and an empty
  // one are treated alike.
  auto field = [&](int index) -> std::string_view {
    return index >= 0 ? util::trim(std::string_view(fields[static_cast<std::size_t>(index)]), field_blanks)
                      : std::string_view();
  };
  PartRecord part;
  std::string_view number = field(columns.lcsc);
  auto lcsc = parse_part_number(number);
  // Besides a parse failure, an empty field and a number of zero or less are refused.
  if (!lcsc || number.empty() || *lcsc <= 0) {
    return std::unexpected("part number " + quoted_field(number) + " is not C followed by digits");
  }
  part.lcsc = *lcsc;
  part.category = field(columns.category);
  part.subcategory = field(columns.subcategory);
  part.mpn = field(columns.mpn);
  part.package = field(columns.package);
  part.manufacturer = field(columns.manufacturer);
  part.library_type = pricing::parse_library_type(field(columns.library_type));
  part.description = field(columns.description);
  part.datasheet = field(columns.datasheet);
  // A missing stock column gives an empty field, which `read_count` turns into 0.
  auto stock = read_count(field(columns.stock));
  if (!stock) return std::unexpected("stock " + quoted_field(field(columns.stock)) + " is not a whole number");
  part.stock = *stock;
  // Solder joints are set only when the column exists and holds text; otherwise `part.joints`
  // keeps its default.
  if (columns.joints >= 0 && !field(columns.joints).empty()) {
    auto joints = read_count(field(columns.joints));
    if (!joints) {
      return std::unexpected("solder joints " + quoted_field(field(columns.joints)) + " is not a whole number");
    }
    part.joints = *joints;
  }
  // A price ladder that does not read fails the row with the parser's own message.
  auto prices = parse_price_ladder(field(columns.price));
  if (!prices) return std::unexpected(prices.error());
  part.prices = std::move(*prices);
  return part;
}

}  // namespace derevu::catalogue
