// What a BOM line asks for: its kind, its value read as parameters, the keyword that asks the
// backend for exactly that, the lines that are no part, and how a catalogue part differs from it.
#include <gtest/gtest.h>

#include <cmath>

#include "bom/kind.hpp"
#include "bom/value.hpp"
#include "bom/verify.hpp"

namespace derevu::bom {
namespace {

// Builds a BomLine with one designator and a quantity of one. Value and footprint default to
// empty, so each kind or not-a-part case passes only the fields it needs.
BomLine kind_line(std::string designator, std::string value = "", std::string footprint = "") {
  BomLine l;
  l.designators = {std::move(designator)};
  l.value = std::move(value);
  l.footprint = std::move(footprint);
  l.quantity = 1;
  return l;
}

// line_kind reads the designator's letter prefix without regard to case ("r3" is a Resistor), and
// the value or footprint can settle a shared prefix. D2 with an LED footprint and D3 with
// "GREEN-LED" are LEDs, while D1 stays a Diode. X1 with "20MHz" is a Crystal, but X2 with "DB9" is
// Any. U and IC prefixes give Any, and so does a line with no designator.
TEST(BomKind, TheDesignatorSaysTheKind) {
  struct Case {
    const char* designator;
    const char* value;
    const char* footprint;
    Kind kind;
  } cases[] = {
      {"R12", "10k", "", Kind::Resistor},
      {"r3", "10k", "", Kind::Resistor},
      {"RN1", "4x10k", "", Kind::Resistor},
      {"RV1", "10k", "", Kind::Potentiometer},
      {"C1", "100n", "", Kind::Capacitor},
      {"L1", "2.2uH", "", Kind::Inductor},
      {"FB1", "600R@100MHz", "", Kind::FerriteBead},
      {"D1", "1N4148", "Diode_SMD:D_SOD-123", Kind::Diode},
      {"D2", "Red", "LED_SMD:LED_0603_1608Metric", Kind::Led},
      {"D3", "GREEN-LED", "", Kind::Led},
      {"LED1", "Red", "", Kind::Led},
      {"Q1", "AO3400A", "", Kind::Transistor},
      {"U1", "LM358", "", Kind::Any},
      {"IC1", "TL072CD", "", Kind::Any},
      {"Y1", "12MHz", "", Kind::Crystal},
      {"X1", "20MHz", "", Kind::Crystal},
      {"X2", "DB9", "", Kind::Any},  // an X is a connector in some conventions
      {"F1", "350mA", "", Kind::Fuse},
      {"SW1", "SW_Push", "", Kind::Switch},
      {"J1", "USB_C", "", Kind::Connector},
      {"P2", "OUT", "", Kind::Connector},
      {"K1", "G5V-1", "", Kind::Relay},
      {"BZ1", "Buzzer", "", Kind::Buzzer},
      {"", "10k", "", Kind::Any},
  };
  for (const auto& c : cases) {
    BomLine l = kind_line(c.designator, c.value, c.footprint);
    // kind_line always stores one designator. The empty-designator row clears the list, so it
    // tests a line with no designators rather than one empty string.
    if (std::string(c.designator).empty()) l.designators.clear();
    // Streams the designator and value so that a failure names its row.
    EXPECT_EQ(line_kind(l), c.kind) << c.designator << " " << c.value;
  }
}

// part_is_kind matches a catalogue category and subcategory against a kind, and the category alone
// does not settle it. "Resistors / Potentiometers, Variable Resistors" is not a Resistor. Under
// umbrella categories such as the optocoupler/LED one, only the subcategory decides. Kind::Any
// accepts the logic row, and an empty subcategory under "Capacitors" still counts as a capacitor.
TEST(BomKind, ACataloguePartIsOfAKindByItsCategories) {
  struct Case {
    Kind kind;
    const char* category;
    const char* subcategory;
    bool is;
  } cases[] = {
      {Kind::Resistor, "Resistors", "Chip Resistor - Surface Mount", true},
      {Kind::Resistor, "Resistors", "Potentiometers, Variable Resistors", false},
      {Kind::Resistor, "Sensors", "NTC Thermistors", false},
      {Kind::Resistor, "Capacitors", "Multilayer Ceramic Capacitors MLCC - SMD/SMT", false},
      {Kind::Resistor, "Audio Components/Vibration Motors", "Buzzers", false},
      {Kind::Capacitor, "Capacitors", "Multilayer Ceramic Capacitors MLCC - SMD/SMT", true},
      {Kind::Capacitor, "Bead/Filter/EMI Optimization", "Switched Capacitor Filters", false},
      {Kind::Connector, "Connectors", "Screw Terminal Blocks", true},
      {Kind::Connector, "Logic", "Shift Registers", false},
      {Kind::Led, "Optoelectronics", "LED Indication - Discrete", true},
      {Kind::Led, "LED Drivers", "LED Drivers", false},
      {Kind::Led, "Crystal Oscillator/Oscillator/Resonator", "Voltage-Controlled Crystal Oscillators (VCXOs)", false},
      {Kind::Diode, "Circuit Protection", "ESD And Surge Protection (TVS/ESD)", true},
      {Kind::Diode, "Diodes", "Zener Diodes", true},
      {Kind::Diode, "Display Screen", "Organic Light Emitting Diode Display Screen", false},
      {Kind::Transistor, "Transistors/Thyristors", "Bipolar (BJT)", true},
      {Kind::Transistor, "Optoisolators", "Transistor, Photovoltaic Output Optoisolators", false},
      {Kind::Crystal, "Crystals, Oscillators, Resonators", "Crystals", true},
      {Kind::Fuse, "Circuit Protection", "Resettable Fuses", true},
      {Kind::Switch, "Key/Switch", "Tactile Switches", true},
      {Kind::Switch, "Power Management (PMIC)", "Power Distribution Switches", false},
      {Kind::FerriteBead, "Filters", "Ferrite Beads", true},
      {Kind::Any, "Logic", "Shift Registers", true},
      // Umbrella categories: the subcategory says what the part is.
      {Kind::Led, "Optocoupler/LED/Digital Tube/Photoelectric Device", "Phototransistors", false},
      {Kind::Led, "Optocoupler/LED/Digital Tube/Photoelectric Device", "Light Emitting Diodes (LED)", true},
      {Kind::Diode, "TVS/Fuse/Board Level Protection", "Resettable Fuses", false},
      {Kind::Inductor, "Inductors, Coils, Chokes", "Pulse Transformers", false},
      {Kind::Switch, "Pushbutton Switches & Relays", "Relays", false},
      {Kind::Capacitor, "Capacitors", "", true},
  };
  // kind_name gives the failure message a readable kind, followed by the category pair tried.
  for (const auto& c : cases) {
    EXPECT_EQ(part_is_kind(c.kind, c.category, c.subcategory), c.is)
        << kind_name(c.kind) << ": " << c.category << " / " << c.subcategory;
  }
}

// not_a_part returns a reason string for a board feature and nothing for a part. Value and
// footprint both take part in the decision. "Strap" on a plain-hole footprint is a mounting hole,
// but MH2 with only its designator is a part. TP3, with a test-point footprint but the value
// "5000", is a part too, so the footprint library alone does not make a test pad. H3's heatsink is
// a part despite its H prefix.
TEST(BomKind, LinesThatAreNoPart) {
  struct Case {
    const char* designator;
    const char* value;
    const char* footprint;
    const char* reason;  // nullptr: a part
  } cases[] = {
      {"H1", "MountingHole", "MountingHole:MountingHole_3.2mm_M3", "a mounting hole"},
      {"H1", "Strap", "footprints:Plain_Hole_3mm", "a mounting hole"},
      {"MH2", "", "", nullptr},  // says nothing of a hole
      {"LOGO1", "Logo", "footprints:Creative_Commons_CC_Mask", "a logo"},
      {"G1", "OSHW", "Symbol:OSHW-Logo_7.5x8mm_SilkScreen", "a logo"},
      {"FID1", "Fiducial", "Fiducial:Fiducial_1mm_Mask2mm", "a fiducial"},
      {"TP1", "TestPoint", "TestPoint:TestPoint_Pad_D2.0mm", "a test pad"},
      {"TP2", "TP", "", "a test pad"},
      {"TP3", "5000", "TestPoint:TestPoint_Keystone_5000-5004_Miniature", nullptr},
      {"NT1", "Net-Tie_2", "NetTie:NetTie-2_SMD_Pad0.5mm", "a net tie"},
      {"JP1", "Jumper", "Jumper:SolderJumper-2_P1.3mm_Open_Pad1.0x1.5mm", "a solder jumper"},
      {"R1", "10k", "Resistor_SMD:R_0603_1608Metric", nullptr},
      {"H3", "Heatsink", "Heatsink:Heatsink_35x26mm", nullptr},
  };
  for (const auto& c : cases) {
    auto reason = not_a_part(kind_line(c.designator, c.value, c.footprint));
    if (c.reason == nullptr) {
      // gtest evaluates the streamed message only when the expectation fails, so *reason is
      // dereferenced only when a reason is present.
      EXPECT_FALSE(reason) << c.designator << " " << *reason;
    } else {
      // value_or turns a missing reason into "(a part)", so a failure shows that text instead of
      // an empty optional.
      EXPECT_EQ(reason.value_or("(a part)"), c.reason) << c.designator;
    }
  }
}

// Amounts compared with a relative margin: they are products of decimal digits.
bool near(std::optional<Amount> a, double number, std::string_view unit) {
  // Requires the same unit and a number within a relative margin of 1e-12 plus an absolute 1e-18.
  // The absolute term lets a 0 ohm value match exactly zero. For 4.7e-6 F the allowed gap is
  // 4.7e-18 + 1e-18, which is far above rounding error. An empty optional never matches.
  return a && a->unit == unit && std::fabs(a->number - number) <= 1e-12 * std::fabs(number) + 1e-18;
}

// read_value turns a value cell and a kind into a ValueWanted. It holds the main amount in a base
// unit (ohm, f, h, hz, a, v), an optional minimum voltage, a maximum tolerance in pct, a minimum
// power, a dielectric and a package. The rows show comma decimals ("2,2K"), R as the decimal point
// ("4R7"), a trailing R as the unit ("100kR") and the micro sign. Underscore-joined codes give the
// package as well ("R1206_..." yields 1206). NP0 comes back as C0G, and a bare "47" on a capacitor
// or "22OnF" is not understood.
TEST(BomValue, ValueCellsAsParameters) {
  struct Case {
    const char* cell;
    Kind kind;
    double value;  // NAN: none
    const char* unit;
    double volts, tolerance, watts;  // 0: none
    // The last two fields hold the expected dielectric and package strings, where empty means none
    // was read.
    const char* dielectric;
    const char* package;
  } cases[] = {
      {"10k", Kind::Resistor, 1e4, "ohm", 0, 0, 0, "", ""},
      {"2,2K", Kind::Resistor, 2200, "ohm", 0, 0, 0, "", ""},
      {"5,1K", Kind::Resistor, 5100, "ohm", 0, 0, 0, "", ""},
      {"4R7", Kind::Resistor, 4.7, "ohm", 0, 0, 0, "", ""},
      {"4k7", Kind::Resistor, 4700, "ohm", 0, 0, 0, "", ""},
      {"470", Kind::Resistor, 470, "ohm", 0, 0, 0, "", ""},
      {"100kR", Kind::Resistor, 1e5, "ohm", 0, 0, 0, "", ""},
      {"0R", Kind::Resistor, 0, "ohm", 0, 0, 0, "", ""},
      {"10k 1%", Kind::Resistor, 1e4, "ohm", 0, 1, 0, "", ""},
      {"R1206_10K_1%_0.25W_100PPM", Kind::Resistor, 1e4, "ohm", 0, 1, 0.25, "", "1206"},
      {"4,7uF", Kind::Capacitor, 4.7e-6, "f", 0, 0, 0, "", ""},
      {"1uF/25V", Kind::Capacitor, 1e-6, "f", 25, 0, 0, "", ""},
      {"22uF/25V", Kind::Capacitor, 22e-6, "f", 25, 0, 0, "", ""},
      {"100n 50V X7R", Kind::Capacitor, 1e-7, "f", 50, 0, 0, "X7R", ""},
      {"0.1uF 100V", Kind::Capacitor, 1e-7, "f", 100, 0, 0, "", ""},
      {"100\u00B5F", Kind::Capacitor, 1e-4, "f", 0, 0, 0, "", ""},
      {"CC1206_100NF_50V_10%_X7R", Kind::Capacitor, 1e-7, "f", 50, 10, 0, "X7R", "1206"},
      {"10p NP0", Kind::Capacitor, 1e-11, "f", 0, 0, 0, "C0G", ""},
      {"47", Kind::Capacitor, NAN, "", 0, 0, 0, "", ""},  // 47 what?
      {"22OnF", Kind::Capacitor, NAN, "", 0, 0, 0, "", ""},
      {"2.2uH", Kind::Inductor, 2.2e-6, "h", 0, 0, 0, "", ""},
      {"12MHz 50ppm 16-20pF", Kind::Crystal, 12e6, "hz", 0, 0, 0, "", ""},
      {"32.768KHz", Kind::Crystal, 32768, "hz", 0, 0, 0, "", ""},
      {"350mA", Kind::Fuse, 0.35, "a", 0, 0, 0, "", ""},
      {"5V", Kind::Diode, 5, "v", 0, 0, 0, "", ""},
      {"TVS", Kind::Diode, NAN, "", 0, 0, 0, "", ""},
      {"Red", Kind::Led, NAN, "", 0, 0, 0, "", ""},
      {"LM358", Kind::Any, NAN, "", 0, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    const ValueWanted wanted = read_value(c.cell, c.kind);
    // NAN rows check only that the cell was not understood. The other rows check the amount and
    // unit through near.
    if (std::isnan(c.value)) {
      EXPECT_FALSE(wanted.understood());
    } else {
      // On failure, shows the parsed number, or -1 when no amount was read.
      EXPECT_TRUE(near(wanted.value, c.value, c.unit)) << (wanted.value ? wanted.value->number : -1);
    }
    // Each optional must be present exactly when the row gives a positive number, so a stray
    // rating also fails. "12MHz 50ppm 16-20pF" must yield no voltage, and "100PPM" in the resistor
    // code must yield no extra tolerance.
    EXPECT_EQ(wanted.min_voltage.has_value(), c.volts > 0);
    if (c.volts > 0) {
      EXPECT_TRUE(near(wanted.min_voltage, c.volts, "v"));
    }
    EXPECT_EQ(wanted.max_tolerance.has_value(), c.tolerance > 0);
    if (c.tolerance > 0) {
      EXPECT_TRUE(near(wanted.max_tolerance, c.tolerance, "pct"));
    }
    EXPECT_EQ(wanted.min_power.has_value(), c.watts > 0);
    if (c.watts > 0) {
      EXPECT_TRUE(near(wanted.min_power, c.watts, "w"));
    }
    // Dielectric and package compare as plain strings, with empty meaning nothing was read.
    EXPECT_EQ(wanted.dielectric, c.dielectric);
    EXPECT_EQ(wanted.package, c.package);
  }
}

// value_keyword renders the wanted value as the backend's keyword. It writes name=amount with an
// SI prefix, then voltage>=, tolerance<= and power>= (250mW from 0.25W), then dielectric=, then
// the package. With an empty package argument, the package read from the cell (1206) is used. A
// diode voltage comes out as "=5V" with no name. Unread values such as "Red" and "OUT" pass
// through ahead of the package, and an empty cell gives an empty keyword even when a package is
// given.
TEST(BomValue, TheKeywordAsksForTheValueAsComparisons) {
  struct Case {
    const char* cell;
    Kind kind;
    const char* package;
    const char* keyword;
  } cases[] = {
      {"10k", Kind::Resistor, "0402", "resistance=10kohm 0402"},
      {"4R7", Kind::Resistor, "0603", "resistance=4.7ohm 0603"},
      {"10k 1%", Kind::Resistor, "0603", "resistance=10kohm tolerance<=1% 0603"},
      {"R1206_10K_1%_0.25W_100PPM", Kind::Resistor, "", "resistance=10kohm tolerance<=1% power>=250mW 1206"},
      {"1uF/25V", Kind::Capacitor, "0603", "capacitance=1uF voltage>=25V 0603"},
      {"100n 50V X7R", Kind::Capacitor, "0402", "capacitance=100nF voltage>=50V dielectric=X7R 0402"},
      {"4,7uF", Kind::Capacitor, "", "capacitance=4.7uF"},
      {"2.2uH", Kind::Inductor, "0603", "inductance=2.2uH 0603"},
      {"12MHz 50ppm 16-20pF", Kind::Crystal, "3225", "frequency=12MHz 3225"},
      {"350mA", Kind::Fuse, "0805", "current=350mA 0805"},
      {"5V", Kind::Diode, "0402", "=5V 0402"},
      {"Red", Kind::Led, "0603", "Red 0603"},
      {"OUT", Kind::Connector, "", "OUT"},
      {"", Kind::Resistor, "0402", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_keyword(read_value(c.cell, c.kind), c.kind, c.package), c.keyword) << c.cell;
  }
  // amount_label writes a spaced display form with the micro and ohm signs. amount_text writes the
  // compact keyword form, so 0.001 f becomes "1mF".
  EXPECT_EQ(amount_label(Amount{1e-6, "f"}), "1 \u00B5F");
  EXPECT_EQ(amount_label(Amount{10000, "ohm"}), "10 k\u03A9");
  EXPECT_EQ(amount_text(Amount{0.001, "f"}), "1mF");
}

// A component record as the backend answers one.
util::Json record(std::string number, std::string mpn, std::string package, std::string category,
                  std::string subcategory, std::string description) {
  // The number goes under the "mouser_pn" key, and the attributes array is left empty. Any rating
  // or dielectric a case expects must therefore come from the description text.
  return util::Json{{"mouser_pn", number},
                    {"mpn", mpn},
                    {"package", package},
                    {"category", category},
                    {"subcategory", subcategory},
                    {"description", description},
                    {"attributes", util::Json::array()}};
}

// differences compares a BOM line, and what line_ask reads from it, with a backend record and
// returns readable strings. The order the rows show is value, rating, dielectric, then package. A
// wrong kind is reported alone, with no value or package lines after it. The package is read from
// footprints like "C_0603_1608Metric" or a bare "0603". A rating at least as high as asked is no
// difference. X5R fails an X7R request because only X7R or better passes.
TEST(BomVerify, WhatAPartNamedByNumberDiffersIn) {
  const util::Json c15849 =
      record("C15849", "CL10A105KB8NNNC", "0603", "Capacitors", "Multilayer Ceramic Capacitors MLCC - SMD/SMT",
             "1uF 50V X5R ±10% 0603 Multilayer Ceramic Capacitors MLCC - SMD/SMT ROHS");
  const util::Json c1525 =
      record("C1525", "CL05B104KO5NNNC", "0402", "Capacitors", "Multilayer Ceramic Capacitors MLCC - SMD/SMT",
             "16V 100nF X7R ±10% 0402  Multilayer Ceramic Capacitors MLCC - SMD/SMT ROHS");
  struct Case {
    const char* name;
    BomLine line;
    // A reference to one of the two records above, which outlive the cases array.
    const util::Json& part;
    std::vector<std::string> differences;
  } cases[] = {
      {"a resistor line naming a capacitor",
       kind_line("R5", "10kR", "Resistor_SMD:R_0402_1005Metric"),
       c15849,
       {"a part in Capacitors / Multilayer Ceramic Capacitors MLCC - SMD/SMT, not a resistor"}},
      {"the same value, a lower rating and another package",
       kind_line("C1", "100nF/25V", "Capacitor_SMD:C_0603_1608Metric"),
       c1525,
       {"rated 16 V, below 25 V", "package 0402, not 0603"}},
      {"what agrees is no difference", kind_line("C1", "1uF 50V", "C_0603_1608Metric"), c15849, {}},
      {"a value, a rating and a dielectric that differ",
       kind_line("C2", "2.2uF 100V X7R", "0603"),
       c15849,
       {"1 \u00B5F, not 2.2 \u00B5F", "rated 50 V, below 100 V", "dielectric X5R, not X7R or better"}},
      {"another package", kind_line("C3", "1uF", "C_0805_2012Metric"), c15849, {"package 0603, not 0805"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // line_ask is derived from the same line, so each case checks both reading the line and
    // comparing it.
    EXPECT_EQ(differences(c.line, line_ask(c.line), c.part), c.differences);
  }
  // An MPN set on the line is compared with the record's "mpn". Value and package agree here, so
  // the MPN mismatch is the only difference expected.
  BomLine with_mpn = kind_line("C4", "1uF", "0603");
  with_mpn.mpn = "GRM188R61H105KAALD";
  EXPECT_EQ(differences(with_mpn, line_ask(with_mpn), c15849),
            (std::vector<std::string>{"MPN CL10A105KB8NNNC, not GRM188R61H105KAALD"}));
}

}  // namespace
}  // namespace derevu::bom
