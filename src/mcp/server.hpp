#pragma once
// The MCP server's protocol side: JSON-RPC 2.0 messages in, messages out, as pure functions of the
// message and the backend behind `Connect`. The command reads and writes the lines.
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tools.hpp"
#include "util/json.hpp"

namespace derevu::mcp {

/// The protocol revision this server speaks; `initialize` answers with it whatever the client asked.
inline constexpr std::string_view protocol_revision = "2025-06-18";

/// JSON-RPC error codes.
inline constexpr int parse_error = -32700;
inline constexpr int invalid_request = -32600;
inline constexpr int method_not_found = -32601;
inline constexpr int invalid_params = -32602;

class Server {
 public:
  explicit Server(Connect connect) : connect_(std::move(connect)) {}

  /// Answers one message: a request gets its response (a result, or a JSON-RPC error for a
  /// malformed request, an unknown method or arguments that do not fit); a notification, or a
  /// response from the client, gets nothing. A batch (a JSON array) is an invalid request.
  std::optional<util::Json> handle(const util::Json& message);

  /// Answers one line of standard input (one JSON text); blank lines and notifications get
  /// nothing, a line that is not JSON gets a parse error. The answer is compact JSON, no newline.
  std::optional<std::string> handle_line(std::string_view line);

 private:
  util::Json call_tool(const util::Json& id, const util::Json& params);
  Connect connect_;
};

/// A JSON-RPC error response.
util::Json error_response(const util::Json& id, int code, std::string message);

}  // namespace derevu::mcp
