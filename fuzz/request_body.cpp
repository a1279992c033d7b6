// The app's request handling with a body from outside: the body reader, the search limit, and the
// routes that take a body, answered over a fresh state with fake edges (no backend, no sockets).
// The first byte picks the route, the rest is the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/routes.hpp"
#include "app/state.hpp"
#include "util/json.hpp"

using namespace derevu;

namespace {

struct Target {
  const char* method;
  const char* path;
};
constexpr Target targets[] = {{"POST", "/search"},    {"POST", "/list"},   {"POST", "/category-search"},
                              {"POST", "/console"},   {"POST", "/eval"},   {"POST", "/eval/ev1/result"},
                              {"GET", "/eval/ev1"},   {"GET", "/console"}, {"GET", "/state"},
                              {"DELETE", "/console"}, {"BREW", "/search"}, {"POST", "/categories"}};

app::AppEdges fake_edges() {
  app::AppEdges edges;
  edges.post_action = [](std::string_view, const util::Json& action) -> std::expected<util::Json, std::string> {
    return util::Json{{"components", util::Json::array()}, {"echo", action}};
  };
  edges.get_health = [](std::string_view) -> std::expected<util::Json, std::string> {
    return util::Json{{"ok", true}};
  };
  edges.shutdown = [] { return http::Response{}; };
  return edges;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Target& target = targets[data[0] % std::size(targets)];
  http::Request request;
  request.method = target.method;
  request.path = target.path;
  request.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  request.headers = {{"Host", "127.0.0.1:8892"}, {"Content-Type", "application/json"}};
  request.peer = "127.0.0.1";  // the developer routes answer this machine only

  // The reader's depth limit and the bracket count that finds the first level too deep agree.
  const std::string_view text(request.body);
  if (util::parse_json(text) && util::json_nesting_beyond(text)) __builtin_trap();
  if (auto body = app::read_json_body(request)) {
    (void)app::search_limit(*body);
    (void)util::compact_json(*body);
    (void)util::pretty_json(*body);
  }
  static const app::AppEdges edges = fake_edges();
  app::AppState state("http://127.0.0.1:1", true);
  http::Response reply = app::respond(state, request, edges);
  // What was stored is read back the way the page reads it.
  http::Request read;
  read.method = "GET";
  read.path = "/console";
  read.headers = request.headers;
  read.peer = request.peer;
  (void)app::respond(state, read, edges);
  (void)reply;
  return 0;
}
