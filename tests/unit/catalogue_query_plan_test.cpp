#include <gtest/gtest.h>

#include "catalogue/query_plan.hpp"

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
  struct Case {
    const char* category;
    std::optional<std::string> subcategory;
    std::vector<std::string> tokens;
  } cases[] = {
      {"Resistors", std::nullopt, {"t2"}},
      {"resistors ", std::nullopt, {"t2"}},
      {"Resistors", "Resistor Networks & Arrays", {"s4"}},
      {"Resistors", "networks", {"s4"}},                      // part of a subcategory name
      {"Resistors", "", {"t2"}},                              // empty subcategory: none
      {"Resistors", "USB Connectors", {}},                    // not under that category
      {"USB Connectors", std::nullopt, {"s5"}},               // a second-level name alone
      {"capacitors - smd", std::nullopt, {"s1"}},             // part of a name
      {"SMD", std::nullopt, {"s1", "s2"}},
      {"Diodes", std::nullopt, {}},
      {"", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.category) + " / " + c.subcategory.value_or("-"));
    EXPECT_EQ(resolve_category(table, c.category, c.subcategory).tokens, c.tokens);
  }
  EXPECT_EQ(resolve_category(table, "Capacitors", std::nullopt).ids, (std::set<std::int64_t>{1, 2}));
}

TEST(MatchExpression, BuiltFromWordsOnly) {
  CategoryFilter filter{{"t2", "s5"}, {3, 4, 5}};
  CategoryFilter nothing;
  struct Case {
    const char* name;
    std::vector<QueryTerm> terms;
    const CategoryFilter* filter;
    const char* expression;
  } cases[] = {
      {"one word", {{"lm317"}}, nullptr, R"({t m} : (("lm317")))"},
      {"alternatives and words", {{"100nf", "0p1uf"}, {"0603"}}, nullptr,
       R"({t m} : (("100nf" OR "0p1uf") AND ("0603")))"},
      {"long part-number word matches as prefix", {{"stm32f103"}}, nullptr, R"({t m} : (("stm32f103"*)))"},
      {"long plain word does not", {{"capacitor"}}, nullptr, R"({t m} : (("capacitor")))"},
      {"with categories", {{"10k"}}, &filter, R"({t m} : (("10k")) AND {c} : ("t2" OR "s5"))"},
      {"categories alone", {}, &filter, R"({c} : ("t2" OR "s5"))"},
      {"unknown category matches nothing", {{"10k"}}, &nothing, ""},
      {"nothing at all", {}, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(match_expression(c.terms, c.filter), c.expression);
  }
}

TEST(PlanSearch, StepsForEachKindOfKeyword) {
  auto plan = plan_search("C25804", nullptr);
  EXPECT_EQ(plan.part_number, 25804);
  EXPECT_EQ(plan.exact_mpn, "c25804");
  EXPECT_EQ(plan.prefix_match, R"({m} : "c25804")");
  EXPECT_TRUE(plan.long_prefix.empty());

  plan = plan_search("STM32F103", nullptr);
  EXPECT_FALSE(plan.part_number.has_value());
  EXPECT_TRUE(plan.prefix_match.empty());
  EXPECT_EQ(plan.long_prefix, "stm32f103");
  EXPECT_EQ(plan.long_prefix_match, R"({m} : "stm32f")");
  EXPECT_EQ(plan.words_match, R"({t m} : (("stm32f103"*)))");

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
