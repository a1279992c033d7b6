#pragma once
// What the store asks of the word index for one request: the matches of a match expression (as
// the query planner writes it) best-stocked first, their number up to a cap, and whether one part
// matches. A request often asks for the same expression's ids and then its count: the evaluation is
// kept between the two, until `forget`.
#include <cstdint>
#include <expected>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/words/word_index.hpp"
#include "catalogue/words/word_query.hpp"

namespace derevu::catalogue {

class WordMatcher {
 public:
  /// Answers from `index`, which must outlive the matcher.
  explicit WordMatcher(const WordIndex& index) : index_(index) {}

  const WordIndex& index() const { return index_; }

  /// At most `n` ids of the parts matching `expression` in (after, last], ascending. Fails with the
  /// parser's text on an expression it cannot read.
  std::expected<std::vector<std::int64_t>, std::string> ids(const std::string& expression, std::int64_t after,
                                                            std::int64_t last, std::int64_t n);
  /// The number of parts up to `last` matching `expression` when it is at most `cap`; otherwise
  /// some number above `cap` (counting stopped there).
  std::expected<std::uint64_t, std::string> count(const std::string& expression, std::int64_t last, std::uint64_t cap);
  /// Whether the part `id` matches `expression`.
  std::expected<bool, std::string> has(const std::string& expression, std::int64_t id);
  /// Drops what was evaluated (between requests: a broad query's matches may be large).
  void forget() { recent_.clear(); }

 private:
  std::expected<QueryMatches*, std::string> matches_of(const std::string& expression);

  const WordIndex& index_;
  // The last few expressions evaluated, the most recent first.
  std::list<std::pair<std::string, QueryMatches>> recent_;
};

}  // namespace derevu::catalogue
