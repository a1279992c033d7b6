#include "bom/value.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "catalogue/text.hpp"
#include "util/strings.hpp"

namespace derevu::bom {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Imperial chip codes a value may name ("R1206_10K", "CC0603_100NF").
constexpr std::array<std::string_view, 11> chip_codes = {"0201", "0402", "0603", "0805", "1008", "1206",
                                                         "1210", "1806", "1812", "2010", "2512"};

bool is_chip_code(std::string_view s) { return std::find(chip_codes.begin(), chip_codes.end(), s) != chip_codes.end(); }

// A chip code, alone or after letters: "1206", "R1206", "CC0603".
std::optional<std::string> chip_package(std::string_view token) {
  std::size_t letters = 0;
  while (letters < token.size() && !is_digit(token[letters])) ++letters;
  if (letters > 3) return std::nullopt;
  const std::string_view code = token.substr(letters);
  if (is_chip_code(code)) return std::string(code);
  return std::nullopt;
}

// "X7R", "c0g", "NP0" → the dielectric class in upper case (NP0 and NPO are C0G); empty otherwise.
std::string dielectric_of(std::string_view token) {
  const std::string t = util::lower_ascii(token);
  if (t == "np0" || t == "npo" || t == "c0g" || t == "cog") return "C0G";
  for (std::string_view d : {"x5r", "x6s", "x7r", "x7s", "x8r", "y5v", "z5u"}) {
    if (t == d) {
      std::string out(d);
      for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      return out;
    }
  }
  return {};
}

// Decimal commas become points ("4,7uF", "2,2K"); a comma before three digits and a non-digit is
// a thousands separator and is dropped ("4,700pF").
std::string decimal_points(std::string_view cell) {
  std::string out;
  for (std::size_t i = 0; i < cell.size(); ++i) {
    const char c = cell[i];
    if (c == ',' && i > 0 && is_digit(cell[i - 1]) && i + 1 < cell.size() && is_digit(cell[i + 1])) {
      std::size_t digits = 0;
      while (i + 1 + digits < cell.size() && is_digit(cell[i + 1 + digits])) ++digits;
      if (digits != 3) out.push_back('.');
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// "100kR", "4.7kR" → "100k", "4.7k": the R after a prefix only repeats that the value is ohms.
std::string without_prefix_r(std::string token) {
  if (token.size() >= 3 && (token.back() == 'R' || token.back() == 'r')) {
    const char prefix = token[token.size() - 2];
    if ((prefix == 'k' || prefix == 'K' || prefix == 'M' || prefix == 'm' || prefix == 'G') &&
        is_digit(token[token.size() - 3])) {
      token.pop_back();
    }
  }
  return token;
}

// The unit a kind's defining value is in: ohms for resistors, farads, henries, hertz, a fuse's
// amperes; empty for kinds without one.
std::string_view defining_unit(Kind kind) {
  switch (kind) {
    case Kind::Resistor:
    case Kind::Potentiometer:
    case Kind::Thermistor:
      return "ohm";
    case Kind::Capacitor:
      return "f";
    case Kind::Inductor:
      return "h";
    case Kind::Crystal:
      return "hz";
    case Kind::Fuse:
      return "a";
    default:
      return {};
  }
}

// One token read as an amount of a part of `kind`, or nothing.
std::optional<Amount> amount_of(std::string_view token, Kind kind) {
  const std::string cleaned = catalogue::clean_text(without_prefix_r(std::string(token)));
  std::string_view word = util::trim(cleaned);
  if (word.empty() || word.find(' ') != std::string_view::npos) return std::nullopt;
  const std::string_view unit = defining_unit(kind);
  // A plain number is ohms on a resistor ("470", "10"); on anything else it says too little.
  if (unit == "ohm" && word.find_first_not_of("0123456789.") == std::string_view::npos) {
    if (auto v = catalogue::parse_value(std::string(word) + "R")) return Amount{v->number, "ohm"};
    return std::nullopt;
  }
  auto v = catalogue::parse_value(word);
  if (!v) return std::nullopt;
  if (!v->unit.empty()) return Amount{v->number, v->unit};
  // A prefix without a unit ("10k", "100n", "22u") is the kind's unit, when the kind has one.
  if (unit.empty() || unit == "hz" || unit == "a") return std::nullopt;
  return Amount{v->number, unit};
}

// The pieces of a value cell: split at blanks, "_" and ";"; a piece that does not read whole is
// split again at "/" ("1uF/25V", but "1/4W" stays one).
std::vector<std::string> pieces_of(std::string_view cell, Kind kind) {
  std::vector<std::string> out;
  std::string current;
  auto flush = [&] {
    if (current.empty()) return;
    if (current.find('/') != std::string::npos && !amount_of(current, kind)) {
      std::size_t start = 0;
      for (std::size_t slash = current.find('/'); start <= current.size(); slash = current.find('/', start)) {
        if (slash == std::string::npos) slash = current.size();
        if (slash > start) out.push_back(current.substr(start, slash - start));
        start = slash + 1;
      }
    } else {
      out.push_back(current);
    }
    current.clear();
  };
  for (char c : cell) {
    if (c == ' ' || c == '\t' || c == '_' || c == ';') {
      flush();
    } else {
      current.push_back(c);
    }
  }
  flush();
  return out;
}

std::string number_text(double number) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", number);
  return buffer;
}

// `number` with an SI prefix: the mantissa and the prefix letter ("u" for micro).
std::pair<std::string, std::string_view> with_prefix(double number) {
  struct Prefix {
    double scale;
    std::string_view letter;
  };
  static constexpr Prefix prefixes[] = {{1e9, "G"},  {1e6, "M"},  {1e3, "k"},  {1, ""},
                                        {1e-3, "m"}, {1e-6, "u"}, {1e-9, "n"}, {1e-12, "p"}};
  if (number == 0) return {"0", ""};
  for (const auto& p : prefixes) {
    // A small margin so that 0.001 reads as 1m, not 1000u, whatever the binary value.
    if (std::fabs(number) >= p.scale * (1 - 1e-9)) return {number_text(number / p.scale), p.letter};
  }
  return {number_text(number / 1e-12), "p"};
}

std::string_view unit_symbol(std::string_view unit) {
  if (unit == "ohm") return "ohm";
  if (unit == "f") return "F";
  if (unit == "h") return "H";
  if (unit == "hz") return "Hz";
  if (unit == "v") return "V";
  if (unit == "a") return "A";
  if (unit == "w") return "W";
  if (unit == "pct") return "%";
  return unit;
}

}  // namespace

ValueWanted read_value(std::string_view cell, Kind kind) {
  ValueWanted wanted;
  const std::string text = decimal_points(util::trim_unicode_space(cell));
  const std::string_view unit = defining_unit(kind);
  const bool reads_values = !unit.empty() || kind == Kind::Diode;
  std::vector<Amount> voltages;
  for (const std::string& piece : pieces_of(text, kind)) {
    if (auto package = chip_package(piece); package && wanted.package.empty()) {
      wanted.package = *package;
      continue;
    }
    if (auto d = dielectric_of(piece); !d.empty() && reads_values) {
      wanted.dielectric = d;
      continue;
    }
    auto amount = reads_values ? amount_of(piece, kind) : std::nullopt;
    if (!amount) {
      wanted.words.push_back(piece);
      continue;
    }
    if (amount->unit == unit && !wanted.value) {
      wanted.value = amount;
    } else if (amount->unit == "v") {
      voltages.push_back(*amount);
    } else if (amount->unit == "pct") {
      wanted.max_tolerance = amount;
    } else if (amount->unit == "w") {
      wanted.min_power = amount;
    } else if (amount->unit == "a" && unit != "a") {
      wanted.min_current = amount;
    }
  }
  if (!voltages.empty()) wanted.min_voltage = voltages.front();
  // A diode's lone voltage is what it is (a Zener's or a TVS's), not a rating.
  if (kind == Kind::Diode && !wanted.value && wanted.words.empty() && voltages.size() == 1) {
    wanted.value = voltages.front();
    wanted.min_voltage.reset();
  }
  if (kind == Kind::Diode && !wanted.value) {
    wanted.min_voltage.reset();
    wanted.min_current.reset();
  }
  return wanted;
}

std::string amount_text(const Amount& amount) {
  if (amount.unit == "pct") return number_text(amount.number) + "%";
  auto [mantissa, prefix] = with_prefix(amount.number);
  return mantissa + std::string(prefix) + std::string(unit_symbol(amount.unit));
}

std::string amount_label(const Amount& amount) {
  if (amount.unit == "pct") return number_text(amount.number) + " %";
  auto [mantissa, prefix] = with_prefix(amount.number);
  std::string symbol(unit_symbol(amount.unit));
  if (amount.unit == "ohm") symbol = "\u03A9";
  return mantissa + " " + (prefix == "u" ? std::string("\u00B5") : std::string(prefix)) + symbol;
}

std::string_view defining_parameter(Kind kind, std::string_view unit) {
  if (unit == "ohm" && defining_unit(kind) == "ohm") return "resistance";
  if (unit == "f") return "capacitance";
  if (unit == "h") return "inductance";
  if (unit == "hz") return "frequency";
  if (unit == "a" && kind == Kind::Fuse) return "current";
  return {};
}

std::string value_keyword(const ValueWanted& wanted, Kind kind, std::string_view package) {
  std::vector<std::string> words;
  if (wanted.value) {
    const std::string_view name = defining_parameter(kind, wanted.value->unit);
    words.push_back(std::string(name) + "=" + amount_text(*wanted.value));
    if (wanted.min_voltage) words.push_back("voltage>=" + amount_text(*wanted.min_voltage));
    if (wanted.max_tolerance) words.push_back("tolerance<=" + amount_text(*wanted.max_tolerance));
    if (wanted.min_power) words.push_back("power>=" + amount_text(*wanted.min_power));
    if (wanted.min_current) words.push_back("current>=" + amount_text(*wanted.min_current));
    if (!wanted.dielectric.empty()) words.push_back("dielectric=" + wanted.dielectric);
  } else {
    for (const auto& w : wanted.words) words.push_back(w);
  }
  if (words.empty()) return {};
  const std::string_view chosen = package.empty() ? std::string_view(wanted.package) : package;
  if (!chosen.empty()) words.emplace_back(chosen);
  return util::join(words, " ");
}

}  // namespace derevu::bom
