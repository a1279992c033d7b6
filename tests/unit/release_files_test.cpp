// The files a release carries beside the program: the version the build passes in, its changelog
// section and the licence. The version is written once (the project line of CMakeLists.txt).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/run.hpp"

namespace derevu {
namespace {

std::string source_file(const char* relative) {
  return testing::read_file(std::filesystem::path(DEREVU_SOURCE_DIR) / relative);
}

TEST(ReleaseFiles, VersionChangelogAndLicence) {
  const std::string version = DEREVU_VERSION;
  EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+)"))) << version;

  // A release renames `Unreleased` to the version it cuts and opens a new, empty `Unreleased` above it.
  const std::string changelog = source_file("CHANGELOG.md");
  const auto unreleased = changelog.find("\n## [Unreleased]\n");
  const auto current = changelog.find("\n## [" + version + "]");
  ASSERT_NE(unreleased, std::string::npos);
  EXPECT_NE(current, std::string::npos) << "CHANGELOG.md has no section for " << version;
  EXPECT_LT(unreleased, current);

  const std::string licence = source_file("LICENSE");
  EXPECT_EQ(licence.rfind("MIT License\n", 0), 0u);
  EXPECT_NE(licence.find("\nCopyright (c) "), std::string::npos);
  EXPECT_NE(licence.find(" the derevu authors\n"), std::string::npos);
}

}  // namespace
}  // namespace derevu
