#pragma once
// The app server's request handling: the cross-site guard, the dispatch table, the reply forms and
// every route. Side effects that leave the process (backend calls, the shutdown) come in through
// `AppEdges`, so all of it can be driven without sockets.
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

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

/// Every handler the dispatch table can choose.
enum class Route {
  Page,
  Icon,
  Font,
  State,
  Categories,
  BackendHealth,
  ConsoleRead,
  EvalPending,
  EvalPoll,
  Search,
  List,
  CategorySearch,
  Alternatives,
  ConsoleAppend,
  EvalSubmit,
  EvalResult,
  Shutdown,
  ConsoleClear,
  Unknown,
};

/// The dispatch table: the first row matching `method` and `path` (exact texts, the path without its
/// query and undecoded) wins; developer-only rows match only when `dev` is set. No match: Unknown.
Route route_for(std::string_view method, std::string_view path, bool dev);

/// True when a browser marks the request as coming from another site: a Sec-Fetch-Site other than
/// "same-origin" or "none", or, without that header, an Origin whose host and port differ from the
/// Host header (an Origin that cannot be read, such as "null", differs). Requests carrying neither
/// header (command-line clients, agents) are never refused.
bool is_cross_site(const http::Request& request);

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

/// Answers one request: the cross-site guard (403 {"error":"cross-origin request refused"}, for
/// every route but the page, the icon and the fonts), then the route the dispatch table chose.
/// Never prints.
http::Response respond(AppState& state, const http::Request& request, const AppEdges& edges);

}  // namespace derevu::app
