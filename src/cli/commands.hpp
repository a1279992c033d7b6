#pragma once
// From a parsed invocation to a command's run: each sub-command's converter (which fills the options
// record its module owns) and its entry point, in one dispatch table.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "bom/check.hpp"
#include "catalogue/import/import.hpp"
#include "catalogue/search/serve.hpp"
#include "cli/parse.hpp"
#include "install/install.hpp"
#include "mcp/command.hpp"
#include "query/queries.hpp"
#include "update/update.hpp"

namespace derevu::cli {

using Outcome = std::expected<void, std::string>;

/// Fills the record of the invocation's command and runs the command with it.
using EntryPoint = Outcome (*)(const Invocation& invocation);

struct Dispatch {
  std::string_view command;  ///< one of `tree::command_name`
  EntryPoint run;
};

/// One row per sub-command of the tree (a test checks that every command has one).
std::span<const Dispatch> dispatch_table();

/// The entry point of the sub-command named `name`, or nullptr when the table has none.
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
/// Fails only for a shell name outside `tree::shells`, which the parser already refuses.
std::expected<install::Completions, std::string> completions_args(const Invocation& inv);
catalogue::ServeArgs serve_args(const Invocation& inv);
catalogue::ImportArgs import_args(const Invocation& inv);
bom::BomArgs bom_args(const Invocation& inv);
mcp::McpArgs mcp_args(const Invocation& inv);

}  // namespace derevu::cli
