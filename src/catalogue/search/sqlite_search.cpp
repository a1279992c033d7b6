// `SqliteStore::search`: a keyword's answer collected step by step over one connection of the pool.
#include <algorithm>
#include <unordered_set>

#include "catalogue/search/query_plan.hpp"
#include "catalogue/search/sqlite_connection.hpp"
#include "catalogue/search/sqlite_store.hpp"

namespace derevu::catalogue {

namespace {

// A prefix of up to this many words is asked for word by word (see `match_expression`).
constexpr std::size_t expanded_words = 16;

// The index's words that begin with a prefix, read through `c`: nullopt when there are more than
// `expanded_words`, or on an error (the prefix as such still answers).
PrefixWords index_words_of(SqliteStore::Connection& c) {
  return [&c](std::string_view prefix) -> std::optional<std::vector<std::string>> {
    auto words = index_words(c, prefix, expanded_words);
    return words ? *words : std::nullopt;
  };
}

// `plan` with the request's comparisons and library types in each of its index queries.
SearchPlan narrowed(SearchPlan plan, const FilterExpression& extra, const CategoryFilter* scope) {
  if (extra.empty()) return plan;
  if (!plan.prefix_match.empty()) plan.prefix_match = restrict_expression(plan.prefix_match, extra);
  if (!plan.long_prefix_match.empty()) plan.long_prefix_match = restrict_expression(plan.long_prefix_match, extra);
  if (!plan.words_match.empty() || scope == nullptr || !scope->tokens.empty()) {
    // (A keyword of comparisons alone is matched by them.)
    plan.words_match = restrict_expression(plan.words_match, extra);
  }
  if (plan.long_prefix_match.empty()) plan.long_prefix.clear();
  return plan;
}

// What bounds one search.
struct SearchBounds {
  std::int64_t stock_limit = 0;           // the last id a match may have
  const CategoryFilter* scope = nullptr;  // the category asked for; null: any
  // A price sort orders a window of the best-stocked matches; otherwise the first `limit` are the
  // answer.
  bool by_price = false;
  std::int64_t limit = 0;
  std::uint64_t cap = 0;  // counting stops past this
};

SearchBounds search_bounds(const SearchRequest& request, const FilterExpression& extra, std::int64_t stock_limit,
                           const CategoryFilter* scope) {
  const bool by_price = request.refine.sort == SortOrder::Price && request.limit > 0;
  return {stock_limit, scope, by_price,
          by_price ? std::max<std::int64_t>(request.limit, price_sort_window) : request.limit,
          extra.empty() && !by_price ? count_cap : filtered_count_cap};
}

using Done = std::expected<void, std::string>;

// The steps of one search over one connection, in answer order. Each adds the ids it finds after
// those found before (each id once), until the answer has `limit`; the count comes last.
class SearchSteps {
 public:
  SearchSteps(SqliteStore::Connection& c, const SearchBounds& bounds, const FilterExpression& extra)
      : c_(c), bounds_(bounds), extra_(extra) {}

  // The plan of `keyword`: which of the steps below have work, and their index queries.
  SearchPlan plan(std::string_view keyword) {
    const PrefixWords expand = index_words_of(c_);
    return narrowed(plan_search(keyword, bounds_.scope, &expand), extra_, bounds_.scope);
  }

  // The keyword as a JLCPCB number or as an exact part number: these parts come first, and the
  // count adds them when the word query does not hold them.
  Done look_up_numbers(const SearchPlan& plan) {
    if (plan.part_number) {
      c_.by_lcsc.bind(1, *plan.part_number);
      auto rows = filtered_rows(c_.by_lcsc, bounds_.stock_limit, bounds_.scope);
      if (!rows) return std::unexpected(rows.error());
      looked_up_ = std::move(*rows);
    }
    if (!plan.exact_mpn.empty()) {
      c_.by_mpn.bind(1, std::string_view(plan.exact_mpn)).bind(2, bounds_.stock_limit).bind(3, std::int64_t{100});
      auto rows = filtered_rows(c_.by_mpn, bounds_.stock_limit, bounds_.scope);
      if (!rows) return std::unexpected(rows.error());
      for (auto id : *rows) {
        if (std::find(looked_up_.begin(), looked_up_.end(), id) == looked_up_.end()) looked_up_.push_back(id);
      }
    }
    if (!extra_.empty()) {
      std::vector<std::int64_t> kept;
      for (auto id : looked_up_) {
        auto ok = passes(c_, extra_, id);
        if (!ok) return std::unexpected(ok.error());
        if (*ok) kept.push_back(id);
      }
      looked_up_ = std::move(kept);
    }
    for (auto id : looked_up_) add(id);
    return {};
  }

  // Part numbers that begin with a short keyword: through the prefix words of the index.
  Done add_prefix_matches(const SearchPlan& plan) {
    if (plan.prefix_match.empty() || !wants_more()) return {};
    c_.match_ids.bind(1, std::string_view(plan.prefix_match)).bind(2, bounds_.stock_limit).bind(3, bounds_.limit);
    auto rows = ids_of(c_.match_ids);
    if (!rows) return std::unexpected(rows.error());
    for (auto id : *rows) add(id);
    return {};
  }

  // Part numbers that begin with a long keyword: through the sorted part-number keys.
  Done add_long_prefix_matches(const SearchPlan& plan) {
    if (plan.long_prefix.empty() || !wants_more()) return {};
    auto rows = long_prefix_rows(plan);
    if (!rows) return std::unexpected(rows.error());
    for (auto id : *rows) {
      if (!wants_more()) break;
      if (!extra_.empty()) {
        auto ok = passes(c_, extra_, id);
        if (!ok) return std::unexpected(ok.error());
        if (!*ok) continue;
      }
      add(id);
    }
    return {};
  }

  // A word still asked for as a prefix makes FTS5 read all of the prefix's entries on every run of
  // the query: when the query would run more than once (for ids, the count, look-ups), it runs once
  // here, as far as the count goes. A price sort's window walks as far as its count would (the
  // window and the cap are both 1,000): one walk gives both.
  Done read_words_once(const SearchPlan& plan) {
    const bool prefix_word = plan.words_match.find("\"*") != std::string::npos;
    const bool once = !plan.words_match.empty() &&
                      ((prefix_word && (wants_more() || !looked_up_.empty())) || (bounds_.by_price && wants_more()));
    if (!once) return {};
    const std::int64_t want =
        std::max(bounds_.limit + static_cast<std::int64_t>(ids_.size()), static_cast<std::int64_t>(bounds_.cap + 1));
    c_.match_ids.bind(1, std::string_view(plan.words_match)).bind(2, bounds_.stock_limit).bind(3, want);
    auto rows = ids_of(c_.match_ids);
    if (!rows) return std::unexpected(rows.error());
    words_read_ = std::move(*rows);
    return {};
  }

  // Parts that hold every word of the keyword, best-stocked first.
  Done add_word_matches(const SearchPlan& plan) {
    if (plan.words_match.empty() || !wants_more()) return {};
    const std::int64_t want = bounds_.limit + static_cast<std::int64_t>(ids_.size());
    if (words_read_) {
      for (std::size_t i = 0; i < words_read_->size() && static_cast<std::int64_t>(i) < want; ++i) {
        add((*words_read_)[i]);
      }
      return {};
    }
    c_.match_ids.bind(1, std::string_view(plan.words_match)).bind(2, bounds_.stock_limit).bind(3, want);
    auto rows = ids_of(c_.match_ids);
    if (!rows) return std::unexpected(rows.error());
    for (auto id : *rows) add(id);
    return {};
  }

  // The first `limit` ids found.
  std::vector<std::int64_t> answer() {
    if (static_cast<std::int64_t>(ids_.size()) > bounds_.limit) ids_.resize(static_cast<std::size_t>(bounds_.limit));
    return std::move(ids_);
  }

  // How many parts match, up to the cap: the word query's matches and the parts found by number
  // that it does not hold.
  std::expected<Matches, std::string> count(const SearchPlan& plan) {
    Matches matches;
    if (plan.words_match.empty()) {
      matches.count = looked_up_.size();
      return matches;
    }
    std::uint64_t counted = 0;
    if (words_read_) {
      counted = std::min<std::uint64_t>(words_read_->size(), bounds_.cap + 1);
    } else {
      auto n = count_up_to(c_, plan.words_match, bounds_.stock_limit, bounds_.cap);
      if (!n) return std::unexpected(n.error());
      counted = *n;
    }
    set_count(matches, counted, bounds_.cap);
    for (auto id : looked_up_) {
      // Every match is at hand when the count stopped short of the cap (and the part is in stock range).
      if (words_read_ && counted <= bounds_.cap && id <= bounds_.stock_limit) {
        if (!std::binary_search(words_read_->begin(), words_read_->end(), id)) ++matches.count;
        continue;
      }
      c_.match_has.bind(1, std::string_view(plan.words_match)).bind(2, id);
      auto has = ids_of(c_.match_has);
      if (!has) return std::unexpected(has.error());
      if (has->empty()) ++matches.count;
    }
    return matches;
  }

 private:
  bool wants_more() const { return static_cast<std::int64_t>(ids_.size()) < bounds_.limit; }
  void add(std::int64_t id) {
    if (seen_.insert(id).second) ids_.push_back(id);
  }

  // The parts of the long prefix, best-stocked first. It usually names few parts: sort them all by
  // stock. When it names many, they are dense among the parts of its short prefix, so walking those
  // in stock order finds them fast.
  std::expected<std::vector<std::int64_t>, std::string> long_prefix_rows(const SearchPlan& plan) {
    constexpr std::int64_t few = 2000;
    const std::string end = prefix_end(plan.long_prefix);
    c_.range_count.bind(1, std::string_view(plan.long_prefix)).bind(2, std::string_view(end)).bind(3, few + 1);
    auto counted = ids_of(c_.range_count);
    if (!counted) return std::unexpected(counted.error());
    if (!counted->empty() && counted->front() <= few) {
      c_.range_rows.bind(1, std::string_view(plan.long_prefix)).bind(2, std::string_view(end));
      auto rows = filtered_rows(c_.range_rows, bounds_.stock_limit, bounds_.scope);
      if (rows) std::sort(rows->begin(), rows->end());
      return rows;
    }
    c_.range_walk.bind(1, std::string_view(plan.long_prefix_match))
        .bind(2, bounds_.stock_limit)
        .bind(3, std::string_view(plan.long_prefix))
        .bind(4, std::string_view(end))
        .bind(5, bounds_.limit);
    return ids_of(c_.range_walk);
  }

  SqliteStore::Connection& c_;
  const SearchBounds& bounds_;
  const FilterExpression& extra_;
  std::vector<std::int64_t> ids_;                        // the answer so far, in order
  std::unordered_set<std::int64_t> seen_;                // a price sort's window holds a thousand ids
  std::vector<std::int64_t> looked_up_;                  // parts found by number
  std::optional<std::vector<std::int64_t>> words_read_;  // the word query read once: its first cap + 1 ids
};

}  // namespace

std::expected<Matches, std::string> SqliteStore::search(const SearchRequest& request) {
  // The comparisons and library types, as one expression every match must also satisfy.
  auto extra = filters_expression(request.refine.filters, request.refine.library_types, values_, categories_);
  if (!extra) return Matches{};  // no part can pass
  CategoryFilter category;
  if (request.category) category = resolve_category(categories_, *request.category, std::nullopt);
  const SearchBounds bounds =
      search_bounds(request, *extra, last_id(facts_, request.in_stock_only), request.category ? &category : nullptr);
  auto c = lease();
  SearchSteps steps(*c, bounds, *extra);
  const SearchPlan plan = steps.plan(request.keyword);

  // The answer in order: the parts the keyword names by number, those whose part number begins
  // with it, those that hold all its words.
  if (auto ok = steps.look_up_numbers(plan); !ok) return std::unexpected(ok.error());
  if (auto ok = steps.add_prefix_matches(plan); !ok) return std::unexpected(ok.error());
  if (auto ok = steps.add_long_prefix_matches(plan); !ok) return std::unexpected(ok.error());
  if (auto ok = steps.read_words_once(plan); !ok) return std::unexpected(ok.error());
  if (auto ok = steps.add_word_matches(plan); !ok) return std::unexpected(ok.error());
  std::vector<std::int64_t> ids = steps.answer();

  // How many match in all; then, for a price sort, its window ordered by price and cut to the limit.
  auto matches = steps.count(plan);
  if (!matches) return matches;
  if (bounds.by_price) {
    if (auto ok = order_by_price(*c, ids, bounds.limit, request.refine.quantity.value_or(1), request.limit, *matches);
        !ok) {
      return std::unexpected(ok.error());
    }
  }
  auto parts = fetch_parts(*c, ids);
  if (!parts) return std::unexpected(parts.error());
  matches->parts = std::move(*parts);
  return matches;
}

}  // namespace derevu::catalogue
