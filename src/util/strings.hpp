#pragma once
// Small text helpers that depend on nothing of the product.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace derevu {

/// Removes terminal escape sequences: ESC "[" up to and including the first ASCII letter (an
/// unterminated one at the end is dropped with its ESC). Any other ESC is kept.
std::string strip_ansi(std::string_view text);

/// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

/// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD (maximal subparts, as WHATWG does).
std::string utf8_lossy(std::string_view text);

/// `text` without Unicode white space (White_Space property) at both ends. Expects valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

/// `text` with every occurrence of `from` (non-empty) replaced by `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

/// Parses a decimal unsigned number made of ASCII digits only (no sign, no spaces, no prefix) that
/// fits below or at `max`. Returns nothing otherwise.
std::optional<unsigned long long> parse_decimal(std::string_view text, unsigned long long max);

/// `n` in decimal with a comma between groups of three digits ("1,234,567").
std::string group_thousands(unsigned long long n);

/// `bytes` in decimal units: "512 B", "65.5 kB", "625.0 MB", "5.53 GB".
std::string byte_size_text(std::uint64_t bytes);

/// A duration for people: "0.4 s", "42 s", "3m 05s", "1h 02m".
std::string duration_text(double seconds);

/// Decodes %XX escapes (and "+" as a space when `plus_is_space`); a malformed escape stays as is.
std::string percent_decode(std::string_view text, bool plus_is_space);

}  // namespace derevu
