#pragma once
// The manual page derevu(1), generated from the command tree like the completion scripts, so that
// every command and option of the tree is in it without touching this generator.
#include <string>
#include <string_view>

#include "tree/command_tree.hpp"

namespace derevu::install {

/// The manual page of `program` in man(7) roff, for section 1: NAME, SYNOPSIS (one line per
/// command), DESCRIPTION, OPTIONS, COMMANDS (each command's about text, positional arguments and
/// options with their value kind, default and environment fallback), EXIT STATUS, ENVIRONMENT (the
/// tree's variables and the few the program reads itself), FILES, EXAMPLES. Every text of the tree
/// is escaped, so none can start a request or an escape of its own. Pure: the same tree always
/// gives the same bytes (no date: the version names the page).
std::string man_page(const tree::ProgramDesc& program);

/// `text` as roff text for the inside of a line or a macro argument: backslash, double quote and
/// every non-ASCII character as escapes (`\e`, `\(dq`, `\[u2014]`), and with `Dashes::Minus` each
/// "-" as `\-` (for what is typed: options, command names). A leading "." or "'" is guarded by `\&`.
enum class Dashes { Hyphen, Minus };
std::string roff_escape(std::string_view text, Dashes dashes);

}  // namespace derevu::install
