#pragma once
// What `derevu update` decides without touching the network or the disk: where the dump comes
// from, whether the remote changed since the last update, and whether a new dump looks too small
// to replace the catalogue. Pure.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/download.hpp"

namespace derevu::update {

/// Where the archive's volumes are: a mirror or a local folder, and the name of the last volume.
struct Source {
  enum class Kind { Remote, Local };
  Kind kind = Kind::Remote;
  std::string base;                        ///< the folder: a URL ending in "/", or a local path
  std::string archive_name = "cache.zip";  ///< the archive's last volume, named by `zip -s` rules
  /// The user information the URL was given with ("user:password"), kept apart from `base` so that
  /// no message, no stored state and no catalogue ever holds it; empty when there was none.
  std::string userinfo;
  /// Where the archive's last volume is: base + archive name (a URL, or a path).
  std::string archive() const;
  /// The remote file `name` in the folder, with the login to ask for it.
  backend::RemoteUrl remote(std::string_view name) const;
};

/// Reads `--from`: an http(s) URL of a folder ("…/data" or "…/data/") or of its archive
/// ("…/data/cache.zip"), or a local folder or archive (`is_folder` says whether the path is a
/// folder). A URL's user information goes to `userinfo`. The error says what was expected, and
/// never quotes a password.
std::expected<Source, std::string> parse_source(std::string_view from, bool is_folder);

/// One volume as it was when the catalogue was last updated from it.
struct VolumeState {
  std::string name;
  backend::Validators validators;
  bool operator==(const VolumeState&) const = default;
};

/// What is kept beside the catalogue after an update, to tell an unchanged remote.
struct UpdateState {
  std::string source;           ///< `Source::archive()`
  std::string catalogue_built;  ///< the `built` time of the catalogue that update wrote
  std::vector<VolumeState> volumes;
};

/// The file beside the catalogue that keeps the state: "<catalogue>.update.json".
std::string state_path(const std::string& catalogue);

/// The state as the JSON text of its file, and read back (nothing for any text it did not write).
std::string state_text(const UpdateState& state);
std::optional<UpdateState> parse_state(std::string_view text);

/// True when `now` (the remote as it is, with the `built` time of the catalogue in use) is what the
/// last update read: the same source, the same catalogue, the same volumes with the same validators,
/// and every volume with at least an ETag or a Last-Modified (a size alone proves nothing).
bool unchanged(const UpdateState& stored, const UpdateState& now);

/// The refusal of a dump with far fewer parts (less than half) than the catalogue it would replace
/// (its publisher once started again from empty: 7.1 million parts became 0.4 million); nothing
/// when the new count is plausible. `new_parts` may be the most the dump can give (its row count,
/// known before the import), so that the refusal comes before the work. `force_command` is the
/// command that replaces the catalogue anyway, as the refusal suggests it.
std::optional<std::string> shrink_refusal(std::uint64_t old_parts, std::uint64_t new_parts,
                                          std::string_view force_command);

/// How many bytes of a volume an earlier run left in the download folder may be kept and continued:
/// `have` when the folder's record (`recorded`, of the source `source`) shows the volume `now`
/// with the same validators (an ETag or a Last-Modified among them) and a size that `have` does
/// not pass; else 0, and the volume is begun anew.
std::uint64_t resumable_bytes(const std::optional<UpdateState>& recorded, std::string_view source,
                              const VolumeState& now, std::uint64_t have);

}  // namespace derevu::update
