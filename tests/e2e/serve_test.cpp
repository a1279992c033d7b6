// `derevu import` and `derevu serve` run as users run them, and the query commands against the
// running backend: the real pairing, over loopback, on ports the system picks.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <thread>

#include "support/app_process.hpp"
#include "support/catalogue_fixtures.hpp"
#include "support/run.hpp"
#include "support/serve_process.hpp"

namespace derevu::testing {
namespace {

namespace fs = std::filesystem;

using Backend = ServeProcess;

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir.path() / "parts.csv", parts_list_csv(fixture_parts()));
    auto r = run_derevu({"import", (dir.path() / "parts.csv").string(), "--catalogue", catalogue()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  std::string catalogue() const { return (dir.path() / "cat" / "catalogue.db").string(); }
  TempDir dir;
};

TEST_F(ServeTest, QueryCommandsAgainstTheRunningBackend) {
  Backend backend({"--catalogue", catalogue()});
  ASSERT_TRUE(backend.ready()) << backend.process().out() << backend.process().err();
  EXPECT_NE(backend.process().out().find("OK: serving " + catalogue() + " (21 parts; undated data, built "),
            std::string::npos)
      << backend.process().out();
  const std::string api = backend.url();

  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string err;        // standard error exactly
    std::string first_mpn;  // components[0].mpn, when components are expected
  } cases[] = {
      {{"search", "LM317"}, 0, "OK: 3 components (showing 3, total 3) (LM317)\n", "LM317DCYR"},
      {{"search", "LM317", "--in-stock-only", "--limit", "1"},
       0,
       "OK: 1 components (showing 1, total 2) (LM317)\n",
       "LM317DCYR"},
      {{"search", "0.1uF"}, 0, "OK: 2 components (showing 2, total 2) (0.1uF)\n", "CC0603KRX7R9BB104"},
      {{"search", "C25804"}, 0, "OK: 1 components (showing 1, total 1) (C25804)\n", "0603WAF1002T5E"},
      {{"search", "\"(*NEAR -"}, 0, "OK: 0 components (showing 0, total 0) (\"(*NEAR -)\n", ""},
      {{"category-search", "0603", "--category", "Resistors"},
       0,
       "OK: 2 components (showing 2, total 2) (0603)\n",
       "0603WAF1001T5E"},
      {{"list", "--category", "Resistors", "--limit", "2"},
       0,
       "OK: 2 components (showing 2, total 4) (Resistors)\n",
       "0603WAF1001T5E"},
      {{"part", "C8734"}, 0, "OK: 1 components (showing 1, total 1) (C8734)\n", "STM32F103C8T6"},
      {{"part", "C1"}, 1, "ERROR: no part C1 in the catalogue\n", ""},
      {{"search", ""}, 1, "ERROR: keyword is required\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    auto args = c.args;
    args.insert(args.end(), {"--api", api});
    auto r = run_derevu(args);
    EXPECT_EQ(r.exit_code, c.exit);
    EXPECT_EQ(r.err, c.err);
    if (c.exit != 0) {
      EXPECT_EQ(r.out, "");
      continue;
    }
    util::Json answer = util::Json::parse(r.out);
    if (!c.first_mpn.empty()) {
      const util::Json& first = answer["components"][0];
      EXPECT_EQ(first["mpn"], c.first_mpn);
      // Numbers for scripts (stock, the tiers), texts for people (the unit price), no own stock wording.
      EXPECT_TRUE(first["stock"].is_number());
      EXPECT_FALSE(first.contains("stock_text"));
      ASSERT_FALSE(first["price_tiers"].empty());
      EXPECT_TRUE(first["price_tiers"][0]["price"].is_number());
      EXPECT_TRUE(first["unit_price"].is_string() && first["unit_price"].get<std::string>().starts_with("$"))
          << first["unit_price"];
    }
  }

  auto categories = run_derevu({"categories", "--api", api});
  EXPECT_EQ(categories.exit_code, 0);
  EXPECT_EQ(categories.err, "");
  EXPECT_EQ(util::Json::parse(categories.out)["categories"][0]["name"], "Capacitors");

  auto health = run_derevu({"health", "--api", api});
  EXPECT_EQ(health.exit_code, 0);
  ASSERT_TRUE(health.out.starts_with("OK: backend " + api + " reachable\n"));
  util::Json document = util::Json::parse(health.out.substr(health.out.find('\n') + 1));
  EXPECT_EQ(document["ok"], true);
  EXPECT_EQ(document["catalogue"]["parts"], 21);
  EXPECT_EQ(document["catalogue"]["sample"], false);
}

// The questions engineers ask, each one command, against a catalogue whose parts differ in one
// parameter each (imported from a source-db-v2 dump, which carries attributes and ordering terms).
TEST(ServeRefined, EachQuestionIsOneCommand) {
  TempDir dir;
  write_v2_dump(dir.path() / "v2.sqlite3", parameter_fixture_parts());
  const std::string catalogue = (dir.path() / "catalogue.db").string();
  auto imported = run_derevu({"import", (dir.path() / "v2.sqlite3").string(), "--catalogue", catalogue});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  Backend backend({"--catalogue", catalogue});
  ASSERT_TRUE(backend.ready()) << backend.process().out() << backend.process().err();

  struct Case {
    const char* question;
    std::vector<std::string> args;
    std::vector<std::string> numbers;  // the answer's parts, in order
  } cases[] = {
      {"a 100 nF 0402 capacitor rated at least 25 V",
       {"search", "100nF 0402 >=25V"},
       {"C200001", "C200002", "C200004", "C200007"}},
      {"only Basic parts, no loading fee", {"search", "10k", "--basic"}, {"C100001", "C100002", "C100005"}},
      {"the cheapest at 500 pieces, fees included",
       {"search", "10k 0603 <=1%", "--qty", "500", "--sort", "price"},
       {"C100001", "C100003", "C100006"}},
      {"something to put in place of this part", {"alternatives", "C100002"}, {"C100001", "C100003", "C100006"}},
      {"the same, Basic only", {"alternatives", "C100002", "--basic"}, {"C100001"}},
      {"a value range", {"search", "4.7uF..22uF"}, {"C200006", "C200008", "C200009"}},
      {"a named parameter",
       {"category-search", "vds>=30V", "--category", "Transistors/Thyristors"},
       {"C300001", "C300003", "C300004"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question);
    auto args = c.args;
    args.insert(args.end(), {"--api", backend.url()});
    auto r = run_derevu(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const util::Json answer = util::Json::parse(r.out);
    std::vector<std::string> numbers;
    for (const auto& part : answer["components"]) numbers.push_back(part["mouser_pn"]);
    EXPECT_EQ(numbers, c.numbers);
  }
  auto bad = run_derevu({"search", "5V..1V", "--api", backend.url()});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "ERROR: \"5V..1V\": the range is empty (5V is more than 1V)\n");
}

TEST_F(ServeTest, ProtocolOverHttp) {
  Backend backend({"--catalogue", catalogue()});
  ASSERT_TRUE(backend.ready());
  const std::string base = backend.url();

  auto ok = http_request("POST", base + "/", R"({"action":"search","keyword":"10k","limit":2})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.header("Content-Type"), "application/json");
  EXPECT_EQ(ok.body, util::compact_json(ok.json()));
  EXPECT_EQ(ok.json()["count"], 3);
  EXPECT_EQ(ok.json()["components"].size(), 2u);

  struct Case {
    std::string method, path;
    std::optional<std::string> body;
    long status;
  } cases[] = {
      {"POST", "/", "{not json", 400},
      {"POST", "/", R"({"action":"search","keyword":{"$gt":""}})", 400},
      {"POST", "/", R"({"action":"explode"})", 400},
      {"POST", "/", std::string(1024 * 1024 + 10, ' '), 413},
      {"GET", "/nothing-here", std::nullopt, 404},
      {"GET", "/search?keyword=LM317&limit=-1", std::nullopt, 400},
      {"GET", "/search?keyword=LM317&limit=1", std::nullopt, 200},
      {"GET", "/part?partNumber=C8734", std::nullopt, 200},
      {"GET", "/health", std::nullopt, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto r = http_request(c.method, base + c.path, c.body, {"Content-Type: application/json"});
    EXPECT_EQ(r.status, c.status) << r.error;
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_TRUE(r.json().is_object());
    if (c.status != 200) {
      EXPECT_TRUE(r.json()["error"].is_string());
    }
  }
  auto page = http_request("GET", base + "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("derevu catalogue backend"), std::string::npos);

  // Requests are served side by side.
  std::vector<std::thread> clients;
  std::vector<long> statuses(8);
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    clients.emplace_back(
        [&, i] { statuses[i] = http_request("POST", base + "/", R"({"action":"search","keyword":"LM317"})").status; });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(statuses, std::vector<long>(8, 200));
}

TEST(Serve, SampleCatalogueWhenNothingWasImported) {
  TempDir data;
  Backend backend({}, {{"XDG_DATA_HOME", data.path().string()}});
  ASSERT_TRUE(backend.ready()) << backend.process().err();
  EXPECT_NE(backend.process().out().find("OK: serving the built-in sample catalogue ("), std::string::npos);
  auto health = http_request("GET", backend.url() + "/health").json();
  EXPECT_EQ(health["catalogue"]["sample"], true);
  EXPECT_GE(health["catalogue"]["parts"], 200);
  auto lm317 = run_derevu({"search", "LM317", "--api", backend.url()});
  EXPECT_EQ(lm317.exit_code, 0);
  util::Json answer = util::Json::parse(lm317.out);
  ASSERT_GE(answer["components"].size(), 3u);
  EXPECT_TRUE(answer["components"][0]["mpn"].get<std::string>().starts_with("LM317"));
  auto page = http_request("GET", backend.url() + "/");
  EXPECT_NE(page.body.find("Sample catalogue"), std::string::npos);
}

TEST(Serve, ImportedCatalogueIsTheDefault) {
  TempDir data;
  write_file(data.path() / "parts.csv", parts_list_csv(fixture_parts()));
  Env env = {{"XDG_DATA_HOME", (data.path() / "xdg").string()}};
  auto imported = run_derevu({"import", (data.path() / "parts.csv").string()}, env);
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  const std::string path = (data.path() / "xdg" / "derevu" / "catalogue.db").string();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(imported.out.starts_with("OK: imported 21 parts (19 in stock, 8 categories) from ")) << imported.out;
  EXPECT_NE(imported.out.find(" (csv) into " + path + " in "), std::string::npos) << imported.out;
  EXPECT_EQ(imported.err, "");

  Backend backend({}, env);
  ASSERT_TRUE(backend.ready());
  EXPECT_NE(backend.process().out().find("OK: serving " + path + " (21 parts; undated data, built "),
            std::string::npos);
  EXPECT_EQ(http_request("GET", backend.url() + "/health").json()["catalogue"]["sample"], false);
}

TEST(Serve, StartUpFailures) {
  auto missing = run_derevu({"serve", "--port", "0", "--catalogue", "/nonexistent/cat.db"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "ERROR: open catalogue /nonexistent/cat.db: No such file or directory\n");

  TempDir dir;
  write_file(dir.path() / "not-a-catalogue.db", "hello");
  auto junk = run_derevu({"serve", "--port", "0", "--catalogue", (dir.path() / "not-a-catalogue.db").string()});
  EXPECT_EQ(junk.exit_code, 1);
  EXPECT_EQ(junk.err, "ERROR: open catalogue " + (dir.path() / "not-a-catalogue.db").string() +
                          ": not a derevu catalogue (build one with derevu import)\n");

  Backend first({}, {{"XDG_DATA_HOME", dir.path().string()}});
  ASSERT_TRUE(first.ready());
  std::string port = first.url().substr(first.url().rfind(':') + 1);
  auto second = run_derevu({"serve", "--port", port}, {{"XDG_DATA_HOME", dir.path().string()}});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.err, "ERROR: listen on 127.0.0.1:" + port + ": Address already in use\n");
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A warning quotes a bad field short and plain: a dump's text never reaches the terminal whole, nor
// any control sequence in it (an unended one cut by the clip included).
TEST_F(ServeTest, MalformedRowsAreReportedNotFatal) {
  struct Case {
    const char* name;
    std::string stock;
    std::string quoted;
  } cases[] = {
      {"a word", "many", "\"many\""},
      {"2,000 bytes", std::string(2000, 'x'), "\"" + std::string(40, 'x') + "…\""},
      {"escapes", "\x1b]0;owned\x07\x1b[2Jmany\xc2\x9b", "\"many\""},
      {"an escape cut by the clip", std::string(30, 'y') + "\x1b]52;c;" + std::string(2000, 'A'),
       "\"" + std::string(30, 'y') + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string csv = parts_list_csv(fixture_parts());
    csv += "C5,Resistors,Chip,R-5,0603,2,Maker,Basic,ok,,1-:0.1," + c.stock + "\n";
    write_file(dir.path() / "bad-rows.csv", csv);
    auto r = run_derevu({"import", (dir.path() / "bad-rows.csv").string(), "--catalogue", catalogue()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "WARN: 1 rows skipped, e.g. line 23: stock " + c.quoted + " is not a whole number\n");
    EXPECT_NE(r.out.find("; 1 rows skipped\n"), std::string::npos) << r.out;
  }
}

TEST_F(ServeTest, FailedOrInterruptedImportLeavesTheCatalogueAlone) {
  const std::string before = read_file(catalogue());
  ASSERT_FALSE(before.empty());
  const auto listing = entries(fs::path(catalogue()).parent_path());

  write_file(dir.path() / "other.csv", "name,price\nx,1\n");
  auto failed = run_derevu({"import", (dir.path() / "other.csv").string(), "--catalogue", catalogue()});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_TRUE(
      failed.err.starts_with("ERROR: " + (dir.path() / "other.csv").string() + " is not a JLCPCB catalogue dump"))
      << failed.err;

  write_file(dir.path() / "nothing.csv", parts_list_csv({}));
  auto empty = run_derevu({"import", (dir.path() / "nothing.csv").string(), "--catalogue", catalogue()});
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_NE(empty.err.find("no parts could be read from"), std::string::npos) << empty.err;
  EXPECT_NE(empty.err.find("; " + catalogue() + " is unchanged\n"), std::string::npos) << empty.err;

  // A dump big enough to be interrupted half-way.
  {
    std::ofstream big(dir.path() / "big.csv");
    big << parts_list_csv({});
    for (int i = 0; i < 300000; ++i) {
      big << "C" << (100000 + i) << ",Resistors,Chip Resistor - Surface Mount,RC0603FR-07" << i
          << "RL,0603,2,YAGEO,Extended,100mW Thick Film Resistors 75V ±1% " << i << "Ω 0603,,1-9:0.001," << (i % 1000)
          << "\n";
    }
  }
  AppProcess import({"import", (dir.path() / "big.csv").string(), "--catalogue", catalogue()});
  // Interrupt it once it writes its scratch file (before that, reading the dump may take a while
  // on a loaded machine, and there is nothing to clean up).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto writing = [&] {
    for (const auto& name : entries(fs::path(catalogue()).parent_path())) {
      if (name.find(".import-") != std::string::npos) return true;
    }
    return false;
  };
  while (!writing() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(import.pid(), SIGINT);
  auto status = import.wait_exit(std::chrono::seconds(60));
  ASSERT_TRUE(status.has_value());
  if (*status == 128 + SIGINT) {
    // (After its progress lines, if the machine was slow enough for any.)
    EXPECT_TRUE(import.err().ends_with("ERROR: import interrupted; " + catalogue() + " is unchanged\n"))
        << import.err();
    EXPECT_EQ(import.err().find("ERROR:"), import.err().rfind("ERROR:")) << import.err();
  } else {
    ADD_FAILURE() << "the import ended with " << *status << " before it could be interrupted: " << import.out();
  }

  EXPECT_EQ(read_file(catalogue()), before);
  EXPECT_EQ(entries(fs::path(catalogue()).parent_path()), listing);
}

}  // namespace
}  // namespace derevu::testing
