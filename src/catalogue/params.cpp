#include "catalogue/params.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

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

// Lower-case words of letters and digits: "2 N-Channel" → "2", "n", "channel".
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    if (alnum(c)) {
      word.push_back(lower(c));
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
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
  for (const auto& w : words_of(text)) {
    if (dielectric) {
      if (auto d = dielectric_of(w)) return d;
    }
    if (ppm) {
      if (auto p = ppm_of(w)) return p;
    }
  }
  return std::nullopt;
}

// "N-Channel", "P Channel", "2 N-Channel", "NPN", "PNP"; both channels of a pair give "np".
std::optional<std::string> polarity_of(std::string_view text) {
  auto words = words_of(text);
  bool n = false, p = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "npn" || w == "pnp") return w;
    bool channel_next = i + 1 < words.size() && words[i + 1] == "channel";
    if (w == "nchannel" || (w == "n" && channel_next)) n = true;
    if (w == "pchannel" || (w == "p" && channel_next)) p = true;
  }
  if (n && p) return std::string("np");
  if (n) return std::string("n");
  if (p) return std::string("p");
  return std::nullopt;
}

// The string values of a flat JSON object as (name, value) pairs, read without building a
// document when the text holds no escapes; otherwise through the JSON reader.
void attribute_pairs(std::string_view json, std::vector<std::pair<std::string, std::string>>& out) {
  out.clear();
  if (json.empty()) return;
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < json.size() && (json[i] == ' ' || json[i] == '\n' || json[i] == '\t' || json[i] == '\r')) ++i;
  };
  auto read_string = [&](std::string& into) -> bool {
    if (i >= json.size() || json[i] != '"') return false;
    ++i;
    std::size_t start = i;
    while (i < json.size()) {
      char c = json[i++];
      if (c == '"') {
        into.assign(json.substr(start, i - 1 - start));
        return true;
      }
      if (c == '\\') return false;
    }
    return false;
  };
  auto slow = [&] {
    out.clear();
    if (auto parsed = parse_json(json); parsed && parsed->is_object()) {
      for (const auto& [name, value] : parsed->items()) {
        if (value.is_string()) out.emplace_back(name, value.get<std::string>());
      }
    }
  };
  skip_space();
  if (i >= json.size() || json[i++] != '{') return slow();
  skip_space();
  if (i < json.size() && json[i] == '}') return;
  std::string name, value;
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

// A value of `unit` as the canonical spelling of the parameter (a unit-less "10k" of a resistance
// is "10kohm").
ParameterValue value_of(Param p, const ValueForms& v) {
  const ParameterInfo& info = table[static_cast<std::size_t>(p)];
  return {p, v.number, v.bare + std::string(info.unit)};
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

constexpr std::string_view unit_codes[] = {"ohm", "f", "h", "v", "a", "w", "hz", "pct"};
constexpr std::string_view unit_index_codes[] = {"uohm", "uf", "uh", "uv", "ua", "uw", "uhz", "upct"};

constexpr std::string_view dielectric_rank[] = {"c0g", "x8r", "x7r", "x7s", "x6s", "x5r", "y5v", "z5u"};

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

PartKind part_kind(std::string_view category, std::string_view subcategory) {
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

std::optional<Param> primary_parameter(PartKind kind, std::string_view unit) {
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

const ParameterValue* Parameters::find(Param p) const {
  for (const auto& v : values) {
    if (v.param == p) return &v;
  }
  return nullptr;
}

void read_parameters(const PartRecord& part, Parameters& out) {
  read_parameters(part, part_kind(part.category, part.subcategory), out);
}

void read_parameters(const PartRecord& part, PartKind kind, Parameters& out) {
  out.values.clear();
  std::array<std::optional<ParameterValue>, parameter_count> slots;
  auto slot = [&](Param p) -> std::optional<ParameterValue>& { return slots[static_cast<std::size_t>(p)]; };

  thread_local std::vector<std::pair<std::string, std::string>> pairs;
  attribute_pairs(part.attributes, pairs);
  for (const auto& [name, text] : pairs) {
    auto p = parameter_of_attribute(name);
    if (!p || slot(*p)) continue;
    if (*p == Param::TemperatureCoefficient) {
      if (auto word = temperature_coefficient_of(text, true, true)) slot(*p) = ParameterValue{*p, 0, *word};
      continue;
    }
    if (*p == Param::Polarity) {
      if (auto word = polarity_of(text)) slot(*p) = ParameterValue{*p, 0, *word};
      continue;
    }
    const ParameterInfo& info = parameter_info(*p);
    if (auto v = first_value(find_values(text), info.unit, true, *p == Param::InputVoltage))
      slot(*p) = value_of(*p, *v);
  }

  // The description fills in each unit's primary parameter.
  if (!part.description.empty()) {
    auto found = find_values(part.description);
    for (std::string_view unit : unit_codes) {
      auto p = primary_parameter(kind, unit);
      if (!p || slot(*p)) continue;
      if (auto v = first_value(found, unit, false, false)) slot(*p) = value_of(*p, *v);
    }
    if (!slot(Param::TemperatureCoefficient) && (kind == PartKind::Capacitor || kind == PartKind::Resistor)) {
      if (auto word =
              temperature_coefficient_of(part.description, kind == PartKind::Capacitor, kind == PartKind::Resistor)) {
        slot(Param::TemperatureCoefficient) = ParameterValue{Param::TemperatureCoefficient, 0, *word};
      }
    }
    if (!slot(Param::Polarity) && (kind == PartKind::Mosfet || kind == PartKind::Bjt)) {
      if (auto word = polarity_of(part.description)) slot(Param::Polarity) = ParameterValue{Param::Polarity, 0, *word};
    }
  }
  for (auto& s : slots) {
    if (s) out.values.push_back(std::move(*s));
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
  const ParameterInfo& info = parameter_info(p);
  if (!info.unit.empty() && primary_parameter(kind, info.unit) == p) return unit_index_code(info.unit);
  return info.code;
}

int decade_bucket(double number) {
  if (!(number > 0)) return 0;
  return std::clamp(static_cast<int>(std::floor(std::log10(number))) + 30, 1, 99);
}

int eighth_bucket(double number) {
  if (!(number > 0)) return 0;
  return std::clamp(static_cast<int>(std::floor(8 * std::log10(number))) + 240, 1, 999);
}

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
  for (const auto& v : params.values) {
    std::string_view code = index_code(kind, v.param);
    out.append(" \u00a7v").append(code).append(v.text);
    if (parameter_info(v.param).unit.empty()) continue;
    int n = std::snprintf(number, sizeof number, "%d", decade_bucket(v.number));
    out.append(" \u00a7d").append(code).append(number, static_cast<std::size_t>(n));
    n = std::snprintf(number, sizeof number, "%d", eighth_bucket(v.number));
    out.append(" \u00a7e").append(code).append(number, static_cast<std::size_t>(n));
  }
}

Json parameter_json(const ParameterValue& value) {
  if (!parameter_info(value.param).unit.empty()) return value.number;
  std::string shown;
  for (char c : value.text) shown.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  if (shown.ends_with("PPM")) shown.replace(shown.size() - 3, 3, "ppm");
  return shown;
}

Json parameters_json(const Parameters& params) {
  Json out = Json::object();
  for (const auto& v : params.values) out[std::string(parameter_info(v.param).name)] = parameter_json(v);
  return out;
}

bool equal_or_better(Param p, const ParameterValue& candidate, const ParameterValue& original) {
  if (p == Param::TemperatureCoefficient) {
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
  auto rank = rank_of(word);
  if (!rank) return out;
  for (std::size_t i = 0; i < *rank; ++i) out.emplace_back(dielectric_rank[i]);
  return out;
}

}  // namespace derevu::catalogue
