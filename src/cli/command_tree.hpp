#pragma once
// The command tree as data: the one description that both the argument parser and the completion
// script generator read, so a new option shows up in both without further edits.
#include <optional>
#include <string>
#include <vector>

namespace derevu::cli {

enum class ValueKind { Text, U16, U32, Flag, Choice };

struct ArgDesc {
  std::string id;          ///< snake_case id, e.g. "in_stock_only"
  std::string flag;        ///< long option such as "--limit"; empty for a positional argument
  std::string value_name;  ///< e.g. "LIMIT"; empty for flags
  std::string env;         ///< environment fallback variable, or empty
  std::optional<std::string> default_text;
  bool required = false;
  ValueKind kind = ValueKind::Text;
  std::vector<std::string> choices;  ///< accepted values of a Choice
};

struct CommandDesc {
  std::string name;
  std::string about;
  std::vector<ArgDesc> args;
};

struct ProgramDesc {
  std::string name;
  std::string version;
  std::string about;
  std::vector<CommandDesc> commands;
};

/// The whole tree of `derevu`, sub-commands in the order they are listed in the help.
const ProgramDesc& program_desc();

/// The command named `name`, or nullptr.
const CommandDesc* find_command(const std::string& name);

}  // namespace derevu::cli
