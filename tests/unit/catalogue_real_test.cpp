// The catalogue over real JLCPCB rows (tests/fixtures/realdata): the questions an engineer asks,
// answered with the parts an engineer expects from those rows, through the backend protocol.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <thread>

#include "catalogue/params.hpp"
#include "catalogue/search/routes.hpp"
#include "catalogue/text.hpp"
#include "support/catalogue_fixtures.hpp"
#include "support/run.hpp"

namespace derevu::catalogue {
namespace {

using PartSet = std::set<std::string>;

class RealCatalogue : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    store_ = testing::imported_store(testing::real_fixture_parts(), dir_->path()).release();
    ASSERT_NE(store_, nullptr);
  }
  static void TearDownTestSuite() {
    delete store_;
    store_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }

  static http::Response post(util::Json body) {
    body["limit"] = 100;
    http::Request request;
    request.method = "POST";
    request.path = "/";
    request.body = util::compact_json(body);
    return handle_backend_request(request, *store_);
  }
  static util::Json search(util::Json body) {
    auto r = post(std::move(body));
    EXPECT_EQ(r.status, 200) << r.body;
    return util::Json::parse(r.body);
  }
  static PartSet numbers(const util::Json& answer) {
    PartSet out;
    for (const auto& c : answer["components"]) out.insert(c["mouser_pn"].get<std::string>());
    return out;
  }

  static testing::TempDir* dir_;
  static SqliteStore* store_;
};

testing::TempDir* RealCatalogue::dir_ = nullptr;
SqliteStore* RealCatalogue::store_ = nullptr;

TEST_F(RealCatalogue, QuestionsAreAnsweredWithThePartsAnEngineerExpects) {
  struct Case {
    const char* keyword;
    PartSet expected;  // every part of the rows that answers the question, and no other
  } cases[] = {
      // Polarity from "1 N-Channel" and "1PCSNChannel"; Vds the largest voltage, not a condition.
      {"n-channel mosfet vds>=30V sot-23", {"C152622", "C414015", "C7420347", "C22469448", "C28646262", "C28646271"}},
      // The one 1 µF X7R in 0805 (50 V); C445697 (100 V, 0805) states no dielectric.
      {"1uF 0805 >=25V X7R", {"C28323"}},
      // The working voltage from "Overload Voltage (Max)"; C323556 (10 kΩ 0603) states none.
      {"10k 0603 >=50V", {"C25804"}},
      // The nominal voltage, not the ends of the range written before it.
      {"zener vz=5.1V",
       {"C2904385", "C19077422", "C19077455", "C19077463", "C19077476", "C19077487", "C19077493", "C22395526",
        "C22395538", "C22395562", "C22466343"}},
      {"zener 5.1V",
       {"C2904385", "C19077422", "C19077455", "C19077463", "C19077476", "C19077487", "C19077493", "C22395526",
        "C22395538", "C22395562", "C22466343"}},
      // "3225" inside "SMD3225-4P"; the rows hold no passive 16 MHz crystal in 3225 that states its
      // frequency, only this oscillator.
      {"crystal 16MHz 3225", {"C2901567"}},
      // USB-C is Type-C, a receptacle is female.
      {"USB-C receptacle 16P", {"C2765186", "C165948", "C2931474"}},
      // The stand-off voltage of TVS and ESD diodes: none in SOD-323 stands off 5 V or less (C2891666
      // stands off 8 V, C2935615 15 V), these seventeen in other packages do.
      {"ESD SOD-323 <=5V", {}},
      {"ESD <=5V",
       {"C72244", "C78757", "C96512", "C172440", "C1983896", "C2892498", "C2904825", "C2944166", "C3008058", "C5199219",
        "C5199850", "C7420372", "C19077497", "C19077524", "C20617924", "C22395517", "C22395519"}},
      // Vce the largest plain voltage: "100@10mA,5V" is a condition; 6 V (Vebo) is not the rating.
      {"NPN SOT-23 vce>=40V",
       {"C2145", "C8555", "C8556", "C15236", "C57530", "C141788", "C151436", "C183011", "C526550", "C727127",
        "C2760575", "C7420353", "C7420355", "C28646275"}},
      {"schottky >=40V 1A",
       {"C2480", "C82544", "C2891304", "C2922789", "C18199197", "C22466348", "C22466349", "C22466351", "C22466354",
        "C22466355", "C22466377", "C28646303"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    EXPECT_EQ(numbers(search({{"action", "search"}, {"keyword", c.keyword}})), c.expected);
  }
}

TEST_F(RealCatalogue, EveryRecordCarriesTheParametersReadFromIt) {
  auto answer = search({{"action", "search"}, {"keyword", "MMBT3904"}});
  bool seen = false;
  for (const auto& c : answer["components"]) {
    if (c["mouser_pn"] != "C7420353") continue;
    seen = true;
    EXPECT_EQ(c["parameters"],
              (util::Json{{"collector_current", 0.2}, {"polarity", "NPN"}, {"power", 0.2}, {"vce", 40.0}}));
  }
  EXPECT_TRUE(seen) << answer.dump();
  // The part action too: the parameters beside the record's written members.
  auto r = post({{"action", "part"}, {"partNumber", "C25804"}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto part = util::Json::parse(r.body)["components"][0];
  EXPECT_EQ(part["parameters"]["voltage"], 75.0);
  EXPECT_EQ(part["parameters"]["resistance"], 10000.0);
  EXPECT_EQ(part["mouser_pn"], "C25804");
}

TEST_F(RealCatalogue, AWordFilterNamesTheWordsTheCatalogueHolds) {
  auto r = post({{"action", "search"}, {"keyword", "capacitor dielectric=X9Z"}});
  EXPECT_EQ(r.status, 400);
  std::string error = util::Json::parse(r.body)["error"].get<std::string>();
  EXPECT_TRUE(
      error.starts_with("\"dielectric=X9Z\": no part has temperature_coefficient X9Z (known: B, C0G, SL, X5R, "
                        "X7R, X7S, X8R, Y5P, Y5U, Y5V, YR"))
      << error;
  EXPECT_EQ(numbers(search({{"action", "search"}, {"keyword", "0805 dielectric=X7R 1uF"}})), PartSet({"C28323"}));
}

// An import keeps, per thread, the words and the values of the texts met lately. What they give
// must be what each text gives afresh: for the real rows' texts, and for more texts than are kept,
// so that the memory starts again on the way.
TEST(RecurringTexts, GiveTheWordsAndValuesTheyGiveAfresh) {
  std::vector<std::string> texts;
  for (const auto& part : testing::real_fixture_parts()) {
    for (const std::string* field :
         {&part.manufacturer, &part.package, &part.category, &part.subcategory, &part.description, &part.mpn}) {
      texts.push_back(*field);
    }
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    attribute_pairs(part.attributes, pairs);
    for (const auto& pair : pairs) texts.emplace_back(pair.second);
  }
  const char* const units[] = {"k", ".5nF", "mA"};
  for (int i = 0; i < 20000; ++i) texts.push_back(std::to_string(i % 997) + units[i % 3] + " " + std::to_string(i));
  texts.insert(texts.end(), {"", " ", "--", std::string(200, '7'), "10k\u03a9 \u00b11%", "0.1uF/50V", "4k7", "1/16W"});
  // Each value as one text, to compare.
  const auto value_text = [](const std::optional<ValueForms>& v) {
    if (!v) return std::string("none");
    std::uint64_t bits;
    std::memcpy(&bits, &v->number, sizeof bits);
    return v->with_unit + "|" + v->bare + "|" + std::string(v->unit) + "|" + std::to_string(bits);
  };
  std::vector<std::string> wrong;
  // On a thread of its own, whose memory starts empty: the first value of each piece is worked out
  // afresh, and the second pass, the other way round, meets both kept and forgotten ones.
  std::thread([&] {
    std::vector<std::string> pieces;
    for (const auto& text : texts) {
      std::istringstream in(text);
      for (std::string piece; in >> piece;) pieces.push_back(piece);
    }
    std::vector<std::string> first;
    for (const auto& piece : pieces) first.push_back(value_text(parse_value(piece)));
    for (std::size_t i = pieces.size(); i-- > 0;) {
      if (value_text(parse_value(pieces[i])) != first[i]) wrong.push_back("value of " + pieces[i]);
    }
    for (int round = 0; round < 2; ++round) {
      for (const auto& text : texts) {
        for (const std::string start : {"", "x"}) {
          std::string afresh = start, recurring = start;
          index_words(text, afresh);
          index_words_recurring(text, recurring);
          if (recurring != afresh) wrong.push_back("words of " + text + " after \"" + start + "\"");
        }
      }
    }
  }).join();
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, the first: " << wrong.front();
}

}  // namespace
}  // namespace derevu::catalogue
