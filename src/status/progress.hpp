#pragma once
// Progress of long work for people: a bar redrawn in place on a terminal, or a plain line now and
// then otherwise, so that logs and agents reading the output stay readable.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace derevu::status {

/// How far a phase has come.
struct ProgressFigures {
  std::uint64_t done = 0;   ///< bytes (or items) so far
  std::uint64_t total = 0;  ///< in all; 0 when unknown
  double elapsed = 0;       ///< seconds since the phase began
  /// What is counted: empty for bytes ("262.1 MB"), else items named by a plural noun ("1,234 parts").
  std::string_view items{};
};

/// The line a terminal shows, e.g. "downloading [######........] 42% 262.1 MB/625.0 MB  5.2 MB/s
/// 1m 10s left" or "writing [######........] 42% 420,000/1,000,000 parts  71,000 parts/s  8.1 s left";
/// the rate and the time left appear once half a second has passed and something was done; without
/// a total, only the amount and the rate. Pure.
std::string progress_bar_text(std::string_view label, const ProgressFigures& figures);

/// The occasional plain line, e.g. "downloading: 42% (262.1 MB of 625.0 MB), 5.2 MB/s, 1m 10s left".
/// Pure.
std::string progress_plain_text(std::string_view label, const ProgressFigures& figures);

/// Shows the progress of long work on standard error: on a terminal the bar, redrawn at most ten
/// times a second; otherwise a plain line at most every `plain_every`, the first one only after
/// that long (short work leaves no lines).
class ProgressMeter {
 public:
  enum class Style { Bar, Lines };

  /// Begins the first phase: `label`, counting bytes.
  ProgressMeter(Style style, std::string label, std::chrono::seconds plain_every = std::chrono::seconds(10));
  /// The style for standard error: a bar on a terminal, else plain lines.
  static Style style_for_stderr();

  /// Reports `done` of `total` (total 0: unknown); throttled as above.
  void update(std::uint64_t done, std::uint64_t total);
  /// Another label from now on (e.g. the next volume), the clock kept.
  void relabel(std::string label) { label_ = std::move(label); }
  /// Begins another phase: its label, what it counts (empty: bytes), its clock from now. The bar
  /// shows the label at once (a phase without figures shows only that); plain lines say it as a
  /// line of its own once earlier lines were written, so a log shows every phase of long work.
  void begin(std::string label, std::string items = {});
  /// Clears the bar from the terminal (nothing to do for plain lines).
  void clear();

 private:
  using Clock = std::chrono::steady_clock;
  Style style_;
  std::string label_;
  std::string items_;
  std::chrono::seconds plain_every_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_{};
  bool drawn_ = false;        // the bar is on the terminal
  bool wrote_lines_ = false;  // a plain line was written
};

}  // namespace derevu::status
