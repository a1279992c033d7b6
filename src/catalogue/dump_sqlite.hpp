#pragma once
// The two SQLite dumps: the classic cache (components, categories, manufacturers; JSON prices and
// extras) and source-db-v2 (jlc_components, lcsc_components; text prices).
#include <expected>
#include <memory>
#include <string>

#include "catalogue/dump_source.hpp"

namespace derevu::catalogue {

/// Opens an SQLite file read-only and recognises its layout: `meta` says "source-db-v2" (with a
/// `jlc_components` table), or a `components` table. Columns that old files lack read as empty.
/// The error is SQLite's, or says the database is not a catalogue dump.
std::expected<std::unique_ptr<DumpSource>, std::string> open_sqlite_dump(const std::string& path);

}  // namespace derevu::catalogue
