#pragma once
// The MCP server's protocol side: JSON-RPC 2.0 messages in, messages out, as pure functions of the
// message and the backend behind `Connect`. The command reads and writes the lines.
//
// Two eras are served by one process. A request whose params carry a protocol version in `_meta`
// is answered statelessly under the current revision (`modern_revision`: `server/discover`,
// `resultType` on every result, caching hints on lists). Any other request belongs to the
// handshake era: `initialize` negotiates one of `legacy_revisions` for the process.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tools.hpp"
#include "util/json.hpp"

namespace derevu::mcp {

/// The stateless revision, served to requests that name it in `_meta`.
inline constexpr std::string_view modern_revision = "2026-07-28";
/// The handshake revisions `initialize` agrees to, newest first; a client asking for another one
/// is answered with the first.
inline constexpr std::array<std::string_view, 3> legacy_revisions = {"2025-11-25", "2025-06-18", "2025-03-26"};

/// The `_meta` keys of a stateless request.
inline constexpr std::string_view protocol_version_key = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view client_capabilities_key = "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view server_info_key = "io.modelcontextprotocol/serverInfo";

/// How long a client may keep the discovery answer and the tool list (they change only with the
/// program), in milliseconds.
inline constexpr int list_ttl_ms = 3'600'000;

/// JSON-RPC error codes.
inline constexpr int parse_error = -32700;
inline constexpr int invalid_request = -32600;
inline constexpr int method_not_found = -32601;
inline constexpr int invalid_params = -32602;
inline constexpr int unsupported_protocol_version = -32022;

/// Where the server reports what it left out of an answer (standard error in the command).
using Warn = std::function<void(const std::string&)>;

class Server {
 public:
  explicit Server(Connect connect, Warn warn = {}) : connect_(std::move(connect)), warn_(std::move(warn)) {}

  /// Answers one message: a request gets its response (a result, or a JSON-RPC error for a
  /// malformed request, an unknown method, an unknown tool or an unsupported protocol version); a
  /// notification, or a response from the client, gets nothing. A batch (a JSON array) is an
  /// invalid request. Arguments that do not fit a tool are a tool error the model can read.
  std::optional<util::Json> handle(const util::Json& message);

  /// Answers one line of standard input (one JSON text); blank lines and notifications get
  /// nothing, a line that is not JSON gets a parse error. The answer is compact JSON, no newline.
  std::optional<std::string> handle_line(std::string_view line);

  /// The revision the last `initialize` agreed to; empty before the first.
  const std::string& legacy_revision() const { return legacy_revision_; }

 private:
  util::Json legacy(const util::Json& id, const std::string& method, const util::Json& params);
  util::Json modern(const util::Json& id, const std::string& method, const util::Json& params);
  // The result of a tools/call, or a JSON-RPC error response when `error` is set.
  util::Json call_tool(const util::Json& params, std::optional<util::Json>& error);

  Connect connect_;
  Warn warn_;
  std::string legacy_revision_;
};

/// A JSON-RPC error response.
util::Json error_response(const util::Json& id, int code, std::string message);

/// The id of the request a `notifications/cancelled` message names; nothing for any other message
/// or a malformed one.
std::optional<util::Json> cancelled_request(const util::Json& message);

/// The id of a request (a message with a method and a string or integer id); nothing otherwise.
std::optional<util::Json> request_id(const util::Json& message);

}  // namespace derevu::mcp
