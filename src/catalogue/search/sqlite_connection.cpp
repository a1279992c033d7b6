/*
 * Opens read-only SQLite connections whose prepared statements are reused across calls, and gives
 * the store's query code its shared helpers. These helpers fetch whole part records by id, find a
 * part by LCSC number or by MPN key, filter id rows by stock limit and category, and pass
 * word-index queries to the connection's `words` member. Every helper that steps a statement
 * resets it before returning, on success and on error alike. That reset is what lets the next
 * caller bind fresh values to the same statement.
 */
#include "catalogue/search/sqlite_connection.hpp"

#include <algorithm>
#include <limits>

#include "catalogue/links.hpp"
#include "catalogue/text.hpp"

namespace derevu::catalogue {

namespace {

// The column order here is the order of the indices that `fetch_part` reads (0 to 17), so a change
// to this list must change those reads too.
constexpr const char* fetch_sql =
    "SELECT p.lcsc, p.mpn, p.manufacturer, c.category, c.subcategory, p.package, p.joints, p.library_type, "
    "p.description, p.datasheet, p.stock, p.price, p.attributes, p.product_url, p.image_url, p.rohs, p.min_order, "
    "p.attrition FROM parts p JOIN categories c ON c.id = p.category_id WHERE p.id = ?1";

// The first row of a look-up by number, when there is one; resets the statement.
std::expected<std::optional<PartRow>, std::string> first_row(sql::Stmt& stmt) {
  auto row = stmt.step();
  std::optional<PartRow> found;
  // Columns are read before the reset, because they are no longer valid after it; the reset also
  // runs when the step failed, so the next bind starts clean.
  if (row && *row) found = PartRow{stmt.int64(0), stmt.int64(1)};
  stmt.reset();
  if (!row) return std::unexpected(row.error());
  return found;
}

}  // namespace

std::expected<std::unique_ptr<SqliteStore::Connection>, std::string> open_connection(const std::string& target,
                                                                                     sql::Target kind) {
  auto db = sql::Db::open(target, sql::OpenMode::ReadOnly, kind);
  if (!db) return std::unexpected(db.error());
  auto c = std::make_unique<SqliteStore::Connection>();
  c->db = std::move(*db);
  // `query_only` makes SQLite refuse any write through this connection; a negative `cache_size` is
  // in KiB, so -16384 gives about 16 MiB of page cache.
  if (auto ok = c->db.exec("PRAGMA query_only=1; PRAGMA cache_size=-16384;"); !ok) {
    return std::unexpected(ok.error());
  }
  // Pairs each statement's member slot with its SQL, so all six are prepared in one loop. If any
  // preparation fails, the half-built connection is freed with its `unique_ptr`.
  struct Statement {
    sql::Stmt SqliteStore::Connection::*slot;
    const char* text;
  };
  const Statement statements[] = {
      {&SqliteStore::Connection::by_lcsc, "SELECT id, category_id FROM parts WHERE lcsc = ?1"},
      {&SqliteStore::Connection::by_mpn,
       "SELECT id, category_id FROM parts WHERE mpn_key = ?1 AND id <= ?2 ORDER BY id LIMIT ?3"},
      {&SqliteStore::Connection::range_count,
       "SELECT count(*) FROM (SELECT 1 FROM parts WHERE mpn_key >= ?1 AND mpn_key < ?2 LIMIT ?3)"},
      {&SqliteStore::Connection::range_rows, "SELECT id, category_id FROM parts WHERE mpn_key >= ?1 AND mpn_key < ?2"},
      {&SqliteStore::Connection::key_of, "SELECT mpn_key FROM parts WHERE id = ?1"},
      {&SqliteStore::Connection::fetch, fetch_sql},
  };
  for (const auto& s : statements) {
    auto stmt = sql::Stmt::prepare(c->db, s.text);
    if (!stmt) return std::unexpected(stmt.error());
    (*c).*s.slot = std::move(*stmt);
  }
  return c;
}

// Filters drop ids above the value returned here: with `in_stock_only` the limit is the
// catalogue's `in_stock_limit`, otherwise the largest int64, which lets every id through.
std::int64_t last_id(const CatalogueFacts& facts, bool in_stock_only) {
  return in_stock_only ? facts.in_stock_limit : std::numeric_limits<std::int64_t>::max();
}

std::expected<std::optional<PartRecord>, std::string> fetch_part(SqliteStore::Connection& c, std::int64_t id) {
  // Resets first, so a statement left mid-row by an earlier call cannot hand back stale columns.
  c.fetch.reset();
  c.fetch.bind(1, id);
  auto row = c.fetch.step();
  if (!row) {
    c.fetch.reset();
    return std::unexpected(row.error());
  }
  if (!*row) {
    c.fetch.reset();
    return std::nullopt;
  }
  sql::Stmt& s = c.fetch;
  PartRecord part;
  part.lcsc = s.int64(0);
  part.mpn = s.text(1);
  part.manufacturer = s.text(2);
  part.category = s.text(3);
  part.subcategory = s.text(4);
  part.package = s.text(5);
  part.joints = s.optional_int64(6);
  // An out-of-range stored code is pinned to the nearest enumerator rather than cast as is: 5
  // becomes 2 and -1 becomes 0.
  part.library_type = static_cast<LibraryType>(std::clamp<std::int64_t>(s.int64(7), 0, 2));
  part.description = s.text(8);
  part.datasheet = unpack_link(s.text(9), part.lcsc);
  part.stock = s.int64(10);
  part.prices = decode_prices(s.text(11));
  part.attributes = s.text(12);
  part.product_url = unpack_link(s.text(13), part.lcsc);
  part.image_url = unpack_link(s.text(14), part.lcsc);
  // A NULL column leaves `rohs` unset; any nonzero value means true.
  if (auto rohs = s.optional_int64(15)) part.rohs = *rohs != 0;
  part.min_order = s.int64(16);
  part.attrition = s.int64(17);
  c.fetch.reset();
  return part;
}

std::expected<std::vector<PartRecord>, std::string> fetch_parts(SqliteStore::Connection& c,
                                                                const std::vector<std::int64_t>& ids) {
  std::vector<PartRecord> parts;
  parts.reserve(ids.size());
  for (auto id : ids) {
    auto part = fetch_part(c, id);
    if (!part) return std::unexpected(part.error());
    // Ids with no row are skipped, so the result keeps the order of `ids` but may be shorter.
    if (*part) parts.push_back(std::move(**part));
  }
  return parts;
}

// Column 0 must be the part id and column 1 its category id. Rows with an id above `stock_limit`
// are dropped, and so are rows whose category is not in `filter->ids`. A null filter keeps every
// category.
std::expected<std::vector<std::int64_t>, std::string> filtered_rows(sql::Stmt& stmt, std::int64_t stock_limit,
                                                                    const CategoryFilter* filter) {
  std::vector<std::int64_t> ids;
  while (true) {
    auto row = stmt.step();
    if (!row) {
      stmt.reset();
      return std::unexpected(row.error());
    }
    if (!*row) break;
    std::int64_t id = stmt.int64(0);
    if (id > stock_limit) continue;
    if (filter != nullptr && filter->ids.count(stmt.int64(1)) == 0) continue;
    ids.push_back(id);
  }
  stmt.reset();
  return ids;
}

std::expected<std::vector<std::int64_t>, std::string> ids_of(sql::Stmt& stmt) {
  return filtered_rows(stmt, std::numeric_limits<std::int64_t>::max(), nullptr);
}

std::expected<std::vector<std::int64_t>, std::string> matching_ids(SqliteStore::Connection& c,
                                                                   const std::string& expression, std::int64_t after,
                                                                   std::int64_t last, std::int64_t n) {
  return c.words->ids(expression, after, last, n);
}

std::expected<bool, std::string> has_match(SqliteStore::Connection& c, const std::string& expression, std::int64_t id) {
  return c.words->has(expression, id);
}

std::expected<bool, std::string> passes(SqliteStore::Connection& c, const FilterExpression& filter, std::int64_t id) {
  // `must` has to match and `must_not` must not: the comparison fails on a missing `must` match or
  // a present `must_not` match. An empty expression is skipped, so an empty filter passes.
  for (const std::string* expression : {&filter.must, &filter.must_not}) {
    if (expression->empty()) continue;
    auto has = has_match(c, *expression, id);
    if (!has) return std::unexpected(has.error());
    if (*has != (expression == &filter.must)) return false;
  }
  return true;
}

std::expected<std::uint64_t, std::string> count_up_to(SqliteStore::Connection& c, const std::string& expression,
                                                      std::int64_t stock_limit, std::uint64_t cap) {
  return c.words->count(expression, stock_limit, cap);
}

// With a cap of 1000, a count of 1200 is reported as 1000 with `count_is_lower_bound` set, while
// 800 stays 800 with the flag cleared.
void set_count(Matches& matches, std::uint64_t counted, std::uint64_t cap) {
  matches.count_is_lower_bound = counted > cap;
  matches.count = std::min(counted, cap);
}

std::expected<std::optional<PartRow>, std::string> locate_part(SqliteStore::Connection& c, std::string_view number) {
  // The LCSC look-up comes first. A number that parses but finds no row falls through to the MPN
  // key, while a database error returns at once. The MPN query binds the largest id and a limit of
  // 1, so it yields the lowest id with that key. A key that is empty after `mpn_key` finds
  // nothing.
  if (auto lcsc = parse_part_number(number)) {
    c.by_lcsc.bind(1, *lcsc);
    auto found = first_row(c.by_lcsc);
    if (!found || *found) return found;
  }
  const std::string key = mpn_key(number);
  if (key.empty()) return std::nullopt;
  c.by_mpn.bind(1, std::string_view(key)).bind(2, std::numeric_limits<std::int64_t>::max()).bind(3, std::int64_t{1});
  return first_row(c.by_mpn);
}

}  // namespace derevu::catalogue
