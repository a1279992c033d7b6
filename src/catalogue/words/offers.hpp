#pragma once
// Each part's offer (library type, order terms, stock, price ladder) as the word index file keeps
// it beside the words: records in id order, found through the start of every group of
// `offer_group` ids. A price sort reads the offers of its window of up to a thousand matches from
// the mapped file, where reading them from the parts table cost a b-tree descent each.
//
// A record: u8 library type (0 Basic, 1 Preferred, 2 Extended; `no_offer` for a part written
// without one), then varints min_order, attrition, stock, tiers, and per tier varint(qty) and the
// price: varint(m) u8(k) for m / 10^k when that is the same double, else u8 255 and the double's 8
// bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "pricing/pricing.hpp"

namespace derevu::catalogue {

inline constexpr std::uint32_t offer_group = 64;
inline constexpr std::uint8_t no_offer = 3;

struct Offer {
  pricing::LibraryType type = pricing::LibraryType::Extended;
  pricing::OrderTerms terms;
  std::int64_t stock = 0;
  std::vector<pricing::PriceTier> tiers;
};

/// Appends the record of `offer` to `out`; every price reads back as the same double.
void append_offer(const Offer& offer, std::string& out);
/// Appends the record of a part without an offer.
void append_no_offer(std::string& out);

/// Reads the record at `p` into `offer` (when it holds one: `known`) and returns where the next
/// record starts; nothing when the record runs past `end`.
const std::uint8_t* read_offer(const std::uint8_t* p, const std::uint8_t* end, Offer& offer, bool& known);

}  // namespace derevu::catalogue
