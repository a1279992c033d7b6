// `derevu bom` on BOMs of real boards: KiCad 9's exports of its demo projects (one line per
// reference, grouped, the JLCPCB layout, unquoted) and small boards written the way libraries
// write them (metric and IPC footprints, decimal commas, voltages in values, logos and holes, a
// wrong part number, a Y5V capacitor a Basic part can replace), against `derevu serve` over real
// catalogue rows (tests/fixtures/bom/parts.jsonl).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "support/catalogue_fixtures.hpp"
#include "support/run.hpp"
#include "support/serve_process.hpp"
#include "util/json.hpp"

namespace derevu::testing {
namespace {

namespace fs = std::filesystem;

const fs::path board_fixtures = fs::path(DEREVU_SOURCE_DIR) / "tests" / "fixtures" / "bom";

std::vector<FixturePart> real_parts() {
  std::vector<FixturePart> parts;
  std::ifstream in(board_fixtures / "parts.jsonl");
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty()) continue;
    const util::Json row = util::Json::parse(text);
    parts.push_back({row["lcsc"], row["category"], row["subcategory"], row["mpn"], row["package"], row["manufacturer"],
                     row["library"], row["description"], row["stock"], row["price"], row["attributes"],
                     row["attrition"]});
  }
  return parts;
}

class BomBoards : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    using namespace std::chrono_literals;
    dir = new TempDir();
    write_v2_dump(dir->path() / "dump.sqlite", real_parts());
    const std::string catalogue = (dir->path() / "catalogue.db").string();
    auto imported =
        run_derevu({"import", (dir->path() / "dump.sqlite").string(), "--catalogue", catalogue}, {}, "", 120s);
    if (imported.exit_code == 0) serve = new ServeProcess({"--catalogue", catalogue});
    // The repository's sample of real rows: hundreds of categories as the sources spell them.
    const std::string rows =
        (fs::path(DEREVU_SOURCE_DIR) / "tests" / "fixtures" / "realdata" / "real-parts-v2.sqlite3");
    const std::string sample_catalogue = (dir->path() / "sample.db").string();
    auto sample_imported = run_derevu({"import", rows, "--catalogue", sample_catalogue}, {}, "", 120s);
    if (sample_imported.exit_code == 0) sample = new ServeProcess({"--catalogue", sample_catalogue});
  }
  static void TearDownTestSuite() {
    delete serve;
    serve = nullptr;
    delete sample;
    sample = nullptr;
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(serve, nullptr) << "the catalogue of real rows did not import";
    ASSERT_TRUE(serve->ready()) << serve->process().out() << serve->process().err();
  }
  static util::ProcessResult bom(std::vector<std::string> args, ServeProcess* backend = nullptr) {
    args.insert(args.begin(), "bom");
    args.push_back("--api");
    args.push_back((backend != nullptr ? backend : serve)->url());
    return run_derevu(args);
  }
  // The report of `file` (a fixture's name or a path), with the summary on standard error.
  static util::Json report(const std::string& file, std::vector<std::string> more = {},
                           ServeProcess* backend = nullptr) {
    const fs::path path = fs::path(file).is_absolute() ? fs::path(file) : board_fixtures / file;
    more.insert(more.begin(), path.string());
    auto r = bom(more, backend);
    EXPECT_NE(r.out, "") << r.err;
    return r.out.empty() ? util::Json::object() : util::Json::parse(r.out);
  }
  static ServeProcess* serve;
  static ServeProcess* sample;
  static TempDir* dir;
};
ServeProcess* BomBoards::serve = nullptr;
ServeProcess* BomBoards::sample = nullptr;
TempDir* BomBoards::dir = nullptr;

const char* const kicad_exports[] = {
    "kicad/RoyalBlue54L-Feather.default.csv",
    "kicad/RoyalBlue54L-Feather.grouped.csv",
    "kicad/RoyalBlue54L-Feather.jlcpcb.csv",
    "kicad/StickHub.default.csv",
    "kicad/StickHub.grouped.csv",
    "kicad/StickHub.jlcpcb.csv",
    "kicad/ecc83-pp.grouped.csv",
    "kicad/multichannel_mixer.grouped.csv",
    "kicad/kit-dev-coldfire-xilinx_5213.grouped.csv",
    "kicad/video.grouped.csv",
    "kicad/tinytapeout-demo.jlcpcb.csv",
    "real-board.csv",
    "named-parts.csv",
};

std::vector<std::pair<ServeProcess*, const char*>> every_board_against(std::initializer_list<ServeProcess*> backends) {
  std::vector<std::pair<ServeProcess*, const char*>> out;
  for (ServeProcess* backend : backends) {
    for (const char* file : kicad_exports) out.emplace_back(backend, file);
  }
  return out;
}

// A chosen part is of the line's kind: the words its subcategory (else its category) must hold,
// written here apart from the resolver's own table. Against the chosen rows and against the
// repository's sample of real rows, whose categories are spelled as several sources spell them
// (an "Optocoupler/LED/…" category holds phototransistors).
TEST_F(BomBoards, NoLineResolvesToAPartOfAnotherKind) {
  ASSERT_NE(sample, nullptr) << "the sample of real rows did not import";
  ASSERT_TRUE(sample->ready()) << sample->process().err();
  const std::map<std::string, std::vector<std::string>> kinds = {
      {"resistor", {"Resistor"}},
      {"capacitor", {"Capacitor"}},
      {"LED", {"LED"}},
      {"ferrite bead", {"Ferrite"}},
      {"inductor", {"Inductor"}},
      {"crystal", {"Crystal"}},
      {"transistor", {"BJT", "MOSFET", "Transistor"}},
      {"diode", {"Diode", "TVS", "ESD"}},
      {"connector", {"Connector", "Header", "Terminal"}},
  };
  std::size_t chosen = 0;
  for (const auto& [backend, file] : every_board_against({serve, sample})) {
    SCOPED_TRACE(std::string(file) + (backend == sample ? " (sample)" : ""));
    const util::Json r = report(file, {"--boards", "10"}, backend);
    for (const auto& line : r["lines"]) {
      SCOPED_TRACE("line " + util::compact_json(line["line"]));
      if (line["part"].is_null() || line["state"] == "mismatch") continue;
      ++chosen;
      const std::string kind = line["kind"];
      if (kind == "any part") continue;
      ASSERT_TRUE(kinds.contains(kind)) << kind;
      const std::string subcategory = line["part"].value("subcategory", "");
      const std::string category = subcategory.empty() ? line["part"].value("category", "") : subcategory;
      bool fits = false;
      for (const auto& word : kinds.at(kind)) fits = fits || category.find(word) != std::string::npos;
      EXPECT_TRUE(fits) << kind << " resolved to " << category;
    }
  }
  EXPECT_GT(chosen, 0u);

  // The lines real boards got wrong: a terminal block, a 2.7 kΩ resistor no row has, a through-hole
  // resistor and capacitor whose footprints name no package a chip part could fit.
  struct Case {
    const char* file;
    std::size_t line;
    const char* state;
  } cases[] = {
      {"kicad/ecc83-pp.grouped.csv", 5, "not_found"},            // P2 "OUT"
      {"kicad/StickHub.grouped.csv", 28, "not_found"},           // R6 "2.7k"
      {"kicad/ecc83-pp.grouped.csv", 8, "ambiguous"},            // R1,R2 "1.5K" axial
      {"kicad/multichannel_mixer.grouped.csv", 2, "ambiguous"},  // a radial electrolytic
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " line " + std::to_string(c.line));
    const util::Json r = report(c.file);
    bool seen = false;
    for (const auto& line : r["lines"]) {
      if (line["line"] != c.line) continue;
      seen = true;
      EXPECT_EQ(line["state"], c.state);
      EXPECT_TRUE(line["part"].is_null());
    }
    EXPECT_TRUE(seen);
  }
}

// One line per reference, grouped lines and the JLCPCB layout of one board buy the same parts in
// the same quantities and cost the same.
TEST_F(BomBoards, UngroupedAndGroupedExportsOfOneBoardCostTheSame) {
  auto bought = [](const util::Json& r) {
    std::map<std::string, std::uint64_t> out;
    for (const auto& p : r["purchases"]) out[p["part"]] = p["quantity"];
    return out;
  };
  for (const char* board : {"kicad/StickHub", "kicad/RoyalBlue54L-Feather"}) {
    SCOPED_TRACE(board);
    const util::Json ungrouped = report(std::string(board) + ".default.csv", {"--boards", "10"});
    const util::Json grouped = report(std::string(board) + ".grouped.csv", {"--boards", "10"});
    EXPECT_GT(ungrouped["lines"].size(), grouped["lines"].size());
    EXPECT_FALSE(bought(grouped).empty());
    EXPECT_EQ(bought(ungrouped), bought(grouped));
    for (const char* total : {"parts_cost", "assembly_fees", "total_cost", "unique_parts"}) {
      EXPECT_EQ(ungrouped["totals"][total], grouped["totals"][total]) << total;
    }
  }
  // The JLCPCB layout of StickHub has no quantity column: the ranges count.
  const util::Json grouped = report("kicad/StickHub.grouped.csv", {"--boards", "10"});
  const util::Json jlcpcb = report("kicad/StickHub.jlcpcb.csv", {"--boards", "10"});
  EXPECT_EQ(bought(jlcpcb), bought(grouped));
  EXPECT_EQ(jlcpcb["totals"]["total_cost"], grouped["totals"]["total_cost"]);
}

TEST_F(BomBoards, RangesCountEveryPartTheyName) {
  const util::Json r = report("kicad/StickHub.jlcpcb.csv");
  std::map<std::string, std::uint64_t> per_value;
  for (const auto& line : r["lines"]) per_value[line["value"]] += line["quantity_per_board"].get<std::uint64_t>();
  EXPECT_EQ(per_value["22uF 10V"], 15u);  // C22-C27,C29-C37
  EXPECT_EQ(per_value["0.1uF"], 10u);     // C2,C5-C13
  EXPECT_EQ(per_value["TVS"], 16u);       // D1-D14,D22,D23
  EXPECT_EQ(per_value["470"], 7u);        // R7-R13
}

// A board whose real parts are all in the catalogue: holes, logos, fiducials and test pads are
// skipped with their reason, every other line resolves, whatever the footprint's naming, and the
// command succeeds; with --basic it finds the same Basic parts.
TEST_F(BomBoards, ABoardWhosePartsAllResolveSucceeds) {
  for (std::vector<std::string> options : {std::vector<std::string>{}, std::vector<std::string>{"--basic"}}) {
    SCOPED_TRACE(options.empty() ? "any library type" : "--basic");
    options.insert(options.begin(), (board_fixtures / "real-board.csv").string());
    auto r = bom(options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with("OK: 14 BOM lines for 1 board: 14 ok; parts matched 1 by number, 13 by value"))
        << r.err;
    const util::Json report = util::Json::parse(r.out);
    std::map<std::string, std::string> parts;
    for (const auto& line : report["lines"]) parts[line["designators"][0]] = line["part"]["mouser_pn"];
    EXPECT_EQ(parts["C3"], "C28323");  // "1uF/25V": 1 µF, 50 V
    EXPECT_EQ(parts["C4"], "C1779");   // "4,7uF" on CAPC2012X95N
    EXPECT_EQ(parts["R1"], "C25744");  // 10k on R_1005_C: an 0402
    EXPECT_EQ(parts["R3"], "C4190");   // "2,2K"
    EXPECT_EQ(parts["R4"], "C23162");  // "4k7"
    std::vector<std::string> reasons;
    for (const auto& s : report["skipped"]) reasons.push_back(s["reason"]);
    EXPECT_EQ(reasons, (std::vector<std::string>{"a fiducial", "a mounting hole", "a logo", "a test pad"}));
    EXPECT_EQ(report["purchases"].size(), 12u);  // R1 and R2, C1 and C2 are one part each
  }
}

TEST_F(BomBoards, APartNamedByNumberOrMpnIsCheckedAgainstItsLine) {
  auto r = bom({(board_fixtures / "named-parts.csv").string(), "--boards", "10"});
  EXPECT_EQ(r.exit_code, 1);
  const util::Json report = util::Json::parse(r.out);
  const util::Json& wrong = report["lines"][0];  // 10kR 0402 carrying C1525, a 100 nF capacitor
  EXPECT_EQ(wrong["state"], "mismatch");
  EXPECT_EQ(wrong["mismatch"][0],
            "a part in Capacitors / Multilayer Ceramic Capacitors MLCC - SMD/SMT, not a resistor");
  const util::Json& lm358 = report["lines"][1];  // the exact MPN has 1 in stock; LM358DR2G has plenty
  EXPECT_EQ(lm358["state"], "low_stock");
  EXPECT_EQ(lm358["part"]["mouser_pn"], "C2829430");
  EXPECT_EQ(lm358["candidates"][0]["mouser_pn"], "C7950");
  EXPECT_EQ(report["lines"][2]["quantity_note"],
            "the quantity column says 4, the designators name 3; the quantity column is counted");
  EXPECT_EQ(r.err.substr(r.err.find("ERROR:")),
            "ERROR: 2 of 3 BOM lines cannot be built as they stand: 1 low_stock, 1 mismatch\n");
  // The mismatched line is left out of the BOM written back.
  auto jlcpcb = bom({(board_fixtures / "named-parts.csv").string(), "--format", "jlcpcb"});
  EXPECT_EQ(jlcpcb.out.find("C1525"), std::string::npos) << jlcpcb.out;
}

// The JLCPCB assembly BOM written back re-reads as the same BOM: the resolved lines' parts,
// designators and quantities, now by number.
TEST_F(BomBoards, TheJlcpcbBomReadsBackAsTheSameBom) {
  for (const char* file : {"kicad/StickHub.default.csv", "real-board.csv"}) {
    SCOPED_TRACE(file);
    const util::Json first = report(file);
    auto written = bom({(board_fixtures / file).string(), "--format", "jlcpcb"});
    ASSERT_TRUE(written.out.starts_with("Comment,Designator,Footprint,LCSC Part #\n")) << written.out;
    write_file(dir->path() / "back.csv", written.out);
    auto again = bom({(dir->path() / "back.csv").string()});
    const util::Json second = util::Json::parse(again.out);
    auto bought = [](const util::Json& r) {
      std::map<std::string, std::pair<std::uint64_t, std::set<std::string>>> out;
      for (const auto& p : r["purchases"]) {
        std::set<std::string> designators(p["designators"].begin(), p["designators"].end());
        out[p["part"]] = {p["quantity"], designators};
      }
      return out;
    };
    EXPECT_EQ(bought(second), bought(first));
    EXPECT_EQ(second["totals"]["matched_by_value"], 0);
    EXPECT_EQ(second["totals"]["parts_cost"], first["totals"]["parts_cost"]);
  }
}

// --optimize on real rows. The value "2.2uF Y5V" asks for a Y5V dielectric: the one such part is
// C49217, a Preferred part with 1 in stock, sold in 626s. Under Standard assembly a Preferred part
// carries the loading fee; C377773 (Basic, X5R, ±10%, 50 V) is as good in every parameter. C4 asks for
// any 2.2 µF and already buys C377773, so the replacement joins its purchase. Under Economic
// assembly Preferred parts load free, and nothing is proposed.
TEST_F(BomBoards, OptimizeProposesABasicPartOfEqualOrBetterParameters) {
  const std::string board = (board_fixtures / "y5v-board.csv").string();
  auto r = bom({board, "--optimize", "--assembly", "standard", "--boards", "10"});
  const util::Json standard = util::Json::parse(r.out);
  const util::Json& o = standard["optimization"];
  ASSERT_EQ(o["proposals"].size(), 1u) << r.out;
  const util::Json& p = o["proposals"][0];
  EXPECT_EQ(p["from"]["mouser_pn"], "C49217");
  EXPECT_EQ(p["to"]["mouser_pn"], "C377773");
  EXPECT_EQ(p["lines"], util::Json::parse("[2,3]"));  // C1 and C2: one purchase
  EXPECT_EQ(p["quantity"], 20);
  EXPECT_EQ(p["fee_saved"], 3.0);
  EXPECT_EQ(p["price_saved"], 8.1842);  // 626 at 0.0137, against 20 and 8 for losses at 0.014
  // The run's saving is the totals before less the totals after: bought with C4's 10, the 20 need
  // one allowance for losses, not two.
  EXPECT_EQ(standard["totals"]["total_cost"], 36.9252);
  EXPECT_EQ(o["totals"]["total_cost"], 25.629);
  EXPECT_EQ(o["saved"], 11.2962);
  EXPECT_EQ(o["fee_saved"], 3.0);
  EXPECT_EQ(o["price_saved"], 8.2962);
  EXPECT_EQ(o["saved_per_board"], 1.1296);
  EXPECT_EQ(o["totals"]["low_stock"], 0);
  EXPECT_EQ(o["totals"]["loading_fees"], 0.0);
  EXPECT_NE(r.err.find("; --optimize: 1 replacement save 11.30 USD (1.13 a board)\n"), std::string::npos) << r.err;

  // The BOM written back has the replacement, in one row with C4, which buys the same part.
  auto written = bom({board, "--optimize", "--assembly", "standard", "--boards", "10", "--format", "jlcpcb"});
  EXPECT_NE(written.out.find("\"2.2uF Y5V\",\"C1,C2,C4\",\"Capacitor_SMD:C_0805_2012Metric\",\"C377773\""),
            std::string::npos)
      << written.out;

  const util::Json economic = report(board, {"--optimize", "--boards", "10"});
  EXPECT_EQ(economic["optimization"]["proposals"].size(), 0u);
  EXPECT_EQ(economic["optimization"]["saved"], 0.0);
}

TEST_F(BomBoards, AMalformedExportIsRefusedNamingItsLine) {
  auto r = bom({(board_fixtures / "kicad/pic_programmer.unquoted.csv").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR: " + (board_fixtures / "kicad/pic_programmer.unquoted.csv").string() +
                       ", line 39: 6 fields where the header (line 1) has 5; a value holding the delimiter must be "
                       "quoted, or every later cell is misread\n");
}

}  // namespace
}  // namespace derevu::testing
