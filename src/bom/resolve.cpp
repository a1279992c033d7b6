#include "bom/resolve.hpp"

#include <algorithm>
#include <set>

#include "backend/client.hpp"
#include "bom/package.hpp"
#include "pricing/pricing.hpp"
#include "protocol/request.hpp"
#include "util/strings.hpp"

namespace derevu::bom {

namespace {

// Results asked for per lookup: a number needs one, an MPN its listings and the numbers that begin
// like it, a value enough parts to show a few candidates when it cannot be decided.
constexpr int number_limit = 5;
constexpr int mpn_limit = 20;
constexpr int value_limit = 10;
constexpr std::size_t max_candidates = 3;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<double> stock_of(const util::Json& record) {
  const util::Json* stock = util::find_member(record, "stock");
  if (stock == nullptr || !stock->is_number()) return std::nullopt;
  return stock->get<double>();
}

bool covers(const util::Json& record, std::uint64_t needed) {
  return stock_of(record).value_or(-1) >= static_cast<double>(needed);
}

// Basic and Preferred parts carry no loading fee; anything else (Extended, unknown) may.
bool basic_or_preferred(const util::Json& record) {
  return pricing::parse_library_type(util::text_member(record, "library_type")) != pricing::LibraryType::Extended;
}

std::vector<util::Json> components_of(const util::Json& answer) {
  const util::Json* list = util::find_member(answer, "components");
  if (list == nullptr || !list->is_array()) return {};
  std::vector<util::Json> out;
  for (const auto& c : *list) {
    if (c.is_object()) out.push_back(c);
  }
  return out;
}

bool kind_fits(const util::Json& record, Kind kind) {
  return part_is_kind(kind, util::text_member(record, "category"), util::text_member(record, "subcategory"));
}

bool package_fits(const util::Json& record, std::string_view package) {
  const std::string offered = util::text_member(record, "package");
  return package.empty() || offered.empty() || package_fit(package, offered) != PackageFit::Other;
}

// The requests of one line. Each carries the quantity the line needs, so that the backend prices
// every part it answers at it (the record's `order`, with the terms only it knows: the minimum
// order and the parts JLCPCB adds for losses), as it does for `search --qty`; a quantity the
// protocol does not take (0, or beyond its cap) is left out and the parts are priced from their
// records alone.
//
// It keeps the quantity alone, not a `protocol::Refine`: g++ 12 at -O3 took the unset optional set of
// library types in a kept Refine for uninitialised when the asker was destroyed.
class LineAsker {
 public:
  LineAsker(const AskBackend& ask, std::uint64_t needed) : ask_(ask) {
    if (needed >= 1 && needed <= protocol::max_quantity) quantity_ = needed;
  }
  std::expected<util::Json, std::string> part(const std::string& number) const {
    return ask_(protocol::request_body(
        {.action = protocol::Action::Part, .part_number = number, .refine = {.quantity = quantity_}}));
  }
  /// A search of `keyword`, within the categories whose names hold `category` when it is not
  /// empty, of Basic and Preferred parts only with `basic`, of parts in stock only with `in_stock`.
  std::expected<util::Json, std::string> search(const std::string& keyword, int limit, std::string_view category = {},
                                                bool basic = false, bool in_stock = false) const {
    protocol::Request request{.action = category.empty() ? protocol::Action::Search : protocol::Action::CategorySearch,
                              .keyword = keyword,
                              .limit = limit,
                              .in_stock_only = in_stock,
                              .refine = {.quantity = quantity_}};
    if (!category.empty()) request.category = std::string(category);
    if (basic) request.refine.library_types = protocol::basic_and_preferred();
    return ask_(protocol::request_body(request));
  }

 private:
  const AskBackend& ask_;
  std::optional<std::uint64_t> quantity_;
};

// The components of an answer, nothing when the backend refused the request (its `error` is
// returned through `refused`).
std::vector<util::Json> answered(const util::Json& answer, std::optional<std::string>* refused = nullptr) {
  if (auto error = backend::answer_error(answer)) {
    if (refused != nullptr && !*refused) *refused = *error;
    return {};
  }
  return components_of(answer);
}

// A UTF-8 letter at the start of `s` that prefixes a unit: micro in either spelling, ohm sign.
std::size_t special_prefix(std::string_view s) {
  for (std::string_view p : {"\xC2\xB5", "\xCE\xBC", "\xCE\xA9", "\xE2\x84\xA6"}) {
    if (s.starts_with(p)) return p.size();
  }
  return 0;
}

std::size_t unit_length(std::string_view s) {
  for (std::string_view u : {"ohms", "ohm", "Ohms", "Ohm", "OHM", "Hz", "HZ", "hz"}) {
    if (s.starts_with(u)) return u.size();
  }
  if (auto n = special_prefix(s)) return n;
  if (!s.empty() && std::string_view("FfHhVvAWR").find(s.front()) != std::string_view::npos) return 1;
  return 0;
}

}  // namespace

std::string_view match_name(Match match) {
  switch (match) {
    case Match::Lcsc:
      return "lcsc";
    case Match::Mpn:
      return "mpn";
    case Match::ValuePackage:
      return "value_package";
    case Match::Value:
      return "value";
    case Match::None:
      break;
  }
  return "none";
}

std::string lcsc_number(std::string_view cell) {
  std::string token;
  auto take = [&]() -> std::string {
    std::string_view t = token;
    if (!t.empty() && (t.front() == 'C' || t.front() == 'c')) t.remove_prefix(1);
    if (!t.empty() && t.size() <= 12 && std::all_of(t.begin(), t.end(), is_digit)) return "C" + std::string(t);
    return {};
  };
  for (char c : cell) {
    if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '/') {
      if (auto n = take(); !n.empty()) return n;
      token.clear();
    } else {
      token.push_back(c);
    }
  }
  return take();
}

bool looks_like_value(std::string_view text) {
  std::string_view s = util::trim_unicode_space(text);
  std::size_t i = 0;
  while (i < s.size() && (is_digit(s[i]) || s[i] == '.' || s[i] == ',')) ++i;
  if (i == 0 || !std::any_of(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(i), is_digit)) return false;
  if (i < s.size() && s[i] == ' ') ++i;
  // An SI prefix, or R / Ω standing for the decimal point ("4R7"), then the rest of the mantissa.
  if (i < s.size()) {
    if (std::string_view("pnumkKMGTRr").find(s[i]) != std::string_view::npos) {
      ++i;
    } else if (auto n = special_prefix(s.substr(i))) {
      i += n;
    }
    while (i < s.size() && is_digit(s[i])) ++i;
  }
  i += unit_length(s.substr(i));
  if (i >= s.size()) return true;
  const std::string_view rest = s.substr(i);
  return std::string_view(" /,@_%").find(rest.front()) != std::string_view::npos || rest.starts_with("\u00B1");
}

void rank_candidates(std::vector<util::Json>& records, std::uint64_t needed) {
  auto key = [needed](const util::Json& r) {
    const double stock = stock_of(r).value_or(-1);
    const bool enough = stock >= static_cast<double>(needed);
    return std::tuple(enough ? 0 : 1, basic_or_preferred(r) ? 0 : 1, -stock);
  };
  std::stable_sort(records.begin(), records.end(),
                   [&](const util::Json& a, const util::Json& b) { return key(a) < key(b); });
}

std::optional<util::Json> component_by_number(const util::Json& answer, std::string_view number) {
  const std::string wanted = util::lower_ascii(number);
  for (const auto& c : components_of(answer)) {
    if (util::lower_ascii(util::text_member(c, "mouser_pn")) == wanted) return c;
  }
  return std::nullopt;
}

std::vector<util::Json> components_by_mpn(const util::Json& answer, std::string_view mpn) {
  const std::string wanted = util::alnum_key(mpn);
  std::vector<util::Json> out;
  if (wanted.empty()) return out;
  for (const auto& c : components_of(answer)) {
    if (util::alnum_key(util::text_member(c, "mpn")) == wanted) out.push_back(c);
  }
  return out;
}

namespace {

// A line that could not be decided: the best few of `pool` to choose from, and why.
Resolution ambiguous(Resolution r, std::vector<util::Json> pool, std::uint64_t needed, std::string note) {
  rank_candidates(pool, needed);
  if (pool.size() > max_candidates) pool.resize(max_candidates);
  r.candidates = std::move(pool);
  r.note = std::move(note);
  return r;
}

// The matches in the line's package: the same package, else a similar one (said in `note`), else
// those whose package the backend does not give. Nothing when every match comes in another
// package; `others` then holds them.
struct InPackage {
  std::optional<std::vector<util::Json>> pool;
  std::vector<util::Json> others;
  std::string note;
};

InPackage in_package(std::vector<util::Json> matches, std::string_view package) {
  std::vector<util::Json> same, similar, unknown, other;
  for (auto& c : matches) {
    const std::string offered = util::text_member(c, "package");
    if (offered.empty()) {
      unknown.push_back(std::move(c));
      continue;
    }
    switch (package_fit(package, offered)) {
      case PackageFit::Same:
        same.push_back(std::move(c));
        break;
      case PackageFit::Similar:
        similar.push_back(std::move(c));
        break;
      case PackageFit::Other:
        other.push_back(std::move(c));
        break;
    }
  }
  if (!same.empty()) return {std::move(same), {}, ""};
  if (!similar.empty()) {
    return {std::move(similar), {}, "no part in package " + std::string(package) + " itself; a similar package taken"};
  }
  if (!unknown.empty()) return {std::move(unknown), {}, ""};
  return {std::nullopt, std::move(other), ""};
}

// The distinct non-empty texts of member `name` across `pool`, each as `key` makes it.
std::set<std::string> distinct(const std::vector<util::Json>& pool, const char* name,
                               std::string (*key)(std::string_view)) {
  std::set<std::string> out;
  for (const auto& c : pool) {
    if (auto text = util::text_member(c, name); !text.empty()) out.insert(key(text));
  }
  return out;
}

std::string as_is(std::string_view text) { return std::string(text); }

// Why `pool` cannot be decided without asking: a line without a package whose matches come in
// several, or matches of a line of no telling kind in several categories. Nothing when it can.
std::optional<std::string> undecided(const std::vector<util::Json>& pool, const LineAsk& ask) {
  if (ask.package.empty()) {
    if (auto packages = distinct(pool, "package", util::alnum_key); packages.size() > 1) {
      return "the line names no package and the matches come in " + std::to_string(packages.size()) + " packages";
    }
  }
  if (ask.kind == Kind::Any) {
    if (auto categories = distinct(pool, "category", as_is); categories.size() > 1) {
      std::string names;
      for (const auto& c : categories) names += (names.empty() ? "" : ", ") + c;
      return "the matches fall in several categories: " + names;
    }
  }
  return std::nullopt;
}

}  // namespace

Resolution decide_by_value(std::vector<util::Json> matches, const LineAsk& ask, std::uint64_t needed) {
  Resolution r;
  r.match = ask.package.empty() ? Match::Value : Match::ValuePackage;
  // The backend was asked for the kind's categories; a part of another kind that still comes back
  // (a category name holding the text by chance) is never the answer.
  std::erase_if(matches, [&](const util::Json& c) { return !kind_fits(c, ask.kind); });
  if (matches.empty()) {
    r.note = "no part matches";
    return r;
  }
  std::vector<util::Json> pool = std::move(matches);
  // A through-hole resistor ("R_Axial_DIN0207") must not become an 0402 chip: with a footprint
  // whose package cannot be read, the matches are only offered.
  if (!ask.unread_footprint.empty()) {
    return ambiguous(std::move(r), std::move(pool), needed,
                     "the footprint " + ask.unread_footprint + " names no package to compare with; choose a part");
  }
  if (!ask.package.empty()) {
    InPackage fitting = in_package(std::move(pool), ask.package);
    if (!fitting.pool) {
      return ambiguous(std::move(r), std::move(fitting.others), needed, "no match in package " + ask.package);
    }
    pool = std::move(*fitting.pool);
    r.note = std::move(fitting.note);
  }
  if (auto why = undecided(pool, ask)) return ambiguous(std::move(r), std::move(pool), needed, std::move(*why));
  rank_candidates(pool, needed);
  r.part = pool.front();
  return r;
}

namespace {

// A line with a JLCPCB number: the part action, then a search for backends without that action;
// the part checked against what the line says of it.
std::expected<Resolution, std::string> by_number(const std::string& number, const BomLine& line, const LineAsk& ask,
                                                 const LineAsker& asker) {
  Resolution r;
  r.match = Match::Lcsc;
  auto answer = asker.part(number);
  if (!answer) return std::unexpected(answer.error());
  auto refused = backend::answer_error(*answer);
  if (!refused) r.part = component_by_number(*answer, number);
  if (!r.part) {
    auto found = asker.search(number, number_limit);
    if (!found) return std::unexpected(found.error());
    if (!backend::answer_error(*found)) r.part = component_by_number(*found, number);
  }
  if (!r.part) {
    r.note = refused ? *refused : "no part " + number + " in the catalogue";
    return r;
  }
  r.certain = true;
  r.mismatch = differences(line, ask, *r.part);
  return r;
}

// The in-stock listings of the part `mpn` names besides `chosen` (its number, the same stem, the
// same package and kind), best first: what to offer when the chosen listing cannot supply the need
// or carries a loading fee the others do not.
std::expected<std::vector<util::Json>, std::string> same_part_listings(const std::string& mpn, const util::Json& chosen,
                                                                       std::uint64_t needed, const LineAsk& ask,
                                                                       const LineAsker& asker) {
  auto answer = asker.search(mpn, mpn_limit, {}, false, true);
  if (!answer) return std::unexpected(answer.error());
  const std::string stem = util::alnum_key(mpn);
  const std::string chosen_number = util::text_member(chosen, "mouser_pn");
  const bool chosen_short = !covers(chosen, needed);
  std::vector<util::Json> out;
  for (auto& c : answered(*answer)) {
    if (util::text_member(c, "mouser_pn") == chosen_number) continue;
    if (!util::alnum_key(util::text_member(c, "mpn")).starts_with(stem)) continue;
    if (!kind_fits(c, ask.kind) || !package_fits(c, ask.package) || !covers(c, needed)) continue;
    // An Extended listing that can supply the need is only an offer when the chosen one cannot.
    if (!chosen_short && !basic_or_preferred(c)) continue;
    out.push_back(std::move(c));
  }
  rank_candidates(out, needed);
  if (out.size() > max_candidates) out.resize(max_candidates);
  return out;
}

std::string numbers_of(const std::vector<util::Json>& records) {
  std::vector<std::string> out;
  for (const auto& c : records) {
    out.push_back(util::text_member(c, "mouser_pn") + " (" + util::text_member(c, "mpn") + ", " +
                  util::text_member(c, "library_type") + ")");
  }
  return util::join(out, ", ");
}

// A line whose MPN has exact listings: the best of those in the line's package and kind (all of
// them, with what differs, when none is), and other listings of the same part on offer.
std::expected<Resolution, std::string> by_exact_mpn(const std::string& mpn, std::vector<util::Json> listings,
                                                    const BomLine& line, const LineAsk& ask, std::uint64_t needed,
                                                    const LineAsker& asker) {
  Resolution r;
  r.match = Match::Mpn;
  r.certain = true;
  std::vector<util::Json> fitting;
  for (const auto& c : listings) {
    if (kind_fits(c, ask.kind) && package_fits(c, ask.package)) fitting.push_back(c);
  }
  const bool none_fits = fitting.empty();
  std::vector<util::Json>& pool = none_fits ? listings : fitting;
  rank_candidates(pool, needed);
  r.part = pool.front();
  r.mismatch = differences(line, ask, *r.part);
  if (none_fits) return r;
  if (pool.size() > 1) r.note = std::to_string(pool.size()) + " listings of this MPN; the best one taken";
  const bool short_of_stock = !covers(*r.part, needed);
  if (short_of_stock || !basic_or_preferred(*r.part)) {
    auto offers = same_part_listings(mpn, *r.part, needed, ask, asker);
    if (!offers) return std::unexpected(offers.error());
    if (!offers->empty()) {
      const std::string chosen = util::text_member(*r.part, "mouser_pn");
      std::string why = short_of_stock ? chosen + " cannot supply the " + std::to_string(needed) + " needed"
                                       : chosen + " is an Extended part";
      r.note = why + "; in-stock listings of the same part: " + numbers_of(*offers);
      r.candidates = std::move(*offers);
    } else if (short_of_stock) {
      r.note = util::text_member(*r.part, "mouser_pn") + " cannot supply the " + std::to_string(needed) +
               " needed, and no other listing of " + mpn + " in this package can";
    }
  }
  return r;
}

// What a search for a manufacturer part number found: its exact listings and the parts whose
// numbers begin like it.
struct MpnMatches {
  std::vector<util::Json> exact;
  std::vector<util::Json> near;
};

std::expected<MpnMatches, std::string> search_mpn(const std::string& mpn, const LineAsker& asker) {
  MpnMatches out;
  auto answer = asker.search(mpn, mpn_limit);
  if (!answer) return std::unexpected(answer.error());
  if (backend::answer_error(*answer)) return out;
  out.exact = components_by_mpn(*answer, mpn);
  const std::string key = util::alnum_key(mpn);
  for (auto& c : components_of(*answer)) {
    const std::string other = util::alnum_key(util::text_member(c, "mpn"));
    if (!other.empty() && (other.starts_with(key) || key.starts_with(other))) out.near.push_back(std::move(c));
  }
  return out;
}

// Matches of `keyword` within the kind's categories (each category text in turn, until one gives a
// part that covers the need), of Basic and Preferred parts only with `basic`.
std::expected<std::vector<util::Json>, std::string> value_matches(const std::string& keyword, const LineAsk& ask,
                                                                  std::uint64_t needed, bool basic,
                                                                  const LineAsker& asker,
                                                                  std::optional<std::string>& refused) {
  std::vector<util::Json> out;
  std::set<std::string> seen;
  auto categories = kind_categories(ask.kind);
  const std::vector<std::string_view> scopes =
      categories.empty() ? std::vector<std::string_view>{std::string_view{}}
                         : std::vector<std::string_view>(categories.begin(), categories.end());
  for (std::string_view category : scopes) {
    auto answer = asker.search(keyword, value_limit, category, basic);
    if (!answer) return std::unexpected(answer.error());
    for (auto& c : answered(*answer, &refused)) {
      if (seen.insert(util::text_member(c, "mouser_pn")).second) out.push_back(std::move(c));
    }
    if (std::any_of(out.begin(), out.end(),
                    [&](const util::Json& c) { return kind_fits(c, ask.kind) && covers(c, needed); })) {
      break;
    }
  }
  return out;
}

// A line with a value: Basic and Preferred parts first, then (unless only those are wanted) any when
// none of those can supply the need or the line names no package,
// each asked for the value and package as comparisons within the kind; the catalogue may spell the
// package so that the footprint's name is not a word of it ("3225" inside "SMD3225-4P"): then the
// value alone, with the package compared here.
std::expected<Resolution, std::string> by_value(const BomLine& line, const LineAsk& ask, std::uint64_t needed,
                                                bool basic_only, const LineAsker& asker) {
  const Match match = ask.package.empty() ? Match::Value : Match::ValuePackage;
  const std::string keyword = value_keyword(ask.wanted, ask.kind, ask.package);
  if (keyword.empty()) {
    Resolution r;
    r.match = match;
    r.note = "the value \"" + line.value + "\" names nothing to search for";
    return r;
  }
  std::optional<std::string> refused;
  auto matches = value_matches(keyword, ask, needed, true, asker, refused);
  if (!matches) return std::unexpected(matches.error());
  auto usable = [&](const std::vector<util::Json>& pool) {
    return std::any_of(pool.begin(), pool.end(),
                       [&](const util::Json& c) { return kind_fits(c, ask.kind) && covers(c, needed); });
  };
  // A line without a package asks for every part of its value too: its matches may come in several
  // packages, which only the designer can choose between, even where one of them is Basic.
  if (!basic_only && (!usable(*matches) || ask.package.empty())) {
    auto any = value_matches(keyword, ask, needed, false, asker, refused);
    if (!any) return std::unexpected(any.error());
    std::set<std::string> seen;
    for (const auto& c : *matches) seen.insert(util::text_member(c, "mouser_pn"));
    for (auto& c : *any) {
      if (seen.insert(util::text_member(c, "mouser_pn")).second) matches->push_back(std::move(c));
    }
  }
  if (matches->empty() && !ask.package.empty()) {
    const std::string without_package = value_keyword(ask.wanted, ask.kind, "");
    LineAsk loose = ask;
    loose.wanted.package.clear();
    if (!without_package.empty() && without_package != keyword) {
      auto more = value_matches(without_package, loose, needed, basic_only, asker, refused);
      if (!more) return std::unexpected(more.error());
      *matches = std::move(*more);
    }
  }
  const bool none = matches->empty();
  Resolution r = decide_by_value(std::move(*matches), ask, needed);
  r.match = match;
  if (none) {
    r.note = refused ? *refused
                     : "nothing in the catalogue matches \"" + keyword + "\"" +
                           (ask.kind == Kind::Any ? "" : " among " + std::string(kind_name(ask.kind)) + "s") +
                           (basic_only ? " (Basic or Preferred)" : "");
  }
  if (!line.mpn.empty()) r.note = "no exact match for MPN " + line.mpn + (r.note.empty() ? "" : "; " + r.note);
  return r;
}

// A line with an MPN that has no exact match and no value to fall back on: similar numbers to choose
// from, if any.
Resolution by_near_mpn(const std::string& mpn, std::vector<util::Json> near, const LineAsk& ask, std::uint64_t needed) {
  Resolution r;
  r.match = Match::Mpn;
  std::erase_if(near, [&](const util::Json& c) { return !kind_fits(c, ask.kind); });
  if (near.empty()) {
    r.note = "no part with MPN " + mpn + " in the catalogue";
    return r;
  }
  return ambiguous(std::move(r), std::move(near), needed, "no exact match for MPN " + mpn + "; similar part numbers");
}

}  // namespace

std::expected<Resolution, std::string> resolve_line(const BomLine& line, const CheckOptions& options,
                                                    const AskBackend& ask) {
  const std::uint64_t needed = line.quantity * options.boards;
  const LineAsker asker(ask, needed);
  const LineAsk what = line_ask(line);
  if (const std::string number = lcsc_number(line.lcsc); !number.empty()) return by_number(number, line, what, asker);

  // A value that is not a component value is usually the part's own name ("AMS1117-3.3").
  const bool value_is_name = !what.wanted.understood() && !looks_like_value(line.value);
  const std::string mpn = !line.mpn.empty() ? line.mpn : (value_is_name ? line.value : "");
  MpnMatches by_mpn;
  if (!mpn.empty()) {
    auto found = search_mpn(mpn, asker);
    if (!found) return std::unexpected(found.error());
    if (!found->exact.empty()) return by_exact_mpn(mpn, std::move(found->exact), line, what, needed, asker);
    by_mpn = std::move(*found);
  }
  if (!line.value.empty()) return by_value(line, what, needed, options.basic_only, asker);
  if (!mpn.empty()) return by_near_mpn(mpn, std::move(by_mpn.near), what, needed);
  Resolution r;
  r.note = "nothing to match on: no LCSC number, MPN or value";
  return r;
}

}  // namespace derevu::bom
