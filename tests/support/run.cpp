/*
 * Starts the derevu binary for end-to-end tests and provides the file and folder helpers those
 * tests use. run_derevu first lists backend and proxy variables to remove, then appends the
 * caller's entries after them, so only a caller can set those variables again. A process that
 * cannot start comes back as a result whose err explains why, so callers handle one type.
 */
#include "support/run.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace derevu::testing {

std::string derevu_binary() {
  // DEREVU_BINARY in the environment overrides the path compiled in. Without either, the bare name
  // derevu is used.
  if (const char* b = std::getenv("DEREVU_BINARY")) return b;
#ifdef DEREVU_BINARY
  return DEREVU_BINARY;
#else
  return "derevu";
#endif
}

util::ProcessResult run_derevu(const std::vector<std::string>& args,
                               std::vector<std::pair<std::string, std::optional<std::string>>> env,
                               const std::string& cwd, std::chrono::milliseconds timeout, const std::string& input) {
  // Each nullopt entry removes that variable from the child's environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> all = {
      {"JLCPCB_API", std::nullopt},  {"DEREVU_DEV", std::nullopt}, {"VSCODE_PROXY_URI", std::nullopt},
      {"JLCPCB_PORT", std::nullopt}, {"http_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt},
      {"https_proxy", std::nullopt}, {"all_proxy", std::nullopt},  {"ALL_PROXY", std::nullopt}};
  for (auto& e : env) all.push_back(std::move(e));
  std::vector<std::string> argv = {derevu_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  util::ProcessOptions options;
  options.env = std::move(all);
  options.cwd = cwd;
  options.timeout = timeout;
  options.stdin_data = input;
  auto result = util::run_process(argv, options);
  // A start failure becomes a default ProcessResult with only err set, so tests report it through
  // the same checks as a failed run.
  if (!result) {
    util::ProcessResult failed;
    failed.err = "could not start derevu: " + result.error();
    return failed;
  }
  return *result;
}

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "derevu-test-XXXXXX").string();
  // mkdtemp replaces XXXXXX in the buffer itself, which is why templ is read back afterwards. If
  // no folder can be made, the run aborts, since no test can proceed without one.
  if (mkdtemp(templ.data()) == nullptr) std::abort();
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Errors are collected into an ignored code so that removing the folder never throws from a
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace derevu::testing
