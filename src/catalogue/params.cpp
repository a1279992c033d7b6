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

// An EIA dielectric class ("X7R", "C0G", "Y5V"; "NP0" and "NPO" are C0G), lower case.
std::optional<std::string> dielectric_of(std::string_view word) {
  if (word == "np0" || word == "npo") return std::string("c0g");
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

// "N-Channel", "P Channel", "2 N-Channel", "NPN", "PNP"; both channels of a pair give "np".
std::optional<std::string> polarity_of(std::string_view text) {
  bool n = false, p = false, pending_n = false, pending_p = false;
  std::optional<std::string> bipolar;
  for_each_word(text, [&](std::string_view w) {
    if (w == "npn" || w == "pnp") {
      bipolar = std::string(w);
      return true;
    }
    if (w == "channel") {
      n = n || pending_n;
      p = p || pending_p;
    }
    n = n || w == "nchannel";
    p = p || w == "pchannel";
    pending_n = w == "n";
    pending_p = w == "p";
    return false;
  });
  if (bipolar) return bipolar;
  if (n && p) return std::string("np");
  if (n) return std::string("n");
  if (p) return std::string("p");
  return std::nullopt;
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

// The first value of `unit` (or, in an attribute named for the parameter, without a unit) among
// `found` that is not a test condition; a range gives its upper end when `range_top`, else nothing.
std::optional<ValueForms> first_value(const std::vector<FoundValue>& found, std::string_view unit, bool unitless,
                                      bool range_top) {
  for (std::size_t i = 0; i < found.size(); ++i) {
    const FoundValue& f = found[i];
    if (f.condition || (f.value.unit != unit && !(unitless && f.value.unit.empty()))) continue;
    if (!f.in_range) return f.value;
    if (!range_top) return std::nullopt;
    // The range's last value of the unit.
    const ValueForms* top = &f.value;
    for (std::size_t j = i + 1; j < found.size() && found[j].in_range; ++j) {
      if (!found[j].condition && found[j].value.unit == unit) top = &found[j].value;
    }
    return *top;
  }
  return std::nullopt;
}

std::optional<Param> attribute_parameter(std::string_view attribute_name);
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
  // Dumps use a few hundred attribute names over millions of parts: each is worked out once per thread.
  thread_local std::unordered_map<std::string, std::optional<Param>> known;
  thread_local std::string key;
  key.assign(attribute_name);
  if (auto it = known.find(key); it != known.end()) return it->second;
  if (known.size() > 4096) known.clear();
  auto p = attribute_parameter(attribute_name);
  known.emplace(key, p);
  return p;
}

namespace {

std::optional<Param> attribute_parameter(std::string_view attribute_name) {
  const std::string n = squeezed(attribute_name);
  if (has(n, "rdson") || (has(n, "resistance") && has(n, "drainsource"))) return Param::RdsOn;
  if (n == "resistance") return Param::Resistance;
  if (n == "capacitance") return Param::Capacitance;
  if (n == "inductance") return Param::Inductance;
  if (n == "tolerance") return Param::Tolerance;
  if (n.starts_with("temperaturecoefficient") || n.starts_with("dielectric")) return Param::TemperatureCoefficient;
  if (has(n, "zenervoltage")) return Param::ZenerVoltage;
  if (has(n, "drainsourcevoltage") || has(n, "vdss")) return Param::Vds;
  if ((has(n, "collectoremitter") && has(n, "voltage")) || has(n, "vceo")) return Param::Vce;
  if (has(n, "reversevoltage") || has(n, "dcreverse") || has(n, "vrrm") || has(n, "standoffvoltage") ||
      has(n, "vrwm")) {
    return Param::ReverseVoltage;
  }
  if (has(n, "inputvoltage")) return Param::InputVoltage;
  if (has(n, "outputvoltage")) return Param::OutputVoltage;
  if (n == "voltage" || n.starts_with("voltagerated") || n.starts_with("ratedvoltage") || n == "workingvoltage") {
    return Param::Voltage;
  }
  if (has(n, "draincurrent")) return Param::DrainCurrent;
  if (has(n, "collectorcurrent")) return Param::CollectorCurrent;
  if (has(n, "rectifiedcurrent") || has(n, "currentrectified") || has(n, "forwardcurrent")) {
    return Param::ForwardCurrent;
  }
  if (has(n, "outputcurrent")) return Param::OutputCurrent;
  if (n == "current" || n.starts_with("ratedcurrent") || n == "currentrating") return Param::Current;
  if (n.starts_with("power") || has(n, "powerdissipation") || n == "pd") return Param::Power;
  if (n == "frequency" || n == "switchingfrequency" || n == "outputfrequency") return Param::Frequency;
  if (has(n, "type") || has(n, "polarity") || has(n, "channel")) return Param::Polarity;
  return std::nullopt;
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

constexpr std::size_t kind_count = 10;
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

void read_parameters(const PartRecord& part, PartKind kind,
                     const std::vector<std::pair<std::string_view, std::string_view>>& pairs, Parameters& out) {
  // Run for every part an import reads: the values are written into `out` in place (their texts keep
  // their storage), and the parameters known so far are bits of `have`.
  std::size_t n = 0;
  std::uint32_t have = 0;
  auto known = [&](Param p) { return ((have >> static_cast<unsigned>(p)) & 1u) != 0; };
  auto next = [&](Param p) -> ParameterValue& {
    if (n == out.values.size()) out.values.emplace_back();
    ParameterValue& v = out.values[n++];
    v.param = p;
    have |= 1u << static_cast<unsigned>(p);
    return v;
  };
  auto set_number = [&](Param p, const ValueForms& value) {
    ParameterValue& v = next(p);
    v.number = value.number;
    v.text.assign(value.bare).append(parameter_info(p).unit);
  };
  auto set_word = [&](Param p, const std::string& word) {
    ParameterValue& v = next(p);
    v.number = 0;
    v.text.assign(word);
  };

  thread_local std::vector<FoundValue> found;
  for (const auto& [name, text] : pairs) {
    auto p = parameter_of_attribute(name);
    if (!p || known(*p)) continue;
    if (*p == Param::TemperatureCoefficient) {
      if (auto word = temperature_coefficient_of(text, true, true)) set_word(*p, *word);
      continue;
    }
    if (*p == Param::Polarity) {
      // "Type" names a polarity only for transistors ("N-Channel", "NPN").
      if (kind != PartKind::Mosfet && kind != PartKind::Bjt && kind != PartKind::Other) continue;
      if (auto word = polarity_of(text)) set_word(*p, *word);
      continue;
    }
    std::string_view unit = parameter_info(*p).unit;
    if (auto v = single_value(text); v && (v->unit == unit || v->unit.empty())) {
      set_number(*p, *v);
      continue;
    }
    find_values_into(text, found);
    if (auto v = first_value(found, unit, true, *p == Param::InputVoltage)) set_number(*p, *v);
  }

  // The description fills in each unit's primary parameter, when one is still unknown.
  // It is read only when the attributes lack a value that defines the part (see `defining`); then
  // it fills in every primary parameter still unknown.
  const bool tc_kind = kind == PartKind::Capacitor || kind == PartKind::Resistor;
  const bool polar_kind = kind == PartKind::Mosfet || kind == PartKind::Bjt;
  const auto& primaries = primary_table()[static_cast<std::size_t>(kind)];
  bool wanted =
      (kind == PartKind::Capacitor && !known(Param::TemperatureCoefficient)) || (polar_kind && !known(Param::Polarity));
  for (std::size_t u = 0; u < unit_count && !wanted; ++u) {
    wanted = primaries[u] && !known(*primaries[u]) && defining(kind, u);
  }
  if (wanted && !part.description.empty()) {
    find_values_into(part.description, found);
    for (std::size_t u = 0; u < unit_count; ++u) {
      auto p = primaries[u];
      if (!p || known(*p)) continue;
      if (auto v = first_value(found, unit_codes[u], false, false)) set_number(*p, *v);
    }
    if (tc_kind && !known(Param::TemperatureCoefficient)) {
      if (auto word =
              temperature_coefficient_of(part.description, kind == PartKind::Capacitor, kind == PartKind::Resistor)) {
        set_word(Param::TemperatureCoefficient, *word);
      }
    }
    if (polar_kind && !known(Param::Polarity)) {
      if (auto word = polarity_of(part.description)) set_word(Param::Polarity, *word);
    }
  }
  out.values.resize(n);
  // In `Param` order: a few values, sorted in place.
  for (std::size_t i = 1; i < n; ++i) {
    for (std::size_t j = i; j > 0 && out.values[j].param < out.values[j - 1].param; --j) {
      std::swap(out.values[j], out.values[j - 1]);
    }
  }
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
