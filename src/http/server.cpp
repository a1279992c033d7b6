#include "http/server.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "http/replies.hpp"
#include "util/strings.hpp"

namespace derevu::http {

std::string bracketed_host(std::string_view host) {
  if (host.find(':') == std::string_view::npos) return std::string(host);
  return "[" + std::string(host) + "]";
}

std::string listen_address(std::string_view host, std::uint16_t port) {
  return bracketed_host(host) + ":" + std::to_string(port);
}

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (util::iequals(k, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> Request::query_params() const {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t pos = 0;
  while (pos <= query.size() && !query.empty()) {
    std::size_t amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    std::string_view part(query.data() + pos, amp - pos);
    if (!part.empty()) {
      std::size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        out.emplace_back(util::percent_decode(part, util::PlusSign::Space), "");
      } else {
        out.emplace_back(util::percent_decode(part.substr(0, eq), util::PlusSign::Space),
                         util::percent_decode(part.substr(eq + 1), util::PlusSign::Space));
      }
    }
    pos = amp + 1;
  }
  return out;
}

std::optional<std::string> Request::query_param(std::string_view name) const {
  for (auto& [k, v] : query_params()) {
    if (k == name) return v;
  }
  return std::nullopt;
}

bool is_loopback_address(std::string_view address) {
  const std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

namespace {

// An address as text, without brackets or port; empty for a family other than IPv4 and IPv6.
std::string address_text(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (address == nullptr) return {};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  }
  return text;
}

std::string peer_of(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return info != nullptr ? address_text(info->client_addr) : std::string();
}

// The body length the head announces, or nothing (no Content-Length, or one that does not read).
std::optional<unsigned long long> announced_length(MHD_Connection* connection) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (value == nullptr) return std::nullopt;
  return util::parse_decimal(util::trim(value), ULLONG_MAX);
}

}  // namespace

using Clock = std::chrono::steady_clock;

// Per-request state kept by libmicrohttpd between the calls of one request.
struct Pending {
  Request request;
  std::function<void()> after_sent;
};

// A connection whose next request head is awaited: its socket and the head's deadline.
struct HeadWatch {
  int fd = -1;  // -1 once it was shut down
  Clock::time_point due;
  bool awaiting = true;  // no head yet since the connection opened or its last request ended
  bool late = false;     // seen past its deadline with nothing unread, once
};

struct Server::Impl {
  ServerOptions options;
  Handler handler;
  MHD_Daemon* daemon = nullptr;
  std::uint16_t port = 0;
  bool loopback_only = false;
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::condition_variable stopped;

  // The head deadline's watch over every open connection (libmicrohttpd's timeout is an idle
  // one, which a line now and then restarts).
  std::mutex watch_mutex;
  std::unordered_map<MHD_Connection*, HeadWatch> watched;
  Clock::time_point last_sweep{};
  bool closing = false;  // under `mutex`: the watchdog thread ends
  std::thread watchdog;

  static void on_connection(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Impl*>(cls);
    std::lock_guard lock(self->watch_mutex);
    if (code != MHD_CONNECTION_NOTIFY_STARTED) {
      // Told before libmicrohttpd closes the socket: no shutdown can reach a number reused since.
      self->watched.erase(connection);
      return;
    }
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info != nullptr)
      self->watched[connection] = HeadWatch{info->connect_fd, Clock::now() + self->options.head_deadline};
  }

  // The head of a request on `connection` is whole (`arrived`), or its request has ended and the
  // next head is awaited from now.
  void head_awaited(MHD_Connection* connection, bool awaited) {
    std::lock_guard lock(watch_mutex);
    auto it = watched.find(connection);
    if (it == watched.end()) return;
    it->second.awaiting = awaited;
    it->second.late = false;
    if (awaited) it->second.due = Clock::now() + options.head_deadline;
  }

  // Closes the connections whose head is late. Bytes that wait unread mean the server is behind,
  // not the client; and a connection is closed only when seen late twice, a sweep apart, so that
  // a head the server has just read and is about to judge is never taken for a late one.
  void sweep() {
    const auto now = Clock::now();
    std::lock_guard lock(watch_mutex);
    if (now - last_sweep < std::chrono::milliseconds(200)) return;
    last_sweep = now;
    for (auto& [connection, watch] : watched) {
      if (!watch.awaiting || watch.fd < 0 || now < watch.due) continue;
      int unread = 0;
      if (::ioctl(watch.fd, FIONREAD, &unread) == 0 && unread > 0) {
        watch.late = false;
      } else if (!watch.late) {
        watch.late = true;
      } else {
        // libmicrohttpd sees the end of the stream and closes the connection itself.
        ::shutdown(watch.fd, SHUT_RDWR);
        watch.fd = -1;
      }
    }
  }

  void watch_until_closed() {
    std::unique_lock lock(mutex);
    while (!closing) {
      stopped.wait_for(lock, std::chrono::milliseconds(250));
      lock.unlock();
      sweep();
      lock.lock();
    }
  }

  static MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                               const char* /*version*/, const char* upload_data, std::size_t* upload_size,
                               void** state) {
    auto* self = static_cast<Impl*>(cls);
    if (*state == nullptr) {
      // The head has arrived, nothing of the body yet: a refusal now reads none of it, and
      // libmicrohttpd sends "100 Continue" only when no reply is queued by this first call.
      auto* pending = new Pending();
      *state = pending;
      Request& request = pending->request;
      request.method = method;
      request.path = url;
      MHD_get_connection_values(connection, MHD_HEADER_KIND, &collect_header, &request);
      MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collect_argument, &request.query);
      request.peer = peer_of(connection);
      self->head_awaited(connection, false);
      if (self->options.admission) {
        std::optional<Response> refusal;
        try {
          refusal = self->options.admission(request);
        } catch (...) {
          refusal = error_reply(500, "internal error");
        }
        if (refusal) return self->send(connection, *pending, std::move(*refusal));
      }
      if (auto length = announced_length(connection); length && *length > self->options.max_body) {
        return self->send(connection, *pending, body_too_large_reply(self->options.max_body));
      }
      return MHD_YES;
    }
    auto* pending = static_cast<Pending*>(*state);
    if (*upload_size > 0) {
      std::string& body = pending->request.body;
      // A chunked body announces no length. A reply cannot be queued in the middle of a body, so
      // one that grows past the limit ends its connection here rather than being read to its end.
      if (*upload_size > self->options.max_body - body.size()) return MHD_NO;
      body.append(upload_data, *upload_size);
      *upload_size = 0;
      return MHD_YES;
    }
    Response response;
    try {
      response = self->handler(pending->request);
    } catch (...) {
      response = error_reply(500, "internal error");
    }
    return self->send(connection, *pending, std::move(response));
  }

  static MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<Request*>(cls)->headers.emplace_back(key, value != nullptr ? value : "");
    return MHD_YES;
  }

  static MHD_Result collect_argument(void* cls, MHD_ValueKind, const char* key, const char* value) {
    // With the identity unescape callback these are the raw texts, so the query is rebuilt as sent.
    auto* query = static_cast<std::string*>(cls);
    if (!query->empty()) query->push_back('&');
    query->append(key);
    if (value != nullptr) query->append("=").append(value);
    return MHD_YES;
  }

  // Queues `response` as the reply of the request in `pending`.
  MHD_Result send(MHD_Connection* connection, Pending& pending, Response response) {
    pending.after_sent = std::move(response.after_sent);
    MHD_Response* reply =
        MHD_create_response_from_buffer(response.body.size(), response.body.data(), MHD_RESPMEM_MUST_COPY);
    if (reply == nullptr) return MHD_NO;
    for (const auto& [name, value] : response.headers) MHD_add_response_header(reply, name.c_str(), value.c_str());
    MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(response.status), reply);
    MHD_destroy_response(reply);
    return queued;
  }

  static void on_completed(void* cls, MHD_Connection* connection, void** state, MHD_RequestTerminationCode) {
    static_cast<Impl*>(cls)->head_awaited(connection, true);
    auto* pending = static_cast<Pending*>(*state);
    *state = nullptr;
    if (pending == nullptr) return;
    auto after = std::move(pending->after_sent);
    delete pending;
    if (after) after();
  }

  static std::size_t keep_raw(void*, MHD_Connection*, char* text) { return std::strlen(text); }
};

namespace {

// Opens the listening socket ourselves: the system's own error text for a busy port, and no
// SO_REUSEPORT, so a second server can never share a busy port.
std::expected<int, std::string> open_listener(const ServerOptions& options) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(options.port);
  if (int rc = getaddrinfo(options.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return std::unexpected(std::string(gai_strerror(rc)));
  }
  std::string last_error = "no address";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_error = std::strerror(errno);
      continue;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 128) == 0) {
      freeaddrinfo(found);
      return fd;
    }
    last_error = std::strerror(errno);
    close(fd);
  }
  freeaddrinfo(found);
  return std::unexpected(last_error);
}

std::uint16_t bound_port(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return 0;
}

bool bound_to_loopback(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return false;
  return is_loopback_address(address_text(reinterpret_cast<const sockaddr*>(&addr)));
}

}  // namespace

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  if (!impl_) return;
  if (impl_->watchdog.joinable()) {
    {
      std::lock_guard lock(impl_->mutex);
      impl_->closing = true;
    }
    impl_->stopped.notify_all();
    impl_->watchdog.join();
  }
  if (impl_->daemon != nullptr) MHD_stop_daemon(impl_->daemon);
}

std::expected<std::unique_ptr<Server>, std::string> Server::listen(const ServerOptions& options, Handler handler) {
  auto fd = open_listener(options);
  if (!fd) return std::unexpected(fd.error());
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->handler = std::move(handler);
  impl->port = bound_port(*fd);
  impl->loopback_only = bound_to_loopback(*fd);

  unsigned flags = MHD_USE_EPOLL;
  if (options.mode == Mode::Threaded) flags |= MHD_USE_INTERNAL_POLLING_THREAD;
  const unsigned threads = options.threads == 0 ? 1 : options.threads;
  impl->daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &Impl::on_request, impl.get(), MHD_OPTION_LISTEN_SOCKET, *fd,
      MHD_OPTION_NOTIFY_COMPLETED, &Impl::on_completed, impl.get(), MHD_OPTION_UNESCAPE_CALLBACK, &Impl::keep_raw,
      nullptr, MHD_OPTION_CONNECTION_TIMEOUT, options.idle_timeout_seconds, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
      options.connections_per_address, MHD_OPTION_THREAD_POOL_SIZE, options.mode == Mode::Threaded ? threads : 0u,
      MHD_OPTION_NOTIFY_CONNECTION, &Impl::on_connection, impl.get(), MHD_OPTION_END);
  if (impl->daemon == nullptr) {
    close(*fd);
    return std::unexpected("could not start the HTTP server");
  }
  // Sequential mode sweeps between its turns of the loop; the worker pool has a thread for it.
  if (options.mode == Mode::Threaded && options.head_deadline.count() > 0) {
    try {
      Impl* watching = impl.get();
      impl->watchdog = std::thread([watching] { watching->watch_until_closed(); });
    } catch (const std::system_error& e) {
      MHD_stop_daemon(impl->daemon);
      impl->daemon = nullptr;
      return std::unexpected(std::string("could not start the HTTP server: ") + e.what());
    }
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const { return impl_->port; }

bool Server::loopback_only() const { return impl_->loopback_only; }

void Server::run() {
  if (impl_->options.mode == Mode::Threaded) {
    std::unique_lock lock(impl_->mutex);
    impl_->stopped.wait(lock, [&] { return impl_->stopping.load(); });
    return;
  }
  while (!impl_->stopping.load()) {
    if (MHD_run_wait(impl_->daemon, 250) == MHD_NO) return;
    if (impl_->options.head_deadline.count() > 0) impl_->sweep();
  }
}

void Server::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopped.notify_all();
}

}  // namespace derevu::http
