/*
 * Turns counts of finished work into one line for standard error: a bar fitted to the terminal, or
 * a plain sentence. pace_of derives a rate and the time left, amount and done_of format bytes or
 * counted items, and progress_bar_text tries sparser layouts until one fits. ProgressMeter keeps
 * the counts, label, note and clocks between calls, builds a ProgressFigures from them on each
 * report, and throttles output according to its style. begin starts each phase, then update, note
 * and relabel may come in any order, and clear wipes a drawn bar before other output.
 */
#include "status/progress.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "status/status.hpp"
#include "util/strings.hpp"

namespace derevu::status {

namespace {

// The pace stays unknown until enough time and work exist for a steady rate; callers check known
// before showing the rate or the time left.
struct Pace {
  bool known = false;
  double rate = 0;       // bytes (or items) per second
  double remaining = 0;  // seconds, when the total is known
};

// The rate is done over elapsed, and remaining is what is left divided by that rate. For example,
// 500 done in 2 s gives 250 a second, and with a total of 1500 the remaining 1000 take 4 s. Under
// half a second, or with nothing done, the pace stays unknown, which also keeps the rate from
// being zero.
Pace pace_of(const ProgressFigures& f) {
  Pace p;
  if (f.elapsed < 0.5 || f.done == 0) return p;
  p.known = true;
  p.rate = static_cast<double>(f.done) / f.elapsed;
  // Only when total exceeds done: an unknown total (0) or an overshoot leaves remaining at 0.
  if (f.total > f.done) p.remaining = static_cast<double>(f.total - f.done) / p.rate;
  return p;
}

// An amount of what `f` counts: "262.1 MB", "1,234 parts".
std::string amount(std::uint64_t n, const ProgressFigures& f) {
  if (f.items.empty()) return util::byte_size_text(n);
  return util::group_thousands(n) + " " + std::string(f.items);
}

// The amount done beside the total: bytes each with their unit, items with the noun once.
std::string done_of(const ProgressFigures& f, std::string_view between) {
  // Items get grouped digits on the done side and the noun only after the total, as in
  // "420,000/1,000,000 parts".
  return (f.items.empty() ? util::byte_size_text(f.done) : util::group_thousands(f.done)) + std::string(between) +
         amount(f.total, f);
}

std::string rate_text(const Pace& pace, const ProgressFigures& f) {
  // The rate is truncated to a whole number before formatting, so 249.9 a second reads as 249.
  return amount(static_cast<std::uint64_t>(pace.rate), f) + "/s";
}

unsigned percent_of(const ProgressFigures& f) {
  // A zero total means unknown and gives 0 without dividing. done is capped at total, so 150 of
  // 100 reads 100%; otherwise the result rounds down, and 999 of 1000 reads 99%.
  if (f.total == 0) return 0;
  std::uint64_t done = f.done > f.total ? f.total : f.done;
  return static_cast<unsigned>(done * 100 / f.total);
}

// Whether a character takes two cells: the wide East Asian blocks and the emoji planes.
bool is_wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

// The longest prefix of whole characters of `text` that fits in `cells` with "…" after it, or
// `text` itself when it fits.
std::string clip_cells(std::string_view text, std::size_t cells) {
  // One cell is reserved for the ellipsis, and a character is never split: a wide one is taken
  // only when both its cells fit. With "downloading" and 6 cells, five letters fit before 5 + 1 +
  // 1 exceeds 6, giving "downl…". With 0 or 1 cell only the ellipsis remains.
  if (display_width(text) <= cells) return std::string(text);
  std::string out;
  std::size_t used = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto c = util::decode_utf8(text, at);
    // An ill-formed byte (decoded length 0) is copied as one byte and counted as one cell,
    // matching display_width.
    const std::size_t length = c.length == 0 ? 1 : c.length;
    const std::size_t width = c.length != 0 && is_wide(c.code_point) ? 2 : 1;
    if (used + width + 1 > cells) break;
    out.append(text.substr(at, length));
    used += width;
    at += length;
  }
  return out + "\u2026";
}

// Outside text made fit for one line of a terminal: cleaned as status lines are, line breaks and
// tabs as spaces.
std::string one_line(std::string_view text) {
  std::string line = util::terminal_text(text);
  std::ranges::replace(line, '\n', ' ');
  std::ranges::replace(line, '\t', ' ');
  return line;
}

}  // namespace

std::size_t display_width(std::string_view text) {
  std::size_t cells = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto c = util::decode_utf8(text, at);
    // Advancing at least one byte keeps the loop moving past an ill-formed byte.
    at += c.length == 0 ? 1 : c.length;
    cells += c.length != 0 && is_wide(c.code_point) ? 2 : 1;
  }
  return cells;
}

std::string progress_bar_text(std::string_view label, const ProgressFigures& f, std::size_t columns) {
  // One column is left unused so the line stops short of the terminal's last column and does not
  // wrap; 0 or 1 column still leaves one cell.
  const std::size_t room = columns > 1 ? columns - 1 : 1;
  const Pace pace = pace_of(f);
  const bool counted = f.total > 0;
  const std::string percent = counted ? " " + std::to_string(percent_of(f)) + "%" : "";
  const std::string amounts = " " + (counted ? done_of(f, "/") : amount(f.done, f));
  // A note hides both the rate and the time left, even when the pace is known.
  const bool paced = pace.known && f.note.empty();
  const std::string rate = paced ? "  " + rate_text(pace, f) : "";
  const std::string left = paced && f.total > f.done ? "  " + util::duration_text(pace.remaining) + " left" : "";
  const std::string note = f.note.empty() ? "" : "  " + std::string(f.note);

  // What gives way first when the line is too long: the rate, the amounts, the time left, the bar.
  struct Layout {
    bool bar, amounts, rate, left;
  };
  // Layouts are tried from fullest to barest. The first whose fixed text, plus a 10-cell bar when
  // it has one, fits in room wins.
  constexpr Layout layouts[] = {{true, true, true, true},
                                {true, true, false, true},
                                {true, false, false, true},
                                {false, false, false, true},
                                {false, false, false, false}};
  constexpr std::size_t widest_bar = 24, narrowest_bar = 10;
  for (const Layout& l : layouts) {
    std::string tail = percent;
    // Without a total the amounts are the only figure, so no layout drops them and no bar is
    // drawn.
    if (l.amounts || !counted) tail += amounts;
    if (l.rate) tail += rate;
    if (l.left) tail += left;
    tail += note;
    const bool bar = l.bar && counted;
    const std::size_t fixed = display_width(label) + display_width(tail) + (bar ? 3 : 0);  // " [" and "]"
    if (fixed + (bar ? narrowest_bar : 0) > room) continue;
    if (!bar) return std::string(label) + tail;
    // The bar takes what is left, capped at 24 cells. For example, room 79 with 40 cells fixed
    // leaves 39, so the bar is 24. At 42% that fills 42 * 24 / 100 = 10 cells with '#' and leaves
    // 14 as '.'.
    const std::size_t width = std::min(widest_bar, room - fixed);
    const std::size_t filled = percent_of(f) * width / 100;
    return std::string(label) + " [" + std::string(filled, '#') + std::string(width - filled, '.') + "]" + tail;
  }
  // Nothing fits whole: the label gives way to the figures and the note, down to a few cells.
  const std::string tail = percent + (counted ? "" : amounts) + note;
  // The label keeps its own clipped place while 12 cells remain beside the tail. Otherwise label
  // and tail are clipped as one string, so the note loses its end.
  constexpr std::size_t least_label = 12;
  const std::size_t tail_width = display_width(tail);
  if (tail_width + least_label <= room) return clip_cells(label, room - tail_width) + tail;
  return clip_cells(std::string(label) + tail, room);
}

std::string progress_plain_text(std::string_view label, const ProgressFigures& f) {
  std::string line(label);
  const Pace pace = pace_of(f);
  if (f.total > 0) {
    line += ": " + std::to_string(percent_of(f)) + "% (" + done_of(f, " of ") + ")";
  } else {
    line += ": " + amount(f.done, f);
  }
  // As on the bar, a note takes the place of the rate and the time left.
  if (!f.note.empty()) {
    line += ", " + std::string(f.note);
  } else if (pace.known) {
    line += ", " + rate_text(pace, f);
    if (f.total > f.done) line += ", " + util::duration_text(pace.remaining) + " left";
  }
  return line;
}

// last_ is initialised from start_, which is declared before it and so already set. In Lines style
// the first plain line therefore waits a full plain_every.
ProgressMeter::ProgressMeter(Style style, std::string label, std::chrono::seconds plain_every)
    : style_(style), label_(one_line(label)), plain_every_(plain_every), last_(start_) {}

ProgressMeter::Style ProgressMeter::style_for_stderr() { return stderr_is_terminal() ? Style::Bar : Style::Lines; }

void ProgressMeter::draw(Clock::time_point now) {
  // Elapsed counts from the phase's start_, so each begin restarts the rate.
  ProgressFigures figures{done_, total_, std::chrono::duration<double>(now - start_).count(), items_, note_};
  last_ = now;
  drawn_ = true;
  // A carriage return and the ANSI erase-to-end-of-line sequence wipe the previous bar. No newline
  // follows, so the next draw overwrites this one.
  write_stderr("\r\x1b[K" + progress_bar_text(label_, figures, terminal_columns(STDERR_FILENO)));
}

void ProgressMeter::update(std::uint64_t done, std::uint64_t total) {
  const auto now = Clock::now();
  done_ = done;
  total_ = total;
  if (style_ == Style::Bar) {
    // A bar is redrawn at most every 100 ms. It is drawn at once when nothing is on screen (after
    // clear), and when done equals total, so the final figure always shows.
    if (drawn_ && now - last_ < std::chrono::milliseconds(100) && done != total) return;
    draw(now);
    return;
  }
  // Plain lines wait plain_every since the last line written, or since the start when none was.
  if (now - last_ < plain_every_) return;
  last_ = now;
  wrote_lines_ = true;
  ProgressFigures figures{done, total, std::chrono::duration<double>(now - start_).count(), items_, note_};
  write_stderr(progress_plain_text(label_, figures) + "\n");
}

void ProgressMeter::relabel(std::string label) {
  label_ = one_line(label);
  // Clearing the note keeps an old note from showing beside the new label. noted_ is kept, so the
  // same note text is not written again as a plain line.
  note_.clear();
}

void ProgressMeter::note(std::string text) {
  note_ = one_line(text);
  if (style_ == Style::Bar) {
    // The bar shows a note at once, outside the 100 ms throttle.
    draw(Clock::now());
  } else if (!note_.empty() && note_ != noted_) {
    noted_ = note_;
    wrote_lines_ = true;
    write_stderr(label_ + ": " + note_ + "\n");
  }
}

void ProgressMeter::begin(std::string label, std::string items) {
  label_ = one_line(label);
  items_ = std::move(items);
  note_.clear();
  done_ = total_ = 0;
  start_ = Clock::now();
  if (style_ == Style::Bar) {
    // drawn_ is set here, so an update within 100 ms of begin waits, because the label is already
    // on screen.
    last_ = start_;
    drawn_ = true;
    const std::size_t columns = terminal_columns(STDERR_FILENO);
    // Only the label is drawn, clipped to the same room as a full bar line.
    write_stderr("\r\x1b[K" + clip_cells(label_, columns > 1 ? columns - 1 : 1));
  } else if (wrote_lines_) {
    last_ = start_;
    write_stderr(label_ + "\n");
  }
}

void ProgressMeter::clear() {
  if (style_ == Style::Bar && drawn_) write_stderr("\r\x1b[K");
  // drawn_ is cleared in either style, so the next bar update draws at once.
  drawn_ = false;
}

}  // namespace derevu::status
