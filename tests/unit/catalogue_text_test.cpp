/*
 * Unit tests for the catalogue's text helpers: parsing component values into canonical spellings,
 * cleaning text to ASCII, turning typed keywords into search terms, package size codes, synonyms
 * and part-number keys. The query_matches helper stands in for the full-text index. It splits the
 * output of index_words on whitespace and requires each query term to have at least one
 * alternative among those words. The table-driven tests then check that user spellings reach
 * catalogue spellings in both directions and nothing looser.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "catalogue/text.hpp"

namespace derevu::catalogue {
namespace {

// Stream extraction skips runs of whitespace, so leading, trailing or doubled spaces give no empty
// words, and an empty string gives an empty vector.
std::vector<std::string> split(const std::string& words) {
  std::vector<std::string> out;
  std::istringstream in(words);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The string starts empty, so the list holds only this text's words.
std::vector<std::string> words_of(std::string_view text) {
  std::string out;
  index_words(text, out);
  return split(out);
}

// A query matches a text when every term has an alternative among the text's words (what the
// full-text index does with exact words).
bool query_matches(std::string_view keyword, std::string_view text) {
  auto words = words_of(text);
  auto terms = query_terms(keyword);
  // A keyword of punctuation alone, such as "\"*()", has no terms; without this check all_of over
  // an empty range would match every text.
  if (terms.empty()) return false;
  return std::all_of(terms.begin(), terms.end(), [&](const QueryTerm& term) {
    return std::any_of(term.begin(), term.end(), [&](const std::string& alt) {
      // Exact equality on whole words, which is why "10k" misses a text whose word is "110k".
      return std::find(words.begin(), words.end(), alt) != words.end();
    });
  });
}

// The table shows one spelling per quantity: 0.1uF, 100nF and 100000pF all give "100nf". A decimal
// point becomes p, so 4.7uF gives "4p7uf", and bare drops the unit to "100n".
TEST(ParseValue, CanonicalSpellings) {
  struct Case {
    const char* word;
    const char* with_unit;  // nullptr: not a value
    const char* bare;
  } cases[] = {
      {"100nF", "100nf", "100n"},   {"0.1uF", "100nf", "100n"},   {"100000pF", "100nf", "100n"},
      {"4.7uF", "4p7uf", "4p7u"},   {"4u7", "4p7u", "4p7u"},      {"10k", "10k", "10k"},
      {"10K", "10k", "10k"},        {"10kohm", "10kohm", "10k"},  {"10KOhms", "10kohm", "10k"},
      {"10000R", "10kohm", "10k"},  {"4k7", "4p7k", "4p7k"},      {"2R2", "2p2ohm", "2p2"},
      {"0R", "0ohm", "0"},          {"1Mohm", "1megohm", "1meg"}, {"100mohm", "100mohm", "100m"},
      {"3.3V", "3p3v", "3p3"},      {"3V3", "3p3v", "3p3"},       {"500mA", "500ma", "500m"},
      {"8MHz", "8meghz", "8meg"},   {"8mhz", "8meghz", "8meg"},   {"32.768kHz", "32p768khz", "32p768k"},
      {"1/16W", "62p5mw", "62p5m"}, {"1/4W", "250mw", "250m"},    {"1%", "1pct", "1"},
      {"0.5%", "0p5pct", "0p5"},    {"1000uF", "1mf", "1m"},      {"0603", nullptr, nullptr},
      {"48", nullptr, nullptr},     {"1N4148", nullptr, nullptr}, {"2N7002", nullptr, nullptr},
      {"LQFP", nullptr, nullptr},   {"3.", nullptr, nullptr},     {"10x", nullptr, nullptr},
      {"1/0W", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    auto value = parse_value(c.word);
    if (c.with_unit == nullptr) {
      // The streamed message is evaluated only when the expectation fails, that is only when a
      // value was parsed, so it names the unexpected spelling.
      EXPECT_FALSE(value.has_value()) << value->with_unit;
    } else {
      // ASSERT returns from the whole test, so a missing value ends the loop before the
      // dereferences below.
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(value->with_unit, c.with_unit);
      EXPECT_EQ(value->bare, c.bare);
    }
  }
}

TEST(CleanText, SymbolsBecomeAscii) {
  EXPECT_EQ(clean_text("10kΩ ±1% 4.7µF -40℃~+85°C"), "10kohm  1% 4.7uF -40C +85C");
  EXPECT_EQ(clean_text("１００ｎＦ"), "100nF");         // full-width forms
  EXPECT_EQ(clean_text("圣邦微 (SG)"), "圣邦微  SG ");  // letters of other scripts stay
  EXPECT_EQ(clean_text("a\xff"
                       "b\"c*d"),
            "a b c d");  // bad UTF-8 and syntax become spaces
  EXPECT_EQ(clean_text("10\u2126 5\u03bcH 3\u20133V\uff08x\uff09"), "10ohm 5uH 3-3V x ");  // ohm sign, mu, dash
  // The text that grows most: every two bytes become three.
  EXPECT_EQ(clean_text("\u03a9\u03a9\u03a9\u03a9\u03a9"), "ohmohmohmohmohm");
  // Empty input gives empty output.
  EXPECT_EQ(clean_text(""), "");
}

// What users type must find what catalogues write, and nothing looser.
TEST(SearchWords, QueriesMatchCatalogueSpellings) {
  struct Case {
    const char* keyword;
    const char* text;
    bool matches;
  } cases[] = {
      {"100nF", "50V 0.1uF X7R 0603", true},
      {"0.1uF", "50V 100nF X7R 0603", true},
      {"0.1µF", "50V 100nF X7R 0603", true},
      {"100 nF", "50V 0.1uF X7R", true},
      {"100nF", "50V 10nF X7R", false},
      {"10k", "10kΩ 0603 resistor", true},
      {"10k", "10KOhms ±5% 1/16W", true},
      {"10kΩ", "10000R 0805", true},
      {"10k ohm", "10kΩ 0603", true},
      {"10k", "110kΩ 0603", false},
      {"4.7k", "4k7 resistor", true},
      {"3.3V", "Fixed 3V3 200mA LDO", true},
      {"3V3 LDO", "Fixed 3.3V 1A LDO SOT-223", true},
      {"1/16W", "62.5mW 0402", true},
      {"resistor", "Chip Resistors - Surface Mount", true},
      {"Resistors", "thick film resistor", true},
      {"switch", "Tactile Switches", true},
      {"LQFP-48", "ARM LQFP-48(7x7)", true},
      {"LQFP48", "ARM LQFP-48(7x7)", true},
      {"LQFP-48", "ARM LQFP-64(10x10) 48MHz", false},
      {"SOT-23", "SOT-23-5 LDO", true},
      {"USB-C", "USB-C Type-C receptacle", true},
      {"ESP32-WROOM", "ESP32-WROOM-32E module", true},
      {"1N4148", "1N4148W switching diode", false},
      {"1N4148W", "1N4148W switching diode", true},
      {"AMS1117-3.3", "AMS1117-3.3 SOT-223", true},
      {"±1%", "Thick Film ±1% 0603", true},
      {"1%", "Thick Film ±5% 0603", false},
      {"\"*()", "anything at all", false},
      {"AND", "Tactile switch AND gate", true},
      // Synonyms of the catalogue's words, read the same way on both sides.
      {"USB-C receptacle 16P", "5A 1 Horizontal attachment 16P Female -25℃~+85℃ Type-C SMD USB Connectors", true},
      {"Type-C female", "USB-C receptacle", true},
      {"receptacles", "DC Power Receptacle 2mm", true},
      {"plug", "XLR Male connector", true},
      {"SMT", "SMD(SMT) Tab SPST", true},
      {"tact switch", "12V Tactile Switches", true},
      {"photocoupler", "Transistor output Optocouplers", true},
      {"buck", "Step-down type 4.5V~40V 3A", true},
      // Every spelling of a MOSFET's channel gives its word.
      {"n-channel", "30V 9mΩ@20A,10V 1PCSNChannel PQFN-8(5x6) MOSFETs", true},
      {"N-Channel", "P Channel 20V 1.5A SOT-323 MOSFET", false},
      {"p-channel", "P Channel 20V 1.5A SOT-323 MOSFET", true},
      {"NMOS", "1 N-Channel SOT-23 MOSFETs", true},
  };
  for (const auto& c : cases) {
    // The trace carries both strings, so a failing row of the table can be told apart.
    SCOPED_TRACE(std::string(c.keyword) + " in " + c.text);
    EXPECT_EQ(query_matches(c.keyword, c.text), c.matches);
  }
}

// A four-digit size code inside a package name is emitted as its own word, so "SMD3225-4P" gives
// "3225". Nothing is emitted where the code already stands apart, as in "SMD-7050_4P", or where
// there is none, as in "SOT-23-3".
TEST(SearchWords, PackageNamesGiveTheirSizeCodes) {
  struct Case {
    const char* package;
    std::vector<std::string> words;
  } cases[] = {
      {"SMD3225-4P", {"3225"}}, {"DFN1006-2L", {"1006"}}, {"X3-DFN0603-2", {"0603"}},
      {"UDFN2020-6", {"2020"}}, {"SMD-7050_4P", {}},  // "7050" is a word of its own already
      {"SOT-23-3", {}},         {"LQFP-48(7x7)", {}},     {"HC-49S-SMD", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package);
    std::string out;
    package_words(c.package, out);
    EXPECT_EQ(split(out), c.words);
  }
  // The mapping runs one way: usbc maps to typec, while typec itself has no synonym and gives "".
  EXPECT_EQ(synonym_of("usbc"), "typec");
  EXPECT_EQ(synonym_of("typec"), "");
}

// Every alternative must be non-empty and hold only a-z, 0-9 or bytes of 0x80 and above, so
// quotes, operators, parentheses and upper case never reach the query language.
TEST(SearchWords, QueryTermsHoldOnlyWordCharacters) {
  // Whatever a user types, the terms reach the full-text query language as plain words.
  for (const char* keyword : {"\"LM317\" OR x*", "NEAR(a b)", "a AND -b", "{t}: c", "x^y", "'; DROP TABLE parts"}) {
    SCOPED_TRACE(keyword);
    for (const auto& term : query_terms(keyword)) {
      for (const auto& alt : term) {
        EXPECT_FALSE(alt.empty());
        EXPECT_TRUE(std::all_of(alt.begin(), alt.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80;
        })) << alt;
      }
    }
  }
  EXPECT_TRUE(query_terms("\"*()-").empty());
  // Terms that are equal after lowering collapse into one.
  EXPECT_EQ(query_terms("LM317 lm317").size(), 1u);
}

TEST(PartNumbers, KeysPrefixesAndJlcpcbNumbers) {
  // The key lowers the part number and drops every non-alphanumeric byte, so "TB6612FNG,C,8,EL"
  // gives "tb6612fngc8el".
  EXPECT_EQ(mpn_key("STM32F103C8T6"), "stm32f103c8t6");
  EXPECT_EQ(mpn_key("ESP32-WROOM-32E"), "esp32wroom32e");
  EXPECT_EQ(mpn_key("TB6612FNG,C,8,EL"), "tb6612fngc8el");
  // Prefixes run from two characters up to the whole key, so a six-character key gives five.
  EXPECT_EQ(mpn_prefixes("lm317t"), (std::vector<std::string>{"lm", "lm3", "lm31", "lm317", "lm317t"}));
  // Nine characters would give eight prefixes uncapped, so indexed_prefix_length - 1 entries,
  // starting at length 2, means the longest prefix has indexed_prefix_length characters.
  EXPECT_EQ(mpn_prefixes("stm32f103").size(), indexed_prefix_length - 1);
  EXPECT_TRUE(mpn_prefixes("x").empty());

  struct Case {
    const char* text;
    // A number is accepted with or without one leading C in either case and with spaces around it.
    // A doubled C, trailing letters, empty text and a 13-digit number give no value.
    std::optional<std::int64_t> number;
  } cases[] = {{"C25804", 25804},         {"c25804", 25804},
               {"25804", 25804},          {" C8734 ", 8734},
               {"C", std::nullopt},       {"CC25804", std::nullopt},
               {"C25804A", std::nullopt}, {"LM317", std::nullopt},
               {"", std::nullopt},        {"C1234567890123", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Comparing optionals checks both presence and the number.
    EXPECT_EQ(parse_part_number(c.text), c.number);
  }
}

}  // namespace
}  // namespace derevu::catalogue
