// The MCP server's messages as pure functions: JSON-RPC framing, the tool list, and each tool over a
// scripted backend.
#include <gtest/gtest.h>

#include <set>

#include "mcp/server.hpp"

namespace derevu::mcp {
namespace {

// A backend behind `Connect` that answers every action with `reply` (or fails to connect) and
// records the bodies it was sent and how often it was connected to.
struct FakeConnect {
  std::expected<util::Json, std::string> reply = util::Json{{"components", util::Json::array()}, {"count", 0}};
  std::optional<std::string> unreachable;
  std::vector<util::Json> bodies;
  int connections = 0;

  Connect connect() {
    return [this]() -> std::expected<bom::AskBackend, std::string> {
      ++connections;
      if (unreachable) return std::unexpected(*unreachable);
      return bom::AskBackend([this](const util::Json& body) {
        bodies.push_back(body);
        return reply;
      });
    };
  }
};

util::Json request(const util::Json& id, const std::string& method, util::Json params = util::Json::object()) {
  return util::Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

util::Json call(const util::Json& id, const std::string& tool, util::Json arguments) {
  return request(id, "tools/call", util::Json{{"name", tool}, {"arguments", std::move(arguments)}});
}

TEST(McpServer, FramingAndErrors) {
  FakeConnect backend;
  Server server(backend.connect());
  struct Case {
    const char* name;
    std::string line;
    std::optional<int> code;  // the JSON-RPC error code, or nothing for a result
    util::Json id;            // of the response; ignored when no response is expected
    bool answered = true;
  } cases[] = {
      {"parse error", "{\"jsonrpc\":\"2.0\",", -32700, nullptr},
      {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", -32600, nullptr},
      {"not an object", "42", -32600, nullptr},
      {"wrong version", R"({"jsonrpc":"1.0","id":3,"method":"ping"})", -32600, 3},
      {"id of the wrong kind", R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", -32600, nullptr},
      {"method not a string", R"({"jsonrpc":"2.0","id":"m","method":7})", -32600, "m"},
      {"params not an object", R"({"jsonrpc":"2.0","id":4,"method":"ping","params":[1]})", -32602, 4},
      {"no method", R"({"jsonrpc":"2.0","id":5})", -32600, 5},
      {"unknown method", R"({"jsonrpc":"2.0","id":6,"method":"resources/list"})", -32601, 6},
      {"initialize without a revision", R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{}})", -32602, 7},
      {"ping", R"({"jsonrpc":"2.0","id":"p","method":"ping"})", std::nullopt, "p"},
      {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt, nullptr, false},
      {"unknown notification", R"({"jsonrpc":"2.0","method":"notifications/whatever"})", std::nullopt, nullptr, false},
      {"a response from the client", R"({"jsonrpc":"2.0","id":9,"result":{}})", std::nullopt, nullptr, false},
      {"blank line", "  ", std::nullopt, nullptr, false},
      {"unknown tool", util::compact_json(call(10, "nope", util::Json::object())), -32602, 10},
      {"tool arguments not an object",
       R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"search","arguments":[]}})", -32602, 11},
      {"missing keyword", util::compact_json(call(12, "search", util::Json::object())), -32602, 12},
      {"limit of the wrong kind", util::compact_json(call(13, "search", util::Json{{"keyword", "x"}, {"limit", -1}})),
       -32602, 13},
      {"bom line without quantity or designators",
       util::compact_json(
           call(14, "bom_check", util::Json{{"lines", util::Json::array({util::Json{{"value", "10k"}}})}})),
       -32602, 14},
      {"bom line with a negative quantity",
       util::compact_json(
           call(15, "bom_check",
                util::Json{{"lines", util::Json::array({util::Json{{"quantity", -3}, {"value", "10k"}}})}})),
       -32602, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = server.handle_line(c.line);
    ASSERT_EQ(out.has_value(), c.answered);
    if (!out) continue;
    EXPECT_EQ(out->find('\n'), std::string::npos);
    util::Json response = util::Json::parse(*out);
    EXPECT_EQ(response["jsonrpc"], "2.0");
    EXPECT_EQ(response["id"], c.id);
    if (c.code) {
      EXPECT_EQ(response["error"]["code"], *c.code);
      EXPECT_TRUE(response["error"]["message"].is_string());
      EXPECT_FALSE(response.contains("result"));
    } else {
      EXPECT_TRUE(response.contains("result"));
    }
  }
  EXPECT_TRUE(backend.bodies.empty());
}

TEST(McpServer, InitializeAnswersItsRevision) {
  FakeConnect backend;
  Server server(backend.connect());
  for (const char* asked : {"2025-06-18", "2025-03-26", "2099-01-01"}) {
    auto r = server.handle(request(1, "initialize",
                                   util::Json{{"protocolVersion", asked},
                                              {"capabilities", util::Json::object()},
                                              {"clientInfo", {{"name", "t"}, {"version", "1"}}}}));
    ASSERT_TRUE(r);
    const util::Json& result = (*r)["result"];
    EXPECT_EQ(result["protocolVersion"], "2025-06-18") << asked;
    EXPECT_EQ(result["serverInfo"]["name"], "derevu");
    EXPECT_EQ(result["capabilities"]["tools"]["listChanged"], false);
  }
  EXPECT_EQ(backend.connections, 0);
}

TEST(McpServer, ToolListHasSchemasForEveryTool) {
  FakeConnect backend;
  Server server(backend.connect());
  auto r = server.handle(request(2, "tools/list"));
  ASSERT_TRUE(r);
  std::vector<std::string> names;
  for (const auto& tool : (*r)["result"]["tools"]) {
    names.push_back(tool["name"]);
    SCOPED_TRACE(names.back());
    EXPECT_EQ(tool["inputSchema"]["type"], "object");
    EXPECT_EQ(tool["outputSchema"]["type"], "object");
    EXPECT_FALSE(tool["description"].get<std::string>().empty());
    // Every required input is described.
    for (const auto& required : tool["inputSchema"].value("required", util::Json::array())) {
      EXPECT_TRUE(tool["inputSchema"]["properties"].contains(required.get<std::string>()));
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"search", "category_search", "list", "categories", "part", "bom_check"}));
}

TEST(McpServer, QueryToolsSendTheCommandLinesActions) {
  FakeConnect backend;
  Server server(backend.connect());
  struct Case {
    const char* tool;
    util::Json arguments;
    util::Json body;
  } cases[] = {
      {"search", util::Json{{"keyword", "LM317"}},
       util::Json{{"action", "search"}, {"keyword", "LM317"}, {"limit", 10}, {"inStockOnly", false}}},
      {"search", util::Json{{"keyword", ""}, {"limit", 0}, {"inStockOnly", true}},
       util::Json{{"action", "search"}, {"keyword", ""}, {"limit", 0}, {"inStockOnly", true}}},
      {"category_search", util::Json{{"keyword", "10k"}, {"category", "Resistors"}},
       util::Json{{"action", "category_search"},
                  {"keyword", "10k"},
                  {"category", "Resistors"},
                  {"limit", 10},
                  {"inStockOnly", false}}},
      {"list", util::Json{{"category", "X"}},
       util::Json{{"action", "list"}, {"category", "X"}, {"limit", 10}, {"inStockOnly", false}}},
      {"list", util::Json{{"category", "X"}, {"subcategory", ""}, {"limit", 3}},
       util::Json{{"action", "list"}, {"category", "X"}, {"subcategory", ""}, {"limit", 3}, {"inStockOnly", false}}},
      {"categories", util::Json::object(), util::Json{{"action", "categories"}}},
      {"part", util::Json{{"partNumber", "C8734"}}, util::Json{{"action", "part"}, {"partNumber", "C8734"}}},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(util::compact_json(c.body));
    backend.reply =
        util::Json{{"components", util::Json::array({util::Json{{"mpn", "LM317T"}, {"stock", 5}}})}, {"count", 1}};
    auto r = server.handle(call(++id, c.tool, c.arguments));
    ASSERT_TRUE(r);
    ASSERT_FALSE(backend.bodies.empty());
    EXPECT_EQ(backend.bodies.back(), c.body);
    const util::Json& result = (*r)["result"];
    EXPECT_EQ(result["isError"], false);
    EXPECT_EQ(result["structuredContent"], *backend.reply);
    ASSERT_EQ(result["content"].size(), 1u);
    EXPECT_EQ(result["content"][0]["type"], "text");
    EXPECT_EQ(util::Json::parse(result["content"][0]["text"].get<std::string>()), *backend.reply);
  }
  // The backend is resolved once per call, so one that starts later is found.
  EXPECT_EQ(backend.connections, id);
}

TEST(McpServer, BackendFailuresAreToolErrorsWithTheCommandLinesText) {
  struct Case {
    const char* name;
    std::expected<util::Json, std::string> reply;
    std::optional<std::string> unreachable;
    std::string text;
  } cases[] = {
      {"unreachable", util::Json::object(), "JLCPCB backend unreachable. Point --api ...",
       "JLCPCB backend unreachable. Point --api ..."},
      {"no answer", std::unexpected(std::string("JLCPCB backend POST failed: Connection refused")), std::nullopt,
       "JLCPCB backend POST failed: Connection refused"},
      {"the backend says no", util::Json{{"error", "no part C1 in the catalogue"}}, std::nullopt,
       "no part C1 in the catalogue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConnect backend;
    backend.reply = c.reply;
    backend.unreachable = c.unreachable;
    Server server(backend.connect());
    auto r = server.handle(call(1, "part", util::Json{{"partNumber", "C1"}}));
    ASSERT_TRUE(r);
    const util::Json& result = (*r)["result"];
    EXPECT_EQ(result["isError"], true);
    EXPECT_FALSE(result.contains("structuredContent"));
    EXPECT_EQ(result["content"][0]["text"], c.text);
  }
}

TEST(McpServer, AnswersThatAreNotObjectsComeWrapped) {
  FakeConnect backend;
  backend.reply = util::Json::array({1, 2});
  Server server(backend.connect());
  auto r = server.handle(call(1, "categories", util::Json::object()));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["result"]["structuredContent"], (util::Json{{"answer", util::Json::array({1, 2})}}));
}

TEST(McpServer, BomCheckResolvesTheLinesItIsGiven) {
  FakeConnect backend;
  backend.reply =
      util::Json{{"components", util::Json::array({util::Json{
                                    {"mouser_pn", "C25804"},
                                    {"mpn", "0603WAF1002T5E"},
                                    {"package", "0603"},
                                    {"library_type", "Basic"},
                                    {"category", "Resistors"},
                                    {"stock", 100},
                                    {"price_tiers", util::Json::array({util::Json{{"qty", 1}, {"price", 0.001}}})}}})}};
  Server server(backend.connect());
  auto r = server.handle(call(
      1, "bom_check",
      util::Json{{"lines",
                  util::Json::array(
                      {util::Json{{"designators", "R1,R2"}, {"value", "10k"}, {"footprint", "R_0603_1608Metric"}},
                       util::Json{{"designators", util::Json::array({"R3"})}, {"quantity", 60}, {"lcsc", "C25804"}}})},
                 {"boards", 2}}));
  ASSERT_TRUE(r);
  const util::Json& result = (*r)["result"];
  EXPECT_EQ(result["isError"], false);
  const util::Json& report = result["structuredContent"];
  EXPECT_EQ(report["boards"], 2);
  ASSERT_EQ(report["lines"].size(), 2u);
  EXPECT_EQ(report["lines"][0]["line"], 1);
  EXPECT_EQ(report["lines"][0]["quantity"], 4);
  EXPECT_EQ(report["lines"][0]["state"], "ok");
  EXPECT_EQ(report["lines"][0]["match"], "value_package");
  EXPECT_EQ(report["lines"][1]["quantity"], 120);
  EXPECT_EQ(report["lines"][1]["state"], "low_stock");
  EXPECT_EQ(report["lines"][1]["match"], "lcsc");
  EXPECT_EQ(report["totals"]["low_stock"], 1);
  EXPECT_EQ(util::Json::parse(result["content"][0]["text"].get<std::string>()), report);
  EXPECT_EQ(backend.connections, 1);
}

}  // namespace
}  // namespace derevu::mcp
