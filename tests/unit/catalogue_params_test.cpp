// Reading parameters as numbers: attribute names, values in free text, the description fallback,
// the primary parameter of each unit per category, and what counts as equal or better.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "catalogue/params.hpp"
#include "catalogue/text.hpp"

namespace derevu::catalogue {
namespace {

TEST(FindValues, ConditionsRangesAndItems) {
  struct Case {
    const char* text;
    std::vector<std::string> values;  // canonical spellings, in order; "!" marks a condition, "@" a value
                                      // measured at one, "~" a range end
  } cases[] = {
      {"100nF", {"100nf"}},
      {"±10%", {"10pct"}},
      {"10 kΩ", {"10kohm"}},
      {"1/16W", {"62p5mw"}},
      {"25mΩ@10V,5A", {"@25mohm", "!10v", "!5a"}},
      {"100mΩ @ 1.5A,4.5V 350mW", {"@100mohm", "!1p5a", "!4p5v", "350mw"}},
      {"1.8V @100mA(typ) SOT-89", {"@1p8v", "!100ma"}},
      {"28mΩ@6A,10V 1.8W 3V@250uA", {"@28mohm", "!6a", "!10v", "1p8w", "@3v", "!250ua"}},
      {"X1,Y2 275V;305V;310V", {"275v", "305v", "310v"}},
      {"Adjustable 1.25V~40V 3V~40V", {"~1p25v", "~40v", "~3v", "~40v"}},
      // A condition that holds no value (a waveform, "Typ") measures nothing.
      {"400W@10/1000us 8.19V@Typ 5V", {"400w", "8p19v", "5v"}},
      {"10,000 cycles 16P 20V 5A", {"16p", "20v", "5a"}},
      {"1.25V~37V", {"~1p25v", "~37v"}},
      {"2.5V～5.5V", {"~2p5v", "~5p5v"}},
      {"100nF/50V", {"100nf", "50v"}},
      {"30V 5.8A 25mΩ@4.5V N Channel SOT-23", {"30v", "5p8a", "@25mohm", "!4p5v"}},
      {"0603 LQFP-48 STM32F103", {}},
      {"5V1 500mW", {"5p1v", "500mw"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> got;
    for (const auto& f : find_values(c.text)) {
      got.push_back(std::string(f.condition ? "!" : "") + (f.measured ? "@" : "") + (f.in_range ? "~" : "") +
                    f.value.with_unit);
    }
    EXPECT_EQ(got, c.values);
  }
}

TEST(ParseValue, NumbersAgreeAcrossSpellings) {
  EXPECT_EQ(parse_value("0.1uF")->number, parse_value("100nF")->number);
  EXPECT_EQ(parse_value("100000pF")->number, 1e-7);
  EXPECT_EQ(parse_value("4k7")->number, 4700);
  EXPECT_EQ(parse_value("3V3")->number, 3.3);
  EXPECT_EQ(parse_value("1/16W")->number, 0.0625);
  EXPECT_EQ(parse_value("±1%") ? 0 : 1, 1);  // the sign is the cleaner's job
  EXPECT_EQ(parse_value("1%")->number, 1);
  EXPECT_EQ(parse_value("8MHz")->number, 8e6);
  EXPECT_EQ(parse_value("8MHz")->unit, "hz");
  EXPECT_EQ(parse_value("10k")->unit, "");
}

TEST(Params, AttributeNames) {
  struct Case {
    const char* name;
    std::optional<Param> param;
  } cases[] = {
      {"Resistance", Param::Resistance},
      {"Capacitance", Param::Capacitance},
      {"Inductance", Param::Inductance},
      {"Tolerance", Param::Tolerance},
      {"Power(Watts)", Param::Power},
      {"Power Dissipation (Pd)", Param::Power},
      {"Voltage Rated", Param::Voltage},
      {"Rated Voltage", Param::Voltage},
      {"Overload Voltage (Max)", Param::Voltage},
      {"Voltage Rating - DC", Param::Voltage},
      {"DC Rated Voltage", Param::Voltage},
      {"Voltage(AC)", Param::Voltage},
      {"Current Rating (Max)", Param::Current},
      {"Current Rating - Power (Max)", Param::Current},
      {"Static Capacitance", Param::Capacitance},
      {"Electrostatic Capacitance", Param::Capacitance},
      {"Input Capacitance (Ciss@Vds)", std::nullopt},
      {"Nominal Cold Resistance", Param::Resistance},
      {"Resistance Value (Ohms)", Param::Resistance},
      {"Reverse Stand-Off Voltage (Vrwm)", Param::ReverseVoltage},
      {"Collector-Emitter Saturation Voltage (VCE(sat)@Ic,Ib)", std::nullopt},
      {"Clamping Voltage@Ipp", std::nullopt},
      {"Breakdown Voltage (VBR)", std::nullopt},
      {"On-state Voltage (Vt)", std::nullopt},
      {"Saturation Current (Isat)", std::nullopt},
      {"Peak Forward Surge Current", std::nullopt},
      {"Power Supply Rejection Ratio (PSRR)", std::nullopt},
      {"Peak Pulse Power(Ppp)@8/20us", Param::Power},
      {"Transistor Type", Param::Polarity},
      {"Input Voltage", Param::InputVoltage},
      {"Maximum Input Voltage", Param::InputVoltage},
      {"Output Voltage", Param::OutputVoltage},
      {"Drain Source Voltage (Vdss)", Param::Vds},
      {"Reverse Voltage (Vr)", Param::ReverseVoltage},
      {"Voltage - DC Reverse(Vr)", Param::ReverseVoltage},
      {"Zener Voltage (Nom)", Param::ZenerVoltage},
      {"Collector-Emitter Breakdown Voltage (Vceo)", Param::Vce},
      {"Rated Current", Param::Current},
      {"Output Current", Param::OutputCurrent},
      {"Continuous Drain Current (Id)", Param::DrainCurrent},
      {"Average Rectified Current (Io)", Param::ForwardCurrent},
      {"Collector Current (Ic)", Param::CollectorCurrent},
      {"RDS(on)", Param::RdsOn},
      {"Drain Source On Resistance (RDS(on)@Vgs,Id)", Param::RdsOn},
      {"DC Resistance (DCR)", std::nullopt},
      {"Frequency", Param::Frequency},
      {"Frequency Stability", std::nullopt},
      {"Load Capacitance", std::nullopt},
      {"Temperature Coefficient", Param::TemperatureCoefficient},
      {"Type", Param::Polarity},
      {"Package", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parameter_of_attribute(c.name), c.param);
  }
}

TEST(Params, NamesAndAliases) {
  EXPECT_EQ(parameter_named("vds"), Param::Vds);
  EXPECT_EQ(parameter_named("Output_Voltage"), Param::OutputVoltage);
  EXPECT_EQ(parameter_named("output-voltage"), Param::OutputVoltage);
  EXPECT_EQ(parameter_named("dielectric"), Param::TemperatureCoefficient);
  EXPECT_EQ(parameter_named("vr"), Param::ReverseVoltage);
  EXPECT_EQ(parameter_named("colour"), std::nullopt);
  // Every canonical name reads back, and the index codes are distinct letters.
  std::set<std::string_view> codes;
  for (const auto& info : parameter_table()) {
    EXPECT_EQ(parameter_named(info.name), info.param) << info.name;
    EXPECT_TRUE(codes.insert(info.code).second) << info.code;
    EXPECT_FALSE(info.code.starts_with("u")) << "unit codes start with u: " << info.code;
  }
}

TEST(Params, PrimaryParameterPerCategory) {
  struct Case {
    const char* category;
    const char* subcategory;
    const char* unit;
    std::optional<Param> param;
  } cases[] = {
      {"Capacitors", "Multilayer Ceramic Capacitors MLCC - SMD/SMT", "v", Param::Voltage},
      {"Resistors", "Chip Resistor - Surface Mount", "w", Param::Power},
      {"Resistors", "Chip Resistor - Surface Mount", "ohm", Param::Resistance},
      {"Transistors/Thyristors", "MOSFETs", "v", Param::Vds},
      {"Transistors/Thyristors", "MOSFETs", "ohm", Param::RdsOn},
      {"Transistors/Thyristors", "Bipolar (BJT)", "a", Param::CollectorCurrent},
      {"Diodes", "Zener Diodes", "v", Param::ZenerVoltage},
      {"Diodes", "Schottky Diodes", "v", Param::ReverseVoltage},
      {"Power Management ICs", "Linear Voltage Regulators (LDO)", "v", Param::OutputVoltage},
      {"Crystals, Oscillators, Resonators", "Crystals", "f", std::nullopt},
      {"Crystals, Oscillators, Resonators", "Crystals", "hz", Param::Frequency},
      {"Inductors/Coils/Transformers", "Power Inductors", "a", Param::Current},
      {"Connectors", "USB Connectors", "pct", Param::Tolerance},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.subcategory) + " " + c.unit);
    EXPECT_EQ(primary_parameter(part_kind(c.category, c.subcategory), c.unit), c.param);
  }
}

PartRecord part(std::string category, std::string subcategory, std::string description, std::string attributes = "") {
  PartRecord p;
  p.category = std::move(category);
  p.subcategory = std::move(subcategory);
  p.description = std::move(description);
  p.attributes = std::move(attributes);
  return p;
}

std::map<std::string, std::string> readable(const Parameters& params) {
  std::map<std::string, std::string> out;
  for (const auto& v : params.values) out[std::string(parameter_info(v.param).name)] = v.text;
  return out;
}

TEST(Params, ReadFromAttributesThenDescription) {
  struct Case {
    const char* what;
    PartRecord part;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {"capacitor from the description",
       part("Capacitors", "Multilayer Ceramic Capacitors MLCC - SMD/SMT",
            "50V 100nF X7R ±10% 0603 Multilayer Ceramic Capacitors MLCC - SMD/SMT ROHS"),
       {{"capacitance", "100nf"}, {"voltage", "50v"}, {"tolerance", "10pct"}, {"temperature_coefficient", "x7r"}}},
      {"attributes win over the description",
       part("Capacitors", "MLCC", "25V 0.1uF X5R ±20% 0402",
            R"({"Capacitance":"100nF","Voltage Rated":"50V","Temperature Coefficient":"NP0"})"),
       {{"capacitance", "100nf"}, {"voltage", "50v"}, {"tolerance", "20pct"}, {"temperature_coefficient", "c0g"}}},
      {"resistor with a fraction of a watt and ppm",
       part("Resistors", "Chip Resistor - Surface Mount", "1/16W Thick Film Resistors 50V ±1% ±100ppm/℃ 10KOhms 0402"),
       {{"resistance", "10kohm"},
        {"power", "62p5mw"},
        {"voltage", "50v"},
        {"tolerance", "1pct"},
        {"temperature_coefficient", "100ppm"}}},
      {"unit-less resistance attribute",
       part("Resistors", "Chip Resistor", "", R"({"Resistance":"4k7"})"),
       {{"resistance", "4p7kohm"}}},
      {"MOSFET: condition skipped, polarity from the description",
       part("Transistors/Thyristors", "MOSFETs", "30V 5.8A 25mΩ@10V N Channel SOT-23 MOSFETs ROHS"),
       {{"vds", "30v"}, {"drain_current", "5p8a"}, {"rds_on", "25mohm"}, {"polarity", "n"}}},
      {"MOSFET attributes",
       part("Transistors/Thyristors", "MOSFETs", "",
            R"j({"Drain Source Voltage (Vdss)":"-20V","Continuous Drain Current (Id)":"4.2A","Type":"P-Channel",)j"
            R"j("RDS(on)":"45mΩ@4.5V,4A"})j"),
       {{"vds", "20v"}, {"drain_current", "4p2a"}, {"rds_on", "45mohm"}, {"polarity", "p"}}},
      {"adjustable regulator: a range is no output voltage",
       part("Power Management ICs", "Linear Voltage Regulators (LDO)",
            "LM317 adjustable regulator 1.25V~37V 1.5A SOT-223-4 ROHS"),
       {{"output_current", "1p5a"}}},
      {"input voltage range gives its top",
       part("Power Management ICs", "DC-DC Converters", "", R"({"Input Voltage":"4.5V~28V","Output Current":"2A"})"),
       {{"input_voltage", "28v"}, {"output_current", "2a"}}},
      {"fixed LDO",
       part("Power Management ICs", "Linear Voltage Regulators (LDO)", "Fixed 3V3 200mA LDO SOT-23"),
       {{"output_voltage", "3p3v"}, {"output_current", "200ma"}}},
      {"crystal: the load capacitance is not a capacitance",
       part("Crystals, Oscillators, Resonators", "Crystals", "16MHz ±10ppm 20pF SMD3225-4P Crystals ROHS"),
       {{"frequency", "16meghz"}}},
      {"zener",
       part("Diodes", "Zener Diodes", "5V1 500mW ±5% SOD-123 Zener Diodes"),
       {{"zener_voltage", "5p1v"}, {"power", "500mw"}, {"tolerance", "5pct"}}},
      {"BJT",
       part("Transistors/Thyristors", "Bipolar (BJT)", "45V 100mA 200mW NPN SOT-23"),
       {{"vce", "45v"}, {"collector_current", "100ma"}, {"power", "200mw"}, {"polarity", "npn"}}},
      {"a microcontroller has only a clock",
       part("Embedded Processors & Controllers", "MCUs", "72MHz 64KB FLASH 16K"),
       {{"frequency", "72meghz"}}},
      {"broken attributes fall back to the description",
       part("Capacitors", "MLCC", "16V 1uF", R"({"Capacitance":)"),
       {{"capacitance", "1uf"}, {"voltage", "16v"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readable(read_parameters(c.part)), c.expected);
  }
}

// Real JLCPCB descriptions and attributes (tests/fixtures/realdata and the shared sample), each
// with the parameters an engineer reads in it.
TEST(Params, RealDescriptionsAndAttributes) {
  struct Case {
    const char* number;
    PartRecord part;
    std::map<std::string, std::string> expected;
  } cases[] = {
      // A range before the nominal value does not end the scan.
      {"C19077463",
       part("Diodes", "Zener Diodes", "Independent Type 4.8V~5.4V 150mW 5.1V SOD-523 Zener Diodes ROHS"),
       {{"zener_voltage", "5p1v"}, {"power", "150mw"}}},
      // No nominal value: the preferred number in the middle of the range.
      {"C2843315",
       part("Diodes", "Zener Diodes", "15V~17V 1W SMA(DO-214AC)  Zener Diodes ROHS"),
       {{"zener_voltage", "16v"}, {"power", "1w"}}},
      // A forward voltage at a current is no reverse voltage.
      {"C2992108",
       part("Diodes", "Fast Recovery / High Efficiency Diodes",
            "1.3V@1A 250ns 1A 600V SOD-123  Fast Recovery / High Efficiency Diodes ROHS"),
       {{"reverse_voltage", "600v"}, {"forward_current", "1a"}}},
      // The newest descriptions sort their values as text: the largest is the rating; the surge
      // current (25A) is not the forward current.
      {"C82544",
       part("Diodes", "Schottky Diodes",
            "-65℃~+150℃ 1 Independent 1A 1mA@40V 25A 40V 450mV@1A SOD-123 Schottky Diodes ROHS"),
       {{"reverse_voltage", "40v"}, {"forward_current", "1a"}}},
      {"C211754",
       part("Diodes", "Bridge Rectifiers", "30A 1V@400mA 800mA 600V MBS Bridge Rectifiers ROHS"),
       {{"reverse_voltage", "600v"}, {"forward_current", "800ma"}}},
      {"C7420353",
       part("Transistors/Thyristors", "Bipolar (BJT)",
            "-55℃~+150℃ 1 NPN 100 100nA 200mA 200mW 300MHz 300mV 40V 6V NPN SOT-23 Bipolar (BJT) ROHS"),
       {{"vce", "40v"}, {"collector_current", "200ma"}, {"power", "200mw"}, {"polarity", "npn"}}},
      // The test condition after "@" is no rating.
      {"C161957",
       part("Transistors/Thyristors", "Digital Transistors",
            "80@5mA,10V 1 PNP pre-bias 150mW 100mA 50V SOT-723  Digital Transistors ROHS"),
       {{"vce", "50v"}, {"collector_current", "100ma"}, {"power", "150mw"}, {"polarity", "pnp"}}},
      // A saturation voltage names its condition: it is not Vce when Vceo is missing.
      {"C7420355",
       part(
           "Transistors/Thyristors", "Bipolar (BJT)", "40V 300mW 100@150mA,1.0V 600mA NPN SOT-23 Bipolar (BJT) ROHS",
           R"j({"Collector Current (Ic)":"600mA","Collector-Emitter Saturation Voltage (VCE(sat)@Ic,Ib)":"400mV@150mA,15mA","Transistor Type":"NPN"})j"),
       {{"vce", "40v"}, {"collector_current", "600ma"}, {"power", "300mw"}, {"polarity", "npn"}}},
      // "1PCSNChannel"; RDS(on) at its condition; a threshold voltage at a current is no Vds.
      {"C152622",
       part("Transistors/Thyristors", "MOSFETs",
            "600V 21mA 500mW 500Ω@16mA,10V 1.6V@8uA 1PCSNChannel SOT-23  MOSFETs ROHS"),
       {{"vds", "600v"}, {"drain_current", "21ma"}, {"power", "500mw"}, {"rds_on", "500ohm"}, {"polarity", "n"}}},
      // A placeholder is no value: the description gives the voltage.
      {"C672381",
       part("Transistors/Thyristors", "MOSFETs",
            "20V 4.3A 800mW 38mΩ@3.5A,10V 1.4V@250uA 1PCSPChannel SOT-23  MOSFETs ROHS",
            R"j({"Drain Source Voltage (Vdss)":"null","Type":"-"})j"),
       {{"vds", "20v"}, {"drain_current", "4p3a"}, {"power", "800mw"}, {"rds_on", "38mohm"}, {"polarity", "p"}}},
      {"C99272",
       part("Transistors", "MOSFET", "P Channel 20V 1.5A 900mV @ 250uA 100mΩ @ 1.5A,4.5V 350mW SOT-323 MOSFET RoHS"),
       {{"vds", "20v"}, {"drain_current", "1p5a"}, {"power", "350mw"}, {"rds_on", "100mohm"}, {"polarity", "p"}}},
      {"C489243",
       part("Transistors/Thyristors", "MOSFETs",
            "7.5Ω@100mA,10V 500mW 2.1V@250uA 1PCSNChannel+1PCSPChannel SOT-666  MOSFETs ROHS"),
       {{"power", "500mw"}, {"rds_on", "7p5ohm"}, {"polarity", "np"}}},
      // TVS and ESD diodes: the stand-off voltage is below the breakdown and clamping voltages.
      {"C72244",
       part(
           "Diodes", "Diodes - ESD", "16A 14.1V 5V Unidirectional 3.3V SOD-523 ESD and Surge Protection (TVS/ESD) ROHS",
           R"j({"Breakdown Voltage (VBR)":"5V","Clamping Voltage@Ipp":"13V","Reverse Stand-Off Voltage (Vrwm)":"3.3V"})j"),
       {{"reverse_voltage", "3p3v"}}},
      {"C1847876",
       part("Circuit Protection", "Electrostatic And Surge Protection (TVS/ESD)",
            "125A 12V 1.5kW 8.19V@Typ Unidirectional 7V DO-214AB  Electrostatic and Surge Protection (TVS/ESD) ROHS"),
       {{"reverse_voltage", "7v"}, {"power", "1p5kw"}}},
      {"C5199850",
       part("Circuit Protection", "ESD And Surge Protection (TVS/ESD)",
            "-40℃~+125℃ 15pF 18.6V 1uA 5V 7.8V 9.4A@8/20us IEC 61000-4-2、IEC 61000-4-4 TVS SOD-523 ESD and Surge "
            "Protection (TVS/ESD) ROHS"),
       {{"reverse_voltage", "5v"}}},
      // The only voltage is the one its attributes call the clamping voltage.
      {"C125064",
       part("Diodes", "Diodes - ESD", "100V 0603 ESD and Surge Protection (TVS/ESD) ROHS",
            R"j({"Clamping Voltage@Ipp":"100V"})j"),
       {}},
      // The names the dumps use for ratings.
      {"C25804",
       part(
           "Resistors", "Chip Resistor - Surface Mount",
           "100mW Thick Film Resistors 75V ±100ppm/℃ ±1% 10kΩ 0603 Chip Resistor - Surface Mount ROHS",
           R"j({"Overload Voltage (Max)":"75V","Power(Watts)":"100mW","Resistance":"10kΩ","Temperature Coefficient":"±100ppm/℃","Tolerance":"±1%"})j"),
       {{"resistance", "10kohm"},
        {"power", "100mw"},
        {"voltage", "75v"},
        {"tolerance", "1pct"},
        {"temperature_coefficient", "100ppm"}}},
      {"C489079",
       part("Capacitors", "Suppression Capacitors", "100nF ±10% X2 Plugin,P=10mm  Safety Capacitors ROHS",
            R"j({"Capacitance":"100nF","Tolerance":"±10%","Voltage(AC)":"275V;305V;310V"})j"),
       {{"capacitance", "100nf"}, {"tolerance", "10pct"}, {"voltage", "310v"}}},
      {"C2835992",
       part("Crystals, Oscillators, Resonators", "SAW Resonators", "2pF 18Ω 433.92MHz SMD2016  SAW Resonators ROHS",
            R"j({"Frequency":"433.92MHz","Static Capacitance":"2pF"})j"),
       {{"frequency", "433p92meghz"}, {"capacitance", "2pf"}}},
      // An inductor's rated current, not its saturation current.
      {"C177246",
       part("Inductors, Coils, Chokes", "Power Inductors",
            "4.5A 4.7uH Integrated molded inductor ±20% 5A SMD,5.2x5.4mm Power Inductors ROHS"),
       {{"inductance", "4p7uh"}, {"current", "4p5a"}, {"tolerance", "20pct"}}},
      // A regulator: the output of a fixed one, the input's limit after "Positive electrode".
      {"C626469",
       part("Power Management (PMIC)", "Voltage Regulators - Linear, Low Drop Out (LDO) Regulators",
            "100mA 64dB@(1kHz) Fixed 3.3V Positive electrode 6V SOT-23-5  Voltage Regulators - Linear, Low Drop Out "
            "(LDO) Regulators ROHS"),
       {{"output_voltage", "3p3v"}, {"output_current", "100ma"}, {"input_voltage", "6v"}}},
      {"C382019",
       part("Power Management (PMIC)", "Voltage Regulators - Linear, Low Drop Out (LDO) Regulators",
            "2A Adjustable 800mV~5V Positive electrode 6V DFN-10(3x3)  Voltage Regulators - Linear, Low Drop Out (LDO) "
            "Regulators ROHS"),
       {{"output_current", "2a"}, {"input_voltage", "6v"}}},
      {"C394181",
       part("Power Management (PMIC)", "AC-DC Controllers And Regulators",
            "700V 44kHz DIP-8  AC-DC Controllers and Regulators ROHS"),
       {{"frequency", "44khz"}}},
      {"C42738",
       part(
           "Power Management (PMIC)", "Linear Voltage Regulators (LDO)",
           "49dB@(120Hz) 100mA Fixed 5V Positive electrode 30V SOT-89-3 Voltage Regulators - Linear, Low Drop Out "
           "(LDO) "
           "Regulators ROHS",
           R"j({"Dropout Voltage":"1.7V@(40mA)","Maximum Input Voltage":"30V","Output Current":"100mA","Output Voltage":"5V~5V"})j"),
       {{"output_voltage", "5v"}, {"output_current", "100ma"}, {"input_voltage", "30v"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(readable(read_parameters(c.part)), c.expected);
  }
}

TEST(Params, IndexWordsUseTheUnitCodeForPrimaryParameters) {
  auto regulator = part("Power Management ICs", "Linear Voltage Regulators (LDO)", "",
                        R"({"Output Voltage":"3.3V","Input Voltage":"6V"})");
  std::string words;
  parameter_words(part_kind(regulator.category, regulator.subcategory), read_parameters(regulator), words);
  EXPECT_NE(words.find("\u00a7vuv3p3v"), std::string::npos) << words;  // output voltage: primary V
  EXPECT_NE(words.find("\u00a7vvin6v"), std::string::npos) << words;   // input voltage: its own code
  EXPECT_NE(words.find(decade_word("uv", decade_bucket(3.3))), std::string::npos) << words;
  EXPECT_NE(words.find(decade_word("vin", decade_bucket(6))), std::string::npos) << words;
  EXPECT_NE(words.find(eighth_word("vin", eighth_bucket(6))), std::string::npos) << words;
  auto capacitor = part("Capacitors", "MLCC", "", R"({"Capacitance":"4.7uF"})");
  words.clear();
  parameter_words(part_kind(capacitor.category, capacitor.subcategory), read_parameters(capacitor), words);
  EXPECT_NE(words.find(eighth_word("uf", eighth_bucket(4.7e-6))), std::string::npos) << words;
  // Buckets order numbers.
  EXPECT_LT(decade_bucket(9.9), decade_bucket(10));
  EXPECT_LT(eighth_bucket(1e-12), eighth_bucket(1e-11));
  EXPECT_EQ(decade_bucket(0), 0);
  EXPECT_EQ(eighth_bucket(0), 0);
}

TEST(Params, EqualOrBetter) {
  auto v = [](Param p, double n, std::string text = "") { return ParameterValue{p, n, std::move(text)}; };
  EXPECT_TRUE(equal_or_better(Param::Tolerance, v(Param::Tolerance, 1), v(Param::Tolerance, 5)));
  EXPECT_FALSE(equal_or_better(Param::Tolerance, v(Param::Tolerance, 5), v(Param::Tolerance, 1)));
  EXPECT_TRUE(equal_or_better(Param::Voltage, v(Param::Voltage, 50), v(Param::Voltage, 25)));
  EXPECT_FALSE(equal_or_better(Param::Voltage, v(Param::Voltage, 16), v(Param::Voltage, 25)));
  EXPECT_FALSE(equal_or_better(Param::Capacitance, v(Param::Capacitance, 2e-7), v(Param::Capacitance, 1e-7)));
  auto tc = [&](const char* w) { return v(Param::TemperatureCoefficient, 0, w); };
  EXPECT_TRUE(equal_or_better(Param::TemperatureCoefficient, tc("c0g"), tc("x7r")));
  EXPECT_TRUE(equal_or_better(Param::TemperatureCoefficient, tc("x7r"), tc("x5r")));
  EXPECT_FALSE(equal_or_better(Param::TemperatureCoefficient, tc("x5r"), tc("x7r")));
  EXPECT_TRUE(equal_or_better(Param::TemperatureCoefficient, tc("100ppm"), tc("200ppm")));
  EXPECT_FALSE(equal_or_better(Param::TemperatureCoefficient, tc("200ppm"), tc("100ppm")));
  EXPECT_EQ(dielectrics_at_least("100ppm"), (std::vector<std::string>{"100ppm", "1ppm", "2ppm", "5ppm", "10ppm",
                                                                      "15ppm", "20ppm", "25ppm", "50ppm", "75ppm"}));
  EXPECT_EQ(dielectrics_at_least("x7r"), (std::vector<std::string>{"x7r", "c0g", "x8r"}));
  EXPECT_FALSE(equal_or_better(Param::Polarity, v(Param::Polarity, 0, "p"), v(Param::Polarity, 0, "n")));
}

TEST(Params, JsonShowsNumbersAndWords) {
  auto params = read_parameters(part("Capacitors", "MLCC", "50V 100nF X7R ±10%"));
  util::Json j = parameters_json(params);
  EXPECT_EQ(j["capacitance"].get<double>(), 1e-7);
  EXPECT_EQ(j["voltage"].get<double>(), 50);
  EXPECT_EQ(j["tolerance"].get<double>(), 10);
  EXPECT_EQ(j["temperature_coefficient"], "X7R");
}

}  // namespace
}  // namespace derevu::catalogue
