// `SqliteStore::alternatives`: the parts that can replace one part, found through the index and
// checked one by one.
#include <algorithm>
#include <set>

#include "catalogue/params.hpp"
#include "catalogue/search/filter_plan.hpp"
#include "catalogue/search/query_plan.hpp"
#include "catalogue/search/sqlite_connection.hpp"
#include "catalogue/search/sqlite_store.hpp"
#include "catalogue/text.hpp"

namespace derevu::catalogue {

namespace {

// The filters a replacement of a part with these parameters must pass: equal where the value
// defines the part, at least or at most as much where more or less is better, the same or a more
// stable dielectric.
std::vector<ParameterFilter> replacement_filters(const Parameters& params) {
  std::vector<ParameterFilter> filters;
  for (const auto& v : params.values) {
    const ParameterInfo& info = parameter_info(v.param);
    ParameterFilter f;
    f.text = std::string(info.name);
    f.param = v.param;
    if (info.unit.empty()) {
      f.words =
          v.param == Param::TemperatureCoefficient ? dielectrics_at_least(v.text) : std::vector<std::string>{v.text};
    } else {
      f.unit = info.unit;
      if (info.better != Better::Lower) f.low = v.number;
      if (info.better != Better::Higher) f.high = v.number;
    }
    filters.push_back(std::move(f));
  }
  return filters;
}

// Why nothing is offered for `part`, when it is too little known to compare: a part is only
// replaceable by a value that defines it or by at least two ratings (not so a microcontroller or a
// connector).
std::optional<std::string> too_few_parameters(const PartRecord& part, const Parameters& params) {
  bool defining = std::any_of(params.values.begin(), params.values.end(), [](const ParameterValue& v) {
    return parameter_info(v.param).better == Better::Equal && !parameter_info(v.param).unit.empty();
  });
  if (defining || params.values.size() >= 2) return std::nullopt;
  return "C" + std::to_string(part.lcsc) +
         " has too few parameters to compare (it needs a value such as a resistance or capacitance, or two "
         "ratings); no alternatives offered";
}

// The index query of `part`'s replacements: its package (the whole package word) and its
// package's words in its own subcategory, and each parameter's cover. Within one category the
// parameters' index codes are known, so each filter is its cover under that code, with no category
// clause. A cover holds exactly the parts whose value passes (filter_plan.hpp), so every match is
// a replacement and the index counts them. Nothing when no part of the catalogue has an acceptable
// value of some parameter.
std::optional<std::string> replacements_expression(const PartRecord& part, std::int64_t category_id,
                                                   const Parameters& params, const ValueCatalogue& values) {
  const PartKind kind = part_kind(part.category, part.subcategory);
  FilterExpression extra;
  extra.must = "\"" + std::string(package_mark) + mpn_key(part.package) + "\"";
  for (const auto& f : replacement_filters(params)) {
    std::string_view code = index_code(kind, *f.param);
    std::string clause;
    if (!f.words.empty()) {
      std::vector<CoverPart> words;
      for (const auto& w : f.words) words.push_back({exact_word(code, w), {}});
      clause = cover_expression(words);
    } else {
      auto it = values.find(code);
      if (it == values.end()) return std::nullopt;
      auto parts = cover(it->second, code, f);
      if (parts.empty()) return std::nullopt;
      clause = cover_expression(parts);
    }
    extra.must += " AND " + clause;
  }
  CategoryFilter same;
  same.tokens.push_back(std::string(category_mark) + std::to_string(category_id));
  same.ids.insert(category_id);
  return restrict_expression(match_expression(query_terms(part.package), &same), extra);
}

// The library types asked in turn: Basic and Preferred parts first (no loading fee), then Extended
// ones; only those the request allows.
std::vector<std::set<LibraryType>> library_groups(const std::optional<std::set<LibraryType>>& allowed) {
  std::vector<std::set<LibraryType>> groups = {{LibraryType::Basic, LibraryType::Preferred}, {LibraryType::Extended}};
  if (!allowed) return groups;
  for (auto& g : groups) {
    std::set<LibraryType> kept;
    for (auto t : g) {
      if (allowed->count(t) != 0) kept.insert(t);
    }
    g = std::move(kept);
  }
  return groups;
}

// What a candidate is compared with: the part replaced.
struct Original {
  std::int64_t id = 0;
  std::string package_key;  // its package as `mpn_key` spells it
  const Parameters& params;
};

// Whether `candidate` can stand in for the original: the same package, and every parameter of the
// original equal or better.
bool replaces(const Original& original, const PartRecord& candidate) {
  if (mpn_key(candidate.package) != original.package_key) return false;
  const Parameters theirs = read_parameters(candidate);
  return std::all_of(original.params.values.begin(), original.params.values.end(), [&](const ParameterValue& v) {
    const ParameterValue* t = theirs.find(v.param);
    return t != nullptr && equal_or_better(v.param, *t, v);
  });
}

// What the candidate search of one part has found so far: the replacements kept (at most the
// limit), all it counted, and whether a count stopped at the cap.
struct Tally {
  std::vector<PartRecord>& kept;
  std::size_t limit = 0;
  std::uint64_t count = 0;
  bool cut = false;
};

// Counts the matches of `expression` (up to `stock_limit`; the original is not its own
// replacement) and keeps the best-stocked while `tally.kept` holds fewer than the limit. The parts
// shown are also checked one by one against the original, as a guard: one the check refuses is
// neither shown nor counted.
std::expected<void, std::string> add_replacements(SqliteStore::Connection& c, const std::string& expression,
                                                  const Original& original, std::int64_t stock_limit, Tally& tally) {
  auto counted = count_up_to(c, expression, stock_limit, count_cap);
  if (!counted) return std::unexpected(counted.error());
  std::uint64_t found = std::min<std::uint64_t>(*counted, count_cap);
  tally.cut = tally.cut || *counted > count_cap;
  auto self = has_match(c, expression, original.id);
  if (!self) return std::unexpected(self.error());
  if (*self && original.id <= stock_limit && found > 0 && !(*counted > count_cap)) --found;
  std::int64_t after = 0;
  while (tally.kept.size() < tally.limit) {
    const auto wanted = static_cast<std::int64_t>(tally.limit - tally.kept.size()) + 1;
    auto rows = matching_ids(c, expression, after, stock_limit, wanted);
    if (!rows) return std::unexpected(rows.error());
    for (auto candidate : *rows) {
      after = candidate;
      if (candidate == original.id || tally.kept.size() >= tally.limit) continue;
      auto other = fetch_part(c, candidate);
      if (!other) return std::unexpected(other.error());
      if (!*other || !replaces(original, **other)) {
        if (found > 0) --found;
        continue;
      }
      tally.kept.push_back(std::move(**other));
    }
    if (static_cast<std::int64_t>(rows->size()) < wanted) break;
  }
  tally.count += found;
  return {};
}

}  // namespace

std::expected<Alternatives, std::string> SqliteStore::alternatives(const AlternativesRequest& request) {
  Alternatives out;
  auto c = lease();
  // 1. The part asked about.
  auto row = locate_part(*c, request.part_number);
  if (!row) return std::unexpected(row.error());
  if (!*row) return out;
  auto part = fetch_part(*c, (*row)->id);
  if (!part) return std::unexpected(part.error());
  if (!*part) return out;
  out.original = std::move(**part);

  // 2. What is known of it: a replacement must be as good in each.
  const Parameters params = read_parameters(*out.original);
  for (const auto& v : params.values) out.compared.push_back(v.param);
  if (auto reason = too_few_parameters(*out.original, params)) {
    out.reason = std::move(*reason);
    return out;
  }

  // 3. The candidates: the index query of its replacements, asked one group of library types at a
  // time, each candidate checked.
  auto expression = replacements_expression(*out.original, (*row)->category_id, params, values_);
  if (!expression) return out;
  const Original original{(*row)->id, mpn_key(out.original->package), params};
  const std::int64_t stock_limit = last_id(facts_, request.in_stock_only);
  // Every group is examined, also once the limit is reached: `count` is all the replacements, not
  // the ones shown.
  Tally tally{out.matches.parts, request.limit};
  for (const auto& group : library_groups(request.library_types)) {
    if (group.empty()) continue;
    auto added =
        add_replacements(*c, restrict_expression(*expression, library_expression(group)), original, stock_limit, tally);
    if (!added) return std::unexpected(added.error());
  }
  // Each group counts up to the cap; the sum past it is said as the cap, as a search's count is.
  set_count(out.matches, tally.count, count_cap);
  out.matches.count_is_lower_bound = out.matches.count_is_lower_bound || tally.cut;
  return out;
}

}  // namespace derevu::catalogue
