/*
 * Reads a part's ordering terms from its attrition JSON and prices an order quantity.
 * `member_number` scans the raw JSON text for a named whole-number member without building a
 * document, and `read_attrition` combines two of those into the minimum order and one into the
 * attrition. `price_order` turns the tiers, library type, terms and quantity into an `OrderPrice`,
 * which `order_json` writes out together with the terms. Nothing is kept between calls.
 */
#include "catalogue/pricing.hpp"

#include <algorithm>
#include <charconv>

namespace derevu::catalogue {

namespace {

// The whole number after `"name":` in a flat JSON object (quoted or not), or 0.
std::int64_t member_number(std::string_view json, std::string_view name) {
  std::size_t at = 0;
  while ((at = json.find(name, at)) != std::string_view::npos) {
    std::size_t i = at + name.size();
    // A hit counts only when the name is enclosed in quotes, so "leastNumber" is not matched
    // inside "xleastNumber" or "leastNumberX".
    bool named = at > 0 && json[at - 1] == '"' && i < json.size() && json[i] == '"';
    // The search resumes past the rejected hit, so a later real member is still found.
    at = i;
    if (!named) continue;
    ++i;
    while (i < json.size() && (json[i] == ' ' || json[i] == '\t')) ++i;
    if (i >= json.size() || json[i] != ':') continue;
    ++i;
    while (i < json.size() && (json[i] == ' ' || json[i] == '\t' || json[i] == '"')) ++i;
    // Quotes after the colon were skipped, so "20" and 20 both read as 20.
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(json.data() + i, json.data() + json.size(), value);
    // The first matching member decides the result: an unreadable or negative value gives 0
    // without looking for a later occurrence.
    if (ec != std::errc() || value < 0) return 0;
    // A fraction or exponent is not a whole number.
    if (end < json.data() + json.size() && (*end == '.' || *end == 'e' || *end == 'E')) return 0;
    return value;
  }
  return 0;
}

}  // namespace

OrderTerms order_terms(const PartRecord& part) { return OrderTerms{part.min_order, 1, part.attrition}; }

void read_attrition(std::string_view json, std::int64_t& min_order, std::int64_t& attrition) {
  min_order = 0;
  attrition = 0;
  // Empty text or anything not opening with "{" leaves both at 0.
  if (json.size() < 3 || json.front() != '{') return;
  // {"leastNumber":20,"minPurchaseNum":50} gives min_order 50; a missing member counts as 0 and so
  // never wins.
  min_order = std::max(member_number(json, "leastNumber"), member_number(json, "minPurchaseNum"));
  attrition = member_number(json, "lossNumber");
}

std::optional<OrderPrice> price_order(const std::vector<PriceTier>& tiers, LibraryType type, const OrderTerms& terms,
                                      std::int64_t quantity) {
  if (tiers.empty() || quantity < 1) return std::nullopt;
  OrderPrice out;
  out.quantity = quantity;
  // A negative attrition counts as 0.
  std::int64_t wanted = quantity + std::max<std::int64_t>(0, terms.attrition);
  // Quantity 10, attrition 5, min_order 20, first tier 1 gives max(15, 20, 1) = 20. With multiple
  // 8 it rounds up to 24.
  wanted = std::max({wanted, terms.min_order, tiers.front().qty});
  if (terms.multiple > 1) wanted = (wanted + terms.multiple - 1) / terms.multiple * terms.multiple;
  out.order_quantity = wanted;
  // The applied tier is the last one whose quantity is at most `wanted`. Tiers 1:0.5, 10:0.4,
  // 100:0.3 and wanted 20 give tier 10 and a line total of 8.0. Since `wanted` is at least the
  // first tier's quantity, the starting tier is a real match.
  const PriceTier* tier = &tiers.front();
  for (const auto& t : tiers) {
    if (t.qty <= wanted) tier = &t;
  }
  out.tier_qty = tier->qty;
  out.unit_price = tier->price;
  out.line_total = static_cast<double>(wanted) * tier->price;
  // The fee is charged once for the line, whatever the quantity.
  out.loading_fee = type == LibraryType::Extended ? extended_loading_fee_usd : 0.0;
  out.total = out.line_total + out.loading_fee;
  return out;
}

util::Json order_json(const OrderPrice& price, const OrderTerms& terms) {
  util::Json out{{"quantity", price.quantity},
                 {"order_quantity", price.order_quantity},
                 {"tier_qty", price.tier_qty},
                 {"unit_price", price.unit_price},
                 {"line_total", price.line_total},
                 {"loading_fee", price.loading_fee},
                 {"total", price.total}};
  // Terms left at their "unknown" values are omitted from the answer.
  if (terms.min_order > 0) out["min_order"] = terms.min_order;
  if (terms.attrition > 0) out["attrition"] = terms.attrition;
  if (terms.multiple > 1) out["multiple"] = terms.multiple;
  return out;
}

}  // namespace derevu::catalogue
