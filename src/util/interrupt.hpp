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

}  // namespace derevu::util
