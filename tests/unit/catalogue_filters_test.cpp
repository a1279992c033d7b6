// The comparison grammar of the keyword, the index words that answer a range, and the minimum order
// and losses a dump states: pure functions, by tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "catalogue/import/dump_sqlite.hpp"
#include "catalogue/search/filter_plan.hpp"
#include "catalogue/search/filters.hpp"

namespace derevu::catalogue {
namespace {

// NaN marks a missing bound in the tables below. The loops test it with std::isnan, because NaN
// never compares equal.
constexpr double none = std::numeric_limits<double>::quiet_NaN();

// parse_keyword_filters pulls comparison words out of a keyword and returns the remaining text. A
// word is an optional parameter name, an operator (>=, the single-sign form, <=, >, <, = or ==)
// and a value, or a range a..b whose unit may appear on the high end only. Units come back
// lowercase (ohm, f, pct, a, hz) after reading prefixes and forms like 3V3, 4k7 and 1/4W. A named
// parameter without a unit takes its own, so VDS>=30 is volts and tolerance<=1 is pct. "=" sets
// both bounds, and a strict operator clears that bound's inclusive flag.
TEST(KeywordFilters, Grammar) {
  struct Case {
    const char* word;
    std::optional<Param> param;
    const char* unit;
    double low, high;  // NaN: no bound
    bool low_inclusive, high_inclusive;
  } cases[] = {
      {">=25V", std::nullopt, "v", 25, none, true, true},
      {"≥25V", std::nullopt, "v", 25, none, true, true},
      {"<=1%", std::nullopt, "pct", none, 1, true, true},
      {">10uF", std::nullopt, "f", 10e-6, none, false, true},
      {">10µF", std::nullopt, "f", 10e-6, none, false, true},
      {"<100mA", std::nullopt, "a", none, 0.1, true, false},
      {"=3.3V", std::nullopt, "v", 3.3, 3.3, true, true},
      {"==3V3", std::nullopt, "v", 3.3, 3.3, true, true},
      {">=10kΩ", std::nullopt, "ohm", 10000, none, true, true},
      {"<=1/4W", std::nullopt, "w", none, 0.25, true, true},
      {"4.7uF..22uF", std::nullopt, "f", 4.7e-6, 22e-6, true, true},
      {"4.7..22uF", std::nullopt, "f", 4.7e-6, 22e-6, true, true},
      {"8MHz..16MHz", std::nullopt, "hz", 8e6, 16e6, true, true},
      {"vds>=30V", Param::Vds, "v", 30, none, true, true},
      {"VDS>=30", Param::Vds, "v", 30, none, true, true},
      {"output_voltage=3.3V", Param::OutputVoltage, "v", 3.3, 3.3, true, true},
      {"tolerance<=1", Param::Tolerance, "pct", none, 1, true, true},
      {"resistance=4k7", Param::Resistance, "ohm", 4700, 4700, true, true},
      {"capacitance=1uF..10uF", Param::Capacitance, "f", 1e-6, 10e-6, true, true},
      {"id>2A", Param::DrainCurrent, "a", 2, none, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // The plain words around the filter check that it is removed and that the rest joins as "0603
    // LDO" with a single space.
    auto parsed = parse_keyword_filters(std::string("0603 ") + c.word + " LDO");
    // The same with a space after the operator (and before it, after a name): one filter.
    std::string spaced = c.word;
    // find_first_of locates the operator's first byte, and the loop extends over every following
    // byte in the set. The space therefore lands after the whole operator, and a second space goes
    // before it only when a name precedes. For example, "vds>=30V" becomes "vds >= 30V", while
    // ">=25V" becomes ">= 25V".
    if (auto at = spaced.find_first_of("<>=\xE2"); at != std::string::npos) {
      std::size_t end = at;
      while (end < spaced.size() && std::string_view("<>=\xE2\x89\xA5\xA4").find(spaced[end]) != std::string_view::npos)
        ++end;
      spaced.insert(end, " ");
      if (at > 0) spaced.insert(at, " ");
    }
    auto spaced_parsed = parse_keyword_filters("0603 " + spaced + " LDO");
    ASSERT_TRUE(spaced_parsed.has_value()) << spaced << ": " << spaced_parsed.error();
    EXPECT_EQ(spaced_parsed->rest, "0603 LDO") << spaced;
    EXPECT_EQ(spaced_parsed->filters.size(), 1u) << spaced;
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->rest, "0603 LDO");
    ASSERT_EQ(parsed->filters.size(), 1u);
    const ParameterFilter& f = parsed->filters[0];
    // text keeps the word as written in the unspaced keyword.
    EXPECT_EQ(f.text, c.word);
    EXPECT_EQ(f.param, c.param);
    EXPECT_EQ(f.unit, c.unit);
    if (std::isnan(c.low)) {
      EXPECT_FALSE(f.low.has_value());
    } else {
      ASSERT_TRUE(f.low.has_value());
      EXPECT_DOUBLE_EQ(*f.low, c.low);
      EXPECT_EQ(f.low_inclusive, c.low_inclusive);
    }
    if (std::isnan(c.high)) {
      EXPECT_FALSE(f.high.has_value());
    } else {
      ASSERT_TRUE(f.high.has_value());
      EXPECT_DOUBLE_EQ(*f.high, c.high);
      EXPECT_EQ(f.high_inclusive, c.high_inclusive);
    }
  }
}

// Word parameters are normalised: NP0 becomes c0g, P-Channel becomes p, and tc names the
// temperature coefficient. rest is empty when every word was a filter.
TEST(KeywordFilters, WordParametersAndPlainWords) {
  auto parsed = parse_keyword_filters("dielectric=NP0 polarity=P-Channel tc=x7r");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->rest, "");
  ASSERT_EQ(parsed->filters.size(), 3u);
  EXPECT_EQ(parsed->filters[0].words, (std::vector<std::string>{"c0g"}));
  EXPECT_EQ(parsed->filters[1].words, (std::vector<std::string>{"p"}));
  EXPECT_EQ(parsed->filters[2].param, Param::TemperatureCoefficient);
  // No comparison: the keyword comes back exactly as it was, spaces and all.
  for (const char* keyword : {"  LM317  TO-220 ", "...", "etc...", "3.3V->5V", "4.7uF", "USB-C 3.3V", "a..b"}) {
    // These keywords hold an arrow, a bare value, bare dots and a range of non-values, and none of
    // them makes a filter. rest also keeps the original spacing, leading and trailing spaces
    // included.
    SCOPED_TRACE(keyword);
    auto plain = parse_keyword_filters(keyword);
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_TRUE(plain->filters.empty());
    EXPECT_EQ(plain->rest, keyword);
  }
}

// Each error quotes the offending word and then names the fault, and only a prefix is compared, so
// the trailing lists of known names are not pinned. A spaced operator and value are quoted joined
// ("100nF >= abc" quotes ">=abc"). A leading plain word like 100nF is never quoted.
TEST(KeywordFilters, ErrorsNameTheWordAndTheFault) {
  struct Case {
    const char* keyword;
    const char* error;
  } cases[] = {
      {"100nF >=abcV", "\">=abcV\": \"abcV\" is not a value (write values as 25V, 4.7uF, 10k, 100mW, 1%)"},
      {"5V..1V", "\"5V..1V\": the range is empty (5V is more than 1V)"},
      {"vgs>=3V", "\"vgs>=3V\": no parameter named \"vgs\" (known: resistance, capacitance"},
      {"vds>=3A", "\"vds>=3A\": vds is compared in V, not A"},
      {">=10k", "\">=10k\": the value has no unit; add one"},
      {"=4.7", "\"=4.7\": the value has no unit"},
      {"1V..2A", "\"1V..2A\": the two ends are in different units (V and A)"},
      {"dielectric<X7R", "\"dielectric<X7R\": temperature_coefficient is a word; compare it with ="},
      {"dielectric=Q7R", "\"dielectric=Q7R\": \"Q7R\" is not a dielectric class"},
      {"polarity=Q", "\"polarity=Q\": \"Q\" is not a polarity (N, P, NP for a pair, NPN or PNP)"},
      {"polarity=N..P", "\"polarity=N..P\": polarity is a word and has no range"},
      // Mistyped operators are refused, naming the word and the form expected.
      {"100nF =>25V", "\"=>25V\": \"=>\" is not an operator; write >=, <=, >, < or = and a value (>=25V)"},
      {"<>5V", "\"<>5V\": \"<>\" is not an operator"},
      {"vds=<30V", "\"vds=<30V\": \"=<\" is not an operator"},
      {">==5V", "\">==5V\": \">==\" is not an operator"},
      {">=25V!!", "\">=25V!!\": \"25V!!\" is not a value"},
      {"..5V", "\"..5V\": a range needs both ends (1V..5V); for at most 5V write <=5V"},
      {"..2", "\"..2\": a range needs both ends"},
      {"5V..", "\"5V..\": a range needs both ends (1V..5V); for at least 5V write >=5V"},
      {"100nF >=", "\">=\": the operator needs a value after it"},
      {"=", "\"=\": the operator needs a value after it"},
      {"a=", "\"a=\": the operator needs a value after it"},
      {"100nF >= abc", "\">=abc\": \"abc\" is not a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    auto parsed = parse_keyword_filters(c.keyword);
    ASSERT_FALSE(parsed.has_value());
    // std::string::starts_with requires C++20.
    EXPECT_TRUE(parsed.error().starts_with(c.error)) << parsed.error();
  }
}

// Parsing accepts any well-formed class such as X9Z. unknown_word then checks it against the
// lowercase words the catalogue holds and returns an error or nullopt. The error lists the known
// words with classes uppercased and first, then the ppm words in numeric order (25ppm before
// 100ppm), whatever the input order.
TEST(KeywordFilters, AWordNoPartHoldsIsRefusedWithTheKnownOnes) {
  auto dielectric = parse_keyword_filters("dielectric=X9Z");
  ASSERT_TRUE(dielectric.has_value()) << dielectric.error();
  const std::vector<std::string> known = {"100ppm", "25ppm", "c0g", "x5r", "x7r"};
  EXPECT_EQ(unknown_word(dielectric->filters[0], known),
            "\"dielectric=X9Z\": no part has temperature_coefficient X9Z (known: C0G, X5R, X7R, 25ppm, 100ppm)");
  auto x7r = parse_keyword_filters("dielectric=x7r");
  // Matching ignores case, so x7r is found among the known words.
  EXPECT_EQ(unknown_word(x7r->filters[0], known), std::nullopt);
  // A catalogue that does not say which words it holds refuses nothing.
  EXPECT_EQ(unknown_word(dielectric->filters[0], {}), std::nullopt);
  // NP, the pair polarity, parses but is refused when the catalogue holds only n, npn and p.
  auto pair = parse_keyword_filters("polarity=NP");
  ASSERT_TRUE(pair.has_value()) << pair.error();
  EXPECT_EQ(unknown_word(pair->filters[0], {"n", "npn", "p"}),
            "\"polarity=NP\": no part has polarity NP (known: N, NPN, P)");
}

// Builds indexed values from (number, text) pairs, with the third field set to 1 for each.
std::vector<IndexedValue> values(std::initializer_list<std::pair<double, const char*>> list) {
  std::vector<IndexedValue> out;
  for (const auto& [number, text] : list) out.push_back({number, text, 1});
  return out;
}

// cover turns a filter's range into index words for the values inside it, at three sizes: a decade
// word, an eighth-of-a-decade word and an exact word per value. It takes the coarsest word whose
// values all lie in range and falls back to exact words where a bucket is only partly in. A bucket
// can also be used minus its out-of-range values (except) when that is shorter. For ">=11 ohm", 10
// spoils both the 10-100 decade and the 10/11 eighth, so 11 is exact while 22 and 47 get eighths.
// Parts come out in ascending order.
TEST(FilterPlan, CoversHoldExactlyTheRange) {
  // Resistances in three decades; 10 and 11 share an eighth of a decade.
  auto ohms = values(
      {{4.7, "4p7ohm"}, {6.8, "6p8ohm"}, {10, "10ohm"}, {11, "11ohm"}, {22, "22ohm"}, {47, "47ohm"}, {100, "100ohm"}});
  auto volts = values({{10, "10v"}, {16, "16v"}, {25, "25v"}, {50, "50v"}, {100, "100v"}});
  // Eleven voltages in one eighth of a decade (100 V to 110 V).
  std::vector<IndexedValue> dense;
  for (int v = 100; v <= 110; ++v) dense.push_back({static_cast<double>(v), std::to_string(v) + "v", 1});
  // Tolerances (eighths only, no decades).
  auto percents = values({{0.1, "0p1pct"}, {1, "1pct"}, {5, "5pct"}, {10, "10pct"}});
  // A ParameterFilter carrying only a unit and bounds, with the inclusive flags at their defaults.
  auto filter = [](const char* unit, std::optional<double> low, std::optional<double> high) {
    ParameterFilter f;
    f.unit = unit;
    f.low = low;
    f.high = high;
    return f;
  };
  // A cover part with no exceptions.
  auto word = [](std::string w) { return CoverPart{std::move(w), {}}; };
  struct Case {
    const char* what;
    const std::vector<IndexedValue>& values;
    const char* code;
    ParameterFilter f;
    std::vector<CoverPart> parts;
  } cases[] = {
      {">=10 ohm: whole decades",
       ohms,
       "uohm",
       filter("ohm", 10, std::nullopt),
       {word(decade_word("uohm", decade_bucket(10))), word(decade_word("uohm", decade_bucket(100)))}},
      {">=11 ohm: one value of a shared eighth",
       ohms,
       "uohm",
       filter("ohm", 11, std::nullopt),
       {word(exact_word("uohm", "11ohm")), word(eighth_word("uohm", eighth_bucket(22))),
        word(eighth_word("uohm", eighth_bucket(47))), word(decade_word("uohm", decade_bucket(100)))}},
      {"<=6.8 ohm", ohms, "uohm", filter("ohm", std::nullopt, 6.8), {word(decade_word("uohm", decade_bucket(4.7)))}},
      {"=22 ohm: an eighth with that value alone",
       ohms,
       "uohm",
       filter("ohm", 22, 22),
       {word(eighth_word("uohm", eighth_bucket(22)))}},
      {">=200 ohm: none", ohms, "uohm", filter("ohm", 200, std::nullopt), {}},
      {">=25V",
       volts,
       "uv",
       filter("v", 25, std::nullopt),
       {word(eighth_word("uv", eighth_bucket(25))), word(eighth_word("uv", eighth_bucket(50))),
        word(decade_word("uv", decade_bucket(100)))}},
      {"<=50V", volts, "uv", filter("v", std::nullopt, 50), {word(decade_word("uv", decade_bucket(10)))}},
      {">=101V: the eighth except the one value below",
       dense,
       "uv",
       filter("v", 101, std::nullopt),
       {CoverPart{eighth_word("uv", eighth_bucket(100)), {exact_word("uv", "100v")}}}},
      {"<=101V: the two values, fewer than the others",
       dense,
       "uv",
       filter("v", std::nullopt, 101),
       {word(exact_word("uv", "100v")), word(exact_word("uv", "101v"))}},
      {"<=1%",
       percents,
       "upct",
       filter("pct", std::nullopt, 1),
       {word(eighth_word("upct", eighth_bucket(0.1))), word(eighth_word("upct", eighth_bucket(1)))}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = cover(c.values, c.code, c.f);
    // Sizes are asserted first, so the indexing loop never runs past the end of either list.
    ASSERT_EQ(got.size(), c.parts.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].word, c.parts[i].word) << i;
      EXPECT_EQ(got[i].except, c.parts[i].except) << i;
    }
  }
  // cover_expression quotes and ORs the parts. A part with exceptions becomes (word NOT
  // (exceptions ORed)).
  EXPECT_EQ(cover_expression({word("a"), CoverPart{"b", {"c", "d"}}}), "(\"a\" OR (\"b\" NOT (\"c\" OR \"d\")))");
}

TEST(FilterPlan, NamedParameterFollowsThePrimaryCategories) {
  std::vector<CategoryEntry> categories = {
      {1, 1, "Capacitors", "MLCC", 10, 10},
      {2, 2, "Power Management ICs", "Linear Voltage Regulators (LDO)", 10, 10},
      {3, 3, "Transistors/Thyristors", "MOSFETs", 10, 10},
  };
  ValueCatalogue catalogue;
  catalogue["uv"] = values({{3.3, "3p3v"}, {25, "25v"}});
  catalogue["vin"] = values({{6, "6v"}});
  auto parsed = parse_keyword_filters("output_voltage=3.3V");
  ASSERT_TRUE(parsed.has_value());
  // Under the unit's code, in the regulators' category only.
  EXPECT_EQ(filter_expression(parsed->filters[0], catalogue, categories),
            "((\"" + decade_word("uv", decade_bucket(3.3)) + "\") AND (\"\u00a7t2\"))");
  parsed = parse_keyword_filters("input_voltage>=5V");
  EXPECT_EQ(filter_expression(parsed->filters[0], catalogue, categories),
            "(\"" + decade_word("vin", decade_bucket(6)) + "\")");
  parsed = parse_keyword_filters(">=100V");
  EXPECT_EQ(filter_expression(parsed->filters[0], catalogue, categories), std::nullopt);
  // Library types: Basic and Preferred parts carry a word, Extended ones are "neither".
  using L = LibraryType;
  struct Case {
    std::set<LibraryType> types;
    const char* must;
    const char* must_not;
  } cases[] = {
      {{L::Basic, L::Preferred}, "(\"\u00a7lb\" OR \"\u00a7lp\")", ""},
      {{L::Basic}, "\"\u00a7lb\"", ""},
      {{L::Extended}, "", "(\"\u00a7lb\" OR \"\u00a7lp\")"},
      {{L::Preferred, L::Extended}, "", "\"\u00a7lb\""},
      {{L::Basic, L::Preferred, L::Extended}, "", ""},
  };
  for (const auto& c : cases) {
    auto e = filters_expression({}, c.types, catalogue, categories);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->must, c.must);
    EXPECT_EQ(e->must_not, c.must_not);
  }
  // restrict_expression ANDs the must part onto the query and appends NOT with the must_not part,
  // skipping empty parts. An empty query stays empty.
  EXPECT_EQ(restrict_expression("\"x\"", {"\"y\"", "\"z\""}), "((\"x\") AND \"y\") NOT \"z\"");
  EXPECT_EQ(restrict_expression("", {"", "\"z\""}), "");
  // nullopt library types give an empty expression. An empty set of types gives nullopt instead.
  EXPECT_TRUE(filters_expression({}, std::nullopt, catalogue, categories)->empty());
  EXPECT_EQ(filters_expression({}, std::set<LibraryType>{}, catalogue, categories), std::nullopt);
}

// read_attrition reads the minimum order and losses from a dump's JSON text. minPurchaseNum takes
// precedence over leastNumber, a leastNumber given as the string "30" is read, and lossNumber
// gives attrition. In these rows, negative or fractional numbers, missing keys, empty text and
// non-JSON each give 0.
TEST(DumpAttrition, MinimumOrderAndLosses) {
  struct Case {
    const char* json;
    std::int64_t min_order, attrition;
  } cases[] = {
      {R"({"leastNumber":20,"lossNumber":5})", 20, 5},
      {R"({"minPurchaseNum":100,"leastNumber":20})", 100, 0},
      {R"({"leastNumber": "30", "lossNumber": 2, "leastPatchNumber": 1})", 30, 2},
      {R"({"leastNumber":-4,"lossNumber":2.5})", 0, 0},
      {"{}", 0, 0},
      {"", 0, 0},
      {"not json", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Both outputs start at -1, so every row also checks that read_attrition writes them even when
    // the input gives nothing.
    std::int64_t min_order = -1, attrition = -1;
    read_attrition(c.json, min_order, attrition);
    EXPECT_EQ(min_order, c.min_order);
    EXPECT_EQ(attrition, c.attrition);
  }
}

}  // namespace
}  // namespace derevu::catalogue
