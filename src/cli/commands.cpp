/*
 * Turns a parsed `Invocation` into the options record of each sub-command's module and hands that
 * record to the module's run function. Each `*_args` converter reads values by argument id and
 * shares `refine_args` and `output_of` for the options several commands have. `convert_and_run`
 * pairs a converter with a run function, and `table` holds one such pairing per command.
 * `entry_point` asks the front's table first and falls back to `table`.
 */
#include "cli/commands.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "pricing/assembly.hpp"
#include "protocol/actions.hpp"
#include "tree/command_tree.hpp"

namespace derevu::cli {

namespace id = tree::arg_id;
namespace name = tree::command_name;

// The parser refuses the quantities a request may not price, so --qty fails as a usage error.
static_assert(tree::max_qty == protocol::max_quantity);

namespace {

// A field is set only when its option was given, so an absent `--qty` or `--sort` keeps the
// record's own default. `--basic` narrows the library types to Basic and Preferred.
protocol::Refine refine_args(const Invocation& inv) {
  protocol::Refine r;
  if (inv.flag(id::basic)) r.library_types = protocol::basic_and_preferred();
  if (inv.value(id::qty)) r.quantity = inv.number<std::uint32_t>(id::qty);
  if (auto sort = inv.value(id::sort)) r.sort = protocol::sort_named(*sort);
  return r;
}

// Only the `table` flag changes the output; without it every command prints JSON.
query::Output output_of(const Invocation& inv) {
  return inv.flag(id::table) ? query::Output::Table : query::Output::Json;
}

}  // namespace

// The designated initialisers must follow the record's declaration order, and the invocation is
// assumed to carry each id the record reads.
query::SearchArgs search_args(const Invocation& inv) {
  return {.keyword = inv.text(id::keyword),
          .limit = inv.number<std::uint32_t>(id::limit),
          .in_stock_only = inv.flag(id::in_stock_only),
          .refine = refine_args(inv),
          .output = output_of(inv),
          .api = inv.value(id::api)};
}

query::CategorySearchArgs category_search_args(const Invocation& inv) {
  return {.keyword = inv.text(id::keyword),
          .category = inv.text(id::category),
          .limit = inv.number<std::uint32_t>(id::limit),
          .in_stock_only = inv.flag(id::in_stock_only),
          .refine = refine_args(inv),
          .output = output_of(inv),
          .api = inv.value(id::api)};
}

query::ListArgs list_args(const Invocation& inv) {
  return {.category = inv.text(id::category),
          .subcategory = inv.value(id::subcategory),
          .limit = inv.number<std::uint32_t>(id::limit),
          .in_stock_only = inv.flag(id::in_stock_only),
          .refine = refine_args(inv),
          .output = output_of(inv),
          .api = inv.value(id::api)};
}

query::AlternativesArgs alternatives_args(const Invocation& inv) {
  return {.part_number = inv.text(id::part_number),
          .limit = inv.number<std::uint32_t>(id::limit),
          .in_stock_only = inv.flag(id::in_stock_only),
          .refine = refine_args(inv),
          .output = output_of(inv),
          .api = inv.value(id::api)};
}

query::CategoriesArgs categories_args(const Invocation& inv) { return {.api = inv.value(id::api)}; }

query::HealthArgs health_args(const Invocation& inv) { return {.api = inv.value(id::api)}; }

query::PartArgs part_args(const Invocation& inv) {
  return {.part_number = inv.text(id::part_number), .output = output_of(inv), .api = inv.value(id::api)};
}

// `texts` takes all the values given for the allowed-host option, not only one.
app::AppArgs app_args(const Invocation& inv) {
  return {.port = inv.number<std::uint16_t>(id::port),
          .api = inv.value(id::api),
          .tab_name = inv.text(id::tab_name),
          .no_tab = inv.flag(id::no_tab),
          .dev = inv.flag(id::dev),
          .host = inv.text(id::host),
          .allowed_hosts = inv.texts(id::allowed_host)};
}

catalogue::ServeArgs serve_args(const Invocation& inv) {
  return {
      .port = inv.number<std::uint16_t>(id::port), .host = inv.text(id::host), .catalogue = inv.value(id::catalogue)};
}

catalogue::ImportArgs import_args(const Invocation& inv) {
  return {.source = inv.text(id::source), .catalogue = inv.value(id::catalogue)};
}

// Anything other than "standard" gives Economic assembly, and anything other than "jlcpcb" gives
// JSON output.
bom::BomArgs bom_args(const Invocation& inv) {
  return {.file = inv.text(id::file),
          .boards = inv.number<std::uint32_t>(id::boards),
          .basic = inv.flag(id::basic),
          .assembly = inv.text(id::assembly) == "standard" ? pricing::Assembly::Standard : pricing::Assembly::Economic,
          .format = inv.text(id::format) == "jlcpcb" ? bom::OutputFormat::Jlcpcb : bom::OutputFormat::Json,
          .optimize = inv.flag(id::optimize),
          .table = inv.flag(id::table),
          .api = inv.value(id::api)};
}

mcp::McpArgs mcp_args(const Invocation& inv) { return {.api = inv.value(id::api)}; }

update::UpdateArgs update_args(const Invocation& inv) {
  return {.from = inv.text(id::from),
          .catalogue = inv.value(id::catalogue),
          .force = inv.flag(id::force),
          .keep_download = inv.flag(id::keep_download)};
}

namespace {

// Runs `run` with the record `convert` fills; a converter that can fail returns its error instead.
template <auto convert, auto run>
Outcome convert_and_run(const Invocation& inv) {
  // A converter may return the record itself or an expected-like value; the `requires` test tells
  // the two apart when the template is compiled.
  auto args = convert(inv);
  if constexpr (requires { args.has_value(); }) {
    // A failed conversion becomes the command's outcome without `run` being called.
    if (!args) return std::unexpected(args.error());
    return run(*args);
  } else {
    return run(args);
  }
}

// Each row's function pointer is its own instantiation of `convert_and_run`. Lookup takes the
// first row with a matching name.
constexpr std::array table = {
    Dispatch{name::search, convert_and_run<search_args, query::run_search>},
    Dispatch{name::category_search, convert_and_run<category_search_args, query::run_category_search>},
    Dispatch{name::list, convert_and_run<list_args, query::run_list>},
    Dispatch{name::categories, convert_and_run<categories_args, query::run_categories>},
    Dispatch{name::health, convert_and_run<health_args, query::run_health>},
    Dispatch{name::app, convert_and_run<app_args, app::run_app>},
    Dispatch{name::serve, convert_and_run<serve_args, catalogue::run_serve>},
    Dispatch{name::part, convert_and_run<part_args, query::run_part>},
    Dispatch{name::import, convert_and_run<import_args, catalogue::run_import>},
    Dispatch{name::alternatives, convert_and_run<alternatives_args, query::run_alternatives>},
    Dispatch{name::bom, convert_and_run<bom_args, bom::run_bom>},
    Dispatch{name::mcp, convert_and_run<mcp_args, mcp::run_mcp>},
    Dispatch{name::update, convert_and_run<update_args, update::run_update>},
};

}  // namespace

// A view over the static array, valid for the whole run.
std::span<const Dispatch> dispatch_table() { return table; }

EntryPoint entry_point(std::string_view command) {
  // A name known to the front table is served from there, even when `table` has a row with the
  // same name.
  if (EntryPoint front = front_entry_point(command)) return front;
  // Searched by each row's `command` field; nullptr means neither table knows the name.
  auto row = std::ranges::find(table, command, &Dispatch::command);
  return row == table.end() ? nullptr : row->run;
}

}  // namespace derevu::cli
