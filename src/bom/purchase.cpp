/*
 * Turns resolved BOM lines into priced purchases. group_purchases merges lines whose parts share a
 * number and sums their per-board quantities. It then scales the sum by the board count, prices it
 * through price_line and checks it against the record's stock. purchase_of_lines inverts that
 * grouping, so each line can find its purchase. Summed and scaled quantities stop at the largest
 * 64-bit value instead of wrapping.
 */
#include "bom/purchase.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "pricing/pricing.hpp"
#include "protocol/record.hpp"
#include "util/strings.hpp"

namespace derevu::bom {

namespace {

// Clamps instead of wrapping: with a at the maximum less 1 and b at 5, b exceeds the 1 that is
// left, so the result is the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

LinePrice price_line(const util::Json& record, std::uint64_t needed) {
  const protocol::Offer offer = protocol::offer_of(record);
  // A zero need still shows what one part costs, read from the tier that covers a quantity of 1.
  // Without such a tier the price is empty.
  if (needed == 0) {
    const pricing::PriceTier* single = pricing::tier_at(offer.tiers, 1);
    if (single == nullptr) return {};
    return {0, single->price, 0.0};
  }
  // The pricing functions take a signed quantity, so a need beyond the signed maximum is clamped
  // to it.
  const auto quantity =
      static_cast<std::int64_t>(std::min<std::uint64_t>(needed, std::numeric_limits<std::int64_t>::max()));
  if (auto price = pricing::price_order(offer.tiers, offer.library_type, offer.terms, quantity)) {
    return {static_cast<std::uint64_t>(price->order_quantity), price->unit_price, price->line_total};
  }
  return {static_cast<std::uint64_t>(pricing::order_quantity(offer.tiers, offer.terms, quantity)), std::nullopt,
          std::nullopt};
}

std::vector<Purchase> group_purchases(const std::vector<BomLine>& lines, const std::vector<Resolution>& resolutions,
                                      std::uint64_t boards) {
  std::vector<Purchase> out;
  std::map<std::string, std::size_t> by_number;
  for (std::size_t i = 0; i < lines.size() && i < resolutions.size(); ++i) {
    const auto& part = resolutions[i].part;
    if (!part) continue;
    const std::string number = util::text_member(*part, "mouser_pn");
    // A record without a number is a purchase of its own.
    const std::string key = number.empty() ? "\x01" + std::to_string(i) : util::lower_ascii(number);
    // try_emplace keeps the first index stored for a key, so purchases stay in order of first
    // appearance and keep the first line's record.
    auto [it, fresh] = by_number.try_emplace(key, out.size());
    if (fresh) out.push_back(Purchase{*part, number, {}, 0, 0, {}, false});
    Purchase& p = out[it->second];
    p.lines.push_back(i);
    p.quantity_per_board = saturating_add(p.quantity_per_board, lines[i].quantity);
  }
  for (auto& p : out) {
    // Multiplies only when the product cannot overflow. Zero boards divides by 1 and gives a
    // quantity of 0; 3 per board over 10 boards gives 30.
    p.quantity = p.quantity_per_board > std::numeric_limits<std::uint64_t>::max() / std::max<std::uint64_t>(boards, 1)
                     ? std::numeric_limits<std::uint64_t>::max()
                     : p.quantity_per_board * boards;
    p.price = price_line(p.part, p.quantity);
    const util::Json* stock = util::find_member(p.part, "stock");
    // A missing or non-numeric stock counts as not enough.
    p.enough_stock = stock != nullptr && stock->is_number() && stock->get<double>() >= static_cast<double>(p.quantity);
  }
  return out;
}

std::vector<std::optional<std::size_t>> purchase_of_lines(const std::vector<Purchase>& purchases,
                                                          std::size_t line_count) {
  std::vector<std::optional<std::size_t>> out(line_count);
  for (std::size_t p = 0; p < purchases.size(); ++p) {
    for (std::size_t i : purchases[p].lines) {
      // Indexes past line_count are dropped, and lines that no purchase names stay empty.
      if (i < line_count) out[i] = p;
    }
  }
  return out;
}

}  // namespace derevu::bom
