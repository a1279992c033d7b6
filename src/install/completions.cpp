/*
 * Builds a shell completion script for a program from its command tree. model_of first turns
 * tree::ProgramDesc into a shell-neutral Model: the top-level -h and -V, each sub-command's
 * options and positional arguments, and a closing help command whose argument completes to the
 * other command names. Each shell's writer then turns that one Model into code. bash, zsh, elvish
 * and PowerShell fill placeholders in a fixed form through fill; fish fills a smaller form and
 * appends one `complete` line per item. Every shell has its own quoting function, and ValueSyntax
 * lets zsh, elvish and PowerShell share value_form for writing a value list in their own syntax.
 */
#include "install/completions.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <vector>

#include "util/strings.hpp"

namespace derevu::install {

namespace {

// ---------------------------------------------------------------------------------------------
// A shell-neutral view of the tree: what each position on the command line can complete to.

enum class ValueSource { Nothing, Words, Files };

// What one position on the command line completes to; `words` is read only when `source` is Words.
struct Values {
  ValueSource source = ValueSource::Nothing;
  std::vector<std::string> words;
};

// One option with all its spellings; a `value` that is present but of source Nothing marks an
// option that takes a value for which nothing is offered.
struct Option {
  std::string short_name;  // "-h", or empty
  std::string long_name;   // "--limit"
  std::string description;
  std::string value_name;       // "LIMIT"; empty for a switch
  std::optional<Values> value;  // absent for a switch
  bool repeatable = false;      // offered again after it was given
};

// A command's positionals are kept in declaration order, and every script indexes them by how many
// non-option words stand between the sub-command and the cursor.
struct Positional {
  std::string name;  // value name, e.g. "KEYWORD"
  Values values;
};

struct Command {
  std::string name;
  std::string about;
  std::vector<Option> options;
  std::vector<Positional> positionals;
};

// Only -h and -V stand in `top_options`, and neither takes a value; the scripts rely on this when
// they take the first non-option word as the sub-command.
struct Model {
  std::string program;
  std::vector<Option> top_options;
  std::vector<Command> commands;  // the tree's sub-commands, then `help`
};

// A Choice completes to its choices. Four value names complete to file names, and any other value
// completes to nothing: a non-choice "LIMIT", for example, gives ValueSource::Nothing.
Values values_of(const tree::ArgDesc& arg) {
  if (arg.kind == tree::ValueKind::Choice) return {ValueSource::Words, arg.choices};
  if (arg.value_name == "PATH" || arg.value_name == "FILE" || arg.value_name == "SOURCE" ||
      arg.value_name == "URL|DIR") {
    return {ValueSource::Files, {}};
  }
  return {};
}

// An option's description in the scripts: its help line where it has one; else, for a flag, its id
// read as words ("in stock only"), for a value its value name; then its default, whether it repeats,
// and its variable.
std::string describe(const tree::ArgDesc& arg) {
  // Examples: a flag with id "in_stock_only", no help and env "X" gives "in stock only [env: X]";
  // a value "LIMIT" with no help and default "20" gives "<LIMIT> (default: 20)".
  std::string text;
  if (!arg.help.empty()) {
    text = arg.help;
  } else if (arg.kind == tree::ValueKind::Flag) {
    text = util::replace_all(arg.id, "_", " ");
  } else {
    text = "<" + arg.value_name + ">";
  }
  if (arg.kind != tree::ValueKind::Flag) {
    if (arg.default_text) text += " (default: " + *arg.default_text + ")";
    // A Texts argument is marked repeatable unless its help text already contains the word
    // "repeatable".
    if (arg.kind == tree::ValueKind::Texts && arg.help.find("repeatable") == std::string::npos) text += " (repeatable)";
  }
  if (!arg.env.empty()) text += " [env: " + arg.env + "]";
  return text;
}

// A switch (no value name, no value) that is not repeatable; it is appended to every command.
Option help_option() { return {"-h", "--help", "Print help", "", std::nullopt}; }

Model model_of(const tree::ProgramDesc& program) {
  Model m;
  m.program = program.name;
  // Both top options have short spellings; zsh_option_specs gives every option with a short
  // spelling the "(- *)" exclusion.
  m.top_options = {help_option(), {"-V", "--version", "Print version", "", std::nullopt}};
  std::vector<std::string> names;
  for (const auto& cmd : program.commands) {
    Command c{cmd.name, cmd.about, {}, {}};
    for (const auto& arg : cmd.args) {
      // An argument without a flag is positional, in the order the tree lists it.
      if (arg.flag.empty()) {
        c.positionals.push_back({arg.value_name, values_of(arg)});
      } else if (arg.kind == tree::ValueKind::Flag) {
        c.options.push_back({"", arg.flag, describe(arg), "", std::nullopt});
      } else {
        // Only Texts options are marked repeatable, which only the zsh script uses, as a leading
        // "*".
        c.options.push_back(
            {"", arg.flag, describe(arg), arg.value_name, values_of(arg), arg.kind == tree::ValueKind::Texts});
      }
    }
    // -h/--help goes last, so it is the only command option built here with a short spelling.
    c.options.push_back(help_option());
    // Names are gathered before `help` is added, so the help command never offers itself.
    names.push_back(cmd.name);
    m.commands.push_back(std::move(c));
  }
  // The help command's single positional completes to the tree's command names, e.g. {"search",
  // "install"}.
  m.commands.push_back({std::string(tree::help_name),
                        std::string(tree::help_about),
                        {help_option()},
                        {{"COMMAND", {ValueSource::Words, names}}}});
  return m;
}

// Hands each spelling of each option to `use` with its option, short spellings first.
template <typename Use>
void for_each_spelling(const std::vector<Option>& options, Use&& use) {
  // The short spelling is handed over before the long one, e.g. "-h" then "--help".
  for (const auto& o : options) {
    if (!o.short_name.empty()) use(o.short_name, o);
    use(o.long_name, o);
  }
}

// Every spelling of each option: what a shell lists after "-".
std::vector<std::string> spellings(const std::vector<Option>& options) {
  std::vector<std::string> out;
  for_each_spelling(options, [&](const std::string& name, const Option&) { out.push_back(name); });
  return out;
}

// The spellings of the options that take a value (their next word is not a positional argument).
std::vector<std::string> valued_spellings(const std::vector<Option>& options) {
  std::vector<std::string> out;
  for_each_spelling(options, [&](const std::string& name, const Option& o) {
    // A switch has no `value`, so it is left out; the scripts use this list to skip the word after
    // a valued option when counting positionals.
    if (o.value) out.push_back(name);
  });
  return out;
}

// Each word of `words` quoted, joined with `separator`.
std::string join_quoted(const std::vector<std::string>& words, std::string (*quote)(std::string_view),
                        std::string_view separator) {
  std::vector<std::string> quoted;
  // `quote` is applied to each word separately, so a separator is never quoted.
  for (const auto& w : words) quoted.push_back(quote(w));
  return util::join(quoted, separator);
}

// How a shell's table writes the values an argument completes to.
struct ValueSyntax {
  // Applied to each word of a Words list; `files` and `nothing` are written as they stand.
  std::string (*quote)(std::string_view);
  std::string_view words_open;
  std::string_view words_separator;
  std::string_view words_close;
  std::string_view files;
  std::string_view nothing;
};

std::string value_form(const Values& v, const ValueSyntax& syntax) {
  switch (v.source) {
    case ValueSource::Words:
      // Example with zsh_values and words {"a", "b"}: "(" + "a b" + ")" gives "(a b)".
      return std::string(syntax.words_open) + join_quoted(v.words, syntax.quote, syntax.words_separator) +
             std::string(syntax.words_close);
    case ValueSource::Files:
      return std::string(syntax.files);
    case ValueSource::Nothing:
      break;
  }
  return std::string(syntax.nothing);
}

// The fixed code of each script is a form: shell code as it is written, with placeholders "@NAME@"
// where the tables and names go. Fills them in one pass, so what is put in is never read again; any
// other "@" stays. The line break that follows the raw literal's opening is not part of the form.
std::string fill(std::string_view form, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  // Names are tried in list order at each "@", and the first that matches wins. A value goes
  // straight to `out` while `i` only skips the name, so text that was put in is never scanned
  // again: a value containing "@FN@" stays literal.
  if (form.starts_with('\n')) form.remove_prefix(1);
  std::string out;
  // Only a capacity guess, since values can be longer or shorter than their names.
  out.reserve(form.size() * 2);
  for (std::size_t i = 0; i < form.size();) {
    bool filled = false;
    if (form[i] == '@') {
      for (const auto& [name, value] : values) {
        if (form.substr(i).starts_with(name)) {
          out += value;
          i += name.size();
          filled = true;
          break;
        }
      }
    }
    // An "@" that starts no listed name is copied like any other character.
    if (!filled) out.push_back(form[i++]);
  }
  return out;
}

// POSIX single quotes (bash and zsh): nothing inside is special; a quote is closed, escaped,
// reopened.
std::string sh_quote(std::string_view text) { return "'" + util::replace_all(text, "'", "'\\''") + "'"; }

// ---------------------------------------------------------------------------------------------
// bash

constexpr std::string_view bash_form = R"sh(
# bash completion for @PROGRAM@
# Load with: eval "$(@PROGRAM@ completions bash)"

@FN@_words() {
    local IFS=$' \t\n'
    COMPREPLY=($(compgen -W "$1" -- "$2"))
}

@FN@_files() {
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$1"))
}

# Prints how many positional arguments stand between word $1 and the cursor; $2 lists the
# options whose next word is their value, as "|--a|--b|".
@FN@_position() {
    local n=0 i
    for ((i = $1; i < COMP_CWORD; i++)); do
        case "${COMP_WORDS[i]}" in
            -*) if [[ "$2" == *"|${COMP_WORDS[i]}|"* ]]; then ((i++)); fi ;;
            *) ((n++)) ;;
        esac
    done
    echo "$n"
}

@FN@() {
    local cur="${COMP_WORDS[COMP_CWORD]}" prev=""
    if ((COMP_CWORD > 0)); then prev="${COMP_WORDS[COMP_CWORD - 1]}"; fi
    COMPREPLY=()
    # The sub-command is the first word that is not an option: no top-level option takes a value.
    local cmd="" at=0 i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case "${COMP_WORDS[i]}" in
            -*) ;;
            *) cmd="${COMP_WORDS[i]}"; at=$i; break ;;
        esac
    done
    case "$cmd" in
        '')
            @FN@_words @TOP_WORDS@ "$cur"
            ;;
@COMMAND_CASES@    esac
    return 0
}

complete -F @FN@ @PROGRAM@
)sh";

// One case per sub-command: the values of the option before the cursor, the options after "-",
// then the positional argument the cursor is at.
std::string bash_command_cases(const Model& m, const std::string& fn) {
  // Writes the bash lines that offer `v`: a word list goes through the _words helper, where
  // compgen -W splits it on whitespace; files go through _files; Nothing writes ":", a command
  // that offers nothing.
  auto offer = [&](const Values& v, std::string_view indent) -> std::string {
    switch (v.source) {
      case ValueSource::Words:
        return std::string(indent) + fn + "_words " + sh_quote(util::join(v.words, " ")) + " \"$cur\"\n";
      case ValueSource::Files:
        return std::string(indent) + fn + "_files \"$cur\"\n";
      case ValueSource::Nothing:
        break;
    }
    return std::string(indent) + ":\n";
  };
  std::string s;
  for (const auto& c : m.commands) {
    // Each case arm matches the sub-command word found by the loop in the form.
    s += "        " + sh_quote(c.name) + ")\n";
    std::string prev_cases;
    // An option taking a value answers for the word after it and returns, before the "-" check and
    // the positional count run.
    for (const auto& o : c.options) {
      if (!o.value) continue;
      std::string names = sh_quote(o.long_name);
      // A bash case pattern joins alternatives with "|", e.g. '-n'|'--limit'.
      if (!o.short_name.empty()) names = sh_quote(o.short_name) + "|" + names;
      prev_cases += "                " + names + ")\n";
      prev_cases += offer(*o.value, "                    ");
      prev_cases += "                    return 0\n";
      prev_cases += "                    ;;\n";
    }
    // The `case "$prev"` block is written only when some option of this command takes a value.
    if (!prev_cases.empty()) s += "            case \"$prev\" in\n" + prev_cases + "            esac\n";
    s += "            if [[ \"$cur\" == -* ]]; then\n";
    // After "-", every spelling of the command's options is offered, help included.
    s += "                " + fn + "_words " + sh_quote(util::join(spellings(c.options), " ")) + " \"$cur\"\n";
    s += "                return 0\n";
    s += "            fi\n";
    if (!c.positionals.empty()) {
      // Example: valued --limit and --sort give "|--limit|--sort|"; with none the list is "||",
      // which no word matches, so no word is skipped.
      const std::string valued = "|" + util::join(valued_spellings(c.options), "|") + "|";
      // Counting starts at the word after the sub-command ($at + 1).
      s += "            case \"$(" + fn + "_position $((at + 1)) " + sh_quote(valued) + ")\" in\n";
      // Arm i matches when i positionals precede the cursor; a cursor past the last positional
      // matches no arm and gets nothing.
      for (std::size_t i = 0; i < c.positionals.size(); ++i) {
        s += "                " + std::to_string(i) + ")\n";
        s += offer(c.positionals[i].values, "                    ");
        s += "                    ;;\n";
      }
      s += "            esac\n";
    }
    s += "            ;;\n";
  }
  return s;
}

std::string bash_script(const Model& m) {
  // The program name prefixed with "_" names both the main function and its helpers (_words,
  // _files, _position).
  const std::string fn = "_" + m.program;
  std::vector<std::string> top = spellings(m.top_options);
  // At the top level, before any sub-command, both the option spellings and the command names,
  // help included, are offered.
  for (const auto& c : m.commands) top.push_back(c.name);
  return fill(bash_form, {{"@FN@", fn},
                          {"@PROGRAM@", m.program},
                          {"@TOP_WORDS@", sh_quote(util::join(top, " "))},
                          {"@COMMAND_CASES@", bash_command_cases(m, fn)}});
}

// ---------------------------------------------------------------------------------------------
// zsh

constexpr std::string_view zsh_form = R"sh(
#compdef @PROGRAM@
# zsh completion for @PROGRAM@: put it on $fpath as @FN@, or run source <(@PROGRAM@ completions zsh) after compinit.

@FN@_commands() {
    local -a commands
    commands=(
@COMMAND_LIST@    )
    _describe -t commands @COMMAND_TAG@ commands "$@"
}

@FN@() {
    local curcontext="$curcontext" state state_descr line ret=1
    typeset -A opt_args
    _arguments -C \
@TOP_OPTIONS@        ':command:@FN@_commands' \
        '*::arg:->args' && ret=0
    case $state in
    (args)
        curcontext="${curcontext%:*:*}:@PROGRAM@-$words[1]:"
        case $words[1] in
@COMMAND_CASES@        esac
        ;;
    esac
    return ret
}

if [[ "$funcstack[1]" == @QUOTED_FN@ ]]; then
    @FN@ "$@"
else
    compdef @FN@ @PROGRAM@
fi
)sh";

// Inside an `_arguments` description "[...]" and a `_describe` item, these must be escaped.
std::string zsh_escape(std::string_view text) {
  std::string out;
  for (char ch : text) {
    // Example: "a:b [x]" becomes "a\:b \[x\]".
    if (ch == '[' || ch == ']' || ch == ':' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  return out;
}

// Words become an _arguments action such as "(a b)", files use _files, and Nothing is an action of
// a single space, which zsh takes as an argument with no matches.
constexpr ValueSyntax zsh_values = {zsh_escape, "(", " ", ")", "_files", " "};

std::string zsh_option_specs(const std::vector<Option>& options, std::string_view indent) {
  std::string s;
  for (const auto& o : options) {
    // Example: --limit with description "Max" and value name "LIMIT" of source Nothing gives the
    // spec --limit[Max]:LIMIT: followed by one space.
    std::string tail = "[" + zsh_escape(o.description) + "]";
    if (o.value) {
      tail += ":" + zsh_escape(o.value_name) + ":" + value_form(*o.value, zsh_values);
    }
    if (o.short_name.empty()) {
      // "*": zsh offers the option again after it was given.
      s += std::string(indent) + sh_quote((o.repeatable ? "*" : "") + o.long_name + tail) + " \\\n";
    } else {
      // Help and version end the command line: nothing is offered after them.
      s += std::string(indent) + "'(- *)'{" + o.short_name + "," + o.long_name + "}" + sh_quote(tail) + " \\\n";
    }
  }
  return s;
}

std::string zsh_script(const Model& m) {
  const std::string fn = "_" + m.program;
  std::string command_list;
  std::string command_cases;
  for (const auto& c : m.commands) {
    // The name is escaped because a _describe item is split at its first unescaped colon into name
    // and description.
    command_list += "        " + sh_quote(zsh_escape(c.name) + ":" + c.about) + "\n";
    command_cases += "        (" + sh_quote(c.name) + ")\n";
    command_cases += "            _arguments \\\n";
    command_cases += zsh_option_specs(c.options, "                ");
    // Positional specs are written as ":NAME:action" in declaration order, so _arguments treats
    // them as the first, second and later arguments.
    for (const auto& p : c.positionals) {
      command_cases +=
          "                " + sh_quote(":" + zsh_escape(p.name) + ":" + value_form(p.values, zsh_values)) + " \\\n";
    }
    // Ends the backslash-continued _arguments command that the spec lines built.
    command_cases += "                && ret=0\n";
    command_cases += "            ;;\n";
  }
  // @QUOTED_FN@ is compared with $funcstack[1] so that the script can tell being autoloaded as
  // that function (it runs the function) from being sourced (it registers the function with
  // compdef).
  return fill(zsh_form, {{"@FN@", fn},
                         {"@PROGRAM@", m.program},
                         {"@QUOTED_FN@", sh_quote(fn)},
                         {"@COMMAND_TAG@", sh_quote(m.program + " command")},
                         {"@COMMAND_LIST@", command_list},
                         {"@TOP_OPTIONS@", zsh_option_specs(m.top_options, "        ")},
                         {"@COMMAND_CASES@", command_cases}});
}

// ---------------------------------------------------------------------------------------------
// fish

constexpr std::string_view fish_form = R"sh(
# fish completion for @PROGRAM@: source it, or save it as ~/.config/fish/completions/@PROGRAM@.fish

# True when the sub-command on the line is $name ("" for none yet). No top-level option takes a value.
function @USING@ --argument-names name
    set -l words (commandline -opc)
    set -e words[1]
    for word in $words
        if not string match -q -- '-*' $word
            test "$word" = "$name"
            return
        end
    end
    test -z "$name"
end

# True when the sub-command is $name and $index positional arguments precede the cursor; the
# further arguments are the options whose next word is their value.
function @POSITION@ --argument-names name index
    set -l valued $argv
    set -e valued[1..2]
    set -l words (commandline -opc)
    set -e words[1]
    set -l seen 0
    set -l count 0
    set -l skip 0
    for word in $words
        if test $skip = 1
            set skip 0
        else if string match -q -- '-*' $word
            if test $seen = 1; and contains -- $word $valued
                set skip 1
            end
        else if test $seen = 0
            test "$word" = "$name"; or return 1
            set seen 1
        else
            set count (math $count + 1)
        end
    end
    # After an option that takes a value, the word is that value, not a positional argument.
    test $skip = 0; and test $seen = 1; and test $count = $index
end

complete -c @PROGRAM@ -e
complete -c @PROGRAM@ -f
)sh";

std::string fish_quote(std::string_view text) {
  // Backslashes are doubled before quotes are escaped; in the other order, the backslash put
  // before each quote would be doubled as well. Example: it's becomes 'it\'s'.
  return "'" + util::replace_all(util::replace_all(text, "\\", "\\\\"), "'", "\\'") + "'";
}

// A bare word when nothing in it is special to fish, else a quoted string.
std::string fish_word(std::string_view text) {
  // The empty text is not bare, so fish_word("") gives '', which still reaches the function as an
  // empty argument.
  const bool bare = !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' || ch == '.';
  });
  return bare ? std::string(text) : fish_quote(text);
}

// One `complete` command per option, sub-command and positional argument, after the fixed part.
std::string fish_completions(const Model& m, const std::string& using_fn, const std::string& position_fn) {
  const std::string& p = m.program;
  auto option_line = [&](const std::string& condition, const Option& o) {
    std::string line = "complete -c " + p + " -n " + fish_quote(condition);
    // fish takes option names without their dashes: "-h" is given as -s h and "--limit" as -l
    // limit.
    if (!o.short_name.empty()) line += " -s " + o.short_name.substr(1);
    line += " -l " + o.long_name.substr(2);
    if (o.value) {
      switch (o.value->source) {
        case ValueSource::Words:
          // -x asks for an argument with no file names, and -a lists the words; -r -F asks for an
          // argument and allows file names.
          line += " -x -a " + fish_quote(util::join(o.value->words, " "));
          break;
        case ValueSource::Files:
          line += " -r -F";
          break;
        case ValueSource::Nothing:
          line += " -x";
          break;
      }
    }
    line += " -d " + fish_quote(o.description) + "\n";
    return line;
  };

  std::string s;
  // Example: "__prog_using ''", which is true only while no sub-command is on the line.
  const std::string no_command = using_fn + " " + fish_word("");
  for (const auto& o : m.top_options) s += option_line(no_command, o);
  for (const auto& c : m.commands) {
    // Each command name is offered only while no sub-command has been given.
    s += "complete -c " + p + " -n " + fish_quote(no_command) + " -a " + fish_quote(c.name) + " -d " +
         fish_quote(c.about) + "\n";
  }
  for (const auto& c : m.commands) {
    s += "\n";
    // Example: "__prog_using search" makes the command's option lines apply only after "search".
    const std::string in_command = using_fn + " " + fish_word(c.name);
    for (const auto& o : c.options) s += option_line(in_command, o);
    std::string valued;
    // The valued spellings come after the name and index, where @POSITION@ reads them as
    // $argv[3..]; e.g. " --limit".
    for (const auto& v : valued_spellings(c.options)) valued += " " + fish_word(v);
    for (std::size_t i = 0; i < c.positionals.size(); ++i) {
      const auto& v = c.positionals[i].values;
      // No line is written for a Nothing positional; since the form turns file completion off for
      // the whole program (-f), nothing is offered there.
      if (v.source == ValueSource::Nothing) continue;
      // Example: "__prog_position search 0 --limit" is true while the cursor is at the first
      // positional of "search".
      const std::string condition = position_fn + " " + fish_word(c.name) + " " + std::to_string(i) + valued;
      s += "complete -c " + p + " -n " + fish_quote(condition);
      if (v.source == ValueSource::Words) {
        s += " -a " + fish_quote(util::join(v.words, " ")) + " -d " + fish_quote(c.positionals[i].name) + "\n";
      } else {
        // -F allows file names again for this position alone.
        s += " -F\n";
      }
    }
  }
  return s;
}

std::string fish_script(const Model& m) {
  const std::string using_fn = "__" + m.program + "_using";
  const std::string position_fn = "__" + m.program + "_position";
  // The fixed part goes first: it erases any earlier completions for the program, turns file
  // completion off, and defines the two condition functions the appended lines call.
  return fill(fish_form, {{"@PROGRAM@", m.program}, {"@USING@", using_fn}, {"@POSITION@", position_fn}}) +
         fish_completions(m, using_fn, position_fn);
}

// ---------------------------------------------------------------------------------------------
// elvish

constexpr std::string_view elvish_form = R"sh(
# elvish completion for @PROGRAM@: eval (@PROGRAM@ completions elvish | slurp) in rc.elv

use str

set edit:completion:arg-completer[@PROGRAM@] = {|@words|
    # Sub-commands and top-level options.
    var top = [
@TOP@    ]
    # Each sub-command's options (with &values when they take one) and positional arguments.
    var commands = [
@COMMANDS@    ]
    fn candidates {|items|
        for item $items {
            edit:complex-candidate $item[name] &display=$item[name]'  '$item[desc]
        }
    }
    fn offer {|values cur|
        if (eq $values[kind] words) {
            all $values[words]
        } elif (eq $values[kind] files) {
            edit:complete-filename $cur
        }
    }
    fn complete {|@w|
        var cur = $w[-1]
        # The sub-command is the first word that is not an option: no top-level option takes a value.
        var cmd = ''
        var at = 0
        var i = 1
        while (< $i (- (count $w) 1)) {
            if (not (str:has-prefix $w[$i] -)) {
                set cmd = $w[$i]
                set at = $i
                break
            }
            set i = (+ $i 1)
        }
        if (eq $cmd '') {
            candidates $top
            return
        }
        if (not (has-key $commands $cmd)) {
            return
        }
        var options = $commands[$cmd][options]
        if (> (count $w) 2) {
            var prev = $w[-2]
            for o $options {
                if (and (eq $o[name] $prev) (has-key $o values)) {
                    offer $o[values] $cur
                    return
                }
            }
        }
        if (str:has-prefix $cur -) {
            candidates $options
            return
        }
        # Count the positional arguments before the cursor, skipping the values of options.
        var n = 0
        var skip = $false
        for word $w[(+ $at 1)..-1] {
            if $skip {
                set skip = $false
            } elif (str:has-prefix $word -) {
                for o $options {
                    if (and (eq $o[name] $word) (has-key $o values)) {
                        set skip = $true
                    }
                }
            } else {
                set n = (+ $n 1)
            }
        }
        var positionals = $commands[$cmd][positionals]
        if (< $n (count $positionals)) {
            offer $positionals[$n] $cur
        }
    }
    complete $@words
}
)sh";

// An elvish single-quoted string escapes a quote by doubling it: it's becomes 'it''s'.
std::string elvish_quote(std::string_view text) { return "'" + util::replace_all(text, "'", "''") + "'"; }

// Value lists become maps the form's `offer` reads, e.g. [&kind=words &words=['a' 'b']].
constexpr ValueSyntax elvish_values = {elvish_quote, "[&kind=words &words=[", " ",
                                       "]]",         "[&kind=files]",         "[&kind=nothing]"};

// One map per spelling: its name, its description and, when it takes a value, what it completes to.
std::string elvish_options(const std::vector<Option>& options, std::string_view indent) {
  std::string s;
  for_each_spelling(options, [&](const std::string& name, const Option& o) {
    s.append(indent).append("[&name=").append(elvish_quote(name));
    s.append(" &desc=").append(elvish_quote(o.description));
    // A switch gets no &values key, which the form tests with has-key before it offers a value or
    // skips the next word.
    if (o.value) s.append(" &values=").append(value_form(*o.value, elvish_values));
    s.append("]\n");
  });
  return s;
}

std::string elvish_script(const Model& m) {
  std::string top;
  // The top entries carry a name and a description only, since no top-level option takes a value.
  for_each_spelling(m.top_options, [&](const std::string& name, const Option& o) {
    top += "        [&name=" + elvish_quote(name) + " &desc=" + elvish_quote(o.description) + "]\n";
  });
  for (const auto& c : m.commands) {
    top += "        [&name=" + elvish_quote(c.name) + " &desc=" + elvish_quote(c.about) + "]\n";
  }
  std::string commands;
  for (const auto& c : m.commands) {
    std::vector<std::string> positionals;
    for (const auto& p : c.positionals) positionals.push_back(value_form(p.values, elvish_values));
    // The sub-command's name is the map key that the script looks up with has-key and
    // $commands[$cmd].
    commands += "        &" + elvish_quote(c.name) + "=[\n";
    commands += "            &options=[\n";
    commands += elvish_options(c.options, "                ");
    commands += "            ]\n";
    // Kept in declaration order, so the count of positionals before the cursor indexes it
    // directly.
    commands += "            &positionals=[" + util::join(positionals, " ") + "]\n";
    commands += "        ]\n";
  }
  return fill(elvish_form, {{"@PROGRAM@", m.program}, {"@TOP@", top}, {"@COMMANDS@", commands}});
}

// ---------------------------------------------------------------------------------------------
// PowerShell

constexpr std::string_view powershell_form = R"sh(
# PowerShell completion for @PROGRAM@: @PROGRAM@ completions powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -Native -CommandName @QUOTED_PROGRAM@ -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    # Sub-commands and top-level options.
    $top = @(
@TOP@    )
    # Each sub-command's options (Arg is $null for a switch) and positional arguments. No key is named
    # like a Hashtable property (Keys, Values, Count), where key and property would be confused.
    $commands = @{
@COMMANDS@    }

    # The words before the one being completed.
    $words = @($commandAst.CommandElements |
        Where-Object { $_.Extent.StartOffset -lt $cursorPosition } |
        ForEach-Object { $_.Extent.Text })
    if ($wordToComplete -ne '' -and $words.Count -gt 1) {
        $words = @($words | Select-Object -First ($words.Count - 1))
    }

    $results = [System.Collections.Generic.List[System.Management.Automation.CompletionResult]]::new()
    $add = {
        param($text, $type, $tip)
        if ([string]::IsNullOrEmpty($tip)) { $tip = $text }
        $results.Add([System.Management.Automation.CompletionResult]::new($text, $text, $type, $tip))
    }
    $offer = {
        param($values)
        # File names come from PowerShell's own fallback when nothing is offered.
        if ($values.Kind -eq 'words') {
            foreach ($w in $values.Words) { & $add $w 'ParameterValue' $w }
        }
    }

    # The sub-command is the first word that is not an option: no top-level option takes a value.
    $cmd = ''
    $at = 0
    for ($i = 1; $i -lt $words.Count; $i++) {
        if (-not $words[$i].StartsWith('-')) {
            $cmd = $words[$i]
            $at = $i
            break
        }
    }

    if ($cmd -eq '') {
        foreach ($item in $top) {
            $type = if ($item.Name.StartsWith('-')) { 'ParameterName' } else { 'ParameterValue' }
            & $add $item.Name $type $item.Description
        }
    } elseif ($commands.ContainsKey($cmd)) {
        $options = $commands[$cmd].Options
        $prev = $words[$words.Count - 1]
        $valued = @($options | Where-Object { $null -ne $_.Arg } | ForEach-Object { $_.Name })
        $prevOption = $options | Where-Object { $_.Name -eq $prev -and $null -ne $_.Arg } |
            Select-Object -First 1
        if ($words.Count - 1 -gt $at -and $null -ne $prevOption) {
            & $offer $prevOption.Arg
        } elseif ($wordToComplete.StartsWith('-')) {
            foreach ($o in $options) { & $add $o.Name 'ParameterName' $o.Description }
        } else {
            # Count the positional arguments before the cursor, skipping the values of options.
            $n = 0
            $skip = $false
            for ($i = $at + 1; $i -lt $words.Count; $i++) {
                if ($skip) { $skip = $false }
                elseif ($words[$i].StartsWith('-')) { $skip = $valued -contains $words[$i] }
                else { $n++ }
            }
            $positionals = @($commands[$cmd].Positionals)
            if ($n -lt $positionals.Count) { & $offer $positionals[$n] }
        }
    }

    $results | Where-Object { $_.CompletionText -like "$wordToComplete*" }
}
)sh";

// Single-quoted PowerShell strings end at any of the four single-quote characters; doubling
// escapes.
std::string ps_quote(std::string_view text) {
  // ASCII quotes are doubled first, then each of U+2018 to U+201B, since PowerShell ends a
  // single-quoted string at any of them; it’s becomes 'it’’s'.
  std::string out = util::replace_all(text, "'", "''");
  for (std::string_view q : {"\u2018", "\u2019", "\u201a", "\u201b"}) {
    out = util::replace_all(out, q, std::string(q) + std::string(q));
  }
  return "'" + out + "'";
}

// Words are written as e.g. @{ Kind = 'words'; Words = @('a', 'b') }, which the form's $offer
// reads through .Kind and .Words.
constexpr ValueSyntax ps_values = {ps_quote, "@{ Kind = 'words'; Words = @(", ", ",
                                   ") }",    "@{ Kind = 'files' }",           "@{ Kind = 'nothing' }"};

// One hashtable per spelling: its name, its description and what it completes to ($null for a switch).
std::string ps_options(const std::vector<Option>& options, std::string_view indent) {
  std::string s;
  for_each_spelling(options, [&](const std::string& name, const Option& o) {
    s.append(indent).append("@{ Name = ").append(ps_quote(name));
    s.append("; Description = ").append(ps_quote(o.description));
    // $null marks a switch; the form finds the valued options by filtering on $null -ne $_.Arg.
    s.append("; Arg = ").append(o.value ? value_form(*o.value, ps_values) : "$null").append(" }\n");
  });
  return s;
}

std::string powershell_script(const Model& m) {
  std::string top;
  for_each_spelling(m.top_options, [&](const std::string& name, const Option& o) {
    top += "        @{ Name = " + ps_quote(name) + "; Description = " + ps_quote(o.description) + " }\n";
  });
  // Command names follow the top options in the same list; the form types a name as a parameter
  // only when it starts with "-".
  for (const auto& c : m.commands) {
    top += "        @{ Name = " + ps_quote(c.name) + "; Description = " + ps_quote(c.about) + " }\n";
  }
  std::string commands;
  for (const auto& c : m.commands) {
    // Each command name, quoted, becomes a hashtable key that the form checks with ContainsKey.
    commands += "        " + ps_quote(c.name) + " = @{\n";
    commands += "            Options = @(\n";
    commands += ps_options(c.options, "                ");
    commands += "            )\n";
    commands += "            Positionals = @(\n";
    // One values hashtable per line; the line breaks separate the elements of the @( ) array, so
    // index n is the n-th positional.
    for (const auto& p : c.positionals) commands += "                " + value_form(p.values, ps_values) + "\n";
    commands += "            )\n";
    commands += "        }\n";
  }
  return fill(
      powershell_form,
      {{"@PROGRAM@", m.program}, {"@QUOTED_PROGRAM@", ps_quote(m.program)}, {"@TOP@", top}, {"@COMMANDS@", commands}});
}

}  // namespace

std::string completion_script(tree::Shell shell, const tree::ProgramDesc& program) {
  // The model is built once per call, and each script writer reads it without changing it.
  const Model m = model_of(program);
  switch (shell) {
    case tree::Shell::Bash:
      return bash_script(m);
    case tree::Shell::Elvish:
      return elvish_script(m);
    case tree::Shell::Fish:
      return fish_script(m);
    case tree::Shell::Powershell:
      return powershell_script(m);
    case tree::Shell::Zsh:
      return zsh_script(m);
  }
  // Reached only for a Shell value that none of the cases names; an empty script is returned then.
  return {};
}

}  // namespace derevu::install
