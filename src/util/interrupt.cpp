#include "util/interrupt.hpp"

#include <atomic>

namespace derevu::util {

namespace {

volatile std::sig_atomic_t interrupted = 0;
std::atomic<int> depth{0};
constexpr int signals[3] = {SIGINT, SIGTERM, SIGHUP};

void on_signal(int) { interrupted = 1; }

}  // namespace

InterruptGuard::InterruptGuard() {
  if (depth.fetch_add(1) != 0) return;
  outermost_ = true;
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

}  // namespace derevu::util
