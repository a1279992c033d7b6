/*
 * Checks the JSON helpers: parse_json returns a value or a positioned message, and compact_json
 * and pretty_json write object members in byte order. json_nesting_beyond scans raw text for
 * excessive depth without parsing it, and parse_json itself refuses anything deeper than
 * max_json_depth, or a limit the caller passes. The writers are also checked for their escaping of
 * control characters and invalid UTF-8.
 */
#include "util/json.hpp"

#include <gtest/gtest.h>

namespace derevu::util {
namespace {

// Keys sort bytewise, so "B" precedes "a" and the UTF-8 bytes of é come last. A repeated key keeps
// its later value. Floats stay floats ("1e2" becomes "100.0", and -0.0 survives), and the full
// unsigned and signed 64-bit ranges round-trip. Only quotes, backslashes and control characters
// are escaped; "/" and é are not.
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

// Each level is indented by two spaces and uses ": " between key and value. Empty containers stay
// on one line as "[]" or "{}", and nothing follows the closing brace.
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

// Every failure, including empty input and an invalid UTF-8 byte, names a line, and none passes on
// the library's "[json.exception" prefix.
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

// Writes depth copies of open, then depth copies of close. With "{\"a\":[" each copy adds two
// levels.
std::string nested(std::size_t depth, std::string_view open = "[", std::string_view close = "]") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// The result is the byte offset of the first opener that takes the depth past limit. "[[[[]]]]"
// with limit 3 gives 3, and in {"a":[{"b":[]}]} the fourth opener sits at 11. Depth never goes
// below zero, so in "]]]][[" the second "[" at 5 exceeds 1. Text after an unclosed quote is
// ignored. Openers side by side return to depth zero each time.
TEST(JsonNesting, OnlyBracketsOutsideStringsCount) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::optional<std::size_t> beyond;
  } cases[] = {
      {"flat", R"({"a":1,"b":[1,2]})", 2, std::nullopt},
      {"at the limit", "[[[]]]", 3, std::nullopt},
      {"one past the limit", "[[[[]]]]", 3, 3},
      {"objects and arrays together", R"({"a":[{"b":[]}]})", 3, 11},
      {"brackets inside a string", R"(["[[[[{{{{"])", 1, std::nullopt},
      {"escaped quotation mark keeps the string open", R"(["\"[[[["])", 1, std::nullopt},
      {"escaped backslash closes the string", R"(["\\",[[]]])", 2, 7},
      {"stray closers do not lower the count below zero", "]]]][[", 1, 5},
      {"unterminated string", R"([")" + std::string(10, '['), 1, std::nullopt},
      {"not JSON at all", "<html>[[", 1, 7},
      {"empty", "", 0, std::nullopt},
      {"more openers than the limit, side by side", "[][][]{}", 2, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_nesting_beyond(c.text, c.limit), c.beyond);
  }
}

TEST(JsonNesting, TheReaderRefusesWhatIsDeeperThanItsLimit) {
  // Exactly max_json_depth levels parse, whether as arrays or as max_json_depth / 2 object-array
  // pairs.
  EXPECT_TRUE(parse_json(nested(max_json_depth)).has_value());
  EXPECT_TRUE(parse_json(nested(max_json_depth / 2, "{\"a\":[", "]}")).has_value());

  struct Case {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"one level too deep", nested(max_json_depth + 1),
       "parse error at line 1, column 129: nesting deeper than 128 levels"},
      {"200,000 levels", nested(200000), "parse error at line 1, column 129: nesting deeper than 128 levels"},
      {"objects, on a later line", "\n  " + nested(65, "{\"k\":[", "]}"),
       "parse error at line 2, column 387: nesting deeper than 128 levels"},
      {"too deep and unfinished", std::string(300, '['),
       "parse error at line 1, column 129: nesting deeper than 128 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_json(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), c.error);
  }
  // A caller that wraps a value in one more level may allow one more.
  EXPECT_TRUE(parse_json("[" + nested(max_json_depth) + "]", max_json_depth + 1).has_value());
}

TEST(JsonModel, ThePrettyFormEscapesC1Controls) {
  const Json value = {{"q",
                       "a\xc2\x9b"
                       "2J\xc2\x9d"
                       "0;x\xc2\x9c\xc2\xa0\u00e9"}};
  const std::string pretty = pretty_json(value);
  EXPECT_EQ(pretty, "{\n  \"q\": \"a\\u009b2J\\u009d0;x\\u009c\xc2\xa0\xc3\xa9\"\n}");
  EXPECT_EQ(*parse_json(pretty), value);
  EXPECT_EQ(compact_json(value),
            "{\"q\":\"a\xc2\x9b"
            "2J\xc2\x9d"
            "0;x\xc2\x9c\xc2\xa0\xc3\xa9\"}");
}

// The invalid byte 0xFF is written as the UTF-8 form of U+FFFD (EF BF BD) instead of making the
// writer throw.
TEST(JsonModel, WritersNeverThrowOnInvalidUtf8) {
  Json value = {{"keyword", std::string("a\xff")}};
  EXPECT_EQ(compact_json(value), "{\"keyword\":\"a\xef\xbf\xbd\"}");
  EXPECT_NO_THROW(pretty_json(value));
}

}  // namespace
}  // namespace derevu::util
