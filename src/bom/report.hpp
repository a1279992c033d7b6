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

/// JLCPCB charges a loading fee for each unique Extended part of an assembly order (Basic and
/// Preferred parts carry none). The fee is not in the catalogue; this is an estimate, in USD, and
/// every output that uses it says so.
inline constexpr double loading_fee_estimate_usd = 3.0;

enum class LineState { Ok, LowStock, NotFound, Ambiguous };

std::string_view state_name(LineState state);

/// Unit price of `record` at `quantity`: the price of the largest `price_tiers` step at or below
/// it (the first step below the first), tiers read from `qty`/`qty_from` and `price`/`price_usd`;
/// without tiers, `unit_price`. Nothing when the record gives no price.
std::optional<double> price_at(const util::Json& record, std::uint64_t quantity);

/// What must be bought to have `needed`: at least the record's `min_order`, rounded up to its
/// `mult`; 0 for 0.
std::uint64_t order_quantity(const util::Json& record, std::uint64_t needed);

/// The JSON of one resolved line: what was asked, the match, the part, stock against need, unit
/// price at the order quantity, line cost and state.
util::Json line_report(const BomLine& line, const Resolution& resolution, const CheckOptions& options);

/// The whole report: `boards`, `basic_only`, `lines`, `skipped` and `totals` (parts cost, Extended
/// parts and their estimated loading fees, lines in each state).
util::Json bom_report(const std::vector<util::Json>& line_reports, const std::vector<SkippedLine>& skipped,
                      const CheckOptions& options);

/// The summary line's text for a report ("12 BOM lines for 10 boards: 12 ok; parts cost 1.23 USD + ...").
std::string report_summary(const util::Json& report);

/// The error of a report whose lines are not all `ok` ("3 of 12 BOM lines cannot be built as they
/// stand: 1 low_stock, 2 not_found"); nothing when all are.
std::optional<std::string> report_failure(const util::Json& report);

}  // namespace derevu::bom
