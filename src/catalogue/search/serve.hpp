#pragma once
// `derevu serve`: the local catalogue backend over HTTP.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace derevu::catalogue {

/// The options of `derevu serve`, filled by the command line (the defaults are the command tree's).
struct ServeArgs {
  std::uint16_t port{};
  std::string host;
  /// Catalogue file; absent means the imported one, else the embedded sample.
  std::optional<std::string> catalogue;
};

/// Serves the local catalogue over HTTP until the process is interrupted.
std::expected<void, std::string> run_serve(const ServeArgs& args);

}  // namespace derevu::catalogue
