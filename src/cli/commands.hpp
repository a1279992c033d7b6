#pragma once
// From a parsed invocation to a command's run: each sub-command's converter (which fills the options
// record its module owns) and its entry point, in the engine's dispatch table (the front's two rows
// are in cli/front.hpp).
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "bom/check.hpp"
#include "catalogue/import/import.hpp"
#include "catalogue/search/serve.hpp"
#include "cli/front.hpp"
#include "cli/parse.hpp"
#include "mcp/command.hpp"
#include "query/queries.hpp"
#include "update/update.hpp"

namespace derevu::cli {

/// One row per sub-command of the tree that the engine runs; `front_table()` holds the others.
std::span<const Dispatch> dispatch_table();

/// The entry point of the sub-command named `name` (from either table), or nullptr when neither has
/// one (a test checks that every command of the tree has one).
EntryPoint entry_point(std::string_view name);

// The records of the sub-commands, filled from a parsed invocation of that sub-command.
query::SearchArgs search_args(const Invocation& inv);
query::CategorySearchArgs category_search_args(const Invocation& inv);
query::ListArgs list_args(const Invocation& inv);
query::CategoriesArgs categories_args(const Invocation& inv);
query::HealthArgs health_args(const Invocation& inv);
query::PartArgs part_args(const Invocation& inv);
query::AlternativesArgs alternatives_args(const Invocation& inv);
app::AppArgs app_args(const Invocation& inv);
update::UpdateArgs update_args(const Invocation& inv);
catalogue::ServeArgs serve_args(const Invocation& inv);
catalogue::ImportArgs import_args(const Invocation& inv);
bom::BomArgs bom_args(const Invocation& inv);
mcp::McpArgs mcp_args(const Invocation& inv);

}  // namespace derevu::cli
