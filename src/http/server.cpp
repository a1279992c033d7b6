#include "http/server.hpp"

#include <microhttpd.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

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

// Per-request state kept by libmicrohttpd between the calls of one request.
struct Pending {
  Request request;
  std::function<void()> after_sent;
};

struct Server::Impl {
  ServerOptions options;
  Handler handler;
  MHD_Daemon* daemon = nullptr;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::condition_variable stopped;

  static MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                               const char* /*version*/, const char* upload_data, std::size_t* upload_size,
                               void** state) {
    auto* self = static_cast<Impl*>(cls);
    if (*state == nullptr) {
      auto* pending = new Pending();
      pending->request.method = method;
      pending->request.path = url;
      *state = pending;
      return MHD_YES;
    }
    auto* pending = static_cast<Pending*>(*state);
    if (*upload_size > 0) {
      std::string& body = pending->request.body;
      std::size_t take = *upload_size;
      if (self->options.max_body > 0 && body.size() + take > self->options.max_body) {
        take = self->options.max_body > body.size() ? self->options.max_body - body.size() : 0;
        pending->request.body_too_large = true;
      }
      body.append(upload_data, take);
      *upload_size = 0;
      return MHD_YES;
    }
    return self->respond(connection, *pending);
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

  MHD_Result respond(MHD_Connection* connection, Pending& pending) {
    Request& request = pending.request;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &collect_header, &request);
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collect_argument, &request.query);
    Response response;
    try {
      response = handler(request);
    } catch (...) {
      response = error_reply(500, "internal error");
    }
    pending.after_sent = std::move(response.after_sent);
    MHD_Response* reply =
        MHD_create_response_from_buffer(response.body.size(), response.body.data(), MHD_RESPMEM_MUST_COPY);
    if (reply == nullptr) return MHD_NO;
    for (const auto& [name, value] : response.headers) MHD_add_response_header(reply, name.c_str(), value.c_str());
    MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(response.status), reply);
    MHD_destroy_response(reply);
    return queued;
  }

  static void on_completed(void* /*cls*/, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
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

}  // namespace

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  if (impl_ && impl_->daemon != nullptr) MHD_stop_daemon(impl_->daemon);
}

std::expected<std::unique_ptr<Server>, std::string> Server::listen(const ServerOptions& options, Handler handler) {
  auto fd = open_listener(options);
  if (!fd) return std::unexpected(fd.error());
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->handler = std::move(handler);
  impl->port = bound_port(*fd);

  unsigned flags = MHD_USE_EPOLL;
  if (options.mode == Mode::Threaded) flags |= MHD_USE_INTERNAL_POLLING_THREAD;
  const unsigned threads = options.threads == 0 ? 1 : options.threads;
  impl->daemon =
      MHD_start_daemon(flags, 0, nullptr, nullptr, &Impl::on_request, impl.get(), MHD_OPTION_LISTEN_SOCKET, *fd,
                       MHD_OPTION_NOTIFY_COMPLETED, &Impl::on_completed, impl.get(), MHD_OPTION_UNESCAPE_CALLBACK,
                       &Impl::keep_raw, nullptr, MHD_OPTION_CONNECTION_TIMEOUT, 120u, MHD_OPTION_THREAD_POOL_SIZE,
                       options.mode == Mode::Threaded ? threads : 0u, MHD_OPTION_END);
  if (impl->daemon == nullptr) {
    close(*fd);
    return std::unexpected("could not start the HTTP server");
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const { return impl_->port; }

void Server::run() {
  if (impl_->options.mode == Mode::Threaded) {
    std::unique_lock lock(impl_->mutex);
    impl_->stopped.wait(lock, [&] { return impl_->stopping.load(); });
    return;
  }
  while (!impl_->stopping.load()) {
    if (MHD_run_wait(impl_->daemon, 250) == MHD_NO) return;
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
