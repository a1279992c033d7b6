// A search keyword and a category name as the catalogue takes them: cleaned, split into words and
// values, planned into full-text match expressions, and the category resolved against a small
// table. The match expressions must never carry anything of the query language but quoted words.
// The comparisons of the keyword are read too: a refusal must begin with the word refused, quoted,
// as the keyword spells it (its spaces aside: "100nF >= 25V" is read as one word), and a filter read
// must hold a range that is not upside down.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/search/filters.hpp"
#include "catalogue/search/query_plan.hpp"
#include "catalogue/text.hpp"
#include "util/json.hpp"

using namespace derevu::catalogue;

namespace {

// Whether `refusal` begins with a quoted word that `squashed` (the keyword without its spaces) holds.
bool names_a_word(const std::string& refusal, const std::string& squashed) {
  if (refusal.empty() || refusal.front() != '"') return false;
  for (std::size_t end = refusal.find("\": ", 1); end != std::string::npos; end = refusal.find("\": ", end + 1)) {
    if (end > 1 && squashed.find(refusal.substr(1, end - 1)) != std::string::npos) return true;
  }
  return false;
}

void check_filters(std::string_view keyword) {
  std::string squashed;
  for (char c : keyword) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') squashed += c;
  }
  const auto read = parse_keyword_filters(keyword);
  if (!read) {
    if (!names_a_word(read.error(), squashed)) __builtin_trap();
    return;
  }
  static const std::vector<std::string> known = {"c0g", "x5r", "x7r", "100ppm"};
  for (const auto& filter : read->filters) {
    if (filter.text.empty() || squashed.find(filter.text) == std::string::npos) __builtin_trap();
    if (filter.low && filter.high && *filter.low > *filter.high) __builtin_trap();
    if (auto refusal = unknown_word(filter, known); refusal && !names_a_word(*refusal, squashed)) __builtin_trap();
    (void)filter.accepts(1.0);
    (void)derevu::util::compact_json(filter_json(filter));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first line is the keyword, the rest a category name.
  const std::size_t nl = text.find('\n');
  const std::string_view keyword = text.substr(0, nl);
  const std::string_view category = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);

  (void)clean_text(keyword);
  std::string words;
  index_words(keyword, words);
  (void)parse_value(keyword);
  (void)parse_part_number(keyword);
  const std::string key = mpn_key(keyword);
  (void)mpn_prefixes(key);
  (void)prefix_end(key);
  const auto terms = query_terms(keyword);
  for (const auto& term : terms) {
    for (const auto& word : term) {
      for (char c : word) {
        // Quotes, stars, brackets and the like would be the query language's syntax.
        if (c == '"' || c == '*' || c == '(' || c == ')' || c == ':' || c == '^' || c == '\0') __builtin_trap();
      }
    }
  }
  static const std::vector<CategoryEntry> table = {{1, 1, "Resistors", "Chip Resistor - Surface Mount"},
                                                   {2, 1, "Resistors", "Through Hole Resistors"},
                                                   {3, 3, "Capacitors", "Multilayer Ceramic Capacitors MLCC - SMD/SMT"},
                                                   {4, 4, "Power Management ICs", "LDO"}};
  const CategoryFilter filter = resolve_category(table, category, std::string(keyword.substr(0, 8)));
  (void)match_expression(terms, nullptr);
  (void)match_expression(terms, &filter);
  (void)plan_search(keyword, nullptr);
  (void)plan_search(keyword, &filter);
  (void)mpn_prefix_expression(key, &filter);
  check_filters(keyword);
  return 0;
}
