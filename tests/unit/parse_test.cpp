/*
 * Tests parse_command_line, whose result is either a ParseExit (an exit status with out and err
 * texts) or an Invocation naming the chosen command. The tables check exit statuses, which stream
 * help and version texts go to, and the defaults and values that the converters (search_args,
 * list_args, app_args, serve_args, completions_args) read from an Invocation. The last test ties
 * the command tree from tree::program_desc to the dispatch table, so a command cannot be declared
 * without being parsed and dispatched, or dispatched without being declared.
 */
#include "cli/parse.hpp"

#include <gtest/gtest.h>

#include <set>

#include "cli/commands.hpp"
#include "tree/command_tree.hpp"

namespace derevu::cli {
namespace {

// Folds both outcomes into one number so one table can mix refusals, help and accepted lines: a
// ParseExit gives its status, and an Invocation gives -1, which no exit status uses.
int status_of(const std::vector<std::string>& args) {
  auto parsed = parse_command_line(args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) return exit->status;
  return -1;  // parsed into a command
}

// Help and version end with 0 and refusals with 2. --limit accepts only plain decimals from 0 to
// 4294967295, so 2^32, signs, hex and empty text are all refused. An empty keyword still counts as
// given, unlike a missing one.
TEST(CommandLine, ExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{}, 2},
      {{"--help"}, 0},
      {{"-h"}, 0},
      {{"help"}, 0},
      {{"help", "search"}, 0},
      {{"search", "--help"}, 0},
      {{"--version"}, 0},
      {{"-V"}, 0},
      {{"search", "--version"}, 2},
      {{"search"}, 2},
      {{"search", ""}, -1},
      {{"search", "x", "--limit", "-1"}, 2},
      {{"search", "x", "--limit", "4294967296"}, 2},
      {{"search", "x", "--limit", "ten"}, 2},
      {{"search", "x", "--limit", "0x10"}, 2},
      {{"search", "x", "--limit", ""}, 2},
      {{"search", "x", "--limit", "+5"}, 2},
      {{"search", "x", "--limit", "0"}, -1},
      {{"search", "x", "--limit", "4294967295"}, -1},
      {{"app", "--port", "65536"}, 2},
      {{"app", "--port", "0"}, -1},
      {{"completions", "Bash"}, 2},
      {{"completions", "bash"}, -1},
      {{"frobnicate"}, 2},
      {{"search", "x", "--bogus"}, 2},
      {{"category-search", "x"}, 2},
      {{"list"}, 2},
      {{"install", "extra"}, 2},
  };
  for (const auto& c : cases) {
    std::string name;
    // Brackets around each argument keep an empty argument visible in the trace, as in [search][].
    for (const auto& a : c.args) name += "[" + a + "]";
    SCOPED_TRACE(name);
    EXPECT_EQ(status_of(c.args), c.status);
  }
}

TEST(CommandLine, NoArgumentsShowsHelpOnStandardError) {
  auto parsed = parse_command_line({});
  auto& exit = std::get<ParseExit>(parsed);
  // With no arguments nothing goes to standard output; the help goes to standard error, and the
  // table above gives this case status 2.
  EXPECT_TRUE(exit.out.empty());
  EXPECT_NE(exit.err.find("JLCPCB component search \u2014 CLI + Durozo webview app"), std::string::npos);
}

TEST(CommandLine, VersionAndHelpTexts) {
  EXPECT_EQ(std::get<ParseExit>(parse_command_line({"--version"})).out, "derevu " DEREVU_VERSION "\n");
  const std::string help = std::get<ParseExit>(parse_command_line({"help", "search"})).out;
  EXPECT_NE(help.find("derevu search"), std::string::npos) << help;
  EXPECT_NE(help.find("LIMIT"), std::string::npos);
  EXPECT_NE(help.find("JLCPCB_API"), std::string::npos);
  // A missing required argument is refused with a message that names it as <KEYWORD>.
  EXPECT_NE(std::get<ParseExit>(parse_command_line({"search"})).err.find("<KEYWORD>"), std::string::npos);
}

TEST(CommandLine, RecordsCarryDefaultsAndValues) {
  auto inv = std::get<Invocation>(parse_command_line({"search", "LM317"}));
  query::SearchArgs s = search_args(inv);
  EXPECT_EQ(s.keyword, "LM317");
  // Defaults apply when nothing is typed: a limit of 10, stock not required, and no api.
  EXPECT_EQ(s.limit, 10u);
  EXPECT_FALSE(s.in_stock_only);
  EXPECT_FALSE(s.api.has_value());

  inv = std::get<Invocation>(parse_command_line(
      {"list", "--category", "R", "--subcategory", "", "--limit", "010", "--in-stock-only", "--api", "http://x"}));
  query::ListArgs l = list_args(inv);
  EXPECT_EQ(l.category, "R");
  ASSERT_TRUE(l.subcategory.has_value());
  EXPECT_EQ(*l.subcategory, "");
  EXPECT_EQ(l.limit, 10u);
  EXPECT_TRUE(l.in_stock_only);
  EXPECT_EQ(l.api, "http://x");

  app::AppArgs a = app_args(std::get<Invocation>(parse_command_line({"app"})));
  EXPECT_EQ(a.port, 8892);
  EXPECT_EQ(a.tab_name, "JLCPCB Search");
  EXPECT_FALSE(a.no_tab);
  EXPECT_FALSE(a.dev);
  EXPECT_EQ(a.host, "127.0.0.1");
  a = app_args(
      std::get<Invocation>(parse_command_line({"app", "--dev", "--no-tab", "--tab-name", "T", "--port", "0"})));
  EXPECT_TRUE(a.dev);
  EXPECT_TRUE(a.no_tab);
  EXPECT_EQ(a.tab_name, "T");
  EXPECT_EQ(a.port, 0);

  catalogue::ServeArgs serve = serve_args(std::get<Invocation>(parse_command_line({"serve"})));
  EXPECT_EQ(serve.port, 8774);
  EXPECT_EQ(serve.host, "127.0.0.1");
  EXPECT_FALSE(serve.catalogue.has_value());
}

TEST(CommandLine, EveryShellOfTheTableIsAcceptedByName) {
  // Each shell in tree::shells must parse by its own name and convert back to the same enum value.
  for (const auto& [shell, name] : tree::shells) {
    SCOPED_TRACE(name);
    auto args = completions_args(std::get<Invocation>(parse_command_line({"completions", std::string(name)})));
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(args->shell, shell);
  }
}

// The shortest command line the tree allows for `cmd`: its required arguments, each with a value
// of its kind.
std::vector<std::string> minimal_command_line(const tree::CommandDesc& cmd) {
  // A positional argument has an empty flag, so only its value is pushed. A Choice argument takes
  // its first choice, because "x" would be refused; every other kind gets "x".
  std::vector<std::string> args = {cmd.name};
  for (const auto& arg : cmd.args) {
    if (!arg.required) continue;
    if (!arg.flag.empty()) args.push_back(arg.flag);
    args.push_back(arg.kind == tree::ValueKind::Choice ? arg.choices.front() : "x");
  }
  return args;
}

// The check runs both ways: each tree command appears once, parses from its minimal line and has
// an entry point, and each dispatch row names a tree command. An unknown name must give nullptr.
TEST(CommandTree, EveryCommandIsDeclaredOnceParsedAndDispatched) {
  std::set<std::string> names;
  for (const auto& cmd : tree::program_desc().commands) {
    SCOPED_TRACE(cmd.name);
    EXPECT_TRUE(names.insert(cmd.name).second) << "declared twice";
    auto parsed = parse_command_line(minimal_command_line(cmd));
    // The streamed message reads the ParseExit only when the assertion fails, so std::get cannot
    // throw on a good parse.
    ASSERT_TRUE(std::holds_alternative<Invocation>(parsed)) << std::get<ParseExit>(parsed).err;
    EXPECT_EQ(std::get<Invocation>(parsed).command, cmd.name);
    EXPECT_NE(entry_point(cmd.name), nullptr) << "no converter and entry point in the dispatch table";
  }
  for (const auto& row : dispatch_table()) {
    EXPECT_TRUE(names.contains(std::string(row.command))) << row.command << " is dispatched but not in the tree";
  }
  EXPECT_EQ(entry_point("frobnicate"), nullptr);
}

}  // namespace
}  // namespace derevu::cli
