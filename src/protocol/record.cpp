/*
 * Reads a backend's catalogue record into an `Offer` (price tiers sorted by quantity, library type
 * and order terms) and writes an `OrderPrice` back as JSON. Tiers come from `price_tiers` steps,
 * and `unit_price` becomes a single tier at quantity 1 only when no step is usable. Order terms
 * come from an `order` object when there is one, else from top-level members, which carry no
 * attrition.
 */
#include "protocol/record.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

namespace derevu::protocol {

namespace {

// A price written as a number or as text ("0.0011", "$0.0011", "US$0.5").
std::optional<double> price_value(const util::Json& value) {
  // A number counts only when finite and not negative; NaN fails `v >= 0`.
  if (value.is_number()) {
    double v = value.get<double>();
    return v >= 0 && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  // Drops leading characters up to the first digit or point: "US$0.5" is read from "0.5".
  while (!text.empty() && !((text.front() >= '0' && text.front() <= '9') || text.front() == '.')) {
    text.remove_prefix(1);
  }
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // `end == text.data()` rejects text with no number after the prefix, such as "$".
  if (ec != std::errc() || end == text.data() || !(v >= 0) || !std::isfinite(v)) return std::nullopt;
  return v;
}

// A step's quantity: the first whole number at or above it, within int64.
std::optional<std::int64_t> step_quantity(const util::Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  // Rounds up, so 9.5 becomes 10; the clamp keeps negatives at 0 and large values below the int64
  // limit before the cast.
  const double q = std::ceil(value->get<double>());
  if (!std::isfinite(q)) return std::nullopt;
  return static_cast<std::int64_t>(std::clamp(q, 0.0, 9.2e18));
}

std::int64_t whole_or(const util::Json& object, const char* name, std::int64_t fallback) {
  auto value = util::whole_member(object, name);
  if (!value) return fallback;
  // `whole_member` yields an unsigned value, which is capped at the int64 maximum; absent or
  // unreadable members give `fallback`.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(*value, std::numeric_limits<std::int64_t>::max()));
}

std::vector<pricing::PriceTier> tiers_of(const util::Json& record) {
  std::vector<pricing::PriceTier> tiers;
  // A step may give its quantity as `qty` or `qty_from` and its price as `price` or `price_usd`,
  // with the first name preferred.
  if (const util::Json* list = util::find_member(record, "price_tiers"); list != nullptr && list->is_array()) {
    for (const auto& step : *list) {
      const util::Json* qty = util::find_member(step, "qty");
      if (qty == nullptr) qty = util::find_member(step, "qty_from");
      const util::Json* price = util::find_member(step, "price");
      if (price == nullptr) price = util::find_member(step, "price_usd");
      auto q = step_quantity(qty);
      auto p = price != nullptr ? price_value(*price) : std::nullopt;
      // A step is kept only when both its quantity and its price read.
      if (q && p) tiers.push_back({*q, *p});
    }
  }
  if (tiers.empty()) {
    if (const util::Json* unit = util::find_member(record, "unit_price")) {
      if (auto p = price_value(*unit)) tiers.push_back({1, *p});
    }
  }
  // A stable sort keeps steps of equal quantity in the order given; `tier_at` then uses the later
  // one.
  std::stable_sort(tiers.begin(), tiers.end(),
                   [](const pricing::PriceTier& a, const pricing::PriceTier& b) { return a.qty < b.qty; });
  return tiers;
}

}  // namespace

Offer offer_of(const util::Json& record) {
  Offer offer;
  offer.tiers = tiers_of(record);
  offer.library_type = pricing::parse_library_type(util::text_member(record, "library_type"));
  if (const util::Json* order = util::find_member(record, "order"); order != nullptr && order->is_object()) {
    // The `order` object is the only source of attrition; top-level records name the multiple
    // `mult`.
    offer.terms = {whole_or(*order, "min_order", 0), whole_or(*order, "multiple", 1), whole_or(*order, "attrition", 0)};
  } else {
    offer.terms = {whole_or(record, "min_order", 0), whole_or(record, "mult", 1), 0};
  }
  return offer;
}

util::Json order_json(const pricing::OrderPrice& price, const pricing::OrderTerms& terms) {
  util::Json out{{"quantity", price.quantity},
                 {"order_quantity", price.order_quantity},
                 {"tier_qty", price.tier_qty},
                 {"unit_price", price.unit_price},
                 {"line_total", price.line_total},
                 {"loading_fee", price.loading_fee},
                 {"total", price.total}};
  // Terms are written only when they differ from "none known", namely a minimum above 0, an
  // attrition above 0 and a multiple above 1.
  if (terms.min_order > 0) out["min_order"] = terms.min_order;
  if (terms.attrition > 0) out["attrition"] = terms.attrition;
  if (terms.multiple > 1) out["multiple"] = terms.multiple;
  return out;
}

}  // namespace derevu::protocol
