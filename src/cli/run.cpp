#include "cli/run.hpp"

#include <expected>
#include <functional>
#include <map>

#include "app/app.hpp"
#include "bom/check.hpp"
#include "catalogue/commands.hpp"
#include "cli/parse.hpp"
#include "cli/queries.hpp"
#include "install/install.hpp"
#include "mcp/command.hpp"
#include "status/status.hpp"

namespace derevu::cli {

namespace {

using Outcome = std::expected<void, std::string>;
using Entry = std::function<Outcome(const Invocation&)>;

const std::map<std::string, Entry>& entry_points() {
  static const std::map<std::string, Entry> table = {
      {"search", [](const Invocation& i) { return run_search(search_args(i)); }},
      {"category-search", [](const Invocation& i) { return run_category_search(category_search_args(i)); }},
      {"list", [](const Invocation& i) { return run_list(list_args(i)); }},
      {"categories", [](const Invocation& i) { return run_categories(categories_args(i)); }},
      {"health", [](const Invocation& i) { return run_health(health_args(i)); }},
      {"app", [](const Invocation& i) { return run_app(app_args(i)); }},
      {"install", [](const Invocation&) { return run_install(); }},
      {"completions", [](const Invocation& i) { return run_completions(completions_args(i)); }},
      {"serve", [](const Invocation& i) { return run_serve(serve_args(i)); }},
      {"part", [](const Invocation& i) { return run_part(part_args(i)); }},
      {"import", [](const Invocation& i) { return run_import(import_args(i)); }},
      {"bom", [](const Invocation& i) { return bom::run_bom(bom_args(i)); }},
      {"mcp", [](const Invocation& i) { return mcp::run_mcp(mcp_args(i)); }},
  };
  return table;
}

}  // namespace

int run(const std::vector<std::string>& args) {
  auto parsed = parse_command_line(args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    if (!exit->out.empty()) write_stdout(exit->out);
    if (!exit->err.empty()) write_stderr(exit->err);
    return exit->status;
  }
  const auto& inv = std::get<Invocation>(parsed);
  Outcome outcome = entry_points().at(inv.command)(inv);
  if (!outcome) {
    print_error(outcome.error());
    return 1;
  }
  return 0;
}

}  // namespace derevu::cli
