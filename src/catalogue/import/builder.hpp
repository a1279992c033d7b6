#pragma once
// Writes a catalogue database (the schema, the parts in stock order, the category table and the
// facts about the build) and its word index, a file of its own (catalogue/words/). The import and
// the embedded sample both use it.
//
// Schema (see docs/catalogue.md): `parts` keyed by `id`, the part's place in descending stock order
// (1 = most units in stock), so that the word index, whose sets hold the same ids, lists the
// best-stocked matches first and "in stock" is simply `id <= in_stock_limit`.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/params.hpp"
#include "catalogue/record.hpp"
#include "catalogue/sqlite.hpp"
#include "catalogue/words/index_file.hpp"

namespace derevu::catalogue {

/// The schema version this program writes and reads.
inline constexpr int schema_version = 5;

/// What the catalogue says about itself (table `meta`).
struct CatalogueMeta {
  std::string source;  ///< the dump it was built from, or "embedded sample"
  std::string layout;  ///< "classic", "source-db-v2" or "csv"
  bool sample = false;
  std::string built;  ///< UTC time of the build, ISO 8601
  /// The dump's own date: the newest fetch or update time of its rows (UTC, ISO 8601); empty when
  /// the dump has none (the CSV parts list).
  std::string dump_date;
};

struct BuildCounts {
  std::uint64_t parts = 0;
  std::uint64_t in_stock = 0;
  std::uint64_t categories = 0;
};

/// What the reader threads of an import work out for a part besides reading it: its words in the
/// word index (the short prefixes of its manufacturer part number among them, marked with
/// `prefix_mark`, and its parameter and library words), the key of its manufacturer part number,
/// its price ladder as stored and its parameters. The builder adds the category words.
struct IndexDocument {
  std::string words;
  std::string mpn_key;
  std::string prices;
  std::string datasheet, product_url, image_url;  ///< the links as stored (`pack_link`)
  std::string offer;                              ///< the word index's record of its offer
  PartKind kind = PartKind::Other;
  Parameters params;
};

/// The words (space-separated) under which a part is found: its manufacturer part number,
/// manufacturer, package, description, categories and attribute values (the last two unless the
/// description holds them already), library type, the marked short prefixes of its manufacturer
/// part number, its marked library type and its parameter words (`parameter_words`). (Part numbers
/// are found through the table's own index, not through words.) Also the stored price ladder and
/// the parameters and links, so that the calling thread has less to do. `doc` is replaced; its storage is
/// reused, as an import does for millions of parts.
void index_document_into(const PartRecord& part, IndexDocument& doc);
IndexDocument index_document(const PartRecord& part);

class CatalogueBuilder {
 public:
  /// Creates the schema in `db`, which must be empty, and opens the one transaction of the build,
  /// with the connection set up for a bulk write (no journal: a failed build is thrown away whole).
  /// The word index is written to `index_path` (created or truncated; the caller puts it in place,
  /// or removes it when the build fails), with `index_thread` by a thread of its own, in a bounded
  /// memory either way. Without a path, to a temporary file the builder removes when it goes (a
  /// build whose index is not kept).
  static std::expected<std::unique_ptr<CatalogueBuilder>, std::string> start(sql::Db& db,
                                                                             const std::string& index_path = {},
                                                                             bool index_thread = false);
  ~CatalogueBuilder();
  CatalogueBuilder(const CatalogueBuilder&) = delete;
  CatalogueBuilder& operator=(const CatalogueBuilder&) = delete;

  /// Adds one part with its index document. Parts come in descending stock order, each part number
  /// once; a part with more stock than the one before is refused (the ranking relies on the order).
  std::expected<void, std::string> add(const PartRecord& part, const IndexDocument& doc);
  std::expected<void, std::string> add(const PartRecord& part) { return add(part, index_document(part)); }

  /// Writes the categories and `meta` (with the build id), builds the look-up indexes, completes the
  /// word index (its header names the same build) and commits.
  std::expected<BuildCounts, std::string> finish(const CatalogueMeta& meta);

  std::uint64_t parts() const { return static_cast<std::uint64_t>(next_id_ - 1); }
  /// The build's id, shared by the catalogue's `meta` and its word index.
  const BuildId& build_id() const { return build_id_; }

  class IndexWriter;

 private:
  // Category names compared with views of a part's names, so that a look-up allocates nothing.
  struct NamesLess {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      std::string_view a1 = a.first, b1 = b.first;
      if (a1 != b1) return a1 < b1;
      return std::string_view(a.second) < std::string_view(b.second);
    }
  };
  struct CategoryCount {
    std::int64_t id = 0;
    std::int64_t top = 0;
    std::uint64_t parts = 0;
    std::uint64_t in_stock = 0;
    std::string words;  // its index words, " §t<top> §s<id>", added to every part's own
  };

  // One distinct parameter value of an index code, and how many parts have it.
  struct ValueCount {
    std::string_view code;
    double number = 0;
    std::string text;
    std::uint64_t parts = 0;
  };

  CatalogueBuilder(sql::Db& db, sql::Stmt insert_part, std::unique_ptr<IndexWriter> index);
  CategoryCount& category_of(const PartRecord& part);
  void count_values(const IndexDocument& doc);
  ValueCount& value_of(std::string_view code, double number);
  // The steps of `finish`.
  std::expected<void, std::string> write_values();
  std::expected<void, std::string> write_categories(BuildCounts& counts);
  std::expected<void, std::string> write_meta(const CatalogueMeta& meta, const BuildCounts& counts);
  std::expected<void, std::string> build_indexes();

  sql::Db& db_;
  sql::Stmt insert_part_;
  std::unique_ptr<IndexWriter> index_;
  BuildId build_id_;
  std::string own_index_path_;  // the temporary index, when no path was given
  std::int64_t next_id_ = 1;
  std::int64_t last_stock_ = -1;
  std::int64_t in_stock_limit_ = 0;
  std::map<std::pair<std::string, std::string>, CategoryCount, NamesLess> categories_;
  std::map<std::string, std::int64_t> tops_;
  // The distinct values of each index code: the table `param_values`. A few thousand even in the
  // full catalogue, found through an open-addressed table of their places (+ 1, 0 = free) that
  // stays in the processor's cache.
  std::vector<ValueCount> values_;
  std::vector<std::uint32_t> value_slots_;
};

}  // namespace derevu::catalogue
