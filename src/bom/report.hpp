#pragma once
// The report of a checked BOM: each line's part and state, the purchases (lines of one part
// merged), what is skipped and why, the totals as JLCPCB charges them (parts, assembly fees, per
// board and for the run), the proposals of `--optimize`; and its summary and error texts. Pure.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bom/optimize.hpp"
#include "bom/purchase.hpp"
#include "bom/resolve.hpp"
#include "bom/table.hpp"
#include "util/json.hpp"

namespace derevu::bom {

enum class LineState { Ok, LowStock, NotFound, Ambiguous, Mismatch };

/// "ok", "low_stock", "not_found", "ambiguous", "mismatch".
std::string_view state_name(LineState state);

/// The state of a line: `mismatch` when the part its number or MPN names differs from it, else
/// `ok` or `low_stock` by its purchase's stock against the need of every line merged into it; no
/// part: `ambiguous` with candidates, else `not_found`.
LineState line_state(const Resolution& resolution, const Purchase* purchase);

/// `--optimize`: the proposals and the resolutions with them applied.
struct Optimization {
  std::vector<Proposal> proposals;
  std::vector<Resolution> resolutions;
};

/// The whole report: `boards`, `basic_only`, `assembly`, `lines` (per BOM line: what was asked,
/// its kind, the match, the part, stock, the unit price of its purchase, state, candidates, what
/// differs, notes, the lines it was merged with), `purchases` (per part: lines, designators,
/// quantity, order quantity, unit price, cost, state), `skipped` (with reasons), `totals` (states,
/// lines matched by number and by value, parts cost, lines without a price, setup and loading fees
/// of the assembly service, total; the same per board), and with `optimization` its proposals (each
/// priced on its own), the totals after them, and what the run saves: the totals before less those
/// after. Money at the precision of the prices (`pricing::money_sum`);
/// per-board amounts to four decimals.
util::Json bom_report(const std::vector<BomLine>& lines, const std::vector<Resolution>& resolutions,
                      const std::vector<SkippedLine>& skipped, const CheckOptions& options,
                      const Optimization* optimization = nullptr);

/// The summary line's text for a report: the lines and boards, the count of each state (the ok ones
/// split into matched by number and by value), then the cost: the parts' sum in USD, plus the
/// assembly fees of the service (its setup fee and each loading fee), their total, and the total a
/// board ("12 BOM lines for 10 boards: 9 ok (5 by number, 4 by value to review), 1 low_stock, ...").
std::string report_summary(const util::Json& report);

/// The error of a report whose lines are not all `ok` ("3 of 12 BOM lines cannot be built as they
/// stand: 1 low_stock, 2 not_found"); nothing when all are.
std::optional<std::string> report_failure(const util::Json& report);

}  // namespace derevu::bom
