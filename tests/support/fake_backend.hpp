#pragma once
// A scriptable HTTP server on a free loopback port that records every request: the stand-in for the
// catalogue backend in end-to-end tests.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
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
  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  bool gzip = false;
  std::string redirect_to;  ///< when set: answer 302 with this Location
};

class FakeBackend {
 public:
  FakeBackend();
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

/// A port with a listener that accepts connections and never answers (for deadline tests).
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

/// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_port();

}  // namespace derevu::testing
