// open_tab and remove_tab against a fake `dizodi-cli` placed first on PATH.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/tab.hpp"
#include "support/app_process.hpp"

namespace derevu::app::tab {
namespace {

using testing::FakeDizodi;

const std::string workspace_json =
    R"({"focusedPanelId":"p1","root":{"children":[{"type":"leaf","id":"p1","tabs":[{"panelType":"x-eeee-4000"}]},)"
    R"({"type":"leaf","id":"p2","tabs":[]}]}})";

// Puts the fake first on PATH for one test and restores PATH afterwards.
class TabBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_ = path != nullptr ? path : "";
    setenv("PATH", fake_.path_env().c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_.c_str(), 1); }

  FakeDizodi fake_;
  std::string saved_;
};

TEST_F(TabBridge, OpensTheTabInTheChosenPanelWithExactArguments) {
  fake_.answer("get", workspace_json);
  fake_.answer("add-tab", "whatever it prints is ignored\n");
  const std::string icon = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  auto opened = open_tab("JLCPCB Search", "http://127.0.0.1:8892/", icon);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(fake_.calls(), (std::vector<std::string>{"get", "add-tab"}));
  EXPECT_EQ(fake_.arguments("get"), (std::vector<std::string>{"durozo", "workspace", "get"}));
  EXPECT_EQ(fake_.arguments("add-tab"),
            add_tab_arguments("p2", "JLCPCB Search", icon_data_uri(icon), R"({"url":"http://127.0.0.1:8892/"})"));
}

TEST_F(TabBridge, WhitespaceAroundTheWorkspaceDocumentIsAccepted) {
  fake_.answer("get", "\n  " + workspace_json + "\n\n");
  EXPECT_TRUE(open_tab("t", "u", "i"));
}

TEST_F(TabBridge, EachFailureHasItsText) {
  struct Case {
    const char* name;
    std::string get_out;
    int get_status;
    std::string get_err;
    int add_status;
    std::string add_err;
    std::string expected;
    std::vector<std::string> calls;
  };
  const std::string end_of_input = "parse workspace JSON: " + util::parse_json("").error();
  const std::string trailing = "parse workspace JSON: " + util::parse_json(R"({} [])").error();
  const Case cases[] = {
      {"get fails: its stderr untrimmed",
       "",
       3,
       "workspace not running\n",
       0,
       "",
       "dizodi-cli workspace get failed: workspace not running\n",
       {"get"}},
      {"get fails silently", workspace_json, 1, "", 0, "", "dizodi-cli workspace get failed: ", {"get"}},
      {"get stderr with invalid UTF-8",
       "",
       2,
       "bad \xff byte",
       0,
       "",
       "dizodi-cli workspace get failed: bad \xef\xbf\xbd byte",
       {"get"}},
      {"empty output", "", 0, "", 0, "", end_of_input, {"get"}},
      {"a second document after the first", R"({} [])", 0, "", 0, "", trailing, {"get"}},
      {"no panels at all",
       R"({"root":{"type":"split","children":[]}})",
       0,
       "",
       0,
       "",
       "no panels found in workspace",
       {"get"}},
      {"add-tab fails: newline stays",
       workspace_json,
       0,
       "",
       1,
       "no such panel\n",
       "dizodi-cli add-tab failed: no such panel\n",
       {"get", "add-tab"}},
      {"add-tab exits 2 without a message",
       workspace_json,
       0,
       "",
       2,
       "",
       "dizodi-cli add-tab failed: ",
       {"get", "add-tab"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDizodi fake;
    setenv("PATH", fake.path_env().c_str(), 1);
    fake.answer("get", c.get_out, c.get_status, c.get_err);
    fake.answer("add-tab", "", c.add_status, c.add_err);
    auto opened = open_tab("t", "http://127.0.0.1:1/", "<svg/>");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.expected);
    EXPECT_EQ(fake.calls(), c.calls);
  }
}

TEST_F(TabBridge, AChildEndedByASignalCountsAsFailed) {
  fake_.answer("get", workspace_json, 0, "dying\n");
  fake_.die_by("get", "KILL");
  auto opened = open_tab("t", "u", "i");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "dizodi-cli workspace get failed: dying\n");
}

TEST_F(TabBridge, AMissingToolIsAFailureToStart) {
  setenv("PATH", fake_.dir().parent_path().c_str(), 1);  // a directory without dizodi-cli
  auto opened = open_tab("t", "u", "i");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "dizodi-cli workspace get: No such file or directory");
}

// The deadline bounds each run whole, exit included, however the tool spends it. A slow step sleeps
// far longer than any bound below; a quick step before it has seconds, whatever the machine's load.
TEST_F(TabBridge, ARunPastItsDeadlineIsKilledAndReported) {
  using std::chrono::milliseconds;
  constexpr double slow_sleep = 300;                 // seconds
  constexpr milliseconds nothing_quick_first{300};   // the first step is the slow one
  constexpr milliseconds quick_step_first{3000};     // `workspace get` must answer within it
  constexpr auto margin = std::chrono::seconds(30);  // killing and reaping, on a loaded machine
  struct Case {
    const char* name;
    std::string slow_op;
    FakeDizodi::Outputs outputs;
    milliseconds deadline;
    std::string expected;
  };
  const Case cases[] = {
      {"get sleeps with its outputs open", "get", FakeDizodi::Outputs::KeptOpen, nothing_quick_first,
       "dizodi-cli workspace get: timed out"},
      {"get closes its outputs and sleeps", "get", FakeDizodi::Outputs::ClosedFirst, nothing_quick_first,
       "dizodi-cli workspace get: timed out"},
      {"add-tab sleeps with its outputs open", "add-tab", FakeDizodi::Outputs::KeptOpen, quick_step_first,
       "dizodi-cli add-tab: timed out"},
      {"add-tab closes its outputs and sleeps", "add-tab", FakeDizodi::Outputs::ClosedFirst, quick_step_first,
       "dizodi-cli add-tab: timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDizodi fake;
    setenv("PATH", fake.path_env().c_str(), 1);
    fake.answer("get", workspace_json);
    fake.delay(c.slow_op, slow_sleep, c.outputs);
    const auto start = std::chrono::steady_clock::now();
    auto opened = open_tab("t", "u", "i", c.deadline);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2 * c.deadline + margin);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.expected);
  }
}

TEST_F(TabBridge, AToolThatWritesWithoutEndIsStoppedAtTheOutputLimit) {
  const std::string script = (fake_.dir() / "dizodi-cli").string();
  testing::write_file(script, "#!/bin/sh\nexec yes\n");
  auto opened = open_tab("t", "u", "i");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "dizodi-cli workspace get: more than 16 MiB of output");
}

TEST_F(TabBridge, RemoveTabPassesTheNameAndIgnoresEveryOutcome) {
  remove_tab("My Tab");
  EXPECT_EQ(fake_.arguments("remove-tab"),
            (std::vector<std::string>{"durozo", "workspace", "remove-tab", "--name", "My Tab"}));

  fake_.answer("remove-tab", "", 1, "no such tab\n");
  remove_tab("My Tab");  // a failure: nothing to observe but that it returns
  // Seconds for the tool to start and log its call, far less than it then sleeps.
  fake_.delay("remove-tab", 300, FakeDizodi::Outputs::ClosedFirst);
  const auto start = std::chrono::steady_clock::now();
  remove_tab("My Tab", std::chrono::seconds(3));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

  setenv("PATH", fake_.dir().parent_path().c_str(), 1);
  remove_tab("My Tab");  // cannot start: still silent
  EXPECT_EQ(fake_.calls().size(), 3u);
}

}  // namespace
}  // namespace derevu::app::tab
