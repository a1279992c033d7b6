#pragma once
// The app server's request handling: the cross-site guard, the dispatch table, the reply forms and
// every route. Side effects that leave the process (backend calls, the shutdown) come in through
// `AppEdges`, so all of it can be driven without sockets.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "http/replies.hpp"
#include "http/server.hpp"
#include "util/json.hpp"

namespace derevu::app {

/// What the routes need from outside the process.
struct AppEdges {
  /// Posts an action object to the backend base URL (app-relay wording).
  std::function<std::expected<util::Json, std::string>(std::string_view base, const util::Json& action)> post_action;
  /// Fetches the backend's health document (app-relay wording).
  std::function<std::expected<util::Json, std::string>(std::string_view base)> get_health;
  /// Runs the shutdown sequence up to the reply: the reply it returns ends the process once sent.
  std::function<http::Response()> shutdown;
};

/// The edges of a live server: the backend client in its app-relay wording; `shutdown` as given.
AppEdges live_edges(std::function<http::Response()> shutdown);

/// Answers one request the dispatch table gave it (its head already admitted); never prints.
using Handler = http::Response (*)(AppState& state, const http::Request& request, const AppEdges& edges);

/// How a row of the dispatch table matches a path.
enum class Match { Exact, Prefix, PrefixAndSuffix };

/// Who may ask a route, beyond the Host check every request passes.
enum class Access {
  Anyone,       ///< fixed bytes without side effects (the page, its icon, fonts): even a frame of another site
  SameSite,     ///< the page itself and clients that are no browser (agents, scripts)
  ThisMachine,  ///< the same, and only from a loopback peer: it stops the app or runs script in the page
};

/// One row of the dispatch table: a route and its handler.
struct Route {
  std::string_view name;  ///< what the route is ("page", "search"), for tests and readers
  std::string_view method;
  Match match;
  std::string_view path;    ///< the whole path, or the prefix
  std::string_view suffix;  ///< only for PrefixAndSuffix
  bool dev_only;            ///< answered only in developer mode
  Access access;
  /// A check of the request's head before its body is read (its refusal is the answer), or nullptr.
  std::optional<http::Response> (*check_head)(const http::Request& head);
  Handler handler;
};

/// The dispatch table's row for a request: the first row matching `method` and `path` (exact texts,
/// the path without its query and undecoded) wins; developer-only rows match only when `dev` is
/// set. Nullptr when no row matches.
const Route* route_for(std::string_view method, std::string_view path, bool dev);

/// The `--allowed-host` values as the Host check compares them (lower case, one trailing "."
/// removed), or "--allowed-host {value}: give a host name alone, without scheme, port or path" for
/// the first that is empty or holds any of ":/@[]" or a space.
std::expected<std::vector<std::string>, std::string> allowed_host_names(const std::vector<std::string>& given);

/// The policy for the checked `allowed_hosts` and, when the workspace shows the page through its
/// proxy, the app's URL there (`tab::app_url`): that URL's host joins the names and its origin
/// becomes `proxy_origin`. A URL that is not http or https adds nothing.
AccessPolicy access_policy(std::vector<std::string> allowed_hosts, const std::optional<std::string>& proxy_url);

/// Whether the Host header names this app rather than a name someone else's DNS could point here
/// (DNS rebinding): true for no Host header (HTTP/1.0 clients), an IP literal of any address
/// (dotted IPv4, or IPv6 in brackets), "localhost" or a name under ".localhost", or a name of
/// `policy.allowed_hosts`; names compared without case and without one trailing ".", the port
/// ignored. False for anything else, a Host that does not read included.
bool host_allowed(const std::optional<std::string>& host, const AccessPolicy& policy);

/// True when a browser marks the request as coming from another site: a Sec-Fetch-Site other than
/// "same-origin" or "none", or, without that header, an Origin that is not the app's own: the app
/// serves plain http, so its origin is "http://" and the Host header (scheme, host and port, the
/// port 80 when none is written), or `policy.proxy_origin` when the page comes through the
/// workspace proxy. An Origin that cannot be read, such as "null", is another site's. Requests
/// carrying neither header (command-line clients, agents) are never refused.
bool is_cross_site(const http::Request& request, const AccessPolicy& policy = {});

/// The decision on a request's head (method, path, headers, peer; the body not yet read), in this
/// order: 403 {"error":"host not allowed (start the app with --allowed-host NAME to accept it)"}
/// when `host_allowed` refuses the Host; 403 {"error":"cross-origin request refused"} for a
/// cross-site request to any route not open to `Access::Anyone`; 403 {"error":"allowed only from
/// this machine"} for an `Access::ThisMachine` route asked from a peer that is not a loopback
/// address; 404 for an unknown route; then the route's `check_head` (413 when the Content-Length of
/// a console message passes `ConsoleRing::max_message_bytes`). Nothing when the request may go on.
/// Pure.
std::optional<http::Response> admit(const AppState& state, const http::Request& head);

/// The request body as one JSON value: null for an empty body; "read body: ..." when it is not
/// UTF-8; "parse JSON: {reader's description}" when it is not exactly one JSON document.
std::expected<util::Json, std::string> read_json_body(const http::Request& request);

/// The search limit: the body's "limit" when it is a JSON integer from 0 to 2^64-1 written without
/// fraction or exponent, else 20.
std::uint64_t search_limit(const util::Json& body);

/// A snippet id: "ev" and the nanoseconds since the Unix epoch in lower-case hex ("ev0" before it).
std::string eval_id(std::chrono::system_clock::duration since_epoch);

/// The two paths that carry a snippet id: "/eval/{id}" (polling for the result) and
/// "/eval/{id}/result" (posting it).
enum class EvalPath { Poll, Result };

/// The id inside a path of that kind: the leading "/eval/" removed as often as it occurs, and for
/// `Result` the trailing "/result" too; nothing decoded.
std::string eval_id_in_path(std::string_view path, EvalPath kind);

/// Answers one request: `admit` first (the server has already run it on the head; it is cheap and
/// keeps this function whole without a server), then the route the dispatch table chose. Never
/// prints.
http::Response respond(AppState& state, const http::Request& request, const AppEdges& edges);

}  // namespace derevu::app
