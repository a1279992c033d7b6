// Where `install` looks for a bash completion installed with the program: the directories
// bash-completion's loader reads, from XDG_DATA_DIRS as the loader splits it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "install/install.hpp"

namespace derevu {
namespace {

// An unset or empty XDG_DATA_DIRS falls back to /usr/local/share, then /usr/share. Otherwise each
// non-empty ":"-separated entry, in the given order, gets "/bash-completion/completions/<name>"
// appended verbatim. So "/a/" gives a double slash, and ":::" gives no files rather than the
// defaults.
TEST(SystemCompletionFiles, FollowTheLoadersDataDirectories) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg_data_dirs;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> defaults = {"/usr/local/share/bash-completion/completions/derevu",
                                             "/usr/share/bash-completion/completions/derevu"};
  const std::vector<Case> cases = {
      {"unset: the loader's default", std::nullopt, defaults},
      {"empty: the loader's default", "", defaults},
      {"one directory", "/opt/share", {"/opt/share/bash-completion/completions/derevu"}},
      {"in the given order",
       "/b:/a",
       {"/b/bash-completion/completions/derevu", "/a/bash-completion/completions/derevu"}},
      {"empty entries skipped",
       ":/a::/b:",
       {"/a/bash-completion/completions/derevu", "/b/bash-completion/completions/derevu"}},
      {"only separators: none", ":::", {}},
      {"a trailing slash kept as given", "/a/", {"/a//bash-completion/completions/derevu"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(install::system_completion_files(c.xdg_data_dirs, "derevu"), c.expected);
  }
}

}  // namespace
}  // namespace derevu
