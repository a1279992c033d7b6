#pragma once
// How old the catalogue's data is, as people read it: the dump's own date beside the build time,
// and the warning that the data has grown stale. Pure.
#include <cstdint>
#include <optional>
#include <string>

#include "catalogue/search/store.hpp"

namespace derevu::catalogue {

/// Data older than this many days gets a warning when `serve` starts.
inline constexpr std::int64_t stale_after_days = 30;

/// "data of 2026-07-01, built 2026-07-02" (days of the UTC times); when the dump carries no date,
/// "undated data, built 2026-07-02"; the texts as stored when they are not ISO 8601 times.
std::string dates_text(const CatalogueFacts& facts);

/// The warning for a catalogue whose data is older than `stale_after_days` at `now` (Unix
/// seconds): "the catalogue's data is 45 days old (of 2026-01-01); run derevu update for fresh
/// data". The command keeps where the catalogue came from (`update_source`) and `catalogue`, the
/// file the user named (if any), so that it updates this catalogue. Nothing for fresh or undated
/// data and for the sample.
std::optional<std::string> stale_data_warning(const CatalogueFacts& facts, std::int64_t now,
                                              const std::optional<std::string>& catalogue = std::nullopt);

/// Where an update of the catalogue would read from, as `update --from` takes it: its recorded
/// source when that is a URL or a zip archive (what an update or an import of the archive wrote),
/// without user information; empty for any other (a dump file imported: fresh data comes from the
/// published site).
std::string update_source(const CatalogueFacts& facts);

}  // namespace derevu::catalogue
