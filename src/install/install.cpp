#include "install/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "assets/assets.hpp"
#include "install/completions.hpp"
#include "status/status.hpp"
#include "util/strings.hpp"
#include "util/write.hpp"

namespace derevu::install {

namespace {

namespace fs = std::filesystem;

using Outcome = std::expected<void, std::string>;

// What a later run looks for in ~/.bashrc; the block below is appended once while it is there.
constexpr std::string_view bashrc_marker = "# derevu completions";
constexpr std::string_view bashrc_block = "\n# derevu completions\neval \"$(derevu completions bash 2>/dev/null)\"\n";

std::string os_cause(int error) { return std::strerror(error); }

// `mkdir -p`: creates the missing directories from the top down. An existing directory is fine;
// an existing file in the way fails with the system's own answer (EEXIST or ENOTDIR).
std::optional<int> make_directories(const fs::path& dir) {
  if (dir.empty()) return std::nullopt;
  if (::mkdir(dir.c_str(), 0777) == 0) return std::nullopt;
  int error = errno;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
  if (error != ENOENT) return error;
  fs::path parent = dir.parent_path();
  if (parent.empty() || parent == dir) return error;
  if (auto parent_error = make_directories(parent)) return parent_error;
  if (::mkdir(dir.c_str(), 0777) == 0) return std::nullopt;
  error = errno;
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
  return error;
}

// The file a path leads to: the target of a symbolic link (dotfile repositories link ~/.bashrc),
// else the path itself. A link that leads nowhere is replaced itself.
fs::path through_links(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return file;
  char resolved[PATH_MAX];
  if (::realpath(file.c_str(), resolved) == nullptr) return file;
  return resolved;
}

// Replaces the whole content of `file` (at the end of its links), or creates it: written to a
// temporary file beside it, synced, then renamed over it, so that a crash leaves the old file or
// the new one, never a cut one. A replaced file keeps its mode (and owner, where allowed); a new
// one gets 0666 less the umask. The errno on failure.
std::optional<int> replace_file(const fs::path& file, std::string_view content) {
  const fs::path target = through_links(file);
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  struct stat old {};
  const bool existed = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  fs::path temp;
  int fd = -1;
  for (unsigned attempt = 0; fd < 0; ++attempt) {
    temp = dir / ("." + target.filename().string() + ".derevu-" + std::to_string(getpid()) + "-" +
                  std::to_string(attempt) + ".tmp");
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) return errno;
  }
  std::optional<int> error = util::write_all(fd, content);
  if (!error && existed) {
    if (::fchmod(fd, old.st_mode & 07777) != 0) error = errno;
    (void)!::fchown(fd, old.st_uid, old.st_gid);  // only root may give a file away; the mode is enough
  }
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temp.c_str());
    return error;
  }
  // The rename itself made durable; a failure here loses nothing already written.
  if (int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    (void)::fsync(d);
    ::close(d);
  }
  return std::nullopt;
}

// The whole file as bytes, or the cause. Never waits on a FIFO; anything but a regular file is
// refused (a directory with the system's own words).
std::expected<std::string, std::string> read_bytes(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_cause(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    std::string cause = S_ISDIR(st.st_mode) ? os_cause(EISDIR) : "not a regular file";
    ::close(fd);
    return std::unexpected(cause);
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string cause = os_cause(errno);
      ::close(fd);
      return std::unexpected(cause);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// Creates the directory of `file`, writes `content` to it, and says so with "{label} → {file}".
Outcome install_file(const fs::path& file, std::string_view content, std::string_view label) {
  const fs::path dir = file.parent_path();
  if (auto error = make_directories(dir)) {
    return std::unexpected("create " + dir.string() + ": " + os_cause(*error));
  }
  if (auto error = replace_file(file, content)) {
    return std::unexpected("write " + file.string() + ": " + os_cause(*error));
  }
  status::print_ok(std::string(label) + " \u2192 " + file.string());
  return {};
}

// The first of `files` that is a regular file (what the loader's `[[ -f ]]` asks), or nothing.
std::optional<std::string> first_file(const std::vector<std::string>& files) {
  for (const auto& file : files) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return file;
  }
  return std::nullopt;
}

}  // namespace

std::string bashrc_hint(BashrcState state) {
  const std::string what = state == BashrcState::Missing ? "There is no ~/.bashrc, so none was made"
                                                         : "The completion line was not added to ~/.bashrc";
  return "  " + what +
         ": bash-completion, where installed, loads the completions written above by itself. Otherwise add "
         "this line to your shell's start-up file: eval \"$(derevu completions bash 2>/dev/null)\"\n";
}

namespace {

// Adds the completion block to an existing ~/.bashrc once. The marker is looked for in the bytes,
// whatever their encoding. Never fails the install: problems become one WARN line.
void hook_bashrc(const fs::path& bashrc) {
  // A user without a ~/.bashrc gets none made for them; a link is followed to the file it names.
  const fs::path target = through_links(bashrc);
  auto text = read_bytes(target);
  if (text && text->find(bashrc_marker) != std::string::npos) return;
  // Installed with the program (a package, `cmake --install`): bash-completion loads it in every new
  // shell, so the block would only load the same completion a second time.
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  if (auto packaged = first_file(system_completion_files(
          data_dirs ? std::optional<std::string_view>(data_dirs) : std::nullopt, tree::program_desc().name))) {
    status::print_ok("bash-completion loads the completion installed with the program (" + *packaged +
                     "): ~/.bashrc left as it is");
    return;
  }
  if (!text) {
    status::print_warn(".bashrc: " + text.error());
    status::write_stderr(bashrc_hint(text.error() == os_cause(ENOENT) ? BashrcState::Missing : BashrcState::Refused));
    return;
  }
  if (auto error = replace_file(target, *text + std::string(bashrc_block))) {
    status::print_warn(".bashrc: " + os_cause(*error));
    status::write_stderr(bashrc_hint(BashrcState::Refused));
    return;
  }
  status::print_ok("appended completion source line to ~/.bashrc (open a new shell for it to take effect)");
}

// Ignores SIGPIPE while alive, so that a closed pipe shows up as EPIPE from write() instead of
// ending the process; the previous disposition comes back afterwards.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    active_ = ::sigaction(SIGPIPE, &ignore, &previous_) == 0;
  }
  ~IgnoreSigpipe() {
    if (active_) ::sigaction(SIGPIPE, &previous_, nullptr);
  }
  IgnoreSigpipe(const IgnoreSigpipe&) = delete;
  IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;

 private:
  struct sigaction previous_ {};
  bool active_ = false;
};

}  // namespace

std::vector<std::string> system_completion_files(std::optional<std::string_view> xdg_data_dirs,
                                                 std::string_view program) {
  std::string_view dirs = xdg_data_dirs.value_or("");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  std::vector<std::string> files;
  while (true) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty()) files.push_back(std::string(dir) + "/bash-completion/completions/" + std::string(program));
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return files;
}

std::expected<void, std::string> run_install() {
  // An empty HOME names no home: taken as it is, it would scatter the files over the working directory.
  const char* home_env = std::getenv("HOME");
  if (home_env == nullptr || *home_env == '\0' || !util::is_valid_utf8(home_env)) {
    return std::unexpected("HOME env var not set");
  }
  const fs::path home(home_env);

  if (auto done = install_file(home / home_path::usage_skill, assets::usage_skill(), "installed skill"); !done) {
    return done;
  }
  if (auto done = install_file(home / home_path::build_skill, assets::build_skill(), "installed build skill"); !done) {
    return done;
  }
  const std::string bash_script = completion_script(tree::Shell::Bash, tree::program_desc());
  if (auto done = install_file(home / home_path::bash_completion, bash_script, "installed completions"); !done) {
    return done;
  }
  // The MCP server is registered by the agent host itself; the line to run is all we can give.
  status::print_ok("MCP server for agents: " + std::string(mcp_register_command));
  hook_bashrc(home / ".bashrc");
  return {};
}

std::expected<void, std::string> run_completions(const Completions& args) {
  const std::string script = completion_script(args.shell, tree::program_desc());
  // Nothing else has been written to standard output, so writing past stdio loses no buffered bytes
  // and gives the exact errno.
  std::fflush(stdout);
  IgnoreSigpipe guard;
  if (auto error = util::write_all(STDOUT_FILENO, script)) {
    return std::unexpected("failed to write completion file: " + os_cause(*error));
  }
  return {};
}

}  // namespace derevu::install
