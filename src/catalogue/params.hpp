#pragma once
// Parameters as numbers: a part's resistance, capacitance, voltages, currents, tolerance... read
// from the dump's attribute object (the description as a fallback) into a small set of canonical
// parameters with values in base units, and the index words that let a search filter on them.
// Pure functions, run by the import's reader threads and again when a part is shown.
//
// Each parameter has a unit ("v" for the voltages); for each unit, a part's category names the
// parameter that matters (rated voltage for a capacitor, drain-source voltage for a MOSFET...):
// its primary parameter of that unit. A bare unit in a filter (">=25V") compares with it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/record.hpp"
#include "util/json.hpp"

namespace derevu::catalogue {

enum class Param : std::uint8_t {
  Resistance,
  Capacitance,
  Inductance,
  Tolerance,
  Power,
  Voltage,
  InputVoltage,
  OutputVoltage,
  Vds,
  ReverseVoltage,
  ZenerVoltage,
  Vce,
  Current,
  OutputCurrent,
  DrainCurrent,
  ForwardCurrent,
  CollectorCurrent,
  RdsOn,
  Frequency,
  TemperatureCoefficient,
  Polarity,
};
inline constexpr std::size_t parameter_count = 21;

/// Which way a part may differ from another and still replace it.
enum class Better { Equal, Higher, Lower };

struct ParameterInfo {
  Param param;
  std::string_view name;    ///< canonical name, as filters and answers write it: "output_voltage"
  std::string_view code;    ///< its code in the index words (letters only): "vout"
  std::string_view unit;    ///< the unit code of `parse_value` ("v"); empty for a word parameter
  std::string_view symbol;  ///< the unit as people write it ("V"), empty for a word parameter
  Better better;
};

/// Every canonical parameter, in `Param` order.
const std::array<ParameterInfo, parameter_count>& parameter_table();
const ParameterInfo& parameter_info(Param p);

/// The parameter a filter names: a canonical name or an alias ("vr", "id", "dielectric", "tc",
/// "rdson"...), letter case ignored, "-" and " " read as "_". Nothing for an unknown name.
std::optional<Param> parameter_named(std::string_view name);

/// The canonical parameter a dump attribute name stands for ("Voltage Rated" → voltage,
/// "Drain Source Voltage (Vdss)" → vds), or nothing when it is none of them.
std::optional<Param> parameter_of_attribute(std::string_view attribute_name);

/// What a part's category makes it, as far as its parameters go.
enum class PartKind { Resistor, Capacitor, Inductor, Mosfet, Bjt, Zener, Diode, Regulator, Crystal, Tvs, Other };

/// The kind of the parts of a category (first- and second-level names, letter case ignored).
PartKind part_kind(std::string_view category, std::string_view subcategory);

/// The parameter of `unit` that matters for parts of `kind` (nothing when none does: a crystal's
/// load capacitance is not its defining value).
std::optional<Param> primary_parameter(PartKind kind, std::string_view unit);

struct ParameterValue {
  Param param = Param::Resistance;
  double number = 0;  ///< in base units, or percent; 0 for a word parameter
  std::string text;   ///< canonical spelling: "100nf", "3p3v", "1pct"; for a word parameter the word ("x7r", "n")
};

struct Parameters {
  std::vector<ParameterValue> values;  ///< at most one per parameter, in `Param` order
  const ParameterValue* find(Param p) const;
};

/// Reads a part's parameters: each attribute whose name stands for a canonical parameter, read as
/// the first value of the parameter's unit that is not a test condition (a range is skipped,
/// except for an input voltage, which takes its upper end); then, for every unit whose primary
/// parameter is still unknown, the first such value of the description; the dielectric or
/// temperature coefficient and the polarity as words. `out` is replaced.
void read_parameters(const PartRecord& part, Parameters& out);
Parameters read_parameters(const PartRecord& part);
/// The same for a part whose kind is known already.
void read_parameters(const PartRecord& part, PartKind kind, Parameters& out);
/// The same with the part's attribute object already read by `attribute_pairs`.
void read_parameters(const PartRecord& part, PartKind kind,
                     const std::vector<std::pair<std::string_view, std::string_view>>& attributes, Parameters& out);

/// The string members of a flat JSON object such as {"Capacitance":"100nF","Voltage Rated":"50V"}
/// as (name, value) pairs, in the order written: views of `json` itself when the text holds no
/// escapes, otherwise of texts decoded by the JSON reader (valid until the next call on the same
/// thread). Nothing for any other text. `out` is replaced.
void attribute_pairs(std::string_view json, std::vector<std::pair<std::string_view, std::string_view>>& out);

/// The code a parameter is indexed under for a part of `kind`: its unit's code ("uv") when it is
/// the primary parameter of that unit for the kind, else its own code ("vin").
std::string_view index_code(PartKind kind, Param p);
/// The index code of a unit's primary parameters: "u" + the unit code.
std::string_view unit_index_code(std::string_view unit);

/// Value buckets of the index: the power of ten (decade) and the eighth of a decade a number falls
/// in, both as positive numbers; 0 for zero.
int decade_bucket(double number);
int eighth_bucket(double number);
/// Which bucket words values of `unit` get beside their exact word: every number its eighth of a
/// decade; those whose values spread over many decades (all but tolerances and powers) their decade
/// too.
bool decade_buckets(std::string_view unit);
bool eighth_buckets(std::string_view unit);

/// Index words of a parameter value, marked so that no word of text can meet them: the exact value
/// (`§v` + code + text), its decade (`§d` + code + n) and its eighth of a decade (`§e` + code + n).
std::string exact_word(std::string_view code, std::string_view text);
std::string decade_word(std::string_view code, int bucket);
std::string eighth_word(std::string_view code, int bucket);

/// Appends the index words of `params` for a part of `kind`: the exact word of each value, and the
/// bucket words of each number its unit has (`decade_buckets`, `eighth_buckets`).
void parameter_words(PartKind kind, const Parameters& params, std::string& out);

/// A parameter value as answers show it: a number in base units, or the word ("X7R", "N", "NPN").
util::Json parameter_json(const ParameterValue& value);
/// {"capacitance": 1e-07, "voltage": 50, "temperature_coefficient": "X7R", ...}
util::Json parameters_json(const Parameters& params);

/// Whether `candidate` is at least as good as `original` for parameter `p` (equal; higher or lower
/// as the parameter prefers; for a dielectric, the same or a more stable class).
bool equal_or_better(Param p, const ParameterValue& candidate, const ParameterValue& original);

/// The temperature coefficients at least as good as `word`, `word` first: the dielectric classes at
/// least as stable ("x7r" → x7r, c0g, x8r), or the usual ppm steps below a coefficient in ppm
/// ("100ppm" → 100ppm, 1ppm, ... 75ppm); just `word` otherwise.
std::vector<std::string> dielectrics_at_least(std::string_view word);

}  // namespace derevu::catalogue
