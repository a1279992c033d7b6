// `derevu` as two executables: the program answers what needs no backend by itself, and finds its
// engine for every other command beside it or where `cmake --install` puts it, also through a link.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/run.hpp"
#include "util/process.hpp"

namespace derevu::testing {
namespace {

namespace fs = std::filesystem;

const fs::path built_engine = fs::path(derevu_binary()).parent_path() / "derevu-engine";

// Runs the program at `program` with `args` and HOME set to `home`.
util::ProcessResult run_program(const fs::path& program, const std::vector<std::string>& args, const fs::path& home) {
  std::vector<std::string> argv = {program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  util::ProcessOptions options;
  options.env = {{"HOME", home.string()}, {"JLCPCB_API", std::nullopt}};
  auto result = util::run_process(argv, options);
  if (!result) {
    util::ProcessResult failed;
    failed.err = "could not start " + program.string() + ": " + result.error();
    return failed;
  }
  return *result;
}

// Where `cmake --install` puts the engine for the program installed at `program`.
fs::path installed_engine(const fs::path& program) {
  return (program.parent_path() / DEREVU_ENGINE_FROM_BINDIR).lexically_normal();
}

void copy_program(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to);
}

// The built program copied alone into a folder of its own: no engine beside it, none installed.
class ProgramAlone : public ::testing::Test {
 protected:
  void SetUp() override { copy_program(derevu_binary(), program); }

  TempDir dir;
  fs::path program = dir.path() / "bin" / "derevu";
  fs::path home = dir.path() / "home";
};

TEST_F(ProgramAlone, AnswersWhatNeedsNoBackendAsTheWholeProgramDoes) {
  const std::vector<std::vector<std::string>> cases = {
      {"--version"},
      {"--help"},
      {"help", "search"},
      {"completions", "bash"},
      {"completions", "fish"},
      {},
      {"serach", "LM317"},
      {"-v"},
      // A usage error of a front command; one of an engine command is the engine's to answer (the
      // front hands such a command line on unparsed).
      {"completions", "bsh"},
      {"install", "--frce"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto alone = run_program(program, args, home);
    auto whole = run_derevu(args);
    EXPECT_EQ(alone.exit_code, whole.exit_code);
    EXPECT_EQ(alone.out, whole.out);
    EXPECT_EQ(alone.err, whole.err);
  }
}

TEST_F(ProgramAlone, InstallsWithoutItsEngine) {
  fs::create_directories(home);
  auto r = run_program(program, {"install"}, home);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(home / ".local/share/bash-completion/completions/derevu"),
            run_derevu({"completions", "bash"}).out);
}

TEST_F(ProgramAlone, SaysWhereItLookedForTheEngine) {
  auto r = run_program(program, {"import", "/nonexistent/parts.csv"}, home);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR: cannot run this command: its engine is missing (looked for " +
                       (dir.path() / "bin" / "derevu-engine").string() + " and " + installed_engine(program).string() +
                       ")\n");
}

TEST(Engine, FoundWhereItIsInstalledAndThroughALinkToTheProgram) {
  TempDir prefix;
  copy_program(derevu_binary(), prefix.path() / "bin" / "derevu");
  copy_program(built_engine, installed_engine(prefix.path() / "bin" / "derevu"));
  fs::create_directories(prefix.path() / "elsewhere");
  fs::create_symlink(prefix.path() / "bin" / "derevu", prefix.path() / "elsewhere" / "derevu");
  const std::vector<std::string> args = {"import", "/nonexistent/parts.csv"};
  const auto whole = run_derevu(args);
  ASSERT_EQ(whole.exit_code, 1);
  for (const auto& program : {prefix.path() / "bin" / "derevu", prefix.path() / "elsewhere" / "derevu"}) {
    SCOPED_TRACE(program);
    auto r = run_program(program, args, prefix.path());
    EXPECT_EQ(r.exit_code, whole.exit_code);
    EXPECT_EQ(r.err, whole.err);
  }
}

}  // namespace
}  // namespace derevu::testing
