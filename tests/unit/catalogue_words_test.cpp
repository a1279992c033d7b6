// The word index: built in bounded memory from parts in id order, read in place, and asked for the
// best-stocked matches of match expressions, their counts up to a cap and single parts' matches.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "catalogue/words/index_file.hpp"
#include "catalogue/words/matcher.hpp"
#include "catalogue/words/offers.hpp"
#include "catalogue/words/varint.hpp"
#include "catalogue/words/word_index.hpp"
#include "catalogue/words/word_index_writer.hpp"
#include "catalogue/words/word_query.hpp"
#include "support/run.hpp"

namespace derevu::catalogue {
// (Named, not anonymous: the tests are compiled several files to a unit.)
namespace word_index_test {

using testing::TempDir;
using Ids = std::vector<std::int64_t>;

// Part ids with their texts, as the builder hands them to the writer.
using Texts = std::map<std::uint32_t, std::string>;

std::unique_ptr<WordIndex> build(const std::string& path, const Texts& texts, std::size_t memory = 1 << 20,
                                 const BuildId& id = {}) {
  WordIndexOptions options;
  options.memory = memory;
  options.sync = false;
  auto writer = WordIndexWriter::create(path, options);
  EXPECT_TRUE(writer.has_value()) << writer.error();
  if (!writer) return nullptr;
  for (const auto& [part, text] : texts) {
    auto ok = (*writer)->add(part, text);
    EXPECT_TRUE(ok.has_value()) << ok.error();
  }
  auto stats = (*writer)->finish(id);
  EXPECT_TRUE(stats.has_value()) << stats.error();
  auto index = WordIndex::open(path);
  EXPECT_TRUE(index.has_value()) << index.error();
  return index ? std::move(*index) : nullptr;
}

// A small catalogue of words chosen for the edges: a word in more parts than are kept inline (a
// bitmap) and one in few, ids on both sides of the first window's end (2^16), a beginning whose
// words fill more than one block of the dictionary, letters in either case, repeated words.
Texts edge_texts() {
  Texts texts;
  for (std::uint32_t id = 1; id <= 40; ++id) {
    char word[8];
    std::snprintf(word, sizeof word, "k%02u", id - 1);
    texts[id] = std::string("Common ") + word + (id % 2 == 0 ? " even" : " odd") + " common";
  }
  texts[41] = "rare RC0402 §lb";
  texts[65535] = "rare edge";
  texts[65536] = "edge";
  texts[65537] = "edge §lb";
  texts[200000] = "rare last";
  return texts;
}

TEST(WordIndex, AnswersEachShapeOfExpression) {
  TempDir dir;
  auto index = build((dir.path() / "edges.words").string(), edge_texts());
  ASSERT_TRUE(index);
  WordMatcher matcher(*index);
  const std::int64_t all = INT64_MAX;
  struct Case {
    const char* expression;
    std::int64_t after, last, n;
    Ids ids;
    std::uint64_t cap;
    std::uint64_t count;  // what `count` gives up to `last` with `cap` (past the cap: cap + 1 means "above")
  } cases[] = {
      {R"("absent")", 0, all, 10, {}, 100, 0},
      {R"("rare")", 0, all, 10, {41, 65535, 200000}, 100, 3},
      {R"("rc0402")", 0, all, 10, {41}, 100, 1},  // lowered as it was indexed
      {R"("rare")", 41, all, 10, {65535, 200000}, 100, 3},
      {R"("rare")", 0, 65535, 10, {41, 65535}, 100, 2},
      {R"("rare")", 0, all, 1, {41}, 100, 3},
      {R"("edge")", 65534, 65536, 10, {65535, 65536}, 100, 2},
      {R"("common")", 0, all, 3, {1, 2, 3}, 100, 40},  // a bitmap: in more parts than kept inline
      {R"("common")", 0, all, 3, {1, 2, 3}, 10, 11},   // counting stopped past the cap
      {R"("common")", 0, 20, 3, {1, 2, 3}, 100, 20},
      {R"("k0"*)", 0, all, 20, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 100, 10},
      {R"("k"*)", 35, all, 10, {36, 37, 38, 39, 40}, 100, 40},  // the words of two blocks
      {R"("zz"*)", 0, all, 10, {}, 100, 0},
      {R"("common" AND "even" AND "k1"*)", 0, all, 10, {12, 14, 16, 18, 20}, 100, 5},
      {R"("common" NOT "odd" NOT "k0"*)", 0, all, 3, {12, 14, 16}, 100, 15},
      {R"(("edge" OR "rare") AND "§lb")", 0, all, 10, {41, 65537}, 100, 2},
      {R"("edge" OR "last")", 0, all, 10, {65535, 65536, 65537, 200000}, 2, 3},
      {R"("rare")", 200000, all, 10, {}, 100, 3},
      {R"("rare")", 0, 0, 10, {}, 100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.expression) + " after " + std::to_string(c.after) + " up to " + std::to_string(c.last));
    matcher.forget();
    auto ids = matcher.ids(c.expression, c.after, c.last, c.n);
    ASSERT_TRUE(ids.has_value()) << ids.error();
    EXPECT_EQ(*ids, c.ids);
    auto counted = matcher.count(c.expression, c.last, c.cap);
    ASSERT_TRUE(counted.has_value()) << counted.error();
    if (c.count > c.cap) {
      EXPECT_GT(*counted, c.cap);
    } else {
      EXPECT_EQ(*counted, c.count);
    }
    // One part at a time agrees with the ids.
    for (auto id : c.ids) EXPECT_EQ(matcher.has(c.expression, id), true) << id;
    EXPECT_EQ(matcher.has(c.expression, 100000), false);
  }
  EXPECT_FALSE(matcher.ids(R"("unclosed)", 0, all, 10).has_value());
}

TEST(WordIndex, TheWriterSplitsTextAsTheIndexWordsAreSplit) {
  // Separators of every kind, upper case, bytes of other scripts, a NUL byte and words at both ends.
  const Texts texts = {
      {1, "RC0402FR-0710KL,Resistor;THICK\tfilm"},
      {2, std::string("alpha\0beta") + "  --gamma--"},
      {3,
       "\xc2\xb5"
       "F \xe5\x9c\xa3\xe9\x82\xa6\xe5\xbe\xae/Ohm"},
      {4, "§lb X9"},
  };
  TempDir dir;
  auto index = build((dir.path() / "split.words").string(), texts);
  ASSERT_TRUE(index);
  WordMatcher matcher(*index);
  std::string scratch;
  for (const auto& [id, text] : texts) {
    std::vector<std::string> words;
    for_each_index_word(text, scratch, [&](std::string_view word) { words.emplace_back(word); });
    ASSERT_FALSE(words.empty());
    for (const auto& word : words) {
      auto ids = matcher.ids("\"" + word + "\"", 0, INT64_MAX, 10);
      ASSERT_TRUE(ids.has_value()) << ids.error();
      EXPECT_EQ(*ids, Ids{id}) << word;
    }
  }
  // Lowered, and split where the text is.
  EXPECT_EQ(matcher.ids(R"("rc0402fr")", 0, INT64_MAX, 10), Ids{1});
  EXPECT_EQ(matcher.ids(R"("alphabeta")", 0, INT64_MAX, 10), Ids{});
}

TEST(WordIndex, WordsAlikeInTheirFirstEightBytesStayApart) {
  // Equal heads, told apart past them; a word that is another's beginning; words of exactly eight.
  const Texts texts = {
      {1, "abcdefghx"}, {2, "abcdefghy"}, {3, "abcdefgh"}, {4, "abc"}, {5, "abcd"}, {6, "abcdefghx abcdefgh"},
  };
  TempDir dir;
  // A small buffer: the words go through several sorted runs and their merge.
  auto index = build((dir.path() / "heads.words").string(), texts, 64);
  ASSERT_TRUE(index);
  WordMatcher matcher(*index);
  const std::int64_t all = INT64_MAX;
  EXPECT_EQ(matcher.ids(R"("abcdefghx")", 0, all, 10), (Ids{1, 6}));
  EXPECT_EQ(matcher.ids(R"("abcdefghy")", 0, all, 10), Ids{2});
  EXPECT_EQ(matcher.ids(R"("abcdefgh")", 0, all, 10), (Ids{3, 6}));
  EXPECT_EQ(matcher.ids(R"("abc")", 0, all, 10), Ids{4});
  EXPECT_EQ(matcher.ids(R"("abcdefgh"*)", 0, all, 10), (Ids{1, 2, 3, 6}));
  EXPECT_EQ(matcher.ids(R"("abc"*)", 0, all, 10), (Ids{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(matcher.ids(R"("abcde"*)", 0, all, 10), (Ids{1, 2, 3, 6}));
}

TEST(WordIndex, EmptyIndexMatchesNothing) {
  TempDir dir;
  auto index = build((dir.path() / "empty.words").string(), {});
  ASSERT_TRUE(index);
  WordMatcher matcher(*index);
  for (const char* expression : {R"("a")", R"("a"*)", R"("a" OR "b")", R"("a" NOT "b")"}) {
    EXPECT_EQ(matcher.ids(expression, 0, INT64_MAX, 10), Ids{}) << expression;
    EXPECT_EQ(matcher.count(expression, INT64_MAX, 10), 0u) << expression;
    EXPECT_EQ(matcher.has(expression, 1), false) << expression;
  }
}

TEST(WordIndex, ReadsMatchExpressionsWithTheirPrecedence) {
  auto q = parse_match_expression(R"("a" OR "b" AND "c" NOT "d" AND "e""f"*)");
  WordQuery w = {WordQuery::Kind::Word, "a", {}};
  WordQuery expected{
      WordQuery::Kind::Any,
      "",
      {w,
       {WordQuery::Kind::All,
        "",
        {{WordQuery::Kind::Word, "b", {}},
         {WordQuery::Kind::Except, "", {{WordQuery::Kind::Word, "c", {}}, {WordQuery::Kind::Word, "d", {}}}},
         {WordQuery::Kind::Beginning, "e\"f", {}}}}}};
  ASSERT_TRUE(q.has_value()) << q.error();
  EXPECT_EQ(*q, expected);
  for (const char* bad : {"", "\"a\" AND", "(\"a\"", "a", "\"a\" \"b\"", "\"a"}) {
    EXPECT_FALSE(parse_match_expression(bad).has_value()) << bad;
  }
}

// A random corpus over several windows of ids, built with a buffer so small that the writer merges
// many runs, asked random expressions: every answer agrees with brute force over the same corpus.
TEST(WordIndex, AgreesWithBruteForce) {
  std::mt19937 rng(7);
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 300; ++i) vocabulary.push_back("w" + std::to_string(i * 7919 % 1000));
  vocabulary.push_back("common");
  std::map<std::uint32_t, std::set<std::string>> corpus;
  for (std::uint32_t i = 0; i < 5000; ++i) {
    auto& words = corpus[1 + i * 97 + static_cast<std::uint32_t>(rng() % 90)];
    words.insert(vocabulary[rng() % 5]);
    if (rng() % 3 != 0) words.insert("common");
    for (int k = 0; k < 6; ++k) words.insert(vocabulary[std::min<std::size_t>(rng() % 40 * (1 + rng() % 8), 299)]);
  }
  Texts texts;
  for (const auto& [id, words] : corpus) {
    for (const auto& word : words) texts[id] += word + " " + word + " ";  // a repeat counts once
  }
  TempDir dir;
  auto index = build((dir.path() / "random.words").string(), texts, 64 * 1024);
  ASSERT_TRUE(index);
  const std::uint32_t last_id = corpus.rbegin()->first;
  ASSERT_GT(last_id, 4u * 65536);  // several windows

  std::function<std::string(int)> random_expression = [&](int depth) -> std::string {
    auto word = [&] { return "\"" + vocabulary[rng() % vocabulary.size()] + "\""; };
    if (depth == 0 || rng() % 3 == 0) {
      if (rng() % 5 == 0) return "\"" + vocabulary[rng() % vocabulary.size()].substr(0, 1 + rng() % 3) + "\"*";
      return word();
    }
    const char* ops[] = {" AND ", " OR ", " NOT "};
    std::string op = ops[rng() % 3];
    std::string out = "(" + random_expression(depth - 1);
    const int more = op == " NOT " ? 1 : 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < more; ++i) out += op + random_expression(depth - 1);
    return out + ")";
  };
  std::function<bool(const std::set<std::string>&, const WordQuery&)> brute = [&](const auto& words,
                                                                                  const WordQuery& x) -> bool {
    auto each = [&](const WordQuery& p) { return brute(words, p); };
    switch (x.kind) {
      case WordQuery::Kind::Word:
        return words.count(x.word) != 0;
      case WordQuery::Kind::Beginning:
        return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return w.starts_with(x.word); });
      case WordQuery::Kind::All:
        return std::all_of(x.parts.begin(), x.parts.end(), each);
      case WordQuery::Kind::Any:
        return std::any_of(x.parts.begin(), x.parts.end(), each);
      case WordQuery::Kind::Except:
        return each(x.parts[0]) && !each(x.parts[1]);
    }
    return false;
  };

  WordMatcher matcher(*index);
  for (int i = 0; i < 500; ++i) {
    const std::string expression = random_expression(3);
    SCOPED_TRACE(expression);
    auto query = parse_match_expression(expression);
    ASSERT_TRUE(query.has_value()) << query.error();
    std::vector<std::int64_t> want;
    for (const auto& [id, words] : corpus) {
      if (brute(words, *query)) want.push_back(id);
    }
    const std::int64_t after = rng() % last_id, last = after + rng() % last_id;
    const std::int64_t n = 1 + rng() % 20;
    Ids expected;
    for (auto id : want) {
      if (id > after && id <= last && static_cast<std::int64_t>(expected.size()) < n) expected.push_back(id);
    }
    matcher.forget();
    EXPECT_EQ(matcher.ids(expression, after, last, n), expected);
    const auto up_to =
        static_cast<std::uint64_t>(std::count_if(want.begin(), want.end(), [&](auto id) { return id <= last; }));
    const std::uint64_t cap = rng() % 3000;
    auto counted = matcher.count(expression, last, cap);
    ASSERT_TRUE(counted.has_value());
    if (up_to <= cap) {
      EXPECT_EQ(*counted, up_to);
    } else {
      EXPECT_GT(*counted, cap);
    }
    EXPECT_EQ(matcher.count(expression, last, UINT64_MAX), up_to);
    const std::int64_t probe = 1 + rng() % last_id;
    EXPECT_EQ(matcher.has(expression, probe), std::binary_search(want.begin(), want.end(), probe)) << probe;
  }
}

TEST(WordIndexFile, OpensOnlyTheIndexOfItsBuild) {
  TempDir dir;
  const BuildId ours = new_build_id(), theirs = new_build_id();
  ASSERT_NE(ours, theirs);
  EXPECT_EQ(parse_build_id(build_id_text(ours)), ours);
  EXPECT_EQ(build_id_text(ours).size(), 32u);
  for (const char* bad : {"", "00", "0123456789abcdef0123456789abcdeg", "0123456789ABCDEF0123456789ABCDEF"}) {
    EXPECT_FALSE(parse_build_id(bad).has_value()) << bad;
  }
  const std::string catalogue = (dir.path() / "catalogue.db").string();
  const std::string path = word_index_path(catalogue, ours);
  EXPECT_EQ(path, catalogue + ".words-" + build_id_text(ours));
  const Texts texts = edge_texts();
  ASSERT_TRUE(build(path, texts, 1 << 20, ours));
  const auto whole = std::filesystem::file_size(path);

  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;  // done to a copy of the index
    const BuildId* wanted;
    const char* error;  // empty: opens
  } cases[] = {
      {"its own build", [](const std::string&) {}, &ours, ""},
      {"another build", [](const std::string&) {}, &theirs, "belongs to another build of the catalogue"},
      {"missing", [](const std::string& p) { std::filesystem::remove(p); }, &ours, "No such file or directory"},
      {"shorter than a header", [](const std::string& p) { std::filesystem::resize_file(p, 64); }, &ours,
       "not a word index (too short)"},
      {"cut short", [&](const std::string& p) { std::filesystem::resize_file(p, whole / 2); }, &ours,
       "cut short or damaged"},
      {"without the end of its offers", [&](const std::string& p) { std::filesystem::resize_file(p, whole - 8); },
       &ours, "cut short or damaged"},
      {"not an index", [](const std::string& p) { testing::write_file(p, std::string(200, 'x')); }, &ours,
       "not a word index"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string copy = (dir.path() / "copy").string();
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    c.damage(copy);
    auto opened = open_word_index(copy, *c.wanted);
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(opened.has_value()) << opened.error();
      EXPECT_EQ((*opened)->header().build_id, ours);
    } else {
      ASSERT_FALSE(opened.has_value());
      EXPECT_NE(opened.error().find(c.error), std::string::npos) << opened.error();
    }
  }

  // Only the indexes of other builds of this catalogue go: not the kept one, not another file's.
  const std::string old = word_index_path(catalogue, theirs);
  const std::string other = word_index_path(catalogue + "2", theirs);
  testing::write_file(old, "old");
  testing::write_file(other, "other");
  testing::write_file(catalogue + ".words-notanid", "kept");
  EXPECT_EQ(remove_other_word_indexes(catalogue, ours), 1u);
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_TRUE(std::filesystem::exists(catalogue + ".words-notanid"));
}

}  // namespace word_index_test
}  // namespace derevu::catalogue

namespace derevu::catalogue {
namespace word_index_offers_test {

using pricing::LibraryType;
using testing::TempDir;

bool same_offer(const Offer& a, const Offer& b) {
  if (a.type != b.type || a.terms.min_order != b.terms.min_order || a.terms.attrition != b.terms.attrition ||
      a.stock != b.stock || a.tiers.size() != b.tiers.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.tiers.size(); ++i) {
    // The very same double, not one near it: a price sort must order as the stored ladder does.
    if (a.tiers[i].qty != b.tiers[i].qty ||
        std::bit_cast<std::uint64_t>(a.tiers[i].price) != std::bit_cast<std::uint64_t>(b.tiers[i].price)) {
      return false;
    }
  }
  return true;
}

// Ladders of real rows (C49217, C377773, C25804, C1525), and prices no decimal of a few digits gives.
std::vector<Offer> offers() {
  return {
      {LibraryType::Preferred, {626, 1, 0}, 1, {{626, 0.0137}, {5000, 0.0111}}},
      {LibraryType::Basic, {20, 1, 3}, 146437, {{20, 0.014}, {200, 0.0102}, {600, 0.0079}, {4000, 0.0063}}},
      {LibraryType::Basic, {100, 1, 5}, 20580000, {{100, 0.00096}, {1000, 0.00081}}},
      {LibraryType::Extended, {}, 0, {}},
      {LibraryType::Extended, {1, 1, 0}, 7, {{1, 0.1 + 0.2}, {10, 1.0 / 3.0}, {100, 1e-30}, {1000, 123456.789}}},
      {LibraryType::Extended, {-4, 1, -1}, -2, {{-3, 5e300}}},  // read as 0 where no negative is kept
  };
}

// `o` as the column keeps it: no negative order terms, stock or quantities.
Offer as_stored(Offer o) {
  o.terms.min_order = std::max<std::int64_t>(o.terms.min_order, 0);
  o.terms.attrition = std::max<std::int64_t>(o.terms.attrition, 0);
  o.stock = std::max<std::int64_t>(o.stock, 0);
  for (auto& t : o.tiers) t.qty = std::max<std::int64_t>(t.qty, 0);
  return o;
}

TEST(WordIndexOffers, EveryPriceReadsBackAsTheSameDouble) {
  std::string records;
  for (const auto& o : offers()) append_offer(o, records);
  append_no_offer(records);
  const auto* p = reinterpret_cast<const std::uint8_t*>(records.data());
  const auto* end = p + records.size();
  for (const Offer& expected : offers()) {
    Offer got;
    bool known = false;
    p = read_offer(p, end, got, known);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(known);
    EXPECT_TRUE(same_offer(got, as_stored(expected))) << got.tiers.size();
  }
  Offer none;
  bool known = true;
  EXPECT_EQ(read_offer(p, end, none, known), end);
  EXPECT_FALSE(known);

  // A record cut anywhere is refused, never read past its end.
  std::string one;
  append_offer(offers()[1], one);
  for (std::size_t cut = 0; cut < one.size(); ++cut) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(one.data());
    Offer got;
    EXPECT_EQ(read_offer(begin, begin + cut, got, known), nullptr) << cut;
  }
}

// The decimal `to_chars` writes for `price`: its digits as a whole number and its count of
// decimals; nothing when that is no decimal the column keeps.
std::optional<std::pair<std::uint64_t, unsigned>> shortest_decimal(double price) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, price, std::chars_format::fixed);
  std::uint64_t m = 0;
  unsigned k = 0;
  bool fraction = false;
  for (const char* p = buf; p < end; ++p) {
    if (*p == '.') {
      fraction = true;
      continue;
    }
    if (*p < '0' || *p > '9' || m > (std::uint64_t{1} << 53) / 10) return std::nullopt;
    m = m * 10 + static_cast<std::uint64_t>(*p - '0');
    k += fraction ? 1 : 0;
  }
  if (ec != std::errc() || k > 22 || m >= (std::uint64_t{1} << 53)) return std::nullopt;
  return std::pair{m, k};
}

TEST(WordIndexOffers, APriceIsKeptAsTheShortestDecimalThatReadsBack) {
  // Prices of a few decimals as the catalogue has them, edges of the quick way to their decimal,
  // prices of many digits and a negative zero (kept whole); then decimals and doubles drawn at random.
  std::vector<double> prices = {0,
                                0.0137,
                                0.00096,
                                1,
                                5e-9,
                                1e-9,
                                0.1 + 0.2,
                                1.0 / 3,
                                123456.789,
                                999999.999999999,
                                1e6,
                                1e6 + 0.5,
                                4503599627370495.5,
                                1e-10,
                                0.123456789,
                                0.1234567891,
                                99.99,
                                7e-7,
                                -0.0};
  std::mt19937_64 random(31);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t m = random() % 1000000000000ull;
    const int k = static_cast<int>(random() % 13);
    prices.push_back(static_cast<double>(m) / std::pow(10.0, k));
    prices.push_back(std::ldexp(static_cast<double>(random() >> 11), -33));
  }
  for (double price : prices) {
    std::string record;
    append_offer({LibraryType::Extended, {}, 0, {{1, price}}}, record);
    // The type, the terms and stock (0 each), one tier of quantity 1, then the price.
    ASSERT_GE(record.size(), 6u);
    const std::string price_bytes = record.substr(6);
    std::string expected;
    if (auto decimal = shortest_decimal(price);
        decimal && static_cast<double>(decimal->first) / std::pow(10.0, decimal->second) == price) {
      put_varint(expected, decimal->first);
      expected.push_back(static_cast<char>(decimal->second));
    }
    if (!expected.empty()) {
      EXPECT_EQ(price_bytes, expected) << std::setprecision(17) << price;
    } else {
      EXPECT_EQ(static_cast<unsigned char>(price_bytes.at(1)), 255u) << std::setprecision(17) << price;
    }
  }
}

TEST(WordIndexOffers, TheIndexFindsTheOfferOfEachPart) {
  TempDir dir;
  const std::string path = (dir.path() / "words").string();
  WordIndexOptions options;
  options.sync = false;
  auto writer = WordIndexWriter::create(path, options);
  ASSERT_TRUE(writer.has_value()) << writer.error();
  // Ids on both sides of a group's end, a gap across groups, and a part written without an offer.
  const std::vector<Offer> all = offers();
  std::map<std::uint32_t, Offer> written;
  std::uint32_t n = 0;
  for (std::uint32_t id : {1u, 2u, 63u, 64u, 65u, 66u, 200u, 201u, 260u}) {
    std::string record;
    if (id != 65) {
      written[id] = all[n++ % all.size()];
      append_offer(written[id], record);
    }
    ASSERT_TRUE((*writer)->add(id, "word", record).has_value());
  }
  ASSERT_TRUE((*writer)->finish({}).has_value());
  auto index = WordIndex::open(path);
  ASSERT_TRUE(index.has_value()) << index.error();
  for (std::uint32_t id = 0; id <= 300; ++id) {
    Offer got;
    const bool found = (*index)->offer(id, got);
    auto it = written.find(id);
    EXPECT_EQ(found, it != written.end()) << id;
    if (found && it != written.end()) {
      EXPECT_TRUE(same_offer(got, as_stored(it->second))) << id;
    }
  }
}

}  // namespace word_index_offers_test
}  // namespace derevu::catalogue
