#pragma once
// The actions of the backend protocol as data: their names, the members each takes, the limits and
// the names of the values a member may hold. Every module that builds, relays or reads a request
// takes them from here. Pure.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "pricing/pricing.hpp"

namespace derevu::protocol {

/// Every operation a request may name in its member `action`.
enum class Action { Search, CategorySearch, List, Categories, Part, Alternatives, Health };

/// The action's name on the wire ("search", "category_search", ...).
std::string_view action_name(Action action);

/// The action named `name` (exact text), or nothing.
std::optional<Action> action_named(std::string_view name);

/// Every action's name, in the order of `Action`, as an error text lists them: "search,
/// category_search, list, categories, part, alternatives or health".
std::string action_names_text();

/// The members `action` takes besides `action` itself: what a relay copies from the request it was
/// given, and what the backend reads.
std::span<const std::string_view> action_members(Action action);

/// Results per answer when the request names no limit, and the most an answer holds (a larger
/// limit is cut to it).
inline constexpr std::uint32_t default_limit = 10;
inline constexpr std::uint32_t max_limit = 100;

/// The largest quantity a request may price.
inline constexpr std::uint64_t max_quantity = 1'000'000'000;

/// The longest keyword, category or part number a request may carry, in bytes.
inline constexpr std::size_t max_text_bytes = 256;

/// How an answer is ordered (`sort`): most stock first, or cheapest total at the quantity first.
enum class Sort { Stock, Price };

/// "stock" or "price".
std::string_view sort_name(Sort sort);

/// The order named `name` (exact text), or nothing.
std::optional<Sort> sort_named(std::string_view name);

/// A set of library types (`libraryTypes`), written on the wire in the order Basic, Preferred,
/// Extended.
using LibraryTypes = std::set<pricing::LibraryType>;

/// The types without a loading fee: what `--basic` and `basicOnly` ask for.
LibraryTypes basic_and_preferred();

/// The library type a `libraryTypes` item names: "Basic", "Preferred" or "Extended", any case,
/// blanks around ignored. Nothing for anything else (unlike `pricing::parse_library_type`, which
/// reads any text as some type).
std::optional<pricing::LibraryType> library_type_named(std::string_view name);

}  // namespace derevu::protocol
