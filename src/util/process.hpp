#pragma once
// Runs a child program found through PATH (no shell), standard input from /dev/null, standard
// output and standard error drained together while it runs, and reports how it ended. The child
// leads a process group of its own, so that a deadline ends it together with everything it started.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace derevu::util {

struct ProcessResult {
  std::optional<int> exit_code;  ///< set when the child exited normally
  std::optional<int> signal;     ///< set when a signal ended it
  bool timed_out = false;        ///< the deadline passed and the child's process group was killed
  bool too_much_output = false;  ///< it wrote more than `max_output` and its process group was killed
  std::string out;
  std::string err;

  bool succeeded() const { return exit_code && *exit_code == 0; }
};

struct ProcessOptions {
  /// Variables to set (or, with nullopt, to remove) on top of this process's environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::string cwd;  ///< working directory; empty keeps ours
  /// The whole run, the child's exit included, may take this long: then the child's process group
  /// is killed (SIGKILL) and the child reaped. nullopt waits for ever.
  std::optional<std::chrono::milliseconds> timeout;
  std::string stdin_data;  ///< written to the child's standard input; empty means /dev/null
  /// Standard output or standard error growing past this many bytes kills the process group as
  /// the deadline does; nullopt keeps everything.
  std::optional<std::size_t> max_output;
};

/// Starts argv[0] through PATH with `argv` and waits for it to exit. The run ends when the child has
/// exited (what it wrote before is all read; descendants that keep the pipes open are not waited
/// for), or when the deadline or the output limit ends it. Returns the outcome, or the operating
/// system's description of why the child could not be started (e.g. "No such file or directory").
std::expected<ProcessResult, std::string> run_process(const std::vector<std::string>& argv,
                                                      const ProcessOptions& options = {});

}  // namespace derevu::util
