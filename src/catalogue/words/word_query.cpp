/*
 * Parses match expressions into `WordQuery` trees and finds the part ids they match in a
 * `WordIndex`. `Parser` reads one token ahead into `token_` through `advance`, and its levels
 * `any`, `all`, `except` and `primary` give OR the loosest binding, then AND, with NOT binding
 * tightest. `Evaluator` walks a tree over an optional id window, orders AND operands by estimated
 * size, and caches lookups and estimates in a `QueryWords` keyed by the address of each query
 * node. `QueryMatches` evaluates window after growing window, so `first` and `count` stop reading
 * once they have enough. `estimate` and `matches` query the index directly, without any cache.
 */
#include "catalogue/words/word_query.hpp"

#include <algorithm>

namespace derevu::catalogue {

namespace {

// `kind` defaults to End, so the token reset by `advance` at the end of the text reads as End.
struct Token {
  enum class Kind { Open, Close, Text, And, Or, Not, End } kind = Kind::End;
  std::string text;
  bool beginning = false;  // a quoted word followed by `*`
};

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // The first token is read before any level runs, and every level leaves the next unread token in
  // `token_`. A leftover token fails here: for `"a")`, `any` returns the word a with Close still
  // pending, which gives "unexpected text".
  std::expected<WordQuery, std::string> parse() {
    if (auto ok = advance(); !ok) return std::unexpected(ok.error());
    auto query = any();
    if (!query) return query;
    if (token_.kind != Token::Kind::End) return fail("unexpected text");
    return query;
  }

 private:
  // `at_` is the byte offset where reading stopped, counted from 0.
  std::unexpected<std::string> fail(std::string_view why) const {
    return std::unexpected("match expression at " + std::to_string(at_) + ": " + std::string(why));
  }

  // Only spaces are skipped, so a tab is read as part of an unquoted word and fails.
  std::expected<void, std::string> advance() {
    while (at_ < text_.size() && text_[at_] == ' ') ++at_;
    token_ = {};
    if (at_ == text_.size()) return {};
    char c = text_[at_];
    if (c == '(' || c == ')') {
      token_.kind = c == '(' ? Token::Kind::Open : Token::Kind::Close;
      ++at_;
      return {};
    }
    if (c == '"') {
      // A quoted word; a doubled quote stands for one.
      ++at_;
      while (true) {
        if (at_ >= text_.size()) return fail("unterminated quote");
        if (text_[at_] == '"') {
          // For `"say ""hi"""` the token text is `say "hi"`: each doubled quote adds one quote,
          // and the lone final quote closes the token.
          if (at_ + 1 < text_.size() && text_[at_ + 1] == '"') {
            token_.text.push_back('"');
            at_ += 2;
            continue;
          }
          ++at_;
          break;
        }
        token_.text.push_back(text_[at_++]);
      }
      token_.kind = Token::Kind::Text;
      // The `*` must follow the closing quote directly; after a space it would be read as an
      // unquoted word and fail.
      if (at_ < text_.size() && text_[at_] == '*') {
        token_.beginning = true;
        ++at_;
      }
      return {};
    }
    // Unquoted text runs to a space or a parenthesis and must be exactly AND, OR or NOT. The match
    // is case-sensitive, so `and` fails.
    std::size_t from = at_;
    while (at_ < text_.size() && text_[at_] != ' ' && text_[at_] != '(' && text_[at_] != ')') ++at_;
    std::string_view word = text_.substr(from, at_ - from);
    if (word == "AND")
      token_.kind = Token::Kind::And;
    else if (word == "OR")
      token_.kind = Token::Kind::Or;
    else if (word == "NOT")
      token_.kind = Token::Kind::Not;
    else
      return fail("unquoted word");
    return {};
  }

  // Flattens one level on each side: joining Any(a, b) with c gives Any(a, b, c). A side of
  // another kind becomes a single part.
  static WordQuery join(WordQuery::Kind kind, WordQuery left, WordQuery right) {
    WordQuery out;
    out.kind = kind;
    for (auto* side : {&left, &right}) {
      if (side->kind == kind) {
        for (auto& p : side->parts) out.parts.push_back(std::move(p));
      } else {
        out.parts.push_back(std::move(*side));
      }
    }
    return out;
  }

  // Each level: its operands joined by its operator, from the left.
  using Level = std::expected<WordQuery, std::string> (Parser::*)();
  // Folds from the left. Except is never flattened, because evaluation reads only its `parts[0]`
  // and `parts[1]`: `a NOT b NOT c` becomes Except(Except(a, b), c).
  std::expected<WordQuery, std::string> chain(Token::Kind op, WordQuery::Kind kind, Level operand) {
    auto left = (this->*operand)();
    if (!left) return left;
    while (token_.kind == op) {
      if (auto ok = advance(); !ok) return std::unexpected(ok.error());
      auto right = (this->*operand)();
      if (!right) return right;
      if (kind == WordQuery::Kind::Except) {
        WordQuery out;
        out.kind = kind;
        out.parts.push_back(std::move(*left));
        out.parts.push_back(std::move(*right));
        left = std::move(out);
      } else {
        left = join(kind, std::move(*left), std::move(*right));
      }
    }
    return left;
  }

  std::expected<WordQuery, std::string> any() { return chain(Token::Kind::Or, WordQuery::Kind::Any, &Parser::all); }
  std::expected<WordQuery, std::string> all() { return chain(Token::Kind::And, WordQuery::Kind::All, &Parser::except); }
  std::expected<WordQuery, std::string> except() {
    return chain(Token::Kind::Not, WordQuery::Kind::Except, &Parser::primary);
  }

  // A parenthesised query is returned as it is, so `(a OR b) OR c` is also flattened by `join`.
  std::expected<WordQuery, std::string> primary() {
    if (token_.kind == Token::Kind::Open) {
      if (auto ok = advance(); !ok) return std::unexpected(ok.error());
      auto inner = any();
      if (!inner) return inner;
      if (token_.kind != Token::Kind::Close) return fail("missing )");
      if (auto ok = advance(); !ok) return std::unexpected(ok.error());
      return inner;
    }
    if (token_.kind != Token::Kind::Text) return fail("expected a word or (");
    WordQuery word;
    word.kind = token_.beginning ? WordQuery::Kind::Beginning : WordQuery::Kind::Word;
    word.word = std::move(token_.text);
    if (auto ok = advance(); !ok) return std::unexpected(ok.error());
    return word;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  Token token_;
};

// A null `within` puts no bound on the set.
IdSet restricted(IdSet set, const IdSet* within) {
  return within == nullptr ? std::move(set) : IdSet::intersection(std::move(set), *within);
}

// Evaluates queries over the ids of one window (null: every id). Each evaluation step is given the
// set its result must lie in (`within`, itself within the window), so that an intersection is
// evaluated from its smallest part on and each further part only within what is left.
class Evaluator {
 public:
  // `known` is held by reference and keyed by query node addresses, so both it and the query tree
  // must outlive the evaluator and stay where they are.
  Evaluator(const WordIndex& index, const IdSet* window, double share, QueryWords& known)
      : index_(index), window_(window), share_(share), known_(known) {}

  IdSet evaluate(const WordQuery& query, const IdSet* within) {
    switch (query.kind) {
      case WordQuery::Kind::Word:
        return restricted(posting_of(query).ids(), within);
      case WordQuery::Kind::Beginning:
        return beginning(query, within);
      case WordQuery::Kind::Any:
        return any(query, within);
      // The cheapest part is evaluated first, and each later part only within the ids left so far;
      // evaluation stops as soon as none remain. With estimates 5, 900 and 40, the order is 5, 40,
      // 900.
      case WordQuery::Kind::All: {
        std::vector<std::pair<std::uint64_t, const WordQuery*>> order;
        for (const auto& p : query.parts) order.emplace_back(estimate_of(p), &p);
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        IdSet out = evaluate(*order.front().second, within);
        for (std::size_t i = 1; i < order.size() && !out.empty(); ++i) out = evaluate(*order[i].second, &out);
        return out;
      }
      // The removed part is evaluated only within `kept`, because nothing outside `kept` affects
      // the difference.
      case WordQuery::Kind::Except: {
        IdSet kept = evaluate(query.parts[0], within);
        if (kept.empty()) return kept;
        IdSet removed = evaluate(query.parts[1], &kept);
        return IdSet::difference(std::move(kept), removed);
      }
    }
    return {};
  }

 private:
  // Each part within `within` when that is much smaller than the parts' words (Basic or Preferred
  // after two words): each intersection then skips through the large words. When `within` is large
  // (a range's many bucket words after a frequent word), intersecting each part with it would merge
  // all of `within` once per part: the parts are joined within the window first, then intersected
  // with `within` once.
  IdSet any(const WordQuery& query, const IdSet* within) {
    // When `within` is null or is the window itself, each part is evaluated within it and no
    // further intersection is needed.
    const IdSet* each = within;
    if (within != nullptr && within != window_) {
      double words = 0;
      for (const auto& p : query.parts) words += static_cast<double>(estimate_of(p)) * share_;
      // For example, with 1000 ids in `within`, 3 parts and part estimates summing to 100000 at a
      // share of 0.1, the test is 24000 > 10000. The parts are then evaluated within the window
      // and intersected with `within` once.
      if (static_cast<double>(within->size() * query.parts.size() * 8) > words) each = window_;
    }
    std::vector<IdSet> sets;
    sets.reserve(query.parts.size());
    for (const auto& p : query.parts) sets.push_back(evaluate(p, each));
    IdSet all = IdSet::union_of(std::move(sets));
    return each == within ? std::move(all) : restricted(std::move(all), within);
  }

  // The union of the entries of every word that begins with the query's word: the small lists
  // gathered into one, the bitmaps viewed where they lie.
  IdSet beginning(const WordQuery& query, const IdSet* within) {
    // Inline lists of different words can name the same id, so they are gathered and then
    // filtered, sorted and deduplicated into one set, instead of producing one set per word.
    std::vector<std::uint32_t> few;
    std::vector<IdSet> sets;
    for (const Posting& posting : beginnings_of(query)) {
      // A non-null `frozen` marks a bitmap entry, which is viewed where it lies rather than copied
      // into `few`.
      if (posting.frozen != nullptr) {
        sets.push_back(restricted(posting.ids(), within));
      } else {
        posting.append_inline(few);
      }
    }
    if (within != nullptr) std::erase_if(few, [&](std::uint32_t id) { return !within->contains(id); });
    std::sort(few.begin(), few.end());
    few.erase(std::unique(few.begin(), few.end()), few.end());
    sets.push_back(IdSet::of_sorted(few));
    return IdSet::union_of(std::move(sets));
  }

  const Posting& posting_of(const WordQuery& query) {
    // Each query node is looked up in the index at most once per `QueryWords`, across every window
    // that shares it.
    auto [it, fresh] = known_.words.try_emplace(&query);
    if (fresh) it->second = index_.find(query.word);
    return it->second;
  }

  const std::vector<Posting>& beginnings_of(const WordQuery& query) {
    auto [it, fresh] = known_.beginnings.try_emplace(&query);
    if (fresh) {
      index_.for_each_beginning(query.word, [&](std::string_view, const Posting& posting) {
        it->second.push_back(posting);
        return true;
      });
    }
    return it->second;
  }

  // As `estimate`, from the entries looked up already.
  std::uint64_t estimate_of(const WordQuery& query) {
    auto [it, fresh] = known_.estimates.try_emplace(&query, 0);
    if (!fresh) return it->second;
    // For All with no parts, the estimate stays at UINT64_MAX. For Except, the first part's count
    // is used as an upper bound, and `parts[1]` is ignored.
    std::uint64_t n = 0;
    switch (query.kind) {
      case WordQuery::Kind::Word:
        n = posting_of(query).count;
        break;
      case WordQuery::Kind::Beginning:
        for (const auto& p : beginnings_of(query)) n += p.count;
        break;
      case WordQuery::Kind::Any:
        for (const auto& p : query.parts) n += estimate_of(p);
        break;
      case WordQuery::Kind::All:
        n = UINT64_MAX;
        for (const auto& p : query.parts) n = std::min(n, estimate_of(p));
        break;
      case WordQuery::Kind::Except:
        n = estimate_of(query.parts[0]);
        break;
    }
    // (`it` may have moved while the parts were estimated.)
    known_.estimates[&query] = n;
    return n;
  }

  const WordIndex& index_;
  const IdSet* window_;
  double share_;  // the window's share of all ids, to scale the words' counts
  QueryWords& known_;
};

}  // namespace

std::expected<WordQuery, std::string> parse_match_expression(std::string_view expression) {
  return Parser(expression).parse();
}

std::uint64_t estimate(const WordIndex& index, const WordQuery& query) {
  switch (query.kind) {
    case WordQuery::Kind::Word:
      return index.find(query.word).count;
    case WordQuery::Kind::Beginning: {
      std::uint64_t n = 0;
      index.for_each_beginning(query.word, [&](std::string_view, const Posting& posting) {
        n += posting.count;
        return true;
      });
      return n;
    }
    case WordQuery::Kind::Any: {
      std::uint64_t n = 0;
      for (const auto& p : query.parts) n += estimate(index, p);
      return n;
    }
    case WordQuery::Kind::All: {
      std::uint64_t n = UINT64_MAX;
      for (const auto& p : query.parts) n = std::min(n, estimate(index, p));
      return n;
    }
    case WordQuery::Kind::Except:
      return estimate(index, query.parts[0]);
  }
  return 0;
}

// `known_words` lets repeated calls share lookups; without it, a local cache lasts for this call
// only.
IdSet evaluate(const WordIndex& index, const WordQuery& query, std::uint32_t first, std::uint32_t last,
               QueryWords* known_words) {
  QueryWords own;
  QueryWords& known = known_words != nullptr ? *known_words : own;
  // `ids` is at least 1, so an index with `last_id` 0 still takes the whole-range path for `first`
  // 0 or 1 and `last` ≥ 1.
  const std::uint64_t ids = std::max<std::uint64_t>(index.header().last_id, 1);
  // A window covering every id is dropped altogether, which saves an intersection with a full
  // range.
  if (first <= 1 && last >= ids) return Evaluator(index, nullptr, 1.0, known).evaluate(query, nullptr);
  if (first > last) return {};
  IdSet window = IdSet::range(first, last);
  // For `first` 1001, `last` 2000 and 10000 ids, `share` is 0.1.
  const double share = std::min(1.0, static_cast<double>(last - first + 1) / static_cast<double>(ids));
  return Evaluator(index, &window, share, known).evaluate(query, &window);
}

QueryMatches::QueryMatches(const WordIndex& index, WordQuery query) : index_(index), query_(std::move(query)) {}

// Tracing the arithmetic: with `done_` 0, the window is 1..65535; then 65536..131071; then
// 131072..262143. Each window ends on a chunk boundary, `to` is capped at `last_id`, and from the
// third window on each is about as large as all the ids done before it.
bool QueryMatches::extend() {
  const std::uint64_t ids = index_.header().last_id;
  if (done_ >= ids) return false;
  // Windows of whole 2^16-id chunks, doubling: the best-stocked chunk alone, then two, four...
  constexpr std::uint64_t chunk = 1 << 16;
  const std::uint64_t from = done_ + 1;
  const std::uint64_t size = std::max<std::uint64_t>(chunk, (done_ + 1) / chunk * chunk);
  const std::uint64_t to = std::min<std::uint64_t>(ids, (from + size) / chunk * chunk - 1);
  IdSet part = evaluate(index_, query_, static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to), &words_);
  // The windows never overlap, so this union only adds ids above those already found.
  found_ = IdSet::union_of([&] {
    std::vector<IdSet> v;
    v.push_back(std::move(found_));
    v.push_back(std::move(part));
    return v;
  }());
  done_ = to;
  return true;
}

// Extends until at least `n` ids lie after `after`, until the ids up to `last` are all covered, or
// until the index is exhausted.
std::vector<std::uint32_t> QueryMatches::first(std::size_t n, std::uint32_t after, std::uint32_t last) {
  while (done_ < last && found_.size() - found_.size_up_to(after) < n && extend()) {
  }
  return found_.first(n, after, last);
}

// Once the count passes `cap`, it returns the count so far: more than `cap`, but possibly short of
// the full total up to `last`.
std::uint64_t QueryMatches::count(std::uint32_t last, std::uint64_t cap) {
  while (done_ < last && found_.size_up_to(last) <= cap && extend()) {
  }
  return found_.size_up_to(last);
}

// Checks one id against the tree, with no cache, looking words up afresh on each call.
bool matches(const WordIndex& index, const WordQuery& query, std::uint32_t id) {
  switch (query.kind) {
    case WordQuery::Kind::Word:
      return index.find(query.word).contains(id);
    case WordQuery::Kind::Beginning: {
      bool found = false;
      index.for_each_beginning(query.word, [&](std::string_view, const Posting& posting) {
        found = posting.contains(id);
        // Returning false stops the walk at the first word beginning with the prefix whose entry
        // holds `id`.
        return !found;
      });
      return found;
    }
    case WordQuery::Kind::Any:
      return std::any_of(query.parts.begin(), query.parts.end(),
                         [&](const WordQuery& p) { return matches(index, p, id); });
    case WordQuery::Kind::All:
      return std::all_of(query.parts.begin(), query.parts.end(),
                         [&](const WordQuery& p) { return matches(index, p, id); });
    case WordQuery::Kind::Except:
      // The second part is checked only when the first one matches.
      return matches(index, query.parts[0], id) && !matches(index, query.parts[1], id);
  }
  return false;
}

}  // namespace derevu::catalogue
