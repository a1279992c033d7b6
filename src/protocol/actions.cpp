/*
 * Maps each backend action to its wire name and the members it accepts through one constant table,
 * and reads sort orders and library types from their wire names. Every lookup scans that table in
 * row order, and `action_names_text` builds the error listing from the same rows, so a new row
 * changes names, members and that text together.
 */
#include "protocol/actions.hpp"

#include <array>

#include "util/strings.hpp"

namespace derevu::protocol {

namespace {

// One row per action; `members` views a static array, or is empty for an action that takes no
// members.
struct ActionRow {
  Action action;
  std::string_view name;
  std::span<const std::string_view> members;
};

// The members of each action. A member every query action takes (a new refinement) goes into each
// list that needs it; the relays and the readers follow.
constexpr std::string_view search_members[] = {"inStockOnly", "keyword", "libraryTypes", "limit", "quantity", "sort"};
constexpr std::string_view category_search_members[] = {"category", "inStockOnly", "keyword", "libraryTypes",
                                                        "limit",    "quantity",    "sort"};
constexpr std::string_view list_members[] = {"category", "inStockOnly", "libraryTypes", "limit",
                                             "quantity", "sort",        "subcategory"};
constexpr std::string_view part_members[] = {"partNumber", "quantity"};
constexpr std::string_view alternatives_members[] = {"inStockOnly", "libraryTypes", "limit",
                                                     "partNumber",  "quantity",     "sort"};

// Rows follow the order of `Action`, which is the order `action_names_text` lists them in.
constexpr std::array actions = {
    ActionRow{Action::Search, "search", search_members},
    ActionRow{Action::CategorySearch, "category_search", category_search_members},
    ActionRow{Action::List, "list", list_members},
    ActionRow{Action::Categories, "categories", {}},
    ActionRow{Action::Part, "part", part_members},
    ActionRow{Action::Alternatives, "alternatives", alternatives_members},
    ActionRow{Action::Health, "health", {}},
};

// Falls back to the first row (search) for an action without a row; every enumerator has one here,
// so the fallback is not reached.
const ActionRow& row_of(Action action) {
  for (const auto& row : actions) {
    if (row.action == action) return row;
  }
  return actions.front();
}

}  // namespace

std::string_view action_name(Action action) { return row_of(action).name; }

std::optional<Action> action_named(std::string_view name) {
  for (const auto& row : actions) {
    if (row.name == name) return row.action;
  }
  return std::nullopt;
}

std::string action_names_text() {
  std::string text;
  for (std::size_t i = 0; i < actions.size(); ++i) {
    // A comma goes before each name except the last, which gets " or ": names a, b, c give "a, b
    // or c", and a single row gives its name alone.
    if (i > 0) text += i + 1 == actions.size() ? " or " : ", ";
    text += actions[i].name;
  }
  return text;
}

std::span<const std::string_view> action_members(Action action) { return row_of(action).members; }

std::string_view sort_name(Sort sort) { return sort == Sort::Price ? "price" : "stock"; }

// Exact, case-sensitive text: "Price" yields nothing.
std::optional<Sort> sort_named(std::string_view name) {
  if (name == "stock") return Sort::Stock;
  if (name == "price") return Sort::Price;
  return std::nullopt;
}

LibraryTypes basic_and_preferred() { return {pricing::LibraryType::Basic, pricing::LibraryType::Preferred}; }

std::optional<pricing::LibraryType> library_type_named(std::string_view name) {
  // Trims Unicode blanks and lowercases ASCII, so " EXTENDED " gives Extended; "base" is not
  // accepted here.
  const std::string key = util::lower_ascii(util::trim_unicode_space(name));
  if (key == "basic") return pricing::LibraryType::Basic;
  if (key == "preferred") return pricing::LibraryType::Preferred;
  if (key == "extended") return pricing::LibraryType::Extended;
  return std::nullopt;
}

}  // namespace derevu::protocol
