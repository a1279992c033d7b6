#include "cli/parse.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <sstream>

#include "cli/mistakes.hpp"
#include "status/status.hpp"
#include "tree/command_tree.hpp"
#include "util/strings.hpp"

namespace derevu::cli {

using tree::ArgDesc;
using tree::CommandDesc;
using tree::ProgramDesc;
using tree::ValueKind;

std::optional<std::string> Invocation::value(std::string_view id) const {
  if (auto it = values.find(id); it != values.end()) return it->second;
  return std::nullopt;
}

namespace {

// CLI11 converts integers with base-0 strtoull (so "010" is 8 and "0x10" is 16); users mean
// decimal, so numbers are taken as text and checked here.
CLI::Validator decimal_check(unsigned long long min, unsigned long long max, const std::string& kind) {
  return CLI::Validator(
      [min, max](std::string& value) -> std::string {
        if (auto n = util::parse_decimal(value, max); n && *n >= min) return {};
        return "Value " + value + " is not a decimal number from " + std::to_string(min) + " to " + std::to_string(max);
      },
      kind);
}

// The numbers `arg` takes: its range when it has one, else all that its kind holds.
CLI::Validator number_check(const ArgDesc& arg) {
  const bool u16 = arg.kind == ValueKind::U16;
  const unsigned long long kind_max =
      u16 ? std::numeric_limits<std::uint16_t>::max() : std::numeric_limits<std::uint32_t>::max();
  const std::string kind = u16 ? "UINT16" : "UINT32";
  if (!arg.range) return decimal_check(0, kind_max, kind);
  return decimal_check(arg.range->min, std::min<unsigned long long>(arg.range->max, kind_max),
                       std::to_string(arg.range->min) + ".." + std::to_string(arg.range->max));
}

// Flags read from the environment take exactly "true" or "false"; CLI11 alone would take 1, yes, on.
CLI::Validator bool_literal_check(const std::string& env) {
  return CLI::Validator(
      [env](std::string& value) -> std::string {
        if (value == "true" || value == "false") return {};
        return "invalid value '" + value + "' in " + env + " (expected true or false)";
      },
      "BOOL");
}

struct Bound {
  const ArgDesc* desc;
  CLI::Option* option;
  std::string text;
  std::vector<std::string> texts;  // a repeatable option's values
  bool on = false;
};

// Declares one sub-command on `app` from its description; `bound` receives where values land.
CLI::App* declare(CLI::App& app, const CommandDesc& cmd, std::vector<std::unique_ptr<Bound>>& bound) {
  CLI::App* sub = app.add_subcommand(cmd.name, cmd.about);
  if (!cmd.notes.empty()) sub->footer(cmd.notes);
  for (const auto& arg : cmd.args) {
    auto b = std::make_unique<Bound>();
    b->desc = &arg;
    // A positional argument is named by its value name, as the usage line shows it ("KEYWORD").
    const bool positional = arg.flag.empty();
    std::string name = positional ? arg.value_name : arg.flag;
    if (arg.kind == ValueKind::Flag) {
      if (arg.env.empty()) {
        b->option = sub->add_flag(name, b->on, arg.help);
      } else {
        // Taken as text so that the environment value can be checked to the letter.
        b->option = sub->add_flag(name, b->text, arg.help)->envname(arg.env)->check(bool_literal_check(arg.env));
      }
    } else if (arg.kind == ValueKind::Texts) {
      // One value per occurrence, as many occurrences as given.
      b->option = sub->add_option(name, b->texts, arg.help)
                      ->type_size(1)
                      ->expected(1)
                      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      b->option->type_name(arg.value_name);
    } else {
      b->option = sub->add_option(name, b->text, arg.help);
      b->option->type_name(positional ? "" : arg.value_name);
      if (!arg.env.empty()) b->option->envname(arg.env);
      if (arg.default_text) b->option->default_str(*arg.default_text);
      if (arg.required) b->option->required();
      if (arg.kind == ValueKind::U32 || arg.kind == ValueKind::U16) b->option->check(number_check(arg));
      if (arg.kind == ValueKind::Choice) b->option->check(CLI::IsMember(arg.choices));
    }
    bound.push_back(std::move(b));
  }
  return sub;
}

// The text of a refused command line: what was wrong, in the order typed, with the nearest
// spelling; else the parser's own `message`, a missing positional named as the usage line names it.
std::string usage_error(const std::vector<std::string>& args, const ProgramDesc& prog, std::string message) {
  const std::string more = "Run with --help for more information.\n";
  if (auto mistakes = usage_mistakes(args, prog); !mistakes.empty()) {
    std::string text;
    for (const auto& m : mistakes) text += "error: " + m + "\n";
    return text + more;
  }
  for (const auto& cmd : prog.commands) {
    for (const auto& arg : cmd.args) {
      if (arg.flag.empty() && message.starts_with(arg.value_name + " is required\n")) {
        return "the following required argument was not provided: <" + arg.value_name + ">\n" + more;
      }
    }
  }
  return message;
}

}  // namespace

std::variant<Invocation, ParseExit> parse_command_line(const std::vector<std::string>& args) {
  const ProgramDesc& prog = tree::program_desc();
  CLI::App app(prog.about, prog.name);
  app.set_version_flag("-V,--version", prog.name + " " + prog.version);
  app.require_subcommand(1);
  if (!prog.notes.empty()) app.footer(prog.notes);

  std::vector<std::unique_ptr<Bound>> bound;
  std::vector<std::pair<const CommandDesc*, CLI::App*>> subs;
  for (const auto& cmd : prog.commands) subs.emplace_back(&cmd, declare(app, cmd, bound));
  CLI::App* help_cmd = app.add_subcommand(std::string(tree::help_name), std::string(tree::help_about));
  std::vector<std::string> help_topic;
  help_cmd->add_option("subcommand", help_topic);

  std::ostringstream out, err;
  if (args.empty()) {
    return ParseExit{2, "", app.help()};
  }
  try {
    // CLI11 wants the arguments in reverse order.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e, out, err);
    if (status == 0) return ParseExit{0, out.str(), err.str()};
    return ParseExit{2, "", usage_error(args, prog, err.str())};
  }

  if (help_cmd->parsed()) {
    if (help_topic.empty()) return ParseExit{0, app.help(), ""};
    for (const auto& [desc, sub] : subs) {
      if (desc->name == help_topic.front()) return ParseExit{0, sub->help(prog.name), ""};
    }
    return ParseExit{2, "", usage_error(args, prog, "")};
  }

  Invocation inv;
  for (const auto& [desc, sub] : subs) {
    if (!sub->parsed()) continue;
    inv.command = desc->name;
    for (const auto& b : bound) {
      bool mine = false;
      for (const auto& a : desc->args) mine = mine || &a == b->desc;
      if (!mine) continue;
      if (b->desc->kind == ValueKind::Flag) {
        bool on = b->desc->env.empty() ? b->on : (b->option->count() > 0 && b->text != "false");
        if (on) inv.flags.insert(b->desc->id);
      } else if (b->desc->kind == ValueKind::Texts) {
        if (b->option->count() > 0) inv.lists[b->desc->id] = b->texts;
      } else if (b->option->count() > 0) {
        inv.values[b->desc->id] = b->text;
      } else if (b->desc->default_text) {
        inv.values[b->desc->id] = *b->desc->default_text;
      }
    }
  }
  return inv;
}

int finish_parse_exit(const ParseExit& exit) {
  if (!exit.out.empty()) status::write_stdout(exit.out);
  if (!exit.err.empty()) status::write_stderr(exit.err);
  return exit.status;
}

}  // namespace derevu::cli
