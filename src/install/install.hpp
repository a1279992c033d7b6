#pragma once
// `derevu install` and `derevu completions`: the skill documents and the shell completion scripts.
#include <expected>
#include <string>

#include "tree/command_tree.hpp"

namespace derevu::install {

/// The options of `derevu completions`, filled by the command line.
struct Completions {
  tree::Shell shell{};
};

/// Writes the two skill documents, the bash completion file and the ~/.bashrc block.
std::expected<void, std::string> run_install();

/// Writes the completion script of the chosen shell to standard output.
std::expected<void, std::string> run_completions(const Completions& args);

}  // namespace derevu::install
