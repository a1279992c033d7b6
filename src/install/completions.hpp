#pragma once
// Shell completion scripts generated from the command tree, so that an option added to the tree
// is completed by every shell without touching the scripts.
#include <string>

#include "tree/command_tree.hpp"

namespace derevu::install {

/// The completion script of `shell` for the command `program.name`: it completes the sub-commands
/// (and `help`), each sub-command's options with `-h`/`--help`, `-V`/`--version` before a
/// sub-command, and the values of enumerated arguments; arguments whose value name is PATH, FILE
/// or SOURCE complete file names. Pure: the same tree always gives the same bytes.
/// - bash: defines `_<name>` and registers it with `complete -F`.
/// - zsh: a `#compdef` file that works from `fpath` and when sourced after `compinit`.
/// - fish: `complete` commands for `source` or the completions directory.
/// - elvish: sets `edit:completion:arg-completer[<name>]`.
/// - powershell: a `Register-ArgumentCompleter -Native` call.
std::string completion_script(tree::Shell shell, const tree::ProgramDesc& program);

}  // namespace derevu::install
