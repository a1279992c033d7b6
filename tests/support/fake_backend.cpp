/*
 * Test HTTP servers on loopback. FakeBackend wraps the project's http::Server in threaded mode:
 * each request is appended to a log under `mutex_` and matched by exact method and path against
 * the answers set with `on()`, and unmatched routes get a JSON 404. EndlessBackend works on raw
 * sockets: an acceptor thread starts one thread per connection, which reads one request and then
 * streams a JSON array that never closes, counting the bytes sent. SilentServer only binds and
 * listens. free_port and port_is_free probe loopback ports by binding to them.
 */
#include "support/fake_backend.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace derevu::testing {

namespace {

// Header names compare case-insensitively. Bytes are cast to unsigned char first, because tolower
// on a negative char is undefined.
bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string gzip(const std::string& data) {
  z_stream z{};
  // A window of 15+16 makes zlib write a gzip wrapper instead of a zlib one, which is what
  // Content-Encoding: gzip requires.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // The buffer is compressBound plus 64 bytes for the gzip header and trailer, so a single deflate
  // call with Z_FINISH can write the whole stream.
  std::string out(compressBound(data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// `unpacked` bytes of white space, gzip-compressed in pieces (never all held at once).
std::string gzip_of_spaces(std::size_t unpacked) {
  // Best compression at memory level 9 keeps the bomb small. Runs of one byte compress at a very
  // high ratio.
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  // One 1 MiB block of spaces is fed in again on every round, so memory stays at one block
  // whatever `unpacked` is. For example, 3.5 MiB takes 1, 1, 1 and 0.5 MiB, and the last round
  // finishes the stream.
  const std::string piece(1 << 20, ' ');
  std::string out;
  char buffer[1 << 16];
  std::size_t left = unpacked;
  // The loop is do-while, so `unpacked` 0 still runs one Z_FINISH round and yields a valid empty
  // gzip stream.
  do {
    const std::size_t take = std::min(left, piece.size());
    left -= take;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(take);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled 64 KiB buffer may mean deflate has more output waiting, so the loop
    // drains until a call leaves room.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  } while (left > 0);
  deflateEnd(&z);
  return out;
}

}  // namespace

Scripted Scripted::gzip_bomb(std::size_t unpacked_bytes) {
  Scripted s(200, gzip_of_spaces(unpacked_bytes));
  // The body is already gzip. This flag makes `answer` send it unchanged with the gzip header
  // instead of compressing it a second time.
  s.precompressed = true;
  return s;
}

int Recorded::header_count(std::string_view name) const {
  int n = 0;
  // Every match counts, so a request that repeats a header gives more than 1. `header()` returns
  // the first match, or an empty string when there is none.
  for (const auto& [k, v] : headers) n += iequal(k, name) ? 1 : 0;
  return n;
}

std::string Recorded::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequal(k, name)) return v;
  }
  return {};
}

FakeBackend::FakeBackend(std::uint16_t port) {
  http::ServerOptions options;
  options.port = port;
  options.mode = http::Mode::Threaded;
  options.threads = 4;
  // The handler captures `this` and runs on up to four server threads at once. That is why the
  // routes and the log are guarded by `mutex_`.
  auto server = http::Server::listen(options, [this](const http::Request& r) { return answer(r); });
  if (!server) throw std::runtime_error("fake backend: " + server.error());
  server_ = std::move(*server);
}

std::string FakeBackend::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::uint16_t FakeBackend::port() const { return server_->port(); }

void FakeBackend::on(const std::string& method, const std::string& path, Scripted answer) {
  std::lock_guard lock(mutex_);
  routes_[{method, path}] = std::move(answer);
}

std::vector<Recorded> FakeBackend::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

http::Response FakeBackend::answer(const http::Request& request) {
  // The default answer is the JSON 404 for routes nobody scripted.
  Scripted scripted(404, R"({"error":"no such route in the fake backend"})");
  {
    std::lock_guard lock(mutex_);
    requests_.push_back({request.method, request.path, request.query, request.body, request.headers});
    // The Scripted answer is copied under the lock, so a concurrent `on()` cannot change it
    // halfway through. The delay and the compression run outside the lock, so a slow answer does
    // not hold up other requests or `requests()`.
    if (auto it = routes_.find({request.method, request.path}); it != routes_.end()) scripted = it->second;
  }
  if (scripted.delay.count() > 0) std::this_thread::sleep_for(scripted.delay);
  http::Response response;
  // A redirect takes precedence over the scripted status and body.
  if (!scripted.redirect_to.empty()) {
    response.status = 302;
    response.headers = {{"Location", scripted.redirect_to}, {"Content-Type", "text/plain"}};
    return response;
  }
  response.status = scripted.status;
  response.headers = {{"Content-Type", scripted.content_type}};
  response.body = scripted.body;
  if (scripted.gzip) response.body = gzip(scripted.body);
  if (scripted.gzip || scripted.precompressed) response.headers.emplace_back("Content-Encoding", "gzip");
  return response;
}

EndlessBackend::EndlessBackend() {
  // `addr` leaves sin_port at 0, so the kernel picks the port, and getsockname reads it back.
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 16) != 0) {
    throw std::runtime_error("endless backend: cannot listen");
  }
  socklen_t len = sizeof addr;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] {
    while (!stopping_.load()) {
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // accept fails once the destructor shuts the listener down. `stopping_` tells that case
      // apart from other failures, which are simply retried.
      if (fd < 0) {
        if (stopping_.load()) return;
        continue;
      }
      // The fd and its thread are recorded under the lock so the destructor can shut them down and
      // join them.
      std::lock_guard lock(mutex_);
      connections_.push_back(fd);
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

EndlessBackend::~EndlessBackend() {
  // The order matters. Shutting the listener wakes accept. Joining the acceptor ensures no new
  // threads appear. Shutting each connection makes blocked recv and send return, so the serve
  // threads can be joined. The fds are closed only after no thread uses them.
  stopping_ = true;
  shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  close(listener_);
  std::lock_guard lock(mutex_);
  for (int fd : connections_) shutdown(fd, SHUT_RDWR);
  for (auto& thread : threads_) thread.join();
  for (int fd : connections_) close(fd);
}

void EndlessBackend::serve(int fd) {
  // Read the request: its head, then as many body bytes as it announces.
  std::string got;
  char buffer[4096];
  std::size_t head_end = std::string::npos;
  std::size_t length = 0;
  // The loop reads until the head, its 4-byte blank line and the announced body have all arrived.
  // For example, with head_end 100 and Content-Length 10 it needs 114 bytes. A closed or failed
  // read ends the connection without an answer.
  while (head_end == std::string::npos || got.size() < head_end + 4 + length) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    got.append(buffer, static_cast<std::size_t>(n));
    if (head_end == std::string::npos && (head_end = got.find("\r\n\r\n")) != std::string::npos) {
      // Only these two spellings of the header are looked at. Both are 16 characters long, which
      // is why the number starts at +16.
      for (const char* name : {"Content-Length: ", "content-length: "}) {
        if (auto at = got.find(name); at != std::string::npos && at < head_end)
          length = std::stoul(got.substr(at + 16));
      }
    }
  }
  // The head has no Content-Length and says Connection: close, so the body could end only at
  // close. The "[" opens a JSON array that is never closed.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n[";
  if (send(fd, head.data(), head.size(), MSG_NOSIGNAL) <= 0) return;
  std::string zeros;
  // 32768 repetitions of "0," make 65536 bytes per send.
  for (int i = 0; i < 32768; ++i) zeros += "0,";
  while (!stopping_.load()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. That error, or the
    // shutdown from the destructor, ends the loop.
    ssize_t n = send(fd, zeros.data(), zeros.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    // Only body bytes accepted by send are counted, not the head, summed across all connections.
    sent_ += static_cast<std::size_t>(n);
  }
}

// accept is never called. The kernel completes handshakes into the backlog of 16, so clients
// connect but never receive a byte.
SilentServer::SilentServer(std::uint16_t port) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0) {
    throw std::runtime_error("silent server: cannot listen");
  }
  socklen_t len = sizeof addr;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

SilentServer::~SilentServer() { close(fd_); }

// The socket binds to port 0, reads the port the kernel chose, and closes again, so nothing holds
// the port when the caller binds it.
std::uint16_t free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace derevu::testing

namespace derevu::testing {

bool port_is_free(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  // SO_REUSEADDR lets a port whose old connections linger in TIME_WAIT count as free. Bind still
  // fails while a listener holds the port.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return free;
}

}  // namespace derevu::testing
