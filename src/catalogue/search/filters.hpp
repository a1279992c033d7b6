#pragma once
// Comparisons in a search keyword: ">=25V", "<=1%", ">10uF", "4.7uF..22uF", "=3.3V", and the
// named forms "vds>=30V", "output_voltage=3.3V", "dielectric=X7R". Pure functions.
//
// A word of the keyword is a comparison when it is an operator (>=, <=, >, <, =, ≥, ≤) followed by
// a value, optionally preceded by a parameter name, or two values joined by ".." (a range,
// both ends included), optionally preceded by a name and "=". Every other word is searched as
// before. A bare value compares with the part's primary parameter of the value's unit (see
// params.hpp), so it needs a unit; a named one takes the parameter's unit when it gives none.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/params.hpp"

namespace derevu::catalogue {

/// One comparison, read from the keyword.
struct ParameterFilter {
  std::string text;            ///< as written: ">=25V"
  std::optional<Param> param;  ///< the named parameter; absent: the primary parameter of `unit`
  std::string_view unit;       ///< the unit code compared ("v"); empty for a word parameter
  std::optional<double> low;   ///< lower bound, absent: none
  std::optional<double> high;  ///< upper bound, absent: none
  bool low_inclusive = true;
  bool high_inclusive = true;
  std::vector<std::string> words;  ///< a word parameter: the words accepted (lower case)

  /// Whether a part's value passes.
  bool accepts(const ParameterValue& value) const;
  bool accepts(double number) const;
};

/// A keyword split into its comparisons and the rest.
struct KeywordFilters {
  /// The keyword without its comparisons (their words removed, the others joined by single
  /// spaces); the keyword itself, unchanged, when it holds none.
  std::string rest;
  std::vector<ParameterFilter> filters;
};

/// Reads the comparisons of `keyword`. An error names the word and the fault: a value that does
/// not read (">=abcV"), an empty range ("5V..1V"), an unknown parameter name, a unit that is not
/// the parameter's, a bare value without a unit, an order comparison of a word parameter.
std::expected<KeywordFilters, std::string> parse_keyword_filters(std::string_view keyword);

/// The refusal of a word filter that names a word no part of the catalogue holds, with the known
/// ones: "\"dielectric=X9Z\": no part has temperature_coefficient X9Z (known: C0G, X5R, X7R)".
/// Nothing when every word is known, or when `known` (the catalogue's words, lower case) is empty.
std::optional<std::string> unknown_word(const ParameterFilter& filter, const std::vector<std::string>& known);

/// The filter as answers describe it: {"filter": ">=25V", "parameter": "voltage" (or "by category"),
/// "unit": "V", "min": 25, "max": null, ...}.
util::Json filter_json(const ParameterFilter& filter);

}  // namespace derevu::catalogue
