#pragma once
// The catalogue store over a catalogue database written by `CatalogueBuilder`: a fixed pool of
// read-only connections, each with its prepared statements, lent to one request at a time.
#include <array>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/search/filter_plan.hpp"
#include "catalogue/search/store.hpp"
#include "catalogue/sqlite.hpp"
#include "catalogue/words/index_file.hpp"

namespace derevu::catalogue {

class SqliteStore final : public CatalogueStore {
 public:
  /// Opens the catalogue file at `path` read-only (the file is never changed in place: an import
  /// renames a new file over it, and this store keeps reading the one it opened) with
  /// `connections` connections, all opened now, and the word index of its build beside it
  /// (index_file.hpp). Fails with the user's error text when the file is missing, is not a
  /// catalogue, was written with another schema, or its word index is missing or of another build.
  static std::expected<std::unique_ptr<SqliteStore>, std::string> open_file(const std::string& path,
                                                                            unsigned connections);

  /// Builds the embedded sample catalogue into memory and opens it like `open_file`.
  static std::expected<std::unique_ptr<SqliteStore>, std::string> open_sample(unsigned connections);

  /// Whether a catalogue is the sample built into the program (its facts say so to the user).
  enum class Origin { Given, Sample };

  /// Builds a catalogue from a CSV parts list (the layout of the sample) into memory: for tests and
  /// the sample. `source` names it in the facts.
  static std::expected<std::unique_ptr<SqliteStore>, std::string> open_csv_text(std::string_view csv,
                                                                                const std::string& source,
                                                                                Origin origin, unsigned connections);

  ~SqliteStore() override;

  const CatalogueFacts& facts() const override { return facts_; }
  const std::vector<CategoryEntry>& categories() const override { return categories_; }
  std::expected<Matches, std::string> search(const SearchRequest& request) override;
  std::expected<Matches, std::string> list(const ListRequest& request) override;
  std::expected<std::optional<PartRecord>, std::string> part(std::string_view number) override;
  std::expected<Alternatives, std::string> alternatives(const AlternativesRequest& request) override;
  std::vector<std::string> known_words(Param p) const override;

  struct Connection;

 private:
  SqliteStore() = default;
  // Opens the word index of a catalogue's build (read from its `meta` table).
  using OpenIndex = std::function<std::expected<std::unique_ptr<WordIndex>, std::string>(const BuildId&)>;
  static std::expected<std::unique_ptr<SqliteStore>, std::string> open_target(const std::string& target,
                                                                              sql::Target kind,
                                                                              const std::string& shown,
                                                                              unsigned connections,
                                                                              const OpenIndex& open_index);

  class Lease;
  Lease lease();

  CatalogueFacts facts_;
  std::vector<CategoryEntry> categories_;
  ValueCatalogue values_;  // the distinct parameter values, read once at opening
  std::array<std::vector<std::string>, parameter_count> known_words_;  // of each word parameter
  std::optional<sql::Db> keep_alive_;  // holds an in-memory catalogue while the store lives
  std::unique_ptr<WordIndex> words_;   // read by every connection's matcher
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace derevu::catalogue
