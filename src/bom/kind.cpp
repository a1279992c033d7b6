/*
 * Tells what kind of part a BOM line asks for and whether a catalogue part is of that kind, using
 * one table of kinds and one of designator prefixes. `line_kind` looks up the upper-cased letters
 * of the first designator in `prefixes`, then adjusts X and D lines by their value and footprint.
 * `kind_name`, `kind_categories` and `part_is_kind` read the kind's row from `kind_rows`.
 * `part_is_kind` and `not_a_part` compare lower-cased text, and `has_word` makes short words match
 * only as whole words. The only state is the table, built once.
 */
#include "bom/kind.hpp"

#include <algorithm>
#include <array>

#include "util/strings.hpp"

namespace derevu::bom {

namespace {

// One kind: its name, the category texts a search asks for, and the words a catalogue category
// of that kind holds (any of `accepted`, none of `refused`; compared in lower case).
struct KindRow {
  Kind kind;
  std::string_view name;
  // `kind_categories` hands these out as a span, so the strings must live as long as the static
  // table does.
  std::vector<std::string_view> ask;
  std::vector<std::string_view> accepted;
  std::vector<std::string_view> refused;
};

// A function-local static: it is built on the first call, initialised once even when several
// threads call at the same time, and kept for the life of the program. That is what lets
// `kind_categories` return views into it. `Kind::Any` comes first, so `row_of` can fall back to
// it.
const std::vector<KindRow>& kind_rows() {
  static const std::vector<KindRow> rows = {
      {Kind::Any, "any part", {}, {}, {}},
      {Kind::Resistor,
       "resistor",
       {"resistor"},
       {"resistor"},
       {"variable", "potentiometer", "thermistor", "varistor", "photo"}},
      {Kind::Potentiometer,
       "potentiometer",
       {"potentiometer", "variable resistor", "trimmer"},
       {"potentiometer", "variable resistor", "trimmer", "rheostat"},
       {"digital potentiometer"}},
      {Kind::Thermistor, "thermistor", {"thermistor"}, {"thermistor"}, {}},
      {Kind::Capacitor, "capacitor", {"capacitor"}, {"capacitor"}, {"switched capacitor"}},
      {Kind::Inductor, "inductor", {"inductor"}, {"inductor", "choke", "coil"}, {"driver"}},
      {Kind::FerriteBead, "ferrite bead", {"ferrite", "bead"}, {"ferrite", "bead"}, {"clamp"}},
      {Kind::Diode,
       "diode",
       {"diode", "tvs", "esd", "rectifier"},
       {"diode", "tvs", "esd", "rectifier", "zener", "schottky", "light emitting"},
       {"display", "driver", "laser"}},
      {Kind::Led,
       "LED",
       {"led", "light emitting"},
       {"led", "leds", "light emitting"},
       {"driver", "display", "segment", "matrix", "protection", "nixie"}},
      {Kind::Transistor,
       "transistor",
       {"transistor", "mosfet"},
       {"transistor", "mosfet", "bjt", "igbt", "jfet", "thyristor", "darlington"},
       {"optoisolator", "optocoupler", "photovoltaic", "driver"}},
      {Kind::Crystal,
       "crystal",
       {"crystal", "oscillator", "resonator"},
       {"crystal", "oscillator", "resonator"},
       {"voltage controlled oscillators (vco)", "liquid crystal"}},
      {Kind::Fuse, "fuse", {"fuse"}, {"fuse", "ptc"}, {"holder"}},
      {Kind::Switch,
       "switch",
       {"switch"},
       {"switch", "button"},
       {"analog", "distribution", "load", "rf switch", "signal switch", "hall", "thermostat", "multiplexer",
        "controller", "regulator", "converter"}},
      {Kind::Connector,
       "connector",
       {"connector", "header", "socket", "terminal"},
       {"connector", "header", "socket", "terminal", "jack", "plug", "ffc", "fpc", "wire to board"},
       {}},
      {Kind::Relay, "relay", {"relay"}, {"relay"}, {"driver"}},
      {Kind::Buzzer,
       "buzzer",
       {"buzzer", "speaker"},
       {"buzzer", "speaker", "sounder", "transducer"},
       {"driver", "amplifier"}},
      {Kind::Battery, "battery", {"batter"}, {"batter"}, {"charger", "management", "protection"}},
      {Kind::Transformer, "transformer", {"transformer"}, {"transformer"}, {"driver"}},
  };
  return rows;
}

const KindRow& row_of(Kind kind) {
  for (const auto& row : kind_rows()) {
    if (row.kind == kind) return row;
  }
  // A kind missing from the table gets the first row, the one for `Kind::Any`: it is named "any
  // part" and its category and word lists are all empty.
  return kind_rows().front();
}

// Designator prefixes, upper case, and the kind each names.
struct Prefix {
  std::string_view prefix;
  Kind kind;
};
// Each entry is compared with the whole prefix, not with its start. "RN3" takes "RN", while "RX1"
// matches no entry and stays `Kind::Any`. X is not listed; `line_kind` decides it from the value.
constexpr std::array<Prefix, 42> prefixes = {{
    {"R", Kind::Resistor},
    {"RN", Kind::Resistor},
    {"RA", Kind::Resistor},
    {"RR", Kind::Resistor},
    {"RV", Kind::Potentiometer},
    {"VR", Kind::Potentiometer},
    {"POT", Kind::Potentiometer},
    {"TH", Kind::Thermistor},
    {"RT", Kind::Thermistor},
    {"NTC", Kind::Thermistor},
    {"C", Kind::Capacitor},
    {"CP", Kind::Capacitor},
    {"L", Kind::Inductor},
    {"FB", Kind::FerriteBead},
    {"FL", Kind::FerriteBead},
    {"D", Kind::Diode},
    {"CR", Kind::Diode},
    {"DZ", Kind::Diode},
    {"ZD", Kind::Diode},
    {"TVS", Kind::Diode},
    {"LED", Kind::Led},
    {"DS", Kind::Led},
    {"Q", Kind::Transistor},
    {"Y", Kind::Crystal},
    {"XT", Kind::Crystal},
    {"XTAL", Kind::Crystal},
    {"F", Kind::Fuse},
    {"FU", Kind::Fuse},
    {"SW", Kind::Switch},
    {"S", Kind::Switch},
    {"BTN", Kind::Switch},
    {"J", Kind::Connector},
    {"P", Kind::Connector},
    {"CN", Kind::Connector},
    {"CON", Kind::Connector},
    {"JP", Kind::Connector},
    {"K", Kind::Relay},
    {"RL", Kind::Relay},
    {"BZ", Kind::Buzzer},
    {"LS", Kind::Buzzer},
    {"BT", Kind::Battery},
    {"T", Kind::Transformer},
}};

// The letters a designator starts with, in upper case ("r12" → "R", "LED3" → "LED").
std::string prefix_of(const BomLine& line) {
  std::string prefix;
  // With no designators the prefix is empty, which matches no entry, so the line is `Kind::Any`.
  if (line.designators.empty()) return prefix;
  for (char c : line.designators.front()) {
    c = util::lower_ascii(c);
    // Stops at the first character that is not a letter, so "R12" gives "R" and "Q1A" gives "Q". A
    // designator that starts with a digit gives an empty prefix.
    if (c < 'a' || c > 'z') break;
    prefix.push_back(static_cast<char>(c - 'a' + 'A'));
  }
  return prefix;
}

// Whether `text` (lower case) holds `word` as a word of its own (letters and digits around it
// end it).
bool has_word(std::string_view text, std::string_view word) {
  // After each hit the search moves on by one character, so a hit inside a longer word does not
  // end it. In "controlled led", the "led" at 7 follows an 'l' and is passed over. The one at 11
  // follows a space and ends the text, so the result is true.
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    // Only lower-case letters and digits count as part of a word, so callers must pass lower-cased
    // text. An underscore, dash or slash ends a word.
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    const bool starts = at == 0 || !alnum(text[at - 1]);
    const bool ends = at + word.size() == text.size() || !alnum(text[at + word.size()]);
    if (starts && ends) return true;
  }
  return false;
}

bool is_frequency(std::string_view value) {
  // Any "hz" counts, whatever its case: "16MHz" and "32.768kHz" are both frequencies.
  const std::string v = util::lower_ascii(value);
  return v.find("hz") != std::string::npos;
}

}  // namespace

std::string_view kind_name(Kind kind) { return row_of(kind).name; }

Kind line_kind(const BomLine& line) {
  const std::string prefix = prefix_of(line);
  Kind kind = Kind::Any;
  // Keeps the last matching entry. Since each prefix text appears once, at most one entry matches.
  for (const auto& p : prefixes) {
    if (p.prefix == prefix) kind = p.kind;
  }
  // An X is a crystal only when its value is a frequency. "X1" valued "16MHz" becomes a crystal,
  // while "X1" valued "USB" stays `Kind::Any`.
  if (prefix == "X" && is_frequency(line.value)) kind = Kind::Crystal;
  // Only a line already read as a diode is checked. The footprint may contain "led" anywhere, as
  // in "LED_SMD:LED_0805". The value must hold it as a whole word, so "LED red" makes D1 an LED
  // and "controlled" does not.
  if (kind == Kind::Diode) {
    const std::string footprint = util::lower_ascii(line.footprint);
    const std::string value = util::lower_ascii(line.value);
    if (footprint.find("led") != std::string::npos || has_word(value, "led")) kind = Kind::Led;
  }
  return kind;
}

// Empty for `Kind::Any`, whose row asks for no category.
std::span<const std::string_view> kind_categories(Kind kind) { return row_of(kind).ask; }

bool part_is_kind(Kind kind, std::string_view category, std::string_view subcategory) {
  // Every part is of kind Any, so no text is compared.
  if (kind == Kind::Any) return true;
  const KindRow& row = row_of(kind);
  // Refused words are looked for in the category and subcategory together, joined by " / ".
  const std::string names = util::lower_ascii(std::string(category) + " / " + std::string(subcategory));
  auto holds = [&](std::string_view word) {
    // Short words ("led", "esd", "tvs") must stand alone: "led" is inside "controlled".
    return word.size() <= 3 ? has_word(names, word) : names.find(word) != std::string::npos;
  };
  // A refused word rejects the part even when an accepted word is also present. For `Kind::Led`, a
  // subcategory "LED Drivers" is refused for "driver" before "led" is ever looked at.
  if (std::any_of(row.refused.begin(), row.refused.end(), holds)) return false;
  // The subcategory decides where there is one: umbrella categories hold kinds they are not
  // ("Optocoupler/LED/… / Phototransistors", "TVS/Fuse/… / Resettable Fuses", "Inductors, Coils,
  // Chokes / Pulse Transformers").
  const std::string own = subcategory.empty() ? names : util::lower_ascii(subcategory);
  // Example: `Kind::Led` with category "Optocouplers/LED" and subcategory "Phototransistors". No
  // refused word is present. Only "phototransistors" is searched for accepted words, and it holds
  // none, so the result is false. Had the subcategory been empty, the category's standalone "led"
  // would have matched.
  return std::any_of(row.accepted.begin(), row.accepted.end(), [&](std::string_view word) {
    return word.size() <= 3 ? has_word(own, word) : own.find(word) != std::string::npos;
  });
}

std::optional<std::string> not_a_part(const BomLine& line) {
  const std::string prefix = prefix_of(line);
  const std::string footprint = util::lower_ascii(line.footprint);
  const std::string value = util::lower_ascii(line.value);
  // A space joins the two, so the end of the footprint and the start of the value cannot run
  // together into one match.
  const std::string both = footprint + " " + value;
  auto in = [&](std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; };
  // The checks run in this order and the first hit gives the reason. A line with "fiducial" in its
  // value and a MountingHole footprint is reported as a mounting hole. A bare H, MH or HOLE prefix
  // counts only when "hole" also appears in the footprint or value.
  if (in(both, "mountinghole") || in(footprint, "mounting_hole") ||
      ((prefix == "H" || prefix == "MH" || prefix == "HOLE") && in(both, "hole"))) {
    return "a mounting hole";
  }
  if (in(both, "fiducial") || prefix == "FID") return "a fiducial";
  if (in(both, "nettie") || in(both, "net_tie") || prefix == "NT") return "a net tie";
  // Only the footprint marks a solder jumper. A JP prefix on its own is read as a connector by
  // `line_kind`.
  if (in(footprint, "solderjumper") || in(footprint, "solder_jumper")) return "a solder jumper";
  if (prefix == "LOGO" || footprint.starts_with("symbol:") || in(footprint, "logo") || in(footprint, "oshw") ||
      in(footprint, "creative_commons") || has_word(value, "logo")) {
    return "a logo";
  }
  // A test point whose footprint names Keystone or Harwin falls through to the final nullopt, so
  // it stays a part to place.
  if (prefix == "TP" || footprint.starts_with("testpoint:") || in(value, "testpoint")) {
    // A test point that is a part of its own names its maker in the footprint.
    if (!in(footprint, "keystone") && !in(footprint, "harwin")) return "a test pad";
  }
  return std::nullopt;
}

}  // namespace derevu::bom
