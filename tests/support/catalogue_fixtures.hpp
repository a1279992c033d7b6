#pragma once
// Small catalogue dumps for the catalogue tests, written in each of the three layouts the import
// reads (CSV parts list, classic SQLite cache, source-db-v2 SQLite) from one list of parts.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/search/sqlite_store.hpp"

namespace derevu::testing {

struct FixturePart {
  std::int64_t lcsc = 0;
  std::string category;
  std::string subcategory;
  std::string mpn;
  std::string package;
  std::string manufacturer;
  std::string library;  ///< "Basic", "Extended" or "Preferred"
  std::string description;
  std::int64_t stock = 0;
  std::string price;             ///< ladder in the parts-list form, "1-9:0.5,10-:0.4"
  std::string attributes;        ///< JSON object or empty
  std::string attrition = "{}";  ///< source-db-v2 `attrition` JSON (minimum order, losses)
};

/// Two dozen parts chosen to show the ranking rules: LM317 regulators with different stock (one
/// out of stock), a description that mentions an MPN prefix with more stock than the parts that
/// carry it, capacitors written "100nF" and "0.1uF", 10kΩ resistors in three spellings, USB-C and
/// LQFP-48 packages.
const std::vector<FixturePart>& fixture_parts();

/// When the publisher fetched or updated the part (Unix seconds): a different time for each part,
/// in the days before 2026-01-01, the time the SQLite dumps of the fixtures carry.
std::int64_t fixture_fetched_at(const FixturePart& part);

/// The parts as a JLCPCB parts list (header and one line per part), with `delimiter` between fields.
std::string parts_list_csv(const std::vector<FixturePart>& parts, char delimiter = ',');

/// The parts as a classic SQLite cache (components, categories, manufacturers; JSON prices; the
/// description in `extra` for parts whose own description is empty). Aborts the test on failure.
void write_classic_dump(const std::filesystem::path& path, const std::vector<FixturePart>& parts);

/// The parts as a source-db-v2 SQLite file (meta, jlc_components, lcsc_components).
void write_v2_dump(const std::filesystem::path& path, const std::vector<FixturePart>& parts);

/// Parts that differ from their neighbours in one parameter each (resistance, tolerance, power,
/// package; capacitance, rated voltage, dielectric; drain-source voltage, polarity; output voltage),
/// with price ladders, minimum orders and losses that make the tiers, the minimum and the loading
/// fee decide prices. Each part's stock is distinct, so answers have one order.
const std::vector<FixturePart>& parameter_fixture_parts();

/// The parts as a source-db-v2 dump in `dir`, imported as `derevu import` does into a catalogue there,
/// and that catalogue opened with one connection. Fails the test (and returns null) on any error.
std::unique_ptr<catalogue::SqliteStore> imported_store(const std::vector<FixturePart>& parts,
                                                       const std::filesystem::path& dir);

/// Real JLCPCB rows (tests/fixtures/realdata/parts.jsonl; its README says where they come from):
/// capacitors, resistors, inductors, diodes, transistors, crystals, USB connectors and protection
/// parts as their publishers wrote them. Read once; aborts the test when the file does not read.
const std::vector<FixturePart>& real_fixture_parts();

}  // namespace derevu::testing
