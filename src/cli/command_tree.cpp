/*
 * Builds the description of every `derevu` sub-command and its arguments once, and hands it out by
 * reference. The small helpers fill the eight `ArgDesc` fields in declaration order (id, flag,
 * value name, environment variable, default, required, kind, choices) for the shapes that repeat.
 * `make_program` assembles the tree, `program_desc` keeps the single copy in a function-local
 * static, and `find_command` looks a command up in it by name.
 */
#include "cli/command_tree.hpp"

namespace derevu::cli {

namespace {

// Optional; with no `--api` the value comes from `JLCPCB_API`, and it has no default text.
ArgDesc api_arg() { return {"api", "--api", "API", "JLCPCB_API", std::nullopt, false, ValueKind::Text, {}}; }
// The default is kept as text ("10"), like every default here; the U32 kind is what tells a reader
// to turn it into a number.
ArgDesc limit_arg() { return {"limit", "--limit", "LIMIT", "", "10", false, ValueKind::U32, {}}; }
ArgDesc in_stock_arg() {
  return {"in_stock_only", "--in-stock-only", "", "", std::nullopt, false, ValueKind::Flag, {}};
}
// An empty flag is what marks an argument as positional, and every positional made here is
// required text.
ArgDesc positional(std::string id, std::string value_name) {
  return {std::move(id), "", std::move(value_name), "", std::nullopt, true, ValueKind::Text, {}};
}
// A named option the user must give; `optional_text` below differs only in `required` being false.
ArgDesc required_text(std::string id, std::string flag, std::string value_name) {
  return {std::move(id), std::move(flag), std::move(value_name), "", std::nullopt, true, ValueKind::Text, {}};
}
ArgDesc optional_text(std::string id, std::string flag, std::string value_name) {
  return {std::move(id), std::move(flag), std::move(value_name), "", std::nullopt, false, ValueKind::Text, {}};
}

// The order of `commands` is the order the help lists them in; `install` has an empty argument
// list and `completions` takes a single required Choice.
ProgramDesc make_program() {
  ProgramDesc p;
  p.name = "derevu";
  p.version = DEREVU_VERSION;
  p.about = "JLCPCB component search \u2014 CLI + Durozo webview app";
  p.commands = {
      {"search",
       "Keyword / part-number search via FTS5. Backend is Node + SQLite",
       {positional("keyword", "KEYWORD"), limit_arg(), in_stock_arg(), api_arg()}},
      {"category-search",
       "Keyword search scoped to a specific category",
       {positional("keyword", "KEYWORD"), required_text("category", "--category", "CATEGORY"), limit_arg(),
        in_stock_arg(), api_arg()}},
      {"list",
       "List all components in a category, sorted by stock",
       {required_text("category", "--category", "CATEGORY"),
        optional_text("subcategory", "--subcategory", "SUBCATEGORY"), limit_arg(), in_stock_arg(), api_arg()}},
      {"categories", "List all categories and subcategories", {api_arg()}},
      {"health", "Backend reachability + DB stats", {api_arg()}},
      {"app",
       "Open the JLCPCB search webview as a Durozo tab",
       {{"port", "--port", "PORT", "", "8892", false, ValueKind::U16, {}},
        api_arg(),
        {"tab_name", "--tab-name", "TAB_NAME", "", "JLCPCB Search", false, ValueKind::Text, {}},
        {"no_tab", "--no-tab", "", "", std::nullopt, false, ValueKind::Flag, {}},
        {"dev", "--dev", "", "DEREVU_DEV", std::nullopt, false, ValueKind::Flag, {}},
        {"host", "--host", "HOST", "", "127.0.0.1", false, ValueKind::Text, {}}}},
      {"install", "Install SKILL.md + BUILD-SKILL.md + bash completions", {}},
      {"completions",
       "Print shell completion script",
       {{"shell",
         "",
         "SHELL",
         "",
         std::nullopt,
         true,
         ValueKind::Choice,
         {"bash", "elvish", "fish", "powershell", "zsh"}}}},
      {"serve",
       "Run the local catalogue backend (SQLite FTS5) over HTTP",
       {{"port", "--port", "PORT", "JLCPCB_PORT", "8774", false, ValueKind::U16, {}},
        {"host", "--host", "HOST", "", "127.0.0.1", false, ValueKind::Text, {}},
        optional_text("catalogue", "--catalogue", "PATH")}},
      {"part",
       "Full detail of one part by JLCPCB or manufacturer part number",
       {positional("part_number", "PART_NUMBER"), api_arg()}},
      {"import",
       "Build the local catalogue from a JLCPCB catalogue dump (SQLite or CSV)",
       {positional("source", "SOURCE"), optional_text("catalogue", "--catalogue", "PATH")}},
      {"bom",
       "Check a BOM (CSV or TSV) against the catalogue: parts, stock, cost",
       {positional("file", "FILE"),
        {"boards", "--boards", "BOARDS", "", "1", false, ValueKind::U32, {}},
        {"basic", "--basic", "", "", std::nullopt, false, ValueKind::Flag, {}},
        api_arg()}},
      {"mcp", "MCP server on standard input and output, for AI agents", {api_arg()}},
  };
  return p;
}

}  // namespace

// Built on first call only (C++ makes that initialisation thread-safe), so every later call and
// every pointer taken into it refer to the same object for the rest of the run.
const ProgramDesc& program_desc() {
  static const ProgramDesc program = make_program();
  return program;
}

// Linear scan in help order; for a duplicated name the first entry wins, and an unknown name gives
// nullptr.
const CommandDesc* find_command(const std::string& name) {
  for (const auto& c : program_desc().commands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace derevu::cli
