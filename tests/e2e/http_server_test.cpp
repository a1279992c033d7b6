// The HTTP server itself over real sockets, in both modes: each request is judged on its head before
// any of its body is read (size limit, admission; no "100 Continue" for a refused one), a chunked body
// past the limit ends its connection, the peer's address reaches the handler, one address holding
// many half-open connections leaves the server free for others and for itself once they go quiet,
// and clients that send their heads a line at a time lose their connections at the head's deadline.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "http/replies.hpp"
#include "http/server.hpp"
#include "support/app_process.hpp"

namespace derevu::testing {
namespace {

using namespace std::chrono_literals;

// A server on a free loopback port, run on a thread of its own; the handler echoes the body and
// the peer, and counts its calls. The admission refuses the path "/refused".
class Served {
 public:
  explicit Served(http::Mode mode, std::size_t max_body = 1000, unsigned per_address = 64, unsigned idle = 60,
                  std::chrono::milliseconds head_deadline = 10s) {
    http::ServerOptions options;
    options.mode = mode;
    options.max_body = max_body;
    options.connections_per_address = per_address;
    options.idle_timeout_seconds = idle;
    options.head_deadline = head_deadline;
    options.admission = [](const http::Request& head) -> std::optional<http::Response> {
      if (!head.body.empty()) return http::error_reply(500, "the body was read before the admission");
      if (head.path == "/refused") return http::error_reply(403, "refused on the head");
      return std::nullopt;
    };
    auto server = http::Server::listen(options, [this](const http::Request& request) {
      ++calls;
      if (request.path == "/slow") std::this_thread::sleep_for(2500ms);  // longer than a head's deadline
      return http::json_reply(200, util::Json{{"body", request.body}, {"peer", request.peer}});
    });
    if (!server) throw std::runtime_error(server.error());
    server_ = std::move(*server);
    thread_ = std::thread([this] { server_->run(); });
  }
  ~Served() {
    server_->stop();
    thread_.join();
  }
  std::uint16_t port() const { return server_->port(); }
  std::atomic<int> calls{0};

 private:
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
};

struct ModeCase {
  const char* name;
  http::Mode mode;
};
constexpr ModeCase modes[] = {{"sequential", http::Mode::Sequential}, {"threaded", http::Mode::Threaded}};

TEST(HttpServer, TheHeadIsJudgedBeforeAnyBodyIsRead) {
  for (const auto& m : modes) {
    SCOPED_TRACE(m.name);
    Served served(m.mode);
    struct Case {
      const char* name;
      std::string head;
      std::string first_line;  // what the server sends first, the body still unsent
    } cases[] = {
        {"announced too long, with Expect",
         "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 300000000\r\nExpect: 100-continue\r\n\r\n", "HTTP/1.1 413"},
        {"announced too long, without Expect", "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 1001\r\n\r\n",
         "HTTP/1.1 413"},
        {"refused by the admission",
         "POST /refused HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n", "HTTP/1.1 403"},
        {"admitted with Expect", "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n",
         "HTTP/1.1 100 Continue"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      int fd = connect_from(served.port());
      ASSERT_GE(fd, 0);
      ASSERT_EQ(send(fd, c.head.data(), c.head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.head.size()));
      const std::string got = read_for(fd, 5s, "\r\n\r\n");
      EXPECT_TRUE(got.starts_with(c.first_line)) << got;
      EXPECT_EQ(got.find("100 Continue"), c.first_line.ends_with("Continue") ? 9u : std::string::npos) << got;
      close(fd);
    }
    auto refused = raw_exchange(served.port(), "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 1001\r\n\r\n");
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(refused.body, R"x({"error":"request body too large (at most 1000 bytes)"})x");
    EXPECT_EQ(served.calls.load(), 0) << "no handler ran for a refused head";

    // At the limit, with and without Expect, the body arrives whole.
    const std::string body(1000, 'b');
    auto ok = raw_exchange(served.port(),
                           "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + body);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.json()["body"], body);
    EXPECT_EQ(ok.json()["peer"], "127.0.0.1");
  }
}

TEST(HttpServer, AChunkedBodyPastTheLimitEndsItsConnection) {
  for (const auto& m : modes) {
    SCOPED_TRACE(m.name);
    Served served(m.mode);
    auto chunked = [](std::size_t size) {
      std::string request = "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
      for (std::size_t sent = 0; sent < size; sent += 500) {
        request += "1f4\r\n" + std::string(500, 'c') + "\r\n";
      }
      return request + "0\r\n\r\n";
    };
    auto small = raw_exchange(served.port(), chunked(1000));
    EXPECT_EQ(small.status, 200);
    EXPECT_EQ(small.json()["body"].get<std::string>().size(), 1000u);
    auto large = raw_exchange(served.port(), chunked(5000));
    EXPECT_EQ(large.status, 0) << "closed without a reply";
    EXPECT_EQ(served.calls.load(), 1);
  }
}

TEST(HttpServer, HalfOpenConnectionsOfOneAddressLeaveTheServerFree) {
  for (const auto& m : modes) {
    SCOPED_TRACE(m.name);
    Served served(m.mode, 1000, 8, 1);
    const std::string get = "GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
    HalfOpenConnections flood(served.port(), 300);
    // Past its own 8 the flood's connections are closed as they come; another address is answered.
    EXPECT_EQ(raw_exchange(served.port(), get, 5s, "127.0.0.2").status, 200);
    for (int tries = 0; tries < 50 && flood.still_open() > 8; ++tries) std::this_thread::sleep_for(50ms);
    EXPECT_LE(flood.still_open(), 8u);
    // Once they have been quiet longer than the idle timeout, they are gone for their own address too
    // (a loaded machine may close them late: the wait is bounded generously).
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (flood.still_open() > 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(flood.still_open(), 0u);
    EXPECT_EQ(raw_exchange(served.port(), get, 5s, "127.0.0.1").status, 200);
  }
}

// Connections whose heads come a header line at a time, each line soon enough to keep the idle timer
// going, never finished: as many as an address may hold.
class TricklingHeads {
 public:
  TricklingHeads(std::uint16_t port, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      int fd = connect_from(port);
      if (fd < 0) continue;
      const std::string start = "GET /x HTTP/1.1\r\nHost: a\r\n";
      (void)send(fd, start.data(), start.size(), MSG_NOSIGNAL);
      fds_.push_back(fd);
    }
    thread_ = std::thread([this] {
      while (!stop_) {
        for (int& fd : fds_) {
          if (fd < 0) continue;
          char byte = 0;
          const ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT);
          if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            close(fd);
            fd = -1;
            ++closed_;
            continue;
          }
          (void)send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
        }
        std::this_thread::sleep_for(300ms);
      }
    });
  }
  ~TricklingHeads() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  std::size_t opened() const { return fds_.size(); }
  std::size_t closed() const { return closed_.load(); }

 private:
  std::vector<int> fds_;
  std::atomic<std::size_t> closed_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(HttpServer, HeadsThatNeverFinishLoseTheirConnectionsAtTheDeadline) {
  for (const auto& m : modes) {
    SCOPED_TRACE(m.name);
    Served served(m.mode, 1000, 8, 60, 1s);
    const std::string get = "GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
    TricklingHeads slow(served.port(), 8);
    ASSERT_EQ(slow.opened(), 8u);
    // The idle timer never runs out for them; the head's deadline does (the wait is bounded
    // generously for a loaded machine).
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (slow.closed() < 8 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(slow.closed(), 8u);
    EXPECT_EQ(raw_exchange(served.port(), get, 5s, "127.0.0.1").status, 200) << "the address is free again";
    EXPECT_EQ(served.calls.load(), 1);
  }
}

// A head that came whole while the server was busy with another request is answered, however long
// it waited unread: the deadline is the client's, not the server's.
TEST(HttpServer, AHeadWaitingForABusyServerIsNotLate) {
  for (const auto& m : modes) {
    SCOPED_TRACE(m.name);
    Served served(m.mode, 1000, 8, 60, 1s);
    std::thread slow(
        [&] { raw_exchange(served.port(), "GET /slow HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", 30s); });
    while (served.calls.load() == 0) std::this_thread::sleep_for(10ms);
    auto waited = raw_exchange(served.port(), "GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", 30s);
    slow.join();
    EXPECT_EQ(waited.status, 200) << waited.error;
  }
}

}  // namespace
}  // namespace derevu::testing
