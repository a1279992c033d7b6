// Placeholder until the app server lands; delete this file when run_app is implemented.
#include "app/app.hpp"

namespace derevu {
std::expected<void, std::string> run_app(const AppArgs&) { return std::unexpected("app: not built yet"); }
}  // namespace derevu
