#pragma once
// The one-shot query commands: one request to the backend, the answer as pretty JSON on standard
// output, at most one status line for people.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "protocol/request.hpp"
#include "status/status.hpp"
#include "util/json.hpp"

namespace derevu::query {

// The options of each query command, filled by the command line (the defaults are the command
// tree's). `api` is the backend base URL; absent or empty means the local default, probed first.
// `refine` is what narrows, prices and orders an answer (`--basic`, `--qty N`, `--sort`), each sent
// only when given; a quantity of 0 is refused with "--qty must be 1 or more".

struct SearchArgs {
  std::string keyword;
  std::uint32_t limit{};
  bool in_stock_only{};
  protocol::Refine refine;
  std::optional<std::string> api;
};

struct CategorySearchArgs {
  std::string keyword;
  std::string category;
  std::uint32_t limit{};
  bool in_stock_only{};
  protocol::Refine refine;
  std::optional<std::string> api;
};

struct ListArgs {
  std::string category;
  std::optional<std::string> subcategory;
  std::uint32_t limit{};
  bool in_stock_only{};
  protocol::Refine refine;
  std::optional<std::string> api;
};

struct AlternativesArgs {
  std::string part_number;
  std::uint32_t limit{};
  bool in_stock_only{};
  protocol::Refine refine;  ///< `sort` is not taken: alternatives come Basic and Preferred first, then by stock
  std::optional<std::string> api;
};

struct CategoriesArgs {
  std::optional<std::string> api;
};

struct HealthArgs {
  std::optional<std::string> api;
};

struct PartArgs {
  std::string part_number;
  std::optional<std::string> api;
};

/// The summary line of `search`, `category-search`, `list` and `part` (with its newline), in
/// terminal form or plain form. Pure: reads the shown count, the total and the label of `answer`;
/// the label is the backend's text, so it goes through `util::terminal_text` in both forms.
std::string summary_line(const util::Json& answer, status::LineForm form);

/// Writes the summary line to standard error, then the answer in pretty form to standard output.
void print_results(const util::Json& answer);

// Each command picks the backend (`backend::resolve_backend`), sends one request and prints the
// answer; on failure it prints nothing and returns the error text for the entry point to print.

/// Action "search" with `keyword`, `limit`, `inStockOnly`; summary line and answer.
std::expected<void, std::string> run_search(const SearchArgs& args);
/// Action "category_search" with `keyword`, `category`, `limit`, `inStockOnly`; like `search`.
std::expected<void, std::string> run_category_search(const CategorySearchArgs& args);
/// Action "list" with `category`, `limit`, `inStockOnly` and `subcategory` when given; like `search`.
std::expected<void, std::string> run_list(const ListArgs& args);
/// Action "categories"; only the answer, no status line.
std::expected<void, std::string> run_categories(const CategoriesArgs& args);
/// The health document: the `OK:` line "backend {base} reachable" on standard output, then the answer.
std::expected<void, std::string> run_health(const HealthArgs& args);
/// Full detail of one part (action "part" with `partNumber`), printed like `search`.
std::expected<void, std::string> run_part(const PartArgs& args);
/// Parts that can replace one part (action "alternatives" with `partNumber`, `limit`, `inStockOnly`
/// and the refinements given), printed like `search`.
std::expected<void, std::string> run_alternatives(const AlternativesArgs& args);

}  // namespace derevu::query
