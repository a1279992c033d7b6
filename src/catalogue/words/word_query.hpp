#pragma once
// A search over the word index: a tree of words, word beginnings, and their intersections, unions
// and differences, evaluated to the set of matching part ids at once. Because ids are stock ranks,
// the best-stocked N matches are the set's first N members and the exact count is its size.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/words/id_set.hpp"
#include "catalogue/words/word_index.hpp"

namespace derevu::catalogue {

struct WordQuery {
  enum class Kind {
    Word,       ///< parts holding `word`
    Beginning,  ///< parts holding any word that begins with `word`
    All,        ///< parts matching every one of `parts`
    Any,        ///< parts matching at least one of `parts`
    Except,     ///< parts matching `parts[0]` but not `parts[1]`
  };
  Kind kind = Kind::Word;
  std::string word;
  std::vector<WordQuery> parts;

  bool operator==(const WordQuery&) const = default;
};

/// Reads a full-text match expression of the shapes the query planner writes: quoted words,
/// `"word"*`, `AND`, `OR`, `NOT` and parentheses, with the full-text engine's precedence (NOT binds
/// tightest, then AND, then OR; each from the left). Fails on anything else.
std::expected<WordQuery, std::string> parse_match_expression(std::string_view expression);

/// What the dictionary says about the parts of one query, looked up once for all the windows it is
/// evaluated in (keyed by the part's address in the query): each word's entry, the entries of each
/// beginning's words, and each part's estimated count.
struct QueryWords {
  std::unordered_map<const WordQuery*, Posting> words;
  std::unordered_map<const WordQuery*, std::vector<Posting>> beginnings;
  std::unordered_map<const WordQuery*, std::uint64_t> estimates;
};

/// The ids of the parts matching `query` among the ids from `first` to `last`. An intersection is
/// evaluated from its smallest part on, each further part only within what is left, so that a
/// union of many large words (a range's bucket words, Basic or Preferred) after a rarer word costs
/// what their common ids cost, not what the words hold.
IdSet evaluate(const WordIndex& index, const WordQuery& query, std::uint32_t first = 1, std::uint32_t last = UINT32_MAX,
               QueryWords* known = nullptr);

/// The matches of one query, evaluated as far as they are asked for: in windows of ids from the
/// best-stocked on (one chunk of 2^16 ids, then two, four...), so that the first N matches and a
/// count up to a cap cost what the first windows cost, however many parts match in all.
class QueryMatches {
 public:
  QueryMatches(const WordIndex& index, WordQuery query);
  /// (What is known of the words is keyed by the addresses of the query's parts: a move starts
  /// afresh.)
  QueryMatches(QueryMatches&& other) noexcept
      : index_(other.index_), query_(std::move(other.query_)), found_(std::move(other.found_)), done_(other.done_) {}
  /// At most `n` matches greater than `after` and not greater than `last`, ascending.
  std::vector<std::uint32_t> first(std::size_t n, std::uint32_t after, std::uint32_t last);
  /// The number of matches up to `last` when it is at most `cap`; otherwise some number above
  /// `cap` (UINT64_MAX: always the exact number, evaluating every window).
  std::uint64_t count(std::uint32_t last, std::uint64_t cap);

 private:
  // Evaluates the next window; false when every id has been.
  bool extend();

  const WordIndex& index_;
  WordQuery query_;
  QueryWords words_;
  IdSet found_;             // the matches up to `done_`
  std::uint64_t done_ = 0;  // ids up to this one have been evaluated
};

/// An upper bound of the number of parts matching `query`, read from the dictionary alone.
std::uint64_t estimate(const WordIndex& index, const WordQuery& query);

/// Whether the part `id` matches `query`: each word's entry asked for the one id, without building
/// any set (a filter checked against a part found by its number).
bool matches(const WordIndex& index, const WordQuery& query, std::uint32_t id);

}  // namespace derevu::catalogue
