#include "catalogue/import/builder.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "catalogue/import/work_queue.hpp"
#include "catalogue/links.hpp"
#include "catalogue/text.hpp"
#include "catalogue/words/offers.hpp"
#include "catalogue/words/word_index_writer.hpp"

namespace derevu::catalogue {

namespace {

constexpr const char* schema_sql = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE categories(
  id INTEGER PRIMARY KEY,
  top_id INTEGER NOT NULL,
  category TEXT NOT NULL,
  subcategory TEXT NOT NULL,
  parts INTEGER NOT NULL,
  in_stock INTEGER NOT NULL);
CREATE TABLE parts(
  id INTEGER PRIMARY KEY,
  lcsc INTEGER NOT NULL,
  mpn TEXT NOT NULL,
  mpn_key TEXT NOT NULL,
  manufacturer TEXT NOT NULL,
  category_id INTEGER NOT NULL,
  package TEXT NOT NULL,
  joints INTEGER,
  library_type INTEGER NOT NULL,
  description TEXT NOT NULL,
  datasheet TEXT NOT NULL,
  stock INTEGER NOT NULL,
  price TEXT NOT NULL,
  attributes TEXT NOT NULL,
  product_url TEXT NOT NULL,
  image_url TEXT NOT NULL,
  rohs INTEGER,
  min_order INTEGER NOT NULL,
  attrition INTEGER NOT NULL);
CREATE TABLE param_values(
  code TEXT NOT NULL,
  value TEXT NOT NULL,
  number REAL NOT NULL,
  parts INTEGER NOT NULL,
  PRIMARY KEY(code, value)) WITHOUT ROWID;
)sql";

// 16 KiB pages: a quarter of the page writes, page set-ups and b-tree splits of 4 KiB pages, which
// took about a tenth off an import of a million parts; queries measured the same either way.
constexpr const char* bulk_pragmas_sql =
    "PRAGMA page_size=16384; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE; PRAGMA "
    "cache_size=-131072; PRAGMA threads=4;";

// Rows of the word index on their way to its writer: the words of each row one after the
// other in one text, so that a batch, handed back once written, is refilled without allocating.
struct IndexBatch {
  struct Row {
    std::int64_t id;
    std::size_t words_end;  // in `text`
    std::size_t offer_end;  // in `offers`
  };
  std::string text;
  std::string offers;
  std::vector<Row> rows;
  void clear() {
    text.clear();
    offers.clear();
    rows.clear();
  }
};

constexpr std::size_t index_batch_rows = 256;

// Whether `word` stands in `text` between spaces (or its ends).
bool holds_word(std::string_view text, std::string_view word) {
  if (word.empty()) return true;
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    std::size_t end = at + word.size();
    if ((at == 0 || text[at - 1] == ' ') && (end == text.size() || text[end] == ' ')) return true;
  }
  return false;
}

}  // namespace

void index_document_into(const PartRecord& part, IndexDocument& doc) {
  std::string& words = doc.words;
  words.clear();
  index_words(part.mpn, words);
  index_words_recurring(part.manufacturer, words);
  // A package the description names as a word of its own gives the same words there.
  if (!holds_word(part.description, part.package)) index_words_recurring(part.package, words);
  package_words(part.package, words);
  index_words(part.description, words);
  // Descriptions usually repeat the category names and attribute values; skip what they hold.
  for (const std::string* name : {&part.category, &part.subcategory}) {
    if (part.description.find(*name) == std::string::npos) index_words_recurring(*name, words);
  }
  // The attribute object is read once, for the words here and the parameters below.
  thread_local std::vector<std::pair<std::string_view, std::string_view>> attributes;
  attribute_pairs(part.attributes, attributes);
  for (const auto& [name, value] : attributes) {
    if (part.description.find(value) == std::string::npos) index_words_recurring(value, words);
  }
  words += part.library_type == LibraryType::Basic       ? " basic"
           : part.library_type == LibraryType::Preferred ? " preferred"
                                                         : " extended";
  // The whole package's word (`mpn_key` lends its storage first to the package's key).
  words.append(" ").append(package_mark);
  mpn_key_into(part.package, doc.mpn_key);
  words.append(doc.mpn_key);
  mpn_key_into(part.mpn, doc.mpn_key);
  for_each_mpn_prefix(doc.mpn_key,
                      [&](std::string_view prefix) { words.append(" ").append(prefix_mark).append(prefix); });
  // Basic and Preferred parts are marked; Extended ones, nearly all, are told by carrying no mark.
  if (part.library_type != LibraryType::Extended) {
    words.append(" ").append(library_mark).push_back(part.library_type == LibraryType::Basic ? 'b' : 'p');
  }
  doc.kind = part_kind(part.category, part.subcategory);
  read_parameters(part, doc.kind, attributes, doc.params);
  parameter_words(doc.kind, doc.params, words);
  encode_prices_into(part.prices, doc.prices);
  pack_link_into(part.datasheet, part.lcsc, doc.datasheet);
  pack_link_into(part.product_url, part.lcsc, doc.product_url);
  pack_link_into(part.image_url, part.lcsc, doc.image_url);
  // The offer as a price sort reads it: the prices as the stored ladder reads back, which is the
  // ladder itself (each price is stored so that it reads back as the same double), but for the
  // sign of a zero.
  thread_local Offer offer;
  offer.type = part.library_type;
  offer.terms = {};
  offer.terms.min_order = part.min_order;
  offer.terms.attrition = part.attrition;
  offer.stock = part.stock;
  offer.tiers.assign(part.prices.begin(), part.prices.end());
  for (auto& tier : offer.tiers) {
    if (tier.price == 0) tier.price = 0;
  }
  doc.offer.clear();
  append_offer(offer, doc.offer);
}

IndexDocument index_document(const PartRecord& part) {
  IndexDocument doc;
  index_document_into(part, doc);
  return doc;
}

// Writes rows of the word index, either as they come or, on a thread of its own, from a queue of
// batches (so that the two big writes of an import, the parts table and the index, use both
// processor cores).
class CatalogueBuilder::IndexWriter {
 public:
  static std::expected<std::unique_ptr<IndexWriter>, std::string> start(const std::string& path, bool own_thread) {
    auto writer = std::unique_ptr<IndexWriter>(new IndexWriter());
    // The import syncs the file itself, before it puts the file in place.
    WordIndexOptions options;
    options.sync = false;
    auto words = WordIndexWriter::create(path, options);
    if (!words) return std::unexpected(words.error());
    writer->words_ = std::move(*words);
    if (!own_thread) return writer;
    writer->queue_ = std::make_unique<WorkQueue<IndexBatch>>(16);
    // Every batch in circulation fits, so handing one back never waits.
    writer->spare_ = std::make_unique<WorkQueue<IndexBatch>>(64);
    try {
      writer->thread_ = std::thread([w = writer.get()] { w->run(); });
    } catch (const std::system_error& e) {
      return std::unexpected(std::string("start the index thread: ") + e.what());
    }
    return writer;
  }

  ~IndexWriter() {
    // A build given up (an error, an interrupt) does not wait for the merge of its index.
    abandoned_.store(true);
    stop();
  }

  /// Adds the row `id` whose words are `words` followed by `more`, and its offer's record.
  std::expected<void, std::string> add(std::int64_t id, std::string_view words, std::string_view more,
                                       std::string_view offer) {
    batch_.text.append(words).append(more);
    batch_.offers.append(offer);
    batch_.rows.push_back({id, batch_.text.size(), batch_.offers.size()});
    if (!queue_) {
      auto ok = write(batch_);
      batch_.clear();
      return ok;
    }
    if (batch_.rows.size() >= index_batch_rows) {
      if (failed_.load()) return std::unexpected(error());
      queue_->push(std::move(batch_));
      auto spare = spare_->try_pop();
      batch_ = spare ? std::move(*spare) : IndexBatch{};
      batch_.clear();
    }
    return {};
  }

  /// No more rows: the index thread writes what is queued and merges the index while the caller
  /// goes on (without a thread, the merge happens in `finish`).
  void close(const BuildId& build) {
    build_ = build;
    if (!queue_ || closed_) return;
    closed_ = true;
    if (!batch_.rows.empty()) queue_->push(std::move(batch_));
    queue_->close();
  }

  /// Waits for the index to be written and merged into its file.
  std::expected<void, std::string> finish() {
    if (!queue_) {
      merge();
    } else {
      stop();
    }
    if (failed_.load()) return std::unexpected(error());
    return {};
  }

 private:
  IndexWriter() = default;

  std::expected<void, std::string> write(const IndexBatch& batch) {
    std::size_t from = 0, offer_from = 0;
    for (const auto& row : batch.rows) {
      if (auto ok = words_->add(static_cast<std::uint32_t>(row.id),
                                std::string_view(batch.text).substr(from, row.words_end - from),
                                std::string_view(batch.offers).substr(offer_from, row.offer_end - offer_from));
          !ok) {
        return ok;
      }
      from = row.words_end;
      offer_from = row.offer_end;
    }
    return {};
  }

  void run() {
    while (auto batch = queue_->pop()) {
      if (failed_.load()) continue;  // keep draining so that the producer never blocks
      if (auto ok = write(*batch); !ok) fail(ok.error());
      spare_->try_push(std::move(*batch));
    }
    // While the catalogue's own indexes are built on the other core.
    if (!abandoned_.load()) merge();
  }

  // Merges the writer's sorted runs into the index file, whose header names the build.
  void merge() {
    if (failed_.load() || !words_) return;
    if (auto ok = words_->finish(build_); !ok) fail(ok.error());
    words_.reset();
  }

  void fail(std::string error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
    failed_.store(true);
  }

  void stop() {
    if (!thread_.joinable()) return;
    queue_->close();
    thread_.join();
  }

  std::string error() {
    std::lock_guard lock(mutex_);
    return error_;
  }

  std::unique_ptr<WordIndexWriter> words_;
  BuildId build_{};
  std::unique_ptr<WorkQueue<IndexBatch>> queue_;
  std::unique_ptr<WorkQueue<IndexBatch>> spare_;  // written batches, handed back for reuse
  IndexBatch batch_;
  bool closed_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::string error_;
  std::atomic<bool> failed_{false};
  std::atomic<bool> abandoned_{false};
};

CatalogueBuilder::CatalogueBuilder(sql::Db& db, sql::Stmt insert_part, std::unique_ptr<IndexWriter> index)
    : db_(db), insert_part_(std::move(insert_part)), index_(std::move(index)), build_id_(new_build_id()) {}

CatalogueBuilder::~CatalogueBuilder() {
  index_.reset();
  if (!own_index_path_.empty()) ::unlink(own_index_path_.c_str());
}

std::expected<std::unique_ptr<CatalogueBuilder>, std::string> CatalogueBuilder::start(sql::Db& db,
                                                                                      const std::string& index_path,
                                                                                      bool index_thread) {
  if (auto ok = db.exec(std::string(bulk_pragmas_sql) + schema_sql); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = db.exec("BEGIN"); !ok) return std::unexpected(ok.error());
  auto insert_part = sql::Stmt::prepare(
      db,
      "INSERT INTO parts(id, lcsc, mpn, mpn_key, manufacturer, category_id, package, joints, library_type, "
      "description, datasheet, stock, price, attributes, product_url, image_url, rohs, min_order, attrition) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)");
  if (!insert_part) return std::unexpected(insert_part.error());
  const std::string path = index_path.empty() ? temporary_word_index_path() : index_path;
  auto index = IndexWriter::start(path, index_thread);
  if (!index) {
    if (index_path.empty()) ::unlink(path.c_str());
    return std::unexpected(index.error());
  }
  auto builder =
      std::unique_ptr<CatalogueBuilder>(new CatalogueBuilder(db, std::move(*insert_part), std::move(*index)));
  if (index_path.empty()) builder->own_index_path_ = path;
  return builder;
}

CatalogueBuilder::CategoryCount& CatalogueBuilder::category_of(const PartRecord& part) {
  std::string_view top = part.category.empty() ? std::string_view("Other") : std::string_view(part.category);
  auto it = categories_.find(std::pair<std::string_view, std::string_view>(top, part.subcategory));
  if (it != categories_.end()) return it->second;
  auto top_it = tops_.try_emplace(std::string(top), static_cast<std::int64_t>(tops_.size()) + 1).first;
  CategoryCount count;
  count.id = static_cast<std::int64_t>(categories_.size()) + 1;
  count.top = top_it->second;
  count.words.append(" ").append(top_category_mark).append(std::to_string(count.top));
  count.words.append(" ").append(category_mark).append(std::to_string(count.id));
  return categories_.emplace(std::make_pair(std::string(top), part.subcategory), count).first->second;
}

std::expected<void, std::string> CatalogueBuilder::add(const PartRecord& part, const IndexDocument& doc) {
  if (last_stock_ >= 0 && part.stock > last_stock_) {
    return std::unexpected("parts must come in descending stock order");
  }
  last_stock_ = part.stock;
  std::int64_t id = next_id_;
  CategoryCount& category = category_of(part);
  // The texts outlive the step below, so SQLite may read them where they are.
  insert_part_.bind(1, id)
      .bind(2, part.lcsc)
      .bind_static(3, part.mpn)
      .bind_static(4, doc.mpn_key)
      .bind_static(5, part.manufacturer)
      .bind(6, category.id)
      .bind_static(7, part.package)
      .bind(8, part.joints)
      .bind(9, static_cast<std::int64_t>(part.library_type))
      .bind_static(10, part.description)
      .bind_static(11, doc.datasheet)
      .bind(12, part.stock)
      .bind_static(13, doc.prices)
      .bind_static(14, part.attributes)
      .bind_static(15, doc.product_url)
      .bind_static(16, doc.image_url);
  if (part.rohs) {
    insert_part_.bind(17, static_cast<std::int64_t>(*part.rohs ? 1 : 0));
  } else {
    insert_part_.bind_null(17);
  }
  insert_part_.bind(18, part.min_order).bind(19, part.attrition);
  if (auto ok = insert_part_.run(); !ok) return std::unexpected(ok.error());
  count_values(doc);
  if (auto ok = index_->add(id, doc.words, category.words, doc.offer); !ok) {
    return std::unexpected(ok.error());
  }
  ++category.parts;
  if (part.stock > 0) {
    ++category.in_stock;
    in_stock_limit_ = id;
  }
  ++next_id_;
  return {};
}

void CatalogueBuilder::count_values(const IndexDocument& doc) {
  for (const auto& v : doc.params.values) {
    if (parameter_info(v.param).unit.empty()) continue;  // words need no ranges
    std::string_view code = index_code(doc.kind, v.param);
    ValueCount& count = value_of(code, v.number);
    if (count.parts++ == 0) count.text = v.text;
  }
}

CatalogueBuilder::ValueCount& CatalogueBuilder::value_of(std::string_view code, double number) {
  // The codes are views of one static table, so a code is told by where it is: the look-up builds
  // and compares no text. Zeros of either sign are one value, as they compare equal.
  const double key = number == 0 ? 0.0 : number;
  // Mixed through all 64 bits: round numbers have nothing but zeros in the low bits of their
  // doubles, and without it the values of one code fell into one long run of the table.
  auto hash = [](const char* at, double n) {
    std::uint64_t h = std::bit_cast<std::uint64_t>(n) ^ (reinterpret_cast<std::uintptr_t>(at) * 0x9e3779b97f4a7c15ull);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 33);
  };
  if (value_slots_.size() < 2 * (values_.size() + 1)) {
    value_slots_.assign(std::max<std::size_t>(1024, value_slots_.size() * 2), 0);
    for (std::uint32_t i = 0; i < values_.size(); ++i) {
      std::size_t slot = hash(values_[i].code.data(), values_[i].number) & (value_slots_.size() - 1);
      while (value_slots_[slot] != 0) slot = (slot + 1) & (value_slots_.size() - 1);
      value_slots_[slot] = i + 1;
    }
  }
  const std::size_t mask = value_slots_.size() - 1;
  for (std::size_t slot = hash(code.data(), key) & mask;; slot = (slot + 1) & mask) {
    if (value_slots_[slot] == 0) {
      values_.push_back({code, key, {}, 0});
      value_slots_[slot] = static_cast<std::uint32_t>(values_.size());
      return values_.back();
    }
    ValueCount& v = values_[value_slots_[slot] - 1];
    if (v.number == key && v.code.data() == code.data()) return v;
  }
}

std::expected<BuildCounts, std::string> CatalogueBuilder::finish(const CatalogueMeta& meta) {
  BuildCounts counts;
  counts.parts = parts();
  // The tables the store reads whole at opening, then the facts that name the catalogue.
  if (auto ok = write_values(); !ok) return std::unexpected(ok.error());
  if (auto ok = write_categories(counts); !ok) return std::unexpected(ok.error());
  if (auto ok = write_meta(meta, counts); !ok) return std::unexpected(ok.error());
  insert_part_ = sql::Stmt();
  if (auto ok = build_indexes(); !ok) return std::unexpected(ok.error());
  if (auto ok = db_.exec("COMMIT;"); !ok) return std::unexpected(ok.error());
  return counts;
}

std::expected<void, std::string> CatalogueBuilder::write_values() {
  auto insert_value =
      sql::Stmt::prepare(db_, "INSERT INTO param_values(code, value, number, parts) VALUES(?1, ?2, ?3, ?4)");
  if (!insert_value) return std::unexpected(insert_value.error());
  for (const auto& count : values_) {
    insert_value->bind(1, count.code)
        .bind(2, std::string_view(count.text))
        .bind(3, count.number)
        .bind(4, static_cast<std::int64_t>(count.parts));
    if (auto ok = insert_value->run(); !ok) return std::unexpected(ok.error());
  }
  values_.clear();
  value_slots_.clear();
  return {};
}

std::expected<void, std::string> CatalogueBuilder::write_categories(BuildCounts& counts) {
  auto insert_category = sql::Stmt::prepare(
      db_, "INSERT INTO categories(id, top_id, category, subcategory, parts, in_stock) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  if (!insert_category) return std::unexpected(insert_category.error());
  for (const auto& [names, count] : categories_) {
    insert_category->bind(1, count.id)
        .bind(2, count.top)
        .bind(3, std::string_view(names.first))
        .bind(4, std::string_view(names.second))
        .bind(5, static_cast<std::int64_t>(count.parts))
        .bind(6, static_cast<std::int64_t>(count.in_stock));
    if (auto ok = insert_category->run(); !ok) return std::unexpected(ok.error());
    counts.in_stock += count.in_stock;
  }
  counts.categories = categories_.size();
  return {};
}

std::expected<void, std::string> CatalogueBuilder::write_meta(const CatalogueMeta& meta, const BuildCounts& counts) {
  auto insert_meta = sql::Stmt::prepare(db_, "INSERT INTO meta(key, value) VALUES(?1, ?2)");
  if (!insert_meta) return std::unexpected(insert_meta.error());
  const std::pair<std::string, std::string> facts[] = {
      {"schema", std::to_string(schema_version)},
      {"source", meta.source},
      {"layout", meta.layout},
      {"sample", meta.sample ? "1" : "0"},
      {"built", meta.built},
      {"dump_date", meta.dump_date},
      {"parts", std::to_string(counts.parts)},
      {"in_stock", std::to_string(counts.in_stock)},
      {"in_stock_limit", std::to_string(in_stock_limit_)},
      {"word_index", build_id_text(build_id_)},
  };
  for (const auto& [key, value] : facts) {
    insert_meta->bind(1, std::string_view(key)).bind(2, std::string_view(value));
    if (auto ok = insert_meta->run(); !ok) return std::unexpected(ok.error());
  }
  return {};
}

std::expected<void, std::string> CatalogueBuilder::build_indexes() {
  index_->close(build_id_);  // its thread merges the word index while the indexes below are built
  // A small cache makes SQLite's sorter cut the keys into runs of 4 MB and sort each run on a
  // helper thread (`PRAGMA threads`) while this thread reads on through the table; with the whole
  // cache the sort was one run, sorted after the read on this thread alone. Took about a quarter
  // off these two statements on a million parts.
  if (auto ok = db_.exec("PRAGMA cache_size=-4096;"
                         "CREATE UNIQUE INDEX parts_lcsc ON parts(lcsc);"
                         "CREATE INDEX parts_mpn_key ON parts(mpn_key, category_id);");
      !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = index_->finish(); !ok) return std::unexpected(ok.error());
  index_.reset();
  return {};
}

}  // namespace derevu::catalogue
