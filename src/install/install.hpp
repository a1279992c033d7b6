#pragma once
// `derevu install` and `derevu completions`: the skill documents and the shell completion scripts.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tree/command_tree.hpp"

namespace derevu::install {

/// The options of `derevu completions`, filled by the command line.
struct Completions {
  tree::Shell shell{};
};

/// Where `install` writes, relative to the home directory.
namespace home_path {
inline constexpr std::string_view usage_skill = ".claude/skills/derevu/SKILL.md";
inline constexpr std::string_view build_skill = ".claude/skills/derevu-build/SKILL.md";
inline constexpr std::string_view bash_completion = ".local/share/bash-completion/completions/derevu";
}  // namespace home_path

/// The bash completion files of `program` that bash-completion's loader reads besides the user's
/// own: "{dir}/bash-completion/completions/{program}" for each directory of `xdg_data_dirs` (a
/// colon-separated list, as in XDG_DATA_DIRS), in that order. Unset or empty means the loader's
/// default "/usr/local/share:/usr/share"; empty entries are skipped. Pure.
std::vector<std::string> system_completion_files(std::optional<std::string_view> xdg_data_dirs,
                                                 std::string_view program);

/// Why `install` added no completion line to ~/.bashrc: there is none, or it could not be read or
/// written.
enum class BashrcState { Missing, Refused };

/// The line (two spaces in, with its newline) that follows the `WARN:` line about ~/.bashrc: what
/// did and did not happen, and the line to add by hand where bash-completion does not load the
/// completions. Pure.
std::string bashrc_hint(BashrcState state);

/// The command that registers `derevu mcp` with an agent host (printed by `install`).
inline constexpr std::string_view mcp_register_command = "claude mcp add derevu -- derevu mcp";

/// Writes the two skill documents and the bash completion file, prints the command that registers
/// the MCP server with an agent host, and adds the ~/.bashrc block, unless the block is there or a
/// completion installed with the program (`system_completion_files` with this process's
/// XDG_DATA_DIRS) is a file that bash-completion loads anyway.
std::expected<void, std::string> run_install();

/// Writes the completion script of the chosen shell to standard output.
std::expected<void, std::string> run_completions(const Completions& args);

}  // namespace derevu::install
