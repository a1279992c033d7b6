#pragma once
// The component record of the backend protocol as the pricing module sees it: what a record says
// about buying its part, and the `order` member of a record priced at a quantity. Pure.
#include <vector>

#include "pricing/pricing.hpp"
#include "util/json.hpp"

namespace derevu::protocol {

/// What a component record says about buying its part.
struct Offer {
  std::vector<pricing::PriceTier> tiers;  ///< ascending quantities
  pricing::LibraryType library_type = pricing::LibraryType::Extended;
  pricing::OrderTerms terms;
};

/// Reads `record` (any JSON; a record that is not an object offers nothing):
/// - the tiers from `price_tiers`, each step's quantity from `qty` or `qty_from` (a number; a
///   fraction counts from the next whole number) and its price from `price` or `price_usd` (a
///   number or a text such as "0.0011", "$0.0011", "US$0.5"), steps that do not read skipped;
///   without any, one tier from 1 at `unit_price`;
/// - the library type from `library_type` (`pricing::parse_library_type`: unknown is Extended);
/// - the terms from the record's `order` when the backend priced it at a quantity (`min_order`,
///   `attrition`, `multiple`, each absent when there is none: only the backend knows the dump's
///   minimum order and losses), else from the record's own `min_order` and `mult`.
Offer offer_of(const util::Json& record);

/// The `order` member of a record priced at a quantity: {"quantity", "order_quantity", "tier_qty",
/// "unit_price", "line_total", "loading_fee", "total"}, plus "min_order", "attrition" and
/// "multiple" when `terms` know them (above 0, 0 and 1).
util::Json order_json(const pricing::OrderPrice& price, const pricing::OrderTerms& terms);

}  // namespace derevu::protocol
