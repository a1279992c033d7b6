// `derevu serve`: the catalogue backend over HTTP, served by a pool of worker threads.
#include <filesystem>
#include <thread>

#include "catalogue/commands.hpp"
#include "catalogue/paths.hpp"
#include "catalogue/routes.hpp"
#include "catalogue/sqlite_store.hpp"
#include "http/server.hpp"
#include "status/status.hpp"
#include "util/clock.hpp"
#include "util/strings.hpp"

namespace derevu::catalogue {

namespace {

// The user's catalogue when one was given or imported, else the sample built into the program.
std::expected<std::unique_ptr<SqliteStore>, std::string> open_store(const ServeArgs& args, unsigned connections) {
  if (args.catalogue) return SqliteStore::open_file(*args.catalogue, connections);
  auto path = default_catalogue_path();
  std::error_code ec;
  if (path && std::filesystem::exists(*path, ec)) return SqliteStore::open_file(*path, connections);
  return SqliteStore::open_sample(connections);
}

}  // namespace

std::expected<void, std::string> run_serve(const ServeArgs& args) {
  // One SQLite connection per worker, so no request waits for another's connection.
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  auto store = open_store(args, workers);
  if (!store) return std::unexpected(store.error());
  SqliteStore& catalogue_store = **store;

  http::ServerOptions options;
  options.host = args.host;
  options.port = args.port;
  options.mode = http::Mode::Threaded;
  options.threads = workers;
  options.max_body = max_body;
  auto log = [](std::string_view detail) { status::print_warn("catalogue query failed: " + std::string(detail)); };
  auto server = http::Server::listen(options, [&catalogue_store, log](const http::Request& request) {
    return handle_backend_request(request, catalogue_store, log);
  });
  if (!server)
    return std::unexpected("listen on " + http::listen_address(args.host, args.port) + ": " + server.error());

  const auto& facts = catalogue_store.facts();
  std::string what = facts.sample ? "the built-in sample catalogue (" + util::group_thousands(facts.parts) +
                                        " parts; load the full catalogue with derevu import)"
                                  : facts.path + " (" + util::group_thousands(facts.parts) + " parts)";
  status::print_ok("serving " + what + " on http://" + http::listen_address(args.host, (*server)->port()) +
                   " (Ctrl-C to stop)");
  (*server)->run();
  return {};
}

}  // namespace derevu::catalogue
