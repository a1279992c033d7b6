// JSON nested deeper than the reader takes, at every place JSON enters the program: request bodies of
// both servers, messages of the MCP server, backend answers in both wordings, the workspace description of
// `dizodi-cli`, and the attribute fields of catalogue dumps. Nothing deeper is ever stored, copied or written, so
// nothing ends the process.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "support/app_process.hpp"
#include "support/catalogue_fixtures.hpp"
#include "support/fake_backend.hpp"
#include "support/run.hpp"

namespace derevu::testing {
namespace {

// Nested 200,000 deep, as the document that once ended the app; and 30,000 deep, short enough
// for a console message (at most 64 KiB).
const std::string deep = std::string(200000, '[') + std::string(200000, ']');
const std::string deep_message = std::string(30000, '[') + std::string(30000, ']');
const std::string too_deep = "parse error at line 1, column 129: nesting deeper than 128 levels";

TEST(JsonDepth, EveryEntryPointRefusesWhatIsTooDeep) {
  FakeBackend deep_backend;
  deep_backend.on("GET", "/health", Scripted{200, deep});
  deep_backend.on("POST", "/", Scripted{200, deep});
  FakeDizodi dizodi;
  dizodi.answer("get", deep);

  // The app relays to the deep backend and asks the fake workspace for its tab.
  const std::uint16_t port = free_port();
  AppProcess app({"app", "--port", std::to_string(port), "--api", deep_backend.url()}, {{"PATH", dizodi.path_env()}});
  ASSERT_TRUE(app.wait_serving()) << app.err();
  const std::string app_url = "http://127.0.0.1:" + std::to_string(port);
  AppProcess serve({"serve", "--port", "0"});
  ASSERT_TRUE(serve.wait_for_output("(Ctrl-C to stop)")) << serve.err();
  const std::string serve_url = "http://127.0.0.1:" + std::to_string(served_port(serve.out()));

  auto reply_of = [](const HttpReply& r) { return std::to_string(r.status) + " " + r.body; };
  auto error_of = [](const util::ProcessResult& r) { return std::to_string(r.exit_code.value_or(-1)) + " " + r.err; };
  struct Case {
    const char* entry;
    std::function<std::string()> observe;
    std::string expected;
  } cases[] = {
      {"app: console message", [&] { return reply_of(http_request("POST", app_url + "/console", deep_message)); },
       R"(400 {"error":"parse JSON: )" + too_deep + "\"}"},
      {"app: search request", [&] { return reply_of(http_request("POST", app_url + "/search", deep)); },
       R"(400 {"error":"parse JSON: )" + too_deep + "\"}"},
      {"serve: action request", [&] { return reply_of(http_request("POST", serve_url + "/", deep)); },
       R"(400 {"error":"invalid JSON: )" + too_deep + "\"}"},
      {"app: backend answer to a search",
       [&] { return reply_of(http_request("POST", app_url + "/search", R"({"keyword":"x"})")); },
       R"(502 {"error":"backend JSON parse failed: )" + too_deep + "\"}"},
      {"app: backend health answer", [&] { return reply_of(http_request("GET", app_url + "/backend-health")); },
       R"(502 {"backend":")" + deep_backend.url() + R"(","error":"backend JSON parse failed: )" + too_deep + "\"}"},
      {"app: backend health at start-up", [&] { return app.err().substr(0, app.err().find('\n') + 1); },
       "WARN: backend unreachable at " + deep_backend.url() + ": backend JSON parse failed: " + too_deep + "\n"},
      {"app: workspace description",
       [&] {
         const std::string err = app.err();
         const auto line = err.find("WARN: couldn't open tab");
         return line == std::string::npos ? err : err.substr(line, err.find('\n', line) - line);
       },
       "WARN: couldn't open tab via dizodi-cli: parse workspace JSON: " + too_deep + ". You can still open " + app_url +
           "/ manually."},
      {"search: backend answer",
       [&] {
         return error_of(run_derevu({"search", "x", "--api", deep_backend.url()}));
       },
       "1 ERROR: JLCPCB backend JSON parse failed: " + too_deep + "\n"},
      {"health: backend answer",
       [&] {
         return error_of(run_derevu({"health", "--api", deep_backend.url()}));
       },
       "1 ERROR: JLCPCB backend /health JSON parse failed: " + too_deep + "\n"},
      {"mcp: a message on standard input",
       [&] {
         auto r = run_derevu({"mcp", "--api", deep_backend.url()}, {}, {}, std::chrono::seconds(60), deep + "\n");
         return std::to_string(r.exit_code.value_or(-1)) + " " + r.out;
       },
       R"(0 {"error":{"code":-32700,"message":"Parse error: )" + too_deep +
           R"("},"id":null,"jsonrpc":"2.0"})"
           "\n"},
      {"mcp: backend answer to a tool call",
       [&] {
         auto r = run_derevu(
             {"mcp", "--api", deep_backend.url()}, {}, {}, std::chrono::seconds(60),
             R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"categories","arguments":{}}})"
             "\n");
         const auto answer = util::parse_json(r.out);
         return answer ? (*answer)["result"]["content"][0]["text"].get<std::string>() : r.out;
       },
       "JLCPCB backend JSON parse failed: " + too_deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(c.observe(), c.expected);
  }
  // The app once accepted such a console message and died writing it back: it still answers.
  EXPECT_EQ(http_request("GET", app_url + "/console").body, R"({"messages":[]})");
  EXPECT_TRUE(app.running());
  EXPECT_TRUE(serve.running());
}

// Dump attributes: the part is imported without them, and the warning counts such parts.
TEST(JsonDepth, DumpAttributesTooDeepAreDroppedWithACountedWarning) {
  std::vector<FixturePart> parts = fixture_parts();
  auto nested_attributes = [](std::size_t depth) {
    return R"({"Resistance":)" + std::string(depth, '[') + "1" + std::string(depth, ']') + "}";
  };
  // Odd part numbers: the classic fixture keeps their description in its own column.
  parts.push_back({77, "Resistors", "Chip", "DEEP-1", "0603", "Maker", "Basic", "deep attributes", 5, "1-:0.1",
                   nested_attributes(200)});
  parts.push_back({79, "Resistors", "Chip", "EDGE-1", "0603", "Maker", "Basic", "attributes at the limit", 5, "1-:0.1",
                   nested_attributes(127)});
  struct Case {
    const char* layout;
    std::function<void(const std::filesystem::path&)> write;
  } cases[] = {
      {"source-db-v2", [&](const std::filesystem::path& p) { write_v2_dump(p, parts); }},
      {"classic", [&](const std::filesystem::path& p) { write_classic_dump(p, parts); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    TempDir dir;
    c.write(dir.path() / "dump.sqlite");
    const std::string catalogue = (dir.path() / "catalogue.db").string();
    auto imported = run_derevu({"import", (dir.path() / "dump.sqlite").string(), "--catalogue", catalogue});
    ASSERT_EQ(imported.exit_code, 0) << imported.err;
    // (The v2 fixture also keeps a row of a part no longer listed, which the import counts.)
    const std::string gone = c.layout == std::string("source-db-v2")
                                 ? "WARN: 1 rows are no longer present in the dump and were left out, e.g. C99999\n"
                                 : "";
    EXPECT_EQ(imported.err, gone + "WARN: 1 parts imported without their attributes, nested deeper than 128 levels\n");

    AppProcess serve({"serve", "--port", "0", "--catalogue", catalogue});
    ASSERT_TRUE(serve.wait_for_output("(Ctrl-C to stop)")) << serve.err();
    const std::string url = "http://127.0.0.1:" + std::to_string(served_port(serve.out())) + "/";
    auto part = [&](const char* number) {
      return http_request("POST", url, std::string(R"({"action":"part","partNumber":")") + number + "\"}").json();
    };
    const util::Json dropped = part("C77")["components"][0];
    EXPECT_EQ(dropped["mpn"], "DEEP-1");
    EXPECT_EQ(dropped["description"], "deep attributes");
    EXPECT_EQ(dropped["attributes"], util::Json::array());
    const util::Json kept = part("C79")["components"][0];
    EXPECT_EQ(kept["attributes"].size(), 1u);
    EXPECT_EQ(kept["attributes"][0]["name"], "Resistance");
  }
}

}  // namespace
}  // namespace derevu::testing
