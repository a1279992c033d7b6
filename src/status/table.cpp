/*
 * Lays rows of text out as an aligned table, and tells callers how wide and how styled a table on
 * standard output may be. format_table cleans every cell and heading, fitted_widths picks one
 * width per column, and table_line pads or cuts each row to those widths. stdout_width and
 * stdout_table_style ask the terminal and the environment, apart from the pure layout.
 */
#include "status/table.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "status/status.hpp"
#include "util/strings.hpp"

namespace derevu::status {

namespace {

constexpr std::string_view gap = "  ";

// A cell as one line of text a terminal draws as it is.
std::string clean_cell(std::string_view text) {
  // Cleaning comes before any measuring, so widths count only what the terminal draws.
  std::string cell = util::utf8_lossy(util::terminal_text(text));
  std::ranges::replace(cell, '\n', ' ');
  std::ranges::replace(cell, '\t', ' ');
  return cell;
}

// The widths of the columns: each its widest cell, then cut from the right until the table fits.
std::vector<std::size_t> fitted_widths(std::span<const Column> columns,
                                       const std::vector<std::vector<std::string>>& cells,
                                       std::optional<std::size_t> width) {
  std::vector<std::size_t> widths;
  for (const auto& column : columns) widths.push_back(util::display_width(column.heading));
  for (const auto& row : cells) {
    for (std::size_t i = 0; i < columns.size(); ++i) widths[i] = std::max(widths[i], util::display_width(row[i]));
  }
  if (!width || columns.empty()) return widths;
  // The total includes the two-space gaps between columns: widths 10, 30 and 8 make 52.
  std::size_t total = gap.size() * (columns.size() - 1);
  for (auto w : widths) total += w;
  // Columns are cut from the right, each by at most its excess over its floor. Take widths 10, 30
  // and 8, a limit of 40, the last column at min_width 0, and the middle at min_width 12 under a
  // 4-cell heading. The middle loses min(30 - 12, 52 - 40) = 12 and the table fits at 40. If the
  // loop ends still over the limit, the widths stay as they are.
  for (std::size_t i = columns.size(); i-- > 0 && total > *width;) {
    if (columns[i].min_width == 0) continue;
    const std::size_t floor = std::max(columns[i].min_width, util::display_width(columns[i].heading));
    if (widths[i] <= floor) continue;
    const std::size_t cut = std::min(widths[i] - floor, total - *width);
    widths[i] -= cut;
    total -= cut;
  }
  return widths;
}

std::string table_line(std::span<const Column> columns, const std::vector<std::string>& cells,
                       const std::vector<std::size_t>& widths) {
  std::string line;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string text = util::cut_to_width(cells[i], widths[i]);
    // The padding is measured on the cut text, so short and cut cells line up alike.
    const std::string padding(widths[i] - util::display_width(text), ' ');
    if (i > 0) line += gap;
    line += columns[i].align == Align::Right ? padding + text : text + padding;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

std::string format_table(std::span<const Column> columns, std::span<const std::vector<std::string>> rows,
                         std::optional<std::size_t> width, TableStyle style) {
  std::vector<std::vector<std::string>> cells;
  for (const auto& row : rows) {
    std::vector<std::string> line(columns.size());
    // A row shorter than the columns keeps empty strings; cells past the last column are dropped.
    for (std::size_t i = 0; i < columns.size() && i < row.size(); ++i) line[i] = clean_cell(row[i]);
    cells.push_back(std::move(line));
  }
  std::vector<std::string> headings;
  for (const auto& column : columns) headings.push_back(clean_cell(column.heading));
  const std::vector<std::size_t> widths = fitted_widths(columns, cells, width);

  std::string heading = table_line(columns, headings, widths);
  std::string out = style == TableStyle::Styled ? "\x1b[1m" + heading + "\x1b[0m\n" : heading + "\n";
  for (const auto& row : cells) out += table_line(columns, row, widths) + "\n";
  return out;
}

std::optional<std::size_t> stdout_width() {
  if (stdout_is_terminal()) {
    struct winsize size {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  }
  if (const char* columns = std::getenv("COLUMNS")) {
    // COLUMNS is read both when standard output is no terminal and when the terminal gave no
    // width.
    if (auto n = util::parse_decimal(columns, 100000); n && *n > 0) return static_cast<std::size_t>(*n);
  }
  // A terminal that does not say its width is taken as the traditional 80 columns.
  if (stdout_is_terminal()) return 80;
  return std::nullopt;
}

bool no_color_requested() {
  const char* value = std::getenv("NO_COLOR");
  // A variable that is set but empty counts as not set.
  return value != nullptr && *value != '\0';
}

TableStyle stdout_table_style() {
  return stdout_is_terminal() && !no_color_requested() ? TableStyle::Styled : TableStyle::Plain;
}

}  // namespace derevu::status
