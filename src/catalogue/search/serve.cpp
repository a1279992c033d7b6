// `derevu serve`: the catalogue backend over HTTP, served by a pool of worker threads, switching to
// a replaced catalogue file by itself.
#include "catalogue/search/serve.hpp"

#include <thread>

#include "catalogue/search/freshness.hpp"
#include "catalogue/search/live_store.hpp"
#include "catalogue/search/routes.hpp"
#include "http/server.hpp"
#include "status/status.hpp"
#include "util/clock.hpp"
#include "util/strings.hpp"

namespace derevu::catalogue {

namespace {

// How often the catalogue file is looked at (one stat call): an update is picked up this soon.
constexpr std::chrono::milliseconds look_every{250};

std::string described(const CatalogueFacts& facts) {
  if (facts.sample) {
    return "the built-in sample catalogue (" + util::group_thousands(facts.parts) +
           " parts; load the full catalogue with derevu update)";
  }
  return facts.path + " (" + util::group_thousands(facts.parts) + " parts; " + dates_text(facts) + ")";
}

}  // namespace

std::expected<void, std::string> run_serve(const ServeArgs& args) {
  // One SQLite connection per worker, so no request waits for another's connection.
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  LiveCatalogue::Notices notices{
      [](const SqliteStore& store) { status::print_ok("switched to the new catalogue " + described(store.facts())); },
      [](const std::string& why) { status::print_warn("the catalogue file changed but cannot be served: " + why); }};
  auto live = LiveCatalogue::open(args.catalogue, workers, look_every, std::move(notices));
  if (!live) return std::unexpected(live.error());
  LiveCatalogue& catalogue = **live;

  http::ServerOptions options;
  options.host = args.host;
  options.port = args.port;
  options.mode = http::Mode::Threaded;
  options.threads = workers;
  options.max_body = max_body;
  auto log = [](std::string_view detail) { status::print_warn("catalogue query failed: " + std::string(detail)); };
  auto server = http::Server::listen(options, [&catalogue, log](const http::Request& request) {
    // One store for the whole request, even if the catalogue is replaced meanwhile.
    auto store = catalogue.current();
    return handle_backend_request(request, *store, log);
  });
  if (!server)
    return std::unexpected("listen on " + http::listen_address(args.host, args.port) + ": " + server.error());

  const auto facts = catalogue.current()->facts();
  status::print_ok("serving " + described(facts) + " on http://" + http::listen_address(args.host, (*server)->port()) +
                   " (Ctrl-C to stop)");
  if (auto stale = stale_data_warning(facts, util::unix_now(), args.catalogue)) status::print_warn(*stale);
  (*server)->run();
  return {};
}

}  // namespace derevu::catalogue
