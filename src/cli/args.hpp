#pragma once
// The parsed options of each sub-command: plain value records handed to the command that owns them.
#include <cstdint>
#include <optional>
#include <string>

namespace derevu {

struct SearchArgs {
  std::string keyword;
  std::uint32_t limit = 10;
  bool in_stock_only = false;
  std::optional<std::string> api;
};

struct CategorySearchArgs {
  std::string keyword;
  std::string category;
  std::uint32_t limit = 10;
  bool in_stock_only = false;
  std::optional<std::string> api;
};

struct ListArgs {
  std::string category;
  std::optional<std::string> subcategory;
  std::uint32_t limit = 10;
  bool in_stock_only = false;
  std::optional<std::string> api;
};

struct CategoriesArgs {
  std::optional<std::string> api;
};

struct HealthArgs {
  std::optional<std::string> api;
};

struct AppArgs {
  std::uint16_t port = 8892;
  std::optional<std::string> api;
  std::string tab_name = "JLCPCB Search";
  bool no_tab = false;
  bool dev = false;
  /// Address to listen on; loopback unless the user asks for more.
  std::string host = "127.0.0.1";
};

enum class Shell { Bash, Elvish, Fish, Powershell, Zsh };

struct Completions {
  Shell shell = Shell::Bash;
};

struct ServeArgs {
  std::uint16_t port = 8774;
  std::string host = "127.0.0.1";
  /// Catalogue file; absent means the imported one, else the embedded sample.
  std::optional<std::string> catalogue;
};

struct PartArgs {
  std::string part_number;
  std::optional<std::string> api;
};

struct ImportArgs {
  std::string source;
  /// Catalogue file to build; absent means the user's default catalogue path.
  std::optional<std::string> catalogue;
};

struct BomArgs {
  std::string file;
  std::uint32_t boards = 1;
  /// Choose only Basic and Preferred parts for lines matched by value and package.
  bool basic = false;
  std::optional<std::string> api;
};

struct McpArgs {
  std::optional<std::string> api;
};

}  // namespace derevu
