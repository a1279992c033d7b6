// `derevu app` and `derevu serve` against clients that mean harm: a page of another site or behind a
// rebinding DNS name, a body too large to read, a flood of half-open connections, another machine
// reaching an app bound beyond loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "support/app_process.hpp"
#include "support/fake_backend.hpp"

namespace derevu::testing {
namespace {

using namespace std::chrono_literals;

// Each test that calls start gets `derevu app` with no tab on a free port, backed by a FakeBackend
// whose health check and search both succeed; url and self use port_, which stays 0 until start
// has run.
class HostileClients : public ::testing::Test {
 protected:
  void start(std::vector<std::string> extra = {}) {
    backend_.on("GET", "/health", Scripted{200, R"({"ok":true})"});
    backend_.on("POST", "/", Scripted{200, R"({"components":[]})"});
    port_ = free_port();
    std::vector<std::string> args = {"app", "--no-tab", "--port", std::to_string(port_), "--api", backend_.url()};
    // Extra arguments go after the fixed ones, so a test can add options such as --allowed-host to
    // the same command line.
    args.insert(args.end(), extra.begin(), extra.end());
    app_ = std::make_unique<AppProcess>(args);
    // A fatal failure here returns from start only; gtest still records it against the test, and
    // app_ is already set when it happens.
    ASSERT_TRUE(app_->wait_serving()) << app_->out() << app_->err();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // The host:port that the page itself would send as its Host or inside its Origin.
  std::string self() const { return "127.0.0.1:" + std::to_string(port_); }

  FakeBackend backend_;
  std::uint16_t port_ = 0;
  std::unique_ptr<AppProcess> app_;
};

TEST_F(HostileClients, TheGuardOverTheWire) {
  // The second name is given in mixed case with a trailing dot, yet the case that sends
  // "box.example" without a port expects 200.
  start({"--allowed-host", "parts.lan", "--allowed-host", "Box.Example."});
  const std::string port = std::to_string(port_);
  struct Case {
    const char* name;
    std::string method, path;
    std::vector<std::string> headers;
    // Expected HTTP status of the reply.
    long status;
  } cases[] = {
      {"curl", "GET", "/state", {}, 200},
      {"localhost", "GET", "/state", {"Host: localhost:" + port}, 200},
      {"an allowed name", "POST", "/console", {"Host: parts.lan:" + port}, 200},
      {"the other allowed name", "GET", "/state", {"Host: box.example"}, 200},
      {"rebinding reads the console",
       "GET",
       "/console",
       {"Host: attacker.example:" + port, "Sec-Fetch-Site: same-origin"},
       403},
      {"rebinding stops the app", "POST", "/shutdown", {"Host: attacker.example:" + port}, 403},
      {"rebinding loads the page", "GET", "/", {"Host: attacker.example:" + port}, 403},
      {"old browser, own origin", "POST", "/console", {"Origin: http://" + self()}, 200},
      {"old browser, https origin", "POST", "/console", {"Origin: https://" + self()}, 403},
      {"modern browser, another site", "POST", "/console", {"Sec-Fetch-Site: cross-site"}, 403},
      {"modern browser, the page itself", "POST", "/console", {"Sec-Fetch-Site: same-origin"}, 200},
  };
  // The Host check outranks fetch metadata: a foreign Host is refused even when Sec-Fetch-Site
  // says same-origin. An Origin is accepted only with http and this exact host:port.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A POST carries a one-byte body "1"; a GET carries none.
    auto reply = http_request(c.method, url(c.path),
                              c.method == "POST" ? std::optional<std::string>("1") : std::nullopt, c.headers);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // Only cases whose first header is a foreign Host have their error wording checked; the Origin
    // and Sec-Fetch-Site refusals are checked by status alone.
    if (!c.headers.empty() && c.headers.front().starts_with("Host: attacker")) {
      EXPECT_EQ(reply.json()["error"], "host not allowed (start the app with --allowed-host NAME to accept it)");
    }
  }
  // The refused POST /shutdown from a foreign Host must not have stopped the app.
  EXPECT_TRUE(app_->running());
}

TEST_F(HostileClients, AnAllowedHostMustBeABareName) {
  // No start and no backend: the app must reject the port in the value and exit 1 before it
  // serves.
  auto app = AppProcess({"app", "--no-tab", "--port", "0", "--allowed-host", "parts.lan:8892"});
  EXPECT_EQ(app.wait_exit(), 1);
  EXPECT_EQ(app.err(), "ERROR: --allowed-host parts.lan:8892: give a host name alone, without scheme, port or path\n");
}

// Only the head is sent: the answer must come before any byte of the body, and without the
// "100 Continue" that would invite it.
TEST_F(HostileClients, ABodyIsRefusedBeforeItIsRead) {
  // Limits implied by the cases: /search takes at most 1 MiB (1048576, so 1048577 is one byte
  // over) and /console at most 64 KiB (65536, so 65537 is over).
  start();
  struct Case {
    const char* name;
    std::string head;
    std::string status_line;
  } cases[] = {
      {"300 MB to the console",
       "POST /console HTTP/1.1\r\nHost: " + self() + "\r\nContent-Length: 300000000\r\nExpect: 100-continue\r\n\r\n",
       "HTTP/1.1 413"},
      {"a search just over 1 MiB", "POST /search HTTP/1.1\r\nHost: " + self() + "\r\nContent-Length: 1048577\r\n\r\n",
       "HTTP/1.1 413"},
      {"a console message over 64 KiB",
       "POST /console HTTP/1.1\r\nHost: " + self() + "\r\nContent-Length: 65537\r\nExpect: 100-continue\r\n\r\n",
       "HTTP/1.1 413"},
      {"cross-site, 300 MB",
       "POST /console HTTP/1.1\r\nHost: " + self() +
           "\r\nSec-Fetch-Site: cross-site\r\nContent-Length: 300000000\r\nExpect: 100-continue\r\n\r\n",
       "HTTP/1.1 403"},
      {"another host name, small",
       "POST /eval HTTP/1.1\r\nHost: attacker.example\r\nContent-Length: 20\r\nExpect: 100-continue\r\n\r\n",
       "HTTP/1.1 403"},
      {"unknown route",
       "PUT /upload HTTP/1.1\r\nHost: " + self() + "\r\nContent-Length: 20\r\nExpect: 100-continue\r\n\r\n",
       "HTTP/1.1 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The unknown route and the foreign host are answered on the head alone too, with 404 and 403.
    // A cross-site head that also announces 300 MB must get 403, not 413.
    int fd = connect_from(port_);
    ASSERT_GE(fd, 0);
    // Only the head goes out; any reply read below was produced without a byte of the body.
    ASSERT_EQ(send(fd, c.head.data(), c.head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.head.size()));
    // Reads until the blank line that ends the reply's head, or for up to 5 seconds.
    const std::string got = read_for(fd, 5s, "\r\n\r\n");
    close(fd);
    EXPECT_TRUE(got.starts_with(c.status_line)) << got;
    // With or without Expect: 100-continue, a refused head must never be invited to send its body.
    EXPECT_EQ(got.find("100 Continue"), std::string::npos) << got;
  }
  // A whole exchange, so that the refusal's JSON body can be compared as well as its status.
  auto refused =
      raw_exchange(port_, "POST /search HTTP/1.1\r\nHost: " + self() + "\r\nContent-Length: 2000000\r\n\r\n");
  EXPECT_EQ(refused.body, R"x({"error":"request body too large (at most 1 MiB)"})x");
  // None of the refused console posts left a message behind.
  EXPECT_EQ(http_request("GET", url("/console")).body, R"({"messages":[]})");
  EXPECT_TRUE(app_->running());
}

// Both the app and `derevu serve` face the same flood; serve listens on port 0, and its chosen
// port is read back from its output.
TEST(ConnectionFlood, HalfOpenConnectionsLeaveBothServersAnswering) {
  FakeBackend backend;
  backend.on("GET", "/health", Scripted{200, R"({"ok":true})"});
  const std::uint16_t app_port = free_port();
  AppProcess app({"app", "--no-tab", "--port", std::to_string(app_port), "--api", backend.url()});
  ASSERT_TRUE(app.wait_serving()) << app.err();
  AppProcess serve({"serve", "--port", "0"});
  ASSERT_TRUE(serve.wait_for_output("(Ctrl-C to stop)")) << serve.err();
  struct Case {
    const char* name;
    std::uint16_t port;
    std::string path;
  } cases[] = {{"app", app_port, "/state"}, {"serve", served_port(serve.out()), "/health"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A port of 0 means served_port found no port in serve's output.
    ASSERT_NE(c.port, 0);
    // As many as were seen to starve both servers, each holding a head it never finishes.
    HalfOpenConnections flood(c.port, 1149);
    auto reply = raw_exchange(c.port, "GET " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 5s,
                              "127.0.0.2");
    EXPECT_EQ(reply.status, 200) << reply.error;
    // Of the 1149 opened, the server has closed all but at most 64.
    EXPECT_LE(flood.still_open(), 64u);
  }
  EXPECT_TRUE(app.running());
  EXPECT_TRUE(serve.running());
}

// A non-loopback IPv4 address of this machine, or nothing.
std::optional<std::string> other_local_address() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* a = list; a != nullptr && !found; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    found = text;
  }
  freeifaddrs(list);
  return found;
}

// One request to `address`:`port` from that same address, so the app sees a peer that is not loopback.
HttpReply exchange_with(const std::string& address, std::uint16_t port, const std::string& request) {
  HttpReply reply;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  // The source is the same address with port 0, so the kernel picks the source port and the app
  // sees a peer that is not loopback.
  sockaddr_in from = to;
  from.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    // When bind or connect fails, the reply comes back as it was default-constructed.
    return reply;
  }
  (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  const std::string got = read_for(fd, 5s);
  close(fd);
  // "HTTP/1.1 " is 9 characters long, so in "HTTP/1.1 403 Forbidden" the three digits at 9..11
  // give 403; shorter input keeps the default status.
  if (got.size() >= 12) reply.status = std::stol(got.substr(9, 3));
  // Adding 4 skips the blank line's "\r\n\r\n"; everything after it is taken as the body.
  if (auto end = got.find("\r\n\r\n"); end != std::string::npos) reply.body = got.substr(end + 4);
  return reply;
}

TEST(AnotherMachine, ABindBeyondLoopbackWarnsAndKeepsShutdownAndTheDeveloperChannelLocal) {
  const auto address = other_local_address();
  if (!address) GTEST_SKIP() << "this machine has no address but loopback";
  FakeBackend backend;
  backend.on("GET", "/health", Scripted{200, R"({"ok":true})"});
  const std::uint16_t port = free_port();
  AppProcess app(
      {"app", "--no-tab", "--dev", "--host", *address, "--port", std::to_string(port), "--api", backend.url()});
  ASSERT_TRUE(app.wait_serving()) << app.err();
  EXPECT_EQ(app.err(), "WARN: listening on " + *address + ":" + std::to_string(port) +
                           ", which other machines may reach: anyone who can reach it can use the app's API (the "
                           "shutdown and the developer channel answer this machine only)\n");
  // The Host names the bound address itself, so the host check passes and any refusal comes from
  // the peer check alone.
  const std::string host = "Host: " + *address + ":" + std::to_string(port) + "\r\n";
  auto ask = [&](const std::string& method, const std::string& path) {
    return exchange_with(
        *address, port,
        method + " " + path + " HTTP/1.1\r\n" + host + "Content-Length: 0\r\nConnection: close\r\n\r\n");
  };
  // An ordinary API route answers a non-loopback peer.
  EXPECT_EQ(ask("GET", "/state").status, 200);
  // Shutdown and every developer-channel route refuse that same peer with one wording, and the app
  // keeps running.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{{"POST", "/shutdown"},
                                                                                     {"POST", "/eval"},
                                                                                     {"GET", "/eval/pending"},
                                                                                     {"GET", "/eval/ev1"},
                                                                                     {"POST", "/eval/ev1/result"}}) {
    SCOPED_TRACE(method + " " + path);
    auto reply = ask(method, path);
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body, R"({"error":"allowed only from this machine"})");
  }
  EXPECT_TRUE(app.running());
}

TEST_F(HostileClients, ALoopbackBindDoesNotWarn) {
  start();
  // Bound to loopback, the app writes nothing to standard error, not even the reach warning.
  EXPECT_EQ(app_->err(), "");
}

}  // namespace
}  // namespace derevu::testing
