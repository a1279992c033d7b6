/*
 * Puts the first pass's keys in catalogue order within a memory budget. `KeySorter` holds keys
 * until its limit, then sorts them and appends them to a `SpillFile` as a run; `sorted()` hands
 * those runs and any held keys to `SortedKeys`. `SortedKeys` merges the runs lazily, keeping a
 * heap of run indices and reading each run back 8192 keys at a time. `CatalogueOrder` first sorts
 * by part number, drops repeats, then sorts again by stock. Both of its sorters share one spill
 * file, so every run's start is an absolute key index in that file.
 */
#include "catalogue/import/key_sort.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <type_traits>

#include "util/write.hpp"

namespace derevu::catalogue {

// Keys are written and read as raw bytes, so a key's byte offset is its index times 32.
static_assert(std::is_trivially_copyable_v<RowKey> && sizeof(RowKey) == 32, "keys go to the file as they are");

/// The scratch file of sorted runs, beside the catalogue's own scratch file and named after it.
/// It is made on the first run and its name removed at once: the file goes with the process,
/// however that ends (a crash or SIGKILL included), so nothing is left for a later import to find.
class SpillFile {
 public:
  explicit SpillFile(std::string path) : path_(std::move(path)) {}
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  ~SpillFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool used() const { return fd_ >= 0; }

  // Appends `keys`; returns where they start, counted in keys.
  std::expected<std::uint64_t, std::string> append(std::span<const RowKey> keys) {
    if (fd_ < 0) {
      // O_EXCL and O_NOFOLLOW make creation fail when any file or link already has this name,
      // instead of reusing it.
      fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd_ < 0) return std::unexpected("create " + path_ + ": " + std::strerror(errno));
      ::unlink(path_.c_str());
    }
    // Runs only ever append, and reads use `pread`: the file's own offset is the end.
    const std::uint64_t at = keys_;
    if (auto failed = util::write_all(fd_, {reinterpret_cast<const char*>(keys.data()), keys.size_bytes()})) {
      return std::unexpected("write " + path_ + ": " + std::strerror(*failed));
    }
    keys_ += keys.size();
    return at;
  }

  // Reads `keys.size()` keys from key `at` on.
  std::expected<void, std::string> read(std::uint64_t at, std::span<RowKey> keys) const {
    char* bytes = reinterpret_cast<char*>(keys.data());
    std::size_t left = keys.size_bytes();
    // The key index becomes a byte offset: key 8 starts at byte 256.
    off_t offset = static_cast<off_t>(at * sizeof(RowKey));
    while (left > 0) {
      ssize_t n = ::pread(fd_, bytes, left, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected("read " + path_ + ": " + std::strerror(errno));
      // A zero read means the file is shorter than the run it should hold; it ends the loop with
      // an error rather than spinning.
      if (n == 0) return std::unexpected("read " + path_ + ": the file ended early");
      bytes += n;
      left -= static_cast<std::size_t>(n);
      offset += n;
    }
    return {};
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::uint64_t keys_ = 0;  // keys written so far
};

namespace {

// Keys read from a run of the file at a time: 256 KB, so that a merge of many runs stays small.
constexpr std::size_t run_buffer_keys = 8192;

}  // namespace

bool by_part(const RowKey& a, const RowKey& b) {
  // Equal part numbers fall back to the locator, so after sorting, a part's earliest row comes
  // first.
  if (a.lcsc != b.lcsc) return a.lcsc < b.lcsc;
  if (a.locator != b.locator) return a.locator < b.locator;
  if (a.line != b.line) return a.line < b.line;
  return a.stock < b.stock;
}

bool by_stock(const RowKey& a, const RowKey& b) {
  // Larger stock sorts first: 500 comes before 20, and at equal stock C12 comes before C30.
  if (a.stock != b.stock) return a.stock > b.stock;
  if (a.lcsc != b.lcsc) return a.lcsc < b.lcsc;
  if (a.locator != b.locator) return a.locator < b.locator;
  return a.line < b.line;
}

std::string repeated_part_text(const RowKey& again, const RowKey& first) {
  // A line of 0 means the row has no line number, so the part number names the place instead.
  std::string where = again.line > 0 ? "line " + std::to_string(again.line) : "C" + std::to_string(again.lcsc);
  return where + ": part C" + std::to_string(again.lcsc) + " appears again" +
         (first.line > 0 ? " (first on line " + std::to_string(first.line) + ")" : "");
}

UniqueKeys drop_repeated_parts(std::vector<RowKey> keys) {
  RowProblems repeats;
  std::vector<std::uint32_t> order(keys.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorting indices rather than the keys leaves `keys` in its original order for the compaction
  // below.
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return by_part(keys[a], keys[b]); });
  std::vector<bool> repeated(keys.size(), false);
  bool any = false;
  // After the sort, rows of one part number are adjacent with the lowest locator first. C5 at
  // locator 3 is kept and C5 at locator 9 is reported.
  for (std::size_t i = 1; i < order.size(); ++i) {
    const RowKey& first = keys[order[i - 1]];
    const RowKey& cur = keys[order[i]];
    if (cur.lcsc != first.lcsc) continue;
    repeated[order[i]] = true;
    any = true;
    repeats.add(repeated_part_text(cur, first));
    // Keep comparing against the first row of the run.
    order[i] = order[i - 1];
  }
  if (any) {
    std::size_t kept = 0;
    // Compacting in index order keeps the surviving keys in the order they came.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (!repeated[i]) keys[kept++] = keys[i];
    }
    keys.resize(kept);
  }
  return {std::move(keys), std::move(repeats)};
}

bool RepeatFilter::keep(const RowKey& key, RowProblems& repeats) {
  // This works only because keys arrive in `by_part` order, so all repeats follow their first row
  // directly.
  if (any_ && key.lcsc == first_.lcsc) {
    repeats.add(repeated_part_text(key, first_));
    return false;
  }
  first_ = key;
  any_ = true;
  return true;
}

SortedKeys::SortedKeys(std::vector<RowKey> keys) : size_(keys.size()) {
  // An empty vector gives no run, so `next` finds no heap and returns nothing at once.
  if (!keys.empty()) runs_.push_back(Run{0, 0, std::move(keys), 0});
}

SortedKeys::SortedKeys(std::vector<Run> runs, std::uint64_t size, std::shared_ptr<SpillFile> file,
                       bool (*order)(const RowKey&, const RowKey&))
    : runs_(std::move(runs)), size_(size), file_(std::move(file)), order_(order) {}

// Fills the runs' first buffers and builds the heap.
std::expected<void, std::string> SortedKeys::start() {
  started_ = true;
  for (std::uint32_t i = 0; i < runs_.size(); ++i) {
    Run& run = runs_[i];
    // The in-memory run already has its buffer and nothing left in the file; only runs held in the
    // file get their first buffer read here.
    if (run.buffer.empty() && run.left > 0) {
      run.buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(run.left, run_buffer_keys)));
      if (auto ok = file_->read(run.at, run.buffer); !ok) return ok;
      run.at += run.buffer.size();
      run.left -= run.buffer.size();
    }
    if (!run.buffer.empty()) heap_.push_back(i);
  }
  // The comparator is reversed so that the standard max-heap keeps the run with the least head on
  // top.
  std::make_heap(heap_.begin(), heap_.end(), [this](std::uint32_t a, std::uint32_t b) {
    return order_(runs_[b].buffer[runs_[b].pos], runs_[a].buffer[runs_[a].pos]);
  });
  return {};
}

std::expected<void, std::string> SortedKeys::next(std::vector<RowKey>& out, std::size_t max) {
  out.clear();
  if (!started_) {
    if (auto ok = start(); !ok) return ok;
  }
  // One run in memory (the in-memory path, or what is left at the end): no heap needed.
  if (heap_.size() == 1 && runs_[heap_[0]].left == 0) {
    Run& run = runs_[heap_[0]];
    const std::size_t n = std::min(max, run.buffer.size() - run.pos);
    out.insert(out.end(), run.buffer.begin() + static_cast<std::ptrdiff_t>(run.pos),
               run.buffer.begin() + static_cast<std::ptrdiff_t>(run.pos + n));
    run.pos += n;
    if (run.pos == run.buffer.size()) {
      heap_.clear();
      // Assigning a fresh vector releases the buffer's storage, which `clear` would keep.
      run.buffer = std::vector<RowKey>();
    }
    return {};
  }
  auto after = [this](std::uint32_t a, std::uint32_t b) {
    return order_(runs_[b].buffer[runs_[b].pos], runs_[a].buffer[runs_[a].pos]);
  };
  while (out.size() < max && !heap_.empty()) {
    std::pop_heap(heap_.begin(), heap_.end(), after);
    const std::uint32_t i = heap_.back();
    Run& run = runs_[i];
    out.push_back(run.buffer[run.pos++]);
    // The run's buffer is spent: it is refilled from the file, or dropped from the heap once the
    // file holds none of it. Otherwise it goes back into the heap with its new head.
    if (run.pos == run.buffer.size()) {
      run.pos = 0;
      run.buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(run.left, run_buffer_keys)));
      if (run.buffer.empty()) {
        run.buffer.shrink_to_fit();
        heap_.pop_back();
        continue;
      }
      if (auto ok = file_->read(run.at, run.buffer); !ok) return ok;
      run.at += run.buffer.size();
      run.left -= run.buffer.size();
    }
    std::push_heap(heap_.begin(), heap_.end(), after);
  }
  return {};
}

KeySorter::KeySorter(bool (*order)(const RowKey&, const RowKey&), std::size_t in_memory,
                     std::shared_ptr<SpillFile> file)
    : order_(order),
      in_memory_(file ? std::max<std::size_t>(1, in_memory) : std::numeric_limits<std::size_t>::max()),
      file_(std::move(file)) {}

std::expected<void, std::string> KeySorter::add(const RowKey& key) {
  // Capacity grows from 1024 by doubling, capped at the limit. With a limit of 3000 it goes 1024,
  // 2048, 3000, and the 3001st key writes a run first.
  if (held_.size() == held_.capacity()) {
    if (held_.size() >= in_memory_) {
      if (auto ok = write_run(); !ok) return ok;
    } else {
      // Grow as usual but never past the limit.
      held_.reserve(std::min(in_memory_, std::max<std::size_t>(1024, held_.capacity() * 2)));
    }
  }
  held_.push_back(key);
  ++size_;
  return {};
}

std::expected<void, std::string> KeySorter::write_run() {
  std::sort(held_.begin(), held_.end(), order_);
  auto at = file_->append(held_);
  if (!at) return std::unexpected(at.error());
  runs_.emplace_back(*at, held_.size());
  held_.clear();
  return {};
}

std::expected<SortedKeys, std::string> KeySorter::sorted() && {
  if (spilled() && !held_.empty()) {
    if (auto ok = write_run(); !ok) return std::unexpected(ok.error());
  }
  std::sort(held_.begin(), held_.end(), order_);
  std::vector<SortedKeys::Run> runs;
  for (auto [at, count] : runs_) runs.push_back(SortedKeys::Run{at, count, {}, 0});
  if (!held_.empty()) runs.push_back(SortedKeys::Run{0, 0, std::move(held_), 0});
  // A moved-from vector is only valid but unspecified; reassigning it makes sure no storage stays
  // held.
  held_ = std::vector<RowKey>();  // its storage too
  return SortedKeys(std::move(runs), size_, file_, order_);
}

CatalogueOrder::CatalogueOrder(const KeySortLimits& limits)
    : in_memory_(limits.in_memory),
      file_(limits.scratch.empty() ? nullptr : std::make_shared<SpillFile>(limits.scratch)),
      by_part_(by_part, in_memory_, file_) {}

bool CatalogueOrder::spilled() const { return file_ && file_->used(); }

std::expected<SortedKeys, std::string> CatalogueOrder::finish(RowProblems& repeats) && {
  // Nothing was written, so every key is in memory: repeats are dropped and one stock sort
  // follows, with no merge.
  if (!by_part_.spilled()) {
    UniqueKeys unique = drop_repeated_parts(by_part_.take());
    repeats.merge(std::move(unique.repeats));
    std::sort(unique.keys.begin(), unique.keys.end(), by_stock);
    return SortedKeys(std::move(unique.keys));
  }
  std::expected<SortedKeys, std::string> parts = std::move(by_part_).sorted();
  if (!parts) return parts;
  // This sorter appends its runs to the same file after the by-part runs; the space those runs
  // took is not reused.
  KeySorter by_stock_runs(by_stock, in_memory_, file_);
  RepeatFilter filter;
  RowProblems dropped;
  std::vector<RowKey> chunk;
  while (true) {
    // Merged keys come in `by_part` order, which `RepeatFilter` needs in order to see repeats
    // adjacent.
    if (auto ok = parts->next(chunk, run_buffer_keys); !ok) return std::unexpected(ok.error());
    if (chunk.empty()) break;
    for (const RowKey& key : chunk) {
      if (!filter.keep(key, dropped)) continue;
      if (auto ok = by_stock_runs.add(key); !ok) return std::unexpected(ok.error());
    }
  }
  *parts = SortedKeys(std::vector<RowKey>{});  // its buffers go before the next merge
  repeats.merge(std::move(dropped));
  return std::move(by_stock_runs).sorted();
}

}  // namespace derevu::catalogue
