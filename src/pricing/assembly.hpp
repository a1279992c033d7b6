#pragma once
// What JLCPCB charges to assemble a board beside its parts: the setup fee and the loading fee of
// the parts its machines do not hold, for each assembly service. One table, so that when JLCPCB
// changes a figure it changes here alone; docs/bom.md says where each figure comes from and when
// it was read. Pure.
#include <string_view>

#include "pricing/pricing.hpp"

namespace derevu::pricing {

/// JLCPCB's assembly services.
enum class Assembly {
  Economic,  ///< one side, a setup fee per order; Basic and Preferred parts load free
  Standard,  ///< a setup fee per assembled side; only Basic parts load free
};

/// "economic" or "standard".
std::string_view assembly_name(Assembly assembly);

/// The fees of one service, in USD.
struct AssemblyFees {
  Assembly assembly;
  double setup_fee = 0;    ///< per order (Economic) or per assembled side (Standard)
  double loading_fee = 0;  ///< once per order for each unique part that carries one
  bool preferred_loads_free = false;
};

/// The fees of `assembly`: Economic 8 USD setup, 3 USD a unique Extended part; Standard 25 USD
/// setup a side, 3 USD a unique Extended or Preferred part.
const AssemblyFees& assembly_fees(Assembly assembly);

/// Whether a part of `type` carries the loading fee under `assembly`.
bool carries_loading_fee(Assembly assembly, LibraryType type);

}  // namespace derevu::pricing
