/*
 * Tests the record layer and the parts-list import: price ladders in the parts-list text form and
 * the JSON form either parse into tiers or fail, the stored encoding reads back exactly,
 * component_json turns a PartRecord into the protocol record, price_text writes a price, and
 * CsvCursor, parts_list_columns and parts_list_row read a parts-list file into PartRecords. Most
 * checks are tables run under SCOPED_TRACE, so a failure names its input.
 */
#include <gtest/gtest.h>

#include "catalogue/import/csv.hpp"
#include "catalogue/record.hpp"

namespace derevu::catalogue {
namespace {

// Flattens tiers into (qty, price) pairs so that a whole ladder can be compared with one EXPECT_EQ
// against a literal.
std::vector<std::pair<std::int64_t, double>> pairs(const std::vector<PriceTier>& tiers) {
  std::vector<std::pair<std::int64_t, double>> out;
  for (const auto& t : tiers) out.emplace_back(t.qty, t.price);
  return out;
}

TEST(PriceLadder, PartsListForm) {
  using Pairs = std::vector<std::pair<std::int64_t, double>>;
  struct Case {
    const char* text;
    // An empty text gives an empty ladder, not an error, and one trailing comma is accepted, while
    // an empty tier between two commas is refused.
    std::optional<Pairs> tiers;  // nullopt: an error
  } cases[] = {
      {"1-199:0.005210145,200-:0.001866667", Pairs{{1, 0.005210145}, {200, 0.001866667}}},
      {"20-180:0.0011,200-780:0.0008,800-:0.0007", Pairs{{20, 0.0011}, {200, 0.0008}, {800, 0.0007}}},
      {" 1-9 : 0.5 , 10- : 0.4 ", Pairs{{1, 0.5}, {10, 0.4}}},
      {"1-:2.000000000", Pairs{{1, 2.0}}},
      {"1-9:0.5,", Pairs{{1, 0.5}}},
      {"", Pairs{}},
      {"1-9", std::nullopt},
      {"1:0.5", std::nullopt},
      {"a-9:0.5", std::nullopt},
      {"1-9:free", std::nullopt},
      {"1-9:-0.5", std::nullopt},
      {"1-9:0.5,,10-:0.4", std::nullopt},
      // Not amounts, though the number reader takes them: the stored ladder would not read back.
      {"1-9:inf", std::nullopt},
      {"1-9:infinity", std::nullopt},
      {"1-9:nan", std::nullopt},
      {"1-9:-nan", std::nullopt},
      {"1-9:1e400", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto tiers = parse_price_ladder(c.text);
    if (!c.tiers) {
      EXPECT_FALSE(tiers.has_value());
    } else {
      // ASSERT stops the case before an absent ladder is dereferenced; the streamed error shows
      // why the text was refused.
      ASSERT_TRUE(tiers.has_value()) << tiers.error();
      EXPECT_EQ(pairs(*tiers), *c.tiers);
    }
  }
}

TEST(PriceLadder, JsonFormAndStoredForm) {
  auto tiers = parse_price_json(
      R"([{"qFrom": 1, "qTo": 199, "price": 0.005210145}, {"qFrom": 200, "qTo": null, "price": 0.0018}])");
  ASSERT_TRUE(tiers.has_value());
  EXPECT_EQ(pairs(*tiers), (std::vector<std::pair<std::int64_t, double>>{{1, 0.005210145}, {200, 0.0018}}));
  // Both "[]" and the empty text give an empty ladder; the -> relies on both parsing.
  EXPECT_TRUE(parse_price_json("[]")->empty());
  EXPECT_TRUE(parse_price_json("")->empty());
  // Refused: an object, items that are not objects, a quantity given as a string, a missing price,
  // truncated text, a negative price and a price beyond the range of a double.
  for (const char* bad : {"{}", "[1,2]", R"([{"qFrom":"1","price":1}])", R"([{"qFrom":1}])", "[{",
                          R"([{"qFrom":1,"price":-1}])", R"([{"qFrom":1,"price":1e400}])"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_price_json(bad).has_value());
  }
  // What the catalogue stores reads back exactly.
  std::string stored = encode_prices(*tiers);
  // The stored form drops qTo and keeps only [qty, price] pairs.
  EXPECT_EQ(stored, "[[1,0.005210145],[200,0.0018]]");
  EXPECT_EQ(pairs(decode_prices(stored)), pairs(*tiers));
  // Stored text that does not decode gives an empty ladder rather than an error.
  EXPECT_TRUE(decode_prices("not json").empty());
  // Any price reads back as the same double: nine decimals or fewer as plain digits, the rest in
  // the shortest form that does.
  std::vector<PriceTier> odd = {{1, 0.00001}, {2, 0.1}, {3, 123.456},     {4, 2.5e-10},          {5, 1234567.891},
                                {6, 1.0 / 3}, {7, 0},   {8, 0.000000001}, {9, 999999.999999999}, {10, 12}};
  std::vector<PriceTier> back = decode_prices(encode_prices(odd));
  ASSERT_EQ(back.size(), odd.size()) << encode_prices(odd);
  for (std::size_t i = 0; i < odd.size(); ++i) EXPECT_EQ(back[i].price, odd[i].price) << encode_prices(odd);
  // The same from the parts-list form: plain decimals read exactly as the general reader would.
  auto ladder = parse_price_ladder("1-9:0.005210145,10-99:0.1,100-:1e-5");
  ASSERT_TRUE(ladder.has_value());
  EXPECT_EQ(pairs(*ladder), (std::vector<std::pair<std::int64_t, double>>{{1, 0.005210145}, {10, 0.1}, {100, 1e-5}}));
}

// A record with every member set; lcsc 8734 becomes both "C8734" and the product URL.
TEST(ComponentRecord, MembersAndTypes) {
  PartRecord part;
  part.lcsc = 8734;
  part.mpn = "STM32F103C8T6";
  part.manufacturer = "STMicroelectronics";
  part.category = "Embedded Processors & Controllers";
  part.subcategory = "Microcontroller Units (MCUs/MPUs/SOCs)";
  part.package = "LQFP-48(7x7)";
  part.description = "72MHz 64KB FLASH";
  part.library_type = LibraryType::Preferred;
  part.stock = 86000;
  part.prices = {{1, 2.4}, {10, 2.1}};
  part.attributes = R"({"Tolerance":"±5%","Pins":48})";
  part.datasheet = "https://example.com/ds.pdf";
  part.joints = 48;
  part.rohs = true;
  util::Json r = component_json(part);
  EXPECT_EQ(r["mouser_pn"], "C8734");
  EXPECT_EQ(r["mpn"], "STM32F103C8T6");
  EXPECT_EQ(r["library_type"], "Preferred");
  EXPECT_TRUE(r["stock"].is_number_integer());
  EXPECT_EQ(r["stock"], 86000);
  // Stock 86000 gives "high"; the thresholds are checked at the end of the test.
  EXPECT_EQ(r["popularity"], "high");
  // The unit price is a text for people; the tiers keep the numbers for scripts.
  EXPECT_EQ(r["unit_price"], "$2.4");
  // min_order is the quantity of the first tier, here 1.
  EXPECT_EQ(r["min_order"], 1);
  EXPECT_EQ(r["price_tiers"], util::Json::parse(R"([{"qty":1,"price":2.4},{"qty":10,"price":2.1}])"));
  // Attributes come out as name/value pairs in name order ("Pins" before "Tolerance"), the JSON
  // number 48 written as the text "48".
  EXPECT_EQ(r["attributes"], util::Json::parse(R"([{"name":"Pins","value":"48"},{"name":"Tolerance","value":"±5%"}])"));
  EXPECT_EQ(r["product_url"], "https://jlcpcb.com/partdetail/C8734");
  EXPECT_EQ(r["datasheet_url"], "https://example.com/ds.pdf");
  EXPECT_EQ(r["rohs"], "RoHS compliant");
  EXPECT_EQ(r["solder_joints"], 48);
  EXPECT_FALSE(r.contains("image_url"));

  // A record with only a part number: stock 0, empty arrays, and the optional members left out
  // rather than set to null.
  PartRecord bare;
  bare.lcsc = 1;
  util::Json b = component_json(bare);
  EXPECT_EQ(b["stock"], 0);
  EXPECT_EQ(b["popularity"], "low");
  EXPECT_EQ(b["price_tiers"], util::Json::array());
  EXPECT_EQ(b["attributes"], util::Json::array());
  // No dump carries the distributor's own stock wording, so neither record has one.
  EXPECT_FALSE(r.contains("stock_text"));
  for (const char* absent :
       {"stock_text", "unit_price", "min_order", "datasheet_url", "image_url", "rohs", "solder_joints"}) {
    EXPECT_FALSE(b.contains(absent)) << absent;
  }
  // The bounds: 499 is still low, 500 is the first medium stock and 10000 is high.
  EXPECT_EQ(popularity(499), "low");
  EXPECT_EQ(popularity(500), "medium");
  EXPECT_EQ(popularity(10000), "high");
}

// Written as the page writes a price break ("$" and the browser's text of the number), so the unit
// price and the first break of a card read alike.
TEST(PriceText, AsThePageWritesABreak) {
  // 0.1 + 0.2 shows that the text is the shortest one that reads back to the same double, not a
  // rounded one; 100000 and 0.000001 are written without an exponent.
  const std::pair<double, const char*> cases[] = {
      {0.002, "$0.002"},
      {2.4, "$2.4"},
      {10, "$10"},
      {0, "$0"},
      {0.0018, "$0.0018"},
      {0.005210145, "$0.005210145"},
      {0.1 + 0.2, "$0.30000000000000004"},
      {1234.5, "$1234.5"},
      {100000, "$100000"},
      {0.000001, "$0.000001"},
  };
  for (const auto& [price, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(price_text(price), text);
  }
}

TEST(PartsListCsv, RecordsQuotingAndLines) {
  // Mixes CRLF and LF endings, a quoted comma, doubled quotes, a blank line that yields no record,
  // a newline inside quotes and a last row without a newline; four records result.
  std::string text = "a,b,c\r\n\"x, y\",\"say \"\"hi\"\"\",z\n\n\"multi\nline\",2,3\nlast,row";
  CsvCursor cursor(text, ',');
  std::vector<CsvRecord> records;
  while (auto r = cursor.next()) {
    ASSERT_TRUE(r->has_value()) << r->error();
    records.push_back(**r);
  }
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1].fields, (std::vector<std::string>{"x, y", "say \"hi\"", "z"}));
  EXPECT_EQ(records[1].line, 2u);
  EXPECT_EQ(records[2].fields[0], "multi\nline");
  EXPECT_EQ(records[2].line, 4u);
  EXPECT_EQ(records[3].line, 6u);
  EXPECT_EQ(records[3].fields, (std::vector<std::string>{"last", "row"}));

  // next gives nullopt at the end and an error value for a broken record; after the unclosed quote
  // there is nothing more to read.
  CsvCursor open("ok\n\"never closed,1\n2\n", ',');
  ASSERT_TRUE(open.next()->has_value());
  auto broken = open.next();
  ASSERT_TRUE(broken.has_value());
  ASSERT_FALSE(broken->has_value());
  EXPECT_EQ(broken->error(), "line 2: a quoted field is not closed before the end of the file");
  EXPECT_FALSE(open.next().has_value());

  // Semicolons inside quotes do not count, so the second header keeps ','.
  EXPECT_EQ(sniff_delimiter("LCSC Part;First Category;Second Category"), ';');
  EXPECT_EQ(sniff_delimiter("LCSC Part,First Category,\"a;b;c;d\""), ',');
}

TEST(PartsListCsv, HeaderAndRows) {
  // The first name carries leading bytes, the second a leading space and the last is lowercase,
  // yet the columns still resolve to 0 and 11.
  std::vector<std::string> header = {
      "\xEF\xBB\xBFLCSC Part", " First Category", "Second Category", "MFR.Part",  "Package", "Solder Joint",
      "Manufacturer",          "Library Type",    "Description",     "Datasheet", "Price",   "stock"};
  auto columns = parts_list_columns(header);
  ASSERT_TRUE(columns.has_value()) << columns.error();
  EXPECT_EQ(columns->lcsc, 0);
  EXPECT_EQ(columns->stock, 11);
  // A header without the required columns is refused.
  EXPECT_FALSE(parts_list_columns({"Part", "Stock"}).has_value());

  std::vector<std::string> good = {"C25725",
                                   "Resistors",
                                   "Resistor Networks & Arrays",
                                   "4D02WGJ0103TCE",
                                   "0402_x4",
                                   "8",
                                   "Uniroyal Elec",
                                   "Basic",
                                   "Resistor Networks 10KOhms",
                                   "https://x/y.pdf",
                                   "1-199:0.005210145,200-:0.001866667",
                                   "67586"};
  auto part = parts_list_row(good, *columns);
  ASSERT_TRUE(part.has_value()) << part.error();
  EXPECT_EQ(part->lcsc, 25725);
  EXPECT_EQ(part->stock, 67586);
  EXPECT_EQ(part->joints, 8);
  EXPECT_EQ(part->library_type, LibraryType::Basic);
  EXPECT_EQ(part->prices.size(), 2u);

  struct Bad {
    int column;
    const char* value;
    const char* reason;
  } bad[] = {
      {0, "25725X", "part number \"25725X\" is not C followed by digits"},
      {0, "", "part number \"\" is not C followed by digits"},
      {11, "lots", "stock \"lots\" is not a whole number"},
      {11, "-5", "stock \"-5\" is not a whole number"},
      {5, "eight", "solder joints \"eight\" is not a whole number"},
      {10, "cheap", "price tier \"cheap\" is not from-to:price"},
  };
  // Each case changes one field of the good row; the error names the field and quotes the value,
  // and "-5" fails as stock because only non-negative whole numbers pass.
  for (const auto& b : bad) {
    SCOPED_TRACE(b.reason);
    auto fields = good;
    fields[static_cast<std::size_t>(b.column)] = b.value;
    auto row = parts_list_row(fields, *columns);
    ASSERT_FALSE(row.has_value());
    EXPECT_EQ(row.error(), b.reason);
  }
  // A row shorter than the header is refused with both counts in the message.
  auto short_row = parts_list_row({"C1", "x"}, *columns);
  ASSERT_FALSE(short_row.has_value());
  EXPECT_EQ(short_row.error(), "2 fields where the header has 12");
  auto empty_stock = good;
  // An empty stock reads as 0 rather than as an error.
  empty_stock[11] = "";
  EXPECT_EQ(parts_list_row(empty_stock, *columns)->stock, 0);
}

}  // namespace
}  // namespace derevu::catalogue
