#pragma once
// Where the user's catalogue lives.
#include <expected>
#include <optional>
#include <string>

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
std::expected<std::string, std::string> catalogue_target(const std::optional<std::string>& option);

}  // namespace derevu::catalogue
