/*
 * Installs a handler for SIGINT, SIGTERM and SIGHUP that only records which signal came, so long
 * work can poll interrupt_requested() and stop in order. Nested guards share the handlers of the
 * outermost guard, which restores the previous handlers when it ends. end_by_signal then ends the
 * process with that signal.
 */
#include "util/interrupt.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace derevu::util {

namespace {

volatile std::sig_atomic_t interrupted = 0;
std::atomic<int> depth{0};
constexpr int signals[3] = {SIGINT, SIGTERM, SIGHUP};

void on_signal(int signal) {
  // Only the first signal is kept, so a second Ctrl-C does not overwrite the one that came first.
  if (interrupted == 0) interrupted = signal;
}

}  // namespace

InterruptGuard::InterruptGuard() {
  // Only the first live guard installs handlers and clears the flag; inner guards only count.
  if (depth.fetch_add(1) != 0) return;
  outermost_ = true;
  // A signal recorded under an earlier outermost guard is forgotten when a new one begins.
  interrupted = 0;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 3; ++i) sigaction(signals[i], &action, &previous_[i]);
}

InterruptGuard::~InterruptGuard() {
  depth.fetch_sub(1);
  if (!outermost_) return;
  for (int i = 0; i < 3; ++i) sigaction(signals[i], &previous_[i], nullptr);
}

bool interrupt_requested() { return interrupted != 0; }

int interrupt_signal() { return static_cast<int>(interrupted); }

void end_by_signal(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  // With the default action back and the signal unblocked, raise ends the process as that signal
  // would, so the parent sees a death by signal.
  sigaction(signal, &fallback, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  raise(signal);
  // A signal whose default is not to end the process (none of the guard's): end as a shell would say.
  std::_Exit(128 + signal);
}

}  // namespace derevu::util
