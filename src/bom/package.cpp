#include "bom/package.hpp"

#include <array>
#include <optional>
#include <vector>

namespace derevu::bom {

namespace {

// Imperial size codes of chip resistors, capacitors, inductors and LEDs.
constexpr std::array<std::string_view, 13> chip_codes = {"01005", "0201", "0402", "0603", "0805", "1008", "1206",
                                                         "1210",  "1806", "1812", "2010", "2220", "2512"};

// Package families whose names footprints carry ("SOT-23-5", "QFN-32-1EP", "D_SMA").
constexpr std::array<std::string_view, 44> families = {
    "SOT",  "SOD",  "SOIC", "SOP",   "SSOP", "TSSOP", "MSOP", "HTSSOP", "QSOP", "VSSOP", "TSOP",
    "QFN",  "DFN",  "VQFN", "WQFN",  "UQFN", "HVQFN", "TQFN", "UDFN",   "SON",  "WSON",  "VSON",
    "USON", "LQFP", "TQFP", "QFP",   "BGA",  "LGA",   "TO",   "DIP",    "PDIP", "SIP",   "SMA",
    "SMB",  "SMC",  "DPAK", "D2PAK", "MELF", "SC",    "TSOT", "PLCC",   "SOJ",  "WLCSP", "HSOP"};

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
  if (auto paren = package.find('('); paren != std::string_view::npos) package = package.substr(0, paren);
  while (!package.empty() && (package.back() == ' ' || package.back() == '-')) package.remove_suffix(1);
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

}  // namespace

std::string package_from_footprint(std::string_view footprint) {
  while (!footprint.empty() && footprint.front() == ' ') footprint.remove_prefix(1);
  while (!footprint.empty() && footprint.back() == ' ') footprint.remove_suffix(1);
  if (auto colon = footprint.rfind(':'); colon != std::string_view::npos) footprint = footprint.substr(colon + 1);
  if (footprint.empty()) return {};
  const auto tokens = split(footprint, '_');
  for (auto token : tokens) {
    if (auto size = chip_size(token)) return *size;
  }
  for (auto token : tokens) {
    if (auto package = family_package(token)) return *package;
  }
  // A footprint without parts ("SOT-223", "HC-49S", "SMD,6.3x7.7mm") is taken as the package.
  if (footprint.find('_') == std::string_view::npos) return std::string(footprint);
  return {};
}

PackageFit package_fit(std::string_view wanted, std::string_view offered) {
  const std::string a = package_key(wanted), b = package_key(offered);
  if (a.empty() || b.empty()) return PackageFit::Other;
  if (a == b) return PackageFit::Same;
  // Only a bare size code may sit inside a longer name ("3225" in "SMD3225-4P"); "SOT-23" inside
  // "SOT-23-5" is another package.
  auto digits = [](const std::string& k) { return k.find_first_not_of("0123456789") == std::string::npos; };
  if ((digits(a) && b.find(a) != std::string::npos) || (digits(b) && a.find(b) != std::string::npos)) {
    return PackageFit::Similar;
  }
  return PackageFit::Other;
}

}  // namespace derevu::bom
