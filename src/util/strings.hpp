#pragma once
// Small text helpers that depend on nothing of the product.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace derevu::util {

/// `c` in lower case when it is an ASCII capital letter, else `c` unchanged.
constexpr char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// `text` with every ASCII capital letter in lower case; every other byte (UTF-8 too) unchanged.
std::string lower_ascii(std::string_view text);

/// True when `a` and `b` are equal once ASCII letters are compared without case (other bytes exactly).
/// (Here, to be inlined: an import reads every number of every part against each unit's spelling.)
constexpr bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

/// True when `text` ends with `tail`, compared as `iequals` does.
constexpr bool iends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && iequals(text.substr(text.size() - tail.size()), tail);
}

/// `text` without spaces and tabs at both ends. (Here, to be inlined: an import trims every number
/// of every price ladder, and most have nothing to trim.)
constexpr std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (text.empty() || (!blank(text.front()) && !blank(text.back()))) return text;
  std::size_t begin = 0, end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

/// `text` without the bytes of `blanks` at both ends.
std::string_view trim(std::string_view text, std::string_view blanks);

/// Removes terminal escape sequences: ESC "[" up to and including the first ASCII letter (an
/// unterminated one at the end is dropped with its ESC). Any other ESC is kept.
std::string strip_ansi(std::string_view text);

/// `text` cleaned for a terminal line: every control sequence removed with its parameters and
/// strings (CSI "ESC [" ... final byte; OSC "ESC ]", DCS "ESC P", SOS, PM and APC up to BEL or the
/// string terminator, or to the end when none comes; any other ESC with its intermediate and final
/// bytes), the C1 controls (U+0080 to U+009F, and their lone 8-bit bytes, CSI and the string ones
/// with what they introduce), DEL and every other C0 control; newline and tab stay. Everything else,
/// ill-formed UTF-8 included, is kept as it is. For text from outside the program before it reaches
/// a status line: a terminal acts on none of what is left.
std::string terminal_text(std::string_view text);

/// `text` when it has at most `max_bytes` bytes; otherwise its longest prefix of whole UTF-8
/// characters that fits in `max_bytes`, followed by "…". For quoting outside text in a message.
std::string clip_text(std::string_view text, std::size_t max_bytes);

/// How many terminal columns `text` takes: 2 for each East Asian wide or fullwidth character (CJK,
/// Hangul, fullwidth forms, most emoji), 0 for combining marks, zero-width characters and controls,
/// 1 for every other character and for each byte of an ill-formed sequence.
std::size_t display_width(std::string_view text);

/// `text` when it takes at most `width` columns (`display_width`); otherwise its longest prefix of
/// whole characters that leaves one column free, followed by "…" (a width of 0 gives "").
std::string cut_to_width(std::string_view text, std::size_t width);

/// The number of single-character edits (insert, delete, replace, or swap two neighbours) that turn
/// `a` into `b`, over bytes: how near a mistyped name is to a known one.
std::size_t edit_distance(std::string_view a, std::string_view b);

/// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
/// How many bytes `text` starts with that are ASCII (below 0x80).
std::size_t ascii_prefix(std::string_view text);
bool is_valid_utf8(std::string_view text);

/// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD (maximal subparts, as WHATWG does).
std::string utf8_lossy(std::string_view text);

/// One character decoded from UTF-8: its code point and the count of bytes it takes (1 to 4).
struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 0;  ///< 0: the bytes there are not a well-formed sequence
};

/// Decodes the character that starts at byte `at` (< `text.size()`). Length 0 for an ill-formed
/// sequence: a stray continuation byte, an overlong form, a surrogate, a value above U+10FFFF, or a
/// sequence cut off by the end of `text`.
Utf8Char decode_utf8(std::string_view text, std::size_t at);

/// `text` without Unicode white space (White_Space property) at both ends. Trimming stops at an
/// ill-formed UTF-8 sequence, which is kept.
std::string_view trim_unicode_space(std::string_view text);

/// The ASCII letters (in lower case) and digits of `text`, everything else dropped: how part numbers
/// and header names compare ("LCSC Part #" → "lcscpart", "ESP32-WROOM-32E" → "esp32wroom32e").
std::string alnum_key(std::string_view text);
/// The same into `key` (replaced), reusing its storage.
void alnum_key_into(std::string_view text, std::string& key);

/// `text` with every occurrence of `from` (non-empty) replaced by `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

/// `items` with `separator` between each two.
std::string join(const std::vector<std::string>& items, std::string_view separator);

/// Parses a decimal unsigned number made of ASCII digits only (no sign, no spaces, no prefix) that
/// fits below or at `max`. Returns nothing otherwise.
std::optional<unsigned long long> parse_decimal(std::string_view text, unsigned long long max);

/// `n` in decimal with a comma between groups of three digits ("1,234,567").
std::string group_thousands(unsigned long long n);

/// `bytes` in decimal units: "512 B", "65.5 kB", "625.0 MB", "5.53 GB".
std::string byte_size_text(std::uint64_t bytes);

/// A duration for people: "0.4 s", "42 s", "3m 05s", "1h 02m".
std::string duration_text(double seconds);

/// What "+" stands for in percent-encoded text: itself (a path), or a space (a form-encoded query).
enum class PlusSign { Kept, Space };

/// Decodes %XX escapes (and "+" as `plus` says); a malformed escape stays as is.
std::string percent_decode(std::string_view text, PlusSign plus);

/// A URL parted from its user information, so that no message or stored text holds a password.
struct UrlLogin {
  std::string url;       ///< the URL without "user:password@" before its host
  std::string userinfo;  ///< what stood there, as written (percent-encoded), or empty
};

/// Takes the user information out of "scheme://user:password@host/..." (up to the last "@" before
/// the path, query or fragment); any other text, a URL without it included, comes back as it is.
UrlLogin split_userinfo(std::string_view url);

/// `text` as one word of a POSIX shell command line: as it is when it holds only letters, digits
/// and "_-./:@%+=,~" (and is not empty), else in single quotes ("it's" → 'it'\''s'). For commands
/// that a message suggests, so that pasting one runs what it says.
std::string shell_word(std::string_view text);

}  // namespace derevu::util
