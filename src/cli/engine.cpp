#include "cli/engine.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

// The build writes where `cmake --install` puts the engine, from the program's folder.
#ifndef DEREVU_ENGINE_FROM_BINDIR
#define DEREVU_ENGINE_FROM_BINDIR "../libexec/derevu/derevu-engine"
#endif

namespace derevu::cli {

namespace fs = std::filesystem;

std::vector<std::string> engine_candidates(std::string_view self, std::string_view installed) {
  const fs::path folder = fs::path(self).parent_path();
  return {(folder / engine_name).string(), (folder / installed).lexically_normal().string()};
}

std::optional<std::string> engine_tunables(std::span<const std::string> args, const char* current) {
  // Huge pages for the allocator's large buffers; and its heaps grown 32 MB at a time, so that a
  // thread's heap grows by whole huge pages instead of faulting in 4 KB pages (an import at 7 M
  // parts took half the page faults and about 4 % less time, for about 10 MB more memory).
  constexpr std::pair<std::string_view, std::string_view> wanted[] = {
      {"glibc.malloc.hugetlb", "1"},
      {"glibc.malloc.top_pad", "33554432"},
  };
  if (args.empty() || (args.front() != "import" && args.front() != "update")) return std::nullopt;
  std::string tunables = current != nullptr ? current : "";
  const std::size_t given = tunables.size();
  for (const auto& [name, value] : wanted) {
    // A tunable the caller set is the caller's to decide.
    if (std::string_view(tunables).substr(0, given).find(name) != std::string_view::npos) continue;
    if (!tunables.empty()) tunables.push_back(':');
    tunables.append(name).append("=").append(value);
  }
  if (tunables.size() == given) return std::nullopt;
  return tunables;
}

std::string exec_engine(const std::vector<std::string>& args) {
  // The program's own file, links resolved: a link to it on PATH still finds the engine beside it.
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return "cannot find the engine: /proc/self/exe: " + error.message();

  std::vector<char*> argv;
  std::string program = "derevu";
  argv.push_back(program.data());
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  if (auto tunables = engine_tunables(args, std::getenv("GLIBC_TUNABLES"))) {
    ::setenv("GLIBC_TUNABLES", tunables->c_str(), 1);
  }
  const std::vector<std::string> candidates = engine_candidates(self.string(), DEREVU_ENGINE_FROM_BINDIR);
  for (const auto& path : candidates) {
    ::execv(path.c_str(), argv.data());
    if (errno != ENOENT) return "cannot run the engine " + path + ": " + std::strerror(errno);
  }
  return "cannot run this command: its engine is missing (looked for " + candidates.front() + " and " +
         candidates.back() + ")";
}

}  // namespace derevu::cli
