#include "catalogue/paths.hpp"

#include <cstdlib>

namespace derevu::catalogue {

std::expected<std::string, std::string> catalogue_path(const std::optional<std::string>& xdg_data_home,
                                                       const std::optional<std::string>& home) {
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (xdg_data_home && xdg_data_home->starts_with("/")) return *xdg_data_home + "/derevu/catalogue.db";
  if (home && !home->empty()) {
    std::string base = *home;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/.local/share/derevu/catalogue.db";
  }
  return std::unexpected("find the catalogue: neither XDG_DATA_HOME nor HOME is set (name a file with --catalogue)");
}

std::expected<std::string, std::string> default_catalogue_path() {
  auto env = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  return catalogue_path(env("XDG_DATA_HOME"), env("HOME"));
}

}  // namespace derevu::catalogue
