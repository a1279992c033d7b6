#include "catalogue/words/word_index_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <queue>
#include <vector>

#include "catalogue/words/id_set.hpp"
#include "catalogue/words/offers.hpp"
#include "catalogue/words/varint.hpp"
#include "catalogue/words/word_index.hpp"
#include "util/write.hpp"

namespace derevu::catalogue {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string io_error(const char* what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

// A file written from the front through a buffer, counting what it holds.
class OutFile {
 public:
  OutFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  ~OutFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  std::string& buffer() { return buffer_; }
  std::uint64_t offset() const { return written_ + buffer_.size(); }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  std::expected<void, std::string> maybe_flush() {
    if (buffer_.size() < (std::size_t{1} << 20)) return {};
    return flush();
  }
  std::expected<void, std::string> flush() {
    if (auto failed = util::write_all(fd_, buffer_)) return std::unexpected(io_error("write", path_, *failed));
    written_ += buffer_.size();
    buffer_.clear();
    return {};
  }
  void pad_to(std::size_t alignment) {
    while (offset() % alignment != 0) buffer_.push_back('\0');
  }

 private:
  int fd_;
  std::string path_;
  std::string buffer_;
  std::uint64_t written_ = 0;
};

// One run of the scratch file read record by record: varint(word size) word varint(count) then the
// ids (first, then differences).
class RunReader {
 public:
  RunReader(int fd, std::uint64_t begin, std::uint64_t end) : fd_(fd), at_(begin), end_(end) {}

  /// Reads the next record; false at the end of the run.
  std::expected<bool, std::string> next() {
    if (used_ == buffer_.size() && at_ >= end_) return false;
    std::uint64_t size = 0, count = 0;
    if (auto ok = varint(size); !ok) return std::unexpected(ok.error());
    if (auto ok = ensure(size); !ok) return std::unexpected(ok.error());
    word_.assign(buffer_.data() + used_, size);
    used_ += size;
    if (auto ok = varint(count); !ok) return std::unexpected(ok.error());
    ids_.resize(count);
    std::uint32_t id = 0;
    for (auto& out : ids_) {
      std::uint64_t delta = 0;
      if (auto ok = varint(delta); !ok) return std::unexpected(ok.error());
      id += static_cast<std::uint32_t>(delta);
      out = id;
    }
    return true;
  }

  const std::string& word() const { return word_; }
  const std::vector<std::uint32_t>& ids() const { return ids_; }

 private:
  // Makes `n` bytes available from `used_` on, reading on through the run.
  std::expected<void, std::string> ensure(std::size_t n) {
    if (buffer_.size() - used_ >= n) return {};
    buffer_.erase(0, used_);
    used_ = 0;
    while (buffer_.size() < n) {
      std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(end_ - at_, std::max<std::size_t>(n, 256 * 1024)));
      if (want == 0) return std::unexpected(std::string("read the word runs: a run ended early"));
      std::size_t have = buffer_.size();
      buffer_.resize(have + want);
      ssize_t got;
      do {
        got = ::pread(fd_, buffer_.data() + have, want, static_cast<off_t>(at_));
      } while (got < 0 && errno == EINTR);
      if (got <= 0) {
        return std::unexpected(std::string("read the word runs: ") + (got < 0 ? std::strerror(errno) : "EOF"));
      }
      buffer_.resize(have + static_cast<std::size_t>(got));
      at_ += static_cast<std::uint64_t>(got);
    }
    return {};
  }

  std::expected<void, std::string> varint(std::uint64_t& v) {
    // A varint of 32 bits takes at most 5 bytes; fewer remain only at the run's end.
    if (buffer_.size() - used_ < 10) {
      auto ok = ensure(std::min<std::uint64_t>(10, buffer_.size() - used_ + (end_ - at_)));
      if (!ok) return ok;
    }
    v = 0;
    for (int shift = 0; shift < 64 && used_ < buffer_.size(); shift += 7) {
      auto b = static_cast<std::uint8_t>(buffer_[used_++]);
      v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return {};
    }
    return std::unexpected(std::string("read the word runs: a number is damaged"));
  }

  int fd_;
  std::uint64_t at_, end_;
  std::string buffer_;
  std::size_t used_ = 0;
  std::string word_;
  std::vector<std::uint32_t> ids_;
};

}  // namespace

class WordIndexWriter::Impl {
 public:
  Impl(std::string path, int out_fd, int runs_fd, int dictionary_fd, int offers_fd, WordIndexOptions options)
      : path_(std::move(path)),
        out_(out_fd, path_),
        runs_(runs_fd, path_ + " (runs)"),
        dictionary_(dictionary_fd, path_ + " (dictionary)"),
        offers_(offers_fd, path_ + " (offers)"),
        options_(std::move(options)) {
    table_.assign(1 << 16, 0);
  }

  std::expected<void, std::string> add(std::uint32_t id, std::string_view text, std::string_view offer) {
    auto start = Clock::now();
    if (id == 0 || id <= last_id_) return std::unexpected(std::string("word index: ids must ascend from 1"));
    // Every id up to the last has a record, so that a group's start finds any of its ids.
    while (++last_id_ < id) add_offer({});
    add_offer(offer);
    if (auto ok = offers_.maybe_flush(); !ok) return ok;
    ++stats_.parts;
    // The part's words are split and hashed first, and the places in the buffer that they will
    // look at are fetched from memory for all of them at once, before any is added: the buffer is
    // far larger than the processor's caches, and waiting for each word's misses in turn was most
    // of the writer's time.
    split_part(text);
    const std::size_t mask = table_.size() - 1;
    for (const PartWord& w : part_) __builtin_prefetch(&table_[w.hash & mask]);
    for (const PartWord& w : part_) {
      if (std::uint32_t at = table_[w.hash & mask]; at != 0) __builtin_prefetch(&words_[at - 1]);
    }
    for (const PartWord& w : part_) {
      // A word's first eight bytes are kept beside it: only a longer one is compared in the arena.
      if (std::uint32_t at = table_[w.hash & mask]; at != 0 && w.size > sizeof(std::uint64_t)) {
        __builtin_prefetch(arena_.data() + words_[at - 1].offset);
      }
    }
    for (const PartWord& w : part_) add_word(id, {part_bytes_.data() + w.offset, w.size}, w.hash, w.head);
    std::expected<void, std::string> ok;
    if (buffer_bytes() >= options_.memory) ok = write_run();
    stats_.add_seconds += seconds_since(start);
    return ok;
  }

  std::expected<WordIndexStats, std::string> finish(const std::array<std::uint8_t, 16>& build_id) {
    auto start = Clock::now();
    if (!postings_.empty()) {
      if (auto ok = write_run(); !ok) return std::unexpected(ok.error());
    }
    release_buffer();
    if (auto ok = runs_.flush(); !ok) return std::unexpected(ok.error());
    WordIndexHeader header;
    header.last_id = last_id_;
    header.build_id = build_id;
    out_.buffer().assign(sizeof(WordIndexHeader), '\0');
    out_.pad_to(32);
    header.postings_offset = out_.offset();
    if (auto ok = merge_runs(header); !ok) return std::unexpected(ok.error());
    header.postings_size = out_.offset() - header.postings_offset;
    // The dictionary, written to its own scratch file while the postings were, follows them.
    if (auto ok = dictionary_.flush(); !ok) return std::unexpected(ok.error());
    if (auto ok = out_.flush(); !ok) return std::unexpected(ok.error());
    header.dictionary_offset = out_.offset();
    header.dictionary_size = dictionary_.offset();
    if (auto ok = append_scratch(dictionary_); !ok) return std::unexpected(ok.error());
    out_.pad_to(8);
    header.blocks_offset = out_.offset();
    header.blocks = blocks_.size();
    out_.buffer().append(reinterpret_cast<const char*>(blocks_.data()), blocks_.size() * sizeof(std::uint64_t));
    header.words = stats_.words;
    // The offers, gathered in their own scratch file as the parts came, then where each group starts.
    if (auto ok = offers_.flush(); !ok) return std::unexpected(ok.error());
    header.offers_offset = out_.offset();
    header.offers_size = offers_.offset();
    if (auto ok = append_scratch(offers_); !ok) return std::unexpected(ok.error());
    out_.pad_to(8);
    header.offer_groups_offset = out_.offset();
    out_.buffer().append(reinterpret_cast<const char*>(offer_groups_.data()),
                         offer_groups_.size() * sizeof(std::uint64_t));
    if (auto ok = out_.flush(); !ok) return std::unexpected(ok.error());
    if (::pwrite(out_.fd(), &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
      return std::unexpected(io_error("write", path_, errno));
    }
    if (options_.sync && ::fdatasync(out_.fd()) != 0) return std::unexpected(io_error("sync", path_, errno));
    stats_.bytes = out_.offset();
    stats_.finish_seconds = seconds_since(start);
    return stats_;
  }

 private:
  // A distinct word of the buffer: where its bytes are in `arena_`, and the last part that held it
  // (a part's repeated words count once).
  struct Word {
    std::uint64_t head;  // its first eight bytes (`head_of`)
    std::uint32_t offset;
    std::uint32_t size;
    std::uint32_t hash;
    std::uint32_t last_id;
    std::uint32_t count;
  };

  // A word's first eight bytes, zeros past its end, as a number whose order is the bytes' order.
  // Words hold no zero byte, so two words of up to eight bytes are equal when their heads are, and
  // ordered as their heads are.
  static std::uint64_t head_of(std::string_view word) {
    std::uint64_t head = 0;
    std::memcpy(&head, word.data(), std::min(word.size(), sizeof head));
    if constexpr (std::endian::native == std::endian::little) head = std::byteswap(head);
    return head;
  }

  static constexpr std::uint64_t hash_start = 0xcbf29ce484222325ull;
  static constexpr std::uint64_t hash_step(std::uint64_t h, unsigned char c) { return (h ^ c) * 0x100000001b3ull; }
  static constexpr std::uint32_t hash_end(std::uint64_t h) { return static_cast<std::uint32_t>(h ^ (h >> 32)); }

  // Splits a part's text into its words in `part_bytes_`, lowered, each with its hash, in one pass
  // over the text (the writer's thread reads every word of every part): the words
  // `for_each_index_word` gives.
  void split_part(std::string_view text) {
    part_.clear();
    part_bytes_.resize_and_overwrite(text.size(), [&](char* const out, std::size_t) {
      std::size_t n = 0, start = 0;
      std::uint64_t h = hash_start;
      auto end_word = [&] {
        if (n > start) {
          part_.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(n - start), hash_end(h),
                           head_of({out + start, n - start})});
        }
        start = n;
        h = hash_start;
      };
      for (const char ch : text) {
        const unsigned char c = index_word_bytes[static_cast<unsigned char>(ch)];
        if (c == 0) {
          end_word();
          continue;
        }
        out[n++] = static_cast<char>(c);
        h = hash_step(h, c);
      }
      end_word();
      return n;
    });
  }

  std::string_view word_at(const Word& w) const { return {arena_.data() + w.offset, w.size}; }

  // The record of part `last_id_`, the first of its group or not.
  void add_offer(std::string_view record) {
    if ((last_id_ - 1) % offer_group == 0) offer_groups_.push_back(offers_.offset());
    if (record.empty()) {
      append_no_offer(offers_.buffer());
    } else {
      offers_.buffer().append(record);
    }
  }

  void add_word(std::uint32_t id, std::string_view word, std::uint32_t hash, std::uint64_t head) {
    std::size_t mask = table_.size() - 1;
    std::size_t slot = hash & mask;
    while (table_[slot] != 0) {
      Word& w = words_[table_[slot] - 1];
      if (w.hash == hash && w.head == head && w.size == word.size() &&
          (word.size() <= sizeof head || word_at(w) == word)) {
        if (w.last_id != id) {
          w.last_id = id;
          ++w.count;
          postings_.push_back((static_cast<std::uint64_t>(table_[slot] - 1) << 32) | id);
        }
        return;
      }
      slot = (slot + 1) & mask;
    }
    words_.push_back(
        {head, static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(word.size()), hash, id, 1});
    arena_.append(word);
    table_[slot] = static_cast<std::uint32_t>(words_.size());
    postings_.push_back((static_cast<std::uint64_t>(words_.size() - 1) << 32) | id);
    if (words_.size() * 2 > table_.size()) grow_table();
  }

  void grow_table() {
    table_.assign(table_.size() * 2, 0);
    std::size_t mask = table_.size() - 1;
    for (std::size_t i = 0; i < words_.size(); ++i) {
      std::size_t slot = words_[i].hash & mask;
      while (table_[slot] != 0) slot = (slot + 1) & mask;
      table_[slot] = static_cast<std::uint32_t>(i + 1);
    }
  }

  std::size_t buffer_bytes() const {
    return postings_.size() * sizeof(std::uint64_t) + arena_.size() + words_.size() * sizeof(Word) +
           table_.size() * sizeof(std::uint32_t);
  }

  // Writes the buffer as a run: its words in byte order, each with its ids (ascending, since they
  // were added in id order and a stable placement keeps that order).
  std::expected<void, std::string> write_run() {
    const std::uint64_t begin = runs_.offset();
    std::vector<std::uint32_t> order(words_.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      const Word& x = words_[a];
      const Word& y = words_[b];
      return x.head != y.head ? x.head < y.head : word_at(x) < word_at(y);
    });
    // Each word's ids placed together: its first slot is the sum of the counts of the words before.
    std::vector<std::uint64_t> start(words_.size() + 1, 0);
    for (std::size_t i = 0; i < words_.size(); ++i) start[i + 1] = start[i] + words_[i].count;
    std::vector<std::uint32_t> ids(postings_.size());
    for (std::uint64_t p : postings_) ids[start[p >> 32]++] = static_cast<std::uint32_t>(p);
    for (std::uint32_t w : order) {
      const Word& word = words_[w];
      std::string& out = runs_.buffer();
      put_varint(out, word.size);
      out.append(word_at(word));
      put_varint(out, word.count);
      std::uint32_t previous = 0;
      for (std::uint64_t i = start[w] - word.count; i < start[w]; ++i) {
        put_varint(out, ids[i] - previous);
        previous = ids[i];
      }
      if (auto ok = runs_.maybe_flush(); !ok) return ok;
    }
    run_ranges_.emplace_back(begin, runs_.offset());
    stats_.postings += postings_.size();
    ++stats_.runs;
    postings_.clear();
    words_.clear();
    arena_.clear();
    std::fill(table_.begin(), table_.end(), 0);
    return {};
  }

  void release_buffer() {
    std::vector<std::uint64_t>().swap(postings_);
    std::vector<Word>().swap(words_);
    std::string().swap(arena_);
    std::vector<std::uint32_t>().swap(table_);
  }

  // Merges the runs word by word, writing each word's ids to the postings (or inline) and its
  // entry to the dictionary.
  std::expected<void, std::string> merge_runs(const WordIndexHeader& header) {
    std::vector<RunReader> readers;
    for (auto [begin, end] : run_ranges_) readers.emplace_back(runs_.fd(), begin, end);
    // (word, run): the smallest word first, and among equal words the earlier run (smaller ids).
    auto later = [&](std::size_t a, std::size_t b) {
      int order = readers[a].word().compare(readers[b].word());
      return order != 0 ? order > 0 : a > b;
    };
    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heap(later);
    for (std::size_t i = 0; i < readers.size(); ++i) {
      auto more = readers[i].next();
      if (!more) return std::unexpected(more.error());
      if (*more) heap.push(i);
    }
    std::string word;
    std::vector<std::uint32_t> ids;
    while (!heap.empty()) {
      word = readers[heap.top()].word();
      ids.clear();
      while (!heap.empty() && readers[heap.top()].word() == word) {
        std::size_t r = heap.top();
        heap.pop();
        ids.insert(ids.end(), readers[r].ids().begin(), readers[r].ids().end());
        auto more = readers[r].next();
        if (!more) return std::unexpected(more.error());
        if (*more) heap.push(r);
      }
      if (auto ok = write_word(header, word, ids); !ok) return ok;
    }
    return {};
  }

  std::expected<void, std::string> write_word(const WordIndexHeader& header, std::string_view word,
                                              const std::vector<std::uint32_t>& ids) {
    std::string& entry = dictionary_.buffer();
    std::size_t shared = 0;
    if (stats_.words % block_words == 0) {
      blocks_.push_back(dictionary_.offset());
    } else {
      while (shared < word.size() && shared < previous_.size() && word[shared] == previous_[shared]) ++shared;
    }
    put_varint(entry, shared);
    put_varint(entry, word.size() - shared);
    entry.append(word.substr(shared));
    put_varint(entry, ids.size());
    if (ids.size() <= inline_ids) {
      std::uint32_t before = 0;
      for (auto id : ids) {
        put_varint(entry, id - before);
        before = id;
      }
    } else {
      IdSet set = IdSet::of_sorted(ids);
      set.optimize();
      out_.pad_to(32);
      const std::size_t size = set.frozen_size();
      put_varint(entry, out_.offset() - header.postings_offset);
      put_varint(entry, size);
      std::string& out = out_.buffer();
      std::size_t at = out.size();
      out.resize(at + size);
      set.freeze_into(out.data() + at);
      ++stats_.bitmaps;
      if (auto ok = out_.maybe_flush(); !ok) return ok;
    }
    previous_.assign(word);
    ++stats_.words;
    return dictionary_.maybe_flush();
  }

  // Copies the whole of a scratch file (flushed) to the end of the index.
  std::expected<void, std::string> append_scratch(const OutFile& from) {
    std::string chunk(1 << 20, '\0');
    for (std::uint64_t at = 0; at < from.offset();) {
      ssize_t n = ::pread(from.fd(), chunk.data(), chunk.size(), static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::unexpected(io_error("read", from.path(), n < 0 ? errno : EIO));
      out_.buffer().append(chunk.data(), static_cast<std::size_t>(n));
      if (auto ok = out_.maybe_flush(); !ok) return ok;
      at += static_cast<std::uint64_t>(n);
    }
    return {};
  }

  std::string path_;
  OutFile out_;
  OutFile runs_;
  OutFile dictionary_;
  OutFile offers_;
  std::vector<std::uint64_t> offer_groups_;
  WordIndexOptions options_;
  WordIndexStats stats_;
  std::uint32_t last_id_ = 0;
  // The words of the part being added, in `part_bytes_`, with their hashes and heads.
  struct PartWord {
    std::uint32_t offset;
    std::uint32_t size;
    std::uint32_t hash;
    std::uint64_t head;
  };
  std::vector<PartWord> part_;
  std::string part_bytes_;
  // The buffer of the run being gathered.
  std::vector<std::uint32_t> table_;  // open addressing: word index + 1, 0 = empty
  std::vector<Word> words_;
  std::string arena_;
  std::vector<std::uint64_t> postings_;  // word index << 32 | id, in id order
  std::vector<std::pair<std::uint64_t, std::uint64_t>> run_ranges_;
  // The merge's output.
  std::string previous_;
  std::vector<std::uint64_t> blocks_;
};

WordIndexWriter::WordIndexWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WordIndexWriter::~WordIndexWriter() = default;

std::expected<std::unique_ptr<WordIndexWriter>, std::string> WordIndexWriter::create(const std::string& path,
                                                                                     const WordIndexOptions& options) {
  int out = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return std::unexpected(io_error("create", path, errno));
  std::string dir = options.scratch_dir;
  if (dir.empty()) {
    auto slash = path.rfind('/');
    dir = slash == std::string::npos ? "." : path.substr(0, slash);
  }
  // Scratch files without a name: they go with the process, however it ends.
  int runs = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  int dictionary = runs < 0 ? -1 : ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  int offers = dictionary < 0 ? -1 : ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (runs < 0 || dictionary < 0 || offers < 0) {
    int e = errno;
    ::close(out);
    if (runs >= 0) ::close(runs);
    if (dictionary >= 0) ::close(dictionary);
    return std::unexpected(io_error("create a scratch file in", dir, e));
  }
  return std::unique_ptr<WordIndexWriter>(
      new WordIndexWriter(std::make_unique<Impl>(path, out, runs, dictionary, offers, options)));
}

std::expected<void, std::string> WordIndexWriter::add(std::uint32_t id, std::string_view text, std::string_view offer) {
  return impl_->add(id, text, offer);
}

std::expected<WordIndexStats, std::string> WordIndexWriter::finish(const std::array<std::uint8_t, 16>& build_id) {
  return impl_->finish(build_id);
}

}  // namespace derevu::catalogue
