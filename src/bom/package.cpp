#include "bom/package.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "util/strings.hpp"

namespace derevu::bom {

namespace {

// Imperial size codes of chip resistors, capacitors, inductors and LEDs.
constexpr std::array<std::string_view, 13> chip_codes = {"01005", "0201", "0402", "0603", "0805", "1008", "1206",
                                                         "1210",  "1806", "1812", "2010", "2220", "2512"};

// Package families whose names footprints carry ("SOT-23-5", "QFN-32-1EP", "D_SMA").
constexpr std::array<std::string_view, 45> families = {
    "SOT",   "SOD",  "SOIC", "SOP",  "SSOP",  "TSSOP", "MSOP",  "HTSSOP", "QSOP", "VSSOP", "TSOP", "QFN",
    "DFN",   "VQFN", "WQFN", "UQFN", "HVQFN", "TQFN",  "UDFN",  "SON",    "WSON", "VSON",  "USON", "LQFP",
    "TQFP",  "QFP",  "BGA",  "LGA",  "TO",    "DIP",   "PDIP",  "SIP",    "SMA",  "SMB",   "SMC",  "DPAK",
    "D2PAK", "MELF", "SC",   "TSOT", "PLCC",  "SOJ",   "WLCSP", "HSOP",   "TDFN"};

// Metric size codes of chip parts (IPC-7351 and "…Metric" footprints name these) and the imperial
// code catalogues use for each: "1005" is an 0402.
struct MetricCode {
  std::string_view metric;
  std::string_view imperial;
};
constexpr std::array<MetricCode, 12> metric_codes = {{{"1005", "0402"},
                                                      {"1608", "0603"},
                                                      {"2012", "0805"},
                                                      {"2520", "1008"},
                                                      {"3216", "1206"},
                                                      {"3225", "1210"},
                                                      {"4516", "1806"},
                                                      {"4532", "1812"},
                                                      {"5025", "2010"},
                                                      {"5750", "2220"},
                                                      {"6332", "2512"},
                                                      {"0402", "01005"}}};

// IPC-7351 land pattern names of chip parts: the kind ("RESC", "CAPC", "CAPCP", "INDC", "DIOC",
// "LEDC", "FUSC") before the metric size and "X" and the height ("CAPC1005X55N").
constexpr std::array<std::string_view, 12> ipc_chip_kinds = {"RESC", "RESM", "CAPC", "CAPCP", "CAPM", "INDC",
                                                             "INDM", "DIOC", "DIOM", "LEDC",  "LEDM", "FUSC"};

// IPC-7351 families of through-hole and moulded parts that name no catalogue package
// ("CAPPRB254-500X840": a radial electrolytic): the name is no package to search for.
constexpr std::array<std::string_view, 8> ipc_unmapped = {"CAPAE", "CAPPR", "CAPPA", "CAPRR",
                                                          "RESAD", "DIOAD", "INDAD", "INDPR"};

// IPC-7351 names of leaded packages: family, pitch ("127P"), body sizes and "-8N", the pin count.
constexpr std::array<std::string_view, 6> ipc_leaded = {"SOIC", "SOP", "SSOP", "TSSOP", "MSOP", "SOT"};

// Kind prefixes of chip footprints written together with the size ("R0603", "LED0805").
constexpr std::array<std::string_view, 7> chip_kinds = {"R", "C", "L", "D", "F", "FB", "LED"};

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_chip_code(std::string_view s) {
  for (auto code : chip_codes) {
    if (s == code) return true;
  }
  return false;
}

// The imperial code of a metric size code that is not itself an imperial one ("1005" → "0402").
std::optional<std::string> imperial_of_metric(std::string_view code) {
  if (is_chip_code(code)) return std::nullopt;
  for (const auto& m : metric_codes) {
    if (m.metric == code) return std::string(m.imperial);
  }
  return std::nullopt;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A chip package from an IPC-7351 name: "CAPC1005X55N" → "0402", "RESC3216X65N" → "1206".
std::optional<std::string> ipc_chip(std::string_view token) {
  const std::string t = upper(token);
  for (auto kind : ipc_chip_kinds) {
    if (!t.starts_with(kind)) continue;
    std::string_view rest = std::string_view(t).substr(kind.size());
    if (rest.size() < 6 || !all_digits(rest.substr(0, 4)) || rest[4] != 'X') continue;
    if (auto imperial = imperial_of_metric(rest.substr(0, 4))) return imperial;
    if (is_chip_code(rest.substr(0, 4))) return std::string(rest.substr(0, 4));
  }
  return std::nullopt;
}

// A leaded package from an IPC-7351 name: "SOIC127P600X175-8N" → "SOIC-8"; a SOT of 0.95 mm pitch
// is a SOT-23 ("SOT95P280X145-5N" → "SOT-23-5"), of 2.3 mm a SOT-223.
std::optional<std::string> ipc_leaded_package(std::string_view token) {
  const std::string t = upper(token);
  for (auto family : ipc_leaded) {
    if (!t.starts_with(family)) continue;
    std::string_view rest = std::string_view(t).substr(family.size());
    const std::size_t p = rest.find('P');
    const std::size_t dash = rest.rfind('-');
    if (p == std::string_view::npos || p == 0 || !all_digits(rest.substr(0, p)) || dash == std::string_view::npos) {
      continue;
    }
    std::string_view pins = rest.substr(dash + 1);
    if (pins.ends_with('N') || pins.ends_with('M') || pins.ends_with('L')) pins.remove_suffix(1);
    if (!all_digits(pins)) continue;
    if (family != "SOT") return std::string(family) + "-" + std::string(pins);
    const std::string_view pitch = rest.substr(0, p);
    if (pitch == "95") return pins == "3" ? std::string("SOT-23") : "SOT-23-" + std::string(pins);
    if (pitch == "230") return std::string("SOT-223");
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find(sep, start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) parts.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The chip size a token names: "0603", "R0603", "LED0805", or a crystal's "3225-4Pin" → "3225".
std::optional<std::string> chip_size(std::string_view token) {
  if (is_chip_code(token)) return std::string(token);
  const std::string t = upper(token);
  for (auto kind : chip_kinds) {
    if (t.starts_with(kind) && is_chip_code(std::string_view(token).substr(kind.size()))) {
      return std::string(token.substr(kind.size()));
    }
  }
  if (token.size() > 5 && token[4] == '-' && t.ends_with("PIN") && is_digit(token[0]) && is_digit(token[1]) &&
      is_digit(token[2]) && is_digit(token[3])) {
    return std::string(token.substr(0, 4));
  }
  return std::nullopt;
}

// "SOT-23-5", "SOIC-8", "QFN-32-1EP" → the token without an exposed-pad suffix; nothing when the
// token is not a package of a known family.
std::optional<std::string> family_package(std::string_view token) {
  const std::string t = upper(token);
  for (auto family : families) {
    if (!t.starts_with(family)) continue;
    std::string_view rest = std::string_view(t).substr(family.size());
    if (!rest.empty() && rest.front() != '-' && !is_digit(rest.front())) continue;
    std::string out(token);
    // "QFN-32-1EP" and "DFN-8-1EP" name the pad, not a different package.
    if (auto dash = out.rfind('-'); dash != std::string::npos && dash > family.size()) {
      std::string tail = upper(std::string_view(out).substr(dash + 1));
      if (tail.ends_with("EP") && tail.find_first_not_of("0123456789") == tail.size() - 2) out.resize(dash);
    }
    return out;
  }
  return std::nullopt;
}

std::string package_key(std::string_view package) {
  // A bracket or an underscore starts the body size: "LQFP-48(7x7)", "SOIC-8_3.9x4.9mm".
  if (auto cut = package.find_first_of("(_"); cut != std::string_view::npos && cut > 0)
    package = package.substr(0, cut);
  while (!package.empty() && (package.back() == ' ' || package.back() == '-')) package.remove_suffix(1);
  // "QFN-32-EP", "DFN-8-1EP" and "SOT-23-3L" name the same packages as "QFN-32", "DFN-8", "SOT-23-3".
  for (std::string_view tail : {"-1EP", "-EP", "EP", "L"}) {
    if (package.size() > tail.size() + 1 && package.ends_with(tail) &&
        is_digit(package[package.size() - tail.size() - 1])) {
      package.remove_suffix(tail.size());
      break;
    }
  }
  std::string key;
  for (char c : package) {
    if (c >= 'A' && c <= 'Z') key.push_back(static_cast<char>(c - 'A' + 'a'));
    if ((c >= 'a' && c <= 'z') || is_digit(c)) key.push_back(c);
  }
  if (key.starts_with("sop")) key = "soic" + key.substr(3);
  // A SOT or TO package is three-pin unless it says otherwise: "SOT-23-3" is "SOT-23".
  if ((key.starts_with("sot") || key.starts_with("to")) && package.ends_with("-3") && key.size() > 4) key.pop_back();
  return key;
}

// Letters and digits of `package` in lower case, all of it ("0402_x4" → "0402x4").
std::string package_key_raw(std::string_view package) { return util::alnum_key(package); }

// A crystal's or oscillator's body in millimetres as the catalogue's size code: "2.5x2mm" → "2520",
// "3.2x2.5mm" → "3225" (the package names "SMD2520-4P", "SMD3225-4P").
std::optional<std::string> crystal_size(std::string_view token) {
  if (!token.ends_with("mm")) return std::nullopt;
  token.remove_suffix(2);
  const auto x = token.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto tenths = [](std::string_view n) -> std::optional<int> {
    const auto dot = n.find('.');
    std::string_view whole = n.substr(0, dot), fraction = dot == std::string_view::npos ? "" : n.substr(dot + 1);
    if (whole.size() != 1 || !is_digit(whole[0]) || fraction.size() > 1 ||
        (fraction.size() == 1 && !is_digit(fraction[0]))) {
      return std::nullopt;
    }
    return (whole[0] - '0') * 10 + (fraction.empty() ? 0 : fraction[0] - '0');
  };
  auto length = tenths(token.substr(0, x)), width = tenths(token.substr(x + 1));
  if (!length || !width) return std::nullopt;
  return std::to_string(*length / 10) + std::to_string(*length % 10) + std::to_string(*width / 10) +
         std::to_string(*width % 10);
}

}  // namespace

std::string package_from_footprint(std::string_view footprint) {
  while (!footprint.empty() && footprint.front() == ' ') footprint.remove_prefix(1);
  while (!footprint.empty() && footprint.back() == ' ') footprint.remove_suffix(1);
  if (auto colon = footprint.rfind(':'); colon != std::string_view::npos) footprint = footprint.substr(colon + 1);
  if (footprint.empty()) return {};
  const std::string name = upper(footprint);
  for (auto family : ipc_unmapped) {
    if (name.starts_with(family)) return {};
  }
  const auto tokens = split(footprint, '_');
  for (auto token : tokens) {
    if (auto size = chip_size(token)) return *size;
  }
  for (auto token : tokens) {
    if (auto size = ipc_chip(token)) return *size;
    if (auto package = ipc_leaded_package(token)) return *package;
  }
  // A metric size beside a kind letter: libraries name chips "1005_C", "R_1005_C", "2012_C".
  const bool chip_kind = std::any_of(tokens.begin(), tokens.end(), [](std::string_view t) {
    const std::string u = upper(t);
    return std::find(chip_kinds.begin(), chip_kinds.end(), u) != chip_kinds.end();
  });
  if (chip_kind) {
    for (auto token : tokens) {
      if (auto size = imperial_of_metric(token)) return *size;
    }
  }
  for (auto token : tokens) {
    if (auto package = family_package(token)) return *package;
  }
  if (name.starts_with("CRYSTAL") || name.starts_with("OSCILLATOR")) {
    for (auto token : tokens) {
      if (auto size = crystal_size(token)) return *size;
    }
  }
  // A footprint without parts ("SOT-223", "HC-49S", "SMD,6.3x7.7mm") is taken as the package.
  if (footprint.find('_') == std::string_view::npos) return std::string(footprint);
  return {};
}

PackageFit package_fit(std::string_view wanted, std::string_view offered) {
  const std::string a = package_key(wanted), b = package_key(offered);
  if (a.empty() || b.empty()) return PackageFit::Other;
  // An array of chips ("0402_x4", "0603x4") is another package than the chip, although its name
  // cut at the underscore is the chip's.
  auto digits = [](const std::string& k) { return k.find_first_not_of("0123456789") == std::string::npos; };
  auto array = [&](const std::string& k) {
    const auto x = k.find('x');
    return x != std::string::npos && x + 1 < k.size() && is_chip_code(k.substr(0, x)) && digits(k.substr(x + 1));
  };
  if (array(package_key_raw(wanted)) != array(package_key_raw(offered))) return PackageFit::Other;
  if (a == b) return PackageFit::Same;
  // Only a bare size code may sit inside a longer name ("3225" in "SMD3225-4P"); "SOT-23" inside
  // "SOT-23-5" is another package.
  if ((digits(a) && b.find(a) != std::string::npos) || (digits(b) && a.find(b) != std::string::npos)) {
    return PackageFit::Similar;
  }
  return PackageFit::Other;
}

}  // namespace derevu::bom
