#include "support/fake_backend.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <stdexcept>
#include <thread>

namespace derevu::testing {

namespace {

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string gzip(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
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

}  // namespace

int Recorded::header_count(std::string_view name) const {
  int n = 0;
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
  Scripted scripted(404, R"({"error":"no such route in the fake backend"})");
  {
    std::lock_guard lock(mutex_);
    requests_.push_back({request.method, request.path, request.query, request.body, request.headers});
    if (auto it = routes_.find({request.method, request.path}); it != routes_.end()) scripted = it->second;
  }
  if (scripted.delay.count() > 0) std::this_thread::sleep_for(scripted.delay);
  http::Response response;
  if (!scripted.redirect_to.empty()) {
    response.status = 302;
    response.headers = {{"Location", scripted.redirect_to}, {"Content-Type", "text/plain"}};
    return response;
  }
  response.status = scripted.status;
  response.headers = {{"Content-Type", scripted.content_type}};
  response.body = scripted.body;
  if (scripted.gzip) {
    response.body = gzip(scripted.body);
    response.headers.emplace_back("Content-Encoding", "gzip");
  }
  return response;
}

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
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return free;
}

}  // namespace derevu::testing
