/*
 * Turns each incoming JSON-RPC line into at most one reply. handle_line parses the line, and
 * handle checks the envelope and sends the request either to modern, which serves the stateless
 * revision named in params._meta, or to legacy, which serves the handshake revisions. Both routes
 * share tool_list, capabilities and call_tool. call_tool looks up the tool, runs it through
 * Connect, fits its answer to the tool's output schema with conform and wraps it as text plus
 * structured content. The only state kept between messages is legacy_revision_: initialize sets
 * it, and later legacy tools/list and tools/call read it, so their answers depend on the order of
 * calls.
 */
#include "mcp/server.hpp"

#include <algorithm>

#include "mcp/conform.hpp"
#include "util/strings.hpp"

namespace derevu::mcp {

namespace {

// Sent both in the initialize result and in the server/discover result, so both eras give the
// model the same guidance text.
constexpr const char* instructions =
    "Search the JLCPCB electronic-parts catalogue and check bills of materials against it. Part numbers of the form "
    "C12345 are JLCPCB (LCSC) numbers; mouser_pn in results holds them. Use search for keywords, values with "
    "packages (\"10k 0603\") and part numbers, with comparisons as filters (\"100nF 0402 >=25V\", \"<=1%\", "
    "\"vds>=30V\"), basicOnly, quantity and sort price for cost at a quantity; part for one part in full, "
    "alternatives for parts that can replace one, bom_check to resolve and price a whole BOM. Category names come "
    "from the categories tool. Prices are USD; loading fees of Extended parts are estimates.";

// The oldest revision served knows neither titles, output schemas nor structured content.
constexpr std::string_view first_legacy_revision = "2025-03-26";

// Wraps a result in a JSON-RPC success envelope and echoes the id as given; handle has already
// made sure the id is a string or an integer.
util::Json result_response(const util::Json& id, util::Json result) {
  return util::Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// Identifies the server in the initialize result and, for stateless requests, under
// server_info_key in the result's _meta; the version is the DEREVU_VERSION macro.
util::Json server_info() {
  return util::Json{{"name", "derevu"}, {"title", "derevu: JLCPCB parts catalogue"}, {"version", DEREVU_VERSION}};
}

// Builds the tools/list result from the static tool table. Under the oldest handshake revision,
// the title goes into annotations and no outputSchema is sent. Every other revision, the modern
// one and an empty (not yet negotiated) one included, gets title and outputSchema at the top
// level. The annotations mark each tool read-only and closed-world.
util::Json tool_list(std::string_view revision) {
  util::Json list = util::Json::array();
  for (const auto& t : tools()) {
    util::Json annotations{{"readOnlyHint", true}, {"openWorldHint", false}};
    util::Json tool{{"name", t.name}, {"description", t.description}, {"inputSchema", t.input_schema}};
    if (revision == first_legacy_revision) {
      annotations["title"] = t.title;
    } else {
      tool["title"] = t.title;
      tool["outputSchema"] = t.output_schema;
    }
    tool["annotations"] = std::move(annotations);
    list.push_back(std::move(tool));
  }
  return util::Json{{"tools", std::move(list)}};
}

// listChanged is false because tools() builds the table once and it never changes while the
// process runs.
util::Json capabilities() { return util::Json{{"tools", {{"listChanged", false}}}}; }

// Every revision served, the stateless one first, as an unsupported-version error and the
// discovery answer list them.
util::Json supported_revisions() {
  util::Json list = util::Json::array({modern_revision});
  for (auto r : legacy_revisions) list.push_back(r);
  return list;
}

// Echoes the requested revision when it is one of legacy_revisions and otherwise falls back to the
// first, the newest. For example, asking initialize for the modern revision gets the newest
// handshake revision, not an error.
std::string_view negotiate(const std::string& requested) {
  auto it = std::find(legacy_revisions.begin(), legacy_revisions.end(), requested);
  return it != legacy_revisions.end() ? *it : legacy_revisions.front();
}

// A tools/call result, not a JSON-RPC error: the model reads the text, flagged with isError true,
// and can act on it.
util::Json tool_error(std::string text) {
  return util::Json{{"content", util::Json::array({util::Json{{"type", "text"}, {"text", std::move(text)}}})},
                    {"isError", true}};
}

// A list request may carry a cursor only from an earlier page, and no list here has a second page.
std::optional<std::string> cursor_problem(const util::Json& params) {
  auto cursor = params.find("cursor");
  // A null cursor counts as absent, so only a non-null cursor is refused, whatever its value.
  if (cursor == params.end() || cursor->is_null()) return std::nullopt;
  return std::string("Invalid params: unknown cursor (the list has one page)");
}

// Renders a _meta key for error messages: a key k becomes _meta["k"].
std::string meta_key(std::string_view key) { return "_meta[\"" + std::string(key) + "\"]"; }

}  // namespace

// The id may be null when the request's id could not be read, as the parse and envelope errors of
// handle and handle_line pass it.
util::Json error_response(const util::Json& id, int code, std::string message) {
  return util::Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

// Follows the same id rule as handle: only a message with a method and a string or integer id is a
// request, so a null, fractional or object id gives nothing.
std::optional<util::Json> request_id(const util::Json& message) {
  if (!message.is_object() || !message.contains("method")) return std::nullopt;
  auto id = message.find("id");
  if (id == message.end() || !(id->is_string() || id->is_number_integer())) return std::nullopt;
  return *id;
}

// A cancellation is a notification, so a message carrying an id is never one. The method must
// match exactly, and params.requestId must be a string or an integer; otherwise nothing is
// returned.
std::optional<util::Json> cancelled_request(const util::Json& message) {
  if (!message.is_object() || message.contains("id") ||
      message.value("method", util::Json()) != "notifications/cancelled") {
    return std::nullopt;
  }
  auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return std::nullopt;
  auto id = params->find("requestId");
  if (id == params->end() || !(id->is_string() || id->is_number_integer())) return std::nullopt;
  return *id;
}

// Protocol faults (no name, an unknown tool, arguments that are not an object) set error and
// return an empty value, which the callers turn into a JSON-RPC error. Faults in the tool's own
// work come back as an isError result instead. A missing or null arguments member is passed to the
// tool as an empty object.
util::Json Server::call_tool(const util::Json& params, std::optional<util::Json>& error) {
  auto name = params.find("name");
  if (name == params.end() || !name->is_string()) {
    error = util::Json{{"code", invalid_params}, {"message", "name: required string"}};
    return {};
  }
  const Tool* tool = find_tool(name->get<std::string>());
  if (tool == nullptr) {
    error = util::Json{{"code", invalid_params},
                       {"message", "Unknown tool: " + util::utf8_lossy(name->get<std::string>())}};
    return {};
  }
  util::Json arguments = util::Json::object();
  if (auto a = params.find("arguments"); a != params.end() && !a->is_null()) {
    if (!a->is_object()) {
      error = util::Json{{"code", invalid_params}, {"message", "arguments: must be an object"}};
      return {};
    }
    arguments = *a;
  }
  // The outcome holds InvalidArguments, a ToolError or the answer JSON; the first two become tool
  // errors below, so only the answer reaches conform.
  ToolOutcome outcome = tool->call(arguments, connect_);
  // Arguments that do not fit are the model's to mend, so it gets to read why.
  if (auto* bad = std::get_if<InvalidArguments>(&outcome)) {
    return tool_error("Invalid arguments for tool " + tool->name + ": " + bad->message);
  }
  if (auto* failed = std::get_if<ToolError>(&outcome)) return tool_error(failed->message);
  // conform fits the answer to the declared output schema. An answer it cannot fit fails the call
  // as a tool error; members of the wrong type are left out and, when warn_ is set, named there.
  auto fitted = conform(std::get<util::Json>(outcome), tool->output_schema);
  if (!fitted) return tool_error("The answer does not have the form of the " + tool->name + " tool: " + fitted.error());
  if (!fitted->dropped.empty() && warn_) {
    warn_(tool->name + ": left out of the answer, not of the declared type: " + util::join(fitted->dropped, ", "));
  }
  // The text content holds the same fitted value as structuredContent, in compact form, for hosts
  // that read only text.
  util::Json content = util::Json::array({util::Json{{"type", "text"}, {"text", util::compact_json(fitted->value)}}});
  return util::Json{
      {"content", std::move(content)}, {"structuredContent", std::move(fitted->value)}, {"isError", false}};
}

// Serves the handshake era. initialize needs a string protocolVersion and stores the negotiated
// revision in legacy_revision_. A tools/list or tools/call before any initialize uses the empty
// revision, which is treated like the newer revisions: titles, output schemas and structured
// content are all included.
util::Json Server::legacy(const util::Json& id, const std::string& method, const util::Json& params) {
  if (method == "initialize") {
    auto requested = params.find("protocolVersion");
    if (requested == params.end() || !requested->is_string()) {
      return error_response(id, invalid_params, "Invalid params: protocolVersion is required");
    }
    // A later initialize overwrites the revision, so the most recent handshake governs every
    // legacy request after it.
    legacy_revision_ = std::string(negotiate(requested->get<std::string>()));
    return result_response(id, util::Json{{"protocolVersion", legacy_revision_},
                                          {"capabilities", capabilities()},
                                          {"serverInfo", server_info()},
                                          {"instructions", instructions}});
  }
  if (method == "ping") return result_response(id, util::Json::object());
  if (method == "tools/list") {
    if (auto bad = cursor_problem(params)) return error_response(id, invalid_params, *bad);
    return result_response(id, tool_list(legacy_revision_));
  }
  if (method == "tools/call") {
    std::optional<util::Json> error;
    util::Json result = call_tool(params, error);
    if (error) return util::Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(*error)}};
    // The oldest revision knows no structured content, so only the text content is kept for it.
    if (legacy_revision_ == first_legacy_revision) result.erase("structuredContent");
    return result_response(id, std::move(result));
  }
  // A server/discover without a version in _meta arrives here; the error tells the client which
  // key to send and which revision it would be served under.
  if (method == "server/discover") {
    return error_response(id, invalid_params,
                          "Invalid params: " + meta_key(protocol_version_key) + " is required (this server speaks " +
                              std::string(modern_revision) + " without a handshake)");
  }
  return error_response(id, method_not_found, "Method not found: " + util::utf8_lossy(method));
}

// handle calls this only when params._meta is an object holding protocol_version_key, so the
// lookups at the top find their members; the version may still be any JSON kind. Each request
// brings its own version and client capabilities, so nothing from earlier messages is used. The
// checks run in order: version, then the capabilities object, then the method.
util::Json Server::modern(const util::Json& id, const std::string& method, const util::Json& params) {
  const util::Json& meta = params["_meta"];
  const util::Json& version = meta[std::string(protocol_version_key)];
  if (!version.is_string()) {
    return error_response(id, invalid_params,
                          "Invalid params: " + meta_key(protocol_version_key) + " must be a string");
  }
  // A string naming any other revision, one of the handshake revisions included, gets
  // unsupported_protocol_version, with the supported list in data so the client can retry with one
  // of them.
  if (version != modern_revision) {
    util::Json error{{"code", unsupported_protocol_version},
                     {"message", "Unsupported protocol version: " + util::utf8_lossy(version.get<std::string>()) +
                                     " (a request that names its version in _meta is served under " +
                                     std::string(modern_revision) + "; the 2025 revisions follow initialize)"},
                     {"data", {{"supported", supported_revisions()}, {"requested", version}}}};
    return util::Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(error)}};
  }
  auto client_capabilities = meta.find(std::string(client_capabilities_key));
  if (client_capabilities == meta.end() || !client_capabilities->is_object()) {
    return error_response(id, invalid_params,
                          "Invalid params: " + meta_key(client_capabilities_key) + " is required (an object)");
  }
  util::Json result;
  // The discovery answer and the tool list carry the same cache hints: list_ttl_ms is 3,600,000
  // ms, that is one hour, with a public scope, because neither depends on the client.
  if (method == "server/discover") {
    result = util::Json{{"supportedVersions", supported_revisions()},
                        {"capabilities", capabilities()},
                        {"instructions", instructions},
                        {"ttlMs", list_ttl_ms},
                        {"cacheScope", "public"}};
  } else if (method == "tools/list") {
    if (auto bad = cursor_problem(params)) return error_response(id, invalid_params, *bad);
    result = tool_list(modern_revision);
    result["ttlMs"] = list_ttl_ms;
    result["cacheScope"] = "public";
  } else if (method == "tools/call") {
    std::optional<util::Json> error;
    result = call_tool(params, error);
    if (error) return util::Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(*error)}};
  } else {
    return error_response(id, method_not_found, "Method not found: " + util::utf8_lossy(method));
  }
  // Added to every successful result of this era, tool calls included; unlike legacy,
  // structuredContent is always kept here.
  result["resultType"] = "complete";
  result["_meta"] = util::Json{{std::string(server_info_key), server_info()}};
  return result_response(id, std::move(result));
}

// Checks the envelope in a fixed order: batches and non-objects, a missing method, notifications,
// the id's kind, the jsonrpc member, the method's kind, then params. An error echoes the id only
// once it is known to be a string or an integer; otherwise the id is null.
std::optional<util::Json> Server::handle(const util::Json& message) {
  if (message.is_array()) return error_response(nullptr, invalid_request, "Invalid Request: batches are not supported");
  if (!message.is_object()) return error_response(nullptr, invalid_request, "Invalid Request: not a JSON object");
  auto id = message.find("id");
  auto method = message.find("method");
  const bool has_id = id != message.end();
  if (method == message.end()) {
    // A response to a request of ours (we send none) or a stray message: answered only when it
    // carries an id that a client could be waiting on.
    if (message.contains("result") || message.contains("error")) return std::nullopt;
    // For example, {"id": 7} alone gets an invalid-request error with id 7, while {"id": 1.5} gets
    // one with a null id.
    return error_response(has_id && (id->is_string() || id->is_number_integer()) ? *id : util::Json(nullptr),
                          invalid_request, "Invalid Request: no method");
  }
  if (!has_id) return std::nullopt;  // a notification: never answered, whatever it says
  // Checked before jsonrpc, so a bad id is reported with a null id even when jsonrpc is also
  // wrong.
  if (!id->is_string() && !id->is_number_integer()) {
    return error_response(nullptr, invalid_request, "Invalid Request: id must be a string or an integer");
  }
  auto version = message.find("jsonrpc");
  if (version == message.end() || *version != "2.0") {
    return error_response(*id, invalid_request, "Invalid Request: jsonrpc must be \"2.0\"");
  }
  if (!method->is_string()) return error_response(*id, invalid_request, "Invalid Request: method must be a string");
  // A missing or null params becomes an empty object, so the era routing and every method can look
  // up members without checking first.
  util::Json params = util::Json::object();
  if (auto p = message.find("params"); p != message.end() && !p->is_null()) {
    if (!p->is_object()) return error_response(*id, invalid_params, "Invalid params: params must be an object");
    params = *p;
  }
  const std::string& name = method->get_ref<const std::string&>();
  // The era is the request's own: a version in _meta means stateless; initialize is the handshake.
  auto meta = params.find("_meta");
  // initialize always takes the legacy route, even with a version in _meta, so a handshake is
  // never refused for naming one. A _meta that is not an object also falls to legacy.
  const bool stateless =
      name != "initialize" && meta != params.end() && meta->is_object() && meta->contains(protocol_version_key);
  return stateless ? modern(*id, name, params) : legacy(*id, name, params);
}

std::optional<std::string> Server::handle_line(std::string_view line) {
  // The blank test runs on a lossy UTF-8 copy, so a line of only Unicode spaces is skipped, while
  // the parser sees the original bytes. A parse failure has no id to echo, so its error carries
  // null.
  if (util::trim_unicode_space(util::utf8_lossy(line)).empty()) return std::nullopt;
  auto message = util::parse_json(line);
  if (!message) return util::compact_json(error_response(nullptr, parse_error, "Parse error: " + message.error()));
  auto answer = handle(*message);
  if (!answer) return std::nullopt;
  return util::compact_json(*answer);
}

}  // namespace derevu::mcp
