#pragma once
// `derevu update`: the published catalogue dump (a zip archive split into volumes) fetched from its
// site, a mirror or a local folder, unpacked and imported in place of the catalogue in one command.
#include <expected>
#include <optional>
#include <string>

namespace derevu::update {

/// The options of `derevu update`, filled by the command line (the default of `from` is the tree's).
struct UpdateArgs {
  /// Where the volumes are: an http(s) URL of their folder (or of `cache.zip`), or a local folder.
  std::string from;
  /// Catalogue file to replace; absent means the user's default catalogue path.
  std::optional<std::string> catalogue;
  /// Update even when the remote has not changed, and replace even with a much smaller dump.
  bool force{};
  /// Keep the downloaded volumes in the cache folder (`dump/`) afterwards.
  bool keep_download{};
};

/// Looks at the volumes (`cache.z01` … until the first missing one, then `cache.zip`); when they are
/// what the last update read and the catalogue is the one it wrote, says so and stops. Otherwise
/// downloads them into the cache folder (resuming broken connections, progress on standard error),
/// checks that the archive counts no more volumes than were found, unpacks its one file (free
/// space checked first, CRC checked), imports it as `derevu import` does and keeps the volumes'
/// validators beside the catalogue. A dump with less than half the parts of the catalogue in use
/// is refused unless `force`. On any failure or interruption the catalogue is left as it was and
/// the scratch files go.
std::expected<void, std::string> run_update(const UpdateArgs& args);

}  // namespace derevu::update
