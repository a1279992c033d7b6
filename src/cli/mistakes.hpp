#pragma once
// What was wrong with a command line, said in the order it was typed, with the closest command,
// option or value the tree knows: "unknown command 'serach'; did you mean 'search'?". Pure over
// the command tree, so it is tested with tables; the parser asks it only once it has refused a
// command line, and keeps its own message when this finds nothing to say.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tree/command_tree.hpp"

namespace derevu::cli {

/// The mistakes of `args` (without the program name) against `program`, one line each (no
/// newline), in the order typed: an unknown command, an unknown option (and the value typed after
/// it is taken as its own), a value not among an option's or argument's choices, and arguments
/// past a command's positional ones. Each names the closest known spelling when one is near
/// (`closest_spelling`). An option of a value (`--limit 5`, `--limit=5`) takes its value whatever
/// it looks like; after "--" everything is positional. Empty when none of these is found (a
/// missing argument or a number out of range is the parser's to say).
std::vector<std::string> usage_mistakes(std::span<const std::string> args, const tree::ProgramDesc& program);

/// Of `known`, the spelling nearest to `typed` when it is near enough to be what was meant: the one
/// spelling that begins with `typed` (3 characters or more, letter case ignored); else by edit
/// distance with letter case ignored, then with it (so "-v" finds "-V"), at most 1 for names of up
/// to 3 characters, 2 up to 6 and 3 beyond (leading dashes not counted). Ties go to the first in
/// `known`.
std::optional<std::string> closest_spelling(std::string_view typed, std::span<const std::string> known);

}  // namespace derevu::cli
