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

// Results asked for per lookup: a number needs one, an MPN a few listings, a value enough parts to
// find the Basic ones among them.
constexpr int number_limit = 5;
constexpr int mpn_limit = 10;
constexpr int value_limit = 30;
constexpr std::size_t max_candidates = 3;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<double> stock_of(const util::Json& record) {
  const util::Json* stock = util::find_member(record, "stock");
  if (stock == nullptr || !stock->is_number()) return std::nullopt;
  return stock->get<double>();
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

// The requests of one line. Each carries the quantity the line needs, so that the backend prices
// every part it answers at it (the record's `order`, with the terms only it knows: the minimum
// order and the parts JLCPCB adds for losses), as it does for `search --qty`; a quantity the
// protocol does not take (0, or beyond its cap) is left out and the parts are priced from their
// records alone.
class LineAsker {
 public:
  LineAsker(const AskBackend& ask, std::uint64_t needed) : ask_(ask) {
    if (needed >= 1 && needed <= protocol::max_quantity) refine_.quantity = needed;
  }
  std::expected<util::Json, std::string> part(const std::string& number) const {
    return ask_(protocol::request_body({.action = protocol::Action::Part, .part_number = number, .refine = refine_}));
  }
  std::expected<util::Json, std::string> search(const std::string& keyword, int limit) const {
    return ask_(protocol::request_body({.action = protocol::Action::Search,
                                        .keyword = keyword,
                                        .limit = limit,
                                        .in_stock_only = false,
                                        .refine = refine_}));
  }

 private:
  const AskBackend& ask_;
  protocol::Refine refine_;
};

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

std::vector<std::string_view> category_hints(const std::vector<std::string>& designators) {
  if (designators.empty()) return {};
  std::string prefix;
  for (char c : designators.front()) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    prefix.push_back(c);
  }
  struct Hint {
    std::string_view prefix;
    std::vector<std::string_view> words;
  };
  static const Hint hints[] = {
      {"R", {"resistor"}},
      {"RN", {"resistor"}},
      {"RV", {"resistor", "varistor"}},
      {"C", {"capacitor"}},
      {"L", {"inductor"}},
      {"FB", {"ferrite"}},
      {"D", {"diode"}},
      {"LED", {"light emitting"}},
      {"Q", {"transistor"}},
      {"Y", {"crystal", "oscillator", "resonator"}},
      {"X", {"crystal", "oscillator", "resonator"}},
      {"F", {"fuse"}},
      {"SW", {"switch"}},
      {"K", {"relay"}},
      {"J", {"connector"}},
      {"P", {"connector"}},
      {"CN", {"connector"}},
      {"BZ", {"buzzer"}},
      {"LS", {"buzzer", "speaker"}},
      {"BT", {"batter"}},
  };
  for (const auto& h : hints) {
    if (h.prefix == prefix) return h.words;
  }
  return {};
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

// The designator says what kind of part it is: a 10k 0603 "R" is not a 10k 0603 thermistor. Keeps
// the parts of `pool` whose category fits, unless none does.
void keep_hinted_category(std::vector<util::Json>& pool, const std::vector<std::string>& designators) {
  const auto hints = category_hints(designators);
  if (hints.empty()) return;
  std::vector<util::Json> fitting;
  for (const auto& c : pool) {
    const std::string where =
        util::lower_ascii(util::text_member(c, "category") + " " + util::text_member(c, "subcategory"));
    if (std::any_of(hints.begin(), hints.end(), [&](std::string_view w) { return where.find(w) != std::string::npos; }))
      fitting.push_back(c);
  }
  if (!fitting.empty()) pool = std::move(fitting);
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
// several, or matches in several categories. Nothing when it can.
std::optional<std::string> undecided(const std::vector<util::Json>& pool, std::string_view package) {
  if (package.empty()) {
    if (auto packages = distinct(pool, "package", util::alnum_key); packages.size() > 1) {
      return "the line names no package and the matches come in " + std::to_string(packages.size()) + " packages";
    }
  }
  if (auto categories = distinct(pool, "category", as_is); categories.size() > 1) {
    std::string names;
    for (const auto& c : categories) names += (names.empty() ? "" : ", ") + c;
    return "the matches fall in several categories: " + names;
  }
  return std::nullopt;
}

}  // namespace

Resolution decide_by_value(std::vector<util::Json> matches, std::string_view package, const BomLine& line,
                           std::uint64_t needed, bool basic_only) {
  Resolution r;
  r.match = package.empty() ? Match::Value : Match::ValuePackage;
  if (matches.empty()) {
    r.note = "no part matches";
    return r;
  }
  if (basic_only) {
    std::erase_if(matches, [](const util::Json& c) { return !basic_or_preferred(c); });
    if (matches.empty()) {
      r.note = "no Basic or Preferred part matches";
      return r;
    }
  }
  std::vector<util::Json> pool = std::move(matches);
  if (!package.empty()) {
    InPackage fitting = in_package(std::move(pool), package);
    if (!fitting.pool) {
      return ambiguous(std::move(r), std::move(fitting.others), needed, "no match in package " + std::string(package));
    }
    pool = std::move(*fitting.pool);
    r.note = std::move(fitting.note);
  }
  keep_hinted_category(pool, line.designators);
  if (auto why = undecided(pool, package)) return ambiguous(std::move(r), std::move(pool), needed, std::move(*why));
  rank_candidates(pool, needed);
  r.part = pool.front();
  return r;
}

namespace {

// A line with a JLCPCB number: the part action, then a search for backends without that action.
std::expected<Resolution, std::string> by_number(const std::string& number, const LineAsker& ask) {
  Resolution r;
  r.match = Match::Lcsc;
  auto answer = ask.part(number);
  if (!answer) return std::unexpected(answer.error());
  auto refused = backend::answer_error(*answer);
  if (!refused) r.part = component_by_number(*answer, number);
  if (!r.part) {
    auto found = ask.search(number, number_limit);
    if (!found) return std::unexpected(found.error());
    if (!backend::answer_error(*found)) r.part = component_by_number(*found, number);
  }
  if (r.part) {
    r.certain = true;
  } else {
    r.note = refused ? *refused : "no part " + number + " in the catalogue";
  }
  return r;
}

// What a search for a manufacturer part number found: its listings, best first, or the parts whose
// numbers begin like it.
struct MpnMatches {
  std::vector<util::Json> exact;
  std::vector<util::Json> near;
};

std::expected<MpnMatches, std::string> search_mpn(const std::string& mpn, std::uint64_t needed, const LineAsker& ask) {
  MpnMatches out;
  auto answer = ask.search(mpn, mpn_limit);
  if (!answer) return std::unexpected(answer.error());
  if (backend::answer_error(*answer)) return out;
  out.exact = components_by_mpn(*answer, mpn);
  rank_candidates(out.exact, needed);
  const std::string key = util::alnum_key(mpn);
  for (auto& c : components_of(*answer)) {
    const std::string other = util::alnum_key(util::text_member(c, "mpn"));
    if (!other.empty() && (other.starts_with(key) || key.starts_with(other))) out.near.push_back(std::move(c));
  }
  return out;
}

Resolution by_exact_mpn(std::vector<util::Json> listings) {
  Resolution r;
  r.match = Match::Mpn;
  r.certain = true;
  if (listings.size() > 1) r.note = std::to_string(listings.size()) + " listings of this MPN; the best one taken";
  r.part = std::move(listings.front());
  return r;
}

// A line with a value: a search for the value and the footprint's package (the value alone when the
// catalogue spells the package otherwise), decided by `decide_by_value`.
std::expected<Resolution, std::string> by_value(const BomLine& line, std::uint64_t needed, bool basic_only,
                                                const LineAsker& ask) {
  const std::string package = package_from_footprint(line.footprint);
  const std::string keyword = package.empty() ? line.value : line.value + " " + package;
  auto answer = ask.search(keyword, value_limit);
  if (!answer) return std::unexpected(answer.error());
  if (auto refused = backend::answer_error(*answer)) {
    Resolution r;
    r.match = package.empty() ? Match::Value : Match::ValuePackage;
    r.note = *refused;
    return r;
  }
  std::vector<util::Json> matches = components_of(*answer);
  // The catalogue may spell the package so that the footprint's name is not a word of it
  // ("3225" inside "SMD3225-4P"): then the value alone, with the package compared here.
  if (matches.empty() && !package.empty()) {
    auto by_value_alone = ask.search(line.value, value_limit);
    if (!by_value_alone) return std::unexpected(by_value_alone.error());
    if (!backend::answer_error(*by_value_alone)) matches = components_of(*by_value_alone);
  }
  const bool none = matches.empty();
  Resolution r = decide_by_value(std::move(matches), package, line, needed, basic_only);
  if (none) r.note = "nothing in the catalogue matches \"" + keyword + "\"";
  if (!line.mpn.empty()) r.note = "no exact match for MPN " + line.mpn + (r.note.empty() ? "" : "; " + r.note);
  return r;
}

// A line with an MPN that has no exact match and no value to fall back on: similar numbers to choose
// from, if any.
Resolution by_near_mpn(const std::string& mpn, std::vector<util::Json> near, std::uint64_t needed) {
  Resolution r;
  r.match = Match::Mpn;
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
  if (const std::string number = lcsc_number(line.lcsc); !number.empty()) return by_number(number, asker);

  // A value that is not a component value is usually the part's own name ("AMS1117-3.3").
  const std::string mpn = !line.mpn.empty() ? line.mpn : (looks_like_value(line.value) ? "" : line.value);
  MpnMatches by_mpn;
  if (!mpn.empty()) {
    auto found = search_mpn(mpn, needed, asker);
    if (!found) return std::unexpected(found.error());
    if (!found->exact.empty()) return by_exact_mpn(std::move(found->exact));
    by_mpn = std::move(*found);
  }
  if (!line.value.empty()) return by_value(line, needed, options.basic_only, asker);
  if (!mpn.empty()) return by_near_mpn(mpn, std::move(by_mpn.near), needed);
  Resolution r;
  r.note = "nothing to match on: no LCSC number, MPN or value";
  return r;
}

}  // namespace derevu::bom
