/*
 * Turns CSV or TSV text into a table of BOM lines. It first checks the text as a whole, then picks
 * the delimiter by running `find_header` with tab, comma and semicolon, each on its own cursor,
 * and keeping the one whose header names the most known columns. For the chosen delimiter
 * `find_header` runs again to get the header's columns and the cursor position after it. A second
 * cursor resumes from there and reads each row: its width is checked, cells are taken by the
 * header's column indexes, and designator ranges are expanded. Rows marked DNP or that are no part
 * go to `skipped`; the rest get a quantity, read or counted.
 */
#include "bom/table.hpp"

#include <algorithm>
#include <array>

#include "bom/kind.hpp"
#include "protocol/actions.hpp"
#include "util/csv.hpp"
#include "util/strings.hpp"

namespace derevu::bom {

namespace {

// Indexes into `Header::at`; `ColumnCount` sizes that array.
enum Column { Designator, Quantity, Value, Footprint, Lcsc, Mpn, Dnp, ColumnCount };

// Header names as BOM tools spell them, compared in lower case with only letters and digits kept
// ("LCSC Part #" → "lcscpart", "MFR.Part" → "mfrpart").
struct Synonyms {
  Column column;
  // 18 is the length of the longest list (the LCSC names). Shorter lists are padded with empty
  // views, which `column_of` passes over.
  std::array<std::string_view, 18> names;
};

constexpr Synonyms synonyms[] = {
    {Designator,
     {"designator", "designators", "reference", "references", "ref", "refs", "refdes", "referencedesignator",
      "referencedesignators", "partreference"}},
    {Quantity, {"qty", "quantity", "qnty", "count", "quantityperpcb", "qtyperpcb", "qtyperboard", "quantityperboard"}},
    {Value, {"value", "comment", "val", "partvalue"}},
    {Footprint, {"footprint", "package", "packagefootprint", "footprintname", "case"}},
    {Lcsc,
     {"lcsc", "lcscpart", "lcscpartnumber", "lcscpartno", "lcscpn", "lcscnumber", "lcscpartnum", "lcscid", "lcscpartid",
      "jlcpcbpart", "jlcpcbpartnumber", "jlcpcbpartno", "jlcpcbpn", "jlcpcb", "jlcpart", "jlcpartnumber", "jlc",
      "jlcpcbid"}},
    {Mpn,
     {"mpn", "manufacturerpartnumber", "manufacturerpart", "manufacturerpartno", "manufacturerpn", "mfrpart",
      "mfrpartnumber", "mfrpartno", "mfrpn", "mfrno", "mfgpartnumber", "mfgpn", "mfgpart"}},
    {Dnp, {"dnp", "donotpopulate", "donotplace", "notpopulated"}},
};

// How many leading records may come before the header (KiCad's older scripts write five or six).
constexpr std::size_t header_search_records = 12;

// Normalizes the header cell, then scans every list in turn. A cell of only punctuation or spaces
// gives an empty key and matches nothing.
std::optional<Column> column_of(std::string_view name) {
  const std::string key = util::alnum_key(name);
  if (key.empty()) return std::nullopt;
  for (const auto& s : synonyms) {
    for (std::string_view n : s.names) {
      // Without the emptiness check, the padding entries would match an empty key.
      if (!n.empty() && n == key) return s.column;
    }
  }
  return std::nullopt;
}

struct Header {
  std::array<int, ColumnCount> at;
  // Counts distinct kinds, not cells, since `map_header` ignores a repeated kind.
  std::size_t known = 0;
  // "Designator,Value" is usable (2 known, with a designator). "Value,Footprint" has 2 known but
  // no designator or quantity, so it is not usable. "Qty" alone has only 1 known, so it is not
  // usable either.
  bool usable() const { return (at[Designator] >= 0 || at[Quantity] >= 0) && known >= 2; }
};

Header map_header(const std::vector<std::string>& fields) {
  Header h;
  // -1 marks a column the header lacks; `cell` reads it as empty.
  h.at.fill(-1);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto column = column_of(fields[i]);
    // The first column of a kind wins ("Value" before a later "Comment").
    if (column && h.at[*column] < 0) {
      h.at[*column] = static_cast<int>(i);
      ++h.known;
    }
  }
  return h;
}

struct Found {
  Header header;
  std::size_t fields = 0;  ///< the header's number of fields
  std::size_t line = 0;
  // `next_offset` and `next_line` let `read_bom_table` resume right after the header, so row line
  // numbers stay those of the file.
  std::size_t next_offset = 0;
  std::size_t next_line = 0;
};

// The first usable header among the first records read with `delimiter`.
std::optional<Found> find_header(std::string_view text, char delimiter) {
  util::CsvCursor cursor(text, delimiter);
  for (std::size_t n = 0; n < header_search_records; ++n) {
    auto record = cursor.next();
    // Ends the search at the end of the text, or at a record the cursor cannot read; either means
    // this delimiter has no header.
    if (!record || !*record) return std::nullopt;
    Header h = map_header((*record)->fields);
    if (h.usable()) return Found{h, (*record)->fields.size(), (*record)->line, cursor.offset(), cursor.line()};
  }
  return std::nullopt;
}

std::string_view trimmed(std::string_view text) { return util::trim_unicode_space(text); }

std::string cell(const std::vector<std::string>& fields, int at) {
  // A missing column (-1) or a short row gives an empty cell rather than an out-of-range read.
  if (at < 0 || static_cast<std::size_t>(at) >= fields.size()) return {};
  return std::string(trimmed(fields[static_cast<std::size_t>(at)]));
}

bool marked_dnp(std::string_view text) {
  std::string key = util::alnum_key(text);
  // Any other non-empty mark counts as DNP: "Yes", "X", "DNP" and "1" skip the line, while an
  // empty cell, "No" or "FALSE" keep it.
  return !key.empty() && key != "0" && key != "no" && key != "n" && key != "false";
}

std::string where(std::string_view file, std::size_t line) {
  return std::string(file) + ", line " + std::to_string(line) + ": ";
}

// The quantity cell of one line: empty means "count the designators".
std::expected<std::optional<std::uint64_t>, std::string> read_quantity(std::string_view text) {
  if (text.empty()) return std::optional<std::uint64_t>();
  std::string_view digits = text;
  if (digits.starts_with('-')) return std::unexpected("quantity \"" + std::string(text) + "\" is negative");
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // Spreadsheets write whole numbers as "4.0" or "4.00".
  if (auto dot = digits.find('.'); dot != std::string_view::npos) {
    std::string_view fraction = digits.substr(dot + 1);
    // "4." also reduces to "4", since an empty fraction has no non-zero digit.
    if (fraction.find_first_not_of('0') == std::string_view::npos) digits = digits.substr(0, dot);
  }
  // A line asks no more than a request may price.
  if (auto n = util::parse_decimal(digits, protocol::max_quantity)) return std::optional<std::uint64_t>(*n);
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    return std::unexpected("quantity \"" + std::string(text) + "\" is too large");
  }
  return std::unexpected("quantity \"" + std::string(text) + "\" is not a whole number");
}

}  // namespace

namespace {

// A designator's letters and number: "TP12" → ("TP", 12); nothing for anything else.
struct Numbered {
  std::string_view letters;
  std::uint64_t number = 0;
};

// The letters are everything before the first digit; the rest must parse whole. "TP12" gives
// ("TP", 12), "12" gives ("", 12), and "R1A" and "R" give nothing.
std::optional<Numbered> numbered(std::string_view d) {
  std::size_t i = 0;
  while (i < d.size() && !(d[i] >= '0' && d[i] <= '9')) ++i;
  // At most nine digits, so every number fits under the 999,999,999 bound.
  if (i == d.size() || d.size() - i > 9) return std::nullopt;
  auto n = util::parse_decimal(d.substr(i), 999'999'999);
  if (!n) return std::nullopt;
  return Numbered{d.substr(0, i), *n};
}

// Appends the designators of one token: itself, or the range it names ("C2-C4", "R1-3").
std::expected<void, std::string> expand_token(std::string_view token, std::vector<std::string>& out) {
  const auto dash = token.find('-');
  // Needs text on both sides of the dash, so "R1-" and "-R1" stay single designators.
  if (dash != std::string_view::npos && dash > 0 && dash + 1 < token.size()) {
    auto first = numbered(token.substr(0, dash));
    std::string_view last_text = token.substr(dash + 1);
    auto last = numbered(last_text);
    // The first end must have letters, so "1-3" stays one token. The second may be bare ("R1-3")
    // or share the letters. "R1-C3" is kept whole.
    if (first && !first->letters.empty() && last && (last->letters.empty() || last->letters == first->letters)) {
      // A reversed range such as "R5-R2" yields R2 through R5.
      auto [low, high] = std::minmax(first->number, last->number);
      // Both ends are below 10^9, so the count cannot overflow. "R1-R10001" names 10001 parts and
      // is refused.
      if (high - low + 1 > max_range) {
        return std::unexpected("the designator range " + std::string(token) + " names " +
                               std::to_string(high - low + 1) + " parts (at most " + std::to_string(max_range) + ")");
      }
      // Numbers are rewritten without leading zeros: "R01-R03" gives R1, R2, R3.
      for (std::uint64_t n = low; n <= high; ++n) out.push_back(std::string(first->letters) + std::to_string(n));
      return {};
    }
  }
  out.emplace_back(token);
  return {};
}

}  // namespace

std::expected<std::vector<std::string>, std::string> split_designators(std::string_view cell_text) {
  std::vector<std::string> out;
  std::string current;
  auto flush = [&]() -> std::expected<void, std::string> {
    if (current.empty()) return {};
    auto done = expand_token(current, out);
    current.clear();
    return done;
  };
  for (char c : cell_text) {
    // Runs of separators give empty tokens, which `flush` drops, so "R1, R2" yields just R1 and
    // R2.
    if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (auto done = flush(); !done) return std::unexpected(done.error());
    } else {
      current.push_back(c);
    }
  }
  if (auto done = flush(); !done) return std::unexpected(done.error());
  return out;
}

std::optional<char> sniff_bom_delimiter(std::string_view text) {
  std::optional<char> best;
  std::size_t best_known = 0;
  // Each delimiter scans the text from the start. A strict greater-than means a tie keeps the
  // earlier delimiter, in the order tab, comma, semicolon.
  for (char d : {'\t', ',', ';'}) {
    auto found = find_header(text, d);
    if (found && found->header.known > best_known) {
      best = d;
      best_known = found->header.known;
    }
  }
  return best;
}

std::expected<BomTable, std::string> read_bom_table(std::string_view text, std::string_view file) {
  const std::string prefix = std::string(file) + ": ";
  if (!util::is_valid_utf8(text)) return std::unexpected(prefix + "not UTF-8 text (save the BOM as UTF-8 CSV or TSV)");
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Checked after the UTF-8 test, since a NUL byte is valid UTF-8.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(prefix + "not a table (it holds binary data)");
  if (trimmed(text).empty()) return std::unexpected(prefix + "the BOM is empty");

  auto delimiter = sniff_bom_delimiter(text);
  if (!delimiter) {
    return std::unexpected(prefix +
                           "not a BOM table: no header with a designator column (Designator, Reference) or a "
                           "quantity column (Qty, Quantity) in its first lines");
  }
  // Repeats the search that `sniff_bom_delimiter` succeeded with for this delimiter, so it finds
  // the same header.
  const Found found = *find_header(text, *delimiter);
  const Header& h = found.header;
  // A designator or quantity column alone would give lines with nothing to look up.
  if (h.at[Value] < 0 && h.at[Lcsc] < 0 && h.at[Mpn] < 0) {
    return std::unexpected(where(file, found.line) +
                           "the header has no value column (Value, Comment), no LCSC part number column and no MPN "
                           "column, so no line can be matched to a part");
  }

  BomTable table;
  table.delimiter = *delimiter;
  util::CsvCursor cursor(text, *delimiter, found.next_offset, found.next_line);
  std::size_t rows = 0;
  while (auto record = cursor.next()) {
    if (!*record) return std::unexpected(prefix + record->error());
    const auto& fields = (*record)->fields;
    const std::size_t line = (*record)->line;
    // Rows of empty cells (spreadsheet padding) are not lines, whatever their width.
    if (std::all_of(fields.begin(), fields.end(), [](const std::string& f) { return trimmed(f).empty(); })) continue;
    // Counts DNP and not-a-part rows too, since they are counted before being skipped.
    if (++rows > max_lines) {
      return std::unexpected(where(file, line) + "the BOM has more than " + std::to_string(max_lines) +
                             " lines, the most derevu bom checks at once (a large board has a few hundred); "
                             "split it into parts");
    }
    if (fields.size() != found.fields) {
      return std::unexpected(where(file, line) + std::to_string(fields.size()) + " fields where the header (line " +
                             std::to_string(found.line) + ") has " + std::to_string(found.fields) +
                             "; a value holding the delimiter must be quoted, or every later cell is misread");
    }
    auto designators = split_designators(cell(fields, h.at[Designator]));
    if (!designators) return std::unexpected(where(file, line) + designators.error());
    BomLine bom_line;
    bom_line.line = line;
    bom_line.designators = std::move(*designators);
    bom_line.value = cell(fields, h.at[Value]);
    bom_line.footprint = cell(fields, h.at[Footprint]);
    bom_line.lcsc = cell(fields, h.at[Lcsc]);
    bom_line.mpn = cell(fields, h.at[Mpn]);
    const std::string quantity_text = cell(fields, h.at[Quantity]);
    // A row with only a footprint, or only columns not read, is dropped silently rather than
    // failed.
    if (bom_line.designators.empty() && quantity_text.empty() && bom_line.value.empty() && bom_line.lcsc.empty() &&
        bom_line.mpn.empty()) {
      continue;
    }
    // DNP and not-a-part rows are set aside before the quantity is parsed, so a bad quantity on a
    // skipped row is no error.
    if (marked_dnp(cell(fields, h.at[Dnp]))) {
      table.skipped.push_back({line, bom_line.designators, bom_line.value, "marked DNP"});
      continue;
    }
    if (auto reason = not_a_part(bom_line)) {
      table.skipped.push_back({line, bom_line.designators, bom_line.value, *reason});
      continue;
    }
    auto quantity = read_quantity(quantity_text);
    if (!quantity) return std::unexpected(where(file, line) + quantity.error());
    if (!*quantity && bom_line.designators.empty()) {
      return std::unexpected(where(file, line) + "no designator and no quantity");
    }
    // With an empty quantity, "C2-C4,C8" counts 4.
    bom_line.quantity = quantity->value_or(bom_line.designators.size());
    // A quantity of "5" beside R1,R2 keeps 5 and records the mismatch in `quantity_note`.
    if (*quantity && !bom_line.designators.empty() && **quantity != bom_line.designators.size()) {
      bom_line.quantity_note = "the quantity column says " + std::to_string(**quantity) + ", the designators name " +
                               std::to_string(bom_line.designators.size()) + "; the quantity column is counted";
    }
    table.lines.push_back(std::move(bom_line));
  }
  // Tells a BOM whose rows were all skipped apart from one that had no part rows at all.
  if (table.lines.empty()) {
    if (!table.skipped.empty()) {
      return std::unexpected(prefix +
                             "no line of the BOM is a part to place (each is marked DNP, or a hole, logo, "
                             "fiducial, test pad or net tie)");
    }
    return std::unexpected(where(file, found.line) + "the BOM has a header but no lines");
  }
  return table;
}

}  // namespace derevu::bom
