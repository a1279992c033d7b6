#include "tree/command_tree.hpp"

#include <algorithm>

namespace derevu::tree {

namespace {

std::string text(std::string_view view) { return std::string(view); }

// The arguments several commands share, each with its one default.
ArgDesc api_arg() {
  return {text(arg_id::api), "--api", "API", "JLCPCB_API", std::nullopt, false, ValueKind::Text, {}};
}
ArgDesc limit_arg() { return {text(arg_id::limit), "--limit", "LIMIT", "", "10", false, ValueKind::U32, {}}; }
ArgDesc in_stock_arg() {
  return {text(arg_id::in_stock_only), "--in-stock-only", "", "", std::nullopt, false, ValueKind::Flag, {}};
}
ArgDesc host_arg() { return {text(arg_id::host), "--host", "HOST", "", "127.0.0.1", false, ValueKind::Text, {}}; }
ArgDesc catalogue_arg() {
  return {text(arg_id::catalogue), "--catalogue", "PATH", "", std::nullopt, false, ValueKind::Text, {}};
}
ArgDesc category_arg() {
  return {text(arg_id::category), "--category", "CATEGORY", "", std::nullopt, true, ValueKind::Text, {}};
}
// What narrows, prices and orders an answer.
ArgDesc basic_arg() { return {text(arg_id::basic), "--basic", "", "", std::nullopt, false, ValueKind::Flag, {}}; }
ArgDesc qty_arg() { return {text(arg_id::qty), "--qty", "QTY", "", std::nullopt, false, ValueKind::U32, {}}; }
ArgDesc sort_arg() {
  return {text(arg_id::sort), "--sort", "SORT", "", std::nullopt, false, ValueKind::Choice, {"stock", "price"}};
}
ArgDesc positional(std::string_view id, std::string value_name) {
  return {text(id), "", std::move(value_name), "", std::nullopt, true, ValueKind::Text, {}};
}

std::vector<std::string> shell_names() {
  std::vector<std::string> names;
  for (const auto& shell : shells) names.emplace_back(shell.name);
  return names;
}

ProgramDesc make_program() {
  ProgramDesc p;
  p.name = "derevu";
  p.version = DEREVU_VERSION;
  p.about = "JLCPCB component search \u2014 CLI + Durozo webview app";
  // One row per sub-command; its record, converter and entry point: docs/ARCHITECTURE.md.
  p.commands = {
      {text(command_name::search),
       "Keyword / part-number search via FTS5. Backend is Node + SQLite",
       {positional(arg_id::keyword, "KEYWORD"), limit_arg(), in_stock_arg(), basic_arg(), qty_arg(), sort_arg(),
        api_arg()}},
      {text(command_name::category_search),
       "Keyword search scoped to a specific category",
       {positional(arg_id::keyword, "KEYWORD"), category_arg(), limit_arg(), in_stock_arg(), basic_arg(), qty_arg(),
        sort_arg(), api_arg()}},
      {text(command_name::list),
       "List all components in a category, sorted by stock",
       {category_arg(),
        {text(arg_id::subcategory), "--subcategory", "SUBCATEGORY", "", std::nullopt, false, ValueKind::Text, {}},
        limit_arg(),
        in_stock_arg(),
        basic_arg(),
        qty_arg(),
        sort_arg(),
        api_arg()}},
      {text(command_name::categories), "List all categories and subcategories", {api_arg()}},
      {text(command_name::health), "Backend reachability + DB stats", {api_arg()}},
      {text(command_name::app),
       "Open the JLCPCB search webview as a Durozo tab",
       {{text(arg_id::port), "--port", "PORT", "", "8892", false, ValueKind::U16, {}},
        api_arg(),
        {text(arg_id::tab_name), "--tab-name", "TAB_NAME", "", "JLCPCB Search", false, ValueKind::Text, {}},
        {text(arg_id::no_tab), "--no-tab", "", "", std::nullopt, false, ValueKind::Flag, {}},
        {text(arg_id::dev), "--dev", "", "DEREVU_DEV", std::nullopt, false, ValueKind::Flag, {}},
        host_arg(),
        {text(arg_id::allowed_host), "--allowed-host", "HOST", "", std::nullopt, false, ValueKind::Texts, {}}}},
      {text(command_name::install), "Install SKILL.md + BUILD-SKILL.md + bash completions", {}},
      {text(command_name::completions),
       "Print shell completion script",
       {{text(arg_id::shell), "", "SHELL", "", std::nullopt, true, ValueKind::Choice, shell_names()}}},
      {text(command_name::serve),
       "Run the local catalogue backend (SQLite FTS5) over HTTP",
       {{text(arg_id::port), "--port", "PORT", "JLCPCB_PORT", "8774", false, ValueKind::U16, {}},
        host_arg(),
        catalogue_arg()}},
      {text(command_name::part),
       "Full detail of one part by JLCPCB or manufacturer part number",
       {positional(arg_id::part_number, "PART_NUMBER"), api_arg()}},
      {text(command_name::import),
       "Build the local catalogue from a JLCPCB catalogue dump (SQLite, CSV, or the zip archive of one)",
       {positional(arg_id::source, "SOURCE"), catalogue_arg()}},
      {text(command_name::alternatives),
       "Parts that can replace one part: same subcategory and package, key parameters equal or better",
       {positional(arg_id::part_number, "PART_NUMBER"), limit_arg(), in_stock_arg(), basic_arg(), qty_arg(),
        api_arg()}},
      {text(command_name::bom),
       "Check a BOM (CSV or TSV) against the catalogue: parts, stock, cost as JLCPCB charges it",
       {positional(arg_id::file, "FILE"),
        {text(arg_id::boards), "--boards", "BOARDS", "", "1", false, ValueKind::U32, {}},
        basic_arg(),
        {text(arg_id::assembly),
         "--assembly",
         "ASSEMBLY",
         "",
         "economic",
         false,
         ValueKind::Choice,
         {"economic", "standard"}},
        {text(arg_id::format), "--format", "FORMAT", "", "json", false, ValueKind::Choice, {"json", "jlcpcb"}},
        {text(arg_id::optimize), "--optimize", "", "", std::nullopt, false, ValueKind::Flag, {}},
        {text(arg_id::table), "--table", "", "", std::nullopt, false, ValueKind::Flag, {}},
        api_arg()}},
      {text(command_name::mcp), "MCP server on standard input and output, for AI agents", {api_arg()}},
      {text(command_name::update),
       "Download the published JLCPCB catalogue dump and import it in place of the local catalogue",
       {{text(arg_id::from), "--from", "URL|DIR", "", text(default_dump_url), false, ValueKind::Text, {}},
        catalogue_arg(),
        {text(arg_id::force), "--force", "", "", std::nullopt, false, ValueKind::Flag, {}},
        {text(arg_id::keep_download), "--keep-download", "", "", std::nullopt, false, ValueKind::Flag, {}}}},
  };
  return p;
}

}  // namespace

std::optional<Shell> shell_named(std::string_view name) {
  auto it = std::ranges::find(shells, name, &ShellName::name);
  if (it == shells.end()) return std::nullopt;
  return it->shell;
}

const ProgramDesc& program_desc() {
  static const ProgramDesc program = make_program();
  return program;
}

}  // namespace derevu::tree
