#include "catalogue/search/routes.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "catalogue/params.hpp"
#include "catalogue/pricing.hpp"
#include "catalogue/search/freshness.hpp"
#include "http/replies.hpp"
#include "util/strings.hpp"

namespace derevu::catalogue {

using http::error_reply;
using http::json_reply;

namespace {

struct BadRequest {
  int status = 400;
  std::string message;
};

template <typename T>
using Checked = std::expected<T, BadRequest>;

http::Response store_failure(const std::string& detail, const FailureLog& log) {
  if (log) log(detail);
  return error_reply(500, "catalogue query failed");
}

BadRequest bad(std::string message) { return BadRequest{400, std::move(message)}; }

http::Response refuse(const BadRequest& why) { return error_reply(why.status, why.message); }

// The parameters of one request, whichever way they came (JSON body or URL query).
class Params {
 public:
  virtual ~Params() = default;
  virtual Checked<std::optional<std::string>> text(const char* name) const = 0;
  virtual Checked<std::optional<std::uint64_t>> whole(const char* name) const = 0;
  virtual Checked<std::optional<bool>> flag(const char* name) const = 0;
  /// A list of texts: a JSON array of strings, or one text of comma-separated items.
  virtual Checked<std::optional<std::vector<std::string>>> texts(const char* name) const = 0;
};

// Items of a comma-separated text, trimmed, empty ones dropped.
std::vector<std::string> comma_items(std::string_view text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t comma = text.find(',', from);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view item = text.substr(from, comma - from);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) out.emplace_back(item);
    from = comma + 1;
  }
  return out;
}

class JsonParams final : public Params {
 public:
  explicit JsonParams(const util::Json& body) : body_(body) {}
  Checked<std::optional<std::string>> text(const char* name) const override {
    auto it = body_.find(name);
    if (it == body_.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return std::unexpected(bad(std::string(name) + " must be a string"));
    return std::optional<std::string>(it->get<std::string>());
  }
  Checked<std::optional<std::uint64_t>> whole(const char* name) const override {
    auto it = body_.find(name);
    if (it == body_.end() || it->is_null()) return std::optional<std::uint64_t>();
    if (it->is_number_unsigned()) return std::optional<std::uint64_t>(it->get<std::uint64_t>());
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      return std::optional<std::uint64_t>(static_cast<std::uint64_t>(it->get<std::int64_t>()));
    }
    return std::unexpected(bad(std::string(name) + " must be a whole number, 0 or more"));
  }
  Checked<std::optional<bool>> flag(const char* name) const override {
    auto it = body_.find(name);
    if (it == body_.end() || it->is_null()) return std::optional<bool>();
    if (!it->is_boolean()) return std::unexpected(bad(std::string(name) + " must be true or false"));
    return std::optional<bool>(it->get<bool>());
  }
  Checked<std::optional<std::vector<std::string>>> texts(const char* name) const override {
    auto it = body_.find(name);
    if (it == body_.end() || it->is_null()) return std::optional<std::vector<std::string>>();
    if (it->is_string()) return std::optional<std::vector<std::string>>(comma_items(it->get<std::string>()));
    if (!it->is_array()) return std::unexpected(bad(std::string(name) + " must be a list of strings"));
    std::vector<std::string> items;
    for (const auto& item : *it) {
      if (!item.is_string()) return std::unexpected(bad(std::string(name) + " must be a list of strings"));
      items.push_back(item.get<std::string>());
    }
    return std::optional<std::vector<std::string>>(std::move(items));
  }

 private:
  const util::Json& body_;
};

class QueryParams final : public Params {
 public:
  explicit QueryParams(const http::Request& request) : request_(request) {}
  Checked<std::optional<std::string>> text(const char* name) const override {
    auto value = request_.query_param(name);
    if (value && !util::is_valid_utf8(*value)) return std::unexpected(bad(std::string(name) + " must be UTF-8 text"));
    return value;
  }
  Checked<std::optional<std::uint64_t>> whole(const char* name) const override {
    auto value = request_.query_param(name);
    if (!value || value->empty()) return std::optional<std::uint64_t>();
    auto number = util::parse_decimal(*value, UINT64_MAX);
    if (!number) return std::unexpected(bad(std::string(name) + " must be a whole number, 0 or more"));
    return std::optional<std::uint64_t>(*number);
  }
  Checked<std::optional<bool>> flag(const char* name) const override {
    auto value = request_.query_param(name);
    if (!value || value->empty()) return std::optional<bool>();
    if (*value == "true" || *value == "1") return std::optional<bool>(true);
    if (*value == "false" || *value == "0") return std::optional<bool>(false);
    return std::unexpected(bad(std::string(name) + " must be true or false"));
  }
  Checked<std::optional<std::vector<std::string>>> texts(const char* name) const override {
    auto value = text(name);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::optional<std::vector<std::string>>();
    return std::optional<std::vector<std::string>>(comma_items(**value));
  }

 private:
  const http::Request& request_;
};

// A text member that must be present and hold more than white space.
Checked<std::string> required_text(const Params& params, const char* name) {
  auto value = params.text(name);
  if (!value) return std::unexpected(value.error());
  if (!*value || util::trim_unicode_space(**value).empty())
    return std::unexpected(bad(std::string(name) + " is required"));
  if ((*value)->size() > 256) return std::unexpected(bad(std::string(name) + " is too long (at most 256 bytes)"));
  return **value;
}

struct Paging {
  std::uint32_t limit = default_limit;
  bool in_stock_only = false;
};

Checked<Paging> paging(const Params& params) {
  Paging p;
  auto limit = params.whole("limit");
  if (!limit) return std::unexpected(limit.error());
  if (*limit) p.limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(**limit, max_limit));
  auto stock = params.flag("inStockOnly");
  if (!stock) return std::unexpected(stock.error());
  p.in_stock_only = stock->value_or(false);
  return p;
}

/// The largest quantity a request may price.
constexpr std::uint64_t max_quantity = 1000000000;

Checked<std::optional<std::set<LibraryType>>> library_types(const Params& params) {
  auto items = params.texts("libraryTypes");
  if (!items) return std::unexpected(items.error());
  if (!*items) return std::optional<std::set<LibraryType>>();
  std::set<LibraryType> types;
  for (const auto& item : **items) {
    std::string key = util::lower_ascii(util::trim_unicode_space(item));
    if (key == "basic") {
      types.insert(LibraryType::Basic);
    } else if (key == "preferred") {
      types.insert(LibraryType::Preferred);
    } else if (key == "extended") {
      types.insert(LibraryType::Extended);
    } else {
      return std::unexpected(
          bad("libraryTypes: \"" + util::utf8_lossy(item) + "\" is not Basic, Preferred or Extended"));
    }
  }
  if (types.empty()) return std::unexpected(bad("libraryTypes must name at least one of Basic, Preferred, Extended"));
  return std::optional<std::set<LibraryType>>(std::move(types));
}

// The optional members that narrow, price and order an answer: libraryTypes, quantity, sort.
Checked<Refinement> refinement(const Params& params) {
  Refinement r;
  auto types = library_types(params);
  if (!types) return std::unexpected(types.error());
  r.library_types = std::move(*types);
  auto quantity = params.whole("quantity");
  if (!quantity) return std::unexpected(bad("quantity must be a whole number, 1 or more"));
  if (*quantity) {
    if (**quantity == 0) return std::unexpected(bad("quantity must be 1 or more"));
    if (**quantity > max_quantity) return std::unexpected(bad("quantity is too large (at most 1000000000)"));
    r.quantity = static_cast<std::int64_t>(**quantity);
  }
  auto sort = params.text("sort");
  if (!sort) return std::unexpected(sort.error());
  if (*sort) {
    if (**sort == "price") {
      r.sort = SortOrder::Price;
    } else if (**sort != "stock") {
      return std::unexpected(bad("sort must be \"stock\" or \"price\""));
    }
  }
  return r;
}

// A component record with the parameters read from it (so that people and agents can check what
// was understood), and its order at the requested quantity.
util::Json record_json(const PartRecord& part, const Refinement& refine) {
  util::Json record = component_json(part);
  record["parameters"] = parameters_json(read_parameters(part));
  if (refine.quantity || refine.sort == SortOrder::Price) {
    OrderTerms terms = order_terms(part);
    auto price = price_order(part.prices, part.library_type, terms, refine.quantity.value_or(1));
    record["order"] = price ? order_json(*price, terms) : util::Json(nullptr);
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
  if (!refine.filters.empty()) {
    util::Json filters = util::Json::array();
    for (const auto& f : refine.filters) filters.push_back(filter_json(f));
    answer["filters"] = filters;
  }
  if (refine.library_types) {
    util::Json types = util::Json::array();
    for (auto t : *refine.library_types) types.push_back(library_type_name(t));
    answer["libraryTypes"] = types;
  }
  if (refine.quantity) answer["quantity"] = *refine.quantity;
  if (refine.sort == SortOrder::Price) {
    answer["sort"] = "price";
    answer["sort_is_partial"] = matches.sort_is_partial;
  }
  return answer;
}

// Where a search looks: the whole catalogue, or the category the request names.
enum class Scope { Everywhere, InCategory };

http::Response do_search(const Params& params, CatalogueStore& store, Scope scope, const FailureLog& log) {
  auto keyword = required_text(params, "keyword");
  if (!keyword) return refuse(keyword.error());
  SearchRequest request;
  request.keyword = *keyword;
  if (scope == Scope::InCategory) {
    auto category = required_text(params, "category");
    if (!category) return refuse(category.error());
    request.category = *category;
  }
  auto p = paging(params);
  if (!p) return refuse(p.error());
  request.limit = p->limit;
  request.in_stock_only = p->in_stock_only;
  auto refine = refinement(params);
  if (!refine) return refuse(refine.error());
  auto split = parse_keyword_filters(*keyword);
  if (!split) return error_reply(400, split.error());
  for (const auto& filter : split->filters) {
    if (filter.words.empty() || !filter.param) continue;
    if (auto fault = unknown_word(filter, store.known_words(*filter.param))) return error_reply(400, *fault);
  }
  request.keyword = std::move(split->rest);
  refine->filters = std::move(split->filters);
  request.refine = std::move(*refine);
  auto matches = store.search(request);
  if (!matches) return store_failure(matches.error(), log);
  util::Json answer = matches_answer(*matches, request.limit, request.refine);
  answer["query"] = *keyword;
  if (request.category) answer["category"] = *request.category;
  return json_reply(200, answer);
}

http::Response do_list(const Params& params, CatalogueStore& store, const FailureLog& log) {
  auto category = required_text(params, "category");
  if (!category) return refuse(category.error());
  auto subcategory = params.text("subcategory");
  if (!subcategory) return refuse(subcategory.error());
  auto p = paging(params);
  if (!p) return refuse(p.error());
  auto refine = refinement(params);
  if (!refine) return refuse(refine.error());
  ListRequest request{*category, std::nullopt, p->limit, p->in_stock_only, std::move(*refine)};
  if (*subcategory && !util::trim_unicode_space(**subcategory).empty()) request.subcategory = **subcategory;
  auto matches = store.list(request);
  if (!matches) return store_failure(matches.error(), log);
  util::Json answer = matches_answer(*matches, request.limit, request.refine);
  answer["category"] = request.category;
  if (request.subcategory) answer["subcategory"] = *request.subcategory;
  return json_reply(200, answer);
}

http::Response do_categories(CatalogueStore& store) {
  util::Json tops = util::Json::array();
  const auto& table = store.categories();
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
  return json_reply(200, util::Json{{"categories", std::move(tops)}, {"count", n}});
}

http::Response do_part(const Params& params, CatalogueStore& store, const FailureLog& log) {
  auto number = required_text(params, "partNumber");
  if (!number) return refuse(number.error());
  const std::string wanted(util::trim_unicode_space(*number));
  auto part = store.part(wanted);
  if (!part) return store_failure(part.error(), log);
  if (!*part) return error_reply(404, "no part " + wanted + " in the catalogue");
  return json_reply(200, util::Json{{"components", util::Json::array({record_json(**part, Refinement{})})},
                                    {"count", 1},
                                    {"query", *number}});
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
    if (a == nullptr || b == nullptr || a->text == b->text) continue;
    out[std::string(parameter_info(p).name)] =
        util::Json{{"original", parameter_json(*a)}, {"this", parameter_json(*b)}};
  }
  if (part.library_type != original.library_type) {
    out["library_type"] = util::Json{{"original", library_type_name(original.library_type)},
                                     {"this", library_type_name(part.library_type)}};
  }
  return out;
}

http::Response do_alternatives(const Params& params, CatalogueStore& store, const FailureLog& log) {
  auto number = required_text(params, "partNumber");
  if (!number) return refuse(number.error());
  auto p = paging(params);
  if (!p) return refuse(p.error());
  auto refine = refinement(params);
  if (!refine) return refuse(refine.error());
  if (refine->sort == SortOrder::Price) {
    return error_reply(400, "alternatives come Basic and Preferred first, then by stock; sort is not taken here");
  }
  const std::string wanted(util::trim_unicode_space(*number));
  AlternativesRequest request{wanted, p->limit, p->in_stock_only, refine->library_types};
  auto found = store.alternatives(request);
  if (!found) return store_failure(found.error(), log);
  if (!found->original) return error_reply(404, "no part " + wanted + " in the catalogue");
  const PartRecord& original = *found->original;
  const Parameters theirs = read_parameters(original);
  util::Json components = util::Json::array();
  for (const auto& part : found->matches.parts) {
    util::Json record = record_json(part, *refine);
    record["differences"] = differences(original, theirs, part, found->compared);
    components.push_back(std::move(record));
  }
  util::Json compared = util::Json::array();
  for (Param c : found->compared) compared.push_back(parameter_info(c).name);
  util::Json answer = matches_answer(found->matches, request.limit, *refine);
  answer["components"] = std::move(components);
  answer["query"] = *number;
  answer["part"] = record_json(original, *refine);
  answer["compared"] = std::move(compared);
  if (!found->reason.empty()) answer["reason"] = found->reason;
  return json_reply(200, answer);
}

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
(<code>partNumber</code>), <code>alternatives</code> (<code>partNumber</code>) or <code>health</code>.
<code>limit</code> defaults to 10 and is capped at 100. Searches and lists also take <code>libraryTypes</code>
(<code>["Basic","Preferred"]</code>), <code>quantity</code> (prices at that quantity) and <code>sort</code>
(<code>"price"</code>), and a keyword may hold comparisons: <code>100nF 0402 &gt;=25V</code>,
<code>vds&gt;=30V</code>, <code>4.7uF..22uF</code>.</p>
<form action="/search" method="get"><input name="keyword" placeholder="LM317, C25804, 10k 0603" autofocus>
<input name="limit" type="hidden" value="10"><button>Search</button></form>
</body></html>
)";
  http::Response response;
  response.status = 200;
  response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  response.body = std::move(page);
  return response;
}

}  // namespace

util::Json health_document(const CatalogueFacts& facts) {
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

http::Response handle_backend_request(const http::Request& request, CatalogueStore& store, const FailureLog& log) {
  const std::string& path = request.path;
  if (request.method == "GET" || request.method == "HEAD") {
    QueryParams params(request);
    if (path == "/") return landing_page(store.facts());
    if (path == "/health") return json_reply(200, health_document(store.facts()));
    if (path == "/search") return do_search(params, store, Scope::Everywhere, log);
    if (path == "/part") return do_part(params, store, log);
    if (path == "/categories") return do_categories(store);
    if (path == "/alternatives") return do_alternatives(params, store, log);
  }
  if (request.method == "POST" && path == "/") {
    auto body = util::parse_json(request.body);
    if (!body) return error_reply(400, "invalid JSON: " + body.error());
    if (!body->is_object()) return error_reply(400, "the request must be a JSON object with an \"action\"");
    auto action = body->find("action");
    if (action == body->end() || !action->is_string()) {
      return error_reply(
          400, "action is required (search, category_search, list, categories, part, alternatives or health)");
    }
    JsonParams params(*body);
    const std::string& name = action->get_ref<const std::string&>();
    if (name == "search") return do_search(params, store, Scope::Everywhere, log);
    if (name == "category_search") return do_search(params, store, Scope::InCategory, log);
    if (name == "list") return do_list(params, store, log);
    if (name == "categories") return do_categories(store);
    if (name == "part") return do_part(params, store, log);
    if (name == "alternatives") return do_alternatives(params, store, log);
    if (name == "health") return json_reply(200, health_document(store.facts()));
    return error_reply(400, "unknown action \"" + util::utf8_lossy(name) +
                                "\" (expected search, category_search, list, categories, part, alternatives or "
                                "health)");
  }
  return error_reply(404, "not found: " + util::utf8_lossy(request.method) + " " + util::utf8_lossy(path));
}

}  // namespace derevu::catalogue
