#pragma once
// Packages: the one a BOM line's footprint names, and whether a catalogue part's package is that one.
// Pure functions.
#include <string>
#include <string_view>

namespace derevu::bom {

/// The package a footprint names, in the catalogue's spelling where there is one. KiCad footprint
/// names lose their library ("Resistor_SMD:") and their dimensions: "R_0603_1608Metric" → "0603",
/// "C_0402_1005Metric_Pad0.74x0.62mm" → "0402", "SOT-23-5" → "SOT-23-5", "SOIC-8_3.9x4.9mm_P1.27mm" →
/// "SOIC-8", "LQFP-48_7x7mm_P0.5mm" → "LQFP-48", "QFN-32-1EP_5x5mm_P0.5mm" → "QFN-32",
/// "D_SOD-123" → "SOD-123". A plain package ("0603", "SOT-223") comes back as it is. Empty when the
/// footprint names no package (an empty text, a connector's own name).
std::string package_from_footprint(std::string_view footprint);

/// How closely a catalogue package matches the package a line asks for.
enum class PackageFit {
  Same,     ///< the same package ("SOT-23" and "SOT-23-3", "LQFP-48" and "LQFP-48(7x7)")
  Similar,  ///< a size code inside a longer name ("3225" and "SMD3225-4P")
  Other,
};

/// Compares the package a line asks for with a catalogue part's package, ignoring letter case,
/// punctuation and a bracketed size, and taking "SOP" for "SOIC" and a SOT or TO package's "-3"
/// pin count as its default.
PackageFit package_fit(std::string_view wanted, std::string_view offered);

}  // namespace derevu::bom
