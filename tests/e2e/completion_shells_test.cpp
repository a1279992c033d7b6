// Each completion script loaded into its real shell, asked what it completes. The questions come
// from a walk over the command tree, so a new command, option or enumerated value is asked about
// without touching this file. zsh and elvish complete only inside an interactive shell, so they run
// on a pseudo-terminal; bash and fish are asked directly. A shell that is not installed is skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "install/completions.hpp"
#include "support/run.hpp"
#include "tree/command_tree.hpp"
#include "util/process.hpp"

// The test's own environment, which PtySession copies into the shells it starts.
extern char** environ;

namespace derevu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::run_derevu;
using testing::TempDir;
using testing::write_file;

// Looks for an executable named program in each PATH entry in order, an empty entry meaning the
// current directory. Returns nullopt when PATH is unset or nothing matches; used to skip shells
// that are not installed.
std::optional<fs::path> find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Splits text into lines and drops one trailing carriage return from each, so CR LF output reads
// the same as LF.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// ---------------------------------------------------------------------------------------------
// What to ask, from the tree.

enum class Match {
  Exactly,       // the candidates are exactly `expected`
  TopLevel,      // `expected`, plus perhaps the top-level options
  SomeEndsWith,  // some candidate ends with the single `expected` entry (file names)
};

struct Question {
  std::vector<std::string> words;  // the command line; the last word is being completed
  std::set<std::string> expected;
  Match match = Match::Exactly;
};

// The top-level options: the exact answer for "derevu -", and the only extras a TopLevel question
// tolerates.
const std::set<std::string> top_options = {"-h", "--help", "-V", "--version"};

// `files_dir` holds a file "parts.csv", offered wherever a file name is expected.
std::vector<Question> questions_for(const tree::ProgramDesc& tree, const fs::path& files_dir) {
  // The commands come from the tree, so a new command becomes expected without editing this file.
  std::set<std::string> commands;
  for (const auto& cmd : tree.commands) commands.insert(cmd.name);
  std::set<std::string> with_help = commands;
  with_help.insert("help");

  std::vector<Question> qs;
  // The root asks three things: every command plus help for an empty word, the four top options
  // for "-", and the commands alone after "help".
  qs.push_back({{"derevu", ""}, with_help, Match::TopLevel});
  qs.push_back({{"derevu", "-"}, top_options, Match::Exactly});
  qs.push_back({{"derevu", "help", ""}, commands, Match::Exactly});
  const std::string file_prefix = files_dir.string() + "/";
  for (const auto& cmd : tree.commands) {
    std::set<std::string> options = {"--help"};
    bool first_positional = true;
    for (const auto& arg : cmd.args) {
      // These value names mark file arguments. Such a question completes inside files_dir and
      // expects some candidate ending in parts.csv.
      const bool files = arg.value_name == "PATH" || arg.value_name == "FILE" || arg.value_name == "SOURCE" ||
                         arg.value_name == "URL|DIR";
      if (arg.flag.empty()) {
        // Only the first positional is asked about; later positionals are skipped.
        if (!first_positional) continue;
        first_positional = false;
        if (arg.kind == tree::ValueKind::Choice) {
          // The trailing empty word asks for the candidates of a new word, which must be exactly
          // the choices.
          qs.push_back({{"derevu", cmd.name, ""}, {arg.choices.begin(), arg.choices.end()}, Match::Exactly});
        } else if (files) {
          qs.push_back({{"derevu", cmd.name, file_prefix}, {"parts.csv"}, Match::SomeEndsWith});
        }
        continue;
      }
      options.insert(arg.flag);
      // A flag takes no value, so it only adds its name to the option set.
      if (arg.kind == tree::ValueKind::Flag) continue;
      if (arg.kind == tree::ValueKind::Choice) {
        qs.push_back({{"derevu", cmd.name, arg.flag, ""}, {arg.choices.begin(), arg.choices.end()}, Match::Exactly});
      } else if (files) {
        qs.push_back({{"derevu", cmd.name, arg.flag, file_prefix}, {"parts.csv"}, Match::SomeEndsWith});
      } else {
        // Free text and numbers: nothing to offer (and certainly not option names).
        qs.push_back({{"derevu", cmd.name, arg.flag, ""}, {}, Match::Exactly});
      }
    }
    // After "--" the shell must offer exactly the command's flags plus --help.
    qs.push_back({{"derevu", cmd.name, "--"}, options, Match::Exactly});
    // An option's value is not a positional argument: the enumerated first positional is still
    // offered after "--option value".
    const tree::ArgDesc* choice = nullptr;
    const tree::ArgDesc* valued = nullptr;
    for (const auto& arg : cmd.args) {
      if (arg.flag.empty() && !choice && arg.kind == tree::ValueKind::Choice) choice = &arg;
      if (!arg.flag.empty() && !valued && arg.kind != tree::ValueKind::Flag) valued = &arg;
    }
    // Asked only when the command's first argument is an enumerated positional and the command has
    // an option taking a value. The value typed is that option's first choice, or "1". For the
    // added frobnicate this asks "derevu frobnicate --widget 1 " and expects alpha and beta.
    if (choice && cmd.args.front().flag.empty() && &cmd.args.front() == choice && valued) {
      const std::string value = valued->choices.empty() ? "1" : valued->choices.front();
      qs.push_back({{"derevu", cmd.name, valued->flag, value, ""},
                    {choice->choices.begin(), choice->choices.end()},
                    Match::Exactly});
    }
  }
  return qs;
}

// Joins words with single spaces, so a trailing empty word leaves a trailing space: {"derevu", ""}
// becomes "derevu ", and the shell completes a new word.
std::string line_of(const std::vector<std::string>& words) {
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) line += (i ? " " : "") + words[i];
  return line;
}

void expect_answers(const std::vector<Question>& qs, const std::vector<std::set<std::string>>& answers) {
  // Answers pair with questions by index, so a shell that emits one marker too many or too few
  // fails on the count first.
  ASSERT_EQ(answers.size(), qs.size());
  for (std::size_t i = 0; i < qs.size(); ++i) {
    const auto& q = qs[i];
    const auto& got = answers[i];
    SCOPED_TRACE("completing \"" + line_of(q.words) + "\"");
    switch (q.match) {
      case Match::Exactly:
        EXPECT_EQ(got, q.expected);
        break;
      // Every expected candidate must be present, and the only extras allowed are the top-level
      // options.
      case Match::TopLevel: {
        std::set<std::string> rest;
        for (const auto& c : got) {
          if (!q.expected.contains(c) && !top_options.contains(c)) rest.insert(c);
        }
        for (const auto& e : q.expected) EXPECT_TRUE(got.contains(e)) << "missing " << e;
        EXPECT_EQ(rest, std::set<std::string>{});
        break;
      }
      case Match::SomeEndsWith: {
        // A SomeEndsWith question carries a single expected entry. Only the ending is compared, so
        // the candidate may carry the directory in front.
        const std::string& tail = *q.expected.begin();
        bool found = false;
        for (const auto& c : got) found = found || c.ends_with(tail);
        EXPECT_TRUE(found) << "no candidate ends with " << tail;
        break;
      }
    }
  }
}

// Splits "a\nb\n__end__\nc\n__end__\n" into {a, b}, {c}; `field` cuts each line (fish adds
// descriptions).
std::vector<std::set<std::string>> answers_of(const std::string& output, bool cut_at_tab) {
  // Starts with one open set; each __end__ opens the next one. The set opened by the last marker
  // is dropped, so there are as many answers as markers. Empty lines add nothing, so a question
  // with no candidates yields an empty set.
  std::vector<std::set<std::string>> answers(1);
  for (auto line : lines_of(output)) {
    if (line == "__end__") {
      answers.emplace_back();
      continue;
    }
    // fish prints a tab and a description after a candidate; only the part before the tab is kept.
    if (cut_at_tab) line = line.substr(0, line.find('\t'));
    if (!line.empty()) answers.back().insert(line);
  }
  answers.pop_back();
  return answers;
}

// ---------------------------------------------------------------------------------------------
// A pseudo-terminal session for the shells that complete only when interactive.

class PtySession {
 public:
  // Builds the child's environment before forking: the test's variables, except those in env and
  // EDITOR and VISUAL, then the entries of env. The strings live in this frame until the child's
  // exec copies them.
  PtySession(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string var = *e;
      const std::string name = var.substr(0, var.find('='));
      if (!env.contains(name) && name != "EDITOR" && name != "VISUAL") vars.push_back(var);
    }
    for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
    std::vector<char*> envp, args;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);

    // The terminal starts at 50 rows by 200 columns.
    struct winsize size {};
    size.ws_row = 50;
    size.ws_col = 200;
    // forkpty returns 0 in the child, the child's pid in the parent and -1 on failure, which
    // started() reports as false. master_ is the parent's end of the terminal.
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      execvpe(args[0], args.data(), envp.data());
      // Status 127 when the program cannot be executed.
      _exit(127);
    }
  }
  // A shell still running is killed and reaped so no child outlives the session.
  ~PtySession() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  bool started() const { return pid_ > 0; }
  // Writes until all of text is sent, resuming after partial writes; a failed or empty write drops
  // the rest.
  void send(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = write(master_, text.data(), text.size());
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  /// Keeps reading the terminal (so the shell never blocks on it) until `done` or the deadline.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      struct pollfd p {
        master_, POLLIN, 0
      };
      // Waits up to 20 ms for output. Once the terminal has reached end of file the loop only
      // sleeps, so done can still turn true, for example when the child exits.
      if (!eof_ && poll(&p, 1, 20) > 0) {
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) {
          screen_.append(buffer, static_cast<std::size_t>(n));
          // Keeps only the last 8192 bytes.
          if (screen_.size() > 8192) screen_.erase(0, screen_.size() - 8192);
        } else {
          eof_ = true;  // EIO once the shell has gone
        }
      } else if (eof_) {
        std::this_thread::sleep_for(20ms);
      }
    }
    return done();
  }
  /// Waits for the shell to exit; true when it did in time.
  bool wait_exit(std::chrono::milliseconds timeout) {
    return pump_until(
        [this] {
          // Reaps the shell without blocking; exited_ then keeps the destructor from killing a pid
          // already reaped.
          if (!exited_ && waitpid(pid_, nullptr, WNOHANG) == pid_) exited_ = true;
          return exited_;
        },
        timeout);
  }
  /// The last few kilobytes the shell drew, for failure messages.
  const std::string& screen() const { return screen_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool eof_ = false;
  bool exited_ = false;
  std::string screen_;
};

// Counts non-overlapping occurrences: each search resumes after the previous match.
std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

// ---------------------------------------------------------------------------------------------
// The four shells.

std::string sh_quote(const std::string& text) {
  // Single-quotes text for bash and zsh, writing each quote as '\''; it's becomes 'it'\''s'.
  std::string out = "'";
  for (char ch : text) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

// Options for a shell run: `env` on top of ours, and a deadline so a stuck shell fails the test.
util::ProcessOptions options_with(std::vector<std::pair<std::string, std::optional<std::string>>> env) {
  util::ProcessOptions options;
  options.env = std::move(env);
  options.timeout = 30s;
  return options;
}

using Answers = std::expected<std::vector<std::set<std::string>>, std::string>;

Answers ask_bash(const fs::path& script, const std::vector<Question>& qs, const fs::path& work) {
  // The bash driver sources the completion script and reads the completion function's name from
  // the "complete -p derevu" line. For each question it sets COMP_WORDS, COMP_CWORD, COMP_LINE and
  // COMP_POINT, then calls the function with the command, the current word and the previous word.
  // It prints COMPREPLY one per line, then __end__.
  std::string driver = "source " + sh_quote(script.string()) + "\n" +
                       "__fn=$(complete -p derevu | sed -E 's/.*-F ([^ ]+) .*/\\1/')\n"
                       "__q() {\n"
                       "  COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}\n"
                       "  COMPREPLY=()\n"
                       "  \"$__fn\" derevu \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD - 1]}\"\n"
                       "  printf '%s\\n' \"${COMPREPLY[@]}\"\n"
                       "  echo __end__\n"
                       "}\n";
  for (const auto& q : qs) {
    driver += "__q";
    for (const auto& w : q.words) driver += " " + sh_quote(w);
    driver += "\n";
  }
  write_file(work / "driver.bash", driver);
  auto r = util::run_process({"bash", "--norc", "--noprofile", (work / "driver.bash").string()}, options_with({}));
  if (!r) return std::unexpected(r.error());
  // Any text on standard error counts as failure, so a script that warns while loading fails too.
  if (!r->succeeded() || !r->err.empty()) return std::unexpected("bash failed: " + r->err);
  return answers_of(r->out, false);
}

// In fish single quotes a quote or a backslash takes a backslash: a'b becomes 'a\'b'.
std::string fish_quote(const std::string& text) {
  std::string out = "'";
  for (char ch : text) {
    if (ch == '\'' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "'";
}

Answers ask_fish(const fs::path& script, const std::vector<Question>& qs, const fs::path& work) {
  std::string driver = "source " + fish_quote(script.string()) + "\n";
  // complete -C prints what fish would offer for the line, one candidate per line, each with an
  // optional tab and description.
  for (const auto& q : qs) driver += "complete -C " + fish_quote(line_of(q.words)) + "\necho __end__\n";
  write_file(work / "driver.fish", driver);
  util::ProcessOptions options;
  options.timeout = 60s;
  // HOME and the XDG directories point into the work directory, so fish keeps its configuration
  // and data there.
  options.env = {{"HOME", work.string()},
                 {"XDG_CONFIG_HOME", (work / "config").string()},
                 {"XDG_DATA_HOME", (work / "data").string()}};
  auto r = util::run_process({"fish", "--no-config", (work / "driver.fish").string()}, options);
  if (!r) return std::unexpected(r.error());
  if (!r->succeeded() || !r->err.empty()) return std::unexpected("fish failed: " + r->err);
  return answers_of(r->out, true);
}

// Elvish single-quoted strings double an embedded quote: a'b becomes 'a''b'.
std::string elvish_quote(const std::string& text) {
  std::string out = "'";
  for (char ch : text) out += ch == '\'' ? std::string("''") : std::string(1, ch);
  return out + "'";
}

// Elvish completes only interactively, so its rc file does the whole job at startup. It evaluates
// the script, runs q for each question with all output going to answers.txt, writes any
// exception's reason to error.txt, and exits.
Answers ask_elvish(const fs::path& script, const std::vector<Question>& qs, const fs::path& work) {
  const fs::path out = work / "answers.txt";
  const fs::path err = work / "error.txt";
  // The completer is called as the editor would call it, with the words of the line; the editor
  // then keeps the candidates that start with the word being completed, and so does `q`.
  std::string rc =
      "use str\n"
      "try {\n"
      "  eval (slurp < " +
      elvish_quote(script.string()) +
      ")\n"
      "  var completer = $edit:completion:arg-completer[derevu]\n"
      "  fn q {|@w|\n"
      "    var cur = $w[-1]\n"
      "    $completer $@w | each {|c|\n"
      "      if (eq (kind-of $c) string) { put $c } else { put $c[stem] }\n"
      "    } | each {|s| if (str:has-prefix $s $cur) { echo $s } }\n"
      "    echo __end__\n"
      "  }\n"
      "  {\n";
  for (const auto& q : qs) {
    rc += "    q";
    for (const auto& w : q.words) rc += " " + elvish_quote(w);
    rc += "\n";
  }
  // The questions run inside one block so a single redirection collects every answer into the
  // file.
  rc += "  } > " + elvish_quote(out.string()) +
        "\n"
        "} catch e {\n"
        "  echo (to-string $e[reason]) > " +
        elvish_quote(err.string()) +
        "\n"
        "}\n"
        "exit\n";
  write_file(work / "rc.elv", rc);
  PtySession shell({"elvish", "-rc", (work / "rc.elv").string()},
                   {{"HOME", work.string()}, {"TERM", "xterm"}, {"XDG_STATE_HOME", (work / "state").string()}});
  if (!shell.started()) return std::unexpected("could not start elvish on a pseudo-terminal");
  // wait_exit succeeds only once the rc file's exit has run. An error file, checked next, means
  // the script or the completer raised.
  if (!shell.wait_exit(60s)) return std::unexpected("elvish did not finish; screen:\n" + shell.screen());
  if (fs::exists(err)) return std::unexpected("elvish: " + read_file(err));
  return answers_of(read_file(out), false);
}

enum class ZshLoad { Source, Fpath };

// zsh runs interactively on a pseudo-terminal with ZDOTDIR set to work, so it reads the generated
// .zshrc. Each question is typed followed by Tab, and the matches are captured through a compadd
// wrapper.
Answers ask_zsh(const fs::path& script, const std::vector<Question>& qs, const fs::path& work, ZshLoad load) {
  const fs::path out = work / "answers.txt";
  // Emacs key bindings, with Tab bound directly to complete-word.
  std::string zshrc = "bindkey -e\nbindkey '^I' complete-word\n";
  if (load == ZshLoad::Fpath) {
    // For Fpath, the script becomes a function file named _derevu in a directory put in front of
    // fpath before compinit runs, so compinit finds it by itself.
    fs::create_directories(work / "functions");
    fs::copy_file(script, work / "functions" / "_derevu", fs::copy_options::overwrite_existing);
    zshrc += "fpath=(" + sh_quote((work / "functions").string()) + " $fpath)\n";
  }
  // compinit -u skips the check on the ownership of completion directories, and -D writes no dump
  // file.
  zshrc += "autoload -Uz compinit && compinit -u -D\n";
  if (load == ZshLoad::Source) zshrc += "source " + sh_quote(script.string()) + "\n";
  // Every match that completion adds is also written to the answers file, then a marker after
  // each completion (post-functions are cleared once run, so the marker puts itself back).
  zshrc += "__out=" + sh_quote(out.string()) + "\n" +
           "compadd() {\n"
           "  if (( ${@[(I)-[OAD]]} )); then builtin compadd \"$@\"; return; fi\n"
           "  local -a __hits\n"
           "  builtin compadd -A __hits \"$@\"\n"
           "  (( $#__hits )) && print -rl -- $__hits >> $__out\n"
           "  builtin compadd \"$@\"\n"
           "}\n"
           "__mark() { print -r -- __end__ >> $__out; comppostfuncs+=(__mark) }\n"
           "comppostfuncs=(__mark)\n"
           "print -r -- \"__ready__ $_comps[derevu]\" > $__out\n";
  // The wrapper passes calls with -O, -A or -D straight through, since those only fill arrays. Any
  // other call is first run with -A to collect its matches, which are appended to the file, then
  // run for real. The first line written is __ready__ followed by the function registered for
  // derevu.
  write_file(work / ".zshrc", zshrc);

  PtySession shell({"zsh", "-d", "-i"},
                   {{"HOME", work.string()}, {"ZDOTDIR", work.string()}, {"TERM", "xterm"}, {"PS1", "> "}});
  if (!shell.started()) return std::unexpected("could not start zsh on a pseudo-terminal");
  // The answers file is read again on every check.
  auto text = [&] { return read_file(out); };
  // The first newline in the file ends the ready line, written once .zshrc has run.
  if (!shell.pump_until([&] { return text().find('\n') != std::string::npos; }, 30s)) {
    return std::unexpected("zsh did not start; screen:\n" + shell.screen());
  }
  // The ready line must name _derevu, or the script did not register itself.
  if (!text().starts_with("__ready__ _derevu\n")) {
    return std::unexpected("the script did not register _derevu for derevu: " + text());
  }
  for (std::size_t i = 0; i < qs.size(); ++i) {
    // The words and a Tab trigger one completion. The question with index i is answered once the
    // file holds i+1 markers.
    shell.send(line_of(qs[i].words) + "\t");
    if (!shell.pump_until([&] { return count_of(text(), "__end__\n") == i + 1; }, 30s)) {
      return std::unexpected("no completion for \"" + line_of(qs[i].words) + "\"; screen:\n" + shell.screen());
    }
    shell.send("\x15");  // kill the whole line
  }
  shell.send("exit\n");
  // The exit status is not checked, since the answers are already in the file.
  shell.wait_exit(10s);
  std::string answers = text();
  // Drops the ready line before splitting the answers.
  answers.erase(0, answers.find('\n') + 1);
  return answers_of(answers, false);
}

// ---------------------------------------------------------------------------------------------

struct ShellCase {
  const char* program;
  tree::Shell shell;
  // Runs one shell on the script file with the questions and the work directory, returning one
  // candidate set per question or an error text.
  std::function<Answers(const fs::path&, const std::vector<Question>&, const fs::path&)> ask;
};

// Names each instantiation after its shell program.
std::string case_name(const ::testing::TestParamInfo<ShellCase>& info) { return info.param.program; }
// Prints a case as its program name in failure messages.
void PrintTo(const ShellCase& c, std::ostream* os) { *os << c.program; }

class RealShell : public ::testing::TestWithParam<ShellCase> {
 protected:
  // Skips the shell when it is not on PATH, and creates files/parts.csv for the file questions.
  void SetUp() override {
    if (!find_on_path(GetParam().program)) {
      GTEST_SKIP() << GetParam().program << " is not installed; its completion script is not run";
    }
    write_file(work_.path() / "files" / "parts.csv", "x\n");
  }
  // Loads `script` and checks every question the tree raises.
  void check(const std::string& script, const tree::ProgramDesc& tree) {
    const fs::path file = work_.path() / "completion-script";
    write_file(file, script);
    const auto qs = questions_for(tree, work_.path() / "files");
    const auto answers = GetParam().ask(file, qs, work_.path());
    ASSERT_TRUE(answers.has_value()) << answers.error();
    expect_answers(qs, *answers);
  }
  // A temporary directory per test, holding the script, the file for file questions and each
  // shell's scratch files.
  TempDir work_;
};

TEST_P(RealShell, CompletesTheCommandTree) {
  // The script derevu prints for this shell must answer every question raised by the built-in
  // command tree.
  const auto printed = run_derevu({"completions", GetParam().program});
  ASSERT_EQ(printed.exit_code, 0) << printed.err;
  check(printed.out, tree::program_desc());
}

// A tree with a new command and options of every kind: the shell completes them too.
TEST_P(RealShell, CompletesAdditionsToTheTree) {
  // The added command's description holds quotes, brackets and a percent sign. Its arguments are a
  // choice positional, a PATH option, a choice option, a number option and a flag, each raising a
  // different question.
  tree::ProgramDesc tree = tree::program_desc();
  tree.commands.push_back(
      {"frobnicate",
       "Don't \"frob\" [it]: 50% off",
       {{"target", "", "TARGET", "", std::nullopt, true, tree::ValueKind::Choice, {"alpha", "beta"}},
        {"widget", "--widget", "PATH", "", std::nullopt, false, tree::ValueKind::Text, {}},
        {"mode", "--mode", "MODE", "", "fast", false, tree::ValueKind::Choice, {"fast", "slow"}},
        {"count", "--count", "N", "", "3", false, tree::ValueKind::U32, {}},
        {"loud", "--loud", "", "FROB_LOUD", std::nullopt, false, tree::ValueKind::Flag, {}}},
       ""});
  // The script is generated in-process from the extended tree, because the built binary prints
  // only the built-in one.
  check(install::completion_script(GetParam().shell, tree), tree);
}

// zsh needs a lambda to bind ZshLoad::Source; the other shells' functions already match the shared
// signature.
INSTANTIATE_TEST_SUITE_P(
    Shells, RealShell,
    ::testing::Values(ShellCase{"bash", tree::Shell::Bash, ask_bash}, ShellCase{"fish", tree::Shell::Fish, ask_fish},
                      ShellCase{"elvish", tree::Shell::Elvish, ask_elvish},
                      ShellCase{"zsh", tree::Shell::Zsh,
                                [](const fs::path& s, const std::vector<Question>& q, const fs::path& w) {
                                  return ask_zsh(s, q, w, ZshLoad::Source);
                                }}),
    case_name);

// Loads the zsh script through fpath instead of sourcing it. "se" must offer search and serve, and
// completions must offer the five shell names.
TEST(ZshCompletion, WorksFromFpathAsWellAsSourced) {
  if (!find_on_path("zsh")) GTEST_SKIP() << "zsh is not installed";
  TempDir work;
  const auto printed = run_derevu({"completions", "zsh"});
  ASSERT_EQ(printed.exit_code, 0);
  write_file(work.path() / "script", printed.out);
  write_file(work.path() / "files" / "parts.csv", "x\n");
  const std::vector<Question> qs = {
      {{"derevu", "se"}, {"search", "serve"}, Match::Exactly},
      {{"derevu", "completions", ""}, {"bash", "elvish", "fish", "powershell", "zsh"}, Match::Exactly}};
  const auto answers = ask_zsh(work.path() / "script", qs, work.path(), ZshLoad::Fpath);
  ASSERT_TRUE(answers.has_value()) << answers.error();
  expect_answers(qs, *answers);
}

TEST(ZshCompletion, SourcesCleanlyInAPlainShell) {
  if (!find_on_path("zsh")) GTEST_SKIP() << "zsh is not installed";
  TempDir work;
  write_file(work.path() / "script", run_derevu({"completions", "zsh"}).out);
  // In zsh -f with only compinit loaded, sourcing must register _derevu for derevu, define it as a
  // function and print nothing on standard error.
  const auto r = util::run_process(
      {"zsh", "-f", "-c",
       "autoload -Uz compinit && compinit -u -D && source " + sh_quote((work.path() / "script").string()) +
           " && print -r -- $_comps[derevu] && whence -w _derevu"},
      options_with({{"HOME", work.path().string()}}));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->out, "_derevu\n_derevu: function\n");
  EXPECT_EQ(r->err, "");
}

// What a new user gets: `derevu install`, then a new interactive bash has the completions.
TEST(BashCompletion, InstallGivesANewInteractiveShellCompletion) {
  if (!find_on_path("bash")) GTEST_SKIP() << "bash is not installed";
  TempDir home;
  // A new account starts with the system's skeleton .bashrc where there is one.
  const fs::path skeleton = "/etc/skel/.bashrc";
  // Falls back to an empty .bashrc when the system has no skeleton file.
  write_file(home.path() / ".bashrc", fs::exists(skeleton) ? read_file(skeleton) : "");
  // install runs with HOME set to the temporary directory.
  ASSERT_EQ(run_derevu({"install"}, {{"HOME", home.path().string()}}).exit_code, 0);
  fs::create_directories(home.path() / "bin");
  // The binary is linked into home/bin, which is put first on PATH below.
  fs::create_symlink(testing::derevu_binary(), home.path() / "bin" / "derevu");

  // bash -i reads .bashrc before the probe. The probe prints the registration, then calls _derevu
  // for "derevu completions " with an empty current word and completions as the previous word.
  const std::string probe =
      "complete -p derevu\n"
      "COMP_WORDS=(derevu completions ''); COMP_CWORD=2; COMPREPLY=()\n"
      "_derevu derevu '' completions\n"
      "echo \"${COMPREPLY[*]}\"\n";
  // The two completion-directory variables are unset, so only HOME decides where the completion
  // file is looked for.
  const auto r = util::run_process({"bash", "-i", "-c", probe},
                                   options_with({{"HOME", home.path().string()},
                                                 {"PATH", (home.path() / "bin").string() + ":" + std::getenv("PATH")},
                                                 {"BASH_COMPLETION_USER_DIR", std::nullopt},
                                                 {"XDG_DATA_HOME", std::nullopt}}));
  ASSERT_TRUE(r.has_value()) << r.error();
  // The registration line, then the five shell names in sorted order.
  EXPECT_EQ(r->out, "complete -F _derevu derevu\nbash elvish fish powershell zsh\n") << r->err;

  // And a real Tab key in a terminal completes a shell name.
  PtySession shell({"bash", "-i"}, {{"HOME", home.path().string()},
                                    {"PATH", (home.path() / "bin").string() + ":" + std::getenv("PATH")},
                                    {"TERM", "xterm"},
                                    {"PS1", "$ "}});
  ASSERT_TRUE(shell.started());
  // Types "derevu completions po" and Tab; the line must be redrawn as "completions powershell".
  shell.send("derevu completions po\t");
  EXPECT_TRUE(shell.pump_until([&] { return shell.screen().find("completions powershell") != std::string::npos; }, 30s))
      << shell.screen();
  shell.send(
      "\x15"
      "exit\n");  // kill the line, then leave
  EXPECT_TRUE(shell.wait_exit(10s)) << shell.screen();
}

// bash-completion's loader, where installed, finds the file `install` writes on its own.
TEST(BashCompletion, LoaderFindsTheInstalledFile) {
  // The system's bash-completion loader; the test is skipped where it is missing.
  const fs::path loader = "/usr/share/bash-completion/bash_completion";
  if (!find_on_path("bash") || !fs::exists(loader)) GTEST_SKIP() << "bash-completion is not installed";
  TempDir home;
  ASSERT_EQ(run_derevu({"install"}, {{"HOME", home.path().string()}}).exit_code, 0);
  // __load_completion searches the loader's directories for a derevu completion file; finding the
  // installed one shows in the complete -p line.
  const auto r = util::run_process({"bash", "--norc", "--noprofile", "-c",
                                    "source " + loader.string() + "; __load_completion derevu; complete -p derevu"},
                                   options_with({{"HOME", home.path().string()},
                                                 {"BASH_COMPLETION_USER_DIR", std::nullopt},
                                                 {"XDG_DATA_HOME", std::nullopt}}));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->out, "complete -F _derevu derevu\n") << r->err;
}

}  // namespace
}  // namespace derevu
