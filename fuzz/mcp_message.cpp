// One line of standard input as `derevu mcp` answers it: JSON-RPC requests, notifications and
// tool calls, against a backend that answers every search with no parts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mcp/server.hpp"
#include "util/json.hpp"

using namespace derevu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static mcp::Server server([]() -> std::expected<bom::AskBackend, std::string> {
    return bom::AskBackend([](const util::Json&) -> std::expected<util::Json, std::string> {
      return util::Json{{"components", util::Json::array()}, {"count", 0}, {"total", 0}};
    });
  });
  auto answer = server.handle_line(std::string_view(reinterpret_cast<const char*>(data), size));
  if (answer && !util::parse_json(*answer)) __builtin_trap();  // every answer is one JSON text
  return 0;
}
