// The layout of a table for people: aligned columns, cut from the right to fit a width.
#include "status/table.hpp"

#include <gtest/gtest.h>

namespace derevu::status {
namespace {

using Rows = std::vector<std::vector<std::string>>;

const std::vector<Column> parts_columns = {
    {"Part", Align::Left, 0}, {"Stock", Align::Right, 0}, {"Description", Align::Left, 8}};

TEST(Table, LayoutAndFitting) {
  const Rows rows = {{"C1525", "700,000", "16V 100nF X7R 0402"}, {"C14663", "4,000,000", "50V 100nF X7R"}};
  struct Case {
    const char* name;
    std::vector<Column> columns;
    Rows rows;
    std::optional<std::size_t> width;
    std::string table;
  } cases[] = {
      {"natural widths, numbers to the right, no trailing blanks", parts_columns, rows, std::nullopt,
       "Part        Stock  Description\n"
       "C1525     700,000  16V 100nF X7R 0402\n"
       "C14663  4,000,000  50V 100nF X7R\n"},
      {"a width the table fits leaves it alone", parts_columns, rows, 37,
       "Part        Stock  Description\n"
       "C1525     700,000  16V 100nF X7R 0402\n"
       "C14663  4,000,000  50V 100nF X7R\n"},
      {"one column less: the last cuttable column gives way", parts_columns, rows, 36,
       "Part        Stock  Description\n"
       "C1525     700,000  16V 100nF X7R 04\u2026\n"
       "C14663  4,000,000  50V 100nF X7R\n"},
      {"never below the minimum nor the heading: the lines stay longer", parts_columns, rows, 10,
       "Part        Stock  Description\n"
       "C1525     700,000  16V 100nF \u2026\n"
       "C14663  4,000,000  50V 100nF \u2026\n"},
      {"columns give way from the right, each to its minimum",
       {{"MPN", Align::Left, 4}, {"Pkg", Align::Left, 0}, {"Description", Align::Left, 11}},
       {{"CC0603KRX7R9BB104", "0603", "50V 100nF X7R \u00b110% 0603 MLCC"}},
       24,
       "MPN    Pkg   Description\n"
       "CC06\u2026  0603  50V 100nF \u2026\n"},
      {"wide characters count twice",
       {{"Maker", Align::Left, 0}, {"Stock", Align::Right, 0}},
       {{"\u6df1\u5733", "5"}, {"TI", "10"}},
       std::nullopt,
       "Maker  Stock\n"
       "\u6df1\u5733       5\n"
       "TI        10\n"},
      {"missing cells are empty, extra cells ignored",
       {{"A", Align::Left, 0}, {"B", Align::Left, 0}},
       {{"x"}, {"y", "z", "ignored"}},
       std::nullopt,
       "A  B\n"
       "x\n"
       "y  z\n"},
      {"outside text is cleaned to one line",
       {{"A", Align::Left, 0}, {"B", Align::Left, 0}},
       {{"a\x1b[31mred\x1b[0m", "two\nlines\tand tab"}},
       std::nullopt,
       "A     B\n"
       "ared  two lines and tab\n"},
      {"no rows: the heading alone", parts_columns, {}, 80, "Part  Stock  Description\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_table(c.columns, c.rows, c.width, TableStyle::Plain), c.table);
  }
}

TEST(Table, StyledHeadingIsBoldAndRowsAreNot) {
  const Rows rows = {{"C1525", "700,000", "16V"}};
  const std::string plain = format_table(parts_columns, rows, std::nullopt, TableStyle::Plain);
  const std::string styled = format_table(parts_columns, rows, std::nullopt, TableStyle::Styled);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  EXPECT_EQ(styled, "\x1b[1mPart     Stock  Description\x1b[0m\n" + plain.substr(plain.find('\n') + 1));
}

}  // namespace
}  // namespace derevu::status
