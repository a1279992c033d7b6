#include <gtest/gtest.h>

#include "catalogue/search/query_plan.hpp"

namespace derevu::catalogue {
namespace {

const std::vector<CategoryEntry> table = {
    {1, 1, "Capacitors", "Aluminum Electrolytic Capacitors - SMD", 10, 4},
    {2, 1, "Capacitors", "Multilayer Ceramic Capacitors MLCC - SMD/SMT", 50, 30},
    {3, 2, "Resistors", "Chip Resistor - Surface Mount", 70, 60},
    {4, 2, "Resistors", "Resistor Networks & Arrays", 5, 5},
    {5, 3, "Connectors", "USB Connectors", 8, 2},
};

TEST(ResolveCategory, NamesToIndexWords) {
  const std::string t2 = std::string(top_category_mark) + "2";
  auto s = [](int id) { return std::string(category_mark) + std::to_string(id); };
  struct Case {
    const char* category;
    std::optional<std::string> subcategory;
    std::vector<std::string> tokens;
  } cases[] = {
      {"Resistors", std::nullopt, {t2}},
      {"resistors ", std::nullopt, {t2}},
      {"Resistors", "Resistor Networks & Arrays", {s(4)}},
      {"Resistors", "networks", {s(4)}},           // part of a subcategory name
      {"Resistors", "", {t2}},                     // empty subcategory: none
      {"Resistors", "USB Connectors", {}},         // not under that category
      {"USB Connectors", std::nullopt, {s(5)}},    // a second-level name alone
      {"capacitors - smd", std::nullopt, {s(1)}},  // part of a name
      {"SMD", std::nullopt, {s(1), s(2)}},
      {"Diodes", std::nullopt, {}},
      {"", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.category) + " / " + c.subcategory.value_or("-"));
    EXPECT_EQ(resolve_category(table, c.category, c.subcategory).tokens, c.tokens);
  }
  EXPECT_EQ(resolve_category(table, "Capacitors", std::nullopt).ids, (std::set<std::int64_t>{1, 2}));
}

TEST(AnyWord, QuotedAndJoinedByOr) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "()"},
      {{"0603"}, R"(("0603"))"},
      {{"\u00a7s4", "10k", "x"}, "(\"\u00a7s4\" OR \"10k\" OR \"x\")"},
  };
  for (const auto& [words, expression] : cases) EXPECT_EQ(any_word(words), expression);
}

TEST(MatchExpression, BuiltFromWordsOnly) {
  const std::string mark(prefix_mark);
  CategoryFilter filter{{"\u00a7t2", "\u00a7s5"}, {3, 4, 5}};
  CategoryFilter nothing;
  struct Case {
    const char* name;
    std::vector<QueryTerm> terms;
    const CategoryFilter* filter;
    std::string expression;
  } cases[] = {
      {"a short word is also a part-number beginning", {{"lm317"}}, nullptr, "(\"lm317\" OR \"" + mark + "lm317\")"},
      {"values and numbers are whole words",
       {{"100nf", "0p1uf"}, {"0603"}, {"3p6kohm"}},
       nullptr,
       "(\"100nf\" OR \"0p1uf\") AND (\"0603\") AND (\"3p6kohm\")"},
      {"a short plain word may begin a part number", {{"ldo"}}, nullptr, "(\"ldo\" OR \"" + mark + "ldo\")"},
      {"an MPN word starting with digits", {{"74hc595d"}}, nullptr, "(\"74hc595d\"*)"},
      {"a long part-number word matches as prefix", {{"stm32f103"}}, nullptr, "(\"stm32f103\"*)"},
      {"a long plain word matches as itself", {{"capacitor"}}, nullptr, "(\"capacitor\")"},
      {"with categories", {{"capacitor"}}, &filter, "(\"capacitor\") AND (\"\u00a7t2\" OR \"\u00a7s5\")"},
      {"categories alone", {}, &filter, "(\"\u00a7t2\" OR \"\u00a7s5\")"},
      {"unknown category matches nothing", {{"10k"}}, &nothing, ""},
      {"nothing at all", {}, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(match_expression(c.terms, c.filter), c.expression);
  }
}

TEST(MatchExpression, PrefixOfFewWordsAskedWordByWord) {
  // The index's words by prefix; nullopt stands for "too many".
  const PrefixWords expand = [](std::string_view prefix) -> std::optional<std::vector<std::string>> {
    if (prefix == "5x5p4mm") return std::vector<std::string>{"5x5p4mm"};
    if (prefix == "stm32f103") return std::vector<std::string>{"stm32f103c8t6", "stm32f103rbt6"};
    if (prefix == "rc0402fr") return std::nullopt;
    return std::vector<std::string>{};
  };
  struct Case {
    const char* name;
    std::vector<QueryTerm> terms;
    std::string expression;
  } cases[] = {
      {"one word", {{"10uf"}, {"5x5p4mm"}}, "(\"10uf\") AND (\"5x5p4mm\")"},
      {"several words", {{"stm32f103"}}, "(\"stm32f103c8t6\" OR \"stm32f103rbt6\")"},
      {"too many: the prefix", {{"rc0402fr"}}, "(\"rc0402fr\"*)"},
      {"none: the prefix, which matches nothing", {{"zz9999zz"}}, "(\"zz9999zz\"*)"},
      {"words that are not prefixes are not looked up",
       {{"lm317"}, {"0603"}},
       "(\"lm317\" OR \"" + std::string(prefix_mark) + "lm317\") AND (\"0603\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(match_expression(c.terms, nullptr, &expand), c.expression);
  }
  EXPECT_EQ(plan_search("STM32F103", nullptr, &expand).words_match, "(\"stm32f103c8t6\" OR \"stm32f103rbt6\")");
}

TEST(PlanSearch, StepsForEachKindOfKeyword) {
  auto plan = plan_search("C25804", nullptr);
  EXPECT_EQ(plan.part_number, 25804);
  EXPECT_EQ(plan.exact_mpn, "c25804");
  EXPECT_EQ(plan.prefix_match, "\"" + std::string(prefix_mark) + "c25804\"");
  EXPECT_TRUE(plan.long_prefix.empty());

  plan = plan_search("STM32F103", nullptr);
  EXPECT_FALSE(plan.part_number.has_value());
  EXPECT_TRUE(plan.prefix_match.empty());
  EXPECT_EQ(plan.long_prefix, "stm32f103");
  EXPECT_EQ(plan.long_prefix_match, "\"" + std::string(prefix_mark) + "stm32f\"");
  EXPECT_EQ(plan.words_match, "(\"stm32f103\"*)");

  plan = plan_search("100nF 0603", nullptr);
  EXPECT_TRUE(plan.prefix_match.empty());  // several chunks: no part-number prefix step
  EXPECT_TRUE(plan.long_prefix.empty());
  EXPECT_EQ(plan.exact_mpn, "100nf0603");

  CategoryFilter nothing;
  plan = plan_search("C25804", &nothing);
  EXPECT_FALSE(plan.part_number.has_value());
  EXPECT_TRUE(plan.exact_mpn.empty());
  EXPECT_TRUE(plan.words_match.empty());

  EXPECT_EQ(prefix_end("stm32f1"), "stm32f2");
  EXPECT_EQ(prefix_end("abz"), "ab{");
}

}  // namespace
}  // namespace derevu::catalogue
