#pragma once
// How a request becomes full-text queries: pure functions from the request and the category table
// to match expressions, so the query language never sees user text (only words built by
// `query_terms`, which hold letters and digits alone, each in quotes).
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/search/store.hpp"
#include "catalogue/text.hpp"

namespace derevu::catalogue {

/// The categories a request names, as the index's category words (`top_category_mark` + id for a
/// whole first-level category, `category_mark` + id for one second-level category) and as the
/// category ids covered.
struct CategoryFilter {
  std::vector<std::string> tokens;  ///< empty: nothing matches
  std::set<std::int64_t> ids;       ///< category-table ids covered
};

/// Resolves a category name: a first-level name (letter case ignored) with an optional
/// subcategory under it; else a second-level name; else every category whose first- or
/// second-level name contains the text. An empty subcategory counts as none.
CategoryFilter resolve_category(const std::vector<CategoryEntry>& table, std::string_view category,
                                const std::optional<std::string>& subcategory);

/// The expression matching parts that hold any of `words` (index words made by this module or by
/// `exact_word`, never user text): `("a" OR "b")`; `()` for none.
std::string any_word(const std::vector<std::string>& words);

/// The expression matching parts that satisfy every term (as a word, or as the beginning of the
/// part's manufacturer part number) and, when `filter` is given, lie in one of its categories. Empty when there is
/// nothing to match (no terms and no filter). Beside other words, part-number beginnings work too: a short word
/// ("lm317") also matches the indexed part-number prefixes, and a longer one where a letter is followed by a digit
/// ("stm32f103") matches as the beginning of a word ("stm32f103c8t6"). Numbers and values ("0603", "100nf") match only
/// as themselves.
///
/// `expand`, when given, lists the index's words that begin with a word matched as a beginning
/// (nullopt: too many, or unknown); a short list is asked for word by word instead of as a prefix,
/// which matches the same parts (FTS5 reads every entry of a prefix's words before it returns the
/// first row, but reads words lazily, in id order, as far as the query needs).
using PrefixWords = std::function<std::optional<std::vector<std::string>>(std::string_view prefix)>;
std::string match_expression(const std::vector<QueryTerm>& terms, const CategoryFilter* filter,
                             const PrefixWords* expand = nullptr);

/// The expression matching parts whose manufacturer part number starts with `key` (an `mpn_key`),
/// within `filter` when given.
std::string mpn_prefix_expression(std::string_view key, const CategoryFilter* filter);

/// The first key after every key that starts with `prefix` (its last character raised by one).
std::string prefix_end(std::string_view prefix);

/// The steps of one search, in answer order.
struct SearchPlan {
  std::optional<std::int64_t> part_number;  ///< the keyword read as a JLCPCB part number
  std::string exact_mpn;                    ///< `mpn_key` of the whole keyword (empty: skip)
  /// Manufacturer-part-number prefix, short form: the index query for a key of up to
  /// `indexed_prefix_length` characters (empty: skip).
  std::string prefix_match;
  /// Manufacturer-part-number prefix, long form: a key longer than that (empty: skip), looked up as
  /// the key range [long_prefix, prefix_end(long_prefix)); when that range is large, walked through
  /// `long_prefix_match`, the index query for its first `indexed_prefix_length` characters.
  std::string long_prefix;
  std::string long_prefix_match;
  std::string words_match;  ///< all-words query (empty: no words in the keyword)
};

/// Plans a search for `keyword` within `filter` (null: anywhere). The prefix step runs only for a
/// keyword of one chunk with at least two letters or digits.
SearchPlan plan_search(std::string_view keyword, const CategoryFilter* filter, const PrefixWords* expand = nullptr);

}  // namespace derevu::catalogue
