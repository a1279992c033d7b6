#include "query/queries.hpp"

#include "backend/client.hpp"
#include "status/status.hpp"
#include "util/strings.hpp"

namespace derevu::query {

using protocol::Action;

namespace {

// A total counts only when it is a non-negative integer.
std::optional<unsigned long long> usable_total(const util::Json& value) {
  if (value.is_number_unsigned()) return value.get<unsigned long long>();
  if (value.is_number_integer() && value.get<long long>() >= 0)
    return static_cast<unsigned long long>(value.get<long long>());
  return std::nullopt;
}

// Sends one action and judges the answer; nothing is printed on failure.
std::expected<util::Json, std::string> ask(const std::optional<std::string>& api, const util::Json& body) {
  auto base = backend::resolve_backend(api);
  if (!base) return std::unexpected(base.error());
  auto answer = backend::post_action(*base, body, backend::Wording::CommandLine);
  if (!answer) return std::unexpected(answer.error());
  if (auto error = backend::answer_error(*answer)) return std::unexpected(*error);
  return answer;
}

// Sends one query action and prints its answer with the summary line.
std::expected<void, std::string> ask_query(const std::optional<std::string>& api, const protocol::Request& request) {
  if (request.refine.quantity == 0u) return std::unexpected("--qty must be 1 or more");
  auto answer = ask(api, protocol::request_body(request));
  if (!answer) return std::unexpected(answer.error());
  print_results(*answer);
  return {};
}

}  // namespace

std::string summary_line(const util::Json& answer, status::LineForm form) {
  std::size_t shown = 0;
  std::optional<unsigned long long> total;
  std::string label;
  if (answer.is_object()) {
    if (auto it = answer.find("components"); it != answer.end() && it->is_array()) shown = it->size();
    if (auto it = answer.find("count"); it != answer.end()) {
      total = usable_total(*it);
    } else if (auto t = answer.find("total"); t != answer.end()) {
      total = usable_total(*t);
    }
    auto q = answer.find("query");
    if (q == answer.end()) q = answer.find("category");
    // The label is the backend's text, on its way to a terminal line.
    if (q != answer.end() && q->is_string()) label = util::terminal_text(q->get_ref<const std::string&>());
  }
  std::string summary = std::to_string(shown) + " components";
  if (total) summary += " (showing " + std::to_string(shown) + ", total " + std::to_string(*total) + ")";
  return status::ok_tag(form) + summary + " (" + label + ")\n";
}

void print_results(const util::Json& answer) {
  status::write_stderr(summary_line(answer, status::line_form(status::stderr_is_terminal())));
  status::write_stdout(util::pretty_json(answer) + "\n");
}

std::expected<void, std::string> run_search(const SearchArgs& args) {
  return ask_query(args.api, {.action = Action::Search,
                              .keyword = args.keyword,
                              .limit = args.limit,
                              .in_stock_only = args.in_stock_only,
                              .refine = args.refine});
}

std::expected<void, std::string> run_category_search(const CategorySearchArgs& args) {
  return ask_query(args.api, {.action = Action::CategorySearch,
                              .keyword = args.keyword,
                              .category = args.category,
                              .limit = args.limit,
                              .in_stock_only = args.in_stock_only,
                              .refine = args.refine});
}

std::expected<void, std::string> run_list(const ListArgs& args) {
  return ask_query(args.api, {.action = Action::List,
                              .category = args.category,
                              .subcategory = args.subcategory,
                              .limit = args.limit,
                              .in_stock_only = args.in_stock_only,
                              .refine = args.refine});
}

std::expected<void, std::string> run_alternatives(const AlternativesArgs& args) {
  return ask_query(args.api, {.action = Action::Alternatives,
                              .part_number = args.part_number,
                              .limit = args.limit,
                              .in_stock_only = args.in_stock_only,
                              .refine = args.refine});
}

std::expected<void, std::string> run_categories(const CategoriesArgs& args) {
  auto answer = ask(args.api, protocol::request_body({.action = Action::Categories}));
  if (!answer) return std::unexpected(answer.error());
  status::write_stdout(util::pretty_json(*answer) + "\n");
  return {};
}

std::expected<void, std::string> run_health(const HealthArgs& args) {
  auto base = backend::resolve_backend(args.api);
  if (!base) return std::unexpected(base.error());
  auto answer = backend::get_health(*base, backend::Wording::CommandLine);
  if (!answer) return std::unexpected(answer.error());
  status::print_ok("backend " + *base + " reachable");
  status::write_stdout(util::pretty_json(*answer) + "\n");
  return {};
}

std::expected<void, std::string> run_part(const PartArgs& args) {
  return ask_query(args.api, {.action = Action::Part, .part_number = args.part_number});
}

}  // namespace derevu::query
