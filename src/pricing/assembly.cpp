#include "pricing/assembly.hpp"

namespace derevu::pricing {

namespace {

// The figures and their sources are listed in docs/bom.md ("Assembly fees"); change both together.
constexpr AssemblyFees economic{Assembly::Economic, 8.0, extended_loading_fee_usd, true};
constexpr AssemblyFees standard{Assembly::Standard, 25.0, extended_loading_fee_usd, false};

}  // namespace

std::string_view assembly_name(Assembly assembly) { return assembly == Assembly::Standard ? "standard" : "economic"; }

const AssemblyFees& assembly_fees(Assembly assembly) { return assembly == Assembly::Standard ? standard : economic; }

bool carries_loading_fee(Assembly assembly, LibraryType type) {
  if (type == LibraryType::Basic) return false;
  if (type == LibraryType::Preferred) return !assembly_fees(assembly).preferred_loads_free;
  return true;
}

}  // namespace derevu::pricing
