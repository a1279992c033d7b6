#pragma once
// `derevu mcp`: the MCP server on standard input and output.
#include <expected>
#include <optional>
#include <string>

namespace derevu::mcp {

/// The options of `derevu mcp`, filled by the command line.
struct McpArgs {
  /// The backend base URL; absent or empty means the local default, probed at each tool call.
  std::optional<std::string> api;
};

/// Reads newline-delimited JSON-RPC messages from standard input until it ends and writes each
/// answer as one line on standard output; nothing else goes there (warnings go to standard
/// error). The backend is resolved for each tool call from `args.api` as the query commands do.
/// Lines longer than 16 MiB are answered with a parse error and otherwise ignored. Succeeds when
/// standard input ends or standard output closes.
std::expected<void, std::string> run_mcp(const McpArgs& args);

}  // namespace derevu::mcp
