/*
 * Names dump layouts and accumulates row problems, counting every problem but keeping only the
 * first `kept` reasons.
 */
#include "catalogue/import/dump_source.hpp"

namespace derevu::catalogue {

std::string_view layout_name(DumpLayout layout) {
  switch (layout) {
    case DumpLayout::Classic:
      return "classic";
    case DumpLayout::SourceDbV2:
      return "source-db-v2";
    case DumpLayout::PartsList:
      break;
  }
  // PartsList, and any value outside the enum, ends here as "csv".
  return "csv";
}

void RowProblems::add(std::string reason) {
  ++count;
  if (first.size() < kept) first.push_back(std::move(reason));
}

void RowProblems::merge(RowProblems more) {
  count += more.count;
  attributes_dropped += more.attributes_dropped;
  // `more`'s example is taken only while none is held, so the earliest gone row's number stays.
  if (gone == 0) gone_example = more.gone_example;
  gone += more.gone;
  for (auto& reason : more.first) {
    if (first.size() >= kept) break;
    first.push_back(std::move(reason));
  }
}

}  // namespace derevu::catalogue
