#pragma once
#include <expected>
#include <string>

#include "cli/args.hpp"

namespace derevu {

/// Serves the local catalogue over HTTP until the process is interrupted.
std::expected<void, std::string> run_serve(const ServeArgs& args);

/// Builds the catalogue file from a JLCPCB catalogue dump.
std::expected<void, std::string> run_import(const ImportArgs& args);

}  // namespace derevu
