#include "cli/run.hpp"

#include "cli/commands.hpp"
#include "cli/parse.hpp"
#include "status/status.hpp"
#include "util/interrupt.hpp"

namespace derevu::cli {

int run(const std::vector<std::string>& args) {
  auto parsed = parse_command_line(args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) return finish_parse_exit(*exit);
  const auto& inv = std::get<Invocation>(parsed);
  const EntryPoint entry = entry_point(inv.command);
  const Outcome outcome = entry != nullptr ? entry(inv) : std::unexpected("no entry point for " + inv.command);
  if (!outcome) {
    status::print_error(outcome.error());
    // Work the user interrupted has cleaned up and said so: end as the signal asked.
    if (const int signal = util::interrupt_signal(); signal != 0) util::end_by_signal(signal);
    return 1;
  }
  return 0;
}

}  // namespace derevu::cli
