// The query commands run as users run them: the built binary against a fake backend on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>

#include "support/fake_backend.hpp"
#include "support/run.hpp"
#include "util/json.hpp"

namespace derevu::testing {
namespace {

// The reply to a search: three components, a "count" of 120 and a "total" of 9. The summary's
// total comes from "count" (120). The 1.5 stock checks that a fractional number survives pretty
// printing.
const char* three_components =
    R"({"total":9,"components":[{"mpn":"LM317T","stock":5},{"mpn":"b","stock":0},{"mpn":"c","stock":1.5}],"count":120,"query":"LM317"})";

// Each test gets its own fake backend. Routes are set with on(), and the tests rely on requests()
// returning every request received so far, oldest first.
class QueryCommands : public ::testing::Test {
 protected:
  FakeBackend backend;
};

// The summary goes to standard error and the reply to standard output, re-printed with keys in
// sorted order. So "components" comes first, although the reply lists "total" first.
TEST_F(QueryCommands, SearchPrintsSummaryThenSortedPrettyJson) {
  backend.on("POST", "/", {200, three_components});
  auto r = run_derevu({"search", "LM317", "--api", backend.url()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "OK: 3 components (showing 3, total 120) (LM317)\n");
  // The whole output must equal the JSON library's own pretty printing of the reply, plus one
  // newline.
  EXPECT_EQ(r.out, util::pretty_json(util::Json::parse(three_components)) + "\n");
  // Pins the layout: two spaces of indentation per level and each member on its own line.
  EXPECT_TRUE(
      r.out.starts_with("{\n  \"components\": [\n    {\n      \"mpn\": \"LM317T\",\n      \"stock\": 5\n    },"));
  EXPECT_NE(r.out.find("\"stock\": 1.5"), std::string::npos);

  auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/");
  // Request body keys appear sorted, with inStockOnly false and limit 10 when no option sets them.
  EXPECT_EQ(requests[0].body, R"({"action":"search","inStockOnly":false,"keyword":"LM317","limit":10})");
  // Exactly one Content-Type header may be sent, and it must be the JSON type.
  EXPECT_EQ(requests[0].header_count("Content-Type"), 1);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
}

// Each command line maps to one exact request body. Optional members such as category,
// subcategory, sort, quantity and libraryTypes appear only when their option was given.
TEST_F(QueryCommands, RequestBodiesOfEachCommand) {
  backend.on("POST", "/", {200, R"({"components":[]})"});
  // A case pairs the arguments with the body expected byte for byte. The cases show that an empty
  // keyword, a limit of 0, the largest 32-bit limit 4294967295 and an empty subcategory are all
  // sent as given. Quotes and backslashes in a keyword are JSON-escaped, and --basic becomes the
  // list Basic, Preferred.
  struct Case {
    std::vector<std::string> args;
    std::string body;
  } cases[] = {
      {{"search", "", "--limit", "0", "--in-stock-only"},
       R"({"action":"search","inStockOnly":true,"keyword":"","limit":0})"},
      {{"search", " a\"b\\ ", "--limit", "4294967295"},
       R"({"action":"search","inStockOnly":false,"keyword":" a\"b\\ ","limit":4294967295})"},
      {{"category-search", "10k", "--category", "Resistors"},
       R"({"action":"category_search","category":"Resistors","inStockOnly":false,"keyword":"10k","limit":10})"},
      {{"list", "--category", "X"}, R"({"action":"list","category":"X","inStockOnly":false,"limit":10})"},
      {{"list", "--category", "X", "--subcategory", ""},
       R"({"action":"list","category":"X","inStockOnly":false,"limit":10,"subcategory":""})"},
      {{"categories"}, R"({"action":"categories"})"},
      {{"part", "C8734"}, R"({"action":"part","partNumber":"C8734"})"},
      // The refinements, sent only when given.
      {{"search", "100nF 0402 >=25V", "--basic", "--qty", "500", "--sort", "price"},
       R"({"action":"search","inStockOnly":false,"keyword":"100nF 0402 >=25V","libraryTypes":["Basic","Preferred"],)"
       R"("limit":10,"quantity":500,"sort":"price"})"},
      {{"category-search", "10k", "--category", "Resistors", "--sort", "stock"},
       R"({"action":"category_search","category":"Resistors","inStockOnly":false,"keyword":"10k","limit":10,)"
       R"("sort":"stock"})"},
      {{"list", "--category", "X", "--basic"},
       R"({"action":"list","category":"X","inStockOnly":false,"libraryTypes":["Basic","Preferred"],"limit":10})"},
      {{"alternatives", "C25744"}, R"({"action":"alternatives","inStockOnly":false,"limit":10,"partNumber":"C25744"})"},
      {{"alternatives", "C25744", "--basic", "--qty", "100", "--limit", "3", "--in-stock-only"},
       R"({"action":"alternatives","inStockOnly":true,"libraryTypes":["Basic","Preferred"],"limit":3,)"
       R"("partNumber":"C25744","quantity":100})"},
  };
  // The backend's request log grows across runs, so after the n-th case it must hold exactly n
  // requests, the newest being this case's.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto args = c.args;
    // --api goes last so every case talks to the fake backend.
    args.insert(args.end(), {"--api", backend.url()});
    auto r = run_derevu(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto requests = backend.requests();
    ASSERT_EQ(requests.size(), ++seen);
    EXPECT_EQ(requests.back().body, c.body);
  }
}

// Bad values exit with status 2 and leave standard output empty. The unchanged request count
// proves the parser refused them before any network call.
TEST_F(QueryCommands, BadRefinementsFailBeforeAnyRequest) {
  backend.on("POST", "/", {200, R"({"components":[]})"});
  // Quantities outside what a request may price are usage errors that name the range.
  for (const char* qty : {"0", "1000000001", "2000000000"}) {
    auto r = run_derevu({"search", "x", "--qty", qty, "--api", backend.url()});
    EXPECT_EQ(r.exit_code, 2) << qty;
    EXPECT_NE(r.err.find("from 1 to 1000000000"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(backend.requests().empty());
  // 1000000000 is accepted and 0 is refused, so the range is 1 to 1000000000 with both ends
  // inclusive.
  EXPECT_EQ(run_derevu({"search", "x", "--qty", "1000000000", "--api", backend.url()}).exit_code, 0);
  // Counts the requests so far: the accepted run above added one, and the refused sort below must
  // add none.
  const std::size_t asked = backend.requests().size();
  // name is not an accepted --sort value for list, and the error text must mention it.
  auto r = run_derevu({"list", "--category", "X", "--sort", "name", "--api", backend.url()});
  EXPECT_EQ(r.exit_code, 2) << "a usage error, named by the parser";
  EXPECT_NE(r.err.find("name"), std::string::npos) << r.err;
  EXPECT_EQ(backend.requests().size(), asked);
  // The backend's own refusal is the command's error line.
  backend.on("POST", "/", {400, R"({"error":"\">=abcV\": \"abcV\" is not a value"})"});
  // A 400 whose body has an error member exits with status 1. The member's text, quotes included,
  // follows the ERROR tag unchanged.
  r = run_derevu({"search", ">=abcV", "--api", backend.url()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "ERROR: \">=abcV\": \"abcV\" is not a value\n");
}

// A base URL with or without a trailing slash yields the same two paths: POST to /x/ and GET
// /x/health.
TEST_F(QueryCommands, UrlSlashRules) {
  backend.on("POST", "/x/", {200, R"({"components":[]})"});
  backend.on("GET", "/x/health", {200, R"({"ok":true})"});
  for (std::string base : {backend.url() + "/x", backend.url() + "/x/"}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(run_derevu({"search", "a", "--api", base}).exit_code, 0);
    auto h = run_derevu({"health", "--api", base});
    EXPECT_EQ(h.exit_code, 0);
    // The health line echoes the base exactly as given, followed by the reply pretty-printed.
    EXPECT_EQ(h.out, "OK: backend " + base + " reachable\n{\n  \"ok\": true\n}\n");
  }
  for (const auto& r : backend.requests()) EXPECT_TRUE(r.path == "/x/" || r.path == "/x/health") << r.path;
}

// categories writes nothing to standard error. health exits 0 even on a 500 whose body says ok is
// false: it reports that the backend answered and shows the body.
TEST_F(QueryCommands, CategoriesPrintsOnlyJsonAndHealthIsNotJudged) {
  backend.on("POST", "/", {200, R"({"categories":[{"name":"R"}]})"});
  backend.on("GET", "/health", {500, R"({"ok":false,"error":"down"})"});
  auto c = run_derevu({"categories", "--api", backend.url()});
  EXPECT_EQ(c.exit_code, 0);
  EXPECT_EQ(c.err, "");
  EXPECT_EQ(c.out, "{\n  \"categories\": [\n    {\n      \"name\": \"R\"\n    }\n  ]\n}\n");
  auto h = run_derevu({"health", "--api", backend.url()});
  EXPECT_EQ(h.exit_code, 0);
  EXPECT_TRUE(h.out.starts_with("OK: backend " + backend.url() + " reachable\n{"));
}

// Every case exits with status 1, prints nothing on standard output and exactly one line on
// standard error, whatever the HTTP status. An error member wins even at 200, and even when it is
// empty.
TEST_F(QueryCommands, FailureTable) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Scripted answer;
    std::string err_prefix;
  } cases[] = {
      {"string error at 500", {"search", "x"}, {500, R"({"error":"backend exploded"})"}, "ERROR: backend exploded\n"},
      {"string error at 200",
       {"list", "--category", "x"},
       {200, R"({"error":"nope","components":[]})"},
       "ERROR: nope\n"},
      {"empty error", {"categories"}, {200, R"({"error":""})"}, "ERROR: \n"},
      {"escapes removed off a terminal",
       {"search", "x"},
       {200, "{\"error\":\"\\u001b[31mred\\u001b[0m\"}"},
       "ERROR: red\n"},
      {"html body",
       {"search", "x"},
       {502, "<html>bad gateway</html>", "text/html"},
       "ERROR: JLCPCB backend JSON parse failed: "},
      {"empty body", {"categories"}, {200, ""}, "ERROR: JLCPCB backend JSON parse failed: "},
      {"health html", {"health"}, {200, "<html>"}, "ERROR: JLCPCB backend /health JSON parse failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both routes get the same answer so the health case and the POST cases can share one table;
    // each case sets both routes anew.
    backend.on("POST", "/", c.answer);
    backend.on("GET", "/health", c.answer);
    auto args = c.args;
    args.insert(args.end(), {"--api", backend.url()});
    auto r = run_derevu(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // Standard error is captured through a pipe, not a terminal, so ESC sequences in the error
    // text are dropped and the escaped text comes out as plain "red".
    EXPECT_TRUE(r.err.starts_with(c.err_prefix)) << r.err;
    // Exactly one newline: a parse failure message must not spill onto further lines.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// A 500 without an error member is a normal reply. With no query and no count in it, the summary
// shrinks to "OK: 0 components ()".
TEST_F(QueryCommands, ServerErrorWithoutErrorMemberIsAnAnswer) {
  backend.on("POST", "/", {500, R"({"components":[]})"});
  auto r = run_derevu({"search", "x", "--api", backend.url()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "OK: 0 components ()\n");
}

TEST_F(QueryCommands, RefusedConnection) {
  // A loopback port from free_port; the test expects nothing to listen there, so the connection is
  // refused.
  const std::string dead = "http://127.0.0.1:" + std::to_string(free_port());
  auto r = run_derevu({"search", "x", "--api", dead});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("ERROR: JLCPCB backend POST failed: ")) << r.err;
  // The transport's own error text follows the prefix.
  EXPECT_NE(r.err.find("Couldn't connect to server"), std::string::npos) << r.err;
  auto h = run_derevu({"health", "--api", dead});
  EXPECT_TRUE(h.err.starts_with("ERROR: JLCPCB backend GET /health failed: ")) << h.err;
  // An ftp URL also ends as a POST failure with status 1.
  auto bad = run_derevu({"search", "x", "--api", "ftp://127.0.0.1/"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(bad.err.starts_with("ERROR: JLCPCB backend POST failed: ")) << bad.err;
}

TEST_F(QueryCommands, GzipRedirectAndNoProxyFromEnvironment) {
  // The reply is gzip-compressed, and the search still counts 3 components, so the client
  // advertised gzip and decoded it.
  backend.on("POST", "/", Scripted::gzipped(200, three_components));
  // http_proxy points at port 1. The search still succeeds, so the proxy variable is not used.
  auto r = run_derevu({"search", "LM317", "--api", backend.url()}, {{"http_proxy", "http://127.0.0.1:1"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "OK: 3 components (showing 3, total 120) (LM317)\n");
  EXPECT_NE(backend.requests().back().header("Accept-Encoding").find("gzip"), std::string::npos);

  // The GET to /old/health is redirected and followed; the last request the backend saw is the new
  // path.
  backend.on("GET", "/old/health", Scripted::redirect("/new/health"));
  backend.on("GET", "/new/health", {200, R"({"ok":true})"});
  auto h = run_derevu({"health", "--api", backend.url() + "/old"});
  EXPECT_EQ(h.exit_code, 0) << h.err;
  EXPECT_EQ(backend.requests().back().path, "/new/health");

  // A redirect to itself must end as a GET failure with status 1.
  backend.on("GET", "/loop/health", Scripted::redirect("/loop/health"));
  auto loop = run_derevu({"health", "--api", backend.url() + "/loop"});
  EXPECT_EQ(loop.exit_code, 1);
  EXPECT_TRUE(loop.err.starts_with("ERROR: JLCPCB backend GET /health failed: ")) << loop.err;
}

// With both set, --api is used even though the environment names a dead port. Without --api, the
// variable is used. Both runs reach the backend: two requests.
TEST_F(QueryCommands, ApiOptionWinsOverEnvironment) {
  backend.on("POST", "/", {200, R"({"components":[]})"});
  const std::string dead = "http://127.0.0.1:" + std::to_string(free_port());
  EXPECT_EQ(run_derevu({"search", "x", "--api", backend.url()}, {{"JLCPCB_API", dead}}).exit_code, 0);
  EXPECT_EQ(run_derevu({"search", "x"}, {{"JLCPCB_API", backend.url()}}).exit_code, 0);
  EXPECT_EQ(backend.requests().size(), 2u);
}

// Status 2 for no arguments, for a port of 65536 (one past the 16-bit maximum), and for app with
// DEREVU_DEV set to 1 or to yes; 0 for --version.
TEST(Dispatch, UsageErrorsAndDeveloperVariable) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    int status;
  } cases[] = {
      {{}, {}, 2},
      {{"--version"}, {}, 0},
      {{"app", "--port", "65536"}, {}, 2},
      {{"app"}, {{"DEREVU_DEV", "1"}}, 2},
      {{"app"}, {{"DEREVU_DEV", "yes"}}, 2},
  };
  for (const auto& c : cases) {
    auto r = run_derevu(c.args, c.env);
    EXPECT_EQ(r.exit_code, c.status) << r.err;
  }
  // A bare run prints its usage on standard error only.
  auto bare = run_derevu({});
  EXPECT_EQ(bare.out, "");
  EXPECT_NE(bare.err.find("Usage:"), std::string::npos);
  auto version = run_derevu({"--version"});
  // DEREVU_VERSION is a macro pasted into the string literal at compile time.
  EXPECT_EQ(version.out, "derevu " DEREVU_VERSION "\n");
}

}  // namespace
}  // namespace derevu::testing

namespace derevu::testing {
namespace {

// Runs derevu under `script`, so standard output and standard error are a terminal; `before` is
// shell text put before the command (a variable's setting, `stty cols 100;`).
std::string run_on_terminal(const std::string& args, const std::string& before = "") {
  util::ProcessOptions options;
  // The API variable is removed so only an --api given in args picks the backend.
  options.env = {{"JLCPCB_API", std::nullopt}};
  options.timeout = std::chrono::seconds(30);
  // script -q -e -c runs the text under a shell on a pseudo-terminal and sends the typescript file
  // to /dev/null. The session is copied to script's own standard output, which is what gets
  // captured.
  auto r = util::run_process({"script", "-qec", before + derevu_binary() + " " + args, "/dev/null"}, options);
  // A process that could not be run yields an empty string, which fails the callers' find checks.
  return r ? r->out : std::string();
}

// The terminal text of the run, from the first status tag on (what the terminal acts on).
bool holds_foreign_control(const std::string& out) {
  // Our own sequences are the tags' colours and reset: ESC "[" digits "m". Anything else after an
  // ESC, or a BEL, or a C1 control, came from outside.
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    // BEL, or a C1 control in UTF-8: 0xC2 followed by 0x80 to 0x9F, the encoding of U+0080 to
    // U+009F.
    if (c == 0x07 || (c == 0xc2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) <= 0x9f &&
                      static_cast<unsigned char>(out[i + 1]) >= 0x80)) {
      return true;
    }
    if (c != 0x1b) continue;
    std::size_t j = i + 1;
    // An ESC passes only as ESC, "[", digits, "m". "\x1b]0;" fails here at the bracket; an ESC as
    // the last byte fails too.
    if (j >= out.size() || out[j] != '[') return true;
    ++j;
    while (j < out.size() && std::isdigit(static_cast<unsigned char>(out[j]))) ++j;
    // "\x1b[32m" reaches "m" and passes, while "\x1b[2J" stops at "J" and is foreign.
    if (j >= out.size() || out[j] != 'm') return true;
  }
  return false;
}

TEST(Terminal, StatusLinesAreColouredAndOutsideEscapesNeverReachTheTerminal) {
  // Skipped where script(1) is missing, since no pseudo-terminal can be had.
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1) is not installed";
  FakeBackend backend;
  backend.on("GET", "/health", Scripted(200, R"({"ok":true})"));
  std::string out = run_on_terminal("health --api " + backend.url());
  // On a terminal the OK tag is green (SGR 32) and bold (SGR 1), then reset before the rest of the
  // line.
  EXPECT_NE(out.find("\x1b[32m\x1b[1mOK:\x1b[0m backend " + backend.url() + " reachable"), std::string::npos) << out;

  // A backend's texts, as a hostile one writes them: the clipboard (OSC 52), the window title
  // (OSC 0), the screen (CSI 2J), a C1 CSI, a cursor jump back over our own tag.
  struct Case {
    const char* name;
    std::string args;
    std::string answer;
    std::string shown;  // the line as the terminal gets it
  } cases[] = {
      {"error member", "categories",
       R"({"error":"\u001b]52;c;ZWNobyBwd25lZA==\u0007\u001b[4mred\u001b[0m\r\u001b[2Jgone"})",
       "\x1b[31m\x1b[1mERROR:\x1b[0m redgone"},
      {"query label of the summary line", "search q",
       R"({"components":[1],"query":"\u001b]0;pwned\u001b\\q\u009b2J\u001b[1A"})",
       "\x1b[32m\x1b[1mOK:\x1b[0m 1 components (q)"},
  };
  // In each case every foreign sequence must be gone from the shown line. In the first, the
  // carriage return and the screen clear are dropped too, so "red" and "gone" run together.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.on("POST", "/", Scripted(200, c.answer));
    out = run_on_terminal(c.args + " --api " + backend.url());
    EXPECT_NE(out.find(c.shown), std::string::npos) << ::testing::PrintToString(out);
    // The pretty JSON on standard output escapes ESC and C1 controls as JSON writes them.
    EXPECT_FALSE(holds_foreign_control(out)) << ::testing::PrintToString(out);
  }
}

}  // namespace
}  // namespace derevu::testing

namespace derevu::testing {
namespace {

// --table: the parts as a table on standard output, the summary line as ever on standard error, the
// request unchanged; a pipe gets whole cells unless COLUMNS gives a width, and never any styling.
const char* const table_answer =
    R"({"components":[{"mouser_pn":"C14663","mpn":"CC0603KRX7R9BB104","package":"0603","library_type":"Basic",
        "stock":4000000,"unit_price":0.0021,"description":"100nF 50V X7R 0603 multilayer ceramic capacitor"}],
        "count":1,"query":"100nF","catalogue":{"sample":true,"parts":293}})";

// With COLUMNS unset and standard output a pipe, cells are printed whole. Stock gets thousands
// separators, so 4000000 prints as 4,000,000.
TEST_F(QueryCommands, TableForPeople) {
  backend.on("POST", "/", {200, table_answer});
  const std::string heading = "JLCPCB  MPN                Package  Type       Stock   Price  Description\n";
  auto r = run_derevu({"search", "100nF", "--table", "--api", backend.url()}, {{"COLUMNS", std::nullopt}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, heading +
                       "C14663  CC0603KRX7R9BB104  0603     Basic  4,000,000  0.0021  100nF 50V X7R 0603 "
                       "multilayer ceramic capacitor\n");
  // The summary line, then the sample's notice once.
  EXPECT_TRUE(
      r.err.starts_with("OK: 1 components (showing 1, total 1) (100nF)\nWARN: these results come from the "
                        "293-part sample catalogue"))
      << r.err;
  // find and rfind agree only when WARN: appears exactly once.
  EXPECT_EQ(r.err.find("WARN:"), r.err.rfind("WARN:")) << r.err;
  // --table changes only the output; the request is the same as without it.
  EXPECT_EQ(backend.requests().back().body, R"({"action":"search","inStockOnly":false,"keyword":"100nF","limit":10})");

  // At COLUMNS=70 both the MPN and the description are cut and end in an ellipsis (U+2026).
  r = run_derevu({"search", "100nF", "--table", "--api", backend.url()}, {{"COLUMNS", "70"}, {"NO_COLOR", "1"}});
  // The description gives way first, then the MPN, each to its floor.
  EXPECT_EQ(r.out,
            "JLCPCB  MPN           Package  Type       Stock   Price  Description\n"
            "C14663  CC0603KRX7R\u2026  0603     Basic  4,000,000  0.0021  100nF 50V X7R 0\u2026\n");
  // NO_COLOR and a pipe together leave no ESC byte anywhere in the table.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

// The heading is bold when standard output is a terminal, and plain when NO_COLOR is set or standard
// output is a pipe while standard error is still the terminal.
TEST_F(QueryCommands, TheTableHeadingIsBoldOnATerminalOnly) {
  // Skipped where script(1) is missing.
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1) is not installed";
  backend.on("POST", "/", {200, table_answer});
  const std::string heading = "JLCPCB  MPN                Package  Type       Stock   Price  Description";
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    bool bold;
  } cases[] = {
      {"a terminal", "", "", true},
      {"NO_COLOR on a terminal", "NO_COLOR=1 ", "", false},
      {"a pipe", "", " | cat", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "before" runs in the shell ahead of the command: stty gives the terminal 120 columns, and
    // NO_COLOR= applies to the command alone. "after" pipes standard output through cat while
    // standard error stays on the terminal.
    const std::string out =
        run_on_terminal("search 100nF --table --api " + backend.url() + c.after, "stty cols 120; " + c.before);
    // The pseudo-terminal turns each newline into CR LF, hence the \r\n after the heading.
    const std::string drawn = "\x1b[1m" + heading + "\x1b[0m\r\n";
    if (c.bold) {
      EXPECT_NE(out.find(drawn), std::string::npos) << ::testing::PrintToString(out);
    } else {
      EXPECT_NE(out.find(heading + "\r\n"), std::string::npos) << ::testing::PrintToString(out);
      EXPECT_EQ(out.find("\x1b[1m" + heading), std::string::npos) << ::testing::PrintToString(out);
    }
  }
}

// A typo gets the nearest spelling and status 2, before any request.
TEST_F(QueryCommands, TyposNameTheNearestSpelling) {
  // Each error names the unknown word and the nearest known spelling, naming the subcommand for
  // its options, then adds one hint line.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"serach", "LM317"}, "error: unknown command 'serach'; did you mean 'search'?\n"},
      {{"-v"}, "error: unknown option '-v'; did you mean '-V'?\n"},
      {{"search", "x", "--limt", "5"}, "error: unknown option '--limt' for 'derevu search'; did you mean '--limit'?\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    auto args = c.args;
    args.insert(args.end(), {"--api", backend.url()});
    // The -v case runs alone, without --api.
    if (c.args.front() == "-v") args = c.args;
    auto r = run_derevu(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err + "Run with --help for more information.\n");
  }
  // None of the typos reached the backend.
  EXPECT_TRUE(backend.requests().empty());
}

}  // namespace
}  // namespace derevu::testing
