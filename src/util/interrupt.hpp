#pragma once
// The user's interruption (SIGINT, SIGTERM, SIGHUP) of long work that must clean up after itself:
// while a guard lives, those signals set a flag that the work polls instead of ending the process.
#include <csignal>

namespace derevu::util {

/// Catches SIGINT, SIGTERM and SIGHUP for its lifetime; the previous handlers come back when the
/// outermost guard ends. Guards nest (an update that runs an import holds two): only the outermost
/// installs the handlers and clears the flag. Blocking system calls are not restarted after the
/// signal (they fail with EINTR), so work waiting on a pipe or a socket sees the interruption.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  struct sigaction previous_[3]{};
  bool outermost_ = false;
};

/// Whether one of the signals arrived while a guard was living.
bool interrupt_requested();

/// The signal that arrived while a guard was living (the first of them), or 0. Kept after the guard
/// ends, until the next outermost guard starts, so the process entry can end the way it was asked.
int interrupt_signal();

/// Ends the process as killed by `signal`, once the work it stopped has cleaned up: the default
/// action is restored and the signal raised, so that a shell sees 128 + `signal` (130 for ctrl-c)
/// and a script's loop stops as it would for any program ctrl-c ends.
[[noreturn]] void end_by_signal(int signal);

}  // namespace derevu::util
