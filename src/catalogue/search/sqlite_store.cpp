#include "catalogue/search/sqlite_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "assets/assets.hpp"
#include "catalogue/import/build_from_dump.hpp"
#include "catalogue/import/builder.hpp"
#include "catalogue/import/dump_csv.hpp"
#include "catalogue/pricing.hpp"
#include "catalogue/search/query_plan.hpp"
#include "catalogue/text.hpp"
#include "util/clock.hpp"
#include "util/strings.hpp"

namespace derevu::catalogue {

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
  sql::Stmt match_after;
  sql::Stmt offers;
  sql::Stmt prefix_words;
};

class SqliteStore::Lease {
 public:
  Lease(SqliteStore& store, std::unique_ptr<Connection> connection)
      : store_(store), connection_(std::move(connection)) {}
  ~Lease() {
    std::lock_guard lock(store_.mutex_);
    store_.idle_.push_back(std::move(connection_));
    store_.returned_.notify_one();
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Connection* operator->() { return connection_.get(); }

 private:
  SqliteStore& store_;
  std::unique_ptr<Connection> connection_;
};

namespace {

constexpr const char* fetch_sql =
    "SELECT p.lcsc, p.mpn, p.manufacturer, c.category, c.subcategory, p.package, p.joints, p.library_type, "
    "p.description, p.datasheet, p.stock, p.price, p.attributes, p.product_url, p.image_url, p.rohs, p.min_order, "
    "p.attrition FROM parts p JOIN categories c ON c.id = p.category_id WHERE p.id = ?1";

std::expected<std::unique_ptr<SqliteStore::Connection>, std::string> connect(const std::string& target,
                                                                             sql::Target kind) {
  auto db = sql::Db::open(target, sql::OpenMode::ReadOnly, kind);
  if (!db) return std::unexpected(db.error());
  auto c = std::make_unique<SqliteStore::Connection>();
  c->db = std::move(*db);
  // The index's word list, for prefixes of few words (in the connection's temporary schema, made
  // before the connection turns query-only).
  if (auto ok = c->db.exec("CREATE VIRTUAL TABLE temp.parts_vocab USING fts5vocab(main, parts_fts, instance);"
                           "PRAGMA query_only=1; PRAGMA cache_size=-16384;");
      !ok) {
    return std::unexpected(ok.error());
  }
  struct Statement {
    sql::Stmt SqliteStore::Connection::*slot;
    const char* text;
  };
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
      {&SqliteStore::Connection::match_after,
       "SELECT rowid FROM parts_fts WHERE parts_fts MATCH ?1 AND rowid > ?2 AND rowid <= ?3 ORDER BY rowid LIMIT ?4"},
      // The price ladders of many parts in one statement: the ids bound as a JSON list.
      {&SqliteStore::Connection::offers,
       "SELECT p.id, p.library_type, p.min_order, p.attrition, p.price FROM json_each(?1) j CROSS JOIN parts p "
       "ON p.id = j.value"},
      // The next word of the index from ?1 on, below ?2: read from the first entry of each word
      // (a word's count of parts would read its whole list).
      {&SqliteStore::Connection::prefix_words,
       "SELECT term FROM temp.parts_vocab WHERE term >= ?1 AND term < ?2 LIMIT 1"},
  };
  for (const auto& s : statements) {
    auto stmt = sql::Stmt::prepare(c->db, s.text);
    if (!stmt) return std::unexpected(stmt.error());
    (*c).*s.slot = std::move(*stmt);
  }
  return c;
}

// The words of the index that begin with `prefix`, without it, in order; at most `limit` (then
// none: too many to list).
std::expected<std::vector<std::string>, std::string> index_words_from(SqliteStore::Connection& c,
                                                                      std::string_view prefix, std::size_t limit) {
  sql::Stmt& s = c.prefix_words;
  const std::string end = prefix_end(prefix);
  std::string from(prefix);
  std::vector<std::string> words;
  while (words.size() <= limit) {
    s.bind(1, std::string_view(from)).bind(2, std::string_view(end));
    auto row = s.step();
    if (!row) {
      s.reset();
      return std::unexpected(row.error());
    }
    if (!*row) break;
    from.assign(s.text(0));
    s.reset();
    words.emplace_back(std::string_view(from).substr(prefix.size()));
    // Past this word: a longer word that begins with it continues with a byte above 1.
    from.push_back('\x01');
  }
  s.reset();
  if (words.size() > limit) words.clear();
  return words;
}

std::string memory_name() {
  static std::atomic<unsigned> counter{0};
  return "file:/derevu-catalogue-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "?vfs=memdb";
}

}  // namespace

SqliteStore::~SqliteStore() {
  std::lock_guard lock(mutex_);
  idle_.clear();
}

SqliteStore::Lease SqliteStore::lease() {
  std::unique_lock lock(mutex_);
  returned_.wait(lock, [&] { return !idle_.empty(); });
  auto connection = std::move(idle_.back());
  idle_.pop_back();
  return Lease(*this, std::move(connection));
}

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
  std::string name = memory_name();
  auto db = sql::Db::open(name, sql::OpenMode::ReadWriteCreate, sql::Target::Uri);
  if (!db) return std::unexpected("build catalogue in memory: " + db.error());
  auto builder = CatalogueBuilder::start(*db);
  if (!builder) return std::unexpected("build catalogue in memory: " + builder.error());
  auto dump = parts_list_text_source(csv);
  if (!dump) return std::unexpected("build catalogue in memory: the text is not a CSV parts list");
  RowProblems problems;
  auto built =
      build_from_dump(*dump, **builder, problems, [](std::string_view, std::uint64_t, std::uint64_t) { return true; });
  if (!built) return std::unexpected("build catalogue in memory: " + built.error().text);
  auto counts = (*builder)->finish({source, "csv", origin == Origin::Sample, util::utc_now_iso8601(), {}});
  if (!counts) return std::unexpected("build catalogue in memory: " + counts.error());
  builder->reset();
  // The builder held the database exclusively; readers need it shared.
  if (auto ok = db->exec("PRAGMA locking_mode=NORMAL; SELECT count(*) FROM meta;"); !ok) {
    return std::unexpected("build catalogue in memory: " + ok.error());
  }
  auto store = open_target(name, sql::Target::Uri, "(memory)", connections);
  if (!store) return std::unexpected(store.error());
  (*store)->keep_alive_ = std::move(*db);
  return store;
}

std::expected<std::unique_ptr<SqliteStore>, std::string> SqliteStore::open_sample(unsigned connections) {
  return open_csv_text(assets::sample_catalogue(), "embedded sample", Origin::Sample, connections);
}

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
  if (schema != std::to_string(schema_version)) {
    return std::unexpected(context + "written by another version of derevu (schema " +
                           (schema.empty() ? std::string("unknown") : schema) + ", this version reads schema " +
                           std::to_string(schema_version) + "); import the dump again with derevu import");
  }
  f.path = shown;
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
  // The distinct parameter values (tens of thousands at most): the ranges of filters are turned
  // into index words from these.
  auto values = sql::Stmt::prepare(db, "SELECT code, value, number, parts FROM param_values ORDER BY code, number");
  if (!values) return std::unexpected(context + values.error());
  while (true) {
    auto row = values->step();
    if (!row) return std::unexpected(context + row.error());
    if (!*row) break;
    auto it = store->values_.find(values->text(0));
    if (it == store->values_.end())
      it = store->values_.emplace(std::string(values->text(0)), std::vector<IndexedValue>{}).first;
    it->second.push_back({values->real(2), std::string(values->text(1)), static_cast<std::uint64_t>(values->int64(3))});
  }
  // The words the parts hold for each word parameter (a few dozen dielectrics and polarities), so
  // that a filter on a word no part has is refused with the known ones.
  for (const auto& info : parameter_table()) {
    if (!info.unit.empty()) continue;
    auto words = index_words_from(*store->idle_.front(), exact_word(info.code, ""), 256);
    if (!words) return std::unexpected(context + words.error());
    store->known_words_[static_cast<std::size_t>(info.param)] = std::move(*words);
  }
  return store;
}

std::vector<std::string> SqliteStore::known_words(Param p) const { return known_words_[static_cast<std::size_t>(p)]; }

namespace {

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
  part.library_type = static_cast<LibraryType>(std::clamp<std::int64_t>(s.int64(7), 0, 2));
  part.description = s.text(8);
  part.datasheet = s.text(9);
  part.stock = s.int64(10);
  part.prices = decode_prices(s.text(11));
  part.attributes = s.text(12);
  part.product_url = s.text(13);
  part.image_url = s.text(14);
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
    if (id > stock_limit) continue;
    if (filter != nullptr && filter->ids.count(stmt.int64(1)) == 0) continue;
    ids.push_back(id);
  }
  stmt.reset();
  return ids;
}

// Runs `stmt` and collects the first column of every row.
std::expected<std::vector<std::int64_t>, std::string> ids_of(sql::Stmt& stmt) {
  return filtered_rows(stmt, std::numeric_limits<std::int64_t>::max(), nullptr);
}

}  // namespace

namespace {

// Whether the part `id` matches `filter` (the filters of a request).
std::expected<bool, std::string> passes(SqliteStore::Connection& c, const FilterExpression& filter, std::int64_t id) {
  for (const std::string* expression : {&filter.must, &filter.must_not}) {
    if (expression->empty()) continue;
    c.match_has.bind(1, std::string_view(*expression)).bind(2, id);
    auto has = ids_of(c.match_has);
    if (!has) return std::unexpected(has.error());
    if (has->empty() == (expression == &filter.must)) return false;
  }
  return true;
}

// Orders `ids` (best-stocked first) by their total at `quantity`, the unpriced last, ties kept in
// stock order.
std::expected<void, std::string> sort_by_price(SqliteStore::Connection& c, std::vector<std::int64_t>& ids,
                                               std::int64_t quantity) {
  if (ids.size() < 2) return {};
  std::string list = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) list += ',';
    list += std::to_string(ids[i]);
  }
  list += ']';
  std::unordered_map<std::int64_t, double> totals;
  totals.reserve(ids.size());
  c.offers.bind(1, std::string_view(list));
  std::vector<PriceTier> tiers;
  while (true) {
    auto row = c.offers.step();
    if (!row) {
      c.offers.reset();
      return std::unexpected(row.error());
    }
    if (!*row) break;
    decode_prices_into(c.offers.text(4), tiers);
    auto type = static_cast<LibraryType>(std::clamp<std::int64_t>(c.offers.int64(1), 0, 2));
    OrderTerms terms{c.offers.int64(2), 1, c.offers.int64(3)};
    if (auto price = price_order(tiers, type, terms, quantity)) totals[c.offers.int64(0)] = price->total;
  }
  c.offers.reset();
  const double unpriced = std::numeric_limits<double>::infinity();
  std::vector<std::pair<double, std::int64_t>> ranked;
  ranked.reserve(ids.size());
  for (auto id : ids) {
    auto it = totals.find(id);
    ranked.emplace_back(it == totals.end() ? unpriced : it->second, id);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = ranked[i].second;
  return {};
}

}  // namespace

std::expected<Matches, std::string> SqliteStore::search(const SearchRequest& request) {
  const std::int64_t stock_limit =
      request.in_stock_only ? facts_.in_stock_limit : std::numeric_limits<std::int64_t>::max();
  const Refinement& refine = request.refine;
  // The comparisons and library types, as one expression every match must also satisfy.
  FilterExpression extra;
  if (!refine.filters.empty() || refine.library_types) {
    auto expression = filters_expression(refine.filters, refine.library_types, values_, categories_);
    if (!expression) return Matches{};  // no part can pass
    extra = std::move(*expression);
  }
  const bool by_price = refine.sort == SortOrder::Price && request.limit > 0;
  const std::uint64_t cap = extra.empty() && !by_price ? count_cap : filtered_count_cap;
  // A price sort orders a window of the best-stocked matches; otherwise the first `limit` are the answer.
  const std::int64_t limit = by_price ? std::max<std::int64_t>(request.limit, price_sort_window) : request.limit;
  CategoryFilter filter;
  const CategoryFilter* scope = nullptr;
  if (request.category) {
    filter = resolve_category(categories_, *request.category, std::nullopt);
    scope = &filter;
  }
  auto c = lease();
  // A prefix of up to 16 words is asked for word by word (see `match_expression`).
  constexpr std::int64_t expanded_words = 16;
  const PrefixWords expand = [&](std::string_view prefix) -> std::optional<std::vector<std::string>> {
    sql::Stmt& s = c->prefix_words;
    const std::string end = prefix_end(prefix);
    std::string from(prefix);
    std::vector<std::string> words;
    while (true) {
      s.bind(1, std::string_view(from)).bind(2, std::string_view(end));
      auto row = s.step();
      if (!row) {
        s.reset();
        return std::nullopt;  // the prefix as such still answers
      }
      if (!*row) {
        s.reset();
        return words;
      }
      if (words.size() == static_cast<std::size_t>(expanded_words)) {
        s.reset();
        return std::nullopt;
      }
      words.emplace_back(s.text(0));
      s.reset();
      // Past this word: a longer word that begins with it continues with a byte above 1.
      from = words.back();
      from.push_back('\x01');
    }
  };
  SearchPlan plan = plan_search(request.keyword, scope, &expand);
  if (!extra.empty()) {
    if (!plan.prefix_match.empty()) plan.prefix_match = restrict_expression(plan.prefix_match, extra);
    if (!plan.long_prefix_match.empty()) plan.long_prefix_match = restrict_expression(plan.long_prefix_match, extra);
    if (!plan.words_match.empty() || scope == nullptr || !scope->tokens.empty()) {
      // (A keyword of comparisons alone is matched by them.)
      plan.words_match = restrict_expression(plan.words_match, extra);
    }
    if (plan.long_prefix_match.empty()) plan.long_prefix.clear();
  }

  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> looked_up;    // parts found by number, which the word query may not hold
  std::unordered_set<std::int64_t> seen;  // a price sort's window holds a thousand ids
  auto push = [&](std::int64_t id) {
    if (seen.insert(id).second) ids.push_back(id);
  };

  if (plan.part_number) {
    c->by_lcsc.bind(1, *plan.part_number);
    auto rows = filtered_rows(c->by_lcsc, stock_limit, scope);
    if (!rows) return std::unexpected(rows.error());
    for (auto id : *rows) looked_up.push_back(id);
  }
  if (!plan.exact_mpn.empty()) {
    c->by_mpn.bind(1, std::string_view(plan.exact_mpn)).bind(2, stock_limit).bind(3, std::int64_t{100});
    auto rows = filtered_rows(c->by_mpn, stock_limit, scope);
    if (!rows) return std::unexpected(rows.error());
    for (auto id : *rows) {
      if (std::find(looked_up.begin(), looked_up.end(), id) == looked_up.end()) looked_up.push_back(id);
    }
  }
  if (!extra.empty()) {
    std::vector<std::int64_t> kept;
    for (auto id : looked_up) {
      auto ok = passes(*c.operator->(), extra, id);
      if (!ok) return std::unexpected(ok.error());
      if (*ok) kept.push_back(id);
    }
    looked_up = std::move(kept);
  }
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
      if (static_cast<std::int64_t>(ids.size()) >= limit) break;
      if (!extra.empty()) {
        auto ok = passes(*c.operator->(), extra, id);
        if (!ok) return std::unexpected(ok.error());
        if (!*ok) continue;
      }
      push(id);
    }
  }
  // A word still asked for as a prefix makes FTS5 read all of the prefix's entries on every run of
  // the query: when the query would run more than once (for ids, the count, look-ups), it runs once.
  // A price sort's window walks as far as its count would (the window and the cap are both 1,000):
  // one walk gives both.
  const bool read_whole =
      !plan.words_match.empty() && ((plan.words_match.find("\"*") != std::string::npos &&
                                     (static_cast<std::int64_t>(ids.size()) < limit || !looked_up.empty())) ||
                                    (by_price && static_cast<std::int64_t>(ids.size()) < limit));
  std::vector<std::int64_t> counted_rows;  // with `read_whole`: the first cap + 1 matches
  if (read_whole) {
    const std::int64_t want =
        std::max(limit + static_cast<std::int64_t>(ids.size()), static_cast<std::int64_t>(cap + 1));
    c->match_ids.bind(1, std::string_view(plan.words_match)).bind(2, stock_limit).bind(3, want);
    auto rows = ids_of(c->match_ids);
    if (!rows) return std::unexpected(rows.error());
    counted_rows = std::move(*rows);
  }
  if (!plan.words_match.empty() && static_cast<std::int64_t>(ids.size()) < limit) {
    const std::int64_t want = limit + static_cast<std::int64_t>(ids.size());
    if (read_whole) {
      for (std::size_t i = 0; i < counted_rows.size() && static_cast<std::int64_t>(i) < want; ++i) {
        push(counted_rows[i]);
      }
    } else {
      c->match_ids.bind(1, std::string_view(plan.words_match)).bind(2, stock_limit).bind(3, want);
      auto rows = ids_of(c->match_ids);
      if (!rows) return std::unexpected(rows.error());
      for (auto id : *rows) push(id);
    }
  }
  if (static_cast<std::int64_t>(ids.size()) > limit) ids.resize(static_cast<std::size_t>(limit));

  Matches matches;
  if (!plan.words_match.empty()) {
    std::uint64_t n = 0;
    if (read_whole) {
      n = std::min<std::uint64_t>(counted_rows.size(), cap + 1);
    } else {
      c->match_count.bind(1, std::string_view(plan.words_match))
          .bind(2, stock_limit)
          .bind(3, static_cast<std::int64_t>(cap + 1));
      auto counted = ids_of(c->match_count);
      if (!counted) return std::unexpected(counted.error());
      n = counted->empty() ? 0 : static_cast<std::uint64_t>(counted->front());
    }
    matches.count_is_lower_bound = n > cap;
    matches.count = std::min(n, cap);
    for (auto id : looked_up) {
      // Every match is at hand when the count stopped short of the cap (and the part is in stock range).
      if (read_whole && n <= cap && id <= stock_limit) {
        if (!std::binary_search(counted_rows.begin(), counted_rows.end(), id)) ++matches.count;
        continue;
      }
      c->match_has.bind(1, std::string_view(plan.words_match)).bind(2, id);
      auto has = ids_of(c->match_has);
      if (!has) return std::unexpected(has.error());
      if (has->empty()) ++matches.count;
    }
  } else {
    matches.count = looked_up.size();
  }
  if (by_price) {
    matches.sort_is_partial =
        static_cast<std::int64_t>(ids.size()) >= limit && (matches.count_is_lower_bound || matches.count > ids.size());
    if (auto sorted = sort_by_price(*c.operator->(), ids, refine.quantity.value_or(1)); !sorted) {
      return std::unexpected(sorted.error());
    }
    if (ids.size() > request.limit) ids.resize(request.limit);
  }
  auto parts = fetch_parts(*c.operator->(), ids);
  if (!parts) return std::unexpected(parts.error());
  matches.parts = std::move(*parts);
  return matches;
}

std::expected<Matches, std::string> SqliteStore::list(const ListRequest& request) {
  const std::int64_t stock_limit =
      request.in_stock_only ? facts_.in_stock_limit : std::numeric_limits<std::int64_t>::max();
  const Refinement& refine = request.refine;
  CategoryFilter filter = resolve_category(categories_, request.category, request.subcategory);
  Matches matches;
  std::string expression = match_expression({}, &filter);
  if (expression.empty()) return matches;
  FilterExpression extra;
  if (!refine.filters.empty() || refine.library_types) {
    auto more = filters_expression(refine.filters, refine.library_types, values_, categories_);
    if (!more) return matches;
    extra = std::move(*more);
  }
  auto c = lease();
  if (extra.empty()) {
    for (const auto& row : categories_) {
      if (filter.ids.count(row.id) != 0) matches.count += request.in_stock_only ? row.in_stock : row.parts;
    }
  } else {
    // The category table does not count library types: the index does, up to the cap.
    expression = restrict_expression(expression, extra);
    c->match_count.bind(1, std::string_view(expression))
        .bind(2, stock_limit)
        .bind(3, static_cast<std::int64_t>(filtered_count_cap + 1));
    auto counted = ids_of(c->match_count);
    if (!counted) return std::unexpected(counted.error());
    std::uint64_t n = counted->empty() ? 0 : static_cast<std::uint64_t>(counted->front());
    matches.count_is_lower_bound = n > filtered_count_cap;
    matches.count = std::min(n, filtered_count_cap);
  }
  if (request.limit == 0) return matches;
  const bool by_price = refine.sort == SortOrder::Price;
  const std::int64_t limit = by_price ? std::max<std::int64_t>(request.limit, price_sort_window) : request.limit;
  c->match_ids.bind(1, std::string_view(expression)).bind(2, stock_limit).bind(3, limit);
  auto ids = ids_of(c->match_ids);
  if (!ids) return std::unexpected(ids.error());
  if (by_price) {
    matches.sort_is_partial = static_cast<std::int64_t>(ids->size()) >= limit &&
                              (matches.count_is_lower_bound || matches.count > ids->size());
    if (auto sorted = sort_by_price(*c.operator->(), *ids, refine.quantity.value_or(1)); !sorted) {
      return std::unexpected(sorted.error());
    }
    if (ids->size() > request.limit) ids->resize(request.limit);
  }
  auto parts = fetch_parts(*c.operator->(), *ids);
  if (!parts) return std::unexpected(parts.error());
  matches.parts = std::move(*parts);
  return matches;
}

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
    if (key.empty()) return std::nullopt;
    c->by_mpn.bind(1, std::string_view(key)).bind(2, std::numeric_limits<std::int64_t>::max()).bind(3, std::int64_t{1});
    auto rows = ids_of(c->by_mpn);
    if (!rows) return std::unexpected(rows.error());
    ids = *rows;
  }
  if (ids.empty()) return std::nullopt;
  return fetch_part(*c.operator->(), ids.front());
}

namespace {

// The filters a replacement of a part with these parameters must pass: equal where the value
// defines the part, at least or at most as much where more or less is better, the same or a more
// stable dielectric.
std::vector<ParameterFilter> replacement_filters(const Parameters& params) {
  std::vector<ParameterFilter> filters;
  for (const auto& v : params.values) {
    const ParameterInfo& info = parameter_info(v.param);
    ParameterFilter f;
    f.text = std::string(info.name);
    f.param = v.param;
    if (info.unit.empty()) {
      f.words =
          v.param == Param::TemperatureCoefficient ? dielectrics_at_least(v.text) : std::vector<std::string>{v.text};
    } else {
      f.unit = info.unit;
      if (info.better != Better::Lower) f.low = v.number;
      if (info.better != Better::Higher) f.high = v.number;
    }
    filters.push_back(std::move(f));
  }
  return filters;
}

}  // namespace

std::expected<Alternatives, std::string> SqliteStore::alternatives(const AlternativesRequest& request) {
  Alternatives out;
  const std::int64_t stock_limit =
      request.in_stock_only ? facts_.in_stock_limit : std::numeric_limits<std::int64_t>::max();
  auto c = lease();
  std::int64_t id = 0, category_id = 0;
  auto found = [&](sql::Stmt& stmt) -> std::expected<bool, std::string> {
    auto row = stmt.step();
    if (!row) {
      stmt.reset();
      return std::unexpected(row.error());
    }
    if (*row) {
      id = stmt.int64(0);
      category_id = stmt.int64(1);
    }
    stmt.reset();
    return *row;
  };
  bool known = false;
  if (auto lcsc = parse_part_number(request.part_number)) {
    c->by_lcsc.bind(1, *lcsc);
    auto ok = found(c->by_lcsc);
    if (!ok) return std::unexpected(ok.error());
    known = *ok;
  }
  if (!known) {
    std::string key = mpn_key(request.part_number);
    if (key.empty()) return out;
    c->by_mpn.bind(1, std::string_view(key)).bind(2, std::numeric_limits<std::int64_t>::max()).bind(3, std::int64_t{1});
    auto ok = found(c->by_mpn);
    if (!ok) return std::unexpected(ok.error());
    if (!*ok) return out;
  }
  auto original = fetch_part(*c.operator->(), id);
  if (!original) return std::unexpected(original.error());
  if (!*original) return out;
  out.original = std::move(**original);
  const PartRecord& part = *out.original;

  const Parameters params = read_parameters(part);
  for (const auto& v : params.values) out.compared.push_back(v.param);
  // A part is only replaceable by what is known about it: a value that defines it, or at least two
  // ratings. Nothing is offered for a part with fewer (a microcontroller, a connector).
  bool defining = std::any_of(params.values.begin(), params.values.end(), [](const ParameterValue& v) {
    return parameter_info(v.param).better == Better::Equal && !parameter_info(v.param).unit.empty();
  });
  if (!defining && params.values.size() < 2) {
    out.reason = "C" + std::to_string(part.lcsc) +
                 " has too few parameters to compare (it needs a value such as a resistance or capacitance, or two "
                 "ratings); no alternatives offered";
    return out;
  }
  // Within one category the parameters' index codes are known: each filter is its cover under that
  // code, with no category clause.
  const PartKind kind = part_kind(part.category, part.subcategory);
  FilterExpression extra;
  for (const auto& f : replacement_filters(params)) {
    std::string_view code = index_code(kind, *f.param);
    std::string clause;
    if (!f.words.empty()) {
      std::vector<CoverPart> words;
      for (const auto& w : f.words) words.push_back({exact_word(code, w), {}});
      clause = cover_expression(words);
    } else {
      auto it = values_.find(code);
      if (it == values_.end()) return out;
      auto parts = cover(it->second, code, f);
      if (parts.empty()) return out;
      clause = cover_expression(parts);
    }
    extra.must += extra.must.empty() ? clause : " AND " + clause;
  }
  CategoryFilter same;
  same.tokens.push_back(std::string(category_mark) + std::to_string(category_id));
  same.ids.insert(category_id);
  const std::string base = restrict_expression(match_expression(query_terms(part.package), &same), extra);
  const std::string package_key = mpn_key(part.package);

  // Basic and Preferred parts first (no loading fee), then Extended ones; each group by stock.
  std::vector<std::set<LibraryType>> groups = {{LibraryType::Basic, LibraryType::Preferred}, {LibraryType::Extended}};
  if (request.library_types) {
    for (auto& g : groups) {
      std::set<LibraryType> kept;
      for (auto t : g) {
        if (request.library_types->count(t) != 0) kept.insert(t);
      }
      g = std::move(kept);
    }
  }
  // Candidates are read in batches and checked (package, parameters); a bounded number per group.
  constexpr std::int64_t batch = 64;
  constexpr std::size_t examined_per_group = 2000;
  bool more = false;
  for (const auto& group : groups) {
    if (group.empty()) continue;
    const std::string expression = restrict_expression(base, library_expression(group));
    std::int64_t after = 0;
    std::size_t examined = 0;
    while (true) {
      if (out.matches.parts.size() >= request.limit) {
        more = true;
        break;
      }
      if (examined >= examined_per_group) {
        more = true;
        break;
      }
      c->match_after.bind(1, std::string_view(expression)).bind(2, after).bind(3, stock_limit).bind(4, batch);
      auto rows = ids_of(c->match_after);
      if (!rows) return std::unexpected(rows.error());
      if (rows->empty()) break;
      for (auto candidate : *rows) {
        after = candidate;
        ++examined;
        if (candidate == id || out.matches.parts.size() >= request.limit) continue;
        auto other = fetch_part(*c.operator->(), candidate);
        if (!other) return std::unexpected(other.error());
        if (!*other || mpn_key((*other)->package) != package_key) continue;
        const Parameters theirs = read_parameters(**other);
        bool good = std::all_of(params.values.begin(), params.values.end(), [&](const ParameterValue& v) {
          const ParameterValue* t = theirs.find(v.param);
          return t != nullptr && equal_or_better(v.param, *t, v);
        });
        if (good) out.matches.parts.push_back(std::move(**other));
      }
      if (static_cast<std::int64_t>(rows->size()) < batch) break;
    }
    if (out.matches.parts.size() >= request.limit) break;
  }
  out.matches.count = out.matches.parts.size();
  out.matches.count_is_lower_bound = more;
  return out;
}

}  // namespace derevu::catalogue
