#pragma once
// A cheaper BOM: for each Extended part chosen by value, a Basic or Preferred part with equal or
// better parameters (the backend's `alternatives`: same subcategory and package), when it saves
// the loading fee or money at the board's quantity. The choice is pure; the asking sits behind
// `AskBackend`.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "bom/purchase.hpp"
#include "bom/resolve.hpp"
#include "pricing/assembly.hpp"
#include "util/json.hpp"

namespace derevu::bom {

/// A replacement proposed for one purchase.
struct Proposal {
  std::size_t purchase = 0;  ///< its index among the purchases
  util::Json replacement;    ///< the proposed part's component record
  LinePrice price;           ///< the replacement's price at the purchase's quantity
  double fee_saved = 0;      ///< the loading fee no longer charged
  double price_saved = 0;    ///< the purchase's cost less the replacement's (negative when dearer)
  double saved = 0;          ///< both together, above 0
};

/// Whether `--optimize` looks at a purchase: its part carries a loading fee under `assembly` and
/// every line of it was matched by value (a part the BOM names by number or MPN is the designer's
/// choice) without a mismatch.
bool may_optimize(const Purchase& purchase, const std::vector<Resolution>& resolutions, pricing::Assembly assembly);

/// The replacement among `alternatives` (component records priced at the purchase's quantity)
/// that saves the most: in stock for the whole quantity, without a loading fee under `assembly`
/// or cheaper; nothing when none saves anything.
std::optional<Proposal> best_proposal(const Purchase& purchase, std::size_t index,
                                      const std::vector<util::Json>& alternatives, pricing::Assembly assembly);

/// The `alternatives` request for a purchase: its part, Basic and Preferred parts in stock, priced
/// at its quantity.
util::Json alternatives_request(const Purchase& purchase);

/// The resolutions with each proposal applied: every line of the proposal's purchase takes the
/// replacement (still matched by value), with a note naming the part it replaces.
std::vector<Resolution> apply_proposals(std::vector<Resolution> resolutions, const std::vector<Purchase>& purchases,
                                        const std::vector<Proposal>& proposals);

}  // namespace derevu::bom
