// A bare server over the same HTTP wrapper as `derevu app`: every request, whatever its method and
// path, gets one fixed small JSON reply at once. bench/app.sh runs it twice over: as the baseline the
// app's throughput is compared with, and as the instant backend behind the app's relayed searches.
//
//   derevu_bench_bare PORT [sequential|threaded]
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "http/server.hpp"

int main(int argc, char** argv) {
  using namespace derevu::http;
  unsigned port = 0;
  if (argc < 2 || std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), port).ec != std::errc() || port > 65535) {
    std::fprintf(stderr, "usage: derevu_bench_bare PORT [sequential|threaded]\n");
    return 2;
  }
  const bool threaded = argc > 2 && std::string_view(argv[2]) == "threaded";
  ServerOptions options;
  options.port = static_cast<std::uint16_t>(port);
  options.mode = threaded ? Mode::Threaded : Mode::Sequential;
  // About the size of the app's GET /state reply, and a valid answer to a search or a health check.
  static const std::string answer_body = R"({"components":[],"count":0,"ok":true,"query":"bench","total":0})";
  auto server = Server::listen(options, [](const Request&) {
    Response reply;
    reply.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-cache"}};
    reply.body = answer_body;
    return reply;
  });
  if (!server) {
    std::fprintf(stderr, "bind 127.0.0.1:%u: %s\n", port, server.error().c_str());
    return 1;
  }
  (*server)->run();
  return 0;
}
