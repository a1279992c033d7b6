#include "bom/resolve.hpp"

#include <algorithm>
#include <set>

#include "backend/client.hpp"
#include "bom/package.hpp"
#include "util/strings.hpp"

namespace derevu::bom {

namespace {

// Results asked for per lookup: a number needs one, an MPN a few listings, a value enough parts to
// find the Basic ones among them.
constexpr int number_limit = 5;
constexpr int mpn_limit = 10;
constexpr int value_limit = 30;
constexpr std::size_t max_candidates = 3;

std::string alnum_key(std::string_view s) {
  std::string key;
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') key.push_back(static_cast<char>(c - 'A' + 'a'));
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key.push_back(c);
  }
  return key;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string text_member(const util::Json& record, const char* name) {
  if (!record.is_object()) return {};
  auto it = record.find(name);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<double> stock_of(const util::Json& record) {
  if (!record.is_object()) return std::nullopt;
  auto it = record.find("stock");
  if (it == record.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Basic and Preferred parts carry no loading fee; anything else (Extended, unknown) may.
bool basic_or_preferred(const util::Json& record) {
  const std::string type = util::lower_ascii(text_member(record, "library_type"));
  return type == "basic" || type == "preferred";
}

std::vector<util::Json> components_of(const util::Json& answer) {
  if (!answer.is_object()) return {};
  auto it = answer.find("components");
  if (it == answer.end() || !it->is_array()) return {};
  std::vector<util::Json> out;
  for (const auto& c : *it) {
    if (c.is_object()) out.push_back(c);
  }
  return out;
}

util::Json search_body(const std::string& keyword, int limit) {
  return util::Json{{"action", "search"}, {"keyword", keyword}, {"limit", limit}, {"inStockOnly", false}};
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
    if (util::lower_ascii(text_member(c, "mouser_pn")) == wanted) return c;
  }
  return std::nullopt;
}

std::vector<util::Json> components_by_mpn(const util::Json& answer, std::string_view mpn) {
  const std::string wanted = alnum_key(mpn);
  std::vector<util::Json> out;
  if (wanted.empty()) return out;
  for (const auto& c : components_of(answer)) {
    if (alnum_key(text_member(c, "mpn")) == wanted) out.push_back(c);
  }
  return out;
}

Resolution decide_by_value(std::vector<util::Json> matches, std::string_view package, const BomLine& line,
                           std::uint64_t needed, bool basic_only) {
  Resolution r;
  r.match = package.empty() ? Match::Value : Match::ValuePackage;
  auto ambiguous = [&](std::vector<util::Json> pool, std::string note) {
    rank_candidates(pool, needed);
    if (pool.size() > max_candidates) pool.resize(max_candidates);
    r.candidates = std::move(pool);
    r.note = std::move(note);
    return r;
  };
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

  std::vector<util::Json> pool;
  if (!package.empty()) {
    std::vector<util::Json> same, similar, unknown, other;
    for (auto& c : matches) {
      const std::string offered = text_member(c, "package");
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
    if (!same.empty()) {
      pool = std::move(same);
    } else if (!similar.empty()) {
      pool = std::move(similar);
      r.note = "no part in package " + std::string(package) + " itself; a similar package taken";
    } else if (!unknown.empty()) {
      pool = std::move(unknown);
    } else {
      return ambiguous(std::move(other), "no match in package " + std::string(package));
    }
  } else {
    pool = std::move(matches);
  }

  // The designator says what kind of part it is: a 10k 0603 "R" is not a 10k 0603 thermistor.
  const auto hints = category_hints(line.designators);
  if (!hints.empty()) {
    std::vector<util::Json> fitting;
    for (const auto& c : pool) {
      const std::string where = util::lower_ascii(text_member(c, "category") + " " + text_member(c, "subcategory"));
      if (std::any_of(hints.begin(), hints.end(),
                      [&](std::string_view w) { return where.find(w) != std::string::npos; }))
        fitting.push_back(c);
    }
    if (!fitting.empty()) pool = std::move(fitting);
  }

  if (package.empty()) {
    std::set<std::string> packages;
    for (const auto& c : pool) {
      if (auto p = text_member(c, "package"); !p.empty()) packages.insert(alnum_key(p));
    }
    if (packages.size() > 1) {
      return ambiguous(std::move(pool), "the line names no package and the matches come in " +
                                            std::to_string(packages.size()) + " packages");
    }
  }
  std::set<std::string> categories;
  for (const auto& c : pool) {
    if (auto cat = text_member(c, "category"); !cat.empty()) categories.insert(cat);
  }
  if (categories.size() > 1) {
    std::string names;
    for (const auto& c : categories) names += (names.empty() ? "" : ", ") + c;
    return ambiguous(std::move(pool), "the matches fall in several categories: " + names);
  }
  rank_candidates(pool, needed);
  r.part = pool.front();
  return r;
}

std::expected<Resolution, std::string> resolve_line(const BomLine& line, const CheckOptions& options,
                                                    const AskBackend& ask) {
  const std::uint64_t needed = line.quantity * options.boards;

  if (const std::string number = lcsc_number(line.lcsc); !number.empty()) {
    Resolution r;
    r.match = Match::Lcsc;
    auto answer = ask(util::Json{{"action", "part"}, {"partNumber", number}});
    if (!answer) return std::unexpected(answer.error());
    auto refused = backend::answer_error(*answer);
    if (!refused) r.part = component_by_number(*answer, number);
    // A backend without the "part" action still finds the number by search.
    if (!r.part) {
      auto found = ask(search_body(number, number_limit));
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

  // A value that is not a component value is usually the part's own name ("AMS1117-3.3").
  const std::string mpn = !line.mpn.empty() ? line.mpn : (looks_like_value(line.value) ? "" : line.value);
  std::vector<util::Json> near;
  if (!mpn.empty()) {
    auto answer = ask(search_body(mpn, mpn_limit));
    if (!answer) return std::unexpected(answer.error());
    if (!backend::answer_error(*answer)) {
      auto exact = components_by_mpn(*answer, mpn);
      if (!exact.empty()) {
        rank_candidates(exact, needed);
        Resolution r;
        r.match = Match::Mpn;
        r.certain = true;
        if (exact.size() > 1) r.note = std::to_string(exact.size()) + " listings of this MPN; the best one taken";
        r.part = std::move(exact.front());
        return r;
      }
      const std::string key = alnum_key(mpn);
      for (auto& c : components_of(*answer)) {
        const std::string other = alnum_key(text_member(c, "mpn"));
        if (!other.empty() && (other.starts_with(key) || key.starts_with(other))) near.push_back(std::move(c));
      }
    }
  }

  const std::string package = package_from_footprint(line.footprint);
  if (!line.value.empty()) {
    const std::string keyword = package.empty() ? line.value : line.value + " " + package;
    auto answer = ask(search_body(keyword, value_limit));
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
      auto by_value = ask(search_body(line.value, value_limit));
      if (!by_value) return std::unexpected(by_value.error());
      if (!backend::answer_error(*by_value)) matches = components_of(*by_value);
    }
    const bool none = matches.empty();
    Resolution r = decide_by_value(std::move(matches), package, line, needed, options.basic_only);
    if (none) r.note = "nothing in the catalogue matches \"" + keyword + "\"";
    if (!line.mpn.empty()) r.note = "no exact match for MPN " + line.mpn + (r.note.empty() ? "" : "; " + r.note);
    return r;
  }

  Resolution r;
  if (!mpn.empty()) {
    r.match = Match::Mpn;
    if (!near.empty()) {
      rank_candidates(near, needed);
      if (near.size() > max_candidates) near.resize(max_candidates);
      r.candidates = std::move(near);
      r.note = "no exact match for MPN " + mpn + "; similar part numbers";
    } else {
      r.note = "no part with MPN " + mpn + " in the catalogue";
    }
    return r;
  }
  r.note = "nothing to match on: no LCSC number, MPN or value";
  return r;
}

}  // namespace derevu::bom
