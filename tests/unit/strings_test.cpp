#include "util/strings.hpp"

#include <gtest/gtest.h>

namespace derevu::util {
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

TEST(TerminalText, RemovesEveryControlSequenceAndKeepsText) {
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"plain text, newline and tab kept", "a b\tc\nd \xc3\xa9\xe2\x86\x92", "a b\tc\nd \xc3\xa9\xe2\x86\x92"},
      {"SGR colour", "x\x1b[1;31my\x1b[0mz", "xyz"},
      {"clear screen", "a\x1b[2Jb\x1b[Hc", "abc"},
      {"CSI with private parameters", "a\x1b[?1049hb", "ab"},
      {"CSI ended by a non-letter final byte", "a\x1b[1@b\x1b[2~c", "abc"},
      {"CSI cut by a control", "a\x1b[12\nb", "a\nb"},
      {"unterminated CSI at the end", "ab\x1b[12;3", "ab"},
      {"OSC 52 clipboard, BEL-terminated",
       "a\x1b]52;c;aGVsbG8=\x07"
       "b",
       "ab"},
      {"OSC 0 window title, ST-terminated", "a\x1b]0;pwned\x1b\\b", "ab"},
      {"OSC 8 hyperlink", "\x1b]8;;http://evil\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"unterminated OSC swallows the rest", "a\x1b]0;title and more", "a"},
      {"DCS", "a\x1bPq#0;2;0;0;0\x1b\\b", "ab"},
      {"APC, PM and SOS",
       "a\x1b_x\x1b\\b\x1b^y\x07"
       "c\x1bXz\x1b\\d",
       "abcd"},
      {"two-byte escapes: reset, save cursor, charset",
       "a\x1b"
       "cb\x1b"
       "7c\x1b(Bd\x1b#8e",
       "abcde"},
      {"lone ESC at the end", "a\x1b", "a"},
      {"ESC before a control",
       "a\x1b\x07"
       "b",
       "ab"},
      {"carriage return, backspace, bell, NUL, DEL",
       std::string("a\rb\bc\x07"
                   "d\0e\x7f"
                   "f",
                   11),
       "abcdef"},
      {"C1 CSI as a character",
       "a\xc2\x9b"
       "2Jb",
       "ab"},
      {"C1 OSC as a character, ended by C1 ST",
       "a\xc2\x9d"
       "0;t\xc2\x9c"
       "b",
       "ab"},
      {"C1 OSC as a lone byte, ended by BEL",
       "a\x9d"
       "0;t\x07"
       "b",
       "ab"},
      {"other C1 characters",
       "a\xc2\x85"
       "b\xc2\x8d"
       "c",
       "abc"},
      {"lone C1 bytes",
       "a\x85"
       "b\x9b"
       "1mc",
       "abc"},
      {"other ill-formed bytes kept", "a\xff\xc3(b", "a\xff\xc3(b"},
      {"characters next to C1 kept", "\xc2\xa0\xe2\x80\x9c", "\xc2\xa0\xe2\x80\x9c"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminal_text(c.in), c.out);
  }
}

TEST(TerminalText, NoControlSurvivesAnyMixOfPieces) {
  // Every string of up to four pieces: whatever the mix, what is left holds no byte a terminal acts on.
  const std::vector<std::string> pieces = {"\x1b", "[",    "]",  "P", "\\", "\x07", "\xc2", "\x9b",
                                           "\x9d", "\x9c", "1;", "m", "x",  "\n",   "\x80", "\xe2"};
  auto check = [](const std::string& in) {
    const std::string out = terminal_text(in);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto c = static_cast<unsigned char>(out[i]);
      ASSERT_TRUE(c >= 0x20 || c == '\n' || c == '\t') << "control in the output of " << ::testing::PrintToString(in);
      ASSERT_NE(c, 0x7f);
      const Utf8Char ch = decode_utf8(out, i);
      const bool c1 = ch.length > 0 ? (ch.code_point >= 0x80 && ch.code_point <= 0x9f) : (c >= 0x80 && c <= 0x9f);
      ASSERT_FALSE(c1) << "C1 control in the output of " << ::testing::PrintToString(in);
      if (ch.length > 1) i += ch.length - 1;
    }
  };
  for (const auto& a : pieces) {
    for (const auto& b : pieces) {
      for (const auto& c : pieces) {
        for (const auto& d : pieces) check(a + b + c + d);
      }
    }
  }
}

TEST(ClipText, CutsAtAWholeCharacter) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  } cases[] = {
      {"short", 40, "short"},
      {"exactly", 7, "exactly"},
      {"one too long", 11, "one too lon\u2026"},
      {"\xc3\xa9\xc3\xa9", 3, "\xc3\xa9\u2026"},  // not between the two bytes of an é
      {"\xff\xfe\xfd", 2, "\xff\xfe\u2026"},
      {"", 0, ""},
      {"a", 0, "\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clip_text(c.in, c.max), c.out);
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

// The ASCII run at the start, read eight bytes at a time: a byte past it on each side of a word's
// edge, and texts that end inside a word.
TEST(Utf8, AsciiPrefixStopsAtTheFirstHighByte) {
  const std::string ascii = "0123456789abcdefghij";
  EXPECT_EQ(ascii_prefix(""), 0u);
  for (std::size_t size = 0; size <= ascii.size(); ++size) {
    EXPECT_EQ(ascii_prefix(ascii.substr(0, size)), size);
    for (std::size_t at = 0; at < size; ++at) {
      std::string text = ascii.substr(0, size);
      text[at] = '\xc3';
      EXPECT_EQ(ascii_prefix(text), at) << size << "/" << at;
      // A broken sequence anywhere, inside the fast part or after it, is still found.
      EXPECT_FALSE(is_valid_utf8(text)) << size << "/" << at;
    }
  }
  EXPECT_TRUE(is_valid_utf8(ascii + "\xc3\xa9" + ascii));
}

TEST(TrimUnicodeSpace, Table) {
  EXPECT_EQ(trim_unicode_space("  x y \t\n"), "x y");
  EXPECT_EQ(trim_unicode_space("\xc2\xa0\xe3\x80\x80x\xe2\x80\x83"), "x");  // NBSP, ideographic, em space
  EXPECT_EQ(trim_unicode_space(" \xe2\x80\x8b "), "\xe2\x80\x8b");          // zero-width space is not white space
  EXPECT_EQ(trim_unicode_space("   "), "");
  // Ill-formed bytes are no white space: trimming stops there and keeps them.
  EXPECT_EQ(trim_unicode_space(" \xff x \xe2\x80"), "\xff x \xe2\x80");
  EXPECT_EQ(trim_unicode_space("\x80 "), "\x80");
}

TEST(PercentDecode, Table) {
  struct Case {
    const char* in;
    PlusSign plus;
    std::string out;
  } cases[] = {
      {"a%20b+c", PlusSign::Space, "a b c"},
      {"a%20b+c", PlusSign::Kept, "a b+c"},
      {"100%", PlusSign::Space, "100%"},
      {"%zz%4", PlusSign::Space, "%zz%4"},
      {"%C2%B5F", PlusSign::Space,
       "\xc2\xb5"
       "F"},
      {"%2b", PlusSign::Space, "+"},  // an escaped plus is a plus either way
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(percent_decode(c.in, c.plus), c.out);
  }
}

TEST(AsciiCase, LowerAndCompareWithoutCase) {
  EXPECT_EQ(lower_ascii('Q'), 'q');
  EXPECT_EQ(lower_ascii('q'), 'q');
  EXPECT_EQ(lower_ascii('['), '[');                              // the byte after 'Z'
  EXPECT_EQ(lower_ascii('@'), '@');                              // the byte before 'A'
  EXPECT_EQ(lower_ascii("LM317 T\xc3\x89"), "lm317 t\xc3\x89");  // UTF-8 bytes kept: no É -> é
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"HTTP", "http", true},
      {"Sec-Fetch-Site", "sec-fetch-site", true},
      {"", "", true},
      {"meg", "MEG", true},
      {"http", "https", false},
      {"a[", "A{", false},  // "[" and "{" differ by the case bit, but are no letters
      {"\xc3\x89", "\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " ~ " + c.b);
    EXPECT_EQ(iequals(c.a, c.b), c.equal);
  }
  EXPECT_TRUE(iends_with("10KOhms", "ohms"));
  EXPECT_TRUE(iends_with("Hz", "hz"));
  EXPECT_FALSE(iends_with("z", "hz"));
  EXPECT_TRUE(iends_with("x", ""));
}

TEST(Trim, Table) {
  struct Case {
    const char* in;
    const char* blanks;
    std::string out;
  } cases[] = {
      {"  a b \t", " \t", "a b"}, {"\t\t", " \t", ""},    {"", " \t", ""},           {"x", " \t", "x"},
      {" x\r", " \t", "x\r"},     {" x\r", " \t\r", "x"}, {"\nx\n", " \t", "\nx\n"},  // only the bytes asked for
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim(c.in, c.blanks), c.out);
  }
  EXPECT_EQ(trim("  x  "), "x");  // spaces and tabs by default
}

TEST(DecodeUtf8, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t at;
    char32_t code_point;
    std::size_t length;
  } cases[] = {
      {"ASCII", "a", 0, U'a', 1},
      {"two bytes", "\xc2\xb5", 0, U'\u00b5', 2},
      {"three bytes", "x\xe2\x84\xa6", 1, U'\u2126', 3},
      {"four bytes", "\xf0\x9f\x98\x80", 0, U'\U0001f600', 4},
      {"highest", "\xf4\x8f\xbf\xbf", 0, U'\U0010ffff', 4},
      {"stray continuation byte", "\x80", 0, 0, 0},
      {"overlong", "\xc0\xaf", 0, 0, 0},
      {"overlong three bytes", "\xe0\x80\xaf", 0, 0, 0},
      {"surrogate", "\xed\xa0\x80", 0, 0, 0},
      {"above U+10FFFF", "\xf4\x90\x80\x80", 0, 0, 0},
      {"cut off", "\xe2\x84", 0, 0, 0},
      {"lead byte FF", "\xff", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Utf8Char decoded = decode_utf8(c.text, c.at);
    EXPECT_EQ(decoded.length, c.length);
    EXPECT_EQ(decoded.code_point, c.code_point);
  }
}

}  // namespace
}  // namespace derevu::util

namespace derevu::util {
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

TEST(SplitUserinfo, TheLoginComesOutOfTheUrl) {
  struct Case {
    const char* url;
    const char* without;
    const char* userinfo;
  } cases[] = {
      {"http://user:secret@host/data/", "http://host/data/", "user:secret"},
      {"https://user@host:8443/x", "https://host:8443/x", "user"},
      {"https://a%40b:p@ss@host/", "https://host/", "a%40b:p@ss"},  // the last "@" before the path
      {"https://host/a@b/c", "https://host/a@b/c", ""},             // an "@" in the path is no login
      {"https://host?who=a@b", "https://host?who=a@b", ""},
      {"https://:@host/", "https://host/", ":"},
      {"/home/u/dump@2", "/home/u/dump@2", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const UrlLogin login = split_userinfo(c.url);
    EXPECT_EQ(login.url, c.without);
    EXPECT_EQ(login.userinfo, c.userinfo);
  }
}

TEST(ShellWord, QuotedOnlyWhenItMustBe) {
  struct Case {
    const char* text;
    const char* word;
  } cases[] = {
      {"/home/u/.local/share/derevu/catalogue.db", "/home/u/.local/share/derevu/catalogue.db"},
      {"https://mirror.example:8443/data/cache.zip", "https://mirror.example:8443/data/cache.zip"},
      {"/mnt/my dumps", "'/mnt/my dumps'"},
      {"it's", "'it'\\''s'"},
      {"$HOME/x", "'$HOME/x'"},
      {"~/x", "'~/x'"},
      {"", "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_word(c.text), c.word) << c.text;
}

}  // namespace
}  // namespace derevu::util

namespace derevu::util {
namespace {

// Columns as a terminal draws them: wide East Asian characters take two, accents none.
TEST(DisplayWidth, CutsToColumnsNotBytes) {
  struct Case {
    std::string text;
    std::size_t width;   // display_width
    std::size_t cut_to;  // cut_to_width(text, cut_to)
    std::string cut;
  } cases[] = {
      {"", 0, 0, ""},
      {"LM317", 5, 5, "LM317"},
      {"LM317", 5, 4, "LM3\u2026"},
      {"LM317", 5, 1, "\u2026"},
      {"LM317", 5, 0, ""},
      {"\u00b110% 10k\u03a9", 9, 6, "\u00b110% \u2026"},   // ± and Ω take one column each
      {"\u6df1\u5733\u5e02", 6, 5, "\u6df1\u5733\u2026"},  // 深圳市: two columns a character
      {"\u6df1\u5733\u5e02", 6, 4, "\u6df1\u2026"},        // never half a wide character
      {"e\u0301e", 2, 2, "e\u0301e"},                      // a combining accent takes none
      {"\xff\xfe", 2, 2, "\xff\xfe"},                      // an ill-formed byte takes one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(display_width(c.text), c.width);
    EXPECT_EQ(cut_to_width(c.text, c.cut_to), c.cut);
    EXPECT_LE(display_width(cut_to_width(c.text, c.cut_to)), c.cut_to);
  }
}

TEST(EditDistance, CountsASwapOfNeighboursAsOneEdit) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t distance;
  } cases[] = {
      {"", "", 0},    {"search", "search", 0}, {"serach", "search", 1},  {"limt", "limit", 1}, {"-v", "-V", 1},
      {"", "abc", 3}, {"abc", "", 3},          {"kitten", "sitting", 3}, {"ca", "abc", 3},  // a swap is not followed by
                                                                                            // another edit of the same
                                                                                            // letters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edit_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    EXPECT_EQ(edit_distance(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace derevu::util
