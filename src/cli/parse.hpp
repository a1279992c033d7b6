#pragma once
// The only place that knows the argument parser (CLI11). Turns the process arguments into the name
// of one sub-command and its option values, or into an early exit (help, version, usage error).
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "cli/args.hpp"

namespace derevu::cli {

/// The parser ended the run itself: what to print on each stream and the exit status
/// (0 for help and version, 2 for usage errors and for a run without arguments).
struct ParseExit {
  int status = 0;
  std::string out;
  std::string err;
};

/// One parsed sub-command: its name, the text of every option that has a value (given, from the
/// environment, or defaulted) by id, and the ids of the flags that are on.
struct Invocation {
  std::string command;
  std::map<std::string, std::string> values;
  std::set<std::string> flags;

  std::optional<std::string> value(const std::string& id) const;
  bool flag(const std::string& id) const { return flags.contains(id); }
};

/// Parses `args` (without the program name). Reads the environment fallbacks of the tree.
std::variant<Invocation, ParseExit> parse_command_line(const std::vector<std::string>& args);

// Typed records of a parsed invocation (values were checked by the parser already).
SearchArgs search_args(const Invocation& inv);
CategorySearchArgs category_search_args(const Invocation& inv);
ListArgs list_args(const Invocation& inv);
CategoriesArgs categories_args(const Invocation& inv);
HealthArgs health_args(const Invocation& inv);
AppArgs app_args(const Invocation& inv);
Completions completions_args(const Invocation& inv);
ServeArgs serve_args(const Invocation& inv);
PartArgs part_args(const Invocation& inv);
ImportArgs import_args(const Invocation& inv);
BomArgs bom_args(const Invocation& inv);
McpArgs mcp_args(const Invocation& inv);

}  // namespace derevu::cli
