/*
 * Answers the backend's HTTP requests. handle_backend_request sends GET or HEAD either to the
 * landing page or to an action route that allows GET, with members read from the URL query. It
 * sends POST / to the route named by the JSON body's action. Either way, answer reads the protocol
 * request and calls the route's handler. Handlers query the CatalogueStore, turn store failures
 * into a logged 500 and missing parts into a 404, and build answers through matches_answer and
 * record_json; found_reply marks answers that come from the sample.
 */
#include "catalogue/search/routes.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "catalogue/params.hpp"
#include "catalogue/search/freshness.hpp"
#include "http/replies.hpp"
#include "pricing/pricing.hpp"
#include "protocol/record.hpp"
#include "protocol/request.hpp"
#include "util/strings.hpp"

namespace derevu::catalogue {

using http::error_reply;
using http::json_reply;

namespace {

using protocol::Action;

http::Response store_failure(const std::string& detail, const FailureLog& log) {
  // The detail goes only to the log; the client always gets the same fixed message, whatever the
  // store reported.
  if (log) log(detail);
  return error_reply(500, "catalogue query failed");
}

// A component record with the parameters read from it (so that people and agents can check what
// was understood), and its order at the requested quantity.
util::Json record_json(const PartRecord& part, const protocol::Refine& refine) {
  util::Json record = component_json(part);
  record["parameters"] = parameters_json(read_parameters(part));
  // An order is priced when the request names a quantity or sorts by price; with no quantity it is
  // priced for one piece.
  if (refine.quantity || refine.sort == SortOrder::Price) {
    const pricing::OrderTerms terms = order_terms(part);
    const auto quantity = static_cast<std::int64_t>(refine.quantity.value_or(1));
    auto price = pricing::price_order(part.prices, part.library_type, terms, quantity);
    // A part that cannot be priced at that quantity gets order null, and stock_covers is set only
    // on a priced order.
    record["order"] = price ? protocol::order_json(*price, terms) : util::Json(nullptr);
    // A price sort lists the parts that cannot supply the order after the others: say which.
    if (price) record["order"]["stock_covers"] = pricing::stock_covers(*price, part.stock);
  }
  return record;
}

util::Json components_of(const Matches& matches, const Refinement& refine) {
  util::Json list = util::Json::array();
  for (const auto& part : matches.parts) list.push_back(record_json(part, refine));
  return list;
}

util::Json matches_answer(const Matches& matches, std::uint32_t limit, const Refinement& refine) {
  util::Json answer{{"components", components_of(matches, refine)},
                    {"count", matches.count},
                    {"count_is_lower_bound", matches.count_is_lower_bound},
                    {"limit", limit}};
  // Members beyond the four fixed ones appear only when the request used them: filters, library
  // types, quantity, and for a price sort the store's sort_is_partial flag.
  if (!refine.filters.empty()) {
    util::Json filters = util::Json::array();
    for (const auto& f : refine.filters) filters.push_back(filter_json(f));
    answer["filters"] = filters;
  }
  if (refine.library_types) {
    util::Json types = util::Json::array();
    for (auto t : *refine.library_types) types.push_back(pricing::library_type_name(t));
    answer["libraryTypes"] = types;
  }
  if (refine.quantity) answer["quantity"] = *refine.quantity;
  if (refine.sort == SortOrder::Price) {
    answer["sort"] = protocol::sort_name(SortOrder::Price);
    answer["sort_is_partial"] = matches.sort_is_partial;
  }
  return answer;
}

// An answer to a query, which says when it comes from the built-in sample (its `catalogue`, shaped
// as the health document's), so that a client can tell the user where the full catalogue is.
http::Response found_reply(util::Json answer, const CatalogueStore& store) {
  const CatalogueFacts& facts = store.facts();
  // Only the sample marks its answers; an answer from any other catalogue has no catalogue member.
  if (facts.sample) answer["catalogue"] = util::Json{{"sample", true}, {"parts", facts.parts}};
  return json_reply(200, answer);
}

// The limit a read request carries (`protocol::read_request` cuts it to `protocol::max_limit`).
std::uint32_t limit_of(const protocol::Request& request) {
  return static_cast<std::uint32_t>(request.limit.value_or(protocol::default_limit));
}

// A search everywhere (action search) or in the category the request names (category_search).
http::Response answer_search(const protocol::Request& asked, CatalogueStore& store, const FailureLog& log) {
  // The keyword is split before the search. A malformed comparison is a 400, and so is a word
  // filter that names a word the catalogue lacks, refused with the known words before any query
  // runs. Filters without a named parameter are not checked here.
  auto split = parse_keyword_filters(*asked.keyword);
  if (!split) return error_reply(400, split.error());
  for (const auto& filter : split->filters) {
    if (filter.words.empty() || !filter.param) continue;
    if (auto fault = unknown_word(filter, store.known_words(*filter.param))) return error_reply(400, *fault);
  }
  // The store searches only the keyword's rest, and the comparisons travel in refine. The answer's
  // query echoes the keyword as asked, comparisons included.
  SearchRequest request{.keyword = std::move(split->rest),
                        .category = asked.category,
                        .limit = limit_of(asked),
                        .in_stock_only = asked.in_stock_only.value_or(false),
                        .refine = {asked.refine, std::move(split->filters)}};
  auto matches = store.search(request);
  if (!matches) return store_failure(matches.error(), log);
  util::Json answer = matches_answer(*matches, request.limit, request.refine);
  answer["query"] = *asked.keyword;
  if (request.category) answer["category"] = *request.category;
  return found_reply(std::move(answer), store);
}

http::Response answer_list(const protocol::Request& asked, CatalogueStore& store, const FailureLog& log) {
  ListRequest request{
      *asked.category, asked.subcategory, limit_of(asked), asked.in_stock_only.value_or(false), {asked.refine, {}}};
  auto matches = store.list(request);
  if (!matches) return store_failure(matches.error(), log);
  util::Json answer = matches_answer(*matches, request.limit, request.refine);
  answer["category"] = request.category;
  if (request.subcategory) answer["subcategory"] = *request.subcategory;
  return found_reply(std::move(answer), store);
}

http::Response answer_categories(const protocol::Request&, CatalogueStore& store, const FailureLog&) {
  util::Json tops = util::Json::array();
  const auto& table = store.categories();
  // Groups rows by category, and needs the rows of one category to be adjacent in the table. Each
  // outer step scans j forward while the name matches, sums parts and in-stock counts, and lists
  // the named subcategories; i then jumps to j. Rows (Capacitors, Ceramic, 10), (Capacitors,
  // Tantalum, 5), (Resistors, "", 7) give Capacitors with count 15 and two subcategories, and
  // Resistors with count 7 and none.
  for (std::size_t i = 0; i < table.size();) {
    std::size_t j = i;
    util::Json subs = util::Json::array();
    std::uint64_t parts = 0, in_stock = 0;
    for (; j < table.size() && table[j].category == table[i].category; ++j) {
      parts += table[j].parts;
      in_stock += table[j].in_stock;
      if (!table[j].subcategory.empty()) {
        subs.push_back(
            util::Json{{"name", table[j].subcategory}, {"count", table[j].parts}, {"in_stock", table[j].in_stock}});
      }
    }
    tops.push_back(
        util::Json{{"name", table[i].category}, {"count", parts}, {"in_stock", in_stock}, {"subcategories", subs}});
    i = j;
  }
  std::size_t n = tops.size();
  return found_reply(util::Json{{"categories", std::move(tops)}, {"count", n}}, store);
}

// One part; priced (its `order`) when the request names a quantity.
http::Response answer_part(const protocol::Request& asked, CatalogueStore& store, const FailureLog& log) {
  // The part number is trimmed of Unicode spaces before lookup; the 404 names the trimmed number,
  // while the answer's query keeps it as sent.
  const std::string wanted(util::trim_unicode_space(*asked.part_number));
  auto part = store.part(wanted);
  if (!part) return store_failure(part.error(), log);
  // The outer result holds a store failure; an empty inner optional means there is no such part.
  if (!*part) return error_reply(404, "no part " + wanted + " in the catalogue");
  util::Json record = record_json(**part, asked.refine);
  return found_reply(
      util::Json{{"components", util::Json::array({std::move(record)})}, {"count", 1}, {"query", *asked.part_number}},
      store);
}

// What differs between an alternative and the part it replaces: the compared parameters whose
// values differ, and the library type.
util::Json differences(const PartRecord& original, const Parameters& theirs, const PartRecord& part,
                       const std::vector<Param>& compared) {
  util::Json out = util::Json::object();
  const Parameters ours = read_parameters(part);
  for (Param p : compared) {
    const ParameterValue* a = theirs.find(p);
    const ParameterValue* b = ours.find(p);
    // A parameter is reported only when both parts have it and their texts differ, so a part
    // lacking it on either side adds nothing, and the object can be empty.
    if (a == nullptr || b == nullptr || a->text == b->text) continue;
    out[std::string(parameter_info(p).name)] =
        util::Json{{"original", parameter_json(*a)}, {"this", parameter_json(*b)}};
  }
  // The library type is compared for every alternative, whatever compared holds, under the key
  // "library_type" beside the parameter names.
  if (part.library_type != original.library_type) {
    out["library_type"] = util::Json{{"original", pricing::library_type_name(original.library_type)},
                                     {"this", pricing::library_type_name(part.library_type)}};
  }
  return out;
}

http::Response answer_alternatives(const protocol::Request& asked, CatalogueStore& store, const FailureLog& log) {
  const std::string wanted(util::trim_unicode_space(*asked.part_number));
  AlternativesRequest request{wanted, limit_of(asked), asked.in_stock_only.value_or(false), asked.refine.library_types};
  auto found = store.alternatives(request);
  if (!found) return store_failure(found.error(), log);
  if (!found->original) return error_reply(404, "no part " + wanted + " in the catalogue");
  const PartRecord& original = *found->original;
  const Parameters theirs = read_parameters(original);
  // The refinement carries the request's options with no parameter filters; it shapes and prices
  // both the alternatives and the original part.
  const Refinement refine{asked.refine, {}};
  util::Json components = util::Json::array();
  for (const auto& part : found->matches.parts) {
    util::Json record = record_json(part, refine);
    record["differences"] = differences(original, theirs, part, found->compared);
    components.push_back(std::move(record));
  }
  util::Json compared = util::Json::array();
  for (Param c : found->compared) compared.push_back(parameter_info(c).name);
  // matches_answer supplies count, limit and the optional members; its components are then
  // replaced by the records that carry differences.
  util::Json answer = matches_answer(found->matches, request.limit, refine);
  answer["components"] = std::move(components);
  answer["query"] = *asked.part_number;
  answer["part"] = record_json(original, refine);
  answer["compared"] = std::move(compared);
  if (!found->reason.empty()) answer["reason"] = found->reason;
  return found_reply(std::move(answer), store);
}

http::Response answer_health(const protocol::Request&, CatalogueStore& store, const FailureLog&) {
  // Health skips found_reply; the document reports sample itself in its catalogue member.
  return json_reply(200, health_document(store.facts()));
}

// Escapes the characters that would end an element or an attribute value, so the catalogue's
// source and dates texts show as text in the page.
std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

http::Response landing_page(const CatalogueFacts& facts) {
  std::string sample_note =
      facts.sample ? "<p class=\"sample\"><strong>Sample catalogue:</strong> this is the small sample built into "
                     "derevu (a few hundred common parts, illustrative stock and prices). Load the full catalogue "
                     "with <code>derevu update</code>; this server switches to it by itself.</p>"
                   : "";
  // The page fills in the part counts, the escaped source and the dates text; the sample note
  // appears only for the built-in sample.
  std::string page = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>derevu catalogue backend</title>
<style>body{font:15px/1.5 system-ui,sans-serif;max-width:46rem;margin:2rem auto;padding:0 1rem;color:#222}
code,pre{font:13px ui-monospace,monospace;background:#f3f3f3}pre{padding:.6rem;overflow-x:auto}
.sample{background:#fff4d6;padding:.5rem .8rem;border-left:4px solid #e0a800}</style></head><body>
<h1>derevu catalogue backend</h1>
<p>A local search backend for the JLCPCB electronic-parts catalogue, answering the <code>derevu</code>
command-line tool and its web app over HTTP with JSON.</p>
)" + sample_note + R"(
<p>Catalogue: <strong>)" +
                     std::to_string(facts.parts) + R"(</strong> parts ()" + std::to_string(facts.in_stock) +
                     R"( in stock) from <code>)" + html_escape(facts.source) + R"(</code>: )" +
                     html_escape(dates_text(facts)) + R"(.</p>
<h2>Query it</h2>
<pre>curl 'http://HOST/search?keyword=LM317&amp;limit=5&amp;inStockOnly=true'
curl 'http://HOST/part?partNumber=C8734'
curl http://HOST/health
curl -X POST http://HOST/ -H 'Content-Type: application/json' \
     -d '{"action":"search","keyword":"100nF 0603","limit":10,"inStockOnly":false}'</pre>
<p>POST <code>/</code> takes an <code>action</code> of <code>search</code> (<code>keyword</code>, <code>limit</code>,
<code>inStockOnly</code>), <code>category_search</code> (plus <code>category</code>), <code>list</code>
(<code>category</code>, optional <code>subcategory</code>), <code>categories</code>, <code>part</code>
(<code>partNumber</code>, optional <code>quantity</code>), <code>alternatives</code> (<code>partNumber</code>) or <code>health</code>.
<code>limit</code> defaults to 10 and is capped at 100. Searches and lists also take <code>libraryTypes</code>
(<code>["Basic","Preferred"]</code>), <code>quantity</code> (prices at that quantity) and <code>sort</code>
(<code>"price"</code>), and a keyword may hold comparisons: <code>100nF 0402 &gt;=25V</code>,
<code>vds&gt;=30V</code>, <code>4.7uF..22uF</code>.</p>
<form action="/search" method="get"><input name="keyword" placeholder="LM317, C25804, 10k 0603" autofocus>
<input name="limit" type="hidden" value="10"><button>Search</button></form>
</body></html>
)";
  // Built by hand rather than with json_reply, because the body is HTML.
  http::Response response;
  response.status = 200;
  response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  response.body = std::move(page);
  return response;
}

}  // namespace

util::Json health_document(const CatalogueFacts& facts) {
  // dump_date is null, not an empty string, when the dump carries no date; version comes from the
  // DEREVU_VERSION macro.
  return util::Json{{"ok", true},
                    {"api_reachable", true},
                    {"version", DEREVU_VERSION},
                    {"catalogue",
                     {{"parts", facts.parts},
                      {"in_stock", facts.in_stock},
                      {"source", facts.source},
                      {"layout", facts.layout},
                      {"sample", facts.sample},
                      {"built", facts.built},
                      {"dump_date", facts.dump_date.empty() ? util::Json(nullptr) : util::Json(facts.dump_date)}}}};
}

namespace {

// Answers one action whose request has been read.
using Handler = http::Response (*)(const protocol::Request&, CatalogueStore&, const FailureLog&);

// Whether an action is also answered at GET /{name}, its members in the URL query.
enum class ByGet { No, Yes };

// Links an action to its handler and says whether a GET path may name it. Search and
// CategorySearch share answer_search, and only rows marked Yes are reachable by path.
struct ActionRoute {
  Action action;
  Handler handler;
  ByGet by_get;
};

// The dispatch table: every action of the protocol and its handler.
constexpr std::array action_routes = {
    ActionRoute{Action::Search, answer_search, ByGet::Yes},
    ActionRoute{Action::CategorySearch, answer_search, ByGet::No},
    ActionRoute{Action::List, answer_list, ByGet::No},
    ActionRoute{Action::Categories, answer_categories, ByGet::Yes},
    ActionRoute{Action::Part, answer_part, ByGet::Yes},
    ActionRoute{Action::Alternatives, answer_alternatives, ByGet::Yes},
    ActionRoute{Action::Health, answer_health, ByGet::Yes},
};

const ActionRoute* route_of(Action action) {
  // A linear search over action_routes; an action missing from the table gives nullptr, which the
  // POST path turns into a 404.
  auto row = std::ranges::find(action_routes, action, &ActionRoute::action);
  return row == action_routes.end() ? nullptr : &*row;
}

// The route a GET path names ("/search"), or nullptr.
const ActionRoute* get_route(std::string_view path) {
  // The path without its leading slash must be an action name, and that action's row must allow
  // GET; an action whose row says No gives a 404 here.
  if (!path.starts_with('/')) return nullptr;
  auto action = protocol::action_named(path.substr(1));
  const ActionRoute* route = action ? route_of(*action) : nullptr;
  return route != nullptr && route->by_get == ByGet::Yes ? route : nullptr;
}

http::Response answer(const ActionRoute& route, const protocol::Members& members, CatalogueStore& store,
                      const FailureLog& log) {
  // Reading the request is the same for both transports; only the members' source differs (URL
  // query or JSON body). Missing or malformed members become a 400 before any handler runs.
  auto request = protocol::read_request(route.action, members);
  if (!request) return error_reply(400, request.error());
  return route.handler(*request, store, log);
}

http::Response not_found(const http::Request& request) {
  return error_reply(404, "not found: " + util::utf8_lossy(request.method) + " " + util::utf8_lossy(request.path));
}

}  // namespace

http::Response handle_backend_request(const http::Request& request, CatalogueStore& store, const FailureLog& log) {
  if (request.method == "GET" || request.method == "HEAD") {
    // GET and HEAD route alike: "/" alone is the landing page, and any other path must name an
    // action that allows GET.
    if (request.path == "/") return landing_page(store.facts());
    const ActionRoute* route = get_route(request.path);
    if (route == nullptr) return not_found(request);
    // Members are looked up by name from the URL query through the lambda, which borrows request
    // only for the answer call.
    const protocol::QueryMembers members([&request](std::string_view name) { return request.query_param(name); });
    return answer(*route, members, store, log);
  }
  // Apart from GET and HEAD, only POST to "/" is answered. The body must be JSON that holds an
  // action, and each failure is a 400 with its message.
  if (request.method != "POST" || request.path != "/") return not_found(request);
  auto body = util::parse_json(request.body);
  if (!body) return error_reply(400, "invalid JSON: " + body.error());
  auto action = protocol::read_action(*body);
  if (!action) return error_reply(400, action.error());
  const ActionRoute* route = route_of(*action);
  if (route == nullptr) return not_found(request);
  return answer(*route, protocol::JsonMembers(*body), store, log);
}

}  // namespace derevu::catalogue
