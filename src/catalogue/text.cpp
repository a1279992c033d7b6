#include "catalogue/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "util/recent_memo.hpp"
#include "util/strings.hpp"

namespace derevu::catalogue {

namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_joiner(char c) { return std::string_view("-_/.+#@$%&").find(c) != std::string_view::npos; }
constexpr bool is_word_byte(char c) { return is_digit(c) || is_alpha(c) || static_cast<unsigned char>(c) >= 0x80; }

// What cleaning makes of each ASCII byte: the byte itself for a word byte or a joiner, else a
// space. Looked up, as every byte of every text of an import passes here.
constexpr std::array<char, 128> ascii_cleaned = [] {
  std::array<char, 128> t{};
  for (int c = 0; c < 128; ++c) {
    t[c] = is_word_byte(static_cast<char>(c)) || is_joiner(static_cast<char>(c)) ? static_cast<char>(c) : ' ';
  }
  return t;
}();

// Letters of the scripts that turn up in manufacturer names and descriptions.
bool is_script_letter(char32_t cp) {
  if (cp >= 0xC0 && cp <= 0x24F) return cp != 0xD7 && cp != 0xF7;
  return (cp >= 0x370 && cp <= 0x3FF) || (cp >= 0x400 && cp <= 0x4FF) || (cp >= 0x3040 && cp <= 0x30FF) ||
         (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) ||
         (cp >= 0xF900 && cp <= 0xFAFF);
}

// ---- values -------------------------------------------------------------------------------------

struct Unit {
  std::string_view spelling;  // as written, compared without case
  std::string_view code;      // canonical
};

// Longest spellings first so that "ohms" wins over "s"-less forms and "hz" over "h".
constexpr std::array<Unit, 9> units = {{{"ohms", "ohm"},
                                        {"ohm", "ohm"},
                                        {"hz", "hz"},
                                        {"f", "f"},
                                        {"h", "h"},
                                        {"v", "v"},
                                        {"a", "a"},
                                        {"w", "w"},
                                        {"r", "ohm"}}};

// What a lower-case "m" prefix means: milli, except before hertz, where nobody means millihertz.
enum class LowerM { Milli, Mega };

// Reads an SI prefix as a power of ten.
std::optional<int> prefix_exponent(std::string_view p, LowerM lower_m) {
  if (p.empty()) return 0;
  if (util::iequals(p, "meg")) return 6;
  if (p.size() != 1) return std::nullopt;
  switch (p[0]) {
    case 'p':
    case 'P':
      return -12;
    case 'n':
    case 'N':
      return -9;
    case 'u':
    case 'U':
      return -6;
    case 'm':
      return lower_m == LowerM::Mega ? 6 : -3;
    case 'k':
    case 'K':
      return 3;
    case 'M':
      return 6;
    case 'g':
    case 'G':
      return 9;
    default:
      return std::nullopt;
  }
}

std::string_view prefix_name(int exponent) {
  switch (exponent) {
    case -12:
      return "p";
    case -9:
      return "n";
    case -6:
      return "u";
    case -3:
      return "m";
    case 0:
      return "";
    case 3:
      return "k";
    case 6:
      return "meg";
    case 9:
      return "g";
    default:
      return "t";
  }
}

// The number `digits` (ASCII digits, no point) times 10^exponent as an engineering mantissa and
// SI prefix ("4p7k"), into `bare`; false when out of range. Exact: no floating point is involved.
bool engineering_into(std::string_view digits, int exponent, std::string& bare) {
  bare.clear();
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) {
    bare.push_back('0');
    return true;
  }
  digits.remove_prefix(first);
  while (digits.size() > 1 && digits.back() == '0') {
    digits.remove_suffix(1);
    ++exponent;
  }
  int lead = exponent + static_cast<int>(digits.size()) - 1;  // power of ten of the leading digit
  int group = lead >= 0 ? lead / 3 * 3 : -((-lead + 2) / 3 * 3);
  if (group < -12 || group > 12) return false;
  int shift = exponent - group;  // mantissa = digits * 10^shift
  if (shift >= 0) {
    bare.append(digits).append(static_cast<std::size_t>(shift), '0');
  } else {
    std::size_t whole = digits.size() - static_cast<std::size_t>(-shift);
    bare.append(digits.substr(0, whole)).append("p").append(digits.substr(whole));
  }
  bare.append(prefix_name(group));
  return true;
}

// Digits of a/b with up to six significant digits, as (digits, exponent).
std::pair<std::string, int> divide(unsigned long long a, unsigned long long b) {
  std::string digits = std::to_string(a / b);
  unsigned long long rest = a % b;
  int exponent = 0;
  for (int i = 0; i < 12 && rest != 0; ++i) {
    rest *= 10;
    digits.push_back(static_cast<char>('0' + rest / b));
    rest %= b;
    --exponent;
  }
  std::size_t first = digits.find_first_not_of('0');
  if (first != std::string::npos && digits.size() - first > 6) {
    int cut = static_cast<int>(digits.size() - first - 6);
    digits.resize(digits.size() - static_cast<std::size_t>(cut));
    exponent += cut;
  }
  return {digits, exponent};
}

// The decimal number digits * 10^exponent as the nearest double. The digits are first reduced to
// one spelling (no leading or trailing zeros), so equal values give equal doubles whatever their
// spelling; up to 15 digits and 10^±22 one exact multiplication or division does it (correctly
// rounded, as strtod would be), otherwise strtod.
double decimal_number(std::string_view digits, int exponent) {
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return 0.0;
  digits.remove_prefix(first);
  while (digits.size() > 1 && digits.back() == '0') {
    digits.remove_suffix(1);
    ++exponent;
  }
  static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (digits.size() <= 15 && exponent >= -22 && exponent <= 22) {
    std::uint64_t m = 0;
    for (char c : digits) m = m * 10 + static_cast<std::uint64_t>(c - '0');
    double d = static_cast<double>(m);
    return exponent >= 0 ? d * powers[exponent] : d / powers[-exponent];
  }
  std::string text = std::string(digits) + "e" + std::to_string(exponent);
  return std::strtod(text.c_str(), nullptr);
}

std::optional<ValueForms> make_value(std::string_view digits, int exponent, std::string_view unit_code) {
  ValueForms v;
  v.number = decimal_number(digits, exponent);
  v.unit = unit_code;
  if (unit_code == "pct") {
    // Percentages are not scaled: "0.1%" stays "0p1pct".
    std::size_t first = digits.find_first_not_of('0');
    std::string_view d = first == std::string_view::npos ? std::string_view("0") : digits.substr(first);
    int e = first == std::string_view::npos ? 0 : exponent;
    while (d.size() > 1 && d.back() == '0' && e < 0) {
      d.remove_suffix(1);
      ++e;
    }
    std::string& text = v.bare;
    if (e >= 0) {
      text.append(d).append(static_cast<std::size_t>(e), '0');
    } else if (d.size() > static_cast<std::size_t>(-e)) {
      std::size_t whole = d.size() - static_cast<std::size_t>(-e);
      text.append(d.substr(0, whole)).append("p").append(d.substr(whole));
    } else {
      text.append("0p").append(static_cast<std::size_t>(-e) - d.size(), '0').append(d);
    }
    v.with_unit.append(text).append("pct");
    return v;
  }
  if (!engineering_into(digits, exponent, v.bare)) return std::nullopt;
  v.with_unit.append(v.bare).append(unit_code);
  return v;
}

// Splits `rest` (what follows the number) into prefix and unit; nothing if it is neither.
std::optional<std::pair<int, std::string_view>> read_suffix(std::string_view rest) {
  if (rest.empty()) return std::nullopt;
  if (rest == "%") return std::pair<int, std::string_view>{0, "pct"};
  for (const auto& unit : units) {
    if (!util::iends_with(rest, unit.spelling)) continue;
    std::string_view head = rest.substr(0, rest.size() - unit.spelling.size());
    if (auto e = prefix_exponent(head, unit.code == "hz" ? LowerM::Mega : LowerM::Milli))
      return std::pair<int, std::string_view>{*e, unit.code};
  }
  if (auto e = prefix_exponent(rest, LowerM::Milli)) return std::pair<int, std::string_view>{*e, ""};
  return std::nullopt;
}

std::size_t count_digits(std::string_view s, std::size_t from) {
  std::size_t n = 0;
  while (from + n < s.size() && is_digit(s[from + n])) ++n;
  return n;
}

}  // namespace

namespace {

// `parse_value` worked out afresh.
std::optional<ValueForms> read_value(std::string_view word) {
  std::size_t n_int = count_digits(word, 0);
  std::size_t pos = n_int;
  std::size_t n_frac = 0;
  if (pos < word.size() && word[pos] == '.') {
    n_frac = count_digits(word, pos + 1);
    if (n_frac == 0) return std::nullopt;
    pos += 1 + n_frac;
  }
  if (n_int + n_frac == 0 || n_int > 12 || n_frac > 12) return std::nullopt;
  const std::string_view whole = word.substr(0, n_int);
  const std::string_view frac = n_frac > 0 ? word.substr(n_int + 1, n_frac) : std::string_view();
  std::string_view rest = word.substr(pos);
  // The digits of the value, without its point: at most 12 + 12.
  char buffer[32];
  auto joined = [&](std::string_view a, std::string_view b) {
    if (!a.empty()) std::memcpy(buffer, a.data(), a.size());
    if (!b.empty()) std::memcpy(buffer + a.size(), b.data(), b.size());
    return std::string_view(buffer, a.size() + b.size());
  };

  // A fraction such as "1/16W".
  if (n_frac == 0 && !rest.empty() && rest[0] == '/') {
    std::size_t n_den = count_digits(rest, 1);
    if (n_int > 6 || n_den == 0 || n_den > 6) return std::nullopt;
    unsigned long long num = 0, den = 0;
    std::from_chars(whole.data(), whole.data() + whole.size(), num);
    std::from_chars(rest.data() + 1, rest.data() + 1 + n_den, den);
    if (den == 0) return std::nullopt;
    auto suffix = read_suffix(rest.substr(1 + n_den));
    if (!suffix) return std::nullopt;
    auto [digits, exponent] = divide(num, den);
    return make_value(digits, exponent + suffix->first, suffix->second);
  }

  // An RKM code: the prefix or unit letter stands where the decimal point would ("4k7", "3V3").
  if (n_frac == 0 && n_int >= 1 && n_int <= 3 && rest.size() >= 2 && is_alpha(rest[0]) && is_digit(rest[1])) {
    std::size_t n_after = count_digits(rest, 1);
    if (n_after > 2) return std::nullopt;
    std::string_view digits = joined(whole, rest.substr(1, n_after));
    int exponent = -static_cast<int>(n_after);
    std::string_view tail = rest.substr(1 + n_after);
    char letter = rest[0];
    if (letter == 'R' || letter == 'r') {
      if (!tail.empty()) return std::nullopt;
      return make_value(digits, exponent, "ohm");
    }
    if (letter == 'V' || letter == 'v') {
      if (!tail.empty()) return std::nullopt;
      return make_value(digits, exponent, "v");
    }
    auto e = prefix_exponent(std::string_view(&rest[0], 1), LowerM::Milli);
    if (!e) return std::nullopt;
    std::string_view unit_code;
    if (!tail.empty()) {
      auto suffix = read_suffix(tail);
      if (!suffix || suffix->first != 0 || suffix->second.empty() || suffix->second == "pct") return std::nullopt;
      unit_code = suffix->second;
    }
    return make_value(digits, exponent + *e, unit_code);
  }

  auto suffix = read_suffix(rest);
  if (!suffix) return std::nullopt;
  return make_value(joined(whole, frac), suffix->first - static_cast<int>(n_frac), suffix->second);
}

}  // namespace

std::optional<ValueForms> parse_value(std::string_view word) {
  // An import reads every number of every part, and the same few thousand spellings recur: each
  // thread keeps the values of those met lately. A word that starts with no digit is no value.
  if (word.empty() || word.size() > 32 || !(is_digit(word[0]) || word[0] == '.')) return read_value(word);
  thread_local util::RecentMemo<std::optional<ValueForms>> recent(1 << 12);
  return recent.get(word, read_value);
}

void clean_text_into(std::string_view text, std::string& out) {
  // Written in place: nothing grows by more than half ("Ω", two bytes, becomes "ohm").
  out.resize_and_overwrite(text.size() + text.size() / 2 + 1, [&](char* const begin, std::size_t) {
    char* o = begin;
    for (std::size_t i = 0; i < text.size();) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x80) {
        *o++ = ascii_cleaned[c];
        ++i;
        continue;
      }
      const util::Utf8Char decoded = util::decode_utf8(text, i);
      const char32_t cp = decoded.code_point;
      const std::size_t len = decoded.length;
      if (len == 0) {
        *o++ = ' ';
        ++i;
        continue;
      }
      if (cp == 0x3A9 || cp == 0x2126) {
        std::memcpy(o, "ohm", 3);
        o += 3;
      } else if (cp == 0xB5 || cp == 0x3BC) {
        *o++ = 'u';
      } else if (cp == 0x2103) {
        *o++ = 'C';
      } else if (cp == 0xB0) {
        // "°C" reads as "C".
      } else if (cp == 0x2010 || cp == 0x2011 || cp == 0x2013 || cp == 0x2014 || cp == 0x2212) {
        *o++ = '-';
      } else if (cp >= 0xFF01 && cp <= 0xFF5E) {
        *o++ = ascii_cleaned[cp - 0xFF01 + 0x21];
      } else if (is_script_letter(cp)) {
        std::memcpy(o, text.data() + i, len);
        o += len;
      } else {
        *o++ = ' ';
      }
      i += len;
    }
    return static_cast<std::size_t>(o - begin);
  });
}

std::string clean_text(std::string_view text) {
  std::string out;
  clean_text_into(text, out);
  return out;
}

namespace {

// One whitespace-separated piece of cleaned text, split at its joiners: the pieces between joiners
// (decimal points kept inside) are `count` entries of the sub-word list from `first`.
struct Chunk {
  std::string_view text;  // as cleaned, case kept
  std::size_t first = 0;
  std::size_t count = 0;
};

// All chunks of a text and their sub-words, in storage that can be reused from text to text.
struct Split {
  std::vector<Chunk> chunks;
  std::vector<std::string_view> subs;
  std::string_view sub(const Chunk& c, std::size_t k) const { return subs[c.first + k]; }
};

// How splitting sees a byte: a word byte, a point or a percent sign (which join or end a number),
// or anything else.
enum class SplitClass : unsigned char { Other, Word, Point, Percent };
constexpr std::array<SplitClass, 256> split_classes = [] {
  std::array<SplitClass, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = is_word_byte(static_cast<char>(c)) ? SplitClass::Word
           : c == '.'                         ? SplitClass::Point
           : c == '%'                         ? SplitClass::Percent
                                              : SplitClass::Other;
  }
  return t;
}();

void split_subwords(std::string_view chunk, std::vector<std::string_view>& subs) {
  constexpr std::size_t none = std::string_view::npos;
  std::size_t start = none;
  const std::size_t n = chunk.size();
  for (std::size_t i = 0; i < n; ++i) {
    switch (split_classes[static_cast<unsigned char>(chunk[i])]) {
      case SplitClass::Word:
        if (start == none) start = i;
        continue;
      case SplitClass::Point:
        // A decimal point stays inside its number.
        if (i > 0 && i + 1 < n && is_digit(chunk[i - 1]) && is_digit(chunk[i + 1])) {
          if (start == none) start = i;
          continue;
        }
        break;
      case SplitClass::Percent:
        // A percent sign ends its number, and belongs to it.
        if (i > 0 && is_digit(chunk[i - 1])) {
          if (start == none) start = i;
          subs.push_back(chunk.substr(start, i + 1 - start));
          start = none;
          continue;
        }
        break;
      case SplitClass::Other:
        break;
    }
    if (start != none) {
      subs.push_back(chunk.substr(start, i - start));
      start = none;
    }
  }
  if (start != none) subs.push_back(chunk.substr(start));
}

void split_chunks(std::string_view cleaned, Split& split) {
  split.chunks.clear();
  split.subs.clear();
  std::size_t i = 0;
  while (i < cleaned.size()) {
    while (i < cleaned.size() && cleaned[i] == ' ') ++i;
    std::size_t start = i;
    while (i < cleaned.size() && cleaned[i] != ' ') ++i;
    if (i > start) {
      Chunk chunk{cleaned.substr(start, i - start), split.subs.size(), 0};
      split_subwords(chunk.text, split.subs);
      chunk.count = split.subs.size() - chunk.first;
      if (chunk.count > 0) split.chunks.push_back(chunk);
    }
  }
}

// Appends a sub-word as an index word: lower case, "." as "p", "%" as "pct".
void append_raw(std::string& out, std::string_view sub) {
  const std::size_t at = out.size();
  // Written in place: "%" alone grows, to three bytes.
  out.resize_and_overwrite(at + 3 * sub.size(), [&](char* const begin, std::size_t) {
    char* o = begin + at;
    for (char c : sub) {
      if (c == '.') {
        *o++ = 'p';
      } else if (c == '%') {
        std::memcpy(o, "pct", 3);
        o += 3;
      } else {
        *o++ = util::lower_ascii(c);
      }
    }
    return static_cast<std::size_t>(o - begin);
  });
}

std::string raw_word(std::string_view sub) {
  std::string out;
  append_raw(out, sub);
  return out;
}

// English plural folded, in place, for the word of letters only that starts at `start` of `word`
// ("resistors" → "resistor", "switches" → "switch", "batteries" → "battery").
void fold_plural_tail(std::string& word, std::size_t start) {
  std::size_t n = word.size() - start;
  if (n < 4) return;
  for (std::size_t i = start; i < word.size(); ++i) {
    if (word[i] < 'a' || word[i] > 'z') return;
  }
  std::string_view w(word.data() + start, n);
  if (w.ends_with("ies") && n > 4) {
    word.resize(word.size() - 3);
    word.push_back('y');
  } else if (w.ends_with("sses") || w.ends_with("ches") || w.ends_with("shes") || w.ends_with("xes")) {
    word.resize(word.size() - 2);
  } else if (w.ends_with("s") && !w.ends_with("ss") && !w.ends_with("us") && !w.ends_with("is")) {
    word.pop_back();
  }
}

std::string fold_plural(std::string word) {
  fold_plural_tail(word, 0);
  return word;
}

std::string joined(const Split& split, const Chunk& chunk, std::size_t count) {
  std::string out;
  for (std::size_t k = 0; k < count; ++k) append_raw(out, split.sub(chunk, k));
  return out;
}

// "10 kOhm", "10k ohm": a number (perhaps with its prefix) followed by a chunk that is only a unit
// reads as one value.
std::optional<ValueForms> merged_value(const Split& split, const Chunk& number, const Chunk& unit) {
  if (number.count != 1 || number.text.size() != split.sub(number, 0).size() || !is_digit(number.text[0])) {
    return std::nullopt;
  }
  if (unit.count != 1 || unit.text.size() != split.sub(unit, 0).size()) return std::nullopt;
  if (!std::all_of(unit.text.begin(), unit.text.end(), is_alpha) && unit.text != "%") return std::nullopt;
  auto alone = parse_value(number.text);
  if (alone && alone->with_unit != alone->bare) return std::nullopt;  // it has a unit already
  return parse_value(std::string(number.text) + std::string(unit.text));
}

// One small table of words that mean the same in the catalogue, each with the spelling the
// catalogue uses most: applied to the catalogue's words and to the query's alike. The words are as
// plural folding leaves them ("NMOS" is "nmo").
struct Synonym {
  std::string_view word;
  std::string_view canonical;
};
constexpr Synonym synonym_table[] = {
    {"usbc", "typec"},
    {"receptacle", "female"},
    {"plug", "male"},
    {"smt", "smd"},
    {"tht", "plugin"},
    {"buck", "stepdown"},
    {"stepup", "boost"},
    {"tact", "tactile"},
    {"photocoupler", "optocoupler"},
    {"optoisolator", "optocoupler"},
    {"xtal", "crystal"},
    {"nmo", "nchannel"},
    {"pmo", "pchannel"},
};

// "1pcsnchannel" (of "1PCSNChannel") → "nchannel": a count of pieces glued to the word.
std::string_view after_count(std::string_view w) {
  std::size_t digits = 0;
  while (digits < w.size() && is_digit(w[digits])) ++digits;
  if (digits == 0 || w.substr(digits, 3) != "pcs" || w.size() <= digits + 3) return {};
  std::string_view rest = w.substr(digits + 3);
  return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= 'a' && c <= 'z'; }) ? rest : std::string_view();
}

}  // namespace

std::string_view synonym_of(std::string_view word) {
  // Most words are no synonym: a glance at the length and first letter rules them out.
  if (word.size() < 3 || word.size() > 12) return {};
  for (const auto& s : synonym_table) {
    if (s.word.front() == word.front() && s.word == word) return s.canonical;
  }
  return {};
}

void index_words(std::string_view text, std::string& out) {
  // Called for every field of every part an import reads: the buffers live on between calls.
  thread_local std::string cleaned;
  thread_local Split split;
  clean_text_into(text, cleaned);
  split_chunks(cleaned, split);
  auto begin_word = [&] {
    if (!out.empty()) out.push_back(' ');
    return out.size();
  };
  auto word = [&](std::string_view w) {
    if (w.empty()) return;
    begin_word();
    out.append(w);
  };
  // The words a word written at `start` of `out` stands for as well: its synonym's canonical form,
  // and "nchannel" of "1pcsnchannel".
  auto also = [&](std::size_t start) {
    std::string_view w(out.data() + start, out.size() - start);
    if (auto canonical = synonym_of(w); !canonical.empty()) {
      word(canonical);
    } else if (auto counted = after_count(w); !counted.empty()) {
      thread_local std::string rest;
      rest.assign(counted);
      word(rest);
    }
  };
  auto value_words = [&](const std::optional<ValueForms>& value) {
    if (!value) return;
    word(value->with_unit);
    if (value->bare != value->with_unit) word(value->bare);
  };
  for (std::size_t c = 0; c < split.chunks.size(); ++c) {
    const Chunk& chunk = split.chunks[c];
    if (chunk.count > 1) {
      if (is_digit(chunk.text[0])) value_words(parse_value(chunk.text));
      // Joined forms, each the one before plus the next piece: "sot23", "sot233".
      std::size_t start = begin_word();
      append_raw(out, split.sub(chunk, 0));
      append_raw(out, split.sub(chunk, 1));
      if (chunk.count == 2) also(start);  // "Type-C", "N-Channel", "Step-down"
      for (std::size_t k = 2; k < chunk.count; ++k) {
        std::size_t length = out.size() - start;
        out.reserve(out.size() + length + 64);
        std::size_t next = begin_word();
        out.append(out, start, length);
        start = next;
        append_raw(out, split.sub(chunk, k));
      }
    }
    for (std::size_t k = 0; k < chunk.count; ++k) {
      std::string_view sub = split.sub(chunk, k);
      std::size_t start = begin_word();
      append_raw(out, sub);
      if (is_digit(sub[0]) || sub[0] == '.') {
        if (auto value = parse_value(sub)) {
          std::string_view raw(out.data() + start, out.size() - start);
          bool unit_differs = value->with_unit != raw;
          bool bare_differs = value->bare != value->with_unit && value->bare != raw;
          if (unit_differs) word(value->with_unit);
          if (bare_differs) word(value->bare);
        }
      } else {
        fold_plural_tail(out, start);
      }
      also(start);
    }
    if (c + 1 < split.chunks.size()) {
      const Chunk& next = split.chunks[c + 1];
      value_words(merged_value(split, chunk, next));
      // "N Channel", "P Channel": the words of "N-Channel".
      if (chunk.count == 1 && chunk.text.size() == 1 &&
          (util::lower_ascii(chunk.text[0]) == 'n' || util::lower_ascii(chunk.text[0]) == 'p') &&
          util::iequals(split.sub(next, 0), "channel")) {
        word(util::lower_ascii(chunk.text[0]) == 'n' ? "nchannel" : "pchannel");
      }
    }
  }
}

void index_words_recurring(std::string_view text, std::string& out) {
  // Long texts rarely come back whole, and would crowd out the short ones that do.
  if (text.size() > 96) return index_words(text, out);
  thread_local util::RecentMemo<std::string> recurring(1 << 14);
  const std::string& words = recurring.get(text, [](std::string_view t) {
    std::string alone;
    index_words(t, alone);
    return alone;
  });
  if (words.empty()) return;
  if (!out.empty()) out.push_back(' ');
  out.append(words);
}

void package_words(std::string_view package, std::string& out) {
  thread_local std::string cleaned;
  thread_local Split split;
  clean_text_into(package, cleaned);
  split_chunks(cleaned, split);
  for (std::string_view sub : split.subs) {
    // Letters, then the four digits of a size code: "SMD3225", "DFN1006", "UDFN2020".
    std::size_t letters = 0;
    while (letters < sub.size() && is_alpha(sub[letters])) ++letters;
    if (letters == 0 || sub.size() != letters + 4) continue;
    if (!std::all_of(sub.begin() + static_cast<std::ptrdiff_t>(letters), sub.end(), is_digit)) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(sub.substr(letters));
  }
}

namespace {

// A query term that asks for a synonym asks for its canonical form too (catalogues built before the
// table have only the word as written).
QueryTerm with_synonyms(QueryTerm term) {
  for (std::size_t i = 0, n = term.size(); i < n; ++i) {
    if (auto canonical = synonym_of(term[i]); !canonical.empty()) term.emplace_back(canonical);
  }
  return term;
}

}  // namespace

std::vector<QueryTerm> query_terms(std::string_view keyword) {
  std::string cleaned = clean_text(keyword);
  Split split;
  split_chunks(cleaned, split);
  std::vector<QueryTerm> terms;
  auto add = [&](QueryTerm term) {
    std::sort(term.begin(), term.end());
    term.erase(std::unique(term.begin(), term.end()), term.end());
    if (std::find(terms.begin(), terms.end(), term) == terms.end()) terms.push_back(std::move(term));
  };
  const auto& chunks = split.chunks;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const Chunk& chunk = chunks[c];
    if (c + 1 < chunks.size()) {
      if (auto value = merged_value(split, chunk, chunks[c + 1])) {
        add({value->with_unit});
        ++c;
        continue;
      }
    }
    if (chunk.count == 1) {
      std::string_view sub = split.sub(chunk, 0);
      QueryTerm term{fold_plural(raw_word(sub))};
      if (auto value = parse_value(sub)) term.push_back(value->with_unit);
      add(with_synonyms(std::move(term)));
      continue;
    }
    if (auto value = parse_value(chunk.text)) {
      add({joined(split, chunk, chunk.count), value->with_unit});
      continue;
    }
    bool all_values = true;
    for (std::size_t k = 0; k < chunk.count && all_values; ++k)
      all_values = parse_value(split.sub(chunk, k)).has_value();
    if (all_values) {
      for (std::size_t k = 0; k < chunk.count; ++k) {
        std::string_view sub = split.sub(chunk, k);
        add({raw_word(sub), parse_value(sub)->with_unit});
      }
    } else {
      add(with_synonyms({joined(split, chunk, chunk.count)}));
    }
  }
  return terms;
}

namespace {

// A cleaned word that is only a number ("10", "4.7"), or only a unit or prefix ("kOhm", "nF", "%").
bool only_number(std::string_view w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return is_digit(c) || c == '.'; });
}
bool only_letters(std::string_view w) { return !w.empty() && (w == "%" || std::all_of(w.begin(), w.end(), is_alpha)); }

// How a value of free text stands: as itself, as a characteristic measured at a test condition
// (the X of "X@Y"), or as that condition (the Y).
enum class Role { Plain, Measured, Condition };

// The values of one cleaned piece of text, each chunk read whole first ("1/16W", "4.7uF"), else
// piece by piece ("100nF/50V").
void values_of_piece(std::string_view piece, Role role, bool in_range, std::vector<FoundValue>& found) {
  // Called for every attribute and description an import reads: the buffers live on.
  thread_local std::string cleaned;
  thread_local Split split;
  clean_text_into(piece, cleaned);
  split_chunks(cleaned, split);
  auto add = [&](ValueForms&& value) {
    found.push_back({std::move(value), role == Role::Condition, in_range, false, role == Role::Measured});
  };
  for (std::size_t c = 0; c < split.chunks.size(); ++c) {
    const Chunk& chunk = split.chunks[c];
    if (c + 1 < split.chunks.size() && only_number(chunk.text) && only_letters(split.chunks[c + 1].text)) {
      if (auto value = parse_value(std::string(chunk.text) + std::string(split.chunks[c + 1].text));
          value && !value->unit.empty()) {
        add(std::move(*value));
        ++c;
        continue;
      }
    }
    if (auto whole = parse_value(chunk.text)) {
      add(std::move(*whole));
      continue;
    }
    for (std::size_t k = 0; k < chunk.count; ++k) {
      if (auto value = parse_value(split.sub(chunk, k))) add(std::move(*value));
    }
  }
}

// A test condition: the list after "@" ("6A,10V"), every item a condition.
void condition_values(std::string_view text, std::vector<FoundValue>& found) {
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t end = text.find_first_of(",;", from);
    if (end == std::string_view::npos) end = text.size();
    values_of_piece(text.substr(from, end - from), Role::Condition, false, found);
    from = end + 1;
  }
}

// One end of a range ("1.25V", "1.4V@10mA"): its value, and a condition after "@".
void range_end_values(std::string_view end_text, std::vector<FoundValue>& found) {
  std::size_t at = end_text.find('@');
  values_of_piece(end_text.substr(0, at), at == std::string_view::npos ? Role::Plain : Role::Measured, true, found);
  if (at != std::string_view::npos) condition_values(end_text.substr(at + 1), found);
}

// A range, each end perhaps with its condition ("1.25V~1.4V@10mA"); its first value is marked.
void range_values(std::string_view text, std::vector<FoundValue>& found) {
  const std::size_t first = found.size();
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t tilde = text.find('~', pos);
    if (tilde == std::string_view::npos) tilde = text.size();
    range_end_values(text.substr(pos, tilde - pos), found);
    pos = tilde + 1;
  }
  if (found.size() > first) found[first].range_start = true;
}

}  // namespace

std::vector<FoundValue> find_values(std::string_view text) {
  std::vector<FoundValue> found;
  find_values_into(text, found);
  return found;
}

// Long by design: one scanner whose state (the words gathered, a pending condition) spans words.
void find_values_into(std::string_view text, std::vector<FoundValue>& found) {
  found.clear();
  thread_local std::string wide;
  thread_local std::string plain;
  // The full-width tilde reads as "~".
  if (text.find("\xEF\xBD\x9E") != std::string_view::npos) {
    wide.assign(text);
    for (std::size_t at = wide.find("\xEF\xBD\x9E"); at != std::string::npos; at = wide.find("\xEF\xBD\x9E", at)) {
      wide.replace(at, 3, "~");
    }
    text = wide;
  }
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  auto has_digit = [](std::string_view w) { return std::any_of(w.begin(), w.end(), is_digit); };
  auto number_only = [](std::string_view w) {
    return std::all_of(w.begin(), w.end(), [](char c) { return is_digit(c) || c == '.'; });
  };
  // White-space separated words. A number and a unit apart ("10 kΩ") are one value: such words
  // gather in `plain` and go to `values_of_piece` together; `last` is where the last word holding
  // a digit starts in it, so that a lone "@" after it ("900mV @ 250uA") marks that word measured.
  // Words without digits are values only as the unit after a number, so the others are not read.
  plain.clear();
  std::size_t last = 0;
  bool after_number = false;
  auto flush = [&](bool last_measured) {
    if (last_measured && last < plain.size()) {
      if (last > 0) values_of_piece(std::string_view(plain).substr(0, last), Role::Plain, false, found);
      values_of_piece(std::string_view(plain).substr(last), Role::Measured, false, found);
    } else if (!plain.empty()) {
      values_of_piece(plain, Role::Plain, false, found);
    }
    plain.clear();
    last = 0;
    after_number = false;
  };
  bool condition_next = false;  // a lone "@" came: the next word is the condition
  // A value is measured at a condition only when the condition holds a value: "8.19V@Typ" and
  // "400W@10/1000us" (a waveform) stand for themselves. `measured_from` is where the values taken
  // as measured begin.
  std::size_t measured_from = 0;
  auto conditions = [&](std::string_view condition) {
    const std::size_t before = found.size();
    condition_values(condition, found);
    if (found.size() == before) {
      for (std::size_t k = measured_from; k < before; ++k) found[k].measured = false;
    }
  };
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    std::string_view word = text.substr(start, i - start);
    if (word.empty()) continue;
    if (condition_next) {
      condition_next = false;
      conditions(word);
      continue;
    }
    // Items of a list ("X1,Y2", "275V;305V") are read apart; "@" makes the rest of the word its
    // condition, a list included ("28mΩ@6A,10V").
    while (!word.empty()) {
      std::size_t at = word.find('@');
      std::size_t sep = word.find_first_of(",;");
      if (sep != std::string_view::npos && sep < at) {
        std::string_view item = word.substr(0, sep);
        word.remove_prefix(sep + 1);
        if (item.find('~') != std::string_view::npos) {
          flush(false);
          range_values(item, found);
        } else if (has_digit(item)) {
          flush(false);
          values_of_piece(item, Role::Plain, false, found);
        } else if (after_number) {
          plain.append(" ").append(item);
          flush(false);
        }
        flush(false);
        continue;
      }
      std::string_view head = word.substr(0, at);
      if (head.find('~') != std::string_view::npos) {
        flush(false);
        range_values(word, found);
        break;
      }
      if (at == std::string_view::npos) {
        bool digits = has_digit(word);
        if (digits || after_number) {
          if (digits) last = plain.size();
          plain.append(" ").append(word);
        }
        after_number = digits && number_only(word);
        break;
      }
      // "X@Y": X measured at the condition Y; a lone or leading "@" measures the word before.
      if (head.empty()) {
        // flush(true) appends the earlier words first, then the measured last one.
        const std::size_t before = found.size();
        const std::size_t tail = last;
        if (tail > 0 && tail < plain.size()) {
          values_of_piece(std::string_view(plain).substr(0, tail), Role::Plain, false, found);
          plain.erase(0, tail);
          last = 0;
        }
        measured_from = std::max(before, found.size());
        flush(true);
      } else {
        flush(false);
        measured_from = found.size();
        values_of_piece(head, Role::Measured, false, found);
      }
      std::string_view rest = word.substr(at + 1);
      if (rest.empty()) {
        condition_next = true;
      } else {
        conditions(rest);
      }
      break;
    }
  }
  flush(false);
}

std::string mpn_key(std::string_view mpn) {
  std::string key;
  mpn_key_into(mpn, key);
  return key;
}

void mpn_key_into(std::string_view mpn, std::string& key) { util::alnum_key_into(mpn, key); }

std::vector<std::string> mpn_prefixes(std::string_view key) {
  std::vector<std::string> out;
  for_each_mpn_prefix(key, [&](std::string_view prefix) { out.emplace_back(prefix); });
  return out;
}

std::optional<std::int64_t> parse_part_number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && (text.front() == 'C' || text.front() == 'c')) text.remove_prefix(1);
  if (text.empty() || text.size() > 12 || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
  std::int64_t n = 0;
  for (char c : text) n = n * 10 + (c - '0');
  return n;
}

}  // namespace derevu::catalogue
