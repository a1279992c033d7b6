/*
 * Works out where the user's catalogue file and cache folder live, from the XDG variables or HOME,
 * and builds the update command that messages suggest. Each place has a pure function that takes
 * the variables' values and a `default_` wrapper that reads this process's environment through
 * `env`. `catalogue_target` adds the check on what already sits at the chosen path. No state is
 * kept between calls, so they may run in any order.
 */
#include "catalogue/paths.hpp"

#include <cstdlib>

#include "tree/command_tree.hpp"
#include "util/disk.hpp"
#include "util/strings.hpp"

namespace derevu::catalogue {

std::expected<std::string, std::string> catalogue_path(const std::optional<std::string>& xdg_data_home,
                                                       const std::optional<std::string>& home) {
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (xdg_data_home && xdg_data_home->starts_with("/")) return *xdg_data_home + "/derevu/catalogue.db";
  // An empty HOME counts as unset, so "" never turns into a relative ".local/share/..." path.
  if (home && !home->empty()) {
    // Trailing slashes are stripped so that HOME "/home/u//" gives
    // "/home/u/.local/share/derevu/catalogue.db"; the size check keeps a lone "/" from being
    // emptied.
    std::string base = *home;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/.local/share/derevu/catalogue.db";
  }
  return std::unexpected("find the catalogue: neither XDG_DATA_HOME nor HOME is set (name a file with --catalogue)");
}

namespace {

// An unset variable gives nothing, a set but empty one gives "". For XDG_* both then fall through
// to HOME, since "" does not start with "/".
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> default_catalogue_path() {
  return catalogue_path(env("XDG_DATA_HOME"), env("HOME"));
}

std::expected<std::string, std::string> cache_folder(const std::optional<std::string>& xdg_cache_home,
                                                     const std::optional<std::string>& home) {
  if (xdg_cache_home && xdg_cache_home->starts_with("/")) return *xdg_cache_home + "/derevu";
  if (home && !home->empty()) {
    std::string base = *home;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/.cache/derevu";
  }
  return std::unexpected("find the cache folder: neither XDG_CACHE_HOME nor HOME is set");
}

std::expected<std::string, std::string> default_cache_folder() {
  return cache_folder(env("XDG_CACHE_HOME"), env("HOME"));
}

std::expected<std::string, std::string> catalogue_target(const std::optional<std::string>& option) {
  // An explicit option is taken as written, not resolved against the environment, so only the
  // default path can fail at this step.
  auto target = option ? std::expected<std::string, std::string>(*option) : default_catalogue_path();
  if (!target) return target;
  if (auto refusal = util::not_a_regular_file(*target)) return std::unexpected("catalogue " + *refusal);
  return target;
}

std::string update_command(std::string_view from, const std::optional<std::string>& catalogue, std::string_view flags) {
  std::string command = "derevu update";
  if (!flags.empty()) command += " " + std::string(flags);
  // The default site is recognised in three spellings: `default_dump_url` itself, the same without
  // its last character, and the same with "cache.zip" appended.
  const std::string_view site = tree::default_dump_url;
  const bool default_site = from.empty() || from == site || from == site.substr(0, site.size() - 1) ||
                            from == std::string(site) + "cache.zip";
  // Only the `url` part from `split_userinfo` goes into the command, so whatever it splits off is
  // never pasted back to the user.
  if (!default_site) command += " --from " + util::shell_word(util::split_userinfo(from).url);
  if (catalogue) command += " --catalogue " + util::shell_word(*catalogue);
  return command;
}

}  // namespace derevu::catalogue
