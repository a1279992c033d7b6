#pragma once
// What a checked BOM buys: the lines that resolved to one part merged into one purchase (one need,
// one minimum order, one stock check), each priced as `search --qty` prices it. Pure.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bom/resolve.hpp"
#include "bom/table.hpp"
#include "util/json.hpp"

namespace derevu::bom {

/// What a line's part costs at the quantity the line needs, priced as `pricing::price_order`
/// prices it with the record's `protocol::offer_of`: what must be bought (the quantity plus the
/// attrition the backend gives in the record's `order`, raised to the minimum order, the first tier
/// and the multiple), the unit price there and the line cost. For a need of 0: nothing bought, the
/// price of one part and no cost. Without a price: the order quantity alone.
struct LinePrice {
  std::uint64_t order_quantity = 0;
  std::optional<double> unit_price;
  std::optional<double> line_cost;
};
LinePrice price_line(const util::Json& record, std::uint64_t needed);

/// One part bought: the lines resolved to it (indexes into the checked lines, in BOM order), the
/// quantity they need together, its price and whether the stock covers it.
struct Purchase {
  util::Json part;  ///< the component record of the first line
  std::string number;
  std::vector<std::size_t> lines;
  std::uint64_t quantity_per_board = 0;
  std::uint64_t quantity = 0;  ///< for all boards
  LinePrice price;
  bool enough_stock = false;
};

/// The purchases of `lines` (their resolutions at the same indexes) for `boards` boards: every
/// line with a part, grouped by the part's number (letter case ignored), in the order of first
/// appearance.
std::vector<Purchase> group_purchases(const std::vector<BomLine>& lines, const std::vector<Resolution>& resolutions,
                                      std::uint64_t boards);

/// For each line, the index of its purchase in `purchases`, or nothing for a line without a part.
std::vector<std::optional<std::size_t>> purchase_of_lines(const std::vector<Purchase>& purchases,
                                                          std::size_t line_count);

}  // namespace derevu::bom
