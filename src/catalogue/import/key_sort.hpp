#pragma once
// Putting the first pass's keys in the catalogue's order in bounded memory: repeated part numbers
// dropped, then the keys sorted by stock. Up to a budget of keys is sorted in memory; beyond it,
// sorted runs go to a scratch file and are merged as they are read back, so the import's memory
// does not grow with the dump.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/import/dump_source.hpp"

namespace derevu::catalogue {

/// Keys an import keeps in memory (32 bytes each: 64 MB); a dump with more parts sorts the rest
/// through its scratch file. Measured at 7 M parts: the merge of four runs costs under a second.
inline constexpr std::size_t default_keys_in_memory = 2'000'000;

/// The environment variable that, for tests only, replaces `default_keys_in_memory` for `derevu
/// import` (so that a small dump takes the path through the scratch file).
inline constexpr const char* keys_in_memory_test_variable = "DEREVU_TEST_KEYS_IN_MEMORY";

/// How many keys at most stay in memory, and the scratch file that takes the others. Without a
/// scratch file every key stays in memory.
struct KeySortLimits {
  std::size_t in_memory = default_keys_in_memory;  ///< at least 1
  std::string scratch;                             ///< the file's path; empty: no limit
};

/// Part number, then place in the dump: the first key of a part number is its earliest row.
/// (Line and stock break the remaining ties, so that the order is total.)
bool by_part(const RowKey& a, const RowKey& b);

/// Stock, most first, then part number: the catalogue's order. (The rest breaks the remaining ties.)
bool by_stock(const RowKey& a, const RowKey& b);

/// The text that reports `again`, a later row of the part number first read as `first`:
/// "line N: part CX appears again (first on line M)", or "CX: part CX appears again" for rows
/// without line numbers.
std::string repeated_part_text(const RowKey& again, const RowKey& first);

/// The keys of a first pass with each part number once, and the rows left out.
struct UniqueKeys {
  std::vector<RowKey> keys;
  RowProblems repeats;
};

/// Keeps the first row (lowest locator, i.e. earliest in the file) of each part number; the others
/// are dropped and reported, by part number, with `repeated_part_text`. The kept keys stay in order.
UniqueKeys drop_repeated_parts(std::vector<RowKey> keys);

/// Drops repeated part numbers from keys that come in `by_part` order, as `drop_repeated_parts`
/// does: the same rows kept, the same reports in the same order.
class RepeatFilter {
 public:
  /// True when `key` is the first of its part number; otherwise it is reported in `repeats`.
  bool keep(const RowKey& key, RowProblems& repeats);

 private:
  RowKey first_{};
  bool any_ = false;
};

class SpillFile;

/// Keys in order, read from memory and from the runs of a scratch file, merged as they go.
class SortedKeys {
 public:
  /// Keys already in order, all in memory.
  explicit SortedKeys(std::vector<RowKey> keys);

  /// How many keys there are in all.
  std::uint64_t size() const { return size_; }
  /// Replaces `out` with the next keys, at most `max` (at least 1); empty once every key was given.
  /// Errors: the scratch file does not read back.
  std::expected<void, std::string> next(std::vector<RowKey>& out, std::size_t max);

 private:
  friend class KeySorter;
  // A sorted run: its keys not yet read from the file, and those read but not yet given.
  struct Run {
    std::uint64_t at = 0;    // the next key to read from the file
    std::uint64_t left = 0;  // keys of the run still in the file
    std::vector<RowKey> buffer;
    std::size_t pos = 0;
  };
  SortedKeys(std::vector<Run> runs, std::uint64_t size, std::shared_ptr<SpillFile> file,
             bool (*order)(const RowKey&, const RowKey&));
  std::expected<void, std::string> start();

  std::vector<Run> runs_;
  std::vector<std::uint32_t> heap_;  // the runs not yet empty, the one with the least head on top
  std::uint64_t size_ = 0;
  std::shared_ptr<SpillFile> file_;
  bool (*order_)(const RowKey&, const RowKey&) = by_stock;
  bool started_ = false;
};

/// Sorts keys in `order` in bounded memory: up to `in_memory` keys are held; each time that many
/// are in, they are sorted and written to `file` as a run. Without a file it holds every key.
class KeySorter final : public KeySink {
 public:
  KeySorter(bool (*order)(const RowKey&, const RowKey&), std::size_t in_memory, std::shared_ptr<SpillFile> file);

  /// Takes a key. Errors: the scratch file cannot be written (e.g. the disk is full).
  std::expected<void, std::string> add(const RowKey& key) override;
  /// How many keys were added.
  std::uint64_t size() const { return size_; }
  /// Whether runs went to the scratch file.
  bool spilled() const { return !runs_.empty(); }
  /// The keys in memory, as they came: all of them when nothing `spilled`. Leaves none.
  std::vector<RowKey> take() { return std::move(held_); }

  /// Every key added, in order. Once runs went to the scratch file, the keys still held go there
  /// too, so that reading takes only a buffer per run. Errors: writing the scratch file.
  std::expected<SortedKeys, std::string> sorted() &&;

 private:
  std::expected<void, std::string> write_run();

  bool (*order_)(const RowKey&, const RowKey&);
  std::size_t in_memory_;
  std::shared_ptr<SpillFile> file_;
  std::vector<RowKey> held_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs_;  // where in the file, how many keys
  std::uint64_t size_ = 0;
};

/// Takes the keys of a first pass and gives them back in the catalogue's order, each part number
/// once. While every key fits within the limit nothing is written (the in-memory path:
/// `drop_repeated_parts`, then one sort); otherwise the keys are sorted by part number in runs,
/// merged to drop the repeats, sorted by stock in runs, and merged again as the second pass reads.
class CatalogueOrder final : public KeySink {
 public:
  explicit CatalogueOrder(const KeySortLimits& limits);
  /// Takes a key of the first pass. Errors: the scratch file cannot be written.
  std::expected<void, std::string> add(const RowKey& key) override { return by_part_.add(key); }
  /// Once every key is in: the keys in `by_stock` order, each part number once (the first row
  /// kept, as `drop_repeated_parts` does); the rows left out are added to `repeats`. Errors: the
  /// scratch file cannot be written or read back.
  std::expected<SortedKeys, std::string> finish(RowProblems& repeats) &&;
  /// Whether the scratch file was used.
  bool spilled() const;

 private:
  std::size_t in_memory_;
  std::shared_ptr<SpillFile> file_;
  KeySorter by_part_;
};

}  // namespace derevu::catalogue
