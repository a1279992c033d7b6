#pragma once
// The JSON value model shared by every module: objects keep their members in ascending byte order of
// the names (a later duplicate replaces an earlier one), numbers keep their integer or floating-point
// nature. Writers never throw: invalid UTF-8 inside a string is written as U+FFFD.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace derevu::util {

using Json = nlohmann::json;

/// Parses one JSON document (surrounding white space allowed, nothing else after it).
/// Returns the value, or the reader's one-line description of the error (it names the position).
std::expected<Json, std::string> parse_json(std::string_view text);

/// Compact form: no spaces or line breaks, members sorted, only the escapes JSON requires.
std::string compact_json(const Json& value);

/// Pretty form: two spaces per level, one member or element per line, "{}"/"[]" for empty
/// containers, ": " after names. No trailing newline.
std::string pretty_json(const Json& value);

}  // namespace derevu::util
