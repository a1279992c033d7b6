#pragma once
// Runs a child program found through PATH (no shell), standard input from /dev/null, standard
// output and standard error drained together while it runs, and reports how it ended.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace derevu::util {

struct ProcessResult {
  std::optional<int> exit_code;  ///< set when the child exited normally
  std::optional<int> signal;     ///< set when a signal ended it
  bool timed_out = false;        ///< the deadline passed and the child was killed
  std::string out;
  std::string err;

  bool succeeded() const { return exit_code && *exit_code == 0; }
};

struct ProcessOptions {
  /// Variables to set (or, with nullopt, to remove) on top of this process's environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::string cwd;  ///< working directory; empty keeps ours
  /// Kill the child (SIGKILL) once this much time has passed; nullopt waits for ever.
  std::optional<std::chrono::milliseconds> timeout;
  std::string stdin_data;  ///< written to the child's standard input; empty means /dev/null
};

/// Starts argv[0] through PATH with `argv` and waits for it. Returns the outcome, or the operating
/// system's description of why the child could not be started (e.g. "No such file or directory").
std::expected<ProcessResult, std::string> run_process(const std::vector<std::string>& argv,
                                                      const ProcessOptions& options = {});

}  // namespace derevu::util
