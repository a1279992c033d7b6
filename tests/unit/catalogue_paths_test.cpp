#include <gtest/gtest.h>

#include "catalogue/paths.hpp"

namespace derevu::catalogue {
namespace {

TEST(CataloguePaths, DataAndCacheFoldersFollowTheXdgRules) {
  using Opt = std::optional<std::string>;
  struct Case {
    const char* name;
    Opt xdg, home;
    const char* catalogue;  // nullptr: an error
    const char* cache;
  } cases[] = {
      {"absolute XDG variable", "/x/data", "/home/u", "/x/data/derevu/catalogue.db", "/x/data/derevu"},
      {"relative XDG variable is ignored", "rel", "/home/u", "/home/u/.local/share/derevu/catalogue.db",
       "/home/u/.cache/derevu"},
      {"HOME with a trailing slash", std::nullopt, "/home/u/", "/home/u/.local/share/derevu/catalogue.db",
       "/home/u/.cache/derevu"},
      {"neither", std::nullopt, std::nullopt, nullptr, nullptr},
      {"empty HOME", std::nullopt, "", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto catalogue = catalogue_path(c.xdg, c.home);
    auto cache = cache_folder(c.xdg, c.home);
    if (c.catalogue == nullptr) {
      EXPECT_FALSE(catalogue.has_value());
      EXPECT_FALSE(cache.has_value());
    } else {
      EXPECT_EQ(catalogue.value_or("?"), c.catalogue);
      EXPECT_EQ(cache.value_or("?"), c.cache);
    }
  }
}

}  // namespace
}  // namespace derevu::catalogue
