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

}  // namespace

std::expected<ProcessResult, std::string> run_process(const std::vector<std::string>& argv,
                                                      const ProcessOptions& options) {
  if (argv.empty()) return std::unexpected(std::string(std::strerror(EINVAL)));
  Fd out_r, out_w, err_r, err_w, in_r, in_w;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  out_r.fd = p[0], out_w.fd = p[1];
  if (pipe2(p, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  err_r.fd = p[0], err_w.fd = p[1];
  if (!options.stdin_data.empty()) {
    if (pipe2(p, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
    in_r.fd = p[0], in_w.fd = p[1];
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_r.fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in_r.fd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, STDERR_FILENO);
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
  // PATH lookup must use the child's PATH when the caller overrides it.
  std::string saved_path;
  const char* old_path = std::getenv("PATH");
  bool path_overridden = false;
  for (const auto& [name, value] : options.env) {
    if (name == "PATH" && value) {
      saved_path = old_path != nullptr ? old_path : "";
      setenv("PATH", value->c_str(), 1);
      path_overridden = true;
    }
  }
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  if (path_overridden) {
    if (old_path != nullptr) {
      setenv("PATH", saved_path.c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));

  out_w.reset();
  err_w.reset();
  in_r.reset();

  ProcessResult result;
  // The child's exit is watched through a pidfd; where there is none, by polling every 20 ms.
  Fd exit_fd;
  exit_fd.fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (int fd : {out_r.fd, err_r.fd, in_w.fd}) {
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  std::size_t written = 0;
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  bool exited = false;
  bool status_known = true;
  bool kill_group = false;
  char buffer[65536];
  // Reads from `fd` into `into` until the pipe is empty for now or `limit` bytes came; closes it at
  // its end. The limit keeps a writer that never pauses from holding this loop.
  auto drain = [&](Fd& fd, std::string& into, std::size_t limit) {
    std::size_t taken = 0;
    while (fd.fd >= 0 && taken < limit) {
      ssize_t got = read(fd.fd, buffer, std::min(sizeof buffer, limit - taken));
      if (got > 0) {
        taken += static_cast<std::size_t>(got);
        into.append(buffer, static_cast<std::size_t>(got));
        if (options.max_output && into.size() > *options.max_output) {
          into.resize(*options.max_output);
          result.too_much_output = true;
          return;
        }
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      fd.reset();
    }
  };
  // Both pipes are drained while the child runs, so a child that writes much to either never
  // stalls; the run ends with the child's exit, not with the pipes, which a descendant may hold.
  while (!exited) {
    int wait_ms = -1;
    if (options.timeout) {
      auto left = *options.timeout -
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      if (left.count() <= 0) {
        result.timed_out = true;
        kill_group = true;
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    if (exit_fd.fd < 0 && (wait_ms < 0 || wait_ms > 20)) wait_ms = 20;
    pollfd fds[4];
    int n = 0;
    if (out_r.fd >= 0) fds[n++] = {out_r.fd, POLLIN, 0};
    if (err_r.fd >= 0) fds[n++] = {err_r.fd, POLLIN, 0};
    if (in_w.fd >= 0) fds[n++] = {in_w.fd, POLLOUT, 0};
    if (exit_fd.fd >= 0) fds[n++] = {exit_fd.fd, POLLIN, 0};
    if (poll(fds, static_cast<nfds_t>(n), wait_ms) < 0 && errno != EINTR) {
      kill_group = true;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_w.fd) {
        ssize_t w = write(in_w.fd, options.stdin_data.data() + written, options.stdin_data.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == options.stdin_data.size()) in_w.reset();
      } else if (fds[i].fd == out_r.fd) {
        drain(out_r, result.out, sizeof buffer);
      } else if (fds[i].fd == err_r.fd) {
        drain(err_r, result.err, sizeof buffer);
      }
    }
    if (result.too_much_output) {
      kill_group = true;
      break;
    }
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done < 0 && errno != EINTR) {
      // Reaped elsewhere (SIGCHLD ignored): gone, with no status to tell.
      status_known = false;
      break;
    }
    exited = done == pid;
  }
  if (kill_group) {
    // Everything the child started is in its group; none of it outlives the deadline.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  } else {
    // The child is gone: what it wrote is in the pipes now, at most a pipe's capacity each.
    for (auto [fd, into] : {std::pair{&out_r, &result.out}, std::pair{&err_r, &result.err}}) {
      if (fd->fd < 0) continue;
      int capacity = fcntl(fd->fd, F_GETPIPE_SZ);
      drain(*fd, *into, capacity > 0 ? static_cast<std::size_t>(capacity) : sizeof buffer);
    }
  }
  if (status_known && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (status_known && WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace derevu::util
