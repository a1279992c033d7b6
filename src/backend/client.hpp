#pragma once
// The backend client: the only place that knows libcurl. Every operation is one blocking exchange
// on a fresh connection under an overall deadline; failures come back as the user-facing text.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace derevu::backend {

/// Which set of error texts an operation uses: the query commands' or the app relay's.
enum class Wording { CommandLine, AppRelay };

/// The local default backend.
inline constexpr std::string_view local_backend = "http://127.0.0.1:8774";
/// Example address of a hosted backend, named in the unreachable message.
inline constexpr std::string_view hosted_example = "https://jlcpcb.derevu.dev";

/// The most an answer may hold once decoded; a longer one ends the exchange as a failure.
inline constexpr std::size_t max_answer_bytes = 64 * 1024 * 1024;

/// The client's description of an answer longer than `max_answer_bytes`, "the answer is larger than
/// 64 MiB": the `{e}` of the "POST failed" and "GET failed" texts in either wording.
std::string answer_too_large_text();

/// The schemes a redirect may lead to from `url`, as libcurl lists them: "https" from an https URL
/// (an answer asked for over TLS never comes back in the clear), else "http,https".
std::string_view redirect_protocols(std::string_view url);

/// Action URL: `base` itself when it ends with "/", else `base` + "/".
std::string action_url(std::string_view base);
/// Health URL: `base` + "health" when it ends with "/", else `base` + "/health".
std::string health_url(std::string_view base);

/// The text returned when no backend was given and none answers locally.
std::string unreachable_text();

/// Picks the backend of a query command: `api` when present and not empty (no request made);
/// otherwise the local default when its health path answers anything within 2 s; otherwise
/// prints the `WARN:` line and returns the unreachable text.
std::expected<std::string, std::string> resolve_backend(const std::optional<std::string>& api);

/// POSTs `body` (written compact, members sorted) to the action URL of `base` under a 30 s
/// deadline. Any HTTP status counts as an answer; its whole body must be JSON nested at most
/// `util::max_json_depth` levels and at most `max_answer_bytes` long once decoded. Redirects are
/// followed (at most 5), but never from https to http.
std::expected<util::Json, std::string> post_action(std::string_view base, const util::Json& body, Wording wording);

/// GETs the health document of `base` under a 10 s deadline; any status counts, the body must be
/// JSON, within the same limits as `post_action`.
std::expected<util::Json, std::string> get_health(std::string_view base, Wording wording);

/// The `error` member of an object answer when it is a string; nothing otherwise.
std::optional<std::string> answer_error(const util::Json& answer);

}  // namespace derevu::backend
