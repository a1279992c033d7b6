#pragma once
// A small HTTP/1.1 server over libmicrohttpd: the only place that knows the server library.
// Two modes: Sequential (every handler runs on the thread that calls run(), one request at a time,
// in arrival order) for the app, and Threaded (a worker pool) for the catalogue backend.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace derevu::http {

struct Request {
  std::string method;  ///< as sent, e.g. "GET", "BREW"
  std::string path;    ///< request target up to the first "?", exactly as received (no decoding)
  std::string query;   ///< the raw text after the first "?", or empty
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;             ///< the whole body
  bool body_too_large = false;  ///< the body passed ServerOptions::max_body and was cut off

  /// First header of that name (case-insensitive), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  /// Query parameters split on "&" and "=", percent-decoded with "+" as a space, in order.
  std::vector<std::pair<std::string, std::string>> query_params() const;
  /// First query parameter of that name, decoded, or nothing.
  std::optional<std::string> query_param(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  ///< the handler sets Content-Type itself
  std::string body;
  /// Runs on the serving thread once the reply has been written out completely (or the client
  /// went away). The app's shutdown uses it to end the process only after its reply is sent.
  std::function<void()> after_sent;
};

using Handler = std::function<Response(const Request&)>;

enum class Mode { Sequential, Threaded };

struct ServerOptions {
  std::string host = "127.0.0.1";  ///< an IPv4 or IPv6 literal or a name
  std::uint16_t port = 0;          ///< 0 picks a free port
  Mode mode = Mode::Sequential;
  unsigned threads = 4;      ///< worker count in Threaded mode
  std::size_t max_body = 0;  ///< 0: no limit; otherwise longer bodies are cut and flagged
};

/// `host` as it stands before ":port" in an address or URL: an IPv6 literal (it holds a ":") in
/// brackets, "[::1]"; anything else as given.
std::string bracketed_host(std::string_view host);

/// The listen address as messages show it: "host:port", an IPv6 literal as "[host]:port".
std::string listen_address(std::string_view host, std::uint16_t port);

class Server {
 public:
  /// Binds and listens. On failure returns the system's description of the error (e.g.
  /// "Address already in use"); the caller adds what it was doing.
  static std::expected<std::unique_ptr<Server>, std::string> listen(const ServerOptions& options, Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// The port actually bound.
  std::uint16_t port() const;

  /// Sequential mode: serves on the calling thread until stop() or a fatal server error.
  /// Threaded mode: blocks until stop().
  void run();

  /// Makes run() return (callable from any thread or a handler).
  void stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace derevu::http
