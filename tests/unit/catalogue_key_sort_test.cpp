// The first pass's keys put in the catalogue's order within a memory limit: whatever the limit,
// the same keys, the same repeats dropped and reported, and no scratch file left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <tuple>

#include "catalogue/import/key_sort.hpp"
#include "support/run.hpp"

namespace derevu::catalogue {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct Ordered {
  std::vector<RowKey> keys;
  RowProblems repeats;
  bool spilled = false;
};

// The keys through a CatalogueOrder with `limits`, read back `step` keys at a time.
Ordered order_keys(const std::vector<RowKey>& keys, const KeySortLimits& limits, std::size_t step) {
  Ordered out;
  CatalogueOrder order(limits);
  for (const RowKey& key : keys) {
    auto ok = order.add(key);
    EXPECT_TRUE(ok.has_value()) << ok.error();
  }
  out.spilled = order.spilled();
  auto sorted = std::move(order).finish(out.repeats);
  EXPECT_TRUE(sorted.has_value()) << sorted.error();
  if (!sorted) return out;
  EXPECT_EQ(sorted->size(), keys.size() - out.repeats.count);
  std::vector<RowKey> chunk;
  while (true) {
    auto ok = sorted->next(chunk, step);
    EXPECT_TRUE(ok.has_value()) << ok.error();
    if (!ok || chunk.empty()) break;
    EXPECT_LE(chunk.size(), step);
    out.keys.insert(out.keys.end(), chunk.begin(), chunk.end());
  }
  return out;
}

std::vector<std::tuple<std::int64_t, std::int64_t, std::uint64_t, std::uint64_t>> fields(
    const std::vector<RowKey>& keys) {
  std::vector<std::tuple<std::int64_t, std::int64_t, std::uint64_t, std::uint64_t>> out;
  for (const RowKey& k : keys) out.emplace_back(k.stock, k.lcsc, k.locator, k.line);
  return out;
}

// Many keys with many repeats, some far apart, and many ties on stock.
std::vector<RowKey> generated(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<RowKey> keys;
  for (std::size_t i = 0; i < n; ++i) {
    const auto lcsc = static_cast<std::int64_t>(random() % (n / 2 + 1));
    keys.push_back({static_cast<std::int64_t>(random() % 7), lcsc, 1000 + i * 10, i + 2});
  }
  return keys;
}

// Every limit, with or without runs in the scratch file, gives what the in-memory path gives:
// drop_repeated_parts, then the keys by stock (most first, ties by part number).
TEST(KeySort, AnyLimitGivesTheInMemoryResult) {
  struct Case {
    const char* name;
    std::vector<RowKey> keys;  // stock, lcsc, locator, line
  } cases[] = {
      {"empty", {}},
      {"one key", {{5, 1, 10, 2}}},
      {"no repeats", {{5, 1, 10, 2}, {7, 2, 20, 3}, {1, 3, 30, 4}, {9, 4, 40, 5}}},
      {"a repeat in another run", {{5, 1, 10, 2}, {9, 2, 20, 3}, {3, 3, 30, 4}, {1, 1, 40, 5}, {8, 4, 50, 6}}},
      {"the earliest row wins though it comes last", {{1, 1, 40, 5}, {3, 2, 30, 4}, {2, 3, 20, 3}, {5, 1, 10, 2}}},
      {"ties on stock go by part number", {{5, 9, 10, 2}, {5, 3, 20, 3}, {5, 7, 30, 4}, {5, 1, 40, 5}, {5, 8, 50, 6}}},
      {"more repeats of one part than are reported",
       {{5, 1, 10, 2},
        {5, 1, 20, 3},
        {6, 1, 30, 4},
        {5, 1, 40, 5},
        {7, 1, 50, 6},
        {5, 1, 60, 7},
        {5, 1, 70, 8},
        {5, 2, 80, 9}}},
      {"rows without lines, located by part number", {{5, 7, 7, 0}, {6, 7, 7, 0}, {2, 3, 3, 0}, {6, 3, 3, 0}}},
      {"many keys, many runs", generated(3000, 7)},
  };
  for (const auto& c : cases) {
    UniqueKeys expected = drop_repeated_parts(c.keys);
    std::sort(expected.keys.begin(), expected.keys.end(), by_stock);
    for (std::size_t limit : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{64}, std::size_t{100000}}) {
      for (std::size_t step : {std::size_t{1}, std::size_t{256}}) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(limit) + " in memory, read by " +
                     std::to_string(step));
        TempDir dir;
        Ordered got = order_keys(c.keys, {limit, (dir.path() / "x.tmp-keys").string()}, step);
        EXPECT_EQ(fields(got.keys), fields(expected.keys));
        EXPECT_EQ(got.repeats.count, expected.repeats.count);
        EXPECT_EQ(got.repeats.first, expected.repeats.first);
        EXPECT_EQ(got.spilled, c.keys.size() > limit);
        // The file has no name from the moment it is made.
        EXPECT_TRUE(fs::is_empty(dir.path()));
      }
    }
  }
  // Without a scratch file every key stays in memory, whatever the limit.
  Ordered unlimited = order_keys(generated(500, 3), {1, ""}, 100);
  EXPECT_FALSE(unlimited.spilled);
  UniqueKeys expected = drop_repeated_parts(generated(500, 3));
  std::sort(expected.keys.begin(), expected.keys.end(), by_stock);
  EXPECT_EQ(fields(unlimited.keys), fields(expected.keys));
}

// The reports name the later row and the first one, in part-number order.
TEST(KeySort, RepeatsAreReportedInPartNumberOrder) {
  TempDir dir;
  Ordered got = order_keys({{5, 9, 10, 2}, {5, 3, 20, 3}, {5, 9, 30, 4}, {5, 3, 40, 5}, {1, 4, 4, 0}, {2, 4, 4, 0}},
                           {2, (dir.path() / "x.tmp-keys").string()}, 256);
  EXPECT_EQ(got.repeats.first,
            (std::vector<std::string>{"line 5: part C3 appears again (first on line 3)", "C4: part C4 appears again",
                                      "line 4: part C9 appears again (first on line 2)"}));
  EXPECT_EQ(fields(got.keys), (fields({{5, 3, 20, 3}, {5, 9, 10, 2}, {1, 4, 4, 0}})));
}

// A scratch file that cannot be made is an error of the first key past the limit, with the reason.
TEST(KeySort, AScratchFileThatCannotBeMadeIsAnError) {
  TempDir dir;
  const std::string path = (dir.path() / "missing" / "x.tmp-keys").string();
  CatalogueOrder order({2, path});
  EXPECT_TRUE(order.add({1, 1, 1, 0}).has_value());
  EXPECT_TRUE(order.add({1, 2, 2, 0}).has_value());
  auto failed = order.add({1, 3, 3, 0});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "create " + path + ": No such file or directory");
}

}  // namespace
}  // namespace derevu::catalogue
