#pragma once
// What a quantity of a part costs, for every module that prices one (the catalogue's answers, the
// BOM check): the order quantity after the attrition JLCPCB adds, the minimum order and the order
// multiple; the price tier that applies; the line total; the loading fee of an Extended part; and
// money kept at the precision of the prices it comes from. Pure functions over plain values.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace derevu::pricing {

/// JLCPCB's assembly library: Basic parts carry no loading fee, Preferred (extended) parts neither,
/// Extended parts do.
enum class LibraryType { Basic = 0, Preferred = 1, Extended = 2 };

/// Reads a library type as dumps and backends spell it: "Basic"/"base", "Extended"/"expand",
/// "Preferred" (any case, blanks around ignored). Anything else counts as Extended: a loading fee
/// is then over- rather than under-estimated.
LibraryType parse_library_type(std::string_view text);

/// "Basic", "Preferred" or "Extended".
std::string_view library_type_name(LibraryType type);

/// The loading fee JLCPCB charges once per order for each Extended part it places (Basic and
/// Preferred parts carry none), in USD. An estimate: the figure is JLCPCB's to change.
inline constexpr double extended_loading_fee_usd = 3.0;

/// The loading fee of one part of `type`: `extended_loading_fee_usd` for Extended, else 0.
double loading_fee(LibraryType type);

struct PriceTier {
  std::int64_t qty = 0;  ///< the quantity from which the price applies
  double price = 0;      ///< unit price in USD
};

/// What is known about ordering a part beyond its price ladder.
struct OrderTerms {
  std::int64_t min_order = 0;  ///< the minimum order quantity; 0 when none is known
  std::int64_t multiple = 1;   ///< order multiple; 1 (or less) when there is none
  std::int64_t attrition = 0;  ///< parts JLCPCB adds for losses in assembly; 0 when unknown
};

/// What must be bought to place `quantity` (at least 1): the quantity plus the attrition, raised to
/// the minimum order and to the first tier's quantity, then rounded up to the multiple. Saturates
/// at the largest int64 rather than overflowing.
std::int64_t order_quantity(const std::vector<PriceTier>& tiers, const OrderTerms& terms, std::int64_t quantity);

/// The tier whose price holds at `quantity`: the last one (tiers in ascending quantities) starting
/// at or below it, else the first. Nullptr for no tiers.
const PriceTier* tier_at(const std::vector<PriceTier>& tiers, std::int64_t quantity);

/// The price of ordering `quantity` (at least 1) of a part.
struct OrderPrice {
  std::int64_t quantity = 0;        ///< as asked
  std::int64_t order_quantity = 0;  ///< bought: see `order_quantity`
  std::int64_t tier_qty = 0;        ///< the quantity from which the applied tier's price holds
  double unit_price = 0;
  double line_total = 0;   ///< order_quantity * unit_price, see `line_total`
  double loading_fee = 0;  ///< `loading_fee` of the part's type
  double total = 0;        ///< line_total + loading_fee, see `money_sum`
};

/// Prices `quantity` of a part with these tiers (ascending quantities). Nothing when the part has
/// no price or the quantity is below 1.
std::optional<OrderPrice> price_order(const std::vector<PriceTier>& tiers, LibraryType type, const OrderTerms& terms,
                                      std::int64_t quantity);

/// Where a priced part stands in a sort by price: the parts whose stock covers what the order buys
/// before those that cannot supply it, each group by its total; the default value (unpriced) last.
struct RankedOffer {
  bool short_of_stock = true;
  double total = std::numeric_limits<double>::infinity();
  bool operator<(const RankedOffer& other) const {
    if (short_of_stock != other.short_of_stock) return !short_of_stock;
    return total < other.total;
  }
};

/// Whether `stock` covers what `price` orders.
inline bool stock_covers(const OrderPrice& price, std::int64_t stock) { return stock >= price.order_quantity; }

/// The rank of `price` for a part with `stock` on hand.
inline RankedOffer rank_offer(const OrderPrice& price, std::int64_t stock) {
  return {!stock_covers(price, stock), price.total};
}

// Money. Amounts are written at the precision of the prices they come from (JLCPCB quotes from one
// to nine decimals: 0.5, 0.0015, 0.008652174), never with the noise of binary arithmetic
// (0.08800000000000001 for 40 × 0.0022): a product of a price and a count keeps the price's
// decimals, a sum the most decimals of its terms, which is the exact decimal result. Exact while an
// amount has at most 15 significant digits (a 9-decimal price up to a line of 2 million USD, a
// 4-decimal one up to 200 billion); beyond that only the last decimal may be one off.

/// The decimals `amount` is written with: the digits after the point of the shortest decimal that
/// reads back as it (0.0022 → 4, 3.0 → 0).
int money_decimals(double amount);

/// `amount` rounded to `decimals` decimals, as the double nearest that decimal.
double round_money(double amount, int decimals);

/// `unit_price` times `count`, at the price's decimals.
double line_total(double unit_price, std::int64_t count);

/// The sum of `amounts`, at the most decimals any of them has; 0 for none.
double money_sum(std::span<const double> amounts);

}  // namespace derevu::pricing
