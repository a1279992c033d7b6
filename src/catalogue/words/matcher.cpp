#include "catalogue/words/matcher.hpp"

#include <algorithm>
#include <limits>

namespace derevu::catalogue {

namespace {

// Ids are 32-bit in the index; a bound past them (no bound at all) is their largest.
std::uint32_t id32(std::int64_t id) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(id, 0, std::numeric_limits<std::uint32_t>::max()));
}

// A handful covers a search (its prefix, words and comparisons) and the probes of alternatives.
constexpr std::size_t kept_expressions = 4;

}  // namespace

std::expected<QueryMatches*, std::string> WordMatcher::matches_of(const std::string& expression) {
  for (auto it = recent_.begin(); it != recent_.end(); ++it) {
    if (it->first == expression) {
      recent_.splice(recent_.begin(), recent_, it);
      return &recent_.front().second;
    }
  }
  auto query = parse_match_expression(expression);
  if (!query) return std::unexpected(query.error());
  recent_.emplace_front(expression, QueryMatches(index_, std::move(*query)));
  if (recent_.size() > kept_expressions) recent_.pop_back();
  return &recent_.front().second;
}

std::expected<std::vector<std::int64_t>, std::string> WordMatcher::ids(const std::string& expression,
                                                                       std::int64_t after, std::int64_t last,
                                                                       std::int64_t n) {
  if (n <= 0 || last <= after) return std::vector<std::int64_t>{};
  auto found = matches_of(expression);
  if (!found) return std::unexpected(found.error());
  auto ids = (*found)->first(static_cast<std::size_t>(n), id32(after), id32(last));
  return std::vector<std::int64_t>(ids.begin(), ids.end());
}

std::expected<std::uint64_t, std::string> WordMatcher::count(const std::string& expression, std::int64_t last,
                                                             std::uint64_t cap) {
  if (last <= 0) return 0;
  auto found = matches_of(expression);
  if (!found) return std::unexpected(found.error());
  return (*found)->count(id32(last), cap);
}

std::expected<bool, std::string> WordMatcher::has(const std::string& expression, std::int64_t id) {
  if (id <= 0 || id > std::numeric_limits<std::uint32_t>::max()) return false;
  // Each word's entry is asked about the one id: no set is built.
  auto query = parse_match_expression(expression);
  if (!query) return std::unexpected(query.error());
  return matches(index_, *query, static_cast<std::uint32_t>(id));
}

}  // namespace derevu::catalogue
