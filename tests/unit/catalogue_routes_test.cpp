// The backend protocol of `derevu serve`, request by request, without sockets.
#include <gtest/gtest.h>

#include "catalogue/search/routes.hpp"
#include "catalogue/search/sqlite_store.hpp"
#include "protocol/actions.hpp"
#include "support/catalogue_fixtures.hpp"

namespace derevu::catalogue {
namespace {

class BackendRoutes : public ::testing::Test {
 protected:
  // The store is built once for the whole suite from the fixture parts list, and every test reads
  // the same store, so no test may change it; Origin::Sample is what makes health report "sample":
  // true and the home page say "Sample catalogue".
  static void SetUpTestSuite() {
    auto opened = SqliteStore::open_csv_text(testing::parts_list_csv(testing::fixture_parts()), "fixture",
                                             SqliteStore::Origin::Sample, 2);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // release() hands ownership to the static raw pointer, which TearDownTestSuite deletes.
    store_ = opened->release();
  }
  static void TearDownTestSuite() {
    delete store_;
    store_ = nullptr;
  }

  // Every action of the JSON protocol is a POST to "/", and the request goes straight to
  // handle_backend_request without a server or socket in between.
  static http::Response post(const std::string& body) {
    http::Request request;
    request.method = "POST";
    request.path = "/";
    request.body = body;
    return handle_backend_request(request, *store_);
  }
  // The query is passed undecoded, so the handler does its own decoding: '+' becomes a space and
  // %XX escapes become bytes, as GetRoutes relies on.
  static http::Response get(const std::string& path, const std::string& query = {}) {
    http::Request request;
    request.method = "GET";
    request.path = path;
    request.query = query;
    return handle_backend_request(request, *store_);
  }
  static util::Json json(const http::Response& r) { return util::Json::parse(r.body); }

  static SqliteStore* store_;
};

SqliteStore* BackendRoutes::store_ = nullptr;

// Returns the first header named exactly "Content-Type", compared case-sensitively; if there is
// none it returns an empty string, so a missing header fails the comparison with a readable value
// instead of crashing.
std::string content_type(const http::Response& r) {
  for (const auto& [k, v] : r.headers) {
    if (k == "Content-Type") return v;
  }
  return {};
}

// search and part echo the keyword under "query", while category_search and list echo "category";
// count is every match and shown is the number of components after the limit, so LM317 with limit
// 2 has count 3 but shows 2.
TEST_F(BackendRoutes, EachActionAnswers) {
  struct Case {
    const char* body;
    const char* label_member;  // "query" or "category"
    const char* label;
    std::uint64_t count;
    std::size_t shown;
  } cases[] = {
      {R"({"action":"search","keyword":"LM317","limit":2,"inStockOnly":false})", "query", "LM317", 3, 2},
      {R"({"action":"search","keyword":"LM317","inStockOnly":true})", "query", "LM317", 2, 2},
      {R"({"action":"category_search","keyword":"0603","category":"Resistors","limit":10,"inStockOnly":false})",
       "category", "Resistors", 2, 2},
      {R"({"action":"list","category":"Resistors","limit":3,"inStockOnly":false})", "category", "Resistors", 4, 3},
      {R"j({"action":"list","category":"Optoelectronics","subcategory":"Light Emitting Diodes (LED)","limit":10})j",
       "category", "Optoelectronics", 2, 2},
      {R"({"action":"part","partNumber":"C8734"})", "query", "C8734", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = post(c.body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(content_type(r), "application/json");
    // Parsing the body and compacting it again must give the same bytes, so the handler sends
    // compact JSON with no extra whitespace.
    EXPECT_EQ(r.body, util::compact_json(json(r)));
    util::Json answer = json(r);
    EXPECT_EQ(answer[c.label_member], c.label);
    EXPECT_EQ(answer["count"], c.count);
    ASSERT_TRUE(answer["components"].is_array());
    EXPECT_EQ(answer["components"].size(), c.shown);
    for (const auto& record : answer["components"]) {
      EXPECT_TRUE(record["stock"].is_number_integer());
      EXPECT_TRUE(record["mouser_pn"].is_string());
      EXPECT_TRUE(record["price_tiers"].is_array());
      EXPECT_TRUE(record["attributes"].is_array());
    }
  }
  // A limit of 500 is clamped to protocol::max_limit and the answer echoes the clamped value; the
  // small fixture never hits the count cap, so count_is_lower_bound stays false.
  util::Json search = json(post(R"({"action":"search","keyword":"LM317","limit":500})"));
  EXPECT_EQ(search["limit"], protocol::max_limit);
  EXPECT_EQ(search["count_is_lower_bound"], false);
  EXPECT_EQ(json(post(R"({"action":"search","keyword":"LM317"})"))["limit"], protocol::default_limit);
  // A null limit counts as an absent one, and 4294967295 is clamped instead of being rejected.
  EXPECT_EQ(json(post(R"({"action":"search","keyword":"LM317","limit":null})"))["limit"], protocol::default_limit);
  EXPECT_EQ(json(post(R"({"action":"search","keyword":"LM317","limit":4294967295})"))["limit"], protocol::max_limit);
  EXPECT_EQ(json(post(R"({"action":"search","keyword":"LM317","limit":0})"))["components"].size(), 0u);
  // An empty subcategory means no subcategory, so all 4 resistors are counted, as in the
  // unfiltered list.
  EXPECT_EQ(json(post(R"({"action":"list","category":"Resistors","subcategory":""})"))["count"], 4);
}

// The first category is Capacitors because the store orders categories by name, and GET
// /categories must return the same JSON as the categories action.
TEST_F(BackendRoutes, CategoriesAndHealth) {
  util::Json categories = json(post(R"({"action":"categories"})"));
  ASSERT_TRUE(categories["categories"].is_array());
  EXPECT_EQ(categories["count"], categories["categories"].size());
  const util::Json& first = categories["categories"][0];
  EXPECT_EQ(first["name"], "Capacitors");
  EXPECT_EQ(first["count"], 3);
  EXPECT_EQ(first["subcategories"][0]["name"], "Multilayer Ceramic Capacitors MLCC - SMD/SMT");
  EXPECT_EQ(json(get("/categories")), categories);

  // POST {"action":"health"} and GET /health must give the same answer, and the part count in it
  // comes from the fixture.
  for (const auto& r : {post(R"({"action":"health"})"), get("/health")}) {
    EXPECT_EQ(r.status, 200);
    util::Json health = json(r);
    EXPECT_EQ(health["ok"], true);
    EXPECT_EQ(health["api_reachable"], true);
    EXPECT_EQ(health["version"], DEREVU_VERSION);
    EXPECT_EQ(health["catalogue"]["parts"], testing::fixture_parts().size());
    EXPECT_EQ(health["catalogue"]["sample"], true);
    EXPECT_EQ(health["catalogue"]["source"], "fixture");
    EXPECT_TRUE(health["catalogue"]["built"].is_string());
    EXPECT_TRUE(health["catalogue"]["dump_date"].is_null());  // a CSV parts list carries no date
  }
}

// The in-stock filter keeps 2 of the 3 LM317 parts and limit=1 shows only one of them; "+" decodes
// to a space, and %CE%A9 decodes to the two UTF-8 bytes of Ω.
TEST_F(BackendRoutes, GetRoutes) {
  auto search = get("/search", "keyword=LM317&limit=1&inStockOnly=true");
  EXPECT_EQ(search.status, 200);
  EXPECT_EQ(json(search)["components"][0]["mpn"], "LM317DCYR");
  EXPECT_EQ(json(search)["count"], 2);
  EXPECT_EQ(json(get("/search", "keyword=0.1uF+0603"))["components"][0]["mouser_pn"], "C14663");
  EXPECT_EQ(json(get("/search", "keyword=10k%CE%A9"))["count"], 3);
  EXPECT_EQ(json(get("/part", "partNumber=C25804"))["components"][0]["mpn"], "0603WAF1002T5E");

  // GET / serves an HTML page rather than JSON, and the page carries the sample label and an
  // example search link.
  auto page = get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(content_type(page), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("derevu catalogue backend"), std::string::npos);
  EXPECT_NE(page.body.find("Sample catalogue"), std::string::npos);
  EXPECT_NE(page.body.find("/search?keyword="), std::string::npos);
}

// All responses are made while the table is built, before any checks run; an empty expected error
// means the case checks only the "invalid JSON: " prefix, because the rest of that message depends
// on the JSON parser.
TEST_F(BackendRoutes, BadInputGetsAClearError) {
  struct Case {
    const char* name;
    http::Response response;
    int status;
    std::string error;
  } cases[] = {
      {"not JSON", post("{nope"), 400, ""},
      {"not an object", post("[1,2]"), 400, "the request must be a JSON object with an \"action\""},
      {"no action", post("{}"), 400,
       "action is required (search, category_search, list, categories, part, alternatives or health)"},
      {"action not a string", post(R"({"action":5})"), 400,
       "action is required (search, category_search, list, categories, part, alternatives or health)"},
      {"unknown action", post(R"({"action":"drop"})"), 400,
       "unknown action \"drop\" (expected search, category_search, list, categories, part, alternatives or health)"},
      {"no keyword", post(R"({"action":"search"})"), 400, "keyword is required"},
      {"blank keyword", post(R"({"action":"search","keyword":"  "})"), 400, "keyword is required"},
      {"keyword a number", post(R"({"action":"search","keyword":5})"), 400, "keyword must be a string"},
      {"keyword an array", post(R"({"action":"search","keyword":["a"]})"), 400, "keyword must be a string"},
      {"keyword too long", post(R"({"action":"search","keyword":")" + std::string(300, 'a') + "\"}"), 400,
       "keyword is too long (at most 256 bytes)"},
      {"negative limit", post(R"({"action":"search","keyword":"a","limit":-1})"), 400,
       "limit must be a whole number, 0 or more"},
      {"fractional limit", post(R"({"action":"search","keyword":"a","limit":2.5})"), 400,
       "limit must be a whole number, 0 or more"},
      {"limit as text", post(R"({"action":"search","keyword":"a","limit":"10"})"), 400,
       "limit must be a whole number, 0 or more"},
      {"in-stock as text", post(R"({"action":"search","keyword":"a","inStockOnly":"yes"})"), 400,
       "inStockOnly must be true or false"},
      {"category search without category", post(R"({"action":"category_search","keyword":"a"})"), 400,
       "category is required"},
      {"list with a number category", post(R"({"action":"list","category":7})"), 400, "category must be a string"},
      {"list with an object subcategory", post(R"({"action":"list","category":"R","subcategory":{}})"), 400,
       "subcategory must be a string"},
      {"part without number", post(R"({"action":"part"})"), 400, "partNumber is required"},
      {"unknown part", post(R"({"action":"part","partNumber":"C1"})"), 404, "no part C1 in the catalogue"},
      {"GET limit not a number", get("/search", "keyword=a&limit=ten"), 400, "limit must be a whole number, 0 or more"},
      {"GET negative limit", get("/search", "keyword=a&limit=-3"), 400, "limit must be a whole number, 0 or more"},
      {"GET in-stock flag", get("/search", "keyword=a&inStockOnly=maybe"), 400, "inStockOnly must be true or false"},
      {"GET without keyword", get("/search"), 400, "keyword is required"},
      {"GET bad UTF-8", get("/search", "keyword=%FF"), 400, "keyword must be UTF-8 text"},
      {"unknown route", get("/admin"), 404, "not found: GET /admin"},
      {"POST elsewhere", handle_backend_request({"POST", "/search", "", {}, "{}", ""}, *store_), 404,
       "not found: POST /search"},
      {"other method", handle_backend_request({"DELETE", "/", "", {}, "", ""}, *store_), 404, "not found: DELETE /"},
  };
  // Whatever the failure, the reply is JSON with a string "error"; status 400 is for bad input,
  // and 404 is for an unknown part or for any method and path other than POST /, GET /, /search,
  // /part, /categories and /health.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.response.status, c.status);
    EXPECT_EQ(content_type(c.response), "application/json");
    util::Json body = util::Json::parse(c.response.body);
    ASSERT_TRUE(body["error"].is_string());
    if (c.error.empty()) {
      EXPECT_TRUE(body["error"].get<std::string>().starts_with("invalid JSON: ")) << body["error"];
    } else {
      EXPECT_EQ(body["error"], c.error);
    }
  }
}

// A store whose every query fails, as a broken disk would make it.
class BrokenStore final : public CatalogueStore {
 public:
  // facts() and categories() return default-constructed members, so that only the query methods
  // fail.
  const CatalogueFacts& facts() const override { return facts_; }
  const std::vector<CategoryEntry>& categories() const override { return categories_; }
  // Each query method returns the same error text, which the failure test expects to find in the
  // log.
  std::expected<Matches, std::string> search(const SearchRequest&) override {
    return std::unexpected("disk I/O error");
  }
  std::expected<Matches, std::string> list(const ListRequest&) override { return std::unexpected("disk I/O error"); }
  std::expected<std::optional<PartRecord>, std::string> part(std::string_view) override {
    return std::unexpected("disk I/O error");
  }
  std::expected<Alternatives, std::string> alternatives(const AlternativesRequest&) override {
    return std::unexpected("disk I/O error");
  }

 private:
  CatalogueFacts facts_;
  std::vector<CategoryEntry> categories_;
};

// The third argument of handle_backend_request receives log lines: the store's own error is logged
// exactly once, and the client gets a generic 500 body with nothing of it.
TEST(BackendRoutesFailure, StoreFailuresStayInTheLog) {
  BrokenStore store;
  std::vector<std::string> logged;
  http::Request request{"POST", "/", "", {}, R"({"action":"search","keyword":"x"})", ""};
  auto r = handle_backend_request(request, store, [&](std::string_view s) { logged.emplace_back(s); });
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"catalogue query failed"})");
  EXPECT_EQ(logged, (std::vector<std::string>{"disk I/O error"}));
}

}  // namespace
}  // namespace derevu::catalogue
