// Search behaviour over a small catalogue built in memory from the fixture parts.
#include <gtest/gtest.h>

#include "catalogue/search/sqlite_store.hpp"
#include "support/catalogue_fixtures.hpp"

namespace derevu::catalogue {
namespace {

using testing::fixture_parts;
using testing::parts_list_csv;

// Origin::Given makes facts().sample false, unlike the Sample store in the routes test.
class Store : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto opened = SqliteStore::open_csv_text(parts_list_csv(fixture_parts()), "fixture", SqliteStore::Origin::Given, 2);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    store_ = opened->release();
  }
  static void TearDownTestSuite() {
    delete store_;
    store_ = nullptr;
  }

  // Turns each part's numeric lcsc into its "C"-prefixed form so that results compare against part
  // numbers as users type them.
  static std::vector<std::string> numbers(const Matches& m) {
    std::vector<std::string> out;
    for (const auto& p : m.parts) out.push_back("C" + std::to_string(p.lcsc));
    return out;
  }
  // Fields go in SearchRequest order: keyword, category, limit, in-stock. If the query fails, the
  // test records a failure and gets back empty Matches, so the remaining checks still run.
  static Matches search(const std::string& keyword, std::uint32_t limit = 10, bool in_stock = false,
                        std::optional<std::string> category = std::nullopt) {
    auto m = store_->search({keyword, std::move(category), limit, in_stock});
    EXPECT_TRUE(m.has_value()) << m.error();
    return m.value_or(Matches{});
  }

  static SqliteStore* store_;
};

SqliteStore* Store::store_ = nullptr;

// Two fixture parts have no stock, so in_stock is the part count minus 2.
TEST_F(Store, FactsAndCategories) {
  const auto& f = store_->facts();
  EXPECT_EQ(f.parts, fixture_parts().size());
  EXPECT_EQ(f.in_stock, fixture_parts().size() - 2);
  EXPECT_EQ(f.source, "fixture");
  EXPECT_EQ(f.layout, "csv");
  EXPECT_FALSE(f.sample);
  EXPECT_FALSE(store_->categories().empty());
  EXPECT_EQ(store_->categories().front().category, "Capacitors");  // ordered by name
}

// Only the leading parts listed in first are checked, in order, and anything after them may come
// in any order. A part number matches with or without its C, ignoring case and surrounding spaces.
// Operators such as OR, NEAR, * and quotes are searched as literal text, so they give zero matches
// instead of an error.
TEST_F(Store, RankingRules) {
  struct Case {
    const char* keyword;
    std::vector<std::string> first;  // the answer starts with these, in this order
    std::uint64_t count;
  } cases[] = {
      // The JLCPCB part number first, with or without its C.
      {"C25804", {"C25804"}, 1},
      {"25804", {"C25804"}, 1},
      {" c8734 ", {"C8734"}, 1},
      // Part-number prefixes before parts that only mention them, even better-stocked ones.
      {"STM32F103", {"C8734", "C8323", "C90006"}, 3},
      {"stm32f103c8", {"C8734", "C90006"}, 2},
      {"LM317", {"C90001", "C90002", "C90003"}, 3},
      {"ATMEGA328", {"C14877"}, 1},
      // Words: every word must match; best-stocked first.
      {"10k", {"C25804", "C25744", "C17414"}, 3},
      {"10kΩ 0603", {"C25804"}, 1},
      {"0.1uF", {"C14663", "C1525"}, 2},
      {"100nF", {"C14663", "C1525"}, 2},
      {"100 nF 0402", {"C1525"}, 1},
      {"3.3V LDO", {"C90004", "C90005"}, 2},
      {"LQFP-48", {"C8734"}, 1},
      {"USB-C", {"C90006", "C165948"}, 2},
      {"resistors 0603", {"C21190", "C25804"}, 2},
      // Query syntax is searched as plain text and never fails.
      {"\"LM317\" OR x*", {}, 0},
      {"NEAR(lm317)", {}, 0},
      {"-", {}, 0},
      {"*", {}, 0},
      {"nothing-like-this", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    Matches m = search(c.keyword);
    auto got = numbers(m);
    // This guards the iterator arithmetic below: adding first.size() to begin() must not run past
    // the end of got.
    ASSERT_GE(got.size(), c.first.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(c.first.size())),
              c.first);
    EXPECT_EQ(m.count, c.count);
    EXPECT_FALSE(m.count_is_lower_bound);
  }
}

// count is the number of all matches whatever the limit, so limit 0 returns no parts but still
// counts 3; the in-stock filter also hides C90003 when it is searched by its exact number.
TEST_F(Store, InStockOnlyAndLimits) {
  Matches all = search("LM317");
  Matches stocked = search("LM317", 10, true);
  EXPECT_EQ(all.count, 3u);
  EXPECT_EQ(numbers(stocked), (std::vector<std::string>{"C90001", "C90002"}));
  EXPECT_EQ(stocked.count, 2u);
  Matches one = search("LM317", 1);
  EXPECT_EQ(one.parts.size(), 1u);
  EXPECT_EQ(one.count, 3u);
  Matches none = search("LM317", 0);
  EXPECT_TRUE(none.parts.empty());
  EXPECT_EQ(none.count, 3u);
  // A part number that is out of stock is not shown to in-stock searches.
  EXPECT_TRUE(search("C90003", 10, true).parts.empty());
}

// The category matches without regard to case, and can also be a subcategory name, as with the LED
// one. A part outside the category gives no parts and a count of 0.
TEST_F(Store, CategorySearch) {
  EXPECT_EQ(numbers(search("0603", 10, false, "Resistors")), (std::vector<std::string>{"C21190", "C25804"}));
  EXPECT_EQ(numbers(search("0603", 10, false, "capacitors")), (std::vector<std::string>{"C14663", "C15849"}));
  EXPECT_EQ(numbers(search("0603", 10, false, "Light Emitting Diodes (LED)")),
            (std::vector<std::string>{"C2286", "C90008"}));
  Matches outside = search("C25804", 10, false, "Capacitors");
  EXPECT_TRUE(outside.parts.empty());
  EXPECT_EQ(outside.count, 0u);
  EXPECT_TRUE(search("0603", 10, false, "No Such Category").parts.empty());
}

// ListRequest fields are category, subcategory, limit and in-stock. An unknown category is not an
// error: it returns no parts and a count of 0, and count ignores the limit.
TEST_F(Store, ListByCategory) {
  auto m = store_->list({"Resistors", std::nullopt, 10, false});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(numbers(*m), (std::vector<std::string>{"C21190", "C25804", "C25744", "C17414"}));
  EXPECT_EQ(m->count, 4u);
  auto leds = store_->list({"Optoelectronics", std::string("Light Emitting Diodes (LED)"), 10, true});
  ASSERT_TRUE(leds.has_value());
  EXPECT_EQ(numbers(*leds), (std::vector<std::string>{"C2286"}));
  EXPECT_EQ(leds->count, 1u);
  auto capped = store_->list({"Resistors", std::nullopt, 2, false});
  EXPECT_EQ(capped->parts.size(), 2u);
  EXPECT_EQ(capped->count, 4u);
  auto unknown = store_->list({"Nope", std::nullopt, 10, false});
  EXPECT_TRUE(unknown->parts.empty());
  EXPECT_EQ(unknown->count, 0u);
}

// Either number finds a part: the LCSC number with or without its C, or the MPN compared without
// regard to case or punctuation, so "ams11173.3" finds AMS1117-3.3. A prefix such as STM32F103
// finds nothing, and a missing part is an empty optional rather than an error.
TEST_F(Store, PartByEitherNumber) {
  struct Case {
    const char* number;
    std::optional<std::string> mpn;
  } cases[] = {{"C8734", "STM32F103C8T6"},     {"8734", "STM32F103C8T6"},     {"stm32f103c8t6", "STM32F103C8T6"},
               {"AMS1117-3.3", "AMS1117-3.3"}, {"ams11173.3", "AMS1117-3.3"}, {"STM32F103", std::nullopt},
               {"C1", std::nullopt},           {"---", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    auto part = store_->part(c.number);
    ASSERT_TRUE(part.has_value());
    EXPECT_EQ(part->has_value() ? std::optional<std::string>((*part)->mpn) : std::nullopt, c.mpn);
  }
  auto full = store_->part("C14663");
  ASSERT_TRUE(full.has_value() && full->has_value());
  EXPECT_EQ((*full)->prices.size(), 2u);
  EXPECT_EQ((*full)->attributes, "");  // the parts list has no attribute column
  EXPECT_EQ((*full)->category, "Capacitors");
  EXPECT_EQ((*full)->library_type, LibraryType::Basic);
}

// All 10050 parts contain "resistor", so counting stops at count_cap and the count is flagged as a
// lower bound. Stock is i % 7, from 0 to 6, so the best-stocked part comes first with stock 6.
TEST(StoreCount, CappedForBroadWords) {
  std::vector<testing::FixturePart> parts;
  for (int i = 0; i < 10050; ++i) {
    parts.push_back({1000 + i, "Resistors", "Chip Resistor - Surface Mount", "R" + std::to_string(i), "0603", "Maker",
                     "Extended", "resistor", i % 7, "", ""});
  }
  auto store = SqliteStore::open_csv_text(parts_list_csv(parts), "many", SqliteStore::Origin::Given, 1);
  ASSERT_TRUE(store.has_value()) << store.error();
  auto m = (*store)->search({"resistor", std::nullopt, 5, false});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->count, count_cap);
  EXPECT_TRUE(m->count_is_lower_bound);
  ASSERT_EQ(m->parts.size(), 5u);
  EXPECT_EQ(m->parts.front().stock, 6);

  // A request with library types (or comparisons) counts to the lower cap, search and list alike.
  Refinement extended;
  extended.library_types = std::set<LibraryType>{LibraryType::Extended};
  auto filtered = (*store)->search({"resistor", std::nullopt, 5, false, extended});
  ASSERT_TRUE(filtered.has_value());
  EXPECT_EQ(filtered->count, filtered_count_cap);
  EXPECT_TRUE(filtered->count_is_lower_bound);
  EXPECT_EQ(filtered->parts.size(), 5u);
  auto listed = (*store)->list({"Resistors", std::nullopt, 5, false, extended});
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->count, filtered_count_cap);
  EXPECT_TRUE(listed->count_is_lower_bound);
  Refinement by_price;
  by_price.sort = SortOrder::Price;
  auto sorted = (*store)->search({"resistor", std::nullopt, 5, false, by_price});
  ASSERT_TRUE(sorted.has_value());
  EXPECT_EQ(sorted->count, filtered_count_cap);
  EXPECT_TRUE(sorted->count_is_lower_bound && sorted->sort_is_partial);
}

// An open error is "open catalogue <path>: " followed by the system's reason, and a directory is
// refused just like a missing file.
TEST(StoreOpen, RefusesWhatIsNotACatalogue) {
  auto missing = SqliteStore::open_file("/nonexistent/catalogue.db", 1);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "open catalogue /nonexistent/catalogue.db: No such file or directory");
  auto directory = SqliteStore::open_file("/tmp", 1);
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error(), "open catalogue /tmp: Is a directory");
}

}  // namespace
}  // namespace derevu::catalogue
