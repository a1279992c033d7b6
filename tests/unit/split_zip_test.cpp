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

// Little-endian fields, as zip writes them.
std::string le(std::uint64_t v, int width) {
  std::string r;
  for (int i = 0; i < width; ++i) r.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return r;
}

// A central directory header for `name` of `size` bytes unpacked (a full 32-bit field and a zip64
// extra field when it does not fit).
std::string central(std::uint64_t size, const std::string& name) {
  const bool big = size >= 0xFFFFFFFF;
  const std::string extra = big ? le(1, 2) + le(8, 2) + le(size, 8) : "";
  return std::string("PK\x01\x02", 4) + std::string(16, '\0') + le(big ? 0xFFFFFFFF : size / 3, 4) +
         le(big ? 0xFFFFFFFF : size, 4) + le(name.size(), 2) + le(extra.size(), 2) + le(0, 2) + std::string(12, '\0') +
         name + extra;
}

// An end record whose directory has `entries` headers of `size` bytes, starting on disk `first`.
std::string directory_end(unsigned disk, unsigned first, unsigned entries, std::size_t size) {
  return std::string("PK\x05\x06", 4) + le(disk, 2) + le(first, 2) + le(entries, 2) + le(entries, 2) + le(size, 4) +
         le(0, 4) + le(0, 2);
}

TEST(UnpackedSizeFromTail, TheCentralDirectorysFigures) {
  const std::string one = central(300000, "cache.sqlite3");
  const std::string two = central(1000, "a") + central(2500, "b/");
  const std::string huge = central(6'000'000'000, "cache.sqlite3");
  const std::string zip64_end = std::string("PK\x06\x06", 4) + le(44, 8) + std::string(4, '\0') + le(3, 4) + le(3, 4) +
                                le(1, 8) + le(1, 8) + le(huge.size(), 8) + le(0, 8);
  const std::string locator = std::string("PK\x06\x07", 4) + le(3, 4) + le(0, 8) + le(4, 4);
  struct Case {
    const char* name;
    std::string tail;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"one file", "data" + one + directory_end(0, 0, 1, one.size()), 300000},
      {"the last of 13 volumes", "data" + one + directory_end(12, 12, 1, one.size()), 300000},
      {"two entries added up", "data" + two + directory_end(0, 0, 2, two.size()), 3500},
      {"zip64", "data" + huge + zip64_end + locator + directory_end(0xffff, 0xffff, 0xffff, 0xffffffff), 6'000'000'000},
      {"a directory begun in an earlier volume", one + directory_end(5, 4, 1, one.size()), std::nullopt},
      {"a directory larger than the tail", one + directory_end(0, 0, 1, one.size() + 100), std::nullopt},
      {"more entries than headers", "data" + one + directory_end(0, 0, 2, one.size()), std::nullopt},
      {"a header without its mark", "data" + std::string(one.size(), 'x') + directory_end(0, 0, 1, one.size()),
       std::nullopt},
      {"no end record", one, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unpacked_size_from_tail(c.tail), c.size);
  }
}

}  // namespace
}  // namespace derevu::unpack
