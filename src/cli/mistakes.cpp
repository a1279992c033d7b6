/*
 * Explains a refused command line in words. usage_mistakes walks the arguments in order: leading
 * options may only be help or version, and the first word after them must be help or a known
 * command. A known command's remaining arguments go to a CommandReader, which sorts them into
 * options and positionals and collects one message per mistake. Every suggestion comes from
 * closest_spelling, which takes a single case-blind prefix match first and otherwise the nearest
 * name within an edit distance that grows with the length. Typed text goes through
 * util::terminal_text before it is quoted.
 */
#include "cli/mistakes.hpp"

#include <algorithm>
#include <tuple>

#include "util/strings.hpp"

namespace derevu::cli {

using tree::ArgDesc;
using tree::CommandDesc;
using tree::ValueKind;

namespace {

// What the user typed, quoted in a message that goes to a terminal.
std::string in_quotes(std::string_view typed) { return "'" + util::terminal_text(typed) + "'"; }

// Strips every leading dash, so "--in" counts as 2 characters in the thresholds of
// closest_spelling.
std::string_view without_dashes(std::string_view text) {
  while (text.starts_with('-')) text.remove_prefix(1);
  return text;
}

std::string did_you_mean(std::string_view typed, std::span<const std::string> known) {
  auto near = closest_spelling(typed, known);
  // Empty when nothing is near, so callers can append the result without a check.
  return near ? "; did you mean " + in_quotes(*near) + "?" : "";
}

// "-5" is a number given as an argument, not an option.
bool looks_like_option(std::string_view arg) {
  // A lone "-" is shorter than 2 and so is an argument too.
  if (arg.size() < 2 || !arg.starts_with('-')) return false;
  return !(arg[1] >= '0' && arg[1] <= '9');
}

const CommandDesc* command_named(const tree::ProgramDesc& program, std::string_view name) {
  auto it = std::ranges::find(program.commands, name, &CommandDesc::name);
  return it == program.commands.end() ? nullptr : &*it;
}

const ArgDesc* option_named(const CommandDesc& cmd, std::string_view flag) {
  auto it = std::ranges::find(cmd.args, flag, &ArgDesc::flag);
  // A positional has an empty flag, so an empty `flag` would match the first positional; it is
  // refused so that only real options are found.
  return flag.empty() || it == cmd.args.end() ? nullptr : &*it;
}

std::vector<std::string> command_names(const tree::ProgramDesc& program) {
  std::vector<std::string> names;
  for (const auto& cmd : program.commands) names.push_back(cmd.name);
  // Help is not among program.commands but is a valid command word, so it is offered as a
  // suggestion too.
  names.emplace_back(tree::help_name);
  return names;
}

// The commands other than `except` that take the option `flag`, as "search, list".
std::string commands_with(const tree::ProgramDesc& program, std::string_view flag, const CommandDesc* except) {
  std::vector<std::string> names;
  for (const auto& cmd : program.commands) {
    // Compares addresses, so `except` is skipped only when it points into program.commands.
    if (&cmd != except && option_named(cmd, flag) != nullptr) names.push_back(cmd.name);
  }
  return util::join(names, ", ");
}

// A value that must be one of the choices of `arg`, named `where` ("--sort", "<SHELL>").
std::optional<std::string> choice_mistake(const ArgDesc& arg, std::string_view value, std::string_view where) {
  // Arguments of any other kind are never judged here; their checks belong to the parser.
  if (arg.kind != ValueKind::Choice || std::ranges::find(arg.choices, value) != arg.choices.end()) return std::nullopt;
  return "invalid value " + in_quotes(value) + " for " + std::string(where) + " (one of " +
         util::join(arg.choices, ", ") + ")" + did_you_mean(value, arg.choices);
}

// Whether some command has the option `flag` and it takes a value.
bool takes_value(const tree::ProgramDesc& program, std::string_view flag) {
  return std::ranges::any_of(program.commands, [flag](const CommandDesc& cmd) {
    const ArgDesc* arg = option_named(cmd, flag);
    return arg != nullptr && arg->kind != ValueKind::Flag;
  });
}

std::string unknown_top_option(std::string_view typed, const tree::ProgramDesc& program) {
  // Only the part before '=' is the flag, so "--limit=5" is reported and looked up as "--limit".
  const std::string flag(typed.substr(0, typed.find('=')));
  const std::string others = commands_with(program, flag, nullptr);
  if (!others.empty()) {
    return in_quotes(flag) + " is an option of a command (" + others + "): give it after the command's name";
  }
  // Only these four belong before a command, so only they are offered as spellings here.
  const std::vector<std::string> known = {"-h", "--help", "-V", "--version"};
  return "unknown option " + in_quotes(flag) + did_you_mean(flag, known);
}

// Reads the arguments of one command, from `args[0]` on.
class CommandReader {
 public:
  CommandReader(const tree::ProgramDesc& program, const CommandDesc& cmd) : program_(program), cmd_(cmd) {
    for (const auto& arg : cmd.args) {
      if (arg.flag.empty()) {
        positionals_.push_back(&arg);
      } else {
        options_.push_back(arg.flag);
      }
    }
    // Every command accepts help, though it is not in cmd.args, so it is offered as a spelling
    // too.
    options_.emplace_back("--help");
    options_.emplace_back("-h");
  }

  std::vector<std::string> read(std::span<const std::string> args) {
    bool only_positional = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& arg = args[i];
      if (!only_positional && arg == "--") {
        only_positional = true;
      } else if (!only_positional && looks_like_option(arg)) {
        i = read_option(args, i);
      } else {
        read_positional(arg);
      }
    }
    // The extras message goes where the first extra was typed, keeping typed order: for one
    // positional and "a b --bogus", "b" becomes an extra at index 0, "--bogus" then adds its
    // message at 0, and the insert puts the extras message ahead of it.
    if (!extras_.empty()) mistakes_.insert(mistakes_.begin() + static_cast<std::ptrdiff_t>(extras_at_), extras_text());
    return mistakes_;
  }

 private:
  std::string where() const { return in_quotes(program_.name + " " + cmd_.name); }

  // Reads the option at `i`; returns the index of the last argument it took.
  std::size_t read_option(std::span<const std::string> args, std::size_t i) {
    const std::string& arg = args[i];
    const std::size_t equals = arg.find('=');
    const std::string flag = arg.substr(0, equals);
    // Help given after a command is the parser's to answer, never a mistake.
    if (flag == "--help" || flag == "-h") return i;
    const ArgDesc* known = option_named(cmd_, flag);
    if (known == nullptr) {
      std::string text = "unknown option " + in_quotes(flag) + " for " + where();
      const std::string near = did_you_mean(flag, options_);
      const std::string others = commands_with(program_, flag, &cmd_);
      if (!near.empty()) {
        text += near;
      } else if (flag == "-V" || flag == "--version") {
        text += ": the version is asked before any command (" + program_.name + " --version)";
      } else if (!others.empty()) {
        text += " (it is an option of " + others + ")";
      }
      mistakes_.push_back(std::move(text));
      // What follows an unknown option is most likely its value, not one more argument.
      const bool value_follows = equals == std::string::npos && i + 1 < args.size() && !looks_like_option(args[i + 1]);
      // With "--lmit 5" the 5 is skipped as the unknown option's value; with "--lmit=5" nothing
      // more is taken.
      return value_follows ? i + 1 : i;
    }
    // A flag takes no value, so the next word is read on its own.
    if (known->kind == ValueKind::Flag) return i;
    std::optional<std::string> value;
    std::size_t last = i;
    // A value option takes the next word whatever it looks like, even "--x"; as the last word it
    // has no value, and nothing is checked.
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value = args[++last];
    }
    if (value) {
      if (auto mistake = choice_mistake(*known, *value, in_quotes(flag))) mistakes_.push_back(std::move(*mistake));
    }
    return last;
  }

  void read_positional(const std::string& arg) {
    // Positionals match their descriptions in declared order: the n-th word given is checked
    // against the n-th positional.
    if (given_.size() < positionals_.size()) {
      const ArgDesc& desc = *positionals_[given_.size()];
      if (auto mistake = choice_mistake(desc, arg, "<" + desc.value_name + ">"))
        mistakes_.push_back(std::move(*mistake));
      given_.push_back(arg);
      return;
    }
    // Records the mistakes count only at the first extra, which fixes where the single extras
    // message is inserted.
    if (extras_.empty()) extras_at_ = mistakes_.size();
    extras_.push_back(arg);
  }

  // Arguments past the positional ones; when the last takes text, the likely intent was one text.
  std::string extras_text() const {
    std::vector<std::string> shown;
    for (const auto& e : extras_) shown.push_back(in_quotes(e));
    if (positionals_.empty()) return where() + " takes no arguments, but got " + util::join(shown, " ");
    std::string text = "unexpected argument" + std::string(extras_.size() > 1 ? "s " : " ") + util::join(shown, " ") +
                       ": " + where() + " takes one <" + positionals_.back()->value_name + ">";
    // For a command whose one positional takes text, "red led" gives "unexpected argument 'led'"
    // followed by a hint that quotes "red led" as one argument.
    if (positionals_.back()->kind == ValueKind::Text && given_.size() == positionals_.size()) {
      std::vector<std::string> words = {given_.back()};
      words.insert(words.end(), extras_.begin(), extras_.end());
      text += "; quote words that go together, as in " + program_.name + " " + cmd_.name + " \"" +
              util::terminal_text(util::join(words, " ")) + "\"";
    }
    return text;
  }

  const tree::ProgramDesc& program_;
  const CommandDesc& cmd_;
  std::vector<const ArgDesc*> positionals_;
  std::vector<std::string> options_;
  std::vector<std::string> given_;
  std::vector<std::string> extras_;
  std::size_t extras_at_ = 0;
  std::vector<std::string> mistakes_;
};

}  // namespace

std::optional<std::string> closest_spelling(std::string_view typed, std::span<const std::string> known) {
  const std::string folded = util::lower_ascii(typed);
  // The length ignores leading dashes, but the prefix test below uses the whole folded text,
  // dashes included.
  const std::size_t length = without_dashes(typed).size();
  // A beginning typed short ("--in-stock", "category-s") names the one spelling it begins.
  if (length >= 3) {
    std::vector<std::string> begun;
    for (const auto& name : known) {
      if (util::lower_ascii(name).starts_with(folded)) begun.push_back(name);
    }
    // Two or more names with that beginning fall through to the edit distance rather than picking
    // one of them.
    if (begun.size() == 1) return begun.front();
  }
  // For "serach", length 6 allows 2; its folded distance to "search" is 2 (the swapped "ra"), so
  // "search" qualifies.
  const std::size_t allowed = length <= 1 ? 0 : length <= 3 ? 1 : length <= 6 ? 2 : 3;
  std::optional<std::tuple<std::size_t, std::size_t>> best;
  std::optional<std::string> nearest;
  for (const auto& name : known) {
    const std::size_t by_letters = util::edit_distance(folded, util::lower_ascii(name));
    if (by_letters > allowed) continue;
    const std::tuple<std::size_t, std::size_t> rank{by_letters, util::edit_distance(typed, name)};
    // Only a strictly lower rank replaces the best, so the first name in `known` keeps an equal
    // rank.
    if (!best || rank < *best) {
      best = rank;
      nearest = name;
    }
  }
  return nearest;
}

std::vector<std::string> usage_mistakes(std::span<const std::string> args, const tree::ProgramDesc& program) {
  std::vector<std::string> mistakes;
  std::size_t i = 0;
  // Options before the command: only the program's own (help, version) belong there.
  for (; i < args.size() && looks_like_option(args[i]); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help" || arg == "-V" || arg == "--version") continue;
    mistakes.push_back(unknown_top_option(arg, program));
    // A command's option given too early takes its value with it ("--limit 5 search x").
    if (arg.find('=') == std::string::npos && takes_value(program, arg) && i + 1 < args.size()) ++i;
  }
  // Only options were typed: there is no command to check, and the mistakes found so far stand.
  if (i == args.size()) return mistakes;
  const std::string& name = args[i];
  const std::vector<std::string> names = command_names(program);
  if (name == tree::help_name) {
    // Only the word right after help is checked; help alone, or followed by a known command, is no
    // mistake.
    if (i + 1 < args.size() && command_named(program, args[i + 1]) == nullptr) {
      mistakes.push_back("unknown command " + in_quotes(args[i + 1]) + did_you_mean(args[i + 1], names));
    }
    return mistakes;
  }
  const CommandDesc* cmd = command_named(program, name);
  if (cmd == nullptr) {
    // The rest belongs to a command that is not known: nothing more can be said of it.
    mistakes.push_back("unknown command " + in_quotes(name) + did_you_mean(name, names));
    return mistakes;
  }
  // The reader gets only the words after the command name.
  auto more = CommandReader(program, *cmd).read(args.subspan(i + 1));
  mistakes.insert(mistakes.end(), more.begin(), more.end());
  return mistakes;
}

}  // namespace derevu::cli
