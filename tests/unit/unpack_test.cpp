// The archives `zip -s` writes, unpacked as a stream from their volumes read one after the other:
// whole, as zip64, unsplit; and the damage that must never pass for a dump (a changed byte, a
// missing volume, a second file), the interruption, a file that is in the way.
#include "unpack/unpack.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/run.hpp"
#include "unpack/split_zip.hpp"
#include "util/process.hpp"

namespace derevu::unpack {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::uint64_t unlimited = UINT64_MAX;

// 300 kB of text that compresses, but not to nothing, so that it spans several 64 kB volumes.
std::string payload() {
  std::string text;
  std::uint32_t x = 12345;
  while (text.size() < 300000) {
    x = x * 1103515245u + 12345u;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", x);
    text += "C" + std::to_string(x % 1000000) + ",Resistor " + std::to_string((x >> 8) % 977) + "k 0603," + hex + "\n";
  }
  return text;
}

class Unpack : public ::testing::Test {
 protected:
  void SetUp() override {
    content = payload();
    write_file(dir.path() / "cache.sqlite3", content);
  }
  // Runs zip in the work folder with `options`, writing `out`/cache.zip; the volumes in reading order.
  std::vector<std::string> zip(const std::string& out, std::vector<std::string> options,
                               std::vector<std::string> files = {"cache.sqlite3"}) {
    fs::create_directories(dir.path() / out);
    std::vector<std::string> argv = {"zip", "-q"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(out + "/cache.zip");
    argv.insert(argv.end(), files.begin(), files.end());
    util::ProcessOptions po;
    po.cwd = dir.path().string();
    auto r = util::run_process(argv, po);
    EXPECT_TRUE(r && r->succeeded()) << (r ? r->out + r->err : r.error());
    auto count = read_volume_count((dir.path() / out / "cache.zip").string());
    EXPECT_TRUE(count.has_value());
    auto names = volume_set("cache.zip", count.value_or(1), 999);
    std::vector<std::string> paths;
    for (const auto& name : names.value()) paths.push_back((dir.path() / out / name).string());
    return paths;
  }
  std::string out(const std::string& name) const { return (dir.path() / name).string(); }

  TempDir dir;
  std::string content;
};

TEST_F(Unpack, SplitZip64AndPlainArchivesComeOutByteForByte) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::size_t volumes;  // at least
  } cases[] = {
      {"split", {"-s", "64k"}, 2},
      {"split, zip64 records", {"-fz", "-s", "64k"}, 2},
      {"split, stored", {"-0", "-s", "64k"}, 4},
      {"plain", {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto volumes = zip(c.name, c.options);
    EXPECT_GE(volumes.size(), c.volumes);
    EXPECT_TRUE(looks_like_zip(volumes.front()));
    EXPECT_TRUE(looks_like_zip(volumes.back()));
    auto reader = ArchiveReader::open(volumes, [] { return true; });
    ASSERT_TRUE(reader.has_value()) << reader.error();
    EXPECT_EQ((*reader)->entry().name, "cache.sqlite3");
    EXPECT_EQ((*reader)->entry().size, content.size());
    std::uint64_t last = 0;
    auto done = (*reader)->extract_to(
        out(std::string(c.name) + ".out"),
        [&](std::uint64_t written) {
          EXPECT_GE(written, last);
          last = written;
          return true;
        },
        content.size());
    ASSERT_TRUE(done.has_value()) << done.error().text;
    EXPECT_EQ(*done, Extracted::Done);
    EXPECT_EQ(last, content.size());
    EXPECT_TRUE(read_file(out(std::string(c.name) + ".out")) == content);
    // The central directory in the last volume announces the size before anything is unpacked.
    EXPECT_EQ(read_unpacked_size(volumes.back()), content.size());
  }
  EXPECT_FALSE(looks_like_zip((dir.path() / "cache.sqlite3").string()));
  EXPECT_FALSE(read_unpacked_size((dir.path() / "cache.sqlite3").string()).has_value());
}

TEST_F(Unpack, DamageIsNeverTakenForADump) {
  // A changed byte in the middle of a stored entry: only the CRC can tell.
  auto stored = zip("stored", {"-0", "-s", "64k"});
  {
    std::string bytes = read_file(stored[2]);
    bytes[30000] = static_cast<char>(bytes[30000] ^ 0x20);
    write_file(stored[2], bytes);
  }
  // An archive without its second volume.
  auto split = zip("split", {"-0", "-s", "64k"});
  auto missing = split;
  missing.erase(missing.begin() + 1);
  // Two files in one archive.
  write_file(dir.path() / "readme.txt", "hello");
  auto two = zip("two", {}, {"cache.sqlite3", "readme.txt"});

  struct Case {
    const char* name;
    std::vector<std::string> volumes;
    UnpackFailure::Kind kind;
    std::string says;
  } cases[] = {
      {"changed byte", stored, UnpackFailure::Kind::Archive, "CRC"},
      {"missing volume", missing, UnpackFailure::Kind::Archive, ""},
      {"two files", two, UnpackFailure::Kind::Archive, "more than one file (cache.sqlite3, readme.txt)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = ArchiveReader::open(c.volumes, [] { return true; });
    ASSERT_TRUE(reader.has_value()) << reader.error();
    auto done = (*reader)->extract_to(out(std::string(c.name) + ".out"), {}, unlimited);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind, c.kind);
    EXPECT_NE(done.error().text.find(c.says), std::string::npos) << done.error().text;
    EXPECT_EQ(done.error().text.find('\n'), std::string::npos) << "a line break would split the ERROR: line";
  }
}

TEST_F(Unpack, StopsWhenToldAndRefusesAFileInTheWay) {
  auto volumes = zip("split", {"-s", "64k"});
  {
    auto reader = ArchiveReader::open(volumes, [] { return true; });
    ASSERT_TRUE(reader.has_value());
    auto done = (*reader)->extract_to(
        out("progress-stop.out"), [](std::uint64_t written) { return written < 100000; }, unlimited);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(*done, Extracted::Stopped);
  }
  {
    // Asked between reads: the read of the next volume does not happen.
    int asked = 0;
    auto reader = ArchiveReader::open(volumes, [&] { return ++asked < 3; });
    ASSERT_TRUE(reader.has_value());
    auto done = (*reader)->extract_to(out("keep-going-stop.out"), {}, unlimited);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(*done, Extracted::Stopped);
  }
  {
    write_file(dir.path() / "in-the-way.out", "x");
    auto reader = ArchiveReader::open(volumes, [] { return true; });
    ASSERT_TRUE(reader.has_value());
    auto done = (*reader)->extract_to(out("in-the-way.out"), {}, unlimited);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind, UnpackFailure::Kind::Write);
    EXPECT_EQ(read_file(dir.path() / "in-the-way.out"), "x");
  }
  auto none = ArchiveReader::open({(dir.path() / "cache.sqlite3").string()}, [] { return true; });
  EXPECT_FALSE(none.has_value());
}

// An archive whose file inflates far past what it declares (a zip bomb), or declares nothing (a data
// descriptor, as zip writes for a file from a pipe): the bytes written stop at the limit, before
// the disk fills.
TEST_F(Unpack, AFileThatGrowsPastItsLimitIsStopped) {
  write_file(dir.path() / "zeros", std::string(8 << 20, '\0'));
  auto declared = zip("declared", {}, {"zeros"});
  {
    // The header's size field, 1,000 bytes instead of 8 MiB.
    std::string bytes = read_file(declared.front());
    bytes.replace(22, 4, std::string("\xe8\x03\x00\x00", 4));
    write_file(declared.front(), bytes);
  }
  fs::create_directories(dir.path() / "piped");
  util::ProcessOptions po;
  po.cwd = dir.path().string();
  // Written to a pipe, zip cannot go back to the header: the sizes follow the data.
  auto piped = util::run_process({"sh", "-c", "cat zeros | zip -q -fz- - - | cat > piped/cache.zip"}, po);
  ASSERT_TRUE(piped && piped->succeeded()) << (piped ? piped->err : piped.error());

  struct Case {
    const char* name;
    std::string archive;
    std::optional<std::uint64_t> size;  // as the entry's header declares it
    std::uint64_t most;
  } cases[] = {
      {"a header that lies", declared.front(), 1000, 1000},
      {"no size declared", (dir.path() / "piped" / "cache.zip").string(), std::nullopt, 100000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = ArchiveReader::open({c.archive}, [] { return true; });
    ASSERT_TRUE(reader.has_value()) << reader.error();
    EXPECT_EQ((*reader)->entry().size, c.size);
    const std::string written = out(std::string(c.name) + ".out");
    auto done = (*reader)->extract_to(written, {}, c.most);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind, UnpackFailure::Kind::TooLarge);
    EXPECT_LE(fs::file_size(written), c.most);
  }
}

}  // namespace
}  // namespace derevu::unpack
