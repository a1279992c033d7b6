#pragma once
// Helpers for end-to-end tests of the long-running `derevu app`: start it in the background with its
// output captured to files, talk to it over HTTP (libcurl, or raw bytes for the odd requests), and
// make a fake `dizodi-cli` for the tab bridge.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/run.hpp"
#include "util/json.hpp"

namespace derevu::testing {

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

/// The built `derevu` started in the background with `args` (JLCPCB_API, DEREVU_DEV,
/// VSCODE_PROXY_URI and proxies removed unless `env` sets them), standard input from /dev/null,
/// standard output and standard error captured to files. Killed and reaped when destroyed.
class AppProcess {
 public:
  explicit AppProcess(const std::vector<std::string>& args, const Env& env = {});
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  /// Waits until standard output contains `needle`; false if the process ended or time ran out.
  bool wait_for_output(std::string_view needle, std::chrono::milliseconds limit = std::chrono::seconds(15));
  /// Waits until the app has printed its hint line, i.e. start-up is done and it serves.
  bool wait_serving() { return wait_for_output("to stop."); }
  /// Waits for the process to end; its exit status, or 128 + signal, or nothing if time ran out.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(15));
  bool running();

  std::string out() const;
  std::string err() const;
  pid_t pid() const { return pid_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct HttpReply {
  long status = 0;  ///< 0 when no answer arrived
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string error;  ///< why no answer arrived

  int header_count(std::string_view name) const;
  std::string header(std::string_view name) const;
  /// The body parsed (null if it is not JSON).
  util::Json json() const;
};

/// One request with libcurl on a fresh connection. `body` absent: no body is sent (for POST, an
/// empty one with Content-Length 0). `headers` are "Name: value" lines.
HttpReply http_request(const std::string& method, const std::string& url,
                       const std::optional<std::string>& body = std::nullopt,
                       const std::vector<std::string>& headers = {},
                       std::chrono::milliseconds limit = std::chrono::seconds(40));

/// Sends `bytes` as they are to 127.0.0.1:`port` (from the loopback address `source`, 127.0.0.1
/// when empty) and reads one reply: the head and as many body bytes as its Content-Length says
/// (none for a reply to HEAD), or until the connection closes or time runs out. Status 0 when no
/// whole head arrived.
HttpReply raw_exchange(std::uint16_t port, std::string_view bytes,
                       std::chrono::milliseconds limit = std::chrono::seconds(10), const std::string& source = {});

/// A connected TCP socket to 127.0.0.1:`port` from the IPv4 address `source`; -1 on failure.
int connect_from(std::uint16_t port, const std::string& source = "127.0.0.1");

/// Everything that arrives on `fd` within `limit`, until the peer closes (or, when `until` is not
/// empty, until the text received contains it).
std::string read_for(int fd, std::chrono::milliseconds limit, std::string_view until = {});

/// `count` connections to 127.0.0.1:`port` from `source`, each holding a request head it never
/// finishes; the server may close any of them. Closed when destroyed. Raises this process's limit
/// of open files as far as needed and allowed.
class HalfOpenConnections {
 public:
  HalfOpenConnections(std::uint16_t port, std::size_t count, const std::string& source = "127.0.0.1");
  ~HalfOpenConnections();
  HalfOpenConnections(const HalfOpenConnections&) = delete;
  HalfOpenConnections& operator=(const HalfOpenConnections&) = delete;
  /// How many of them the server has not closed yet.
  std::size_t still_open() const;

 private:
  std::vector<int> fds_;
};

/// A fake `dizodi-cli` in a directory of its own, to be put first on PATH. Each run appends its
/// third argument ("get", "add-tab", "remove-tab") as a line to `log`, writes its arguments
/// (NUL-separated) to `args.<op>`, then prints `<op>.out` and `<op>.err`, and exits with the status
/// in `<op>.status` (0 when absent), unless told to die by a signal or to sleep first.
class FakeDizodi {
 public:
  FakeDizodi();
  const std::filesystem::path& dir() const { return dir_.path(); }
  /// PATH with the fake's directory first.
  std::string path_env() const;
  /// Scripts the answer of one operation.
  void answer(const std::string& op, const std::string& out, int status = 0, const std::string& err = {});
  /// Whether a delayed `op` keeps its outputs open while it sleeps or closes them first.
  enum class Outputs { KeptOpen, ClosedFirst };
  /// Makes `op` sleep that long after printing (ended by the caller's deadline, if any).
  void delay(const std::string& op, double seconds, Outputs outputs = Outputs::KeptOpen);
  /// Makes `op` end by the signal named (e.g. "KILL") after printing.
  void die_by(const std::string& op, const std::string& signal_name);
  /// The operations run so far, in order.
  std::vector<std::string> calls() const;
  /// The arguments of the last run of `op`, after the program name.
  std::vector<std::string> arguments(const std::string& op) const;

 private:
  TempDir dir_;
};

/// The port in a server's start-up line ("... on http://127.0.0.1:PORT (Ctrl-C to stop)"); 0 when
/// there is none.
std::uint16_t served_port(const std::string& out);

}  // namespace derevu::testing
