#pragma once
// Quantities, prices and the JSON report of a checked BOM, and its summary and error texts. Pure.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bom/resolve.hpp"
#include "bom/table.hpp"
#include "util/json.hpp"

namespace derevu::bom {

enum class LineState { Ok, LowStock, NotFound, Ambiguous };

std::string_view state_name(LineState state);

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

/// The JSON of one resolved line: what was asked, the match, the part, stock against need, unit
/// price at the order quantity, line cost and state.
util::Json line_report(const BomLine& line, const Resolution& resolution, const CheckOptions& options);

/// The whole report: `boards`, `basic_only`, `lines`, `skipped` and `totals` (parts cost, Extended
/// parts and their estimated loading fees, `pricing::extended_loading_fee_usd` each, lines in each
/// state); money at the precision of the prices (`pricing::money_sum`).
util::Json bom_report(const std::vector<util::Json>& line_reports, const std::vector<SkippedLine>& skipped,
                      const CheckOptions& options);

/// The summary line's text for a report ("12 BOM lines for 10 boards: 12 ok; parts cost 1.23 USD + ...").
std::string report_summary(const util::Json& report);

/// The error of a report whose lines are not all `ok` ("3 of 12 BOM lines cannot be built as they
/// stand: 1 low_stock, 2 not_found"); nothing when all are.
std::optional<std::string> report_failure(const util::Json& report);

}  // namespace derevu::bom
