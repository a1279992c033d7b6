#pragma once
// The two SQLite dumps: the classic cache (components, categories, manufacturers; JSON prices and
// extras) and source-db-v2 (jlc_components, lcsc_components; text prices).
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "catalogue/import/dump_source.hpp"

namespace derevu::catalogue {

/// Opens an SQLite file read-only and recognises its layout: `meta` says "source-db-v2" (with a
/// `jlc_components` table), or a `components` table. Columns that old files lack read as empty.
/// The file is not trusted: every table the layout reads must be a table (not a view or a virtual
/// table), and nothing of its schema (views, triggers, functions, extensions) runs. `stop` is asked
/// during long statements (the connections of `another_reader` too) and ends them as an
/// interruption. The error is SQLite's, "interrupted", says which table is not a table, or says
/// the database is not a catalogue dump.
std::expected<std::unique_ptr<DumpSource>, std::string> open_sqlite_dump(const std::string& path,
                                                                         const StopRequested& stop = {});

/// Reads the source-db-v2 `attrition` JSON ({"leastNumber":20,"lossNumber":5,"minPurchaseNum":20,
/// "leastPatchNumber":1}): the minimum order is the larger of `leastNumber` and `minPurchaseNum`,
/// the attrition `lossNumber`. Members that are missing, not whole numbers or negative count as 0;
/// text that is not such an object gives zeros.
void read_attrition(std::string_view json, std::int64_t& min_order, std::int64_t& attrition);

}  // namespace derevu::catalogue
