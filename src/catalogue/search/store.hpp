#pragma once
// What the backend routes ask of a catalogue, independent of how it is stored, so that the routes
// can be tested over any implementation. The SQLite implementation is in sqlite_store.hpp.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/record.hpp"
#include "catalogue/search/filters.hpp"
#include "protocol/request.hpp"

namespace derevu::catalogue {

/// Counting stops here: beyond it an answer says the count is a lower bound.
inline constexpr std::uint64_t count_cap = 10000;

/// The same for a request with comparisons, library types or a price sort: each match then passes
/// through an OR of a few dozen parameter words (or the sort reads a window of prices too), and
/// counting 10,000 of them took most of such a search's time (range filters at 7 million parts: p99
/// 34 ms, against 3 ms at this cap).
inline constexpr std::uint64_t filtered_count_cap = 1000;

/// A sort by price looks at this many matches at most (best-stocked first) and says so when there
/// were more: the answer is the cheapest of these, found in bounded time.
inline constexpr std::uint32_t price_sort_window = 1000;

using SortOrder = protocol::Sort;

/// What narrows and orders a search or a list beyond its words and category: the request's own
/// refinement as the protocol reads it (library types, quantity, sort: Price orders by the total at
/// `quantity`, 1 when absent), and the comparisons read from the keyword. All optional, and a
/// request without them is answered as before.
struct Refinement : protocol::Refine {
  std::vector<ParameterFilter> filters;  ///< comparisons read from the keyword
};

/// A keyword search, optionally within a category (first- or second-level name).
struct SearchRequest {
  std::string keyword;  ///< the words of the keyword, its comparisons taken out into `refine.filters`
  std::optional<std::string> category;
  std::uint32_t limit = 10;
  bool in_stock_only = false;
  Refinement refine = {};
};

/// The parts of a category, best-stocked first.
struct ListRequest {
  std::string category;
  std::optional<std::string> subcategory;
  std::uint32_t limit = 10;
  bool in_stock_only = false;
  Refinement refine = {};
};

struct Matches {
  std::vector<PartRecord> parts;      ///< at most the limit, in answer order
  std::uint64_t count = 0;            ///< all matches (or the cap when capped)
  bool count_is_lower_bound = false;  ///< there are more than the cap (`count_cap`, `filtered_count_cap`)
  bool sort_is_partial = false;       ///< a price sort saw only the best-stocked `price_sort_window` matches
};

/// Parts that can replace one part.
struct AlternativesRequest {
  std::string part_number;  ///< JLCPCB or manufacturer part number
  std::uint32_t limit = 10;
  bool in_stock_only = false;
  std::optional<std::set<LibraryType>> library_types;
};

struct Alternatives {
  std::optional<PartRecord> original;  ///< nothing: no such part
  std::vector<Param> compared;         ///< the original's parameters an alternative must match or beat
  Matches matches;                     ///< Basic and Preferred first, then by stock
  std::string reason;                  ///< why none are offered when the part has nothing to compare
};

/// One row of the category table.
struct CategoryEntry {
  std::int64_t id = 0;
  std::int64_t top_id = 0;
  std::string category;
  std::string subcategory;
  std::uint64_t parts = 0;
  std::uint64_t in_stock = 0;
};

/// Facts about the catalogue being served.
struct CatalogueFacts {
  std::uint64_t parts = 0;
  std::uint64_t in_stock = 0;
  std::int64_t in_stock_limit = 0;  ///< parts with ids up to this one have stock
  std::string source;
  std::string layout;
  bool sample = false;
  std::string built;      ///< when the catalogue was built (UTC, ISO 8601)
  std::string dump_date;  ///< the newest fetch or update time in its dump (UTC, ISO 8601); empty: unknown
  std::string path;       ///< the file served, or "(memory)" for the embedded sample
};

class CatalogueStore {
 public:
  virtual ~CatalogueStore() = default;

  virtual const CatalogueFacts& facts() const = 0;
  /// Every category row, ordered by first-level then second-level name.
  virtual const std::vector<CategoryEntry>& categories() const = 0;

  /// Parts for a keyword: the part with that JLCPCB number first, then exact and prefix matches of
  /// the manufacturer part number, then every part holding all the keyword's words; each group
  /// best-stocked first. Errors are internal failures (their text is for the log, not the client).
  virtual std::expected<Matches, std::string> search(const SearchRequest& request) = 0;

  /// Parts of a category, best-stocked first. An unknown category matches nothing.
  virtual std::expected<Matches, std::string> list(const ListRequest& request) = 0;

  /// The part with this JLCPCB number ("C8734", "8734") or, failing that, the best-stocked part with
  /// this manufacturer part number (compared as `mpn_key`). Nothing when there is none.
  virtual std::expected<std::optional<PartRecord>, std::string> part(std::string_view number) = 0;

  /// Parts of the same subcategory and package as the named part whose key parameters are equal or
  /// better (see `equal_or_better`), Basic and Preferred first, then best-stocked first: at most
  /// `limit` of them, with `count` all that were found (a lower bound when the candidates examined,
  /// a bounded number of each library group, were not all there were).
  virtual std::expected<Alternatives, std::string> alternatives(const AlternativesRequest& request) = 0;

  /// The values the catalogue's parts hold for a word parameter (lower case, sorted: "c0g", "x5r",
  /// "x7r"), so that a filter on another one is refused; empty when they are not known.
  virtual std::vector<std::string> known_words(Param p) const {
    (void)p;
    return {};
  }
};

}  // namespace derevu::catalogue
