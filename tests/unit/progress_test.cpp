#include "status/progress.hpp"

#include <gtest/gtest.h>

#include "util/clock.hpp"
#include "util/strings.hpp"

namespace derevu::status {
namespace {

TEST(ByteSizeText, Table) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0 B"},
               {999, "999 B"},
               {1000, "1.0 kB"},
               {65536, "65.5 kB"},
               {999949, "999.9 kB"},
               {999950, "1.0 MB"},
               {625'000'000, "625.0 MB"},
               {5'530'000'000, "5.53 GB"},
               {3'000'000'000'000, "3.00 TB"}};
  for (const auto& c : cases) EXPECT_EQ(util::byte_size_text(c.bytes), c.text) << c.bytes;
}

TEST(DurationText, Table) {
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {{-1, "0.0 s"},   {0.44, "0.4 s"},     {9.94, "9.9 s"},  {42.4, "42 s"},
               {185, "3m 05s"}, {3599.4, "59m 59s"}, {3720, "1h 02m"}, {90000, "25h 00m"}};
  for (const auto& c : cases) EXPECT_EQ(util::duration_text(c.seconds), c.text) << c.seconds;
}

TEST(ProgressText, BarAndPlainLine) {
  struct Case {
    const char* name;
    ProgressFigures figures;
    const char* bar;
    const char* plain;
  } cases[] = {
      {"at the start: no rate yet",
       {0, 625'000'000, 0.1},
       "downloading [........................] 0% 0 B/625.0 MB",
       "downloading: 0% (0 B of 625.0 MB)"},
      {"under way: rate and time left",
       {262'000'000, 625'000'000, 50},
       "downloading [#########...............] 41% 262.0 MB/625.0 MB  5.2 MB/s  1m 09s left",
       "downloading: 41% (262.0 MB of 625.0 MB), 5.2 MB/s, 1m 09s left"},
      {"done: no time left",
       {625'000'000, 625'000'000, 125},
       "downloading [########################] 100% 625.0 MB/625.0 MB  5.0 MB/s",
       "downloading: 100% (625.0 MB of 625.0 MB), 5.0 MB/s"},
      {"total unknown", {3'000'000, 0, 2}, "downloading 3.0 MB  1.5 MB/s", "downloading: 3.0 MB, 1.5 MB/s"},
      {"items, not bytes",
       {420'000, 1'000'000, 6, "parts"},
       "downloading [##########..............] 42% 420,000/1,000,000 parts  70,000 parts/s  8.3 s left",
       "downloading: 42% (420,000 of 1,000,000 parts), 70,000 parts/s, 8.3 s left"},
      {"items, total unknown",
       {1'234'567, 0, 10, "rows"},
       "downloading 1,234,567 rows  123,456 rows/s",
       "downloading: 1,234,567 rows, 123,456 rows/s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(progress_bar_text("downloading", c.figures, 200), c.bar);
    EXPECT_EQ(progress_plain_text("downloading", c.figures), c.plain);
  }
}

// The bar never wraps: at any width its line takes fewer cells than the terminal has, giving way
// in order (the bar narrows, then the rate, the amounts, the time left, the bar), and a note takes
// the place of the rate and the time left.
TEST(ProgressText, TheBarFitsTheTerminal) {
  const ProgressFigures under_way{262'000'000, 625'000'000, 50};
  const ProgressFigures stalled{262'000'000, 625'000'000, 50, {}, "connection lost, retrying 2/5"};
  const std::string label = "downloading cache.z06 (6/13)";
  struct Case {
    const char* name;
    std::size_t columns;
    ProgressFigures figures;
    std::string line;
  } cases[] = {
      {"wide", 120, under_way, label + " [#########...............] 41% 262.0 MB/625.0 MB  5.2 MB/s  1m 09s left"},
      {"80 columns: the rate gives way, the bar narrows", 80, under_way,
       label + " [#####........] 41% 262.0 MB/625.0 MB  1m 09s left"},
      {"64 columns: the amounts too", 64, under_way, label + " [######.........] 41%  1m 09s left"},
      {"50 columns: the bar too", 50, under_way, label + " 41%  1m 09s left"},
      {"30 columns: the label is cut", 30, under_way, "downloading cache.z06 (6\u2026 41%"},
      {"a note in place of the rate", 120, stalled,
       label + " [#########...............] 41% 262.0 MB/625.0 MB  connection lost, retrying 2/5"},
      {"a note at 80 columns", 80, stalled, label + " [#####........] 41%  connection lost, retrying 2/5"},
      {"a note at 50 columns", 50, stalled, "downloading c\u2026 41%  connection lost, retrying 2/5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = progress_bar_text(label, c.figures, c.columns);
    EXPECT_EQ(line, c.line);
    EXPECT_LT(display_width(line), c.columns);
  }
  for (std::size_t columns = 1; columns <= 130; ++columns) {
    for (const auto& figures : {under_way, stalled, ProgressFigures{3'000'000, 0, 2}}) {
      EXPECT_LT(display_width(progress_bar_text(label, figures, columns)), std::max<std::size_t>(columns, 2))
          << columns;
    }
  }
  EXPECT_EQ(display_width("\xe4\xb8\xad\xe6\x96\x87 ok\xff"), 8u);  // two wide characters, a bad byte
}

// A note: the bar shows it at once; a log gets it as a line of its own, once per text. Labels from
// outside (a name in an archive) reach the terminal cleaned and on one line.
TEST(ProgressMeter, NotesAndCleanLabels) {
  ::testing::internal::CaptureStderr();
  {
    ProgressMeter bar(ProgressMeter::Style::Bar,
                      "unpacking \x1b]0;pwned\x07"
                      "cache\x1b[2J\nx");
    bar.note("no data for 10 s");
    bar.clear();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "\r\x1b[Kunpacking cache x 0 B  no data for 10 s"
            "\r\x1b[K");
  ::testing::internal::CaptureStderr();
  {
    ProgressMeter lines(ProgressMeter::Style::Lines, "downloading cache.z02 (2/13)");
    lines.note("connection lost, retrying 2/5");
    lines.note("connection lost, retrying 2/5");
    lines.note("");
    lines.note("HTTP 503, retrying 3/5");
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "downloading cache.z02 (2/13): connection lost, retrying 2/5\n"
            "downloading cache.z02 (2/13): HTTP 503, retrying 3/5\n");
}

// What the meter writes to standard error in each style: the bar redrawn in place (at most ten
// times a second, the last figures always) and wiped at the end; plain lines that each end.
TEST(ProgressMeter, BarInPlaceAndPlainLines) {
  ::testing::internal::CaptureStderr();
  {
    ProgressMeter bar(ProgressMeter::Style::Bar, "downloading");
    bar.update(0, 100);
    bar.update(10, 100);  // too soon after the first: not drawn
    bar.update(100, 100);
    bar.clear();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "\r\x1b[Kdownloading [........................] 0% 0 B/100 B"
            "\r\x1b[Kdownloading [########################] 100% 100 B/100 B"
            "\r\x1b[K");

  ::testing::internal::CaptureStderr();
  {
    ProgressMeter lines(ProgressMeter::Style::Lines, "downloading", std::chrono::seconds(0));
    lines.update(50, 100);
    lines.relabel("unpacking");
    lines.update(0, 0);
    lines.clear();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "downloading: 50% (50 B of 100 B)\nunpacking: 0 B\n");

  ::testing::internal::CaptureStderr();
  {
    ProgressMeter quiet(ProgressMeter::Style::Lines, "downloading");
    quiet.update(50, 100);    // the first plain line comes after the interval, not at once
    quiet.begin("indexing");  // nor is a phase announced in a log that has no lines yet
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Phases of their own: the bar shows the next phase's label at once, plain lines announce it once a
// line was written; each phase counts its own items.
TEST(ProgressMeter, PhasesCountTheirOwnItems) {
  ::testing::internal::CaptureStderr();
  {
    ProgressMeter bar(ProgressMeter::Style::Bar, "reading");
    bar.begin("writing", "parts");
    bar.update(100, 100);
    bar.begin("indexing");
    bar.clear();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "\r\x1b[Kwriting"
            "\r\x1b[Kwriting [########################] 100% 100/100 parts"
            "\r\x1b[Kindexing"
            "\r\x1b[K");

  ::testing::internal::CaptureStderr();
  {
    ProgressMeter lines(ProgressMeter::Style::Lines, "reading", std::chrono::seconds(0));
    lines.begin("reading", "rows");  // nothing written yet: not announced
    lines.update(7, 0);
    lines.begin("writing", "parts");
    lines.update(3, 7);
    lines.begin("indexing");
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "reading: 7 rows\nwriting\nwriting: 42% (3 of 7 parts)\nindexing\n");
}

TEST(UtcIso8601, WrittenAndReadBack) {
  EXPECT_EQ(util::utc_iso8601(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(util::utc_iso8601(1767225600), "2026-01-01T00:00:00Z");
  EXPECT_EQ(util::parse_utc_iso8601("2026-01-01T00:00:00Z"), 1767225600);
  EXPECT_EQ(util::parse_utc_iso8601(util::utc_iso8601(1781234567)), 1781234567);
  for (const char* bad : {"", "2026-01-01", "2026-01-01 00:00:00Z", "2026-13-01T00:00:00Z", "2026-01-01T00:00:00",
                          "2026-01-01T24:00:00Z", "x026-01-01T00:00:00Z"}) {
    EXPECT_FALSE(util::parse_utc_iso8601(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace derevu::status
