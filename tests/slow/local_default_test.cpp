// The local default backend on the fixed port 8774: these tests take the port themselves (or skip
// when something else holds it), so they run one at a time with the other tests of this label.
#include <gtest/gtest.h>

#include "support/fake_backend.hpp"
#include "support/run.hpp"

namespace derevu::testing {
namespace {

TEST(LocalDefault, AnyAnswerOnTheHealthPathCounts) {
  if (!port_is_free(8774)) GTEST_SKIP() << "port 8774 is busy on this machine";
  FakeBackend local(8774);
  local.on("POST", "/", {200, R"({"components":[],"query":"q"})"});  // GET /health is answered 404
  for (auto env :
       {std::vector<std::pair<std::string, std::optional<std::string>>>{}, {{"JLCPCB_API", std::string()}}}) {
    auto r = run_derevu({"search", "q"}, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "OK: 0 components (q)\n");
  }
  auto empty_api = run_derevu({"search", "q", "--api", ""});
  EXPECT_EQ(empty_api.exit_code, 0) << empty_api.err;
  auto h = run_derevu({"health"});
  EXPECT_TRUE(h.out.starts_with("OK: backend http://127.0.0.1:8774 reachable\n")) << h.out;
}

TEST(LocalDefault, UnreachableWarnsThenFails) {
  if (!port_is_free(8774)) GTEST_SKIP() << "port 8774 is busy on this machine";
  for (const char* command : {"search", "health", "categories"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command};
    if (std::string(command) == "search") args.push_back("x");
    auto r = run_derevu(args, {{"JLCPCB_API", std::string()}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(
        "WARN: No backend at http://127.0.0.1:8774 and no --api / JLCPCB_API set.\n"
        "ERROR: JLCPCB backend unreachable. Point --api / JLCPCB_API at the service URL (e.g. https://"))
        << r.err;
  }
}

}  // namespace
}  // namespace derevu::testing
