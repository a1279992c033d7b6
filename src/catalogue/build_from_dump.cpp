/*
 * Builds a catalogue from a dump in two passes. The first pass asks the source for one light
 * RowKey per row, drops repeated part numbers, and sorts by stock, highest first, then by part
 * number. The second pass hands fixed-size batches round-robin to reader threads, each holding its
 * own DumpSource, which read full records and compute index documents. The calling thread pops
 * batches in batch order, adds them to the builder, and returns each batch to its reader's spare
 * queue for reuse. Per-reader problems are merged into the caller's RowProblems, in row order,
 * after every thread is joined.
 */
#include "catalogue/build_from_dump.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <thread>

#include "catalogue/work_queue.hpp"

namespace derevu::catalogue {

// Sorts indices rather than the keys themselves, so the survivors can be compacted in their
// original order afterwards.
UniqueKeys drop_repeated_parts(std::vector<RowKey> keys) {
  RowProblems repeats;
  std::vector<std::uint32_t> order(keys.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Equal part numbers sort by locator, so each run starts with its earliest row, which is the one
  // kept.
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return keys[a].lcsc != keys[b].lcsc ? keys[a].lcsc < keys[b].lcsc : keys[a].locator < keys[b].locator;
  });
  std::vector<bool> repeated(keys.size(), false);
  bool any = false;
  // Walks adjacent pairs of the sorted order, and a pair with the same part number marks the later
  // row repeated. Example: lcsc 5, 3, 5, 5 at locators 0 to 3 sort as indices 1, 0, 2, 3, so
  // indices 2 and 3 are dropped and C5 then C3 remain.
  for (std::size_t i = 1; i < order.size(); ++i) {
    const RowKey& first = keys[order[i - 1]];
    const RowKey& cur = keys[order[i]];
    if (cur.lcsc != first.lcsc) continue;
    repeated[order[i]] = true;
    any = true;
    // A line of 0 means the source has no line numbers, so the message names the part instead.
    std::string where = cur.line > 0 ? "line " + std::to_string(cur.line) : "C" + std::to_string(cur.lcsc);
    repeats.add(where + ": part C" + std::to_string(cur.lcsc) + " appears again" +
                (first.line > 0 ? " (first on line " + std::to_string(first.line) + ")" : ""));
    // Keep comparing against the first row of the run.
    order[i] = order[i - 1];
  }
  // Stable in-place compaction, skipped when nothing repeated.
  if (any) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (!repeated[i]) keys[kept++] = keys[i];
    }
    keys.resize(kept);
  }
  return {std::move(keys), std::move(repeats)};
}

std::expected<void, ImportError> build_from_dump(DumpSource& source, CatalogueBuilder& builder, RowProblems& problems,
                                                 const BuildProgress& progress, unsigned readers) {
  std::vector<RowKey> keys;
  // A first report lets the caller stop before the scan begins.
  if (!progress("reading", 0, 0)) return std::unexpected(ImportError::interrupted());
  auto scanned = source.scan(keys, problems, [&](std::uint64_t seen) { return progress("reading", seen, 0); });
  if (!scanned) return std::unexpected(scanned.error());

  {
    auto unique = drop_repeated_parts(std::move(keys));
    keys = std::move(unique.keys);
    problems.merge(std::move(unique.repeats));
  }
  // Stock descending, with ties by part number ascending. For example, C5 (10), C3 (10) and C9
  // (20) come out as C9, C3, C5.
  std::sort(keys.begin(), keys.end(),
            [](const RowKey& a, const RowKey& b) { return a.stock != b.stock ? a.stock > b.stock : a.lcsc < b.lcsc; });

  // Second pass: reader threads fetch rows and work out their index documents, batch by batch in
  // turn (batch b on reader b mod n); this thread adds the batches in order and hands each back to
  // its reader, which refills it: parts and words keep their storage from batch to batch. Everyone
  // stops early when one fails or the user interrupts.
  struct Ready {
    PartRecord part;
    IndexDocument doc;
  };
  struct Batch {
    std::vector<Ready> items;  // the first `size` hold this batch's parts
    std::size_t size = 0;
  };
  // How many finished batches a reader may queue ahead of the writer before its push has to wait.
  constexpr std::size_t queued_batches = 4;
  struct Reader {
    DumpSource* source = nullptr;
    std::unique_ptr<DumpSource> own;
    WorkQueue<Batch> queue{queued_batches};
    WorkQueue<Batch> spare{queued_batches + 4};  // every batch of this reader fits: never waits
    RowProblems problems;
    std::vector<std::pair<std::uint64_t, std::string>> first;  // the first problems, by row
    std::string error;
    std::thread thread;
  };
  constexpr std::uint64_t batch_rows = 256;
  const std::uint64_t total = keys.size();
  // Rounds up. 600 rows make 3 batches of 256, 256 and 88; no rows make no batches, and the writer
  // loop then does nothing.
  const std::uint64_t batches = (total + batch_rows - 1) / batch_rows;
  std::vector<std::unique_ptr<Reader>> pool;
  // At least one reader runs even when readers is 0. Reader 0 uses the caller's source; each other
  // reader gets its own from another_reader.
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
  // Never 0, because reader 0 needs no extra source.
  const std::uint64_t n = pool.size();
  std::atomic<bool> stop{false};
  for (std::uint64_t r = 0; r < n; ++r) {
    Reader* self = pool[r].get();
    // Reader r handles batches r, r+n, r+2n and so on; with 3 readers, reader 1 takes 1, 4, 7. The
    // lambda uses keys and stop by reference, and every thread is joined before they go out of
    // scope.
    auto work = [&, r, self] {
      Reader& me = *self;
      for (std::uint64_t b = r; b < batches && !stop.load(); b += n) {
        // A batch handed back by the writer is refilled, so its records and documents reuse their
        // storage. Resetting size marks every slot as free; slots past size hold stale rows.
        auto spare = me.spare.try_pop();
        Batch batch = spare ? std::move(*spare) : Batch{};
        batch.size = 0;
        const std::uint64_t from = b * batch_rows;
        // Announces the batch's keys to the source before reading them one by one in the same
        // order.
        me.source->expect(std::span<const RowKey>(keys).subspan(from, std::min(total, from + batch_rows) - from));
        for (std::uint64_t i = b * batch_rows; i < std::min(total, (b + 1) * batch_rows); ++i) {
          if (batch.items.size() == batch.size) batch.items.emplace_back();
          Ready& ready = batch.items[batch.size];
          // A problem that grew the reader's kept list is recorded with its row index, so the
          // lists of all readers can later be merged by row.
          std::size_t known = me.problems.first.size();
          auto read = me.source->read(keys[i], ready.part, me.problems);
          // A read error, unlike a row problem, stops this reader entirely.
          if (!read) {
            me.error = read.error();
            break;
          }
          if (me.problems.first.size() > known) me.first.emplace_back(i, me.problems.first.back());
          // A skipped row leaves size unchanged, so its slot is reused by the next row.
          if (!*read) continue;
          // The order was fixed by the first pass; keep it even if the row changed meanwhile.
          ready.part.stock = keys[i].stock;
          index_document_into(ready.part, ready.doc);
          ++batch.size;
        }
        if (!me.error.empty() || !me.queue.push(std::move(batch))) break;
      }
      // Closing the queue lets the writer's pop come back empty instead of waiting on a reader
      // that has finished.
      me.queue.close();
    };
    try {
      self->thread = std::thread(work);
    } catch (const std::system_error& e) {
      self->error = std::string("start a reader thread: ") + e.what();
      self->queue.close();
    }
  }

  std::expected<void, ImportError> outcome;
  std::uint64_t done = 0;
  if (!progress("writing", 0, total)) outcome = std::unexpected(ImportError::interrupted());
  // Popping from reader b mod n takes batches in batch order, which keeps the stock order fixed by
  // the first pass.
  for (std::uint64_t b = 0; b < batches && outcome; ++b) {
    Reader& reader = *pool[b % n];
    auto batch = reader.queue.pop();
    if (!batch) break;  // that reader failed or stopped; its error is below
    for (std::size_t i = 0; i < batch->size; ++i) {
      if (auto ok = builder.add(batch->items[i].part, batch->items[i].doc); !ok) {
        outcome = std::unexpected(ImportError::failed(ok.error()));
        break;
      }
    }
    reader.spare.try_push(std::move(*batch));
    // Counts rows covered, skipped ones included, so done reaches total once the last batch is
    // added.
    done = std::min(total, (b + 1) * batch_rows);
    if (outcome && !progress("writing", done, total)) outcome = std::unexpected(ImportError::interrupted());
  }
  // Setting stop ends the readers' loops, and closing the queues wakes any reader blocked on a
  // full one.
  stop.store(true);
  for (auto& reader : pool) reader->queue.close();
  for (auto& reader : pool) {
    if (reader->thread.joinable()) reader->thread.join();
  }

  std::vector<std::pair<std::uint64_t, std::string>> first;
  for (auto& reader : pool) {
    // Only the first reader error is kept, and only if nothing failed earlier; an add failure or
    // an interruption takes precedence.
    if (!reader->error.empty() && outcome) outcome = std::unexpected(ImportError::failed(reader->error));
    problems.count += reader->problems.count;
    problems.attributes_dropped += reader->problems.attributes_dropped;
    first.insert(first.end(), reader->first.begin(), reader->first.end());
  }
  // Sorting by row index puts the merged problems in key order whichever reader met them. They are
  // appended after those from the scan and the repeats, up to RowProblems::kept.
  std::sort(first.begin(), first.end());
  for (auto& [row, reason] : first) {
    if (problems.first.size() < RowProblems::kept) problems.first.push_back(std::move(reason));
  }
  if (!outcome) return outcome;
  // With no error, fewer rows done than total means a reader stopped early, which is reported as
  // an interruption.
  if (done < total) return std::unexpected(ImportError::interrupted());
  progress("writing", total, total);
  return {};
}

}  // namespace derevu::catalogue
