#include "util/strings.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace derevu::util {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

std::string_view trim(std::string_view text, std::string_view blanks) {
  const std::size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return text.substr(text.size());
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

std::string strip_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() && !((text[j] >= 'A' && text[j] <= 'Z') || (text[j] >= 'a' && text[j] <= 'z'))) {
        ++j;
      }
      i = j;  // the letter (or the end) is dropped too
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

namespace {

// Index after the parameters, intermediates and final byte of a control sequence whose parameters
// start at `k`. A byte that belongs to none of them ends the sequence early and is left to be
// judged on its own.
std::size_t after_control_sequence(std::string_view s, std::size_t k) {
  const auto b = [&](std::size_t at) { return static_cast<unsigned char>(s[at]); };
  while (k < s.size() && b(k) >= 0x20 && b(k) <= 0x3F) ++k;
  if (k < s.size() && b(k) >= 0x40 && b(k) <= 0x7E) ++k;
  return k;
}

// Index after the string of an OSC, DCS, SOS, PM or APC whose text starts at `k`: past BEL, ESC "\"
// or ST (as U+009C or a lone byte), or the end of `s` when none comes.
std::size_t after_control_string(std::string_view s, std::size_t k) {
  const auto b = [&](std::size_t at) { return static_cast<unsigned char>(s[at]); };
  for (; k < s.size(); ++k) {
    if (b(k) == 0x07 || b(k) == 0x9C) return k + 1;
    if (k + 1 < s.size() && ((b(k) == 0x1B && s[k + 1] == '\\') || (b(k) == 0xC2 && b(k + 1) == 0x9C))) return k + 2;
  }
  return k;
}

// Whether a C1 control (as a code point from 0x80 to 0x9F) introduces a string ended by ST.
bool opens_control_string(unsigned c1) { return c1 == 0x90 || c1 == 0x98 || c1 == 0x9D || c1 == 0x9E || c1 == 0x9F; }

}  // namespace

std::string terminal_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto b = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = b(i);
    if (c == 0x1B) {
      if (i + 1 >= text.size()) break;
      const char next = text[i + 1];
      if (next == '[') {
        i = after_control_sequence(text, i + 2);
      } else if (next == ']' || next == 'P' || next == 'X' || next == '^' || next == '_') {
        i = after_control_string(text, i + 2);
      } else {
        // Any other escape sequence: intermediates 0x20-0x2F, then one final byte 0x30-0x7E.
        std::size_t k = i + 1;
        while (k < text.size() && b(k) >= 0x20 && b(k) <= 0x2F) ++k;
        if (k < text.size() && b(k) >= 0x30 && b(k) <= 0x7E) ++k;
        i = k;
      }
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      if (c == '\n' || c == '\t') out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // A C1 control comes as a character (U+0080 to U+009F) or, in text that is not UTF-8, as a byte.
    const Utf8Char ch = decode_utf8(text, i);
    const std::size_t length = ch.length > 0 ? ch.length : 1;
    const unsigned c1 = ch.length > 0 ? (ch.code_point <= 0x9F ? ch.code_point : 0) : (c <= 0x9F ? c : 0);
    if (c1 == 0) {
      out.append(text.substr(i, length));
      i += length;
    } else if (c1 == 0x9B) {
      i = after_control_sequence(text, i + length);
    } else if (opens_control_string(c1)) {
      i = after_control_string(text, i + length);
    } else {
      i += length;
    }
  }
  return out;
}

std::string clip_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = 0;
  while (end < text.size()) {
    const Utf8Char ch = decode_utf8(text, end);
    const std::size_t length = ch.length > 0 ? ch.length : 1;
    if (end + length > max_bytes) break;
    end += length;
  }
  return std::string(text.substr(0, end)) + "\u2026";
}

namespace {

// Columns of one character, as terminals draw it (the ranges of wcwidth's wide and zero-width
// classes that part data can hold: East Asian scripts in manufacturer names, combining accents).
std::size_t char_width(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F) ||
      (c >= 0x20D0 && c <= 0x20FF) || c == 0xFEFF) {
    return 0;
  }
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
                    (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
                    (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                    (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

// The bytes and columns of the character at `at`; an ill-formed byte is one byte of one column.
std::pair<std::size_t, std::size_t> char_at(std::string_view text, std::size_t at) {
  const Utf8Char ch = decode_utf8(text, at);
  if (ch.length == 0) return {1, 1};
  return {ch.length, char_width(ch.code_point)};
}

}  // namespace

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto [bytes, columns] = char_at(text, i);
    width += columns;
    i += bytes;
  }
  return width;
}

std::string cut_to_width(std::string_view text, std::size_t width) {
  if (display_width(text) <= width) return std::string(text);
  if (width == 0) return {};
  std::size_t end = 0, used = 0;
  while (end < text.size()) {
    const auto [bytes, columns] = char_at(text, end);
    if (used + columns > width - 1) break;
    used += columns;
    end += bytes;
  }
  return std::string(text.substr(0, end)) + "\u2026";
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Three rows of the optimal-string-alignment table: a swap looks two rows back.
  std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) row[j] = std::min(row[j], before[j - 2] + 1);
    }
    std::swap(before, last);
    std::swap(last, row);
  }
  return last[b.size()];
}

namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 with `bad` set to the count of bytes that
// form the maximal ill-formed subpart (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char x = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) return 0;
    bad = k + 1;
  }
  return len;
}

}  // namespace

std::size_t ascii_prefix(std::string_view text) {
  // Eight bytes at a time while none has its high bit set: most of the texts an import reads.
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & 0x8080808080808080ull) != 0) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = ascii_prefix(text); i < text.size();) {
    std::size_t bad = 0;
    std::size_t n = utf8_sequence(text, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t bad = 0;
    std::size_t n = utf8_sequence(text, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

Utf8Char decode_utf8(std::string_view text, std::size_t at) {
  std::size_t bad = 0;
  const std::size_t length = utf8_sequence(text, at, bad);
  if (length == 0) return {};
  const auto lead = static_cast<unsigned char>(text[at]);
  // The lead byte keeps 7, 5, 4 or 3 payload bits; each continuation byte 6.
  char32_t code_point = length == 1 ? lead : lead & (0x3F >> (length - 1));
  for (std::size_t k = 1; k < length; ++k) {
    code_point = (code_point << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  }
  return {code_point, length};
}

namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  // Every white-space character is well-formed, so an ill-formed sequence (length 0) ends the trim.
  const auto space_at = [&](std::size_t at) {
    const Utf8Char c = decode_utf8(text, at);
    return c.length > 0 && is_unicode_space(c.code_point) ? c.length : 0;
  };
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = space_at(begin);
    if (length == 0) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (space_at(start) != end - start) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string alnum_key(std::string_view text) {
  std::string key;
  alnum_key_into(text, key);
  return key;
}

void alnum_key_into(std::string_view text, std::string& key) {
  key.clear();
  for (char c : text) {
    const char lower = lower_ascii(c);
    if ((lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9')) key.push_back(lower);
  }
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos || from.empty()) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::optional<unsigned long long> parse_decimal(std::string_view text, unsigned long long max) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  unsigned long long value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || ptr != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

std::string group_thousands(unsigned long long n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string percent_decode(std::string_view text, PlusSign plus) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else if (plus == PlusSign::Space && text[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

UrlLogin split_userinfo(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {std::string(url), {}};
  const std::size_t start = scheme_end + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return {std::string(url), {}};
  return {std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1)),
          std::string(url.substr(start, at))};
}

std::string shell_word(std::string_view text) {
  const bool plain = !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-./:@%+=,~").find(c) != std::string_view::npos;
  });
  if (plain && text.front() != '~') return std::string(text);
  return "'" + replace_all(text, "'", "'\\''") + "'";
}

std::string byte_size_text(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  const char* units[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = -1;
  while (value >= 999.95 && unit < 3) {
    value /= 1000;
    ++unit;
  }
  char buffer[32];
  // Gigabytes with two decimals: a dump of 5.53 GB and one of 5.48 GB are different dumps.
  std::snprintf(buffer, sizeof buffer, unit >= 2 ? "%.2f %s" : "%.1f %s", value, units[unit]);
  return buffer;
}

std::string duration_text(double seconds) {
  if (seconds < 0) seconds = 0;
  char buffer[32];
  if (seconds < 10) {
    std::snprintf(buffer, sizeof buffer, "%.1f s", seconds);
  } else if (seconds < 60) {
    std::snprintf(buffer, sizeof buffer, "%.0f s", seconds);
  } else if (seconds < 3600) {
    auto whole = static_cast<long>(seconds + 0.5);
    std::snprintf(buffer, sizeof buffer, "%ldm %02lds", whole / 60, whole % 60);
  } else {
    auto minutes = static_cast<long>(seconds / 60 + 0.5);
    std::snprintf(buffer, sizeof buffer, "%ldh %02ldm", minutes / 60, minutes % 60);
  }
  return buffer;
}

}  // namespace derevu::util
