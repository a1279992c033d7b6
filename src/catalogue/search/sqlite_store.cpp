#include "catalogue/search/sqlite_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

#include "assets/assets.hpp"
#include "catalogue/import/build_from_dump.hpp"
#include "catalogue/import/builder.hpp"
#include "catalogue/import/dump_csv.hpp"
#include "catalogue/search/query_plan.hpp"
#include "catalogue/search/sqlite_connection.hpp"
#include "catalogue/text.hpp"
#include "pricing/pricing.hpp"
#include "util/clock.hpp"
#include "util/disk.hpp"
#include "util/strings.hpp"

namespace derevu::catalogue {

namespace {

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
  // A FIFO would make the open wait for a writer for ever, a device would be read as a database.
  if (auto refusal = util::not_a_regular_file(path)) return std::unexpected("open catalogue " + *refusal);
  // immutable: the file is never written in place, so readers need no locks.
  return open_target(sql::file_uri(path, "mode=ro&immutable=1"), sql::Target::Uri, path, connections,
                     [&path](const BuildId& id) { return open_word_index(word_index_path(path, id), id); });
}

std::expected<std::unique_ptr<SqliteStore>, std::string> SqliteStore::open_csv_text(std::string_view csv,
                                                                                    const std::string& source,
                                                                                    Origin origin,
                                                                                    unsigned connections) {
  std::string name = memory_name();
  auto db = sql::Db::open(name, sql::OpenMode::ReadWriteCreate, sql::Target::Uri);
  if (!db) return std::unexpected("build catalogue in memory: " + db.error());
  // The word index goes to a temporary file, mapped and then unlinked: it lives as long as the store.
  const std::string index_path = temporary_word_index_path();
  auto builder = CatalogueBuilder::start(*db, index_path);
  if (!builder) return std::unexpected("build catalogue in memory: " + builder.error());
  struct Unlink {
    const std::string& path;
    ~Unlink() { ::unlink(path.c_str()); }
  } unlink_index{index_path};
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
  auto store = open_target(name, sql::Target::Uri, "(memory)", connections,
                           [&index_path](const BuildId& id) { return open_word_index(index_path, id); });
  if (!store) return std::unexpected(store.error());
  (*store)->keep_alive_ = std::move(*db);
  return store;
}

std::expected<std::unique_ptr<SqliteStore>, std::string> SqliteStore::open_sample(unsigned connections) {
  return open_csv_text(assets::sample_catalogue(), "embedded sample", Origin::Sample, connections);
}

namespace {

// What the meta table names beside the catalogue's facts.
struct MetaNames {
  std::string schema;                 // the schema version ("" when none)
  std::optional<BuildId> word_index;  // the build of the word index that belongs to the catalogue
};

// The catalogue's facts from its meta table, and the names it holds.
std::expected<MetaNames, std::string> read_meta(sql::Db& db, CatalogueFacts& f) {
  auto meta = sql::Stmt::prepare(db, "SELECT key, value FROM meta");
  if (!meta) return std::unexpected("not a derevu catalogue (build one with derevu import)");
  MetaNames names;
  while (true) {
    auto row = meta->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    std::string key(meta->text(0));
    std::string value(meta->text(1));
    auto number = [&] { return static_cast<long long>(util::parse_decimal(value, INT64_MAX).value_or(0)); };
    if (key == "schema") names.schema = value;
    if (key == "word_index") names.word_index = parse_build_id(value);
    // A catalogue an older version built may record a password given in the URL: never shown.
    if (key == "source") f.source = util::split_userinfo(value).url;
    if (key == "layout") f.layout = value;
    if (key == "sample") f.sample = value == "1";
    if (key == "built") f.built = value;
    if (key == "dump_date") f.dump_date = value;
    if (key == "parts") f.parts = static_cast<std::uint64_t>(number());
    if (key == "in_stock") f.in_stock = static_cast<std::uint64_t>(number());
    if (key == "in_stock_limit") f.in_stock_limit = number();
  }
  return names;
}

}  // namespace

std::expected<std::unique_ptr<SqliteStore>, std::string> SqliteStore::open_target(const std::string& target,
                                                                                  sql::Target kind,
                                                                                  const std::string& shown,
                                                                                  unsigned connections,
                                                                                  const OpenIndex& open_index) {
  const std::string context = "open catalogue " + shown + ": ";
  auto store = std::unique_ptr<SqliteStore>(new SqliteStore());
  for (unsigned i = 0; i < std::max(1u, connections); ++i) {
    auto c = open_connection(target, kind);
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
  auto meta = read_meta(db, store->facts_);
  if (!meta) return std::unexpected(context + meta.error());
  const std::string& schema = meta->schema;
  if (schema != std::to_string(schema_version)) {
    return std::unexpected(context + "written by another version of derevu (schema " +
                           (schema.empty() ? std::string("unknown") : schema) + ", this version reads schema " +
                           std::to_string(schema_version) + "); import the dump again with derevu import");
  }
  if (!meta->word_index)
    return std::unexpected(context + "its word index is not named; import the dump again with derevu import");
  auto words = open_index(*meta->word_index);
  if (!words) return std::unexpected(context + words.error() + "; import the dump again with derevu import");
  store->words_ = std::move(*words);
  for (auto& c : store->idle_) c->words = std::make_unique<WordMatcher>(*store->words_);
  store->facts_.path = shown;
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
    const std::string prefix = exact_word(info.code, "");
    auto& known = store->known_words_[static_cast<std::size_t>(info.param)];
    // A parameter with hundreds of words is no short list to offer: none is kept.
    constexpr std::size_t offered_at_most = 256;
    store->words_->for_each_beginning(prefix, [&](std::string_view word, const Posting&) {
      known.emplace_back(word.substr(prefix.size()));
      return known.size() <= offered_at_most;
    });
    if (known.size() > offered_at_most) known.clear();
  }
  return store;
}

std::vector<std::string> SqliteStore::known_words(Param p) const { return known_words_[static_cast<std::size_t>(p)]; }

namespace {

// Orders `ids` (best-stocked first) by their total at `quantity`: the parts whose stock covers
// what the order buys first, then those that cannot supply it, then the unpriced; ties kept in
// stock order.
std::expected<void, std::string> sort_by_price(SqliteStore::Connection& c, std::vector<std::int64_t>& ids,
                                               std::int64_t quantity) {
  if (ids.size() < 2) return {};
  // The offers come from the word index's column, mapped in memory: a window of a thousand parts
  // costs no read of the parts table.
  const WordIndex& index = c.words->index();
  std::vector<std::pair<pricing::RankedOffer, std::int64_t>> ranked;
  ranked.reserve(ids.size());
  Offer offer;
  for (auto id : ids) {
    pricing::RankedOffer rank;
    if (index.offer(static_cast<std::uint32_t>(id), offer)) {
      if (auto price = pricing::price_order(offer.tiers, offer.type, offer.terms, quantity)) {
        rank = pricing::rank_offer(*price, offer.stock);
      }
    }
    ranked.emplace_back(rank, id);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = ranked[i].second;
  return {};
}

}  // namespace

std::expected<void, std::string> order_by_price(SqliteStore::Connection& c, std::vector<std::int64_t>& ids,
                                                std::int64_t window, std::int64_t quantity, std::uint32_t answer_limit,
                                                Matches& matches) {
  matches.sort_is_partial =
      static_cast<std::int64_t>(ids.size()) >= window && (matches.count_is_lower_bound || matches.count > ids.size());
  if (auto sorted = sort_by_price(c, ids, quantity); !sorted) return sorted;
  if (ids.size() > answer_limit) ids.resize(answer_limit);
  return {};
}

std::expected<Matches, std::string> SqliteStore::list(const ListRequest& request) {
  const std::int64_t stock_limit = last_id(facts_, request.in_stock_only);
  const Refinement& refine = request.refine;
  CategoryFilter filter = resolve_category(categories_, request.category, request.subcategory);
  Matches matches;
  std::string expression = match_expression({}, &filter);
  if (expression.empty()) return matches;
  auto extra = filters_expression(refine.filters, refine.library_types, values_, categories_);
  if (!extra) return matches;  // no part can pass
  auto c = lease();
  if (extra->empty()) {
    for (const auto& row : categories_) {
      if (filter.ids.count(row.id) != 0) matches.count += request.in_stock_only ? row.in_stock : row.parts;
    }
  } else {
    // The category table does not count library types: the index does, up to the cap.
    expression = restrict_expression(expression, *extra);
    auto counted = count_up_to(*c, expression, stock_limit, filtered_count_cap);
    if (!counted) return std::unexpected(counted.error());
    set_count(matches, *counted, filtered_count_cap);
  }
  if (request.limit == 0) return matches;
  const bool by_price = refine.sort == SortOrder::Price;
  const std::int64_t limit = by_price ? std::max<std::int64_t>(request.limit, price_sort_window) : request.limit;
  auto ids = matching_ids(*c, expression, 0, stock_limit, limit);
  if (!ids) return std::unexpected(ids.error());
  if (by_price) {
    if (auto ok = order_by_price(*c, *ids, limit, refine.quantity.value_or(1), request.limit, matches); !ok) {
      return std::unexpected(ok.error());
    }
  }
  auto parts = fetch_parts(*c, *ids);
  if (!parts) return std::unexpected(parts.error());
  matches.parts = std::move(*parts);
  return matches;
}

std::expected<std::optional<PartRecord>, std::string> SqliteStore::part(std::string_view number) {
  auto c = lease();
  auto row = locate_part(*c, number);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  return fetch_part(*c, (*row)->id);
}

}  // namespace derevu::catalogue
