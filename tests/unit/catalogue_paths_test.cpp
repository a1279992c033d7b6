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

// A suggested command updates the same catalogue from the same place as the user did.
TEST(UpdateCommand, KeepsTheUsersSourceAndCatalogue) {
  using Opt = std::optional<std::string>;
  struct Case {
    const char* name;
    std::string from;
    Opt catalogue;
    const char* flags;
    const char* command;
  } cases[] = {
      {"the defaults", "https://yaqwsx.github.io/jlcparts/data/", std::nullopt, "", "derevu update"},
      {"the default's archive", "https://yaqwsx.github.io/jlcparts/data/cache.zip", std::nullopt, "", "derevu update"},
      {"no source known", "", std::nullopt, "--force", "derevu update --force"},
      {"a mirror and a catalogue", "http://127.0.0.1:9/data/", "/tmp/cat.db", "--force",
       "derevu update --force --from http://127.0.0.1:9/data/ --catalogue /tmp/cat.db"},
      {"a login is never repeated", "https://user:s3cret@mirror.example/data/", std::nullopt, "",
       "derevu update --from https://mirror.example/data/"},
      {"words the shell would split", "/mnt/my dumps", "/tmp/my parts.db", "",
       "derevu update --from '/mnt/my dumps' --catalogue '/tmp/my parts.db'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(update_command(c.from, c.catalogue, c.flags), c.command);
  }
}

}  // namespace
}  // namespace derevu::catalogue
