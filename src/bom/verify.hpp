#pragma once
// Whether a catalogue part is what a BOM line asks for: its kind, its defining value and ratings,
// its package and its maker's part number, each difference said in words. The part's parameters
// are read from its record (category, description, attributes) as the catalogue reads them. Pure.
#include <string>
#include <string_view>
#include <vector>

#include "bom/kind.hpp"
#include "bom/table.hpp"
#include "bom/value.hpp"
#include "util/json.hpp"

namespace derevu::bom {

/// What a line asks of a part, read once per line.
struct LineAsk {
  Kind kind = Kind::Any;
  ValueWanted wanted;
  std::string package;  ///< from the footprint, else from the value; may be empty
  /// The footprint, when it names no package that can be read ("R_Axial_DIN0207…", a library's own
  /// name): a part chosen by value alone could then be of any size or mounting.
  std::string unread_footprint;
};

/// Reads `line`'s kind, value and package.
LineAsk line_ask(const BomLine& line);

/// The ways `record` differs from what `line` asks, each a phrase naming both sides: "a capacitor
/// (Capacitors / MLCC), not a resistor", "1 µF, not 10 kΩ", "rated 16 V, below 25 V", "tolerance
/// 5 %, above 1 %", "dielectric X5R, not X7R or better", "package 0603, not 0402", "MPN CL10A105,
/// not GRM188". A value the record does not state is no difference. Empty when none.
std::vector<std::string> differences(const BomLine& line, const LineAsk& ask, const util::Json& record);

}  // namespace derevu::bom
