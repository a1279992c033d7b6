// The catalogue `serve` answers from follows the file an import replaces, between requests: a
// request that holds the old store keeps it, a file that does not open is refused once and the old
// catalogue stays; the catalogue and its word index switch as a pair. And the import's last word
// before it replaces the old file.
#include <gtest/gtest.h>

#include <filesystem>

#include "catalogue/import/import.hpp"
#include "catalogue/search/live_store.hpp"
#include "support/catalogue_fixtures.hpp"
#include "support/run.hpp"

namespace derevu::catalogue {
namespace {

namespace fs = std::filesystem;
using testing::fixture_parts;
using testing::TempDir;
using testing::write_file;

class Live : public ::testing::Test {
 protected:
  // Imports the first `count` fixture parts over the catalogue the way `derevu import` does.
  std::expected<ImportReport, std::string> import(
      std::size_t count, std::function<std::expected<void, std::string>(const BuildCounts&)> accept = {}) {
    std::vector<testing::FixturePart> parts(fixture_parts().begin(), fixture_parts().begin() + count);
    const std::string dump = (dir.path() / ("parts-" + std::to_string(count) + ".csv")).string();
    write_file(dump, testing::parts_list_csv(parts));
    return import_dump({dump, dump, dump, target(), std::move(accept), {}});
  }
  std::string target() const { return (dir.path() / "cat" / "catalogue.db").string(); }
  // The word indexes beside the catalogue.
  std::vector<std::string> indexes() const {
    std::vector<std::string> names;
    for (const auto& name : listing()) {
      if (name.starts_with("catalogue.db.words-")) names.push_back(name);
    }
    return names;
  }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path() / "cat")) names.push_back(e.path().filename().string());
    return names;
  }
  TempDir dir;
};

TEST_F(Live, FollowsTheReplacedFileBetweenRequests) {
  ASSERT_TRUE(import(fixture_parts().size()).has_value());
  int switched = 0;
  std::vector<std::string> refused;
  auto live = LiveCatalogue::open(
      target(), 2, std::chrono::milliseconds(0),
      {[&](const SqliteStore&) { ++switched; }, [&](const std::string& why) { refused.push_back(why); }});
  ASSERT_TRUE(live.has_value()) << live.error();
  auto during = (*live)->current();  // a request that runs while the file is replaced
  EXPECT_EQ(during->facts().parts, fixture_parts().size());

  ASSERT_TRUE(import(10).has_value());
  EXPECT_EQ((*live)->current()->facts().parts, 10u);
  EXPECT_EQ(switched, 1);
  // The request that began before finishes on the catalogue it took.
  auto lm317 = during->search({"LM317", std::nullopt, 10, false});
  ASSERT_TRUE(lm317.has_value());
  EXPECT_EQ(lm317->parts.size(), 3u);
  during.reset();

  // A file that is not a catalogue is refused once; the catalogue opened before stays.
  write_file(dir.path() / "junk", "hello");
  fs::rename(dir.path() / "junk", target());
  EXPECT_EQ((*live)->current()->facts().parts, 10u);
  EXPECT_EQ((*live)->current()->facts().parts, 10u);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("not a derevu catalogue"), std::string::npos) << refused[0];

  ASSERT_TRUE(import(fixture_parts().size()).has_value());
  EXPECT_EQ((*live)->current()->facts().parts, fixture_parts().size());
  EXPECT_EQ(switched, 2);
}

TEST_F(Live, TheCatalogueAndItsWordIndexSwitchAsAPair) {
  ASSERT_TRUE(import(fixture_parts().size()).has_value());
  ASSERT_EQ(indexes().size(), 1u);
  const std::string first = indexes()[0];
  fs::copy_file(target(), dir.path() / "first.db");
  std::vector<std::string> refused;
  auto live = LiveCatalogue::open(target(), 1, std::chrono::milliseconds(0),
                                  {{}, [&](const std::string& why) { refused.push_back(why); }});
  ASSERT_TRUE(live.has_value()) << live.error();

  // The new pair replaces the old one; the old index goes, and the store that has it open keeps it.
  auto held = (*live)->current();
  ASSERT_TRUE(import(10).has_value());
  ASSERT_EQ(indexes().size(), 1u);
  const std::string second = indexes()[0];
  EXPECT_NE(second, first);
  EXPECT_EQ((*live)->current()->facts().parts, 10u);
  auto old_answer = held->search({"LM317", std::nullopt, 10, false});
  ASSERT_TRUE(old_answer.has_value()) << old_answer.error();
  EXPECT_EQ(old_answer->parts.size(), 3u);
  held.reset();

  // A catalogue whose index is gone is broken: refused, and the catalogue served before stays.
  fs::copy_file(dir.path() / "first.db", dir.path() / "again.db");
  fs::rename(dir.path() / "again.db", target());
  EXPECT_EQ((*live)->current()->facts().parts, 10u);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("No such file or directory; import the dump again with derevu import"), std::string::npos)
      << refused[0];

  // An index of another build under its name is refused as well.
  fs::copy_file(dir.path() / "cat" / second, dir.path() / "cat" / first);
  auto mismatched = SqliteStore::open_file(target(), 1);
  ASSERT_FALSE(mismatched.has_value());
  EXPECT_NE(mismatched.error().find("belongs to another build of the catalogue"), std::string::npos)
      << mismatched.error();
}

TEST_F(Live, LooksAtTheFileAtMostOncePerInterval) {
  ASSERT_TRUE(import(fixture_parts().size()).has_value());
  auto live = LiveCatalogue::open(target(), 1, std::chrono::hours(1), {});
  ASSERT_TRUE(live.has_value());
  ASSERT_TRUE(import(10).has_value());
  EXPECT_EQ((*live)->current()->facts().parts, fixture_parts().size());
}

TEST_F(Live, ARefusedImportLeavesTheCatalogueAndNoScratchFiles) {
  ASSERT_TRUE(import(fixture_parts().size()).has_value());
  const auto before = listing();
  BuildCounts seen;
  auto refused = import(10, [&](const BuildCounts& counts) -> std::expected<void, std::string> {
    seen = counts;
    return std::unexpected("too few parts");
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "too few parts; " + target() + " is unchanged");
  EXPECT_EQ(seen.parts, 10u);
  EXPECT_EQ(listing(), before);
  auto store = SqliteStore::open_file(target(), 1);
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ((*store)->facts().parts, fixture_parts().size());
}

}  // namespace
}  // namespace derevu::catalogue
