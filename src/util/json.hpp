#pragma once
// The JSON value model shared by every module: objects keep their members in ascending byte order of
// the names (a later duplicate replaces an earlier one), numbers keep their integer or floating-point
// nature. Writers never throw: invalid UTF-8 inside a string is written as U+FFFD.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace derevu::util {

using Json = nlohmann::json;

/// The deepest nesting of arrays and objects a parsed document may have ("[]" is one level). The
/// value model copies and writes values recursively, so a deeper document from outside could end the
/// process; no real answer, request or dump field comes near this.
inline constexpr std::size_t max_json_depth = 128;

/// Where the nesting of `text` first goes past `limit` levels: the byte offset of the "[" or "{"
/// that opens level `limit` + 1, or nothing when it never does. Reads brackets outside strings only
/// (a string runs from a quotation mark to the next one not escaped by a backslash); does not check
/// anything else of the syntax. Pure, linear in the text, for any bytes.
std::optional<std::size_t> json_nesting_beyond(std::string_view text, std::size_t limit = max_json_depth);

/// Parses one JSON document (surrounding white space allowed, nothing else after it) nested at most
/// `max_depth` levels. Returns the value, or the reader's one-line description of the error (it
/// names the position): "parse error at line L, column C: nesting deeper than {max_depth} levels"
/// for a document nested deeper.
std::expected<Json, std::string> parse_json(std::string_view text, std::size_t max_depth = max_json_depth);

/// Compact form: no spaces or line breaks, members sorted, only the escapes JSON requires.
std::string compact_json(const Json& value);

/// Pretty form: two spaces per level, one member or element per line, "{}"/"[]" for empty
/// containers, ": " after names. No trailing newline. The C1 controls (U+0080 to U+009F) are written
/// as "\u0080" to "\u009f" (the same value), since this form is printed for terminals to show.
std::string pretty_json(const Json& value);

// Reading members. A null member counts as absent wherever a member is read; what a member of the
// wrong type means (an error, a default) is the caller's to say.

/// The member `name` of `object`: nullptr when `object` is not an object, has no such member, or the
/// member is null.
const Json* find_member(const Json& object, std::string_view name);

/// `value` as a whole number from 0 to 2^64-1: a JSON integer written without fraction or exponent
/// ("-0" included). Nothing for anything else (a negative, a fraction, a text, a boolean).
std::optional<std::uint64_t> whole_number(const Json& value);

/// The text of member `name`, or "" when it is absent or not a string.
std::string text_member(const Json& object, std::string_view name);

/// The whole number of member `name` (see `whole_number`), or nothing.
std::optional<std::uint64_t> whole_member(const Json& object, std::string_view name);

}  // namespace derevu::util
