// run_process against children that behave well and badly around its deadline.
#include "util/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/run.hpp"

namespace derevu::util {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;

// True while `pid` is a live process (a zombie counts as gone).
bool alive(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Waits for `pid` to be gone (a killed process takes a moment to end), a loaded machine's while at most.
bool gone_soon(long pid) {
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (alive(pid) && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
  return !alive(pid);
}

TEST(RunProcess, ChildBehavioursAgainstTheDeadline) {
  // The deadline is a bound on the whole run: each case must be over by then. A child that sleeps
  // meets a deadline of seconds, time enough for what it does first (print, start a grandchild)
  // however busy the machine; one that ends by itself has a minute. Killing and reaping take
  // milliseconds; the margin allows for a loaded machine, and with the deadlines stays far below
  // the 300 s sleeps.
  constexpr auto short_deadline = 3s;
  constexpr auto long_deadline = 60s;
  constexpr auto margin = 30s;
  struct Case {
    const char* name;
    std::string script;  // run by sh; "$1" is a file for the pid of a grandchild, if any
    std::optional<std::size_t> max_output;
    bool timed_out;
    bool too_much_output;
    std::optional<int> exit_code;
    std::size_t out_size;
    std::size_t err_size;
    enum { NoGrandchild, GrandchildKilled, GrandchildLeftAlone } grandchild;
  };
  const Case cases[] = {
      {"exits at once with a status",
       "printf out; printf error >&2; exit 3",
       {},
       false,
       false,
       3,
       3,
       5,
       Case::NoGrandchild},
      {"closes its pipes and sleeps", "exec >&- 2>&-; sleep 300", {}, true, false, {}, 0, 0, Case::NoGrandchild},
      {"sleeps with its pipes open", "printf early; sleep 300", {}, true, false, {}, 5, 0, Case::NoGrandchild},
      {"waits for a grandchild that sleeps",
       "sleep 300 & echo $! > \"$1\"; wait",
       {},
       true,
       false,
       {},
       0,
       0,
       Case::GrandchildKilled},
      {"exits, leaving a grandchild holding the pipes",
       "sleep 300 & echo $! > \"$1\"; printf done",
       {},
       false,
       false,
       0,
       4,
       0,
       Case::GrandchildLeftAlone},
      {"writes a lot to both outputs, then exits",
       "head -c 5000000 /dev/zero; head -c 3000000 /dev/zero >&2",
       {},
       false,
       false,
       0,
       5000000,
       3000000,
       Case::NoGrandchild},
      {"writes without end past the output limit",
       "yes",
       std::size_t{1} << 20,
       false,
       true,
       {},
       std::size_t{1} << 20,
       0,
       Case::NoGrandchild},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string pid_file = (dir.path() / "grandchild").string();
    ProcessOptions options;
    options.timeout = c.timed_out ? short_deadline : long_deadline;
    options.max_output = c.max_output;
    const auto start = std::chrono::steady_clock::now();
    auto run = run_process({"sh", "-c", c.script, "sh", pid_file}, options);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(run) << run.error();
    EXPECT_LT(elapsed, *options.timeout + margin);
    EXPECT_EQ(run->timed_out, c.timed_out);
    EXPECT_EQ(run->too_much_output, c.too_much_output);
    EXPECT_EQ(run->exit_code, c.exit_code);
    if (c.timed_out || c.too_much_output) {
      EXPECT_EQ(run->signal, SIGKILL);
    }
    EXPECT_EQ(run->out.size(), c.out_size);
    EXPECT_EQ(run->err.size(), c.err_size);
    if (c.grandchild != Case::NoGrandchild) {
      const long grandchild = std::stol(read_file(pid_file));
      if (c.grandchild == Case::GrandchildKilled) {
        EXPECT_TRUE(gone_soon(grandchild)) << "the deadline left the grandchild running";
      } else {
        EXPECT_TRUE(alive(grandchild)) << "a child that exited had its descendants killed";
        kill(static_cast<pid_t>(grandchild), SIGKILL);
      }
    }
  }
}

TEST(RunProcess, WithoutADeadlineTheRunEndsWithTheChildNotWithItsPipes) {
  TempDir dir;
  const std::string pid_file = (dir.path() / "grandchild").string();
  const auto start = std::chrono::steady_clock::now();
  auto run = run_process({"sh", "-c", "sleep 300 & echo $! > \"$1\"; echo hi", "sh", pid_file});
  ASSERT_TRUE(run) << run.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->out, "hi\n");
  kill(static_cast<pid_t>(std::stol(read_file(pid_file))), SIGKILL);
}

TEST(RunProcess, StandardInputIsWrittenWhole) {
  const std::string input(300000, 'x');
  ProcessOptions options;
  options.stdin_data = input;
  options.timeout = 20s;
  auto run = run_process({"wc", "-c"}, options);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->out, "300000\n");
}

TEST(RunProcess, AProgramThatIsNotThereIsAFailureToStart) {
  auto run = run_process({"derevu-no-such-program-here"});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "No such file or directory");
}

}  // namespace
}  // namespace derevu::util
