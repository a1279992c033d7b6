#include "status/progress.hpp"

#include <cstdio>

#include "status/status.hpp"
#include "util/strings.hpp"

namespace derevu::status {

namespace {

struct Pace {
  bool known = false;
  double rate = 0;       // bytes (or items) per second
  double remaining = 0;  // seconds, when the total is known
};

Pace pace_of(const ProgressFigures& f) {
  Pace p;
  if (f.elapsed < 0.5 || f.done == 0) return p;
  p.known = true;
  p.rate = static_cast<double>(f.done) / f.elapsed;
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
  return (f.items.empty() ? util::byte_size_text(f.done) : util::group_thousands(f.done)) + std::string(between) +
         amount(f.total, f);
}

std::string rate_text(const Pace& pace, const ProgressFigures& f) {
  return amount(static_cast<std::uint64_t>(pace.rate), f) + "/s";
}

unsigned percent(const ProgressFigures& f) {
  if (f.total == 0) return 0;
  std::uint64_t done = f.done > f.total ? f.total : f.done;
  return static_cast<unsigned>(done * 100 / f.total);
}

}  // namespace

std::string progress_bar_text(std::string_view label, const ProgressFigures& f) {
  std::string line(label);
  const Pace pace = pace_of(f);
  if (f.total > 0) {
    constexpr unsigned width = 24;
    unsigned filled = percent(f) * width / 100;
    line += " [" + std::string(filled, '#') + std::string(width - filled, '.') + "] " + std::to_string(percent(f)) +
            "% " + done_of(f, "/");
  } else {
    line += " " + amount(f.done, f);
  }
  if (pace.known) {
    line += "  " + rate_text(pace, f);
    if (f.total > f.done) line += "  " + util::duration_text(pace.remaining) + " left";
  }
  return line;
}

std::string progress_plain_text(std::string_view label, const ProgressFigures& f) {
  std::string line(label);
  const Pace pace = pace_of(f);
  if (f.total > 0) {
    line += ": " + std::to_string(percent(f)) + "% (" + done_of(f, " of ") + ")";
  } else {
    line += ": " + amount(f.done, f);
  }
  if (pace.known) {
    line += ", " + rate_text(pace, f);
    if (f.total > f.done) line += ", " + util::duration_text(pace.remaining) + " left";
  }
  return line;
}

ProgressMeter::ProgressMeter(Style style, std::string label, std::chrono::seconds plain_every)
    : style_(style), label_(std::move(label)), plain_every_(plain_every), last_(start_) {}

ProgressMeter::Style ProgressMeter::style_for_stderr() { return stderr_is_terminal() ? Style::Bar : Style::Lines; }

void ProgressMeter::update(std::uint64_t done, std::uint64_t total) {
  const auto now = Clock::now();
  ProgressFigures figures{done, total, std::chrono::duration<double>(now - start_).count(), items_};
  if (style_ == Style::Bar) {
    if (drawn_ && now - last_ < std::chrono::milliseconds(100) && done != total) return;
    last_ = now;
    drawn_ = true;
    write_stderr("\r\x1b[K" + progress_bar_text(label_, figures));
    return;
  }
  if (now - last_ < plain_every_) return;
  last_ = now;
  wrote_lines_ = true;
  write_stderr(progress_plain_text(label_, figures) + "\n");
}

void ProgressMeter::begin(std::string label, std::string items) {
  label_ = std::move(label);
  items_ = std::move(items);
  start_ = Clock::now();
  if (style_ == Style::Bar) {
    last_ = start_;
    drawn_ = true;
    write_stderr("\r\x1b[K" + label_);
  } else if (wrote_lines_) {
    last_ = start_;
    write_stderr(label_ + "\n");
  }
}

void ProgressMeter::clear() {
  if (style_ == Style::Bar && drawn_) write_stderr("\r\x1b[K");
  drawn_ = false;
}

}  // namespace derevu::status
