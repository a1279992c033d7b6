// The price at a quantity and money at the precision of its prices: pure functions, by tables.
#include "pricing/pricing.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "util/json.hpp"

namespace derevu::pricing {
namespace {

TEST(Pricing, OrderQuantityTierAndFee) {
  // The ladder gives 0.10 each from 1, 0.08 from 10 and 0.05 from 100.
  const std::vector<PriceTier> tiers = {{1, 0.10}, {10, 0.08}, {100, 0.05}};
  struct Case {
    const char* what;
    LibraryType type;
    OrderTerms terms;
    std::int64_t quantity;
    std::int64_t order_quantity;
    std::int64_t tier;
    double total;
  } cases[] = {
      {"first tier", LibraryType::Basic, {}, 1, 1, 1, 0.10},
      {"just below a tier", LibraryType::Basic, {}, 9, 9, 1, 0.90},
      {"at a tier", LibraryType::Basic, {}, 10, 10, 10, 0.80},
      {"minimum order", LibraryType::Basic, {20, 1, 0}, 5, 20, 10, 1.60},
      {"attrition crosses a tier", LibraryType::Basic, {0, 1, 2}, 98, 100, 100, 5.0},
      {"multiple rounds up", LibraryType::Basic, {0, 25, 0}, 30, 50, 10, 4.0},
      {"minimum then multiple", LibraryType::Basic, {30, 25, 0}, 1, 50, 10, 4.0},
      {"attrition, minimum and multiple", LibraryType::Basic, {20, 10, 5}, 30, 40, 10, 3.2},
      {"loading fee", LibraryType::Extended, {}, 10, 10, 10, 0.80 + extended_loading_fee_usd},
      {"no fee for Preferred", LibraryType::Preferred, {}, 10, 10, 10, 0.80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto price = price_order(tiers, c.type, c.terms, c.quantity);
    ASSERT_TRUE(price.has_value());
    EXPECT_EQ(price->quantity, c.quantity);
    EXPECT_EQ(price->order_quantity, c.order_quantity);
    EXPECT_EQ(order_quantity(tiers, c.terms, c.quantity), c.order_quantity);
    EXPECT_EQ(price->tier_qty, c.tier);
    EXPECT_EQ(price->total, c.total);
    // Exact equality: the total must be the line total plus the fee with no extra rounding.
    EXPECT_EQ(price->line_total + price->loading_fee, price->total);
  }
  // A ladder that starts above 1 is a minimum too; no ladder, no price.
  auto from20 = price_order({{20, 0.01}}, LibraryType::Basic, {}, 3);
  ASSERT_TRUE(from20.has_value());
  EXPECT_EQ(from20->order_quantity, 20);
  EXPECT_FALSE(price_order({}, LibraryType::Basic, {}, 3).has_value());
  // A quantity of 0 gives no price, as an empty ladder does.
  EXPECT_FALSE(price_order(tiers, LibraryType::Basic, {}, 0).has_value());
  EXPECT_EQ(tier_at({}, 5), nullptr);
  // Nothing wraps around at the edge of the integers.
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  // most - 3 plus an attrition of most would overflow, and rounding up to a multiple of 7 would
  // pass the limit, so the result must stop at the largest int64.
  EXPECT_EQ(order_quantity(tiers, {0, 7, most}, most - 3), most);
}

TEST(Pricing, LibraryTypesAsDumpsAndBackendsSpellThem) {
  struct Case {
    const char* text;
    LibraryType type;
  } cases[] = {{"Basic", LibraryType::Basic},     {"base", LibraryType::Basic},
               {" BASIC ", LibraryType::Basic},   {"Extended", LibraryType::Extended},
               {"expand", LibraryType::Extended}, {"Preferred", LibraryType::Preferred},
               {"", LibraryType::Extended},       {"something", LibraryType::Extended}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_library_type(c.text), c.type);
  }
  // Each name that library_type_name writes must read back as the same type.
  for (auto type : {LibraryType::Basic, LibraryType::Preferred, LibraryType::Extended}) {
    EXPECT_EQ(parse_library_type(library_type_name(type)), type);
  }
  EXPECT_EQ(loading_fee(LibraryType::Extended), extended_loading_fee_usd);
  EXPECT_EQ(loading_fee(LibraryType::Preferred), 0.0);
}

// Money is written as JSON writes a double: the shortest digits that read back as it.
std::string written(double amount) { return util::compact_json(util::Json(amount)); }

// Each product must come out at the precision of its price. 0.0022 x 40 must be written 0.088, not
// the 0.08800000000000001 that plain multiplication gives; a count of 0 gives 0.0.
TEST(Money, AmountsKeepThePrecisionOfTheirPrices) {
  struct Product {
    double price;
    std::int64_t count;
    const char* total;
  } products[] = {
      {0.0022, 40, "0.088"},              // 0.08800000000000001 in binary arithmetic
      {0.1, 3, "0.3"},                    // 0.30000000000000004
      {0.008652174, 7, "0.060565218"},    // nine decimals, as a real price ladder has them
      {0.0015, 1000000000, "1500000.0"},  // the largest quantity a request may price
      {3.0, 3, "9.0"},
      {0.002, 0, "0.0"},
  };
  for (const auto& p : products) {
    SCOPED_TRACE(written(p.price) + " x " + std::to_string(p.count));
    EXPECT_EQ(written(line_total(p.price, p.count)), p.total);
  }

  struct Sum {
    std::vector<double> amounts;
    const char* sum;
  } sums[] = {
      {{15.06415, 3.0}, "18.06415"},  // 18.064149999999998
      {{0.1, 0.2}, "0.3"},
      {{0.088, 0.0165, 0.2}, "0.3045"},
      {{}, "0.0"},
  };
  for (const auto& s : sums) {
    SCOPED_TRACE(s.sum);
    EXPECT_EQ(written(money_sum(s.amounts)), s.sum);
  }

  struct Decimals {
    double amount;
    int decimals;
  } decimals[] = {{0.0022, 4}, {3.0, 0}, {0.008652174, 9}, {1500000.0, 0}, {0.08800000000000001, 17}};
  for (const auto& d : decimals) EXPECT_EQ(money_decimals(d.amount), d.decimals) << written(d.amount);
  EXPECT_EQ(written(round_money(0.08800000000000001, 4)), "0.088");
}

TEST(Money, AnOrderIsWrittenWithoutNoise) {
  // 40 parts at 0.0022 (30 asked, 10 added for losses) and the loading fee of an Extended part.
  auto price = price_order({{1, 0.0022}}, LibraryType::Extended, {0, 1, 10}, 30);
  ASSERT_TRUE(price.has_value());
  EXPECT_EQ(price->order_quantity, 40);
  EXPECT_EQ(written(price->line_total), "0.088");
  EXPECT_EQ(written(price->total), "3.088");
}

}  // namespace
}  // namespace derevu::pricing
