// A search keyword and a category name as the catalogue takes them: cleaned, split into words and
// values, planned into full-text match expressions, and the category resolved against a small
// table. The match expressions must never carry anything of the query language but quoted words.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/search/query_plan.hpp"
#include "catalogue/text.hpp"

using namespace derevu::catalogue;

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
  return 0;
}
