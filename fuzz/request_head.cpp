// The app's decision on a request's head, from outside: the Host check against the allowed names
// and the workspace proxy, the Origin and Sec-Fetch-Site guard, the loopback-only routes and the
// announced body length. The input is lines: flags (first byte), method, path, Host, Origin,
// Sec-Fetch-Site, Content-Length, the proxy URL, then the --allowed-host values, one a line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/routes.hpp"
#include "app/state.hpp"
#include "http/replies.hpp"
#include "http/server.hpp"

using namespace derevu;

namespace {

// The next line of `rest` (without its newline), or nothing at the end of the input.
std::optional<std::string> next_line(std::string_view& rest) {
  if (rest.empty()) return std::nullopt;
  const auto end = rest.find('\n');
  std::string line(rest.substr(0, end));
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  http::Request head;
  head.method = next_line(rest).value_or("GET");
  head.path = next_line(rest).value_or("/");
  head.peer = (flags & 1) != 0 ? "127.0.0.1" : (flags & 2) != 0 ? "::ffff:10.0.0.1" : "192.0.2.7";
  const char* names[] = {"Host", "Origin", "Sec-Fetch-Site", "Content-Length"};
  for (const char* name : names) {
    auto value = next_line(rest);
    if (value && !value->empty()) head.headers.emplace_back(name, *value);
  }
  std::optional<std::string> proxy = next_line(rest);
  if (proxy && proxy->empty()) proxy.reset();
  std::vector<std::string> given;
  while (auto name = next_line(rest)) given.push_back(*name);

  auto allowed = app::allowed_host_names(given);
  if (!allowed) {
    if (allowed.error().empty()) __builtin_trap();
    allowed = std::vector<std::string>{};
  }
  const app::AccessPolicy policy = app::access_policy(*allowed, proxy);
  const app::AppState state("http://127.0.0.1:1", (flags & 4) != 0, policy);

  const bool host_ok = app::host_allowed(head.header("Host"), policy);
  (void)app::is_cross_site(head, policy);
  (void)http::is_loopback_address(head.peer);
  const auto refused = app::admit(state, head);
  // A Host the check refuses is refused before any route, with 403.
  if (!host_ok && (!refused || refused->status != 403)) __builtin_trap();
  // Only another machine is kept from the loopback-only routes. (The whole reply is compared: a
  // 404 quotes the path, which may hold any text.)
  static const std::string remote_only = http::error_reply(403, "allowed only from this machine").body;
  if ((flags & 1) != 0 && refused && refused->body == remote_only) __builtin_trap();
  return 0;
}
