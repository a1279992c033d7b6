/*
 * Turns the `--from` argument into a `Source`, writes and reads back the JSON record of what an
 * update read, and makes the update's yes-or-no decisions from plain values. `Source::archive()`
 * gives the string that is stored as the record's "source". `unchanged` and `resumable_bytes`
 * compare that string exactly before they look at any volume. The decisions are whether the remote
 * is unchanged, whether a new dump shrank too far, and how much of a partial volume may be kept.
 */
#include "update/source.hpp"

#include <algorithm>

#include "util/json.hpp"
#include "util/strings.hpp"

namespace derevu::update {

std::string Source::archive() const {
  // Remote bases already end in '/', so only a local folder without one gets a slash added: base
  // "/data" gives "/data/cache.zip", and base "dir/" gives "dir/cache.zip".
  if (kind == Kind::Remote || base.empty() || base.ends_with('/')) return base + archive_name;
  return base + "/" + archive_name;
}

// The name is appended to `base` as it is, and the login travels beside the URL rather than inside
// it.
backend::RemoteUrl Source::remote(std::string_view name) const { return {base + std::string(name), userinfo}; }

std::expected<Source, std::string> parse_source(std::string_view given, bool is_folder) {
  Source source;
  // The login is split off first, so every error text below quotes only the URL part.
  const util::UrlLogin login = util::split_userinfo(given);
  const std::string_view from = login.url;
  source.userinfo = login.userinfo;
  const bool remote = from.starts_with("http://") || from.starts_with("https://");
  if (!remote && from.find("://") != std::string_view::npos) {
    return std::unexpected("--from takes an http or https URL or a local folder, not " + std::string(from));
  }
  if (from.empty()) return std::unexpected("--from is empty");
  source.kind = remote ? Source::Kind::Remote : Source::Kind::Local;
  const auto slash = from.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? from : from.substr(slash + 1);
  if ((remote || !is_folder) && util::iends_with(last, ".zip") && last.size() > 4) {
    source.archive_name = std::string(last);
    source.base = std::string(from.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
    // A bare "cache.zip" has no slash and would leave `base` empty, so "." stands for the current
    // folder.
    if (!remote && source.base.empty()) source.base = ".";
    return source;
  }
  if (!remote && !is_folder) {
    return std::unexpected("--from " + std::string(from) + " is neither a folder nor a zip archive");
  }
  source.base = std::string(from);
  // This makes "…/data" and "…/data/" the same folder.
  if (remote && !source.base.ends_with('/')) source.base.push_back('/');
  return source;
}

std::string state_path(const std::string& catalogue) { return catalogue + ".update.json"; }

std::string state_text(const UpdateState& state) {
  util::Json volumes = util::Json::array();
  for (const auto& v : state.volumes) {
    util::Json volume{{"name", v.name}, {"etag", v.validators.etag}, {"last_modified", v.validators.last_modified}};
    // A missing size is written as null, which `parse_state` reads back as no size.
    volume["size"] = v.validators.size ? util::Json(*v.validators.size) : util::Json(nullptr);
    volumes.push_back(std::move(volume));
  }
  return util::pretty_json(
             {{"source", state.source}, {"catalogue_built", state.catalogue_built}, {"volumes", std::move(volumes)}}) +
         "\n";
}

// Any missing key or wrong type rejects the whole text, so a foreign or hand-edited file counts as
// no record.
std::optional<UpdateState> parse_state(std::string_view text) {
  auto json = util::parse_json(text);
  if (!json || !json->is_object()) return std::nullopt;
  auto text_of = [](const util::Json& object, const char* key) -> std::optional<std::string> {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  UpdateState state;
  auto source = text_of(*json, "source");
  auto built = text_of(*json, "catalogue_built");
  auto volumes = json->find("volumes");
  if (!source || !built || volumes == json->end() || !volumes->is_array()) return std::nullopt;
  state.source = *source;
  state.catalogue_built = *built;
  for (const auto& v : *volumes) {
    if (!v.is_object()) return std::nullopt;
    auto name = text_of(v, "name");
    auto etag = text_of(v, "etag");
    auto modified = text_of(v, "last_modified");
    auto size = v.find("size");
    if (!name || !etag || !modified || size == v.end()) return std::nullopt;
    VolumeState volume{*name, {std::nullopt, *etag, *modified}};
    // Only an unsigned number is accepted as a size, so a negative or fractional one rejects the
    // record.
    if (size->is_number_unsigned()) {
      volume.validators.size = size->get<std::uint64_t>();
    } else if (!size->is_null()) {
      return std::nullopt;
    }
    state.volumes.push_back(std::move(volume));
  }
  return state;
}

bool unchanged(const UpdateState& stored, const UpdateState& now) {
  // An empty built time or an empty volume list never counts as unchanged.
  if (stored.source != now.source || stored.catalogue_built.empty() || stored.catalogue_built != now.catalogue_built ||
      stored.volumes.empty() || stored.volumes != now.volumes) {
    return false;
  }
  for (const auto& v : now.volumes) {
    // A volume known by its size alone could have changed unseen, so it counts as changed.
    if (v.validators.etag.empty() && v.validators.last_modified.empty()) return false;
  }
  return true;
}

std::optional<std::string> shrink_refusal(std::uint64_t old_parts, std::uint64_t new_parts,
                                          std::string_view force_command) {
  // The dump is refused only below half. With old 1000, new 500 passes because 1000 >= 1000, while
  // new 499 gives 998 and is refused.
  if (new_parts * 2 >= old_parts) return std::nullopt;
  return "refused: the new dump has " + util::group_thousands(new_parts) + " parts, far fewer than the " +
         util::group_thousands(old_parts) + " of the catalogue in use (its publisher may have started again from " +
         "empty); " + std::string(force_command) + " replaces it anyway";
}

std::uint64_t resumable_bytes(const std::optional<UpdateState>& recorded, std::string_view source,
                              const VolumeState& now, std::uint64_t have) {
  // No record, another source or an empty file means the volume is begun anew.
  if (!recorded || recorded->source != source || have == 0) return 0;
  if (now.validators.etag.empty() && now.validators.last_modified.empty()) return 0;
  // The defaulted `==` compares the name and every validator, the size included.
  const auto same = std::ranges::find(recorded->volumes, now);
  if (same == recorded->volumes.end()) return 0;
  // More bytes on disk than the server's size cannot be a beginning of that volume.
  if (now.validators.size && have > *now.validators.size) return 0;
  return have;
}

}  // namespace derevu::update
