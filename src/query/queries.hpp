#pragma once
// The one-shot query commands: one request to the backend, the answer as pretty JSON on standard
// output, at most one status line for people.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "protocol/request.hpp"
#include "status/status.hpp"
#include "status/table.hpp"
#include "util/json.hpp"

namespace derevu::query {

// The options of each query command, filled by the command line (the defaults are the command
// tree's). `api` is the backend base URL; absent or empty means the local default, probed first.
// `refine` is what narrows, prices and orders an answer (`--basic`, `--qty N`, `--sort`), each sent
// only when given; a quantity of 0 is refused with "--qty must be 1 or more". `output` is how the
// parts are printed: the answer as JSON (as the backend gave it), or a table for people.

enum class Output { Json, Table };

struct SearchArgs {
  std::string keyword;
  std::uint32_t limit{};
  bool in_stock_only{};
  protocol::Refine refine;
  Output output = Output::Json;
  std::optional<std::string> api;
};

struct CategorySearchArgs {
  std::string keyword;
  std::string category;
  std::uint32_t limit{};
  bool in_stock_only{};
  protocol::Refine refine;
  Output output = Output::Json;
  std::optional<std::string> api;
};

struct ListArgs {
  std::string category;
  std::optional<std::string> subcategory;
  std::uint32_t limit{};
  bool in_stock_only{};
  protocol::Refine refine;
  Output output = Output::Json;
  std::optional<std::string> api;
};

struct AlternativesArgs {
  std::string part_number;
  std::uint32_t limit{};
  bool in_stock_only{};
  protocol::Refine refine;  ///< `sort` is not taken: alternatives come Basic and Preferred first, then by stock
  Output output = Output::Json;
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
  Output output = Output::Json;
  std::optional<std::string> api;
};

/// The summary line of `search`, `category-search`, `list`, `part` and `alternatives` (with its
/// newline), in terminal form or plain form. Pure: reads the shown count, the total and the label of
/// `answer`; the label is the backend's text, so it goes through `util::terminal_text` in both
/// forms. Beyond the written form, for members only the local backend sends: a total it stopped
/// counting at (`count_is_lower_bound` true) is written grouped with a plus ("total 10,000+"), and a
/// price order over a cut set (`sort_is_partial` true) is said inside the parentheses.
std::string summary_line(const util::Json& answer, status::LineForm form);

/// The warning for an answer from a sample catalogue (its `catalogue` member: {"sample": true,
/// "parts": N}), which names the full catalogue's command; nothing for any other answer. Pure.
std::optional<std::string> sample_notice(const util::Json& answer);

/// The parts of `answer` (its `components`) as a table for people: JLCPCB part number, MPN,
/// package, library type, stock, unit price (the price at `quantity` from each record's `order`
/// when a quantity was asked) and description, fitted to `width` (`status::format_table`). Records
/// that lack a member show an empty cell; no components give the empty text. Pure.
std::string parts_table(const util::Json& answer, std::optional<std::uint64_t> quantity,
                        std::optional<std::size_t> width, status::TableStyle style);

/// Writes the summary line to standard error, then the answer to standard output (pretty JSON, or
/// the table of its parts fitted to standard output), then the sample's warning when it has one.
void print_results(const util::Json& answer, Output output = Output::Json,
                   std::optional<std::uint64_t> quantity = std::nullopt);

// Each command picks the backend (`backend::resolve_backend`), sends one request and prints the
// answer; on failure it prints nothing and returns the error text for the entry point to print.

/// Action "search" with `keyword`, `limit`, `inStockOnly`; summary line and answer.
std::expected<void, std::string> run_search(const SearchArgs& args);
/// Action "category_search" with `keyword`, `category`, `limit`, `inStockOnly`; like `search`.
std::expected<void, std::string> run_category_search(const CategorySearchArgs& args);
/// Action "list" with `category`, `limit`, `inStockOnly` and `subcategory` when given; like `search`.
std::expected<void, std::string> run_list(const ListArgs& args);
/// Action "categories"; only the answer, no status line (but the sample's warning).
std::expected<void, std::string> run_categories(const CategoriesArgs& args);
/// The health document: the `OK:` line "backend {base} reachable" on standard output, then the answer
/// (and the sample's warning when its `catalogue` says it is the sample).
std::expected<void, std::string> run_health(const HealthArgs& args);
/// Full detail of one part (action "part" with `partNumber`), printed like `search`.
std::expected<void, std::string> run_part(const PartArgs& args);
/// Parts that can replace one part (action "alternatives" with `partNumber`, `limit`, `inStockOnly`
/// and the refinements given), printed like `search`.
std::expected<void, std::string> run_alternatives(const AlternativesArgs& args);

}  // namespace derevu::query
