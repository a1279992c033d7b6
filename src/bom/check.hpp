#pragma once
// `derevu bom`: a BOM file checked against the catalogue, a few lines looked up at once.
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "bom/resolve.hpp"
#include "bom/table.hpp"
#include "cli/args.hpp"
#include "util/json.hpp"

namespace derevu::bom {

/// Lines looked up at once. A line costs one to three requests; with four in flight a remote
/// backend's round trips overlap (a 200-line BOM at 0.3 s a request takes about 20 s instead of 80)
/// without hammering it.
inline constexpr std::size_t lines_in_flight = 4;

/// Resolves every line, `in_flight` at a time, and returns the report (`bom_report`) with lines in
/// BOM order, or the first failure to reach the backend (in line order; lines not yet started are
/// then not asked for).
std::expected<Json, std::string> check_bom(const std::vector<BomLine>& lines, const std::vector<SkippedLine>& skipped,
                                           const CheckOptions& options, const AskBackend& ask,
                                           std::size_t in_flight = lines_in_flight);

/// `derevu bom FILE`: reads the BOM, resolves the backend as the query commands do, checks every
/// line, writes the summary line to standard error and the report as pretty JSON to standard
/// output. Fails with the count of lines that cannot be built when any line is not `ok` (the
/// report is printed all the same), and without printing anything on standard output for a BOM
/// that does not read or a backend that cannot be reached.
std::expected<void, std::string> run_bom(const BomArgs& args);

}  // namespace derevu::bom
