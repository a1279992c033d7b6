// The manual page follows the command tree: every command, option, value and variable of the tree
// (and of a tree with made-up additions) is on the page, in the sections a reader looks in, and no
// text of the tree can become a roff request. Its rendering by groff is checked by the test
// `man_page_renders`.
#include "install/man_page.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tree/command_tree.hpp"

namespace derevu {
namespace {

using install::Dashes;
using install::roff_escape;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of section `name` (from its .SH line to the next one).
std::string section(const std::string& page, const std::string& name) {
  const std::string heading = ".SH " + name + "\n";
  const auto start = page.find(heading);
  if (start == std::string::npos) return {};
  const auto end = page.find("\n.SH ", start + heading.size());
  return page.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

std::string code(const std::string& text) { return roff_escape(text, Dashes::Minus); }

// A tree with a new command, options of each kind (one required, one from the environment) and texts
// that roff would read as requests or escapes if they were not escaped.
tree::ProgramDesc tree_with_roff_traps() {
  tree::ProgramDesc tree = tree::program_desc();
  tree.commands.push_back(
      {"frob-nicate",
       ".so /etc/passwd \\fB\"quoted\"\u2014\n.rm TH",
       {{"target", "", "TARGET", "", std::nullopt, true, tree::ValueKind::Choice, {"alpha", "beta"}},
        {"widget", "--widget", "PATH", "", std::nullopt, true, tree::ValueKind::Text, {}},
        {"mode", "--mode", "MODE", "FROB_MODE", "'fast", false, tree::ValueKind::Text, {}},
        {"count", "--count", "N", "", "3", false, tree::ValueKind::U16, {}},
        {"loud", "--loud", "", "FROB_LOUD", std::nullopt, false, tree::ValueKind::Flag, {}},
        {"tag", "--tag", "TAG", "", std::nullopt, false, tree::ValueKind::Texts, {}}},
       "Notes that roff must not obey:\n'ti 4\n  .nr example line\n\nA second paragraph."});
  return tree;
}

TEST(ManPage, HasTheSectionsOfAManualPageInOrder) {
  const std::string page = install::man_page(tree::program_desc());
  EXPECT_EQ(page.find(".TH \"DEREVU\" 1 \"\" \"derevu " + std::string(DEREVU_VERSION) + "\" \"User Commands\"\n"),
            page.find("\n.TH ") + 1);
  std::size_t last = 0;
  for (const char* name :
       {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES"}) {
    SCOPED_TRACE(name);
    const auto at = page.find("\n.SH " + std::string(name) + "\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(at, last);
    last = at;
  }
  EXPECT_NE(section(page, "NAME").find("derevu \\- JLCPCB component search \\[u2014] CLI + Durozo webview app\n"),
            std::string::npos);
}

TEST(ManPage, EveryCommandOptionValueAndVariableOfTheTreeIsOnThePage) {
  for (const tree::ProgramDesc& tree : {tree::program_desc(), tree_with_roff_traps()}) {
    const std::string page = install::man_page(tree);
    const std::string synopsis = section(page, "SYNOPSIS");
    const std::string commands = section(page, "COMMANDS");
    const std::string environment = section(page, "ENVIRONMENT");
    std::set<std::string> variables;
    for (const auto& cmd : tree.commands) {
      SCOPED_TRACE(cmd.name);
      EXPECT_NE(synopsis.find(".SY \"" + code("derevu " + cmd.name) + "\"\n"), std::string::npos);
      EXPECT_NE(commands.find(".SS \"" + code(cmd.name) + "\"\n"), std::string::npos);
      for (const auto& arg : cmd.args) {
        SCOPED_TRACE(arg.id);
        const std::string name = code(arg.flag.empty() ? arg.value_name : arg.flag);
        // A required option and its value are two arguments of one .BI, the option's ending in a space.
        const bool bi = arg.required && !arg.flag.empty() && arg.kind != tree::ValueKind::Flag;
        EXPECT_NE(synopsis.find("\"" + name + (bi ? " \"" : "\"")), std::string::npos);
        EXPECT_NE(commands.find("\"" + name), std::string::npos);
        if (!arg.value_name.empty()) {
          EXPECT_NE(commands.find("\"" + code(arg.value_name) + "\""), std::string::npos);
        }
        for (const auto& choice : arg.choices) {
          EXPECT_NE(commands.find("\\fB" + code(choice) + "\\fR"), std::string::npos);
        }
        if (arg.default_text) {
          EXPECT_NE(commands.find("Default: \\fB" + code(*arg.default_text) + "\\fR."), std::string::npos);
        }
        if (!arg.env.empty()) variables.insert(arg.env);
      }
    }
    EXPECT_NE(synopsis.find(".SY \"derevu help\"\n"), std::string::npos);
    for (const auto& name : variables) {
      EXPECT_NE(environment.find(".B \"" + code(name) + "\"\n"), std::string::npos) << name;
    }
  }
}

// The synopsis and the entries of one command, to the letter: optional options in brackets (.OP),
// required ones bare, positional arguments last; each entry with its kind, default and variable.
TEST(ManPage, WritesACommandsSynopsisAndEntries) {
  const std::string page = install::man_page(tree_with_roff_traps());
  EXPECT_NE(page.find(".SY \"derevu frob\\-nicate\"\n"
                      ".BI \"\\-\\-widget \" \"PATH\"\n"
                      ".OP \"\\-\\-mode\" \"MODE\"\n"
                      ".OP \"\\-\\-count\" \"N\"\n"
                      ".OP \"\\-\\-loud\"\n"
                      ".OP \"\\-\\-tag\" \"TAG\"\n"
                      ".I \"TARGET\"\n"
                      ".YS\n"),
            std::string::npos);
  const std::vector<std::string> entries = {
      ".TP\n.I \"TARGET\"\nTarget.\nOne of \\fBalpha\\fR, \\fBbeta\\fR.\n",
      ".TP\n.BI \"\\-\\-widget \" \"PATH\"\nWidget.\nRequired.\n",
      ".TP\n.BI \"\\-\\-mode \" \"MODE\"\nMode.\nDefault: \\fB\\&'fast\\fR.\nWhen the option is not given: the value "
      "of \\fBFROB_MODE\\fR, if set.\n",
      ".TP\n.BI \"\\-\\-count \" \"N\"\nCount.\nA whole number from 0 to 65535.\nDefault: \\fB3\\fR.\n",
      ".TP\n.B \"\\-\\-loud\"\nLoud.\nWhen the option is not given, \\fBFROB_LOUD\\fR switches it: exactly "
      "\\fBtrue\\fR or \\fBfalse\\fR.\n",
      ".TP\n.BI \"\\-\\-tag \" \"TAG\"\nTag.\nMay be given more than once; every value counts.\n",
  };
  for (const auto& entry : entries) EXPECT_NE(page.find(entry), std::string::npos) << entry;
  EXPECT_NE(section(page, "ENVIRONMENT")
                .find(".B \"FROB_LOUD\"\nStands in for \\fB\\-\\-loud\\fR of \\fBfrob\\-nicate\\fR when that "
                      "option is not given; exactly \\fBtrue\\fR or \\fBfalse\\fR.\n"),
            std::string::npos);
}

// Every line that roff reads as a request is one the generator writes itself: a text of the tree
// never starts a line with "." or "'", however it begins or whatever line breaks it holds.
TEST(ManPage, NoTextOfTheTreeBecomesARequest) {
  const std::set<std::string> requests = {".TH", ".ad", ".nr", ".nh", ".SH", ".SS",  ".SY", ".YS",
                                          ".OP", ".B",  ".I",  ".BI", ".BR", ".RB",  ".RI", ".TP",
                                          ".PP", ".RS", ".RE", ".EX", ".EE", ".\\\""};
  const std::string page = install::man_page(tree_with_roff_traps());
  for (const auto& line : lines_of(page)) {
    if (line.starts_with("'")) ADD_FAILURE() << line;
    if (!line.starts_with(".")) continue;
    const std::string request = line.substr(0, line.find(' '));
    EXPECT_TRUE(requests.contains(request)) << line;
  }
  EXPECT_EQ(page.find(".so /etc"), page.find("\\&.so /etc") + 2);
}

TEST(ManPage, RoffEscape) {
  struct Case {
    std::string text;
    Dashes dashes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"plain words", Dashes::Hyphen, "plain words"},
      {"part-number", Dashes::Hyphen, "part-number"},
      {"--in-stock-only", Dashes::Minus, "\\-\\-in\\-stock\\-only"},
      {"C:\\parts\\fBbold", Dashes::Hyphen, "C:\\eparts\\efBbold"},
      {"say \"hi\"", Dashes::Hyphen, "say \\(dqhi\\(dq"},
      {".leading dot", Dashes::Hyphen, "\\&.leading dot"},
      {"'leading quote", Dashes::Hyphen, "\\&'leading quote"},
      {"mid.dle 'quote'", Dashes::Hyphen, "mid.dle 'quote'"},
      {"two\nlines\tand tab", Dashes::Hyphen, "two lines and tab"},
      {"bell\a and del\x7f", Dashes::Hyphen, "bell and del"},
      {"em \u2014 dash, \u00b5, \U0001F600", Dashes::Hyphen, "em \\[u2014] dash, \\[u00B5], \\[u1F600]"},
      {"broken \xff byte", Dashes::Hyphen, "broken \\[uFFFD] byte"},
      {"", Dashes::Minus, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(roff_escape(c.text, c.dashes), c.expected);
  }
}

}  // namespace
}  // namespace derevu
