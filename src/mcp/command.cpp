#include "mcp/command.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "backend/client.hpp"
#include "mcp/server.hpp"
#include "status/status.hpp"

namespace derevu::mcp {

namespace {

// Messages are a few kilobytes; a BOM of two thousand lines is well under a megabyte.
constexpr std::size_t max_line_bytes = 16 * 1024 * 1024;

}  // namespace

std::expected<void, std::string> run_mcp(const McpArgs& args) {
  // A host that closes our standard output should end the loop with EPIPE, not kill us mid-write.
  std::signal(SIGPIPE, SIG_IGN);
  const std::optional<std::string> api = args.api;
  Server server([api]() -> std::expected<bom::AskBackend, std::string> {
    auto base = backend::resolve_backend(api);
    if (!base) return std::unexpected(base.error());
    const std::string url = *base;
    return bom::AskBackend(
        [url](const util::Json& body) { return backend::post_action(url, body, backend::Wording::CommandLine); });
  });

  auto answer = [&](std::string_view line) {
    auto reply = server.handle_line(line);
    return !reply || status::write_stdout(*reply + "\n");
  };
  std::string line;
  bool too_long = false;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string("read standard input: ") + std::strerror(errno));
    if (n == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const std::size_t end = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, end);
      if (!too_long) line.append(piece);
      if (line.size() > max_line_bytes) {
        too_long = true;
        line.clear();
      }
      if (end == std::string_view::npos) break;
      chunk.remove_prefix(end + 1);
      bool written = true;
      if (too_long) {
        written = status::write_stdout(
            util::compact_json(error_response(nullptr, parse_error, "Parse error: message longer than 16 MiB")) + "\n");
      } else {
        written = answer(line);
      }
      line.clear();
      too_long = false;
      if (!written) return {};
    }
  }
  // A last message without its newline still counts.
  if (!too_long && !line.empty()) answer(line);
  return {};
}

}  // namespace derevu::mcp
