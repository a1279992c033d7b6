#pragma once
// What a quantity of a part costs: the order quantity after the attrition JLCPCB adds, the
// minimum order and the order multiple; the price tier that applies; the line total; and the
// loading fee of an Extended part. Pure functions.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "catalogue/record.hpp"
#include "util/json.hpp"

namespace derevu::catalogue {

/// The loading fee JLCPCB charges once per order for each Extended part it places (Basic and
/// Preferred parts carry none), in USD. An estimate: the figure is JLCPCB's to change. The BOM
/// check, which may not depend on the catalogue, states the same figure (bom::loading_fee_estimate_usd).
inline constexpr double extended_loading_fee_usd = 3.0;

/// What the catalogue knows about ordering a part beyond its price ladder.
struct OrderTerms {
  std::int64_t min_order = 0;  ///< the dump's minimum order quantity; 0 when it gives none
  std::int64_t multiple = 1;   ///< order multiple; 1 when unknown (no dump layout gives one today)
  std::int64_t attrition = 0;  ///< parts JLCPCB adds for losses in assembly; 0 when unknown
};

/// The terms of a part as the catalogue holds them.
OrderTerms order_terms(const PartRecord& part);

/// Reads the source-db-v2 `attrition` JSON ({"leastNumber":20,"lossNumber":5,"minPurchaseNum":20,
/// "leastPatchNumber":1}): the minimum order is the larger of `leastNumber` and `minPurchaseNum`,
/// the attrition `lossNumber`. Members that are missing, not whole numbers or negative count as 0;
/// text that is not such an object gives zeros.
void read_attrition(std::string_view json, std::int64_t& min_order, std::int64_t& attrition);

/// The price of ordering `quantity` (at least 1) of a part.
struct OrderPrice {
  std::int64_t quantity = 0;        ///< as asked
  std::int64_t order_quantity = 0;  ///< bought: quantity + attrition, at least the minimum order and the
                                    ///< first tier, rounded up to the multiple
  std::int64_t tier_qty = 0;        ///< the quantity from which the applied tier's price holds
  double unit_price = 0;
  double line_total = 0;   ///< order_quantity * unit_price
  double loading_fee = 0;  ///< `extended_loading_fee_usd` for an Extended part, else 0
  double total = 0;        ///< line_total + loading_fee
};

/// Prices `quantity` of a part with these tiers (ascending quantities). Nothing when the part has
/// no price or the quantity is below 1.
std::optional<OrderPrice> price_order(const std::vector<PriceTier>& tiers, LibraryType type, const OrderTerms& terms,
                                      std::int64_t quantity);

/// {"quantity", "order_quantity", "tier_qty", "unit_price", "line_total", "loading_fee", "total"},
/// plus "min_order", "attrition" and "multiple" when the catalogue knows them.
util::Json order_json(const OrderPrice& price, const OrderTerms& terms);

}  // namespace derevu::catalogue
