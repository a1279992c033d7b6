// The first pass's copy of a dump's rows: each row reads back as written, wherever it went.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/import/row_store.hpp"

namespace derevu::catalogue {
namespace {

// A value as a test writes it: null, a whole number or text.
struct Value {
  enum Kind { Null, Integer, Text } kind = Null;
  std::int64_t integer = 0;
  std::string text;
};
Value null() { return {}; }
Value num(std::int64_t n) { return {Value::Integer, n, {}}; }
Value text(std::string t) { return {Value::Text, 0, std::move(t)}; }

std::string encoded(const std::vector<Value>& values) {
  RowEncoder row;
  row.begin();
  for (const Value& v : values) {
    if (v.kind == Value::Null) row.null();
    if (v.kind == Value::Integer) row.integer(v.integer);
    if (v.kind == Value::Text) row.text(v.text);
  }
  return std::string(row.bytes());
}

void expect_reads_as(const StoredRow& row, const std::vector<Value>& values) {
  ASSERT_EQ(row.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    const Value& v = values[i];
    EXPECT_EQ(row.is_null(i), v.kind == Value::Null);
    if (v.kind == Value::Integer) {
      EXPECT_EQ(row.int64(i), v.integer);
      EXPECT_EQ(row.optional_int64(i), v.integer);
      EXPECT_EQ(row.text(i), "");
    } else if (v.kind == Value::Text) {
      EXPECT_EQ(row.text(i), v.text);
      EXPECT_EQ(row.int64(i), 0);
    } else {
      EXPECT_EQ(row.optional_int64(i), std::nullopt);
      EXPECT_EQ(row.text(i), "");
    }
  }
}

TEST(RowStore, EveryValueReadsBackAsWritten) {
  const std::string nul_inside("a\0b", 3);
  const std::vector<std::vector<Value>> rows = {
      {},
      {null()},
      {num(0), num(1), num(-1), num(63), num(64), num(-64), num(-65)},
      {num(std::numeric_limits<std::int64_t>::max()), num(std::numeric_limits<std::int64_t>::min())},
      {text(""), text("0402"), text(nul_inside), text("贴片电阻")},
      {text(std::string(300, 'x')), null(), num(25804)},
  };
  for (const auto& values : rows) {
    SCOPED_TRACE(values.size());
    const std::string bytes = encoded(values);
    StoredRow row;
    ASSERT_TRUE(row.read(bytes));
    expect_reads_as(row, values);
    // Another row after it does not change how it reads.
    const std::string followed = bytes + encoded({text("next")});
    ASSERT_TRUE(row.read(followed));
    expect_reads_as(row, values);
    // Cut anywhere, it does not read, and nothing past the cut is looked at.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
      StoredRow cut_row;
      EXPECT_FALSE(cut_row.read(std::string_view(bytes).substr(0, cut))) << "cut at " << cut;
    }
  }
  // More values than a row holds, or a kind no writer writes, do not read.
  StoredRow row;
  EXPECT_FALSE(row.read(std::string(1, static_cast<char>(StoredRow::max_columns + 1)) +
                        std::string(StoredRow::max_columns + 1, '\0')));
  EXPECT_FALSE(row.read(std::string("\x01\x07", 2)));
  EXPECT_TRUE(row.is_null(StoredRow::max_columns));
}

TEST(RowStore, GroupsFollowTheStock) {
  struct Case {
    std::int64_t stock;
    unsigned group;
  };
  const Case cases[] = {{-5, 0},
                        {0, 0},
                        {1, 1},
                        {2, 9},
                        {3, 13},
                        {4, 17},
                        {5, 19},
                        {7, 23},
                        {8, 25},
                        {9, 26},
                        {15, 32},
                        {16, 33},
                        {1000, 1 + 9 * 8 + 7},
                        {std::numeric_limits<std::int64_t>::max(), 504}};
  for (const Case& c : cases) EXPECT_EQ(stock_group(c.stock), c.group) << c.stock;
  // More stock is never in an earlier group.
  unsigned before = 0;
  for (std::int64_t stock = 0; stock < 100000; stock += 1 + stock / 50) {
    EXPECT_GE(stock_group(stock), before) << stock;
    before = stock_group(stock);
  }
}

// Rows of many groups from two writers at once, some larger than a chunk, each found again by
// where `append` said it went; a place the store never gave finds nothing.
TEST(RowStore, EachRowIsFoundWhereItWasPut) {
  auto store = RowStore::create("");
  ASSERT_TRUE(store.has_value()) << store.error();
  struct Put {
    std::uint64_t at;
    std::string text;
  };
  std::vector<Put> put[RowStore::writers];
  auto write = [&](unsigned writer) {
    for (int i = 0; i < 3000; ++i) {
      // Texts of a few bytes to a few times a chunk, so that rows both share chunks and fill them.
      std::string text = std::to_string(writer) + "/" + std::to_string(i) + "/" +
                         std::string(i % 500 == 7 ? RowStore::chunk_bytes * 2 : static_cast<std::size_t>(i % 97), 'r');
      RowEncoder row;
      row.begin();
      row.text(text);
      row.integer(i);
      auto at = (*store)->append(writer, stock_group(i % 40), row.bytes());
      ASSERT_TRUE(at.has_value()) << at.error();
      put[writer].push_back({*at, text});
    }
  };
  std::thread other(write, 1);
  write(0);
  other.join();
  EXPECT_TRUE((*store)->from(put[0].front().at).empty()) << "nothing reads before the store is sealed";
  ASSERT_TRUE((*store)->seal().has_value());
  std::uint64_t previous = ~std::uint64_t{0};
  for (unsigned writer = 0; writer < RowStore::writers; ++writer) {
    for (std::size_t i = put[writer].size(); i-- > 0;) {
      const Put& p = put[writer][i];
      StoredRow row;
      ASSERT_TRUE(row.read((*store)->from(p.at))) << writer << "/" << i;
      EXPECT_EQ(row.text(0), p.text);
      EXPECT_EQ(row.int64(1), static_cast<std::int64_t>(i));
      (*store)->note_read(p.at, previous);
    }
  }
  // A group, a chunk or a place past what was written.
  for (std::uint64_t nowhere : {~std::uint64_t{0}, std::uint64_t{400} << 54, (std::uint64_t{1} << 50) - 1}) {
    EXPECT_TRUE((*store)->from(nowhere).empty()) << nowhere;
  }
}

TEST(RowStore, AnEmptyStoreFindsNothing) {
  auto store = RowStore::create("");
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE((*store)->seal().has_value());
  EXPECT_TRUE((*store)->from(0).empty());
}

TEST(RowStore, AStoreThatCannotBeMadeSaysWhere) {
  auto store = RowStore::create("/nonexistent-folder/rows");
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error(), "create /nonexistent-folder/rows: No such file or directory");
}

}  // namespace
}  // namespace derevu::catalogue
