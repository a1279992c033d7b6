/*
 * Reads filter words out of a search keyword and tests values against the filters they give.
 * `parse_keyword_filters` splits the keyword on whitespace, rejoins operators written apart from
 * their names or values, and hands each word to `read_word_filter`. That function decides between
 * an ordinary word, a comparison, a range, and an error naming the word and the form expected.
 * Comparisons and ranges resolve the parameter by name and take the unit from the value or the
 * parameter, producing a ParameterFilter with numeric bounds or lower-case words. `accepts`,
 * `unknown_word` and `filter_json` then use those filters for matching, for a message about a
 * value no part has, and for reporting.
 */
#include "catalogue/search/filters.hpp"

#include <algorithm>
#include <cstdlib>

#include "catalogue/text.hpp"

namespace derevu::catalogue {

namespace {

// Ge and Le are inclusive bounds, Gt and Lt exclusive ones, and Eq sets both bounds to the same
// value.
enum class Op { Ge, Le, Gt, Lt, Eq };

struct OpSpelling {
  std::string_view text;
  Op op;
};
// Longest spellings first.
constexpr OpSpelling op_spellings[] = {{">=", Op::Ge},     {"<=", Op::Le}, {"==", Op::Eq}, {"\u2265", Op::Ge},
                                       {"\u2264", Op::Le}, {">", Op::Gt},  {"<", Op::Lt},  {"=", Op::Eq}};

// ASCII only, so bytes of multi-byte characters are never letters here.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

// A name that could precede an operator: a letter first, then letters, digits, "_" or "-". "4.7uF"
// and "!" are not names, so words such as "4.7uF<x" or "!=5V" stay ordinary words.
bool name_shaped(std::string_view name) {
  return !name.empty() && is_letter(name.front()) && std::all_of(name.begin(), name.end(), is_name_char);
}

// Maps the internal unit codes to the symbols shown in messages and JSON; an unlisted unit is
// shown as it stands.
std::string_view unit_symbol(std::string_view unit) {
  if (unit == "ohm") return "Ω";
  if (unit == "f") return "F";
  if (unit == "h") return "H";
  if (unit == "v") return "V";
  if (unit == "a") return "A";
  if (unit == "w") return "W";
  if (unit == "hz") return "Hz";
  if (unit == "pct") return "%";
  return unit;
}

std::string quoted(std::string_view word) { return "\"" + std::string(word) + "\""; }

// The parameter names in the order of `parameter_table`, for the "known:" list of an unknown-name
// message.
std::string known_names() {
  std::string out;
  for (const auto& info : parameter_table()) {
    if (!out.empty()) out += ", ";
    out += info.name;
  }
  return out;
}

constexpr std::string_view value_examples = "(write values as 25V, 4.7uF, 10k, 100mW, 1%)";

// A value as written in a comparison ("25V", "4.7µF", "10kΩ", "±1%"): nothing but the value, so
// that a mistyped word ("25V!!") is refused instead of read as something else.
std::expected<ValueForms, std::string> read_value(std::string_view word, std::string_view text) {
  std::string_view body = text;
  // At most one tolerance sign is stripped ("±1%" reads as "1%"); the loop stops at the first sign
  // that matches.
  for (std::string_view sign : {"\u00b1", "+/-", "+-"}) {
    if (body.starts_with(sign)) {
      body.remove_prefix(sign.size());
      break;
    }
  }
  const std::string cleaned = clean_text(body);
  std::optional<ValueForms> value;
  // A text with a space after cleaning is never parsed, so "25 V" is refused rather than read in
  // part.
  if (cleaned.find(' ') == std::string::npos) value = parse_value(cleaned);
  // A plain number ("30", "4.7") is a value here: its unit comes from the parameter or the range's
  // other end. (Read as a percentage, which is not scaled, then stripped of the unit.)
  bool plain = !cleaned.empty() &&
               std::all_of(cleaned.begin(), cleaned.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  // The percentage trick: "4.7" becomes "4.7%", and the parsed value then takes its unscaled
  // number as its number with unit and drops the unit. A unit-less value then needs a named
  // parameter or the range's other end to supply one.
  if (!value && plain) {
    value = parse_value(cleaned + "%");
    if (value) {
      value->with_unit = value->bare;
      value->unit = {};
    }
  }
  if (!value)
    return std::unexpected(quoted(word) + ": " + quoted(text) + " is not a value " + std::string(value_examples));
  return *value;
}

// A word parameter's value, lower case: a dielectric class or ppm coefficient, or a polarity.
std::expected<std::string, std::string> read_word(std::string_view word, Param p, std::string_view text) {
  // Keeps only ASCII letters and digits, lower-cased, so "X7R" gives "x7r", "N-channel" gives
  // "nchannel", and "±30 ppm" gives "30ppm".
  std::string key;
  for (char c : text) {
    if (is_letter(c) || (c >= '0' && c <= '9')) key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  }
  if (p == Param::TemperatureCoefficient) {
    // NP0 and NPO are spelled as C0G, so all three match the same indexed word.
    if (key == "np0" || key == "npo") return std::string("c0g");
    // An EIA class is exactly three characters: c, x, y or z, then a digit, then a letter ("x7r",
    // "y5v"). A ppm coefficient is one or more digits followed by "ppm".
    bool eia = key.size() == 3 && (key[0] == 'c' || key[0] == 'x' || key[0] == 'y' || key[0] == 'z') && key[1] >= '0' &&
               key[1] <= '9' && is_letter(key[2]);
    bool ppm = key.size() > 3 && key.ends_with("ppm") &&
               std::all_of(key.begin(), key.end() - 3, [](char c) { return c >= '0' && c <= '9'; });
    if (eia || ppm) return key;
    return std::unexpected(quoted(word) + ": " + quoted(text) +
                           " is not a dielectric class (C0G, X7R, X5R, Y5V...) or a coefficient in ppm (100ppm)");
  }
  // Every word parameter other than the temperature coefficient is read as a polarity: "n" or
  // "nchannel" gives "n", "p" or "pchannel" gives "p", and "np", "npn" and "pnp" stay as they are.
  if (key == "n" || key == "nchannel") return std::string("n");
  if (key == "p" || key == "pchannel") return std::string("p");
  if (key == "np" || key == "npn" || key == "pnp") return key;
  return std::unexpected(quoted(word) + ": " + quoted(text) + " is not a polarity (N, P, NP for a pair, NPN or PNP)");
}

std::expected<Param, std::string> named(std::string_view word, std::string_view name) {
  if (auto p = parameter_named(name)) return *p;
  return std::unexpected(quoted(word) + ": no parameter named " + quoted(name) + " (known: " + known_names() + ")");
}

// The unit a comparison is made in: the value's, else the named parameter's. A bare value needs one.
std::expected<std::string_view, std::string> unit_for(std::string_view word, const std::optional<Param>& param,
                                                      std::string_view value_unit) {
  // A named parameter fixes the unit. A value written in another unit is refused ("vds>=5A"), and
  // a unit-less value takes the parameter's unit.
  if (param) {
    const ParameterInfo& info = parameter_info(*param);
    if (!value_unit.empty() && value_unit != info.unit) {
      return std::unexpected(quoted(word) + ": " + std::string(info.name) + " is compared in " +
                             std::string(unit_symbol(info.unit)) + ", not " + std::string(unit_symbol(value_unit)));
    }
    return info.unit;
  }
  // Without a parameter the value's own unit picks the index code, so a plain number such as
  // ">=30" is refused here.
  if (value_unit.empty()) {
    return std::unexpected(quoted(word) +
                           ": the value has no unit; add one (>=10kΩ, >=25V) or name the parameter (resistance>=10k)");
  }
  return value_unit;
}

std::expected<ParameterFilter, std::string> comparison(std::string_view word, std::string_view name, Op op,
                                                       std::string_view text) {
  ParameterFilter f;
  f.text = std::string(word);
  if (!name.empty()) {
    auto p = named(word, name);
    if (!p) return std::unexpected(p.error());
    f.param = *p;
    // A parameter with no unit is a word parameter: it accepts only "=" and gives a filter of one
    // word with no bounds.
    if (parameter_info(*p).unit.empty()) {
      if (op != Op::Eq) {
        return std::unexpected(quoted(word) + ": " + std::string(parameter_info(*p).name) +
                               " is a word; compare it with = (" + std::string(parameter_info(*p).name) +
                               (*p == Param::Polarity ? "=N)" : "=X7R)"));
      }
      auto w = read_word(word, *p, text);
      if (!w) return std::unexpected(w.error());
      f.words.push_back(*w);
      return f;
    }
  }
  auto value = read_value(word, text);
  if (!value) return std::unexpected(value.error());
  auto unit = unit_for(word, f.param, value->unit);
  if (!unit) return std::unexpected(unit.error());
  f.unit = *unit;
  // Only the bound named by the operator is set; the other stays unset, so ">=25V" has no upper
  // limit.
  switch (op) {
    case Op::Ge:
      f.low = value->number;
      break;
    case Op::Gt:
      f.low = value->number;
      f.low_inclusive = false;
      break;
    case Op::Le:
      f.high = value->number;
      break;
    case Op::Lt:
      f.high = value->number;
      f.high_inclusive = false;
      break;
    case Op::Eq:
      f.low = f.high = value->number;
      break;
  }
  return f;
}

std::expected<ParameterFilter, std::string> range(std::string_view word, std::string_view name, std::string_view from,
                                                  std::string_view to) {
  ParameterFilter f;
  f.text = std::string(word);
  if (!name.empty()) {
    auto p = named(word, name);
    if (!p) return std::unexpected(p.error());
    // Word parameters have no order, so a range of them is refused before either end is read.
    if (parameter_info(*p).unit.empty()) {
      return std::unexpected(quoted(word) + ": " + std::string(parameter_info(*p).name) +
                             " is a word and has no range; compare it with =");
    }
    f.param = *p;
  }
  auto low = read_value(word, from);
  if (!low) return std::unexpected(low.error());
  auto high = read_value(word, to);
  if (!high) return std::unexpected(high.error());
  // One end written without a unit takes the other's prefix and unit: "4.7..22uF" is 4.7uF..22uF.
  auto suffix = [](std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
    return std::string(text.substr(i));
  };
  // Only an end with no unit is completed, and only from an end that has one. If the completed
  // text does not read, that end stays as it was and the unit checks below decide.
  if (low->unit.empty() && !high->unit.empty()) {
    if (auto redone = read_value(word, std::string(from) + suffix(to))) low = *redone;
  } else if (high->unit.empty() && !low->unit.empty()) {
    if (auto redone = read_value(word, std::string(to) + suffix(from))) high = *redone;
  }
  if (!low->unit.empty() && !high->unit.empty() && low->unit != high->unit) {
    return std::unexpected(quoted(word) + ": the two ends are in different units (" +
                           std::string(unit_symbol(low->unit)) + " and " + std::string(unit_symbol(high->unit)) + ")");
  }
  auto unit = unit_for(word, f.param, low->unit.empty() ? high->unit : low->unit);
  if (!unit) return std::unexpected(unit.error());
  // Equal ends are allowed: "10k..10k" is one value. The filter's inclusive flags are left
  // untouched.
  if (low->number > high->number) {
    return std::unexpected(quoted(word) + ": the range is empty (" + std::string(from) + " is more than " +
                           std::string(to) + ")");
  }
  f.unit = *unit;
  f.low = low->number;
  f.high = high->number;
  return f;
}

// '!' counts as an operator character only so that it is taken into the span of a malformed
// operator such as ">!".
bool is_operator_char(char c) { return c == '<' || c == '>' || c == '=' || c == '!'; }

// Where the first operator of `word` starts ("<", ">", "=", "≥", "≤"), or npos.
std::size_t operator_at(std::string_view word) {
  // The earliest of "<", ">", "=", "≥" and "≤"; the two multi-byte signs are searched for
  // separately because `find_first_of` works on single bytes.
  std::size_t at = word.find_first_of("<>=");
  for (std::string_view sign : {"\u2265", "\u2264"}) {
    std::size_t found = word.find(sign);
    if (found != std::string_view::npos && (at == std::string_view::npos || found < at)) at = found;
  }
  return at;
}

// The operator spelled at the start of `text`, if any.
const OpSpelling* operator_of(std::string_view text) {
  for (const auto& spelling : op_spellings) {
    if (text.starts_with(spelling.text)) return &spelling;
  }
  return nullptr;
}

std::string operator_fault(std::string_view word, std::string_view written) {
  return quoted(word) + ": " + quoted(written) +
         " is not an operator; write >=, <=, >, < or = and a value (>=25V), or a range (1V..5V)";
}

// A word with ".." that is meant as a range (a value on one side at least); its fault when an end
// is missing.
std::optional<std::expected<ParameterFilter, std::string>> range_word(std::string_view word) {
  // The caller has found ".." in `word`. Text before the first ".." is one end, and text after it
  // is the other.
  std::size_t dots = word.find("..");
  std::string_view from = word.substr(0, dots);
  std::string_view to = word.substr(dots + 2);
  bool from_value = !from.empty() && read_value(word, from).has_value();
  bool to_value = !to.empty() && read_value(word, to).has_value();
  // One missing end with a value on the other side is an error that suggests the matching
  // comparison ("..5V" suggests "<=5V"). Two ends with no value on either side, as in "foo..bar",
  // are an ordinary word.
  if (from.empty() && to_value) {
    return std::unexpected(quoted(word) + ": a range needs both ends (1V..5V); for at most " + std::string(to) +
                           " write <=" + std::string(to));
  }
  if (to.empty() && from_value) {
    return std::unexpected(quoted(word) + ": a range needs both ends (1V..5V); for at least " + std::string(from) +
                           " write >=" + std::string(from));
  }
  if (from.empty() || to.empty() || (!from_value && !to_value)) return std::nullopt;
  return range(word, {}, from, to);
}

// Reads one word of the keyword: a comparison, an error, or nothing (an ordinary word). A word that
// starts like a comparison (an operator, or a name and an operator) but does not read as one is
// refused, naming the word and the form expected: "=>25V", "<>5V", ">=25V!!".
std::optional<std::expected<ParameterFilter, std::string>> read_word_filter(std::string_view word) {
  std::size_t op_at = operator_at(word);
  if (op_at != std::string_view::npos) {
    std::string_view name = word.substr(0, op_at);
    // Text before the operator that is not name-shaped makes the whole word ordinary, as in
    // "a/b=c".
    if (!name.empty() && !name_shaped(name)) return std::nullopt;
    const OpSpelling* spelling = operator_of(word.substr(op_at));
    std::string_view text = word.substr(op_at + (spelling ? spelling->text.size() : 1));
    // A second operator straight after the first is refused. With "=>25V", "=" matches and ">25V"
    // follows, so the fault quotes "=>"; with "<>5V" it quotes "<>".
    if (!spelling || (!text.empty() && (is_operator_char(text.front()) || operator_of(text)))) {
      std::size_t end = op_at;
      // The quoted span runs over every operator byte. A byte 0xE2 starts a three-byte "≥" or "≤"
      // and is skipped whole.
      while (end < word.size() && (is_operator_char(word[end]) || word[end] == '\xE2')) {
        end += word[end] == '\xE2' ? 3 : 1;
      }
      return std::unexpected(operator_fault(word, word.substr(op_at, end - op_at)));
    }
    // The message shows the word with an example value appended: "vds>=" suggests "vds>=25V".
    if (text.empty()) {
      return std::unexpected(quoted(word) + ": the operator needs a value after it (" + std::string(word) + "25V)");
    }
    std::size_t dots = text.find("..");
    // "name=low..high" is the only operator form that reads as a range; "=1..5V" without a name
    // goes on as a comparison whose value must read on its own.
    if (spelling->op == Op::Eq && !name.empty() && dots != std::string_view::npos) {
      return range(word, name, text.substr(0, dots), text.substr(dots + 2));
    }
    return comparison(word, name, spelling->op, text);
  }
  // A word with no operator is ordinary unless it contains "..".
  if (word.find("..") == std::string_view::npos) return std::nullopt;
  return range_word(word);
}

// A word that is an operator alone ("100nF >= 25V") or ends with one ("vds>= 30V"): it joins the
// word after it.
bool ends_with_operator(std::string_view word) {
  // Only the first spelling that matches the end is checked, which is why the table puts longer
  // spellings first: "vds>=" matches ">=" with the name "vds".
  for (const auto& spelling : op_spellings) {
    if (word.ends_with(spelling.text)) {
      std::string_view name = word.substr(0, word.size() - spelling.text.size());
      return name.empty() || name_shaped(name);
    }
  }
  return false;
}

// A word that is a parameter's name followed by a word that starts with an operator ("vds >=30V",
// "vds >= 30V") joins it.
bool starts_with_operator(std::string_view word) { return !word.empty() && operator_at(word) == 0; }

}  // namespace

bool ParameterFilter::accepts(double number) const {
  if (low && (low_inclusive ? number < *low : number <= *low)) return false;
  if (high && (high_inclusive ? number > *high : number >= *high)) return false;
  return true;
}

bool ParameterFilter::accepts(const ParameterValue& value) const {
  // A word filter compares text only and ignores the number.
  if (!words.empty()) return std::find(words.begin(), words.end(), value.text) != words.end();
  return accepts(value.number);
}

std::expected<KeywordFilters, std::string> parse_keyword_filters(std::string_view keyword) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  // Splits on ASCII spaces, tabs and line breaks; runs of them give no empty words.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < keyword.size()) {
    while (i < keyword.size() && space(keyword[i])) ++i;
    std::size_t start = i;
    while (i < keyword.size() && !space(keyword[i])) ++i;
    if (i > start) words.push_back(keyword.substr(start, i - start));
  }
  KeywordFilters out;
  // Copies rather than views: `word` may point into `joined`, which the next rejoining overwrites.
  std::vector<std::string> plain;
  std::string joined;
  for (std::size_t w = 0; w < words.size(); ++w) {
    std::string_view word = words[w];
    // An operator written apart from its value, or a name apart from its operator, is one word
    // with them: "100nF >= 25V", "vds >= 30V", "vds>= 30V".
    if (parameter_named(word) && w + 1 < words.size() && starts_with_operator(words[w + 1])) {
      joined.assign(word).append(words[++w]);
      if (ends_with_operator(joined) && w + 1 < words.size()) joined.append(words[++w]);
      word = joined;
    } else if (ends_with_operator(word) && w + 1 < words.size()) {
      joined.assign(word).append(words[++w]);
      word = joined;
    }
    auto filter = read_word_filter(word);
    if (!filter) {
      plain.emplace_back(word);
      continue;
    }
    // The first word that starts like a comparison but does not read as one fails the whole
    // keyword.
    if (!*filter) return std::unexpected(filter->error());
    out.filters.push_back(std::move(**filter));
  }
  // With no filters the keyword is kept byte for byte. Otherwise the ordinary words are rejoined
  // with single spaces, and the spacing of the keyword is lost.
  if (out.filters.empty()) {
    out.rest = std::string(keyword);
    return out;
  }
  for (const auto& w : plain) {
    if (!out.rest.empty()) out.rest += ' ';
    out.rest.append(w);
  }
  return out;
}

std::optional<std::string> unknown_word(const ParameterFilter& filter, const std::vector<std::string>& known) {
  // An empty `known` list gives no message, and neither does a filter without a parameter. Numeric
  // filters have no words, so the loop finds nothing.
  if (known.empty() || !filter.param) return std::nullopt;
  for (const auto& word : filter.words) {
    if (std::find(known.begin(), known.end(), word) != known.end()) continue;
    auto shown = [&](const std::string& w) {
      return parameter_json(ParameterValue{*filter.param, 0, w}).get<std::string>();
    };
    // Classes by name, then coefficients in ppm by size: "C0G, X5R, X7R, 25ppm, 100ppm".
    auto ppm = [](const std::string& w) { return w.ends_with("ppm") ? std::strtol(w.c_str(), nullptr, 10) : -1L; };
    std::vector<std::string> ordered = known;
    std::stable_sort(ordered.begin(), ordered.end(), [&](const std::string& a, const std::string& b) {
      return std::pair(ppm(a), a) < std::pair(ppm(b), b);
    });
    std::string list;
    for (const auto& k : ordered) list += (list.empty() ? "" : ", ") + shown(k);
    // Only the first unknown word is reported, with every known value in the shown spelling.
    return quoted(std::string_view(filter.text)) + ": no part has " + std::string(parameter_info(*filter.param).name) +
           " " + shown(word) + " (known: " + list + ")";
  }
  return std::nullopt;
}

util::Json filter_json(const ParameterFilter& filter) {
  util::Json out{
      {"filter", filter.text},
      {"parameter", filter.param ? std::string(parameter_info(*filter.param).name) : std::string("by category")}};
  if (!filter.words.empty()) {
    out["values"] = filter.words;
    return out;
  }
  out["unit"] = std::string(unit_symbol(filter.unit));
  // An open end is null rather than absent; the exclusive flags appear only when true.
  out["min"] = filter.low ? util::Json(*filter.low) : util::Json(nullptr);
  out["max"] = filter.high ? util::Json(*filter.high) : util::Json(nullptr);
  if (filter.low && !filter.low_inclusive) out["min_exclusive"] = true;
  if (filter.high && !filter.high_inclusive) out["max_exclusive"] = true;
  return out;
}

}  // namespace derevu::catalogue
