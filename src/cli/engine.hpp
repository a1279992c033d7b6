#pragma once
// Where the engine (`derevu-engine`, every command that needs the network, archive, server or SQLite
// libraries) is found from the program, and the hand-over: the process becomes the engine (exec), so
// its id, signals, standard streams and exit status stay the ones the caller sees.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace derevu::cli {

/// The engine's file name.
inline constexpr std::string_view engine_name = "derevu-engine";

/// The paths the engine may have, in the order tried, for the program whose own path is `self`:
/// beside it (the build tree), then `installed` taken from the program's folder (the path from the
/// installed program to the installed engine, e.g. "../libexec/derevu/derevu-engine"). Pure.
std::vector<std::string> engine_candidates(std::string_view self, std::string_view installed);

/// The glibc tunables the engine runs `args` with, given the caller's (`current`, null when unset):
/// an import (`import`, `update`) asks the allocator to back its large blocks with transparent huge
/// pages, which took about a seventh off the processor time of a 7 M import here (its buffers are
/// hundreds of megabytes, read all over), and to grow its heaps 32 MB at a time. Each tunable the
/// caller set already is left as it is; nothing when that is not the command, or when the caller
/// set both. Pure.
std::optional<std::string> engine_tunables(std::span<const std::string> args, const char* current);

/// Replaces this process with the engine run on `args` (without the program name; the engine's
/// argv[0] is `derevu`, so process lists show the command the user typed). Returns only on failure,
/// with the error text: no candidate exists, or one exists and the system refused to run it.
std::string exec_engine(const std::vector<std::string>& args);

}  // namespace derevu::cli
