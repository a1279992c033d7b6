#pragma once
// The two-pass build of a catalogue from a dump: list every row, order the rows by stock, then read
// them in full on several threads and add them in that order.
#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>
#include <vector>

#include "catalogue/builder.hpp"
#include "catalogue/dump_source.hpp"

namespace derevu::catalogue {

/// Progress of a build: phase ("reading", "writing"), rows done, rows in all (0 while unknown).
/// Returning false stops the build with an interruption.
using BuildProgress = std::function<bool(std::string_view phase, std::uint64_t done, std::uint64_t total)>;

/// Reads every row of `source` (first pass), orders the rows by stock, most first (ties by part
/// number), drops repeated part numbers (`drop_repeated_parts`), and adds the rows to `builder`
/// (second pass, its rows fetched and indexed by `readers` threads, added in order on the calling
/// thread). Rows that do not read go to `problems`. Does not call `finish`.
std::expected<void, ImportError> build_from_dump(DumpSource& source, CatalogueBuilder& builder, RowProblems& problems,
                                                 const BuildProgress& progress, unsigned readers = 1);

/// The keys of a first pass with each part number once, and the rows left out.
struct UniqueKeys {
  std::vector<RowKey> keys;
  RowProblems repeats;
};

/// Keeps the first row (lowest locator, i.e. earliest in the file) of each part number; the others
/// are dropped and reported, by part number, as "line N: part CX appears again (first on line M)"
/// ("CX: part CX appears again" when the rows have no line numbers). The kept keys stay in order.
UniqueKeys drop_repeated_parts(std::vector<RowKey> keys);

}  // namespace derevu::catalogue
