#include "query/queries.hpp"

#include <gtest/gtest.h>

namespace derevu::query {
namespace {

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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary_line(util::Json::parse(c.answer), status::LineForm::Plain), c.line);
  }
}

TEST(SummaryLine, TerminalForm) {
  EXPECT_EQ(summary_line(util::Json::parse(R"({"components":[1],"count":2,"query":"x"})"), status::LineForm::Terminal),
            "\x1b[32m\x1b[1mOK:\x1b[0m 1 components (showing 1, total 2) (x)\n");
  // Only the tag is coloured: the label is the backend's text.
  EXPECT_EQ(summary_line(util::Json::parse("{\"query\":\"\\u001b]52;c;eA==\\u0007x\\u001b[2J\"}"),
                         status::LineForm::Terminal),
            "\x1b[32m\x1b[1mOK:\x1b[0m 0 components (x)\n");
}

}  // namespace
}  // namespace derevu::query
