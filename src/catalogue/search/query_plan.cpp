/*
 * Builds FTS5 match expressions from query terms and category names. plan_search is the entry
 * point: it reads a part number and an exact key from the keyword and, for a one-chunk keyword,
 * picks a short or long manufacturer-part-number prefix step. It then builds the all-words query
 * through match_expression, which joins one word_clause per term with AND and appends the category
 * clause. resolve_category produces the CategoryFilter those clauses use; an empty token list
 * there empties every step of the plan.
 */
#include "catalogue/search/query_plan.hpp"

#include <algorithm>

#include "util/strings.hpp"

namespace derevu::catalogue {

namespace {

// A number, or a value in its canonical spelling ("0603", "100nf", "3p6kohm"): a whole word, never
// the beginning of a part number.
bool value_shaped(std::string_view word) {
  // Reads digits, then optionally "p" and more digits, then trailing lowercase letters; the word
  // counts only if that consumes all of it. "3p6kohm" reads 3, p6, kohm and passes; "lm317" fails
  // at its first character; "0603x1" stops at the final 1.
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t from = i;
    while (i < word.size() && word[i] >= '0' && word[i] <= '9') ++i;
    return i > from;
  };
  if (!digits()) return false;
  if (i + 1 < word.size() && word[i] == 'p' && word[i + 1] >= '0' && word[i + 1] <= '9') {
    ++i;
    digits();
  }
  while (i < word.size() && word[i] >= 'a' && word[i] <= 'z') ++i;
  return i == word.size();
}

// A long word where a letter is followed by a digit ("stm32f103") reads as a part-number prefix.
bool matches_as_prefix(std::string_view word) {
  // A word no longer than indexed_prefix_length is already covered by the indexed prefix words
  // added in word_clause, so only longer words are matched as a wildcard prefix here.
  if (word.size() <= indexed_prefix_length || value_shaped(word)) return false;
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (word[i] >= '0' && word[i] <= '9' && word[i - 1] >= 'a' && word[i - 1] <= 'z') return true;
  }
  return false;
}

// One word of a query: the word itself, or the beginning of a manufacturer part number (a short
// word through the indexed prefixes, a long one of letters and digits as a prefix of a word).
std::string word_clause(const std::vector<std::string>& alternatives, const PrefixWords* expand) {
  std::vector<std::string> parts;
  for (const auto& w : alternatives) {
    if (matches_as_prefix(w)) {
      std::optional<std::vector<std::string>> words;
      // A non-empty expansion replaces the wildcard with one quoted word per index entry; nullopt
      // or an empty list falls back to the "w"* prefix form.
      if (expand != nullptr && *expand) words = (*expand)(w);
      if (words && !words->empty()) {
        for (const auto& one : *words) parts.push_back("\"" + one + "\"");
      } else {
        parts.push_back("\"" + w + "\"*");
      }
    } else {
      parts.push_back("\"" + w + "\"");
      // A short word that is not a number or value is also tried as its prefix_mark word, so
      // "lm317" matches parts whose part number begins with it as well as parts that hold the
      // word.
      if (w.size() <= indexed_prefix_length && !value_shaped(w)) {
        parts.push_back("\"" + std::string(prefix_mark) + w + "\"");
      }
    }
  }
  std::string out = "(";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i > 0 ? " OR " : "") + parts[i];
  return out + ")";
}

std::string category_clause(const CategoryFilter& filter) { return any_word(filter.tokens); }

}  // namespace

std::string any_word(const std::vector<std::string>& words) {
  std::string out = "(";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += " OR ";
    out += "\"" + words[i] + "\"";
  }
  return out + ")";
}

CategoryFilter resolve_category(const std::vector<CategoryEntry>& table, std::string_view category,
                                const std::optional<std::string>& subcategory) {
  CategoryFilter filter;
  std::string wanted = util::lower_ascii(util::trim(category));
  std::string sub = subcategory ? util::lower_ascii(util::trim(*subcategory)) : std::string();
  if (wanted.empty()) return filter;

  std::vector<const CategoryEntry*> top_rows;
  for (const auto& row : table) {
    if (util::lower_ascii(row.category) == wanted) top_rows.push_back(&row);
  }
  if (!top_rows.empty()) {
    if (sub.empty()) {
      // With no subcategory, each matched first-level category contributes its top-level token
      // once, deduplicated by top_id, while ids collects every second-level row under it.
      std::set<std::int64_t> tops;
      for (const auto* row : top_rows) {
        filter.ids.insert(row->id);
        if (tops.insert(row->top_id).second) {
          filter.tokens.push_back(std::string(top_category_mark) + std::to_string(row->top_id));
        }
      }
      return filter;
    }
    // Pass 0 keeps exact subcategory names; pass 1 runs only when pass 0 found nothing, and keeps
    // names that contain the text.
    for (int pass = 0; pass < 2 && filter.ids.empty(); ++pass) {
      for (const auto* row : top_rows) {
        std::string name = util::lower_ascii(row->subcategory);
        if (pass == 0 ? name == sub : name.find(sub) != std::string::npos) {
          filter.tokens.push_back(std::string(category_mark) + std::to_string(row->id));
          filter.ids.insert(row->id);
        }
      }
    }
    return filter;
  }
  for (const auto& row : table) {
    if (util::lower_ascii(row.subcategory) == wanted) {
      filter.tokens.push_back(std::string(category_mark) + std::to_string(row.id));
      filter.ids.insert(row.id);
    }
  }
  if (!filter.ids.empty()) return filter;
  for (const auto& row : table) {
    if (util::lower_ascii(row.category).find(wanted) != std::string::npos ||
        util::lower_ascii(row.subcategory).find(wanted) != std::string::npos) {
      filter.tokens.push_back(std::string(category_mark) + std::to_string(row.id));
      filter.ids.insert(row.id);
    }
  }
  return filter;
}

std::string match_expression(const std::vector<QueryTerm>& terms, const CategoryFilter* filter,
                             const PrefixWords* expand) {
  std::string words;
  for (const auto& term : terms) {
    if (term.empty()) continue;
    if (!words.empty()) words += " AND ";
    words += word_clause(term, expand);
  }
  std::string out;
  if (!words.empty()) out = words;
  if (filter != nullptr) {
    if (filter->tokens.empty()) return {};
    out = out.empty() ? category_clause(*filter) : out + " AND " + category_clause(*filter);
  }
  return out;
}

std::string mpn_prefix_expression(std::string_view key, const CategoryFilter* filter) {
  if (key.size() < 2) return {};
  std::string out = "\"" + std::string(prefix_mark) + std::string(key) + "\"";
  if (filter != nullptr) {
    if (filter->tokens.empty()) return {};
    out += " AND " + category_clause(*filter);
  }
  return out;
}

std::string prefix_end(std::string_view prefix) {
  std::string end(prefix);
  // Raising the last byte gives the exclusive end of a key range: "abc" becomes "abd", so [abc,
  // abd) holds exactly the keys that start with "abc".
  if (!end.empty()) end.back() = static_cast<char>(end.back() + 1);
  return end;
}

SearchPlan plan_search(std::string_view keyword, const CategoryFilter* filter, const PrefixWords* expand) {
  SearchPlan plan;
  plan.part_number = parse_part_number(keyword);
  plan.exact_mpn = mpn_key(keyword);
  auto terms = query_terms(keyword);
  // Very long keywords are cut to their first words; each word narrows the match anyway.
  if (terms.size() > 16) terms.resize(16);
  std::string kept(util::trim(keyword));
  bool one_chunk = kept.find_first_of(" \t") == std::string::npos;
  // A single chunk with a key longer than indexed_prefix_length gets a key range plus an index
  // query on its first indexed_prefix_length characters. If the filter empties that query,
  // long_prefix is cleared so the step is skipped. A shorter chunk queries the indexed prefix
  // directly; keys under two characters give no query.
  if (one_chunk && plan.exact_mpn.size() > indexed_prefix_length) {
    plan.long_prefix = plan.exact_mpn;
    plan.long_prefix_match = mpn_prefix_expression(plan.exact_mpn.substr(0, indexed_prefix_length), filter);
    if (plan.long_prefix_match.empty()) plan.long_prefix.clear();
  } else if (one_chunk) {
    plan.prefix_match = mpn_prefix_expression(plan.exact_mpn, filter);
  }
  plan.words_match = match_expression(terms, filter, expand);
  if (filter != nullptr && filter->tokens.empty()) {
    plan.part_number.reset();
    plan.exact_mpn.clear();
  }
  return plan;
}

}  // namespace derevu::catalogue
