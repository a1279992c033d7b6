#pragma once
// Progress of long work for people: a bar redrawn in place on a terminal, or a plain line now and
// then otherwise, so that logs and agents reading the output stay readable.
#include <chrono>
#include <cstddef>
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
  /// A short note shown in place of the rate and the time left ("connection lost, retrying 2/5");
  /// empty: none.
  std::string_view note{};
};

/// Cells `text` takes on a terminal: one a character (an ill-formed byte counts as one), two for
/// the wide ones of East Asian scripts and emoji. Pure.
std::size_t display_width(std::string_view text);

/// The line a terminal shows, e.g. "downloading [######........] 42% 262.1 MB/625.0 MB  5.2 MB/s
/// 1m 10s left" or "writing [######........] 42% 420,000/1,000,000 parts  71,000 parts/s  8.1 s left";
/// the rate and the time left appear once half a second has passed and something was done; without
/// a total, only the amount and the rate; a note in place of the rate and the time left. Fitted into
/// `columns` - 1 cells, so that it never wraps and each redraw overwrites the last: the bar narrows
/// (24 cells down to 10), then the rate, the amounts, the time left and the bar give way, and last
/// the label, then the note, are cut with "…". Pure.
std::string progress_bar_text(std::string_view label, const ProgressFigures& figures, std::size_t columns = 80);

/// The occasional plain line, e.g. "downloading: 42% (262.1 MB of 625.0 MB), 5.2 MB/s, 1m 10s left",
/// with a note in place of the rate and the time left. Pure.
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
  /// Another label from now on (e.g. the next volume), the clock kept, the note cleared. Labels may
  /// quote outside text (a file name from an archive): they are cleaned as status lines are, and
  /// kept to one line.
  void relabel(std::string label);
  /// Says how the work stands when figures alone would mislead ("connection lost, retrying 2/5",
  /// "no data for 20 s"): the bar shows it at once in place of the rate and the time left, until
  /// another note or an empty one; plain lines get a line "LABEL: NOTE" at once, once per text.
  void note(std::string text);
  /// Begins another phase: its label, what it counts (empty: bytes), its clock from now. The bar
  /// shows the label at once (a phase without figures shows only that); plain lines say it as a
  /// line of its own once earlier lines were written, so a log shows every phase of long work.
  void begin(std::string label, std::string items = {});
  /// Clears the bar from the terminal (nothing to do for plain lines).
  void clear();

 private:
  using Clock = std::chrono::steady_clock;
  Style style_;
  void draw(Clock::time_point now);
  std::string label_;
  std::string items_;
  std::string note_;
  std::string noted_;  // the last note written as a plain line
  std::uint64_t done_ = 0, total_ = 0;
  std::chrono::seconds plain_every_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_{};
  bool drawn_ = false;        // the bar is on the terminal
  bool wrote_lines_ = false;  // a plain line was written
};

}  // namespace derevu::status
