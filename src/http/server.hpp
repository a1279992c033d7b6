#pragma once
// A small HTTP/1.1 server over libmicrohttpd: the only place that knows the server library.
// Two modes: Sequential (every handler runs on the thread that calls run(), one request at a time,
// in arrival order) for the app, and Threaded (a worker pool) for the catalogue backend.
#include <chrono>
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
  std::string body;  ///< the whole body (empty while the head alone is judged)
  std::string peer;  ///< the client's address, "127.0.0.1" or "::1"; empty when unknown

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

/// Judges a request on its head alone (method, path, query, headers, peer; the body not read yet):
/// a reply refuses it then and there, nothing lets it go on.
using Admission = std::function<std::optional<Response>(const Request&)>;

enum class Mode { Sequential, Threaded };

/// The longest body either server reads.
inline constexpr std::size_t default_max_body = 1024 * 1024;

struct ServerOptions {
  std::string host = "127.0.0.1";  ///< an IPv4 or IPv6 literal or a name
  std::uint16_t port = 0;          ///< 0 picks a free port
  Mode mode = Mode::Sequential;
  unsigned threads = 4;  ///< worker count in Threaded mode
  /// A body announced longer (Content-Length) is refused with `body_too_large_reply` (replies.hpp) on the head,
  /// before any of it is read and without "100 Continue"; a chunked body that grows past it ends
  /// its connection, unanswered.
  std::size_t max_body = default_max_body;
  /// A connection on which nothing arrives or leaves for this long is closed. Longer than any
  /// handler may take, so that a request waiting in line behind a slow one is never dropped.
  unsigned idle_timeout_seconds = 60;
  /// A request head (request line and headers) must be whole this long after its connection opened
  /// or answered the request before: a client that sends it a line now and then, restarting the
  /// idle time with each, has its connection closed, so that such clients never hold every
  /// connection their address may have. Time in which the head's bytes wait unread because the
  /// server was busy does not count against the client. A kept-alive connection that stays silent
  /// is closed this soon too.
  std::chrono::milliseconds head_deadline{10000};
  /// Connections one client address may hold at once; more are closed as they arrive, so that no
  /// single address takes every slot of the server.
  unsigned connections_per_address = 64;
  /// Runs on the head of every request before the size check, before the body is read.
  Admission admission;
};

/// Whether `address` (an IP literal as `Request::peer` holds it) is on this machine's loopback:
/// 127.0.0.0/8, ::1, or an IPv4-mapped 127.x address. Names and empty text are not.
bool is_loopback_address(std::string_view address);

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

  /// Whether the listening socket is bound to a loopback address only (so no other machine can reach it).
  bool loopback_only() const;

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
