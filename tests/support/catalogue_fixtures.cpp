/*
 * Builds sample catalogue data for tests and writes it in the formats the catalogue import reads.
 * Three part lists sit in function-local statics built on first use: a hand-written mix, a
 * parameter set where each part differs from a reference in one attribute, and a large list read
 * from a JSON-lines file. parts_list_csv, write_classic_dump and write_v2_dump turn any list into
 * a CSV parts list or one of two SQLite dump layouts. imported_store runs a v2 dump through
 * open_dump, CatalogueBuilder and build_from_dump into an opened SqliteStore. Problems are
 * reported as GoogleTest non-fatal failures, so a broken fixture fails the test without ending it.
 */
#include "support/catalogue_fixtures.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "catalogue/import/build_from_dump.hpp"
#include "catalogue/import/builder.hpp"
#include "catalogue/import/dump_open.hpp"
#include "catalogue/import/dump_v2_tables.hpp"
#include "catalogue/words/index_file.hpp"

namespace derevu::testing {

const std::vector<FixturePart>& fixture_parts() {
  // Each entry gives, in order, the LCSC number, category, subcategory, manufacturer part number,
  // package, manufacturer, library type, description, stock, price ladder and attributes JSON;
  // attrition is left value-initialised. The list includes parts with zero stock, a single-tier
  // ladder, an open first tier and an empty ladder.
  static const std::vector<FixturePart> parts = {
      {25804, "Resistors", "Chip Resistor - Surface Mount", "0603WAF1002T5E", "0603", "UNI-ROYAL(Uniroyal Elec)",
       "Basic", "100mW Thick Film Resistors 75V ±1% ±100ppm/℃ 10kΩ 0603 Chip Resistor - Surface Mount ROHS", 2500000,
       "1-9:0.0011,10-:0.0009", R"({"Resistance":"10kΩ","Tolerance":"±1%"})"},
      {25744, "Resistors", "Chip Resistor - Surface Mount", "0402WGF1002TCE", "0402", "UNI-ROYAL(Uniroyal Elec)",
       "Basic", "62.5mW Thick Film Resistors 50V ±1% 10KOhms 0402 Chip Resistor - Surface Mount ROHS", 1500000,
       "1-9:0.0008,10-:0.0006", ""},
      {17414, "Resistors", "Chip Resistor - Surface Mount", "RC0805FR-0710KL", "0805", "YAGEO", "Extended",
       "125mW Thick Film Resistors 150V ±1% 10000R 0805 Chip Resistor - Surface Mount ROHS", 40000,
       "1-9:0.002,10-:0.0015", ""},
      {21190, "Resistors", "Chip Resistor - Surface Mount", "0603WAF1001T5E", "0603", "UNI-ROYAL(Uniroyal Elec)",
       "Basic", "100mW Thick Film Resistors 75V ±1% 1kΩ 0603 Chip Resistor - Surface Mount ROHS", 3000000,
       "1-9:0.0011,10-:0.0009", ""},
      {14663, "Capacitors", "Multilayer Ceramic Capacitors MLCC - SMD/SMT", "CC0603KRX7R9BB104", "0603", "YAGEO",
       "Basic", "50V 100nF X7R ±10% 0603 Multilayer Ceramic Capacitors MLCC - SMD/SMT ROHS", 4000000,
       "1-9:0.0021,10-:0.0017", R"({"Capacitance":"100nF","Voltage Rated":"50V"})"},
      {1525, "Capacitors", "Multilayer Ceramic Capacitors MLCC - SMD/SMT", "CL05B104KO5NNNC", "0402",
       "Samsung Electro-Mechanics", "Basic", "16V 0.1uF X7R ±10% 0402 Multilayer Ceramic Capacitors MLCC ROHS", 900000,
       "1-9:0.0012,10-:0.001", ""},
      {15849, "Capacitors", "Multilayer Ceramic Capacitors MLCC - SMD/SMT", "CL10A105KB8NNNC", "0603",
       "Samsung Electro-Mechanics", "Basic", "50V 1uF X5R ±10% 0603 Multilayer Ceramic Capacitors MLCC ROHS", 2000000,
       "1-9:0.004,10-:0.003", ""},
      {90001, "Power Management ICs", "Linear Voltage Regulators (LDO)", "LM317DCYR", "SOT-223-4", "Texas Instruments",
       "Extended", "LM317 adjustable regulator 1.25V~37V 1.5A SOT-223-4 ROHS", 48000, "1-9:0.28,10-99:0.25,100-:0.21",
       ""},
      {90002, "Power Management ICs", "Linear Voltage Regulators (LDO)", "LM317T", "TO-220-3", "STMicroelectronics",
       "Extended", "LM317 adjustable regulator 1.2V~37V 1.5A TO-220-3 ROHS", 26500, "1-9:0.35,10-:0.3", ""},
      {90003, "Power Management ICs", "Linear Voltage Regulators (LDO)", "LM317LZG", "TO-92-3", "onsemi", "Extended",
       "LM317 adjustable regulator 1.2V~37V 100mA TO-92-3 ROHS", 0, "1-9:0.21,10-:0.18", ""},
      {90004, "Power Management ICs", "Linear Voltage Regulators (LDO)", "AMS1117-3.3", "SOT-223",
       "Advanced Monolithic Systems", "Basic", "Fixed 3.3V 1A LDO SOT-223 Linear Voltage Regulators (LDO) ROHS",
       3500000, "1-9:0.06,10-:0.05", ""},
      {90005, "Power Management ICs", "Linear Voltage Regulators (LDO)", "XC6206P332MR", "SOT-23", "Torex Semicon",
       "Basic", "Fixed 3V3 200mA LDO SOT-23 Linear Voltage Regulators (LDO) ROHS", 1600000, "1-9:0.04,10-:0.03", ""},
      {8734, "Embedded Processors & Controllers", "Microcontroller Units (MCUs/MPUs/SOCs)", "STM32F103C8T6",
       "LQFP-48(7x7)", "STMicroelectronics", "Extended", "72MHz 64KB FLASH ARM Cortex-M3 LQFP-48(7x7) ROHS", 86000,
       "1-9:2.4,10-:2.1", ""},
      {8323, "Embedded Processors & Controllers", "Microcontroller Units (MCUs/MPUs/SOCs)", "STM32F103RBT6",
       "LQFP-64(10x10)", "STMicroelectronics", "Extended", "72MHz 128KB FLASH ARM Cortex-M3 LQFP-64(10x10) ROHS", 21000,
       "1-9:3.9", ""},
      {90006, "Embedded Processors & Controllers", "Development Boards", "BLUEPILL-1", "Module", "Generic", "Extended",
       "Blue pill board with STM32F103C8T6 and USB-C", 900000, "1-:3.5", ""},
      {14877, "Embedded Processors & Controllers", "Microcontroller Units (MCUs/MPUs/SOCs)", "ATMEGA328P-AU",
       "TQFP-32(7x7)", "Microchip Tech", "Extended", "20MHz 32KB FLASH AVR TQFP-32(7x7) ROHS", 52000, "1-9:1.7", ""},
      {165948, "Connectors", "USB Connectors", "TYPE-C-31-M-12", "SMD", "Korean Hroparts Elec", "Extended",
       "USB-C Type-C 16 pin receptacle female SMD USB Connectors ROHS", 380000, "1-9:0.12", ""},
      {90007, "Connectors", "USB Connectors", "U-F-M5DD-Y-L", "SMD", "Korean Hroparts Elec", "Extended",
       "Micro-USB B receptacle female SMD USB Connectors ROHS", 260000, "1-9:0.04", ""},
      {13738, "Crystals, Oscillators, Resonators", "Crystals", "X322516MLB4SI", "SMD3225-4P", "YXC Crystal Oscillators",
       "Basic", "16MHz ±10ppm 20pF SMD3225-4P Crystals ROHS", 640000, "1-9:0.07", ""},
      {2286, "Optoelectronics", "Light Emitting Diodes (LED)", "KT-0603R", "0603", "Hubei KENTO Elec", "Basic",
       "Red 0603 LED 620nm Light Emitting Diodes (LED) ROHS", 2400000, "1-9:0.006", ""},
      {90008, "Optoelectronics", "Light Emitting Diodes (LED)", "XL-1608UBC-04", "0603", "XINGLIGHT", "Preferred",
       "Blue 0603 LED 470nm Light Emitting Diodes (LED) ROHS", 0, "", ""},
  };
  return parts;
}

const std::vector<FixturePart>& parameter_fixture_parts() {
  // The strings and lambdas are made on every call, but the static below is built from them only
  // on the first call. The lambdas capture by reference and are called only during that
  // initialisation, while the locals exist.
  const std::string chip = "Chip Resistor - Surface Mount";
  const std::string mlcc = "Multilayer Ceramic Capacitors MLCC - SMD/SMT";
  // Fixes everything but the compared values. The part number comes from the LCSC number (100003
  // becomes RES-100003), the description is "Thick Film Resistors" followed by value, tolerance,
  // power and package, and the attributes are a JSON object dumped to text. Only resistors take an
  // attrition value, passed through as written.
  auto resistor = [&](std::int64_t lcsc, const char* value, const char* tolerance, const char* power,
                      const char* package, const char* library, std::int64_t stock, const char* price,
                      const char* attrition) {
    return FixturePart{lcsc,
                       "Resistors",
                       chip,
                       "RES-" + std::to_string(lcsc),
                       package,
                       "YAGEO",
                       library,
                       std::string("Thick Film Resistors ") + value + " " + tolerance + " " + power + " " + package,
                       stock,
                       price,
                       nlohmann::json{{"Resistance", value}, {"Tolerance", tolerance}, {"Power(Watts)", power}}.dump(),
                       attrition};
  };
  // The capacitor, MOSFET and regulator helpers below give eleven values, so their attrition is
  // value-initialised. Package, price and tolerance are fixed for each kind.
  auto capacitor = [&](std::int64_t lcsc, const char* value, const char* volts, const char* dielectric,
                       const char* library, std::int64_t stock) {
    return FixturePart{lcsc,
                       "Capacitors",
                       mlcc,
                       "CAP-" + std::to_string(lcsc),
                       "0402",
                       "Samsung Electro-Mechanics",
                       library,
                       std::string(volts) + " " + value + " " + dielectric + " ±10% 0402 MLCC",
                       stock,
                       "1-:0.002",
                       nlohmann::json{{"Capacitance", value},
                                      {"Voltage Rated", volts},
                                      {"Temperature Coefficient", dielectric},
                                      {"Tolerance", "±10%"}}
                           .dump()};
  };
  auto mosfet = [&](std::int64_t lcsc, const char* vds, const char* type, std::int64_t stock) {
    return FixturePart{
        lcsc,
        "Transistors/Thyristors",
        "MOSFETs",
        "FET-" + std::to_string(lcsc),
        "SOT-23",
        "Alpha & Omega Semicon",
        "Extended",
        std::string(vds) + " 5A " + type + " SOT-23 MOSFETs",
        stock,
        "1-:0.05",
        nlohmann::json{{"Drain Source Voltage (Vdss)", vds}, {"Continuous Drain Current (Id)", "5A"}, {"Type", type}}
            .dump()};
  };
  auto regulator = [&](std::int64_t lcsc, const char* volts, const char* library, std::int64_t stock) {
    return FixturePart{lcsc,
                       "Power Management ICs",
                       "Linear Voltage Regulators (LDO)",
                       "LDO-" + std::to_string(lcsc),
                       "SOT-23-5",
                       "Torex Semicon",
                       library,
                       std::string("Fixed ") + volts + " 300mA LDO SOT-23-5",
                       stock,
                       "1-:0.04",
                       nlohmann::json{{"Output Voltage", volts}, {"Input Voltage", "6V"}}.dump()};
  };
  // Within each group stock falls from one part to the next, so the parts of a group never share a
  // stock figure.
  static const std::vector<FixturePart> parts = {
      // Resistors: R1 is the reference; each other one differs from it in one thing.
      resistor(100001, "10kΩ", "±1%", "100mW", "0603", "Basic", 9000, "1-99:0.01,100-999:0.005,1000-:0.002",
               R"({"leastNumber":20,"lossNumber":5})"),
      resistor(100002, "10kΩ", "±5%", "100mW", "0603", "Basic", 8000, "1-:0.008", "{}"),
      resistor(100003, "10kΩ", "±1%", "250mW", "0603", "Extended", 7000, "1-:0.001", "{}"),
      resistor(100004, "4.7kΩ", "±1%", "100mW", "0603", "Extended", 6000, "1-:0.01", "{}"),
      resistor(100005, "10kΩ", "±1%", "100mW", "0402", "Preferred", 5000, "1-:0.01", "{}"),
      resistor(100006, "10kΩ", "±0.1%", "100mW", "0603", "Extended", 4000, "1-:0.02", R"({"minPurchaseNum":100})"),
      // Capacitors, all 0402 ±10%: C1 is the reference.
      capacitor(200001, "100nF", "25V", "X7R", "Basic", 90000),
      capacitor(200002, "100nF", "50V", "X7R", "Extended", 80000),
      capacitor(200003, "100nF", "16V", "X7R", "Basic", 70000),
      capacitor(200004, "100nF", "25V", "X5R", "Preferred", 60000),
      capacitor(200005, "1uF", "25V", "X7R", "Basic", 50000),
      capacitor(200006, "10uF", "25V", "X7R", "Extended", 40000),
      capacitor(200007, "100nF", "25V", "C0G", "Extended", 30000),
      capacitor(200008, "4.7uF", "25V", "X7R", "Extended", 20000),
      capacitor(200009, "22uF", "25V", "X7R", "Extended", 10000),
      capacitor(200010, "47uF", "25V", "X7R", "Extended", 1000),
      // MOSFETs, SOT-23, 5 A: M1 is the reference.
      mosfet(300001, "30V", "N-Channel", 5000),
      mosfet(300002, "20V", "N-Channel", 4000),
      mosfet(300003, "60V", "N-Channel", 3000),
      mosfet(300004, "30V", "P-Channel", 2000),
      // Regulators: the output voltage is what a bare V compares with.
      regulator(400001, "3.3V", "Basic", 7500),
      regulator(400002, "5V", "Extended", 6500),
      regulator(400003, "1.8V", "Extended", 5500),
      // A microcontroller: nothing to compare for alternatives.
      {400100, "Embedded Processors & Controllers", "Microcontroller Units (MCUs/MPUs/SOCs)", "MCU-1", "LQFP-48",
       "STMicroelectronics", "Extended", "ARM Cortex-M3 LQFP-48", 800, "1-:2.5", ""},
  };
  return parts;
}

namespace {

std::string csv_field(const std::string& s, char delimiter) {
  // Quotes only when the field holds the delimiter, a double quote or a newline, doubling inner
  // quotes. With ',' as delimiter, a"b,c becomes "a""b,c" while 0603 stays as it is.
  if (s.find(delimiter) == std::string::npos && s.find('"') == std::string::npos && s.find('\n') == std::string::npos) {
    return s;
  }
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// "1-9:0.5,10-:0.4" as [{"qFrom":1,"qTo":9,"price":0.5},{"qFrom":10,"qTo":null,"price":0.4}].
std::string price_json(const std::string& ladder) {
  std::string out = "[";
  std::size_t pos = 0;
  while (pos < ladder.size()) {
    std::size_t comma = ladder.find(',', pos);
    if (comma == std::string::npos) comma = ladder.size();
    std::string tier = ladder.substr(pos, comma - pos);
    pos = comma + 1;
    // Each tier is split at its first '-' and ':', and the pieces are copied as text without
    // checks. "100-:0.21" gives qFrom 100, an empty upper bound that becomes null, and price 0.21.
    // An empty ladder gives [].
    std::size_t dash = tier.find('-'), colon = tier.find(':');
    std::string to = tier.substr(dash + 1, colon - dash - 1);
    // The comma goes in only when out holds more than the opening bracket, that is, from the
    // second tier on.
    if (out.size() > 1) out += ",";
    out += "{\"qFrom\":" + tier.substr(0, dash) + ",\"qTo\":" + (to.empty() ? "null" : to) +
           ",\"price\":" + tier.substr(colon + 1) + "}";
  }
  return out + "]";
}

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  // Runs one or more statements without parameters. A failure is recorded with SQLite's message
  // and the SQL text but does not end the test; sqlite3_free accepts the null left when no message
  // was set.
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    ADD_FAILURE() << "fixture SQL failed: " << (error != nullptr ? error : "?") << "\n" << sql;
    sqlite3_free(error);
  }
}

// Runs `sql` once with the texts and integers bound in order (a value starting with "#" binds as
// an integer, "NULL" as NULL).
void run(sqlite3* db, const std::string& sql, const std::vector<std::string>& values) {
  sqlite3_stmt* stmt = nullptr;
  // A failed prepare leaves this function through ASSERT_EQ before anything is bound or stepped.
  // Because of the markers, the text "NULL" and any text starting with "#" cannot be bound as
  // text.
  ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  for (std::size_t i = 0; i < values.size(); ++i) {
    int index = static_cast<int>(i) + 1;
    const std::string& v = values[i];
    if (v == "NULL") {
      sqlite3_bind_null(stmt, index);
    } else if (v.starts_with("#")) {
      sqlite3_bind_int64(stmt, index, std::stoll(v.substr(1)));
    } else {
      // SQLITE_TRANSIENT makes SQLite copy the text, since v is not guaranteed to outlive the
      // bind.
      sqlite3_bind_text(stmt, index, v.c_str(), -1, SQLITE_TRANSIENT);
    }
  }
  // Every statement run here writes and returns no rows, so one step must finish it.
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
}

sqlite3* create(const std::filesystem::path& path) {
  // Removing an earlier file first makes the CREATE TABLE statements that follow start from an
  // empty database; std::filesystem::remove just returns false when there is none.
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // A throwaway file: no syncing, so that the larger fixtures are written quickly.
  EXPECT_EQ(sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  return db;
}

// Marks a number for run() to bind as an integer, e.g. n(7) is "#7".
std::string n(std::int64_t v) { return "#" + std::to_string(v); }

}  // namespace

// Each row gives the LCSC number with a C prefix (25804 becomes C25804), a fixed solder joint
// count of 2, an empty datasheet, and the price ladder as written. Attributes and attrition have
// no column here. Only the part fields go through csv_field; the header names are written as they
// are.
std::string parts_list_csv(const std::vector<FixturePart>& parts, char delimiter) {
  const char* names[] = {"LCSC Part",    "First Category", "Second Category", "MFR.Part",  "Package", "Solder Joint",
                         "Manufacturer", "Library Type",   "Description",     "Datasheet", "Price",   "Stock"};
  std::string out;
  for (std::size_t i = 0; i < 12; ++i) out += (i > 0 ? std::string(1, delimiter) : "") + names[i];
  out += "\n";
  for (const auto& p : parts) {
    std::vector<std::string> fields = {"C" + std::to_string(p.lcsc),
                                       p.category,
                                       p.subcategory,
                                       p.mpn,
                                       p.package,
                                       "2",
                                       p.manufacturer,
                                       p.library,
                                       p.description,
                                       "",
                                       p.price,
                                       std::to_string(p.stock)};
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out += delimiter;
      out += csv_field(fields[i], delimiter);
    }
    out += "\n";
  }
  return out;
}

// A fixed base time minus one hour per unit of the LCSC number's last three digits, so each part
// gets a repeatable time. 25804 gives the base minus 804 × 3600 = 2,894,400 seconds.
std::int64_t fixture_fetched_at(const FixturePart& part) { return 1767225600 - (part.lcsc % 1000) * 3600; }

// Writes the older layout: categories and manufacturers in their own tables, referenced by id from
// components.
void write_classic_dump(const std::filesystem::path& path, const std::vector<FixturePart>& parts) {
  sqlite3* db = create(path);
  exec(db, R"sql(
CREATE TABLE categories(id INTEGER PRIMARY KEY, category TEXT, subcategory TEXT, UNIQUE(id, category, subcategory));
CREATE TABLE manufacturers(id INTEGER PRIMARY KEY, name TEXT, UNIQUE(id, name));
CREATE TABLE components(lcsc INTEGER PRIMARY KEY, category_id INTEGER, mfr TEXT, package TEXT, joints INTEGER,
  manufacturer_id INTEGER, basic INTEGER, description TEXT, datasheet TEXT, stock INTEGER, price TEXT,
  last_update INTEGER, extra TEXT, flag INTEGER DEFAULT 0, last_on_stock INTEGER DEFAULT 0,
  preferred INTEGER DEFAULT 0, jlc_extra TEXT DEFAULT '{}');
CREATE INDEX components_category ON components(category_id);
)sql");
  std::map<std::pair<std::string, std::string>, int> categories;
  std::map<std::string, int> makers;
  for (const auto& p : parts) {
    // The id argument is computed from the size before insertion, so ids run from 1 in order of
    // first appearance. When the key already exists, second is false and no duplicate row is
    // written; the three resistors after the first all reuse category 1.
    auto cat = categories.try_emplace({p.category, p.subcategory}, static_cast<int>(categories.size()) + 1);
    if (cat.second) {
      run(db, "INSERT INTO categories VALUES(?, ?, ?)", {n(cat.first->second), p.category, p.subcategory});
    }
    auto maker = makers.try_emplace(p.manufacturer, static_cast<int>(makers.size()) + 1);
    if (maker.second) run(db, "INSERT INTO manufacturers VALUES(?, ?)", {n(maker.first->second), p.manufacturer});
    // Since 2025 the description column is mostly empty; the text lives in `extra`.
    bool in_extra = p.lcsc % 2 == 0;
    // Even LCSC numbers put the description in extra and leave the column empty, and odd ones do
    // the reverse: 25804 uses extra, 14663 the column. Descriptions and attributes are pasted into
    // the JSON as they are.
    std::string extra = "{\"description\":\"" + (in_extra ? p.description : std::string()) +
                        "\",\"url\":\"https://lcsc.com/product-detail/x_C" + std::to_string(p.lcsc) +
                        ".html\",\"attributes\":" + (p.attributes.empty() ? "{}" : p.attributes) +
                        ",\"images\":[{\"96x96\":\"https://assets.lcsc.com/images/lcsc/96x96/C" +
                        std::to_string(p.lcsc) +
                        "_front.jpg\",\"900x900\":\"https://assets.lcsc.com/images/lcsc/900x900/C" +
                        std::to_string(p.lcsc) + "_front.jpg\",\"sort\":1}]}";
    // basic is 1 only for Basic parts and preferred 1 only for Preferred ones, so Extended parts
    // have 0 in both. The price goes in as price_json's text, or [] when the part has no ladder.
    run(db,
        "INSERT INTO components(lcsc, category_id, mfr, package, joints, manufacturer_id, basic, description, "
        "datasheet, stock, price, last_update, extra, preferred, jlc_extra) VALUES(?,?,?,?,2,?,?,?,'',?,?,?,?,?,?)",
        {n(p.lcsc), n(cat.first->second), p.mpn, p.package, n(maker.first->second), n(p.library == "Basic" ? 1 : 0),
         in_extra ? std::string() : p.description, n(p.stock), p.price.empty() ? "[]" : price_json(p.price),
         n(fixture_fetched_at(p)), extra, n(p.library == "Preferred" ? 1 : 0), "{\"rohs\":true,\"attributes\":{}}"});
  }
  sqlite3_close(db);
}

// Writes the v2 layout from the shared table definitions and records the v2 format in meta. Unlike
// the classic dump, the price ladder goes in as written and the attributes as written, or {} when
// empty. Basic becomes library type base and every other library expand. The lcsc_components row
// carries an image name and a slug built from the LCSC number.
void write_v2_dump(const std::filesystem::path& path, const std::vector<FixturePart>& parts) {
  sqlite3* db = create(path);
  exec(db, std::string(catalogue::source_db_v2_tables));
  run(db, "INSERT INTO meta VALUES('format', ?), ('jlc_components', '0')",
      {std::string(catalogue::source_db_v2_format)});
  for (const auto& p : parts) {
    // Every third part names its manufacturer only in lcsc_components.
    bool maker_elsewhere = p.lcsc % 3 == 0;
    run(db,
        "INSERT INTO jlc_components(lcsc, fetched_at, present, category, subcategory, mfr, package, joints, "
        "manufacturer, library_type, preferred, last_on_stock, description, datasheet, stock, price, attributes, "
        "rohs, eccn, attrition) VALUES(?,?,1,?,?,?,?,2,?,?,?,0,?,'',?,?,?,1,'',?)",
        {n(p.lcsc), n(fixture_fetched_at(p)), p.category, p.subcategory, p.mpn, p.package,
         maker_elsewhere ? std::string() : p.manufacturer, p.library == "Basic" ? "base" : "expand",
         n(p.library == "Preferred" ? 1 : 0), p.description, n(p.stock), p.price,
         p.attributes.empty() ? "{}" : p.attributes, p.attrition});
    run(db, "INSERT INTO lcsc_components VALUES(?, 0, ?, '{}', ?, ?)",
        {n(p.lcsc), p.manufacturer, "C" + std::to_string(p.lcsc) + "_front.jpg", "Slug-" + std::to_string(p.lcsc)});
  }
  // A part that is no longer listed.
  run(db,
      "INSERT INTO jlc_components(lcsc, present, category, subcategory, mfr, stock, price) "
      "VALUES(99999, 0, 'Resistors', 'Gone', 'GONE-1', 5, '')",
      {});
  sqlite3_close(db);
}

// Each failing step records its error as a test failure and returns null. The build work sits in
// an inner block, so the dump source, database handle and builder are destroyed before the
// finished file is opened as a store.
std::unique_ptr<catalogue::SqliteStore> imported_store(const std::vector<FixturePart>& parts,
                                                       const std::filesystem::path& dir) {
  using namespace catalogue;
  const auto dump = dir / "v2.sqlite3";
  write_v2_dump(dump, parts);
  const std::string target = (dir / "catalogue.db").string();
  {
    auto source = open_dump(dump.string());
    if (!source) {
      ADD_FAILURE() << source.error();
      return nullptr;
    }
    auto db = sql::Db::open(target, sql::OpenMode::ReadWriteCreate);
    // If opening the target failed, its error is wrapped in the builder's expected type, so one
    // check below covers both steps.
    auto builder = db ? CatalogueBuilder::start(*db, target + "-words", true)
                      : std::expected<std::unique_ptr<CatalogueBuilder>, std::string>(std::unexpected(db.error()));
    if (!builder) {
      ADD_FAILURE() << builder.error();
      return nullptr;
    }
    RowProblems problems;
    // The progress callback always returns true, so the build is never asked to stop early.
    auto built = build_from_dump(
        **source, **builder, problems, [](std::string_view, std::uint64_t, std::uint64_t) { return true; }, 2);
    if (!built) {
      ADD_FAILURE() << built.error().text;
      return nullptr;
    }
    if (auto finished = (*builder)->finish({"fixture", "source-db-v2", false, "2026-01-01T00:00:00Z", ""}); !finished) {
      ADD_FAILURE() << finished.error();
      return nullptr;
    }
    // The word index goes where the catalogue names it, as the import puts it.
    std::filesystem::rename(target + "-words", word_index_path(target, (*builder)->build_id()));
  }
  auto store = SqliteStore::open_file(target, 1);
  if (!store) {
    ADD_FAILURE() << store.error();
    return nullptr;
  }
  return std::move(*store);
}

const std::vector<FixturePart>& real_fixture_parts() {
  // The immediately invoked lambda fills the static once, on the first call. Each line of the file
  // holds one JSON object with every FixturePart field; price, attributes and attrition are read
  // as strings.
  static const std::vector<FixturePart> parts = [] {
    std::vector<FixturePart> out;
    std::ifstream in(std::string(DEREVU_SOURCE_DIR) + "/tests/fixtures/realdata/parts.jsonl");
    std::string line;
    while (std::getline(in, line)) {
      auto j = nlohmann::json::parse(line);
      FixturePart p;
      p.lcsc = j["lcsc"].get<std::int64_t>();
      p.category = j["category"].get<std::string>();
      p.subcategory = j["subcategory"].get<std::string>();
      p.mpn = j["mpn"].get<std::string>();
      p.package = j["package"].get<std::string>();
      p.manufacturer = j["manufacturer"].get<std::string>();
      p.library = j["library"].get<std::string>();
      p.description = j["description"].get<std::string>();
      p.stock = j["stock"].get<std::int64_t>();
      p.price = j["price"].get<std::string>();
      p.attributes = j["attributes"].get<std::string>();
      p.attrition = j["attrition"].get<std::string>();
      out.push_back(std::move(p));
    }
    // A missing file yields no lines rather than an error, so a short read is caught here. The
    // list returned is whatever was read.
    if (out.size() < 1000) ADD_FAILURE() << "tests/fixtures/realdata/parts.jsonl did not read";
    return out;
  }();
  return parts;
}

}  // namespace derevu::testing
