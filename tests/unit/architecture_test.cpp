// The module table of docs/ARCHITECTURE.md against the #include lines of src/: each folder uses
// exactly the folders its row names, and no folder reaches itself through the others.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/run.hpp"

namespace derevu {
namespace {

namespace fs = std::filesystem;
using Graph = std::map<std::string, std::set<std::string>>;

const fs::path source_dir = fs::path(DEREVU_SOURCE_DIR);

// A module is a folder of src/ that holds sources of its own (`catalogue`, `catalogue/import`; not
// `app/fonts`); a source belongs to the folder it sits in, and an include names its module by its
// folder ("catalogue/import/builder.hpp" is `catalogue/import`).
bool is_source(const fs::path& path) {
  const std::string ext = path.extension().string();
  return ext == ".cpp" || ext == ".hpp";
}

// Folder -> the other folders of src/ its sources include.
Graph include_graph() {
  Graph graph;
  const fs::path src = source_dir / "src";
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (entry.is_regular_file() && is_source(entry.path()) && entry.path().parent_path() != src) {
      graph[entry.path().parent_path().lexically_relative(src).generic_string()];
    }
  }
  const std::regex include_line(R"re(^\s*#\s*include\s+"([a-z_/]+)/[a-z_0-9]+\.hpp")re");
  for (auto& [name, uses] : graph) {
    for (const auto& entry : fs::directory_iterator(src / name)) {
      if (!entry.is_regular_file() || !is_source(entry.path())) continue;
      std::istringstream lines(testing::read_file(entry.path()));
      for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, include_line) && m[1] != name && graph.contains(m[1])) uses.insert(m[1]);
      }
    }
  }
  return graph;
}

// Folder -> the folders named in the "Uses" column of its row in the module table.
Graph documented_graph() {
  Graph graph;
  const std::regex row(R"re(^\| `([a-z_/]+)/` \|.*\| ([^|]*) \|\s*$)re");
  const std::regex name(R"re(`([a-z_/]+)`)re");
  std::istringstream lines(testing::read_file(source_dir / "docs" / "ARCHITECTURE.md"));
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    auto& uses = graph[m[1]];
    const std::string column = m[2];
    for (std::sregex_iterator it(column.begin(), column.end(), name), end; it != end; ++it) uses.insert((*it)[1]);
  }
  return graph;
}

bool reaches(const Graph& graph, const std::string& from, const std::string& to, std::set<std::string>& seen) {
  if (!seen.insert(from).second) return false;
  for (const auto& next : graph.at(from)) {
    if (next == to || reaches(graph, next, to, seen)) return true;
  }
  return false;
}

TEST(Architecture, TheModuleTableDrawsTheArrowsTheIncludesMake) {
  const Graph actual = include_graph();
  const Graph documented = documented_graph();
  ASSERT_FALSE(actual.empty());
  for (const auto& [folder, uses] : actual) {
    SCOPED_TRACE(folder);
    ASSERT_TRUE(documented.contains(folder)) << "no row for src/" << folder << "/ in docs/ARCHITECTURE.md";
    EXPECT_EQ(documented.at(folder), uses);
  }
  for (const auto& [folder, uses] : documented) EXPECT_TRUE(actual.contains(folder)) << folder << " has no folder";
}

TEST(Architecture, NoFolderReachesItselfThroughTheOthers) {
  const Graph graph = include_graph();
  for (const auto& [folder, uses] : graph) {
    SCOPED_TRACE(folder);
    std::set<std::string> seen;
    EXPECT_FALSE(reaches(graph, folder, folder, seen));
  }
}

}  // namespace
}  // namespace derevu
