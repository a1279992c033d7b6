#pragma once
// Telling a mistyped category from an empty one: the backend answers a list of a category it does
// not know with no parts, as it answers a category with nothing in stock. These read the
// backend's categories answer and name the nearest names when the one asked for names nothing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace derevu::mcp {

/// One category of the catalogue and the names of its subcategories.
struct CategoryNames {
  std::string name;
  std::vector<std::string> subcategories;
};

/// The categories of a categories answer ({"categories": [{"name", "subcategories": [{"name"}]}]});
/// empty for an answer of another form.
std::vector<CategoryNames> category_names(const util::Json& answer);

/// Up to `count` of `names`, nearest to `wanted` first by edit distance with letter case ignored
/// (to the whole name, or one more than to its beginning of the same length); names equally near
/// keep the order given.
std::vector<std::string> closest_names(std::string_view wanted, const std::vector<std::string>& names,
                                       std::size_t count = 3);

/// The text of the tool error for an empty answer to a list or category search of `category` (and
/// `subcategory`): when the category is neither a category nor a subcategory, nor part of one
/// (letter case and surrounding blanks ignored, as the backend matches), it names the closest
/// categories; when it is a category whose subcategories hold no `subcategory`, the closest of
/// them. Nothing when the names are known (the answer is truly empty) or `table` is empty.
std::optional<std::string> unknown_category_text(std::string_view category, std::optional<std::string_view> subcategory,
                                                 const std::vector<CategoryNames>& table);

}  // namespace derevu::mcp
