/*
 * Decides whether the front runs a command line itself or passes it to the engine, and runs the
 * two commands in its table. run_front sends a line whose first word is an engine command straight
 * on, unparsed. Otherwise it parses the line and lets help, version and usage errors finish. It
 * then looks the command up in the table, and a command missing from it goes to the engine with
 * the original arguments. A failing entry point prints one error and gives status 1; success gives
 * 0.
 */
#include "cli/front.hpp"

#include <algorithm>
#include <array>
#include <variant>

#include "cli/engine.hpp"
#include "status/status.hpp"
#include "tree/command_tree.hpp"

namespace derevu::cli {

namespace id = tree::arg_id;
namespace name = tree::command_name;

// The refusal quotes the shell name as typed, so the message shows what the user gave.
std::expected<install::Completions, std::string> completions_args(const Invocation& inv) {
  const std::string shell = inv.text(id::shell);
  if (auto known = tree::shell_named(shell)) return install::Completions{.shell = *known};
  return std::unexpected("no completion script for the shell '" + shell + "'");
}

namespace {

Outcome install_without_options(const Invocation&) { return install::run_install(); }

Outcome completions(const Invocation& inv) {
  auto args = completions_args(inv);
  if (!args) return std::unexpected(args.error());
  return install::run_completions(*args);
}

constexpr std::array table = {
    Dispatch{name::install, install_without_options},
    Dispatch{name::completions, completions},
};

// Only returns when the engine could not be started.
int hand_to_engine(const std::vector<std::string>& args) {
  status::print_error(exec_engine(args));
  return 1;
}

}  // namespace

std::span<const Dispatch> front_table() { return table; }

EntryPoint front_entry_point(std::string_view command) {
  // A linear search over the table's rows; the first row with that name wins.
  auto row = std::ranges::find(table, command, &Dispatch::command);
  return row == table.end() ? nullptr : row->run;
}

bool for_engine(std::span<const std::string> args) {
  // A first word that the front runs, or that no command has (an option, a typo), stays here so
  // the parser answers it.
  if (args.empty() || front_entry_point(args.front()) != nullptr) return false;
  return std::ranges::any_of(tree::program_desc().commands,
                             [&](const tree::CommandDesc& cmd) { return cmd.name == args.front(); });
}

int run_front(const std::vector<std::string>& args) {
  if (for_engine(args)) return hand_to_engine(args);
  auto parsed = parse_command_line(args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) return finish_parse_exit(*exit);
  const auto& inv = std::get<Invocation>(parsed);
  // A command of the engine that did not come first (the parser allows little before it) goes
  // there all the same.
  const EntryPoint entry = front_entry_point(inv.command);
  if (entry == nullptr) return hand_to_engine(args);
  if (const Outcome outcome = entry(inv); !outcome) {
    status::print_error(outcome.error());
    return 1;
  }
  return 0;
}

}  // namespace derevu::cli
