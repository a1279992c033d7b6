// derevu-gen: writes a synthetic JLCPCB catalogue dump, deterministic for a given seed, in the CSV
// parts-list layout or the source-db-v2 SQLite layout. Realistic enough to exercise the import and
// the search: real category names, manufacturer names and part-number shapes, descriptions with
// values (Ω, µF, V, %), packages, price ladders, and a stock distribution where most parts have
// none and a few have millions. Parameters follow real catalogues: E96 and E24 resistances with
// the tolerance that goes with each series and the power and voltage of the chip size; E6/E12
// capacitances whose dielectric and rated voltage follow the value; MOSFET, BJT, diode, regulator
// and crystal ratings under the attribute names the dumps use; and, in source-db-v2, the minimum
// order and the parts lost in assembly.
//
//   derevu-gen --rows N --format csv|v2 --out PATH [--seed S]
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/import/dump_v2_tables.hpp"

namespace {

// splitmix64: tiny, fast, and the same on every machine.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  bool chance(double p) { return unit() < p; }
  template <typename T, std::size_t N>
  const T& pick(const std::array<T, N>& items) {
    return items[below(N)];
  }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

 private:
  std::uint64_t state_;
};

struct Part {
  std::int64_t lcsc = 0;
  std::string category, subcategory, mpn, package, manufacturer, library, description, datasheet, price;
  int joints = 2;
  std::int64_t stock = 0;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string attrition = "{}";  // source-db-v2: minimum order and parts lost in assembly
};

const std::array<const char*, 6> chip_sizes = {"0201", "0402", "0603", "0805", "1206", "2512"};
const std::array<const char*, 12> small_packages = {"SOT-23",        "SOT-23-5",       "SOT-23-6",   "SOT-223",
                                                    "SOT-89",        "SOD-123",        "SOD-323",    "SMA(DO-214AC)",
                                                    "SMB(DO-214AA)", "TO-252-2(DPAK)", "DFN-8(2x2)", "SC-70-5"};
const std::array<const char*, 16> ic_packages = {"SOIC-8",          "SOIC-16",      "TSSOP-20",     "TSSOP-14",
                                                 "QFN-32(5x5)",     "QFN-48(7x7)",  "LQFP-48(7x7)", "LQFP-64(10x10)",
                                                 "LQFP-100(14x14)", "MSOP-10",      "SOP-16",       "ESOP-8",
                                                 "UFQFPN-48(7x7)",  "TQFP-32(7x7)", "DFN-10(3x3)",  "SSOP-28"};
const std::array<const char*, 10> passive_makers = {"UNI-ROYAL(Uniroyal Elec)",
                                                    "YAGEO",
                                                    "Samsung Electro-Mechanics",
                                                    "Murata Electronics",
                                                    "FH(Guangdong Fenghua Advanced Tech)",
                                                    "Vishay Intertech",
                                                    "Panasonic",
                                                    "TDK",
                                                    "KEMET",
                                                    "Walsin Tech Corp"};
const std::array<const char*, 14> ic_makers = {"Texas Instruments",
                                               "STMicroelectronics",
                                               "Analog Devices",
                                               "onsemi",
                                               "NXP Semicon",
                                               "Microchip Tech",
                                               "Infineon Technologies",
                                               "Diodes Incorporated",
                                               "Richtek Tech",
                                               "Silergy Corp",
                                               "WCH(Jiangsu Qin Heng)",
                                               "GigaDevice Semicon Beijing",
                                               "3PEAK",
                                               "SGMICRO(圣邦微)"};
const std::array<const char*, 8> discrete_makers = {"Changjiang Electronics Tech (CJ)",
                                                    "MDD(Microdiode Electronics)",
                                                    "Nexperia",
                                                    "Alpha & Omega Semicon",
                                                    "Vishay Intertech",
                                                    "Diodes Incorporated",
                                                    "ROHM Semicon",
                                                    "Good-Ark Semicon"};
const std::array<const char*, 8> connector_makers = {"JST",
                                                     "Molex",
                                                     "TE Connectivity",
                                                     "XFCN",
                                                     "Korean Hroparts Elec",
                                                     "SHOU HAN",
                                                     "Amphenol ICC",
                                                     "BOOMELE(Boom Precision Elec)"};

std::string fmt(const char* pattern, auto... args) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, pattern, args...);
  return buffer;
}

// E-series values: E24 for 5% parts, E96 for 1% and better, E6/E12 for capacitors and inductors.
const std::array<double, 24> e24 = {1.0, 1.1, 1.2, 1.3, 1.5, 1.6, 1.8, 2.0, 2.2, 2.4, 2.7, 3.0,
                                    3.3, 3.6, 3.9, 4.3, 4.7, 5.1, 5.6, 6.2, 6.8, 7.5, 8.2, 9.1};
const std::array<double, 12> e12 = {1.0, 1.2, 1.5, 1.8, 2.2, 2.7, 3.3, 3.9, 4.7, 5.6, 6.8, 8.2};
const std::array<double, 6> e6 = {1.0, 1.5, 2.2, 3.3, 4.7, 6.8};

double e96(Random& r) {
  double v = std::pow(10.0, static_cast<double>(r.below(96)) / 96.0);
  return std::round(v * 100.0) / 100.0;
}

double decade(Random& r, int min_decade, int max_decade) {
  return std::pow(
      10.0, static_cast<double>(min_decade +
                                static_cast<int>(r.below(static_cast<std::uint64_t>(max_decade - min_decade + 1)))));
}

// A value from an E-series decade spread over several decades, written like catalogue text.
double e_value(Random& r, int min_decade, int max_decade) { return r.pick(e24) * decade(r, min_decade, max_decade); }

std::string si(double v, const char* unit) {
  const char* prefixes[] = {"p", "n", "µ", "m", "", "k", "M", "G"};
  int i = 4;
  while (v >= 1000 && i < 7) {
    v /= 1000;
    ++i;
  }
  while (v < 1 && v > 0 && i > 0) {
    v *= 1000;
    --i;
  }
  std::string n = fmt("%.3g", v);
  return n + prefixes[i] + unit;
}

std::string price_ladder(Random& r, double base) {
  if (r.chance(0.03)) return "";
  std::vector<std::int64_t> steps = {1, 10, 100, 500, 1000};
  if (r.chance(0.2)) steps = {20, 100, 500, 1000};
  std::string out;
  double p = base;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::string to = i + 1 < steps.size() ? std::to_string(steps[i + 1] - 1) : "";
    if (!out.empty()) out += ",";
    out += fmt("%" PRId64 "-%s:%.6f", steps[i], to.c_str(), p);
    p *= 0.82 + r.unit() * 0.1;
  }
  return out;
}

std::int64_t stock_of(Random& r) {
  if (r.chance(0.55)) return 0;
  // Log-uniform from 1 to about 5 million.
  return static_cast<std::int64_t>(std::exp(r.unit() * std::log(5e6)));
}

// Chip sizes with the power and working voltage their resistors are rated for.
struct ChipSize {
  const char* size;
  const char* power;
  int volts;
};
const std::array<ChipSize, 6> resistor_sizes = {{{"0201", "50mW", 25},
                                                 {"0402", "62.5mW", 50},
                                                 {"0603", "100mW", 75},
                                                 {"0805", "125mW", 150},
                                                 {"1206", "250mW", 200},
                                                 {"2512", "1W", 200}}};

void resistor(Random& r, Part& p) {
  const ChipSize& chip = r.pick(resistor_sizes);
  // Tolerance decides the series: E96 for 1% and better, E24 for 5%.
  double t = r.unit();
  const char* tol = t < 0.55 ? "±1%" : t < 0.85 ? "±5%" : t < 0.93 ? "±0.5%" : "±0.1%";
  const char* tc = t < 0.55 ? "±100ppm/℃" : t < 0.85 ? "±200ppm/℃" : t < 0.93 ? "±50ppm/℃" : "±25ppm/℃";
  double ohms = r.chance(0.02) ? 0.0 : (t < 0.55 || t >= 0.85 ? e96(r) : r.pick(e24)) * decade(r, 0, 6);
  std::string value = ohms == 0.0 ? "0Ω" : si(ohms, "Ω");
  std::string power = r.chance(0.15) ? std::string(r.pick(std::array<const char*, 3>{"125mW", "250mW", "500mW"}))
                                     : std::string(chip.power);
  p.category = "Resistors";
  p.subcategory = r.chance(0.9) ? "Chip Resistor - Surface Mount" : "Current Sense Resistors / Shunt Resistors";
  p.manufacturer =
      r.pick(std::array<const char*, 4>{"UNI-ROYAL(Uniroyal Elec)", "YAGEO", "Vishay Intertech", "Panasonic"});
  int exponent = 0;
  double m = ohms;
  while (m >= 1000) {
    m /= 10;
    ++exponent;
  }
  p.mpn = p.manufacturer[0] == 'U'   ? fmt("%sWAF%03d%dT5E", chip.size, static_cast<int>(std::lround(m)), exponent)
          : p.manufacturer[0] == 'Y' ? fmt("RC%sFR-07%sL", chip.size, si(ohms, "R").c_str())
          : p.manufacturer[0] == 'V'
              ? fmt("CRCW%s%sFKEA", chip.size, si(ohms, "R").c_str())
              : fmt("ERJ-%dEKF%03d%dV", 1 + static_cast<int>(r.below(8)), static_cast<int>(std::lround(m)), exponent);
  p.package = chip.size;
  p.description = fmt("%s Thick Film Resistors %dV %s %s %s %s %s ROHS", power.c_str(), chip.volts, tol, tc,
                      value.c_str(), chip.size, p.subcategory.c_str());
  p.attributes = {{"Resistance", value},           {"Tolerance", tol},
                  {"Power(Watts)", power},         {"Overload Voltage (Max)", fmt("%dV", chip.volts * 2)},
                  {"Temperature Coefficient", tc}, {"Type", "Thick Film Resistors"}};
}

void capacitor(Random& r, Part& p) {
  const char* size = r.pick(chip_sizes);
  p.category = "Capacitors";
  if (r.chance(0.8)) {
    // MLCC: small values in C0G at tight tolerance, mid values X7R, large values X5R at low voltage.
    double farads =
        r.pick(r.chance(0.5) ? std::array<double, 12>(e12)
                             : std::array<double, 12>{1.0, 1.0, 2.2, 2.2, 4.7, 4.7, 1.0, 1.0, 2.2, 4.7, 1.0, 1.0}) *
        decade(r, -12, -5);
    const char* diel = farads <= 1e-9 && r.chance(0.8)   ? "C0G"
                       : farads >= 1e-6 && r.chance(0.6) ? "X5R"
                       : r.chance(0.05)                  ? "Y5V"
                                                         : "X7R";
    const char* volts =
        farads >= 10e-6 ? r.pick(std::array<const char*, 4>{"6.3V", "10V", "16V", "25V"})
        : farads >= 1e-6
            ? r.pick(std::array<const char*, 5>{"10V", "16V", "25V", "35V", "50V"})
            : r.pick(std::array<const char*, 8>{"16V", "25V", "50V", "50V", "100V", "250V", "500V", "1kV"});
    const char* tol = std::string_view(diel) == "C0G"   ? (r.chance(0.5) ? "±5%" : "±1%")
                      : std::string_view(diel) == "X5R" ? (r.chance(0.5) ? "±10%" : "±20%")
                      : std::string_view(diel) == "Y5V" ? "-20%~+80%"
                                                        : "±10%";
    std::string value = si(farads, "F");
    p.subcategory = "Multilayer Ceramic Capacitors MLCC - SMD/SMT";
    p.package = size;
    p.manufacturer = r.pick(passive_makers);
    p.mpn = fmt("CL%02d%c%03d%c%c%s", 5 + static_cast<int>(r.below(30)), "ABC"[r.below(3)],
                static_cast<int>(r.below(1000)), "JKM"[r.below(3)], "BAOPQ"[r.below(5)], "8NNNC");
    p.description =
        fmt("%s %s %s %s %s %s ROHS", volts, value.c_str(), diel, tol, p.package.c_str(), p.subcategory.c_str());
    p.attributes = {
        {"Capacitance", value}, {"Voltage Rated", volts}, {"Temperature Coefficient", diel}, {"Tolerance", tol}};
    return;
  }
  double farads = r.pick(e6) * decade(r, -6, -3);
  const char* volts = r.pick(std::array<const char*, 7>{"6.3V", "10V", "16V", "25V", "35V", "50V", "100V"});
  std::string value = si(farads, "F");
  p.subcategory = "Aluminum Electrolytic Capacitors - SMD";
  p.package = r.pick(std::array<const char*, 4>{"SMD,6.3x5.4mm", "SMD,5x5.4mm", "SMD,8x10.5mm", "SMD,10x10.2mm"});
  p.manufacturer = r.pick(std::array<const char*, 4>{"Lelon", "Nichicon", "Panasonic", "Rubycon"});
  p.mpn = fmt("RVT%d%c%03dM%04d", static_cast<int>(r.below(3)), "CEVH"[r.below(4)], static_cast<int>(r.below(1000)),
              static_cast<int>(r.below(10000)));
  p.description = fmt("%s %s ±20%% %s %s ROHS", volts, value.c_str(), p.package.c_str(), p.subcategory.c_str());
  p.attributes = {{"Capacitance", value},
                  {"Voltage Rated", volts},
                  {"Tolerance", "±20%"},
                  {"Ripple Current", fmt("%dmA", 50 + 10 * static_cast<int>(r.below(50)))}};
}

void inductor(Random& r, Part& p) {
  double henries = r.pick(e12) * decade(r, -9, -4);
  std::string value = si(henries, "H");
  p.category = "Inductors/Coils/Transformers";
  p.subcategory = r.chance(0.6) ? "Power Inductors" : "Inductors (SMD)";
  p.package = r.chance(0.5) ? std::string(r.pick(chip_sizes))
                            : fmt("SMD,%dx%dmm", 3 + static_cast<int>(r.below(10)), 3 + static_cast<int>(r.below(10)));
  p.manufacturer = r.pick(std::array<const char*, 5>{"Sunlord", "Murata Electronics", "TDK", "Bourns", "Sumida"});
  p.mpn = fmt("SWPA%04dS%03dMT", static_cast<int>(r.below(10000)), static_cast<int>(r.below(1000)));
  std::string amps = fmt("%.1fA", 0.1 + static_cast<double>(r.below(80)) / 10.0);
  const char* tol = r.pick(std::array<const char*, 3>{"±20%", "±10%", "±30%"});
  p.description =
      fmt("%s %s %s %s %s ROHS", value.c_str(), tol, amps.c_str(), p.package.c_str(), p.subcategory.c_str());
  p.attributes = {{"Inductance", value},
                  {"Rated Current", amps},
                  {"Tolerance", tol},
                  {"DC Resistance (DCR)", fmt("%dmΩ", 10 + static_cast<int>(r.below(500)))}};
}

void discrete(Random& r, Part& p) {
  p.package = r.pick(small_packages);
  p.manufacturer = r.pick(discrete_makers);
  p.joints = 3;
  switch (r.below(5)) {
    case 0: {
      int volts = r.pick(std::array<int, 8>{20, 30, 40, 45, 60, 100, 150, 200});
      int amps = 1 + static_cast<int>(r.below(5));
      p.category = "Diodes";
      p.subcategory = "Schottky Diodes";
      p.mpn = fmt("SS%d%d", amps, volts / 10);
      p.description = fmt("%dV %dA %dmV@%dA %s Schottky Diodes ROHS", volts, amps,
                          300 + 50 * static_cast<int>(r.below(8)), amps, p.package.c_str());
      p.attributes = {{"Reverse Voltage (Vr)", fmt("%dV", volts)},
                      {"Average Rectified Current (Io)", fmt("%dA", amps)},
                      {"Forward Voltage (Vf@If)", fmt("%dmV@%dA", 300 + 50 * static_cast<int>(r.below(8)), amps)}};
      break;
    }
    case 1: {
      double volts = r.pick(e24) * (r.chance(0.7) ? 1.0 : 10.0);
      if (volts < 2.4) volts *= 10;
      std::string v = fmt("%gV", volts);
      p.category = "Diodes";
      p.subcategory = "Zener Diodes";
      p.mpn = fmt("BZT52C%s", fmt("%g", volts).c_str());
      p.description = fmt("%s 500mW ±5%% %s Zener Diodes ROHS", v.c_str(), p.package.c_str());
      p.attributes = {{"Zener Voltage (Nom)", v}, {"Power Dissipation", "500mW"}, {"Tolerance", "±5%"}};
      break;
    }
    case 2: {
      int volts = r.pick(std::array<int, 9>{12, 20, 25, 30, 40, 60, 80, 100, 150});
      double amps = r.pick(std::array<double, 24>{0.2, 0.3, 0.5, 0.8, 1, 1.5, 2,  2.5, 3,  3.5, 4,  4.5,
                                                  5,   5.5, 6,   7,   8, 10,  12, 15,  20, 30,  40, 60});
      int rds = 5 + static_cast<int>(r.below(500));
      const char* channel = r.chance(0.6) ? "N" : "P";
      p.category = "Transistors/Thyristors";
      p.subcategory = "MOSFETs";
      p.mpn = fmt("%s%04d%c", r.pick(std::array<const char*, 5>{"AO", "SI", "DMG", "IRLML", "NCE"}),
                  static_cast<int>(r.below(10000)), "ABCDEN"[r.below(6)]);
      p.description = fmt("%dV %gA %dmΩ@10V %s Channel %s MOSFETs ROHS", volts, amps, rds, channel, p.package.c_str());
      p.attributes = {{"Drain Source Voltage (Vdss)", fmt("%dV", volts)},
                      {"Continuous Drain Current (Id)", fmt("%gA", amps)},
                      {"RDS(on)", fmt("%dmΩ@10V,%gA", rds, amps / 2)},
                      {"Type", fmt("%s-Channel", channel)},
                      {"Power Dissipation (Pd)", fmt("%dmW", 200 + 50 * static_cast<int>(r.below(30)))}};
      break;
    }
    case 3: {
      int volts = 20 + 5 * static_cast<int>(r.below(20));
      int milliamps = 100 * (1 + static_cast<int>(r.below(10)));
      int milliwatts = 200 + 50 * static_cast<int>(r.below(6));
      const char* type = r.chance(0.5) ? "NPN" : "PNP";
      p.category = "Transistors/Thyristors";
      p.subcategory = "Bipolar (BJT)";
      p.mpn = fmt("MMBT%04d%s", static_cast<int>(r.below(10000)), r.chance(0.5) ? "A" : "");
      p.description =
          fmt("%dV %dmA %dmW %s %s Bipolar (BJT) ROHS", volts, milliamps, milliwatts, type, p.package.c_str());
      p.attributes = {{"Collector-Emitter Breakdown Voltage (Vceo)", fmt("%dV", volts)},
                      {"Collector Current (Ic)", fmt("%dmA", milliamps)},
                      {"Power Dissipation (Pd)", fmt("%dmW", milliwatts)},
                      {"Type", type}};
      break;
    }
    default: {
      int watts = 200 * (1 + static_cast<int>(r.below(8)));
      // The stand-off voltages of the SMAJ series.
      static const std::array<double, 40> standoffs = {5,  6,  6.5, 7,  7.5, 8,  8.5, 9,  10, 11,  12,  13, 14, 15,
                                                       16, 17, 18,  20, 22,  24, 26,  28, 30, 33,  36,  40, 43, 45,
                                                       48, 51, 54,  58, 60,  64, 70,  75, 85, 100, 150, 440};
      std::string standoff = fmt("%.1fV", r.pick(standoffs));
      p.category = "Diodes";
      p.subcategory = "ESD and Surge Protection (TVS/ESD)";
      p.mpn = fmt("SMAJ%sA", standoff.substr(0, standoff.size() - 1).c_str());
      p.description = fmt("%dW Unidirectional %s TVS ESD and Surge Protection ROHS", watts, p.package.c_str());
      p.attributes = {{"Reverse Stand-Off Voltage (Vrwm)", standoff},
                      {"Peak Pulse Power Dissipation (Ppp)", fmt("%dW", watts)}};
    }
  }
}

void integrated(Random& r, Part& p) {
  p.package = r.pick(ic_packages);
  p.manufacturer = r.pick(ic_makers);
  p.joints = 8 + static_cast<int>(r.below(92));
  switch (r.below(6)) {
    case 0: {
      const char* family = r.pick(std::array<const char*, 8>{"STM32F103", "STM32F030", "STM32F401", "STM32G071",
                                                             "STM32L432", "GD32F303", "CH32V203", "ATMEGA"});
      p.category = "Embedded Processors & Controllers";
      p.subcategory = "Microcontroller Units (MCUs/MPUs/SOCs)";
      p.mpn = fmt("%s%c%c%c%d", family, "CRVKGT"[r.below(6)], "468BCE"[r.below(6)], "TUHY"[r.below(4)],
                  6 + static_cast<int>(r.below(2)));
      int flash = 16 << r.below(6);
      p.description = fmt("%dMHz %dKB FLASH %dKB RAM ARM Cortex-M%d %s Microcontroller Units (MCUs/MPUs/SOCs) ROHS",
                          48 + 24 * static_cast<int>(r.below(6)), flash, flash / 4, static_cast<int>(r.below(5)),
                          p.package.c_str());
      p.attributes = {{"Program Storage Size", fmt("%dKB", flash)}};
      return;
    }
    case 1: {
      p.category = "Power Management ICs";
      p.subcategory = "Linear Voltage Regulators (LDO)";
      const char* v = r.pick(std::array<const char*, 6>{"1.8", "2.5", "3.3", "5.0", "1.2", "ADJ"});
      p.mpn = fmt("%s%d-%s", r.pick(std::array<const char*, 5>{"AMS", "LM", "XC", "ME", "RT"}),
                  static_cast<int>(r.below(10000)), v);
      int milliamps = 100 * (1 + static_cast<int>(r.below(15)));
      bool adjustable = std::string_view(v) == "ADJ";
      p.description = adjustable ? fmt("Adjustable 1.25V~37V %dmA LDO %s Linear Voltage Regulators (LDO) ROHS",
                                       milliamps, p.package.c_str())
                                 : fmt("Fixed %sV %dmA LDO %s Linear Voltage Regulators (LDO) ROHS", v, milliamps,
                                       p.package.c_str());
      p.attributes = {{"Output Voltage", adjustable ? std::string("1.25V~37V") : std::string(v) + "V"},
                      {"Output Current", fmt("%dmA", milliamps)},
                      {"Maximum Input Voltage", fmt("%dV", r.pick(std::array<int, 5>{6, 7, 12, 18, 40}))}};
      return;
    }
    case 2:
      p.category = "Power Management ICs";
      p.subcategory = "DC-DC Converters";
      p.mpn = fmt("TPS%d%02dDR%c", 50000 + static_cast<int>(r.below(50000)), static_cast<int>(r.below(100)),
                  "CLV"[r.below(3)]);
      {
        int low = 3 + static_cast<int>(r.below(3)), high = 12 + static_cast<int>(r.below(50));
        int amps = 1 + static_cast<int>(r.below(6)), khz = 300 + 100 * static_cast<int>(r.below(20));
        p.description =
            fmt("Step-down buck %dV~%dV %dA %dkHz %s DC-DC Converters ROHS", low, high, amps, khz, p.package.c_str());
        p.attributes = {{"Input Voltage", fmt("%dV~%dV", low, high)},
                        {"Output Current", fmt("%dA", amps)},
                        {"Switching Frequency", fmt("%dkHz", khz)}};
        return;
      }
    case 3:
      p.category = "Interface ICs";
      p.subcategory = r.pick(std::array<const char*, 4>{"USB Converters", "RS-485/RS-422 ICs", "CAN ICs", "I2C ICs"});
      p.mpn = fmt("%s%d%c", r.pick(std::array<const char*, 5>{"SN65HVD", "MAX", "CH34", "TJA", "SP3"}),
                  static_cast<int>(r.below(10000)), "ABCEGN"[r.below(6)]);
      p.description = fmt("%s transceiver %dMbps %s %s ROHS", p.subcategory.c_str(), 1 + static_cast<int>(r.below(20)),
                          p.package.c_str(), p.subcategory.c_str());
      break;
    case 4:
      p.category = "Amplifiers";
      p.subcategory = r.chance(0.7) ? "Operational Amplifier" : "Comparators";
      p.mpn = fmt("%s%d%s", r.pick(std::array<const char*, 4>{"LM", "OPA", "TLV", "MCP"}),
                  static_cast<int>(r.below(10000)), r.chance(0.5) ? "IDR" : "DR2G");
      p.description = fmt("%s %dMHz rail-to-rail %s %s ROHS", r.chance(0.5) ? "Dual" : "Single",
                          1 + static_cast<int>(r.below(50)), p.package.c_str(), p.subcategory.c_str());
      break;
    default:
      p.category = "Memory";
      p.subcategory = r.chance(0.5) ? "NOR FLASH" : "EEPROM";
      p.mpn = fmt("W25Q%dJV%s", 8 << r.below(6), r.chance(0.5) ? "SIQ" : "SSIQ");
      p.description = fmt("%dMbit SPI %s %dMHz %s ROHS", 8 << r.below(6), p.subcategory.c_str(),
                          50 + static_cast<int>(r.below(100)), p.package.c_str());
  }
  p.attributes = {{"Package", p.package}};
}

void other(Random& r, Part& p) {
  switch (r.below(4)) {
    case 0: {
      int pins = 2 + static_cast<int>(r.below(39));
      p.category = "Connectors";
      p.subcategory = r.pick(
          std::array<const char*, 4>{"Pin Headers", "Wire To Board Connector", "USB Connectors", "Female Headers"});
      p.manufacturer = r.pick(connector_makers);
      p.mpn = p.subcategory == "USB Connectors"
                  ? fmt("TYPE-C-%d-M-%02d", 10 + static_cast<int>(r.below(30)), static_cast<int>(r.below(40)))
                  : fmt("PZ254V-%d-%dP", 11 + static_cast<int>(r.below(2)), pins);
      p.package = fmt("Plugin,P=%smm", r.pick(std::array<const char*, 4>{"2.54", "2", "1.25", "1"}));
      p.joints = pins;
      p.description = fmt("%dP %s %s ROHS", pins, p.package.c_str(), p.subcategory.c_str());
      break;
    }
    case 1: {
      double hz = e_value(r, 4, 7);
      p.category = "Crystals, Oscillators, Resonators";
      p.subcategory = r.chance(0.8) ? "Crystals" : "Oscillators";
      p.manufacturer = r.pick(std::array<const char*, 4>{"YXC Crystal Oscillators", "Seiko Epson", "TXC", "Abracon"});
      p.mpn = fmt("X3225%03dMSB4SI", static_cast<int>(r.below(1000)));
      p.package = r.pick(std::array<const char*, 3>{"SMD3225-4P", "SMD2520-4P", "HC-49S"});
      p.description = fmt("%s ±%dppm %dpF %s %s ROHS", si(hz, "Hz").c_str(), 10 * (1 + static_cast<int>(r.below(3))),
                          8 + static_cast<int>(r.below(13)), p.package.c_str(), p.subcategory.c_str());
      p.attributes = {{"Frequency", si(hz, "Hz")},
                      {"Load Capacitance", fmt("%dpF", 8 + static_cast<int>(r.below(13)))},
                      {"Frequency Stability", fmt("±%dppm", 10 * (1 + static_cast<int>(r.below(3))))}};
      break;
    }
    case 2:
      p.category = "Optoelectronics";
      p.subcategory = "Light Emitting Diodes (LED)";
      p.manufacturer =
          r.pick(std::array<const char*, 4>{"Hubei KENTO Elec", "Everlight Elec", "XINGLIGHT", "Worldsemi"});
      p.package = r.pick(chip_sizes);
      p.mpn = fmt("KT-%s%c%d", p.package.c_str(), "RGBYW"[r.below(5)], static_cast<int>(r.below(100)));
      p.description = fmt("%s %s LED %dnm Light Emitting Diodes (LED) ROHS",
                          r.pick(std::array<const char*, 5>{"Red", "Green", "Blue", "Yellow", "White"}),
                          p.package.c_str(), 450 + static_cast<int>(r.below(200)));
      break;
    default:
      p.category = "Sensors";
      p.subcategory = r.pick(std::array<const char*, 3>{"Temperature Sensors", "Current Sensors", "Hall Sensors"});
      p.manufacturer = r.pick(ic_makers);
      p.package = r.pick(ic_packages);
      p.mpn = fmt("%s%d", r.pick(std::array<const char*, 4>{"TMP", "INA", "LM75", "A31"}),
                  static_cast<int>(r.below(100000)));
      p.description =
          fmt("%s I2C ±%d℃ %s ROHS", p.subcategory.c_str(), 1 + static_cast<int>(r.below(3)), p.package.c_str());
  }
}

Part make_part(Random& r, std::int64_t lcsc) {
  Part p;
  p.lcsc = lcsc;
  double kind = r.unit();
  if (kind < 0.30) {
    resistor(r, p);
  } else if (kind < 0.55) {
    capacitor(r, p);
  } else if (kind < 0.62) {
    inductor(r, p);
  } else if (kind < 0.75) {
    discrete(r, p);
  } else if (kind < 0.90) {
    integrated(r, p);
  } else {
    other(r, p);
  }
  if (p.manufacturer.empty()) p.manufacturer = r.pick(passive_makers);
  p.stock = stock_of(r);
  double base = p.category == "Resistors" || p.category == "Capacitors" ? 0.0005 + r.unit() * 0.05
                                                                        : std::exp(r.unit() * std::log(40.0)) * 0.05;
  p.price = price_ladder(r, base);
  double lib = r.unit();
  p.library = lib < 0.002 ? "Basic" : lib < 0.012 ? "Preferred" : "Extended";
  // Ordering terms for half of the parts: passives come in twenties and lose more in assembly.
  if (r.chance(0.5)) {
    bool passive =
        p.category == "Resistors" || p.category == "Capacitors" || p.category == "Inductors/Coils/Transformers";
    p.attrition = passive         ? fmt(R"({"leastNumber":20,"leastPatchNumber":1,"lossNumber":%d})",
                                        r.pick(std::array<int, 3>{5, 10, 20}))
                  : r.chance(0.2) ? fmt(R"({"leastNumber":1,"lossNumber":%d,"minPurchaseNum":%d})",
                                        1 + static_cast<int>(r.below(3)), r.pick(std::array<int, 3>{5, 10, 50}))
                                  : fmt(R"({"leastNumber":1,"lossNumber":%d})", 1 + static_cast<int>(r.below(3)));
  }
  if (r.chance(0.7)) p.datasheet = fmt("https://datasheet.lcsc.com/szlcsc/C%" PRId64 ".pdf", lcsc);
  return p;
}

std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string attributes_json(std::vector<std::pair<std::string, std::string>> attributes) {
  std::sort(attributes.begin(), attributes.end());
  std::string out = "{";
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    if (i > 0) out += ",";
    out += json_string(attributes[i].first) + ":" + json_string(attributes[i].second);
  }
  return out + "}";
}

int fail(const char* what, sqlite3* db) {
  std::fprintf(stderr, "derevu-gen: %s: %s\n", what, db != nullptr ? sqlite3_errmsg(db) : "failed");
  return 1;
}

int write_csv(const std::string& path, std::int64_t rows, Random& r) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) {
    std::perror(path.c_str());
    return 1;
  }
  std::fputs(
      "LCSC Part,First Category,Second Category,MFR.Part,Package,Solder Joint,Manufacturer,Library Type,"
      "Description,Datasheet,Price,Stock\n",
      out);
  std::int64_t lcsc = 1000;
  for (std::int64_t i = 0; i < rows; ++i) {
    lcsc += 1 + static_cast<std::int64_t>(r.below(7));
    Part p = make_part(r, lcsc);
    std::string line = "C" + std::to_string(p.lcsc) + "," + csv_field(p.category) + "," + csv_field(p.subcategory) +
                       "," + csv_field(p.mpn) + "," + csv_field(p.package) + "," + std::to_string(p.joints) + "," +
                       csv_field(p.manufacturer) + "," + p.library + "," + csv_field(p.description) + "," +
                       csv_field(p.datasheet) + "," + csv_field(p.price) + "," + std::to_string(p.stock) + "\n";
    std::fputs(line.c_str(), out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}

int write_v2(const std::string& path, std::int64_t rows, Random& r) {
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return fail("open", db);
  const std::string schema =
      "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;" + std::string(derevu::catalogue::source_db_v2_tables) +
      "INSERT INTO meta VALUES('format', '" + std::string(derevu::catalogue::source_db_v2_format) + "');\nBEGIN;";
  if (sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail("schema", db);
  sqlite3_stmt* jlc = nullptr;
  sqlite3_stmt* lcsc_row = nullptr;
  if (sqlite3_prepare_v2(
          db,
          "INSERT INTO jlc_components(lcsc, fetched_at, present, category, subcategory, mfr, package, "
          "joints, manufacturer, library_type, preferred, last_on_stock, description, datasheet, stock, "
          "price, attributes, rohs, eccn, attrition) VALUES(?,1767225600,?,?,?,?,?,?,?,?,?,0,?,?,?,?,?,?,'',?)",
          -1, &jlc, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "INSERT INTO lcsc_components VALUES(?,1767225600,?,'{}',?,?)", -1, &lcsc_row, nullptr) !=
          SQLITE_OK) {
    return fail("prepare", db);
  }
  auto text = [](sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  };
  std::int64_t lcsc = 1000;
  for (std::int64_t i = 0; i < rows; ++i) {
    lcsc += 1 + static_cast<std::int64_t>(r.below(7));
    Part p = make_part(r, lcsc);
    bool present = !r.chance(0.01);
    bool manufacturer_elsewhere = r.chance(0.1);
    std::string price;
    // The v2 layout has no "from" tier without a range: reuse the CSV grammar as it is.
    price = p.price;
    sqlite3_bind_int64(jlc, 1, p.lcsc);
    sqlite3_bind_int(jlc, 2, present ? 1 : 0);
    text(jlc, 3, p.category);
    text(jlc, 4, p.subcategory);
    text(jlc, 5, p.mpn);
    text(jlc, 6, p.package);
    sqlite3_bind_int(jlc, 7, p.joints);
    text(jlc, 8, manufacturer_elsewhere ? std::string() : p.manufacturer);
    text(jlc, 9, p.library == "Basic" ? "base" : "expand");
    sqlite3_bind_int(jlc, 10, p.library == "Preferred" ? 1 : 0);
    text(jlc, 11, r.chance(0.15) ? std::string() : p.description);
    text(jlc, 12, p.datasheet);
    sqlite3_bind_int64(jlc, 13, p.stock);
    text(jlc, 14, price);
    text(jlc, 15, attributes_json(p.attributes));
    if (r.chance(0.1)) {
      sqlite3_bind_null(jlc, 16);
    } else {
      sqlite3_bind_int(jlc, 16, r.chance(0.95) ? 1 : 0);
    }
    text(jlc, 17, p.attrition);
    if (sqlite3_step(jlc) != SQLITE_DONE) return fail("insert", db);
    sqlite3_reset(jlc);
    if (manufacturer_elsewhere || r.chance(0.5)) {
      std::string slug = p.subcategory + "_" + p.manufacturer + "-" + p.mpn;
      for (char& c : slug) {
        if (c == ' ' || c == '/' || c == '(' || c == ')' || c == ',') c = '-';
      }
      sqlite3_bind_int64(lcsc_row, 1, p.lcsc);
      text(lcsc_row, 2, p.manufacturer);
      text(lcsc_row, 3, "C" + std::to_string(p.lcsc) + "_front.jpg");
      text(lcsc_row, 4, slug);
      if (sqlite3_step(lcsc_row) != SQLITE_DONE) return fail("insert", db);
      sqlite3_reset(lcsc_row);
    }
  }
  sqlite3_finalize(jlc);
  sqlite3_finalize(lcsc_row);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail("commit", db);
  sqlite3_close(db);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t rows = 1000;
  std::string format = "csv";
  std::string out;
  std::uint64_t seed = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "derevu-gen: %s needs a value\n", argv[i]);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--rows") {
      rows = std::strtoll(value().c_str(), nullptr, 10);
    } else if (a == "--format") {
      format = value();
    } else if (a == "--out") {
      out = value();
    } else if (a == "--seed") {
      seed = std::strtoull(value().c_str(), nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: derevu-gen --rows N --format csv|v2 --out PATH [--seed S]\n");
      return 2;
    }
  }
  if (out.empty() || rows < 0 || (format != "csv" && format != "v2")) {
    std::fprintf(stderr, "usage: derevu-gen --rows N --format csv|v2 --out PATH [--seed S]\n");
    return 2;
  }
  Random r(seed);
  return format == "csv" ? write_csv(out, rows, r) : write_v2(out, rows, r);
}
