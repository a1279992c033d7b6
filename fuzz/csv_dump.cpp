// A CSV parts list as the import reads it: the delimiter sniffed, the header mapped, every row
// listed by the first pass and read in full by the second (GB18030 transcoding included), and the
// record cursor on its own.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "catalogue/import/builder.hpp"
#include "catalogue/import/csv.hpp"
#include "catalogue/import/dump_csv.hpp"
#include "catalogue/record.hpp"
#include "catalogue/text.hpp"

using namespace derevu::catalogue;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CsvCursor cursor(text, size > 0 && data[0] == ';' ? ';' : ',');
  for (int n = 0; n < 1000; ++n) {
    auto record = cursor.next();
    if (!record || !*record) break;
  }
  auto source = parts_list_text_source(text);
  if (!source) return 0;
  KeyList list;
  RowProblems problems;
  if (!source->scan(list, problems, [](std::uint64_t) { return true; })) return 0;
  std::vector<RowKey>& keys = list.keys;
  PartRecord part;
  for (const RowKey& key : keys) {
    auto read = source->read(key, part, problems);
    if (!read) break;
    if (*read) {
      (void)index_document(part);
      // What the catalogue stores must read back.
      if (decode_prices(encode_prices(part.prices)).size() != part.prices.size()) __builtin_trap();
    }
  }
  return 0;
}
