// Reading BOM tables: delimiters, header names, quantities, DNP lines and the errors that name a line.
#include <gtest/gtest.h>

#include "bom/package.hpp"
#include "bom/table.hpp"

namespace derevu::bom {
namespace {

// line is the row in the file, counting the header. quantity_note stays empty unless the quantity
// column and the designators disagree.
struct Expected {
  std::vector<std::string> designators;
  std::uint64_t quantity;
  std::string value, footprint, lcsc, mpn;
  std::size_t line;
  std::string quantity_note = "";
};

// Rows are numbered from the file's first line. A byte-order mark and CR characters are dropped
// without shifting the numbers. Blank rows, padding rows and a preamble before the header still
// count, and a skipped row keeps its number. So the line after a DNP row is row 4, and R2 after
// two padding rows is row 5.
TEST(BomTable, ReadsTheLayoutsOfEachTool) {
  struct Case {
    const char* name;
    std::string text;
    char delimiter;
    std::vector<Expected> lines;
    // Rows that are no part to place are skipped: a DNP mark, a mounting hole, logo, fiducial,
    // bare test pad, net tie or solder jumper. In that case only the TestPoint row whose footprint
    // is not a pad stays a line.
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
      {"semicolons, as European spreadsheets write CSV; MPN column; quantity 4.0, which the designators contradict",
       "Designator;Value;Footprint;MPN;Qty\n"
       "\"C1;C2\";\"1,5nF\";0603;CL10B152KB8NNNC;4.0\n",
       ';',
       {{{"C1", "C2"},
         4,
         "1,5nF",
         "0603",
         "",
         "CL10B152KB8NNNC",
         2,
         "the quantity column says 4, the designators name 2; the quantity column is counted"}}},
      {"KiCad's ranges, with and without a quantity column",
       "Reference,Value,Footprint,Qty\n\"C2-C4,C8\",10uF,C_0603_1608Metric,4\nR1-3,10k,R_0402_1005Metric,\n",
       ',',
       {{{"C2", "C3", "C4", "C8"}, 4, "10uF", "C_0603_1608Metric", "", "", 2},
        {{"R1", "R2", "R3"}, 3, "10k", "R_0402_1005Metric", "", "", 3}}},
      {"lines that are no part are skipped with their reason, not misread as parts",
       "Reference,Value,Footprint\n"
       "H1,MountingHole,MountingHole:MountingHole_3.2mm_M3\n"
       "H2,Strap,footprints:Plain_Hole_3mm\n"
       "LOGO1,Logo,footprints:Creative_Commons_CC_Mask\n"
       "G1,OSHW,Symbol:OSHW-Logo_7.5x8mm_SilkScreen\n"
       "FID1,Fiducial,Fiducial:Fiducial_1mm_Mask2mm\n"
       "\"TP5-TP12\",TestPoint,TestPoint:TestPoint_Pad_D1.5mm\n"
       "TP13,TestPoint,TestPoint:TestPoint_Keystone_5000-5004_Miniature\n"
       "NT1,Net-Tie_2,NetTie:NetTie-2_SMD_Pad0.5mm\n"
       "JP1,SolderJumper_2_Open,Jumper:SolderJumper-2_P1.3mm_Open_Pad1.0x1.5mm\n",
       ',',
       {{{"TP13"}, 1, "TestPoint", "TestPoint:TestPoint_Keystone_5000-5004_Miniature", "", "", 8}},
       8},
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
  // The delimiter is found per file, so "1,5nF" stays whole in a semicolon file. Header names
  // match in any case and spacing. With no quantity, or an empty one, the designator count is the
  // quantity. "4.0" reads as 4 and, against two designators, the column wins with a note. Number
  // cells are kept as written, lower case included.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file name only prefixes error messages.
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
      EXPECT_EQ(got.quantity_note, want.quantity_note) << i;
    }
  }
}

TEST(BomTable, SkippedLinesSayWhy) {
  auto table = read_bom_table(
      "Reference,Value,Footprint,DNP\n"
      "R1,10k,R_0402_1005Metric,\n"
      "R2,1k,R_0402_1005Metric,DNP\n"
      "H1,MountingHole,MountingHole:MountingHole_3.2mm_M3,\n"
      "LOGO1,Logo,footprints:Creative_Commons_CC_Mask,\n"
      "FID1,Fiducial,Fiducial:Fiducial_1mm_Mask2mm,\n"
      "\"TP5-TP12\",TestPoint,TestPoint:TestPoint_Pad_D1.5mm,\n"
      "NT1,Net-Tie_2,NetTie:NetTie-2_SMD_Pad0.5mm,\n",
      "b.csv");
  ASSERT_TRUE(table) << table.error();
  std::vector<std::string> reasons;
  for (const auto& s : table->skipped) reasons.push_back(s.reason);
  // Reasons come in row order, one per skipped row, DNP included.
  EXPECT_EQ(reasons, (std::vector<std::string>{"marked DNP", "a mounting hole", "a logo", "a fiducial", "a test pad",
                                               "a net tie"}));
  // The range is expanded before the row is skipped, so its entry lists all eight designators.
  EXPECT_EQ(table->skipped[4].designators.size(), 8u);  // TP5-TP12
}

TEST(BomTable, AMalformedTableIsNeverMisread) {
  // KiCad's unquoted export: "5,1K" becomes two cells, and every later cell of the row shifts.
  const std::string unquoted =
      "Refs,Value,Footprint,Qty,DNP\n"
      "R9,2.2K,Resistor_THT:R_Axial_DIN0207_L6.3mm_D2.5mm_P10.16mm_Horizontal,1,\n"
      "R10,5,1K,Resistor_THT:R_Axial_DIN0207_L6.3mm_D2.5mm_P10.16mm_Horizontal,1,\n";
  // The unquoted "5,1K" gives row 3 six fields against the header's five. The whole table is
  // refused rather than read with shifted cells.
  auto shifted = read_bom_table(unquoted, "board.csv");
  ASSERT_FALSE(shifted);
  EXPECT_EQ(
      shifted.error(),
      "board.csv, line 3: 6 fields where the header (line 1) has 5; a value holding the delimiter must be quoted, "
      "or every later cell is misread");
  auto short_row = read_bom_table("Designator,Comment,Footprint\nR1,10k\n", "b.csv");
  ASSERT_FALSE(short_row);
  EXPECT_TRUE(short_row.error().starts_with("b.csv, line 2: 2 fields where the header (line 1) has 3"))
      << short_row.error();
  // Padding of empty cells, of any width, is not a row.
  EXPECT_TRUE(read_bom_table("Designator,Comment,Footprint\nR1,10k,0603\n,,,,\n", "b.csv"));

  // As many lines as the cap, and one more.
  std::string text = "Designator,Comment,Footprint\n";
  // max_lines data rows follow the header, so the last is row max_lines + 1.
  for (std::size_t i = 1; i <= max_lines; ++i) text += "R" + std::to_string(i) + ",10k,0603\n";
  auto at_cap = read_bom_table(text, "big.csv");
  ASSERT_TRUE(at_cap) << at_cap.error();
  EXPECT_EQ(at_cap->lines.size(), max_lines);
  text += "R0,10k,0603\n";
  // With the cap at 2000 and the header as row 1, the one extra row is row 2002.
  auto over = read_bom_table(text, "big.csv");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(),
            "big.csv, line 2002: the BOM has more than 2000 lines, the most derevu bom checks at once (a "
            "large board has a few hundred); split it into parts");
}

TEST(BomTable, BadInputNamesTheFileAndTheLine) {
  struct Case {
    const char* name;
    // Text holding NUL bytes is built with an explicit length, which a plain literal would cut
    // short.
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
      {"every line DNP", "Reference,Value,Qty,DNP\nR1,10k,1,DNP\n", "bom.csv: no line of the BOM is a part to place"},
      {"a range too large", "Designator,Comment\nR1-R20000,10k\n",
       "bom.csv, line 2: the designator range R1-R20000 names 20000 parts (at most 10000)"},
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
  // Each message starts with the file name, then the row where one applies. starts_with leaves
  // room for advice after it. The blank row above R2 is counted, making it row 4. A range of 20000
  // exceeds the 10000 one range may name. A header needs a designator column to be found at all,
  // while a missing value column is refused at row 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = read_bom_table(c.text, "bom.csv");
    ASSERT_FALSE(table);
    EXPECT_TRUE(table.error().starts_with(c.error)) << table.error();
  }
}

TEST(BomTable, DesignatorCellsSplitAndRangesExpand) {
  using V = std::vector<std::string>;
  struct Case {
    const char* cell;
    V designators;
  } cases[] = {
      {"R1,R2", {"R1", "R2"}},
      {" R1, R2 ;R3  R4 ", {"R1", "R2", "R3", "R4"}},
      {"  ", {}},
      {"C2-C4,C8", {"C2", "C3", "C4", "C8"}},
      {"TP5-TP12", {"TP5", "TP6", "TP7", "TP8", "TP9", "TP10", "TP11", "TP12"}},
      {"R1-3", {"R1", "R2", "R3"}},
      {"D3-D1", {"D1", "D2", "D3"}},
      {"C5-C5", {"C5"}},
      {"U1-A", {"U1-A"}},    // a unit, not a range
      {"C1-R3", {"C1-R3"}},  // two prefixes: not a range
      {"R201-R203", {"R201", "R202", "R203"}},
  };
  // Cells split on commas, semicolons and runs of spaces, and a blank cell gives none. A range
  // needs the same prefix on both ends, or a bare number after the dash. It expands in ascending
  // order even when written downwards, and "U1-A" or "C1-R3" stay single designators.
  for (const auto& c : cases) {
    auto got = split_designators(c.cell);
    ASSERT_TRUE(got) << c.cell;
    EXPECT_EQ(*got, c.designators) << c.cell;
  }
  // A range naming about a billion designators is refused rather than expanded.
  EXPECT_FALSE(split_designators("R0-R999999999"));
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
      // Metric and IPC forms.
      {"footprints:1005_C", "0402"},
      {"footprints:R_1005_C", "0402"},
      {"footprints:2012_C", "0805"},
      {"footprints:1608_C", "0603"},
      {"Capacitors SMD:CAPC1005X55N", "0402"},
      {"Resistors SMD:RESC3216X65N", "1206"},
      {"Capacitors SMD:CAPC3216X140N", "1206"},
      {"ICs And Semiconductors SMD:SOIC127P600X175-8N", "SOIC-8"},
      {"SOT95P280X145-5N", "SOT-23-5"},
      {"Capacitors THD:CAPPRB254-500X840", ""},
      {"Crystal:Crystal_SMD_3225-4Pin_3.2x2.5mm", "3225"},
      {"footprints:Crystal_4-SMD_2.5x2mm", "2520"},
      {"Oscillator:Oscillator_SMD_ECS_2520MV-xxx-xx-4Pin_2.5x2.0mm", "2520"},
      {"footprints:TDFN-8_1.5x2mm_Fused-Lead_JEDEC_MO-252_W2015D", "TDFN-8"},
      {"Crystal:Crystal_SMD_2016-4Pin_2.0x1.6mm", "2016"},
      {"LQFP-48_L7.0-W7.0-P0.50-LS9.0-BL", "LQFP-48"},
      {"MountingHole:MountingHole_3.2mm_M3", ""},
      {"Connector_USB:USB_C_Receptacle_GCT_USB4105-xx-A_16P_TopMnt_Horizontal", ""},
      {"", ""},
  };
  // The library before the colon and pad or tab suffixes are dropped. Metric chip sizes become
  // imperial codes (1005 → 0402, 1608 → 0603, 2012 → 0805, 3216 → 1206). Pitch-and-size names give
  // the pin-count package (SOIC127P600X175-8N → SOIC-8). A crystal body of 2.5x2mm becomes 2520.
  // Mounting holes, the connector and the through-hole capacitor give "", while "SMD,6.3x7.7mm" is
  // kept as it stands.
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
      {"0402", "0402_x4", PackageFit::Other},      {"SOT-23", "SOT-23-5", PackageFit::Other},
      {"0603", "0603x4", PackageFit::Other},       {"QFN-32", "QFN-32-EP(5x5)", PackageFit::Same},
      {"SOT-23", "SOT-23-3L", PackageFit::Same},   {"SOIC-8", "SOIC-8_3.9x4.9x1.27P", PackageFit::Same},
      {"0603", "0805", PackageFit::Other},         {"SOT-223", "SOT-223-4", PackageFit::Other},
  };
  // Same ignores case, a size in parentheses, an EP or L mark and a trailing dimension, and it
  // treats SOIC-8 as SOP-8. An added pin count matches in SOT-23-3 and SOT-223-3 but not in
  // SOT-23-5 or SOT-223-4. An array suffix is Other, and a size inside a longer name is only
  // Similar.
  for (const auto& c : cases) {
    EXPECT_EQ(package_fit(c.wanted, c.offered), c.fit) << c.wanted << " / " << c.offered;
  }
}

}  // namespace
}  // namespace derevu::bom
