// One test per client deadline: a backend that accepts the connection and never answers.
#include <gtest/gtest.h>

#include <chrono>

#include "support/fake_backend.hpp"
#include "support/run.hpp"

namespace derevu::testing {
namespace {

// Times f on the monotonic steady clock and returns the elapsed wall time in fractional seconds.
double seconds_of(const std::function<void()>& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(Deadline, ActionGivesUpAfterThirtySeconds) {
  SilentServer silent;
  util::ProcessResult r;
  // The lambda fills r by reference, so only the child process's run is timed.
  double took = seconds_of([&] { r = run_derevu({"search", "x", "--api", silent.url()}); });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("ERROR: JLCPCB backend POST failed: ")) << r.err;
  // The window checks that the client gives up only after its deadline: at least 29.5 seconds,
  // with up to about ten more for process start-up and teardown.
  EXPECT_GE(took, 29.5);
  EXPECT_LT(took, 40);
}

TEST(Deadline, HealthGivesUpAfterTenSeconds) {
  SilentServer silent;
  util::ProcessResult r;
  double took = seconds_of([&] { r = run_derevu({"health", "--api", silent.url()}); });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("ERROR: JLCPCB backend GET /health failed: ")) << r.err;
  EXPECT_GE(took, 9.5);
  EXPECT_LT(took, 20);
}

TEST(Deadline, LocalProbeGivesUpAfterTwoSeconds) {
  if (!port_is_free(8774)) GTEST_SKIP() << "port 8774 is busy on this machine";
  SilentServer silent(8774);
  util::ProcessResult r;
  // Without --api the client probes the local default on 8774, which accepts the connection but
  // never answers, so the probe's own deadline ends the run.
  double took = seconds_of([&] { r = run_derevu({"search", "x"}); });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("WARN: No backend at http://127.0.0.1:8774")) << r.err;
  EXPECT_GE(took, 1.8);
  EXPECT_LT(took, 8);
}

}  // namespace
}  // namespace derevu::testing
