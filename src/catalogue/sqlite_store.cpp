/*
 * Serves catalogue requests from SQLite through a fixed pool of read-only connections, each with
 * every statement it needs prepared once. Opening fills the pool and then reads the meta and
 * category tables once into fields that the const accessors return without touching SQL. Each
 * request leases one connection from the idle list, waiting under the mutex while none is free;
 * the Lease puts it back when it goes out of scope, so a connection serves one request at a time.
 * Searches merge look-ups by part number, by manufacturer-number key and by full-text matches into
 * one list of part ids, lowest id first, and then fetch a full record for each id.
 */
#include "catalogue/sqlite_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

#include "assets/assets.hpp"
#include "catalogue/build_from_dump.hpp"
#include "catalogue/builder.hpp"
#include "catalogue/dump_csv.hpp"
#include "catalogue/query_plan.hpp"
#include "catalogue/text.hpp"
#include "util/clock.hpp"
#include "util/strings.hpp"

namespace derevu::catalogue {

// db is declared first so that it is destroyed last, after every statement prepared on it has been
// finalised.
struct SqliteStore::Connection {
  sql::Db db;
  sql::Stmt by_lcsc;
  sql::Stmt by_mpn;
  sql::Stmt match_ids;
  sql::Stmt match_count;
  sql::Stmt match_has;
  sql::Stmt range_count;
  sql::Stmt range_rows;
  sql::Stmt range_walk;
  sql::Stmt fetch;
};

// Lends one connection to one request and returns it to the pool on destruction. Copying is
// deleted, so a connection cannot be returned twice; lease() returns a prvalue, which C++17
// constructs in place without a copy or a move. The store must outlive every lease.
class SqliteStore::Lease {
 public:
  Lease(SqliteStore& store, std::unique_ptr<Connection> connection)
      : store_(store), connection_(std::move(connection)) {}
  // Returning under the mutex and waking one waiter lets a single request blocked in lease() take
  // this connection.
  ~Lease() {
    std::lock_guard lock(store_.mutex_);
    store_.idle_.push_back(std::move(connection_));
    store_.returned_.notify_one();
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  // Gives access to the statements, as in c->fetch; the pointer is valid only while the lease
  // lives.
  Connection* operator->() { return connection_.get(); }

 private:
  SqliteStore& store_;
  std::unique_ptr<Connection> connection_;
};

namespace {

// fetch_part reads these columns by position, so their order here must match the indices used
// there.
constexpr const char* fetch_sql =
    "SELECT p.lcsc, p.mpn, p.manufacturer, c.category, c.subcategory, p.package, p.joints, p.library_type, "
    "p.description, p.datasheet, p.stock, p.price, p.attributes, p.product_url, p.image_url, p.rohs "
    "FROM parts p JOIN categories c ON c.id = p.category_id WHERE p.id = ?1";

// Opens one read-only connection and prepares all nine statements on it. Any failure, including a
// table a statement names but the file lacks, comes back as SQLite's text, which open_target
// inspects.
std::expected<std::unique_ptr<SqliteStore::Connection>, std::string> connect(const std::string& target,
                                                                             sql::Target kind) {
  auto db = sql::Db::open(target, sql::OpenMode::ReadOnly, kind);
  if (!db) return std::unexpected(db.error());
  auto c = std::make_unique<SqliteStore::Connection>();
  c->db = std::move(*db);
  // query_only refuses writes on this connection even when the target is writable, as the
  // in-memory build is; a negative cache_size is read by SQLite as kibibytes, not pages.
  if (auto ok = c->db.exec("PRAGMA query_only=1; PRAGMA cache_size=-16384;"); !ok) return std::unexpected(ok.error());
  // Pairs each statement member with its SQL so that one loop prepares and stores them all.
  struct Statement {
    sql::Stmt SqliteStore::Connection::*slot;
    const char* text;
  };
  // The count statements wrap their rows in a LIMIT so counting stops at the bound passed in;
  // range_walk joins parts to keep full-text matches whose manufacturer key lies in [?3, ?4).
  const Statement statements[] = {
      {&SqliteStore::Connection::by_lcsc, "SELECT id, category_id FROM parts WHERE lcsc = ?1"},
      {&SqliteStore::Connection::by_mpn,
       "SELECT id, category_id FROM parts WHERE mpn_key = ?1 AND id <= ?2 ORDER BY id LIMIT ?3"},
      {&SqliteStore::Connection::match_ids,
       "SELECT rowid FROM parts_fts WHERE parts_fts MATCH ?1 AND rowid <= ?2 ORDER BY rowid LIMIT ?3"},
      {&SqliteStore::Connection::match_count,
       "SELECT count(*) FROM (SELECT rowid FROM parts_fts WHERE parts_fts MATCH ?1 AND rowid <= ?2 LIMIT ?3)"},
      {&SqliteStore::Connection::match_has, "SELECT 1 FROM parts_fts WHERE parts_fts MATCH ?1 AND rowid = ?2"},
      {&SqliteStore::Connection::range_count,
       "SELECT count(*) FROM (SELECT 1 FROM parts WHERE mpn_key >= ?1 AND mpn_key < ?2 LIMIT ?3)"},
      {&SqliteStore::Connection::range_rows, "SELECT id, category_id FROM parts WHERE mpn_key >= ?1 AND mpn_key < ?2"},
      {&SqliteStore::Connection::range_walk,
       "SELECT f.rowid FROM parts_fts f JOIN parts p ON p.id = f.rowid WHERE f.parts_fts MATCH ?1 AND f.rowid <= ?2 "
       "AND p.mpn_key >= ?3 AND p.mpn_key < ?4 ORDER BY f.rowid LIMIT ?5"},
      {&SqliteStore::Connection::fetch, fetch_sql},
  };
  for (const auto& s : statements) {
    auto stmt = sql::Stmt::prepare(c->db, s.text);
    if (!stmt) return std::unexpected(stmt.error());
    (*c).*s.slot = std::move(*stmt);
  }
  return c;
}

// The memdb VFS shares a database among the connections of a process that open the same name
// beginning with '/'; that is how the pool reads what the builder wrote. The counter gives each
// call its own name, so two in-memory catalogues do not share one database.
std::string memory_name() {
  static std::atomic<unsigned> counter{0};
  return "file:/derevu-catalogue-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "?vfs=memdb";
}

}  // namespace

// Drops the idle connections under the lock; a connection still leased goes back into idle_
// through its Lease, so every lease must end before the store is destroyed.
SqliteStore::~SqliteStore() {
  std::lock_guard lock(mutex_);
  idle_.clear();
}

// The predicate form rechecks after each wake-up, so a spurious wake-up or a connection taken by
// another waiter only makes this one wait again; the connection returned last is lent first.
SqliteStore::Lease SqliteStore::lease() {
  std::unique_lock lock(mutex_);
  returned_.wait(lock, [&] { return !idle_.empty(); });
  auto connection = std::move(idle_.back());
  idle_.pop_back();
  return Lease(*this, std::move(connection));
}

// stat runs first so a missing path or a directory gets the system's message rather than SQLite's,
// and SQLite is not asked to open a directory.
std::expected<std::unique_ptr<SqliteStore>, std::string> SqliteStore::open_file(const std::string& path,
                                                                                unsigned connections) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::unexpected("open catalogue " + path + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected("open catalogue " + path + ": Is a directory");
  // immutable: the file is never written in place, so readers need no locks.
  return open_target(sql::file_uri(path, "mode=ro&immutable=1"), sql::Target::Uri, path, connections);
}

std::expected<std::unique_ptr<SqliteStore>, std::string> SqliteStore::open_csv_text(std::string_view csv,
                                                                                    const std::string& source,
                                                                                    Origin origin,
                                                                                    unsigned connections) {
  // The builder's connection and every pooled connection open this same name, so all of them see
  // one database.
  std::string name = memory_name();
  auto db = sql::Db::open(name, sql::OpenMode::ReadWriteCreate, sql::Target::Uri);
  if (!db) return std::unexpected("build catalogue in memory: " + db.error());
  auto builder = CatalogueBuilder::start(*db);
  if (!builder) return std::unexpected("build catalogue in memory: " + builder.error());
  auto dump = parts_list_text_source(csv);
  if (!dump) return std::unexpected("build catalogue in memory: the text is not a CSV parts list");
  RowProblems problems;
  // The progress callback always returns true, so the build runs to its end; the problems it
  // records about rows are not returned from here.
  auto built =
      build_from_dump(*dump, **builder, problems, [](std::string_view, std::uint64_t, std::uint64_t) { return true; });
  if (!built) return std::unexpected("build catalogue in memory: " + built.error().text);
  auto counts = (*builder)->finish({source, "csv", origin == Origin::Sample, util::utc_now_iso8601(), {}});
  if (!counts) return std::unexpected("build catalogue in memory: " + counts.error());
  // Destroying the builder ends its use of the database before the locking mode is changed below.
  builder->reset();
  // The builder held the database exclusively; readers need it shared.
  if (auto ok = db->exec("PRAGMA locking_mode=NORMAL; SELECT count(*) FROM meta;"); !ok) {
    return std::unexpected("build catalogue in memory: " + ok.error());
  }
  // The pool opens only after the build has finished, so each connection sees the complete tables.
  auto store = open_target(name, sql::Target::Uri, "(memory)", connections);
  if (!store) return std::unexpected(store.error());
  (*store)->keep_alive_ = std::move(*db);
  return store;
}

std::expected<std::unique_ptr<SqliteStore>, std::string> SqliteStore::open_sample(unsigned connections) {
  return open_csv_text(assets::sample_catalogue(), "embedded sample", Origin::Sample, connections);
}

// Opens the whole pool first, at least one connection even when zero is asked for, so a store is
// returned only with every connection ready. Meta and categories are then read once through the
// first idle connection.
std::expected<std::unique_ptr<SqliteStore>, std::string> SqliteStore::open_target(const std::string& target,
                                                                                  sql::Target kind,
                                                                                  const std::string& shown,
                                                                                  unsigned connections) {
  const std::string context = "open catalogue " + shown + ": ";
  auto store = std::unique_ptr<SqliteStore>(new SqliteStore());
  for (unsigned i = 0; i < std::max(1u, connections); ++i) {
    auto c = connect(target, kind);
    if (!c) {
      std::string why = c.error();
      // A file that is not SQLite fails with "not a database", and a SQLite file without the
      // catalogue's tables fails preparing with "no such table"; both give the user the same
      // message.
      if (why.find("no such table") != std::string::npos || why.find("not a database") != std::string::npos) {
        return std::unexpected(context + "not a derevu catalogue (build one with derevu import)");
      }
      return std::unexpected(context + why);
    }
    store->idle_.push_back(std::move(*c));
  }
  sql::Db& db = store->idle_.front()->db;
  auto meta = sql::Stmt::prepare(db, "SELECT key, value FROM meta");
  if (!meta) return std::unexpected(context + "not a derevu catalogue (build one with derevu import)");
  std::string schema;
  CatalogueFacts& f = store->facts_;
  while (true) {
    auto row = meta->step();
    if (!row) return std::unexpected(context + row.error());
    if (!*row) break;
    std::string key(meta->text(0));
    std::string value(meta->text(1));
    // A value that parse_decimal rejects reads as 0.
    auto number = [&] { return static_cast<long long>(util::parse_decimal(value, INT64_MAX).value_or(0)); };
    if (key == "schema") schema = value;
    if (key == "source") f.source = value;
    if (key == "layout") f.layout = value;
    if (key == "sample") f.sample = value == "1";
    if (key == "built") f.built = value;
    if (key == "dump_date") f.dump_date = value;
    if (key == "parts") f.parts = static_cast<std::uint64_t>(number());
    if (key == "in_stock") f.in_stock = static_cast<std::uint64_t>(number());
    if (key == "in_stock_limit") f.in_stock_limit = number();
  }
  // A missing schema row leaves schema empty, which never equals the version and is shown as
  // unknown.
  if (schema != std::to_string(schema_version)) {
    return std::unexpected(context + "written by another version of derevu (schema " +
                           (schema.empty() ? std::string("unknown") : schema) + "); import it again");
  }
  f.path = shown;
  // Ordered by first- then second-level name, as categories() promises; the counts are cast from
  // SQLite's signed integers.
  auto cats = sql::Stmt::prepare(
      db, "SELECT id, top_id, category, subcategory, parts, in_stock FROM categories ORDER BY category, subcategory");
  if (!cats) return std::unexpected(context + cats.error());
  while (true) {
    auto row = cats->step();
    if (!row) return std::unexpected(context + row.error());
    if (!*row) break;
    store->categories_.push_back({cats->int64(0), cats->int64(1), std::string(cats->text(2)),
                                  std::string(cats->text(3)), static_cast<std::uint64_t>(cats->int64(4)),
                                  static_cast<std::uint64_t>(cats->int64(5))});
  }
  return store;
}

namespace {

// Resets before binding so the statement is clean even if an earlier use stopped mid-step, and
// resets on each exit. The text columns are copied into the record before the final reset, since
// Stmt::text is valid only until the next step or reset.
std::expected<std::optional<PartRecord>, std::string> fetch_part(SqliteStore::Connection& c, std::int64_t id) {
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
  // A stored library type outside 0 to 2 is clamped to the nearer end, for example 5 to 2, so the
  // cast never yields a value outside the enum.
  part.library_type = static_cast<LibraryType>(std::clamp<std::int64_t>(s.int64(7), 0, 2));
  part.description = s.text(8);
  part.datasheet = s.text(9);
  part.stock = s.int64(10);
  part.prices = decode_prices(s.text(11));
  part.attributes = s.text(12);
  part.product_url = s.text(13);
  part.image_url = s.text(14);
  // A NULL rohs leaves the record's default; any non-zero integer reads as true.
  if (auto rohs = s.optional_int64(15)) part.rohs = *rohs != 0;
  c.fetch.reset();
  return part;
}

// Ids with no row are skipped, so the result can be shorter than ids; the first error ends the
// whole fetch.
std::expected<std::vector<PartRecord>, std::string> fetch_parts(SqliteStore::Connection& c,
                                                                const std::vector<std::int64_t>& ids) {
  std::vector<PartRecord> parts;
  parts.reserve(ids.size());
  for (auto id : ids) {
    auto part = fetch_part(c, id);
    if (!part) return std::unexpected(part.error());
    if (*part) parts.push_back(std::move(**part));
  }
  return parts;
}

// One row of a (id, category_id) look-up, kept when it passes the stock and category limits.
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
    // These limits apply after SQLite returns a row, so a LIMIT inside the statement counts rows
    // before this filtering, and fewer rows than that LIMIT may remain.
    if (id > stock_limit) continue;
    // A row is kept only when its category id is in the resolved set; a null filter keeps every
    // category.
    if (filter != nullptr && filter->ids.count(stmt.int64(1)) == 0) continue;
    ids.push_back(id);
  }
  // The reset also clears the bindings, ready for the next request on this connection.
  stmt.reset();
  return ids;
}

// Runs `stmt` and collects the first column of every row.
std::expected<std::vector<std::int64_t>, std::string> ids_of(sql::Stmt& stmt) {
  // With no stock bound and no filter every row is kept; for the count statements the single row
  // holds the count.
  return filtered_rows(stmt, std::numeric_limits<std::int64_t>::max(), nullptr);
}

}  // namespace

// Builds ids in answer order through push, which drops duplicates: number hits, then prefix
// matches, then the long-prefix range, then word matches, each later step skipped once limit ids
// are held. The stock bound is bound into the queries or applied by filtered_rows; the category
// scope is applied by filtered_rows or passed to plan_search.
std::expected<Matches, std::string> SqliteStore::search(const SearchRequest& request) {
  const std::int64_t stock_limit =
      request.in_stock_only ? facts_.in_stock_limit : std::numeric_limits<std::int64_t>::max();
  const std::int64_t limit = request.limit;
  CategoryFilter filter;
  const CategoryFilter* scope = nullptr;
  if (request.category) {
    filter = resolve_category(categories_, *request.category, std::nullopt);
    scope = &filter;
  }
  SearchPlan plan = plan_search(request.keyword, scope);
  // The lease is taken after planning, so the connection is held only while SQL runs; it returns
  // to the pool on every return below.
  auto c = lease();

  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> looked_up;  // parts found by number, which the word query may not hold
  auto push = [&](std::int64_t id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };

  if (plan.part_number) {
    c->by_lcsc.bind(1, *plan.part_number);
    auto rows = filtered_rows(c->by_lcsc, stock_limit, scope);
    if (!rows) return std::unexpected(rows.error());
    for (auto id : *rows) looked_up.push_back(id);
  }
  if (!plan.exact_mpn.empty()) {
    // At most 100 rows with this key are read; filtered_rows may then drop some for their
    // category, so fewer can remain even when more exist.
    c->by_mpn.bind(1, std::string_view(plan.exact_mpn)).bind(2, stock_limit).bind(3, std::int64_t{100});
    auto rows = filtered_rows(c->by_mpn, stock_limit, scope);
    if (!rows) return std::unexpected(rows.error());
    for (auto id : *rows) {
      if (std::find(looked_up.begin(), looked_up.end(), id) == looked_up.end()) looked_up.push_back(id);
    }
  }
  // Number hits come first whatever the limit; the final resize trims the list with the rest.
  for (auto id : looked_up) push(id);
  if (!plan.prefix_match.empty() && static_cast<std::int64_t>(ids.size()) < limit) {
    c->match_ids.bind(1, std::string_view(plan.prefix_match)).bind(2, stock_limit).bind(3, limit);
    auto rows = ids_of(c->match_ids);
    if (!rows) return std::unexpected(rows.error());
    for (auto id : *rows) push(id);
  }
  if (!plan.long_prefix.empty() && static_cast<std::int64_t>(ids.size()) < limit) {
    // A long prefix usually names few parts: sort them all by stock. When it names many, they are
    // dense among the parts of its short prefix, so walking those in stock order finds them fast.
    constexpr std::int64_t few = 2000;
    std::string end = prefix_end(plan.long_prefix);
    c->range_count.bind(1, std::string_view(plan.long_prefix)).bind(2, std::string_view(end)).bind(3, few + 1);
    auto counted = ids_of(c->range_count);
    if (!counted) return std::unexpected(counted.error());
    std::vector<std::int64_t> rows;
    if (!counted->empty() && counted->front() <= few) {
      c->range_rows.bind(1, std::string_view(plan.long_prefix)).bind(2, std::string_view(end));
      auto found = filtered_rows(c->range_rows, stock_limit, scope);
      if (!found) return std::unexpected(found.error());
      rows = std::move(*found);
      // range_rows has no ORDER BY, so the ids are sorted here to put the lowest first.
      std::sort(rows.begin(), rows.end());
    } else {
      c->range_walk.bind(1, std::string_view(plan.long_prefix_match))
          .bind(2, stock_limit)
          .bind(3, std::string_view(plan.long_prefix))
          .bind(4, std::string_view(end))
          .bind(5, limit);
      auto found = ids_of(c->range_walk);
      if (!found) return std::unexpected(found.error());
      rows = std::move(*found);
    }
    for (auto id : rows) {
      // Stops at the limit so that the range cannot take the list past it.
      if (static_cast<std::int64_t>(ids.size()) >= limit) break;
      push(id);
    }
  }
  if (!plan.words_match.empty() && static_cast<std::int64_t>(ids.size()) < limit) {
    c->match_ids.bind(1, std::string_view(plan.words_match))
        .bind(2, stock_limit)
        .bind(3, limit + static_cast<std::int64_t>(ids.size()));
    auto rows = ids_of(c->match_ids);
    if (!rows) return std::unexpected(rows.error());
    for (auto id : *rows) push(id);
  }
  if (static_cast<std::int64_t>(ids.size()) > limit) ids.resize(static_cast<std::size_t>(limit));

  Matches matches;
  if (!plan.words_match.empty()) {
    c->match_count.bind(1, std::string_view(plan.words_match))
        .bind(2, stock_limit)
        .bind(3, static_cast<std::int64_t>(count_cap + 1));
    auto counted = ids_of(c->match_count);
    if (!counted) return std::unexpected(counted.error());
    std::uint64_t n = counted->empty() ? 0 : static_cast<std::uint64_t>(counted->front());
    matches.count_is_lower_bound = n > count_cap;
    matches.count = std::min(n, count_cap);
    // Parts found by number that the word query does not hold are added one by one after the cap
    // is applied, so the count can exceed count_cap by their number.
    for (auto id : looked_up) {
      c->match_has.bind(1, std::string_view(plan.words_match)).bind(2, id);
      auto has = ids_of(c->match_has);
      if (!has) return std::unexpected(has.error());
      if (has->empty()) ++matches.count;
    }
  } else {
    // Without words the count is the number of looked-up parts alone; prefix and range matches are
    // not counted.
    matches.count = looked_up.size();
  }
  // The helpers take the Connection by reference, which the lease hands out through operator->.
  auto parts = fetch_parts(*c.operator->(), ids);
  if (!parts) return std::unexpected(parts.error());
  matches.parts = std::move(*parts);
  return matches;
}

// The count is summed from the stored totals of the category table, so it needs no SQL and no
// lease; the parts come from one full-text match on the category expression, bounded by the stock
// limit.
std::expected<Matches, std::string> SqliteStore::list(const ListRequest& request) {
  const std::int64_t stock_limit =
      request.in_stock_only ? facts_.in_stock_limit : std::numeric_limits<std::int64_t>::max();
  CategoryFilter filter = resolve_category(categories_, request.category, request.subcategory);
  Matches matches;
  std::string expression = match_expression({}, &filter);
  // An empty expression means the category resolved to nothing: count 0, no parts and no lease
  // taken.
  if (expression.empty()) return matches;
  for (const auto& row : categories_) {
    if (filter.ids.count(row.id) != 0) matches.count += request.in_stock_only ? row.in_stock : row.parts;
  }
  // A limit of 0 answers with the count alone, without waiting for a connection.
  if (request.limit == 0) return matches;
  auto c = lease();
  c->match_ids.bind(1, std::string_view(expression)).bind(2, stock_limit).bind(3, std::int64_t{request.limit});
  auto ids = ids_of(c->match_ids);
  if (!ids) return std::unexpected(ids.error());
  auto parts = fetch_parts(*c.operator->(), *ids);
  if (!parts) return std::unexpected(parts.error());
  matches.parts = std::move(*parts);
  return matches;
}

// The text is tried as a part number first; only when that finds no row is it read as a
// manufacturer number through mpn_key.
std::expected<std::optional<PartRecord>, std::string> SqliteStore::part(std::string_view number) {
  auto c = lease();
  std::vector<std::int64_t> ids;
  if (auto lcsc = parse_part_number(number)) {
    c->by_lcsc.bind(1, *lcsc);
    auto rows = ids_of(c->by_lcsc);
    if (!rows) return std::unexpected(rows.error());
    ids = *rows;
  }
  if (ids.empty()) {
    std::string key = mpn_key(number);
    // An empty key returns nothing without running a query.
    if (key.empty()) return std::nullopt;
    // No stock bound and a LIMIT of 1: the lowest id with this key, the best-stocked such part.
    c->by_mpn.bind(1, std::string_view(key)).bind(2, std::numeric_limits<std::int64_t>::max()).bind(3, std::int64_t{1});
    auto rows = ids_of(c->by_mpn);
    if (!rows) return std::unexpected(rows.error());
    ids = *rows;
  }
  if (ids.empty()) return std::nullopt;
  return fetch_part(*c.operator->(), ids.front());
}

}  // namespace derevu::catalogue
