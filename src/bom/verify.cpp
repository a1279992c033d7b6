/*
 * Checks one catalogue record against what one BOM line asks for, and puts each conflict it finds
 * into words. line_ask reads the line's kind, wanted value and package once. differences rebuilds
 * the record JSON into a catalogue::PartRecord through part_of, so the catalogue's own parameter
 * reader can pull numbers from it. It then checks kind, value, voltage, tolerance, power,
 * dielectric, package and MPN in that order. A kind mismatch ends the check at once, and a value
 * missing on either side adds nothing.
 */
#include "bom/verify.hpp"

#include <algorithm>
#include <cmath>

#include "bom/package.hpp"
#include "catalogue/params.hpp"
#include "catalogue/record.hpp"
#include "util/strings.hpp"

namespace derevu::bom {

namespace {

// The record as the catalogue's parameter reader takes it: categories, description, attributes
// (the record's list of {name, value} as the dump's object of name → value).
catalogue::PartRecord part_of(const util::Json& record) {
  catalogue::PartRecord part;
  part.category = util::text_member(record, "category");
  part.subcategory = util::text_member(record, "subcategory");
  part.description = util::text_member(record, "description");
  part.package = util::text_member(record, "package");
  part.mpn = util::text_member(record, "mpn");
  // Only an array of {name, value} entries is converted. An entry with an empty name is skipped,
  // and a repeated name keeps the later value because its object slot is overwritten.
  if (const util::Json* list = util::find_member(record, "attributes"); list != nullptr && list->is_array()) {
    util::Json attributes = util::Json::object();
    for (const auto& a : *list) {
      const std::string name = util::text_member(a, "name");
      if (!name.empty()) attributes[name] = util::text_member(a, "value");
    }
    // When no entry survives, part.attributes is left as constructed rather than set to an empty
    // object.
    if (!attributes.empty()) part.attributes = util::compact_json(attributes);
  }
  return part;
}

// Equal within a relative 1e-9 of the larger magnitude. For example, 4.7e-6 and 4.7000000001e-6
// differ by 1e-16, which is under 4.7e-15, so they match. Zero matches only zero.
bool same_number(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b)); }

// Formats the record's number in the line's unit, so both halves of a phrase read in the same
// unit.
std::string label(double number, std::string_view unit) { return amount_label(Amount{number, unit}); }

// "a capacitor (Capacitors / Multilayer Ceramic Capacitors MLCC - SMD/SMT)".
std::string category_text(const catalogue::PartRecord& part) {
  std::string names = part.category;
  // The separator goes only between two names. Category "Capacitors" with an empty subcategory
  // gives "in Capacitors", and an empty category with subcategory "MLCC" gives "in MLCC".
  if (!part.subcategory.empty()) names += (names.empty() ? "" : " / ") + part.subcategory;
  return names.empty() ? std::string("of no stated category") : "in " + names;
}

}  // namespace

LineAsk line_ask(const BomLine& line) {
  LineAsk ask;
  ask.kind = line_kind(line);
  ask.wanted = read_value(line.value, ask.kind);
  // The footprint decides the package first and the value text is the fallback. unread_footprint
  // is kept only when neither names a package, so an unreadable footprint paired with a value that
  // names one leaves it empty.
  ask.package = package_from_footprint(line.footprint);
  if (ask.package.empty()) ask.package = ask.wanted.package;
  if (ask.package.empty()) ask.unread_footprint = std::string(util::trim(line.footprint));
  return ask;
}

std::vector<std::string> differences(const BomLine& line, const LineAsk& ask, const util::Json& record) {
  std::vector<std::string> out;
  const catalogue::PartRecord part = part_of(record);
  // A part of another kind gets this one phrase only.
  if (!part_is_kind(ask.kind, part.category, part.subcategory)) {
    out.push_back("a part " + category_text(part) + ", not a " + std::string(kind_name(ask.kind)));
    return out;  // its values say nothing more to the line
  }
  // The record's kind decides which parameter a unit refers to when value_of looks it up.
  const catalogue::PartKind part_kind = catalogue::part_kind(part.category, part.subcategory);
  const catalogue::Parameters params = catalogue::read_parameters(part);
  // Returns null when the kind has no primary parameter for the unit or the record does not state
  // it, and that check is then skipped.
  auto value_of = [&](std::string_view unit) -> const catalogue::ParameterValue* {
    auto p = catalogue::primary_parameter(part_kind, unit);
    return p ? params.find(*p) : nullptr;
  };
  const ValueWanted& wanted = ask.wanted;
  if (wanted.value) {
    if (const auto* v = value_of(wanted.value->unit); v != nullptr && !same_number(v->number, wanted.value->number)) {
      out.push_back(label(v->number, wanted.value->unit) + ", not " + amount_label(*wanted.value));
    }
  }
  if (wanted.min_voltage) {
    // A rating equal to the minimum passes; only a lower one is reported. The power check below
    // works the same way.
    if (const auto* v = value_of("v"); v != nullptr && v->number < wanted.min_voltage->number) {
      out.push_back("rated " + label(v->number, "v") + ", below " + amount_label(*wanted.min_voltage));
    }
  }
  if (wanted.max_tolerance) {
    // Tolerance and power are looked up directly by parameter, not through the kind's primary
    // parameter.
    if (const auto* v = params.find(catalogue::Param::Tolerance);
        v != nullptr && v->number > wanted.max_tolerance->number) {
      out.push_back("tolerance " + label(v->number, "pct") + ", above " + amount_label(*wanted.max_tolerance));
    }
  }
  if (wanted.min_power) {
    if (const auto* v = params.find(catalogue::Param::Power); v != nullptr && v->number < wanted.min_power->number) {
      out.push_back("power " + label(v->number, "w") + ", below " + amount_label(*wanted.min_power));
    }
  }
  if (!wanted.dielectric.empty()) {
    // The request becomes a ParameterValue with number 0 and the lowercased name, so
    // equal_or_better ranks it against the record's text.
    const catalogue::ParameterValue asked{catalogue::Param::TemperatureCoefficient, 0,
                                          util::lower_ascii(wanted.dielectric)};
    if (const auto* v = params.find(catalogue::Param::TemperatureCoefficient);
        v != nullptr && !catalogue::equal_or_better(catalogue::Param::TemperatureCoefficient, *v, asked)) {
      std::string found = v->text;
      // Upper-cases ASCII letters for the message only.
      for (char& c : found) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      out.push_back("dielectric " + found + ", not " + wanted.dielectric + " or better");
    }
  }
  // Any fit other than PackageFit::Other passes, and a side with no package skips the check.
  if (!ask.package.empty() && !part.package.empty() && package_fit(ask.package, part.package) == PackageFit::Other) {
    out.push_back("package " + part.package + ", not " + ask.package);
  }
  if (!line.mpn.empty() && !part.mpn.empty()) {
    const std::string a = util::alnum_key(line.mpn), b = util::alnum_key(part.mpn);
    // Keys that are prefixes of each other count as a match, e.g. keys "ab12" and "ab12xy". An
    // empty key on either side skips the check.
    if (!a.empty() && !b.empty() && !a.starts_with(b) && !b.starts_with(a)) {
      out.push_back("MPN " + part.mpn + ", not " + line.mpn);
    }
  }
  return out;
}

}  // namespace derevu::bom
