// Resolving BOM lines against a scripted backend (no sockets), pricing them, and the report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "bom/check.hpp"
#include "bom/optimize.hpp"
#include "bom/output.hpp"
#include "bom/purchase.hpp"
#include "bom/report.hpp"
#include "bom/resolve.hpp"
#include "pricing/pricing.hpp"

namespace derevu::bom {
namespace {

// A component record with the members the resolver reads.
util::Json part(const std::string& number, const std::string& mpn, const std::string& package,
                const std::string& library, double stock, const std::string& category = "Resistors",
                const std::string& subcategory = "") {
  // Every record made here has the same price ladder (0.01 each from 1, 0.005 from 100) and
  // min_order 1, and the report tests' costs follow from it: 20 parts cost 0.2 and one part costs
  // 0.01.
  return util::Json{{"mouser_pn", number},
                    {"mpn", mpn},
                    {"package", package},
                    {"library_type", library},
                    {"stock", stock},
                    {"category", category},
                    {"subcategory", subcategory},
                    {"price_tiers", util::Json::array({util::Json{{"qty", 1}, {"price", 0.01}},
                                                       util::Json{{"qty", 100}, {"price", 0.005}}})},
                    {"min_order", 1}};
}

// Wraps records in the "components" array that a backend reply carries. An empty list is the
// answer to any body the script does not know.
util::Json answer(std::vector<util::Json> components) { return util::Json{{"components", std::move(components)}}; }

// A backend that answers each action body (compact JSON) from a table and records what it was asked.
class ScriptedBackend {
 public:
  // Replies are keyed by the compact serialization of the body, so a request matches only if every
  // field agrees. A part action with quantity 2 misses a reply scripted for quantity 1. Scripting
  // the same body twice keeps the later reply.
  void on(const util::Json& body, util::Json reply) { replies_[util::compact_json(body)] = std::move(reply); }
  AskBackend ask() {
    // The callback captures this, so the backend must outlive every AskBackend it returns. The
    // mutex lets several threads call the callback at once.
    return [this](const util::Json& body) -> std::expected<util::Json, std::string> {
      std::lock_guard lock(mutex_);
      // The body is recorded before the lookup, so unscripted requests also show up in asked(). A
      // path that asks for something unexpected then fails the comparison of requests.
      asked_.push_back(util::compact_json(body));
      if (auto it = replies_.find(util::compact_json(body)); it != replies_.end()) return it->second;
      return answer({});
    };
  }
  // Returns a copy taken under the lock. The tests note its size before a call and compare only
  // the entries added after it.
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, util::Json> replies_;
  std::vector<std::string> asked_;
};

// The requests of a line that needs `quantity` parts: each asks the backend to price at it.
util::Json search(const std::string& keyword, int limit, std::uint64_t quantity = 1) {
  return util::Json{
      {"action", "search"}, {"keyword", keyword}, {"limit", limit}, {"inStockOnly", false}, {"quantity", quantity}};
}
util::Json part_action(const std::string& number, std::uint64_t quantity = 1) {
  return util::Json{{"action", "part"}, {"partNumber", number}, {"quantity", quantity}};
}

BomLine line(std::vector<std::string> designators, std::uint64_t quantity, std::string value, std::string footprint,
             std::string lcsc = "", std::string mpn = "") {
  BomLine l;
  l.line = 2;
  l.designators = std::move(designators);
  l.quantity = quantity;
  l.value = std::move(value);
  l.footprint = std::move(footprint);
  l.lcsc = std::move(lcsc);
  l.mpn = std::move(mpn);
  return l;
}

// An empty string stands for "no part chosen", which is how the case tables write an unresolved
// line.
std::string number_of(const Resolution& r) { return r.part ? (*r.part)["mouser_pn"].get<std::string>() : ""; }

TEST(BomResolve, CellsAndValues) {
  struct Number {
    const char* cell;
    const char* number;
  } numbers[] = {{"C25804", "C25804"},
                 {"c25804", "C25804"},
                 {" 25804 ", "C25804"},
                 {"C25804, C25805", "C25804"},
                 {"N/A C8734", "C8734"},
                 {"", ""},
                 {"-", ""},
                 {"CL10B104", ""}};
  // Each cell becomes one upper-case number with its C prefix. Case, surrounding spaces and a
  // missing prefix are mended, and only the first of several numbers is kept. A number that
  // follows other text is still found. A cell whose C is followed by letters gives nothing.
  for (const auto& n : numbers) EXPECT_EQ(lcsc_number(n.cell), n.number) << n.cell;

  // A value passes when it has multiplier letters (4k7, 4R7), a unit, a voltage, tolerance or
  // frequency after it, a decimal comma, or the micro sign in place of u.
  for (const char* v : {"10k", "4k7", "100nF/16V", "0.1uF 50V", "22pF", "600R@100MHz", "10", "1M", "0R", "4R7",
                        "10\u00B5F", "16MHz", "3.3V", "4.7uH", "10k 1%", "1,5nF"}) {
    EXPECT_TRUE(looks_like_value(v)) << v;
  }
  // Part numbers that start with digits (1N4148, 24LC256, 74HC595D) must fail, so a leading number
  // alone does not make a value.
  for (const char* v : {"AMS1117-3.3", "74HC595D", "1N4148", "2N7002", "24LC256", "STM32F103C8T6", "Red", "LED", ""}) {
    EXPECT_FALSE(looks_like_value(v)) << v;
  }
}

// Worked cases: 99 stay on the first step (0.99), and 100 reach the second (100 × 0.005 = 0.5).
// With 23 needed, a minimum of 20 and a multiple of 5, the order is 25 × 0.01 = 0.25. A backend
// order of 101 for 96 needed costs 101 × 0.005 = 0.505. One part against a ladder that starts at
// 10 buys 10 × 0.2 = 2.0.
TEST(BomReport, WhatALineBuysAndPays) {
  const util::Json ladder =
      util::Json::array({util::Json{{"qty", 1}, {"price", 0.01}}, util::Json{{"qty", 100}, {"price", 0.005}}});
  struct Case {
    const char* name;
    util::Json record;
    std::uint64_t needed;
    // unit_price and line_cost are empty when the record has no price ladder. order_quantity is
    // known either way.
    LinePrice price;
  } cases[] = {
      {"below the second step", util::Json{{"price_tiers", ladder}}, 99, {99, 0.01, 0.99}},
      {"at a step", util::Json{{"price_tiers", ladder}}, 100, {100, 0.005, 0.5}},
      {"the record's minimum order and multiple",
       util::Json{{"price_tiers", ladder}, {"min_order", 20}, {"mult", 5}},
       23,
       {25, 0.01, 0.25}},
      // The backend priced the record at the quantity: its order says the minimum order and the
      // parts JLCPCB adds for losses, which the record alone does not.
      {"the terms of the backend's order",
       util::Json{
           {"price_tiers", ladder},
           {"min_order", 1},
           {"order", util::Json{{"quantity", 96}, {"order_quantity", 101}, {"min_order", 20}, {"attrition", 5}}}},
       96,
       {101, 0.005, 0.505}},
      {"below the first step: the first step is a minimum",
       util::Json{{"price_tiers", util::Json::array({util::Json{{"qty", 10}, {"price", 0.2}}})}},
       1,
       {10, 0.2, 2.0}},
      {"nothing needed: the price of one, no cost", util::Json{{"price_tiers", ladder}}, 0, {0, 0.01, 0.0}},
      {"no price: what must be bought all the same",
       util::Json{{"min_order", 20}},
       7,
       {20, std::nullopt, std::nullopt}},
      {"no price and nothing needed", util::Json{{"stock", 5}}, 0, {0, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole record is passed, so its min_order, mult or backend "order" member changes what is
    // bought. A record without price_tiers still gives the quantity its min_order forces: 7 needed
    // with a minimum of 20 buys 20.
    const LinePrice got = price_line(c.record, c.needed);
    EXPECT_EQ(got.order_quantity, c.price.order_quantity);
    EXPECT_EQ(got.unit_price, c.price.unit_price);
    EXPECT_EQ(got.line_cost, c.price.line_cost);
  }
}

TEST(BomResolve, RankingPrefersEnoughStockThenBasicThenStock) {
  std::vector<util::Json> parts = {part("C1", "a", "0603", "Extended", 1e6), part("C2", "b", "0603", "Basic", 50),
                                   part("C3", "c", "0603", "Basic", 5e5), part("C4", "d", "0603", "Preferred", 6e5)};
  // With 100 needed, C2 (50 in stock) cannot supply the line and comes last although it is Basic.
  // Of the others, Basic and Preferred rank alike ahead of Extended, and then more stock comes
  // first. So C4 (600000) precedes C3 (500000), and C1 follows both despite having the most stock.
  rank_candidates(parts, 100);
  std::vector<std::string> order;
  for (const auto& p : parts) order.push_back(p["mouser_pn"]);
  EXPECT_EQ(order, (std::vector<std::string>{"C4", "C3", "C1", "C2"}));
}

util::Json category_search(const std::string& keyword, const std::string& category, bool basic,
                           std::uint64_t quantity = 1) {
  // The keyword carries the value and the package. The basic flag adds a Basic and Preferred
  // filter, and the limit is half that of a plain search.
  util::Json body{{"action", "category_search"}, {"category", category}, {"keyword", keyword}, {"limit", 10},
                  {"inStockOnly", false},        {"quantity", quantity}};
  if (basic) body["libraryTypes"] = util::Json::array({"Basic", "Preferred"});
  return body;
}

util::Json in_stock_search(const std::string& keyword, std::uint64_t quantity) {
  // The follow-up request made for an exact MPN that cannot supply the need: stocked listings
  // only, priced at the need.
  return util::Json{
      {"action", "search"}, {"keyword", keyword}, {"limit", 20}, {"inStockOnly", true}, {"quantity", quantity}};
}

// The cases pin these rules. A Basic part in the asked package beats a better-stocked Extended
// one. An R designator excludes other categories, while U leaves two categories ambiguous. Without
// a package, several packages are ambiguous but one package is a choice. A similar package is
// taken with a note.
TEST(BomResolve, DecisionsByValueAndPackage) {
  const util::Json r10k = part("C25804", "0603WAF1002T5E", "0603", "Basic", 2.5e6, "Resistors");
  const util::Json r10k_ext = part("C99001", "RC0603FR-0710KL", "0603", "Extended", 9e6, "Resistors");
  const util::Json r10k_0402 = part("C25744", "0402WGF1002TCE", "0402", "Basic", 1.5e6, "Resistors");
  const util::Json ntc = part("C77131", "NCP18XH103F03RB", "0603", "Basic", 8e6, "Sensors", "NTC Thermistors");
  const util::Json buzzer = part("C96093", "TMB12A05", "0603", "Basic", 9e6, "Audio Components", "Buzzers");
  const util::Json xtal =
      part("C13738", "X322516MLB4SI", "SMD3225-4P", "Basic", 6e5, "Crystals, Oscillators, Resonators", "Crystals");
  const util::Json no_package = util::Json{
      {"mouser_pn", "C5"}, {"mpn", "X"}, {"stock", 10}, {"library_type", "Basic"}, {"category", "Resistors"}};
  struct Case {
    const char* name;
    std::vector<util::Json> matches;
    std::string package;
    std::string designator;
    std::string chosen;                   // mouser_pn, or empty
    std::vector<std::string> candidates;  // when ambiguous
    std::string note;                     // start of the note
  } cases[] = {
      {"best stocked Basic part in the package", {r10k_ext, r10k_0402, r10k}, "0603", "R1", "C25804", {}, ""},
      {"a part of another kind is never the answer", {buzzer, ntc, r10k}, "0603", "R4", "C25804", {}, ""},
      {"only parts of another kind: nothing", {buzzer, ntc}, "0603", "R6", "", {}, "no part matches"},
      {"without a telling designator two categories are ambiguous",
       {ntc, r10k},
       "0603",
       "U4",
       "",
       {"C77131", "C25804"},
       "the matches fall in several categories"},
      {"no package: several packages are ambiguous",
       {r10k, r10k_0402},
       "",
       "R1",
       "",
       {"C25804", "C25744"},
       "the line names no package"},
      {"no package: one package is a choice", {r10k, r10k_ext}, "", "R1", "C25804", {}, ""},
      {"a similar package when none is the same", {xtal}, "3225", "Y1", "C13738", {}, "no part in package 3225"},
      {"nothing in the package: candidates to choose from",
       {r10k_0402},
       "0805",
       "R1",
       "",
       {"C25744"},
       "no match in package 0805"},
      {"records without packages are taken as they are", {no_package}, "0603", "R1", "C5", {}, ""},
      {"a footprint naming no package it is read as: only offered",
       {r10k},
       "Resistor_THT:R_Axial_DIN0207_L6.3mm_D2.5mm_P7.62mm_Horizontal",
       "R1",
       "",
       {"C25804"},
       "the footprint Resistor_THT:R_Axial_DIN0207_L6.3mm_D2.5mm_P7.62mm_Horizontal names no package"},
      {"nothing matched", {}, "0603", "R1", "", {}, "no part matches"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BomLine l = line({c.designator}, 1, "10k", c.package);
    // decide_by_value only chooses among the given matches, so every result here is uncertain. An
    // ambiguity yields candidates in the order the matches were given.
    Resolution r = decide_by_value(c.matches, line_ask(l), 10);
    EXPECT_FALSE(r.certain);
    // The match kind depends on the package that line_ask reads from the footprint, not on the
    // footprint text. A footprint that yields no package counts as a value-only match.
    EXPECT_EQ(r.match, line_ask(l).package.empty() ? Match::Value : Match::ValuePackage);
    EXPECT_EQ(number_of(r), c.chosen);
    std::vector<std::string> candidates;
    for (const auto& x : r.candidates) candidates.push_back(x["mouser_pn"]);
    EXPECT_EQ(candidates, c.candidates);
    EXPECT_TRUE(r.note.starts_with(c.note)) << r.note;
  }
}

TEST(BomResolve, EachPathAsksTheBackendInItsOrder) {
  ScriptedBackend backend;
  const util::Json c25804 = part("C25804", "0603WAF1002T5E", "0603", "Basic", 2.5e6);
  const util::Json c15849 = part("C15849", "CL10A105KB8NNNC", "0603", "Basic", 8e6, "Capacitors",
                                 "Multilayer Ceramic Capacitors MLCC - SMD/SMT");
  const util::Json ams = part("C6186", "AMS1117-3.3", "SOT-223", "Basic", 1e6, "Power Management ICs");
  const util::Json ams_reel = part("C9999", "AMS1117-3.3", "SOT-223", "Extended", 5e6, "Power Management ICs");
  const util::Json lm358 = part("C2829430", "LM358", "SOP-8", "Preferred", 1, "Amplifiers");
  const util::Json lm358_msop = part("C5555", "LM358", "MSOP-10", "Basic", 9e5, "Amplifiers");
  const util::Json lm358dr2g = part("C7950", "LM358DR2G", "SOIC-8", "Basic", 76780, "Amplifiers");
  const util::Json r1k_ext = part("C2889347", "0402 ±5% 1K", "0402", "Extended", 9e6);
  const util::Json r1k = part("C11702", "0402WGF1001TCE", "0402", "Basic", 5e6);
  // The first case's lower-case cell must reach the backend as C25804, so the number is normalized
  // before the request is built.
  backend.on(part_action("C25804"), util::Json{{"components", util::Json::array({c25804})}, {"count", 1}});
  // The line needs two parts, so its part action carries quantity 2.
  backend.on(part_action("C15849", 2), util::Json{{"components", util::Json::array({c15849})}, {"count", 1}});
  // An "error" reply still gives a Resolution: its text becomes the note. The resolver then
  // searches the number with a limit of 5, which finds nothing here, so the line stays unresolved.
  backend.on(part_action("C1"), util::Json{{"error", "no part C1 in the catalogue"}});
  // This error reply leads to the same fallback search, which finds C7 here, so the line counts as
  // resolved and certain.
  backend.on(part_action("C7"), util::Json{{"error", "unknown action \"part\""}});
  backend.on(search("C7", 5), answer({part("C7", "X7", "0603", "Basic", 5)}));
  // The Extended listing comes first and has more stock, yet the Basic C6186 is chosen.
  // AMS1117-5.0 is a different MPN and is not counted in the note's listings.
  backend.on(search("AMS1117-3.3", 20), answer({ams_reel, ams, part("C6187", "AMS1117-5.0", "SOT-223", "Basic", 9e6)}));
  // For a need of 10, the Preferred C2829430 in SOP-8 (which fits SOIC-8) is chosen although it
  // has one in stock. Because it cannot supply 10, a second, in-stock search follows, and C7950 is
  // offered as a candidate.
  backend.on(search("LM358", 20, 10), answer({lm358, lm358_msop, lm358dr2g}));
  backend.on(in_stock_search("LM358", 10), answer({lm358_msop, lm358dr2g}));
  // "10k" on an 0603 resistor footprint becomes this keyword and category, asked for Basic and
  // Preferred parts at the line's need of 2.
  backend.on(category_search("resistance=10kohm 0603", "resistor", true, 2), answer({c25804}));
  backend.on(category_search("resistance=1kohm 0402", "resistor", false), answer({r1k_ext}));
  // For R3 only this filtered request is expected. Once it finds C11702, the unfiltered search,
  // whose only answer is Extended, is never made.
  backend.on(category_search("resistance=1kohm 0402", "resistor", true), answer({r1k}));
  backend.on(search("STM32F103C8", 20), answer({part("C8734", "STM32F103C8T6", "LQFP-48(7x7)", "Extended", 1e4)}));

  struct Case {
    const char* name;
    BomLine line;
    Match match;
    bool certain;
    std::string chosen;
    std::vector<util::Json> asked;
    std::string note;
    std::vector<std::string> mismatch = {};
    std::vector<std::string> candidates = {};
  } cases[] = {
      {"a JLCPCB number",
       line({"R1"}, 1, "10k", "0603", "c25804"),
       Match::Lcsc,
       true,
       "C25804",
       {part_action("C25804")},
       ""},
      {"a JLCPCB number that names another kind of part",
       line({"R1", "R2"}, 2, "10kR", "Resistor_SMD:R_0402_1005Metric", "C15849"),
       Match::Lcsc,
       true,
       "C15849",
       {part_action("C15849", 2)},
       "",
       {"a part in Capacitors / Multilayer Ceramic Capacitors MLCC - SMD/SMT, not a resistor"}},
      {"an unknown number",
       line({"R1"}, 1, "10k", "0603", "C1"),
       Match::Lcsc,
       false,
       "",
       {part_action("C1"), search("C1", 5)},
       "no part C1 in the catalogue"},
      {"a backend without the part action",
       line({"R1"}, 1, "", "", "C7"),
       Match::Lcsc,
       true,
       "C7",
       {part_action("C7"), search("C7", 5)},
       ""},
      {"a value that is a part number: exact MPN, Basic listing first",
       line({"U1"}, 1, "AMS1117-3.3", "Package_TO_SOT_SMD:SOT-223-3_TabPin2"),
       Match::Mpn,
       true,
       "C6186",
       {search("AMS1117-3.3", 20)},
       "2 listings of this MPN"},
      {"an exact MPN that cannot supply the need: in-stock listings of the same part offered",
       line({"U1", "U2", "U3", "U4", "U5", "U6", "U7", "U8", "U9", "U10"}, 10, "LM358",
            "Package_SO:SOIC-8_3.9x4.9mm_P1.27mm"),
       Match::Mpn,
       true,
       "C2829430",
       {search("LM358", 20, 10), in_stock_search("LM358", 10)},
       "C2829430 cannot supply the 10 needed; in-stock listings of the same part: C7950 (LM358DR2G, Basic)",
       {},
       {"C7950"}},
      {"a component value: the kind and the value asked as comparisons, Basic and Preferred first",
       line({"R1", "R2"}, 2, "10k", "R_0603_1608Metric"),
       Match::ValuePackage,
       false,
       "C25804",
       {category_search("resistance=10kohm 0603", "resistor", true, 2)},
       ""},
      {"the Basic part that exists is found, not the best-stocked Extended one",
       line({"R3"}, 1, "1k", "R_0402_1005Metric"),
       Match::ValuePackage,
       false,
       "C11702",
       {category_search("resistance=1kohm 0402", "resistor", true)},
       ""},
      {"an MPN column without an exact match and no value: similar numbers",
       line({"U2"}, 1, "", "", "", "STM32F103C8"),
       Match::Mpn,
       false,
       "",
       {search("STM32F103C8", 20)},
       "no exact match for MPN STM32F103C8; similar part numbers",
       {},
       {"C8734"}},
      {"nothing to go on", line({"X1"}, 1, "", "Something"), Match::None, false, "", {}, "nothing to match on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests accumulate across cases, so the size before each call marks where this case's own
    // requests start.
    const std::size_t before = backend.asked().size();
    auto r = resolve_line(c.line, CheckOptions{}, backend.ask());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->match, c.match);
    EXPECT_EQ(r->certain, c.certain);
    EXPECT_EQ(number_of(*r), c.chosen);
    EXPECT_TRUE(r->note.starts_with(c.note)) << r->note;
    EXPECT_EQ(r->mismatch, c.mismatch);
    std::vector<std::string> candidates;
    for (const auto& x : r->candidates) candidates.push_back(x["mouser_pn"]);
    EXPECT_EQ(candidates, c.candidates);
    auto asked = backend.asked();
    std::vector<std::string> expected;
    for (const auto& b : c.asked) expected.push_back(util::compact_json(b));
    // Order and bodies are both compared, so a path that asks in another order fails even if its
    // answer is right.
    EXPECT_EQ(std::vector<std::string>(asked.begin() + static_cast<std::ptrdiff_t>(before), asked.end()), expected);
  }
  // With --basic only Basic and Preferred parts are asked for.
  const std::size_t before = backend.asked().size();
  // One board with the basic-only setting: exactly one request is expected, the filtered category
  // search, and it finds C11702.
  auto basic = resolve_line(line({"R9"}, 1, "1k", "R_0402_1005Metric"), CheckOptions{1, true}, backend.ask());
  ASSERT_TRUE(basic);
  EXPECT_EQ(number_of(*basic), "C11702");
  EXPECT_EQ(backend.asked().size(), before + 1);
  // A need the protocol does not price (none, or beyond its cap) is asked for without a quantity.
  for (auto [quantity, boards] : {std::pair<std::uint64_t, std::uint64_t>{0, 1}, {1'000'000'000, 2}}) {
    const std::size_t at = backend.asked().size();
    ASSERT_TRUE(resolve_line(line({"R1"}, quantity, "", "", "C25804"), CheckOptions{boards, false}, backend.ask()));
    const auto asked = backend.asked();
    ASSERT_GT(asked.size(), at);
    EXPECT_EQ(asked[at], R"({"action":"part","partNumber":"C25804"})");
  }
}

TEST(BomReport, LinesOfOnePartAreOnePurchase) {
  // 19 in stock: two lines of 10 each cannot both be had, and one minimum order of 20 covers both.
  util::Json scarce = part("C100", "SCARCE-1", "0603", "Basic", 19);
  scarce["order"] = util::Json{{"quantity", 10}, {"min_order", 20}};
  const util::Json extended = part("C8734", "STM32F103C8T6", "LQFP-48(7x7)", "Extended", 1e4, "Processors");
  const std::vector<BomLine> lines = {line({"R1"}, 10, "10k", "0603"), line({"R2"}, 10, "10k", "0603"),
                                      line({"U1"}, 1, "STM32F103C8T6", "LQFP-48"), line({"J9"}, 1, "x", "")};
  std::vector<Resolution> resolutions(4);
  resolutions[0] = {Match::ValuePackage, false, scarce, {}, {}, ""};
  resolutions[1] = {Match::ValuePackage, false, scarce, {}, {}, ""};
  resolutions[2] = {Match::Mpn, true, extended, {}, {}, ""};
  resolutions[3] = {Match::Value, false, std::nullopt, {}, {}, "no part matches"};

  // Lines resolved to the same record form one purchase of their summed need, 10 + 10 = 20. The
  // line without a part makes no purchase, which leaves C100 and C8734.
  const auto purchases = group_purchases(lines, resolutions, 1);
  ASSERT_EQ(purchases.size(), 2u);
  EXPECT_EQ(purchases[0].lines, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(purchases[0].quantity, 20u);
  EXPECT_EQ(purchases[0].price.order_quantity, 20u);  // one minimum order, not two
  // 19 in stock is short of 20, which is what marks both lines low_stock below.
  EXPECT_FALSE(purchases[0].enough_stock);

  const util::Json report = bom_report(lines, resolutions, {SkippedLine{9, {"H1"}, "", "a mounting hole"}},
                                       CheckOptions{1, false, pricing::Assembly::Economic, false});
  EXPECT_EQ(report["lines"][0]["state"], "low_stock");
  EXPECT_EQ(report["lines"][1]["state"], "low_stock");
  EXPECT_EQ(report["lines"][2]["state"], "ok");
  // The 2 is the row number of R2, the other line in the same purchase, since line() gives every
  // line row 2.
  EXPECT_EQ(report["lines"][0]["merged_with"], util::Json::array({2}));
  EXPECT_EQ(report["purchases"][0]["designators"], util::Json::array({"R1", "R2"}));
  EXPECT_EQ(report["purchases"][0]["cost"], 0.2);  // 20 at 0.01
  const util::Json& t = report["totals"];
  EXPECT_EQ(t["unpriced_lines"], 1);  // the line without a part
  EXPECT_EQ(t["matched_by_number"], 1);
  EXPECT_EQ(t["matched_by_value"], 2);
  EXPECT_EQ(t["extended_parts"], 1);
  // Economic assembly with one Extended part costs 8.00 setup plus one 3.00 loading fee. Parts
  // cost 0.2 for C100 plus 0.01 for C8734, 0.21 in all.
  EXPECT_EQ(t["setup_fee"], 8.0);
  EXPECT_EQ(t["loading_fees"], 3.0);
  EXPECT_EQ(t["assembly_fees"], 11.0);
  EXPECT_EQ(report["skipped"][0]["reason"], "a mounting hole");
  EXPECT_EQ(report_summary(report),
            "4 BOM lines for 1 board: 1 ok, 2 low_stock, 1 not_found; parts matched 1 by number, 2 by value (review "
            "those); 1 line skipped (DNP or no part); parts cost 0.21 USD + economic assembly 11.00 USD (setup 8.00, 1 "
            "loading fee 3.00) = 11.21 USD; 1 line without a price");
  // Every line whose state is not ok counts against the build: two low_stock and one not_found
  // make three of four.
  EXPECT_EQ(report_failure(report), "3 of 4 BOM lines cannot be built as they stand: 2 low_stock, 1 not_found");
}

TEST(BomReport, FeesAsEachAssemblyServiceCharges) {
  const util::Json basic = part("C1", "B", "0603", "Basic", 1e6);
  const util::Json preferred = part("C2", "P", "0603", "Preferred", 1e6);
  const util::Json extended = part("C3", "E", "0603", "Extended", 1e6);
  const std::vector<BomLine> lines = {line({"R1"}, 1, "1k", "0603"), line({"R2"}, 1, "2k", "0603"),
                                      line({"R3"}, 1, "3k", "0603")};
  // All three lines are matched by number, so only the library type moves the fees. The Extended
  // C3 draws the single loading fee, while the Basic and Preferred parts add none.
  const std::vector<Resolution> resolutions = {{Match::Lcsc, true, basic, {}, {}, ""},
                                               {Match::Lcsc, true, preferred, {}, {}, ""},
                                               {Match::Lcsc, true, extended, {}, {}, ""}};
  struct Case {
    pricing::Assembly assembly;
    std::uint64_t boards;
    // per_board_total divides the whole order by the number of boards. For 10 boards, 30 parts ×
    // 0.01 = 0.30 plus 11.00 in fees gives 11.30, which is 1.13 a board. One Standard board costs
    // 0.03 + 25 + 6 = 31.03.
    double setup, loading, per_board_total;
  } cases[] = {
      {pricing::Assembly::Economic, 1, 8.0, 3.0, 11.03},
      {pricing::Assembly::Standard, 1, 25.0, 6.0, 31.03},
      {pricing::Assembly::Economic, 10, 8.0, 3.0, 1.13},  // 30 parts at 0.01, 11 in fees
  };
  for (const auto& c : cases) {
    // The setup and loading fees are the same for 1 board as for 10: they are charged per order.
    const util::Json t = bom_report(lines, resolutions, {}, CheckOptions{c.boards, false, c.assembly, false})["totals"];
    SCOPED_TRACE(pricing::assembly_name(c.assembly));
    EXPECT_EQ(t["setup_fee"], c.setup);
    EXPECT_EQ(t["loading_fees"], c.loading);
    EXPECT_DOUBLE_EQ(t["per_board"]["total_cost"].get<double>(), c.per_board_total);
  }
}

TEST(BomOutput, TheJlcpcbBomReadsBackAsTheSameBom) {
  const util::Json c1525 = part("C1525", "CL05B104KO5NNNC", "0402", "Basic", 5e6, "Capacitors");
  const util::Json c25744 = part("C25744", "0402WGF1002TCE", "0402", "Basic", 9e6);
  std::vector<BomLine> lines = {line({"C2", "C3", "C4", "C8"}, 4, "100nF", "Capacitor_SMD:C_0402_1005Metric"),
                                line({"R1"}, 1, "10k \"pull-up\"", "R_0402_1005Metric"),
                                line({"C9"}, 1, "0.1uF", "C_0402_1005Metric"), line({"U1"}, 1, "X", ""),
                                line({"R2"}, 1, "10k", "R_0402_1005Metric", "C15849")};
  std::vector<Resolution> resolutions = {{Match::ValuePackage, false, c1525, {}, {}, ""},
                                         {Match::ValuePackage, false, c25744, {}, {}, ""},
                                         {Match::ValuePackage, false, c1525, {}, {}, ""},
                                         {Match::None, false, std::nullopt, {}, {}, ""},
                                         {Match::Lcsc, true, c1525, {}, {"a part in Capacitors, not a resistor"}, ""}};
  // Lines resolved to one record are merged into one row, which keeps the first line's comment and
  // footprint (here C2–C8 with C9). The line without a part is left out. So is R2, whose
  // resolution carries a mismatch, even though its part is C1525.
  const std::string csv = jlcpcb_bom(lines, resolutions);
  // Every cell is quoted and inner double quotes are doubled, so the value with quotes survives
  // the round trip.
  EXPECT_EQ(csv,
            "Comment,Designator,Footprint,LCSC Part #\n"
            "\"100nF\",\"C2,C3,C4,C8,C9\",\"Capacitor_SMD:C_0402_1005Metric\",\"C1525\"\n"
            "\"10k \"\"pull-up\"\"\",\"R1\",\"R_0402_1005Metric\",\"C25744\"\n");
  // The output has no quantity column, so the merged row's quantity, 5, comes from counting its
  // designators.
  auto back = read_bom_table(csv, "jlcpcb.csv");
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->lines.size(), 2u);
  EXPECT_EQ(back->lines[0].designators, (std::vector<std::string>{"C2", "C3", "C4", "C8", "C9"}));
  EXPECT_EQ(back->lines[0].quantity, 5u);
  EXPECT_EQ(back->lines[0].lcsc, "C1525");
  EXPECT_EQ(back->lines[1].value, "10k \"pull-up\"");
  EXPECT_EQ(back->lines[1].lcsc, "C25744");
}

TEST(BomOutput, TablesFitTheWidth) {
  const std::vector<Column> columns = {
      {"LINE", Align::Right, 0}, {"DESIGNATORS", Align::Left, 8}, {"STATE", Align::Left, 0}};
  const std::vector<std::vector<std::string>> rows = {{"2", "C1,C2,C3,C4,C5,C6", "ok"}, {"13", "R1", "not_found"}};
  EXPECT_EQ(status::format_table(columns, rows, std::nullopt, status::TableStyle::Plain),
            "LINE  DESIGNATORS        STATE\n"
            "   2  C1,C2,C3,C4,C5,C6  ok\n"
            "  13  R1                 not_found\n");
  // At width 26 only the designators column, the one with a nonzero third field, is cut. It
  // shrinks to 11 characters, the header's width, and its cell ends in an ellipsis. The rows are
  // still 28 characters long.
  EXPECT_EQ(status::format_table(columns, rows, 26, status::TableStyle::Plain),
            "LINE  DESIGNATORS  STATE\n"
            "   2  C1,C2,C3,C\u2026  ok\n"
            "  13  R1           not_found\n");
  // A column that may not be cut stays whole: the lines are then longer than asked.
  EXPECT_EQ(status::format_table(columns, rows, 5, status::TableStyle::Plain).substr(0, 24),
            "LINE  DESIGNATORS  STATE");
}

TEST(BomOptimize, ABasicReplacementThatSavesTheFee) {
  util::Json extended = part("C49217", "0805F225M500NT", "0805", "Extended", 50, "Capacitors");
  util::Json basic = part("C377773", "CL21A225KBQNNNE", "0805", "Basic", 146437, "Capacitors");
  util::Json dear = part("C9", "DEAR", "0805", "Basic", 1e6, "Capacitors");
  dear["price_tiers"] = util::Json::array({util::Json{{"qty", 1}, {"price", 5.0}}});
  const util::Json short_of_stock = part("C8", "FEW", "0805", "Basic", 3, "Capacitors");
  const std::vector<BomLine> lines = {line({"C5", "C6"}, 2, "2.2uF 0805 Y5V", "0805")};
  std::vector<Resolution> resolutions = {{Match::ValuePackage, false, extended, {}, {}, ""}};
  const auto purchases = group_purchases(lines, resolutions, 10);
  ASSERT_EQ(purchases.size(), 1u);
  // The line was matched by value and its part is Extended, so under Economic assembly a
  // replacement may save the loading fee.
  EXPECT_TRUE(may_optimize(purchases[0], resolutions, pricing::Assembly::Economic));
  // The request asks for stocked Basic or Preferred alternatives at the whole order's need: 2
  // parts on each of 10 boards, 20.
  EXPECT_EQ(util::compact_json(alternatives_request(purchases[0])),
            R"({"action":"alternatives","inStockOnly":true,"libraryTypes":["Basic","Preferred"],"limit":10,)"
            R"("partNumber":"C49217","quantity":20})");

  // FEW holds 3 of the 20 needed and is dropped. DEAR would add 20 × 5.0 − 20 × 0.01 = 99.8 to the
  // parts cost, more than any fee it saves. C377773 has the same ladder, so it saves exactly the
  // 3.00 loading fee.
  auto best = best_proposal(purchases[0], 0, {short_of_stock, dear, basic}, pricing::Assembly::Economic);
  ASSERT_TRUE(best);
  EXPECT_EQ(best->replacement["mouser_pn"], "C377773");
  EXPECT_EQ(best->fee_saved, 3.0);
  EXPECT_EQ(best->price_saved, 0.0);  // the same ladder
  EXPECT_EQ(best->saved, 3.0);
  // Nothing saves anything: no proposal.
  EXPECT_FALSE(best_proposal(purchases[0], 0, {dear}, pricing::Assembly::Standard));

  // The report below is built from the original resolutions, with the optimization passed
  // alongside them. That is why its main totals still show the 3.00 loading fee.
  const auto after = apply_proposals(resolutions, purchases, {*best});
  EXPECT_EQ(number_of(after[0]), "C377773");
  EXPECT_EQ(after[0].note, "replaces C49217 (Extended) with a part of equal or better parameters");
  const Optimization optimization{{*best}, after};
  // The last CheckOptions flag adds the optimization section. Its totals drop the loading fee to
  // 0, and 3.00 over 10 boards is 0.30 a board.
  const util::Json report =
      bom_report(lines, resolutions, {}, CheckOptions{10, false, pricing::Assembly::Economic, true}, &optimization);
  const util::Json& o = report["optimization"];
  EXPECT_EQ(o["saved"], 3.0);
  EXPECT_EQ(o["saved_per_board"], 0.3);
  EXPECT_EQ(o["proposals"][0]["to"]["mouser_pn"], "C377773");
  EXPECT_EQ(o["totals"]["loading_fees"], 0.0);
  EXPECT_EQ(report["totals"]["loading_fees"], 3.0);
  EXPECT_TRUE(report_summary(report).ends_with("; --optimize: 1 replacement save 3.00 USD (0.30 a board)"))
      << report_summary(report);

  // A part the BOM names by number is the designer's choice.
  std::vector<Resolution> by_number = {{Match::Lcsc, true, extended, {}, {}, ""}};
  EXPECT_FALSE(may_optimize(group_purchases(lines, by_number, 1)[0], by_number, pricing::Assembly::Economic));
}

TEST(BomCheck, LinesAreLookedUpSeveralAtOnceAndReportedInOrder) {
  std::atomic<int> in_flight{0}, most{0};
  // Each look-up waits until another is in flight, however slowly the machine starts the threads
  // (a minute at most, which only a check that looks up one line at a time spends).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Each call raises in_flight and records the highest count seen in most. It then waits until two
  // calls have overlapped, so a check that makes one call at a time spends the whole minute and
  // fails the count below.
  AskBackend slow = [&](const util::Json& body) -> std::expected<util::Json, std::string> {
    const int now = ++in_flight;
    int seen = most.load();
    // compare_exchange_weak reloads seen on each failure, including spurious ones. The loop ends
    // once most already holds at least now or the store succeeds.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    while (most.load() < 2 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The pause keeps each call counted as in flight long enough for others to start.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --in_flight;
    // Every line names a number, so the only request made is the part action, answered with a
    // record for that number.
    const std::string number = body.value("partNumber", "");
    return answer({part(number, "M" + number, "0603", "Basic", 1e6)});
  };
  std::vector<BomLine> lines;
  for (int i = 0; i < 12; ++i)
    lines.push_back(line({"R" + std::to_string(i)}, 1, "", "", "C" + std::to_string(100 + i)));
  // The last argument allows at most four look-ups at once, and the empty braces pass no skipped
  // lines.
  auto report = check_bom(lines, {}, CheckOptions{}, slow, 4);
  ASSERT_TRUE(report) << report.error();
  // Several at once (how many past two depends on the threads' timing), never more than asked for.
  EXPECT_GE(most.load(), 2);
  EXPECT_LE(most.load(), 4);
  ASSERT_EQ((*report)["lines"].size(), 12u);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ((*report)["lines"][i]["part"]["mouser_pn"], "C" + std::to_string(100 + i));
  }
}

TEST(BomCheck, AFailureToReachTheBackendFailsTheCheck) {
  AskBackend failing = [](const util::Json& body) -> std::expected<util::Json, std::string> {
    if (body.value("partNumber", "") == "C3") return std::unexpected("JLCPCB backend POST failed: refused");
    return answer({part(body.value("partNumber", ""), "M", "0603", "Basic", 1e6)});
  };
  std::vector<BomLine> lines;
  for (int i = 1; i <= 6; ++i) lines.push_back(line({"R" + std::to_string(i)}, 1, "", "", "C" + std::to_string(i)));
  // With two look-ups at a time, the single failing look-up among six fails the whole check with
  // its own error text.
  auto report = check_bom(lines, {}, CheckOptions{}, failing, 2);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "JLCPCB backend POST failed: refused");
}

}  // namespace
}  // namespace derevu::bom
