// The import's scratch files: a live import's file is held locked and stays; what dead imports
// left is removed, and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "catalogue/import/scratch.hpp"
#include "support/run.hpp"

namespace derevu::catalogue {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Scratch, DeadImportsFilesGoLiveOnesAndOthersStay) {
  TempDir dir;
  const std::string target = (dir.path() / "catalogue.db").string();
  auto live = ScratchFile::create(target);
  ASSERT_TRUE(live.has_value()) << live.error();
  const std::string live_name = fs::path(live->path()).filename().string();
  EXPECT_TRUE(live_name.starts_with(".catalogue.db.import-" + std::to_string(getpid()) + "-")) << live_name;
  EXPECT_TRUE(live_name.ends_with(".tmp")) << live_name;
  write_file(live->path() + "-index", "the live import's index");

  const std::vector<std::string> dead = {
      ".catalogue.db.import-4194000.tmp",      // the old form, named by process id only
      ".catalogue.db.import-12-0badf00d.tmp",  // unlocked: its import is gone
      ".catalogue.db.import-12-0badf00d.tmp-index",
      ".catalogue.db.import-77-deadbeef.tmp-index",  // its scratch file is already gone
  };
  const std::vector<std::string> others = {"catalogue.db", ".other.db.import-12-0badf00d.tmp", "notes.txt",
                                           ".catalogue.db.import-notes"};
  for (const auto& name : dead) write_file(dir.path() / name, "x");
  for (const auto& name : others) write_file(dir.path() / name, "x");

  EXPECT_EQ(remove_dead_scratch(target), dead.size());
  std::vector<std::string> expected = others;
  expected.push_back(live_name);
  expected.push_back(live_name + "-index");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir.path()), expected);

  // Once its import ends (the lock goes with it), the file counts as left behind.
  const std::string live_path = live->path();
  { ScratchFile ended = std::move(*live); }
  EXPECT_EQ(remove_dead_scratch(target), 2u);
  EXPECT_FALSE(fs::exists(live_path));
}

TEST(Scratch, ATargetInTheWorkingDirectory) {
  TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  auto scratch = ScratchFile::create("catalogue.db");
  fs::current_path(before);
  ASSERT_TRUE(scratch.has_value()) << scratch.error();
  EXPECT_TRUE(fs::exists(dir.path() / fs::path(scratch->path()).filename()));
}

TEST(Scratch, AFolderThatCannotHoldItIsAnError) {
  TempDir dir;
  auto scratch = ScratchFile::create((dir.path() / "missing" / "catalogue.db").string());
  ASSERT_FALSE(scratch.has_value());
  EXPECT_EQ(scratch.error(), "No such file or directory");
  EXPECT_EQ(remove_dead_scratch((dir.path() / "missing" / "catalogue.db").string()), 0u);
}

}  // namespace
}  // namespace derevu::catalogue
