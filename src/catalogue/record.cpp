/*
 * Parses, stores and shows a part's price ladder, and writes a part record as the JSON that
 * answers show. Prices arrive either as "from-to:price" text or as a JSON list of qFrom/price
 * objects. `encode_prices_into` stores them as a compact [[qty,price],...] list whose numbers read
 * back as the same doubles, and `decode_prices_into` reads that form by hand, falling back to the
 * JSON reader for any other layout. `plain_decimal` is the fast path shared by price reading and
 * decoding. `component_json` gathers the record's fields, its price tiers and its attribute
 * object.
 */
#include "catalogue/record.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "util/strings.hpp"

namespace derevu::catalogue {

namespace {

std::optional<std::int64_t> read_int(std::string_view s) {
  s = util::trim(s);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole trimmed text must be the number: "12" reads, while "12pcs" and "" give nothing.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Indexed by the count of decimals, which `plain_decimal` caps at 15, so every index stays in
// range.
constexpr double powers_of_ten[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// A plain decimal ("0.0052", "12") with at most 15 digits: its digits as a whole number divided by
// a power of ten, one correctly rounded division, the double `from_chars` would give. Dumps write
// millions of prices this way; anything else goes to `from_chars`.
std::optional<double> plain_decimal(std::string_view s) {
  std::uint64_t digits = 0;
  int count = 0, decimals = 0;
  bool point = false;
  for (char c : s) {
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    // Digits alone are counted, because of short-circuiting. A second point, a sign or an exponent
    // makes the text fall to `from_chars`.
    if (c < '0' || c > '9' || ++count > 15) return std::nullopt;
    digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
    if (point) ++decimals;
  }
  // Text with no digits, such as "" or ".", is left to `from_chars`.
  if (count == 0) return std::nullopt;
  // Both operands are exact in a double (below 2^53), so this single division is correctly
  // rounded. "0.0052" becomes 52 / 1e4, ".5" becomes 5 / 1e1, and "12." becomes 12 / 1e0.
  return static_cast<double>(digits) / powers_of_ten[decimals];
}

std::optional<double> read_price(std::string_view s) {
  s = util::trim(s);
  if (auto fast = plain_decimal(s)) return fast;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars also reads "inf" and "nan": a price must be a finite amount, or the stored ladder
  // would not read back.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

// Writes a price so that it reads back as the same double. Prices come with at most nine decimals:
// such a price is written from its digits as a whole number of billionths (exact when that number,
// divided back, gives the same double), the others by `to_chars`.
void append_price(double price, std::string& out) {
  char buffer[64];
  // Below 1e6 the count of billionths stays under 1e15, exact both in a double and in a uint64.
  if (price >= 0 && price < 1e6) {
    double scaled = std::round(price * 1e9);
    auto billionths = static_cast<std::uint64_t>(scaled);
    // 0.0052 scales to 5200000, and 5200000 / 1e9 compares equal to 0.0052, so it is written as
    // "0" plus the fraction. A price that needs more than nine decimals fails this check and goes
    // to the shortest `to_chars` form.
    if (static_cast<double>(billionths) / 1e9 == price) {
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, billionths / 1000000000);
      out.append(buffer, end);
      std::uint64_t fraction = billionths % 1000000000;
      if (fraction != 0) {
        char decimals[10] = {};
        // Digits are filled right to left with leading zeros kept, so 5200000 becomes "005200000".
        // Trailing zeros are then dropped, giving ".0052". The fraction is nonzero, so at least
        // one digit stays.
        for (int i = 8; i >= 0; --i, fraction /= 10) decimals[i] = static_cast<char>('0' + fraction % 10);
        int used = 9;
        while (decimals[used - 1] == '0') --used;
        out.push_back('.');
        out.append(decimals, static_cast<std::size_t>(used));
      }
      return;
    }
  }
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, price);
  out.append(buffer, ec == std::errc() ? end : buffer);
}

}  // namespace

// Cleaned before it is cut: a cut control sequence would have no end, and the status line's own
// cleaning would then take the rest of the message with it.
std::string quoted_field(std::string_view field) {
  return "\"" + util::clip_text(util::terminal_text(field), quoted_field_bytes) + "\"";
}

std::expected<std::vector<PriceTier>, std::string> parse_price_ladder(std::string_view text) {
  std::vector<PriceTier> tiers;
  if (auto ok = parse_price_ladder_into(text, tiers); !ok) return std::unexpected(ok.error());
  return tiers;
}

std::expected<void, std::string> parse_price_ladder_into(std::string_view text, std::vector<PriceTier>& tiers) {
  // On an error, `tiers` keeps the tiers read before the bad one.
  tiers.clear();
  text = util::trim(text);
  // Blank text is a part without prices, not an error.
  if (text.empty()) return {};
  std::size_t pos = 0;
  // "1-9:0.5,10-:0.4" gives {1,0.5} and {10,0.4}. After the last tier, `pos` becomes size + 1 and
  // the loop ends. With "1-9:0.5," the final empty tier lies at the text's end and is accepted,
  // whereas ",1-9:0.5" fails on its empty first tier.
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view tier = util::trim(text.substr(pos, comma - pos));
    pos = comma + 1;
    if (tier.empty()) {
      if (comma == text.size()) break;  // a trailing comma
      return std::unexpected("empty price tier");
    }
    std::size_t colon = tier.find(':');
    std::size_t dash = tier.find('-');
    // The first dash must come before the colon: "1:0.5" is refused. "1-9:-0.5" passes this check
    // but fails in `read_price`, which refuses negatives.
    if (colon == std::string_view::npos || dash == std::string_view::npos || dash > colon) {
      return std::unexpected("price tier " + quoted_field(tier) + " is not from-to:price");
    }
    auto from = read_int(tier.substr(0, dash));
    auto price = read_price(tier.substr(colon + 1));
    // The upper end must be empty (the open "10-" of a last tier) or a whole number, and is then
    // dropped. Only the start and the price are kept, in the order written.
    std::string_view to = util::trim(tier.substr(dash + 1, colon - dash - 1));
    if (!from || *from < 0 || !price || (!to.empty() && !read_int(to))) {
      return std::unexpected("price tier " + quoted_field(tier) + " is not from-to:price");
    }
    tiers.push_back({*from, *price});
  }
  return {};
}

std::expected<std::vector<PriceTier>, std::string> parse_price_json(std::string_view text) {
  std::vector<PriceTier> tiers;
  if (util::trim(text).empty()) return tiers;
  auto parsed = util::parse_json(text);
  if (!parsed || !parsed->is_array()) return std::unexpected("price is not a JSON list of tiers");
  for (const auto& tier : *parsed) {
    if (!tier.is_object()) return std::unexpected("price tier is not an object");
    auto from = tier.find("qFrom");
    auto price = tier.find("price");
    // qFrom must be a JSON integer and the price a finite non-negative number. One bad tier
    // rejects the whole list.
    if (from == tier.end() || !from->is_number_integer() || price == tier.end() || !price->is_number() ||
        !std::isfinite(price->get<double>()) || price->get<double>() < 0) {
      return std::unexpected("price tier lacks qFrom or price");
    }
    tiers.push_back({from->get<std::int64_t>(), price->get<double>()});
  }
  return tiers;
}

std::string encode_prices(const std::vector<PriceTier>& prices) {
  std::string out;
  encode_prices_into(prices, out);
  return out;
}

void encode_prices_into(const std::vector<PriceTier>& prices, std::string& out) {
  // `out` is replaced, not appended to; no tiers give "[]".
  out.assign("[");
  char buffer[64];
  for (std::size_t i = 0; i < prices.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.push_back('[');
    auto [qty_end, qty_ec] = std::to_chars(buffer, buffer + sizeof buffer, prices[i].qty);
    out.append(buffer, qty_ec == std::errc() ? qty_end : buffer);
    out.push_back(',');
    append_price(prices[i].price, out);
    out.push_back(']');
  }
  out.push_back(']');
}

std::vector<PriceTier> decode_prices(std::string_view text) {
  std::vector<PriceTier> tiers;
  decode_prices_into(text, tiers);
  return tiers;
}

void decode_prices_into(std::string_view text, std::vector<PriceTier>& tiers) {
  tiers.clear();
  // The form `encode_prices_into` writes, read without building a document: [[1,0.5],[10,0.4]].
  const char* p = text.data();
  const char* end = p + text.size();
  auto expect = [&](char c) {
    if (p < end && *p == c) {
      ++p;
      return true;
    }
    return false;
  };
  // Any departure from the exact layout, such as a space or a missing bracket, clears `fast`, and
  // the whole text is then re-read by the JSON reader below.
  bool fast = expect('[');
  while (fast && p < end && *p == '[') {
    ++p;
    PriceTier tier;
    auto [q_end, q_ec] = std::from_chars(p, end, tier.qty);
    p = q_end;
    if (q_ec != std::errc() || !expect(',')) {
      fast = false;
      break;
    }
    // The price text up to the next "]" is tried as a plain decimal first. Otherwise `from_chars`
    // reads forms like "1e-05". On failure `p` jumps to the end, so the closing bracket is not
    // found.
    const char* close = std::find(p, end, ']');
    if (auto plain = plain_decimal(std::string_view(p, static_cast<std::size_t>(close - p)))) {
      tier.price = *plain;
      p = close;
    } else {
      auto [v_end, v_ec] = std::from_chars(p, end, tier.price);
      p = v_ec == std::errc() ? v_end : end;
    }
    if (!expect(']')) {
      fast = false;
      break;
    }
    tiers.push_back(tier);
    // A tier without a following comma ends the list. The outer "]" must come next and end the
    // text; "[]" passes with no tiers.
    if (!expect(',')) break;
  }
  if (fast && expect(']') && p == end) return;
  // Partial fast-path results are dropped. In the JSON reading, pairs that are not [integer,
  // number] are skipped rather than failing, and text that is not a list gives no tiers.
  tiers.clear();
  auto parsed = util::parse_json(text);
  if (!parsed || !parsed->is_array()) return;
  for (const auto& pair : *parsed) {
    if (pair.is_array() && pair.size() == 2 && pair[0].is_number_integer() && pair[1].is_number()) {
      tiers.push_back({pair[0].get<std::int64_t>(), pair[1].get<double>()});
    }
  }
}

std::string_view popularity(std::int64_t stock) {
  // Stock 10000 or more gives "high", 500 to 9999 "medium", and anything below 500, zero included,
  // "low".
  if (stock >= 10000) return "high";
  if (stock >= 500) return "medium";
  return "low";
}

// The LCSC number goes after "C", so lcsc 1234 gives a URL ending in "C1234".
std::string default_product_url(std::int64_t lcsc) { return "https://jlcpcb.com/partdetail/C" + std::to_string(lcsc); }

std::string price_text(double price) {
  // Fixed notation: the shortest exponent-free digits that read back as the price, as a browser
  // writes a price of up to 21 digits.
  char buffer[400];
  // The buffer fits the longest fixed form of a finite double: a subnormal needs over 320
  // characters. 0.0052 gives "$0.0052", and 1e-07 gives "$0.0000001".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, price, std::chars_format::fixed);
  return "$" + std::string(buffer, ec == std::errc() ? end : buffer);
}

pricing::OrderTerms order_terms(const PartRecord& part) { return {part.min_order, 1, part.attrition}; }

util::Json component_json(const PartRecord& part) {
  util::Json record = util::Json::object();
  // Holds the "C"-prefixed LCSC number, for example "C1234".
  record["mouser_pn"] = "C" + std::to_string(part.lcsc);
  record["mpn"] = part.mpn;
  record["manufacturer"] = part.manufacturer;
  record["description"] = part.description;
  record["category"] = part.category;
  record["subcategory"] = part.subcategory;
  record["package"] = part.package;
  record["library_type"] = pricing::library_type_name(part.library_type);
  record["stock"] = part.stock;
  record["popularity"] = popularity(part.stock);
  util::Json tiers = util::Json::array();
  for (const auto& tier : part.prices) tiers.push_back(util::Json{{"qty", tier.qty}, {"price", tier.price}});
  record["price_tiers"] = tiers;
  // "unit_price" and "min_order" come from the first tier, so this min_order is that tier's
  // quantity, not `part.min_order`.
  if (!part.prices.empty()) {
    record["unit_price"] = price_text(part.prices.front().price);
    record["min_order"] = part.prices.front().qty;
  }
  util::Json attributes = util::Json::array();
  if (!part.attributes.empty()) {
    // Attribute text that fails to parse or is not an object gives an empty list, not an error.
    // Non-string values are written as compact JSON, so 5 becomes "5".
    if (auto parsed = util::parse_json(part.attributes); parsed && parsed->is_object()) {
      for (const auto& [name, value] : parsed->items()) {
        attributes.push_back(util::Json{
            {"name", name}, {"value", value.is_string() ? value.get<std::string>() : util::compact_json(value)}});
      }
    }
  }
  record["attributes"] = attributes;
  record["product_url"] = part.product_url.empty() ? default_product_url(part.lcsc) : part.product_url;
  if (!part.datasheet.empty()) record["datasheet_url"] = part.datasheet;
  if (!part.image_url.empty()) record["image_url"] = part.image_url;
  // A missing RoHS value omits the key; a known one gives one of the two phrases.
  if (part.rohs) record["rohs"] = *part.rohs ? "RoHS compliant" : "Not RoHS compliant";
  if (part.joints) record["solder_joints"] = *part.joints;
  return record;
}

}  // namespace derevu::catalogue
