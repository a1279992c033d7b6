#pragma once
// How comparisons and library types become full-text match expressions over the parameter words
// of the index (see params.hpp): pure functions from the filters, the catalogue's distinct
// parameter values and its category table.
//
// A range is answered by the index as an OR of words that together hold exactly the parts whose
// value lies in it: a whole decade's word where every value of that decade in the catalogue lies
// in the range, else an eighth of a decade's word where all of its values do, else the words of the
// single values in the range, or the eighth's word except the values outside when those are fewer
// (each unit with the bucket words it has, see `decade_buckets`). So a filter is never checked part
// by part, and a range costs a few dozen words at most.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/params.hpp"
#include "catalogue/record.hpp"
#include "catalogue/search/filters.hpp"
#include "catalogue/search/store.hpp"

namespace derevu::catalogue {

/// One distinct value of an index code of a number parameter in the catalogue (table
/// `param_values`; word parameters need no ranges and are not listed).
struct IndexedValue {
  double number = 0;
  std::string text;  ///< canonical spelling, as in the exact word
  std::uint64_t parts = 0;
};

/// The distinct values of each index code, ascending by number.
using ValueCatalogue = std::map<std::string, std::vector<IndexedValue>, std::less<>>;

/// One piece of a range's cover: the parts holding `word`, except those holding one of `except`.
struct CoverPart {
  std::string word;
  std::vector<std::string> except;
  bool operator==(const CoverPart&) const = default;
};

/// The pieces whose union is exactly the parts with a value of `code` that `filter` accepts; empty
/// when no value in the catalogue does. A bucket only partly in the range is its values in the
/// range, or, when fewer are outside it, the bucket except those.
std::vector<CoverPart> cover(const std::vector<IndexedValue>& values, std::string_view code,
                             const ParameterFilter& filter);

/// The match expression of a cover: its pieces ORed.
std::string cover_expression(const std::vector<CoverPart>& parts);

/// The match expression of one filter. A named parameter P of unit U is found under its own code in
/// parts of the categories where it is not the primary parameter of U, and under U's code in the
/// categories where it is. Nothing when no part can pass.
std::optional<std::string> filter_expression(const ParameterFilter& filter, const ValueCatalogue& values,
                                             const std::vector<CategoryEntry>& categories);

/// What a request's filters ask of a part, as match expressions: it must match `must` (when not
/// empty) and must not match `must_not` (when not empty). A part's library type is indexed only
/// when it is Basic (`library_mark` + "b") or Preferred ("p"): Extended parts, nearly all of them,
/// carry no word, and "Extended" is "neither of those".
struct FilterExpression {
  std::string must;
  std::string must_not;
  bool empty() const { return must.empty() && must_not.empty(); }
};

/// `base` narrowed by `filter`: ((base) AND must) NOT must_not. The empty text when `base` is empty
/// and the filter has no positive part (the full-text index cannot list "everything except").
std::string restrict_expression(const std::string& base, const FilterExpression& filter);

/// The expression of a set of library types; empty when it holds all three (no filter).
FilterExpression library_expression(const std::set<LibraryType>& types);

/// The expression of every filter and the library types together. `std::nullopt` when no part can
/// pass; an empty expression when there is nothing to filter.
std::optional<FilterExpression> filters_expression(const std::vector<ParameterFilter>& filters,
                                                   const std::optional<std::set<LibraryType>>& library_types,
                                                   const ValueCatalogue& values,
                                                   const std::vector<CategoryEntry>& categories);

}  // namespace derevu::catalogue
