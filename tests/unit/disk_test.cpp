#include "util/disk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/run.hpp"

namespace derevu::util {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The free space every file system reports, for one check.
class ForcedFreeSpace {
 public:
  explicit ForcedFreeSpace(std::uint64_t bytes) { setenv(free_space_test_variable, std::to_string(bytes).c_str(), 1); }
  ~ForcedFreeSpace() { unsetenv(free_space_test_variable); }
};

TEST(CheckFreeSpace, SaysWhatTheRoomIsForWithoutAVerbToAgree) {
  TempDir dir;
  const std::string at = dir.path().string();
  ForcedFreeSpace free(1000);
  struct Case {
    const char* name;
    std::vector<SpaceNeed> needs;
    std::optional<std::string> error;
  } cases[] = {
      {"enough", {{at, 1000, "the downloaded volumes"}}, std::nullopt},
      {"one need",
       {{at, 30'600'000, "the downloaded volumes"}},
       "not enough free space in " + at + " for the downloaded volumes (30.6 MB): 1.0 kB is free"},
      {"needs on one file system add up",
       {{at, 600, "the unpacked dump"}, {at + "/sub", 800, "the new catalogue"}},
       "not enough free space in " + at +
           " for the unpacked dump (600 B) and the new catalogue (800 B), 1.4 kB in "
           "all: 1.0 kB is free"},
      {"three needs",
       {{at, 500, "the downloaded volumes"}, {at, 600, "the unpacked dump"}, {at, 800, "the new catalogue"}},
       "not enough free space in " + at +
           " for the downloaded volumes (500 B), the unpacked dump (600 B) and the "
           "new catalogue (800 B), 1.9 kB in all: 1.0 kB is free"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto room = check_free_space(c.needs);
    if (!c.error) {
      EXPECT_TRUE(room.has_value()) << room.error();
    } else {
      ASSERT_FALSE(room.has_value());
      EXPECT_EQ(room.error(), *c.error);
    }
  }
}

// Whatever is not a regular file is named before anything opens it: a FIFO would make the open
// wait for a writer, a device would be replaced by a rename.
TEST(NotARegularFile, NamesWhatItIs) {
  TempDir dir;
  const fs::path fifo = dir.path() / "fifo", file = dir.path() / "file", device = dir.path() / "device";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  write_file(file, "x");
  fs::create_symlink("/dev/null", device);
  fs::create_symlink(file, dir.path() / "link");
  EXPECT_EQ(not_a_regular_file(file.string()), std::nullopt);
  EXPECT_EQ(not_a_regular_file((dir.path() / "link").string()), std::nullopt);
  EXPECT_EQ(not_a_regular_file((dir.path() / "missing").string()), std::nullopt);
  EXPECT_EQ(not_a_regular_file(fifo.string()), fifo.string() + " is a FIFO, not a regular file");
  EXPECT_EQ(not_a_regular_file(device.string()), device.string() + " is a character device, not a regular file");
  EXPECT_EQ(not_a_regular_file(dir.path().string()), dir.path().string() + " is a folder, not a regular file");
}

// A scratch folder has a name no other run can have, and is known for a dead run's only when no
// process holds it locked, whatever its process id was.
TEST(ScratchFolder, UniqueLockedAndCleanedUpWhenDead) {
  TempDir dir;
  const std::string parent = (dir.path() / "cache").string();
  auto live = ScratchFolder::create_locked(parent, "unpack-");
  ASSERT_TRUE(live.has_value()) << live.error();
  auto other = ScratchFolder::create_locked(parent, "unpack-");
  ASSERT_TRUE(other.has_value()) << other.error();
  EXPECT_NE(live->path(), other->path());
  EXPECT_TRUE(fs::path(live->path()).filename().string().starts_with("unpack-"));
  write_file(live->file("dump"), "in use");
  // What runs killed long ago left: an older version's folder named after its process id, and one
  // of this version's whose lock went with its process.
  fs::create_directories(parent + "/unpack-1");
  write_file(parent + "/unpack-1/cache.sqlite3", "left behind");
  fs::create_directories(parent + "/unpack-Ab3dE9");
  fs::create_directories(parent + "/update-1");

  EXPECT_EQ(remove_dead_scratch_folders(parent, "unpack-"), 2u);
  EXPECT_TRUE(fs::exists(live->file("dump")));
  EXPECT_TRUE(fs::exists(other->path()));
  EXPECT_FALSE(fs::exists(parent + "/unpack-1"));
  EXPECT_FALSE(fs::exists(parent + "/unpack-Ab3dE9"));
  EXPECT_TRUE(fs::exists(parent + "/update-1")) << "another prefix";

  const std::string gone = other->path();
  { ScratchFolder ends = std::move(*other); }
  EXPECT_FALSE(fs::exists(gone));
}

TEST(FolderLock, OneHolderAtATime) {
  TempDir dir;
  const std::string folder = (dir.path() / "cache" / "download").string();
  {
    auto first = FolderLock::take(folder);
    ASSERT_TRUE(first.has_value()) << first.error();
    auto second = FolderLock::take(folder);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), folder + " is in use by another process");
  }
  EXPECT_TRUE(FolderLock::take(folder).has_value()) << "released with its holder";
}

}  // namespace
}  // namespace derevu::util
