#pragma once
// The two-pass build of a catalogue from a dump: list every row, order the rows by stock, then read
// them in full on several threads and add them in that order.
#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>

#include "catalogue/import/builder.hpp"
#include "catalogue/import/dump_source.hpp"
#include "catalogue/import/key_sort.hpp"

namespace derevu::catalogue {

/// Progress of a build: phase ("reading", "writing"), rows done, rows in all (0 while unknown).
/// Returning false stops the build with an interruption.
using BuildProgress = std::function<bool(std::string_view phase, std::uint64_t done, std::uint64_t total)>;

/// Reads every row of `source` (first pass), drops repeated part numbers (as `drop_repeated_parts`
/// does), orders the rows by stock, most first (ties by part number), and adds the rows to
/// `builder` (second pass, its rows fetched and indexed by `readers` threads, added in order on the
/// calling thread). Rows that do not read go to `problems`. The keys take memory within `limits`
/// (`CatalogueOrder`); by default they all stay in memory. Does not call `finish`.
std::expected<void, ImportError> build_from_dump(DumpSource& source, CatalogueBuilder& builder, RowProblems& problems,
                                                 const BuildProgress& progress, unsigned readers = 1,
                                                 const KeySortLimits& limits = {});

}  // namespace derevu::catalogue
