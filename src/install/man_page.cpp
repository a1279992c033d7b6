/*
 * Builds the roff text of a section-1 manual page from a tree::ProgramDesc, as one string in a
 * fixed order: header requests, NAME, SYNOPSIS, DESCRIPTION, OPTIONS, COMMANDS, EXIT STATUS,
 * ENVIRONMENT, FILES and EXAMPLES. The per-command parts come from the tree: synopsis writes each
 * command's synopsis, and command_section writes its entries through arg_body and notes_roff.
 * environment gathers the variables of the tree's arguments and adds the ones the program reads
 * itself. Every text taken from the tree passes through roff_escape first, through code() for what
 * is typed or prose() for running text, and only then is it wrapped in font escapes or quoted as a
 * macro argument. The fixed sections are raw literals that are already roff.
 */
#include "install/man_page.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "install/install.hpp"
#include "util/strings.hpp"

namespace derevu::install {

namespace {

using tree::ArgDesc;
using tree::CommandDesc;
using tree::ValueKind;

// What is typed (commands, options, values): dashes are minus signs, so a copied line works.
std::string code(std::string_view text) { return roff_escape(text, Dashes::Minus); }
// Running text: dashes stay hyphens, so words may break at them.
std::string prose(std::string_view text) { return roff_escape(text, Dashes::Hyphen); }

// \fB switches to bold and \fR back to roman. The text is escaped with minus dashes, so a bold
// option name copies as typed; for example "--qty" gives \fB\-\-qty\fR.
std::string bold(std::string_view text) { return "\\fB" + code(text) + "\\fR"; }
std::string italic(std::string_view text) { return "\\fI" + code(text) + "\\fR"; }

// A macro argument: quoted, so that spaces stay inside it (escaping turned any quote into \(dq).
std::string quoted(const std::string& roff) { return "\"" + roff + "\""; }

// About texts are written without a full stop; the page's paragraphs end with one.
std::string sentence(std::string_view text) {
  // Adds a full stop unless the escaped text already ends in ".", "!" or "?". Empty text stays
  // empty, so no lone "." is written. For example, "search the catalogue" becomes "search the
  // catalogue.".
  std::string out = prose(text);
  if (!out.empty() && out.back() != '.' && out.back() != '!' && out.back() != '?') out += '.';
  return out;
}

std::string capitalised(std::string text) {
  // Changes only an ASCII first byte. A text that starts with an escape, such as the \& that
  // roff_escape puts before a leading ".", or with a non-ASCII byte, is returned unchanged.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

std::string upper_ascii(std::string text) {
  for (char& ch : text) {
    // Only a to z change; bytes of multi-byte UTF-8 characters are at or above 0x80 and are left
    // as they are. This feeds the .TH title.
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return text;
}

// What the arguments without a help line of their own stand for, as a phrase; an argument with
// neither is read as words ("tab_name" as "tab name"). The help line of every other argument is its
// description here too, so the page and the help say the same.
const std::map<std::string_view, std::string_view>& arg_meanings() {
  namespace id = tree::arg_id;
  // Built on the first call and kept as a function-local static for the rest of the run. Its keys
  // are looked up by ArgDesc::id.
  static const std::map<std::string_view, std::string_view> meanings = {
      {id::keyword, "words, a manufacturer part number or a JLCPCB part number to search for (see COMPARISONS)"},
      {id::category, "the category, as categories lists it"},
      {id::subcategory, "a subcategory of the category, to list only that one"},
      {id::limit, "the most parts to answer with; the local backend answers with 100 at most, whatever is asked"},
      {id::in_stock_only, "only parts that are in stock"},
      {id::api, "the base URL of the catalogue backend (see BACKEND)"},
      {id::port, "the TCP port to listen on"},
      {id::tab_name, "the title of the workspace tab"},
      {id::no_tab, "serve the page without opening a workspace tab"},
      {id::dev, "developer mode: the channel through which an agent runs script in the page"},
      {id::shell, "the shell to write the script for"},
  };
  // Callers get a reference to the static, so no copy is made per lookup.
  return meanings;
}

// The order is fixed: the argument's own help line, then this table, then the id with underscores
// read as spaces. For example, an id "max_rows" that is in neither becomes "max rows".
std::string meaning_of(const ArgDesc& arg) {
  if (!arg.help.empty()) return prose(arg.help);
  const auto& meanings = arg_meanings();
  if (auto it = meanings.find(arg.id); it != meanings.end()) return prose(it->second);
  return prose(util::replace_all(arg.id, "_", " "));
}

// The body of an argument's entry, one sentence a line: what it is, its values, whether it is
// needed, its default and its environment fallback, each as the tree says.
std::string arg_body(const ArgDesc& arg) {
  // The first line is the meaning, capitalised, with a full stop. The lines after it follow in a
  // fixed order: values, Required, Default, environment.
  std::vector<std::string> lines = {capitalised(meaning_of(arg)) + "."};
  switch (arg.kind) {
    case ValueKind::U16:
      lines.push_back("A whole number from 0 to 65535.");
      break;
    case ValueKind::U32:
      // Without arg.range the bounds are the full uint32_t range, 0 to 4294967295. A range of {1,
      // 1000} gives "A whole number from 1 to 1000.".
      lines.push_back("A whole number from " + std::to_string(arg.range ? arg.range->min : 0) + " to " +
                      std::to_string(arg.range ? arg.range->max : 4294967295u) + ".");
      break;
    case ValueKind::Choice: {
      std::vector<std::string> choices;
      // Each choice is bold and escaped as typed. Choices "a" and "b" give "One of \fBa\fR,
      // \fBb\fR.".
      for (const auto& c : arg.choices) choices.push_back(bold(c));
      lines.push_back("One of " + util::join(choices, ", ") + ".");
      break;
    }
    case ValueKind::Texts:
      lines.push_back("May be given more than once; every value counts.");
      break;
    case ValueKind::Text:
    // Text and Flag say nothing about their values: free text has no range, and a flag has no
    // value.
    case ValueKind::Flag:
      break;
  }
  // Only options get "Required.". A positional argument (empty flag) already shows in the synopsis
  // without brackets.
  if (arg.required && !arg.flag.empty()) lines.push_back("Required.");
  if (arg.default_text) lines.push_back("Default: " + bold(*arg.default_text) + ".");
  if (!arg.env.empty()) {
    // A flag's variable is described as taking only the exact words true or false. Any other kind
    // takes the variable's value as it is, when it is set.
    if (arg.kind == ValueKind::Flag) {
      lines.push_back("When the option is not given, " + bold(arg.env) + " switches it: exactly " + bold("true") +
                      " or " + bold("false") + ".");
    } else {
      lines.push_back("When the option is not given: the value of " + bold(arg.env) + ", if set.");
    }
  }
  // One sentence per roff input line; roff fills them into one paragraph.
  return util::join(lines, "\n");
}

// One command's synopsis: its options in the order of the tree (optional ones in brackets), then
// its positional arguments.
std::string synopsis(const std::string& program, const CommandDesc& cmd) {
  // .SY begins a synopsis block with the program and command name as one quoted argument, so the
  // space between them stays.
  std::string s = ".SY " + quoted(code(program + " " + cmd.name)) + "\n";
  for (const auto& arg : cmd.args) {
    // Positional arguments are skipped here and written after every option by the loop below.
    if (arg.flag.empty()) continue;
    const bool takes_value = arg.kind != ValueKind::Flag;
    if (arg.required) {
      // .BI alternates bold and italic with no space between its arguments. The trailing space
      // inside the first quoted argument therefore keeps the flag apart from its value name.
      s += takes_value ? ".BI " + quoted(code(arg.flag) + " ") + " " + quoted(code(arg.value_name)) + "\n"
                       : ".B " + quoted(code(arg.flag)) + "\n";
    } else {
      // .OP prints an optional option in brackets, with its value name when it takes one.
      s += ".OP " + quoted(code(arg.flag));
      if (takes_value) s += " " + quoted(code(arg.value_name));
      s += "\n";
    }
  }
  for (const auto& arg : cmd.args) {
    // Positional arguments are in italic and never in brackets, whatever arg.required says.
    if (arg.flag.empty()) s += ".I " + quoted(code(arg.value_name)) + "\n";
  }
  return s + ".YS\n";
}

// A command's notes as roff: paragraphs apart, the lines indented in the help (examples, syntax)
// as example blocks, the others as running text. The backend paragraph is left out: BACKEND says it.
std::string notes_roff(std::string_view notes) {
  // Paragraphs are split at each "\n\n"; within a paragraph, lines are split at single newlines.
  std::string s;
  std::size_t at = 0;
  while (at < notes.size()) {
    std::size_t end = notes.find("\n\n", at);
    if (end == std::string_view::npos) end = notes.size();
    const std::string_view paragraph = notes.substr(at, end - at);
    // After the last paragraph, at goes past notes.size() and the loop ends.
    at = end + 2;
    // Empty paragraphs, left by three or more newlines in a row, are skipped as well as the
    // backend paragraph, so no bare .PP is written.
    if (paragraph == tree::backend_note || paragraph.empty()) continue;
    s += ".PP\n";
    bool in_example = false;
    std::size_t from = 0;
    // The test uses <= so that the last line, which has no newline after it, is written too; from
    // then becomes size + 1 and the loop stops.
    while (from <= paragraph.size()) {
      std::size_t eol = paragraph.find('\n', from);
      if (eol == std::string_view::npos) eol = paragraph.size();
      const std::string_view line = paragraph.substr(from, eol - from);
      from = eol + 1;
      // A line that starts with two spaces is an example line and is written without them. An
      // example block opens at the first such line and closes at the first line that is not one.
      // For example, "Use:\n  derevu x\nThen" gives text, .RS 4/.EX, "derevu x", .EE/.RE, text.
      const bool example = line.starts_with("  ");
      if (example && !in_example) s += ".RS 4\n.EX\n";
      if (!example && in_example) s += ".EE\n.RE\n";
      in_example = example;
      // Dashes as minus signs: a note names options and commands, which a reader copies.
      s += code(example ? line.substr(2) : line) + "\n";
    }
    // Closes a block that runs to the end of the paragraph, so the next .PP does not fall inside
    // .EX.
    if (in_example) s += ".EE\n.RE\n";
  }
  return s;
}

std::string command_section(const CommandDesc& cmd) {
  // .SS makes the command name a subsection; the about text follows as a sentence.
  std::string s = ".SS " + quoted(code(cmd.name)) + "\n" + sentence(cmd.about) + "\n";
  // Positional arguments first, as the synopsis ends with them and a reader looks for them first.
  for (const bool positional : {true, false}) {
    for (const auto& arg : cmd.args) {
      // flag.empty() is true exactly for positional arguments, so each pass keeps one kind.
      if (arg.flag.empty() != positional) continue;
      s += ".TP\n";
      if (positional) {
        s += ".I " + quoted(code(arg.value_name)) + "\n";
      } else if (arg.kind == ValueKind::Flag) {
        s += ".B " + quoted(code(arg.flag)) + "\n";
      } else {
        s += ".BI " + quoted(code(arg.flag) + " ") + " " + quoted(code(arg.value_name)) + "\n";
      }
      s += arg_body(arg) + "\n";
    }
  }
  // Notes come after all argument entries.
  return s + notes_roff(cmd.notes);
}

// The name is the sort key and the bold .TP heading; the body is already roff and is written as it
// is.
struct EnvEntry {
  std::string name;
  std::string body;  // roff
};

// The variables of the tree, each with the options it stands in for, and those the program reads
// itself; sorted by name.
std::vector<EnvEntry> environment(const tree::ProgramDesc& program) {
  struct Use {
    std::string option;
    std::vector<std::string> commands;
    bool flag = false;
  };
  // Keyed by variable name, so each variable gets one entry listing every command that uses it,
  // and the entries come out in name order.
  std::map<std::string, Use> uses;
  for (const auto& cmd : program.commands) {
    for (const auto& arg : cmd.args) {
      if (arg.env.empty()) continue;
      auto& use = uses[arg.env];
      // The option name and kind come from the last argument seen with this variable. The entry
      // assumes that a variable stands for the same option in each command that uses it.
      use.option = arg.flag;
      use.flag = arg.kind == ValueKind::Flag;
      // Commands are listed in tree order, each in bold.
      use.commands.push_back(bold(cmd.name));
    }
  }
  std::vector<EnvEntry> out;
  for (const auto& [name, use] : uses) {
    std::string body = "Stands in for " + bold(use.option) + " of " + util::join(use.commands, ", ") +
                       " when that option is not given";
    body += use.flag ? "; exactly " + bold("true") + " or " + bold("false") + "." : ".";
    out.push_back({name, body});
  }
  // Variables the program reads itself are added after the tree's variables. Their names are plain
  // ASCII and are escaped at output like the others.
  out.push_back({"HOME", bold("install") + " writes below it (see FILES); the user's catalogue is below it unless " +
                             bold("XDG_DATA_HOME") + " is set."});
  out.push_back({"XDG_DATA_HOME", "When an absolute path, the user's catalogue is " +
                                      italic("$XDG_DATA_HOME/derevu/catalogue.db") + "."});
  out.push_back({"XDG_CACHE_HOME", "When an absolute path, " + bold("update") + " downloads into " +
                                       italic("$XDG_CACHE_HOME/derevu") + "."});
  out.push_back({"XDG_DATA_DIRS", "Where " + bold("install") +
                                      " looks for the bash completion installed with the program, as " +
                                      "bash-completion does (default " + italic("/usr/local/share:/usr/share") + ")."});
  out.push_back({"NO_COLOR", "When set and not empty, the tables of " + bold("--table") +
                                 " are written without styling. The status lines keep their colour on a terminal."});
  out.push_back({"COLUMNS", "The width a table written to a pipe or a file is fitted to; on a terminal, the " +
                                std::string("terminal's own width counts.")});
  out.push_back({"VSCODE_PROXY_URI", "When set, " + bold("app") + " gives the page's address as this template with " +
                                         bold("{{port}}") + " replaced by its port."});
  // Sorting by the name projection merges the fixed entries with the tree's, so the whole
  // ENVIRONMENT section is in name order.
  std::ranges::sort(out, {}, &EnvEntry::name);
  return out;
}

// Already in roff: dashes are written as \- and quotes as escapes by hand, since this text does
// not pass through roff_escape. It opens with a line break that fixed() removes.
constexpr std::string_view description = R"roff(
.SH DESCRIPTION
.B derevu
searches the JLCPCB electronic-parts catalogue.
The query commands send one request to a catalogue backend and print its JSON answer on standard
output, pretty-printed for
.BR jq (1),
with one status line for people on standard error.
.B bom
checks a whole bill of materials in one call,
.B mcp
answers the same questions to AI agents over the Model Context Protocol,
.B app
serves a search page, and
.B serve
and
.B import
run a catalogue backend of your own on this machine.
.PP
Status lines start with
.BR OK: ,
.B WARN:
or
.BR ERROR: ,
in colour when the stream is a terminal.
Results for programs go to standard output and never carry colour.
.SS BACKEND
The query commands,
.BR bom ,
.B mcp
and
.B app
take
.BI \-\-api " URL"
or the environment variable
.BR JLCPCB_API ;
the option wins and an empty value counts as unset.
Without either, the query commands ask the local default
.I http://127.0.0.1:8774
(for at most 2 seconds) and use it when anything answers there.
.BR "derevu serve" ,
which answers from a SQLite catalogue and its word index, is one such backend: the user's catalogue (see
FILES) once
.B update
or
.B import
has built one, and until then a sample of 293 parts built into the program.
Answers from the sample say so: the query commands then print one
.B WARN:
line on standard error that names the sample and
.BR "derevu update" ,
which downloads the full catalogue.
.SS OUTPUT
The query commands print the backend's JSON answer, pretty-printed, on standard output.
With
.BR \-\-table ,
they print an aligned table for people instead: JLCPCB part number, manufacturer part number,
package, library type, stock, unit price (with
.BR \-\-qty ,
the unit price at that quantity) and as much of the description as fits the terminal's width.
Written to a pipe or a file, the table keeps its whole descriptions unless
.B COLUMNS
gives a width.
The summary line on standard error counts the parts shown and the total; a total the backend
stopped counting at (its
.BR count_is_lower_bound )
is written with a plus, as in
.BR "total 10,000+" ,
and a price order over a cut set of the matches (its
.BR sort_is_partial )
is said.
.SS COMPARISONS
A search keyword may hold comparisons on the parts' parameters, which the local backend reads as
filters: an operator
.RB ( >= ,
.BR <= ,
.BR > ,
.BR < ,
.BR = )
and a value with its unit, or a range of two values joined by
.B ..
(both ends included).
The unit says which parameter is meant; a name before the operator picks another.
.PP
.RS 4
.EX
derevu search "100nF 0603 >=25V"          rated voltage at least 25 V
derevu search "10k 0603 <=1%"             tolerance at most 1 %
derevu search "4.7uF..22uF 0805"          capacitance from 4.7 to 22 uF
derevu search "mosfet vds>=30V"           a named parameter
derevu search "dielectric=X7R 100nF"      a word parameter, compared by =
.EE
.RE
)roff";

// Fixed roff for the exit codes. It has no text from the tree, so nothing in it is escaped at run
// time.
constexpr std::string_view exit_status = R"roff(
.SH EXIT STATUS
.TP
.B 0
Success; also after help and version.
.TP
.B 1
The command failed: one
.B ERROR:
line on standard error says why.
.B bom
also ends with 1 when any line of the BOM is not
.BR ok ,
after printing its report.
.TP
.B 2
Usage error: an unknown command or option, a missing argument or a value that is not valid;
also no arguments at all (the help is then printed on standard error).
The message says what was wrong in the order it was typed, and names the nearest command,
option or value when one is near.
.TP
.B 130
Interrupted by ctrl-c (SIGINT):
.B update
and
.B import
stop, clean up after themselves (the catalogue stays as it was) and then end as killed by the
signal; every other command ends at once.
SIGTERM and SIGHUP give 143 and 129.
)roff";

// Fixed example commands in roff, with \- and \(aq written by hand so copied lines keep real minus
// signs and quotes.
constexpr std::string_view examples = R"roff(
.SH EXAMPLES
Start the local backend on its sample catalogue, then search it (each of these finds parts in the
sample):
.PP
.RS 4
.EX
derevu serve &
derevu search LM317 \-\-limit 5
derevu search "100nF 0603 >=25V" \-\-table
derevu search "10k 0603 <=1%" \-\-basic \-\-qty 500 \-\-sort price \-\-table
derevu search LDO \-\-in\-stock\-only | jq \(aq.components[].mpn\(aq
derevu part C8734
.EE
.RE
.PP
Fetch the full catalogue (about 625 MB); a running
.B serve
switches to it by itself:
.PP
.RS 4
.EX
derevu update
.EE
.RE
.PP
Check a BOM for ten boards, and build the catalogue from a dump of your own:
.PP
.RS 4
.EX
derevu bom board.csv \-\-boards 10
derevu import cache.sqlite3
.EE
.RE
.PP
Register the MCP server with an agent host, and load the zsh completions by hand:
.PP
.RS 4
.EX
claude mcp add derevu \-\- derevu mcp
source <(derevu completions zsh)
.EE
.RE
)roff";

std::string files_section() {
  // Each entry is a .TP with the path in italic, escaped as typed, and the body as given. Bodies
  // are built from bold() and italic() pieces, so they are roff already.
  auto entry = [](const std::string& path, const std::string& body) {
    return ".TP\n.I " + quoted(code(path)) + "\n" + body + "\n";
  };
  std::string s = ".SH FILES\n";
  s += entry("~/.local/share/derevu/catalogue.db", "The user's catalogue, which " + bold("import") + " builds and " +
                                                       bold("serve") + " answers from, unless " + bold("--catalogue") +
                                                       " names another.");
  s += entry("~/.local/share/derevu/catalogue.db.words-<build>",
             "The catalogue's word index, which " + bold("import") + " writes beside it and " + bold("serve") +
                 " maps; the catalogue names its build, and the two are replaced together.");
  s += entry("~/.local/share/derevu/catalogue.db.update.json",
             "What the last " + bold("update") + " read (the volumes' sizes and validators, the source) and the time " +
                 "the catalogue it wrote was built, so the next one can tell an unchanged dump; beside any " +
                 bold("--catalogue") + " as " + italic("<catalogue>.update.json") + ".");
  s +=
      entry("~/.cache/derevu/", "Where " + bold("update") + " downloads and unpacks the dump, in a folder of its " +
                                    "own that goes afterwards, unless " + bold("XDG_CACHE_HOME") + " is set; with " +
                                    bold("--keep-download") + " the volumes stay in " + italic("dump/") + " below it.");
  // The home_path constants are relative to the home directory, so "~/" is put before each of them
  // for display.
  s += entry("~/" + std::string(home_path::usage_skill),
             "The usage skill document, written by " + bold("install") + ".");
  s += entry("~/" + std::string(home_path::build_skill),
             "The build skill document, written by " + bold("install") + ".");
  s += entry("~/" + std::string(home_path::bash_completion),
             "The bash completion script, written by " + bold("install") + ".");
  s += entry("~/.bashrc", bold("install") +
                              " appends a line that loads the completions, once; not when bash-completion finds the "
                              "completion installed with the program.");
  s += entry("/usr/share/doc/derevu/", "The skill documents, the licences and the changelog, from the package; " +
                                           bold("cmake --install") + " puts them in " + italic("share/doc/derevu") +
                                           " under its prefix.");
  return s;
}

// Drops the line break that follows a raw literal's opening.
std::string_view fixed(std::string_view form) { return form.starts_with('\n') ? form.substr(1) : form; }

}  // namespace

// A leading "." or "'" would make roff read the line as a request, so \& (a zero-width character)
// is put first. This only matters at the start of a line, which is where macro bodies and notes
// lines begin.
std::string roff_escape(std::string_view text, Dashes dashes) {
  std::string out;
  if (text.starts_with('.') || text.starts_with('\'')) out += "\\&";
  // i moves forward inside each branch: by one byte for ASCII, and by the decoded length for
  // UTF-8.
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if (ch < 0x80) {
      if (ch == '\\') {
        out += "\\e";
      } else if (ch == '"') {
        out += "\\(dq";
      } else if (ch == '-' && dashes == Dashes::Minus) {
        out += "\\-";
      } else if (ch == '\n' || ch == '\t') {
        // Newline and tab become a space so the text stays on one input line, where nothing after
        // it can be read as a request.
        out += ' ';  // one line per text: a line break could start a request
      } else if (ch < 0x20 || ch == 0x7f) {
        // other control characters have no place on a page
      } else {
        out.push_back(static_cast<char>(ch));
      }
      ++i;
      continue;
    }
    // Non-ASCII bytes are decoded as UTF-8 starting at i. A length of 0 marks an invalid sequence:
    // it becomes U+FFFD, and i moves one byte so the loop always advances.
    const util::Utf8Char c = util::decode_utf8(text, i);
    const char32_t code_point = c.length == 0 ? U'\uFFFD' : c.code_point;
    char name[16];
    // %04X pads to four hex digits and grows beyond them when needed. For example, é (C3 A9) gives
    // \[u00E9] and U+1F600 gives \[u1F600]; both fit the 16-byte buffer.
    std::snprintf(name, sizeof name, "\\[u%04X]", static_cast<unsigned>(code_point));
    out += name;
    i += c.length == 0 ? 1 : c.length;
  }
  return out;
}

std::string man_page(const tree::ProgramDesc& program) {
  const std::string& name = program.name;
  std::string s;
  // A roff comment line (.\"), which is not rendered.
  s += ".\\\" The manual page of " + name + ", written at build time from its command tree; edit the tree.\n";
  // The .TH fields are title, section, date, source and manual. The date is left empty so that the
  // same tree always gives the same bytes.
  s += ".TH " + quoted(code(upper_ascii(name))) + " 1 \"\" " + quoted(code(name + " " + program.version)) +
       " \"User Commands\"\n";
  // Left-aligned and unhyphenated: the page is full of names, paths and options that must not break.
  // HY too, since the synopsis and example macros restore hyphenation from it when they end.
  s += ".ad l\n.nr HY 0\n.nh\n";

  // " \- " separates the name from its about text, as man(7) NAME lines do.
  s += ".SH NAME\n" + code(name) + " \\- " + prose(program.about) + "\n";

  s += ".SH SYNOPSIS\n";
  // The top-level synopsis is written as roff by hand. It shows only -h/--help and -V/--version,
  // which are not in any command's arguments.
  s += ".SY " + quoted(code(name)) + "\n.RB [ \\-h | \\-\\-help ]\n.RB [ \\-V | \\-\\-version ]\n.YS\n";
  for (const auto& cmd : program.commands) s += synopsis(name, cmd);
  // The help command is not among program.commands, so its synopsis and its section below are
  // written from tree::help_name.
  s += ".SY " + quoted(code(name + " " + std::string(tree::help_name))) + "\n.RI [ COMMAND ]\n.YS\n";

  // fixed() removes the literal's leading newline, which would otherwise be an empty input line.
  s += fixed(description);

  s += ".SH OPTIONS\n";
  s += ".TP\n.BR \\-h \", \" \\-\\-help\n";
  s += "Print the help and exit; after a command, that command's help.\n";
  s += ".TP\n.BR \\-V \", \" \\-\\-version\n";
  s += "Print the name and version and exit (before any command only).\n";

  s += ".SH COMMANDS\n";
  for (const auto& cmd : program.commands) s += command_section(cmd);
  // The help command's section is written by hand from tree::help_name and tree::help_about, with
  // its one positional argument COMMAND.
  s += ".SS " + quoted(code(tree::help_name)) + "\n" + sentence(tree::help_about) + "\n";
  s += ".TP\n.I COMMAND\nThe command whose help to print.\n";

  s += fixed(exit_status);

  s += ".SH ENVIRONMENT\n";
  // environment() returns the entries sorted by name; each becomes a .TP with the name in bold.
  for (const auto& e : environment(program)) s += ".TP\n.B " + quoted(code(e.name)) + "\n" + e.body + "\n";

  s += files_section();
  s += fixed(examples);
  return s;
}

}  // namespace derevu::install
