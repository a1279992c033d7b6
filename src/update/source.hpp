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
  /// Where the archive's last volume is: base + archive name (a URL, or a path).
  std::string archive() const;
};

/// Reads `--from`: an http(s) URL of a folder ("…/data" or "…/data/") or of its archive
/// ("…/data/cache.zip"), or a local folder or archive (`is_folder` says whether the path is a
/// folder). The error says what was expected.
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
/// when the new count is plausible.
std::optional<std::string> shrink_refusal(std::uint64_t old_parts, std::uint64_t new_parts);

}  // namespace derevu::update
