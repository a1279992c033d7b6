// The completion scripts follow the command tree: every command, option and enumerated value of the
// tree (and of a tree with made-up additions) shows up in the script of every shell.
#include "install/completions.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tree/command_tree.hpp"

namespace derevu {
namespace {

struct ShellCase {
  tree::Shell shell;
  const char* name;
  // fish spells long options as "-l name", the others as "--name".
  bool bare_long_options;
};

const ShellCase shell_cases[] = {
    {tree::Shell::Bash, "bash", false}, {tree::Shell::Elvish, "elvish", false},
    {tree::Shell::Fish, "fish", true},  {tree::Shell::Powershell, "powershell", false},
    {tree::Shell::Zsh, "zsh", false},
};

// The words of a script: runs of letters, digits, "_" and "-", so "search" is not found inside
// "category-search".
std::set<std::string> words_of(const std::string& script) {
  std::set<std::string> words;
  std::string word;
  for (char ch : script) {
    if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-') {
      word.push_back(ch);
    } else if (!word.empty()) {
      words.insert(word);
      word.clear();
    }
  }
  if (!word.empty()) words.insert(word);
  return words;
}

std::string option_word(const ShellCase& shell, const std::string& flag) {
  if (shell.bare_long_options && flag.starts_with("--")) return flag.substr(2);
  if (shell.bare_long_options && flag.starts_with("-")) return flag.substr(1);
  return flag;
}

// Checks that `script` names everything `tree` holds.
void expect_covers(const ShellCase& shell, const std::string& script, const tree::ProgramDesc& tree) {
  const std::set<std::string> words = words_of(script);
  auto expect_word = [&](const std::string& word, const std::string& what) {
    EXPECT_TRUE(words.contains(word)) << shell.name << " script lacks " << what << " \"" << word << "\"";
  };
  expect_word(tree.name, "the program name");
  expect_word("help", "the help sub-command");
  for (const char* flag : {"-h", "--help", "-V", "--version"}) expect_word(option_word(shell, flag), "option");
  for (const auto& cmd : tree.commands) {
    expect_word(cmd.name, "sub-command");
    for (const auto& arg : cmd.args) {
      if (!arg.flag.empty()) expect_word(option_word(shell, arg.flag), cmd.name + " option");
      for (const auto& choice : arg.choices) expect_word(choice, cmd.name + " " + arg.id + " value");
    }
  }
}

TEST(CompletionScript, CoversTheWholeCommandTreeInEveryShell) {
  for (const auto& shell : shell_cases) {
    SCOPED_TRACE(shell.name);
    expect_covers(shell, install::completion_script(shell.shell, tree::program_desc()), tree::program_desc());
  }
}

TEST(CompletionScript, ShellNamesAreCompletedForTheCompletionsCommand) {
  for (const auto& shell : shell_cases) {
    SCOPED_TRACE(shell.name);
    const auto words = words_of(install::completion_script(shell.shell, tree::program_desc()));
    for (const char* name : {"bash", "elvish", "fish", "powershell", "zsh"}) EXPECT_TRUE(words.contains(name)) << name;
  }
}

// A tree with a new command, a new option of each value kind and an about text with quotes: the
// scripts pick them up without any change to the generator.
tree::ProgramDesc extended_tree() {
  tree::ProgramDesc tree = tree::program_desc();
  tree.commands.push_back(
      {"frobnicate",
       "Don't \"frob\" [it]: 50% off",
       {{"target", "", "TARGET", "", std::nullopt, true, tree::ValueKind::Choice, {"alpha", "beta"}},
        {"widget", "--widget", "PATH", "", std::nullopt, false, tree::ValueKind::Text, {}},
        {"mode", "--mode", "MODE", "", "fast", false, tree::ValueKind::Choice, {"fast", "slow"}},
        {"loud", "--loud", "", "FROB_LOUD", std::nullopt, false, tree::ValueKind::Flag, {}}},
       ""});
  tree.commands.front().args.push_back(
      {"sort_by", "--sort-by", "FIELD", "", std::nullopt, false, tree::ValueKind::Choice, {"stock", "price"}});
  return tree;
}

TEST(CompletionScript, FollowsAdditionsToTheTree) {
  const tree::ProgramDesc tree = extended_tree();
  for (const auto& shell : shell_cases) {
    SCOPED_TRACE(shell.name);
    expect_covers(shell, install::completion_script(shell.shell, tree), tree);
  }
}

TEST(CompletionScript, QuotesAboutTextsForEachShell) {
  // Each shell's own escape for the apostrophe in "Don't".
  const std::vector<std::pair<tree::Shell, std::string>> cases = {
      {tree::Shell::Bash, ""},  // bash shows no descriptions
      {tree::Shell::Zsh, "Don'\\''t"}, {tree::Shell::Fish, "Don\\'t"},
      {tree::Shell::Elvish, "Don''t"}, {tree::Shell::Powershell, "Don''t"},
  };
  for (const auto& [shell, escaped] : cases) {
    const std::string script = install::completion_script(shell, extended_tree());
    if (shell == tree::Shell::Bash) {
      EXPECT_EQ(script.find("Don't"), std::string::npos);
      continue;
    }
    SCOPED_TRACE(escaped);
    EXPECT_NE(script.find(escaped), std::string::npos);
  }
}

// The PowerShell script cannot be run here; check that its brackets pair up outside strings and
// comments, which is where a generator fault would first show.
std::string powershell_bracket_fault(const std::string& script) {
  std::vector<char> open;
  for (std::size_t i = 0; i < script.size(); ++i) {
    const char ch = script[i];
    if (ch == '#') {
      while (i < script.size() && script[i] != '\n') ++i;
    } else if (ch == '\'') {
      for (++i; i < script.size(); ++i) {
        if (script[i] == '\'' && i + 1 < script.size() && script[i + 1] == '\'') {
          ++i;
        } else if (script[i] == '\'') {
          break;
        }
      }
      if (i == script.size()) return "unterminated single-quoted string";
    } else if (ch == '"') {
      for (++i; i < script.size() && script[i] != '"'; ++i) {
        if (script[i] == '`') ++i;
      }
      if (i == script.size()) return "unterminated double-quoted string";
    } else if (ch == '(' || ch == '{' || ch == '[') {
      open.push_back(ch);
    } else if (ch == ')' || ch == '}' || ch == ']') {
      const char want = ch == ')' ? '(' : ch == '}' ? '{' : '[';
      if (open.empty() || open.back() != want) return std::string("unmatched ") + ch + " at byte " + std::to_string(i);
      open.pop_back();
    }
  }
  if (!open.empty()) return std::string("unclosed ") + open.back();
  return {};
}

TEST(CompletionScript, PowershellScriptIsWellFormed) {
  for (const tree::ProgramDesc& desc : {tree::program_desc(), extended_tree()}) {
    const std::string script = install::completion_script(tree::Shell::Powershell, desc);
    EXPECT_EQ(powershell_bracket_fault(script), "");
    EXPECT_NE(script.find("Register-ArgumentCompleter -Native -CommandName 'derevu' -ScriptBlock {"),
              std::string::npos);
    EXPECT_NE(script.find("param($wordToComplete, $commandAst, $cursorPosition)"), std::string::npos);
    for (const auto& cmd : desc.commands) {
      EXPECT_NE(script.find("'" + cmd.name + "' = @{"), std::string::npos) << cmd.name;
    }
  }
}

TEST(CompletionScript, UsesTheProgramNameOfTheTree) {
  tree::ProgramDesc tree = tree::program_desc();
  tree.name = "other";
  const std::vector<std::pair<tree::Shell, std::string>> registrations = {
      {tree::Shell::Bash, "complete -F _other other\n"},
      {tree::Shell::Zsh, "#compdef other\n"},
      {tree::Shell::Fish, "complete -c other -f\n"},
      {tree::Shell::Elvish, "set edit:completion:arg-completer[other] = "},
      {tree::Shell::Powershell, "-CommandName 'other'"},
  };
  for (const auto& [shell, registration] : registrations) {
    SCOPED_TRACE(registration);
    const std::string script = install::completion_script(shell, tree);
    EXPECT_NE(script.find(registration), std::string::npos);
    EXPECT_EQ(words_of(script).count("derevu"), 0u);
  }
}

}  // namespace
}  // namespace derevu
