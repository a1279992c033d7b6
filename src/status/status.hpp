#pragma once
// The status lines every command prints for people: `OK:` on standard output, `WARN:` and `ERROR:`
// on standard error. Colour only when that stream is a terminal, decided once per stream.
#include <string>
#include <string_view>

namespace derevu::status {

/// Whether standard output is a terminal; asked once, then remembered for the run.
bool stdout_is_terminal();
/// Whether standard error is a terminal; asked once, then remembered for the run.
bool stderr_is_terminal();

/// How a line is written: with colour for a terminal, or plain (escape sequences removed from the
/// message) for anything else.
enum class LineForm { Plain, Terminal };

/// The form for a stream whose terminal test answered `terminal`.
constexpr LineForm line_form(bool terminal) { return terminal ? LineForm::Terminal : LineForm::Plain; }

/// "OK:" and the space that follows it: in terminal form green and bold (ESC "[32m" ESC "[1m" "OK:"
/// ESC "[0m" " "), else "OK: ". Pure; the start of every `OK:` line, the query summary line included.
std::string ok_tag(LineForm form);

/// One `OK:` line on standard output (green and bold on a terminal, else escapes removed).
void print_ok(std::string_view message);
/// One `WARN:` line on standard error (yellow and bold on a terminal, else escapes removed).
void print_warn(std::string_view message);
/// One `ERROR:` line on standard error (red and bold on a terminal, else escapes removed).
/// Only the process entry calls it, for the error text a command returned.
void print_error(std::string_view message);

/// A plain line on standard output, passed through `strip_ansi` when it is not a terminal.
void print_plain(std::string_view line);

/// Writes `text` to standard output (no newline added) in one piece; false if the write failed.
bool write_stdout(std::string_view text);
/// Writes `text` to standard error (no newline added) in one piece.
void write_stderr(std::string_view text);

}  // namespace derevu::status
