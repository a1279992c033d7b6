#pragma once
// `derevu bom`: a BOM file checked against the catalogue, a few lines looked up at once, and what
// it writes: the JSON report, the JLCPCB assembly BOM or a table.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "bom/report.hpp"
#include "bom/resolve.hpp"
#include "bom/table.hpp"
#include "pricing/assembly.hpp"
#include "util/json.hpp"

namespace derevu::bom {

/// What `derevu bom` writes on standard output.
enum class OutputFormat {
  Json,    ///< the report, pretty JSON
  Jlcpcb,  ///< the JLCPCB assembly BOM of the resolved lines (optimised with `--optimize`)
};

/// The options of `derevu bom`, filled by the command line (the defaults are the command tree's).
struct BomArgs {
  std::string file;
  std::uint32_t boards{};  ///< 0 is refused by `run_bom`
  /// Choose only Basic and Preferred parts for lines matched by value and package.
  bool basic{};
  pricing::Assembly assembly{};
  OutputFormat format{};
  /// Propose Basic or Preferred replacements for Extended parts chosen by value.
  bool optimize{};
  /// The report as a table for people instead of JSON.
  bool table{};
  /// The backend base URL; absent or empty means the local default, probed first.
  std::optional<std::string> api;
};

/// Lines looked up at once. A line costs one to three requests, each a round trip to the backend;
/// four in flight overlap them without hammering a shared service. Measured with bench/bom.sh (200
/// lines, 240 requests, 150 ms added to each): 36.5 s one at a time, 9.3 s with four, 4.7 s with
/// eight; at 300 ms a request, 72.9 s, 18.6 s and 9.4 s.
inline constexpr std::size_t lines_in_flight = 4;

/// A checked BOM: each line's resolution (same indexes as the lines) and, with `optimize`, the
/// proposals and the BOM with them applied.
struct Checked {
  std::vector<Resolution> resolutions;
  std::optional<Optimization> optimization;
};

/// Resolves every line, `in_flight` at a time (and with `options.optimize` asks for the
/// replacements of the purchases that may be optimised), or returns the first failure to reach the
/// backend (in line order; lines not yet started are then not asked for).
std::expected<Checked, std::string> check_lines(const std::vector<BomLine>& lines, const CheckOptions& options,
                                                const AskBackend& ask, std::size_t in_flight = lines_in_flight);

/// `check_lines` and its report (`bom_report`) with lines in BOM order.
std::expected<util::Json, std::string> check_bom(const std::vector<BomLine>& lines,
                                                 const std::vector<SkippedLine>& skipped, const CheckOptions& options,
                                                 const AskBackend& ask, std::size_t in_flight = lines_in_flight);

/// `derevu bom FILE`: reads the BOM, resolves the backend as the query commands do, checks every
/// line, writes the summary line to standard error and on standard output the report as pretty
/// JSON, the JLCPCB assembly BOM (`--format jlcpcb`) or a table (`--table`). Fails with the count
/// of lines that cannot be built when any line is not `ok` (the output is written all the same),
/// and without writing anything on standard output for a BOM that does not read or a backend that
/// cannot be reached.
std::expected<void, std::string> run_bom(const BomArgs& args);

}  // namespace derevu::bom
