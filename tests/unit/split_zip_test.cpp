#include "unpack/split_zip.hpp"

#include <gtest/gtest.h>

namespace derevu::unpack {
namespace {

TEST(VolumeName, Table) {
  struct Case {
    const char* zip;
    unsigned index;
    const char* name;
  } cases[] = {{"cache.zip", 1, "cache.z01"},
               {"cache.zip", 9, "cache.z09"},
               {"cache.zip", 13, "cache.z13"},
               {"cache.zip", 100, "cache.z100"},
               {"my.parts.zip", 2, "my.parts.z02"}};
  for (const auto& c : cases) EXPECT_EQ(volume_name(c.zip, c.index), c.name) << c.zip << " " << c.index;
}

TEST(VolumeSet, TheVolumesInReadingOrderOrTheFirstMissing) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(volume_set("cache.zip", 1, 0).value(), Names{"cache.zip"});
  EXPECT_EQ(volume_set("cache.zip", 3, 2).value(), (Names{"cache.z01", "cache.z02", "cache.zip"}));
  // Volumes left over from another archive beyond the count are not read.
  EXPECT_EQ(volume_set("cache.zip", 2, 5).value(), (Names{"cache.z01", "cache.zip"}));
  EXPECT_EQ(volume_set("cache.zip", 5, 2).error(), "cache.z03 is missing (the archive has 5 volumes)");
  EXPECT_EQ(volume_set("cache.zip", 2, 0).error(), "cache.z01 is missing (the archive has 2 volumes)");
  EXPECT_FALSE(volume_set("cache.zip", 0, 0).has_value());
}

// An end record: signature, this disk, the directory's disk, entries here, entries, size, offset,
// comment length, comment.
std::string end_record(unsigned disk, const std::string& comment = {}) {
  std::string r("PK\x05\x06", 4);
  auto le = [&](unsigned v, int width) {
    for (int i = 0; i < width; ++i) r.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  le(disk, 2);
  le(disk, 2);
  le(1, 2);
  le(1, 2);
  le(80, 4);
  le(1234, 4);
  le(static_cast<unsigned>(comment.size()), 2);
  return r + comment;
}

std::string zip64_locator(unsigned disks) {
  std::string r("PK\x06\x07", 4);
  r += std::string("\x01\x00\x00\x00", 4) + std::string(8, '\0');
  for (int i = 0; i < 4; ++i) r.push_back(static_cast<char>((disks >> (8 * i)) & 0xff));
  return r;
}

TEST(VolumeCountFromTail, Table) {
  struct Case {
    const char* name;
    std::string tail;
    std::optional<unsigned> count;
  } cases[] = {
      {"plain archive", "data" + end_record(0), 1},
      {"split into 28", "data" + end_record(27), 28},
      {"with a comment", "data" + end_record(12, "made by zip"), 13},
      {"zip64 locator counts", "data" + zip64_locator(14) + end_record(0xffff), 14},
      {"a mark inside the comment is not the record", "data" + end_record(3, std::string("PK\x05\x06", 4) + "x"), 4},
      {"comment length past the end", end_record(1).substr(0, 21), std::nullopt},
      {"no record", std::string(100, 'x'), std::nullopt},
      {"too short", "PK", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(volume_count_from_tail(c.tail), c.count);
  }
}

}  // namespace
}  // namespace derevu::unpack
