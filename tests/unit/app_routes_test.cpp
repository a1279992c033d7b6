// The app server's request handling driven directly: guard, dispatch table, reply forms and routes,
// with the backend and the shutdown replaced by recording fakes.
#include <gtest/gtest.h>

#include "app/routes.hpp"
#include "assets/assets.hpp"

namespace derevu::app {
namespace {

// These are the only two font faces served; the dispatch and reply-form tests check that other
// faces and methods are refused.
constexpr const char* font_500 = "/fonts/familjen-grotesk/familjen-grotesk-latin-500-normal.woff2";
constexpr const char* font_600 = "/fonts/familjen-grotesk/familjen-grotesk-latin-600-normal.woff2";

// A request as the server hands it over, from a client on this machine unless `peer` says otherwise.
http::Request make(std::string method, std::string path, std::string body = {},
                   std::vector<std::pair<std::string, std::string>> headers = {}, std::string peer = "127.0.0.1") {
  // The peer defaults to loopback, so only tests that pass another peer reach the refusals
  // reserved for other machines.
  http::Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.body = std::move(body);
  r.headers = std::move(headers);
  r.peer = std::move(peer);
  return r;
}

util::Json body_of(const http::Response& reply) {
  // A body that is not JSON becomes a string naming it, so a comparison with the expected JSON
  // fails and shows what came back instead of throwing.
  auto parsed = util::parse_json(reply.body);
  return parsed ? *parsed : util::Json("<not JSON: " + reply.body + ">");
}

std::string header_of(const http::Response& reply, std::string_view name) {
  std::string found;
  int count = 0;
  for (const auto& [k, v] : reply.headers) {
    // Header names are compared exactly, case included. Seeing the same header twice fails the
    // test, and the last value is returned.
    if (k == name) found = v, ++count;
  }
  EXPECT_LE(count, 1) << name;
  return found;
}

// A server state with a scripted backend that records what it was sent.
class Routes : public ::testing::Test {
 protected:
  explicit Routes(bool dev = false) : state_("http://backend.test", dev) {
    // Each fake records what it sees. post_action checks the backend base, appends every action to
    // sent_ and answers with answer_, which tests change between requests.
    edges_.post_action = [this](std::string_view base,
                                const util::Json& action) -> std::expected<util::Json, std::string> {
      EXPECT_EQ(base, "http://backend.test");
      sent_.push_back(action);
      return answer_;
    };
    edges_.get_health = [this](std::string_view) { return health_; };
    // Counts calls and replies as the real shutdown edge would, so tests can tell whether a
    // refused request still reached it.
    edges_.shutdown = [this] {
      ++shutdowns_;
      return http::json_reply(200, util::Json{{"ok", true}, {"shutdown", true}});
    };
  }

  http::Response send(std::string method, std::string path, std::string body = {},
                      std::vector<std::pair<std::string, std::string>> headers = {}) {
    // Goes through respond, which includes the guard as well as dispatch. The Guard and Dispatch
    // tests call admit and route_for on their own instead.
    return respond(state_, make(std::move(method), std::move(path), std::move(body), std::move(headers)), edges_);
  }

  AppState state_;
  AppEdges edges_;
  // The default backend answer has no components and a count of 0; tests replace it to script
  // failures.
  std::expected<util::Json, std::string> answer_ = util::Json{{"components", util::Json::array()}, {"count", 0}};
  std::expected<util::Json, std::string> health_ = util::Json{{"ok", true}};
  std::vector<util::Json> sent_;
  int shutdowns_ = 0;
};

class DevRoutes : public Routes {
 protected:
  // Turns on developer mode, which is what makes the eval rows exist.
  DevRoutes() : Routes(true) {}
};

TEST(Dispatch, TheTableInOrder) {
  struct Case {
    const char* method;
    const char* path;
    bool dev;
    std::string_view expected;  ///< the row's name; empty for no row
  };
  // An empty expectation means route_for returns null. Note that /eval/ with an empty id still
  // counts as a poll, and POST /eval/result counts as a result; every other near miss finds no
  // row.
  const Case cases[] = {
      {"GET", "/", false, "page"},
      {"GET", "/index.html", false, "page"},
      {"GET", "/favicon.svg", false, "icon"},
      {"GET", "/fonts/familjen-grotesk/familjen-grotesk-latin-500-normal.woff2", false, "font"},
      {"GET", "/fonts/familjen-grotesk/familjen-grotesk-latin-600-normal.woff2", false, "font"},
      {"GET", "/state", false, "state"},
      {"GET", "/categories", false, "categories"},
      {"GET", "/backend-health", false, "backend-health"},
      {"GET", "/console", false, "console-read"},
      {"POST", "/search", false, "search"},
      {"POST", "/list", false, "list"},
      {"POST", "/category-search", false, "category-search"},
      {"POST", "/alternatives", false, "alternatives"},
      {"POST", "/console", false, "console-append"},
      {"POST", "/shutdown", false, "shutdown"},
      {"DELETE", "/console", false, "console-clear"},
      {"GET", "/eval/pending", true, "eval-pending"},
      {"GET", "/eval/ev12ab", true, "eval-poll"},
      {"GET", "/eval/", true, "eval-poll"},
      {"POST", "/eval", true, "eval-submit"},
      {"POST", "/eval/ev1/result", true, "eval-result"},
      {"POST", "/eval/result", true, "eval-result"},
      // Developer rows do not exist outside developer mode.
      {"GET", "/eval/pending", false, ""},
      {"GET", "/eval/ev1", false, ""},
      {"POST", "/eval", false, ""},
      {"POST", "/eval/ev1/result", false, ""},
      // Exact texts: case, trailing slash, encoding, method.
      {"GET", "/State", false, ""},
      {"GET", "/state/", false, ""},
      {"GET", "/%73tate", false, ""},
      {"GET", "//state", false, ""},
      {"GET", "/index.htm", false, ""},
      {"get", "/state", false, ""},
      {"HEAD", "/", false, ""},
      {"GET", "/search", false, ""},
      {"POST", "/state", false, ""},
      {"PUT", "/console", false, ""},
      {"PATCH", "/console", false, ""},
      {"BREW", "/pot", false, ""},
      {"GET", "/shutdown", false, ""},
      {"POST", "/eval/", true, ""},
      {"POST", "/eval/x/results", true, ""},
      {"GET", "/evalx", true, ""},
      // Only the faces the page asks for, only by GET.
      {"GET", "/fonts/", false, ""},
      {"GET", "/fonts/familjen-grotesk/familjen-grotesk-latin-700-normal.woff2", false, ""},
      {"GET", "/fonts/satoshi/satoshi-400-normal.woff2", false, ""},
      {"POST", "/fonts/familjen-grotesk/familjen-grotesk-latin-600-normal.woff2", false, ""},
      {"GET", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + (c.dev ? " (dev)" : ""));
    // Matching is done on the exact method and path texts: case, a trailing slash, percent
    // escapes, a doubled slash or lower-case "get" each find no row.
    const Route* row = route_for(c.method, c.path, c.dev);
    // Null is mapped to empty text so that found and not-found rows compare as one string.
    EXPECT_EQ(row == nullptr ? "" : row->name, c.expected);
  }
}

TEST(CrossSite, RefusesOnlyWhatABrowserMarksAsAnotherSite) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    Headers headers;
    bool refused;
  };
  // With Sec-Fetch-Site present, only the exact values same-origin and none pass. Without it,
  // Origin must match Host in scheme, host (case ignored) and port, with http taken as port 80. A
  // request with no Origin passes, and a path after the origin is ignored.
  const Case cases[] = {
      {"no browser headers (curl, agents)", {{"Host", "127.0.0.1:8892"}}, false},
      {"no headers at all", {}, false},
      {"fetch from the page itself", {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://127.0.0.1:8892"}}, false},
      {"typed into the address bar", {{"Sec-Fetch-Site", "none"}}, false},
      {"another site", {{"Sec-Fetch-Site", "cross-site"}}, true},
      {"another port of the same host", {{"Sec-Fetch-Site", "same-site"}}, true},
      {"odd value", {{"Sec-Fetch-Site", "Same-Origin"}}, true},
      {"same-origin behind a proxy that rewrites Host",
       {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "https://ide.example"}, {"Host", "127.0.0.1:8892"}},
       false},
      {"Sec-Fetch-Site wins over a matching Origin",
       {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "http://127.0.0.1:8892"}, {"Host", "127.0.0.1:8892"}},
       true},
      {"old browser, same origin", {{"Origin", "http://127.0.0.1:8892"}, {"Host", "127.0.0.1:8892"}}, false},
      {"old browser, host differs in case", {{"Origin", "http://LOCALHOST:8892"}, {"Host", "localhost:8892"}}, false},
      {"old browser, other host", {{"Origin", "http://evil.example"}, {"Host", "127.0.0.1:8892"}}, true},
      {"old browser, other port", {{"Origin", "http://127.0.0.1:9000"}, {"Host", "127.0.0.1:8892"}}, true},
      {"old browser, default ports", {{"Origin", "http://example"}, {"Host", "example:80"}}, false},
      {"old browser, https origin of a plain-http host", {{"Origin", "https://example"}, {"Host", "example"}}, true},
      {"old browser, https vs explicit 80", {{"Origin", "https://example"}, {"Host", "example:80"}}, true},
      {"old browser, https on the same port", {{"Origin", "https://127.0.0.1:8892"}, {"Host", "127.0.0.1:8892"}}, true},
      {"old browser, origin with a path", {{"Origin", "http://127.0.0.1:8892/x"}, {"Host", "127.0.0.1:8892"}}, false},
      {"old browser, IPv6", {{"Origin", "http://[::1]:8892"}, {"Host", "[::1]:8892"}}, false},
      {"old browser, IPv6 other port", {{"Origin", "http://[::1]:1"}, {"Host", "[::1]:8892"}}, true},
      {"opaque origin", {{"Origin", "null"}, {"Host", "127.0.0.1:8892"}}, true},
      {"Origin without Host", {{"Origin", "http://127.0.0.1:8892"}}, true},
      {"unknown scheme", {{"Origin", "file://127.0.0.1:8892"}, {"Host", "127.0.0.1:8892"}}, true},
      {"header names are case-insensitive", {{"sec-fetch-site", "cross-site"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The method and path are the same in every case, so only the headers vary.
    EXPECT_EQ(is_cross_site(make("POST", "/shutdown", "", c.headers)), c.refused);
  }
}

TEST(AllowedHosts, NamesAreCheckedAndNormalised) {
  // Names are lower-cased and lose one trailing dot, so "box." becomes box; an empty list gives an
  // empty result.
  EXPECT_EQ(*allowed_host_names({"Parts.LAN", "box.", "x"}), (std::vector<std::string>{"parts.lan", "box", "x"}));
  EXPECT_TRUE(allowed_host_names({})->empty());
  // One bad entry anywhere fails the whole list, and the error names that entry. An address in
  // brackets, a port, a scheme, a path, a user part or a space each count as bad.
  for (const char* bad :
       {"", "parts.lan:8892", "http://parts.lan", "parts.lan/app", "user@parts.lan", "[::1]", "a b"}) {
    SCOPED_TRACE(bad);
    auto names = allowed_host_names({"ok.lan", bad});
    ASSERT_FALSE(names);
    EXPECT_EQ(names.error(),
              "--allowed-host " + std::string(bad) + ": give a host name alone, without scheme, port or path");
  }
}

TEST(AllowedHosts, TheProxyAddsItsHostAndOrigin) {
  // The proxy URL's host, lower-cased, joins the allowed names. Its origin is kept with the port
  // written out, so https with no port becomes :443.
  auto policy = access_policy({"parts.lan"}, "https://8892-WS.proxy.dev/absproxy/8892/");
  EXPECT_EQ(policy.allowed_hosts, (std::vector<std::string>{"parts.lan", "8892-ws.proxy.dev"}));
  EXPECT_EQ(policy.proxy_origin, "https://8892-ws.proxy.dev:443");
  // An IP-literal proxy adds no name, since such literals pass the Host check anyway, but its
  // origin is still kept. An empty URL gives an empty origin, and nullopt leaves the names as
  // given.
  EXPECT_EQ(access_policy({}, "http://[::1]:9000/").allowed_hosts, std::vector<std::string>{});
  EXPECT_EQ(access_policy({}, "http://[::1]:9000/").proxy_origin, "http://[::1]:9000");
  EXPECT_EQ(access_policy({}, "").proxy_origin, "");
  EXPECT_EQ(access_policy({"a"}, std::nullopt).allowed_hosts, std::vector<std::string>{"a"});
}

// The decision on a request's head: Host x Origin x Sec-Fetch-Site x method and path x peer.
TEST(Guard, TheHeadDecidesBeforeAnyRoute) {
  // Developer mode is on so the eval rows exist; parts.lan is allowed, and so is the proxy's host.
  AppState state("http://backend.test", true, access_policy({"parts.lan"}, "https://8892-ws.proxy.dev/absproxy/8892/"));
  const std::string host_refused =
      R"x({"error":"host not allowed (start the app with --allowed-host NAME to accept it)"})x";
  const std::string cross_site = R"({"error":"cross-origin request refused"})";
  const std::string machine_only = R"({"error":"allowed only from this machine"})";
  // admit returns no reply for an admitted request; 0 stands for that in the status column.
  constexpr int admitted = 0;
  struct Case {
    const char* name;
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> fetch_site;
    std::string method, path;
    std::string peer;
    int status;
    std::string body;  // expected reply body when refused; empty: only the status is compared
  };
  const Case cases[] = {
      // Host: IP literals, localhost and the allowed names pass; any other name is refused first.
      {"curl on loopback", "127.0.0.1:8892", {}, {}, "POST", "/shutdown", "127.0.0.1", admitted, ""},
      {"localhost", "localhost:8892", {}, {}, "GET", "/state", "127.0.0.1", admitted, ""},
      {"name under .localhost", "app.localhost:8892", {}, {}, "GET", "/state", "127.0.0.1", admitted, ""},
      {"localhost in capitals with a trailing dot",
       "LOCALHOST.:8892",
       {},
       {},
       "GET",
       "/state",
       "127.0.0.1",
       admitted,
       ""},
      {"IPv6 literal", "[::1]:8892", {}, {}, "GET", "/state", "::1", admitted, ""},
      {"another machine's IP literal", "192.168.1.5:8892", {}, {}, "GET", "/state", "192.168.1.7", admitted, ""},
      {"no Host (HTTP/1.0)", {}, {}, {}, "GET", "/state", "127.0.0.1", admitted, ""},
      {"allowed name", "parts.lan", {}, {}, "GET", "/state", "127.0.0.1", admitted, ""},
      {"allowed name, any case and port", "PARTS.LAN:443", {}, {}, "GET", "/state", "127.0.0.1", admitted, ""},
      {"the proxy's host", "8892-ws.proxy.dev", {}, {}, "GET", "/state", "127.0.0.1", admitted, ""},
      {"rebinding: same-origin to another name",
       "attacker.example:8892",
       {},
       "same-origin",
       "GET",
       "/console",
       "127.0.0.1",
       403,
       host_refused},
      {"rebinding: the developer channel", "attacker.example:8892", "http://attacker.example:8892", "same-origin",
       "POST", "/eval", "127.0.0.1", 403, host_refused},
      {"rebinding: shutdown", "attacker.example:8892", {}, {}, "POST", "/shutdown", "127.0.0.1", 403, host_refused},
      {"rebinding: even the page", "attacker.example:8892", {}, "none", "GET", "/", "127.0.0.1", 403, host_refused},
      {"rebinding: unknown route", "attacker.example", {}, {}, "BREW", "/x", "127.0.0.1", 403, host_refused},
      {"a name that starts like localhost",
       "localhost.attacker.example",
       {},
       {},
       "GET",
       "/state",
       "127.0.0.1",
       403,
       host_refused},
      {"a name that starts like an address",
       "127.0.0.1.attacker.example",
       {},
       {},
       "GET",
       "/state",
       "127.0.0.1",
       403,
       host_refused},
      {"user part before an address", "evil@127.0.0.1", {}, {}, "GET", "/state", "127.0.0.1", 403, host_refused},
      {"another name of the allowed one", "other.lan", {}, {}, "GET", "/state", "127.0.0.1", 403, host_refused},
      {"empty Host", "", {}, {}, "GET", "/state", "127.0.0.1", 403, host_refused},
      {"brackets around a name", "[localhost]:8892", {}, {}, "GET", "/state", "127.0.0.1", 403, host_refused},
      {"the Host check comes before the cross-site one", "attacker.example", "http://evil.example", "cross-site", "GET",
       "/state", "127.0.0.1", 403, host_refused},
      // Origin (without Sec-Fetch-Site): scheme, host and port must be the app's own.
      {"old browser, own origin",
       "127.0.0.1:8892",
       "http://127.0.0.1:8892",
       {},
       "POST",
       "/search",
       "127.0.0.1",
       admitted,
       ""},
      {"old browser, https scheme",
       "127.0.0.1:8892",
       "https://127.0.0.1:8892",
       {},
       "POST",
       "/search",
       "127.0.0.1",
       403,
       cross_site},
      {"old browser, other port",
       "127.0.0.1:8892",
       "http://127.0.0.1:9000",
       {},
       "POST",
       "/search",
       "127.0.0.1",
       403,
       cross_site},
      {"old browser, through the proxy",
       "127.0.0.1:8892",
       "https://8892-ws.proxy.dev",
       {},
       "POST",
       "/search",
       "127.0.0.1",
       admitted,
       ""},
      {"old browser, the proxy's host over http",
       "127.0.0.1:8892",
       "http://8892-ws.proxy.dev",
       {},
       "POST",
       "/search",
       "127.0.0.1",
       403,
       cross_site},
      {"opaque origin", "127.0.0.1:8892", "null", {}, "POST", "/console", "127.0.0.1", 403, cross_site},
      // Sec-Fetch-Site decides when a browser sends it.
      {"fetch from the page", "127.0.0.1:8892", "http://127.0.0.1:8892", "same-origin", "POST", "/shutdown",
       "127.0.0.1", admitted, ""},
      {"address bar", "127.0.0.1:8892", {}, "none", "GET", "/state", "127.0.0.1", admitted, ""},
      {"another site", "127.0.0.1:8892", "http://evil.example", "cross-site", "POST", "/shutdown", "127.0.0.1", 403,
       cross_site},
      {"another port of this host", "127.0.0.1:8892", {}, "same-site", "GET", "/state", "127.0.0.1", 403, cross_site},
      {"another site may frame the page", "127.0.0.1:8892", {}, "cross-site", "GET", "/", "127.0.0.1", admitted, ""},
      {"but not post to it", "127.0.0.1:8892", {}, "cross-site", "POST", "/", "127.0.0.1", 403, cross_site},
      // Peer: the shutdown and the developer channel answer this machine only.
      {"shutdown from another machine",
       "192.168.1.5:8892",
       {},
       {},
       "POST",
       "/shutdown",
       "192.168.1.7",
       403,
       machine_only},
      {"snippet from another machine", "192.168.1.5:8892", {}, {}, "POST", "/eval", "192.168.1.7", 403, machine_only},
      {"snippet hand-out to another machine",
       "192.168.1.5:8892",
       {},
       {},
       "GET",
       "/eval/pending",
       "10.0.0.2",
       403,
       machine_only},
      {"result from another machine",
       "192.168.1.5:8892",
       {},
       {},
       "POST",
       "/eval/ev1/result",
       "10.0.0.2",
       403,
       machine_only},
      {"result poll from another machine",
       "192.168.1.5:8892",
       {},
       {},
       "GET",
       "/eval/ev1",
       "10.0.0.2",
       403,
       machine_only},
      {"a search from another machine", "192.168.1.5:8892", {}, {}, "POST", "/search", "192.168.1.7", admitted, ""},
      {"shutdown from 127.0.0.2", "127.0.0.1:8892", {}, {}, "POST", "/shutdown", "127.0.0.2", admitted, ""},
      {"shutdown from IPv6 loopback", "[::1]:8892", {}, {}, "POST", "/shutdown", "::1", admitted, ""},
      {"shutdown from an IPv4-mapped loopback",
       "127.0.0.1:8892",
       {},
       {},
       "POST",
       "/shutdown",
       "::ffff:127.0.0.1",
       admitted,
       ""},
      {"shutdown from an IPv4-mapped other machine",
       "127.0.0.1:8892",
       {},
       {},
       "POST",
       "/shutdown",
       "::ffff:192.168.1.7",
       403,
       machine_only},
      {"shutdown from an unknown peer", "127.0.0.1:8892", {}, {}, "POST", "/shutdown", "", 403, machine_only},
      {"unknown route from another machine",
       "192.168.1.5:8892",
       {},
       {},
       "BREW",
       "/x",
       "192.168.1.7",
       404,
       R"({"error":"unknown endpoint: BREW /x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> headers;
    // Each header is added only when the case sets it, so absent and empty differ: an empty Host
    // is refused while a missing Host is admitted.
    if (c.host) headers.emplace_back("Host", *c.host);
    if (c.origin) headers.emplace_back("Origin", *c.origin);
    if (c.fetch_site) headers.emplace_back("Sec-Fetch-Site", *c.fetch_site);
    auto refused = admit(state, make(c.method, c.path, "", headers, c.peer));
    EXPECT_EQ(refused ? refused->status : admitted, c.status);
    // Bodies are compared only for refusals whose expected body is given.
    if (refused && !c.body.empty()) {
      EXPECT_EQ(refused->body, c.body);
    }
  }
}

// The console limit applies to the announced Content-Length: exactly 65536 is admitted, while
// 65537 gets a 413 before any body is read. The same length on /search is admitted, so the limit
// belongs to the console route alone.
TEST(Guard, AConsoleMessageAnnouncedTooLongIsRefusedOnItsHead) {
  AppState state("http://backend.test", false);
  auto head = [](std::string length) {
    return make("POST", "/console", "", {{"Host", "127.0.0.1:8892"}, {"Content-Length", std::move(length)}});
  };
  EXPECT_FALSE(admit(state, head("65536")));
  auto refused = admit(state, head("65537"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  EXPECT_EQ(refused->body, R"x({"error":"console message too large (at most 64 KiB)"})x");
  EXPECT_FALSE(admit(state, make("POST", "/search", "", {{"Content-Length", "65537"}})));
}

TEST_F(Routes, ACrossSiteRequestIsRefusedBeforeAnyRoute) {
  // Through respond, a refusal comes before the shutdown edge or the backend is reached, so
  // shutdowns_ stays 0 and sent_ stays empty.
  auto reply = send("POST", "/shutdown", "", {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.body, R"({"error":"cross-origin request refused"})");
  EXPECT_EQ(shutdowns_, 0);
  // Here Origin differs from Host and there is no Sec-Fetch-Site. The request is refused even
  // though BREW /nowhere matches no route.
  reply = send("BREW", "/nowhere", "", {{"Origin", "http://evil.example"}, {"Host", "127.0.0.1:8892"}});
  EXPECT_EQ(reply.status, 403);
  reply = send("POST", "/search", R"({"keyword":"x"})", {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(reply.status, 403);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(send("GET", "/state", "", {{"Sec-Fetch-Site", "same-site"}}).status, 403);
  // Only this same-origin POST reaches the shutdown edge, so the count becomes exactly 1.
  EXPECT_EQ(send("POST", "/shutdown", "", {{"Sec-Fetch-Site", "same-origin"}}).status, 200);
  EXPECT_EQ(shutdowns_, 1);
}

TEST_F(Routes, ThePageIconAndFontsLoadEvenInAFrameOfAnotherSite) {
  // A cross-site GET of the page, the icon or a font is admitted so they load inside another
  // site's frame. A POST to the same path is still refused.
  for (const char* path : {"/", "/index.html", "/favicon.svg", font_500, font_600}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(send("GET", path, "", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "iframe"}}).status, 200);
  }
  EXPECT_EQ(send("POST", "/", "", {{"Sec-Fetch-Site", "cross-site"}}).status, 403);
}

TEST(ReadJsonBody, ThreeOutcomes) {
  auto read = [](std::string body) { return read_json_body(make("POST", "/x", std::move(body))); };
  // An empty body reads as JSON null and a bare string is accepted. Surrounding white space is
  // skipped, and a repeated key keeps its last value.
  EXPECT_EQ(*read(""), util::Json(nullptr));
  EXPECT_EQ(*read(" {\"b\":1,\"a\":[true]} \n"), (util::Json{{"a", {true}}, {"b", 1}}));
  EXPECT_EQ(*read("\"bare\""), util::Json("bare"));
  EXPECT_EQ(*read("{\"a\":1,\"a\":2}"), (util::Json{{"a", 2}}));

  auto bad_utf8 = read("{\"k\":\"\xff\"}");
  ASSERT_FALSE(bad_utf8);
  // Invalid UTF-8 fails as a read error, not a parse error.
  EXPECT_TRUE(bad_utf8.error().starts_with("read body: ")) << bad_utf8.error();

  for (const char* text : {"{", "{} x", "{}{}", " ", "nul", "[1,]"}) {
    SCOPED_TRACE(text);
    auto parsed = read(text);
    ASSERT_FALSE(parsed);
    // Every other bad text fails with "parse JSON: " followed by the parser's own message, word
    // for word.
    EXPECT_EQ(parsed.error(), "parse JSON: " + util::parse_json(text).error());
  }
}

TEST(SearchLimit, OnlyAWholeNumberInRangeCounts) {
  struct Case {
    const char* body;
    std::uint64_t expected;
  };
  // Only an integer literal from 0 to the 64-bit unsigned maximum counts; -0 parses as the integer
  // 0 and is kept. Anything else falls back to 20: one past the maximum, a negative number, 2.0 or
  // 1e2, a string, a bool, null, a missing member or a body that is not an object.
  const Case cases[] = {
      {R"({"limit":0})", 0},
      {R"({"limit":5})", 5},
      {R"({"limit":18446744073709551615})", 18446744073709551615ull},
      {R"({"limit":18446744073709551616})", 20},
      {R"({"limit":-1})", 20},
      {R"({"limit":-0})", 0},
      {R"({"limit":2.5})", 20},
      {R"({"limit":2.0})", 20},
      {R"({"limit":1e2})", 20},
      {R"({"limit":"5"})", 20},
      {R"({"limit":true})", 20},
      {R"({"limit":null})", 20},
      {R"({})", 20},
      {R"([5])", 20},
      {R"(null)", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(search_limit(*util::parse_json(c.body)), c.expected);
  }
}

TEST(EvalId, IsEvAndLowerCaseHexNanoseconds) {
  using namespace std::chrono;
  // The id is ev followed by the count in lower-case hex without leading zeros. A negative count
  // is treated as 0, and 255 ns gives evff.
  EXPECT_EQ(eval_id(nanoseconds(0)), "ev0");
  EXPECT_EQ(eval_id(nanoseconds(-5)), "ev0");
  EXPECT_EQ(eval_id(nanoseconds(255)), "evff");
  EXPECT_EQ(eval_id(nanoseconds(0x1a2b3c4d5e6f7)), "ev1a2b3c4d5e6f7");
  const std::string now = eval_id(system_clock::now().time_since_epoch());
  ASSERT_GT(now.size(), 2u);
  EXPECT_EQ(now.find_first_not_of("0123456789abcdef", 2), std::string::npos) << now;
  // For the present time the hex part is never 0, which the third character confirms.
  EXPECT_NE(now[2], '0');
}

TEST(EvalIdInPath, RemovesThePiecesAsOftenAsTheyOccur) {
  // The /eval/ prefix is stripped again and again while it stays at the front, so /eval//eval/ev1
  // loses two copies and gives ev1; a copy further in, as in /eval/ev1/eval/, stays.
  EXPECT_EQ(eval_id_in_path("/eval/ev1", EvalPath::Poll), "ev1");
  EXPECT_EQ(eval_id_in_path("/eval//eval/ev1", EvalPath::Poll), "ev1");
  EXPECT_EQ(eval_id_in_path("/eval/ev1/eval/", EvalPath::Poll), "ev1/eval/");
  EXPECT_EQ(eval_id_in_path("/eval/eval/x", EvalPath::Poll), "eval/x");
  EXPECT_EQ(eval_id_in_path("/eval/", EvalPath::Poll), "");
  // For results the prefix goes first, then the /result suffix, as often as it ends the path. So
  // /eval/result keeps "result", because no suffix is left once the prefix is gone. Percent
  // escapes are not decoded.
  EXPECT_EQ(eval_id_in_path("/eval/ev1/result", EvalPath::Result), "ev1");
  EXPECT_EQ(eval_id_in_path("/eval/ev1/result/result", EvalPath::Result), "ev1");
  EXPECT_EQ(eval_id_in_path("/eval/a%20b/result", EvalPath::Result), "a%20b");
  EXPECT_EQ(eval_id_in_path("/eval/result", EvalPath::Result), "result");
}

TEST_F(Routes, ReplyFormsCarryOneContentTypeEach) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* type;
    const char* cache;
  };
  // Each reply form carries exactly two headers, Content-Type and Cache-Control. The page and
  // every JSON reply are no-cache, the icon is kept for a day and the fonts for a year as
  // immutable. The 400 for /search comes from its empty body.
  const Case cases[] = {
      {"GET", "/", 200, "text/html; charset=utf-8", "no-cache"},
      {"GET", "/index.html", 200, "text/html; charset=utf-8", "no-cache"},
      {"GET", "/favicon.svg", 200, "image/svg+xml", "max-age=86400"},
      {"GET", font_500, 200, "font/woff2", "public, max-age=31536000, immutable"},
      {"GET", font_600, 200, "font/woff2", "public, max-age=31536000, immutable"},
      {"GET", "/state", 200, "application/json", "no-cache"},
      {"GET", "/nope", 404, "application/json", "no-cache"},
      {"POST", "/search", 400, "application/json", "no-cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto reply = send(c.method, c.path);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.headers.size(), 2u);
    EXPECT_EQ(header_of(reply, "Content-Type"), c.type);
    EXPECT_EQ(header_of(reply, "Cache-Control"), c.cache);
  }
  // The page, icon and fonts are served exactly as the assets module returns them.
  EXPECT_EQ(send("GET", "/").body, assets::page_html());
  EXPECT_EQ(send("GET", "/favicon.svg").body, assets::favicon_svg());
  EXPECT_EQ(send("GET", font_500).body, assets::familjen_grotesk_500());
  EXPECT_EQ(send("GET", font_600).body, assets::familjen_grotesk_600());
  // Each is a WOFF2 file of its own, not an empty or shared stand-in.
  for (auto font : {assets::familjen_grotesk_500(), assets::familjen_grotesk_600()})
    EXPECT_TRUE(font.starts_with("wOF2"));
  EXPECT_NE(assets::familjen_grotesk_500(), assets::familjen_grotesk_600());
}

TEST_F(Routes, UnknownEndpointsNameMethodAndPathAsSent) {
  // The 404 text repeats the method and path as received, percent escapes included. Without
  // developer mode the eval paths are unknown too.
  EXPECT_EQ(send("HEAD", "/").body, R"({"error":"unknown endpoint: HEAD /"})");
  EXPECT_EQ(send("BREW", "/pot").body, R"({"error":"unknown endpoint: BREW /pot"})");
  EXPECT_EQ(send("GET", "/a%20b/").body, R"({"error":"unknown endpoint: GET /a%20b/"})");
  EXPECT_EQ(send("GET", "/eval/pending").body, R"({"error":"unknown endpoint: GET /eval/pending"})");
  EXPECT_EQ(send("GET", "/eval/pending").status, 404);
}

TEST_F(Routes, SearchBodies) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    // A reply_error ending in "..." is matched as a prefix, so parser and UTF-8 messages need not
    // be spelled out in full.
    std::string reply_error;           ///< expected "error" text or its start (when ends with "...")
    std::optional<util::Json> action;  ///< what the backend received, if anything
  };
  // A keyword must be a string holding a non-white character; Unicode spaces such as U+3000 and
  // U+00A0 count as white. The keyword is still sent untrimmed. An odd limit or inStockOnly falls
  // back to 20 or false, and unknown members such as extra are dropped.
  const Case cases[] = {
      {"empty body", "", 400, "keyword is required", std::nullopt},
      {"null", "null", 400, "keyword is required", std::nullopt},
      {"array", R"(["x"])", 400, "keyword is required", std::nullopt},
      {"number keyword", R"({"keyword":5})", 400, "keyword is required", std::nullopt},
      {"spaces only", R"({"keyword":"   "})", 400, "keyword is required", std::nullopt},
      {"Unicode white space only", "{\"keyword\":\"\\u3000\\u00a0\\t\"}", 400, "keyword is required", std::nullopt},
      {"one opening brace", "{", 400, "parse JSON: ...", std::nullopt},
      {"not UTF-8", "{\"keyword\":\"\xc3\"}", 400, "read body: ...", std::nullopt},
      {"defaults", R"({"keyword":"x"})", 200, "",
       util::Json{{"action", "search"}, {"keyword", "x"}, {"limit", 20}, {"inStockOnly", false}}},
      {"untrimmed keyword, limit 0, in stock", R"({"keyword":" 10k ","limit":0,"inStockOnly":true,"extra":1})", 200, "",
       util::Json{{"action", "search"}, {"keyword", " 10k "}, {"limit", 0}, {"inStockOnly", true}}},
      {"odd limit and flag", R"({"keyword":"x","limit":-1,"inStockOnly":"yes"})", 200, "",
       util::Json{{"action", "search"}, {"keyword", "x"}, {"limit", 20}, {"inStockOnly", false}}},
      {"limit as text", R"({"keyword":"x","limit":"5"})", 200, "",
       util::Json{{"action", "search"}, {"keyword", "x"}, {"limit", 20}, {"inStockOnly", false}}},
      // What narrows, prices and orders the answer is relayed as sent, for the backend to judge.
      {"library types, quantity and sort",
       R"({"keyword":"100nF >=25V","libraryTypes":["Basic","Preferred"],"quantity":500,"sort":"price"})", 200, "",
       util::Json{{"action", "search"},
                  {"keyword", "100nF >=25V"},
                  {"limit", 20},
                  {"inStockOnly", false},
                  {"libraryTypes", {"Basic", "Preferred"}},
                  {"quantity", 500},
                  {"sort", "price"}}},
      {"relayed unchanged, even when odd", R"({"keyword":"x","quantity":0,"sort":null,"libraryTypes":"Basic"})", 200,
       "",
       util::Json{{"action", "search"},
                  {"keyword", "x"},
                  {"limit", 20},
                  {"inStockOnly", false},
                  {"quantity", 0},
                  {"sort", nullptr},
                  {"libraryTypes", "Basic"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared on each case, so each check sees only what that case sent.
    sent_.clear();
    auto reply = send("POST", "/search", c.body);
    EXPECT_EQ(reply.status, c.status);
    const util::Json got = body_of(reply);
    if (c.status != 200) {
      const std::string text = got.value("error", "");
      if (c.reply_error.ends_with("...")) {
        EXPECT_TRUE(text.starts_with(c.reply_error.substr(0, c.reply_error.size() - 3))) << text;
      } else {
        EXPECT_EQ(text, c.reply_error);
      }
    }
    if (c.action) {
      ASSERT_EQ(sent_.size(), 1u);
      EXPECT_EQ(sent_[0], *c.action);
      // The limit goes out as an unsigned integer, never as 20.0, whatever the body held.
      EXPECT_EQ(util::compact_json(sent_[0]).find("\"limit\":20.0"), std::string::npos);
      EXPECT_TRUE(sent_[0]["limit"].is_number_unsigned());
    } else {
      EXPECT_TRUE(sent_.empty());
    }
  }
}

TEST_F(Routes, ASuccessfulSearchIsRememberedUntrimmedAndFailuresChangeNothing) {
  auto state = [&] { return body_of(send("GET", "/state")); };
  // Before any search, state shows the backend base, the mode, and null for the last query and
  // results.
  EXPECT_EQ(
      state(),
      (util::Json{
          {"backend", "http://backend.test"}, {"dev", false}, {"last_query", nullptr}, {"last_results", nullptr}}));

  answer_ = util::Json{{"count", 1}, {"components", {{{"stock", 5}}}}, {"z", 1.5}};
  auto reply = send("POST", "/search", R"({"keyword":" 10k "})");
  EXPECT_EQ(reply.status, 200);
  // The answer is relayed whole, including members the route does not know such as z, with keys in
  // sorted order.
  EXPECT_EQ(reply.body, R"({"components":[{"stock":5}],"count":1,"z":1.5})");
  EXPECT_EQ(state()["last_query"], " 10k ");
  EXPECT_EQ(state()["last_results"], *answer_);

  // An answer with a string error member counts as a failure: a 502 carrying only that error, with
  // last_query left as it was.
  answer_ = util::Json{{"error", "no FTS index"}, {"components", util::Json::array()}};
  reply = send("POST", "/search", R"({"keyword":"other"})");
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.body, R"({"error":"no FTS index"})");
  EXPECT_EQ(state()["last_query"], " 10k ");

  // A failed backend call gives a 502 with the call's message and likewise leaves the remembered
  // search alone.
  answer_ = std::unexpected(std::string("backend POST failed: Couldn't connect to server"));
  reply = send("POST", "/search", R"({"keyword":"third"})");
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.body, R"({"error":"backend POST failed: Couldn't connect to server"})");
  EXPECT_EQ(state()["last_query"], " 10k ");

  // An "error" that is not a string is an ordinary answer.
  answer_ = util::Json{{"error", nullptr}, {"components", util::Json::array()}};
  EXPECT_EQ(send("POST", "/search", R"({"keyword":"fourth"})").status, 200);
  EXPECT_EQ(state()["last_query"], "fourth");
  EXPECT_EQ(state()["last_results"], *answer_);
}

TEST_F(Routes, ListCategorySearchAndAlternativesCopyOnlyTheirMembers) {
  struct Case {
    const char* path;
    std::string body;
    util::Json action;
  };
  // Each route copies its own members as sent, with no normalising. list takes category,
  // subcategory, limit, inStockOnly, libraryTypes, quantity and sort. category_search takes
  // keyword, category, limit and inStockOnly. alternatives takes partNumber, limit, inStockOnly,
  // libraryTypes and quantity. A body that is not an object sends the bare action.
  const Case cases[] = {
      {"/list", R"({"category":"Resistors","other":1})", util::Json{{"action", "list"}, {"category", "Resistors"}}},
      {"/list", R"({"category":null,"subcategory":"Chip","limit":2.5,"inStockOnly":"x","keyword":"k"})",
       util::Json{
           {"action", "list"}, {"category", nullptr}, {"subcategory", "Chip"}, {"limit", 2.5}, {"inStockOnly", "x"}}},
      {"/list", "", util::Json{{"action", "list"}}},
      {"/list", "[1]", util::Json{{"action", "list"}}},
      {"/category-search", "{}", util::Json{{"action", "category_search"}}},
      {"/category-search", R"({"keyword":" k ","category":"C","limit":3,"inStockOnly":true,"subcategory":"S"})",
       util::Json{
           {"action", "category_search"}, {"keyword", " k "}, {"category", "C"}, {"limit", 3}, {"inStockOnly", true}}},
      {"/list", R"({"category":"R","libraryTypes":["Basic"],"quantity":10,"sort":"price","keyword":"k"})",
       util::Json{
           {"action", "list"}, {"category", "R"}, {"libraryTypes", {"Basic"}}, {"quantity", 10}, {"sort", "price"}}},
      {"/alternatives",
       R"({"partNumber":"C25744","limit":5,"inStockOnly":true,"libraryTypes":["Basic"],"quantity":100})",
       util::Json{{"action", "alternatives"},
                  {"partNumber", "C25744"},
                  {"limit", 5},
                  {"inStockOnly", true},
                  {"libraryTypes", {"Basic"}},
                  {"quantity", 100}}},
      {"/alternatives", "{}", util::Json{{"action", "alternatives"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    sent_.clear();
    EXPECT_EQ(send("POST", c.path, c.body).status, 200);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0], c.action);
  }
  EXPECT_EQ(send("POST", "/list", "{").status, 400);
  // Unlike search, these routes pass an error answer on with status 200. Only a failed call gives
  // a 502, and none of them records a last query.
  answer_ = util::Json{{"error", "unknown category"}};
  auto reply = send("POST", "/category-search", "{}");
  EXPECT_EQ(reply.status, 200) << "the answer is passed on whatever it holds";
  EXPECT_EQ(reply.body, R"({"error":"unknown category"})");
  answer_ = std::unexpected(std::string("backend JSON parse failed: x"));
  reply = send("POST", "/list", "{}");
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.body, R"({"error":"backend JSON parse failed: x"})");
  EXPECT_EQ(body_of(send("GET", "/state"))["last_query"], nullptr);
}

TEST_F(Routes, CategoriesAndBackendHealth) {
  // GET /categories posts the bare categories action and relays whatever the answer holds, error
  // members included.
  answer_ = util::Json{{"categories", {"b", "a"}}, {"error", "partial"}};
  auto reply = send("GET", "/categories");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"categories":["b","a"],"error":"partial"})");
  EXPECT_EQ(sent_.back(), (util::Json{{"action", "categories"}}));
  answer_ = std::unexpected(std::string("backend POST failed: refused"));
  reply = send("GET", "/categories");
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.body, R"({"error":"backend POST failed: refused"})");

  health_ = util::Json{{"ok", true}, {"api_reachable", false}};
  reply = send("GET", "/backend-health");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"api_reachable":false,"ok":true})");
  // A failed health call gives a 502 whose body names the backend base along with the error.
  health_ = std::unexpected(std::string("backend GET failed: refused"));
  reply = send("GET", "/backend-health");
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.body, R"({"backend":"http://backend.test","error":"backend GET failed: refused"})");
}

TEST_F(Routes, ConsoleRingKeepsTheNewest500) {
  // The ring keeps 500 messages: after 501 posts the oldest left is "2" and the newest "501".
  for (int i = 1; i <= 501; ++i) {
    ASSERT_EQ(send("POST", "/console", R"({"level":"log","message":")" + std::to_string(i) + "\"}").body,
              R"({"ok":true})");
  }
  const util::Json first = body_of(send("GET", "/console"));
  ASSERT_EQ(first["messages"].size(), 500u);
  EXPECT_EQ(first["messages"][0]["message"], "2");
  EXPECT_EQ(first["messages"][499]["message"], "501");
  // Reading does not consume anything, so a second read returns the same list.
  EXPECT_EQ(body_of(send("GET", "/console")), first);
  // Any JSON value is stored as posted, a bare string included, and it pushes out the next oldest
  // message, "2".
  send("POST", "/console", R"("one more")");
  const util::Json after = body_of(send("GET", "/console"));
  EXPECT_EQ(after["messages"][0]["message"], "3");
  EXPECT_EQ(after["messages"][499], "one more");

  EXPECT_EQ(send("DELETE", "/console").body, R"({"ok":true})");
  EXPECT_EQ(send("GET", "/console").body, R"({"messages":[]})");
  // An empty body is stored as null. Then a body that fails to parse gets a 400 and stores
  // nothing, which leaves two messages.
  send("POST", "/console", "");
  send("POST", "/console", R"("bare")");
  EXPECT_EQ(send("POST", "/console", "{").status, 400);
  EXPECT_EQ(send("GET", "/console").body, R"({"messages":[null,"bare"]})");
}

TEST_F(Routes, EachConsoleMessageIsBounded) {
  // max_message_bytes counts the whole body: two quotes plus max - 2 letters is exactly the limit
  // and is stored.
  const std::string at_limit = "\"" + std::string(ConsoleRing::max_message_bytes - 2, 'x') + "\"";
  EXPECT_EQ(send("POST", "/console", at_limit).status, 200);
  // A chunked body announces no length: it is measured once read.
  auto reply = send("POST", "/console", "\"" + std::string(ConsoleRing::max_message_bytes, 'x') + "\"");
  // Two quotes plus max letters exceeds the limit by 2 and is refused with the same text as the
  // head check. Only the first message stays.
  EXPECT_EQ(reply.status, 413);
  EXPECT_EQ(reply.body, R"x({"error":"console message too large (at most 64 KiB)"})x");
  EXPECT_EQ(body_of(send("GET", "/console"))["messages"].size(), 1u);
}

TEST_F(Routes, RequestBodiesNestedTooDeepAreRefused) {
  // Deep, yet short enough to be a console message.
  const std::string deep = std::string(30000, '[') + std::string(30000, ']');
  for (const char* path : {"/console", "/search", "/list", "/category-search"}) {
    SCOPED_TRACE(path);
    auto reply = send("POST", path, deep);
    EXPECT_EQ(reply.status, 400);
    // The parser stops at column 129, where the 129th bracket would open one level too many. This
    // happens on every JSON route, before anything is stored or sent.
    EXPECT_EQ(body_of(reply)["error"], "parse JSON: parse error at line 1, column 129: nesting deeper than 128 levels");
  }
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(send("GET", "/console").body, R"({"messages":[]})");
}

TEST_F(DevRoutes, SnippetRoundTrip) {
  EXPECT_EQ(body_of(send("GET", "/state"))["dev"], true);
  EXPECT_EQ(send("GET", "/eval/pending").body, "{}");

  // code must be a non-empty string; a single space still counts, as the submission below shows.
  for (const char* body : {R"({"code":""})", R"({})", R"({"code":5})", "", "null"}) {
    SCOPED_TRACE(body);
    auto reply = send("POST", "/eval", body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"error":"code is required"})");
  }
  EXPECT_TRUE(send("POST", "/eval", "{").body.starts_with(R"({"error":"parse JSON: )"));
  EXPECT_EQ(send("GET", "/eval/pending").body, "{}");

  const std::string first = body_of(send("POST", "/eval", R"({"code":"1+1"})"))["id"];
  const std::string second = body_of(send("POST", "/eval", R"({"code":" "})"))["id"];
  for (const auto& id : {first, second}) {
    EXPECT_TRUE(id.starts_with("ev"));
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 2), std::string::npos) << id;
  }
  // Only one snippet waits: a second submission replaces the first, and pending hands it out once,
  // then {}.
  EXPECT_EQ(body_of(send("GET", "/eval/pending")), (util::Json{{"code", " "}, {"id", second}}));
  EXPECT_EQ(send("GET", "/eval/pending").body, "{}");

  EXPECT_EQ(send("GET", "/eval/" + second).body, R"({"done":false})");
  EXPECT_EQ(send("POST", "/eval/" + second + "/result", R"({"result":{"b":[1,2.5],"a":null},"x":1})").body,
            R"({"ok":true})");
  // Only the result member is kept; x is dropped, keys come back sorted, and polling again repeats
  // the answer.
  EXPECT_EQ(send("GET", "/eval/" + second).body, R"({"done":true,"result":{"a":null,"b":[1,2.5]}})");
  EXPECT_EQ(send("GET", "/eval/" + second).body, R"({"done":true,"result":{"a":null,"b":[1,2.5]}})");
  // The replaced first snippet never gets a result, so it stays not done.
  EXPECT_EQ(send("GET", "/eval/" + first).body, R"({"done":false})");

  send("POST", "/eval/never-issued/result", "{}");
  // Ids are not checked against issued ones. A result body without a result member stores null,
  // and posting again replaces the stored value.
  EXPECT_EQ(send("GET", "/eval/never-issued").body, R"({"done":true,"result":null})");
  send("POST", "/eval/never-issued/result", R"({"result":2})");
  EXPECT_EQ(send("GET", "/eval/never-issued").body, R"({"done":true,"result":2})");
  EXPECT_EQ(send("POST", "/eval/x/result", "{").status, 400);
  // A result body that does not parse stores nothing, so x is still not done.
  EXPECT_EQ(send("GET", "/eval/x").body, R"({"done":false})");
}

TEST_F(DevRoutes, OnlyTheNewestResultsAreKept) {
  // Posting capacity + 1 results drops ev0, the least recently delivered.
  for (std::size_t i = 0; i <= EvalResults::capacity; ++i) {
    send("POST", "/eval/ev" + std::to_string(i) + "/result", R"({"result":)" + std::to_string(i) + "}");
  }
  EXPECT_EQ(state_.eval_results.copy().size(), EvalResults::capacity);
  EXPECT_EQ(send("GET", "/eval/ev0").body, R"({"done":false})");
  EXPECT_EQ(send("GET", "/eval/ev1").body, R"({"done":true,"result":1})");
  // Delivering again makes an id the newest: ev1 outlives ev2 now.
  send("POST", "/eval/ev1/result", R"({"result":"again"})");
  send("POST", "/eval/new/result", R"({"result":null})");
  EXPECT_EQ(send("GET", "/eval/ev1").body, R"({"done":true,"result":"again"})");
  EXPECT_EQ(send("GET", "/eval/ev2").body, R"({"done":false})");
}

TEST_F(Routes, DeveloperRoutesAreUnknownOutsideDeveloperMode) {
  auto reply = send("POST", "/eval", R"({"code":"1"})");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, R"({"error":"unknown endpoint: POST /eval"})");
  // The refused submission leaves no pending snippet, and the result post below stores nothing.
  EXPECT_FALSE(state_.pending_eval.copy().has_value());
  send("POST", "/eval/a/result", R"({"result":1})");
  EXPECT_EQ(state_.eval_results.copy().size(), 0u);
  // The console route is not a developer route and still answers outside developer mode.
  EXPECT_EQ(send("POST", "/console", "1").status, 200);
}

TEST_F(Routes, ShutdownGoesThroughItsEdge) {
  // The body is ignored, even when it is not JSON. The reply is whatever the shutdown edge
  // returns, and the edge is called once.
  auto reply = send("POST", "/shutdown", R"(ignored {)");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"ok":true,"shutdown":true})");
  EXPECT_EQ(shutdowns_, 1);
}

}  // namespace
}  // namespace derevu::app
