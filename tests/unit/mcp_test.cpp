// The MCP server's messages as pure functions: JSON-RPC framing, the tool list, and each tool over a
// scripted backend.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>

#include "mcp/categories.hpp"
#include "mcp/conform.hpp"
#include "mcp/inbox.hpp"
#include "mcp/server.hpp"

namespace derevu::mcp {
namespace {

// A backend behind `Connect` that answers every action with `reply` (or fails to connect) and
// records the bodies it was sent and how often it was connected to.
struct FakeConnect {
  // Every action not listed in `by_action` gets this answer. It is an expected, so a case can make
  // the transport itself fail with an error string instead of a JSON body.
  std::expected<util::Json, std::string> reply = util::Json{{"components", util::Json::array()}, {"count", 0}};
  std::map<std::string, util::Json> by_action;  // replies that differ from `reply`, by action
  // When set, the connect callable fails with this text before any AskBackend exists, so nothing
  // is recorded in `bodies`.
  std::optional<std::string> unreachable;
  // Each body the server sent, in order of sending; cases check the last one or how many there
  // were.
  std::vector<util::Json> bodies;
  // Counts calls to the Connect callable, including failed ones, not requests sent; one tool call
  // can send several bodies over one connection.
  int connections = 0;

  // The callable and the AskBackend it builds both capture `this`, so this FakeConnect must
  // outlive any Server given the result.
  Connect connect() {
    return [this]() -> std::expected<bom::AskBackend, std::string> {
      // Counted before the unreachable check, so a failed connection still counts.
      ++connections;
      if (unreachable) return std::unexpected(*unreachable);
      return bom::AskBackend([this](const util::Json& body) {
        bodies.push_back(body);
        // A body without an "action" member looks up the empty string and, unless that key was
        // added, falls back to `reply`.
        auto it = by_action.find(body.value("action", ""));
        // The map entry is wrapped explicitly because both arms of the conditional must have one
        // type, and `reply` is already an expected.
        return it != by_action.end() ? std::expected<util::Json, std::string>(it->second) : reply;
      });
    };
  }
};

// `params` is always present, even for methods such as ping; it defaults to an empty object.
util::Json request(const util::Json& id, const std::string& method, util::Json params = util::Json::object()) {
  return util::Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

// Builds a tools/call request carrying the tool's name and its arguments.
util::Json call(const util::Json& id, const std::string& tool, util::Json arguments) {
  return request(id, "tools/call", util::Json{{"name", tool}, {"arguments", std::move(arguments)}});
}

// The per-request metadata of a stateless request under `version`.
util::Json modern_meta(const std::string& version = "2026-07-28") {
  // The clientCapabilities member is checked: a request whose _meta has only the version is
  // refused with -32602 in StatelessRequestsThatCannotBeServed.
  return util::Json{{"io.modelcontextprotocol/protocolVersion", version},
                    {"io.modelcontextprotocol/clientCapabilities", util::Json::object()},
                    {"io.modelcontextprotocol/clientInfo", {{"name", "t"}, {"version", "1"}}}};
}

// Replaces any `_meta` the caller put in `params` with the stateless metadata for `version`.
util::Json modern_request(const util::Json& id, const std::string& method, util::Json params = util::Json::object(),
                          const std::string& version = "2026-07-28") {
  params["_meta"] = modern_meta(version);
  return request(id, method, std::move(params));
}

// A handshake request with the fixed id 1 that asks for `revision`.
util::Json initialize(const std::string& revision) {
  return request(1, "initialize",
                 util::Json{{"protocolVersion", revision},
                            {"capabilities", util::Json::object()},
                            {"clientInfo", {{"name", "t"}, {"version", "1"}}}});
}

// The text of a tool error result, or a note that the answer is something else.
std::string tool_error_text(const std::optional<util::Json>& response) {
  // Returns marker strings instead of failing, so an EXPECT_EQ on the result shows what actually
  // came back.
  if (!response || !response->contains("result")) return "(not a result)";
  const util::Json& result = (*response)["result"];
  // A missing isError counts as false, so a plain successful result gives "(not a tool error)".
  if (result.value("isError", false) != true) return "(not a tool error)";
  // Reads the first content item only; a tool error is expected to carry its message there.
  return result["content"][0]["text"].get<std::string>();
}

// One server takes every line in turn, so the cases also show that a failed line leaves the server
// able to answer the next.
TEST(McpServer, FramingAndErrors) {
  FakeConnect backend;
  Server server(backend.connect());
  struct Case {
    const char* name;
    std::string line;
    // `code` decides the branch below: an error object with this code and no result, or a result.
    std::optional<int> code;  // the JSON-RPC error code, or nothing for a result
    util::Json id;            // of the response; ignored when no response is expected
    // False for lines that need no reply: notifications, a client's response and blank lines; then
    // `handle_line` returns no output.
    bool answered = true;
    bool tool_error = false;  // a result with isError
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
      {"discovery without a version in _meta", R"({"jsonrpc":"2.0","id":20,"method":"server/discover"})", -32602, 20},
      {"a cursor no list gave", R"({"jsonrpc":"2.0","id":21,"method":"tools/list","params":{"cursor":"x"}})", -32602,
       21},
      // Arguments that do not fit are the model's to mend: tool errors it reads, not protocol errors.
      {"missing keyword", util::compact_json(call(12, "search", util::Json::object())), std::nullopt, 12, true, true},
      {"limit of the wrong kind", util::compact_json(call(13, "search", util::Json{{"keyword", "x"}, {"limit", -1}})),
       std::nullopt, 13, true, true},
      {"quantity 0", util::compact_json(call(16, "search", util::Json{{"keyword", "x"}, {"quantity", 0}})),
       std::nullopt, 16, true, true},
      {"unknown sort", util::compact_json(call(17, "list", util::Json{{"category", "X"}, {"sort", "name"}})),
       std::nullopt, 17, true, true},
      {"alternatives without a part", util::compact_json(call(19, "alternatives", util::Json::object())), std::nullopt,
       19, true, true},
      {"bom line without quantity or designators",
       util::compact_json(
           call(14, "bom_check", util::Json{{"lines", util::Json::array({util::Json{{"value", "10k"}}})}})),
       std::nullopt, 14, true, true},
      {"bom line with a negative quantity",
       util::compact_json(
           call(15, "bom_check",
                util::Json{{"lines", util::Json::array({util::Json{{"quantity", -3}, {"value", "10k"}}})}})),
       std::nullopt, 15, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `handle_line` takes raw text, unlike `handle`, so framing faults such as bad JSON or a batch
    // array can be fed in.
    auto out = server.handle_line(c.line);
    // ASSERT, because the checks below read the output and would be meaningless without one.
    ASSERT_EQ(out.has_value(), c.answered);
    if (!out) continue;
    // The reply must be a single line, because messages on the stream are separated by newlines.
    EXPECT_EQ(out->find('\n'), std::string::npos);
    util::Json response = util::Json::parse(*out);
    EXPECT_EQ(response["jsonrpc"], "2.0");
    // A null id is expected wherever no usable id could be read: unparsable text, a batch, a
    // non-object, an id that is an object.
    EXPECT_EQ(response["id"], c.id);
    if (c.code) {
      EXPECT_EQ(response["error"]["code"], *c.code);
      EXPECT_TRUE(response["error"]["message"].is_string());
      EXPECT_FALSE(response.contains("result"));
    } else {
      ASSERT_TRUE(response.contains("result"));
      EXPECT_EQ(response["result"].value("isError", false), c.tool_error);
      // None of these lines carries stateless `_meta`, so each answer must be in the handshake
      // style, without resultType.
      EXPECT_FALSE(response["result"].contains("resultType")) << "a handshake-era answer";
    }
  }
  // Every case is refused or answered before any request reaches the backend.
  EXPECT_TRUE(backend.bodies.empty());
}

// Revisions the server serves are echoed back. An older one, the stateless version and an unknown
// future date all fall back to 2025-11-25.
TEST(McpServer, InitializeAgreesToTheClientsRevisionWhenServed) {
  struct Case {
    const char* asked;
    const char* agreed;
  } cases[] = {
      {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
      {"2024-11-05", "2025-11-25"}, {"2026-07-28", "2025-11-25"}, {"2099-01-01", "2025-11-25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    // A fresh backend and server per case, so each handshake starts with no agreed revision.
    FakeConnect backend;
    Server server(backend.connect());
    auto r = server.handle(initialize(c.asked));
    ASSERT_TRUE(r);
    const util::Json& result = (*r)["result"];
    EXPECT_EQ(result["protocolVersion"], c.agreed);
    // `legacy_revision` keeps the agreed revision for the handshake-style requests that follow.
    EXPECT_EQ(server.legacy_revision(), c.agreed);
    EXPECT_EQ(result["serverInfo"]["name"], "derevu");
    EXPECT_EQ(result["capabilities"]["tools"]["listChanged"], false);
    EXPECT_FALSE(result.contains("resultType"));
    // The handshake alone never touches the backend.
    EXPECT_EQ(backend.connections, 0);
  }
}

TEST(McpServer, TheOldestRevisionGetsNoTitlesOutputSchemasOrStructuredContent) {
  FakeConnect backend;
  backend.reply = util::Json{{"components", util::Json::array({util::Json{{"mpn", "LM317T"}, {"stock", 5}}})}};
  // A new Server per revision shares the one backend, whose reply is the same for both.
  for (const char* revision : {"2025-03-26", "2025-06-18"}) {
    SCOPED_TRACE(revision);
    Server server(backend.connect());
    // Only the side effect matters here: the handshake sets the revision used by the calls below.
    server.handle(initialize(revision));
    const bool oldest = std::string(revision) == "2025-03-26";
    auto list = server.handle(request(2, "tools/list"));
    ASSERT_TRUE(list);
    for (const auto& tool : (*list)["result"]["tools"]) {
      // Under 2025-03-26 a tool's title moves into its annotations and the top-level title and
      // outputSchema are left out; 2025-06-18 has them.
      EXPECT_EQ(tool.contains("title"), !oldest);
      EXPECT_EQ(tool.contains("outputSchema"), !oldest);
      EXPECT_EQ(tool["annotations"].contains("title"), oldest);
    }
    auto r = server.handle(call(3, "search", util::Json{{"keyword", "LM317"}}));
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["result"].contains("structuredContent"), !oldest);
    // The text content carries the backend's answer in both revisions, so the oldest clients lose
    // no data without structuredContent.
    EXPECT_EQ(util::Json::parse((*r)["result"]["content"][0]["text"].get<std::string>()), *backend.reply);
  }
}

// No initialize is sent; each request's `_meta` alone selects the revision.
TEST(McpServer, StatelessRequestsAreServedUnderTheCurrentRevision) {
  FakeConnect backend;
  backend.reply = util::Json{{"components", util::Json::array({util::Json{{"mpn", "LM317T"}, {"stock", 5}}})}};
  Server server(backend.connect());
  // The serverInfo `_meta` every stateless answer here is expected to carry; DEREVU_VERSION is
  // supplied by the build.
  const util::Json server_info{
      {"io.modelcontextprotocol/serverInfo",
       {{"name", "derevu"}, {"title", "derevu: JLCPCB parts catalogue"}, {"version", DEREVU_VERSION}}}};

  auto discover = server.handle(modern_request("d", "server/discover"));
  ASSERT_TRUE(discover);
  const util::Json& found = (*discover)["result"];
  EXPECT_EQ(found["resultType"], "complete");
  // The stateless version is listed first, then the handshake revisions from newest to oldest.
  EXPECT_EQ(found["supportedVersions"], util::Json::array({"2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26"}));
  EXPECT_EQ(found["capabilities"], (util::Json{{"tools", {{"listChanged", false}}}}));
  // Discovery and the tool list share one cache lifetime, `list_ttl_ms`, and are marked public.
  EXPECT_EQ(found["ttlMs"], list_ttl_ms);
  EXPECT_EQ(found["cacheScope"], "public");
  EXPECT_EQ(found["_meta"], server_info);
  EXPECT_TRUE(found["instructions"].is_string());

  auto list = server.handle(modern_request(2, "tools/list"));
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)["result"]["resultType"], "complete");
  EXPECT_EQ((*list)["result"]["ttlMs"], list_ttl_ms);
  EXPECT_EQ((*list)["result"]["cacheScope"], "public");
  // Seven tools, the same ones ToolListHasPortableSchemasForEveryTool names in order.
  EXPECT_EQ((*list)["result"]["tools"].size(), 7u);
  EXPECT_EQ((*list)["result"]["_meta"], server_info);

  auto r = server.handle(
      modern_request(3, "tools/call", util::Json{{"name", "search"}, {"arguments", {{"keyword", "LM317"}}}}));
  ASSERT_TRUE(r);
  const util::Json& result = (*r)["result"];
  EXPECT_EQ(result["resultType"], "complete");
  EXPECT_EQ(result["isError"], false);
  EXPECT_EQ(result["structuredContent"], *backend.reply);
  EXPECT_EQ(result["_meta"], server_info);
  // ttlMs marks cacheable answers, and it appears on discovery and the list but not on calls.
  EXPECT_FALSE(result.contains("ttlMs")) << "a call's answer is not for caching";

  auto bad = server.handle(
      modern_request(4, "tools/call", util::Json{{"name", "search"}, {"arguments", util::Json::object()}}));
  // Argument errors follow the pattern "Invalid arguments for tool <name>: <member>: <problem>".
  EXPECT_EQ(tool_error_text(bad), "Invalid arguments for tool search: keyword: required");
  // A tool error is still a complete result, not a protocol error.
  EXPECT_EQ((*bad)["result"]["resultType"], "complete");
  // Stateless requests leave the handshake alone.
  EXPECT_EQ(server.legacy_revision(), "");
}

// Each case gets a fresh server, so no earlier handshake can affect it.
TEST(McpServer, StatelessRequestsThatCannotBeServed) {
  struct Case {
    const char* name;
    util::Json message;
    int code;
  } cases[] = {
      {"another version", modern_request(1, "tools/list", util::Json::object(), "1900-01-01"), -32022},
      {"a handshake revision in _meta", modern_request(2, "tools/list", util::Json::object(), "2025-06-18"), -32022},
      {"a version that is not text",
       request(3, "tools/list", util::Json{{"_meta", {{"io.modelcontextprotocol/protocolVersion", 20260728}}}}),
       -32602},
      {"no client capabilities",
       request(4, "server/discover",
               util::Json{{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"}}}}),
       -32602},
      {"ping is gone", modern_request(5, "ping"), -32601},
      {"an unknown tool", modern_request(6, "tools/call", util::Json{{"name", "nope"}}), -32602},
      {"a cursor no list gave", modern_request(7, "tools/list", util::Json{{"cursor", "2"}}), -32602},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConnect backend;
    Server server(backend.connect());
    // Every case here still gets a reply carrying the request's id, never silence.
    auto r = server.handle(c.message);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["error"]["code"], c.code);
    EXPECT_EQ((*r)["id"], c.message["id"]);
    // For this code the error data echoes the version asked for and lists what is supported, with
    // the stateless version first.
    if (c.code == -32022) {
      EXPECT_EQ((*r)["error"]["data"]["requested"],
                c.message["params"]["_meta"]["io.modelcontextprotocol/protocolVersion"]);
      EXPECT_EQ((*r)["error"]["data"]["supported"][0], "2026-07-28");
    }
  }
}

// A stateless request comes before the handshake, so stateless serving needs no initialize. After
// it, plain requests follow 2025-06-18 while `_meta` requests keep the stateless form.
TEST(McpServer, BothErasInOneProcess) {
  FakeConnect backend;
  backend.reply = util::Json{{"components", util::Json::array()}, {"count", 0}};
  Server server(backend.connect());
  auto modern_list = server.handle(modern_request(1, "tools/list"));
  auto handshake = server.handle(initialize("2025-06-18"));
  auto legacy_list = server.handle(request(3, "tools/list"));
  auto modern_call = server.handle(
      modern_request(4, "tools/call", util::Json{{"name", "part"}, {"arguments", {{"partNumber", "C1"}}}}));
  auto legacy_call = server.handle(call(5, "part", util::Json{{"partNumber", "C1"}}));
  ASSERT_TRUE(modern_list && handshake && legacy_list && modern_call && legacy_call);
  EXPECT_EQ((*handshake)["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ((*modern_list)["result"]["resultType"], "complete");
  EXPECT_FALSE((*legacy_list)["result"].contains("resultType"));
  EXPECT_FALSE((*legacy_list)["result"].contains("ttlMs"));
  // Under 2025-06-18 the tool list is identical in both eras; only the envelope members differ.
  EXPECT_EQ((*legacy_list)["result"]["tools"], (*modern_list)["result"]["tools"]);
  EXPECT_EQ((*modern_call)["result"]["resultType"], "complete");
  EXPECT_FALSE((*legacy_call)["result"].contains("resultType"));
  // Both calls reach the same backend, so their structured answers match.
  EXPECT_EQ((*legacy_call)["result"]["structuredContent"], (*modern_call)["result"]["structuredContent"]);
  EXPECT_EQ(server.legacy_revision(), "2025-06-18");
}

// Where a schema steps outside the subset the strictest hosts accept: a list of type names, an
// object whose members are not declared, a schema that allows anything.
void portability_problems(const util::Json& schema, const std::string& path, std::vector<std::string>& out) {
  // A schema that is not an object cannot be walked further, so it is reported and not recursed
  // into.
  if (!schema.is_object()) {
    out.push_back(path + ": not a schema object");
    return;
  }
  // A type given as an array of names, such as ["number","null"], is reported.
  if (schema.contains("type") && !schema["type"].is_string()) out.push_back(path + ": type is not one name");
  // A schema with none of type, anyOf or enum, such as {}, accepts any value.
  if (!schema.contains("type") && !schema.contains("anyOf") && !schema.contains("enum")) {
    out.push_back(path + ": allows anything");
  }
  // An object type needs a properties object; {"type":"object"} alone is reported.
  if (schema.contains("type") && schema["type"] == "object" &&
      !(schema.contains("properties") && schema["properties"].is_object())) {
    out.push_back(path + ": an object without its members declared");
  }
  // Recursion extends the path: ".name" for a property, "[]" for items, "|i" for the i-th anyOf
  // form, ".*" for additionalProperties.
  if (auto p = schema.find("properties"); p != schema.end()) {
    for (const auto& [name, sub] : p->items()) portability_problems(sub, path + "." + name, out);
  }
  if (auto items = schema.find("items"); items != schema.end()) portability_problems(*items, path + "[]", out);
  if (auto any = schema.find("anyOf"); any != schema.end()) {
    for (std::size_t i = 0; i < any->size(); ++i) portability_problems((*any)[i], path + "|" + std::to_string(i), out);
  }
  // Only a schema-valued additionalProperties is walked; a boolean there is left alone.
  if (auto extra = schema.find("additionalProperties"); extra != schema.end() && extra->is_object()) {
    portability_problems(*extra, path + ".*", out);
  }
}

TEST(McpServer, ToolListHasPortableSchemasForEveryTool) {
  FakeConnect backend;
  Server server(backend.connect());
  // A plain list with no handshake; outputSchema is expected on every tool, so this is not the
  // oldest revision's form.
  auto r = server.handle(request(2, "tools/list"));
  ASSERT_TRUE(r);
  std::vector<std::string> names;
  for (const auto& tool : (*r)["result"]["tools"]) {
    names.push_back(tool["name"]);
    SCOPED_TRACE(names.back());
    EXPECT_EQ(tool["inputSchema"]["type"], "object");
    EXPECT_EQ(tool["outputSchema"]["type"], "object");
    std::vector<std::string> problems;
    portability_problems(tool["inputSchema"], "inputSchema", problems);
    portability_problems(tool["outputSchema"], "outputSchema", problems);
    EXPECT_EQ(problems, std::vector<std::string>{});
    // Every required input is described.
    for (const auto& required : tool["inputSchema"].value("required", util::Json::array())) {
      EXPECT_TRUE(tool["inputSchema"]["properties"].contains(required.get<std::string>()));
    }
    // The description shows a call's options as JSON, and the comparison syntax where a search is near.
    const std::string description = tool["description"];
    // The categories tool is exempt from the comparison-syntax check, but it must still show a
    // JSON example.
    if (names.back() != "categories") {
      EXPECT_NE(description.find(">=25V"), std::string::npos);
    }
    EXPECT_NE(description.find("{"), std::string::npos);
  }
  // Order matters: the list must give the tools in exactly this sequence.
  EXPECT_EQ(names, (std::vector<std::string>{"search", "category_search", "list", "categories", "part", "alternatives",
                                             "bom_check"}));
  // The check itself finds what it looks for.
  std::vector<std::string> problems;
  // Trace: s.a has a type array, s.b is an empty schema, s.c is an object with no properties; the
  // top level is clean.
  portability_problems(util::Json::parse(R"({"type":"object","properties":{"a":{"type":["number","null"]},"b":{},
      "c":{"type":"object"}}})"),
                       "s", problems);
  EXPECT_EQ(problems, (std::vector<std::string>{"s.a: type is not one name", "s.b: allows anything",
                                                "s.c: an object without its members declared"}));
}

// One server for all cases; each call must send exactly the body shown, defaults included.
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
      {"search", util::Json{{"keyword", "LM317"}, {"limit", 0}, {"inStockOnly", true}},
       util::Json{{"action", "search"}, {"keyword", "LM317"}, {"limit", 0}, {"inStockOnly", true}}},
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
      // The refinements: only when given, as the command line's --basic, --qty and --sort send them.
      {"search", util::Json{{"keyword", "100nF >=25V"}, {"basicOnly", true}, {"quantity", 500}, {"sort", "price"}},
       util::Json{{"action", "search"},
                  {"keyword", "100nF >=25V"},
                  {"limit", 10},
                  {"inStockOnly", false},
                  {"libraryTypes", util::Json::array({"Basic", "Preferred"})},
                  {"quantity", 500},
                  {"sort", "price"}}},
      {"list", util::Json{{"category", "X"}, {"basicOnly", false}, {"sort", "stock"}},
       util::Json{{"action", "list"}, {"category", "X"}, {"limit", 10}, {"inStockOnly", false}, {"sort", "stock"}}},
      {"alternatives", util::Json{{"partNumber", "C25744"}},
       util::Json{{"action", "alternatives"}, {"partNumber", "C25744"}, {"limit", 10}, {"inStockOnly", false}}},
      {"alternatives", util::Json{{"partNumber", "C25744"}, {"limit", 3}, {"basicOnly", true}, {"quantity", 100}},
       util::Json{{"action", "alternatives"},
                  {"partNumber", "C25744"},
                  {"limit", 3},
                  {"inStockOnly", false},
                  {"libraryTypes", util::Json::array({"Basic", "Preferred"})},
                  {"quantity", 100}}},
  };
  // Each call gets a new id, so after the loop `id` equals the number of cases, eleven.
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(util::compact_json(c.body));
    // Reset each time, so every case compares against the same known answer.
    backend.reply =
        util::Json{{"components", util::Json::array({util::Json{{"mpn", "LM317T"}, {"stock", 5}}})}, {"count", 1}};
    auto r = server.handle(call(++id, c.tool, c.arguments));
    ASSERT_TRUE(r);
    ASSERT_FALSE(backend.bodies.empty());
    // Defaults limit 10 and inStockOnly false are added. basicOnly true becomes libraryTypes Basic
    // and Preferred, while basicOnly false adds nothing.
    EXPECT_EQ(backend.bodies.back(), c.body);
    const util::Json& result = (*r)["result"];
    EXPECT_EQ(result["isError"], false);
    // A successful answer goes out unchanged as structuredContent and, parsed back, as the single
    // text item.
    EXPECT_EQ(result["structuredContent"], *backend.reply);
    ASSERT_EQ(result["content"].size(), 1u);
    EXPECT_EQ(result["content"][0]["type"], "text");
    EXPECT_EQ(util::Json::parse(result["content"][0]["text"].get<std::string>()), *backend.reply);
  }
  // The backend is resolved once per call, so one that starts later is found.
  EXPECT_EQ(backend.connections, id);
}

// A fresh server per case, because each case sets up the backend differently.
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
    // When `unreachable` is set, this reply is never reached, because connecting fails first.
    backend.reply = c.reply;
    backend.unreachable = c.unreachable;
    Server server(backend.connect());
    auto r = server.handle(call(1, "part", util::Json{{"partNumber", "C1"}}));
    ASSERT_TRUE(r);
    const util::Json& result = (*r)["result"];
    EXPECT_EQ(result["isError"], true);
    EXPECT_FALSE(result.contains("structuredContent"));
    // The failure text reaches the model unchanged: the connect error, the transport error, or the
    // backend's "error" member.
    EXPECT_EQ(result["content"][0]["text"], c.text);
  }
}

// An array answer cannot be structuredContent, which is an object, so it comes as {"answer":
// <compact text>}.
TEST(McpServer, AnswersThatAreNotObjectsComeWrapped) {
  FakeConnect backend;
  backend.reply = util::Json::array({1, 2});
  Server server(backend.connect());
  auto r = server.handle(call(1, "categories", util::Json::object()));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["result"]["structuredContent"], (util::Json{{"answer", "[1,2]"}}));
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
  // Both lines resolve to C25804: one purchase of 124, beyond the 100 in stock.
  EXPECT_EQ(report["lines"][0]["state"], "low_stock");
  EXPECT_EQ(report["lines"][0]["match"], "value_package");
  EXPECT_EQ(report["lines"][0]["merged_with"], util::Json::array({2}));
  EXPECT_EQ(report["lines"][1]["quantity"], 120);
  EXPECT_EQ(report["lines"][1]["state"], "low_stock");
  EXPECT_EQ(report["lines"][1]["match"], "lcsc");
  EXPECT_EQ(report["purchases"].size(), 1u);
  EXPECT_EQ(report["purchases"][0]["quantity"], 124);
  EXPECT_EQ(report["totals"]["low_stock"], 2);
  EXPECT_EQ(util::Json::parse(result["content"][0]["text"].get<std::string>()), report);
  // One connection serves the whole check, however many lookups its lines need.
  EXPECT_EQ(backend.connections, 1);

  // The BOM file's text, read as derevu bom reads a file, with the new options.
  auto text = server.handle(call(2, "bom_check",
                                 util::Json{{"bom",
                                             "Reference,Value,Footprint,Qty,LCSC\n"
                                             "\"R1-R2\",10k,R_0603_1608Metric,2,\n"
                                             "H1,MountingHole,MountingHole:MountingHole_3.2mm,1,\n"},
                                            {"assembly", "standard"},
                                            {"format", "jlcpcb"}}));
  ASSERT_TRUE(text);
  const util::Json& from_text = (*text)["result"]["structuredContent"];
  EXPECT_EQ((*text)["result"]["isError"], false);
  EXPECT_EQ(from_text["lines"][0]["designators"], util::Json::array({"R1", "R2"}));
  EXPECT_EQ(from_text["lines"][0]["line"], 2);
  // The mounting-hole row is not resolved but listed under skipped with a reason.
  EXPECT_EQ(from_text["skipped"][0]["reason"], "a mounting hole");
  EXPECT_EQ(from_text["assembly"], "standard");
  // With format jlcpcb the report also carries a CSV in that layout, one row per resolved line.
  EXPECT_EQ(from_text["jlcpcb_bom"],
            "Comment,Designator,Footprint,LCSC Part #\n\"10k\",\"R1,R2\",\"R_0603_1608Metric\",\"C25804\"\n");

  // Each bad argument set must be a tool error whose text contains the given phrase.
  struct Bad {
    util::Json arguments;
    const char* text;
  } bad[] = {
      {util::Json::object(), "bom or lines: required"},
      {util::Json{{"bom", "Designator,Comment\nR1,10k\n"}, {"lines", util::Json::array()}},
       "bom, lines: give one of them"},
      {util::Json{{"bom", "R10,5,1K\n"}}, "bom: not a BOM table"},
      {util::Json{{"bom", "Refs,Value,Qty\nR10,5,1K,1\n"}}, "bom, line 2: 4 fields where the header (line 1) has 3"},
      {util::Json{{"bom", "Designator,Comment\nR1,10k\n"}, {"assembly", "cheap"}},
       "assembly: must be one of economic, standard"},
      {util::Json{{"bom", "Designator,Comment\nR1,10k\n"}, {"format", "csv"}}, "format: must be one of json, jlcpcb"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(util::compact_json(b.arguments));
    // The same server as above, so these refusals also show that earlier successful checks leave
    // no state that affects them.
    auto r2 = server.handle(call(3, "bom_check", b.arguments));
    ASSERT_TRUE(r2);
    EXPECT_EQ((*r2)["result"]["isError"], true);
    const std::string said = (*r2)["result"]["content"][0]["text"];
    // A substring check, since the full message may add a prefix or detail.
    EXPECT_NE(said.find(b.text), std::string::npos) << said;
  }
}

// Empty, whitespace-only and null strings count as missing; a value of another type gets its own
// message. No case reaches the backend.
TEST(McpServer, BlankAndMissingTextsGetTheSameAnswer) {
  struct Case {
    const char* tool;
    util::Json arguments;
    const char* text;
  } cases[] = {
      {"search", util::Json::object(), "Invalid arguments for tool search: keyword: required"},
      {"search", util::Json{{"keyword", ""}}, "Invalid arguments for tool search: keyword: required"},
      {"search", util::Json{{"keyword", " \t"}}, "Invalid arguments for tool search: keyword: required"},
      {"search", util::Json{{"keyword", nullptr}}, "Invalid arguments for tool search: keyword: required"},
      {"search", util::Json{{"keyword", 7}}, "Invalid arguments for tool search: keyword: must be a string"},
      {"category_search", util::Json{{"keyword", ""}, {"category", "Resistors"}},
       "Invalid arguments for tool category_search: keyword: required"},
      {"list", util::Json{{"category", ""}}, "Invalid arguments for tool list: category: required"},
      {"part", util::Json{{"partNumber", ""}}, "Invalid arguments for tool part: partNumber: required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(util::compact_json(c.arguments));
    FakeConnect backend;
    Server server(backend.connect());
    EXPECT_EQ(tool_error_text(server.handle(call(1, c.tool, c.arguments))), c.text);
    EXPECT_TRUE(backend.bodies.empty());
  }
}

TEST(McpServer, AnUnknownCategoryIsAnErrorNamingTheClosest) {
  const util::Json categories = util::Json::parse(R"({"categories":[
      {"name":"Capacitors","subcategories":[{"name":"Tantalum Capacitors"},{"name":"Aluminum Electrolytic Capacitors - SMD"}]},
      {"name":"Resistors","subcategories":[{"name":"Chip Resistor - Surface Mount"},{"name":"Through Hole Resistors"}]},
      {"name":"Crystals, Oscillators, Resonators","subcategories":[{"name":"Crystals"}]},
      {"name":"Relays","subcategories":[]}],"count":4})");
  // An answer with no parts is what triggers the category lookup below.
  const util::Json empty{{"components", util::Json::array()}, {"count", 0}};
  struct Case {
    const char* tool;
    util::Json arguments;
    std::optional<std::string> error;  // nothing: the empty answer stands
  } cases[] = {
      {"list", util::Json{{"category", "Resistorss"}},
       "Unknown category \"Resistorss\". The closest: \"Resistors\", \"Capacitors\", \"Relays\" (the categories tool "
       "lists them all)."},
      {"category_search", util::Json{{"keyword", "10k"}, {"category", "capacitros"}},
       "Unknown category \"capacitros\". The closest: \"Capacitors\", \"Resistors\", \"Relays\" (the categories tool "
       "lists them all)."},
      {"list", util::Json{{"category", "Resistors"}, {"subcategory", "Chip Resistr"}},
       "Unknown subcategory \"Chip Resistr\" of \"Resistors\". The closest: \"Chip Resistor - Surface Mount\", "
       "\"Through Hole Resistors\" (the categories tool lists them all)."},
      // Names the backend takes (letter case, a part of a name, a subcategory) are not typos.
      {"list", util::Json{{"category", " resistors "}}, std::nullopt},
      {"list", util::Json{{"category", "Resist"}}, std::nullopt},
      {"list", util::Json{{"category", "Crystals"}}, std::nullopt},
      {"list", util::Json{{"category", "Resistors"}, {"subcategory", "through hole"}}, std::nullopt},
      {"list", util::Json{{"category", "Relays"}, {"subcategory", "Signal"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(util::compact_json(c.arguments));
    FakeConnect backend;
    backend.reply = empty;
    // Only the categories action gets the list; the query itself gets the empty answer.
    backend.by_action["categories"] = categories;
    Server server(backend.connect());
    auto r = server.handle(call(1, c.tool, c.arguments));
    if (c.error) {
      EXPECT_EQ(tool_error_text(r), *c.error);
    } else {
      EXPECT_EQ((*r)["result"]["structuredContent"], empty);
    }
    // Every case, error or not, sends two bodies: the query first, then the categories lookup its
    // empty answer prompted.
    ASSERT_EQ(backend.bodies.size(), 2u);
    EXPECT_EQ(backend.bodies[1], (util::Json{{"action", "categories"}}));
  }
  // An answer with parts asks nothing more; nor does a failed categories request hide the answer.
  FakeConnect backend;
  backend.reply = util::Json{{"components", util::Json::array({util::Json{{"stock", 1}}})}};
  Server server(backend.connect());
  EXPECT_EQ((*server.handle(call(1, "list", util::Json{{"category", "Nonsense"}})))["result"]["isError"], false);
  EXPECT_EQ(backend.bodies.size(), 1u);
  backend.reply = empty;
  backend.by_action["categories"] = util::Json{{"error", "no categories here"}};
  // When the categories request fails, the original empty answer is kept rather than becoming an
  // error.
  EXPECT_EQ((*server.handle(call(2, "list", util::Json{{"category", "Nonsense"}})))["result"]["isError"], false);
}

// closest_names returns at most `count` names, nearest first; ties keep the given order, and a
// count above the list size returns all six.
TEST(McpCategories, ClosestNames) {
  const std::vector<std::string> names{"Capacitors", "Resistors", "Relays",
                                       "Diodes",     "Crystals",  "Chip Resistor - Surface Mount"};
  struct Case {
    const char* wanted;
    std::size_t count;
    std::vector<std::string> closest;
  } cases[] = {
      {"resistor", 1, {"Resistors"}},
      {"CAPACITRS", 2, {"Capacitors", "Resistors"}},
      {"Diods", 3, {"Diodes", "Resistors", "Relays"}},
      {"chip resistr", 1, {"Chip Resistor - Surface Mount"}},  // the beginning of a long name
      {"", 2, {"Capacitors", "Resistors"}},                    // all equally near: the order given
      {"x", 9, {"Capacitors", "Resistors", "Relays", "Diodes", "Crystals", "Chip Resistor - Surface Mount"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    EXPECT_EQ(closest_names(c.wanted, names, c.count), c.closest);
  }
  // A categories member that is not an array yields no names.
  EXPECT_TRUE(category_names(util::Json::parse(R"({"categories":"no"})")).empty());
  // With no known names there is nothing to suggest, so no error text is made.
  EXPECT_FALSE(unknown_category_text("Anything", std::nullopt, {}));
}

// Members the schema does not describe ("other", "y") are kept. Mistyped optional members are
// dropped and reported by path; a required one missing or mistyped refuses the whole answer.
TEST(McpConform, FitsAnswersToTheSchema) {
  const util::Json schema = util::Json::parse(R"({"type":"object","required":["n"],"properties":{
      "n":{"type":"integer"},
      "s":{"type":"string"},
      "maybe":{"anyOf":[{"type":"number"},{"type":"null"}]},
      "kind":{"type":"string","enum":["a","b"]},
      "list":{"type":"array","items":{"type":"object","properties":{"x":{"type":"number"}}}},
      "map":{"type":"object","properties":{"fixed":{"type":"boolean"}},"additionalProperties":{"type":"number"}},
      "part":{"anyOf":[{"type":"object","properties":{"id":{"type":"string"}}},{"type":"null"}]}}})");
  struct Case {
    const char* name;
    const char* value;
    std::string fitted;  // compact, or the error text when it cannot fit
    std::vector<std::string> dropped;
  } cases[] = {
      {"fits whole",
       R"({"n":1,"s":"t","maybe":null,"kind":"a","list":[{"x":1,"y":"free"}],"map":{"fixed":true,"r":2},"other":[1]})",
       R"({"kind":"a","list":[{"x":1,"y":"free"}],"map":{"fixed":true,"r":2},"maybe":null,"n":1,"other":[1],"s":"t"})",
       {}},
      {"an integer written with a point", R"({"n":2.0})", R"({"n":2.0})", {}},
      {"members of another type are left out",
       R"({"n":1,"s":null,"maybe":"3","kind":"c"})",
       R"({"n":1})",
       {"kind", "maybe", "s"}},
      {"inside items and maps",
       R"({"n":1,"list":[{"x":"1"},7,{"x":2}],"map":{"fixed":1,"r":"2","q":3}})",
       R"({"list":[{},{"x":2}],"map":{"q":3},"n":1})",
       {"list[0].x", "list[1]", "map.fixed", "map.r"}},
      {"inside one form of several", R"({"n":1,"part":{"id":5}})", R"({"n":1,"part":{}})", {"part.id"}},
      {"a required member of another type", R"({"n":"1"})", "n: not of type integer", {}},
      {"a required member missing", R"({"s":"t"})", "n: missing", {}},
      {"not an object", "[1]", "the answer: not of type object", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `conform` yields the fitted value with the dropped paths, or an error text.
    auto out = conform(util::Json::parse(c.value), schema);
    if (!out) {
      EXPECT_EQ(out.error(), c.fitted);
      continue;
    }
    // Compared as parsed JSON, so the member order in the expected text does not matter.
    EXPECT_EQ(out->value, util::Json::parse(c.fitted));
    EXPECT_EQ(out->dropped, c.dropped);
  }
}

TEST(McpServer, AnswersOfTheCatalogueBackendFitWhole) {
  // A search answer as derevu serve writes it for a search with comparisons, a quantity and a sort.
  const util::Json answer = util::Json::parse(R"({
    "components":[{"mouser_pn":"C1525","mpn":"CL05B104KO5NNNC","manufacturer":"Samsung","description":"100nF 16V",
      "category":"Capacitors","subcategory":"Multilayer Ceramic Capacitors MLCC - SMD/SMT","package":"0402",
      "library_type":"Basic","stock":5000000,"popularity":"high","price_tiers":[{"qty":1,"price":0.0005}],
      "unit_price":"0.0005","min_order":1,"attributes":[{"name":"Voltage Rated","value":"16V"}],
      "product_url":"https://jlcpcb.com/partdetail/C1525","rohs":"RoHS compliant","solder_joints":2,
      "order":{"quantity":500,"order_quantity":500,"tier_qty":1,"unit_price":0.0005,"line_total":0.25,
        "loading_fee":0,"total":0.25,"min_order":1},
      "parameters":{"capacitance":1e-7,"voltage":16,"temperature_coefficient":"X7R"}},
      {"mouser_pn":"C2","stock":0,"order":null}],
    "count":2,"count_is_lower_bound":false,"limit":10,"query":"100nF 0402 >=10V",
    "filters":[{"filter":">=10V","parameter":"voltage","unit":"V","min":10,"max":null}],
    "libraryTypes":["Basic","Preferred"],"quantity":500,"sort":"price","sort_is_partial":false})");
  FakeConnect backend;
  backend.reply = answer;
  std::vector<std::string> warnings;
  // The second argument receives a warning for each member left out of an answer.
  Server server(backend.connect(), [&](const std::string& w) { warnings.push_back(w); });
  auto r = server.handle(call(1, "search", util::Json{{"keyword", "100nF 0402 >=10V"}}));
  // A full catalogue answer passes through unchanged and with no warnings.
  EXPECT_EQ((*r)["result"]["structuredContent"], answer);
  EXPECT_TRUE(warnings.empty());
  // A member of another type is left out with a warning, and the text carries what is sent.
  backend.reply = util::Json{
      {"components", util::Json::array({util::Json{{"mpn", "X"}, {"stock", 1}, {"datasheet_url", nullptr}}})}};
  r = server.handle(call(2, "search", util::Json{{"keyword", "X"}}));
  // The null datasheet_url is dropped, and the text content shows the fitted answer, not the
  // backend's original.
  const util::Json fitted{{"components", util::Json::array({util::Json{{"mpn", "X"}, {"stock", 1}}})}};
  EXPECT_EQ((*r)["result"]["structuredContent"], fitted);
  EXPECT_EQ(util::Json::parse((*r)["result"]["content"][0]["text"].get<std::string>()), fitted);
  EXPECT_EQ(warnings, std::vector<std::string>{
                          "search: left out of the answer, not of the declared type: components[0].datasheet_url"});
}

// A pipe standing in for standard input: the test writes, the inbox reads.
struct McpPipe {
  // -1 marks an end that is already closed, so the destructor skips it.
  int fds[2]{-1, -1};
  // EXPECT rather than ASSERT, since a constructor cannot return early from a test.
  McpPipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~McpPipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void write(const std::string& text) {
    // The whole text must go in one write; the test never writes more than a pipe holds.
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_writer() {
    ::close(fds[1]);
    fds[1] = -1;
  }
};

// "(end)" when no message remains, "error: ..." for a failed read, else the compact id, or the
// method name for a notification.
std::string inbox_id(const std::optional<Incoming>& m) {
  if (!m) return "(end)";
  if (!*m) return "error: " + m->error();
  return util::compact_json((**m).contains("id") ? (**m)["id"] : (**m)["method"]);
}

TEST(McpInbox, QueuesMessagesAndActsOnCancellations) {
  McpPipe input;
  // 128 is the largest message size accepted, as the error text below shows.
  Inbox inbox(input.fds[0], 128);
  auto req = [](int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call"})" + "\n";
  };
  auto cancel = [](const std::string& id) {
    return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + id + "}}\n";
  };
  // The empty and whitespace-only lines between requests produce no message.
  input.write(req(1) + "\n  \n" + req(2) + req(3));
  EXPECT_EQ(inbox_id(inbox.next()), "1");
  EXPECT_FALSE(inbox.current_cancelled());
  // While 1 runs: 2 is cancelled in the queue, then 1 itself; a cancellation of nothing is ignored.
  input.write(cancel("2") + cancel("\"x\"") + cancel("1"));
  EXPECT_TRUE(inbox.current_cancelled());
  // 2 is skipped because it was cancelled while queued, and 3's cancellation state starts clear.
  EXPECT_EQ(inbox_id(inbox.next()), "3");
  EXPECT_FALSE(inbox.current_cancelled());
  const std::string last = req(4);
  // Unparsable text, a line of 200 bytes, a notification, then a request with no final newline.
  input.write("not json\n" + std::string(200, 'x') + "\n" +
              R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n" + last.substr(0, last.size() - 1));
  // Only the prefix is checked, since the parse error's wording comes from the JSON library.
  EXPECT_EQ(inbox_id(inbox.next()).substr(0, 7), "error: ");
  EXPECT_EQ(inbox_id(inbox.next()), "error: message longer than 128 bytes");
  EXPECT_EQ(inbox_id(inbox.next()), "\"notifications/initialized\"");
  input.close_writer();
  // The last message counts without its newline.
  EXPECT_EQ(inbox_id(inbox.next()), "4");
  EXPECT_EQ(inbox_id(inbox.next()), "(end)");
  // End of input is not a read error.
  EXPECT_FALSE(inbox.read_error());
}

// Only a notification (no id) named notifications/cancelled with a non-null requestId, number or
// string, yields that id; anything else yields nothing.
TEST(McpServer, CancellationNotificationsAreRecognised) {
  struct Case {
    const char* message;
    std::optional<util::Json> id;
  } cases[] = {
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7,"reason":"user"}})",
       util::Json(7)},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"a"}})", util::Json("a")},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":null}})", std::nullopt},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled"})", std::nullopt},
      {R"({"jsonrpc":"2.0","id":1,"method":"notifications/cancelled","params":{"requestId":7}})", std::nullopt},
      {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"requestId":7}})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(cancelled_request(util::Json::parse(c.message)), c.id);
  }
}

}  // namespace
}  // namespace derevu::mcp
