// Reading each dump layout into a catalogue file, with the rows that do not read reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "catalogue/import/build_from_dump.hpp"
#include "catalogue/import/builder.hpp"
#include "catalogue/import/csv.hpp"
#include "catalogue/import/dump_csv.hpp"
#include "catalogue/import/dump_open.hpp"
#include "catalogue/import/import.hpp"
#include "catalogue/search/sqlite_store.hpp"
#include "catalogue/words/offers.hpp"
#include "support/catalogue_fixtures.hpp"
#include "support/run.hpp"
#include "util/clock.hpp"

namespace derevu::catalogue {
namespace {

using testing::fixture_parts;
using testing::TempDir;
using testing::write_file;

struct Imported {
  std::unique_ptr<SqliteStore> store;
  RowProblems problems;
  std::string layout;
  std::string note;
};

// Imports `source` into a catalogue file in `dir` the way `derevu import` does.
Imported import(const std::filesystem::path& source, const TempDir& dir, unsigned readers = 3,
                const KeySortLimits& limits = {}) {
  Imported out;
  auto dump = open_dump(source.string());
  EXPECT_TRUE(dump.has_value()) << dump.error();
  if (!dump) return out;
  out.layout = layout_name((*dump)->layout());
  std::string target = (dir.path() / "catalogue.db").string();
  {
    auto db = sql::Db::open(target, sql::OpenMode::ReadWriteCreate);
    EXPECT_TRUE(db.has_value());
    auto builder = CatalogueBuilder::start(*db, target + "-words", true);
    EXPECT_TRUE(builder.has_value()) << builder.error();
    auto built = build_from_dump(
        **dump, **builder, out.problems, [](std::string_view, std::uint64_t, std::uint64_t) { return true; }, readers,
        limits);
    EXPECT_TRUE(built.has_value()) << built.error().text;
    auto newest = (*dump)->newest_time();
    auto counts = (*builder)->finish({source.string(), out.layout, false, "2026-01-01T00:00:00Z",
                                      newest ? util::utc_iso8601(*newest) : std::string()});
    EXPECT_TRUE(counts.has_value()) << counts.error();
    // The index under its build's name beside the catalogue, as the import puts it.
    std::filesystem::rename(target + "-words", word_index_path(target, (*builder)->build_id()));
  }
  out.note = (*dump)->note();
  auto store = SqliteStore::open_file(target, 1);
  EXPECT_TRUE(store.has_value()) << store.error();
  if (store) out.store = std::move(*store);
  return out;
}

std::optional<PartRecord> part(SqliteStore& store, const char* number) {
  auto p = store.part(number);
  return p ? *p : std::nullopt;
}

TEST(Import, EachLayoutGivesTheSameCatalogue) {
  TempDir dir;
  write_file(dir.path() / "parts.csv", testing::parts_list_csv(fixture_parts()));
  write_file(dir.path() / "parts-semicolon.csv", testing::parts_list_csv(fixture_parts(), ';'));
  testing::write_classic_dump(dir.path() / "classic.sqlite3", fixture_parts());
  testing::write_v2_dump(dir.path() / "v2.sqlite3", fixture_parts());
  // The dump's own date: the newest time a row was fetched (v2) or updated (classic); none in CSV.
  std::int64_t newest = 0;
  for (const auto& p : fixture_parts()) newest = std::max(newest, testing::fixture_fetched_at(p));
  const std::string dated = util::utc_iso8601(newest);
  struct Case {
    const char* file;
    const char* layout;
    std::string dump_date;
  } cases[] = {{"parts.csv", "csv", ""},
               {"parts-semicolon.csv", "csv", ""},
               {"classic.sqlite3", "classic", dated},
               {"v2.sqlite3", "source-db-v2", dated}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir out;
    Imported imported = import(dir.path() / c.file, out);
    ASSERT_TRUE(imported.store);
    EXPECT_EQ(imported.layout, c.layout);
    EXPECT_EQ(imported.problems.count, 0u);
    // v2: the part no longer listed is left out, and counted with its number.
    const bool v2 = std::string_view(c.layout) == "source-db-v2";
    EXPECT_EQ(imported.problems.gone, v2 ? 1u : 0u);
    EXPECT_EQ(imported.problems.gone_example, v2 ? 99999 : 0);
    SqliteStore& store = *imported.store;
    EXPECT_EQ(store.facts().parts, fixture_parts().size());
    EXPECT_EQ(store.facts().layout, c.layout);
    EXPECT_EQ(store.facts().dump_date, c.dump_date);

    auto lm317 = store.search({"LM317", std::nullopt, 10, true});
    ASSERT_TRUE(lm317.has_value());
    ASSERT_EQ(lm317->parts.size(), 2u);
    EXPECT_EQ(lm317->parts[0].mpn, "LM317DCYR");

    auto cap = part(store, "C14663");
    ASSERT_TRUE(cap.has_value());
    EXPECT_EQ(cap->description, "50V 100nF X7R ±10% 0603 Multilayer Ceramic Capacitors MLCC - SMD/SMT ROHS");
    EXPECT_EQ(cap->manufacturer, "YAGEO");
    EXPECT_EQ(cap->library_type, LibraryType::Basic);
    ASSERT_EQ(cap->prices.size(), 2u);
    EXPECT_EQ(cap->prices[1].qty, 10);
    EXPECT_DOUBLE_EQ(cap->prices[1].price, 0.0017);
    EXPECT_EQ(part(store, "C90008")->library_type, LibraryType::Preferred);
    EXPECT_TRUE(part(store, "C90008")->prices.empty());
  }
}

TEST(Import, LayoutSpecificFields) {
  TempDir dir;
  testing::write_classic_dump(dir.path() / "classic.sqlite3", fixture_parts());
  testing::write_v2_dump(dir.path() / "v2.sqlite3", fixture_parts());
  {
    TempDir out;
    auto classic = import(dir.path() / "classic.sqlite3", out);
    ASSERT_TRUE(classic.store);
    auto p = part(*classic.store, "C25804");  // its description lives in `extra`
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->description.substr(0, 5), "100mW");
    EXPECT_EQ(p->product_url, "https://lcsc.com/product-detail/x_C25804.html");
    EXPECT_EQ(p->image_url, "https://assets.lcsc.com/images/lcsc/900x900/C25804_front.jpg");
    EXPECT_EQ(p->attributes, R"({"Resistance":"10kΩ","Tolerance":"±1%"})");
    EXPECT_EQ(p->rohs, true);
  }
  {
    TempDir out;
    auto v2 = import(dir.path() / "v2.sqlite3", out);
    ASSERT_TRUE(v2.store);
    auto p = part(*v2.store, "C90003");  // its manufacturer is named only in lcsc_components
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->manufacturer, "onsemi");
    EXPECT_EQ(p->product_url, "https://lcsc.com/product-detail/Slug-90003_C90003.html");
    EXPECT_EQ(p->image_url, "https://assets.lcsc.com/images/lcsc/900x900/C90003_front.jpg");
    EXPECT_FALSE(part(*v2.store, "C99999").has_value());  // present = 0
  }
}

// More batches than a reader keeps in flight, so that their storage is handed back and refilled:
// each part must come out with its own fields, none left over from the part read before it into
// the same place (an empty field after a full one above all).
TEST(Import, ManyBatchesKeepEachPartsOwnFields) {
  std::vector<testing::FixturePart> parts;
  for (int i = 0; i < 2500; ++i) {
    testing::FixturePart p = fixture_parts()[static_cast<std::size_t>(i) % fixture_parts().size()];
    p.lcsc = 1000000 + i;
    p.stock = (i * 7919) % 40;  // many ties and many parts out of stock
    if (i % 5 == 0) p.attributes.clear();
    if (i % 7 == 0) p.price.clear();
    parts.push_back(p);
  }
  TempDir dir;
  write_file(dir.path() / "parts.csv", testing::parts_list_csv(parts));
  testing::write_classic_dump(dir.path() / "classic.sqlite3", parts);
  testing::write_v2_dump(dir.path() / "v2.sqlite3", parts);
  for (const char* file : {"parts.csv", "classic.sqlite3", "v2.sqlite3"}) {
    SCOPED_TRACE(file);
    TempDir out;
    Imported imported = import(dir.path() / file, out, 1);
    ASSERT_TRUE(imported.store);
    EXPECT_EQ(imported.problems.count, 0u);
    EXPECT_EQ(imported.store->facts().parts, parts.size());
    const bool sqlite = imported.layout != "csv";
    int mismatches = 0;
    for (const auto& p : parts) {
      std::string number = "C" + std::to_string(p.lcsc);
      auto got = part(*imported.store, number.c_str());
      ASSERT_TRUE(got.has_value()) << number;
      bool same = got->mpn == p.mpn && got->description == p.description && got->manufacturer == p.manufacturer &&
                  got->stock == p.stock && got->prices.empty() == p.price.empty() &&
                  (!sqlite || got->attributes.empty() == p.attributes.empty()) &&
                  (!sqlite || got->product_url.find("_" + number + ".html") != std::string::npos) &&
                  (!sqlite || got->image_url.find(number + "_front.jpg") != std::string::npos);
      if (!same && ++mismatches <= 3) ADD_FAILURE() << number << " does not read back as written";
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// The first pass keeps every row it reads, so the second reads them back in any order, each as
// itself; a key the first pass never gave is the program's own fault, not a row's.
TEST(Import, RowsOfAnSqliteDumpReadBackInAnyOrder) {
  TempDir dir;
  testing::write_v2_dump(dir.path() / "v2.sqlite3", fixture_parts());
  auto dump = open_dump((dir.path() / "v2.sqlite3").string());
  ASSERT_TRUE(dump.has_value()) << dump.error();
  KeyList list;
  RowProblems problems;
  ASSERT_TRUE((*dump)->scan(list, problems, [](std::uint64_t) { return true; }).has_value());
  ASSERT_GE(list.keys.size(), 3u);
  auto other = (*dump)->another_reader();
  ASSERT_TRUE(other.has_value()) << other.error();
  PartRecord part;
  for (DumpSource* reader : {dump->get(), other->get()}) {
    for (auto key = list.keys.rbegin(); key != list.keys.rend(); ++key) {
      auto ok = reader->read(*key, part, problems);
      ASSERT_TRUE(ok.has_value()) << ok.error();
      EXPECT_TRUE(*ok);
      EXPECT_EQ(part.lcsc, key->lcsc);
      EXPECT_EQ(part.stock, key->stock);
    }
  }
  EXPECT_EQ(problems.count, 0u);
  RowKey unknown = list.keys.front();
  unknown.locator = ~std::uint64_t{0};
  auto read = (*dump)->read(unknown, part, problems);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "the scratch copy of the dump's rows does not read back");
  RowKey another = list.keys.front();
  another.lcsc += 1;
  EXPECT_FALSE((*dump)->read(another, part, problems).has_value());
}

TEST(Import, MalformedRowsAreCountedAndSkipped) {
  TempDir dir;
  std::string csv = testing::parts_list_csv({fixture_parts()[0], fixture_parts()[1]});
  csv += "C100,Resistors,Chip,R-1,0603,2,Maker,Basic,ok,,1-:0.1,lots\n";             // line 4: stock
  csv += "C101,Resistors\n";                                                         // line 5: short
  csv += "X102,Resistors,Chip,R-3,0603,2,Maker,Basic,ok,,1-:0.1,5\n";                // line 6: number
  csv += "C25804,Resistors,Chip,DUP,0603,2,Maker,Basic,again,,1-:0.1,5\n";           // line 7: repeated
  csv += "C103,Resistors,Chip,R-4,0603,2,Maker,Basic,ok,,1-9:0.1;10-:x,5\n";         // line 8: price
  csv += "C104,Resistors,Chip,R-5,0603,2,Maker,Basic,\"fine, quoted\",,1-:0.1,7\n";  // line 9: good
  write_file(dir.path() / "parts.csv", csv);
  TempDir out;
  Imported imported = import(dir.path() / "parts.csv", out);
  ASSERT_TRUE(imported.store);
  EXPECT_EQ(imported.store->facts().parts, 3u);
  EXPECT_EQ(imported.problems.count, 5u);
  EXPECT_EQ(imported.problems.first,
            (std::vector<std::string>{"line 4: stock \"lots\" is not a whole number",
                                      "line 5: 2 fields where the header has 12",
                                      "line 6: part number \"X102\" is not C followed by digits",
                                      "line 8: price tier \"1-9:0.1;10-:x\" is not from-to:price",
                                      "line 7: part C25804 appears again (first on line 2)"}));
  EXPECT_EQ(part(*imported.store, "C25804")->mpn, "0603WAF1002T5E");
  EXPECT_EQ(part(*imported.store, "C104")->description, "fine, quoted");
}

// The check of the new catalogue's counts is asked first with the rows the first pass counted (the
// most parts the dump can give): a dump far too small is refused before its rows are read in full,
// and nothing is written.
TEST(Import, ARefusalComesOnceTheRowsAreCounted) {
  TempDir dir;
  write_file(dir.path() / "parts.csv", testing::parts_list_csv(fixture_parts()));
  const std::string target = (dir.path() / "out" / "catalogue.db").string();
  for (const bool refuse : {true, false}) {
    SCOPED_TRACE(refuse ? "refused" : "accepted");
    std::vector<std::uint64_t> asked;
    ImportJob job{(dir.path() / "parts.csv").string(),
                  "parts.csv",
                  "parts.csv",
                  target,
                  [&](const BuildCounts& counts) -> std::expected<void, std::string> {
                    asked.push_back(counts.parts);
                    if (refuse) return std::unexpected("refused: too few");
                    return {};
                  },
                  {}};
    auto report = import_dump(job);
    const std::uint64_t rows = fixture_parts().size();
    if (refuse) {
      ASSERT_FALSE(report.has_value());
      EXPECT_EQ(report.error(), "refused: too few");
      EXPECT_EQ(asked, std::vector<std::uint64_t>{rows});
      EXPECT_EQ(testing::read_file(target), "");
      EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "out")) << "a scratch file left";
    } else {
      ASSERT_TRUE(report.has_value()) << report.error();
      EXPECT_EQ(asked, (std::vector<std::uint64_t>{rows, report->counts.parts}));
    }
  }
}

// `utf8` in the encoding `to` (an iconv name).
std::string convert(const std::string& utf8, const char* to) {
  iconv_t cd = iconv_open(to, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string out(utf8.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size(), out_left = out.size();
  char* dst = out.data();
  iconv(cd, &in, &in_left, &dst, &out_left);
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

TEST(Import, Gb18030PartsListIsTranscoded) {
  auto parts = std::vector<testing::FixturePart>{fixture_parts()[0]};
  parts[0].manufacturer = "圣邦微(SGMICRO)";
  TempDir dir;
  write_file(dir.path() / "gb.csv", convert(testing::parts_list_csv(parts), "GB18030"));
  TempDir out;
  Imported imported = import(dir.path() / "gb.csv", out);
  ASSERT_TRUE(imported.store);
  EXPECT_EQ(imported.note, "transcoded from GB18030");
  EXPECT_EQ(part(*imported.store, "C25804")->manufacturer, "圣邦微(SGMICRO)");
  EXPECT_EQ(part(*imported.store, "C25804")->description.substr(0, 5), "100mW");
  auto found = imported.store->search({"圣邦微", std::nullopt, 10, false});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->count, 1u);
}

// A list a western spreadsheet saved: "±", "µ" and "°" as single bytes. Every row is read, and a row
// with a byte no encoding defines is the one row counted, named by its line.
TEST(Import, Windows1252PartsListIsRead) {
  auto parts = std::vector<testing::FixturePart>{fixture_parts()[0], fixture_parts()[1], fixture_parts()[2]};
  // Ω is not in Windows-1252, so the resistor says "Ohm".
  parts[0].description = "10k Ohm ±1% 100mW";
  parts[1].description = "10µF ±10% 25V X5R -55°C~+85°C";
  parts[2].manufacturer = "Würth Elektronik";
  TempDir dir;
  std::string csv = convert(testing::parts_list_csv(parts), "WINDOWS-1252");
  csv += "C105,Resistors,Chip,R-6,0603,2,Maker,Basic,bad \x81 byte,,1-:0.1,7\n";  // line 5
  write_file(dir.path() / "latin.csv", csv);
  TempDir out;
  Imported imported = import(dir.path() / "latin.csv", out);
  ASSERT_TRUE(imported.store);
  EXPECT_EQ(imported.note, "read as Windows-1252");
  EXPECT_EQ(imported.store->facts().parts, 3u);
  EXPECT_EQ(imported.problems.count, 1u);
  EXPECT_EQ(imported.problems.first,
            (std::vector<std::string>{"line 5: text that is neither UTF-8, GB18030 nor Windows-1252"}));
  EXPECT_EQ(part(*imported.store, ("C" + std::to_string(parts[0].lcsc)).c_str())->description, "10k Ohm ±1% 100mW");
  EXPECT_EQ(part(*imported.store, ("C" + std::to_string(parts[1].lcsc)).c_str())->description,
            "10µF ±10% 25V X5R -55°C~+85°C");
  EXPECT_EQ(part(*imported.store, ("C" + std::to_string(parts[2].lcsc)).c_str())->manufacturer, "Würth Elektronik");
  auto found = imported.store->search({"10uF X5R", std::nullopt, 10, false});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->count, 1u);
}

// Excel's "Unicode text": UTF-16 with its mark, fields apart by tabs.
TEST(Import, Utf16TabSeparatedPartsListIsRead) {
  auto parts = std::vector<testing::FixturePart>{fixture_parts()[0], fixture_parts()[1]};
  parts[0].description = "10kΩ ±1% 100mW 贴片电阻";
  TempDir dir;
  write_file(dir.path() / "unicode.txt", "\xFF\xFE" + convert(testing::parts_list_csv(parts, '\t'), "UTF-16LE"));
  TempDir out;
  Imported imported = import(dir.path() / "unicode.txt", out);
  ASSERT_TRUE(imported.store);
  EXPECT_EQ(imported.note, "read from UTF-16");
  EXPECT_EQ(imported.store->facts().parts, 2u);
  EXPECT_EQ(imported.problems.count, 0u);
  EXPECT_EQ(part(*imported.store, ("C" + std::to_string(parts[0].lcsc)).c_str())->description,
            "10kΩ ±1% 100mW 贴片电阻");
}

TEST(Import, RefusesFilesThatAreNotDumps) {
  TempDir dir;
  write_file(dir.path() / "empty.csv", "");
  write_file(dir.path() / "other.csv", "name,price\nx,1\n");
  {
    sqlite3* db = nullptr;
    sqlite3_open((dir.path() / "other.sqlite3").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  std::string d = dir.path().string();
  struct Case {
    std::string file;
    std::string error;
  } cases[] = {
      {d + "/missing.csv", "open " + d + "/missing.csv: No such file or directory"},
      {d, "read " + d + ": Is a directory"},
      {d + "/empty.csv", "read " + d + "/empty.csv: the file is empty"},
      {d + "/other.csv", d +
                             "/other.csv is not a JLCPCB catalogue dump: not an SQLite file (classic or "
                             "source-db-v2), and as a CSV parts list the header lacks \"LCSC Part\" or \"MFR.Part\" "
                             "(expected: " +
                             std::string(parts_list_header) + ")"},
      {d + "/other.sqlite3", "read " + d +
                                 "/other.sqlite3: an SQLite database that is not a JLCPCB catalogue dump "
                                 "(no meta format \"source-db-v2\" and no components table)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto dump = open_dump(c.file);
    ASSERT_FALSE(dump.has_value());
    EXPECT_EQ(dump.error(), c.error);
  }
}

// The package's words come from the description when it names the package as a word of its own
// (then once), and from the package itself otherwise; either way every word of the package is there.
TEST(Import, IndexDocumentHoldsThePackageWords) {
  struct Case {
    const char* package;
    const char* description;
    std::vector<std::string> words;
    bool once;  // the description names the package as a word: its words are not repeated
  } cases[] = {
      {"0603", "50V 100nF X7R 0603 MLCC ROHS", {"0603"}, true},
      {"LQFP-48(7x7)", "ARM MCU LQFP-48(7x7) ROHS", {"lqfp48", "lqfp", "48", "7x7"}, true},
      {"SOT-23-3", "LDO 3.3V SOT-23-3L ROHS", {"sot233", "sot23", "3"}, false},  // another word
      {"SOP-8", "SOP-8, 3.3V", {"sop8", "sop", "8"}, false},                     // followed by a comma
      {"SOP-8", "", {"sop8", "sop", "8"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package + std::string(" / ") + c.description);
    PartRecord part;
    part.mpn = "X1";
    part.package = c.package;
    part.description = c.description;
    std::vector<std::string> words;
    std::istringstream in(index_document(part).words);
    for (std::string w; in >> w;) words.push_back(w);
    for (const auto& w : c.words) {
      auto n = std::count(words.begin(), words.end(), w);
      if (c.once) {
        EXPECT_EQ(n, 1) << w;
      } else {
        EXPECT_GE(n, 1) << w;
      }
    }
  }
}

// The first row of a part number (earliest in the file) stays; each later one is reported against it.
TEST(Import, RepeatedPartNumbersKeepTheFirstRow) {
  struct Case {
    const char* name;
    std::vector<RowKey> keys;                                  // stock, lcsc, locator, line
    std::vector<std::pair<std::int64_t, std::uint64_t>> kept;  // lcsc, locator, in order
    std::vector<std::string> problems;
  } cases[] = {
      {"no repeats", {{5, 1, 10, 2}, {7, 2, 20, 3}}, {{1, 10}, {2, 20}}, {}},
      {"a later row is dropped",
       {{5, 1, 10, 2}, {9, 2, 20, 3}, {1, 1, 30, 4}},
       {{1, 10}, {2, 20}},
       {"line 4: part C1 appears again (first on line 2)"}},
      {"the earliest row wins wherever the key stands",
       {{1, 1, 30, 4}, {5, 1, 10, 2}},
       {{1, 10}},
       {"line 4: part C1 appears again (first on line 2)"}},
      {"each repeat is reported against the first",
       {{5, 1, 10, 2}, {5, 1, 20, 3}, {5, 1, 30, 4}},
       {{1, 10}},
       {"line 3: part C1 appears again (first on line 2)", "line 4: part C1 appears again (first on line 2)"}},
      {"reported in part-number order",
       {{5, 9, 10, 2}, {5, 3, 20, 3}, {5, 9, 30, 4}, {5, 3, 40, 5}},
       {{9, 10}, {3, 20}},
       {"line 5: part C3 appears again (first on line 3)", "line 4: part C9 appears again (first on line 2)"}},
      {"rows without lines are named by part number",
       {{5, 7, 7, 0}, {6, 7, 7, 0}},
       {{7, 7}},
       {"C7: part C7 appears again"}},
      {"empty", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueKeys unique = drop_repeated_parts(c.keys);
    std::vector<std::pair<std::int64_t, std::uint64_t>> kept;
    for (const RowKey& key : unique.keys) kept.emplace_back(key.lcsc, key.locator);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(unique.repeats.count, c.problems.size());
    EXPECT_EQ(unique.repeats.first, c.problems);
  }
}

// Every row of the `parts` table of the catalogue file `path`, in id order, one line each.
std::string parts_table(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT * FROM parts ORDER BY id", -1, &stmt, nullptr), SQLITE_OK);
  std::string rows;
  while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const unsigned char* text = sqlite3_column_text(stmt, i);
      rows += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
      rows += '|';
    }
    rows += '\n';
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// Keys past the memory limit are sorted through a scratch file: the catalogue, the rows kept for
// repeated part numbers and the problems reported are those of the in-memory path, and the file is
// gone afterwards.
TEST(Import, AKeyLimitBuildsTheSameCatalogue) {
  std::vector<testing::FixturePart> parts;
  for (int i = 0; i < 1500; ++i) {
    testing::FixturePart p = fixture_parts()[static_cast<std::size_t>(i) % fixture_parts().size()];
    p.lcsc = 2000000 + i;
    p.stock = (i * 7919) % 30;  // many ties
    p.mpn = "M-" + std::to_string(i);
    parts.push_back(p);
  }
  TempDir dir;
  testing::write_classic_dump(dir.path() / "classic.sqlite3", parts);
  testing::write_v2_dump(dir.path() / "v2.sqlite3", parts);
  // The list repeats part numbers far apart (in other runs), with other stock and fields.
  std::vector<testing::FixturePart> repeated = parts;
  for (int i = 0; i < 1500; i += 11) {
    testing::FixturePart again = parts[static_cast<std::size_t>(i)];
    again.stock = 1000 + i;
    again.mpn = "AGAIN-" + std::to_string(i);
    repeated.push_back(again);
    repeated.insert(repeated.begin() + (i * 7) % 1400, again);
  }
  std::string csv = testing::parts_list_csv(repeated);
  csv += "C100,Resistors\n";  // a row that does not read
  write_file(dir.path() / "parts.csv", csv);
  for (const char* file : {"parts.csv", "classic.sqlite3", "v2.sqlite3"}) {
    SCOPED_TRACE(file);
    TempDir whole, limited;
    Imported in_memory = import(dir.path() / file, whole);
    Imported sorted = import(dir.path() / file, limited, 3, {40, (limited.path() / "keys").string()});
    ASSERT_TRUE(in_memory.store);
    ASSERT_TRUE(sorted.store);
    EXPECT_EQ(in_memory.store->facts().parts, parts.size());
    EXPECT_EQ(sorted.problems.count, in_memory.problems.count);
    EXPECT_EQ(sorted.problems.first, in_memory.problems.first);
    const std::string expected = parts_table(whole.path() / "catalogue.db");
    EXPECT_EQ(parts_table(limited.path() / "catalogue.db"), expected);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), static_cast<std::ptrdiff_t>(parts.size()));
    EXPECT_FALSE(std::filesystem::exists(limited.path() / "keys"));
  }
}

// A progress callback that returns false stops the build as an interruption, whichever the phase.
TEST(Import, StoppingTheProgressInterruptsTheBuild) {
  // More rows than a scan reads between two ticks, and than one batch of the second pass.
  std::string csv = testing::parts_list_csv({});
  for (int i = 0; i < 9000; ++i) {
    csv += "C" + std::to_string(1000 + i) + ",Resistors,Chip,R-" + std::to_string(i) +
           ",0603,2,Maker,Basic,ok,,1-:0.1," + std::to_string(i) + "\n";
  }
  struct Case {
    const char* phase;  // the build stops at the first call of this phase with at least `done` rows
    std::uint64_t done;
  } cases[] = {{"reading", 0}, {"reading", scan_tick_every}, {"writing", 0}, {"writing", 1}, {"none", 0}};
  int run = 0;
  for (std::size_t limit : {std::size_t{0}, std::size_t{1000}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.phase + std::string(" ") + std::to_string(c.done) + ", key limit " + std::to_string(limit));
      TempDir scratch;  // where the keys past the limit go
      KeySortLimits limits;
      if (limit > 0) limits = {limit, (scratch.path() / "keys").string()};
      auto db = sql::Db::open("file:/derevu-stop-test-" + std::to_string(run++) + "?vfs=memdb",
                              sql::OpenMode::ReadWriteCreate, sql::Target::Uri);
      ASSERT_TRUE(db.has_value());
      auto builder = CatalogueBuilder::start(*db);
      ASSERT_TRUE(builder.has_value()) << builder.error();
      auto dump = parts_list_text_source(csv);
      ASSERT_TRUE(dump);
      RowProblems problems;
      auto built = build_from_dump(
          *dump, **builder, problems,
          [&](std::string_view phase, std::uint64_t done, std::uint64_t) {
            return !(phase == c.phase && done >= c.done);
          },
          2, limits);
      EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
      if (std::string_view(c.phase) == "none") {
        EXPECT_TRUE(built.has_value()) << built.error().text;
        EXPECT_EQ((*builder)->parts(), 9000u);
        continue;
      }
      ASSERT_FALSE(built.has_value());
      EXPECT_TRUE(built.error().is_interrupted());
      EXPECT_EQ(built.error().text, "interrupted");
      EXPECT_LT((*builder)->parts(), 9000u);
    }
  }
}

// Writes an SQLite file from `sql` (the test fails on an error).
void sqlite_file(const std::filesystem::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

// A thousand rows of a classic `components` table, inserted after `schema` made the tables.
std::string with_rows(const std::string& schema, const std::string& table = "components") {
  return schema + "; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) INSERT INTO " +
         table + "(lcsc, stock) SELECT i, i FROM n;";
}

// A dump is a file from outside: whatever stands in for the tables a layout reads must be a table,
// nothing of the schema runs, and anything but a regular file is refused without waiting on it.
TEST(Import, HostileDumps) {
  TempDir dir;
  const std::string d = dir.path().string();
  const std::string endless =
      "WITH RECURSIVE r(lcsc, stock) AS (SELECT 1, 1 UNION ALL SELECT lcsc + 1, stock FROM r) SELECT * FROM r";
  const std::string v2_meta =
      "CREATE TABLE meta(key TEXT, value TEXT); INSERT INTO meta VALUES('format', 'source-db-v2');";
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    std::string error;        // "" when the dump opens and imports
    std::uint64_t parts = 0;  // then: the parts imported
  };
  const Case cases[] = {
      {"components is an endless recursive view",
       [&](const auto& p) { sqlite_file(p, "CREATE VIEW components AS " + endless); },
       "components is a view, not a table"},
      {"components is a view, named in capitals",
       [&](const auto& p) {
         sqlite_file(p, with_rows("CREATE TABLE parts(lcsc, stock)", "parts") +
                            "CREATE VIEW COMPONENTS AS SELECT * FROM parts");
       },
       "components is a view, not a table"},
      {"categories is a view",
       [&](const auto& p) {
         sqlite_file(p, with_rows("CREATE TABLE components(lcsc INTEGER PRIMARY KEY, stock, category_id)") +
                            "CREATE VIEW categories AS SELECT 1 AS id, 'a' AS category, 'b' AS subcategory");
       },
       "categories is a view, not a table"},
      {"components is a virtual table",
       [&](const auto& p) { sqlite_file(p, "CREATE VIRTUAL TABLE components USING fts5(lcsc, stock)"); },
       "components is a virtual table, not a table"},
      {"jlc_components is a view",
       [&](const auto& p) { sqlite_file(p, v2_meta + "CREATE VIEW jlc_components AS " + endless); },
       "jlc_components is a view, not a table"},
      {"meta is a view",
       [&](const auto& p) {
         sqlite_file(p,
                     "CREATE TABLE jlc_components(lcsc INTEGER PRIMARY KEY, stock); CREATE VIEW meta AS "
                     "WITH RECURSIVE r(key, value) AS (SELECT 'format', 'source-db-v2' UNION ALL SELECT key, "
                     "value FROM r) SELECT * FROM r");
       },
       "meta is a view, not a table"},
      {"a trigger on components never runs and is no reason to refuse",
       [&](const auto& p) {
         sqlite_file(p, with_rows("CREATE TABLE components(lcsc INTEGER PRIMARY KEY, stock); CREATE TABLE log(x)") +
                            "CREATE TRIGGER t AFTER INSERT ON components BEGIN INSERT INTO log VALUES(1); END; "
                            "CREATE TRIGGER u BEFORE DELETE ON components BEGIN SELECT RAISE(ABORT, 'no'); END");
       },
       "", 1000},
      {"a FIFO", [](const auto& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"a truncated SQLite file",
       [&](const auto& p) {
         testing::write_classic_dump(p, fixture_parts());
         std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2);
       },
       "database disk image is malformed"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / ("dump-" + std::to_string(n++));
    c.make(path);
    // Whatever happens must happen at once: a FIFO without a writer must not hold open().
    auto opening = std::async(std::launch::async, [&] { return open_dump(path.string()); });
    if (opening.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));  // lets a blocked open() go
      FAIL() << "opening the dump blocked";
    }
    auto dump = opening.get();
    if (!c.error.empty() && !dump) {
      EXPECT_EQ(dump.error(), "read " + path.string() + ": " + c.error);
      continue;
    }
    ASSERT_TRUE(dump.has_value()) << dump.error();
    auto db = sql::Db::open("file:/derevu-hostile-" + std::to_string(n) + "?vfs=memdb", sql::OpenMode::ReadWriteCreate,
                            sql::Target::Uri);
    ASSERT_TRUE(db.has_value());
    auto builder = CatalogueBuilder::start(*db);
    ASSERT_TRUE(builder.has_value()) << builder.error();
    RowProblems problems;
    auto built = build_from_dump(
        **dump, **builder, problems, [](std::string_view, std::uint64_t, std::uint64_t) { return true; }, 2);
    if (!c.error.empty()) {
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error().text, c.error);
      continue;
    }
    ASSERT_TRUE(built.has_value()) << built.error().text;
    EXPECT_EQ((*builder)->parts(), c.parts);
  }
  // A device is no dump either.
  auto device = open_dump("/dev/null");
  ASSERT_FALSE(device.has_value());
  EXPECT_EQ(device.error(), "read /dev/null: not a regular file");
}

// The real rows, read through the first pass's copy, each as itself; the offer a price sort reads
// of each is its stored ladder, price for price to the last bit.
TEST(Import, RealRowsReadBackWithTheirStoredLaddersAsOffers) {
  auto dump = open_dump(std::string(DEREVU_SOURCE_DIR) + "/tests/fixtures/realdata/real-parts-v2.sqlite3");
  ASSERT_TRUE(dump.has_value()) << dump.error();
  KeyList keys;
  RowProblems problems;
  ASSERT_TRUE((*dump)->scan(keys, problems, [](std::uint64_t) { return true; }).has_value());
  ASSERT_GT(keys.keys.size(), 3000u);
  PartRecord part;
  IndexDocument doc;
  std::size_t priced = 0;
  for (const RowKey& key : keys.keys) {
    auto ok = (*dump)->read(key, part, problems);
    ASSERT_TRUE(ok.has_value()) << ok.error();
    if (!*ok) continue;
    EXPECT_EQ(part.lcsc, key.lcsc);
    index_document_into(part, doc);
    Offer offer;
    bool known = false;
    const auto* p = reinterpret_cast<const std::uint8_t*>(doc.offer.data());
    ASSERT_EQ(read_offer(p, p + doc.offer.size(), offer, known), p + doc.offer.size()) << key.lcsc;
    const std::vector<PriceTier> stored = decode_prices(doc.prices);
    ASSERT_EQ(offer.tiers.size(), stored.size()) << key.lcsc;
    for (std::size_t i = 0; i < stored.size(); ++i) {
      EXPECT_EQ(offer.tiers[i].qty, stored[i].qty) << key.lcsc;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(offer.tiers[i].price), std::bit_cast<std::uint64_t>(stored[i].price))
          << key.lcsc << " tier " << i;
    }
    priced += stored.empty() ? 0 : 1;
  }
  EXPECT_GT(priced, 3000u);
}

// A table is read in two halves at once: every row comes once, the rows no longer listed are
// counted in both (the example the lowest of them), and the dump's date is the newest of both. A
// table without row ids is read whole, to the same effect.
TEST(Import, BothHalvesOfAnSqliteDumpAreRead) {
  for (const char* without_rowid : {"", " WITHOUT ROWID"}) {
    SCOPED_TRACE(without_rowid);
    TempDir dir;
    const auto path = dir.path() / "halves.sqlite3";
    // Part numbers 5, 10, ... 5000, stock their last three digits, fetched at their part number;
    // every hundredth is no longer listed.
    sqlite_file(path, std::string("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT); INSERT INTO meta VALUES "
                                  "('format', 'source-db-v2'); CREATE TABLE jlc_components(lcsc INTEGER PRIMARY KEY, "
                                  "stock INTEGER, fetched_at INTEGER, present INTEGER)") +
                          without_rowid +
                          "; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                          "INSERT INTO jlc_components SELECT 5 * i, (5 * i) % 1000, 5 * i, i % 100 != 0 FROM n;");
    auto dump = open_dump(path.string());
    ASSERT_TRUE(dump.has_value()) << dump.error();
    KeyList keys;
    RowProblems problems;
    ASSERT_TRUE((*dump)->scan(keys, problems, [](std::uint64_t) { return true; }).has_value());
    ASSERT_EQ(keys.keys.size(), 990u);
    std::vector<std::int64_t> numbers;
    for (const RowKey& key : keys.keys) {
      numbers.push_back(key.lcsc);
      EXPECT_EQ(key.stock, key.lcsc % 1000) << key.lcsc;
    }
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
    EXPECT_EQ(numbers.front(), 5);
    EXPECT_EQ(numbers.back(), 4995);
    EXPECT_EQ(problems.gone, 10u);
    EXPECT_EQ(problems.gone_example, 500);
    EXPECT_EQ((*dump)->newest_time(), 4995);
    PartRecord part;
    for (const RowKey& key : keys.keys) {
      auto ok = (*dump)->read(key, part, problems);
      ASSERT_TRUE(ok.has_value() && *ok) << key.lcsc;
      EXPECT_EQ(part.lcsc, key.lcsc);
      EXPECT_EQ(part.stock, key.stock);
    }
  }
}

// The first pass's statements stop when asked, on both halves of the table. (The second pass
// reads the first pass's copy of the rows, not the dump.)
TEST(Import, StatementsOfAnSqliteDumpStopWhenAsked) {
  TempDir dir;
  const auto path = dir.path() / "slow.sqlite3";
  sqlite_file(path,
              "CREATE TABLE components(lcsc INTEGER, stock INTEGER); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
              "SELECT i + 1 FROM n WHERE i < 50000) INSERT INTO components SELECT i, i FROM n;");
  std::atomic<bool> stop{false};
  auto dump = open_dump(path.string(), [&] { return stop.load(); });
  ASSERT_TRUE(dump.has_value()) << dump.error();
  stop = true;
  KeyList keys;
  RowProblems problems;
  auto scanned = (*dump)->scan(keys, problems, [](std::uint64_t) { return true; });
  ASSERT_FALSE(scanned.has_value());
  EXPECT_TRUE(scanned.error().is_interrupted());
  EXPECT_LT(keys.keys.size(), 50000u);
  // Asked to stop by the first pass's own question, too.
  stop = false;
  KeyList more;
  auto asked = (*dump)->scan(more, problems, [](std::uint64_t) { return false; });
  ASSERT_FALSE(asked.has_value());
  EXPECT_TRUE(asked.error().is_interrupted());
  EXPECT_LT(more.keys.size(), 50000u);
}

// Rows whose prices are not amounts are row problems: a stored "inf" or "nan" would not read back.
TEST(Import, PricesThatAreNotAmountsAreRowProblems) {
  std::vector<testing::FixturePart> parts = {fixture_parts()[0], fixture_parts()[1], fixture_parts()[2],
                                             fixture_parts()[3]};
  parts[1].price = "1-9:inf,10-:0.4";
  parts[2].price = "1-:nan";
  parts[3].price = "1-:-2";
  TempDir dir;
  write_file(dir.path() / "parts.csv", testing::parts_list_csv(parts));
  testing::write_v2_dump(dir.path() / "v2.sqlite3", parts);
  for (const char* file : {"parts.csv", "v2.sqlite3"}) {
    SCOPED_TRACE(file);
    TempDir out;
    Imported imported = import(dir.path() / file, out);
    ASSERT_TRUE(imported.store);
    EXPECT_EQ(imported.store->facts().parts, 1u);
    EXPECT_EQ(imported.problems.count, 3u);
    auto kept = part(*imported.store, ("C" + std::to_string(parts[0].lcsc)).c_str());
    ASSERT_TRUE(kept.has_value());
    EXPECT_FALSE(kept->prices.empty());
  }
}

// The rows are read from a copy taken when the dump was opened: a file cut short afterwards
// changes nothing (a mapping would end the process with SIGBUS). An SQLite dump cut short reads
// as a damaged database, an error.
TEST(Import, ADumpCutShortWhileItIsReadIsNoCrash) {
  TempDir dir;
  std::vector<testing::FixturePart> parts;
  for (int i = 0; i < 3000; ++i) {
    testing::FixturePart p = fixture_parts()[static_cast<std::size_t>(i) % fixture_parts().size()];
    p.lcsc = 1000000 + i;
    parts.push_back(p);
  }
  write_file(dir.path() / "parts.csv", testing::parts_list_csv(parts));
  testing::write_v2_dump(dir.path() / "v2.sqlite3", parts);
  for (const char* file : {"parts.csv", "v2.sqlite3"}) {
    SCOPED_TRACE(file);
    const auto path = dir.path() / file;
    auto dump = open_dump(path.string());
    ASSERT_TRUE(dump.has_value()) << dump.error();
    std::filesystem::resize_file(path, 4096);
    auto db = sql::Db::open(std::string("file:/derevu-cut-") + file + "?vfs=memdb", sql::OpenMode::ReadWriteCreate,
                            sql::Target::Uri);
    ASSERT_TRUE(db.has_value());
    auto builder = CatalogueBuilder::start(*db);
    ASSERT_TRUE(builder.has_value()) << builder.error();
    RowProblems problems;
    auto built = build_from_dump(
        **dump, **builder, problems, [](std::string_view, std::uint64_t, std::uint64_t) { return true; }, 2);
    if (std::string_view(file) == "parts.csv") {
      ASSERT_TRUE(built.has_value()) << built.error().text;
      EXPECT_EQ((*builder)->parts(), parts.size());
    } else {
      ASSERT_FALSE(built.has_value());
      EXPECT_FALSE(built.error().text.empty());
    }
  }
}

TEST(Import, BuilderKeepsStockOrder) {
  auto db = sql::Db::open("file:/derevu-order-test?vfs=memdb", sql::OpenMode::ReadWriteCreate, sql::Target::Uri);
  ASSERT_TRUE(db.has_value());
  auto builder = CatalogueBuilder::start(*db);
  ASSERT_TRUE(builder.has_value());
  PartRecord a;
  a.lcsc = 1;
  a.stock = 5;
  PartRecord b = a;
  b.lcsc = 2;
  b.stock = 6;
  EXPECT_TRUE((*builder)->add(a).has_value());
  auto refused = (*builder)->add(b);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "parts must come in descending stock order");
}

// The first pass reads each text column with one call: NULL must stay apart from empty text, and a
// value of another type reads as its text.
TEST(Import, TextOrNullTellsNullFromEmptyText) {
  auto db = sql::Db::open("file:/derevu-text-or-null?vfs=memdb", sql::OpenMode::ReadWriteCreate, sql::Target::Uri);
  ASSERT_TRUE(db.has_value());
  auto stmt = sql::Stmt::prepare(*db, "SELECT NULL, '', 'abc', 42, 1.5, CAST('x y' AS BLOB), -0");
  ASSERT_TRUE(stmt.has_value());
  ASSERT_TRUE(stmt->step().value_or(false));
  const std::optional<std::string_view> want[] = {std::nullopt, "", "abc", "42", "1.5", "x y", "0"};
  for (int c = 0; c < static_cast<int>(std::size(want)); ++c) {
    EXPECT_EQ(stmt->text_or_null(c), want[c]) << "column " << c;
  }
}

}  // namespace
}  // namespace derevu::catalogue
