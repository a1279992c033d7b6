#pragma once
#include <string>
#include <vector>

namespace derevu::cli {

/// The process entry of the engine (`derevu-engine`, which `derevu` hands its commands to): parses
/// `args` (without the program name), runs exactly one sub-command and returns the exit status (0
/// success, help, version; 1 with one `ERROR:` line when the command returned an error text; 2 for
/// usage errors and a run without arguments). A command that the user interrupted (ctrl-c, SIGTERM,
/// SIGHUP) and that stopped with an error says so, then the process ends killed by that signal
/// (status 128 + the signal to a shell), without returning.
int run(const std::vector<std::string>& args);

}  // namespace derevu::cli
