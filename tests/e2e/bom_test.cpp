// `derevu bom` as users run it: a real-looking KiCad BOM and a JLCPCB BOM against `derevu serve` on
// its built-in sample catalogue, bad input, and backends that fail.
#include <gtest/gtest.h>

#include <map>

#include "support/catalogue_fixtures.hpp"
#include "support/fake_backend.hpp"
#include "support/run.hpp"
#include "support/serve_process.hpp"
#include "util/json.hpp"

namespace derevu::testing {
namespace {

namespace fs = std::filesystem;

const fs::path fixtures = fs::path(DEREVU_SOURCE_DIR) / "tests" / "fixtures" / "bom";

// What one line of the report should say.
struct Line {
  std::size_t line;
  std::string state;
  // How the part was found, as the expectations spell it: "lcsc", "mpn", "value_package" or
  // "value".
  std::string match;
  // True in the expectations only for lines matched by LCSC number or MPN that found a part; the
  // line naming a number absent from the catalogue is false.
  bool certain;
  std::string part;                     // mouser_pn, or empty
  // Compared in order, so the report's ranking of candidates is checked as well as their set.
  std::vector<std::string> candidates;  // mouser_pn of each, when ambiguous
};

// Compares the report's "lines" with `expected` index by index, so skipped lines (DNP, mounting
// holes) must be left out of `expected`: they appear under "skipped", not "lines".
void expect_lines(const util::Json& report, const std::vector<Line>& expected) {
  // ASSERT rather than EXPECT: on a size mismatch the helper returns before indexing past the end
  // of either list.
  ASSERT_EQ(report["lines"].size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const util::Json& got = report["lines"][i];
    const Line& want = expected[i];
    SCOPED_TRACE("line " + std::to_string(want.line));
    EXPECT_EQ(got["line"], want.line);
    EXPECT_EQ(got["state"], want.state);
    EXPECT_EQ(got["match"], want.match);
    EXPECT_EQ(got["certain"], want.certain);
    // An empty `part` demands a null part in the report; otherwise only the mouser_pn of the
    // chosen part is compared.
    if (want.part.empty()) {
      EXPECT_TRUE(got["part"].is_null());
    } else {
      EXPECT_EQ(got["part"]["mouser_pn"], want.part);
    }
    std::vector<std::string> candidates;
    // A line without a "candidates" key reads as an empty array, so it matches the `{}` given for
    // lines that are not ambiguous.
    for (const auto& c : got.value("candidates", util::Json::array())) candidates.push_back(c["mouser_pn"]);
    EXPECT_EQ(candidates, want.candidates);
  }
}

// One `derevu serve` is shared by the whole suite, while `dir` is a member and so is a fresh
// temporary directory for each test's own tables.
class BomCommand : public ::testing::Test {
 protected:
  // Started with no arguments, so serve uses its sample catalogue; whether it came up is checked
  // per test in SetUp.
  static void SetUpTestSuite() { serve = new ServeProcess(); }
  static void TearDownTestSuite() {
    delete serve;
    serve = nullptr;
  }
  // A serve that failed to start fails each test here with its stdout and stderr, instead of the
  // tests crashing on a missing server.
  void SetUp() override { ASSERT_TRUE(serve->ready()) << serve->process().out() << serve->process().err(); }
  // Prepends the subcommand and appends `--api` with the suite's URL, so every call in these tests
  // queries the shared serve.
  util::ProcessResult bom(std::vector<std::string> args) {
    args.insert(args.begin(), "bom");
    args.push_back("--api");
    args.push_back(serve->url());
    return run_derevu(args);
  }
  static ServeProcess* serve;
  TempDir dir;
};
ServeProcess* BomCommand::serve = nullptr;

TEST_F(BomCommand, KicadBomWithLinesOfEveryState) {
  auto r = bom({(fixtures / "kicad-board.csv").string()});
  // Exit code 1 because two lines cannot be built, yet the full report is still written to stdout
  // and parsed below.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "WARN: 12 BOM lines for 1 board: 10 ok, 1 low_stock, 1 ambiguous; parts matched 4 by number, 7 by value "
            "(review those); 2 lines skipped (DNP or no part); parts cost 4.22 USD + economic assembly 17.00 USD "
            "(setup 8.00, 3 loading fees 9.00) = 21.22 USD; 1 line without a price\n"
            "ERROR: 2 of 12 BOM lines cannot be built as they stand: 1 low_stock, 1 ambiguous\n");
  const util::Json report = util::Json::parse(r.out);
  // Stdout holds exactly the pretty-printed report and one newline; any other output there would
  // break this equality.
  EXPECT_EQ(r.out, util::pretty_json(report) + "\n");
  expect_lines(report, {
                           {2, "ok", "value_package", false, "C14663", {}},
                           {3, "ok", "value_package", false, "C15850", {}},
                           {4, "ok", "value_package", false, "C1653", {}},
                           {5, "ambiguous", "value", false, "", {"C2002443", "C15849"}},
                           {6, "ok", "value_package", false, "C2286", {}},
                           {8, "ok", "lcsc", true, "C2006328", {}},
                           {9, "ok", "value_package", false, "C23186", {}},
                           {10, "ok", "value_package", false, "C25804", {}},
                           {12, "ok", "lcsc", true, "C8734", {}},
                           {13, "ok", "mpn", true, "C6186", {}},
                           {14, "low_stock", "mpn", true, "C2007475", {}},
                           {15, "ok", "value_package", false, "C2006772", {}},
                       });
  // Five designators on one line give quantity 5; at 0.002 each the purchase costs 5 × 0.002 =
  // 0.01.
  const util::Json& first = report["lines"][0];
  EXPECT_EQ(first["designators"], (util::Json::array({"C1", "C2", "C3", "C4", "C5"})));
  EXPECT_EQ(first["quantity"], 5);
  EXPECT_EQ(first["package"], "0603");
  EXPECT_EQ(first["unit_price"], 0.002);
  EXPECT_EQ(report["purchases"][0]["cost"], 0.01);
  // The mounting holes are no part to buy, and no failure.
  EXPECT_EQ(report["skipped"], util::Json::parse(R"([
      {"designators":["H1","H2","H3","H4"],"line":7,"reason":"a mounting hole","value":"MountingHole"},
      {"designators":["R6"],"line":11,"reason":"marked DNP","value":"1k"}])"));
  // Three Extended parts at 3.00 each give the 9.00 of loading fees, matching "3 loading fees
  // 9.00" in the summary.
  const util::Json& totals = report["totals"];
  EXPECT_EQ(totals["extended_parts"], 3);  // the USB connector, the MCU, the temperature sensor
  EXPECT_EQ(totals["loading_fees"], 9.0);
  EXPECT_EQ(totals["unpriced_lines"], 1);  // the ambiguous one
}

TEST_F(BomCommand, JlcpcbBomWithLinesOfEveryState) {
  auto r = bom({(fixtures / "jlcpcb-board.csv").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(
      r.err,
      "WARN: 8 BOM lines for 1 board: 5 ok, 1 low_stock, 1 not_found, 1 ambiguous; parts matched 5 by number, 1 by "
      "value (review those); parts cost 3.33 USD + economic assembly 14.00 USD (setup 8.00, 2 loading fees 6.00) = "
      "17.33 USD; 2 lines without a price\n"
      "ERROR: 3 of 8 BOM lines cannot be built as they stand: 1 low_stock, 1 not_found, 1 ambiguous\n");
  const util::Json report = util::Json::parse(r.out);
  expect_lines(report, {
                           {2, "ok", "lcsc", true, "C1525", {}},
                           {3, "ok", "lcsc", true, "C25804", {}},
                           {4, "ok", "lcsc", true, "C7950", {}},
                           {5, "ok", "lcsc", true, "C84681", {}},
                           {6, "low_stock", "lcsc", true, "C82899", {}},
                           {7, "not_found", "lcsc", false, "", {}},
                           {8, "ok", "value_package", false, "C45783", {}},
                           {9, "ambiguous", "value", false, "", {"C2003035", "C2003183", "C2003220"}},
                       });
  EXPECT_EQ(report["lines"][5]["note"], "no part C99999999 in the catalogue");
}

TEST_F(BomCommand, ABuildableBomSucceedsAndScalesWithBoards) {
  // A tab-separated table with JLCPCB's column names, where every line carries an LCSC number.
  write_file(dir.path() / "ok.tsv",
             "Designator\tComment\tFootprint\tLCSC Part #\n"
             "R1,R2\t10k\t0603\tC25804\n"
             "U1\tSTM32F103C8T6\tLQFP-48\tC8734\n");
  auto one = bom({(dir.path() / "ok.tsv").string()});
  EXPECT_EQ(one.exit_code, 0) << one.err;
  // The totals add up as 8.00 setup + 3.00 for one loading fee = 11.00 assembly, and 2.40 + 11.00
  // = 13.40.
  EXPECT_EQ(one.err,
            "OK: 2 BOM lines for 1 board: 2 ok; parts matched 2 by number, 0 by value; parts cost 2.40 USD + economic "
            "assembly 11.00 USD (setup 8.00, 1 loading fee 3.00) = 13.40 USD\n");

  // A hundred thousand boards: the quantities grow, the unit prices fall, the MCU runs out of stock.
  auto many = bom({(dir.path() / "ok.tsv").string(), "--boards", "100000"});
  EXPECT_EQ(many.exit_code, 1);
  const util::Json report = util::Json::parse(many.out);
  EXPECT_EQ(report["boards"], 100000);
  // R1,R2 put 2 parts on each board: 2 × 100000 = 200000.
  EXPECT_EQ(report["lines"][0]["quantity"], 200000);
  EXPECT_EQ(report["lines"][0]["state"], "ok");
  EXPECT_LT(report["lines"][0]["unit_price"].get<double>(), 0.0011);
  EXPECT_EQ(report["lines"][1]["quantity"], 100000);
  // The line's state turns low_stock when the boards outgrow the part's stock, and that single
  // line makes the exit code 1.
  EXPECT_EQ(report["lines"][1]["state"], "low_stock");
  EXPECT_EQ(many.err.substr(many.err.find("ERROR:")),
            "ERROR: 1 of 2 BOM lines cannot be built as they stand: 1 low_stock\n");
}

// The same one-line board is checked twice: with any library type and with --basic.
TEST_F(BomCommand, BasicOnlyKeepsExtendedPartsOutOfValueMatches) {
  write_file(dir.path() / "l.csv", "Designator,Comment,Footprint\nL1,4.7uH,Inductor_SMD:L_0805_2012Metric\n");
  auto any = bom({(dir.path() / "l.csv").string()});
  EXPECT_EQ(any.exit_code, 0) << any.err;
  // Without --basic the 0805 match is chosen and the command exits 0.
  EXPECT_EQ(util::Json::parse(any.out)["lines"][0]["part"]["mouser_pn"], "C2003183");
  auto basic = bom({(dir.path() / "l.csv").string(), "--basic"});
  EXPECT_EQ(basic.exit_code, 1);
  const util::Json report = util::Json::parse(basic.out);
  EXPECT_EQ(report["basic_only"], true);
  // No Basic inductor of 4.7 µH in 0805: the Basic one in another package is offered, not chosen.
  EXPECT_EQ(report["lines"][0]["state"], "ambiguous");
  // With --basic the package match is lost, so the line is only ambiguous and exit becomes 1.
  EXPECT_EQ(report["lines"][0]["note"], "no match in package 0805");
  EXPECT_EQ(report["lines"][0]["candidates"][0]["mouser_pn"], "C2003035");
  EXPECT_EQ(report["lines"][0]["candidates"][0]["library_type"], "Basic");
}

TEST_F(BomCommand, BadInputIsAnErrorNamingTheLineAndPrintsNoJson) {
  write_file(dir.path() / "negative.csv", "Designator,Comment,Qty\nR1,10k,1\nR2,1k,-2\n");
  write_file(dir.path() / "notes.txt", "Remember to order the enclosure.\n");
  write_file(dir.path() / "empty.csv", "Reference,Value,Footprint,Qty\n");
  std::string huge = "Designator,Comment,Footprint\n";
  for (int i = 1; i <= 2001; ++i) huge += "R" + std::to_string(i) + ",10k,0603\n";
  write_file(dir.path() / "huge.csv", huge);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{(dir.path() / "negative.csv").string()},
       "ERROR: " + (dir.path() / "negative.csv").string() + ", line 3: quantity \"-2\" is negative\n"},
      {{(dir.path() / "notes.txt").string()},
       "ERROR: " + (dir.path() / "notes.txt").string() +
           ": not a BOM table: no header with a designator column (Designator, Reference) or a quantity column "
           "(Qty, Quantity) in its first lines\n"},
      {{(dir.path() / "empty.csv").string()},
       "ERROR: " + (dir.path() / "empty.csv").string() + ", line 1: the BOM has a header but no lines\n"},
      {{(dir.path() / "missing.csv").string()},
       "ERROR: read " + (dir.path() / "missing.csv").string() + ": No such file or directory\n"},
      {{(fixtures / "jlcpcb-board.csv").string(), "--boards", "0"}, "ERROR: --boards must be 1 or more\n"},
      // The line cap, before a single request.
      {{(dir.path() / "huge.csv").string()},
       "ERROR: " + (dir.path() / "huge.csv").string() +
           ", line 2002: the BOM has more than 2000 lines, the most derevu bom checks at once (a large board has a "
           "few hundred); split it into parts\n"},
      {{(fixtures / "jlcpcb-board.csv").string(), "--table", "--format", "jlcpcb"},
       "ERROR: --table and --format jlcpcb each choose what is written: give one of them\n"},
  };
  // For each bad input: exit code 1, exactly one error line on stderr, and nothing at all on
  // stdout.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    auto r = bom(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // A negative --boards and a missing file argument give exit code 2, unlike --boards 0 above,
  // which yields exit 1 with its own message.
  EXPECT_EQ(run_derevu({"bom", "x.csv", "--boards", "-1"}).exit_code, 2);
  EXPECT_EQ(run_derevu({"bom"}).exit_code, 2);
}

// No serve here: a closed port and a FakeBackend with scripted answers stand in for the backend.
TEST(BomBackend, AFailingBackendFailsTheCommandWithTheQueryCommandsText) {
  FakeBackend backend;
  // The port is one free_port returned; the test expects nothing to be listening on it, so the
  // POST fails to connect.
  const std::string closed = "http://127.0.0.1:" + std::to_string(free_port());
  TempDir dir;
  write_file(dir.path() / "b.csv", "Designator,Comment,Footprint\nR1,10k,0603\n");
  const std::string file = (dir.path() / "b.csv").string();

  auto refused = run_derevu({"bom", file, "--api", closed});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.err.starts_with("ERROR: JLCPCB backend POST failed: ")) << refused.err;
  EXPECT_EQ(refused.out, "");

  // A 502 with an HTML body fails the whole command at parsing, with no report printed.
  backend.on("POST", "/", {502, "<html>bad gateway</html>", "text/html"});
  auto html = run_derevu({"bom", file, "--api", backend.url()});
  EXPECT_EQ(html.exit_code, 1);
  EXPECT_TRUE(html.err.starts_with("ERROR: JLCPCB backend JSON parse failed: ")) << html.err;
  EXPECT_EQ(html.out, "");

  // A backend that refuses the search: the line cannot be built and says why.
  backend.on("POST", "/", {400, R"({"error":"keyword is too long"})"});
  auto refusing = run_derevu({"bom", file, "--api", backend.url()});
  EXPECT_EQ(refusing.exit_code, 1);
  const util::Json report = util::Json::parse(refusing.out);
  EXPECT_EQ(report["lines"][0]["state"], "not_found");
  EXPECT_EQ(report["lines"][0]["note"], "keyword is too long");
  // The first request asks for the package among Basic and Preferred parts; the last, sent after
  // the earlier ones were refused, drops both the package and the library types.
  const auto requests = backend.requests();
  ASSERT_FALSE(requests.empty());
  // The value and package as comparisons within the resistors, Basic and Preferred parts first.
  EXPECT_EQ(requests.back().body, R"({"action":"category_search","category":"resistor","inStockOnly":false,)"
                                  R"("keyword":"resistance=10kohm","limit":10,"quantity":1})");
  EXPECT_EQ(requests.front().body,
            R"({"action":"category_search","category":"resistor","inStockOnly":false,)"
            R"("keyword":"resistance=10kohm 0603","libraryTypes":["Basic","Preferred"],"limit":10,"quantity":1})");
}

// The digits after the point of a number as the JSON is written.
std::size_t decimals_written(const util::Json& number) {
  // Counts the characters after the point in the compact JSON: 0.505 gives 3, and a number written
  // without a point gives 0.
  const std::string text = util::compact_json(number);
  const auto point = text.find('.');
  return point == std::string::npos ? 0 : text.size() - point - 1;
}

// `search --qty` and `bom` price a part alike (order quantity with the parts JLCPCB adds for losses,
// the minimum order, the tier, the line total), for every part of a catalogue whose dump states
// minimum orders and losses, at quantities below, at and across tiers; and the money they write
// has the dump's precision.
TEST(BomPricing, SearchWithAQuantityAndBomAgreeOnEveryPart) {
  using namespace std::chrono_literals;
  TempDir dir;
  const auto& parts = parameter_fixture_parts();
  write_v2_dump(dir.path() / "dump.sqlite", parts);
  const std::string catalogue = (dir.path() / "catalogue.db").string();
  // The import gets 60 seconds, and the catalogue of fixture parts is served by a process of this
  // test's own.
  auto imported = run_derevu({"import", (dir.path() / "dump.sqlite").string(), "--catalogue", catalogue}, {}, "", 60s);
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  ServeProcess serve({"--catalogue", catalogue});
  ASSERT_TRUE(serve.ready()) << serve.process().out() << serve.process().err();

  std::size_t with_attrition = 0;
  // Below, at and across price tiers: for the part with losses, 96 asked becomes 101 ordered, past
  // its tier at 100.
  for (std::uint64_t quantity : {1, 30, 96, 1000}) {
    SCOPED_TRACE("quantity " + std::to_string(quantity));
    std::string table = "Designator,Quantity,LCSC\n";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      // One line per part, named by LCSC number, so every line is matched by number and lines
      // follow parts in order.
      table += "P" + std::to_string(i) + "," + std::to_string(quantity) + ",C" + std::to_string(parts[i].lcsc) + "\n";
    }
    write_file(dir.path() / "board.csv", table);
    // Lines short of stock make the command fail; the report is written all the same.
    auto bom = run_derevu({"bom", (dir.path() / "board.csv").string(), "--api", serve.url()});
    const util::Json report = util::Json::parse(bom.out);
    ASSERT_EQ(report["lines"].size(), parts.size()) << bom.err;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const std::string number = "C" + std::to_string(parts[i].lcsc);
      SCOPED_TRACE(number);
      // The same part at the same quantity through `search --qty`, whose "order" object must agree
      // with the BOM's line and purchase.
      auto search = run_derevu({"search", number, "--qty", std::to_string(quantity), "--api", serve.url()});
      ASSERT_EQ(search.exit_code, 0) << search.err;
      const util::Json answer = util::Json::parse(search.out);
      const util::Json& record = answer["components"][0];
      ASSERT_EQ(record["mouser_pn"], number);
      const util::Json& order = record["order"];
      const util::Json& line = report["lines"][i];
      EXPECT_EQ(line["part"]["mouser_pn"], number);
      EXPECT_EQ(line["unit_price"], order["unit_price"]);
      // Each line is a part of its own, so its purchase is at the same index.
      const util::Json& purchase = report["purchases"][i];
      EXPECT_EQ(purchase["part"], number);
      EXPECT_EQ(purchase["order_quantity"], order["order_quantity"]);
      EXPECT_EQ(purchase["unit_price"], order["unit_price"]);
      EXPECT_EQ(purchase["cost"], order["line_total"]);
      // The fixture's prices have at most three decimals, and so has every amount.
      for (const util::Json* amount : {&order["line_total"], &order["total"], &purchase["cost"]}) {
        EXPECT_LE(decimals_written(*amount), 3u) << util::compact_json(*amount);
      }
      // Summed over all quantities; the assertion after the loop guards against a fixture with no
      // part having attrition.
      if (order.contains("attrition")) ++with_attrition;
    }
    for (const char* total : {"parts_cost", "total_cost"}) {
      EXPECT_LE(decimals_written(report["totals"][total]), 3u) << util::compact_json(report["totals"][total]);
    }
  }
  EXPECT_GT(with_attrition, 0u) << "the fixture must have a part with losses, or nothing is compared";

  // The part with losses (5) and a minimum order (20): 96 asked, 101 ordered, past the tier at 100.
  auto search = run_derevu({"search", "C100001", "--qty", "96", "--api", serve.url()});
  const util::Json order = util::Json::parse(search.out)["components"][0]["order"];
  EXPECT_EQ(util::compact_json(order),
            R"({"attrition":5,"line_total":0.505,"loading_fee":0.0,"min_order":20,"order_quantity":101,)"
            R"("quantity":96,"stock_covers":true,"tier_qty":100,"total":0.505,"unit_price":0.005})");
}

}  // namespace
}  // namespace derevu::testing
