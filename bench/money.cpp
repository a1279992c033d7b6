// What keeping money at its prices' precision costs a price sort, which prices up to a thousand
// parts a query: `pricing::price_order` against the same order and tier with plain double
// arithmetic (no rounding), alternating, best of 20 rounds of 200 × 1,000 ladders.
//
//   derevu_bench_money
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "pricing/pricing.hpp"

namespace {

using namespace derevu::pricing;

// The products and the sum as plain doubles: what `price_order` did before money was rounded.
double unrounded_total(const std::vector<PriceTier>& tiers, LibraryType type, const OrderTerms& terms,
                       std::int64_t quantity) {
  const std::int64_t bought = order_quantity(tiers, terms, quantity);
  return static_cast<double>(bought) * tier_at(tiers, bought)->price + loading_fee(type);
}

}  // namespace

int main() {
  // Ladders as dumps write them: four decimals, one of nine.
  std::vector<std::vector<PriceTier>> ladders;
  for (int i = 0; i < 1000; ++i) ladders.push_back({{1, (9 + i) / 1e4}, {1000, (8 + i) / 1e4}, {10000, 0.008652174}});
  const OrderTerms terms{20, 1, 5};
  double best[2] = {1e30, 1e30};
  double sink = 0;
  for (int round = 0; round < 20; ++round) {
    for (int rounded = 0; rounded < 2; ++rounded) {
      const auto start = std::chrono::steady_clock::now();
      for (int rep = 0; rep < 200; ++rep) {
        for (const auto& ladder : ladders) {
          sink += rounded ? price_order(ladder, LibraryType::Extended, terms, 30 + rep)->total
                          : unrounded_total(ladder, LibraryType::Extended, terms, 30 + rep);
        }
      }
      const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
      best[rounded] = std::min(best[rounded], us / 200);
    }
  }
  std::printf(
      "per 1,000 parts priced, best of 20: unrounded %.1f us, price_order %.1f us (%.0fx, +%.2f ms a "
      "price sort)%s\n",
      best[0], best[1], best[1] / best[0], (best[1] - best[0]) / 1000, sink < 0 ? "!" : "");
  return 0;
}
