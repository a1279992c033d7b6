#pragma once
// The one-shot query commands: one request to the backend, the answer as pretty JSON on standard
// output, at most one status line for people.
#include <expected>
#include <string>

#include "cli/args.hpp"
#include "util/json.hpp"

namespace derevu::cli {

/// The summary line of `search`, `category-search`, `list` and `part` (with its newline), in
/// terminal form or plain form. Pure: reads the shown count, the total and the label of `answer`.
std::string summary_line(const Json& answer, bool terminal);

/// Writes the summary line to standard error, then the answer in pretty form to standard output.
void print_results(const Json& answer);

std::expected<void, std::string> run_search(const SearchArgs& args);
std::expected<void, std::string> run_category_search(const CategorySearchArgs& args);
std::expected<void, std::string> run_list(const ListArgs& args);
std::expected<void, std::string> run_categories(const CategoriesArgs& args);
std::expected<void, std::string> run_health(const HealthArgs& args);
/// Full detail of one part (action "part" with `partNumber`), printed like `search`.
std::expected<void, std::string> run_part(const PartArgs& args);

}  // namespace derevu::cli
