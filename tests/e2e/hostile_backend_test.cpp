// Backends and workspace tools that answer too much or the wrong kind of text: an answer without
// end, a small gzip answer that unpacks to hundreds of megabytes, and escape sequences meant for the
// user's terminal. The client stops at its cap with an error in the caller's wording; outside text
// reaches a status line only as plain text.
#include <gtest/gtest.h>

#include <functional>

#include "support/app_process.hpp"
#include "support/fake_backend.hpp"
#include "support/run.hpp"

namespace derevu::testing {
namespace {

const std::string too_large = "the answer is larger than 64 MiB";

// What each caller makes of a backend at `base` whose every answer is too large.
struct Caller {
  const char* name;
  std::function<std::string(const std::string& base)> observe;
  std::function<std::string(const std::string& base)> expected;
};

std::vector<Caller> callers() {
  auto error_of = [](const util::ProcessResult& r) { return std::to_string(r.exit_code.value_or(-1)) + " " + r.err; };
  return {
      {"search",
       [=](const std::string& base) {
         return error_of(run_derevu({"search", "x", "--api", base}));
       },
       [](const std::string&) { return "1 ERROR: JLCPCB backend POST failed: " + too_large + "\n"; }},
      {"health",
       [=](const std::string& base) {
         return error_of(run_derevu({"health", "--api", base}));
       },
       [](const std::string&) { return "1 ERROR: JLCPCB backend GET /health failed: " + too_large + "\n"; }},
      {"app start-up and a relayed search",
       [](const std::string& base) {
         const std::uint16_t port = free_port();
         AppProcess app({"app", "--no-tab", "--port", std::to_string(port), "--api", base});
         if (!app.wait_for_output("to stop.", std::chrono::seconds(60))) return "not serving: " + app.err();
         auto reply =
             http_request("POST", "http://127.0.0.1:" + std::to_string(port) + "/search", R"({"keyword":"x"})");
         return app.err() + std::to_string(reply.status) + " " + reply.body;
       },
       [](const std::string& base) {
         return "WARN: backend unreachable at " + base + ": backend GET failed: " + too_large + "\n" +
                R"(502 {"error":"backend POST failed: )" + too_large + "\"}";
       }},
  };
}

TEST(HostileBackend, AnEndlessAnswerStopsAtTheCap) {
  EndlessBackend endless;
  for (const auto& caller : callers()) {
    SCOPED_TRACE(caller.name);
    EXPECT_EQ(caller.observe(endless.url()), caller.expected(endless.url()));
  }
  // Each exchange stopped soon after the cap rather than at the deadline.
  EXPECT_LT(endless.sent(), std::size_t{4} * 80 * 1024 * 1024);
}

TEST(HostileBackend, AGzipBombStopsAtTheCap) {
  FakeBackend backend;
  const Scripted bomb = Scripted::gzip_bomb(std::size_t{256} * 1024 * 1024);
  ASSERT_LT(bomb.body.size(), std::size_t{1024} * 1024) << "a small answer on the wire";
  backend.on("POST", "/", bomb);
  backend.on("GET", "/health", bomb);
  for (const auto& caller : callers()) {
    SCOPED_TRACE(caller.name);
    EXPECT_EQ(caller.observe(backend.url()), caller.expected(backend.url()));
  }
}

TEST(HostileBackend, EscapeSequencesReachNoStatusLine) {
  // Off a terminal as on one (see Terminal.* for the terminal form), the outside text is cleaned.
  FakeBackend backend;
  backend.on("POST", "/", Scripted(200, R"({"error":"\u001b]52;c;ZWNobyBwd25lZA==\u0007\u001b[2Jwiped\u009b1A"})"));
  auto r = run_derevu({"search", "x", "--api", backend.url()});
  EXPECT_EQ(r.err, "ERROR: wiped\n");

  backend.on("POST", "/", Scripted(200, R"({"components":[],"query":"\u001b]0;title\u0007q\u009d8;;x\u009c"})"));
  r = run_derevu({"search", "x", "--api", backend.url()});
  EXPECT_EQ(r.err, "OK: 0 components (q)\n");
  EXPECT_NE(r.out.find(R"("query": "\u001b]0;title\u0007q\u009d8;;x\u009c")"), std::string::npos) << r.out;

  // The workspace tool's standard error, quoted in the warning of a failed opening.
  backend.on("GET", "/health", Scripted(200, R"({"ok":true})"));
  FakeDizodi dizodi;
  dizodi.answer("get", "", 3, "\x1b]0;owned\x07no \x1b[1mworkspace\x1b[0m\r\n");
  const std::uint16_t port = free_port();
  AppProcess app({"app", "--port", std::to_string(port), "--api", backend.url()}, {{"PATH", dizodi.path_env()}});
  ASSERT_TRUE(app.wait_serving()) << app.err();
  EXPECT_EQ(app.err(),
            "WARN: couldn't open tab via dizodi-cli: dizodi-cli workspace get failed: no workspace\n. "
            "You can still open http://127.0.0.1:" +
                std::to_string(port) + "/ manually.\n");
}

}  // namespace
}  // namespace derevu::testing
