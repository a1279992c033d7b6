#pragma once
// The command tree as data: every sub-command, its arguments, their defaults and environment
// fallbacks, described once. The argument parser (`cli`) and the completion-script generator
// (`install`) both read it, so a new command or option shows up in the help, the parser and all
// five completion scripts without further edits. A leaf: it includes nothing of ours.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace derevu::tree {

/// The names of the sub-commands, shared by the tree and the dispatch table of `cli`.
namespace command_name {
inline constexpr std::string_view search = "search";
inline constexpr std::string_view category_search = "category-search";
inline constexpr std::string_view list = "list";
inline constexpr std::string_view categories = "categories";
inline constexpr std::string_view health = "health";
inline constexpr std::string_view app = "app";
inline constexpr std::string_view install = "install";
inline constexpr std::string_view completions = "completions";
inline constexpr std::string_view serve = "serve";
inline constexpr std::string_view part = "part";
inline constexpr std::string_view import = "import";
inline constexpr std::string_view alternatives = "alternatives";
inline constexpr std::string_view bom = "bom";
inline constexpr std::string_view mcp = "mcp";
inline constexpr std::string_view update = "update";
}  // namespace command_name

/// The ids of the arguments, shared by the tree and the converters of `cli` that read them.
namespace arg_id {
inline constexpr std::string_view keyword = "keyword";
inline constexpr std::string_view category = "category";
inline constexpr std::string_view subcategory = "subcategory";
inline constexpr std::string_view limit = "limit";
inline constexpr std::string_view in_stock_only = "in_stock_only";
inline constexpr std::string_view api = "api";
inline constexpr std::string_view port = "port";
inline constexpr std::string_view tab_name = "tab_name";
inline constexpr std::string_view no_tab = "no_tab";
inline constexpr std::string_view dev = "dev";
inline constexpr std::string_view host = "host";
inline constexpr std::string_view allowed_host = "allowed_host";
inline constexpr std::string_view shell = "shell";
inline constexpr std::string_view catalogue = "catalogue";
inline constexpr std::string_view part_number = "part_number";
inline constexpr std::string_view source = "source";
inline constexpr std::string_view basic = "basic";
inline constexpr std::string_view qty = "qty";
inline constexpr std::string_view sort = "sort";
inline constexpr std::string_view file = "file";
inline constexpr std::string_view boards = "boards";
inline constexpr std::string_view from = "from";
inline constexpr std::string_view force = "force";
inline constexpr std::string_view keep_download = "keep_download";
inline constexpr std::string_view assembly = "assembly";
inline constexpr std::string_view format = "format";
inline constexpr std::string_view optimize = "optimize";
inline constexpr std::string_view table = "table";
}  // namespace arg_id

/// The most pieces `--qty` prices (the backend protocol's cap on a quantity).
inline constexpr std::uint64_t max_qty = 1'000'000'000;

/// Where the public JLCPCB catalogue dump is published (`cache.zip` and its volumes): the default
/// of `update --from`.
inline constexpr std::string_view default_dump_url = "https://yaqwsx.github.io/jlcparts/data/";

enum class Shell { Bash, Elvish, Fish, Powershell, Zsh };

struct ShellName {
  Shell shell;
  std::string_view name;
};

/// Every shell `completions` writes a script for, by the name the user gives it (exact,
/// case-sensitive), in the order the help lists them.
inline constexpr std::array<ShellName, 5> shells = {{{Shell::Bash, "bash"},
                                                     {Shell::Elvish, "elvish"},
                                                     {Shell::Fish, "fish"},
                                                     {Shell::Powershell, "powershell"},
                                                     {Shell::Zsh, "zsh"}}};

/// The shell of `shells` named `name`, or nothing.
std::optional<Shell> shell_named(std::string_view name);

/// What an argument takes: one text, a number, nothing (a flag), one of `choices`, or a text that may
/// be given more than once (`Texts`, every value kept in order).
enum class ValueKind { Text, U16, U32, Flag, Choice, Texts };

/// The numbers a U16 or U32 argument accepts when fewer than its kind holds.
struct Range {
  std::uint64_t min = 0;
  std::uint64_t max = 0;
};

struct ArgDesc {
  // Written as a brace list of the first eight members, as the tree's rows are; `help` and `range`
  // are set where an argument has them.
  ArgDesc(std::string id_, std::string flag_, std::string value_name_, std::string env_,
          std::optional<std::string> default_text_, bool required_, ValueKind kind_, std::vector<std::string> choices_)
      : id(std::move(id_)),
        flag(std::move(flag_)),
        value_name(std::move(value_name_)),
        env(std::move(env_)),
        default_text(std::move(default_text_)),
        required(required_),
        kind(kind_),
        choices(std::move(choices_)) {}

  std::string id;                           ///< one of `arg_id`, e.g. "in_stock_only"
  std::string flag;                         ///< long option such as "--limit"; empty for a positional argument
  std::string value_name;                   ///< e.g. "LIMIT"; empty for flags
  std::string env;                          ///< environment fallback variable, or empty
  std::optional<std::string> default_text;  ///< the one place a default is written, as the help shows it
  bool required = false;
  ValueKind kind = ValueKind::Text;
  std::vector<std::string> choices;  ///< accepted values of a Choice
  /// What it is for, one line, as the help, the completion scripts and the manual page show it.
  /// Empty for the arguments whose help is fixed as none (the first eight commands' own).
  std::string help;
  std::optional<Range> range;  ///< narrower than the kind's numbers
};

struct CommandDesc {
  std::string name;
  std::string about;
  std::vector<ArgDesc> args;
  /// Shown after the options in the command's help and as its own paragraphs in the manual page:
  /// the syntax of what it takes and an example. Lines of plain text; may be empty.
  std::string notes;
};

struct ProgramDesc {
  std::string name;
  std::string version;
  std::string about;
  std::vector<CommandDesc> commands;
  /// Shown after the commands in the top-level help: first steps and examples. Plain text.
  std::string notes;
};

/// The name and about text of the parser's own `help` sub-command, which is not part of the tree but
/// is completed like one of its commands.
inline constexpr std::string_view help_name = "help";
inline constexpr std::string_view help_about = "Print this message or the help of the given subcommand(s)";

/// The paragraph of the query commands' notes that says where their answers come from (the manual
/// page says it once, in a section of its own).
extern const std::string_view backend_note;

/// The whole tree of `derevu`, sub-commands in the order they are listed in the help.
const ProgramDesc& program_desc();

}  // namespace derevu::tree
