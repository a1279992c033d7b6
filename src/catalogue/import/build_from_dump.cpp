#include "catalogue/import/build_from_dump.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>

#include "catalogue/import/work_queue.hpp"

namespace derevu::catalogue {

std::expected<void, ImportError> build_from_dump(DumpSource& source, CatalogueBuilder& builder, RowProblems& problems,
                                                 const BuildProgress& progress, unsigned readers,
                                                 const KeySortLimits& limits) {
  std::optional<SortedKeys> keys;
  {
    CatalogueOrder order(limits);
    if (!progress("reading", 0, 0)) return std::unexpected(ImportError::interrupted());
    auto scanned = source.scan(order, problems, [&](std::uint64_t seen) { return progress("reading", seen, 0); });
    if (!scanned) return std::unexpected(scanned.error());
    auto ordered = std::move(order).finish(problems);
    if (!ordered) return std::unexpected(ImportError::failed(ordered.error()));
    keys.emplace(std::move(*ordered));
  }

  // Second pass: reader threads fetch rows and work out their index documents, batch by batch in
  // turn (batch b on reader b mod n); this thread hands out the keys of each batch in order, adds
  // the batches in order and gives each back to its reader refilled with the keys of the reader's
  // next batch: keys, parts and words keep their storage from batch to batch. Everyone stops early
  // when one fails or the user interrupts.
  struct Ready {
    PartRecord part;
    IndexDocument doc;
  };
  struct Batch {
    std::uint64_t number = 0;  // its place in the order: its first key is key number * batch_rows
    std::vector<RowKey> keys;  // the keys to read
    std::vector<Ready> items;  // the first `size` hold this batch's parts
    std::size_t size = 0;
  };
  // Batches in flight per reader: queued, being read, or read and waiting to be added.
  constexpr std::size_t in_flight = 5;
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
  constexpr std::uint64_t batch_rows = 256;
  const std::uint64_t total = keys->size();
  const std::uint64_t batches = (total + batch_rows - 1) / batch_rows;
  std::vector<std::unique_ptr<Reader>> pool;
  for (unsigned r = 0; r < std::max(1u, readers); ++r) {
    auto reader = std::make_unique<Reader>();
    if (r == 0) {
      reader->source = &source;
    } else {
      auto other = source.another_reader();
      if (!other) break;  // fewer readers will do
      reader->own = std::move(*other);
      reader->source = reader->own.get();
    }
    pool.push_back(std::move(reader));
  }
  const std::uint64_t n = pool.size();
  std::atomic<bool> stop{false};
  for (std::uint64_t r = 0; r < n; ++r) {
    Reader* self = pool[r].get();
    auto work = [&stop, self] {
      Reader& me = *self;
      while (!stop.load()) {
        auto batch = me.todo.pop();
        if (!batch) break;
        batch->size = 0;
        me.source->expect(batch->keys);
        for (std::size_t i = 0; i < batch->keys.size(); ++i) {
          const RowKey& key = batch->keys[i];
          if (batch->items.size() == batch->size) batch->items.emplace_back();
          Ready& ready = batch->items[batch->size];
          std::size_t known = me.problems.first.size();
          auto read = me.source->read(key, ready.part, me.problems);
          if (!read) {
            me.error = read.error();
            break;
          }
          if (me.problems.first.size() > known)
            me.first.emplace_back(batch->number * batch_rows + i, me.problems.first.back());
          if (!*read) continue;
          // The order was fixed by the first pass; keep it even if the row changed meanwhile.
          ready.part.stock = key.stock;
          index_document_into(ready.part, ready.doc);
          ++batch->size;
        }
        if (!me.error.empty() || !me.done.push(std::move(*batch))) break;
      }
      me.done.close();
    };
    try {
      self->thread = std::thread(work);
    } catch (const std::system_error& e) {
      self->error = std::string("start a reader thread: ") + e.what();
      self->done.close();
    }
  }

  std::expected<void, ImportError> outcome;
  // Hands the next batch's keys to its reader in `batch`'s storage; false when every batch is out.
  std::uint64_t handed = 0;
  auto hand_out = [&](Batch batch) -> bool {
    if (handed == batches) return false;
    if (auto ok = keys->next(batch.keys, batch_rows); !ok) {
      outcome = std::unexpected(ImportError::failed(ok.error()));
      return false;
    }
    batch.number = handed++;
    return pool[batch.number % n]->todo.push(std::move(batch));
  };
  while (outcome && handed < std::min(batches, n * in_flight) && hand_out(Batch{})) {
  }
  std::uint64_t done = 0;
  if (outcome && !progress("writing", 0, total)) outcome = std::unexpected(ImportError::interrupted());
  for (std::uint64_t b = 0; b < batches && outcome; ++b) {
    Reader& reader = *pool[b % n];
    auto batch = reader.done.pop();
    if (!batch) break;  // that reader failed or stopped; its error is below
    for (std::size_t i = 0; i < batch->size; ++i) {
      if (auto ok = builder.add(batch->items[i].part, batch->items[i].doc); !ok) {
        outcome = std::unexpected(ImportError::failed(ok.error()));
        break;
      }
    }
    done = std::min(total, (b + 1) * batch_rows);
    if (outcome && !progress("writing", done, total)) outcome = std::unexpected(ImportError::interrupted());
    // The next batch of this reader is b + n * in_flight: handed out in order, it falls to it.
    if (outcome) hand_out(std::move(*batch));
  }
  stop.store(true);
  for (auto& reader : pool) {
    reader->todo.close();
    reader->done.close();
  }
  for (auto& reader : pool) {
    if (reader->thread.joinable()) reader->thread.join();
  }

  std::vector<std::pair<std::uint64_t, std::string>> first;
  for (auto& reader : pool) {
    if (!reader->error.empty() && outcome) outcome = std::unexpected(ImportError::failed(reader->error));
    problems.count += reader->problems.count;
    problems.attributes_dropped += reader->problems.attributes_dropped;
    first.insert(first.end(), reader->first.begin(), reader->first.end());
  }
  std::sort(first.begin(), first.end());
  for (auto& [row, reason] : first) {
    if (problems.first.size() < RowProblems::kept) problems.first.push_back(std::move(reason));
  }
  if (!outcome) return outcome;
  if (done < total) return std::unexpected(ImportError::interrupted());
  progress("writing", total, total);
  return {};
}

}  // namespace derevu::catalogue
