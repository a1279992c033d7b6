/*
 * Converts between Unix seconds and the text "YYYY-MM-DDTHH:MM:SSZ" in UTC, through gmtime_r and
 * timegm, so the local time zone never enters. Parsing accepts exactly the shape that the writer
 * produces.
 */
#include "util/clock.hpp"

#include <cstdio>
#include <ctime>

namespace derevu::util {

std::string utc_now_iso8601() { return utc_iso8601(unix_now()); }

std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string utc_iso8601(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // The written text is 20 characters plus its terminator, which this buffer holds with room to
  // spare.
  char buffer[40];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

std::optional<std::int64_t> parse_utc_iso8601(std::string_view text) {
  // Exactly the form utc_iso8601 writes: digits where digits belong, nothing more.
  constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != shape.size()) return std::nullopt;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return std::nullopt;
  }
  // Reads `n` digits starting at `at`; the shape check above has already made each of them
  // '0'..'9'.
  auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  std::tm tm{};
  tm.tm_year = number(0, 4) - 1900;
  tm.tm_mon = number(5, 2) - 1;
  tm.tm_mday = number(8, 2);
  tm.tm_hour = number(11, 2);
  tm.tm_min = number(14, 2);
  tm.tm_sec = number(17, 2);
  // Only field ranges are checked here; a second of 60 is let through for a leap second, and
  // timegm carries it into the next minute.
  if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
    return std::nullopt;
  return static_cast<std::int64_t>(timegm(&tm));
}

}  // namespace derevu::util
