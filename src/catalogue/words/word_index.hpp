#pragma once
// The word index: every index word of the catalogue with the ids of the parts that hold it, in one
// read-only file that is mapped into memory and read in place.
//
// Layout (little-endian; see word_index_writer.hpp for how it is built):
//   header      `WordIndexHeader`, 128 bytes
//   postings    the id sets of words held by more than `inline_ids` parts, each in CRoaring's
//               frozen layout at a 32-byte boundary, so that a query views them without copying
//   dictionary  the words in byte order, in blocks of `block_words`; each entry is
//               varint(shared prefix with the previous word) varint(rest length) rest
//               varint(number of ids) then either the ids (first, then differences, varints)
//               when there are at most `inline_ids`, or varint(offset in postings) varint(size)
//   blocks      u64 per block: where it starts in the dictionary (its first word is whole)
//   offers      each part's offer, ids 1, 2, ... in order (offers.hpp), and u64 per group of
//               `offer_group` ids: where the group's first record starts among the offers
// A word is found by a binary search over the blocks' first words and a scan of one block; the
// words that begin with a prefix are one run of the dictionary.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/words/id_set.hpp"
#include "catalogue/words/offers.hpp"

namespace derevu::catalogue {

inline constexpr std::array<char, 8> word_index_magic = {'D', 'R', 'V', 'W', 'I', 'D', 'X', '1'};
inline constexpr std::uint32_t word_index_version = 2;
/// Words held by at most this many parts keep their ids in the dictionary entry (most words:
/// part numbers and their rare pieces), which is smaller than a bitmap and needs no second read.
inline constexpr std::uint32_t inline_ids = 16;
inline constexpr std::uint32_t block_words = 32;

struct WordIndexHeader {
  std::array<char, 8> magic = word_index_magic;
  std::uint32_t version = word_index_version;
  std::uint32_t block_words = catalogue::block_words;
  std::uint64_t last_id = 0;  ///< the largest id in the index (the number of parts)
  std::uint64_t words = 0;
  std::uint64_t postings_offset = 0, postings_size = 0;
  std::uint64_t dictionary_offset = 0, dictionary_size = 0;
  std::uint64_t blocks_offset = 0, blocks = 0;
  std::array<std::uint8_t, 16> build_id{};  ///< the same in the catalogue it belongs to
  /// The CRoaring version that wrote the bitmaps: its frozen layout is that version's memory layout,
  /// so a file from another version is refused (import again) rather than misread.
  std::uint32_t roaring_version = current_roaring_version();
  std::uint32_t reserved = 0;
  std::uint64_t offers_offset = 0, offers_size = 0;
  std::uint64_t offer_groups_offset = 0;  ///< ceil(last_id / offer_group) of them

  static constexpr std::uint32_t current_roaring_version() {
    return (ROARING_VERSION_MAJOR << 16) | (ROARING_VERSION_MINOR << 8) | ROARING_VERSION_REVISION;
  }
};
static_assert(sizeof(WordIndexHeader) == 128);

/// One word's entry as the dictionary holds it.
struct Posting {
  std::uint32_t count = 0;
  const std::uint8_t* inline_ids = nullptr;  ///< `count` varints (first id, then differences), or null
  const char* frozen = nullptr;              ///< the bitmap, or null
  std::size_t frozen_size = 0;

  /// The ids as a set (a view of the bitmap, or a new set of the inline ids).
  IdSet ids() const;
  /// Appends the inline ids to `out` (nothing for a bitmap).
  void append_inline(std::vector<std::uint32_t>& out) const;
  bool contains(std::uint32_t id) const;
};

class WordIndex {
 public:
  /// Maps the index file at `path` read-only and checks its header. Fails with a sentence naming
  /// the file when it is missing, cut short or not a word index of this version.
  static std::expected<std::unique_ptr<WordIndex>, std::string> open(const std::string& path);
  ~WordIndex();
  WordIndex(const WordIndex&) = delete;
  WordIndex& operator=(const WordIndex&) = delete;

  const WordIndexHeader& header() const { return *header_; }
  /// The entry of `word`; a count of 0 when no part holds it.
  Posting find(std::string_view word) const;
  /// Calls `use` with each word that begins with `prefix` and its entry, in byte order, until
  /// `use` returns false.
  void for_each_beginning(std::string_view prefix,
                          const std::function<bool(std::string_view word, const Posting&)>& use) const;
  /// The offer of part `id` into `offer`; false when there is no such part or it has none.
  bool offer(std::uint32_t id, Offer& offer) const;

 private:
  WordIndex() = default;
  // The block whose range of words holds `word`: the last whose first word is not after it.
  std::uint64_t block_of(std::string_view word) const;

  const char* base_ = nullptr;
  std::size_t size_ = 0;
  const WordIndexHeader* header_ = nullptr;
  const std::uint8_t* dictionary_ = nullptr;
  const std::uint64_t* blocks_ = nullptr;
  const std::uint8_t* offers_ = nullptr;
  const std::uint64_t* offer_groups_ = nullptr;
};

}  // namespace derevu::catalogue
