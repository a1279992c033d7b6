#pragma once
// How comparisons and library types become full-text match expressions over the parameter words
// of the index (see params.hpp): pure functions from the filters, the catalogue's distinct
// parameter values and its category table.
//
// A range is answered by the index as an OR of words that together hold exactly the parts whose
// value lies in it: a whole decade's word where every value of that decade in the catalogue lies
// in the range, else an eighth of a decade's word where all of its values do, else the words of
// the single values in the range. So a filter is never checked part by part.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/filters.hpp"
#include "catalogue/params.hpp"
#include "catalogue/record.hpp"
#include "catalogue/store.hpp"

namespace derevu::catalogue {

/// One distinct value of an index code in the catalogue (table `param_values`).
struct IndexedValue {
  double number = 0;
  std::string text;  ///< canonical spelling, as in the exact word
  std::uint64_t parts = 0;
};

/// The distinct values of each index code, ascending by number.
using ValueCatalogue = std::map<std::string, std::vector<IndexedValue>, std::less<>>;

/// The words whose union is exactly the parts with a value of `code` that `filter` accepts; empty
/// when no value in the catalogue does.
std::vector<std::string> cover_words(const std::vector<IndexedValue>& values, std::string_view code,
                                     const ParameterFilter& filter);

/// The match expression of one filter. A named parameter P of unit U is found under its own code in
/// parts of the categories where it is not the primary parameter of U, and under U's code in the
/// categories where it is. Nothing when no part can pass.
std::optional<std::string> filter_expression(const ParameterFilter& filter, const ValueCatalogue& values,
                                             const std::vector<CategoryEntry>& categories);

/// The index word marking a library type: `library_mark` + "b", "p" or "e".
std::string library_word(LibraryType type);

/// The expression of a set of library types; empty when it holds all three (no filter).
std::string library_expression(const std::set<LibraryType>& types);

/// The expression of every filter and the library types together (AND). `std::nullopt` when no
/// part can pass; the empty text when there is nothing to filter.
std::optional<std::string> filters_expression(const std::vector<ParameterFilter>& filters,
                                              const std::optional<std::set<LibraryType>>& library_types,
                                              const ValueCatalogue& values,
                                              const std::vector<CategoryEntry>& categories);

}  // namespace derevu::catalogue
