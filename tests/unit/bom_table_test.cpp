// Reading BOM tables: delimiters, header names, quantities, DNP lines and the errors that name a line.
#include <gtest/gtest.h>

#include "bom/package.hpp"
#include "bom/table.hpp"

namespace derevu::bom {
namespace {

struct Expected {
  std::vector<std::string> designators;
  std::uint64_t quantity;
  std::string value, footprint, lcsc, mpn;
  std::size_t line;
};

TEST(BomTable, ReadsTheLayoutsOfEachTool) {
  struct Case {
    const char* name;
    std::string text;
    char delimiter;
    std::vector<Expected> lines;
    std::size_t skipped = 0;
  } cases[] = {
      {"JLCPCB layout, UTF-8 byte-order mark, CRLF",
       "\xEF\xBB\xBF"
       "Comment,Designator,Footprint,LCSC Part #\r\n"
       "100nF,\"C1,C2,C3\",0402,C1525\r\n"
       "10k,\"R1, R2\",0603,C25804\r\n",
       ',',
       {{{"C1", "C2", "C3"}, 3, "100nF", "0402", "C1525", "", 2}, {{"R1", "R2"}, 2, "10k", "0603", "C25804", "", 3}}},
      {"JLCPCB Part # and quantity column",
       "Comment,Designator,Footprint,JLCPCB Part #,Quantity\n"
       "LM358,U1,SOIC-8,C7950,1\n",
       ',',
       {{{"U1"}, 1, "LM358", "SOIC-8", "C7950", "", 2}}},
      {"KiCad export as TSV with a DNP column and an LCSC field",
       "Reference\tValue\tDatasheet\tFootprint\tQty\tDNP\tLCSC\n"
       "C1,C2\t100n\t~\tCapacitor_SMD:C_0603_1608Metric\t2\t\t\n"
       "R3\t10k\t~\tResistor_SMD:R_0603_1608Metric\t1\tDNP\t\n"
       "U1\tSTM32F103C8T6\t\tPackage_QFP:LQFP-48_7x7mm_P0.5mm\t1\t\tC8734\n",
       '\t',
       {{{"C1", "C2"}, 2, "100n", "Capacitor_SMD:C_0603_1608Metric", "", "", 2},
        {{"U1"}, 1, "STM32F103C8T6", "Package_QFP:LQFP-48_7x7mm_P0.5mm", "C8734", "", 4}},
       1},
      {"semicolons, as European spreadsheets write CSV; MPN column; quantity 4.0",
       "Designator;Value;Footprint;MPN;Qty\n"
       "\"C1;C2\";\"1,5nF\";0603;CL10B152KB8NNNC;4.0\n",
       ';',
       {{{"C1", "C2"}, 4, "1,5nF", "0603", "", "CL10B152KB8NNNC", 2}}},
      {"KiCad's older script: a preamble, Ref and Qnty, designators separated by spaces",
       "\"Source:\",\"/home/me/board.kicad_sch\"\n"
       "\"Date:\",\"2024-05-01\"\n"
       "\"Tool:\",\"Eeschema 8.0\"\n"
       "\"Component Count:\",\"3\"\n"
       "\n"
       "\"Ref\",\"Qnty\",\"Value\",\"Cmp name\",\"Footprint\",\"Description\",\"Vendor\"\n"
       "\"C1 C2 \",\"2\",\"100n\",\"C\",\"Capacitor_SMD:C_0402_1005Metric\",\"\",\"\"\n"
       "\"R1 \",\"\",\"4k7\",\"R\",\"Resistor_SMD:R_0402_1005Metric\",\"\",\"\"\n",
       ',',
       {{{"C1", "C2"}, 2, "100n", "Capacitor_SMD:C_0402_1005Metric", "", "", 7},
        {{"R1"}, 1, "4k7", "Resistor_SMD:R_0402_1005Metric", "", "", 8}}},
      {"padding rows of empty cells are not lines",
       "Designator,Comment,Footprint\nR1,10k,0603\n,,\n\nR2,1k,0603\n",
       ',',
       {{{"R1"}, 1, "10k", "0603", "", "", 2}, {{"R2"}, 1, "1k", "0603", "", "", 5}}},
      {"header names in any case and spacing",
       "  DESIGNATOR , comment ,FOOTPRINT, lcsc part number\nR1,10k,0603,c25804\n",
       ',',
       {{{"R1"}, 1, "10k", "0603", "c25804", "", 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = read_bom_table(c.text, "board.csv");
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->delimiter, c.delimiter);
    EXPECT_EQ(table->skipped.size(), c.skipped);
    ASSERT_EQ(table->lines.size(), c.lines.size());
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const auto& got = table->lines[i];
      const auto& want = c.lines[i];
      EXPECT_EQ(got.designators, want.designators) << i;
      EXPECT_EQ(got.quantity, want.quantity) << i;
      EXPECT_EQ(got.value, want.value) << i;
      EXPECT_EQ(got.footprint, want.footprint) << i;
      EXPECT_EQ(got.lcsc, want.lcsc) << i;
      EXPECT_EQ(got.mpn, want.mpn) << i;
      EXPECT_EQ(got.line, want.line) << i;
    }
  }
}

TEST(BomTable, BadInputNamesTheFileAndTheLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"not UTF-8", "Designator,Comment\nR1,10k\xff\n", "bom.csv: not UTF-8 text"},
      {"binary", std::string("Designator,Comment\n\0\0\0", 22), "bom.csv: not a table (it holds binary data)"},
      {"empty file", "", "bom.csv: the BOM is empty"},
      {"only white space", " \n\n", "bom.csv: the BOM is empty"},
      {"prose, not a table", "This is my board.\nIt has resistors.\n", "bom.csv: not a BOM table: no header"},
      {"no designator or quantity column", "Comment,Footprint,LCSC Part #\n10k,0603,C25804\n",
       "bom.csv: not a BOM table: no header with a designator column"},
      {"nothing to match on", "Designator,Footprint\nR1,0603\n", "bom.csv, line 1: the header has no value column"},
      {"only a header", "Designator,Comment,Footprint\n", "bom.csv, line 1: the BOM has a header but no lines"},
      {"every line DNP", "Reference,Value,Qty,DNP\nR1,10k,1,DNP\n", "bom.csv: every line of the BOM is marked DNP"},
      {"negative quantity", "Designator,Comment,Qty\nR1,10k,1\n\nR2,1k,-2\n",
       "bom.csv, line 4: quantity \"-2\" is negative"},
      {"fractional quantity", "Designator,Comment,Qty\nR1,10k,2.5\n",
       "bom.csv, line 2: quantity \"2.5\" is not a whole number"},
      {"words for a quantity", "Designator,Comment,Qty\nR1,10k,two\n",
       "bom.csv, line 2: quantity \"two\" is not a whole number"},
      {"huge quantity", "Designator,Comment,Qty\nR1,10k,99999999999\n",
       "bom.csv, line 2: quantity \"99999999999\" is too large"},
      {"no designator and no quantity", "Designator,Comment,Qty\n,10k,\n",
       "bom.csv, line 2: no designator and no quantity"},
      {"a quote that never closes", "Designator,Comment\n\"R1,10k\n", "bom.csv: line 2: a quoted field is not closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = read_bom_table(c.text, "bom.csv");
    ASSERT_FALSE(table);
    EXPECT_TRUE(table.error().starts_with(c.error)) << table.error();
  }
}

TEST(BomTable, DesignatorCellsSplitOnCommasSemicolonsAndSpaces) {
  EXPECT_EQ(split_designators("R1,R2"), (std::vector<std::string>{"R1", "R2"}));
  EXPECT_EQ(split_designators(" R1, R2 ;R3  R4 "), (std::vector<std::string>{"R1", "R2", "R3", "R4"}));
  EXPECT_TRUE(split_designators("  ").empty());
}

TEST(BomPackage, FootprintNamesGiveThePackage) {
  struct Case {
    const char* footprint;
    const char* package;
  } cases[] = {
      {"Resistor_SMD:R_0603_1608Metric", "0603"},
      {"Capacitor_SMD:C_0402_1005Metric_Pad0.74x0.62mm_HandSolder", "0402"},
      {"LED_SMD:LED_0805_2012Metric", "0805"},
      {"Package_TO_SOT_SMD:SOT-23-5", "SOT-23-5"},
      {"Package_TO_SOT_SMD:SOT-223-3_TabPin2", "SOT-223-3"},
      {"Package_SO:SOIC-8_3.9x4.9mm_P1.27mm", "SOIC-8"},
      {"Package_QFP:LQFP-48_7x7mm_P0.5mm", "LQFP-48"},
      {"Package_DFN_QFN:QFN-32-1EP_5x5mm_P0.5mm_EP3.45x3.45mm", "QFN-32"},
      {"Diode_SMD:D_SOD-123", "SOD-123"},
      {"Diode_SMD:D_SMA", "SMA"},
      {"Package_TO_SOT_THT:TO-92_Inline", "TO-92"},
      {"Crystal:Crystal_SMD_3225-4Pin_3.2x2.5mm", "3225"},
      {"R0603", "0603"},
      {"0603", "0603"},
      {"SOT-223", "SOT-223"},
      {"SMD,6.3x7.7mm", "SMD,6.3x7.7mm"},
      {"LQFP-48_L7.0-W7.0-P0.50-LS9.0-BL", "LQFP-48"},
      {"MountingHole:MountingHole_3.2mm_M3", ""},
      {"Connector_USB:USB_C_Receptacle_GCT_USB4105-xx-A_16P_TopMnt_Horizontal", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(package_from_footprint(c.footprint), c.package) << c.footprint;
  }
}

TEST(BomPackage, FitOfACataloguePackage) {
  struct Case {
    const char* wanted;
    const char* offered;
    PackageFit fit;
  } cases[] = {
      {"0603", "0603", PackageFit::Same},          {"SOT-23", "SOT-23-3", PackageFit::Same},
      {"SOT-223-3", "SOT-223", PackageFit::Same},  {"LQFP-48", "LQFP-48(7x7)", PackageFit::Same},
      {"QFN-32", "QFN-32(5x5)", PackageFit::Same}, {"SOIC-8", "SOP-8", PackageFit::Same},
      {"sot-23-5", "SOT-23-5", PackageFit::Same},  {"3225", "SMD3225-4P", PackageFit::Similar},
      {"0402", "0402_x4", PackageFit::Similar},    {"SOT-23", "SOT-23-5", PackageFit::Other},
      {"0603", "0805", PackageFit::Other},         {"SOT-223", "SOT-223-4", PackageFit::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(package_fit(c.wanted, c.offered), c.fit) << c.wanted << " / " << c.offered;
  }
}

}  // namespace
}  // namespace derevu::bom
