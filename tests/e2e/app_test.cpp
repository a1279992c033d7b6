// `derevu app` running as a process: start-up lines, binding, the dispatch table over real HTTP
// (odd methods and raw requests included), the relays against a fake backend, the developer channel,
// the cross-site guard, sequential handling, shutdown, and the workspace tab through a fake
// `dizodi-cli`.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "support/app_process.hpp"
#include "support/fake_backend.hpp"
#include "util/base64.hpp"

namespace derevu::testing {
namespace {

using namespace std::chrono_literals;

std::string lines_of(const std::string& text, std::size_t from) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < from && pos != std::string::npos; ++i) {
    pos = text.find('\n', pos);
    if (pos != std::string::npos) ++pos;
  }
  return pos == std::string::npos ? std::string() : text.substr(pos);
}

std::string last_line(const std::string& text) {
  if (text.empty()) return {};
  auto end = text.size() - 1;  // the final newline
  auto start = text.rfind('\n', end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1);
}

// A listener holding a port, so that binding it fails.
class BusyPort {
 public:
  explicit BusyPort(bool ipv6 = false) {
    fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (ipv6) {
      sockaddr_in6 addr{};
      addr.sin6_family = AF_INET6;
      addr.sin6_addr = in6addr_loopback;
      bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      socklen_t len = sizeof addr;
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
      port_ = ntohs(addr.sin6_port);
    } else {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      socklen_t len = sizeof addr;
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
      port_ = ntohs(addr.sin_port);
    }
    listen(fd_, 4);
  }
  ~BusyPort() { close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// One app with --no-tab on a free port, relaying to a fake backend.
class App : public ::testing::Test {
 protected:
  void start(std::vector<std::string> extra = {}, Env env = {}) {
    backend_.on("GET", "/health", Scripted{200, R"({"ok":true,"db":{"parts":3}})"});
    backend_.on("POST", "/", Scripted{200, R"({"count":1,"components":[{"stock":5,"mpn":"R1"}]})"});
    port_ = free_port();
    std::vector<std::string> args = {"app", "--no-tab", "--port", std::to_string(port_), "--api", backend_.url()};
    args.insert(args.end(), extra.begin(), extra.end());
    app_ = std::make_unique<AppProcess>(args, env);
    ASSERT_TRUE(app_->wait_serving()) << app_->out() << app_->err();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  HttpReply get(const std::string& path) { return http_request("GET", url(path)); }
  HttpReply post(const std::string& path, const std::optional<std::string>& body,
                 const std::vector<std::string>& headers = {}) {
    return http_request("POST", url(path), body, headers);
  }
  HttpReply raw(const std::string& head) { return raw_exchange(port_, head); }

  FakeBackend backend_;
  std::uint16_t port_ = 0;
  std::unique_ptr<AppProcess> app_;
};

TEST_F(App, StartUpLinesThenServing) {
  start();
  EXPECT_EQ(app_->out(), "OK: JLCPCB app starting on port " + std::to_string(port_) + " (backend: " + backend_.url() +
                             ")\n  backend health: {\"db\":{\"parts\":3},\"ok\":true}\n"
                             "  Press ctrl-c or curl POST /shutdown to stop.\n");
  EXPECT_EQ(app_->err(), "");
  ASSERT_EQ(backend_.requests().size(), 1u);
  EXPECT_EQ(backend_.requests()[0].method, "GET");
  EXPECT_EQ(backend_.requests()[0].path, "/health");
  EXPECT_EQ(get("/").status, 200);
}

TEST_F(App, HealthPathHasOneSlashWhateverTheBaseEndsWith) {
  for (const std::string base_path : {"/x", "/x/"}) {
    SCOPED_TRACE(base_path);
    FakeBackend backend;
    const std::uint16_t port = free_port();
    AppProcess app({"app", "--no-tab", "--port", std::to_string(port), "--api", backend.url() + base_path});
    ASSERT_TRUE(app.wait_serving());
    ASSERT_EQ(backend.requests().size(), 1u);
    EXPECT_EQ(backend.requests()[0].path, "/x/health");
    EXPECT_EQ(app.err(), "") << "any JSON answer, whatever its status, counts as healthy";
  }
}

TEST_F(App, UnreachableBackendIsAWarningAndTheServerStillServes) {
  const std::uint16_t nothing = free_port();
  port_ = free_port();
  app_ = std::make_unique<AppProcess>(std::vector<std::string>{"app", "--no-tab", "--port", std::to_string(port_),
                                                               "--api", "http://127.0.0.1:" + std::to_string(nothing)});
  ASSERT_TRUE(app_->wait_serving());
  const std::string warn_start =
      "WARN: backend unreachable at http://127.0.0.1:" + std::to_string(nothing) + ": backend GET failed: ";
  EXPECT_TRUE(app_->err().starts_with(warn_start)) << app_->err();
  EXPECT_EQ(app_->out().find("backend health"), std::string::npos);
  auto page = get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  auto categories = get("/categories");
  EXPECT_EQ(categories.status, 502);
  EXPECT_TRUE(categories.json()["error"].get<std::string>().starts_with("backend POST failed: "));
  auto health = get("/backend-health");
  EXPECT_EQ(health.status, 502);
  EXPECT_EQ(health.json()["backend"], "http://127.0.0.1:" + std::to_string(nothing));
  EXPECT_TRUE(health.json()["error"].get<std::string>().starts_with("backend GET failed: "));
}

TEST_F(App, AnEmptyApiMeansTheLocalDefault) {
  port_ = free_port();
  app_ = std::make_unique<AppProcess>(std::vector<std::string>{"app", "--no-tab", "--port", std::to_string(port_)},
                                      Env{{"JLCPCB_API", ""}});
  ASSERT_TRUE(app_->wait_serving());
  EXPECT_TRUE(app_->out().starts_with("OK: JLCPCB app starting on port " + std::to_string(port_) +
                                      " (backend: http://127.0.0.1:8774)\n"));
  EXPECT_EQ(get("/state").json()["backend"], "http://127.0.0.1:8774");
}

TEST(AppBind, ABusyPortIsABindErrorNamingTheAddressUsed) {
  struct Case {
    const char* name;
    bool ipv6;
    std::vector<std::string> host_args;
    std::string address;
  };
  const Case cases[] = {
      {"default loopback", false, {}, "127.0.0.1"},
      {"IPv6 literal", true, {"--host", "::1"}, "[::1]"},
      {"IPv6 literal in brackets", true, {"--host", "[::1]"}, "[::1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BusyPort busy(c.ipv6);
    FakeDizodi dizodi;  // without --no-tab: binding fails first, so no tab is tried
    std::vector<std::string> args = {"app", "--port", std::to_string(busy.port()), "--api", "http://127.0.0.1:9"};
    args.insert(args.end(), c.host_args.begin(), c.host_args.end());
    auto result = run_derevu(args, {{"PATH", dizodi.path_env()}}, {}, 20s);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out,
              "OK: JLCPCB app starting on port " + std::to_string(busy.port()) + " (backend: http://127.0.0.1:9)\n");
    EXPECT_EQ(result.err,
              "ERROR: bind " + c.address + ":" + std::to_string(busy.port()) + ": Address already in use\n");
    EXPECT_TRUE(dizodi.calls().empty());
  }
}

TEST_F(App, ServesOnAnIPv6Host) {
  port_ = free_port();
  app_ = std::make_unique<AppProcess>(std::vector<std::string>{"app", "--no-tab", "--host", "::1", "--port",
                                                               std::to_string(port_), "--api", backend_.url()});
  ASSERT_TRUE(app_->wait_serving()) << app_->err();
  auto reply = http_request("GET", "http://[::1]:" + std::to_string(port_) + "/state");
  EXPECT_EQ(reply.status, 200) << reply.error;
}

TEST_F(App, DispatchOverTheWire) {
  start();
  struct Case {
    std::string request_line;
    int status;
    std::string error;  ///< the error message, empty for a 200
  };
  const Case cases[] = {
      {"GET /state?x=1&y", 200, ""},
      {"GET /index.html", 200, ""},
      {"GET /favicon.svg", 200, ""},
      {"GET /fonts/familjen-grotesk/familjen-grotesk-latin-600-normal.woff2?v=1", 200, ""},
      {"GET /fonts/familjen-grotesk/familjen-grotesk-latin-400-normal.woff2", 404,
       "unknown endpoint: GET /fonts/familjen-grotesk/familjen-grotesk-latin-400-normal.woff2"},
      {"GET /fonts/satoshi/satoshi-400-normal.woff2", 404,
       "unknown endpoint: GET /fonts/satoshi/satoshi-400-normal.woff2"},
      {"GET /State", 404, "unknown endpoint: GET /State"},
      {"GET /state/", 404, "unknown endpoint: GET /state/"},
      {"GET /%73tate", 404, "unknown endpoint: GET /%73tate"},
      {"GET /a%20b?q=%20", 404, "unknown endpoint: GET /a%20b"},
      {"GET /search", 404, "unknown endpoint: GET /search"},
      {"POST /state", 404, "unknown endpoint: POST /state"},
      {"PATCH /console", 404, "unknown endpoint: PATCH /console"},
      {"PUT /console", 404, "unknown endpoint: PUT /console"},
      {"BREW /pot", 404, "unknown endpoint: BREW /pot"},
      {"GET /eval/pending", 404, "unknown endpoint: GET /eval/pending"},
      {"POST /eval", 404, "unknown endpoint: POST /eval"},
      {"GET /eval/ev1", 404, "unknown endpoint: GET /eval/ev1"},
      {"HEAD /", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request_line);
    auto reply = raw(c.request_line + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.status, c.status) << reply.error;
    EXPECT_EQ(reply.header_count("Content-Type"), 1);
    if (!c.error.empty()) {
      EXPECT_EQ(reply.json(), (util::Json{{"error", c.error}}));
    }
  }
  auto head = raw("HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(head.header("Content-Length"),
            std::to_string(std::string(R"({"error":"unknown endpoint: HEAD /"})").size()));
}

TEST_F(App, APostWithoutBodyOrLengthIsAnsweredAtOnce) {
  start();
  // Were the server waiting for a body, no reply would come before the connection timeout.
  auto reply = raw_exchange(port_, "POST /console HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 5s);
  EXPECT_EQ(reply.status, 200) << reply.error;
  EXPECT_EQ(get("/console").body, R"({"messages":[null]})");
}

TEST_F(App, ShutdownAnswersThenExitsWithTheLastLine) {
  start();
  // What `curl -X POST .../shutdown` sends: no body and no Content-Length.
  auto reply = raw_exchange(port_, "POST /shutdown HTTP/1.1\r\nHost: 127.0.0.1:8892\r\n\r\n", 5s);
  EXPECT_EQ(reply.status, 200) << reply.error;
  EXPECT_EQ(reply.body, R"({"ok":true,"shutdown":true})");
  EXPECT_EQ(reply.header_count("Content-Type"), 1);
  EXPECT_EQ(app_->wait_exit(), 0);
  EXPECT_EQ(last_line(app_->out()), "OK: shutdown requested, exiting\n");
  EXPECT_EQ(app_->err(), "");
}

TEST_F(App, ForgedCrossSiteRequestsAreRefusedAndThePagesOwnWork) {
  start();
  const std::string self = "http://127.0.0.1:" + std::to_string(port_);
  struct Forged {
    const char* name;
    std::vector<std::string> headers;
  };
  const Forged forged[] = {
      {"modern browser", {"Sec-Fetch-Site: cross-site", "Origin: http://evil.example"}},
      {"same site, other port", {"Sec-Fetch-Site: same-site", "Origin: http://127.0.0.1:1"}},
      {"old browser", {"Origin: http://evil.example"}},
  };
  for (const auto& f : forged) {
    SCOPED_TRACE(f.name);
    auto reply = post("/shutdown", std::nullopt, f.headers);
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body, R"({"error":"cross-origin request refused"})");
    EXPECT_EQ(post("/search", R"({"keyword":"x"})", f.headers).status, 403);
  }
  EXPECT_TRUE(app_->running());
  EXPECT_EQ(backend_.requests().size(), 1u) << "only the start-up health check reached the backend";
  EXPECT_EQ(
      http_request("GET", url("/"), std::nullopt, {"Sec-Fetch-Site: cross-site", "Sec-Fetch-Dest: iframe"}).status, 200)
      << "a web view of another origin may frame the page";

  const std::vector<std::string> page = {"Sec-Fetch-Site: same-origin", "Origin: " + self};
  EXPECT_EQ(http_request("GET", url("/state"), std::nullopt, {"Sec-Fetch-Site: same-origin"}).status, 200);
  EXPECT_EQ(post("/search", R"({"keyword":"x"})", page).status, 200);
  EXPECT_EQ(post("/console", R"({"level":"log"})", page).status, 200);
  EXPECT_EQ(post("/search", R"({"keyword":"x"})", {"Origin: " + self}).status, 200) << "old browser, same origin";
  EXPECT_EQ(post("/shutdown", std::nullopt, page).status, 200);
  EXPECT_EQ(app_->wait_exit(), 0);
}

TEST_F(App, SearchRelaysAndIsRemembered) {
  start();
  auto reply = post("/search", R"({"keyword":" 10k ","limit":1e2,"inStockOnly":true})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"components":[{"mpn":"R1","stock":5}],"count":1})");
  EXPECT_EQ(reply.header("Cache-Control"), "no-cache");
  auto sent = backend_.requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/");
  EXPECT_EQ(sent.body, R"({"action":"search","inStockOnly":true,"keyword":" 10k ","limit":20})");
  auto state = get("/state").json();
  EXPECT_EQ(state["last_query"], " 10k ");
  EXPECT_EQ(state["last_results"]["components"][0]["mpn"], "R1");

  backend_.on("POST", "/", Scripted{500, R"({"error":"index missing"})"});
  reply = post("/search", R"({"keyword":"other"})");
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.body, R"({"error":"index missing"})");
  EXPECT_EQ(get("/state").json()["last_query"], " 10k ");

  backend_.on("POST", "/", Scripted{502, "<html>bad gateway</html>", "text/html"});
  reply = post("/list", R"({"category":"R","other":1})");
  EXPECT_EQ(reply.status, 502);
  EXPECT_TRUE(reply.json()["error"].get<std::string>().starts_with("backend JSON parse failed: "));
  EXPECT_EQ(backend_.requests().back().body, R"({"action":"list","category":"R"})");

  EXPECT_EQ(post("/search", "{").status, 400);
  EXPECT_TRUE(post("/search", "{").json()["error"].get<std::string>().starts_with("parse JSON: "));
  EXPECT_TRUE(post("/console", "\"\xff\"").json()["error"].get<std::string>().starts_with("read body: "));
}

TEST_F(App, TheConsoleKeepsTheNewest500) {
  start();
  for (int i = 1; i <= 501; ++i) {
    ASSERT_EQ(post("/console", R"({"level":"log","message":")" + std::to_string(i) + "\"}").status, 200);
  }
  auto messages = get("/console").json()["messages"];
  ASSERT_EQ(messages.size(), 500u);
  EXPECT_EQ(messages[0]["message"], "2");
  EXPECT_EQ(http_request("DELETE", url("/console")).body, R"({"ok":true})");
  EXPECT_EQ(get("/console").body, R"({"messages":[]})");
}

TEST_F(App, DeveloperRoundTrip) {
  for (const auto& how : {std::pair<std::vector<std::string>, Env>{{"--dev"}, {}},
                          std::pair<std::vector<std::string>, Env>{{}, {{"DEREVU_DEV", "true"}}}}) {
    start(how.first, how.second);
    EXPECT_EQ(get("/state").json()["dev"], true);
    const std::string id = post("/eval", R"({"code":"document.title"})").json()["id"];
    EXPECT_TRUE(id.starts_with("ev"));
    EXPECT_EQ(get("/eval/" + id).body, R"({"done":false})");
    EXPECT_EQ(get("/eval/pending").json(), (util::Json{{"code", "document.title"}, {"id", id}}));
    EXPECT_EQ(get("/eval/pending").body, "{}");
    EXPECT_EQ(post("/eval/" + id + "/result", R"({"result":"derevu"})").body, R"({"ok":true})");
    EXPECT_EQ(get("/eval/" + id).body, R"({"done":true,"result":"derevu"})");
  }
}

TEST_F(App, RequestsAreHandledOneAtATimeInArrivalOrder) {
  start();
  Scripted slow{200, R"({"components":[],"count":0,"slow":true})"};
  slow.delay = 3000ms;
  backend_.on("POST", "/", slow);
  auto search = std::async(std::launch::async, [&] { return post("/search", R"({"keyword":"slow one"})"); });
  // The state is asked for once the search waits for the backend, however long it took to get there.
  auto search_arrived = [&] {
    for (const auto& r : backend_.requests()) {
      if (r.body.find("slow one") != std::string::npos) return true;
    }
    return false;
  };
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!search_arrived() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(search_arrived());
  auto state = get("/state");
  EXPECT_EQ(search.get().status, 200);
  EXPECT_EQ(state.json()["last_query"], "slow one") << "the state read was held back until the search was done";
}

TEST_F(App, AClientThatGoesAwayMidReplyNeverEndsTheProcess) {
  start();
  const std::string big(20000, 'x');
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(post("/console", "\"" + big + "\"").status, 200);
  }
  for (int i = 0; i < 20; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string request = "GET /console HTTP/1.1\r\nHost: x\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char first[100];
    recv(fd, first, sizeof first, 0);  // the reply has started
    linger hard{1, 0};                 // close with a reset while ~6 MB are still on their way
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
  }
  EXPECT_EQ(get("/state").status, 200);
  EXPECT_TRUE(app_->running());
}

// The workspace tab, through a fake dizodi-cli first on PATH.
class AppTab : public ::testing::Test {
 protected:
  void start(std::vector<std::string> extra = {}, Env env = {}) {
    port_ = free_port();
    std::vector<std::string> args = {"app", "--port", std::to_string(port_), "--api", backend_.url()};
    args.insert(args.end(), extra.begin(), extra.end());
    env.emplace_back("PATH", dizodi_.path_env());
    app_ = std::make_unique<AppProcess>(args, env);
    ASSERT_TRUE(app_->wait_serving()) << app_->out() << app_->err();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  FakeBackend backend_;
  FakeDizodi dizodi_;
  std::uint16_t port_ = 0;
  std::unique_ptr<AppProcess> app_;
};

TEST_F(AppTab, OpensTheTabAtStartAndRemovesItAtShutdown) {
  dizodi_.answer("get",
                 R"({"focusedPanelId":"a","layout":[{"type":"leaf","id":"a","tabs":[{"panelType":"t-0030-4000"}]},
                            {"type":"leaf","id":"b","tabs":[]}]})");
  start();
  const std::string app_url = url("/");
  EXPECT_EQ(lines_of(app_->out(), 2), "OK: opened Durozo tab 'JLCPCB Search' \u2192 " + app_url +
                                          "\n  Press ctrl-c or curl POST /shutdown to stop.\n");
  const auto icon = http_request("GET", url("/favicon.svg"));
  ASSERT_EQ(icon.status, 200);
  EXPECT_EQ(dizodi_.arguments("add-tab"),
            (std::vector<std::string>{"durozo", "workspace", "add-tab", "--panel-id", "b", "--panel-type",
                                      "dizodi/a1b2c3d4-0031-4000-a000-000000000031", "--display-name", "JLCPCB Search",
                                      "--display-icon", "data:image/svg+xml;base64," + util::base64_encode(icon.body),
                                      "--initial-state", R"({"url":")" + app_url + "\"}"}));
  EXPECT_EQ(http_request("POST", url("/shutdown")).status, 200);
  EXPECT_EQ(app_->wait_exit(), 0);
  EXPECT_EQ(dizodi_.calls(), (std::vector<std::string>{"get", "add-tab", "remove-tab"}));
  EXPECT_EQ(dizodi_.arguments("remove-tab"),
            (std::vector<std::string>{"durozo", "workspace", "remove-tab", "--name", "JLCPCB Search"}));
}

TEST_F(AppTab, TheProxyTemplateAndTheTabNameAreUsed) {
  dizodi_.answer("get", R"({"focusedPanelId":"f"})");
  start({"--tab-name", "Parts \u2126"}, {{"VSCODE_PROXY_URI", "https://ide.example/proxy/{{port}}/"}});
  const std::string proxied = "https://ide.example/proxy/" + std::to_string(port_) + "/";
  EXPECT_NE(app_->out().find("OK: opened Durozo tab 'Parts \u2126' \u2192 " + proxied + "\n"), std::string::npos)
      << app_->out();
  auto args = dizodi_.arguments("add-tab");
  ASSERT_EQ(args.size(), 13u);
  EXPECT_EQ(args[4], "f");
  EXPECT_EQ(args[8], "Parts \u2126");
  EXPECT_EQ(args[12], R"({"url":")" + proxied + "\"}");
}

TEST_F(AppTab, AFailedOpeningIsAWarningAndTheRemovalIsStillTried) {
  dizodi_.answer("get", "", 4, "workspace is not running\n");
  start();
  EXPECT_EQ(app_->err(),
            "WARN: couldn't open tab via dizodi-cli: dizodi-cli workspace get failed: workspace is not "
            "running\n. You can still open " +
                url("/") + " manually.\n");
  EXPECT_EQ(app_->out().find("opened"), std::string::npos);
  EXPECT_EQ(http_request("GET", url("/")).status, 200);
  dizodi_.answer("remove-tab", "", 1, "no such tab\n");
  EXPECT_EQ(http_request("POST", url("/shutdown")).status, 200);
  EXPECT_EQ(app_->wait_exit(), 0);
  EXPECT_EQ(dizodi_.calls(), (std::vector<std::string>{"get", "remove-tab"}));
  EXPECT_EQ(last_line(app_->out()), "OK: shutdown requested, exiting\n");
}

TEST_F(AppTab, NoTabStartsNoChildAtAll) {
  dizodi_.answer("get", R"({"focusedPanelId":"f"})");
  start({"--no-tab"});
  EXPECT_EQ(http_request("GET", url("/state")).status, 200);
  EXPECT_EQ(http_request("POST", url("/shutdown")).status, 200);
  EXPECT_EQ(app_->wait_exit(), 0);
  EXPECT_TRUE(dizodi_.calls().empty());
  EXPECT_EQ(app_->out().find("opened"), std::string::npos);
  EXPECT_NE(app_->out().find("  Press ctrl-c or curl POST /shutdown to stop.\n"), std::string::npos);
}

}  // namespace
}  // namespace derevu::testing
