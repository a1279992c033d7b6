/*
 * Checks how a backend answer, already parsed as JSON, becomes the text shown to the user: the
 * one-line summary, the notice for answers from a sample catalogue, and the parts table. Every
 * reader here works from the parsed answer alone and copes with any shape: a member of the wrong
 * type, a null or a non-object answer gives a shorter line or no output, never an error. Text from
 * the backend reaches the output with its terminal escape sequences removed, and only the
 * program's own tag is coloured in the terminal form.
 */
#include "query/queries.hpp"

#include <gtest/gtest.h>

namespace derevu::query {
namespace {

// The count shown is the size of the components array, or 0 if that member is missing or not an
// array. The total comes from count, and from total only when count is missing altogether. It must
// be a non-negative whole number: 7.0, "5", -1 and null all give no total. The label is query,
// else category, and a null query still blocks the fall-back.
TEST(SummaryLine, CountTotalAndLabelRules) {
  struct Case {
    const char* name;
    const char* answer;
    std::string line;
  } cases[] = {
      {"count and query", R"({"components":[1,2,3],"count":120,"query":"LM317"})",
       "OK: 3 components (showing 3, total 120) (LM317)\n"},
      {"total when count absent", R"({"components":[1,2,3],"total":7,"query":"q"})",
       "OK: 3 components (showing 3, total 7) (q)\n"},
      {"float count gives no total", R"({"components":[1,2,3],"count":7.0,"total":7})", "OK: 3 components ()\n"},
      {"null count does not fall back", R"({"components":[1,2,3],"count":null,"total":7})", "OK: 3 components ()\n"},
      {"negative count", R"({"components":[],"count":-1})", "OK: 0 components ()\n"},
      {"string count", R"({"components":[],"count":"5"})", "OK: 0 components ()\n"},
      {"category as label", R"({"components":[1],"category":"Resistors"})", "OK: 1 components (Resistors)\n"},
      {"null query does not fall back", R"({"components":[1],"query":null,"category":"C"})", "OK: 1 components ()\n"},
      {"no components member", R"({"count":4})", "OK: 0 components (showing 0, total 4) ()\n"},
      {"components not an array", R"({"components":{"a":1}})", "OK: 0 components ()\n"},
      {"array answer", R"([1,2])", "OK: 0 components ()\n"},
      {"the backend's escapes are removed from the label",
       "{\"query\":\"a\\u001b[31mb\\u001b]0;title\\u0007\\u009b2Jc\"}", "OK: 0 components (abc)\n"},
      {"huge total", R"({"count":18446744073709551615})",
       "OK: 0 components (showing 0, total 18446744073709551615) ()\n"},
      // Members only the local backend sends; without them the line is the one above.
      {"a count it stopped at", R"({"components":[1],"count":10000,"count_is_lower_bound":true,"query":"R"})",
       "OK: 1 components (showing 1, total 10,000+) (R)\n"},
      {"an exact count", R"({"components":[1],"count":10000,"count_is_lower_bound":false,"query":"R"})",
       "OK: 1 components (showing 1, total 10000) (R)\n"},
      {"a lower bound that is not true", R"({"components":[1],"count":12,"count_is_lower_bound":"yes"})",
       "OK: 1 components (showing 1, total 12) ()\n"},
      {"a partial price sort", R"({"components":[1,2],"count":40,"sort_is_partial":true,"query":"C"})",
       "OK: 2 components (showing 2, total 40; sorted by price among the best-stocked matches only) (C)\n"},
      {"both", R"({"components":[1],"count":1000,"count_is_lower_bound":true,"sort_is_partial":true})",
       "OK: 1 components (showing 1, total 1,000+; sorted by price among the best-stocked matches only) ()\n"},
      {"a partial sort without a total", R"({"components":[1],"sort_is_partial":true})",
       "OK: 1 components (sorted by price among the best-stocked matches only) ()\n"},
  };
  // Each case is parsed first, so summary_line gets a JSON value, here in the plain form with no
  // colour.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary_line(util::Json::parse(c.answer), status::LineForm::Plain), c.line);
  }
}

// The tag "OK:" is wrapped in green, bold and reset sequences. The rest of the line matches the
// plain form.
TEST(SummaryLine, TerminalForm) {
  EXPECT_EQ(summary_line(util::Json::parse(R"({"components":[1],"count":2,"query":"x"})"), status::LineForm::Terminal),
            "\x1b[32m\x1b[1mOK:\x1b[0m 1 components (showing 1, total 2) (x)\n");
  // Only the tag is coloured: the label is the backend's text.
  EXPECT_EQ(summary_line(util::Json::parse("{\"query\":\"\\u001b]52;c;eA==\\u0007x\\u001b[2J\"}"),
                         status::LineForm::Terminal),
            "\x1b[32m\x1b[1mOK:\x1b[0m 0 components (x)\n");
}

// A notice is given only when catalogue is an object whose sample member is the JSON literal true.
// The part count appears with thousands separators, and without a count the notice says "a sample
// catalogue". An array answer gets no notice, even if its element would qualify.
TEST(SampleNotice, OnlyForAnswersFromTheSample) {
  struct Case {
    const char* answer;
    std::optional<std::string> start;  // how the notice begins; none: no notice
  } cases[] = {
      {R"({"components":[],"catalogue":{"sample":true,"parts":293}})",
       "these results come from the 293-part sample catalogue built into derevu"},
      {R"({"catalogue":{"sample":true,"parts":12000}})", "these results come from the 12,000-part sample"},
      {R"({"catalogue":{"sample":true}})", "these results come from a sample catalogue"},
      {R"({"catalogue":{"sample":false,"parts":293}})", std::nullopt},
      {R"({"catalogue":{"sample":"true"}})", std::nullopt},
      {R"({"catalogue":"sample"})", std::nullopt},
      {R"({"components":[]})", std::nullopt},
      {R"([{"catalogue":{"sample":true}}])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto notice = sample_notice(util::Json::parse(c.answer));
    // Asserting that both sides agree first keeps the dereferences below from touching an empty
    // optional.
    ASSERT_EQ(notice.has_value(), c.start.has_value());
    if (!notice) continue;
    EXPECT_TRUE(notice->starts_with(*c.start)) << *notice;
    // Each notice, whatever its opening, must name the update command.
    EXPECT_NE(notice->find("'derevu update'"), std::string::npos) << *notice;
  }
}

// The columns come from the record members, and a missing member leaves its cell blank. Library
// types are shortened to Ext and Pref, and stock is right-aligned with separators. A stock that is
// not a number, like "n/a", is shown as it stands.
TEST(PartsTable, ColumnsFromTheRecords) {
  const auto answer = util::Json::parse(R"({"components":[
      {"mouser_pn":"C14663","mpn":"CC0603KRX7R9BB104","package":"0603","library_type":"Basic",
       "stock":4000000,"unit_price":0.0021,"description":"100nF 50V X7R",
       "order":{"unit_price":0.0019,"quantity":500}},
      {"mouser_pn":"C1","mpn":"X","package":"0402","library_type":"Extended","stock":"n/a",
       "description":"no order member"},
      {"mouser_pn":"C2","library_type":"Preferred","stock":12}]})");
  struct Case {
    const char* name;
    std::optional<std::uint64_t> quantity;
    std::optional<std::size_t> width;
    std::string table;
  } cases[] = {
      {"unit prices, whole cells", std::nullopt, std::nullopt,
       "JLCPCB  MPN                Package  Type       Stock   Price  Description\n"
       "C14663  CC0603KRX7R9BB104  0603     Basic  4,000,000  0.0021  100nF 50V X7R\n"
       "C1      X                  0402     Ext          n/a          no order member\n"
       "C2                                  Pref          12\n"},
      {"the price at the quantity; a part not priced shows a dash", 500, std::nullopt,
       "JLCPCB  MPN                Package  Type       Stock  Price@500  Description\n"
       "C14663  CC0603KRX7R9BB104  0603     Basic  4,000,000     0.0019  100nF 50V X7R\n"
       "C1      X                  0402     Ext          n/a          -  no order member\n"
       "C2                                  Pref          12          -\n"},
      {"a narrow screen: descriptions this short stay whole, the MPN gives way to its floor", std::nullopt, 60,
       "JLCPCB  MPN           Package  Type       Stock   Price  Description\n"
       "C14663  CC0603KRX7R\u2026  0603     Basic  4,000,000  0.0021  100nF 50V X7R\n"
       "C1      X             0402     Ext          n/a          no order member\n"
       "C2                             Pref          12\n"},
  };
  // Case two: with a quantity of 500, the header becomes Price@500 and the cell takes the order
  // member's unit_price (0.0019 rather than 0.0021). Records without an order get a dash. Case
  // three: at 60 columns the MPN is cut to "CC0603KRX7R…" while the short descriptions stay whole.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parts_table(answer, c.quantity, c.width, status::TableStyle::Plain), c.table);
  }
  // Nothing to show: no table at all (the summary line says 0 components).
  for (const char* empty : {R"({"components":[]})", R"({"count":3})", R"([1])"}) {
    // An empty components array, a missing one, or an array answer gives an empty string even with
    // 80 columns to fill.
    EXPECT_EQ(parts_table(util::Json::parse(empty), std::nullopt, 80, status::TableStyle::Plain), "") << empty;
  }
}

}  // namespace
}  // namespace derevu::query
