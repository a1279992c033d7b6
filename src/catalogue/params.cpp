#include "catalogue/params.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "catalogue/text.hpp"

namespace derevu::catalogue {

namespace {

constexpr std::array<ParameterInfo, parameter_count> table = {{
    {Param::Resistance, "resistance", "res", "ohm", "Ω", Better::Equal},
    {Param::Capacitance, "capacitance", "cap", "f", "F", Better::Equal},
    {Param::Inductance, "inductance", "ind", "h", "H", Better::Equal},
    {Param::Tolerance, "tolerance", "tol", "pct", "%", Better::Lower},
    {Param::Power, "power", "pwr", "w", "W", Better::Higher},
    {Param::Voltage, "voltage", "volt", "v", "V", Better::Higher},
    {Param::InputVoltage, "input_voltage", "vin", "v", "V", Better::Higher},
    {Param::OutputVoltage, "output_voltage", "vout", "v", "V", Better::Equal},
    {Param::Vds, "vds", "vds", "v", "V", Better::Higher},
    {Param::ReverseVoltage, "reverse_voltage", "vrev", "v", "V", Better::Higher},
    {Param::ZenerVoltage, "zener_voltage", "vz", "v", "V", Better::Equal},
    {Param::Vce, "vce", "vce", "v", "V", Better::Higher},
    {Param::Current, "current", "cur", "a", "A", Better::Higher},
    {Param::OutputCurrent, "output_current", "iout", "a", "A", Better::Higher},
    {Param::DrainCurrent, "drain_current", "idr", "a", "A", Better::Higher},
    {Param::ForwardCurrent, "forward_current", "ifw", "a", "A", Better::Higher},
    {Param::CollectorCurrent, "collector_current", "ic", "a", "A", Better::Higher},
    {Param::RdsOn, "rds_on", "rds", "ohm", "Ω", Better::Lower},
    {Param::Frequency, "frequency", "freq", "hz", "Hz", Better::Equal},
    {Param::TemperatureCoefficient, "temperature_coefficient", "tc", "", "", Better::Equal},
    {Param::Polarity, "polarity", "pol", "", "", Better::Equal},
}};

struct Alias {
  std::string_view name;
  Param param;
};
constexpr Alias aliases[] = {
    {"r", Param::Resistance},
    {"c", Param::Capacitance},
    {"l", Param::Inductance},
    {"tol", Param::Tolerance},
    {"p", Param::Power},
    {"v", Param::Voltage},
    {"rated_voltage", Param::Voltage},
    {"vin", Param::InputVoltage},
    {"vout", Param::OutputVoltage},
    {"vdss", Param::Vds},
    {"vr", Param::ReverseVoltage},
    {"vz", Param::ZenerVoltage},
    {"vceo", Param::Vce},
    {"i", Param::Current},
    {"rated_current", Param::Current},
    {"iout", Param::OutputCurrent},
    {"id", Param::DrainCurrent},
    {"if", Param::ForwardCurrent},
    {"io", Param::ForwardCurrent},
    {"ic", Param::CollectorCurrent},
    {"rdson", Param::RdsOn},
    {"rds", Param::RdsOn},
    {"f", Param::Frequency},
    {"freq", Param::Frequency},
    {"tc", Param::TemperatureCoefficient},
    {"tempco", Param::TemperatureCoefficient},
    {"dielectric", Param::TemperatureCoefficient},
    {"type", Param::Polarity},
    {"channel", Param::Polarity},
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Lower-case ASCII letters and digits only: "Power(Watts)" → "powerwatts".
std::string squeezed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (alnum(c)) out.push_back(lower(c));
  }
  return out;
}

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Calls `use` with each lower-case word of letters and digits of `text` ("2 N-Channel" → "2", "n",
// "channel") until it returns true; the word's buffer is reused.
template <typename Use>
void for_each_word(std::string_view text, Use&& use) {
  thread_local std::string word;
  word.clear();
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && alnum(text[i])) {
      word.push_back(lower(text[i]));
      continue;
    }
    if (word.empty()) continue;
    if (use(std::string_view(word))) return;
    word.clear();
  }
}

// Whether `word` (lower case letters) stands in `text` as a word of its own, letter case ignored:
// "ESD" in "Diodes - ESD", not in "USB Cables/Data Cables".
bool holds_word(std::string_view text, std::string_view word) {
  bool found = false;
  for_each_word(text, [&](std::string_view w) { return found = w == word; });
  return found;
}

// An EIA dielectric class ("X7R", "C0G", "Y5V"; "NP0" and "NPO" are C0G) or one of the JIS codes
// of disc capacitors ("SL", "YR"), lower case.
std::optional<std::string> dielectric_of(std::string_view word) {
  if (word == "np0" || word == "npo") return std::string("c0g");
  if (word == "sl" || word == "yr") return std::string(word);
  if (word.size() == 3 && (word[0] == 'c' || word[0] == 'x' || word[0] == 'y' || word[0] == 'z') && word[1] >= '0' &&
      word[1] <= '9' && word[2] >= 'a' && word[2] <= 'z') {
    return std::string(word);
  }
  return std::nullopt;
}

// A temperature coefficient in parts per million ("100ppm" of "±100ppm/℃").
std::optional<std::string> ppm_of(std::string_view word) {
  if (word.size() > 3 && word.ends_with("ppm") &&
      std::all_of(word.begin(), word.end() - 3, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::string(word);
  }
  return std::nullopt;
}

std::optional<std::string> temperature_coefficient_of(std::string_view text, bool dielectric, bool ppm) {
  std::optional<std::string> found;
  for_each_word(text, [&](std::string_view w) {
    if (dielectric) found = dielectric_of(w);
    if (!found && ppm) found = ppm_of(w);
    return found.has_value();
  });
  return found;
}

// Every spelling of a transistor's polarity in the data: "N-Channel", "N Channel", "NChannel",
// "1PCSNChannel", "2 N-Channel", "NMOS"; "NPN", "PNP", "1 NPN - Pre Biased". Both of a pair
// ("1PCSNChannel+1PCSPChannel", "NPN+PNP") give "np".
std::optional<std::string> polarity_of(std::string_view text) {
  bool n = false, p = false, pending_n = false, pending_p = false, npn = false, pnp = false;
  for_each_word(text, [&](std::string_view w) {
    npn = npn || w == "npn";
    pnp = pnp || w == "pnp";
    if (w == "channel" || w == "trench") {
      n = n || pending_n;
      p = p || pending_p;
    }
    n = n || w.ends_with("nchannel") || w == "nmos";
    p = p || w.ends_with("pchannel") || w == "pmos";
    pending_n = w == "n";
    pending_p = w == "p";
    return false;
  });
  // A complementary pair ("NPN+PNP", "1 NPN, 1 PNP") is "np", as a pair of MOSFETs is.
  if (npn || pnp) return std::string(npn && pnp ? "np" : npn ? "npn" : "pnp");
  if (n && p) return std::string("np");
  if (n) return std::string("n");
  if (p) return std::string("p");
  return std::nullopt;
}

// Whether `text` holds `word` (lower case ASCII), letter case ignored.
bool mentions(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < word.size() && lower(text[i + k]) == word[k]) ++k;
    if (k == word.size()) return true;
  }
  return false;
}

// A value that is one short code of letters and digits ("B", "Y5P"), lower case.
std::optional<std::string> short_code(std::string_view value) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  if (value.empty() || value.size() > 4 || !std::all_of(value.begin(), value.end(), alnum)) return std::nullopt;
  std::string code;
  for (char c : value) code.push_back(lower(c));
  return code;
}

// An attribute value that stands for no value: "null", "-", "N/A", empty.
bool placeholder(std::string_view value) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  return value.empty() || value == "-" || value == "--" || value == "/" || value == "null" || value == "NULL" ||
         value == "Null" || value == "N/A" || value == "n/a" || value == "NA";
}

// The string values of a flat JSON object as (name, value) pairs: views of `json` itself when the
// text holds no escapes, otherwise of texts the JSON reader decoded (kept until the next call).
void read_attribute_pairs(std::string_view json, std::vector<std::pair<std::string_view, std::string_view>>& out) {
  out.clear();
  if (json.empty()) return;
  thread_local std::vector<std::pair<std::string, std::string>> decoded;
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < json.size() && (json[i] == ' ' || json[i] == '\n' || json[i] == '\t' || json[i] == '\r')) ++i;
  };
  auto read_string = [&](std::string_view& into) -> bool {
    if (i >= json.size() || json[i] != '"') return false;
    ++i;
    std::size_t start = i;
    while (i < json.size()) {
      char c = json[i++];
      if (c == '"') {
        into = json.substr(start, i - 1 - start);
        return true;
      }
      if (c == '\\') return false;
    }
    return false;
  };
  auto slow = [&] {
    out.clear();
    decoded.clear();
    if (auto parsed = util::parse_json(json); parsed && parsed->is_object()) {
      for (const auto& [name, value] : parsed->items()) {
        if (value.is_string()) decoded.emplace_back(name, value.get<std::string>());
      }
    }
    for (const auto& [name, value] : decoded) out.emplace_back(name, value);
  };
  skip_space();
  if (i >= json.size() || json[i++] != '{') return slow();
  skip_space();
  if (i < json.size() && json[i] == '}') return;
  std::string_view name, value;
  while (true) {
    skip_space();
    if (!read_string(name)) return slow();
    skip_space();
    if (i >= json.size() || json[i++] != ':') return slow();
    skip_space();
    if (!read_string(value)) return slow();
    out.emplace_back(name, value);
    skip_space();
    if (i < json.size() && json[i] == ',') {
      ++i;
      continue;
    }
    if (i < json.size() && json[i] == '}') return;
    return slow();
  }
}

// How a parameter's value is chosen among the values of its unit in one text: descriptions list
// several values of a unit (a diode's reverse voltage, its forward voltage at a current and its
// surge current), in an order that changed over the years (newer ones sort them as text).
enum class Pick {
  First,     // the first value standing for itself: a resistance, capacitance, inductance, frequency
  Largest,   // the largest standing for itself: a rating (Vds, Vr, Vce, Id, Ic, power)
  Smallest,  // the smallest: a TVS's stand-off voltage (below its breakdown and clamping voltages),
             // an inductor's rated current (below its saturation current)
  Measured,  // the first, measured at a condition or not: RDS(on) ("25mΩ@10V")
  Nominal,   // a Zener voltage: the value standing for itself, else the middle of a narrow range
  Output,    // a regulator's output voltage: the smaller of two (the other is the input's limit)
  Forward,   // a diode's forward current: of two or more, the one nearest the current its forward
             // voltage is measured at ("1V@400mA 800mA", not the surge current "30A"), else the
             // largest unless it is far above the next; never below a milliampere (a leakage current)
  Upper,     // an input voltage: the largest, a range's upper end included
  Spread,    // a tolerance: the first; a range ("-20%~+80%") gives its larger end
};

Pick pick_for(Param p, PartKind kind) {
  switch (p) {
    case Param::Power:
    case Param::Voltage:
    case Param::Vds:
    case Param::Vce:
    case Param::OutputCurrent:
    case Param::DrainCurrent:
    case Param::CollectorCurrent:
      return Pick::Largest;
    case Param::ReverseVoltage:
      return kind == PartKind::Tvs ? Pick::Smallest : Pick::Largest;
    case Param::Current:
      return kind == PartKind::Inductor ? Pick::Smallest : Pick::Largest;
    case Param::ForwardCurrent:
      return Pick::Forward;
    case Param::InputVoltage:
      return Pick::Upper;
    case Param::OutputVoltage:
      return Pick::Output;
    case Param::ZenerVoltage:
      return Pick::Nominal;
    case Param::RdsOn:
      return Pick::Measured;
    case Param::Tolerance:
      return Pick::Spread;
    default:
      return Pick::First;
  }
}

// The preferred numbers of Zener voltages (E24), for a nominal value worked out from a range.
constexpr double e24[] = {1.0, 1.1, 1.2, 1.3, 1.5, 1.6, 1.8, 2.0, 2.2, 2.4, 2.7, 3.0,
                          3.3, 3.6, 3.9, 4.3, 4.7, 5.1, 5.6, 6.2, 6.8, 7.5, 8.2, 9.1};

// The E24 number nearest to `x` (on a logarithmic scale), as a value of `unit`.
std::optional<ValueForms> nearest_e24(double x, std::string_view unit) {
  if (!(x > 0)) return std::nullopt;
  double decade = std::pow(10.0, std::floor(std::log10(x)));
  double best = e24[0] * decade;
  for (double m : e24) {
    if (std::fabs(std::log(m * decade / x)) < std::fabs(std::log(best / x))) best = m * decade;
  }
  if (std::fabs(std::log(10 * decade / x)) < std::fabs(std::log(best / x))) best = 10 * decade;
  char text[32];
  std::snprintf(text, sizeof text, "%.3g%.*s", best, static_cast<int>(unit.size()), unit.data());
  return parse_value(text);
}

// What else the part's attributes say a value of a unit is (a clamping or breakdown voltage, a
// saturation voltage, a surge current): such a value in the description is not the parameter's.
struct Elsewhere {
  std::vector<std::pair<std::string_view, double>> values;
  bool holds(const ValueForms& v) const {
    return std::any_of(values.begin(), values.end(),
                       [&](const auto& e) { return e.first == v.unit && e.second == v.number; });
  }
};

struct PickOptions {
  bool unitless = false;  // values without a unit count (an attribute named for the parameter)
  bool measured = false;  // values measured at a condition count (an attribute named for it)
  bool single_ok = true;  // Output: one value alone is the output voltage
  const Elsewhere* elsewhere = nullptr;
};

// A regulator's input voltage as its description gives it: the top of its one range of volts (when
// that is not an adjustable output's), the top both ranges share, or the larger range of a step-down
// converter; of two or more voltages without a range, the largest (the smaller is the output:
// "Fixed 3.3V Positive electrode 6V"); one voltage after an adjustable output's range. Values
// measured at a condition (a dropout "1.8V @ 100mA") never count.
std::optional<ValueForms> regulator_input(const std::vector<FoundValue>& found, std::string_view text) {
  const bool adjustable = mentions(text, "adjustable");
  std::vector<std::pair<const ValueForms*, const ValueForms*>> ranges;
  std::vector<const ValueForms*> plain;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const FoundValue& f = found[i];
    if (f.condition || f.measured || f.value.unit != "v") continue;
    if (!f.in_range) {
      plain.push_back(&f.value);
      continue;
    }
    std::size_t j = i + 1;
    while (j < found.size() && found[j].in_range && !found[j].range_start) ++j;
    const ValueForms* high = &f.value;
    for (std::size_t k = i; k < j; ++k) {
      if (!found[k].condition && found[k].value.unit == "v") high = &found[k].value;
    }
    ranges.emplace_back(&f.value, high);
    i = j - 1;
  }
  if (ranges.size() == 1 && !adjustable) return *ranges[0].second;
  if (ranges.size() == 2) {
    const ValueForms* a = ranges[0].second;
    const ValueForms* b = ranges[1].second;
    if (a->number == b->number) return *a;
    if (mentions(text, "step-down") || mentions(text, "buck")) return a->number > b->number ? *a : *b;
    return std::nullopt;
  }
  if (ranges.empty() && plain.size() >= 2) {
    return **std::max_element(plain.begin(), plain.end(),
                              [](const ValueForms* x, const ValueForms* y) { return x->number < y->number; });
  }
  if (ranges.size() == 1 && adjustable && plain.size() == 1) return *plain[0];
  return std::nullopt;
}

// Of several currents of a diode, the forward current: the one nearest the current its forward
// voltage is measured at ("30A 1V@400mA 800mA 600V" of a bridge rectifier: 800mA, not the surge
// current); without such a condition, the largest unless it is five times the next.
ValueForms forward_current(const std::vector<FoundValue>& found, const std::vector<const ValueForms*>& currents,
                           const ValueForms& largest, const ValueForms& next) {
  auto test = std::find_if(found.begin(), found.end(), [](const FoundValue& f) {
    return f.condition && f.value.unit == "a" && f.value.number > 0;
  });
  if (test == found.end()) return largest.number >= 5 * next.number ? next : largest;
  const ValueForms* best = nullptr;
  double best_distance = 0;
  for (const ValueForms* c : currents) {
    double distance = std::fabs(std::log(c->number / test->value.number));
    if (!best || distance < best_distance || (distance == best_distance && c->number > best->number)) {
      best = c;
      best_distance = distance;
    }
  }
  return *best;
}

// What `pick` takes from a range when the text gives no single value of the unit.
std::optional<ValueForms> pick_from_range(Pick pick, const ValueForms& low, const ValueForms& high) {
  switch (pick) {
    case Pick::Upper:
    case Pick::Spread:
      return high.number >= low.number ? high : low;
    case Pick::Nominal:
      // "4.8V~5.4V" and no nominal value: the preferred number in the middle of a narrow range.
      if (low.number > 0 && high.number / low.number <= 1.3)
        return nearest_e24((low.number + high.number) / 2, low.unit);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// The value of `unit` that `pick` chooses among `found` (see `Pick`); test conditions never count.
std::optional<ValueForms> pick_value(const std::vector<FoundValue>& found, std::string_view unit, Pick pick,
                                     const PickOptions& options) {
  auto of_unit = [&](const FoundValue& f) {
    return f.value.unit == unit || (options.unitless && f.value.unit.empty());
  };
  const ValueForms* chosen = nullptr;
  const ValueForms* second = nullptr;  // Largest, Forward: the next largest; Output: the other value
  const ValueForms* range_low = nullptr;
  const ValueForms* range_high = nullptr;
  std::size_t count = 0;
  thread_local std::vector<const ValueForms*> currents;  // Forward: every candidate
  currents.clear();
  auto consider = [&](const ValueForms& v) {
    if (options.elsewhere && options.elsewhere->holds(v)) return;
    if (pick == Pick::Forward) {
      if (v.number < 1e-3) return;
      currents.push_back(&v);
    }
    ++count;
    switch (pick) {
      case Pick::First:
      case Pick::Measured:
      case Pick::Nominal:
      case Pick::Spread:
        if (!chosen) chosen = &v;
        break;
      case Pick::Largest:
      case Pick::Forward:
      case Pick::Upper:
        if (!chosen || v.number > chosen->number) {
          if (chosen && chosen->number != v.number) second = chosen;
          chosen = &v;
        } else if (v.number < chosen->number && (!second || v.number > second->number)) {
          second = &v;
        }
        break;
      case Pick::Smallest:
      case Pick::Output:
        if (!chosen || v.number < chosen->number) chosen = &v;
        break;
    }
  };
  for (std::size_t i = 0; i < found.size(); ++i) {
    const FoundValue& f = found[i];
    if (f.condition || !of_unit(f)) continue;
    if (f.in_range) {
      // The values of one range: the ends of `unit`; a range whose ends are equal ("5V~5V") is a value.
      std::size_t j = i + 1;
      while (j < found.size() && found[j].in_range && !found[j].range_start) ++j;
      const ValueForms* low = nullptr;
      const ValueForms* high = nullptr;
      for (std::size_t k = i; k < j; ++k) {
        if (found[k].condition || !of_unit(found[k])) continue;
        if (!low) low = &found[k].value;
        high = &found[k].value;
      }
      i = j - 1;
      if (low->number == high->number && (!f.measured || options.measured || pick == Pick::Measured)) {
        consider(*low);
      } else if (!range_low) {
        range_low = low;
        range_high = high;
      }
      continue;
    }
    if (f.measured && !options.measured && pick != Pick::Measured) continue;
    consider(f.value);
  }
  // A value is given only at a condition ("15mH@1kHz"): it is the value.
  if (!chosen && pick == Pick::First && !options.measured) {
    PickOptions measured = options;
    measured.measured = true;
    return pick_value(found, unit, pick, measured);
  }
  if (chosen) {
    if (pick == Pick::Output && count == 1 && !options.single_ok) return std::nullopt;
    if (pick == Pick::Forward && second) return forward_current(found, currents, *chosen, *second);
    return *chosen;
  }
  if (!range_low) return std::nullopt;
  return pick_from_range(pick, *range_low, *range_high);
}

// What an attribute's name says of its value: the parameter it stands for (and how strongly,
// when several attributes name one parameter), or that it is a value at a condition (a saturation,
// clamping or forward voltage, a surge current) and so no rating.
struct AttributeMeaning {
  std::optional<Param> param;
  int rank = 0;            // lower wins: "Voltage Rating (DC)" over "Voltage Rating (AC)"
  bool condition = false;  // named for a condition: its values are not the part's ratings
};

AttributeMeaning attribute_meaning(std::string_view attribute_name);
const AttributeMeaning& known_attribute(std::string_view attribute_name);
PartKind kind_of(std::string_view category, std::string_view subcategory);

// Most attribute values are one value ("10kΩ", "±1%", "100mW"): read as such without splitting the
// text into items and words. Nothing when the value is more than that.
std::optional<ValueForms> single_value(std::string_view text) {
  if (text.find_first_of(" ,;~@") != std::string_view::npos) return std::nullopt;
  thread_local std::string cleaned;
  clean_text_into(text, cleaned);
  std::string_view v = cleaned;
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  if (v.empty() || v.find(' ') != std::string_view::npos) return std::nullopt;
  return parse_value(v);
}

constexpr std::string_view unit_codes[] = {"ohm", "f", "h", "v", "a", "w", "hz", "pct"};
constexpr std::string_view unit_index_codes[] = {"uohm", "uf", "uh", "uv", "ua", "uw", "uhz", "upct"};

constexpr std::string_view dielectric_rank[] = {"c0g", "x8r", "x7r", "x7s", "x6s", "x5r", "y5v", "z5u"};

// The number of a coefficient in ppm ("100ppm" → 100).
std::optional<int> ppm_number(std::string_view word) {
  if (!ppm_of(word)) return std::nullopt;
  int n = 0;
  for (char c : word.substr(0, word.size() - 3)) n = n * 10 + (c - '0');
  return n;
}

std::optional<std::size_t> rank_of(std::string_view word) {
  for (std::size_t i = 0; i < std::size(dielectric_rank); ++i) {
    if (dielectric_rank[i] == word) return i;
  }
  return std::nullopt;
}

}  // namespace

const std::array<ParameterInfo, parameter_count>& parameter_table() { return table; }

const ParameterInfo& parameter_info(Param p) { return table[static_cast<std::size_t>(p)]; }

std::optional<Param> parameter_named(std::string_view name) {
  std::string key;
  for (char c : name) key.push_back(c == '-' || c == ' ' ? '_' : lower(c));
  for (const auto& info : table) {
    if (info.name == key) return info.param;
  }
  for (const auto& alias : aliases) {
    if (alias.name == key) return alias.param;
  }
  return std::nullopt;
}

std::optional<Param> parameter_of_attribute(std::string_view attribute_name) {
  return known_attribute(attribute_name).param;
}

namespace {

const AttributeMeaning& known_attribute(std::string_view attribute_name) {
  // Dumps use a few hundred attribute names over millions of parts: each is worked out once per thread.
  thread_local std::unordered_map<std::string, AttributeMeaning> known;
  thread_local std::string key;
  key.assign(attribute_name);
  if (auto it = known.find(key); it != known.end()) return it->second;
  if (known.size() > 4096) known.clear();
  return known.emplace(key, attribute_meaning(attribute_name)).first->second;
}

bool any_of_words(std::string_view n, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view part) { return has(n, part); });
}

bool one_of(std::string_view n, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), n) != names.end();
}

// The names JLCPCB's dumps use, squeezed to letters and digits ("Voltage Rating - DC" →
// "voltageratingdc"), as found in the real data.
AttributeMeaning attribute_meaning(std::string_view attribute_name) {
  const std::string n = squeezed(attribute_name);
  auto param = [](Param p, int rank = 0) { return AttributeMeaning{p, rank, false}; };
  if (has(n, "rdson") || (has(n, "resistance") && has(n, "drainsource"))) return param(Param::RdsOn);
  if (has(n, "drainsourcevoltage") || has(n, "vdss")) return param(Param::Vds);
  if ((has(n, "collectoremitter") && has(n, "voltage") && !has(n, "saturation")) || has(n, "vceo")) {
    return param(Param::Vce);
  }
  if (has(n, "zenervoltage")) return param(Param::ZenerVoltage, has(n, "range") ? 1 : 0);
  // Values at a condition: never a rating, and a value of the description equal to one of them is
  // not read as one either.
  if (any_of_words(n, {"saturation",       "onstate", "clamping", "breakdown", "threshold",    "forwardvoltage",
                       "dropout",          "leakage", "cutoff",   "surge",     "pulsecurrent", "peakcurrent",
                       "holding",          "trip",    "isat",     "sparkover", "breakover",    "offstate",
                       "switchingvoltage", "vbo"})) {
    return {std::nullopt, 0, true};
  }
  if (one_of(n, {"resistance", "resistancevalue", "resistancevalueohms", "nominalresistance", "nominalcoldresistance",
                 "resistance25"})) {
    return param(Param::Resistance);
  }
  if (one_of(n, {"capacitance", "capacitancevalue", "nominalcapacitance", "staticcapacitance",
                 "electrostaticcapacitance", "electrostaticcapacity"})) {
    return param(Param::Capacitance);
  }
  if (one_of(n, {"inductance", "nominalinductance", "inductancefrequency"})) return param(Param::Inductance);
  if (one_of(n, {"tolerance", "resistancetolerance", "capacitancetolerance", "inductancetolerance"})) {
    return param(Param::Tolerance);
  }
  if (n.starts_with("temperaturecoefficient") || n.starts_with("dielectric"))
    return param(Param::TemperatureCoefficient);
  if (any_of_words(n, {"reversevoltage", "dcreverse", "vrrm", "standoffvoltage", "vrwm"})) {
    return param(Param::ReverseVoltage);
  }
  if (has(n, "inputvoltage")) return param(Param::InputVoltage);
  if (has(n, "outputvoltage")) return param(Param::OutputVoltage);
  // The rated (working) voltage: a DC rating before an AC one.
  if (n == "voltage" || n == "workingvoltage" || n == "dcratedvoltage" || n.starts_with("voltagerat") ||
      n.starts_with("ratedvoltage") || n.starts_with("overloadvoltage") || n.starts_with("allowablevoltage") ||
      n.starts_with("voltageac") || n.starts_with("voltagedc") || n == "appliedvoltage") {
    return param(Param::Voltage, n.ends_with("ac") ? 1 : 0);
  }
  if (has(n, "draincurrent")) return param(Param::DrainCurrent);
  if (has(n, "collectorcurrent")) return param(Param::CollectorCurrent);
  if (any_of_words(n, {"rectifiedcurrent", "currentrectified", "forwardcurrent"})) return param(Param::ForwardCurrent);
  if (has(n, "outputcurrent")) return param(Param::OutputCurrent);
  if (n == "current" || n.starts_with("ratedcurrent") || n.starts_with("currentrating") || n == "contactcurrent") {
    // The power contacts' rating before a signal or AC one ("Current Rating - Power (Max)").
    bool lesser = has(n, "signal") || n.ends_with("ac") || n == "contactcurrent";
    return param(Param::Current, lesser ? 1 : 0);
  }
  if (n == "power" || n == "pd" || n == "maximumpower" || n == "ratedpower" || n.starts_with("powerwatts") ||
      any_of_words(n, {"powerdissipation", "dissipationpower", "devicedissipation", "peakpulsepower"})) {
    return param(Param::Power);
  }
  if (one_of(n, {"frequency", "switchingfrequency", "switchfrequency", "outputfrequency", "centerfrequency",
                 "centralfrequency", "workingfrequency", "nominalfrequency"})) {
    return param(Param::Frequency);
  }
  if (any_of_words(n, {"type", "polarity", "channel"})) return param(Param::Polarity);
  return {};
}

}  // namespace

PartKind part_kind(std::string_view category, std::string_view subcategory) {
  // A catalogue has a few hundred categories; each is worked out once per thread.
  thread_local std::unordered_map<std::string, PartKind> known;
  thread_local std::string key;
  key.assign(category).push_back('\x01');
  key.append(subcategory);
  if (auto it = known.find(key); it != known.end()) return it->second;
  if (known.size() > 4096) known.clear();
  PartKind kind = kind_of(category, subcategory);
  known.emplace(key, kind);
  return kind;
}

namespace {

PartKind kind_of(std::string_view category, std::string_view subcategory) {
  const std::string top = squeezed(category);
  const std::string sub = squeezed(subcategory);
  if (has(top, "resistor")) return PartKind::Resistor;
  if (has(top, "capacitor")) return PartKind::Capacitor;
  if (has(top, "inductor")) return PartKind::Inductor;
  if (has(sub, "mosfet")) return PartKind::Mosfet;
  if (has(top, "transistor") && (has(sub, "bipolar") || has(sub, "bjt") || has(sub, "transistor"))) {
    return PartKind::Bjt;
  }
  if (has(sub, "zener")) return PartKind::Zener;
  // TVS and ESD protection diodes, wherever the catalogue files them ("Diodes - ESD", "Circuit
  // Protection / ESD And Surge Protection (TVS/ESD)").
  if (holds_word(subcategory, "tvs") || holds_word(subcategory, "esd") || has(sub, "transientvoltage")) {
    return PartKind::Tvs;
  }
  if (has(top, "diode")) return PartKind::Diode;
  if (has(top, "powermanagement") || has(sub, "regulator") || has(sub, "ldo") || has(sub, "dcdc") ||
      has(sub, "voltagereference")) {
    return PartKind::Regulator;
  }
  if (has(top, "crystal") || has(top, "oscillator")) return PartKind::Crystal;
  return PartKind::Other;
}

}  // namespace

namespace {

std::optional<Param> primary_of(PartKind kind, std::string_view unit) {
  using K = PartKind;
  if (unit == "pct") return Param::Tolerance;
  if (unit == "ohm") {
    if (kind == K::Resistor || kind == K::Other) return Param::Resistance;
    if (kind == K::Mosfet) return Param::RdsOn;
    return std::nullopt;
  }
  if (unit == "f") {
    if (kind == K::Capacitor || kind == K::Other) return Param::Capacitance;
    return std::nullopt;
  }
  if (unit == "h") {
    if (kind == K::Inductor || kind == K::Other) return Param::Inductance;
    return std::nullopt;
  }
  if (unit == "v") {
    switch (kind) {
      case K::Mosfet:
        return Param::Vds;
      case K::Bjt:
        return Param::Vce;
      case K::Zener:
        return Param::ZenerVoltage;
      case K::Diode:
      case K::Tvs:
        return Param::ReverseVoltage;
      case K::Regulator:
        return Param::OutputVoltage;
      case K::Crystal:
      case K::Inductor:
        return std::nullopt;
      default:
        return Param::Voltage;
    }
  }
  if (unit == "a") {
    switch (kind) {
      case K::Inductor:
      case K::Other:
        return Param::Current;
      case K::Mosfet:
        return Param::DrainCurrent;
      case K::Bjt:
        return Param::CollectorCurrent;
      case K::Diode:
        return Param::ForwardCurrent;
      case K::Regulator:
        return Param::OutputCurrent;
      default:
        return std::nullopt;
    }
  }
  if (unit == "w") {
    if (kind == K::Capacitor || kind == K::Inductor || kind == K::Crystal || kind == K::Regulator) return std::nullopt;
    return Param::Power;
  }
  if (unit == "hz") {
    if (kind == K::Crystal || kind == K::Regulator || kind == K::Other) return Param::Frequency;
    return std::nullopt;
  }
  return std::nullopt;
}

constexpr std::size_t kind_count = 11;
constexpr std::size_t unit_count = std::size(unit_codes);

// primary_of for every kind and unit, worked out once.
const std::array<std::array<std::optional<Param>, unit_count>, kind_count>& primary_table() {
  static const auto primaries = [] {
    std::array<std::array<std::optional<Param>, unit_count>, kind_count> t{};
    for (std::size_t k = 0; k < kind_count; ++k) {
      for (std::size_t u = 0; u < unit_count; ++u) t[k][u] = primary_of(static_cast<PartKind>(k), unit_codes[u]);
    }
    return t;
  }();
  return primaries;
}

std::optional<std::size_t> unit_index(std::string_view unit) {
  for (std::size_t u = 0; u < unit_count; ++u) {
    if (unit_codes[u] == unit) return u;
  }
  return std::nullopt;
}

// The units whose primary parameters define a part of `kind` (a resistor is its resistance,
// tolerance and power): when the attributes lack one of them, the description is read.
bool defining(PartKind kind, std::size_t u) {
  std::string_view unit = unit_codes[u];
  switch (kind) {
    case PartKind::Resistor:
      return unit == "ohm" || unit == "pct" || unit == "w";
    case PartKind::Capacitor:
      return unit == "f" || unit == "v" || unit == "pct";
    case PartKind::Inductor:
      return unit == "h" || unit == "a";
    case PartKind::Mosfet:
    case PartKind::Bjt:
    case PartKind::Diode:
      return unit == "v" || unit == "a";
    case PartKind::Zener:
    case PartKind::Regulator:
    case PartKind::Tvs:
      return unit == "v";
    case PartKind::Crystal:
      return unit == "hz";
    case PartKind::Other:
      return true;
  }
  return true;
}

}  // namespace

std::optional<Param> primary_parameter(PartKind kind, std::string_view unit) {
  auto u = unit_index(unit);
  if (!u) return std::nullopt;
  return primary_table()[static_cast<std::size_t>(kind)][*u];
}

const ParameterValue* Parameters::find(Param p) const {
  for (const auto& v : values) {
    if (v.param == p) return &v;
  }
  return nullptr;
}

void read_parameters(const PartRecord& part, Parameters& out) {
  read_parameters(part, part_kind(part.category, part.subcategory), out);
}

void attribute_pairs(std::string_view json, std::vector<std::pair<std::string_view, std::string_view>>& out) {
  read_attribute_pairs(json, out);
}

void read_parameters(const PartRecord& part, PartKind kind, Parameters& out) {
  thread_local std::vector<std::pair<std::string_view, std::string_view>> pairs;
  read_attribute_pairs(part.attributes, pairs);
  read_parameters(part, kind, pairs, out);
}

namespace {

// The values of one part as they are found, written into a `Parameters` in place (their texts keep
// their storage: this runs for every part an import reads); `slot` says where each parameter known
// so far is, `rank` how good its source was (lower is better).
class ParameterSink {
 public:
  explicit ParameterSink(Parameters& out) : out_(out) {
    slot_.fill(-1);
    rank_.fill(0);
  }
  bool known(Param p) const { return slot_[static_cast<std::size_t>(p)] >= 0; }
  int rank(Param p) const { return rank_[static_cast<std::size_t>(p)]; }
  void set_number(Param p, const ValueForms& value, int r = 0) {
    ParameterValue& v = next(p, r);
    v.number = value.number;
    v.text.assign(value.bare).append(parameter_info(p).unit);
  }
  void set_word(Param p, const std::string& word) {
    ParameterValue& v = next(p, 0);
    v.number = 0;
    v.text.assign(word);
  }
  // Drops the values of an earlier part beyond those found, and puts the rest in `Param` order.
  void finish() {
    out_.values.resize(n_);
    for (std::size_t i = 1; i < n_; ++i) {
      for (std::size_t j = i; j > 0 && out_.values[j].param < out_.values[j - 1].param; --j) {
        std::swap(out_.values[j], out_.values[j - 1]);
      }
    }
  }

 private:
  ParameterValue& next(Param p, int r) {
    auto i = static_cast<std::size_t>(p);
    if (slot_[i] < 0) {
      if (n_ == out_.values.size()) out_.values.emplace_back();
      slot_[i] = static_cast<std::int8_t>(n_++);
    }
    rank_[i] = static_cast<std::int8_t>(r);
    ParameterValue& v = out_.values[static_cast<std::size_t>(slot_[i])];
    v.param = p;
    return v;
  }

  Parameters& out_;
  std::size_t n_ = 0;
  std::array<std::int8_t, parameter_count> slot_;
  std::array<std::int8_t, parameter_count> rank_;
};

// The parameters the attributes name; the values of attributes named for a condition (saturation,
// clamping, on-state) go to `elsewhere`, so that the description's reading does not take them.
void read_attributes(PartKind kind, const std::vector<std::pair<std::string_view, std::string_view>>& pairs,
                     ParameterSink& sink, Elsewhere& elsewhere) {
  thread_local std::vector<FoundValue> found;
  for (const auto& [name, text] : pairs) {
    if (placeholder(text)) continue;
    const AttributeMeaning& meaning = known_attribute(name);
    if (meaning.condition) {
      find_values_into(text, found);
      for (const auto& f : found) {
        if (!f.condition) elsewhere.values.emplace_back(f.value.unit, f.value.number);
      }
      continue;
    }
    if (!meaning.param) continue;
    const Param p = *meaning.param;
    if (sink.known(p) && sink.rank(p) <= meaning.rank) continue;
    if (p == Param::TemperatureCoefficient) {
      if (auto word = temperature_coefficient_of(text, true, true)) {
        sink.set_word(p, *word);
      } else if (auto code = short_code(text)) {
        sink.set_word(p, *code);  // a class the attribute names alone: "B", "SL"
      }
      continue;
    }
    if (p == Param::Polarity) {
      // "Type" names a polarity only for transistors ("N-Channel", "NPN").
      if (kind != PartKind::Mosfet && kind != PartKind::Bjt && kind != PartKind::Other) continue;
      if (auto word = polarity_of(text)) sink.set_word(p, *word);
      continue;
    }
    std::string_view unit = parameter_info(p).unit;
    if (auto v = single_value(text); v && (v->unit == unit || v->unit.empty())) {
      sink.set_number(p, *v, meaning.rank);
      continue;
    }
    // The attribute is named for the parameter: a value without a unit is its value, and one
    // measured at a condition ("500mA@25℃") counts when nothing else does.
    find_values_into(text, found);
    const Pick pick = pick_for(p, kind);
    auto v = pick_value(found, unit, pick, {.unitless = true});
    if (!v) v = pick_value(found, unit, pick, {.unitless = true, .measured = true});
    if (v) sink.set_number(p, *v, meaning.rank);
  }
}

// Whether the description is worth reading: the attributes lack a value that defines the part
// (see `defining`), a capacitor's dielectric or a transistor's polarity.
bool description_wanted(PartKind kind, const ParameterSink& sink) {
  const auto& primaries = primary_table()[static_cast<std::size_t>(kind)];
  const bool polar_kind = kind == PartKind::Mosfet || kind == PartKind::Bjt;
  if (kind == PartKind::Capacitor && !sink.known(Param::TemperatureCoefficient)) return true;
  if (polar_kind && !sink.known(Param::Polarity)) return true;
  for (std::size_t u = 0; u < unit_count; ++u) {
    if (primaries[u] && !sink.known(*primaries[u]) && defining(kind, u)) return true;
  }
  return false;
}

// Every primary parameter still unknown, from the description; the dielectric, a regulator's input
// and a transistor's polarity too.
void read_description(const PartRecord& part, PartKind kind, const Elsewhere& elsewhere, ParameterSink& sink) {
  thread_local std::vector<FoundValue> found;
  find_values_into(part.description, found);
  // One voltage alone in a regulator's description is its output only for a fixed one: otherwise
  // it is the input's limit ("Adjustable 800mV~5V Positive electrode 6V") or a switch's rating
  // ("700V 44kHz" of an AC-DC controller).
  const bool single_ok =
      kind != PartKind::Regulator || (mentions(part.description, "fixed") && !mentions(part.description, "adjustable"));
  const PickOptions options{.single_ok = single_ok, .elsewhere = elsewhere.values.empty() ? nullptr : &elsewhere};
  const auto& primaries = primary_table()[static_cast<std::size_t>(kind)];
  for (std::size_t u = 0; u < unit_count; ++u) {
    auto p = primaries[u];
    if (!p || sink.known(*p)) continue;
    if (auto v = pick_value(found, unit_codes[u], pick_for(*p, kind), options)) sink.set_number(*p, *v);
  }
  // A capacitor filed among resistors keeps its dielectric; a ceramic one may give ppm.
  const bool tc_kind = kind == PartKind::Capacitor || kind == PartKind::Resistor;
  if (tc_kind && !sink.known(Param::TemperatureCoefficient)) {
    if (auto word = temperature_coefficient_of(part.description, true, true)) {
      sink.set_word(Param::TemperatureCoefficient, *word);
    }
  }
  if (kind == PartKind::Regulator && !sink.known(Param::InputVoltage)) {
    if (auto v = regulator_input(found, part.description)) sink.set_number(Param::InputVoltage, *v);
  }
  const bool polar_kind = kind == PartKind::Mosfet || kind == PartKind::Bjt;
  if (polar_kind && !sink.known(Param::Polarity)) {
    // Without the category's name that descriptions end with: "Transistors (NPN/PNP)" is no pair.
    std::string_view text = part.description;
    thread_local std::string without;
    if (auto at = part.subcategory.empty() ? std::string::npos : part.description.find(part.subcategory);
        at != std::string::npos) {
      without.assign(part.description).erase(at, part.subcategory.size());
      text = without;
    }
    if (auto word = polarity_of(text)) sink.set_word(Param::Polarity, *word);
  }
}

}  // namespace

void read_parameters(const PartRecord& part, PartKind kind,
                     const std::vector<std::pair<std::string_view, std::string_view>>& pairs, Parameters& out) {
  ParameterSink sink(out);
  thread_local Elsewhere elsewhere;
  elsewhere.values.clear();
  read_attributes(kind, pairs, sink, elsewhere);
  // The description fills in each primary parameter still unknown, when the attributes lack one
  // that defines the part.
  if (!part.description.empty() && description_wanted(kind, sink)) read_description(part, kind, elsewhere, sink);
  sink.finish();
}

Parameters read_parameters(const PartRecord& part) {
  Parameters out;
  read_parameters(part, out);
  return out;
}

std::string_view unit_index_code(std::string_view unit) {
  for (std::size_t i = 0; i < std::size(unit_codes); ++i) {
    if (unit_codes[i] == unit) return unit_index_codes[i];
  }
  return {};
}

std::string_view index_code(PartKind kind, Param p) {
  // Every kind and parameter, worked out once: the import asks for each value of each part.
  static const auto codes = [] {
    std::array<std::array<std::string_view, parameter_count>, kind_count> t{};
    for (std::size_t k = 0; k < kind_count; ++k) {
      for (const auto& info : table) {
        bool primary = !info.unit.empty() && primary_parameter(static_cast<PartKind>(k), info.unit) == info.param;
        t[k][static_cast<std::size_t>(info.param)] = primary ? unit_index_code(info.unit) : info.code;
      }
    }
    return t;
  }();
  return codes[static_cast<std::size_t>(kind)][static_cast<std::size_t>(p)];
}

int decade_bucket(double number) {
  if (!(number > 0)) return 0;
  return std::clamp(static_cast<int>(std::floor(std::log10(number))) + 30, 1, 99);
}

int eighth_bucket(double number) {
  if (!(number > 0)) return 0;
  return std::clamp(static_cast<int>(std::floor(8 * std::log10(number))) + 240, 1, 999);
}

bool eighth_buckets(std::string_view unit) { return !unit.empty(); }

bool decade_buckets(std::string_view unit) { return !unit.empty() && unit != "pct" && unit != "w"; }

std::string exact_word(std::string_view code, std::string_view text) {
  std::string w("\u00a7v");
  w.append(code).append(text);
  return w;
}

std::string decade_word(std::string_view code, int bucket) {
  std::string w("\u00a7d");
  w.append(code).append(std::to_string(bucket));
  return w;
}

std::string eighth_word(std::string_view code, int bucket) {
  std::string w("\u00a7e");
  w.append(code).append(std::to_string(bucket));
  return w;
}

void parameter_words(PartKind kind, const Parameters& params, std::string& out) {
  char number[16];
  auto append_number = [&](int n) {
    auto [end, ec] = std::to_chars(number, number + sizeof number, n);
    out.append(number, ec == std::errc() ? end : number);
  };
  for (const auto& v : params.values) {
    std::string_view code = index_code(kind, v.param);
    out.append(" \u00a7v").append(code).append(v.text);
    std::string_view unit = parameter_info(v.param).unit;
    if (decade_buckets(unit)) {
      out.append(" \u00a7d").append(code);
      append_number(decade_bucket(v.number));
    }
    if (eighth_buckets(unit)) {
      out.append(" \u00a7e").append(code);
      append_number(eighth_bucket(v.number));
    }
  }
}

util::Json parameter_json(const ParameterValue& value) {
  if (!parameter_info(value.param).unit.empty()) return value.number;
  std::string shown;
  for (char c : value.text) shown.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  if (shown.ends_with("PPM")) shown.replace(shown.size() - 3, 3, "ppm");
  return shown;
}

util::Json parameters_json(const Parameters& params) {
  util::Json out = util::Json::object();
  for (const auto& v : params.values) out[std::string(parameter_info(v.param).name)] = parameter_json(v);
  return out;
}

bool equal_or_better(Param p, const ParameterValue& candidate, const ParameterValue& original) {
  if (p == Param::TemperatureCoefficient) {
    if (auto a = ppm_number(candidate.text), b = ppm_number(original.text); a && b) return *a <= *b;
    auto better = dielectrics_at_least(original.text);
    return std::find(better.begin(), better.end(), candidate.text) != better.end();
  }
  if (parameter_info(p).unit.empty()) return candidate.text == original.text;
  switch (parameter_info(p).better) {
    case Better::Equal:
      return candidate.number == original.number;
    case Better::Higher:
      return candidate.number >= original.number;
    case Better::Lower:
      return candidate.number <= original.number;
  }
  return false;
}

std::vector<std::string> dielectrics_at_least(std::string_view word) {
  std::vector<std::string> out{std::string(word)};
  if (auto rank = rank_of(word)) {
    for (std::size_t i = 0; i < *rank; ++i) out.emplace_back(dielectric_rank[i]);
    return out;
  }
  // A coefficient in ppm: the smaller ones of the usual steps.
  if (auto ppm = ppm_number(word)) {
    for (int step : {1, 2, 5, 10, 15, 20, 25, 50, 75, 100, 150, 200, 250, 300, 400, 500}) {
      if (step < *ppm) out.push_back(std::to_string(step) + "ppm");
    }
  }
  return out;
}

}  // namespace derevu::catalogue
