#pragma once
// A scriptable HTTP server on a free loopback port that records every request: the stand-in for the
// catalogue backend in end-to-end tests.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/server.hpp"

namespace derevu::testing {

struct Recorded {
  std::string method, path, query, body;
  std::vector<std::pair<std::string, std::string>> headers;
  int header_count(std::string_view name) const;
  std::string header(std::string_view name) const;
};

struct Scripted {
  Scripted(int status_ = 200, std::string body_ = "{}", std::string content_type_ = "application/json")
      : status(status_), body(std::move(body_)), content_type(std::move(content_type_)) {}
  static Scripted redirect(std::string location) {
    Scripted s(302, "");
    s.redirect_to = std::move(location);
    return s;
  }
  static Scripted gzipped(int status_, std::string body_) {
    Scripted s(status_, std::move(body_));
    s.gzip = true;
    return s;
  }
  static Scripted slow(std::chrono::milliseconds delay_, int status_, std::string body_) {
    Scripted s(status_, std::move(body_));
    s.delay = delay_;
    return s;
  }
  /// A small gzip answer that unpacks to `unpacked_bytes` of white space: a decompression bomb.
  static Scripted gzip_bomb(std::size_t unpacked_bytes);

  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  bool gzip = false;
  bool precompressed = false;  ///< `body` is already gzip: sent as it is, with Content-Encoding gzip
  std::string redirect_to;     ///< when set: answer 302 with this Location
};

class FakeBackend {
 public:
  /// Listens on 127.0.0.1:`port` (0 picks a free one); throws when the port is busy.
  explicit FakeBackend(std::uint16_t port = 0);
  /// Base URL such as "http://127.0.0.1:40123".
  std::string url() const;
  std::uint16_t port() const;
  /// Answer `method` + `path` with `answer` from now on (later calls replace earlier ones).
  void on(const std::string& method, const std::string& path, Scripted answer);
  /// Every request so far, oldest first.
  std::vector<Recorded> requests() const;

 private:
  http::Response answer(const http::Request& request);
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Scripted> routes_;
  std::vector<Recorded> requests_;
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
};

/// A backend whose answer never ends: every request (head and announced body read) gets a 200
/// head without a length, then "[" and "0," for as long as the client keeps reading.
class EndlessBackend {
 public:
  EndlessBackend();
  ~EndlessBackend();
  EndlessBackend(const EndlessBackend&) = delete;
  EndlessBackend& operator=(const EndlessBackend&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  /// Bytes of answer written so far, over all connections.
  std::size_t sent() const { return sent_.load(); }

 private:
  void serve(int fd);
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> sent_{0};
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

/// A port with a listener that accepts connections and never answers (for deadline tests).
class SilentServer {
 public:
  /// Listens on 127.0.0.1:`port` (0 picks a free one); throws when the port is busy.
  explicit SilentServer(std::uint16_t port = 0);
  ~SilentServer();
  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

/// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_port();

/// Whether nothing listens on 127.0.0.1:`port` right now.
bool port_is_free(std::uint16_t port);

}  // namespace derevu::testing
