#pragma once
// A BOM line's value cell read as what it asks of a part: the defining value of the line's kind
// (resistance, capacitance, inductance, frequency, a fuse's current), ratings as bounds (a voltage
// or power at least, a tolerance at most), a dielectric, a package the value names; and the search
// keyword that asks the backend for exactly that, as comparisons. Pure functions.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bom/kind.hpp"

namespace derevu::bom {

/// One amount: a number in base units (ohms, farads, henries, hertz, volts, amperes, watts) or
/// percent, and its unit code as the catalogue's values name it ("ohm", "f", "h", "hz", "v", "a",
/// "w", "pct").
struct Amount {
  double number = 0;
  std::string_view unit;
};

/// What a value cell asks for.
struct ValueWanted {
  std::optional<Amount> value;          ///< the defining value, compared equal
  std::optional<Amount> min_voltage;    ///< "25V" beside a value: at least
  std::optional<Amount> max_tolerance;  ///< "1%": at most
  std::optional<Amount> min_power;      ///< "0.25W": at least
  std::optional<Amount> min_current;    ///< "2A" beside a value: at least
  std::string dielectric;               ///< "X7R" (upper case; NP0 read as C0G), empty for none
  std::string package;                  ///< a chip size the value names ("R1206_10K_1%" → "1206")
  std::vector<std::string> words;       ///< what is no value, kept when no defining value was read
  /// Whether the cell read as a component value of the kind (a defining value was found).
  bool understood() const { return value.has_value(); }
};

/// Reads a value cell for a part of `kind`. Decimal commas ("4,7uF", "2,2K"), RKM codes ("4k7",
/// "4R7"), a trailing R after a prefix ("100kR"), micro and ohm signs, values joined by "/", "_" or
/// blanks ("1uF/25V", "100n 50V X7R", "CC1206_100NF_50V_10%_X7R") are read. A number without a unit
/// takes the kind's unit where that is safe: ohms for a resistor ("470"), farads or henries only
/// with a prefix ("100n", "22u"). For kinds without a defining value (diodes but for a lone voltage,
/// LEDs, connectors, ICs), everything is words.
ValueWanted read_value(std::string_view cell, Kind kind);

/// `amount` as the catalogue's comparisons read it: "10kohm", "4.7uF", "100nF", "25V", "250mW",
/// "1%", "12MHz".
std::string amount_text(const Amount& amount);

/// `amount` as people read it: "10 kΩ", "4.7 µF", "25 V", "1 %".
std::string amount_label(const Amount& amount);

/// The keyword of a search for `wanted` in `package` (may be empty): the comparisons
/// ("resistance=10kohm", "voltage>=25V", "tolerance<=1%", "power>=250mW", "dielectric=X7R"), the
/// package, and the words when no defining value was read. Empty when there is nothing to ask.
std::string value_keyword(const ValueWanted& wanted, Kind kind, std::string_view package);

/// The canonical parameter name the defining value of `kind` in `unit` compares with
/// ("resistance", "capacitance", "inductance", "frequency", "current"), empty when a bare
/// comparison (its unit's primary parameter) is meant.
std::string_view defining_parameter(Kind kind, std::string_view unit);

}  // namespace derevu::bom
