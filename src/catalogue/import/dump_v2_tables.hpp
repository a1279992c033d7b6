#pragma once
// The tables of a source-db-v2 dump as its publisher writes them. The import finds what it reads by
// column name (dump_sqlite); the test fixtures and the synthetic dumps of tools/gen create their
// files from these definitions, so that every writer makes the same layout.
#include <string_view>

namespace derevu::catalogue {

/// The `format` value in the `meta` table that marks a source-db-v2 dump.
inline constexpr std::string_view source_db_v2_format = "source-db-v2";

/// The three tables of a source-db-v2 dump, empty: `meta`, `jlc_components` with every column a
/// dump may carry, `lcsc_components`. Statements for one `sqlite3_exec`.
inline constexpr std::string_view source_db_v2_tables = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE jlc_components(lcsc INTEGER PRIMARY KEY, fetched_at INTEGER, present INTEGER, sync_seen INTEGER DEFAULT 0,
  category TEXT, subcategory TEXT, mfr TEXT, package TEXT, joints INTEGER, manufacturer TEXT, library_type TEXT,
  preferred INTEGER, last_on_stock INTEGER, description TEXT, datasheet TEXT, stock INTEGER, price TEXT,
  attributes TEXT, rohs INTEGER, eccn TEXT, assembly INTEGER, assembly_process TEXT, assembly_mode TEXT,
  component_product_type INTEGER, website_component_id TEXT, attrition TEXT);
CREATE TABLE lcsc_components(lcsc INTEGER PRIMARY KEY, fetched_at INTEGER, manufacturer TEXT, attributes TEXT,
  image TEXT, url_slug TEXT);
)sql";

}  // namespace derevu::catalogue
