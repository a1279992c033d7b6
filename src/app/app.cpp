#include "app/app.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/routes.hpp"
#include "app/state.hpp"
#include "app/tab.hpp"
#include "assets/assets.hpp"
#include "backend/client.hpp"
#include "http/replies.hpp"
#include "http/server.hpp"
#include "status/status.hpp"
#include "util/strings.hpp"

namespace derevu::app {

namespace {

// The reply to POST /shutdown, after the tab is gone: once it is written out completely, the last
// line is printed and the process ends at once (queued requests are not served).
http::Response shutdown_reply(const AppArgs& args) {
  if (!args.no_tab) tab::remove_tab(args.tab_name);
  http::Response reply = http::json_reply(200, util::Json{{"ok", true}, {"shutdown", true}});
  reply.after_sent = [] {
    status::print_ok("shutdown requested, exiting");
    std::fflush(nullptr);
    std::_Exit(0);
  };
  return reply;
}

// Asks the workspace for a tab once; either way the server goes on.
void open_workspace_tab(const AppArgs& args, std::string_view host, std::uint16_t bound_port) {
  const std::string url = tab::app_url(bound_port, host);
  if (auto opened = tab::open_tab(args.tab_name, url, assets::favicon_svg()); opened) {
    status::print_ok("opened Durozo tab '" + args.tab_name + "' \u2192 " + url);
  } else {
    status::print_warn("couldn't open tab via dizodi-cli: " + opened.error() + ". You can still open " + url +
                       " manually.");
  }
}

}  // namespace

std::expected<void, std::string> run_app(const AppArgs& args) {
  auto allowed_hosts = allowed_host_names(args.allowed_hosts);
  if (!allowed_hosts) return std::unexpected(allowed_hosts.error());

  // The app never probes for a backend: an absent or empty --api means the local default.
  const std::string backend = args.api && !args.api->empty() ? *args.api : std::string(backend::local_backend);
  status::print_ok("JLCPCB app starting on port " + std::to_string(args.port) + " (backend: " + backend + ")");

  // "[::1]" is accepted as well as "::1".
  std::string host = args.host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  AppState state(backend, args.dev);
  const AppEdges edges = live_edges([&args] { return shutdown_reply(args); });

  // Sequential mode: every handler runs on this thread, one request at a time, in arrival order.
  // Requests that arrive before run() wait in the listen queue until start-up is done. Each head is
  // judged by `admit` before any of its body is read.
  http::ServerOptions options;
  options.host = host;
  options.port = args.port;
  options.mode = http::Mode::Sequential;
  options.admission = [&state](const http::Request& head) { return admit(state, head); };
  auto server =
      http::Server::listen(options, [&](const http::Request& request) { return respond(state, request, edges); });
  if (!server) return std::unexpected("bind " + http::listen_address(host, args.port) + ": " + server.error());
  // Nothing is served before run(): the policy is in place for the first request.
  const bool proxied = std::getenv("VSCODE_PROXY_URI") != nullptr;
  state.access =
      access_policy(std::move(*allowed_hosts), proxied ? std::optional(tab::app_url((*server)->port())) : std::nullopt);
  if (!(*server)->loopback_only()) {
    status::print_warn("listening on " + http::listen_address(host, (*server)->port()) +
                       ", which other machines may reach: anyone who can reach it can use the app's API (the "
                       "shutdown and the developer channel answer this machine only)");
  }

  if (auto health = backend::get_health(backend, backend::Wording::AppRelay); health) {
    status::print_plain("  backend health: " + util::terminal_text(util::compact_json(*health)));
  } else {
    status::print_warn("backend unreachable at " + backend + ": " + health.error());
  }

  if (!args.no_tab) {
    open_workspace_tab(args, host, (*server)->port());
  } else if ((*server)->port() != args.port) {
    // Port 0 took a free port: the start-up line's port is not where the page is.
    status::print_plain("  page: " + util::terminal_text(tab::app_url((*server)->port(), host)));
  }

  status::print_plain("  \x1b[2mPress ctrl-c or curl POST /shutdown to stop.\x1b[0m");

  (*server)->run();
  return {};
}

}  // namespace derevu::app
