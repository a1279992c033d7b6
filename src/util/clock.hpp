#pragma once
// Reading the wall clock, kept at the edge so callers stay testable.
#include <string>

namespace derevu::util {

/// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_now_iso8601();

}  // namespace derevu::util
