#pragma once
// Tables for people: rows of text under headings, columns aligned, fitted to the width of the
// screen. The layout is pure; where a table goes (its width, whether it may be styled) is asked of
// standard output.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace derevu::status {

enum class Align { Left, Right };

/// One column: its heading, how its cells line up, and how far it may be cut when the table is
/// wider than the screen.
struct Column {
  std::string heading;
  Align align = Align::Left;
  /// 0: never cut. Otherwise the column may be cut down to this many columns (never below its
  /// heading's width); its cells then end in "…".
  std::size_t min_width = 0;
};

/// Plain text, or the heading line in bold.
enum class TableStyle { Plain, Styled };

/// The table as lines, each ending in a newline: the heading line, then one line per row. Columns
/// are two spaces apart, each as wide as its widest cell (display columns, so wide characters
/// count twice); no line ends in spaces. When `width` is given and the table is wider, the columns
/// that may be cut give way from the right, each down to its minimum, until the table fits (if
/// they cannot, the lines stay longer). Every cell is cleaned for a terminal first
/// (`util::terminal_text`, ill-formed UTF-8 replaced, line breaks and tabs as spaces); missing
/// cells are empty and cells past the last column are ignored. Pure.
std::string format_table(std::span<const Column> columns, std::span<const std::vector<std::string>> rows,
                         std::optional<std::size_t> width, TableStyle style);

/// The width a table on standard output should fit: the terminal's when standard output is one,
/// else the number in `COLUMNS` when it holds one above 0, else none (no limit: a table written to a
/// pipe or a file keeps its whole cells).
std::optional<std::size_t> stdout_width();

/// The style of a table on standard output: styled only on a terminal and when `NO_COLOR` is unset or
/// empty.
TableStyle stdout_table_style();

/// Whether the `NO_COLOR` convention asks for no styling: the variable is set and not empty. The
/// status lines (`OK:`, `WARN:`, `ERROR:`, the summary line) do not follow it: their colour is
/// decided by the terminal test alone.
bool no_color_requested();

}  // namespace derevu::status
