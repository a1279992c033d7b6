/*
 * Turns parsed parameter filters and library-type choices into full-text match expressions over
 * the index's parameter words. `cover` walks a code's distinct values, ascending, bucket by bucket
 * and picks decade, eighth or exact-value words, and `cover_expression` ORs the pieces.
 * `filter_expression` joins a parameter's own code with its unit's code, limited to the categories
 * where that parameter is the unit's primary one. `filters_expression` ANDs every filter and the
 * library clause into one FilterExpression, which `restrict_expression` applies to a search's base
 * expression. A single filter that no part can pass makes the whole result nullopt.
 */
#include "catalogue/search/filter_plan.hpp"

#include "catalogue/search/query_plan.hpp"
#include "catalogue/text.hpp"

namespace derevu::catalogue {

namespace {

// The category words of the rows `in` marks: a first-level word where every row of that category
// is in, else the rows' own words.
std::vector<std::string> category_words(const std::vector<CategoryEntry>& categories, const std::vector<bool>& in) {
  // Counts, per first-level category, how many rows are marked and how many exist. The map keeps
  // top ids ascending, so the words come out in that order.
  std::map<std::int64_t, std::pair<std::size_t, std::size_t>> tops;  // top id → rows in, rows in all
  for (std::size_t i = 0; i < categories.size(); ++i) {
    auto& [count_in, count] = tops[categories[i].top_id];
    ++count;
    if (in[i]) ++count_in;
  }
  std::vector<std::string> words;
  for (const auto& [top, counts] : tops) {
    if (counts.first == 0) continue;
    // For top 5 with rows 10, 11 and 12: all three marked gives the single top word for 5, and
    // only 10 and 11 marked gives the category words for 10 and 11.
    if (counts.first == counts.second) {
      words.push_back(std::string(top_category_mark) + std::to_string(top));
      continue;
    }
    // Rescans every row for each partly marked top, keeping the rows' table order within that top.
    for (std::size_t i = 0; i < categories.size(); ++i) {
      if (categories[i].top_id == top && in[i]) {
        words.push_back(std::string(category_mark) + std::to_string(categories[i].id));
      }
    }
  }
  return words;
}

// `cover` limited to the categories where `p` is the primary parameter of its unit: AND the
// categories, or NOT the others, whichever names fewer.
std::optional<std::string> in_primary_categories(const std::string& cover, Param p,
                                                 const std::vector<CategoryEntry>& categories) {
  std::string_view unit = parameter_info(p).unit;
  std::vector<bool> in(categories.size()), out(categories.size());
  bool any_in = false, any_out = false, any_other = false;
  for (std::size_t i = 0; i < categories.size(); ++i) {
    // A row whose kind has no primary parameter for this unit is neither in nor "other", so it
    // never forces a category restriction.
    auto primary = primary_parameter(part_kind(categories[i].category, categories[i].subcategory), unit);
    in[i] = primary == p;
    out[i] = !in[i];
    any_in = any_in || in[i];
    any_out = any_out || out[i];
    any_other = any_other || (primary && *primary != p);
  }
  // No category has p as primary, so the unit's words never stand for p here.
  if (!any_in) return std::nullopt;
  // When no category has another primary parameter of this unit, the unit's words are this
  // parameter's wherever they are: no category need be named.
  if (!any_out || !any_other) return cover;
  auto included = category_words(categories, in);
  auto excluded = category_words(categories, out);
  // The shorter list wins, and a tie goes to AND. Three included words against two excluded gives
  // the NOT form.
  if (excluded.size() < included.size()) return "(" + cover + " NOT " + any_word(excluded) + ")";
  return "(" + cover + " AND " + any_word(included) + ")";
}

// Returns a reference, so a code with no values gets the static empty vector, which outlives the
// call.
const std::vector<IndexedValue>& values_of(const ValueCatalogue& values, std::string_view code) {
  static const std::vector<IndexedValue> none;
  auto it = values.find(code);
  return it == values.end() ? none : it->second;
}

}  // namespace

std::vector<CoverPart> cover(const std::vector<IndexedValue>& values, std::string_view code,
                             const ParameterFilter& filter) {
  std::vector<CoverPart> parts;
  const bool decades = decade_buckets(filter.unit);
  // The eighths of [from, to): whole, the values in the range, or the eighth except the others.
  auto eighths = [&](std::size_t from, std::size_t to) {
    std::size_t j = from;
    // Relies on `values` being ascending, so each bucket is one contiguous run. The inner loop
    // measures the run [j, stop) and counts the accepted values in it.
    while (j < to) {
      const int eighth = eighth_bucket(values[j].number);
      std::size_t stop = j, in = 0;
      while (stop < to && eighth_bucket(values[stop].number) == eighth) {
        if (filter.accepts(values[stop].number)) ++in;
        ++stop;
      }
      const std::size_t out = stop - j - in;
      // A run of five values with four accepted gives the eighth's word except one exact word. Two
      // accepted and three outside gives two exact words, and an even split also goes to exact
      // words.
      if (in > 0 && out == 0) {
        parts.push_back({eighth_word(code, eighth), {}});
      } else if (in > 0 && out < in) {
        CoverPart part{eighth_word(code, eighth), {}};
        for (std::size_t k = j; k < stop; ++k) {
          if (!filter.accepts(values[k].number)) part.except.push_back(exact_word(code, values[k].text));
        }
        parts.push_back(std::move(part));
      } else if (in > 0) {
        for (std::size_t k = j; k < stop; ++k) {
          if (filter.accepts(values[k].number)) parts.push_back({exact_word(code, values[k].text), {}});
        }
      }
      j = stop;
    }
  };
  if (!decades) {
    eighths(0, values.size());
    return parts;
  }
  std::size_t i = 0;
  while (i < values.size()) {
    // One decade: [i, end).
    const int decade = decade_bucket(values[i].number);
    std::size_t end = i;
    bool all = true, some = false;
    while (end < values.size() && decade_bucket(values[end].number) == decade) {
      bool in = filter.accepts(values[end].number);
      all = all && in;
      some = some || in;
      ++end;
    }
    // A decade with every value accepted is one word, a decade with none accepted adds nothing,
    // and a mixed one is split by eighths.
    if (all) {
      parts.push_back({decade_word(code, decade), {}});
    } else if (some) {
      eighths(i, end);
    }
    i = end;
  }
  return parts;
}

std::string cover_expression(const std::vector<CoverPart>& parts) {
  // An empty cover would give "()"; every caller checks for empty parts first.
  std::string out = "(";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += " OR ";
    if (parts[i].except.empty()) {
      out += "\"" + parts[i].word + "\"";
    } else {
      out += "(\"" + parts[i].word + "\" NOT " + any_word(parts[i].except) + ")";
    }
  }
  return out + ")";
}

std::optional<std::string> filter_expression(const ParameterFilter& filter, const ValueCatalogue& values,
                                             const std::vector<CategoryEntry>& categories) {
  if (!filter.words.empty()) {
    // A word parameter is never primary: its own code, each accepted word.
    std::string_view code = parameter_info(*filter.param).code;
    std::vector<std::string> words;
    for (const auto& w : filter.words) words.push_back(exact_word(code, w));
    if (words.empty()) return std::nullopt;
    return any_word(words);
  }
  std::string_view unit_code = unit_index_code(filter.unit);
  if (!filter.param) {
    auto parts = cover(values_of(values, unit_code), unit_code, filter);
    if (parts.empty()) return std::nullopt;
    return cover_expression(parts);
  }
  std::vector<std::string> branches;
  std::string_view own = parameter_info(*filter.param).code;
  // The parameter's own code holds it in categories where it is not primary; the unit's code holds
  // it where it is, so that branch is limited to those categories.
  if (auto parts = cover(values_of(values, own), own, filter); !parts.empty()) {
    branches.push_back(cover_expression(parts));
  }
  if (auto parts = cover(values_of(values, unit_code), unit_code, filter); !parts.empty()) {
    if (auto limited = in_primary_categories(cover_expression(parts), *filter.param, categories)) {
      branches.push_back(*limited);
    }
  }
  if (branches.empty()) return std::nullopt;
  if (branches.size() == 1) return branches.front();
  // A part matching either branch passes.
  return "(" + branches[0] + " OR " + branches[1] + ")";
}

std::string restrict_expression(const std::string& base, const FilterExpression& filter) {
  std::string out = base;
  // With base "x", must "m" and must_not "n" the result is "((x) AND m) NOT n"; an empty base with
  // must "m" gives just "m".
  if (!filter.must.empty()) out = out.empty() ? filter.must : "(" + out + ") AND " + filter.must;
  if (!filter.must_not.empty()) {
    // A negative part with nothing to narrow gives the empty text.
    if (out.empty()) return {};
    out = "(" + out + ") NOT " + filter.must_not;
  }
  return out;
}

FilterExpression library_expression(const std::set<LibraryType>& types) {
  FilterExpression out;
  // All three types ask nothing. An empty set also returns nothing here, but `filters_expression`
  // refuses it before calling.
  if (types.size() >= 3 || types.empty()) return out;
  const std::string basic = "\"" + std::string(library_mark) + "b\"";
  const std::string preferred = "\"" + std::string(library_mark) + "p\"";
  const bool b = types.count(LibraryType::Basic) != 0, p = types.count(LibraryType::Preferred) != 0;
  // Without Extended the chosen marks are required: {Basic} gives must basic. With Extended the
  // missing marks are excluded: {Basic, Extended} gives must_not preferred, and {Extended}
  // excludes both.
  if (types.count(LibraryType::Extended) == 0) {
    out.must = b && p ? "(" + basic + " OR " + preferred + ")" : b ? basic : preferred;
  } else {
    out.must_not = !b && !p ? "(" + basic + " OR " + preferred + ")" : !b ? basic : preferred;
  }
  return out;
}

std::optional<FilterExpression> filters_expression(const std::vector<ParameterFilter>& filters,
                                                   const std::optional<std::set<LibraryType>>& library_types,
                                                   const ValueCatalogue& values,
                                                   const std::vector<CategoryEntry>& categories) {
  FilterExpression out;
  if (library_types) {
    // Asking for no library type at all means no part can pass.
    if (library_types->empty()) return std::nullopt;
    out = library_expression(*library_types);
  }
  for (const auto& f : filters) {
    auto clause = filter_expression(f, values, categories);
    if (!clause) return std::nullopt;
    // Each clause is ANDed onto the library's must. One clause that cannot match drops the whole
    // request rather than just that clause.
    out.must += out.must.empty() ? *clause : " AND " + *clause;
  }
  return out;
}

}  // namespace derevu::catalogue
