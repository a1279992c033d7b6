#pragma once
// `derevu app`: a local HTTP server for the embedded page and its JSON API, shown as a workspace tab.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "cli/args.hpp"

namespace derevu {

/// Runs the app server until shutdown. Binds `args.host` (loopback by default) on `args.port`,
/// checks the backend once, opens the workspace tab unless `no_tab`, then serves on the calling
/// thread. Returns "bind {address}: {system error text}" when the port cannot be bound, success when
/// the server can deliver no more requests. POST /shutdown ends the process itself with status 0.
std::expected<void, std::string> run_app(const AppArgs& args);

/// The listen address as messages show it: "host:port", an IPv6 literal as "[host]:port".
std::string listen_address(std::string_view host, std::uint16_t port);

}  // namespace derevu
