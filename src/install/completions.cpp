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

struct Values {
  ValueSource source = ValueSource::Nothing;
  std::vector<std::string> words;
};

struct Option {
  std::string short_name;  // "-h", or empty
  std::string long_name;   // "--limit"
  std::string description;
  std::string value_name;       // "LIMIT"; empty for a switch
  std::optional<Values> value;  // absent for a switch
};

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

struct Model {
  std::string program;
  std::vector<Option> top_options;
  std::vector<Command> commands;  // the tree's sub-commands, then `help`
};

Values values_of(const tree::ArgDesc& arg) {
  if (arg.kind == tree::ValueKind::Choice) return {ValueSource::Words, arg.choices};
  if (arg.value_name == "PATH" || arg.value_name == "FILE" || arg.value_name == "SOURCE") {
    return {ValueSource::Files, {}};
  }
  return {};
}

std::string describe(const tree::ArgDesc& arg) {
  std::string text;
  if (arg.kind == tree::ValueKind::Flag) {
    text = replace_all(arg.id, "_", " ");
  } else {
    text = "<" + arg.value_name + ">";
    if (arg.default_text) text += " (default: " + *arg.default_text + ")";
  }
  if (!arg.env.empty()) text += " [env: " + arg.env + "]";
  return text;
}

Option help_option() { return {"-h", "--help", "Print help", "", std::nullopt}; }

Model model_of(const tree::ProgramDesc& program) {
  Model m;
  m.program = program.name;
  m.top_options = {help_option(), {"-V", "--version", "Print version", "", std::nullopt}};
  std::vector<std::string> names;
  for (const auto& cmd : program.commands) {
    Command c{cmd.name, cmd.about, {}, {}};
    for (const auto& arg : cmd.args) {
      if (arg.flag.empty()) {
        c.positionals.push_back({arg.value_name, values_of(arg)});
      } else if (arg.kind == tree::ValueKind::Flag) {
        c.options.push_back({"", arg.flag, describe(arg), "", std::nullopt});
      } else {
        c.options.push_back({"", arg.flag, describe(arg), arg.value_name, values_of(arg)});
      }
    }
    c.options.push_back(help_option());
    names.push_back(cmd.name);
    m.commands.push_back(std::move(c));
  }
  m.commands.push_back(
      {"help", std::string(tree::help_about), {help_option()}, {{"COMMAND", {ValueSource::Words, names}}}});
  return m;
}

// Every spelling of each option, short ones first: what a shell lists after "-".
std::vector<std::string> spellings(const std::vector<Option>& options) {
  std::vector<std::string> out;
  for (const auto& o : options) {
    if (!o.short_name.empty()) out.push_back(o.short_name);
    out.push_back(o.long_name);
  }
  return out;
}

// The spellings of the options that take a value (their next word is not a positional argument).
std::vector<std::string> valued_spellings(const std::vector<Option>& options) {
  std::vector<std::string> out;
  for (const auto& o : options) {
    if (!o.value) continue;
    if (!o.short_name.empty()) out.push_back(o.short_name);
    out.push_back(o.long_name);
  }
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// POSIX single quotes (bash and zsh): nothing inside is special; a quote is closed, escaped,
// reopened.
std::string sh_quote(std::string_view text) { return "'" + replace_all(text, "'", "'\\''") + "'"; }

// ---------------------------------------------------------------------------------------------
// bash

std::string bash_script(const Model& m) {
  const std::string fn = "_" + m.program;
  std::string s;
  s += "# bash completion for " + m.program + "\n";
  s += "# Load with: eval \"$(" + m.program + " completions bash)\"\n\n";
  s += fn + "_words() {\n";
  s += "    local IFS=$' \\t\\n'\n";
  s += "    COMPREPLY=($(compgen -W \"$1\" -- \"$2\"))\n";
  s += "}\n\n";
  s += fn + "_files() {\n";
  s += "    local IFS=$'\\n'\n";
  s += "    compopt -o filenames 2>/dev/null\n";
  s += "    COMPREPLY=($(compgen -f -- \"$1\"))\n";
  s += "}\n\n";
  s += "# Prints how many positional arguments stand between word $1 and the cursor; $2 lists the\n";
  s += "# options whose next word is their value, as \"|--a|--b|\".\n";
  s += fn + "_position() {\n";
  s += "    local n=0 i\n";
  s += "    for ((i = $1; i < COMP_CWORD; i++)); do\n";
  s += "        case \"${COMP_WORDS[i]}\" in\n";
  s += "            -*) if [[ \"$2\" == *\"|${COMP_WORDS[i]}|\"* ]]; then ((i++)); fi ;;\n";
  s += "            *) ((n++)) ;;\n";
  s += "        esac\n";
  s += "    done\n";
  s += "    echo \"$n\"\n";
  s += "}\n\n";

  auto offer = [&](const Values& v, std::string_view indent) -> std::string {
    switch (v.source) {
      case ValueSource::Words:
        return std::string(indent) + fn + "_words " + sh_quote(join(v.words, " ")) + " \"$cur\"\n";
      case ValueSource::Files:
        return std::string(indent) + fn + "_files \"$cur\"\n";
      case ValueSource::Nothing:
        break;
    }
    return std::string(indent) + ":\n";
  };

  s += fn + "() {\n";
  s += "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"\"\n";
  s += "    if ((COMP_CWORD > 0)); then prev=\"${COMP_WORDS[COMP_CWORD - 1]}\"; fi\n";
  s += "    COMPREPLY=()\n";
  s += "    # The sub-command is the first word that is not an option: no top-level option takes a "
       "value.\n";
  s += "    local cmd=\"\" at=0 i\n";
  s += "    for ((i = 1; i < COMP_CWORD; i++)); do\n";
  s += "        case \"${COMP_WORDS[i]}\" in\n";
  s += "            -*) ;;\n";
  s += "            *) cmd=\"${COMP_WORDS[i]}\"; at=$i; break ;;\n";
  s += "        esac\n";
  s += "    done\n";
  s += "    case \"$cmd\" in\n";
  std::vector<std::string> top = spellings(m.top_options);
  for (const auto& c : m.commands) top.push_back(c.name);
  s += "        '')\n";
  s += "            " + fn + "_words " + sh_quote(join(top, " ")) + " \"$cur\"\n";
  s += "            ;;\n";
  for (const auto& c : m.commands) {
    s += "        " + sh_quote(c.name) + ")\n";
    bool any_valued = false;
    std::string prev_cases;
    for (const auto& o : c.options) {
      if (!o.value) continue;
      any_valued = true;
      std::string names = sh_quote(o.long_name);
      if (!o.short_name.empty()) names = sh_quote(o.short_name) + "|" + names;
      prev_cases += "                " + names + ")\n";
      prev_cases += offer(*o.value, "                    ");
      prev_cases += "                    return 0\n";
      prev_cases += "                    ;;\n";
    }
    if (any_valued) {
      s += "            case \"$prev\" in\n" + prev_cases + "            esac\n";
    }
    s += "            if [[ \"$cur\" == -* ]]; then\n";
    s += "                " + fn + "_words " + sh_quote(join(spellings(c.options), " ")) + " \"$cur\"\n";
    s += "                return 0\n";
    s += "            fi\n";
    if (!c.positionals.empty()) {
      const std::string valued = "|" + join(valued_spellings(c.options), "|") + "|";
      s += "            case \"$(" + fn + "_position $((at + 1)) " + sh_quote(valued) + ")\" in\n";
      for (std::size_t i = 0; i < c.positionals.size(); ++i) {
        s += "                " + std::to_string(i) + ")\n";
        s += offer(c.positionals[i].values, "                    ");
        s += "                    ;;\n";
      }
      s += "            esac\n";
    }
    s += "            ;;\n";
  }
  s += "    esac\n";
  s += "    return 0\n";
  s += "}\n\n";
  s += "complete -F " + fn + " " + m.program + "\n";
  return s;
}

// ---------------------------------------------------------------------------------------------
// zsh

// Inside an `_arguments` description "[...]" and a `_describe` item, these must be escaped.
std::string zsh_escape(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (ch == '[' || ch == ']' || ch == ':' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  return out;
}

std::string zsh_action(const Values& v) {
  switch (v.source) {
    case ValueSource::Words: {
      std::vector<std::string> words;
      for (const auto& w : v.words) words.push_back(zsh_escape(w));
      return "(" + join(words, " ") + ")";
    }
    case ValueSource::Files:
      return "_files";
    case ValueSource::Nothing:
      break;
  }
  return " ";
}

std::string zsh_option_specs(const std::vector<Option>& options, std::string_view indent) {
  std::string s;
  for (const auto& o : options) {
    std::string tail = "[" + zsh_escape(o.description) + "]";
    if (o.value) {
      tail += ":" + zsh_escape(o.value_name) + ":" + zsh_action(*o.value);
    }
    if (o.short_name.empty()) {
      s += std::string(indent) + sh_quote(o.long_name + tail) + " \\\n";
    } else {
      // Help and version end the command line: nothing is offered after them.
      s += std::string(indent) + "'(- *)'{" + o.short_name + "," + o.long_name + "}" + sh_quote(tail) + " \\\n";
    }
  }
  return s;
}

std::string zsh_script(const Model& m) {
  const std::string fn = "_" + m.program;
  std::string s;
  s += "#compdef " + m.program + "\n";
  s += "# zsh completion for " + m.program + ": put it on $fpath as " + fn + ", or run source <(" + m.program +
       " completions zsh) after compinit.\n\n";
  s += fn + "_commands() {\n";
  s += "    local -a commands\n";
  s += "    commands=(\n";
  for (const auto& c : m.commands) s += "        " + sh_quote(zsh_escape(c.name) + ":" + c.about) + "\n";
  s += "    )\n";
  s += "    _describe -t commands " + sh_quote(m.program + " command") + " commands \"$@\"\n";
  s += "}\n\n";
  s += fn + "() {\n";
  s += "    local curcontext=\"$curcontext\" state state_descr line ret=1\n";
  s += "    typeset -A opt_args\n";
  s += "    _arguments -C \\\n";
  s += zsh_option_specs(m.top_options, "        ");
  s += "        ':command:" + fn + "_commands' \\\n";
  s += "        '*::arg:->args' && ret=0\n";
  s += "    case $state in\n";
  s += "    (args)\n";
  s += "        curcontext=\"${curcontext%:*:*}:" + m.program + "-$words[1]:\"\n";
  s += "        case $words[1] in\n";
  for (const auto& c : m.commands) {
    s += "        (" + sh_quote(c.name) + ")\n";
    s += "            _arguments \\\n";
    s += zsh_option_specs(c.options, "                ");
    for (const auto& p : c.positionals) {
      s += "                " + sh_quote(":" + zsh_escape(p.name) + ":" + zsh_action(p.values)) + " \\\n";
    }
    s += "                && ret=0\n";
    s += "            ;;\n";
  }
  s += "        esac\n";
  s += "        ;;\n";
  s += "    esac\n";
  s += "    return ret\n";
  s += "}\n\n";
  s += "if [[ \"$funcstack[1]\" == " + sh_quote(fn) + " ]]; then\n";
  s += "    " + fn + " \"$@\"\n";
  s += "else\n";
  s += "    compdef " + fn + " " + m.program + "\n";
  s += "fi\n";
  return s;
}

// ---------------------------------------------------------------------------------------------
// fish

std::string fish_quote(std::string_view text) {
  return "'" + replace_all(replace_all(text, "\\", "\\\\"), "'", "\\'") + "'";
}

// A bare word when nothing in it is special to fish, else a quoted string.
std::string fish_word(std::string_view text) {
  const bool bare = !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' || ch == '.';
  });
  return bare ? std::string(text) : fish_quote(text);
}

std::string fish_script(const Model& m) {
  const std::string& p = m.program;
  const std::string using_fn = "__" + p + "_using";
  const std::string position_fn = "__" + p + "_position";
  std::string s;
  s += "# fish completion for " + p + ": source it, or save it as ~/.config/fish/completions/" + p + ".fish\n\n";
  s += "# True when the sub-command on the line is $name (\"\" for none yet). No top-level option "
       "takes a value.\n";
  s += "function " + using_fn + " --argument-names name\n";
  s += "    set -l words (commandline -opc)\n";
  s += "    set -e words[1]\n";
  s += "    for word in $words\n";
  s += "        if not string match -q -- '-*' $word\n";
  s += "            test \"$word\" = \"$name\"\n";
  s += "            return\n";
  s += "        end\n";
  s += "    end\n";
  s += "    test -z \"$name\"\n";
  s += "end\n\n";
  s += "# True when the sub-command is $name and $index positional arguments precede the cursor; "
       "the\n";
  s += "# further arguments are the options whose next word is their value.\n";
  s += "function " + position_fn + " --argument-names name index\n";
  s += "    set -l valued $argv\n";
  s += "    set -e valued[1..2]\n";
  s += "    set -l words (commandline -opc)\n";
  s += "    set -e words[1]\n";
  s += "    set -l seen 0\n";
  s += "    set -l count 0\n";
  s += "    set -l skip 0\n";
  s += "    for word in $words\n";
  s += "        if test $skip = 1\n";
  s += "            set skip 0\n";
  s += "        else if string match -q -- '-*' $word\n";
  s += "            if test $seen = 1; and contains -- $word $valued\n";
  s += "                set skip 1\n";
  s += "            end\n";
  s += "        else if test $seen = 0\n";
  s += "            test \"$word\" = \"$name\"; or return 1\n";
  s += "            set seen 1\n";
  s += "        else\n";
  s += "            set count (math $count + 1)\n";
  s += "        end\n";
  s += "    end\n";
  s += "    # After an option that takes a value, the word is that value, not a positional "
       "argument.\n";
  s += "    test $skip = 0; and test $seen = 1; and test $count = $index\n";
  s += "end\n\n";
  s += "complete -c " + p + " -e\n";
  s += "complete -c " + p + " -f\n";

  auto option_line = [&](const std::string& condition, const Option& o) {
    std::string line = "complete -c " + p + " -n " + fish_quote(condition);
    if (!o.short_name.empty()) line += " -s " + o.short_name.substr(1);
    line += " -l " + o.long_name.substr(2);
    if (o.value) {
      switch (o.value->source) {
        case ValueSource::Words:
          line += " -x -a " + fish_quote(join(o.value->words, " "));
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

  const std::string no_command = using_fn + " " + fish_word("");
  for (const auto& o : m.top_options) s += option_line(no_command, o);
  for (const auto& c : m.commands) {
    s += "complete -c " + p + " -n " + fish_quote(no_command) + " -a " + fish_quote(c.name) + " -d " +
         fish_quote(c.about) + "\n";
  }
  for (const auto& c : m.commands) {
    s += "\n";
    const std::string in_command = using_fn + " " + fish_word(c.name);
    for (const auto& o : c.options) s += option_line(in_command, o);
    std::string valued;
    for (const auto& v : valued_spellings(c.options)) valued += " " + fish_word(v);
    for (std::size_t i = 0; i < c.positionals.size(); ++i) {
      const auto& v = c.positionals[i].values;
      if (v.source == ValueSource::Nothing) continue;
      const std::string condition = position_fn + " " + fish_word(c.name) + " " + std::to_string(i) + valued;
      s += "complete -c " + p + " -n " + fish_quote(condition);
      if (v.source == ValueSource::Words) {
        s += " -a " + fish_quote(join(v.words, " ")) + " -d " + fish_quote(c.positionals[i].name) + "\n";
      } else {
        s += " -F\n";
      }
    }
  }
  return s;
}

// ---------------------------------------------------------------------------------------------
// elvish

std::string elvish_quote(std::string_view text) { return "'" + replace_all(text, "'", "''") + "'"; }

std::string elvish_values(const Values& v) {
  switch (v.source) {
    case ValueSource::Words: {
      std::vector<std::string> words;
      for (const auto& w : v.words) words.push_back(elvish_quote(w));
      return "[&kind=words &words=[" + join(words, " ") + "]]";
    }
    case ValueSource::Files:
      return "[&kind=files]";
    case ValueSource::Nothing:
      break;
  }
  return "[&kind=nothing]";
}

std::string elvish_options(const std::vector<Option>& options, std::string_view indent) {
  std::string s;
  for (const auto& o : options) {
    std::vector<std::string> names;
    if (!o.short_name.empty()) names.push_back(o.short_name);
    names.push_back(o.long_name);
    for (const auto& n : names) {
      s.append(indent).append("[&name=").append(elvish_quote(n));
      s.append(" &desc=").append(elvish_quote(o.description));
      if (o.value) s.append(" &values=").append(elvish_values(*o.value));
      s.append("]\n");
    }
  }
  return s;
}

std::string elvish_script(const Model& m) {
  std::string s;
  s += "# elvish completion for " + m.program + ": eval (" + m.program + " completions elvish | slurp) in rc.elv\n\n";
  s += "use str\n\n";
  s += "set edit:completion:arg-completer[" + m.program + "] = {|@words|\n";
  s += "    # Sub-commands and top-level options.\n";
  s += "    var top = [\n";
  for (const auto& o : m.top_options) {
    for (const auto& n : {o.short_name, o.long_name}) {
      if (!n.empty()) s += "        [&name=" + elvish_quote(n) + " &desc=" + elvish_quote(o.description) + "]\n";
    }
  }
  for (const auto& c : m.commands) {
    s += "        [&name=" + elvish_quote(c.name) + " &desc=" + elvish_quote(c.about) + "]\n";
  }
  s += "    ]\n";
  s += "    # Each sub-command's options (with &values when they take one) and positional "
       "arguments.\n";
  s += "    var commands = [\n";
  for (const auto& c : m.commands) {
    s += "        &" + elvish_quote(c.name) + "=[\n";
    s += "            &options=[\n";
    s += elvish_options(c.options, "                ");
    s += "            ]\n";
    s += "            &positionals=[";
    std::vector<std::string> ps;
    for (const auto& p : c.positionals) ps.push_back(elvish_values(p.values));
    s += join(ps, " ");
    s += "]\n";
    s += "        ]\n";
  }
  s += "    ]\n";
  s += "    fn candidates {|items|\n";
  s += "        for item $items {\n";
  s += "            edit:complex-candidate $item[name] &display=$item[name]'  '$item[desc]\n";
  s += "        }\n";
  s += "    }\n";
  s += "    fn offer {|values cur|\n";
  s += "        if (eq $values[kind] words) {\n";
  s += "            all $values[words]\n";
  s += "        } elif (eq $values[kind] files) {\n";
  s += "            edit:complete-filename $cur\n";
  s += "        }\n";
  s += "    }\n";
  s += "    fn complete {|@w|\n";
  s += "        var cur = $w[-1]\n";
  s += "        # The sub-command is the first word that is not an option: no top-level option "
       "takes a value.\n";
  s += "        var cmd = ''\n";
  s += "        var at = 0\n";
  s += "        var i = 1\n";
  s += "        while (< $i (- (count $w) 1)) {\n";
  s += "            if (not (str:has-prefix $w[$i] -)) {\n";
  s += "                set cmd = $w[$i]\n";
  s += "                set at = $i\n";
  s += "                break\n";
  s += "            }\n";
  s += "            set i = (+ $i 1)\n";
  s += "        }\n";
  s += "        if (eq $cmd '') {\n";
  s += "            candidates $top\n";
  s += "            return\n";
  s += "        }\n";
  s += "        if (not (has-key $commands $cmd)) {\n";
  s += "            return\n";
  s += "        }\n";
  s += "        var options = $commands[$cmd][options]\n";
  s += "        if (> (count $w) 2) {\n";
  s += "            var prev = $w[-2]\n";
  s += "            for o $options {\n";
  s += "                if (and (eq $o[name] $prev) (has-key $o values)) {\n";
  s += "                    offer $o[values] $cur\n";
  s += "                    return\n";
  s += "                }\n";
  s += "            }\n";
  s += "        }\n";
  s += "        if (str:has-prefix $cur -) {\n";
  s += "            candidates $options\n";
  s += "            return\n";
  s += "        }\n";
  s += "        # Count the positional arguments before the cursor, skipping the values of "
       "options.\n";
  s += "        var n = 0\n";
  s += "        var skip = $false\n";
  s += "        for word $w[(+ $at 1)..-1] {\n";
  s += "            if $skip {\n";
  s += "                set skip = $false\n";
  s += "            } elif (str:has-prefix $word -) {\n";
  s += "                for o $options {\n";
  s += "                    if (and (eq $o[name] $word) (has-key $o values)) {\n";
  s += "                        set skip = $true\n";
  s += "                    }\n";
  s += "                }\n";
  s += "            } else {\n";
  s += "                set n = (+ $n 1)\n";
  s += "            }\n";
  s += "        }\n";
  s += "        var positionals = $commands[$cmd][positionals]\n";
  s += "        if (< $n (count $positionals)) {\n";
  s += "            offer $positionals[$n] $cur\n";
  s += "        }\n";
  s += "    }\n";
  s += "    complete $@words\n";
  s += "}\n";
  return s;
}

// ---------------------------------------------------------------------------------------------
// PowerShell

// Single-quoted PowerShell strings end at any of the four single-quote characters; doubling
// escapes.
std::string ps_quote(std::string_view text) {
  std::string out = replace_all(text, "'", "''");
  for (std::string_view q : {"\u2018", "\u2019", "\u201a", "\u201b"}) {
    out = replace_all(out, q, std::string(q) + std::string(q));
  }
  return "'" + out + "'";
}

std::string ps_values(const Values& v) {
  switch (v.source) {
    case ValueSource::Words: {
      std::vector<std::string> words;
      for (const auto& w : v.words) words.push_back(ps_quote(w));
      return "@{ Kind = 'words'; Words = @(" + join(words, ", ") + ") }";
    }
    case ValueSource::Files:
      return "@{ Kind = 'files' }";
    case ValueSource::Nothing:
      break;
  }
  return "@{ Kind = 'nothing' }";
}

std::string ps_options(const std::vector<Option>& options, std::string_view indent) {
  std::string s;
  for (const auto& o : options) {
    std::vector<std::string> names;
    if (!o.short_name.empty()) names.push_back(o.short_name);
    names.push_back(o.long_name);
    for (const auto& n : names) {
      s.append(indent).append("@{ Name = ").append(ps_quote(n));
      s.append("; Description = ").append(ps_quote(o.description));
      s.append("; Arg = ").append(o.value ? ps_values(*o.value) : "$null").append(" }\n");
    }
  }
  return s;
}

std::string powershell_script(const Model& m) {
  std::string s;
  s += "# PowerShell completion for " + m.program + ": " + m.program +
       " completions powershell | Out-String | Invoke-Expression\n\n";
  s += "Register-ArgumentCompleter -Native -CommandName " + ps_quote(m.program) + " -ScriptBlock {\n";
  s += "    param($wordToComplete, $commandAst, $cursorPosition)\n\n";
  s += "    # Sub-commands and top-level options.\n";
  s += "    $top = @(\n";
  for (const auto& o : m.top_options) {
    for (const auto& n : {o.short_name, o.long_name}) {
      if (!n.empty()) {
        s += "        @{ Name = " + ps_quote(n) + "; Description = " + ps_quote(o.description) + " }\n";
      }
    }
  }
  for (const auto& c : m.commands) {
    s += "        @{ Name = " + ps_quote(c.name) + "; Description = " + ps_quote(c.about) + " }\n";
  }
  s += "    )\n";
  s += "    # Each sub-command's options (Arg is $null for a switch) and positional arguments. No "
       "key is named\n";
  s += "    # like a Hashtable property (Keys, Values, Count), where key and property would be "
       "confused.\n";
  s += "    $commands = @{\n";
  for (const auto& c : m.commands) {
    s += "        " + ps_quote(c.name) + " = @{\n";
    s += "            Options = @(\n";
    s += ps_options(c.options, "                ");
    s += "            )\n";
    s += "            Positionals = @(\n";
    for (const auto& p : c.positionals) s += "                " + ps_values(p.values) + "\n";
    s += "            )\n";
    s += "        }\n";
  }
  s += "    }\n\n";
  s += "    # The words before the one being completed.\n";
  s += "    $words = @($commandAst.CommandElements |\n";
  s += "        Where-Object { $_.Extent.StartOffset -lt $cursorPosition } |\n";
  s += "        ForEach-Object { $_.Extent.Text })\n";
  s += "    if ($wordToComplete -ne '' -and $words.Count -gt 1) {\n";
  s += "        $words = @($words | Select-Object -First ($words.Count - 1))\n";
  s += "    }\n\n";
  s += "    $results = "
       "[System.Collections.Generic.List[System.Management.Automation.CompletionResult]]::new()\n";
  s += "    $add = {\n";
  s += "        param($text, $type, $tip)\n";
  s += "        if ([string]::IsNullOrEmpty($tip)) { $tip = $text }\n";
  s += "        $results.Add([System.Management.Automation.CompletionResult]::new($text, $text, "
       "$type, $tip))\n";
  s += "    }\n";
  s += "    $offer = {\n";
  s += "        param($values)\n";
  s += "        # File names come from PowerShell's own fallback when nothing is offered.\n";
  s += "        if ($values.Kind -eq 'words') {\n";
  s += "            foreach ($w in $values.Words) { & $add $w 'ParameterValue' $w }\n";
  s += "        }\n";
  s += "    }\n\n";
  s += "    # The sub-command is the first word that is not an option: no top-level option takes a "
       "value.\n";
  s += "    $cmd = ''\n";
  s += "    $at = 0\n";
  s += "    for ($i = 1; $i -lt $words.Count; $i++) {\n";
  s += "        if (-not $words[$i].StartsWith('-')) {\n";
  s += "            $cmd = $words[$i]\n";
  s += "            $at = $i\n";
  s += "            break\n";
  s += "        }\n";
  s += "    }\n\n";
  s += "    if ($cmd -eq '') {\n";
  s += "        foreach ($item in $top) {\n";
  s += "            $type = if ($item.Name.StartsWith('-')) { 'ParameterName' } else { "
       "'ParameterValue' }\n";
  s += "            & $add $item.Name $type $item.Description\n";
  s += "        }\n";
  s += "    } elseif ($commands.ContainsKey($cmd)) {\n";
  s += "        $options = $commands[$cmd].Options\n";
  s += "        $prev = $words[$words.Count - 1]\n";
  s += "        $valued = @($options | Where-Object { $null -ne $_.Arg } | ForEach-Object { "
       "$_.Name })\n";
  s += "        $prevOption = $options | Where-Object { $_.Name -eq $prev -and $null -ne $_.Arg } "
       "|\n";
  s += "            Select-Object -First 1\n";
  s += "        if ($words.Count - 1 -gt $at -and $null -ne $prevOption) {\n";
  s += "            & $offer $prevOption.Arg\n";
  s += "        } elseif ($wordToComplete.StartsWith('-')) {\n";
  s += "            foreach ($o in $options) { & $add $o.Name 'ParameterName' $o.Description }\n";
  s += "        } else {\n";
  s += "            # Count the positional arguments before the cursor, skipping the values of "
       "options.\n";
  s += "            $n = 0\n";
  s += "            $skip = $false\n";
  s += "            for ($i = $at + 1; $i -lt $words.Count; $i++) {\n";
  s += "                if ($skip) { $skip = $false }\n";
  s += "                elseif ($words[$i].StartsWith('-')) { $skip = $valued -contains $words[$i] "
       "}\n";
  s += "                else { $n++ }\n";
  s += "            }\n";
  s += "            $positionals = @($commands[$cmd].Positionals)\n";
  s += "            if ($n -lt $positionals.Count) { & $offer $positionals[$n] }\n";
  s += "        }\n";
  s += "    }\n\n";
  s += "    $results | Where-Object { $_.CompletionText -like \"$wordToComplete*\" }\n";
  s += "}\n";
  return s;
}

}  // namespace

std::string completion_script(tree::Shell shell, const tree::ProgramDesc& program) {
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
  return {};
}

}  // namespace derevu::install
