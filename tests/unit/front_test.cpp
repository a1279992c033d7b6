// The front's choices: which command lines go to the engine unparsed, and where the engine is looked for.
#include "cli/front.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "cli/commands.hpp"
#include "cli/engine.hpp"
#include "tree/command_tree.hpp"

namespace derevu::cli {
namespace {

// Only a first word that exactly names an engine command sends the line through unparsed. Case
// counts ("Search"), and a leading option, "--", "help", a typo or an empty line keep it in the
// front, whose parser then reports or helps.
TEST(Front, CommandLinesHandedToTheEngineUnparsed) {
  struct Case {
    std::vector<std::string> args;
    bool for_engine;
  } cases[] = {
      {{"search", "LM317"}, true},
      {{"serve", "--port", "0"}, true},
      {{"health", "--help"}, true},  // the engine's parser prints the same help
      {{"completions", "bash"}, false},
      {{"install"}, false},
      {{}, false},
      {{"--version"}, false},
      {{"-h", "search"}, false},
      {{"help", "search"}, false},
      {{"serach", "LM317"}, false},  // a typo: the front's parser says what was meant
      {{"Search"}, false},
      {{"--", "search"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(for_engine(c.args), c.for_engine);
  }
}

// EXPECT_NE on the two booleans acts as an exclusive or: each command of the tree has either a
// front entry point or a dispatch row, never both and never neither.
TEST(Front, EveryCommandIsRunByTheFrontOrTheEngineNotBoth) {
  for (const auto& cmd : tree::program_desc().commands) {
    SCOPED_TRACE(cmd.name);
    const bool in_front = front_entry_point(cmd.name) != nullptr;
    const bool in_engine =
        std::ranges::any_of(dispatch_table(), [&](const Dispatch& row) { return row.command == cmd.name; });
    EXPECT_NE(in_front, in_engine);
    // A bare command name is sent to the engine exactly when the engine dispatches it, so
    // for_engine and dispatch_table cannot drift apart.
    EXPECT_EQ(for_engine(std::vector<std::string>{cmd.name}), in_engine);
  }
}

// The first candidate is "derevu-engine" in the program's own directory. The second resolves the
// installed relative path against that directory with ".." collapsed, e.g. "/usr/bin" plus
// "../libexec/derevu/derevu-engine" gives "/usr/libexec/derevu/derevu-engine". The order puts a
// sibling engine, as in a build tree, ahead of the installed one.
TEST(Front, EngineLookedForBesideTheProgramThenWhereItIsInstalled) {
  struct Case {
    std::string self;
    std::string installed;
    std::vector<std::string> candidates;
  } cases[] = {
      {"/usr/bin/derevu",
       "../libexec/derevu/derevu-engine",
       {"/usr/bin/derevu-engine", "/usr/libexec/derevu/derevu-engine"}},
      {"/home/u/src/derevu/build/derevu",
       "../libexec/derevu/derevu-engine",
       {"/home/u/src/derevu/build/derevu-engine", "/home/u/src/derevu/libexec/derevu/derevu-engine"}},
      {"/opt/d/bin/derevu",
       "../lib/derevu/derevu-engine",
       {"/opt/d/bin/derevu-engine", "/opt/d/lib/derevu/derevu-engine"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.self);
    EXPECT_EQ(engine_candidates(c.self, c.installed), c.candidates);
  }
}

// An import asks the engine's allocator for huge pages; other commands, and a caller who chose
// that tunable, are left as they are.
TEST(Front, AnImportRunsWithHugePagesAndHeapsGrownInLargeSteps) {
  // Only when the first argument is "import" or "update" are hugetlb=1 and top_pad=33554432 (32
  // MiB) added. Each is added only if the current tunables lack it, after any existing entries and
  // joined by ":". A null and an empty current value behave alike. When both are already set, or
  // the command is another one, nullopt means the environment is left untouched.
  struct Case {
    std::vector<std::string> args;
    const char* current;
    std::optional<std::string> tunables;
  } cases[] = {
      {{"import", "dump.sqlite3"}, nullptr, "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=33554432"},
      {{"update"}, "", "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=33554432"},
      {{"import", "x"},
       "glibc.malloc.arena_max=2",
       "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1:glibc.malloc.top_pad=33554432"},
      {{"import", "x"}, "glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0:glibc.malloc.top_pad=33554432"},
      {{"import", "x"}, "glibc.malloc.top_pad=0", "glibc.malloc.top_pad=0:glibc.malloc.hugetlb=1"},
      {{"import", "x"}, "glibc.malloc.top_pad=0:glibc.malloc.hugetlb=0", std::nullopt},
      {{"search", "import"}, nullptr, std::nullopt},
      {{"serve"}, nullptr, std::nullopt},
      {{}, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // Guards against front() on an empty argument list, which would be undefined.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    EXPECT_EQ(engine_tunables(c.args, c.current), c.tunables);
  }
}

}  // namespace
}  // namespace derevu::cli
