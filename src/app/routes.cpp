/*
 * Decides and answers each request of the app server. `admit` judges a request's head in a fixed
 * order (Host name, cross-site marks, loopback peer for this-machine routes, unknown route, the
 * row's own head check), and `respond` runs it again before calling the handler that `route_for`
 * picks from the dispatch table. Handlers keep shared data in `AppState`: the last search, the
 * console ring, the pending snippet and snippet results. They reach the backend and the shutdown
 * only through `AppEdges`. `admit` reads `state.access`, so the access policy must be set before
 * the first request is judged.
 */
#include "app/routes.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <climits>

#include "assets/assets.hpp"
#include "backend/client.hpp"
#include "protocol/request.hpp"
#include "util/strings.hpp"

namespace derevu::app {

using http::error_reply;
using http::json_reply;

namespace {

// The page's embedded faces, under the paths its @font-face rules ask for.
struct FontFile {
  std::string_view path;
  // Called on each request rather than stored, so the reply copies the embedded bytes at that
  // time.
  std::string_view (*bytes)();
};
// The dispatch table uses `fonts[0].path` and `fonts[1].path` as its font rows, so a new face
// needs a new row there as well.
constexpr std::array fonts = {
    FontFile{"/fonts/familjen-grotesk/familjen-grotesk-latin-500-normal.woff2", assets::familjen_grotesk_500},
    FontFile{"/fonts/familjen-grotesk/familjen-grotesk-latin-600-normal.woff2", assets::familjen_grotesk_600},
};

// `host` keeps the brackets of an IPv6 literal. `port` is whatever text follows the colon and is
// never checked to be a number.
struct Authority {
  std::string host;
  std::string port;
};

// Splits "host[:port]" (IPv6 literals in brackets); an empty port means the scheme's default.
std::optional<Authority> split_authority(std::string_view text) {
  if (text.empty()) return std::nullopt;
  Authority out;
  std::string_view rest;
  // Bracketed form: "[::1]:8080" gives host "[::1]" and rest ":8080", so the colons inside the
  // literal never split it.
  if (text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(text.substr(0, close + 1));
    rest = text.substr(close + 1);
  } else {
    // Plain form splits at the first colon: "box:8080" gives host "box" and port "8080", and "box"
    // alone gives an empty port.
    auto colon = text.find(':');
    out.host = std::string(text.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view{} : text.substr(colon);
  }
  if (!rest.empty()) {
    // Text after "]" must start with ":". "[::1]x" is refused.
    if (rest.front() != ':') return std::nullopt;
    out.port = std::string(rest.substr(1));
  }
  // ":8080" leaves an empty host and is refused.
  if (out.host.empty()) return std::nullopt;
  return out;
}

struct Origin {
  std::string scheme;  // lower case: "http" or "https"
  std::string host;    // lower case; an IPv6 literal keeps its brackets
  std::string port;    // the scheme's default when none is written
  bool operator==(const Origin&) const = default;
};

// Reads "scheme://host[:port]" of an http or https origin (nothing after the authority but an
// optional "/..." path, so that a URL reads as its origin too); nothing for anything else.
std::optional<Origin> read_origin(std::string_view text) {
  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  Origin out;
  out.scheme = util::lower_ascii(text.substr(0, scheme_end));
  std::string_view default_port;
  if (out.scheme == "http") {
    default_port = "80";
  } else if (out.scheme == "https") {
    default_port = "443";
  } else {
    return std::nullopt;
  }
  std::string_view rest = text.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find('/'));
  auto authority = split_authority(rest);
  if (!authority) return std::nullopt;
  out.host = util::lower_ascii(authority->host);
  out.port = authority->port.empty() ? std::string(default_port) : authority->port;
  return out;
}

// `inet_pton` returns 1 only for a complete literal of that family. For AF_INET that is the
// dotted-quad form.
bool is_ipv4_literal(const std::string& text) {
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool is_ipv6_literal(const std::string& text) {
  in6_addr address{};
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// Copies into `action` the members of `body` named in `names` that are present (null ones too) and
// that `action` does not hold yet: the page's or agent's values go to the backend as they were sent.
void copy_members(const util::Json& body, std::span<const std::string_view> names, util::Json& action) {
  // A body that is not an object, including the null read from an empty body, adds nothing.
  if (!body.is_object()) return;
  for (auto name : names) {
    // Members `action` already holds, such as those `request_body` built from checked values, are
    // never overwritten by the body's copies.
    if (auto it = body.find(name); it != body.end() && !action.contains(name)) action[std::string(name)] = *it;
  }
}

// The status is whatever `http::Response` holds by default. Only the headers and the body are set
// here.
http::Response asset_reply(std::string_view bytes, std::string_view type, std::string_view cache) {
  http::Response reply;
  reply.headers = {{"Content-Type", std::string(type)}, {"Cache-Control", std::string(cache)}};
  reply.body = std::string(bytes);
  return reply;
}

// A face changes only with a new pinned font package, and then rarely in any letter it draws: a year
// in the browser's cache costs nothing.
http::Response font_reply(std::string_view path) {
  for (const FontFile& font : fonts) {
    if (font.path == path) return asset_reply(font.bytes(), "font/woff2", "public, max-age=31536000, immutable");
  }
  return error_reply(404, "unknown endpoint: GET " + std::string(path));
}

// A relayed action: 502 when the backend gave no usable answer, else 200 with the answer as it is.
http::Response relay(const AppState& state, const AppEdges& edges, const util::Json& action) {
  // Unlike `search`, a backend answer that reports its own error is still passed on with 200.
  auto answer = edges.post_action(state.backend, action);
  if (!answer) return error_reply(502, answer.error());
  return json_reply(200, *answer);
}

http::Response state_reply(AppState& state, const http::Request&, const AppEdges&) {
  // Each slot is copied out, so the reply is built from snapshots. A slot never filled becomes
  // JSON null.
  auto query = state.last_query.copy();
  auto results = state.last_results.copy();
  util::Json reply = util::Json::object();
  reply["backend"] = state.backend;
  reply["dev"] = state.dev;
  reply["last_query"] = query ? util::Json(*query) : util::Json(nullptr);
  reply["last_results"] = results ? *results : util::Json(nullptr);
  return json_reply(200, reply);
}

http::Response backend_health(AppState& state, const http::Request&, const AppEdges& edges) {
  auto answer = edges.get_health(state.backend);
  // A failed health check still answers with a JSON object naming the backend, rather than the
  // `error_reply` form.
  if (!answer) return json_reply(502, util::Json{{"backend", state.backend}, {"error", answer.error()}});
  return json_reply(200, *answer);
}

http::Response search(AppState& state, const http::Request& request, const AppEdges& edges) {
  auto body = read_json_body(request);
  if (!body) return error_reply(400, body.error());
  const std::string keyword = util::text_member(*body, "keyword");
  const util::Json* stock = util::find_member(*body, "inStockOnly");
  // Only a JSON `true` turns the filter on. "true", 1 or an absent member all leave it off.
  const bool in_stock_only = stock != nullptr && stock->is_boolean() && stock->get<bool>();
  // A keyword of nothing but Unicode spaces is refused like an absent one.
  if (util::trim_unicode_space(keyword).empty()) return error_reply(400, "keyword is required");
  util::Json action = protocol::request_body({.action = protocol::Action::Search,
                                              .keyword = keyword,
                                              .limit = search_limit(*body),
                                              .in_stock_only = in_stock_only});
  // The other members of the action (what narrows, prices and orders the answer) go to the backend
  // as the page or agent sent them.
  copy_members(*body, protocol::action_members(protocol::Action::Search), action);
  // The last query and results change only after the backend answered without an error of its own.
  // A failed search leaves the previous ones readable through /state.
  auto answer = edges.post_action(state.backend, action);
  if (!answer) return error_reply(502, answer.error());
  if (auto refused = backend::answer_error(*answer)) return error_reply(502, *refused);
  // One shared, immutable copy of the answer serves both the stored results and this reply.
  auto kept = std::make_shared<const util::Json>(std::move(*answer));
  state.last_query.replace(keyword);
  state.last_results.replace(kept);
  return json_reply(200, *kept);
}

// The list, category search and alternatives routes: the members the backend action takes, copied
// from the body when present (the page's requests and agents' alike), and the answer as it comes.
template <protocol::Action action>
http::Response relay_query(AppState& state, const http::Request& request, const AppEdges& edges) {
  // An empty body reads as null, and then only the action itself is relayed.
  auto body = read_json_body(request);
  if (!body) return error_reply(400, body.error());
  util::Json relayed = protocol::request_body({.action = action});
  copy_members(*body, protocol::action_members(action), relayed);
  return relay(state, edges, relayed);
}

http::Response console_message_too_large() {
  // Integer division of the byte limit gives the whole KiB shown in the message.
  return error_reply(
      413, "console message too large (at most " + std::to_string(ConsoleRing::max_message_bytes / 1024) + " KiB)");
}

http::Response console_append(AppState& state, const http::Request& request, const AppEdges&) {
  // A chunked body announces no length on its head: it is measured here.
  if (request.body.size() > ConsoleRing::max_message_bytes) return console_message_too_large();
  auto body = read_json_body(request);
  if (!body) return error_reply(400, body.error());
  // The parsed message is moved into the ring under the wrapper's access, whatever its JSON shape.
  state.console.with([&](ConsoleRing& ring) { ring.push(std::move(*body)); });
  return json_reply(200, util::Json{{"ok", true}});
}

http::Response eval_submit(AppState& state, const http::Request& request, const AppEdges&) {
  auto body = read_json_body(request);
  if (!body) return error_reply(400, body.error());
  // Only a non-empty text member counts. An absent "code" reads as empty here and is refused.
  const std::string code = util::text_member(*body, "code");
  if (code.empty()) return error_reply(400, "code is required");
  // The id comes from the wall clock in nanoseconds, so two submissions within the same tick would
  // get the same id.
  std::string id = eval_id(std::chrono::system_clock::now().time_since_epoch());
  // `replace` drops any snippet the page has not taken yet: only the latest submission is pending.
  state.pending_eval.replace(PendingEval{id, code});
  return json_reply(200, util::Json{{"id", id}});
}

http::Response eval_pending(AppState& state, const http::Request&, const AppEdges&) {
  // Taking and clearing happen inside one `with` call, so a submitted snippet is handed out at
  // most once.
  auto taken = state.pending_eval.with([](std::optional<PendingEval>& slot) {
    auto out = std::move(slot);
    slot.reset();
    return out;
  });
  // An empty object tells the page that nothing is pending.
  if (!taken) return json_reply(200, util::Json::object());
  return json_reply(200, util::Json{{"code", taken->code}, {"id", taken->id}});
}

http::Response eval_result(AppState& state, const http::Request& request, const AppEdges&) {
  // The id comes from the path as written, with nothing decoded. A second result for the same id
  // goes to the same `store` call.
  std::string id = eval_id_in_path(request.path, EvalPath::Result);
  auto body = read_json_body(request);
  if (!body) return error_reply(400, body.error());
  util::Json result = nullptr;
  // A body that is not an object, or that has no "result", stores JSON null as the result.
  if (body->is_object()) {
    if (auto it = body->find("result"); it != body->end()) result = std::move(*it);
  }
  state.eval_results.with([&](EvalResults& results) { results.store(std::move(id), std::move(result)); });
  return json_reply(200, util::Json{{"ok", true}});
}

http::Response eval_poll(AppState& state, const http::Request& request, const AppEdges&) {
  const std::string id = eval_id_in_path(request.path, EvalPath::Poll);
  // `find` returns its own copy, so the reply is built outside the wrapper's access.
  auto found = state.eval_results.with([&](const EvalResults& results) { return results.find(id); });
  // Until the page posts a result for the id, pollers see `done: false`; an id never submitted
  // looks the same.
  if (!found) return json_reply(200, util::Json{{"done", false}});
  return json_reply(200, util::Json{{"done", true}, {"result", std::move(*found)}});
}

http::Response page(AppState&, const http::Request&, const AppEdges&) {
  // "no-cache" makes the browser check again before reusing the page, so a rebuilt binary's page
  // is picked up.
  return asset_reply(assets::page_html(), "text/html; charset=utf-8", "no-cache");
}

http::Response icon(AppState&, const http::Request&, const AppEdges&) {
  // The icon may be reused for a day (86400 seconds) without asking again.
  return asset_reply(assets::favicon_svg(), "image/svg+xml", "max-age=86400");
}

http::Response font(AppState&, const http::Request& request, const AppEdges&) { return font_reply(request.path); }

http::Response categories(AppState& state, const http::Request&, const AppEdges& edges) {
  return relay(state, edges, protocol::request_body({.action = protocol::Action::Categories}));
}

http::Response console_read(AppState& state, const http::Request&, const AppEdges&) {
  return json_reply(200,
                    util::Json{{"messages", state.console.with([](const ConsoleRing& r) { return r.in_order(); })}});
}

http::Response console_clear(AppState& state, const http::Request&, const AppEdges&) {
  state.console.with([](ConsoleRing& ring) { ring.clear(); });
  return json_reply(200, util::Json{{"ok", true}});
}

// The reply comes from `edges.shutdown`, which the live server builds so that sending it ends the
// process.
http::Response shutdown(AppState&, const http::Request&, const AppEdges& edges) { return edges.shutdown(); }

// A console message announced larger than the ring keeps is refused before it is read.
std::optional<http::Response> console_length(const http::Request& head) {
  // A chunked body has no Content-Length and passes here; `console_append` measures it once it is
  // read.
  auto length = head.header("Content-Length");
  // A header that does not read as a decimal number gives nothing, and the request goes on to be
  // measured after reading.
  auto bytes = length ? util::parse_decimal(util::trim(*length), ULLONG_MAX) : std::nullopt;
  if (bytes && *bytes > ConsoleRing::max_message_bytes) return console_message_too_large();
  return std::nullopt;
}

// The columns of the table that read best as words.
constexpr bool developer = true, always = false;
// Short names for the table's access column.
constexpr auto anyone = Access::Anyone;
constexpr auto same_site = Access::SameSite;
constexpr auto this_machine = Access::ThisMachine;

// The dispatch table: a route is one row, its handler included.
constexpr std::array route_table = {
    Route{"page", "GET", Match::Exact, "/", "", always, anyone, nullptr, page},
    Route{"page", "GET", Match::Exact, "/index.html", "", always, anyone, nullptr, page},
    Route{"icon", "GET", Match::Exact, "/favicon.svg", "", always, anyone, nullptr, icon},
    Route{"font", "GET", Match::Exact, fonts[0].path, "", always, anyone, nullptr, font},
    Route{"font", "GET", Match::Exact, fonts[1].path, "", always, anyone, nullptr, font},
    Route{"state", "GET", Match::Exact, "/state", "", always, same_site, nullptr, state_reply},
    Route{"categories", "GET", Match::Exact, "/categories", "", always, same_site, nullptr, categories},
    Route{"backend-health", "GET", Match::Exact, "/backend-health", "", always, same_site, nullptr, backend_health},
    Route{"console-read", "GET", Match::Exact, "/console", "", always, same_site, nullptr, console_read},
    Route{"eval-pending", "GET", Match::Exact, "/eval/pending", "", developer, this_machine, nullptr, eval_pending},
    Route{"eval-poll", "GET", Match::Prefix, "/eval/", "", developer, this_machine, nullptr, eval_poll},
    Route{"search", "POST", Match::Exact, "/search", "", always, same_site, nullptr, search},
    Route{"list", "POST", Match::Exact, "/list", "", always, same_site, nullptr, relay_query<protocol::Action::List>},
    Route{"category-search", "POST", Match::Exact, "/category-search", "", always, same_site, nullptr,
          relay_query<protocol::Action::CategorySearch>},
    Route{"alternatives", "POST", Match::Exact, "/alternatives", "", always, same_site, nullptr,
          relay_query<protocol::Action::Alternatives>},
    Route{"console-append", "POST", Match::Exact, "/console", "", always, same_site, console_length, console_append},
    Route{"eval-submit", "POST", Match::Exact, "/eval", "", developer, this_machine, nullptr, eval_submit},
    Route{"eval-result", "POST", Match::PrefixAndSuffix, "/eval/", "/result", developer, this_machine, nullptr,
          eval_result},
    Route{"shutdown", "POST", Match::Exact, "/shutdown", "", always, this_machine, nullptr, shutdown},
    Route{"console-clear", "DELETE", Match::Exact, "/console", "", always, same_site, nullptr, console_clear},
};

// With prefix "/eval/", "GET /eval/ev1f" matches, and "POST /eval/ev1f/result" matches the
// prefix-and-suffix row because it also ends with "/result".
bool matches(const Route& row, std::string_view path) {
  switch (row.match) {
    case Match::Exact:
      return path == row.path;
    case Match::Prefix:
      return path.starts_with(row.path);
    case Match::PrefixAndSuffix:
      return path.starts_with(row.path) && path.ends_with(row.suffix);
  }
  // Reached only for a `Match` value outside the three enumerators.
  return false;
}

}  // namespace

AppEdges live_edges(std::function<http::Response()> shutdown) {
  AppEdges edges;
  // Both backend calls go through the client with the app-relay wording, against whatever base URL
  // the caller passes.
  edges.post_action = [](std::string_view base, const util::Json& action) {
    return backend::post_action(base, action, backend::Wording::AppRelay);
  };
  edges.get_health = [](std::string_view base) { return backend::get_health(base, backend::Wording::AppRelay); };
  edges.shutdown = std::move(shutdown);
  return edges;
}

const Route* route_for(std::string_view method, std::string_view path, bool dev) {
  // Rows are tried in table order and the first match wins. "/eval/pending" comes before the
  // "/eval/" prefix row, so a GET of it is never polled as id "pending". Without developer mode,
  // developer-only rows are skipped and their paths answer 404.
  for (const Route& row : route_table) {
    if (row.method == method && (dev || !row.dev_only) && matches(row, path)) return &row;
  }
  return nullptr;
}

std::expected<std::vector<std::string>, std::string> allowed_host_names(const std::vector<std::string>& given) {
  std::vector<std::string> names;
  for (const auto& value : given) {
    std::string name = util::lower_ascii(value);
    // Only one trailing dot is removed: "Box.Lan." becomes "box.lan". A lone "." stays as it is.
    if (name.size() > 1 && name.back() == '.') name.pop_back();
    if (name.empty() || name.find_first_of(":/@[] ") != std::string::npos) {
      return std::unexpected("--allowed-host " + value + ": give a host name alone, without scheme, port or path");
    }
    names.push_back(std::move(name));
  }
  return names;
}

AccessPolicy access_policy(std::vector<std::string> allowed_hosts, const std::optional<std::string>& proxy_url) {
  AccessPolicy policy;
  policy.allowed_hosts = std::move(allowed_hosts);
  // Without a proxy URL the policy is just the checked names, and `proxy_origin` stays empty.
  if (!proxy_url) return policy;
  if (auto origin = read_origin(*proxy_url)) {
    policy.proxy_origin = origin->scheme + "://" + origin->host + ":" + origin->port;
    // A name only: an IP literal passes the Host check anyway.
    if (!origin->host.starts_with('[')) policy.allowed_hosts.push_back(origin->host);
  }
  return policy;
}

bool host_allowed(const std::optional<std::string>& host, const AccessPolicy& policy) {
  // No Host header passes, so clients that send none are judged by the later checks alone.
  if (!host) return true;
  auto authority = split_authority(*host);
  if (!authority) return false;
  std::string name = util::lower_ascii(authority->host);
  // For "[::1]:8080" the authority host is "[::1]", and the inside "::1" must be a valid IPv6
  // literal; bracketed text that is not one is refused with no name lookup.
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    return is_ipv6_literal(name.substr(1, name.size() - 2));
  // Any dotted IPv4 address passes, not only loopback: reaching the app by address is not the
  // name-based case this check guards.
  if (is_ipv4_literal(name)) return true;
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  // The remaining name must equal an allowed name exactly (both lower case, both without one
  // trailing dot).
  return std::find(policy.allowed_hosts.begin(), policy.allowed_hosts.end(), name) != policy.allowed_hosts.end();
}

bool is_cross_site(const http::Request& request, const AccessPolicy& policy) {
  // When a browser sends Sec-Fetch-Site it decides alone: "same-site", from a sibling host or
  // port, counts as cross-site too.
  if (auto site = request.header("Sec-Fetch-Site")) return *site != "same-origin" && *site != "none";
  auto origin_header = request.header("Origin");
  // No Origin and no Sec-Fetch-Site means a client that is not a browser, or a plain navigation,
  // which passes.
  if (!origin_header) return false;
  auto origin = read_origin(*origin_header);
  // An Origin that does not read as an http or https origin, such as "null", is treated as another
  // site.
  if (!origin) return true;
  if (auto host = request.header("Host")) {
    if (auto self = read_origin("http://" + *host); self && *origin == *self) return false;
  }
  // An empty `proxy_origin` does not read, so without a proxy this comparison is skipped.
  if (auto proxy = read_origin(policy.proxy_origin); proxy && *origin == *proxy) return false;
  return true;
}

std::optional<http::Response> admit(const AppState& state, const http::Request& head) {
  // The Host check comes first, so even the public page and fonts are refused under a name the
  // policy does not know.
  if (!host_allowed(head.header("Host"), state.access)) {
    return error_reply(403, "host not allowed (start the app with --allowed-host NAME to accept it)");
  }
  const Route* route = route_for(head.method, head.path, state.dev);
  // The page, its icon and fonts are public fixed bytes without side effects: they are served even
  // to a frame of another site, which is how a workspace web view may embed the tab. The page's own
  // requests from there are same-origin again.
  const bool open_to_anyone = route != nullptr && route->access == Access::Anyone;
  if (!open_to_anyone && is_cross_site(head, state.access)) return error_reply(403, "cross-origin request refused");
  // An unknown route has no access class and passes here. A cross-site request to an unknown path
  // therefore gets 403, not 404.
  if (route != nullptr && route->access == Access::ThisMachine && !http::is_loopback_address(head.peer)) {
    return error_reply(403, "allowed only from this machine");
  }
  if (route == nullptr) return error_reply(404, "unknown endpoint: " + head.method + " " + head.path);
  // The row's head check gives the answer on its own: nothing lets the request go on, a response
  // refuses it.
  if (route->check_head != nullptr) return route->check_head(head);
  return std::nullopt;
}

std::expected<util::Json, std::string> read_json_body(const http::Request& request) {
  // The UTF-8 check comes first. An empty body is valid UTF-8 and reaches the next line.
  if (!util::is_valid_utf8(request.body))
    return std::unexpected(std::string("read body: stream did not contain valid UTF-8"));
  // An empty body is JSON null, which handlers treat as having no members.
  if (request.body.empty()) return util::Json(nullptr);
  auto parsed = util::parse_json(request.body);
  if (!parsed) return std::unexpected("parse JSON: " + parsed.error());
  return parsed;
}

// 50 gives 50; 0 gives 0; -5, 2.5, "10" or an absent "limit" give 20.
std::uint64_t search_limit(const util::Json& body) {
  constexpr std::uint64_t default_limit = 20;
  if (!body.is_object()) return default_limit;
  auto it = body.find("limit");
  if (it == body.end()) return default_limit;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // "-0" is read as a signed zero: still a whole number within range.
  if (it->is_number_integer() && it->get<std::int64_t>() == 0) return 0;
  return default_limit;
}

std::string eval_id(std::chrono::system_clock::duration since_epoch) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A time at or before the epoch becomes 0, so the id is "ev0".
  std::uint64_t n = nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0;
  std::string digits;
  do {
    // One hex digit per 4 bits, lowest first, each inserted at the front. 255 gives "ff" and the
    // id "evff". The do-while writes "0" for zero.
    digits.insert(digits.begin(), "0123456789abcdef"[n & 15]);
    n >>= 4;
  } while (n != 0);
  return "ev" + digits;
}

std::string eval_id_in_path(std::string_view path, EvalPath kind) {
  constexpr std::string_view prefix = "/eval/";
  constexpr std::string_view suffix = "/result";
  while (path.starts_with(prefix)) path.remove_prefix(prefix.size());
  // For "/eval/ev1a/result" and `Result` the id is "ev1a". For `Poll` only the prefix goes, so
  // "/eval/ev1a" gives "ev1a".
  if (kind == EvalPath::Result) {
    while (path.ends_with(suffix)) path.remove_suffix(suffix.size());
  }
  return std::string(path);
}

http::Response respond(AppState& state, const http::Request& request, const AppEdges& edges) {
  // Once `admit` lets a request on, `route_for` has found a row for it, so the next line's lookup
  // is never null.
  if (auto refused = admit(state, request)) return std::move(*refused);
  // `admit` refused every request without a route.
  return route_for(request.method, request.path, state.dev)->handler(state, request, edges);
}

}  // namespace derevu::app
