#include "mcp/server.hpp"

#include "util/strings.hpp"

namespace derevu::mcp {

namespace {

constexpr const char* instructions =
    "Search the JLCPCB electronic-parts catalogue and check bills of materials against it. Part numbers of the form "
    "C12345 are JLCPCB (LCSC) numbers; mouser_pn in results holds them. Use search for keywords, values with "
    "packages (\"10k 0603\") and part numbers, part for one part in full, bom_check to resolve and price a whole "
    "BOM. Prices are USD; loading fees of Extended parts are estimates.";

util::Json result_response(const util::Json& id, util::Json result) {
  return util::Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

util::Json tool_list() {
  util::Json list = util::Json::array();
  for (const auto& t : tools()) {
    list.push_back(util::Json{{"name", t.name},
                              {"title", t.title},
                              {"description", t.description},
                              {"inputSchema", t.input_schema},
                              {"outputSchema", t.output_schema},
                              {"annotations", {{"readOnlyHint", true}, {"openWorldHint", false}}}});
  }
  return util::Json{{"tools", std::move(list)}};
}

util::Json initialize_result() {
  return util::Json{
      {"protocolVersion", protocol_revision},
      {"capabilities", {{"tools", {{"listChanged", false}}}}},
      {"serverInfo", {{"name", "derevu"}, {"title", "derevu: JLCPCB parts catalogue"}, {"version", DEREVU_VERSION}}},
      {"instructions", instructions}};
}

}  // namespace

util::Json error_response(const util::Json& id, int code, std::string message) {
  return util::Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

util::Json Server::call_tool(const util::Json& id, const util::Json& params) {
  auto name = params.find("name");
  if (name == params.end() || !name->is_string()) return error_response(id, invalid_params, "name: required string");
  const Tool* tool = find_tool(name->get<std::string>());
  if (tool == nullptr)
    return error_response(id, invalid_params, "Unknown tool: " + util::utf8_lossy(name->get<std::string>()));
  util::Json arguments = util::Json::object();
  if (auto a = params.find("arguments"); a != params.end() && !a->is_null()) {
    if (!a->is_object()) return error_response(id, invalid_params, "arguments: must be an object");
    arguments = *a;
  }
  ToolOutcome outcome = tool->call(arguments, connect_);
  if (auto* bad = std::get_if<InvalidArguments>(&outcome)) {
    return error_response(id, invalid_params, "Invalid arguments for tool " + tool->name + ": " + bad->message);
  }
  if (auto* failed = std::get_if<ToolError>(&outcome)) {
    return result_response(
        id, util::Json{{"content", util::Json::array({util::Json{{"type", "text"}, {"text", failed->message}}})},
                       {"isError", true}});
  }
  util::Json& structured = std::get<util::Json>(outcome);
  util::Json content = util::Json::array({util::Json{{"type", "text"}, {"text", util::compact_json(structured)}}});
  return result_response(
      id,
      util::Json{{"content", std::move(content)}, {"structuredContent", std::move(structured)}, {"isError", false}});
}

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
    return error_response(has_id && (id->is_string() || id->is_number_integer()) ? *id : util::Json(nullptr),
                          invalid_request, "Invalid Request: no method");
  }
  if (!has_id) return std::nullopt;  // a notification: never answered, whatever it says
  if (!id->is_string() && !id->is_number_integer()) {
    return error_response(nullptr, invalid_request, "Invalid Request: id must be a string or an integer");
  }
  auto version = message.find("jsonrpc");
  if (version == message.end() || *version != "2.0") {
    return error_response(*id, invalid_request, "Invalid Request: jsonrpc must be \"2.0\"");
  }
  if (!method->is_string()) return error_response(*id, invalid_request, "Invalid Request: method must be a string");
  util::Json params = util::Json::object();
  if (auto p = message.find("params"); p != message.end() && !p->is_null()) {
    if (!p->is_object()) return error_response(*id, invalid_params, "Invalid params: params must be an object");
    params = *p;
  }

  const std::string& name = method->get_ref<const std::string&>();
  if (name == "initialize") {
    auto requested = params.find("protocolVersion");
    if (requested == params.end() || !requested->is_string()) {
      return error_response(*id, invalid_params, "Invalid params: protocolVersion is required");
    }
    return result_response(*id, initialize_result());
  }
  if (name == "ping") return result_response(*id, util::Json::object());
  if (name == "tools/list") return result_response(*id, tool_list());
  if (name == "tools/call") return call_tool(*id, params);
  return error_response(*id, method_not_found, "Method not found: " + util::utf8_lossy(name));
}

std::optional<std::string> Server::handle_line(std::string_view line) {
  if (util::trim_unicode_space(util::utf8_lossy(line)).empty()) return std::nullopt;
  auto message = util::parse_json(line);
  if (!message) return util::compact_json(error_response(nullptr, parse_error, "Parse error: " + message.error()));
  auto answer = handle(*message);
  if (!answer) return std::nullopt;
  return util::compact_json(*answer);
}

}  // namespace derevu::mcp
