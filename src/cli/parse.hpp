#pragma once
// The only place that knows the argument parser (CLI11). Turns the process arguments into the name
// of one sub-command and its option values, or into an early exit (help, version, usage error).
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/strings.hpp"

namespace derevu::cli {

/// The parser ended the run itself: what to print on each stream and the exit status
/// (0 for help and version, 2 for usage errors and for a run without arguments).
struct ParseExit {
  int status = 0;
  std::string out;
  std::string err;
};

/// One parsed sub-command: its name, the text of every option that has a value (given, from the
/// environment, or the tree's default) by id, and the ids of the flags that are on. The parser has
/// checked every value against its kind, so the readers below only convert.
struct Invocation {
  std::string command;
  std::map<std::string, std::string, std::less<>> values;
  std::set<std::string, std::less<>> flags;
  /// Every value of each repeatable option given at least once, in the order given.
  std::map<std::string, std::vector<std::string>, std::less<>> lists;

  /// The value of `id` (one of `tree::arg_id`), or nothing when it has none.
  std::optional<std::string> value(std::string_view id) const;
  /// The value of `id`; empty when it has none (a required argument or one with a default always has one).
  std::string text(std::string_view id) const { return value(id).value_or(""); }
  /// The value of `id` as a number (checked by the parser to fit `T`); 0 when it has none.
  template <typename T>
  T number(std::string_view id) const {
    auto n = util::parse_decimal(text(id), std::numeric_limits<T>::max());
    return n ? static_cast<T>(*n) : T{};
  }
  /// Whether the flag `id` is on.
  bool flag(std::string_view id) const { return flags.contains(id); }
  /// The values of the repeatable option `id`, in the order given; empty when it was not given.
  std::vector<std::string> texts(std::string_view id) const {
    auto it = lists.find(id);
    return it != lists.end() ? it->second : std::vector<std::string>{};
  }
};

/// Parses `args` (without the program name) with the command tree. Reads the environment fallbacks
/// of the tree.
std::variant<Invocation, ParseExit> parse_command_line(const std::vector<std::string>& args);

/// Writes what the parser said instead of an invocation (help, the version, a usage error) to its
/// streams, and returns the exit status it set.
int finish_parse_exit(const ParseExit& exit);

}  // namespace derevu::cli
