#pragma once
// What kind of part a BOM line asks for, read from its designators (R, C, L, D, Q, Y…), its
// footprint and its value, and whether a catalogue part is of that kind; and the lines that are no
// part at all (mounting holes, logos, fiducials, test pads, net ties). Pure functions.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bom/table.hpp"

namespace derevu::bom {

enum class Kind {
  Any,  ///< the designators say nothing (U, IC, an unknown prefix)
  Resistor,
  Potentiometer,
  Thermistor,
  Capacitor,
  Inductor,
  FerriteBead,
  Diode,
  Led,
  Transistor,
  Crystal,
  Fuse,
  Switch,
  Connector,
  Relay,
  Buzzer,
  Battery,
  Transformer,
};

/// The kind as reports name it: "resistor", "ferrite bead", "LED"…; "any part" for `Kind::Any`.
std::string_view kind_name(Kind kind);

/// The kind a line asks for: the letters its first designator starts with ("R12" → resistor,
/// "FB1" → ferrite bead, "LED3" → LED), a D whose footprint or value says LED as an LED, an X
/// whose value is a frequency as a crystal (an X is a connector in some conventions, so otherwise
/// nothing is assumed). `Kind::Any` when nothing tells.
Kind line_kind(const BomLine& line);

/// The category texts a search for `kind` is narrowed to, one request each, in order (the
/// catalogue's category names contain them: "resistor" covers "Resistors" and "Chip Resistor -
/// Surface Mount"); empty for `Kind::Any`.
std::span<const std::string_view> kind_categories(Kind kind);

/// Whether a catalogue part with these category names is of `kind` (letter case ignored). True
/// for `Kind::Any`.
bool part_is_kind(Kind kind, std::string_view category, std::string_view subcategory);

/// Why a line is not a part to place, when it is not: "a mounting hole", "a logo", "a fiducial",
/// "a test pad", "a net tie", "a solder jumper". Read from the designator prefix (H, MH, LOGO, FID,
/// TP, NT, JP), the footprint (its library or name: MountingHole, Fiducial, TestPoint, NetTie,
/// SolderJumper, Logo, Symbol) and the value. A test point with a part of its own (a footprint
/// that names a maker, such as Keystone) is a part.
std::optional<std::string> not_a_part(const BomLine& line);

}  // namespace derevu::bom
