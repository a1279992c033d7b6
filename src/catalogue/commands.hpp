#pragma once
// `derevu serve` and `derevu import`: the local catalogue backend and the import that builds its file.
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

/// The options of `derevu import`, filled by the command line.
struct ImportArgs {
  /// The dump to read (a SQLite file or a CSV parts list).
  std::string source;
  /// Catalogue file to build; absent means the user's default catalogue path.
  std::optional<std::string> catalogue;
};

/// Serves the local catalogue over HTTP until the process is interrupted.
std::expected<void, std::string> run_serve(const ServeArgs& args);

/// Builds the catalogue file from a JLCPCB catalogue dump.
std::expected<void, std::string> run_import(const ImportArgs& args);

}  // namespace derevu::catalogue
