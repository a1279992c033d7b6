#include "mcp/command.hpp"

#include <unistd.h>

#include <csignal>

#include "backend/client.hpp"
#include "mcp/inbox.hpp"
#include "mcp/server.hpp"
#include "status/status.hpp"

namespace derevu::mcp {

namespace {

// Messages are a few kilobytes; a BOM of two thousand lines is well under a megabyte.
constexpr std::size_t max_line_bytes = 16 * 1024 * 1024;

constexpr const char* cancelled_text = "cancelled by the client";

}  // namespace

std::expected<void, std::string> run_mcp(const McpArgs& args) {
  // A host that closes our standard output should end the loop with EPIPE, not kill us mid-write.
  std::signal(SIGPIPE, SIG_IGN);
  Inbox inbox(STDIN_FILENO, max_line_bytes);
  const std::optional<std::string> api = args.api;
  // A cancelled call stops at its next request to the backend (a BOM check between lines).
  Connect connect = [api, &inbox]() -> std::expected<bom::AskBackend, std::string> {
    if (inbox.current_cancelled()) return std::unexpected(cancelled_text);
    auto base = backend::resolve_backend(api);
    if (!base) return std::unexpected(base.error());
    const std::string url = *base;
    return bom::AskBackend([url, &inbox](const util::Json& body) -> std::expected<util::Json, std::string> {
      if (inbox.current_cancelled()) return std::unexpected(cancelled_text);
      return backend::post_action(url, body, backend::Wording::CommandLine);
    });
  };
  Server server(std::move(connect), [](const std::string& text) { status::print_warn(text); });

  while (auto incoming = inbox.next()) {
    std::optional<util::Json> answer;
    if (!*incoming) {
      answer = error_response(nullptr, parse_error, "Parse error: " + incoming->error());
    } else {
      answer = server.handle(**incoming);
      // The client has given up on a cancelled request: it gets no answer.
      if (answer && inbox.current_cancelled()) continue;
    }
    if (answer && !status::write_stdout(util::compact_json(*answer) + "\n")) return {};
  }
  if (auto failed = inbox.read_error()) return std::unexpected(*failed);
  return {};
}

}  // namespace derevu::mcp
