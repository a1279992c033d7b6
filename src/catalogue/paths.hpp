#pragma once
// Where the user's catalogue lives.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace derevu::catalogue {

/// The user's catalogue file: "$XDG_DATA_HOME/derevu/catalogue.db" when XDG_DATA_HOME is an
/// absolute path, else "$HOME/.local/share/derevu/catalogue.db". Pure: takes the two variables'
/// values; fails when neither gives a place.
std::expected<std::string, std::string> catalogue_path(const std::optional<std::string>& xdg_data_home,
                                                       const std::optional<std::string>& home);

/// `catalogue_path` with this process's environment.
std::expected<std::string, std::string> default_catalogue_path();

/// The user's cache folder for downloads and unpacked dumps: "$XDG_CACHE_HOME/derevu" when
/// XDG_CACHE_HOME is an absolute path, else "$HOME/.cache/derevu". Pure, like `catalogue_path`.
std::expected<std::string, std::string> cache_folder(const std::optional<std::string>& xdg_cache_home,
                                                     const std::optional<std::string>& home);

/// `cache_folder` with this process's environment.
std::expected<std::string, std::string> default_cache_folder();

/// The catalogue file a command works on: `option` when given, else `default_catalogue_path`.
/// Refused when it exists and is not a regular file (a FIFO would make any open of it wait, a
/// device would be replaced by the new catalogue): "PATH is a FIFO, not a regular file".
std::expected<std::string, std::string> catalogue_target(const std::optional<std::string>& option);

/// The update command a message suggests, so that pasting it updates the same catalogue from the
/// same place: "derevu update", then `flags` ("--force") when given, "--from FROM" unless FROM is
/// empty or the default site (with or without its `cache.zip`), "--catalogue PATH" when the user
/// named one; each word quoted for the shell when it needs it. FROM never holds a password.
std::string update_command(std::string_view from, const std::optional<std::string>& catalogue,
                           std::string_view flags = {});

}  // namespace derevu::catalogue
