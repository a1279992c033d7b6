#pragma once
// Reading the wall clock, kept at the edge so callers stay testable, and the one written form of a
// time (UTC, ISO 8601) to and from Unix seconds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace derevu::util {

/// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_now_iso8601();

/// The current time in Unix seconds.
std::int64_t unix_now();

/// `seconds` (Unix time) as "YYYY-MM-DDTHH:MM:SSZ". Pure.
std::string utc_iso8601(std::int64_t seconds);

/// The Unix time of a text written as "YYYY-MM-DDTHH:MM:SSZ"; nothing for any other text. Pure.
std::optional<std::int64_t> parse_utc_iso8601(std::string_view text);

}  // namespace derevu::util
