// `derevu mcp` framing with the built binary: one JSON-RPC message per line in, one per line out,
// nothing else on standard output, the end of standard input ends the server. (The official SDK
// client drives every tool in tests/mcp.)
#include <gtest/gtest.h>

#include <regex>

#include "support/fake_backend.hpp"
#include "support/run.hpp"
#include "util/json.hpp"

namespace derevu::testing {
namespace {

std::vector<util::Json> lines_of(const std::string& out) {
  std::vector<util::Json> messages;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "a message without its newline";
    if (end == std::string::npos) break;
    messages.push_back(util::Json::parse(out.substr(start, end - start)));
    start = end + 1;
  }
  return messages;
}

TEST(McpCommand, OneAnswerPerRequestLineAndNothingElse) {
  FakeBackend backend;
  backend.on("POST", "/", {200, R"({"components":[{"mpn":"LM317T","stock":5}],"count":1,"query":"LM317"})"});
  const std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\r\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n\n"
      "not json\n"
      R"({"jsonrpc":"2.0","id":"s","method":"tools/call","params":{"name":"search","arguments":{"keyword":"LM317"}}})"
      "\n"
      // The last message may come without its newline.
      R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
  auto r = run_derevu({"mcp", "--api", backend.url()}, {}, {}, std::chrono::seconds(60), input);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  const auto messages = lines_of(r.out);
  ASSERT_EQ(messages.size(), 4u) << r.out;
  EXPECT_EQ(messages[0]["id"], 1);
  EXPECT_EQ(messages[0]["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(messages[1]["error"]["code"], -32700);
  EXPECT_TRUE(messages[1]["id"].is_null());
  EXPECT_EQ(messages[2]["id"], "s");
  EXPECT_EQ(messages[2]["result"]["structuredContent"]["components"][0]["mpn"], "LM317T");
  EXPECT_EQ(messages[3], util::Json::parse(R"({"jsonrpc":"2.0","id":2,"result":{}})"));
  ASSERT_EQ(backend.requests().size(), 1u);
  EXPECT_EQ(backend.requests()[0].body, R"({"action":"search","inStockOnly":false,"keyword":"LM317","limit":10})");
}

TEST(McpCommand, BackendFailuresAreToolErrorsWithTheQueryCommandsText) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(free_port());
  const std::string call =
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"categories","arguments":{}}})";
  auto cli = run_derevu({"categories", "--api", closed});
  auto mcp = run_derevu({"mcp", "--api", closed}, {}, {}, std::chrono::seconds(60), call + "\n");
  EXPECT_EQ(mcp.exit_code, 0);
  const auto messages = lines_of(mcp.out);
  ASSERT_EQ(messages.size(), 1u);
  const util::Json& result = messages[0]["result"];
  EXPECT_EQ(result["isError"], true);
  ASSERT_TRUE(cli.err.starts_with("ERROR: "));
  // The client's description names how long the attempt took; the rest is the same text.
  auto without_timing = [](const std::string& text) {
    return std::regex_replace(text, std::regex("after [0-9]+ ms"), "after N ms");
  };
  EXPECT_EQ(without_timing(result["content"][0]["text"].get<std::string>() + "\n"), without_timing(cli.err.substr(7)));
}

TEST(McpCommand, BothErasAndACancelledRequestThatWasStillWaiting) {
  FakeBackend backend;
  backend.on("POST", "/", {200, R"({"categories":[],"count":0})"});
  // All of it arrives in one read (one write under the pipe's atomic size): request 2 is still
  // queued when its cancellation is read, so it is never answered nor sent to the backend.
  const std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"categories","arguments":{}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"categories","arguments":{}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2,"reason":"test"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"server/discover","params":{"_meta":{)"
      R"("io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{"_meta":{)"
      R"("io.modelcontextprotocol/protocolVersion":"2099-01-01","io.modelcontextprotocol/clientCapabilities":{}}}})"
      "\n";
  ASSERT_LT(input.size(), 4096u);
  auto r = run_derevu({"mcp", "--api", backend.url()}, {}, {}, std::chrono::seconds(60), input);
  EXPECT_EQ(r.exit_code, 0);
  const auto messages = lines_of(r.out);
  ASSERT_EQ(messages.size(), 3u) << r.out;
  EXPECT_EQ(messages[0]["id"], 1);
  EXPECT_EQ(messages[0]["result"]["isError"], false);
  EXPECT_FALSE(messages[0]["result"].contains("resultType"));
  EXPECT_EQ(messages[1]["id"], 3);
  EXPECT_EQ(messages[1]["result"]["resultType"], "complete");
  EXPECT_EQ(messages[1]["result"]["supportedVersions"][0], "2026-07-28");
  EXPECT_EQ(messages[2]["id"], 4);
  EXPECT_EQ(messages[2]["error"]["code"], -32022);
  EXPECT_EQ(messages[2]["error"]["data"]["requested"], "2099-01-01");
  EXPECT_EQ(backend.requests().size(), 1u);
}

}  // namespace
}  // namespace derevu::testing
