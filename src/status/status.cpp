#include "status/status.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/strings.hpp"

namespace derevu::status {

bool stdout_is_terminal() {
  static const bool answer = isatty(STDOUT_FILENO) == 1;
  return answer;
}

bool stderr_is_terminal() {
  static const bool answer = isatty(STDERR_FILENO) == 1;
  return answer;
}

std::size_t terminal_columns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    if (auto n = util::parse_decimal(columns, 10000); n && *n > 0) return static_cast<std::size_t>(*n);
  }
  return 80;
}

namespace {

// Writes one whole line under the stream's lock, so no other output splits it.
bool write_locked(std::FILE* stream, std::string_view text) {
  flockfile(stream);
  bool ok = fwrite_unlocked(text.data(), 1, text.size(), stream) == text.size();
  ok = fflush_unlocked(stream) == 0 && ok;
  funlockfile(stream);
  return ok;
}

// The tag and the space after it; `colour` is the SGR number of its colour.
std::string tag_of(LineForm form, std::string_view colour, std::string_view tag) {
  std::string text;
  if (form == LineForm::Terminal) {
    text.append("\x1b[").append(colour).append("m\x1b[1m").append(tag).append("\x1b[0m ");
  } else {
    text.append(tag).append(" ");
  }
  return text;
}

// The message may carry outside text (a backend's error, a dump field, a child's standard error):
// no control sequence of it reaches the stream, whichever form; the colours are the tag's own.
std::string status_line(std::string tag, std::string_view message) {
  std::string line = std::move(tag);
  line.append(util::terminal_text(message));
  line.push_back('\n');
  return line;
}

}  // namespace

std::string ok_tag(LineForm form) { return tag_of(form, "32", "OK:"); }

void print_ok(std::string_view message) {
  const LineForm form = line_form(stdout_is_terminal());
  write_locked(stdout, status_line(ok_tag(form), message));
}

void print_warn(std::string_view message) {
  const LineForm form = line_form(stderr_is_terminal());
  write_locked(stderr, status_line(tag_of(form, "33", "WARN:"), message));
}

void print_error(std::string_view message) {
  const LineForm form = line_form(stderr_is_terminal());
  write_locked(stderr, status_line(tag_of(form, "31", "ERROR:"), message));
}

void print_plain(std::string_view line) {
  std::string text = stdout_is_terminal() ? std::string(line) : util::strip_ansi(line);
  text.push_back('\n');
  write_locked(stdout, text);
}

bool write_stdout(std::string_view text) { return write_locked(stdout, text); }

void write_stderr(std::string_view text) { write_locked(stderr, text); }

}  // namespace derevu::status
