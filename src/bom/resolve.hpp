#pragma once
// Resolving BOM lines to catalogue parts: which part a line means and how sure that is. Every
// narrowing is asked of the backend (the kind as a category, the value and its ratings as
// comparisons, Basic and Preferred parts as library types), never applied to a cut of its answer;
// the decisions over what comes back are pure functions over component records. The backend sits
// behind `AskBackend`, so everything can be tested without sockets.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bom/table.hpp"
#include "bom/verify.hpp"
#include "pricing/assembly.hpp"
#include "util/json.hpp"

namespace derevu::bom {

/// Sends one action object to the catalogue backend. Returns the parsed answer (which may carry an
/// `error` member: the caller judges it) or the text of a failure to get one. Called from several
/// threads at once.
using AskBackend = std::function<std::expected<util::Json, std::string>(const util::Json& body)>;

struct CheckOptions {
  std::uint64_t boards = 1;
  /// Choose only Basic and Preferred parts where a line names no part (by value and package).
  bool basic_only = false;
  /// The assembly service, which decides the fees.
  pricing::Assembly assembly = pricing::Assembly::Economic;
  /// Propose Basic or Preferred replacements for Extended parts chosen by value.
  bool optimize = false;
};

enum class Match { Lcsc, Mpn, ValuePackage, Value, None };

std::string_view match_name(Match match);

/// What a line was resolved to, before quantities and prices.
struct Resolution {
  Match match = Match::None;
  bool certain = false;                ///< by JLCPCB number or exact manufacturer part number
  std::optional<util::Json> part;      ///< the chosen component record
  std::vector<util::Json> candidates;  ///< parts to choose from: the line's ambiguity, or in-stock listings
                                       ///< of a part number that cannot supply the need (best first)
  std::vector<std::string> mismatch;   ///< how the part a line names differs from the line (`differences`)
  std::string note;                    ///< why, when there is something to say
};

/// The text of a JLCPCB / LCSC part number cell as "C" and digits ("c25804", "25804" → "C25804");
/// empty when the cell holds none (empty, "N/A", "-"). Of several numbers the first counts.
std::string lcsc_number(std::string_view cell);

/// Whether a Value / Comment cell is a component value ("10k", "4k7", "100nF/16V", "0.1uF 50V",
/// "22pF", "600R@100MHz") rather than a part number ("AMS1117-3.3", "74HC595D", "1N4148").
bool looks_like_value(std::string_view text);

/// Sorts candidate records best first for a need of `needed`: enough stock, then Basic and
/// Preferred before Extended, then more stock; ties keep the backend's order.
void rank_candidates(std::vector<util::Json>& records, std::uint64_t needed);

/// The part among `answer`'s components whose `mouser_pn` is `number` (letter case ignored).
std::optional<util::Json> component_by_number(const util::Json& answer, std::string_view number);

/// The components of `answer` whose `mpn` equals `mpn`, comparing letters and digits only.
std::vector<util::Json> components_by_mpn(const util::Json& answer, std::string_view mpn);

/// Decides a line matched by value from the backend's matches (already narrowed by it to the
/// line's kind, value and package): parts of another kind are never chosen; without a package in
/// the keyword, the matches in the line's package (the same one, else a similar one); a line that
/// names no package and whose matches come in several, or a line of no telling kind whose matches
/// fall in several categories, is ambiguous with up to three candidates; else the best-ranked.
/// Never certain.
Resolution decide_by_value(std::vector<util::Json> matches, const LineAsk& ask, std::uint64_t needed);

/// Resolves one line, asking the backend as needed: the JLCPCB number (action "part", then a
/// search), checked against the line (`differences`); else the manufacturer part number (the MPN
/// cell, or a value that is no component value) by exact match, its listings in the line's package
/// and kind, with in-stock listings of the same part offered when it cannot supply the need; else
/// value and package, asked as comparisons within the kind's categories, Basic and Preferred parts
/// first. Fails only when the backend cannot be asked.
std::expected<Resolution, std::string> resolve_line(const BomLine& line, const CheckOptions& options,
                                                    const AskBackend& ask);

}  // namespace derevu::bom
