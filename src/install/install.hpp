#pragma once
// `derevu install` and `derevu completions`: the skill documents and the shell completion scripts.
#include <expected>
#include <string>
#include <string_view>

#include "tree/command_tree.hpp"

namespace derevu::install {

/// The options of `derevu completions`, filled by the command line.
struct Completions {
  tree::Shell shell{};
};

/// The command that registers `derevu mcp` with an agent host (printed by `install`).
inline constexpr std::string_view mcp_register_command = "claude mcp add derevu -- derevu mcp";

/// Writes the two skill documents and the bash completion file, prints the command that registers
/// the MCP server with an agent host, and adds the ~/.bashrc block.
std::expected<void, std::string> run_install();

/// Writes the completion script of the chosen shell to standard output.
std::expected<void, std::string> run_completions(const Completions& args);

}  // namespace derevu::install
