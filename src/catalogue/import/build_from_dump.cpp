#include "catalogue/import/build_from_dump.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "catalogue/import/work_queue.hpp"

namespace derevu::catalogue {

namespace {

// The second pass works in batches of this many rows: a batch is read by one reader and added whole.
constexpr std::uint64_t batch_rows = 256;
// Batches in flight per reader: queued, being read, or read and waiting to be added. Batches are
// added in order, so a reader that is ahead needs room to go on while the adding thread waits for
// the other's batch: with 10 rather than 5 the two cores were busy a little more of the time.
constexpr std::size_t in_flight = 10;

// A row read in full and worked out, ready to be added.
struct Ready {
  PartRecord part;
  IndexDocument doc;
};

// One batch of the second pass. A batch goes back and forth between the adding thread and its
// reader: keys, parts and words keep their storage from batch to batch.
struct Batch {
  std::uint64_t number = 0;  // its place in the order: its first key is key number * batch_rows
  std::vector<RowKey> keys;  // the keys to read
  std::vector<Ready> items;  // the first `size` hold this batch's parts
  std::size_t size = 0;
};

// A reader of the second pass: a source of its own (the first reader uses the caller's), its queues
// and what it met.
struct Reader {
  DumpSource* source = nullptr;
  std::unique_ptr<DumpSource> own;
  WorkQueue<Batch> todo{in_flight};  // never full: a reader has no more batches than this
  WorkQueue<Batch> done{in_flight};
  RowProblems problems;
  std::vector<std::pair<std::uint64_t, std::string>> first;  // the first problems, by row
  std::string error;
  std::thread thread;
};

// First pass: the key of every row, in the catalogue's order (stock, most first), each part number
// once. The keys' sorter and its memory are gone when this returns.
std::expected<SortedKeys, ImportError> order_rows(DumpSource& source, RowProblems& problems,
                                                  const BuildProgress& progress, const KeySortLimits& limits) {
  CatalogueOrder order(limits);
  if (!progress("reading", 0, 0)) return std::unexpected(ImportError::interrupted());
  auto scanned = source.scan(order, problems, [&](std::uint64_t seen) { return progress("reading", seen, 0); });
  if (!scanned) return std::unexpected(scanned.error());
  auto ordered = std::move(order).finish(problems);
  if (!ordered) return std::unexpected(ImportError::failed(ordered.error()));
  return std::move(*ordered);
}

// A reader's thread: reads the rows of each batch it is handed and works out their index
// documents, and hands the batch back; stops at its first error, when its queues close, or at `stop`.
void read_batches(Reader& me, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    auto batch = me.todo.pop();
    if (!batch) break;
    batch->size = 0;
    for (std::size_t i = 0; i < batch->keys.size(); ++i) {
      const RowKey& key = batch->keys[i];
      // The next row's bytes come from memory while this one is worked out.
      if (i + 1 < batch->keys.size()) me.source->prefetch(batch->keys[i + 1]);
      if (batch->items.size() == batch->size) batch->items.emplace_back();
      Ready& ready = batch->items[batch->size];
      std::size_t known = me.problems.first.size();
      auto read = me.source->read(key, ready.part, me.problems);
      if (!read) {
        me.error = read.error();
        break;
      }
      if (me.problems.first.size() > known) {
        me.first.emplace_back(batch->number * batch_rows + i, me.problems.first.back());
      }
      if (!*read) continue;
      // The order was fixed by the first pass; keep it even if the row changed meanwhile.
      ready.part.stock = key.stock;
      index_document_into(ready.part, ready.doc);
      ++batch->size;
    }
    if (!me.error.empty() || !me.done.push(std::move(*batch))) break;
  }
  me.done.close();
}

// The readers of the second pass, each on a thread of its own: the source itself and as many other
// readers of the dump as it gives, up to the number asked for. Batch b goes to reader b mod size().
class ReaderPool {
 public:
  ReaderPool(DumpSource& source, unsigned wanted) {
    for (unsigned r = 0; r < std::max(1u, wanted); ++r) {
      auto reader = std::make_unique<Reader>();
      if (r == 0) {
        reader->source = &source;
      } else {
        auto other = source.another_reader();
        if (!other) break;  // fewer readers will do
        reader->own = std::move(*other);
        reader->source = reader->own.get();
      }
      readers_.push_back(std::move(reader));
    }
    for (auto& reader : readers_) {
      try {
        reader->thread = std::thread(read_batches, std::ref(*reader), std::cref(stop_));
      } catch (const std::system_error& e) {
        reader->error = std::string("start a reader thread: ") + e.what();
        reader->done.close();
      }
    }
  }
  ~ReaderPool() { stop(); }
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;

  std::uint64_t size() const { return readers_.size(); }
  Reader& of_batch(std::uint64_t number) { return *readers_[number % readers_.size()]; }

  // Stops every reader, whether its batches are done or not, and waits for its thread.
  void stop() {
    stop_.store(true);
    for (auto& reader : readers_) {
      reader->todo.close();
      reader->done.close();
    }
    for (auto& reader : readers_) {
      if (reader->thread.joinable()) reader->thread.join();
    }
  }

  // Once stopped: the readers' row problems added to `problems` in row order; the first reader's
  // error, if one failed.
  std::optional<std::string> collect(RowProblems& problems) {
    std::optional<std::string> error;
    std::vector<std::pair<std::uint64_t, std::string>> first;
    for (auto& reader : readers_) {
      if (!reader->error.empty() && !error) error = reader->error;
      problems.count += reader->problems.count;
      problems.attributes_dropped += reader->problems.attributes_dropped;
      first.insert(first.end(), reader->first.begin(), reader->first.end());
    }
    std::sort(first.begin(), first.end());
    for (auto& [row, reason] : first) {
      if (problems.first.size() < RowProblems::kept) problems.first.push_back(std::move(reason));
    }
    return error;
  }

 private:
  std::vector<std::unique_ptr<Reader>> readers_;
  std::atomic<bool> stop_{false};
};

// Hands the keys of each batch, in order, to its reader, and adds the batches to `builder` in
// order as their readers finish them; a batch added goes back to its reader refilled with the keys
// of the reader's next batch. Returns how many rows went by: fewer than all when a reader stopped
// (its error says why).
std::expected<std::uint64_t, ImportError> add_in_order(SortedKeys& keys, ReaderPool& pool, CatalogueBuilder& builder,
                                                       const BuildProgress& progress) {
  const std::uint64_t total = keys.size();
  const std::uint64_t batches = (total + batch_rows - 1) / batch_rows;
  std::uint64_t handed = 0;
  // Hands the next batch's keys to its reader in `batch`'s storage; false when every batch is out
  // or the reader stopped.
  auto hand_out = [&](Batch batch) -> std::expected<bool, ImportError> {
    if (handed == batches) return false;
    if (auto ok = keys.next(batch.keys, batch_rows); !ok) return std::unexpected(ImportError::failed(ok.error()));
    batch.number = handed++;
    return pool.of_batch(batch.number).todo.push(std::move(batch));
  };
  while (handed < std::min(batches, pool.size() * in_flight)) {
    auto ok = hand_out(Batch{});
    if (!ok) return std::unexpected(ok.error());
    if (!*ok) break;
  }
  if (!progress("writing", 0, total)) return std::unexpected(ImportError::interrupted());
  std::uint64_t done = 0;
  for (std::uint64_t b = 0; b < batches; ++b) {
    auto batch = pool.of_batch(b).done.pop();
    if (!batch) break;
    for (std::size_t i = 0; i < batch->size; ++i) {
      if (auto ok = builder.add(batch->items[i].part, batch->items[i].doc); !ok) {
        return std::unexpected(ImportError::failed(ok.error()));
      }
    }
    done = std::min(total, (b + 1) * batch_rows);
    if (!progress("writing", done, total)) return std::unexpected(ImportError::interrupted());
    // The next batch of this reader is b + size * in_flight: handed out in order, it falls to it.
    if (auto ok = hand_out(std::move(*batch)); !ok) return std::unexpected(ok.error());
  }
  return done;
}

}  // namespace

std::expected<void, ImportError> build_from_dump(DumpSource& source, CatalogueBuilder& builder, RowProblems& problems,
                                                 const BuildProgress& progress, unsigned readers,
                                                 const KeySortLimits& limits) {
  // 1. First pass: every row's key, ordered.
  auto keys = order_rows(source, problems, progress, limits);
  if (!keys) return std::unexpected(keys.error());

  // 2. Second pass: reader threads fetch rows and work out their index documents, batch by batch in
  // turn, while this thread adds the batches in order. Everyone stops early when one fails or the
  // user interrupts.
  auto pool = std::make_unique<ReaderPool>(source, readers);
  auto added = add_in_order(*keys, *pool, builder, progress);
  pool->stop();

  // 3. What the readers met, kept whatever happened; the adding thread's error comes first.
  auto read_error = pool->collect(problems);
  pool.reset();
  source.done_reading();
  if (!added) return std::unexpected(added.error());
  if (read_error) return std::unexpected(ImportError::failed(*read_error));
  if (*added < keys->size()) return std::unexpected(ImportError::interrupted());
  progress("writing", keys->size(), keys->size());
  return {};
}

}  // namespace derevu::catalogue
