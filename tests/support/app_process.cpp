/*
 * Runs the built derevu binary as a child process and gives tests ways to talk to it. AppProcess
 * spawns it with a filtered environment, stdin from /dev/null, and stdout and stderr sent to files
 * in its own temporary directory. It then polls those files and waitpid to wait for output or
 * exit. http_request fills an HttpReply through libcurl, using collect_body and collect_header.
 * raw_exchange, connect_from, read_for and HalfOpenConnections use plain loopback sockets, so they
 * can send bytes exactly as given. FakeDizodi writes a bash script and per-operation control files
 * into a directory that the script reads on each run and that tests read back.
 */
#include "support/app_process.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <regex>
#include <thread>

extern char** environ;

namespace derevu::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Compares byte by byte after tolower. The cast to unsigned char keeps bytes above 127 from
// reaching tolower as negative values. Strings of different length are unequal at once, so
// "Content-Type" matches "content-type" but "ETag" does not match "ETags".
bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The parent's variables go into a map first, so an override replaces a name rather than
// duplicating it, and entries without '=' are dropped. The listed variables are removed before the
// overrides apply, so a test can still set one of them explicitly. An override with no value
// removes the name. The result comes out sorted by name.
std::vector<std::string> child_environment(const Env& overrides) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    if (auto eq = entry.find('='); eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const char* name : {"JLCPCB_API", "DEREVU_DEV", "VSCODE_PROXY_URI", "http_proxy", "HTTP_PROXY", "https_proxy",
                           "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    vars.erase(name);
  }
  for (const auto& [name, value] : overrides) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// Returning the full size*count tells curl the chunk was consumed; any other value makes curl
// abort the transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Called once per head line, including the status line and the blank line that ends the head;
// neither has a colon, so neither adds an entry. The value loses leading spaces and tabs and
// trailing CR, LF and spaces, so "Content-Length:  12\r\n" gives ("Content-Length", "12").
std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* user) {
  std::string_view line(data, size * count);
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  if (line.starts_with("HTTP/")) headers->clear();  // a new head (after 100 Continue or a redirect)
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

// The checks run in order, so a .signal file ends the shell before .close or .sleep is looked at.
// exec sleep replaces the shell, so the process keeps its pid and its exit status becomes sleep's.
// Unless .close already shut stdout and stderr, the sleeping process keeps them open.
const char* fake_dizodi = R"SH(#!/bin/bash
d="$(cd "$(dirname "$0")" && pwd)"
op="$3"
echo "$op" >> "$d/log"
printf '%s\0' "$@" > "$d/args.$op"
[ -f "$d/$op.out" ] && cat "$d/$op.out"
[ -f "$d/$op.err" ] && cat "$d/$op.err" >&2
[ -f "$d/$op.signal" ] && kill -s "$(cat "$d/$op.signal")" $$
[ -f "$d/$op.close" ] && exec >&- 2>&-
[ -f "$d/$op.sleep" ] && exec sleep "$(cat "$d/$op.sleep")"
status=0
[ -f "$d/$op.status" ] && status=$(cat "$d/$op.status")
exit "$status"
)SH";

}  // namespace

// The char* arrays point into argv and vars, which live until the constructor ends, and they end
// with the nullptr that posix_spawn requires. posix_spawn does not search PATH, so cargv[0] is
// used as a path.
AppProcess::AppProcess(const std::vector<std::string>& args, const Env& env) {
  std::vector<std::string> argv = {derevu_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> vars = child_environment(env);
  std::vector<char*> cenv;
  for (auto& v : vars) cenv.push_back(v.data());
  cenv.push_back(nullptr);

  const std::string out_path = (dir_.path() / "stdout").string();
  const std::string err_path = (dir_.path() / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // On failure pid_ stays -1. running() is then false, wait_exit() returns nothing and the
  // destructor does nothing.
  if (posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

// Only a child whose exit running() has not recorded is killed. SIGKILL on a child that has ended
// but not been reaped still succeeds, and waitpid then collects it.
AppProcess::~AppProcess() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// Once waitpid reports the child, its code is cached in status_. Later calls return false without
// waiting again, since a reaped pid can no longer be waited on. A signal death becomes 128 plus
// the signal, e.g. SIGKILL (9) gives 137.
bool AppProcess::running() {
  if (pid_ <= 0) return false;
  if (status_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

bool AppProcess::wait_for_output(std::string_view needle, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (out().find(needle) != std::string::npos) return true;
    // The child may write the needle and exit between the search above and this check, so stdout
    // is searched once more after it ends.
    if (!running()) return out().find(needle) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// status_ is filled only by running(). After a failed spawn the result is empty, just as on a
// timeout.
std::optional<int> AppProcess::wait_exit(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (running()) {
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

// Each call rereads the whole file, so it sees whatever the child has written so far.
std::string AppProcess::out() const { return read_file(dir_.path() / "stdout"); }
std::string AppProcess::err() const { return read_file(dir_.path() / "stderr"); }

int HttpReply::header_count(std::string_view name) const {
  int n = 0;
  for (const auto& [k, v] : headers) n += iequal(k, name) ? 1 : 0;
  return n;
}

// Returns the first match's value; an absent header and an empty one both give an empty string.
std::string HttpReply::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequal(k, name)) return v;
  }
  return {};
}

// A body that does not parse, an empty one included, gives a JSON null.
util::Json HttpReply::json() const {
  auto parsed = util::parse_json(body);
  return parsed ? *parsed : util::Json(nullptr);
}

HttpReply http_request(const std::string& method, const std::string& url, const std::optional<std::string>& body,
                       const std::vector<std::string>& headers, std::chrono::milliseconds limit) {
  HttpReply reply;
  CURL* curl = curl_easy_init();
  char error[CURL_ERROR_SIZE] = {0};
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  // The empty "Expect:" header keeps curl from adding "Expect: 100-continue" to requests with a
  // body and waiting for the interim answer.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The empty proxy string turns off any proxy, including one set in the test runner's
  // environment.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  // A plain GET keeps curl's default. Any other method, and a GET with a body, is sent as a custom
  // request method.
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method != "GET" || body) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (body) {
    // The explicit size lets bodies containing NUL bytes go out whole. curl reads body->data()
    // during curl_easy_perform, while the caller's string is alive.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
  }
  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  } else {
    // On failure status stays 0. The error buffer's detailed text is preferred over the generic
    // text for the code.
    reply.error = error[0] != '\0' ? error : curl_easy_strerror(rc);
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

int connect_from(std::uint16_t port, const std::string& source) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  // Binding with port 0 lets the kernel pick a source port while the server sees the chosen
  // loopback address; the target is always 127.0.0.1. SOCK_CLOEXEC keeps the descriptor out of
  // spawned children.
  inet_pton(AF_INET, source.empty() ? "127.0.0.1" : source.c_str(), &from.sin_addr);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string read_for(int fd, std::chrono::milliseconds limit, std::string_view until) {
  std::string got;
  const auto end = Clock::now() + limit;
  char buffer[4096];
  // Each poll waits at most for the time left. A timeout or interruption just rechecks the clock,
  // and recv returning 0 or an error stops the read. With an empty until, only a close or the
  // deadline ends the loop.
  while (until.empty() || got.find(until) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

HalfOpenConnections::HalfOpenConnections(std::uint16_t port, std::size_t count, const std::string& source) {
  rlimit files{};
  // The soft limit is raised to count plus 256 spare descriptors, capped at the hard limit; count
  // 2000 under a limit of 1024 asks for 2256. Failed connections are skipped below, so fds_ can
  // hold fewer than count.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < count + 256) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, count + 256);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  constexpr std::string_view head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Waiting: ";
  for (std::size_t i = 0; i < count; ++i) {
    int fd = connect_from(port, source);
    if (fd < 0) continue;
    (void)send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    fds_.push_back(fd);
  }
}

HalfOpenConnections::~HalfOpenConnections() {
  for (int fd : fds_) close(fd);
}

std::size_t HalfOpenConnections::still_open() const {
  std::size_t open = 0;
  for (int fd : fds_) {
    pollfd p{fd, POLLIN, 0};
    char byte = 0;
    // Readable with nothing to read (or an error) means the server closed it.
    const bool closed = poll(&p, 1, 0) > 0 && recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    open += closed ? 0 : 1;
  }
  return open;
}

HttpReply raw_exchange(std::uint16_t port, std::string_view bytes, std::chrono::milliseconds limit,
                       const std::string& source) {
  HttpReply reply;
  const auto end = Clock::now() + limit;
  int fd = connect_from(port, source);
  if (fd < 0) {
    reply.error = std::strerror(errno);
    return reply;
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  // A reply to HEAD may carry a Content-Length without a body, so length is left at 0 for it.
  const bool head_request = bytes.starts_with("HEAD ");
  std::string got;
  std::size_t head_end = std::string::npos;
  std::size_t length = 0;
  char buffer[4096];
  while (true) {
    if (head_end == std::string::npos) {
      head_end = got.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        // Status line, then one header per line.
        std::string_view head(got.data(), head_end);
        auto line_end = head.find("\r\n");
        std::string_view status_line = head.substr(0, line_end);
        // The status is the three characters after "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" gives
        // 404. Shorter status lines leave it 0.
        if (status_line.size() >= 12) reply.status = std::stol(std::string(status_line.substr(9, 3)));
        // The last line has no CRLF left inside head, so find returns npos and the loop ends after
        // it.
        while (line_end != std::string_view::npos) {
          head.remove_prefix(line_end + 2);
          line_end = head.find("\r\n");
          std::string_view line = head.substr(0, line_end);
          auto colon = line.find(':');
          if (colon == std::string_view::npos) continue;
          std::string_view value = line.substr(colon + 1);
          while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
          reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
        if (!head_request && !reply.header("Content-Length").empty()) {
          length = std::stoul(reply.header("Content-Length"));
        }
      }
    }
    // The reply is complete once the head, its four-byte terminator and length body bytes are in;
    // a head ending at 50 with length 10 needs 64 bytes. Without Content-Length the exchange stops
    // at the head and keeps only the body bytes that arrived with it.
    if (head_end != std::string::npos && got.size() >= head_end + 4 + length) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) {
      reply.error = "timed out";
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      // A close after the head is not an error; the body then holds whatever arrived.
      if (head_end == std::string::npos) reply.error = "connection closed";
      break;
    }
    got.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  if (head_end != std::string::npos) reply.body = got.substr(head_end + 4);
  if (head_end == std::string::npos) reply.status = 0;
  return reply;
}

FakeDizodi::FakeDizodi() {
  const auto script = dir_.path() / "dizodi-cli";
  write_file(script, fake_dizodi);
  // Mode 0755 lets the script run when it is found on PATH.
  chmod(script.c_str(), 0755);
}

std::string FakeDizodi::path_env() const {
  const char* path = std::getenv("PATH");
  return dir_.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

// All three files are always written, so a later answer for the same op fully replaces an earlier
// one.
void FakeDizodi::answer(const std::string& op, const std::string& out, int status, const std::string& err) {
  write_file(dir_.path() / (op + ".out"), out);
  write_file(dir_.path() / (op + ".err"), err);
  write_file(dir_.path() / (op + ".status"), std::to_string(status));
}

void FakeDizodi::die_by(const std::string& op, const std::string& signal_name) {
  write_file(dir_.path() / (op + ".signal"), signal_name);
}

void FakeDizodi::delay(const std::string& op, double seconds, Outputs outputs) {
  // std::to_string writes six decimals, so 0.5 reaches sleep as "0.500000". KeptOpen leaves in
  // place any .close file written earlier for the same op.
  write_file(dir_.path() / (op + ".sleep"), std::to_string(seconds));
  if (outputs == Outputs::ClosedFirst) write_file(dir_.path() / (op + ".close"), "");
}

std::vector<std::string> FakeDizodi::calls() const {
  std::vector<std::string> out;
  std::string log = read_file(dir_.path() / "log");
  std::size_t pos = 0;
  // The script ends each entry with a newline, so no empty last entry appears, and an empty log
  // gives no calls.
  while (pos < log.size()) {
    auto nl = log.find('\n', pos);
    if (nl == std::string::npos) nl = log.size();
    out.push_back(log.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

std::vector<std::string> FakeDizodi::arguments(const std::string& op) const {
  std::vector<std::string> out;
  std::string text = read_file(dir_.path() / ("args." + op));
  std::size_t pos = 0;
  // printf writes a NUL after every argument, so empty arguments keep their place and no empty
  // entry follows the last. The script rewrites the file on each run, so it holds only the latest
  // one.
  while (pos < text.size()) {
    auto nul = text.find('\0', pos);
    if (nul == std::string::npos) nul = text.size();
    out.push_back(text.substr(pos, nul - pos));
    pos = nul + 1;
  }
  return out;
}

std::uint16_t served_port(const std::string& out) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)"))) return 0;
  return static_cast<std::uint16_t>(std::stoul(m.str(1)));
}

}  // namespace derevu::testing
