#pragma once
#include <expected>
#include <string>

#include "cli/args.hpp"

namespace derevu {

/// Writes the two skill documents, the bash completion file and the ~/.bashrc block.
std::expected<void, std::string> run_install();

/// Writes the completion script of the chosen shell to standard output.
std::expected<void, std::string> run_completions(const Completions& args);

}  // namespace derevu
