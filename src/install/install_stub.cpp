// Placeholder until the installer lands; delete this file when the two functions are implemented.
#include "install/install.hpp"

namespace derevu {
std::expected<void, std::string> run_install() { return std::unexpected("install: not built yet"); }
std::expected<void, std::string> run_completions(const Completions&) {
  return std::unexpected("completions: not built yet");
}
}  // namespace derevu
