// Searches that answer engineers' questions, over a catalogue whose parts differ in one parameter
// each: comparisons in the keyword, library types, prices at a quantity, the price sort and
// alternatives, through the backend protocol (a source-db-v2 dump imported as `derevu import` does).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "catalogue/search/routes.hpp"
#include "catalogue/search/sqlite_store.hpp"
#include "support/catalogue_fixtures.hpp"
#include "support/run.hpp"

namespace derevu::catalogue {
namespace {

using testing::parameter_fixture_parts;
using Numbers = std::vector<std::string>;

class Refine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    store_ = testing::imported_store(parameter_fixture_parts(), dir_->path()).release();
    ASSERT_NE(store_, nullptr);
  }
  static void TearDownTestSuite() {
    delete store_;
    store_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }

  static http::Response post(const util::Json& body) {
    http::Request request;
    request.method = "POST";
    request.path = "/";
    request.body = util::compact_json(body);
    return handle_backend_request(request, *store_);
  }
  static util::Json answer(const util::Json& body) {
    auto r = post(body);
    EXPECT_EQ(r.status, 200) << r.body;
    return util::Json::parse(r.body);
  }
  static Numbers numbers(const util::Json& answer) {
    Numbers out;
    for (const auto& c : answer["components"]) out.push_back(c["mouser_pn"].get<std::string>());
    return out;
  }
  static util::Json search(const std::string& keyword) {
    return answer({{"action", "search"}, {"keyword", keyword}, {"limit", 20}});
  }

  static testing::TempDir* dir_;
  static SqliteStore* store_;
};

testing::TempDir* Refine::dir_ = nullptr;
SqliteStore* Refine::store_ = nullptr;

TEST_F(Refine, ComparisonsInTheKeyword) {
  struct Case {
    const char* keyword;
    Numbers expected;  // in answer order
  } cases[] = {
      // Each operator, bare units (the category decides the parameter).
      {"10k 0603 <=1%", {"C100001", "C100003", "C100006"}},
      {"<1%", {"C100006"}},
      {"100nF >=25V", {"C200001", "C200002", "C200004", "C200007"}},
      {"100nF >25V", {"C200002"}},
      {"100nF <25V", {"C200003"}},
      {">10uF", {"C200009", "C200010"}},
      {">=250mW", {"C100003"}},
      {"=3.3V", {"C400001"}},
      {"=3V3", {"C400001"}},
      {"capacitor =25V 100nF", {"C200001", "C200004", "C200007"}},
      // Ranges, both ends included, in either unit spelling.
      {"4.7uF..22uF", {"C200006", "C200008", "C200009"}},
      {"4700nF..0.022mF", {"C200006", "C200008", "C200009"}},
      {"4.7..22uF", {"C200006", "C200008", "C200009"}},
      // Named forms, with and without a unit.
      {"output_voltage=3.3V", {"C400001"}},
      {"vout>=3.3V", {"C400001", "C400002"}},
      {"vds>=30V", {"C300001", "C300003", "C300004"}},
      {"vds>=30V polarity=N", {"C300001", "C300003"}},
      {"tolerance<=1", {"C100001", "C100003", "C100004", "C100005", "C100006"}},
      {"resistance>4.7k", {"C100001", "C100002", "C100003", "C100005", "C100006"}},
      {"resistance=4k7", {"C100004"}},
      {"capacitance=100nF", {"C200001", "C200002", "C200003", "C200004", "C200007"}},
      {"voltage>=50V", {"C200002"}},
      {"input_voltage>=6V", {"C400001", "C400002", "C400003"}},
      {"dielectric=X7R 100nF", {"C200001", "C200002", "C200003"}},
      {"dielectric=NP0", {"C200007"}},
      {"power>=0.25W", {"C100003"}},
      // A comparison that nothing passes, and one beside a part number.
      {">=1kV", {}},
      {"C100002 <=1%", {}},
      {"C100003 <=1%", {"C100003"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    util::Json a = search(c.keyword);
    EXPECT_EQ(numbers(a), c.expected);
    EXPECT_EQ(a["count"], c.expected.size());
    EXPECT_EQ(a["query"], c.keyword);
    ASSERT_TRUE(a["filters"].is_array());
    for (const auto& record : a["components"]) EXPECT_TRUE(record["parameters"].is_object());
  }
  // Within a category: a bare V is the drain-source voltage of a MOSFET.
  util::Json a = answer({{"action", "category_search"}, {"keyword", ">=25V"}, {"category", "Transistors/Thyristors"}});
  EXPECT_EQ(numbers(a), (Numbers{"C300001", "C300003", "C300004"}));
  EXPECT_EQ(a["filters"][0]["parameter"], "by category");
  EXPECT_EQ(a["filters"][0]["unit"], "V");
  EXPECT_EQ(a["filters"][0]["min"], 25.0);
}

TEST_F(Refine, LibraryTypes) {
  struct Case {
    util::Json body;
    Numbers expected;
  } cases[] = {
      {{{"action", "search"}, {"keyword", "10k 0603"}, {"libraryTypes", {"Basic", "Preferred"}}},
       {"C100001", "C100002"}},
      {{{"action", "search"}, {"keyword", "10k"}, {"libraryTypes", {"Basic", "Preferred"}}},
       {"C100001", "C100002", "C100005"}},
      {{{"action", "search"}, {"keyword", "10k"}, {"libraryTypes", {"extended"}}}, {"C100003", "C100006"}},
      {{{"action", "list"}, {"category", "Resistors"}, {"libraryTypes", {"Basic", "Preferred"}}},
       {"C100001", "C100002", "C100005"}},
      {{{"action", "category_search"},
        {"keyword", "100nF >=25V"},
        {"category", "Capacitors"},
        {"libraryTypes", {"Basic", "Preferred"}}},
       {"C200001", "C200004"}},
      // A part number is filtered too.
      {{{"action", "search"}, {"keyword", "C100003"}, {"libraryTypes", {"Basic", "Preferred"}}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    util::Json a = answer(c.body);
    EXPECT_EQ(numbers(a), c.expected);
    EXPECT_EQ(a["count"], c.expected.size());
  }
}

TEST_F(Refine, QuantityPricesAtTierEdges) {
  // C100001: tiers 1 / 100 / 1000 at 0.01 / 0.005 / 0.002, minimum order 20, 5 lost in assembly.
  struct Case {
    std::int64_t quantity;
    std::int64_t order_quantity;
    std::int64_t tier;
    double unit_price;
  } cases[] = {
      {1, 20, 1, 0.01},       {14, 20, 1, 0.01},        {15, 20, 1, 0.01},
      {16, 21, 1, 0.01},      {94, 99, 1, 0.01},        {95, 100, 100, 0.005},
      {994, 999, 100, 0.005}, {995, 1000, 1000, 0.002}, {5000, 5005, 1000, 0.002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quantity);
    util::Json a = answer({{"action", "search"}, {"keyword", "C100001"}, {"quantity", c.quantity}});
    ASSERT_EQ(a["components"].size(), 1u);
    const util::Json& order = a["components"][0]["order"];
    EXPECT_EQ(a["quantity"], c.quantity);
    EXPECT_EQ(order["quantity"], c.quantity);
    EXPECT_EQ(order["order_quantity"], c.order_quantity);
    EXPECT_EQ(order["tier_qty"], c.tier);
    EXPECT_DOUBLE_EQ(order["unit_price"].get<double>(), c.unit_price);
    EXPECT_DOUBLE_EQ(order["line_total"].get<double>(), static_cast<double>(c.order_quantity) * c.unit_price);
    EXPECT_EQ(order["loading_fee"], 0.0);  // Basic
    EXPECT_EQ(order["min_order"], 20);
    EXPECT_EQ(order["attrition"], 5);
  }
  // An Extended part carries the loading fee; minPurchaseNum is a minimum order too.
  util::Json a = answer({{"action", "search"}, {"keyword", "C100006"}, {"quantity", 10}});
  const util::Json& order = a["components"][0]["order"];
  EXPECT_EQ(order["order_quantity"], 100);
  EXPECT_DOUBLE_EQ(order["loading_fee"].get<double>(), 3.0);
  EXPECT_DOUBLE_EQ(order["total"].get<double>(), 100 * 0.02 + 3.0);
}

TEST_F(Refine, SortByPriceCountsTheLoadingFee) {
  // 10 kΩ 0603 at 1% or better: C100001 (Basic, 0.01 → 0.005 → 0.002), C100003 (Extended, 0.001),
  // C100006 (Extended, 0.02). At 100 the fee of $3 outweighs the cheaper Extended part; at 10,000
  // it does not. At 8,000 only C100001 (9,000 in stock) can supply the order: it comes first,
  // although C100003 (7,000 in stock) would cost less.
  struct Case {
    std::int64_t quantity;
    Numbers expected;
  } cases[] = {
      {100, {"C100001", "C100003", "C100006"}},
      {8000, {"C100001", "C100003", "C100006"}},
      {10000, {"C100003", "C100001", "C100006"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quantity);
    util::Json a =
        answer({{"action", "search"}, {"keyword", "10k 0603 <=1%"}, {"quantity", c.quantity}, {"sort", "price"}});
    EXPECT_EQ(numbers(a), c.expected);
    EXPECT_EQ(a["sort"], "price");
    EXPECT_EQ(a["sort_is_partial"], false);
    // Cheapest first among the parts whose stock covers the order, then among the others.
    double last = 0;
    bool covered = true;
    for (const auto& record : a["components"]) {
      const util::Json& order = record["order"];
      EXPECT_EQ(order["stock_covers"],
                record["stock"].get<std::int64_t>() >= order["order_quantity"].get<std::int64_t>());
      if (covered && !order["stock_covers"].get<bool>()) last = 0;
      covered = order["stock_covers"].get<bool>();
      double total = order["total"].get<double>();
      EXPECT_LE(last, total);
      last = total;
    }
  }
  // Without a quantity the sort prices one part: C100002 0.008, C100005 0.01, C100001 0.20 (its
  // minimum order is 20); the Extended ones cost their fee. "stock" is the usual order.
  util::Json one = answer({{"action", "list"}, {"category", "Resistors"}, {"sort", "price"}, {"limit", 3}});
  EXPECT_EQ(numbers(one), (Numbers{"C100002", "C100005", "C100001"}));
  util::Json stock = answer({{"action", "list"}, {"category", "Resistors"}, {"sort", "stock"}, {"limit", 3}});
  EXPECT_EQ(numbers(stock), (Numbers{"C100001", "C100002", "C100003"}));
}

TEST_F(Refine, Alternatives) {
  struct Case {
    const char* part;
    Numbers expected;  // Basic and Preferred first, then by stock
  } cases[] = {
      // A 5% resistor: the 1% and 0.1% ones of the same value and package replace it; not 4.7 kΩ, not 0402.
      {"C100002", {"C100001", "C100003", "C100006"}},
      // A 1% one: never the 5% one.
      {"C100001", {"C100003", "C100006"}},
      // 25 V X7R: 50 V and C0G yes; 16 V and X5R no.
      {"C200001", {"C200002", "C200007"}},
      {"C200004", {"C200001", "C200002", "C200007"}},
      // 30 V N-channel: 60 V N yes; 20 V and P-channel no.
      {"C300001", {"C300003"}},
      {"C400001", {}},
      // By manufacturer part number too.
      {"RES-100002", {"C100001", "C100003", "C100006"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    util::Json a = answer({{"action", "alternatives"}, {"partNumber", c.part}});
    EXPECT_EQ(numbers(a), c.expected);
    EXPECT_EQ(a["query"], c.part);
    EXPECT_TRUE(a["part"]["parameters"].is_object());
  }
  // The count is every replacement, whatever the limit shows, across the library groups.
  for (const auto& [part, limit, count] : {std::tuple{"C100002", 1, 3}, std::tuple{"C200004", 2, 3},
                                           std::tuple{"C200004", 10, 3}, std::tuple{"C300001", 1, 1}}) {
    SCOPED_TRACE(std::string(part) + " limit " + std::to_string(limit));
    util::Json limited = answer({{"action", "alternatives"}, {"partNumber", part}, {"limit", limit}});
    EXPECT_EQ(limited["components"].size(), std::min(limit, count));
    EXPECT_EQ(limited["count"], count);
    EXPECT_EQ(limited["count_is_lower_bound"], false);
  }
  util::Json a = answer({{"action", "alternatives"}, {"partNumber", "C100002"}});
  EXPECT_EQ(a["compared"], (util::Json{"resistance", "tolerance", "power"}));
  EXPECT_EQ(a["components"][0]["differences"], (util::Json{{"tolerance", {{"original", 5.0}, {"this", 1.0}}}}));
  EXPECT_EQ(a["components"][1]["differences"],
            (util::Json{{"tolerance", {{"original", 5.0}, {"this", 1.0}}},
                        {"power", {{"original", 0.1}, {"this", 0.25}}},
                        {"library_type", {{"original", "Basic"}, {"this", "Extended"}}}}));
  // Only the Basic and Preferred ones, with prices.
  util::Json basic = answer({{"action", "alternatives"},
                             {"partNumber", "C200004"},
                             {"libraryTypes", {"Basic", "Preferred"}},
                             {"quantity", 100}});
  EXPECT_EQ(numbers(basic), (Numbers{"C200001"}));
  EXPECT_TRUE(basic["components"][0]["order"].is_object());
  // Nothing to compare: an answer that says why.
  util::Json mcu = answer({{"action", "alternatives"}, {"partNumber", "C400100"}});
  EXPECT_EQ(numbers(mcu), Numbers{});
  EXPECT_TRUE(mcu["reason"].get<std::string>().find("too few parameters") != std::string::npos) << mcu;
  auto missing = post({{"action", "alternatives"}, {"partNumber", "C1"}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(util::Json::parse(missing.body)["error"], "no part C1 in the catalogue");
}

TEST_F(Refine, BadInputNamesTheFault) {
  struct Case {
    util::Json body;
    const char* error;  // the start of the message
  } cases[] = {
      {{{"action", "search"}, {"keyword", ">=abcV"}}, "\">=abcV\": \"abcV\" is not a value"},
      {{{"action", "search"}, {"keyword", "5V..1V"}}, "\"5V..1V\": the range is empty (5V is more than 1V)"},
      {{{"action", "search"}, {"keyword", "colour=red"}}, "\"colour=red\": no parameter named \"colour\""},
      {{{"action", "search"}, {"keyword", "vds>=3A"}}, "\"vds>=3A\": vds is compared in V, not A"},
      {{{"action", "search"}, {"keyword", ">=10k"}}, "\">=10k\": the value has no unit"},
      {{{"action", "search"}, {"keyword", "1V..2A"}}, "\"1V..2A\": the two ends are in different units"},
      {{{"action", "search"}, {"keyword", "dielectric>X7R"}}, "\"dielectric>X7R\": temperature_coefficient is a word"},
      {{{"action", "search"}, {"keyword", "100nF =>25V"}}, "\"=>25V\": \"=>\" is not an operator"},
      {{{"action", "search"}, {"keyword", "..5V"}}, "\"..5V\": a range needs both ends"},
      {{{"action", "search"}, {"keyword", "dielectric=X9Z"}},
       "\"dielectric=X9Z\": no part has temperature_coefficient X9Z (known: C0G, X5R, X7R"},
      {{{"action", "search"}, {"keyword", "x"}, {"quantity", 0}}, "quantity must be 1 or more"},
      {{{"action", "search"}, {"keyword", "x"}, {"quantity", -3}}, "quantity must be a whole number, 1 or more"},
      {{{"action", "search"}, {"keyword", "x"}, {"quantity", "ten"}}, "quantity must be a whole number, 1 or more"},
      {{{"action", "search"}, {"keyword", "x"}, {"sort", "name"}}, "sort must be \"stock\" or \"price\""},
      {{{"action", "list"}, {"category", "Resistors"}, {"libraryTypes", {"Cheap"}}},
       "libraryTypes: \"Cheap\" is not Basic, Preferred or Extended"},
      {{{"action", "list"}, {"category", "Resistors"}, {"libraryTypes", util::Json::array()}},
       "libraryTypes must name at least one"},
      {{{"action", "list"}, {"category", "Resistors"}, {"libraryTypes", 5}}, "libraryTypes must be a list of strings"},
      {{{"action", "alternatives"}}, "partNumber is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto r = post(c.body);
    EXPECT_EQ(r.status, 400);
    std::string error = util::Json::parse(r.body)["error"].get<std::string>();
    EXPECT_TRUE(error.starts_with(c.error)) << error;
  }
}

TEST_F(Refine, RequestsWithoutTheNewMembersAreAnsweredAsBefore) {
  // Words with comparison signs or dots in them that are not comparisons stay words.
  for (const char* keyword : {"10k 0603", "...", "3.3V->5V", "USB-C"}) {
    SCOPED_TRACE(keyword);
    auto r = post({{"action", "search"}, {"keyword", keyword}});
    EXPECT_EQ(r.status, 200) << r.body;
    util::Json a = util::Json::parse(r.body);
    std::set<std::string> members;
    for (const auto& [k, v] : a.items()) members.insert(k);
    EXPECT_EQ(members, (std::set<std::string>{"components", "count", "count_is_lower_bound", "limit", "query"}));
    // Each record carries the parameters read from it, an addition to the record.
    for (const auto& record : a["components"]) {
      EXPECT_FALSE(record.contains("order"));
      EXPECT_TRUE(record.contains("parameters"));
    }
  }
}

}  // namespace
}  // namespace derevu::catalogue
