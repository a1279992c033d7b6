#pragma once
#include <expected>
#include <string>

#include "cli/args.hpp"

namespace derevu {

/// Runs the app server until shutdown. Returns an error text if binding fails; success if the
/// server can deliver no more requests. POST /shutdown ends the process itself with status 0.
std::expected<void, std::string> run_app(const AppArgs& args);

}  // namespace derevu
