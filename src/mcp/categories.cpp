/*
 * Reads a categories JSON answer into CategoryNames entries, skipping any entry that is not of the
 * expected form. It decides whether a category or subcategory name matches anything, comparing
 * names with surrounding blanks trimmed and letter case ignored. When nothing matches, it builds
 * the error text, ranking the names by edit distance to suggest the nearest ones.
 */
#include "mcp/categories.hpp"

#include <algorithm>

#include "util/strings.hpp"

namespace derevu::mcp {

namespace {

// Trims Unicode blanks, then lowercases ASCII, so " Resistors " and "resistors" fold to the same
// key.
std::string folded(std::string_view text) { return util::lower_ascii(util::trim_unicode_space(text)); }

// wanted must already be folded. The name is only lowercased, and wanted only has to appear
// somewhere inside it.
bool matches(const std::string& wanted, std::string_view name) {
  return util::lower_ascii(name).find(wanted) != std::string::npos;
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out;
  // Gives "\"a\", \"b\""; names are written without escaping.
  for (const auto& n : names) out += (out.empty() ? "\"" : ", \"") + n + "\"";
  return out;
}

}  // namespace

std::vector<CategoryNames> category_names(const util::Json& answer) {
  std::vector<CategoryNames> out;
  // Any other shape of answer gives an empty list, and unknown_category_text treats an empty list
  // as "cannot tell".
  if (!answer.is_object() || !answer.contains("categories") || !answer["categories"].is_array()) return out;
  for (const auto& c : answer["categories"]) {
    if (!c.is_object() || !c.contains("name") || !c["name"].is_string()) continue;
    CategoryNames entry{c["name"].get<std::string>(), {}};
    if (auto subs = c.find("subcategories"); subs != c.end() && subs->is_array()) {
      for (const auto& s : *subs) {
        if (s.is_object() && s.contains("name") && s["name"].is_string()) {
          entry.subcategories.push_back(s["name"].get<std::string>());
        }
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<std::string> closest_names(std::string_view wanted, const std::vector<std::string>& names,
                                       std::size_t count) {
  const std::string key = folded(wanted);
  std::vector<std::pair<std::size_t, std::size_t>> ranked;  // (distance, index)
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A name that begins with what was typed is near however long it goes on ("Chip Resistr").
    const std::string name = folded(names[i]);
    // Compares against the name's first key.size() bytes, plus one, so an exact match still ranks
    // ahead. For example, "chip resistr" against "chip resistor - smd" has a prefix distance of 1
    // ("chip resisto"), giving 2.
    const std::size_t to_start = util::edit_distance(key, std::string_view(name).substr(0, key.size())) + 1;
    ranked.emplace_back(std::min(util::edit_distance(key, name), to_start), i);
  }
  // stable_sort keeps equally near names in their given order.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < ranked.size() && out.size() < count; ++i) out.push_back(names[ranked[i].second]);
  return out;
}

std::optional<std::string> unknown_category_text(std::string_view category, std::optional<std::string_view> subcategory,
                                                 const std::vector<CategoryNames>& table) {
  // An empty table or a blank category gives no verdict.
  if (table.empty()) return std::nullopt;
  const std::string wanted = folded(category);
  if (wanted.empty()) return std::nullopt;
  const CategoryNames* exact = nullptr;
  bool known = false;
  for (const auto& c : table) {
    // If several categories fold to the same name, the last one is kept.
    if (folded(c.name) == wanted) exact = &c;
    // A category counts as known when its folded text appears inside any category or subcategory
    // name, so partial names are accepted.
    known = known || matches(wanted, c.name) ||
            std::any_of(c.subcategories.begin(), c.subcategories.end(),
                        [&](const std::string& s) { return matches(wanted, s); });
  }
  if (!known) {
    std::vector<std::string> names;
    for (const auto& c : table) names.push_back(c.name);
    return "Unknown category \"" + util::utf8_lossy(category) +
           "\". The closest: " + quoted_list(closest_names(category, names)) + " (the categories tool lists them all).";
  }
  // The subcategory is checked only under an exact category that has subcategories.
  if (exact == nullptr || !subcategory || exact->subcategories.empty()) return std::nullopt;
  const std::string sub = folded(*subcategory);
  if (sub.empty() || std::any_of(exact->subcategories.begin(), exact->subcategories.end(),
                                 [&](const std::string& s) { return matches(sub, s); })) {
    return std::nullopt;
  }
  return "Unknown subcategory \"" + util::utf8_lossy(*subcategory) + "\" of \"" + exact->name +
         "\". The closest: " + quoted_list(closest_names(*subcategory, exact->subcategories)) +
         " (the categories tool lists them all).";
}

}  // namespace derevu::mcp
