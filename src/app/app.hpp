#pragma once
// `derevu app`: a local HTTP server for the embedded page and its JSON API, shown as a workspace tab.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace derevu::app {

/// The options of `derevu app`, filled by the command line (the defaults are the command tree's).
struct AppArgs {
  std::uint16_t port{};
  /// Backend base URL; absent or empty means the local default, without probing.
  std::optional<std::string> api;
  std::string tab_name;
  bool no_tab{};
  /// Developer mode: the script channel's routes answer.
  bool dev{};
  /// Address to listen on; loopback unless the user asks for more.
  std::string host;
  /// Host names the app answers to besides IP literals and localhost (`--allowed-host`, repeatable):
  /// the names by which a proxy or another machine reaches it.
  std::vector<std::string> allowed_hosts;
};

/// Runs the app server until shutdown. Binds `args.host` (loopback by default) on `args.port`,
/// warns when that address is reachable from other machines, checks the backend once, opens the
/// workspace tab unless `no_tab`, then serves on the calling thread. Returns "bind {address}:
/// {system error text}" when the port cannot be bound, "--allowed-host {value}: ..." for a value
/// that is not a host name, success when the server can deliver no more requests. POST /shutdown
/// ends the process itself with status 0.
std::expected<void, std::string> run_app(const AppArgs& args);

}  // namespace derevu::app
