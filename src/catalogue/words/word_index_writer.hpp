#pragma once
// Builds a word index file (word_index.hpp) from the parts in id order, in bounded memory.
//
// Parts come with ascending ids (the import writes them in stock order), so a word's ids arrive
// already sorted. The writer gathers (word, id) pairs in a buffer of `memory` bytes; when it is
// full, the buffer's words are sorted and written with their ids as a run to a scratch file (each
// run covers a later range of ids than the one before). At the end the runs are merged word by
// word: a word's ids are the concatenation of its ids in each run, in run order, so nothing is
// sorted twice. The memory is the buffer plus a read buffer per run, whatever the catalogue's size.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace derevu::catalogue {

struct WordIndexOptions {
  std::size_t memory = std::size_t{192} << 20;  ///< the buffer of (word, id) pairs and their words
  std::string scratch_dir;                      ///< where the runs go; empty: beside the index
  bool sync = true;                             ///< fdatasync the file before `finish` returns
};

struct WordIndexStats {
  std::uint64_t parts = 0;
  std::uint64_t postings = 0;  ///< (word, part) pairs after repeats within a part were dropped
  std::uint64_t words = 0;     ///< distinct words
  std::uint64_t bitmaps = 0;   ///< words stored as bitmaps (the rest inline)
  std::uint64_t runs = 0;
  std::uint64_t bytes = 0;  ///< the index file's size
  double add_seconds = 0;   ///< in `add` (the buffer and writing runs)
  double finish_seconds = 0;
};

/// Each byte as an index word holds it (ASCII letters lowered, digits and every non-ASCII byte as
/// they are), or 0 for a byte that separates words.
inline constexpr std::array<unsigned char, 256> index_word_bytes = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if (c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) t[c] = static_cast<unsigned char>(c);
    if (c >= 'A' && c <= 'Z') t[c] = static_cast<unsigned char>(c - 'A' + 'a');
  }
  return t;
}();

/// Calls `use` with each word of `text` as the full-text index splits it: runs of ASCII letters and
/// digits and of non-ASCII bytes, ASCII letters lowered; everything else separates.
template <typename Use>
void for_each_index_word(std::string_view text, std::string& scratch, Use&& use) {
  const auto index_byte = [&](std::size_t at) { return index_word_bytes[static_cast<unsigned char>(text[at])]; };
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && index_byte(i) == 0) ++i;
    std::size_t from = i;
    bool upper = false;
    while (i < text.size() && index_byte(i) != 0) {
      upper = upper || index_byte(i) != static_cast<unsigned char>(text[i]);
      ++i;
    }
    if (i == from) break;
    std::string_view word = text.substr(from, i - from);
    if (upper) {
      scratch.assign(word);
      for (auto& c : scratch) c = static_cast<char>(index_word_bytes[static_cast<unsigned char>(c)]);
      word = scratch;
    }
    use(word);
  }
}

class WordIndexWriter {
 public:
  /// Starts an index at `path` (created or truncated) and its scratch file (removed from the
  /// directory at once, so it goes however the build ends).
  static std::expected<std::unique_ptr<WordIndexWriter>, std::string> create(const std::string& path,
                                                                             const WordIndexOptions& options = {});
  ~WordIndexWriter();
  WordIndexWriter(const WordIndexWriter&) = delete;
  WordIndexWriter& operator=(const WordIndexWriter&) = delete;

  /// Adds the part `id` holding the words of `text` (see `for_each_index_word`; a word may
  /// repeat), with its offer's record (`append_offer`; empty: none). Ids must ascend and be at
  /// least 1; the ids skipped have no offer.
  std::expected<void, std::string> add(std::uint32_t id, std::string_view text, std::string_view offer = {});

  /// Merges the runs into the index file, writes its header with `build_id` and closes it.
  std::expected<WordIndexStats, std::string> finish(const std::array<std::uint8_t, 16>& build_id);

  class Impl;

 private:
  explicit WordIndexWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace derevu::catalogue
