// Resolving BOM lines against a scripted backend (no sockets), pricing them, and the report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "bom/check.hpp"
#include "bom/report.hpp"
#include "bom/resolve.hpp"
#include "pricing/pricing.hpp"

namespace derevu::bom {
namespace {

// A component record with the members the resolver reads.
util::Json part(const std::string& number, const std::string& mpn, const std::string& package,
                const std::string& library, double stock, const std::string& category = "Resistors",
                const std::string& subcategory = "") {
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

util::Json answer(std::vector<util::Json> components) { return util::Json{{"components", std::move(components)}}; }

// A backend that answers each action body (compact JSON) from a table and records what it was asked.
class ScriptedBackend {
 public:
  void on(const util::Json& body, util::Json reply) { replies_[util::compact_json(body)] = std::move(reply); }
  AskBackend ask() {
    return [this](const util::Json& body) -> std::expected<util::Json, std::string> {
      std::lock_guard lock(mutex_);
      asked_.push_back(util::compact_json(body));
      if (auto it = replies_.find(util::compact_json(body)); it != replies_.end()) return it->second;
      return answer({});
    };
  }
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
  for (const auto& n : numbers) EXPECT_EQ(lcsc_number(n.cell), n.number) << n.cell;

  for (const char* v : {"10k", "4k7", "100nF/16V", "0.1uF 50V", "22pF", "600R@100MHz", "10", "1M", "0R", "4R7",
                        "10\u00B5F", "16MHz", "3.3V", "4.7uH", "10k 1%", "1,5nF"}) {
    EXPECT_TRUE(looks_like_value(v)) << v;
  }
  for (const char* v : {"AMS1117-3.3", "74HC595D", "1N4148", "2N7002", "24LC256", "STM32F103C8T6", "Red", "LED", ""}) {
    EXPECT_FALSE(looks_like_value(v)) << v;
  }
}

TEST(BomReport, WhatALineBuysAndPays) {
  const util::Json ladder =
      util::Json::array({util::Json{{"qty", 1}, {"price", 0.01}}, util::Json{{"qty", 100}, {"price", 0.005}}});
  struct Case {
    const char* name;
    util::Json record;
    std::uint64_t needed;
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
    const LinePrice got = price_line(c.record, c.needed);
    EXPECT_EQ(got.order_quantity, c.price.order_quantity);
    EXPECT_EQ(got.unit_price, c.price.unit_price);
    EXPECT_EQ(got.line_cost, c.price.line_cost);
  }
}

TEST(BomResolve, RankingPrefersEnoughStockThenBasicThenStock) {
  std::vector<util::Json> parts = {part("C1", "a", "0603", "Extended", 1e6), part("C2", "b", "0603", "Basic", 50),
                                   part("C3", "c", "0603", "Basic", 5e5), part("C4", "d", "0603", "Preferred", 6e5)};
  rank_candidates(parts, 100);
  std::vector<std::string> order;
  for (const auto& p : parts) order.push_back(p["mouser_pn"]);
  EXPECT_EQ(order, (std::vector<std::string>{"C4", "C3", "C1", "C2"}));
}

TEST(BomResolve, DecisionsByValueAndPackage) {
  const util::Json r10k = part("C25804", "0603WAF1002T5E", "0603", "Basic", 2.5e6, "Resistors");
  const util::Json r10k_ext = part("C99001", "RC0603FR-0710KL", "0603", "Extended", 9e6, "Resistors");
  const util::Json r10k_0402 = part("C25744", "0402WGF1002TCE", "0402", "Basic", 1.5e6, "Resistors");
  const util::Json ntc = part("C77131", "NCP18XH103F03RB", "0603", "Basic", 8e6, "Sensors", "NTC Thermistors");
  const util::Json xtal =
      part("C13738", "X322516MLB4SI", "SMD3225-4P", "Basic", 6e5, "Crystals, Oscillators, Resonators", "Crystals");
  const util::Json no_package = util::Json{{"mouser_pn", "C5"}, {"mpn", "X"}, {"stock", 10}, {"library_type", "Basic"}};
  struct Case {
    const char* name;
    std::vector<util::Json> matches;
    std::string package;
    std::vector<std::string> designators;
    bool basic_only;
    std::string chosen;                   // mouser_pn, or empty
    std::vector<std::string> candidates;  // when ambiguous
    std::string note;                     // start of the note
  } cases[] = {
      {"best stocked Basic part in the package", {r10k_ext, r10k_0402, r10k}, "0603", {"R1"}, false, "C25804", {}, ""},
      {"the designator keeps a thermistor out", {ntc, r10k}, "0603", {"R4"}, false, "C25804", {}, ""},
      {"without a telling designator two categories are ambiguous",
       {ntc, r10k},
       "0603",
       {"U4"},
       false,
       "",
       {"C77131", "C25804"},
       "the matches fall in several categories"},
      {"no package: several packages are ambiguous",
       {r10k, r10k_0402},
       "",
       {"R1"},
       false,
       "",
       {"C25804", "C25744"},
       "the line names no package"},
      {"no package: one package is a choice", {r10k, r10k_ext}, "", {"R1"}, false, "C25804", {}, ""},
      {"a similar package when none is the same",
       {xtal},
       "3225",
       {"Y1"},
       false,
       "C13738",
       {},
       "no part in package 3225"},
      {"nothing in the package: candidates to choose from",
       {r10k_0402},
       "0805",
       {"R1"},
       false,
       "",
       {"C25744"},
       "no match in package 0805"},
      {"records without packages are taken as they are", {no_package}, "0603", {"R1"}, false, "C5", {}, ""},
      {"basic only skips Extended parts", {r10k_ext}, "0603", {"R1"}, true, "", {}, "no Basic or Preferred part"},
      {"nothing matched", {}, "0603", {"R1"}, false, "", {}, "no part matches"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BomLine l = line(c.designators, 1, "10k", c.package);
    Resolution r = decide_by_value(c.matches, c.package, l, 10, c.basic_only);
    EXPECT_FALSE(r.certain);
    EXPECT_EQ(r.match, c.package.empty() ? Match::Value : Match::ValuePackage);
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
  const util::Json ams = part("C6186", "AMS1117-3.3", "SOT-223", "Basic", 1e6, "Power Management ICs");
  const util::Json ams_reel = part("C9999", "AMS1117-3.3", "SOT-223", "Extended", 5e6, "Power Management ICs");
  backend.on(part_action("C25804"), util::Json{{"components", util::Json::array({c25804})}, {"count", 1}});
  backend.on(part_action("C1"), util::Json{{"error", "no part C1 in the catalogue"}});
  backend.on(part_action("C7"), util::Json{{"error", "unknown action \"part\""}});
  backend.on(search("C7", 5), answer({part("C7", "X7", "0603", "Basic", 5)}));
  backend.on(search("AMS1117-3.3", 10), answer({ams_reel, ams, part("C6187", "AMS1117-5.0", "SOT-223", "Basic", 9e6)}));
  backend.on(search("10k 0603", 30, 2), answer({c25804}));
  backend.on(search("STM32F103C8", 10), answer({part("C8734", "STM32F103C8T6", "LQFP-48(7x7)", "Extended", 1e4)}));

  struct Case {
    const char* name;
    BomLine line;
    Match match;
    bool certain;
    std::string chosen;
    std::vector<util::Json> asked;
    std::string note;
  } cases[] = {
      {"a JLCPCB number",
       line({"R1"}, 1, "10k", "0603", "c25804"),
       Match::Lcsc,
       true,
       "C25804",
       {part_action("C25804")},
       ""},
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
       {search("AMS1117-3.3", 10)},
       "2 listings of this MPN"},
      {"a component value: value and package, one request",
       line({"R1", "R2"}, 2, "10k", "R_0603_1608Metric"),
       Match::ValuePackage,
       false,
       "C25804",
       {search("10k 0603", 30, 2)},
       ""},
      {"an MPN column without an exact match and no value: similar numbers",
       line({"U2"}, 1, "", "", "", "STM32F103C8"),
       Match::Mpn,
       false,
       "",
       {search("STM32F103C8", 10)},
       "no exact match for MPN STM32F103C8; similar part numbers"},
      {"nothing to go on",
       line({"H1"}, 1, "", "MountingHole_3.2mm"),
       Match::None,
       false,
       "",
       {},
       "nothing to match on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = backend.asked().size();
    auto r = resolve_line(c.line, CheckOptions{}, backend.ask());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->match, c.match);
    EXPECT_EQ(r->certain, c.certain);
    EXPECT_EQ(number_of(*r), c.chosen);
    EXPECT_TRUE(r->note.starts_with(c.note)) << r->note;
    auto asked = backend.asked();
    std::vector<std::string> expected;
    for (const auto& b : c.asked) expected.push_back(util::compact_json(b));
    EXPECT_EQ(std::vector<std::string>(asked.begin() + static_cast<std::ptrdiff_t>(before), asked.end()), expected);
  }
  // A need the protocol does not price (none, or beyond its cap) is asked for without a quantity.
  for (auto [quantity, boards] : {std::pair<std::uint64_t, std::uint64_t>{0, 1}, {1'000'000'000, 2}}) {
    const std::size_t before = backend.asked().size();
    ASSERT_TRUE(resolve_line(line({"R1"}, quantity, "", "", "C25804"), CheckOptions{boards, false}, backend.ask()));
    const auto asked = backend.asked();
    ASSERT_GT(asked.size(), before);
    EXPECT_EQ(asked[before], R"({"action":"part","partNumber":"C25804"})");
  }
}

TEST(BomResolve, LineReportsAndTotals) {
  const util::Json basic = part("C25804", "0603WAF1002T5E", "0603", "Basic", 2.5e6);
  const util::Json extended = part("C8734", "STM32F103C8T6", "LQFP-48(7x7)", "Extended", 15);
  const CheckOptions options{10, false};
  Resolution r_basic{Match::Lcsc, true, basic, {}, ""};
  Resolution r_ext{Match::Mpn, true, extended, {}, ""};
  Resolution r_none{Match::Value, false, std::nullopt, {}, "no part matches"};
  Resolution r_amb{Match::Value, false, std::nullopt, {basic, extended}, "several"};

  util::Json ok =
      line_report(line({"R1", "R2"}, 2, "10k", "Resistor_SMD:R_0603_1608Metric", "C25804"), r_basic, options);
  EXPECT_EQ(ok["state"], "ok");
  EXPECT_EQ(ok["quantity"], 20);
  EXPECT_EQ(ok["quantity_per_board"], 2);
  EXPECT_EQ(ok["package"], "0603");
  EXPECT_EQ(ok["match"], "lcsc");
  EXPECT_EQ(ok["certain"], true);
  EXPECT_EQ(ok["order_quantity"], 20);
  EXPECT_EQ(ok["unit_price"], 0.01);
  EXPECT_EQ(ok["line_cost"], 0.2);
  EXPECT_EQ(ok["part"]["library_type"], "Basic");
  EXPECT_FALSE(ok.contains("candidates"));

  util::Json low = line_report(line({"U1", "U2"}, 2, "STM32F103C8T6", "LQFP-48"), r_ext, options);
  EXPECT_EQ(low["state"], "low_stock");
  EXPECT_EQ(low["stock"], 15.0);
  util::Json missing = line_report(line({"H1"}, 1, "x", ""), r_none, options);
  EXPECT_EQ(missing["state"], "not_found");
  EXPECT_TRUE(missing["part"].is_null());
  EXPECT_EQ(missing["note"], "no part matches");
  util::Json amb = line_report(line({"C9"}, 1, "1u", ""), r_amb, options);
  EXPECT_EQ(amb["state"], "ambiguous");
  ASSERT_EQ(amb["candidates"].size(), 2u);
  EXPECT_EQ(amb["candidates"][0]["mouser_pn"], "C25804");
  EXPECT_EQ(amb["candidates"][0]["unit_price"], 0.01);

  // The same Extended part on two lines is one loading fee.
  util::Json low_again = line_report(line({"U3", "U4"}, 2, "STM32F103C8T6", ""), r_ext, options);
  util::Json report = bom_report({ok, low, missing, amb, low_again}, {SkippedLine{9, {"R9"}, "DNP"}}, options);
  const util::Json& t = report["totals"];
  EXPECT_EQ(t["lines"], 5);
  EXPECT_EQ(t["ok"], 1);
  EXPECT_EQ(t["low_stock"], 2);
  EXPECT_EQ(t["not_found"], 1);
  EXPECT_EQ(t["ambiguous"], 1);
  EXPECT_EQ(t["skipped"], 1);
  EXPECT_EQ(t["extended_parts"], 1);
  EXPECT_EQ(t["loading_fees"], pricing::extended_loading_fee_usd);
  EXPECT_DOUBLE_EQ(t["parts_cost"].get<double>(), 0.6);
  EXPECT_DOUBLE_EQ(t["total_cost"].get<double>(), 0.6 + pricing::extended_loading_fee_usd);
  EXPECT_EQ(report["boards"], 10);
  EXPECT_EQ(report["skipped"][0]["line"], 9);

  EXPECT_EQ(
      report_summary(report),
      "5 BOM lines for 10 boards: 1 ok, 2 low_stock, 1 not_found, 1 ambiguous; parts cost 0.60 USD + loading fees "
      "3.00 USD (1 Extended part, estimated) = 3.60 USD; 1 DNP line skipped");
  EXPECT_EQ(report_failure(report),
            "4 of 5 BOM lines cannot be built as they stand: 2 low_stock, 1 not_found, 1 ambiguous");
  util::Json all_ok = bom_report({ok}, {}, CheckOptions{1, false});
  EXPECT_EQ(report_failure(all_ok), std::nullopt);
  EXPECT_EQ(report_summary(all_ok),
            "1 BOM line for 1 board: 1 ok; parts cost 0.20 USD + loading fees 0.00 USD (0 Extended parts, estimated) = "
            "0.20 USD");
}

TEST(BomCheck, LinesAreLookedUpSeveralAtOnceAndReportedInOrder) {
  std::atomic<int> in_flight{0}, most{0};
  // Each look-up waits until another is in flight, however slowly the machine starts the threads
  // (a minute at most, which only a check that looks up one line at a time spends).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  AskBackend slow = [&](const util::Json& body) -> std::expected<util::Json, std::string> {
    const int now = ++in_flight;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    while (most.load() < 2 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --in_flight;
    const std::string number = body.value("partNumber", "");
    return answer({part(number, "M" + number, "0603", "Basic", 1e6)});
  };
  std::vector<BomLine> lines;
  for (int i = 0; i < 12; ++i)
    lines.push_back(line({"R" + std::to_string(i)}, 1, "", "", "C" + std::to_string(100 + i)));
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
  auto report = check_bom(lines, {}, CheckOptions{}, failing, 2);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "JLCPCB backend POST failed: refused");
}

}  // namespace
}  // namespace derevu::bom
