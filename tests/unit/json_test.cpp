#include "util/json.hpp"

#include <gtest/gtest.h>

namespace derevu::util {
namespace {

TEST(JsonModel, CompactFormsOfParsedText) {
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"members sorted by byte order", R"({"b":1,"a":2,"B":3,"\u00e9":4})", "{\"B\":3,\"a\":2,\"b\":1,\"\xc3\xa9\":4}"},
      {"later duplicate wins", R"({"a":1,"a":2})", R"({"a":2})"},
      {"float keeps its nature", "[2.0, 1.50, 1e2, -0.0]", "[2.0,1.5,100.0,-0.0]"},
      {"integers up to 2^64-1 unchanged", "[18446744073709551615, -9223372036854775808, 0]",
       "[18446744073709551615,-9223372036854775808,0]"},
      {"only required escapes", R"(["a/b","\u00e9","q\"b\\","\u0001"])",
       "[\"a/b\",\"\xc3\xa9\",\"q\\\"b\\\\\",\"\\u0001\"]"},
      {"nested sorted", R"({"z":{"y":[],"x":{}},"a":null})", R"({"a":null,"z":{"x":{},"y":[]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_json(c.in);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(compact_json(*parsed), c.out);
  }
}

TEST(JsonModel, PrettyForm) {
  auto parsed = parse_json(R"({"total":7,"components":[{"b":1,"a":[]},2],"query":"LM317","o":{}})");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(pretty_json(*parsed),
            "{\n"
            "  \"components\": [\n"
            "    {\n"
            "      \"a\": [],\n"
            "      \"b\": 1\n"
            "    },\n"
            "    2\n"
            "  ],\n"
            "  \"o\": {},\n"
            "  \"query\": \"LM317\",\n"
            "  \"total\": 7\n"
            "}");
  EXPECT_EQ(pretty_json(Json::array()), "[]");
  EXPECT_EQ(pretty_json(Json("x")), "\"x\"");
}

TEST(JsonModel, ParseErrorsNameThePosition) {
  struct Case {
    const char* name;
    std::string in;
  } cases[] = {
      {"html", "<html>"}, {"trailing token", "{} x"}, {"empty", ""}, {"open brace", "{"}, {"bad utf8", "\"\xff\""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_json(c.in);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_NE(parsed.error().find("line 1"), std::string::npos) << parsed.error();
    EXPECT_EQ(parsed.error().find("[json.exception"), std::string::npos) << parsed.error();
  }
}

TEST(JsonModel, WritersNeverThrowOnInvalidUtf8) {
  Json value = {{"keyword", std::string("a\xff")}};
  EXPECT_EQ(compact_json(value), "{\"keyword\":\"a\xef\xbf\xbd\"}");
  EXPECT_NO_THROW(pretty_json(value));
}

}  // namespace
}  // namespace derevu::util
