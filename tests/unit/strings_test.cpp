#include "util/strings.hpp"

#include <gtest/gtest.h>

namespace derevu {
namespace {

TEST(StripAnsi, Table) {
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"colour sequences dropped", "x\x1b[1;31my\x1b[0mz", "xyz"},
      {"plain text kept", "plain", "plain"},
      {"ESC not followed by [ kept",
       "a\x1b"
       "xb",
       "a\x1bxb"},
      {"trailing ESC kept", "a\x1b", "a\x1b"},
      {"unterminated sequence dropped", "ab\x1b[12;3", "ab"},
      {"non-ASCII kept", "\xc3\xa9\x1b[2m\xe2\x86\x92", "\xc3\xa9\xe2\x86\x92"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(strip_ansi(c.in), c.out);
  }
}

TEST(ParseDecimal, Table) {
  struct Case {
    std::string in;
    unsigned long long max;
    std::optional<unsigned long long> out;
  } cases[] = {
      {"0", 4294967295ULL, 0},
      {"10", 4294967295ULL, 10},
      {"4294967295", 4294967295ULL, 4294967295ULL},
      {"4294967296", 4294967295ULL, {}},
      {"010", 65535, 10},
      {"0x10", 65535, {}},
      {"", 65535, {}},
      {"+5", 65535, {}},
      {" 5", 65535, {}},
      {"-1", 65535, {}},
      {"ten", 65535, {}},
      {"65536", 65535, {}},
      {"99999999999999999999999", 65535, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parse_decimal(c.in, c.max), c.out);
  }
}

TEST(Utf8, ValidityAndLossyDecoding) {
  EXPECT_TRUE(is_valid_utf8("a\xc3\xa9\xe2\x86\x92\xf0\x9f\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xe2\x86"));      // truncated
  EXPECT_EQ(utf8_lossy("a\xffz"), "a\xef\xbf\xbdz");
  EXPECT_EQ(utf8_lossy("a\xe2\x86z"), "a\xef\xbf\xbdz");  // one replacement for the maximal subpart
}

TEST(TrimUnicodeSpace, Table) {
  EXPECT_EQ(trim_unicode_space("  x y \t\n"), "x y");
  EXPECT_EQ(trim_unicode_space("\xc2\xa0\xe3\x80\x80x\xe2\x80\x83"), "x");  // NBSP, ideographic, em space
  EXPECT_EQ(trim_unicode_space(" \xe2\x80\x8b "), "\xe2\x80\x8b");          // zero-width space is not white space
  EXPECT_EQ(trim_unicode_space("   "), "");
}

TEST(PercentDecode, Table) {
  EXPECT_EQ(percent_decode("a%20b+c", true), "a b c");
  EXPECT_EQ(percent_decode("a%20b+c", false), "a b+c");
  EXPECT_EQ(percent_decode("100%", true), "100%");
  EXPECT_EQ(percent_decode("%zz%4", true), "%zz%4");
  EXPECT_EQ(percent_decode("%C2%B5F", true),
            "\xc2\xb5"
            "F");
}

}  // namespace
}  // namespace derevu

namespace derevu {
namespace {

TEST(GroupThousands, Table) {
  struct Case {
    unsigned long long n;
    const char* text;
  } cases[] = {{0, "0"},
               {999, "999"},
               {1000, "1,000"},
               {123456, "123,456"},
               {1234567, "1,234,567"},
               {18446744073709551615ULL, "18,446,744,073,709,551,615"}};
  for (const auto& c : cases) EXPECT_EQ(group_thousands(c.n), c.text) << c.n;
}

}  // namespace
}  // namespace derevu
