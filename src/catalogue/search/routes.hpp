#pragma once
// The HTTP face of `derevu serve`: one pure function from a request to a reply over a catalogue
// store, so the whole protocol can be tested without sockets.
//
//   POST /              an action object: search, category_search, list, categories, part,
//                       alternatives, health (the members of each: `protocol::read_request`)
//   GET  /health        the health document
//   GET  /search        ?keyword=&limit=&inStockOnly=...
//   GET  /part          ?partNumber=
//   GET  /alternatives  ?partNumber=...
//   GET  /categories
//   GET  /              a landing page (HTML)
//
// Every JSON reply is compact with Content-Type application/json. Bad input gets status 400 (413
// for a body over the limit, 404 for an unknown route or part) and {"error": text}; a failure
// inside the store gets 500 with a fixed text, its detail going to `log`.
#include <cstdint>
#include <functional>
#include <string_view>

#include "catalogue/search/store.hpp"
#include "http/server.hpp"
#include "util/json.hpp"

namespace derevu::catalogue {

/// Bodies longer than this are refused (413) by the server, before they are read.
inline constexpr std::size_t max_body = 1024 * 1024;

/// Called with the detail of a failure inside the store (never sent to the client).
using FailureLog = std::function<void(std::string_view)>;

/// Answers one request to the catalogue backend.
http::Response handle_backend_request(const http::Request& request, CatalogueStore& store, const FailureLog& log = {});

/// The health document: {"ok": true, "api_reachable": true, "version", "catalogue": {"parts",
/// "in_stock", "source", "layout", "sample", "built", "dump_date"}}; `dump_date` (the dump's own
/// date, the newest fetch or update time in it) is null when the dump carries none.
util::Json health_document(const CatalogueFacts& facts);

}  // namespace derevu::catalogue
