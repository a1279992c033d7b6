/*
 * Builds the description of every command the program accepts: its name, one-line summary,
 * arguments and the notes shown with its help. Small factories make the arguments several commands
 * share, so each has one spelling and one default, and described attaches a help line to any of
 * them. make_program assembles the table once, and program_desc keeps it in a function-local
 * static built on the first call. shell_named looks a shell up in the same shells table that
 * supplies the choices of the completions command.
 */
#include "tree/command_tree.hpp"

#include <algorithm>

namespace derevu::tree {

namespace {

// The ids and command names are string_views while the descriptions hold owned strings, so each is
// copied here.
std::string text(std::string_view view) { return std::string(view); }

// `arg` with the line that says what it is for.
ArgDesc described(ArgDesc arg, std::string help) {
  arg.help = std::move(help);
  return arg;
}

// The arguments several commands share, each with its one default. `api`, `limit`, `in_stock_only`,
// `port`, `tab_name`, `no_tab`, `dev`, `category`, `subcategory`, `keyword` and `shell` show no help
// line of their own; the notes of their commands and the manual page say what they are.
ArgDesc api_arg() {
  // The brace list runs: id, flag, value name, environment variable, default, a boolean, kind,
  // choices. No default value is set, and backend_note gives the order used when neither the flag
  // nor the variable is present.
  return {text(arg_id::api), "--api", "API", "JLCPCB_API", std::nullopt, false, ValueKind::Text, {}};
}
// The default is kept as the text "10" beside the U32 kind.
ArgDesc limit_arg() { return {text(arg_id::limit), "--limit", "LIMIT", "", "10", false, ValueKind::U32, {}}; }
// A Flag takes no value, so its value name, variable and default are all empty.
ArgDesc in_stock_arg() {
  return {text(arg_id::in_stock_only), "--in-stock-only", "", "", std::nullopt, false, ValueKind::Flag, {}};
}
// The default listens on loopback only. Both app and serve use this argument.
ArgDesc host_arg() {
  return described({text(arg_id::host), "--host", "HOST", "", "127.0.0.1", false, ValueKind::Text, {}},
                   "address to listen on (loopback unless you give another)");
}
// Shared by serve, import and update, so all three read the same catalogue file when given one.
ArgDesc catalogue_arg() {
  return described({text(arg_id::catalogue), "--catalogue", "PATH", "", std::nullopt, false, ValueKind::Text, {}},
                   "catalogue file instead of the user's own (see FILES in the manual)");
}
// Its boolean is set, as for the positional arguments. category-search and list take it.
ArgDesc category_arg() {
  return {text(arg_id::category), "--category", "CATEGORY", "", std::nullopt, true, ValueKind::Text, {}};
}
// What narrows, prices and orders an answer, and how it is shown.
ArgDesc basic_arg() {
  // This help line suits the search commands; bom wraps the argument again with a line of its own.
  return described({text(arg_id::basic), "--basic", "", "", std::nullopt, false, ValueKind::Flag, {}},
                   "only Basic and Preferred parts (no loading fee for assembly)");
}
// Range is not among the eight values of the brace list, so it is set on the finished argument.
// Here it holds QTY between 1 and max_qty.
ArgDesc qty_arg() {
  ArgDesc arg = described({text(arg_id::qty), "--qty", "QTY", "", std::nullopt, false, ValueKind::U32, {}},
                          "price each part for QTY pieces (each part's order: price break, minimum order, "
                          "total)");
  arg.range = Range{1, max_qty};
  return arg;
}
// Choices are stock or price. No default value is set, and the help names stock as the order used
// without the flag.
ArgDesc sort_arg() {
  return described(
      {text(arg_id::sort), "--sort", "SORT", "", std::nullopt, false, ValueKind::Choice, {"stock", "price"}},
      "stock: most in stock first (the default); price: cheapest at --qty (or 1 piece) first");
}
// Shared by search, category-search, list, part, alternatives and bom.
ArgDesc table_arg() {
  return described({text(arg_id::table), "--table", "", "", std::nullopt, false, ValueKind::Flag, {}},
                   "print a table for people, fitted to the terminal, instead of JSON");
}
// Positional: an empty flag and the boolean set. One value stands for either kind of part number.
ArgDesc part_number_arg() {
  return described({text(arg_id::part_number), "", "PART_NUMBER", "", std::nullopt, true, ValueKind::Text, {}},
                   "JLCPCB part number (C8734) or manufacturer part number");
}
// The common shape of every positional argument; callers wrap it with described when it needs a
// help line.
ArgDesc positional(std::string_view id, std::string value_name) {
  return {text(id), "", std::move(value_name), "", std::nullopt, true, ValueKind::Text, {}};
}

// The completions command takes its choices from shells, so they and shell_named draw on one list.
std::vector<std::string> shell_names() {
  std::vector<std::string> names;
  for (const auto& shell : shells) names.emplace_back(shell.name);
  return names;
}

}  // namespace

// Outside the anonymous namespace, so it has external linkage and can be named from other files.
// Several commands here end their notes with it.
const std::string_view backend_note =
    "The backend is --api URL, else $JLCPCB_API, else 'derevu serve' on 127.0.0.1:8774 when it answers\n"
    "(a local catalogue with its word index: the built-in sample catalogue until 'derevu update').\n"
    "The local backend answers at most 100 parts a query.";

namespace {

// What a keyword may hold.
constexpr std::string_view keyword_note =
    "A keyword may hold comparisons on the parts' parameters (the local backend reads them):\n"
    "  >=25V  <=1%  >10uF  4.7uF..22uF (both ends included)  vds>=30V  dielectric=X7R\n"
    "The unit says which parameter; a name before the operator picks another (vds, vout, ...).";

// Paragraphs are joined with a blank line between them and none before the first: {"a", "b"} gives
// "a\n\nb".
std::string notes(std::initializer_list<std::string_view> paragraphs) {
  std::string out;
  for (auto p : paragraphs) out += (out.empty() ? "" : "\n\n") + std::string(p);
  return out;
}

// The command tree itself: one entry per command, long because it is the table.
ProgramDesc make_program() {
  // Each command below is one brace list: name, summary, arguments, then notes.
  ProgramDesc p;
  p.name = "derevu";
  // DEREVU_VERSION is a macro this file uses but does not define.
  p.version = DEREVU_VERSION;
  p.about = "JLCPCB component search \u2014 CLI + Durozo webview app";
  p.notes =
      "First steps (the local backend starts on its built-in sample catalogue):\n"
      "  derevu serve &                                  local catalogue backend on 127.0.0.1:8774\n"
      "  derevu search \"100nF 0603 >=25V\" --table        parts, with a comparison on a parameter\n"
      "  derevu part C14663                              one part in full (JSON)\n"
      "  derevu update                                   the full catalogue (~7 M parts), in place\n"
      "Run 'derevu COMMAND --help' for a command's options, 'man derevu' for the manual.";
  // One row per sub-command; its record, converter and entry point: docs/ARCHITECTURE.md.
  p.commands = {
      {text(command_name::search),
       "Keyword / part-number search via FTS5. Backend is Node + SQLite",
       {positional(arg_id::keyword, "KEYWORD"), limit_arg(), in_stock_arg(), basic_arg(), qty_arg(), sort_arg(),
        table_arg(), api_arg()},
       notes({keyword_note,
              "Examples:\n"
              "  derevu search LM317 --limit 5\n"
              "  derevu search \"10k 0603 <=1%\" --basic --qty 500 --sort price --table",
              backend_note})},
      {text(command_name::category_search),
       "Keyword search scoped to a specific category",
       {positional(arg_id::keyword, "KEYWORD"), category_arg(), limit_arg(), in_stock_arg(), basic_arg(), qty_arg(),
        sort_arg(), table_arg(), api_arg()},
       notes({keyword_note,
              "Example:\n"
              "  derevu category-search \"10k >=0.25W\" --category Resistors --table",
              backend_note})},
      {text(command_name::list),
       "List all components in a category, sorted by stock",
       {category_arg(),
        {text(arg_id::subcategory), "--subcategory", "SUBCATEGORY", "", std::nullopt, false, ValueKind::Text, {}},
        limit_arg(),
        in_stock_arg(),
        basic_arg(),
        qty_arg(),
        sort_arg(),
        table_arg(),
        api_arg()},
       notes({"Category and subcategory names as 'derevu categories' gives them. Example:\n"
              "  derevu list --category Capacitors --subcategory \"Multilayer Ceramic Capacitors MLCC - SMD/SMT\"",
              backend_note})},
      {text(command_name::categories), "List all categories and subcategories", {api_arg()}, text(backend_note)},
      {text(command_name::health), "Backend reachability + DB stats", {api_arg()}, text(backend_note)},
      {text(command_name::app),
       "Open the JLCPCB search webview as a Durozo tab",
       {{text(arg_id::port), "--port", "PORT", "", "8892", false, ValueKind::U16, {}},
        api_arg(),
        {text(arg_id::tab_name), "--tab-name", "TAB_NAME", "", "JLCPCB Search", false, ValueKind::Text, {}},
        {text(arg_id::no_tab), "--no-tab", "", "", std::nullopt, false, ValueKind::Flag, {}},
        {text(arg_id::dev), "--dev", "", "DEREVU_DEV", std::nullopt, false, ValueKind::Flag, {}},
        host_arg(),
        described({text(arg_id::allowed_host), "--allowed-host", "HOST", "", std::nullopt, false, ValueKind::Texts, {}},
                  "a host name the page also answers to (a proxy's); repeatable")},
       "A local web page for searching (its address is printed at start); --no-tab serves it without\n"
       "opening a workspace tab, --dev lets an agent run script in the page. ctrl-c stops it."},
      {text(command_name::install),
       "Install SKILL.md + BUILD-SKILL.md + bash completions",
       {},
       "Writes the two skill documents under ~/.claude/skills/, the bash completion script, and a line in\n"
       "an existing ~/.bashrc that loads it; running it again rewrites the files and adds no second line."},
      {text(command_name::completions),
       "Print shell completion script",
       {{text(arg_id::shell), "", "SHELL", "", std::nullopt, true, ValueKind::Choice, shell_names()}},
       "Example: source <(derevu completions zsh)"},
      {text(command_name::serve),
       "Run the local catalogue backend (SQLite with a word index) over HTTP",
       {described({text(arg_id::port), "--port", "PORT", "JLCPCB_PORT", "8774", false, ValueKind::U16, {}},
                  "TCP port to listen on"),
        host_arg(), catalogue_arg()},
       "Serves the user's catalogue, or the built-in sample catalogue until 'derevu update' or\n"
       "'derevu import' has built one; it follows a catalogue they replace while it runs."},
      {text(command_name::part),
       "Full detail of one part by JLCPCB or manufacturer part number",
       {part_number_arg(), table_arg(), api_arg()},
       text(backend_note)},
      {text(command_name::import),
       "Build the local catalogue from a JLCPCB catalogue dump (SQLite, CSV, or the zip archive of one)",
       {described(positional(arg_id::source, "SOURCE"),
                  "the dump: a SQLite file, a CSV file, or a zip archive of one (split volumes beside it)"),
        catalogue_arg()},
       "Example: derevu import cache.zip   (cache.z01, cache.z02, ... beside it)"},
      {text(command_name::alternatives),
       "Parts that can replace one part: same subcategory and package, key parameters equal or better",
       {part_number_arg(), limit_arg(), in_stock_arg(), basic_arg(), qty_arg(), table_arg(), api_arg()},
       notes({"Example (the built-in sample holds too few look-alikes: run 'derevu update' first):\n"
              "  derevu alternatives C25744 --basic --table",
              backend_note})},
      {text(command_name::bom),
       "Check a BOM (CSV or TSV) against the catalogue: parts, stock, cost as JLCPCB charges it",
       {described(positional(arg_id::file, "FILE"), "the BOM: a CSV or TSV file with a header line"),
        described({text(arg_id::boards), "--boards", "BOARDS", "", "1", false, ValueKind::U32, {}},
                  "boards to build: every line's quantity is multiplied by it"),
        described(basic_arg(), "lines matched by value take only Basic and Preferred parts"),
        described({text(arg_id::assembly),
                   "--assembly",
                   "ASSEMBLY",
                   "",
                   "economic",
                   false,
                   ValueKind::Choice,
                   {"economic", "standard"}},
                  "JLCPCB's assembly service, which decides the fees: economic (a setup fee, a loading fee per "
                  "unique Extended part) or standard (a setup fee per side, a loading fee per unique part that is "
                  "not Basic)"),
        described(
            {text(arg_id::format), "--format", "FORMAT", "", "json", false, ValueKind::Choice, {"json", "jlcpcb"}},
            "json, the report; jlcpcb, the JLCPCB assembly BOM of the lines that resolved (Comment, "
            "Designator, Footprint, LCSC Part #), ready to upload"),
        described({text(arg_id::optimize), "--optimize", "", "", std::nullopt, false, ValueKind::Flag, {}},
                  "propose a Basic or Preferred part with equal or better parameters for each Extended part "
                  "chosen by value, with the fee and price saved; with --format jlcpcb, write the BOM with them"),
        table_arg(), api_arg()},
       "Example: derevu bom board.csv --boards 10 --table"},
      {text(command_name::mcp),
       "MCP server on standard input and output, for AI agents",
       {api_arg()},
       "Register it with an agent host: claude mcp add derevu -- derevu mcp"},
      {text(command_name::update),
       "Download the published JLCPCB catalogue dump and import it in place of the local catalogue",
       {described({text(arg_id::from), "--from", "URL|DIR", "", text(default_dump_url), false, ValueKind::Text, {}},
                  "where the dump's volumes are: the URL of their folder (or of cache.zip), or a folder"),
        catalogue_arg(),
        described({text(arg_id::force), "--force", "", "", std::nullopt, false, ValueKind::Flag, {}},
                  "update even when the dump is unchanged, and accept a much smaller one"),
        described({text(arg_id::keep_download), "--keep-download", "", "", std::nullopt, false, ValueKind::Flag, {}},
                  "keep the downloaded volumes in the cache folder afterwards")},
       "The published dump is about 625 MB (5.5 GB unpacked); an unchanged one is not fetched again.\n"
       "'derevu serve' switches to the new catalogue by itself; ctrl-c leaves the old one as it was."},
  };
  // Commands keep the order of the table. app and serve each define their own --port, with
  // defaults 8892 and 8774, and only serve's can come from an environment variable. --allowed-host
  // is of kind Texts, so it may repeat. The one positional of completions is a Choice over
  // shell_names(). update's --from defaults to default_dump_url, and install takes no arguments.
  return p;
}

}  // namespace

std::optional<Shell> shell_named(std::string_view name) {
  // The projection compares each entry's name field with name, so a match must be exact, case
  // included.
  auto it = std::ranges::find(shells, name, &ShellName::name);
  // An unknown name gives nullopt rather than any default shell.
  if (it == shells.end()) return std::nullopt;
  return it->shell;
}

const ProgramDesc& program_desc() {
  // Built on the first call. C++ initialises a function-local static only once, even with
  // concurrent callers, and every later call returns the same object.
  static const ProgramDesc program = make_program();
  return program;
}

}  // namespace derevu::tree
