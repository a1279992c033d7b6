#pragma once
// The JSON reply forms shared by the app's routes and the catalogue backend's.
#include <cstddef>
#include <string_view>

#include "http/server.hpp"
#include "util/json.hpp"

namespace derevu::http {

/// Status `status`, `value` written compact with sorted keys; headers Content-Type
/// "application/json" and Cache-Control "no-cache" (every answer may change from one request to
/// the next).
Response json_reply(int status, const util::Json& value);

/// A JSON reply whose body is {"error": message}.
Response error_reply(int status, std::string_view message);

/// The refusal of a body longer than `max_body`: 413 {"error":"request body too large (at most
/// {size})"}, the size as "1 MiB" for whole mebibytes, else as "{n} bytes".
Response body_too_large_reply(std::size_t max_body);

}  // namespace derevu::http
