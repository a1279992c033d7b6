// The work of an import's reader thread on its own: each row of a dump read back from the row store
// and worked out into its index document, in the catalogue's order, one thread, timed per stage;
// then the index writer's part of it, the documents' words and offers added to a word index.
// Run it under `valgrind --tool=callgrind` to count instructions, which this shared machine's
// changing speed does not move:
//
//   derevu_bench_import_reader DUMP [ROWS]
//   valgrind --tool=callgrind derevu_bench_import_reader dump-20000.sqlite3 20000
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "catalogue/import/builder.hpp"
#include "catalogue/import/dump_open.hpp"
#include "catalogue/words/word_index_writer.hpp"

using namespace derevu::catalogue;

namespace {

struct Keys : KeySink {
  std::vector<RowKey> keys;
  std::expected<void, std::string> add(const RowKey& key) override {
    keys.push_back(key);
    return {};
  }
};

double micros(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DUMP [ROWS]\n", argv[0]);
    return 2;
  }
  auto source = open_dump(argv[1]);
  if (!source) {
    std::fprintf(stderr, "%s\n", source.error().c_str());
    return 1;
  }
  Keys keys;
  RowProblems problems;
  if (auto ok = (*source)->scan(keys, problems, [](std::uint64_t) { return true; }); !ok) {
    std::fprintf(stderr, "the first pass failed\n");
    return 1;
  }
  // The catalogue's order: stock, most first, then part number.
  std::sort(keys.keys.begin(), keys.keys.end(),
            [](const RowKey& a, const RowKey& b) { return a.stock != b.stock ? a.stock > b.stock : a.lcsc < b.lcsc; });
  const std::size_t rows = std::min<std::size_t>(keys.keys.size(), argc > 2 ? std::atoll(argv[2]) : 200000);
  PartRecord part;
  IndexDocument doc;
  std::size_t words = 0;
  for (int round = 1; round <= 2; ++round) {
    double read = 0, document = 0;
    for (std::size_t i = 0; i < rows; ++i) {
      const auto a = std::chrono::steady_clock::now();
      (void)(*source)->read(keys.keys[i], part, problems);
      const auto b = std::chrono::steady_clock::now();
      index_document_into(part, doc);
      const auto c = std::chrono::steady_clock::now();
      words += doc.words.size();
      read += micros(b - a);
      document += micros(c - b);
    }
    std::printf("round %d of %zu rows: read %.3f us a row, document %.3f us a row\n", round, rows, read / rows,
                document / rows);
  }
  // The words of the documents, kept so that the writer's time is its own.
  std::vector<std::string> texts(rows), offers(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    (void)(*source)->read(keys.keys[i], part, problems);
    index_document_into(part, doc);
    texts[i] = doc.words;
    offers[i] = doc.offer;
  }
  const std::string path = std::string(argv[1]) + ".bench-words";
  WordIndexOptions options;
  options.sync = false;
  auto writer = WordIndexWriter::create(path, options);
  if (!writer) {
    std::fprintf(stderr, "%s\n", writer.error().c_str());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < rows; ++i) {
    if (auto ok = (*writer)->add(static_cast<std::uint32_t>(i + 1), texts[i], offers[i]); !ok) return 1;
  }
  const auto added = std::chrono::steady_clock::now();
  if (!(*writer)->finish({})) return 1;
  const auto finished = std::chrono::steady_clock::now();
  std::remove(path.c_str());
  std::printf("index of %zu rows: add %.3f us a row, finish %.3f s\n", rows, micros(added - start) / rows,
              micros(finished - added) / 1e6);
  return words == 0 ? 1 : 0;
}
