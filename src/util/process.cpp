#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace derevu::util {

namespace {

// Closes a descriptor once, however the function leaves.
struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

std::vector<std::string> merged_environment(const ProcessOptions& options) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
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

// The pipes to the child's standard streams: the ends this process keeps (read, read, write) and
// the child's.
struct Pipes {
  Fd out_r, out_w, err_r, err_w, in_r, in_w;
};

// One pipe, both ends closed on exec; the operating system's text on failure.
std::expected<void, std::string> open_pipe(Fd& read_end, Fd& write_end) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  read_end.fd = p[0], write_end.fd = p[1];
  return {};
}

// Opens the output pipes and, `with_input`, the input pipe.
std::expected<void, std::string> open_pipes(Pipes& pipes, bool with_input) {
  if (auto ok = open_pipe(pipes.out_r, pipes.out_w); !ok) return ok;
  if (auto ok = open_pipe(pipes.err_r, pipes.err_w); !ok) return ok;
  if (!with_input) return {};
  return open_pipe(pipes.in_r, pipes.in_w);
}

// PATH lookup must use the child's PATH when the caller overrides it: this process's PATH is set to
// it for as long as this lives, then restored.
class ChildPath {
 public:
  explicit ChildPath(const ProcessOptions& options) {
    for (const auto& [name, value] : options.env) {
      if (name != "PATH" || !value) continue;
      const char* old = std::getenv("PATH");
      if (!overridden_) saved_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
      setenv("PATH", value->c_str(), 1);
      overridden_ = true;
    }
  }
  ~ChildPath() {
    if (!overridden_) return;
    if (saved_) {
      setenv("PATH", saved_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }
  ChildPath(const ChildPath&) = delete;
  ChildPath& operator=(const ChildPath&) = delete;

 private:
  bool overridden_ = false;
  std::optional<std::string> saved_;
};

// Starts argv[0] through PATH with the child's ends of `pipes` as its standard streams (standard
// input from /dev/null without an input pipe), in `options.cwd`, with default signal handling and
// in a process group of its own. The operating system's text on failure.
std::expected<pid_t, std::string> spawn_child(const std::vector<std::string>& argv, const ProcessOptions& options,
                                              const Pipes& pipes) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (pipes.in_r.fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, pipes.in_r.fd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, pipes.out_w.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipes.err_w.fd, STDERR_FILENO);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  // The child starts with default signal handling, whatever this process ignores.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // A process group of its own: a deadline then ends the child and all it started, at once.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env = merged_environment(options);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = 0;
  {
    ChildPath path(options);
    rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  return pid;
}

// How following a child ended.
enum class Followed {
  Exited,           // it exited: what it wrote is in the pipes
  MustKill,         // the deadline passed, it wrote too much, or it could not be watched
  ReapedElsewhere,  // gone, with no status to tell (SIGCHLD ignored)
};

// Follows a started child: feeds its input, drains both outputs while it runs (so a child that
// writes much to either never stalls) and watches for its exit and the deadline. The run ends with
// the child's exit, not with the pipes, which a descendant may hold.
class ChildRun {
 public:
  ChildRun(pid_t pid, Pipes& pipes, const ProcessOptions& options, ProcessResult& result)
      : pid_(pid), pipes_(pipes), options_(options), result_(result) {
    // The child's exit is watched through a pidfd; where there is none, by polling every 20 ms.
    exit_fd_.fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    for (int fd : {pipes_.out_r.fd, pipes_.err_r.fd, pipes_.in_w.fd}) {
      if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
  }

  Followed follow() {
    while (true) {
      auto wait_ms = poll_wait();
      if (!wait_ms) {
        result_.timed_out = true;
        return Followed::MustKill;
      }
      if (!serve_pipes(*wait_ms) || result_.too_much_output) return Followed::MustKill;
      pid_t done = waitpid(pid_, &status_, WNOHANG);
      if (done < 0 && errno != EINTR) return Followed::ReapedElsewhere;
      if (done == pid_) return Followed::Exited;
    }
  }

  // Once the child is gone: what it wrote is in the pipes now, at most a pipe's capacity each.
  void drain_rest() {
    for (auto [fd, into] : {std::pair{&pipes_.out_r, &result_.out}, std::pair{&pipes_.err_r, &result_.err}}) {
      if (fd->fd < 0) continue;
      int capacity = fcntl(fd->fd, F_GETPIPE_SZ);
      drain(*fd, *into, capacity > 0 ? static_cast<std::size_t>(capacity) : sizeof buffer_);
    }
  }

  // Ends the child and everything it started (all in its group), and reaps it.
  void kill_group() {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
  }

  int status() const { return status_; }

 private:
  // How long the next poll may wait in milliseconds (-1: for ever); nothing once the deadline passed.
  std::optional<int> poll_wait() const {
    int wait_ms = -1;
    if (options_.timeout) {
      auto left = *options_.timeout -
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
      if (left.count() <= 0) return std::nullopt;
      wait_ms = static_cast<int>(left.count());
    }
    if (exit_fd_.fd < 0 && (wait_ms < 0 || wait_ms > 20)) wait_ms = 20;
    return wait_ms;
  }

  // Waits up to `wait_ms` for the pipes or the exit, and serves the pipes that are ready; false
  // when polling failed.
  bool serve_pipes(int wait_ms) {
    pollfd fds[4];
    int n = 0;
    if (pipes_.out_r.fd >= 0) fds[n++] = {pipes_.out_r.fd, POLLIN, 0};
    if (pipes_.err_r.fd >= 0) fds[n++] = {pipes_.err_r.fd, POLLIN, 0};
    if (pipes_.in_w.fd >= 0) fds[n++] = {pipes_.in_w.fd, POLLOUT, 0};
    if (exit_fd_.fd >= 0) fds[n++] = {exit_fd_.fd, POLLIN, 0};
    if (poll(fds, static_cast<nfds_t>(n), wait_ms) < 0 && errno != EINTR) return false;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == pipes_.in_w.fd) {
        write_input();
      } else if (fds[i].fd == pipes_.out_r.fd) {
        drain(pipes_.out_r, result_.out, sizeof buffer_);
      } else if (fds[i].fd == pipes_.err_r.fd) {
        drain(pipes_.err_r, result_.err, sizeof buffer_);
      }
    }
    return true;
  }

  void write_input() {
    const std::string& data = options_.stdin_data;
    ssize_t w = write(pipes_.in_w.fd, data.data() + written_, data.size() - written_);
    if (w > 0) written_ += static_cast<std::size_t>(w);
    if ((w < 0 && errno != EAGAIN && errno != EINTR) || written_ == data.size()) pipes_.in_w.reset();
  }

  // Reads from `fd` into `into` until the pipe is empty for now or `limit` bytes came; closes it at
  // its end. The limit keeps a writer that never pauses from holding the loop.
  void drain(Fd& fd, std::string& into, std::size_t limit) {
    std::size_t taken = 0;
    while (fd.fd >= 0 && taken < limit) {
      ssize_t got = read(fd.fd, buffer_, std::min(sizeof buffer_, limit - taken));
      if (got > 0) {
        taken += static_cast<std::size_t>(got);
        into.append(buffer_, static_cast<std::size_t>(got));
        if (options_.max_output && into.size() > *options_.max_output) {
          into.resize(*options_.max_output);
          result_.too_much_output = true;
          return;
        }
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      fd.reset();
    }
  }

  pid_t pid_;
  Pipes& pipes_;
  const ProcessOptions& options_;
  ProcessResult& result_;
  Fd exit_fd_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::size_t written_ = 0;  // of the input
  int status_ = 0;
  char buffer_[65536];
};

}  // namespace

std::expected<ProcessResult, std::string> run_process(const std::vector<std::string>& argv,
                                                      const ProcessOptions& options) {
  if (argv.empty()) return std::unexpected(std::string(std::strerror(EINVAL)));
  Pipes pipes;
  if (auto ok = open_pipes(pipes, !options.stdin_data.empty()); !ok) return std::unexpected(ok.error());
  auto pid = spawn_child(argv, options, pipes);
  if (!pid) return std::unexpected(pid.error());
  // The child's ends are the child's alone now: the pipes end when it (and what it started) closes them.
  pipes.out_w.reset();
  pipes.err_w.reset();
  pipes.in_r.reset();

  ProcessResult result;
  ChildRun child(*pid, pipes, options, result);
  const Followed followed = child.follow();
  if (followed == Followed::MustKill) {
    child.kill_group();  // none of it outlives the deadline
  } else {
    child.drain_rest();
  }
  if (followed != Followed::ReapedElsewhere) {
    if (WIFEXITED(child.status())) result.exit_code = WEXITSTATUS(child.status());
    if (WIFSIGNALED(child.status())) result.signal = WTERMSIG(child.status());
  }
  return result;
}

}  // namespace derevu::util
