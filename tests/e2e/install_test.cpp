// `derevu install` against a temporary HOME, and `derevu completions` on standard output.
#include "install/install.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "install/completions.hpp"
#include "support/run.hpp"
#include "tree/command_tree.hpp"

extern char** environ;

namespace derevu {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_derevu;
using testing::TempDir;
using testing::write_file;

const std::string bashrc_block = "\n# derevu completions\neval \"$(derevu completions bash 2>/dev/null)\"\n";
const std::string appended_line =
    "OK: appended completion source line to ~/.bashrc (open a new shell for it to take effect)\n";

std::string source_file(const std::string& relative) { return read_file(fs::path(DEREVU_SOURCE_DIR) / relative); }

// The three "installed" lines for a HOME of `home` (used as given, so "" gives relative paths), then
// the line that registers the MCP server with an agent host.
std::string installed_lines(const std::string& home) {
  auto under = [&](const std::string& rest) { return home.empty() ? rest : home + "/" + rest; };
  return "OK: installed skill \u2192 " + under(".claude/skills/derevu/SKILL.md") + "\n" +
         "OK: installed build skill \u2192 " + under(".claude/skills/derevu-build/SKILL.md") + "\n" +
         "OK: installed completions \u2192 " + under(".local/share/bash-completion/completions/derevu") + "\n" +
         "OK: MCP server for agents: claude mcp add derevu -- derevu mcp\n";
}

// XDG_DATA_DIRS names a directory that does not exist, so that a derevu installed on this machine
// (whose completion would leave ~/.bashrc alone) does not change what these tests see.
util::ProcessResult install_with_home(const fs::path& home, const std::string& data_dirs = "/nonexistent/derevu-test") {
  return run_derevu({"install"}, {{"HOME", home.string()}, {"XDG_DATA_DIRS", data_dirs}});
}

void expect_installed_files(const fs::path& home) {
  const std::string usage = source_file("skills/SKILL.md");
  const std::string build = source_file("skills/BUILD-SKILL.md");
  ASSERT_FALSE(usage.empty());
  ASSERT_FALSE(build.empty());
  EXPECT_EQ(read_file(home / ".claude/skills/derevu/SKILL.md"), usage);
  EXPECT_EQ(read_file(home / ".claude/skills/derevu-build/SKILL.md"), build);
  EXPECT_EQ(read_file(home / ".local/share/bash-completion/completions/derevu"),
            install::completion_script(tree::Shell::Bash, tree::program_desc()));
}

TEST(Install, FirstRunWritesEverythingAndHooksBashrc) {
  TempDir home;
  const std::string bashrc = "alias ll='ls -l'\n";
  write_file(home.path() / ".bashrc", bashrc);

  const auto r = install_with_home(home.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, installed_lines(home.path().string()) + appended_line);
  EXPECT_EQ(r.err, "");
  expect_installed_files(home.path());
  EXPECT_EQ(read_file(home.path() / ".bashrc"), bashrc + bashrc_block);
}

TEST(Install, InstalledCompletionFileIsWhatCompletionsBashPrints) {
  TempDir home;
  ASSERT_EQ(install_with_home(home.path()).exit_code, 0);
  const auto printed = run_derevu({"completions", "bash"});
  EXPECT_EQ(printed.exit_code, 0);
  EXPECT_EQ(printed.out, read_file(home.path() / ".local/share/bash-completion/completions/derevu"));
}

TEST(Install, SecondRunRewritesFilesAndLeavesBashrcAlone) {
  TempDir home;
  write_file(home.path() / ".bashrc", "export A=1\n");
  ASSERT_EQ(install_with_home(home.path()).exit_code, 0);
  // Damage the installed files: the second run puts them back whole.
  write_file(home.path() / ".claude/skills/derevu/SKILL.md", "stale and much longer than nothing");
  write_file(home.path() / ".local/share/bash-completion/completions/derevu", "");
  const std::string hooked = read_file(home.path() / ".bashrc");

  const auto r = install_with_home(home.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, installed_lines(home.path().string()));
  EXPECT_EQ(r.err, "");
  expect_installed_files(home.path());
  EXPECT_EQ(read_file(home.path() / ".bashrc"), hooked);
}

// How each kind of ~/.bashrc is treated; the three files are installed in every case.
TEST(Install, BashrcCases) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    std::string expected_out_tail;  // after the three "installed" lines
    std::string expected_err;
    std::optional<std::string> expected_bashrc;  // nullopt: must not exist
    const char* where = ".bashrc";               // the file that holds it, relative to HOME
  };
  const std::string no_newline = "export X=1";
  const std::string marker_inside = "echo 'see # derevu completions elsewhere'\n";
  const std::string not_utf8 = "\xff\xfe # derevu completions\n";
  const std::string not_utf8_unmarked = "PS1='\xff\xfe> '\n";
  const std::string linked = "alias gs='git status'\n";
  const std::vector<Case> cases = {
      {"missing: a warning that says what happened, and none is created", [](const fs::path&) {}, "",
       std::string("WARN: .bashrc: ") + std::strerror(ENOENT) + "\n" +
           install::bashrc_hint(install::BashrcState::Missing),
       std::nullopt},
      {"no final newline: the marker still gets a line of its own",
       [&](const fs::path& h) { write_file(h / ".bashrc", no_newline); }, appended_line, "", no_newline + bashrc_block},
      {"marker inside another line counts as done",
       [&](const fs::path& h) { write_file(h / ".bashrc", marker_inside); }, "", "", marker_inside},
      {"not UTF-8: the marker is found in the bytes all the same",
       [&](const fs::path& h) { write_file(h / ".bashrc", not_utf8); }, "", "", not_utf8},
      {"not UTF-8 and no marker: the block is added, the bytes kept",
       [&](const fs::path& h) { write_file(h / ".bashrc", not_utf8_unmarked); }, appended_line, "",
       not_utf8_unmarked + bashrc_block},
      {"empty file gets the block", [](const fs::path& h) { write_file(h / ".bashrc", ""); }, appended_line, "",
       bashrc_block},
      {"a link (a dotfile repository): the file it names gets the block, the link stays",
       [&](const fs::path& h) {
         write_file(h / "dotfiles" / "bashrc", linked);
         fs::create_symlink("dotfiles/bashrc", h / ".bashrc");
       },
       appended_line, "", linked + bashrc_block, "dotfiles/bashrc"},
      {"a link that leads nowhere: a warning, nothing created",
       [](const fs::path& h) { fs::create_symlink("dotfiles/gone", h / ".bashrc"); }, "",
       std::string("WARN: .bashrc: ") + std::strerror(ENOENT) + "\n" +
           install::bashrc_hint(install::BashrcState::Missing),
       std::nullopt, "dotfiles/gone"},
      {"a FIFO: a warning at once, no wait for a writer",
       [](const fs::path& h) { ASSERT_EQ(mkfifo((h / ".bashrc").c_str(), 0600), 0); }, "",
       "WARN: .bashrc: not a regular file\n" + install::bashrc_hint(install::BashrcState::Refused), std::nullopt,
       "no-such-file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    c.prepare(home.path());
    const auto r = install_with_home(home.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, installed_lines(home.path().string()) + c.expected_out_tail);
    EXPECT_EQ(r.err, c.expected_err);
    expect_installed_files(home.path());
    if (c.expected_bashrc) {
      EXPECT_EQ(read_file(home.path() / c.where), *c.expected_bashrc);
    } else {
      EXPECT_FALSE(fs::exists(home.path() / c.where));
    }
    if (std::string_view(c.where) != ".bashrc") {
      EXPECT_TRUE(fs::is_symlink(home.path() / ".bashrc") || fs::is_fifo(home.path() / ".bashrc"));
    }
  }
}

// Each file is written beside itself and renamed into place: a crash leaves the old file or the
// new one, never a cut one. A hard link to the old file shows it was replaced, not rewritten; the
// mode of a replaced file stays; no temporary file is left behind.
TEST(Install, FilesAreReplacedWholeNeverRewrittenInPlace) {
  TempDir home;
  write_file(home.path() / ".bashrc", "export A=1\n");
  ASSERT_EQ(install_with_home(home.path()).exit_code, 0);
  const fs::path skill = home.path() / ".claude/skills/derevu/SKILL.md";
  write_file(skill, "stale");
  fs::create_hard_link(skill, home.path() / "old-skill");
  fs::permissions(skill, fs::perms::owner_read | fs::perms::owner_write);
  // A linked completion file is updated where the link leads.
  const fs::path completions = home.path() / ".local/share/bash-completion/completions/derevu";
  write_file(home.path() / "dotfiles" / "derevu-completions", "old script");
  fs::remove(completions);
  fs::create_symlink(home.path() / "dotfiles" / "derevu-completions", completions);
  fs::resize_file(home.path() / ".bashrc", 0);  // the block is added again, by a rename too
  fs::create_hard_link(home.path() / ".bashrc", home.path() / "old-bashrc");

  const auto r = install_with_home(home.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(skill), source_file("skills/SKILL.md"));
  EXPECT_EQ(read_file(home.path() / "old-skill"), "stale");
  EXPECT_EQ(fs::status(skill).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::is_symlink(completions));
  EXPECT_EQ(read_file(home.path() / "dotfiles" / "derevu-completions"),
            install::completion_script(tree::Shell::Bash, tree::program_desc()));
  EXPECT_EQ(read_file(home.path() / ".bashrc"), bashrc_block);
  EXPECT_EQ(read_file(home.path() / "old-bashrc"), "");
  for (const auto& e : fs::recursive_directory_iterator(home.path())) {
    EXPECT_EQ(e.path().filename().string().find(".derevu-"), std::string::npos) << e.path();
  }
}

// A bash completion installed with the program, in a directory bash-completion's loader reads
// (XDG_DATA_DIRS), is loaded in every new shell: the ~/.bashrc block is not added beside it.
TEST(Install, CompletionInstalledWithTheProgramLeavesBashrcAlone) {
  struct Case {
    const char* name;
    std::vector<std::string> data_dirs;  // under the temporary directory, joined with ":"
    const char* installed_in;            // the one holding the completion file, or nullptr
    bool installed_as_directory;
    std::optional<std::string> bashrc;  // nullopt: none
    bool expect_block;
    bool expect_said;
  };
  const std::string mine = "export A=1\n";
  const std::string hooked = mine + bashrc_block;
  const std::vector<Case> cases = {
      {"installed: said, and the block is not added", {"usr/share"}, "usr/share", false, mine, false, true},
      {"found in the second directory", {"usr/local/share", "usr/share"}, "usr/share", false, mine, false, true},
      {"a directory in its place does not count", {"usr/share"}, "usr/share", true, mine, true, false},
      {"not installed: the block as before", {"usr/share"}, nullptr, false, mine, true, false},
      {"block already there: nothing said", {"usr/share"}, "usr/share", false, hooked, false, false},
      {"no .bashrc: said, and no warning", {"usr/share"}, "usr/share", false, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path home = tmp.path() / "home";
    fs::create_directories(home);
    if (c.bashrc) write_file(home / ".bashrc", *c.bashrc);
    std::string data_dirs;
    for (const auto& dir : c.data_dirs) data_dirs += (data_dirs.empty() ? "" : ":") + (tmp.path() / dir).string();
    const fs::path packaged =
        tmp.path() / (c.installed_in ? c.installed_in : "unused") / "bash-completion" / "completions" / "derevu";
    if (c.installed_in && c.installed_as_directory) fs::create_directories(packaged);
    if (c.installed_in && !c.installed_as_directory) write_file(packaged, "complete -F _derevu derevu\n");

    const auto r = install_with_home(home, data_dirs);
    EXPECT_EQ(r.exit_code, 0);
    std::string tail = c.expect_block ? appended_line : "";
    if (c.expect_said) {
      tail = "OK: bash-completion loads the completion installed with the program (" + packaged.string() +
             "): ~/.bashrc left as it is\n";
    }
    EXPECT_EQ(r.out, installed_lines(home.string()) + tail);
    EXPECT_EQ(r.err, "");
    expect_installed_files(home);
    if (c.bashrc) {
      EXPECT_EQ(read_file(home / ".bashrc"), c.expect_block ? *c.bashrc + bashrc_block : *c.bashrc);
    } else {
      EXPECT_FALSE(fs::exists(home / ".bashrc"));
    }
  }
}

TEST(Install, BashrcThatCannotBeOpenedIsAWarningNotAFailure) {
  TempDir home;
  fs::create_directory(home.path() / ".bashrc");
  const auto r = install_with_home(home.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, installed_lines(home.path().string()));
  EXPECT_EQ(r.err, std::string("WARN: .bashrc: ") + std::strerror(EISDIR) + "\n" +
                       install::bashrc_hint(install::BashrcState::Refused));
}

// An empty HOME names no home, as an unset one: nothing is written anywhere (taken as it is, it
// would put the files under the working directory).
TEST(Install, UnsetOrEmptyHomeFailsBeforeWritingAnything) {
  for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(home ? "empty" : "unset");
    TempDir cwd;
    write_file(cwd.path() / ".bashrc", "# mine\n");
    const auto r = run_derevu({"install"}, {{"HOME", home}}, cwd.path().string());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: HOME env var not set\n");
    EXPECT_EQ(read_file(cwd.path() / ".bashrc"), "# mine\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(cwd.path()), fs::directory_iterator()), 1);
  }
}

// A file where a directory or file should go stops the install at that step; earlier steps stay
// done. Tests may run as root, so a file in the way is the only dependable obstacle.
TEST(Install, StepThatCannotBeDoneEndsTheCommand) {
  struct Case {
    const char* name;
    const char* in_the_way;  // created as a file under the temporary directory...
    bool as_directory;       // ...or as a directory
    std::string home;        // HOME, relative to the temporary directory
    int lines_before;        // "installed" lines printed before the error
    std::string error;       // with {h} for the HOME path
  };
  const std::vector<Case> cases = {
      {"HOME is a file", "home", false, "home", 0,
       "create {h}/.claude/skills/derevu: " + std::string(std::strerror(ENOTDIR))},
      {".claude is a file", "home/.claude", false, "home", 0,
       "create {h}/.claude/skills/derevu: " + std::string(std::strerror(ENOTDIR))},
      {"skill directory is a file", "home/.claude/skills/derevu", false, "home", 0,
       "create {h}/.claude/skills/derevu: " + std::string(std::strerror(EEXIST))},
      {"skill file is a directory", "home/.claude/skills/derevu/SKILL.md", true, "home", 0,
       "write {h}/.claude/skills/derevu/SKILL.md: " + std::string(std::strerror(EISDIR))},
      {"build skill directory is a file", "home/.claude/skills/derevu-build", false, "home", 1,
       "create {h}/.claude/skills/derevu-build: " + std::string(std::strerror(EEXIST))},
      {".local is a file", "home/.local", false, "home", 2,
       "create {h}/.local/share/bash-completion/completions: " + std::string(std::strerror(ENOTDIR))},
      {"completion file is a directory", "home/.local/share/bash-completion/completions/derevu", true, "home", 2,
       "write {h}/.local/share/bash-completion/completions/derevu: " + std::string(std::strerror(EISDIR))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path obstacle = tmp.path() / c.in_the_way;
    if (c.as_directory) {
      fs::create_directories(obstacle);
    } else {
      write_file(obstacle, "in the way\n");
    }
    const std::string home = (tmp.path() / c.home).string();
    const auto r = install_with_home(home);
    EXPECT_EQ(r.exit_code, 1);
    const std::string all = installed_lines(home);
    std::size_t end = 0;
    for (int i = 0; i < c.lines_before; ++i) end = all.find('\n', end) + 1;
    EXPECT_EQ(r.out, all.substr(0, end));
    std::string error = c.error;
    error.replace(error.find("{h}"), 3, home);
    EXPECT_EQ(r.err, "ERROR: " + error + "\n");
  }
}

TEST(Completions, PrintsTheGeneratedScriptOfEachShell) {
  const std::vector<std::pair<const char*, tree::Shell>> shells = {{"bash", tree::Shell::Bash},
                                                                   {"elvish", tree::Shell::Elvish},
                                                                   {"fish", tree::Shell::Fish},
                                                                   {"powershell", tree::Shell::Powershell},
                                                                   {"zsh", tree::Shell::Zsh}};
  for (const auto& [name, shell] : shells) {
    SCOPED_TRACE(name);
    const auto r = run_derevu({"completions", name});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, install::completion_script(shell, tree::program_desc()));
    EXPECT_EQ(r.err, "");
  }
}

// Runs `derevu completions bash` with standard output set up by `setup_stdout` (on the child's
// side) and returns its exit status and standard error.
std::pair<int, std::string> completions_with_stdout(const std::function<void(posix_spawn_file_actions_t*)>& setup) {
  int err_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return {-1, "pipe failed"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  setup(&actions);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  const std::string binary = testing::derevu_binary();
  std::vector<char*> argv = {const_cast<char*>(binary.c_str()), const_cast<char*>("completions"),
                             const_cast<char*>("bash"), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(err_pipe[1]);
  if (spawned != 0) {
    close(err_pipe[0]);
    return {-1, std::strerror(spawned)};
  }
  std::string err;
  char buffer[4096];
  for (ssize_t n; (n = read(err_pipe[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<std::size_t>(n));
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return {-2, "ended by signal " + std::to_string(WTERMSIG(status))};
  return {WEXITSTATUS(status), err};
}

TEST(Completions, FailureToWriteIsAnErrorNotACrash) {
  {
    SCOPED_TRACE("pipe whose reader has gone");
    int out_pipe[2];
    ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
    close(out_pipe[0]);
    const auto [status, err] = completions_with_stdout(
        [&](posix_spawn_file_actions_t* a) { posix_spawn_file_actions_adddup2(a, out_pipe[1], STDOUT_FILENO); });
    close(out_pipe[1]);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, std::string("ERROR: failed to write completion file: ") + std::strerror(EPIPE) + "\n");
  }
  {
    SCOPED_TRACE("standard output closed");
    const auto [status, err] = completions_with_stdout(
        [](posix_spawn_file_actions_t* a) { posix_spawn_file_actions_addclose(a, STDOUT_FILENO); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, std::string("ERROR: failed to write completion file: ") + std::strerror(EBADF) + "\n");
  }
}

}  // namespace
}  // namespace derevu
