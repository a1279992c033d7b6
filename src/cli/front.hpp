#pragma once
// The program users call, `derevu`, is a front: it answers help, version, usage errors and the
// commands that need no network, archive, server or SQLite library (`install`, `completions`) by
// itself, and hands every other command line to the engine (`derevu-engine`, cli/engine.hpp), which
// then owns the process. `completions bash` runs at every interactive bash start, so the front links
// none of those libraries: its start is a static program's (docs/ARCHITECTURE.md, "Two executables").
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/parse.hpp"
#include "install/install.hpp"

namespace derevu::cli {

using Outcome = std::expected<void, std::string>;

/// Fills the record of the invocation's command and runs the command with it.
using EntryPoint = Outcome (*)(const Invocation& invocation);

struct Dispatch {
  std::string_view command;  ///< one of `tree::command_name`
  EntryPoint run;
};

/// The rows of the commands the front runs itself; the engine's table (cli/commands.hpp) holds the
/// rest. Nothing these rows reach may need the engine's libraries: the front is linked without them.
std::span<const Dispatch> front_table();

/// The entry point of the front's command `name`, or nullptr when the engine runs it.
EntryPoint front_entry_point(std::string_view name);

/// Fails only for a shell name outside `tree::shells`, which the parser already refuses.
std::expected<install::Completions, std::string> completions_args(const Invocation& inv);

/// Whether `args` go to the engine unparsed: their first word names a command of the tree that the
/// front does not run. The engine parses them with the same parser, so help and usage errors read
/// the same from either; the front only saves building the parser on the way. Pure.
bool for_engine(std::span<const std::string> args);

/// The process entry of `derevu`, with the contract of `cli::run`: parses `args` (without the
/// program name), runs a command of `front_table()` or answers help, version or a usage error, and
/// returns the exit status. Any other command replaces the process with the engine; this returns
/// only when the engine could not be started, with status 1 after one `ERROR:` line.
int run_front(const std::vector<std::string>& args);

}  // namespace derevu::cli
