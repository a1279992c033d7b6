/*
 * Finds, for a purchase whose lines were matched by value, a replacement among the backend's
 * alternatives that drops the loading fee or costs less, and rewrites the resolutions to use it.
 * The functions are called in this order: test a purchase with `may_optimize`, send
 * `alternatives_request` through the backend, pass the returned records to `best_proposal`, and
 * hand the proposals kept to `apply_proposals`. A record's loading fee comes from its
 * `library_type` under the chosen assembly.
 */
#include "bom/optimize.hpp"

#include "pricing/pricing.hpp"
#include "protocol/request.hpp"
#include "util/strings.hpp"

namespace derevu::bom {

namespace {

// Alternatives looked at per purchase: the backend puts Basic and Preferred parts first, then by
// stock, so the first few hold the best.
constexpr std::uint64_t alternatives_limit = 10;

pricing::LibraryType library_of(const util::Json& record) {
  return pricing::parse_library_type(util::text_member(record, "library_type"));
}

// Returns 0 when the record's library type carries no loading fee under `assembly`, so the
// difference of two fees is what a swap saves.
double fee_of(const util::Json& record, pricing::Assembly assembly) {
  return pricing::carries_loading_fee(assembly, library_of(record)) ? pricing::assembly_fees(assembly).loading_fee
                                                                    : 0.0;
}

}  // namespace

bool may_optimize(const Purchase& purchase, const std::vector<Resolution>& resolutions, pricing::Assembly assembly) {
  // A part that pays no loading fee is left as it is.
  if (!pricing::carries_loading_fee(assembly, library_of(purchase.part))) return false;
  for (std::size_t i : purchase.lines) {
    // Every line must qualify. One line that is out of range, certain, mismatched, or matched
    // other than by value (with or without package) keeps the whole purchase. A purchase with no
    // lines passes the loop and is decided by its number alone.
    if (i >= resolutions.size()) return false;
    const Resolution& r = resolutions[i];
    if (r.certain || !r.mismatch.empty() || (r.match != Match::Value && r.match != Match::ValuePackage)) return false;
  }
  return !purchase.number.empty();
}

std::optional<Proposal> best_proposal(const Purchase& purchase, std::size_t index,
                                      const std::vector<util::Json>& alternatives, pricing::Assembly assembly) {
  // Without a cost for the current purchase no saving can be computed, so nothing is proposed.
  if (!purchase.price.line_cost) return std::nullopt;
  const double old_fee = fee_of(purchase.part, assembly);
  std::optional<Proposal> best;
  for (const auto& candidate : alternatives) {
    // The purchase's own part can come back among its alternatives; it is skipped.
    if (util::text_member(candidate, "mouser_pn") == purchase.number) continue;
    const util::Json* stock = util::find_member(candidate, "stock");
    // A candidate without a numeric stock, or with stock below the whole quantity, is skipped.
    if (stock == nullptr || !stock->is_number() || stock->get<double>() < static_cast<double>(purchase.quantity)) {
      continue;
    }
    const LinePrice price = price_line(candidate, purchase.quantity);
    if (!price.line_cost) continue;
    Proposal p;
    p.purchase = index;
    p.replacement = candidate;
    p.price = price;
    p.fee_saved = old_fee - fee_of(candidate, assembly);
    // Example: a current line cost of 1.20 with a fee of 3, against a candidate at 1.50 with no
    // fee. That gives price_saved -0.30, fee_saved 3 and saved 2.70, so a dearer part still wins
    // when the fee outweighs the price.
    const double costs[] = {*purchase.price.line_cost, -*price.line_cost};
    p.price_saved = pricing::money_sum(costs);
    const double both[] = {p.fee_saved, p.price_saved};
    p.saved = pricing::money_sum(both);
    // Only a strictly larger saving replaces the best, so on a tie the earlier candidate in the
    // backend's order is kept.
    if (p.saved > 0 && (!best || p.saved > best->saved)) best = std::move(p);
  }
  return best;
}

util::Json alternatives_request(const Purchase& purchase) {
  protocol::Request request{.action = protocol::Action::Alternatives,
                            .part_number = purchase.number,
                            .limit = alternatives_limit,
                            .in_stock_only = true};
  request.refine.library_types = protocol::basic_and_preferred();
  // A quantity outside 1 to `protocol::max_quantity` is not sent, and `refine.quantity` stays
  // unset.
  if (purchase.quantity >= 1 && purchase.quantity <= protocol::max_quantity)
    request.refine.quantity = purchase.quantity;
  return protocol::request_body(request);
}

std::vector<Resolution> apply_proposals(std::vector<Resolution> resolutions, const std::vector<Purchase>& purchases,
                                        const std::vector<Proposal>& proposals) {
  // The resolutions are taken by value and returned changed. A proposal naming an unknown
  // purchase, or a line index out of range, is skipped. A later proposal for the same purchase
  // overwrites an earlier one.
  for (const auto& p : proposals) {
    if (p.purchase >= purchases.size()) continue;
    const Purchase& purchase = purchases[p.purchase];
    for (std::size_t i : purchase.lines) {
      if (i >= resolutions.size()) continue;
      Resolution& r = resolutions[i];
      // Only the part, candidates and note change. `match` keeps its value, so the line still
      // reads as matched by value.
      r.part = p.replacement;
      r.candidates.clear();
      r.note = "replaces " + purchase.number + " (" + std::string(util::text_member(purchase.part, "library_type")) +
               ") with a part of equal or better parameters";
    }
  }
  return resolutions;
}

}  // namespace derevu::bom
