// What a refused command line is told: its mistakes in the order typed, with the nearest spelling.
#include "cli/mistakes.hpp"

#include <gtest/gtest.h>

#include "tree/command_tree.hpp"

namespace derevu::cli {
namespace {

using Lines = std::vector<std::string>;

TEST(UsageMistakes, SaysWhatWasWrongInTheOrderTyped) {
  struct Case {
    Lines args;
    Lines mistakes;
  } cases[] = {
      {{"serach", "LM317"}, {"unknown command 'serach'; did you mean 'search'?"}},
      {{"-v"}, {"unknown option '-v'; did you mean '-V'?"}},
      {{"--limit", "5", "search", "x"},
       {"'--limit' is an option of a command (search, category-search, list, alternatives): give it after the "
        "command's name"}},
      {{"search", "x", "--limt", "5"}, {"unknown option '--limt' for 'derevu search'; did you mean '--limit'?"}},
      {{"search", "x", "--limt=5"}, {"unknown option '--limt' for 'derevu search'; did you mean '--limit'?"}},
      {{"search", "x", "--in-stock"},
       {"unknown option '--in-stock' for 'derevu search'; did you mean '--in-stock-only'?"}},
      {{"search", "x", "--boards", "3"}, {"unknown option '--boards' for 'derevu search' (it is an option of bom)"}},
      {{"search", "x", "--version"},
       {"unknown option '--version' for 'derevu search': the version is asked before any command (derevu --version)"}},
      {{"search", "x", "--sort", "prce"},
       {"invalid value 'prce' for '--sort' (one of stock, price); did you mean 'price'?"}},
      {{"completions", "Bash"},
       {"invalid value 'Bash' for <SHELL> (one of bash, elvish, fish, powershell, zsh); did you mean 'bash'?"}},
      {{"search", "100nF", "0603"},
       {"unexpected argument '0603': 'derevu search' takes one <KEYWORD>; quote words that go together, as in "
        "derevu search \"100nF 0603\""}},
      {{"categories", "x"}, {"'derevu categories' takes no arguments, but got 'x'"}},
      // Two mistakes, in the order typed; the value after an unknown option is taken as its own.
      {{"search", "--limt", "5", "x", "--sortt", "price"},
       {"unknown option '--limt' for 'derevu search'; did you mean '--limit'?",
        "unknown option '--sortt' for 'derevu search'; did you mean '--sort'?"}},
      // An option's value is never read as an option or a command, and after "--" all is positional.
      {{"search", "--api", "-x", "y"}, {}},
      {{"search", "--", "--limt"}, {}},
      {{"search", "x", "--limit", "-1"}, {}},  // a number out of range is the parser's to say
      {{"help", "serch"}, {"unknown command 'serch'; did you mean 'search'?"}},
      {{"frobnicate"}, {"unknown command 'frobnicate'"}},
      {{"search"}, {}},  // a missing keyword is the parser's to say
  };
  for (const auto& c : cases) {
    std::string typed;
    for (const auto& a : c.args) typed += a + " ";
    SCOPED_TRACE(typed);
    EXPECT_EQ(usage_mistakes(c.args, tree::program_desc()), c.mistakes);
  }
}

TEST(ClosestSpelling, NearEnoughToBeWhatWasMeant) {
  const std::vector<std::string> known = {"search", "serve", "list", "categories", "category-search", "-V"};
  struct Case {
    const char* typed;
    std::optional<std::string> nearest;
  } cases[] = {
      {"serach", "search"},  // a swap is one edit
      {"SEARCH", "search"},  // case ignored first
      {"-v", "-V"},          // then counted
      {"lst", "list"},       // 1 edit for up to 3 letters
      {"categorys", "categories"},
      {"categ", std::nullopt},            // begins two spellings: no guess
      {"category-s", "category-search"},  // begins only one
      {"x", std::nullopt},                // too short to guess from
      {"bom", std::nullopt},              // nothing near
      {"sreve", "serve"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(closest_spelling(c.typed, known), c.nearest) << c.typed;
  }
}

}  // namespace
}  // namespace derevu::cli
