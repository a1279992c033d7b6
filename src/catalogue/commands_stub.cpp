// Placeholder until the catalogue backend lands; delete this file when both are implemented.
#include "catalogue/commands.hpp"

namespace derevu {
std::expected<void, std::string> run_serve(const ServeArgs&) { return std::unexpected("serve: not built yet"); }
std::expected<void, std::string> run_import(const ImportArgs&) { return std::unexpected("import: not built yet"); }
}  // namespace derevu
