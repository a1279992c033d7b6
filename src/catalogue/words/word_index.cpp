/*
 * Reads the mapped word index in place. open checks the header and every section's bounds once, so
 * the readers after it use the unchecked get_varint. A lookup binary-searches the blocks' first
 * words with block_of, then EntryReader decodes entries forward from that block's start,
 * rebuilding each word from its shared prefix. find stops inside that one block, while
 * for_each_beginning runs on across blocks as long as words share the prefix. offer jumps through
 * the group table and then skips records within the group.
 */
#include "catalogue/words/word_index.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "catalogue/words/varint.hpp"

namespace derevu::catalogue {

IdSet Posting::ids() const {
  // A bitmap is viewed inside the mapping without copying, while inline ids are decoded into a new
  // set.
  if (frozen != nullptr) return IdSet::view(frozen, frozen_size);
  std::vector<std::uint32_t> ids;
  append_inline(ids);
  return IdSet::of_sorted(ids);
}

void Posting::append_inline(std::vector<std::uint32_t>& out) const {
  if (inline_ids == nullptr) return;
  const std::uint8_t* p = inline_ids;
  std::uint32_t id = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Inline ids are a first id, then differences: varints 5, 3, 10 give ids 5, 8, 18.
    id += static_cast<std::uint32_t>(get_varint(p));
    out.push_back(id);
  }
}

bool Posting::contains(std::uint32_t id) const {
  if (frozen != nullptr) return IdSet::view(frozen, frozen_size).contains(id);
  const std::uint8_t* p = inline_ids;
  std::uint32_t at = 0;
  // The scan stops at the first running id not below `id`: with ids 5, 8, 18, a search for 8 stops
  // at 8 and succeeds, and a search for 7 also stops at 8 and fails. The count check keeps id 0
  // from matching an empty posting, where `at` stays 0.
  for (std::uint32_t i = 0; i < count && at < id; ++i) at += static_cast<std::uint32_t>(get_varint(p));
  return count > 0 && at == id;
}

namespace {

// Walks the entries of the dictionary from the start of a block, rebuilding each word from the
// prefix it shares with the one before.
class EntryReader {
 public:
  EntryReader(const WordIndexHeader& header, const char* base, const std::uint8_t* dictionary,
              const std::uint64_t* blocks, std::uint64_t block)
      : header_(header), postings_(base + header.postings_offset), dictionary_(dictionary), blocks_(blocks) {
    // seek only sets the entry number, which is a multiple of block_words, so next moves p_ to the
    // block's start on its first call.
    seek(block);
  }

  /// Reads the next entry into `word()` and `posting`; false at the end of the dictionary.
  bool next(Posting& posting) {
    if (index_ >= header_.words) return false;
    // At each block boundary the pointer jumps to the block's recorded start, where the word is
    // stored whole.
    if (index_ % header_.block_words == 0) p_ = dictionary_ + blocks_[index_ / header_.block_words];
    ++index_;
    std::size_t shared = get_varint(p_);
    std::size_t rest = get_varint(p_);
    // The previous word is cut to the shared prefix before the rest is appended: after "resin",
    // shared 3 and rest "t" give "rest".
    word_.resize(shared);
    word_.append(reinterpret_cast<const char*>(p_), rest);
    p_ += rest;
    posting = {};
    posting.count = static_cast<std::uint32_t>(get_varint(p_));
    // The inline varints are skipped here so that p_ reaches the next entry.
    if (posting.count <= inline_ids) {
      posting.inline_ids = p_;
      for (std::uint32_t i = 0; i < posting.count; ++i) get_varint(p_);
    } else {
      std::uint64_t offset = get_varint(p_);
      posting.frozen_size = get_varint(p_);
      // The offset counts from the start of the postings section, not from the file.
      posting.frozen = postings_ + offset;
    }
    return true;
  }

  const std::string& word() const { return word_; }

 private:
  void seek(std::uint64_t block) { index_ = block * header_.block_words; }

  const WordIndexHeader& header_;
  const char* postings_;
  const std::uint8_t* dictionary_;
  const std::uint64_t* blocks_;
  const std::uint8_t* p_ = nullptr;
  std::uint64_t index_ = 0;
  std::string word_;
};

// The whole first word of a block.
std::string_view first_word(const std::uint8_t* dictionary, const std::uint64_t* blocks, std::uint64_t block) {
  const std::uint8_t* p = dictionary + blocks[block];
  get_varint(p);  // shared: 0 at a block's start
  std::size_t size = get_varint(p);
  return {reinterpret_cast<const char*>(p), size};
}

}  // namespace

std::expected<std::unique_ptr<WordIndex>, std::string> WordIndex::open(const std::string& path) {
  const std::string context = "open word index " + path + ": ";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(context + std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(context + std::strerror(e));
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size < sizeof(WordIndexHeader)) {
    ::close(fd);
    return std::unexpected(context + "not a word index (too short)");
  }
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);  // the mapping keeps the file
  if (map == MAP_FAILED) return std::unexpected(context + std::strerror(errno));
  auto index = std::unique_ptr<WordIndex>(new WordIndex());
  index->base_ = static_cast<const char*>(map);
  index->size_ = size;
  index->header_ = reinterpret_cast<const WordIndexHeader*>(map);
  const WordIndexHeader& h = *index->header_;
  // From here on, a failure drops `index`, whose destructor unmaps the file.
  if (h.magic != word_index_magic) return std::unexpected(context + "not a word index");
  if (h.version != word_index_version) {
    return std::unexpected(context + "written by another version (" + std::to_string(h.version) + ")");
  }
  if (h.roaring_version != WordIndexHeader::current_roaring_version()) {
    return std::unexpected(context + "its bitmaps were written by another version of CRoaring; build it again");
  }
  // The check is written as bytes <= size - offset so that offset + bytes cannot overflow.
  auto within = [&](std::uint64_t offset, std::uint64_t bytes) { return offset <= size && bytes <= size - offset; };
  // The blocks must be exactly ceil(words / block_words), so 65 words in blocks of 32 need 3.
  // Postings sit on a 32-byte boundary for the frozen bitmaps, and the u64 tables need 8-byte
  // alignment.
  if (h.block_words == 0 || !within(h.postings_offset, h.postings_size) ||
      !within(h.dictionary_offset, h.dictionary_size) || h.blocks_offset % 8 != 0 ||
      h.blocks > (size - std::min<std::uint64_t>(size, h.blocks_offset)) / 8 ||
      h.blocks != (h.words + h.block_words - 1) / h.block_words || h.postings_offset % 32 != 0) {
    return std::unexpected(context + "cut short or damaged");
  }
  // One u64 start per group: last_id 130 with groups of 64 needs 3.
  const std::uint64_t groups = (h.last_id + offer_group - 1) / offer_group;
  if (!within(h.offers_offset, h.offers_size) || h.offer_groups_offset % 8 != 0 ||
      groups > (size - std::min<std::uint64_t>(size, h.offer_groups_offset)) / 8) {
    return std::unexpected(context + "cut short or damaged");
  }
  index->dictionary_ = reinterpret_cast<const std::uint8_t*>(index->base_ + h.dictionary_offset);
  index->blocks_ = reinterpret_cast<const std::uint64_t*>(index->base_ + h.blocks_offset);
  index->offers_ = reinterpret_cast<const std::uint8_t*>(index->base_ + h.offers_offset);
  index->offer_groups_ = reinterpret_cast<const std::uint64_t*>(index->base_ + h.offer_groups_offset);
  return index;
}

WordIndex::~WordIndex() {
  if (base_ != nullptr) munmap(const_cast<char*>(base_), size_);
}

std::uint64_t WordIndex::block_of(std::string_view word) const {
  // When hi - lo reaches 1, lo is the last block whose first word is at most `word`, or block 0
  // when `word` sorts before every block.
  std::uint64_t lo = 0, hi = header_->blocks;  // the answer is in [lo, hi)
  while (hi - lo > 1) {
    std::uint64_t mid = lo + (hi - lo) / 2;
    if (first_word(dictionary_, blocks_, mid) <= word) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

Posting WordIndex::find(std::string_view word) const {
  // With no words there are no blocks, and block_of would read blocks_[0].
  if (header_->words == 0) return {};
  EntryReader reader(*header_, base_, dictionary_, blocks_, block_of(word));
  Posting posting;
  // The word can only be in the chosen block, so at most block_words entries are read, and the
  // sorted order ends the scan at the first later word.
  for (std::uint32_t i = 0; i < header_->block_words && reader.next(posting); ++i) {
    int order = std::string_view(reader.word()).compare(word);
    if (order == 0) return posting;
    if (order > 0) break;
  }
  return {};
}

bool WordIndex::offer(std::uint32_t id, Offer& offer) const {
  if (id == 0 || id > header_->last_id) return false;
  // Ids start at 1: id 130 falls in group (130 - 1) / 64 = 2 and is record (130 - 1) % 64 = 1
  // within it.
  const std::uint64_t start = offer_groups_[(id - 1) / offer_group];
  if (start >= header_->offers_size) return false;
  const std::uint8_t* end = offers_ + header_->offers_size;
  const std::uint8_t* p = offers_ + start;
  // Past the records before it in its group (a record is a few dozen bytes).
  bool known = false;
  for (std::uint32_t skip = (id - 1) % offer_group;; --skip) {
    p = read_offer(p, end, offer, known);
    if (p == nullptr) return false;
    if (skip == 0) return known;
  }
}

void WordIndex::for_each_beginning(std::string_view prefix,
                                   const std::function<bool(std::string_view, const Posting&)>& use) const {
  if (header_->words == 0) return;
  // Reading starts in the block where the prefix would sort. Earlier words in that block are
  // skipped, and the first later word without the prefix ends the run.
  EntryReader reader(*header_, base_, dictionary_, blocks_, block_of(prefix));
  Posting posting;
  while (reader.next(posting)) {
    std::string_view word = reader.word();
    if (word < prefix) continue;
    if (!word.starts_with(prefix)) break;
    if (!use(word, posting)) break;
  }
}

}  // namespace derevu::catalogue
