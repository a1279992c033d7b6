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

/// Looks at the archive's last volume (`cache.zip`; a wrong address or port fails at once); when it
/// and the volumes it counts are what the last update read and the catalogue is the one it wrote,
/// says so and stops. Otherwise downloads the last volume into the cache's download folder, reads
/// from it how many volumes there are and how large the dump is unpacked, checks the room for the
/// rest, the unpacked dump and the new catalogue, and downloads the other volumes (resuming broken
/// connections, never more than each announced, progress on standard error with lost connections
/// and stalls said as they happen; a broken or interrupted download stays for the next run to go on
/// from). Then unpacks the archive's one file (its size bounded, CRC checked), imports it as `derevu
/// import` does and keeps the volumes' validators beside the catalogue. A dump with less than half
/// the parts of the catalogue in use is refused, as soon as its rows are counted, unless `force`.
/// On any failure or interruption the catalogue is left as it was and the scratch files go;
/// suggested commands keep the user's --from and --catalogue. A login in the URL is used and never
/// shown or stored.
std::expected<void, std::string> run_update(const UpdateArgs& args);

}  // namespace derevu::update
