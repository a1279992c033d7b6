#pragma once
// Inside the SQLite store: one connection of its pool with its prepared statements, the lease that
// lends it to one request, and the readers of rows that the store's questions (search, list, part,
// alternatives) share. Only the store's own files include this.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/search/filter_plan.hpp"
#include "catalogue/search/query_plan.hpp"
#include "catalogue/search/sqlite_store.hpp"
#include "catalogue/sqlite.hpp"
#include "catalogue/words/matcher.hpp"

namespace derevu::catalogue {

struct SqliteStore::Connection {
  sql::Db db;
  sql::Stmt by_lcsc;      // (id, category_id) of a JLCPCB number
  sql::Stmt by_mpn;       // (id, category_id) of an exact part-number key, up to an id, a number of them
  sql::Stmt range_count;  // how many parts a part-number key range holds, counting to a cap
  sql::Stmt range_rows;   // (id, category_id) of every part in a key range
  sql::Stmt key_of;       // the part-number key of an id
  sql::Stmt fetch;        // one part, whole
  // The word index: the ids of match expressions, best-stocked first, their counts, one id's match.
  std::unique_ptr<WordMatcher> words;
};

/// Lends a connection of the pool for as long as it lives, and gives it back.
class SqliteStore::Lease {
 public:
  Lease(SqliteStore& store, std::unique_ptr<Connection> connection)
      : store_(store), connection_(std::move(connection)) {}
  ~Lease() {
    connection_->words->forget();
    std::lock_guard lock(store_.mutex_);
    store_.idle_.push_back(std::move(connection_));
    store_.returned_.notify_one();
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Connection& operator*() { return *connection_; }
  Connection* operator->() { return connection_.get(); }

 private:
  SqliteStore& store_;
  std::unique_ptr<Connection> connection_;
};

/// Opens one read-only connection to `target` with its statements prepared; SQLite's error text
/// otherwise ("no such table: meta" for a file that is not a catalogue). Its word matcher is set
/// once the catalogue's word index is open.
std::expected<std::unique_ptr<SqliteStore::Connection>, std::string> open_connection(const std::string& target,
                                                                                     sql::Target kind);

/// The ids of the parts matching `expression` in (after, last], best-stocked first, at most `n`.
std::expected<std::vector<std::int64_t>, std::string> matching_ids(SqliteStore::Connection& c,
                                                                   const std::string& expression, std::int64_t after,
                                                                   std::int64_t last, std::int64_t n);

/// Whether the part `id` matches `expression`.
std::expected<bool, std::string> has_match(SqliteStore::Connection& c, const std::string& expression, std::int64_t id);

/// The last id a match may have: the last part in stock when only those are asked for, else any.
std::int64_t last_id(const CatalogueFacts& facts, bool in_stock_only);

/// The part of catalogue id `id`; nothing when there is none.
std::expected<std::optional<PartRecord>, std::string> fetch_part(SqliteStore::Connection& c, std::int64_t id);

/// The parts of `ids`, in that order (ids that name none are left out).
std::expected<std::vector<PartRecord>, std::string> fetch_parts(SqliteStore::Connection& c,
                                                                const std::vector<std::int64_t>& ids);

/// Runs `stmt` (bound, yielding id and category id) and keeps the ids up to `stock_limit` in the
/// categories of `filter` (null: any); resets the statement.
std::expected<std::vector<std::int64_t>, std::string> filtered_rows(sql::Stmt& stmt, std::int64_t stock_limit,
                                                                    const CategoryFilter* filter);

/// Runs `stmt` (bound) and collects the first column of every row; resets the statement.
std::expected<std::vector<std::int64_t>, std::string> ids_of(sql::Stmt& stmt);

/// Whether the part `id` passes `filter` (the comparisons and library types of a request).
std::expected<bool, std::string> passes(SqliteStore::Connection& c, const FilterExpression& filter, std::int64_t id);

/// How many parts up to `stock_limit` match `expression`: exact when at most `cap`, otherwise some
/// number above it (counting stopped there: the count is a lower bound).
std::expected<std::uint64_t, std::string> count_up_to(SqliteStore::Connection& c, const std::string& expression,
                                                      std::int64_t stock_limit, std::uint64_t cap);

/// Sets the count of `matches` from `counted` (as `count_up_to` gives it): the cap at most, and
/// whether there were more.
void set_count(Matches& matches, std::uint64_t counted, std::uint64_t cap);

/// A part as a request names it: its catalogue id and category.
struct PartRow {
  std::int64_t id = 0;
  std::int64_t category_id = 0;
};

/// The part `number` names: read as a JLCPCB number, else as an exact manufacturer part number
/// (the best-stocked part of that number); nothing when neither names one.
std::expected<std::optional<PartRow>, std::string> locate_part(SqliteStore::Connection& c, std::string_view number);

/// The price sort's last step (beside the reading of the price ladders, in sqlite_store.cpp):
/// orders the window `ids` (best-stocked first) by their total at `quantity`, the parts whose stock
/// covers the order first, the unpriced last, ties in stock order; marks `matches` as partly sorted
/// when the window was full and held fewer than all matches; keeps the first `answer_limit`.
std::expected<void, std::string> order_by_price(SqliteStore::Connection& c, std::vector<std::int64_t>& ids,
                                                std::int64_t window, std::int64_t quantity, std::uint32_t answer_limit,
                                                Matches& matches);

}  // namespace derevu::catalogue
