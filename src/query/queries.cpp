/*
 * Runs the one-shot query commands against the backend and prints what it answers. Each `run_`
 * function fills a `protocol::Request` from its arguments. Query actions go through `ask_query`,
 * which refuses a zero quantity, and then through `ask`, which resolves the backend, posts the
 * body and turns an error answer into the returned text. `print_results` writes the summary line
 * to standard error, then the JSON or a table to standard output, then the sample warning. The
 * cell helpers read records loosely: a missing or ill-typed member gives an empty cell, not a
 * failure.
 */
#include "query/queries.hpp"

#include "backend/client.hpp"
#include "status/status.hpp"
#include "util/strings.hpp"

namespace derevu::query {

using protocol::Action;

namespace {

// A total counts only when it is a non-negative integer.
std::optional<unsigned long long> usable_total(const util::Json& value) {
  // Unsigned is checked first, and a signed value counts only from 0, so -1, 2.5 or "12" give
  // nothing.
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
  // A reply that arrived but carries an error is still a failure, with the backend's text as the
  // error.
  if (auto error = backend::answer_error(*answer)) return std::unexpected(*error);
  return answer;
}

// Sends one query action and prints its answer with the summary line.
std::expected<void, std::string> ask_query(const std::optional<std::string>& api, const protocol::Request& request,
                                           Output output) {
  // Compares the optional with 0, which is true only when a quantity was given and is 0; an absent
  // quantity passes and is not sent.
  if (request.refine.quantity == 0u) return std::unexpected("--qty must be 1 or more");
  auto answer = ask(api, protocol::request_body(request));
  if (!answer) return std::unexpected(answer.error());
  // The quantity is passed on so the table prices each part from its `order` rather than from its
  // own unit price.
  print_results(*answer, output, request.refine.quantity);
  return {};
}

// The member `name` of `object` when it is `true`.
bool is_true(const util::Json& object, std::string_view name) {
  auto it = object.find(name);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// A member shown in a cell: a text as it is, a number in its shortest form, else nothing.
std::string cell(const util::Json& record, std::string_view name) {
  if (!record.is_object()) return {};
  auto it = record.find(name);
  if (it == record.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return util::compact_json(*it);
  return {};
}

std::string stock_cell(const util::Json& record) {
  if (!record.is_object()) return {};
  auto it = record.find("stock");
  if (it != record.end()) {
    // A usable count is grouped, so 1234567 shows as "1,234,567"; any other stock, such as a text
    // or a negative number, shows as `cell` writes it.
    if (auto n = usable_total(*it)) return util::group_thousands(*n);
  }
  return cell(record, "stock");
}

// The library types in few letters, so the description keeps its room.
std::string library_type_cell(const util::Json& record) {
  const std::string type = cell(record, "library_type");
  if (type == "Preferred") return "Pref";
  if (type == "Extended") return "Ext";
  return type;
}

std::string price_cell(const util::Json& record, std::optional<std::uint64_t> quantity) {
  // Without a quantity the record's own unit price shows. With one, only the order's price counts,
  // and a record that is not an object gives an empty cell rather than "-".
  if (!quantity) return cell(record, "unit_price");
  if (!record.is_object()) return {};
  auto order = record.find("order");
  // A part the backend could not price at that quantity.
  if (order == record.end() || !order->is_object()) return "-";
  return cell(*order, "unit_price");
}

}  // namespace

std::string summary_line(const util::Json& answer, status::LineForm form) {
  std::size_t shown = 0;
  std::optional<unsigned long long> total;
  std::string label;
  if (answer.is_object()) {
    if (auto it = answer.find("components"); it != answer.end() && it->is_array()) shown = it->size();
    // `count` wins over `total` whenever it is present, even when it is not usable; `total` is
    // read only when `count` is missing.
    if (auto it = answer.find("count"); it != answer.end()) {
      total = usable_total(*it);
    } else if (auto t = answer.find("total"); t != answer.end()) {
      total = usable_total(*t);
    }
    auto q = answer.find("query");
    // The label is `query`, else `category`; when neither is a string the label is empty and the
    // line still ends in " ()".
    if (q == answer.end()) q = answer.find("category");
    // The label is the backend's text, on its way to a terminal line.
    if (q != answer.end() && q->is_string()) label = util::terminal_text(q->get_ref<const std::string&>());
  }
  const bool lower_bound = answer.is_object() && is_true(answer, "count_is_lower_bound");
  const bool partial = answer.is_object() && is_true(answer, "sort_is_partial");
  std::vector<std::string> details;
  if (total) {
    // Only a lower bound is grouped: 10000 with the flag shows "10,000+", and without it "10000".
    const std::string total_text = lower_bound ? util::group_thousands(*total) + "+" : std::to_string(*total);
    details.push_back("showing " + std::to_string(shown) + ", total " + total_text);
  }
  // Made in place: g++ 12 at -O3 took the move of a temporary string into the vector for a read past
  // its short buffer (-Wstringop-overread).
  if (partial) details.emplace_back(std::string_view("sorted by price among the best-stocked matches only"));
  // For 3 shown components out of a total of 120 for "resistor", the line reads "3 components
  // (showing 3, total 120) (resistor)" after the tag. With no total and no partial sort, the first
  // parentheses are left out.
  std::string summary = std::to_string(shown) + " components";
  if (!details.empty()) summary += " (" + util::join(details, "; ") + ")";
  return status::ok_tag(form) + summary + " (" + label + ")\n";
}

std::optional<std::string> sample_notice(const util::Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto catalogue = answer.find("catalogue");
  // Only a boolean true `sample` counts; a missing, false or non-boolean one gives no notice.
  if (catalogue == answer.end() || !catalogue->is_object() || !is_true(*catalogue, "sample")) return std::nullopt;
  std::string size = "a sample";
  if (auto parts = catalogue->find("parts"); parts != catalogue->end()) {
    // With a usable part count the text names it, so 12000 gives "the 12,000-part sample";
    // otherwise it says "a sample".
    if (auto n = usable_total(*parts)) size = "the " + util::group_thousands(*n) + "-part sample";
  }
  return "these results come from " + size +
         " catalogue built into derevu, not the full JLCPCB catalogue: 'derevu update' downloads it "
         "(about 625 MB), and 'derevu serve' then answers from it";
}

std::string parts_table(const util::Json& answer, std::optional<std::uint64_t> quantity,
                        std::optional<std::size_t> width, status::TableStyle style) {
  if (!answer.is_object()) return {};
  auto components = answer.find("components");
  // An answer with no parts gives the empty text, so nothing is printed, not even the header row.
  if (components == answer.end() || !components->is_array() || components->empty()) return {};
  using status::Align;
  // The price header carries the asked quantity, so a quantity of 100 gives "Price@100", matching
  // the prices `price_cell` takes from each `order`.
  const std::vector<status::Column> columns = {
      {"JLCPCB", Align::Left, 0},       {"MPN", Align::Left, 12},
      {"Package", Align::Left, 8},      {"Type", Align::Left, 0},
      {"Stock", Align::Right, 0},       {quantity ? "Price@" + std::to_string(*quantity) : "Price", Align::Right, 0},
      {"Description", Align::Left, 16},
  };
  std::vector<std::vector<std::string>> rows;
  // Each row's cells follow the column order above; a record that is not an object gives a row of
  // empty cells.
  for (const auto& record : *components) {
    rows.push_back({cell(record, "mouser_pn"), cell(record, "mpn"), cell(record, "package"), library_type_cell(record),
                    stock_cell(record), price_cell(record, quantity), cell(record, "description")});
  }
  return status::format_table(columns, rows, width, style);
}

void print_results(const util::Json& answer, Output output, std::optional<std::uint64_t> quantity) {
  // The summary form follows whether standard error is a terminal, whatever standard output is.
  status::write_stderr(summary_line(answer, status::line_form(status::stderr_is_terminal())));
  if (output == Output::Table) {
    status::write_stdout(parts_table(answer, quantity, status::stdout_width(), status::stdout_table_style()));
  } else {
    status::write_stdout(util::pretty_json(answer) + "\n");
  }
  if (auto notice = sample_notice(answer)) status::print_warn(*notice);
}

std::expected<void, std::string> run_search(const SearchArgs& args) {
  // `limit` and `in_stock_only` are plain values in the arguments, so both are always sent; only
  // the refinements stay optional.
  return ask_query(args.api,
                   {.action = Action::Search,
                    .keyword = args.keyword,
                    .limit = args.limit,
                    .in_stock_only = args.in_stock_only,
                    .refine = args.refine},
                   args.output);
}

std::expected<void, std::string> run_category_search(const CategorySearchArgs& args) {
  return ask_query(args.api,
                   {.action = Action::CategorySearch,
                    .keyword = args.keyword,
                    .category = args.category,
                    .limit = args.limit,
                    .in_stock_only = args.in_stock_only,
                    .refine = args.refine},
                   args.output);
}

std::expected<void, std::string> run_list(const ListArgs& args) {
  return ask_query(args.api,
                   {.action = Action::List,
                    .category = args.category,
                    .subcategory = args.subcategory,
                    .limit = args.limit,
                    .in_stock_only = args.in_stock_only,
                    .refine = args.refine},
                   args.output);
}

std::expected<void, std::string> run_alternatives(const AlternativesArgs& args) {
  return ask_query(args.api,
                   {.action = Action::Alternatives,
                    .part_number = args.part_number,
                    .limit = args.limit,
                    .in_stock_only = args.in_stock_only,
                    .refine = args.refine},
                   args.output);
}

std::expected<void, std::string> run_categories(const CategoriesArgs& args) {
  // Categories bypass `ask_query`: there is no quantity check and no summary line, only the pretty
  // JSON.
  auto answer = ask(args.api, protocol::request_body({.action = Action::Categories}));
  if (!answer) return std::unexpected(answer.error());
  status::write_stdout(util::pretty_json(*answer) + "\n");
  if (auto notice = sample_notice(*answer)) status::print_warn(*notice);
  return {};
}

std::expected<void, std::string> run_health(const HealthArgs& args) {
  auto base = backend::resolve_backend(args.api);
  if (!base) return std::unexpected(base.error());
  // Health uses its own GET instead of `post_action`, so `answer_error` is not applied to its
  // answer.
  auto answer = backend::get_health(*base, backend::Wording::CommandLine);
  if (!answer) return std::unexpected(answer.error());
  status::print_ok("backend " + *base + " reachable");
  status::write_stdout(util::pretty_json(*answer) + "\n");
  if (auto notice = sample_notice(*answer)) status::print_warn(*notice);
  return {};
}

std::expected<void, std::string> run_part(const PartArgs& args) {
  // A part request carries no refinements, so no quantity is sent and the table shows each
  // record's own unit price.
  return ask_query(args.api, {.action = Action::Part, .part_number = args.part_number}, args.output);
}

}  // namespace derevu::query
