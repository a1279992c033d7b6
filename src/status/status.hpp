#pragma once
// The status lines every command prints for people: `OK:` on standard output, `WARN:` and `ERROR:`
// on standard error. Colour only when that stream is a terminal, decided once per stream.
#include <cstddef>
#include <string>
#include <string_view>

namespace derevu::status {

/// Whether standard output is a terminal; asked once, then remembered for the run.
bool stdout_is_terminal();
/// Whether standard error is a terminal; asked once, then remembered for the run.
bool stderr_is_terminal();

/// How many columns the terminal on `fd` has (asked each time: a window can be resized); when
/// `fd` is no terminal or says 0, the COLUMNS variable, else 80.
std::size_t terminal_columns(int fd);

/// How a line is written: with the tag's colour for a terminal, or plain for anything else. In both
/// forms the message goes through `util::terminal_text` first: a message may quote outside text, and
/// no escape sequence or control character of it is ever written.
enum class LineForm { Plain, Terminal };

/// The form for a stream whose terminal test answered `terminal`.
constexpr LineForm line_form(bool terminal) { return terminal ? LineForm::Terminal : LineForm::Plain; }

/// "OK:" and the space that follows it: in terminal form green and bold (ESC "[32m" ESC "[1m" "OK:"
/// ESC "[0m" " "), else "OK: ". Pure; the start of every `OK:` line, the query summary line included.
std::string ok_tag(LineForm form);

/// One `OK:` line on standard output (the tag green and bold on a terminal); the message cleaned.
void print_ok(std::string_view message);
/// One `WARN:` line on standard error (the tag yellow and bold on a terminal); the message cleaned.
void print_warn(std::string_view message);
/// One `ERROR:` line on standard error (the tag red and bold on a terminal); the message cleaned.
/// Only the process entry calls it, for the error text a command returned.
void print_error(std::string_view message);

/// A plain line on standard output, passed through `strip_ansi` when it is not a terminal. The line
/// keeps its escape sequences on a terminal (our own styles): the caller cleans any outside text in
/// it with `util::terminal_text` first.
void print_plain(std::string_view line);

/// Writes `text` to standard output (no newline added) in one piece; false if the write failed.
bool write_stdout(std::string_view text);
/// Writes `text` to standard error (no newline added) in one piece.
void write_stderr(std::string_view text);

}  // namespace derevu::status
