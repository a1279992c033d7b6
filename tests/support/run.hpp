#pragma once
// Runs the built `derevu` binary for end-to-end tests.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/process.hpp"

namespace derevu::testing {

/// Path of the built binary (set by CMake for end-to-end tests; empty elsewhere).
std::string derevu_binary();

/// Runs derevu with `args`; `env` entries are set (nullopt removes them). JLCPCB_API, DEREVU_DEV,
/// VSCODE_PROXY_URI and proxies are removed unless `env` sets them, so the host's settings never leak in.
/// `input` is written to its standard input (empty: /dev/null).
util::ProcessResult run_derevu(const std::vector<std::string>& args,
                               std::vector<std::pair<std::string, std::optional<std::string>>> env = {},
                               const std::string& cwd = {},
                               std::chrono::milliseconds timeout = std::chrono::seconds(60),
                               const std::string& input = {});

/// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// Reads a whole file (empty if it cannot be read).
std::string read_file(const std::filesystem::path& path);
/// Writes a whole file, creating parent directories.
void write_file(const std::filesystem::path& path, std::string_view content);

}  // namespace derevu::testing
