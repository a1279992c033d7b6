/*
 * Builds the table of tools the server offers and runs their calls. Each Tool pairs an input
 * schema, built from the small property helpers here, with an output schema from schemas.hpp and a
 * call function. make_tools fills the table once, and tools() keeps it in a function-local static
 * that find_tool scans. A call reads its arguments with helpers that turn each misfit into an
 * InvalidArguments naming the argument, fills a protocol::Request and sends it through ask_backend
 * to a backend obtained from Connect on every call; bom_check instead hands the connection to the
 * BOM checker and builds a report.
 */
#include "mcp/tools.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "backend/client.hpp"
#include "bom/check.hpp"
#include "bom/kind.hpp"
#include "bom/output.hpp"
#include "mcp/categories.hpp"
#include "mcp/schemas.hpp"
#include "pricing/assembly.hpp"
#include "protocol/request.hpp"
#include "util/strings.hpp"

namespace derevu::mcp {

namespace {

using protocol::Action;
using protocol::max_quantity;

// required is left out when the list is empty, so a schema with no required members has no
// required key at all.
util::Json object_schema(util::Json properties, std::vector<std::string> required) {
  util::Json schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

// The schema allows any 32-bit unsigned limit, the same 0 to UINT32_MAX range read_paging
// enforces, while the description names the lower cap of protocol::max_limit. A limit of 0 passes
// both.
util::Json limit_property() {
  return util::Json{{"type", "integer"},
                    {"minimum", 0},
                    {"maximum", std::numeric_limits<std::uint32_t>::max()},
                    {"default", protocol::default_limit},
                    {"description", "most results to return (derevu serve answers at most " +
                                        std::to_string(protocol::max_limit) + ")"}};
}

util::Json in_stock_property() {
  return util::Json{{"type", "boolean"}, {"default", false}, {"description", "only parts in stock"}};
}

// The refinement inputs of search, category_search and list (sort only where `with_sort`), added
// to `properties`.
util::Json with_refinement(util::Json properties, bool with_sort) {
  properties["basicOnly"] =
      util::Json{{"type", "boolean"},
                 {"default", false},
                 {"description", "only Basic and Preferred parts (the ones without a loading fee)"}};
  // The range 1 to max_quantity matches the one read_refinement checks, so a host that validates
  // against the schema and the server agree.
  properties["quantity"] =
      util::Json{{"type", "integer"},
                 {"minimum", 1},
                 {"maximum", max_quantity},
                 {"description",
                  "price each part at this quantity: its order (tier, order quantity after minimum order and "
                  "multiple, line total, the estimated loading fee of an Extended part, total)"}};
  if (with_sort) {
    // The enum values come from protocol::sort_name for the two sorts, so the names offered are
    // the names the protocol produces; alternatives gets no sort property because it passes
    // with_sort false.
    properties["sort"] = util::Json{{"type", "string"},
                                    {"enum", util::Json::array({protocol::sort_name(protocol::Sort::Stock),
                                                                protocol::sort_name(protocol::Sort::Price)})},
                                    {"default", "stock"},
                                    {"description",
                                     "stock (most first) or price (the order's total at quantity, "
                                     "cheapest first; sort_is_partial says when it ran over a cut set)"}};
  }
  return properties;
}

util::Json text_property(const char* description) {
  return util::Json{{"type", "string"}, {"description", description}};
}

// Reading arguments: each helper names the argument when it does not fit.
std::expected<std::optional<std::string>, InvalidArguments> optional_text(const util::Json& args, const char* name) {
  // Gives one of three results: an absent member gives an empty optional, a string gives its text
  // (an empty one included), and any other kind is an error naming the argument.
  const util::Json* value = util::find_member(args, name);
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string()) return std::unexpected(InvalidArguments{std::string(name) + ": must be a string"});
  return std::optional<std::string>(value->get<std::string>());
}

std::expected<std::string, InvalidArguments> required_text(const util::Json& args, const char* name) {
  // For example, "   " and a missing keyword both give "keyword: required", while 42 gives
  // "keyword: must be a string".
  auto text = optional_text(args, name);
  if (!text) return std::unexpected(text.error());
  // A blank text asks for nothing, as a missing one does.
  if (!*text || util::trim_unicode_space(**text).empty()) {
    return std::unexpected(InvalidArguments{std::string(name) + ": required"});
  }
  return **text;
}

// An absent member gives the fallback, returned as given and not checked against the range. A
// present one must be a whole number from least to most, both inclusive. For example, quantity 0
// with least 1 fails with "quantity: must be a whole number from 1 to …".
std::expected<std::uint64_t, InvalidArguments> whole(const util::Json& args, const char* name, std::uint64_t fallback,
                                                     std::uint64_t least, std::uint64_t most) {
  const util::Json* value = util::find_member(args, name);
  if (value == nullptr) return fallback;
  auto number = util::whole_number(*value);
  if (!number || *number < least || *number > most) {
    return std::unexpected(InvalidArguments{std::string(name) + ": must be a whole number from " +
                                            std::to_string(least) + " to " + std::to_string(most)});
  }
  return *number;
}

// An absent member means false; only a JSON boolean is accepted, so the text "true" is an error.
std::expected<bool, InvalidArguments> flag(const util::Json& args, const char* name) {
  const util::Json* value = util::find_member(args, name);
  if (value == nullptr) return false;
  if (!value->is_boolean()) return std::unexpected(InvalidArguments{std::string(name) + ": must be true or false"});
  return value->get<bool>();
}

// One action sent to a freshly resolved backend; its `error` member is the tool's failure.
ToolOutcome ask_backend(const protocol::Request& request, const Connect& connect) {
  // A backend is resolved for every call, so a failed connection becomes that call's tool error
  // rather than a fault of the server.
  auto ask = connect();
  if (!ask) return ToolError{ask.error()};
  auto answer = (*ask)(protocol::request_body(request));
  if (!answer) return ToolError{answer.error()};
  if (auto refused = backend::answer_error(*answer)) return ToolError{*refused};
  // An answer that is not an object is wrapped as its compact JSON text under answer, so the
  // results schema, which declares answer for this case, can still hold it.
  if (!answer->is_object()) return util::Json{{"answer", util::compact_json(*answer)}};
  return std::move(*answer);
}

// Whether a tool takes `sort`: alternatives come in their own order.
enum class Sorting { Taken, NotTaken };

// The arguments that narrow, price and order an answer, each read only when given: basicOnly (the
// library types Basic and Preferred), quantity, and sort where the tool takes it.
std::optional<InvalidArguments> read_refinement(const util::Json& args, Sorting sorting, protocol::Refine& refine) {
  // Each argument changes refine only when given, so the request's defaults stand otherwise;
  // basicOnly false leaves library_types untouched.
  auto basic = flag(args, "basicOnly");
  if (!basic) return basic.error();
  if (*basic) refine.library_types = protocol::basic_and_preferred();
  // Presence is checked first, so the fallback 1 passed to whole is never used, and an absent
  // quantity leaves refine.quantity as it was.
  if (util::find_member(args, "quantity") != nullptr) {
    auto quantity = whole(args, "quantity", 1, 1, max_quantity);
    if (!quantity) return quantity.error();
    refine.quantity = *quantity;
  }
  if (sorting == Sorting::NotTaken) return std::nullopt;
  auto sort = optional_text(args, "sort");
  if (!sort) return sort.error();
  if (*sort) {
    // sort_named gives nothing for a name it does not know, and that becomes the error below.
    refine.sort = protocol::sort_named(**sort);
    if (!refine.sort) return InvalidArguments{"sort: must be \"stock\" or \"price\""};
  }
  return std::nullopt;
}

// The paging arguments of search, category_search, list and alternatives (always sent), then the
// refinement.
std::optional<InvalidArguments> read_paging(const util::Json& args, Sorting sorting, protocol::Request& request) {
  // limit and inStockOnly are always written to the request, defaulting to protocol::default_limit
  // and false, unlike the refinement arguments, which are written only when given.
  auto limit = whole(args, "limit", protocol::default_limit, 0, std::numeric_limits<std::uint32_t>::max());
  if (!limit) return limit.error();
  auto stock = flag(args, "inStockOnly");
  if (!stock) return stock.error();
  request.limit = *limit;
  request.in_stock_only = *stock;
  return read_refinement(args, sorting, request.refine);
}

// An empty answer for a category that names nothing is a typo, not an empty shelf: the tool says
// so and names the closest categories (one more request, made only for an empty answer).
ToolOutcome unless_unknown_category(ToolOutcome outcome, const protocol::Request& request, const Connect& connect) {
  // Only an answer whose components member is an empty array starts the check; errors, non-object
  // answers and non-empty lists pass through unchanged. If the categories request fails, or
  // unknown_category_text finds the names known, the original empty answer is returned.
  const auto* answer = std::get_if<util::Json>(&outcome);
  auto components = answer != nullptr ? answer->find("components") : util::Json::const_iterator();
  if (answer == nullptr || components == answer->end() || !components->is_array() || !components->empty()) {
    return outcome;
  }
  ToolOutcome table = ask_backend({.action = Action::Categories}, connect);
  const auto* categories = std::get_if<util::Json>(&table);
  if (categories == nullptr) return outcome;
  std::optional<std::string_view> subcategory;
  if (request.subcategory) subcategory = *request.subcategory;
  // category_search sets no subcategory, so only its category is checked; list may also pass its
  // subcategory, which is checked the same way.
  if (auto text = unknown_category_text(request.category.value_or(""), subcategory, category_names(*categories))) {
    return ToolError{*text};
  }
  return outcome;
}

// Serves both search and category_search. The keyword is read first, then the category (only for
// CategorySearch), then paging, so the first misfit in that order is the one reported.
ToolOutcome call_search(const util::Json& args, const Connect& connect, Action action) {
  auto keyword = required_text(args, "keyword");
  if (!keyword) return keyword.error();
  protocol::Request request{.action = action, .keyword = *keyword};
  if (action == Action::CategorySearch) {
    auto category = required_text(args, "category");
    if (!category) return category.error();
    request.category = *category;
  }
  if (auto bad = read_paging(args, Sorting::Taken, request)) return *bad;
  // Only category_search goes through the unknown-category check; plain search has no category to
  // check.
  if (action == Action::CategorySearch) return unless_unknown_category(ask_backend(request, connect), request, connect);
  return ask_backend(request, connect);
}

ToolOutcome call_list(const util::Json& args, const Connect& connect) {
  auto category = required_text(args, "category");
  if (!category) return category.error();
  auto subcategory = optional_text(args, "subcategory");
  if (!subcategory) return subcategory.error();
  // subcategory is optional and passed as given, empty optional included; an unknown one is caught
  // by the same empty-answer check as the category.
  protocol::Request request{.action = Action::List, .category = *category, .subcategory = *subcategory};
  if (auto bad = read_paging(args, Sorting::Taken, request)) return *bad;
  return unless_unknown_category(ask_backend(request, connect), request, connect);
}

ToolOutcome call_part(const util::Json& args, const Connect& connect) {
  auto number = required_text(args, "partNumber");
  if (!number) return number.error();
  // part reads only partNumber; paging, refinement and any other argument are not read.
  return ask_backend({.action = Action::Part, .part_number = *number}, connect);
}

ToolOutcome call_alternatives(const util::Json& args, const Connect& connect) {
  auto number = required_text(args, "partNumber");
  if (!number) return number.error();
  protocol::Request request{.action = Action::Alternatives, .part_number = *number};
  // Paging and refinement are read with Sorting::NotTaken, so a sort argument here is not read at
  // all.
  if (auto bad = read_paging(args, Sorting::NotTaken, request)) return *bad;
  return ask_backend(request, connect);
}

// One of `choices` (a string), `fallback` when absent.
std::expected<std::string, InvalidArguments> choice(const util::Json& args, const char* name,
                                                    std::initializer_list<std::string_view> choices,
                                                    std::string_view fallback) {
  // Matching is exact and case-sensitive, so "Standard" fails. The error lists the choices in
  // order, for example "assembly: must be one of economic, standard".
  auto text = optional_text(args, name);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::string(fallback);
  for (auto c : choices) {
    if (**text == c) return **text;
  }
  std::vector<std::string> names(choices.begin(), choices.end());
  return std::unexpected(InvalidArguments{std::string(name) + ": must be one of " + util::join(names, ", ")});
}

// The lines of a bom_check call: the BOM file's text (`bom`, read as `derevu bom` reads a file) or
// structured `lines`, with the lines that are no part set aside.
struct CallLines {
  // The lines to resolve, kept in input order.
  std::vector<bom::BomLine> lines;
  // The lines set aside, each with its line number, designators, value and reason; they are
  // reported but never resolved.
  std::vector<bom::SkippedLine> skipped;
};

// bom and lines are exclusive: giving both is an error, and giving neither is an error. Text goes
// through bom::read_bom_table, which names its source bom in messages. Structured lines are read
// by bom_lines_from_json and sorted here with bom::not_a_part, and a call whose every structured
// line is set aside is refused.
std::expected<CallLines, InvalidArguments> call_lines(const util::Json& args) {
  const util::Json* text = util::find_member(args, "bom");
  const util::Json* lines = util::find_member(args, "lines");
  if (text != nullptr && lines != nullptr) return std::unexpected(InvalidArguments{"bom, lines: give one of them"});
  if (text != nullptr) {
    if (!text->is_string()) return std::unexpected(InvalidArguments{"bom: must be a string (the BOM file's text)"});
    auto table = bom::read_bom_table(text->get<std::string>(), "bom");
    if (!table) return std::unexpected(InvalidArguments{table.error()});
    return CallLines{std::move(table->lines), std::move(table->skipped)};
  }
  if (lines == nullptr) {
    return std::unexpected(InvalidArguments{"bom or lines: required (the BOM file's text, or its lines)"});
  }
  auto read = bom_lines_from_json(*lines);
  if (!read) return std::unexpected(read.error());
  CallLines out;
  for (auto& line : *read) {
    if (auto reason = bom::not_a_part(line)) {
      out.skipped.push_back({line.line, line.designators, line.value, *reason});
    } else {
      out.lines.push_back(std::move(line));
    }
  }
  if (out.lines.empty()) return std::unexpected(InvalidArguments{"lines: no line is a part to place"});
  return out;
}

ToolOutcome call_bom_check(const util::Json& args, const Connect& connect) {
  auto lines = call_lines(args);
  if (!lines) return lines.error();
  // All arguments are read and checked before connecting, so a misfit never costs a backend
  // connection. The defaults are 1 board, basicOnly false, economic assembly, optimize false and
  // json format.
  auto boards = whole(args, "boards", 1, 1, max_quantity);
  if (!boards) return boards.error();
  auto basic = flag(args, "basicOnly");
  if (!basic) return basic.error();
  auto assembly = choice(args, "assembly", {"economic", "standard"}, "economic");
  if (!assembly) return assembly.error();
  auto optimize = flag(args, "optimize");
  if (!optimize) return optimize.error();
  auto format = choice(args, "format", {"json", "jlcpcb"}, "json");
  if (!format) return format.error();
  auto ask = connect();
  if (!ask) return ToolError{ask.error()};
  // Positional order: boards, basicOnly, assembly, optimize. Any name other than standard maps to
  // Economic, but choice has already limited it to the two names.
  const bom::CheckOptions options{
      *boards, *basic, *assembly == "standard" ? pricing::Assembly::Standard : pricing::Assembly::Economic, *optimize};
  auto checked = bom::check_lines(lines->lines, options, *ask);
  if (!checked) return ToolError{checked.error()};
  // Points into checked, so it is valid only while checked lives; it is null when the check
  // produced no optimization.
  const bom::Optimization* optimization = checked->optimization ? &*checked->optimization : nullptr;
  util::Json report = bom::bom_report(lines->lines, checked->resolutions, lines->skipped, options, optimization);
  if (*format == "jlcpcb") {
    // The assembly BOM uses the optimized resolutions when there are any, so it lists the proposed
    // replacements; the report receives the original resolutions and the optimization separately.
    report["jlcpcb_bom"] =
        bom::jlcpcb_bom(lines->lines, optimization != nullptr ? optimization->resolutions : checked->resolutions);
  }
  return report;
}

// The tool table: one entry per tool, each with its schemas and its call.
std::vector<Tool> make_tools() {
  // The order here is the order tools/list presents. Names must be unique, because find_tool
  // returns the first match. Each entry gives, in order, name, title, description, input schema,
  // output schema and call.
  std::vector<Tool> list;
  list.push_back(
      {"search", "Search the JLCPCB catalogue",
       "Search JLCPCB parts by keyword, manufacturer part number or JLCPCB part number (C...). Exact part numbers "
       "come first, then matches by descending stock. Values and packages are understood (\"10k 0603\", \"LDO "
       "3.3V SOT-23\"), and comparisons in the keyword filter by parameter: \"100nF 0402 >=25V\" finds 100 nF "
       "0402 capacitors rated 25 V or more. The options, for example {\"keyword\": \"100nF 0402 >=25V\", "
       "\"basicOnly\": true, \"quantity\": 500, \"sort\": \"price\", \"limit\": 5, \"inStockOnly\": "
       "true}, keep Basic and Preferred parts in stock, price each at 500 pieces and put the cheapest order first.",
       object_schema(with_refinement(util::Json{{"keyword", text_property("keyword, MPN or JLCPCB part number; "
                                                                          "comparisons filter: >=25V, <=1%, "
                                                                          "4.7uF..22uF, vds>=30V")},
                                                {"limit", limit_property()},
                                                {"inStockOnly", in_stock_property()}},
                                     true),
                     {"keyword"}),
       results_schema(), [](const util::Json& a, const Connect& c) { return call_search(a, c, Action::Search); }});
  list.push_back({"category_search", "Search one category",
                  "Keyword search inside one catalogue category (named as the categories tool lists them, e.g. "
                  "Resistors, Capacitors; an unknown one is an error naming the closest). The keyword takes "
                  "comparisons as search does (\"100nF 0402 >=25V\"), and the options are search's, for "
                  "example {\"keyword\": \"100nF 0402 >=25V\", \"category\": \"Capacitors\", \"basicOnly\": "
                  "true, \"quantity\": 100, \"sort\": \"price\", \"limit\": 5}.",
                  object_schema(with_refinement(util::Json{{"keyword", text_property("keyword")},
                                                           {"category", text_property("category name")},
                                                           {"limit", limit_property()},
                                                           {"inStockOnly", in_stock_property()}},
                                                true),
                                {"keyword", "category"}),
                  results_schema(),
                  [](const util::Json& a, const Connect& c) { return call_search(a, c, Action::CategorySearch); }});
  list.push_back({"list", "List a category",
                  "Parts of one category (optionally one subcategory), best-stocked first; an unknown category or "
                  "subcategory is an error naming the closest. It takes no keyword, so no comparisons (search "
                  "takes \"100nF 0402 >=25V\"). The options, for example {\"category\": \"Capacitors\", "
                  "\"subcategory\": \"Tantalum Capacitors\", \"inStockOnly\": true, \"basicOnly\": true, "
                  "\"quantity\": 100, \"sort\": \"price\", \"limit\": 5}.",
                  object_schema(with_refinement(util::Json{{"category", text_property("category name")},
                                                           {"subcategory", text_property("subcategory name")},
                                                           {"limit", limit_property()},
                                                           {"inStockOnly", in_stock_property()}},
                                                true),
                                {"category"}),
                  results_schema(), call_list});
  // Unlike the schemas built with object_schema, this one sets additionalProperties false, so a
  // host may refuse any argument; the call ignores its arguments anyway.
  list.push_back({"categories", "List categories",
                  "Every category and subcategory of the catalogue, with counts: the names category_search and "
                  "list take. It has no options: call it with {}.",
                  util::Json{{"type", "object"}, {"properties", util::Json::object()}, {"additionalProperties", false}},
                  categories_schema(),
                  [](const util::Json&, const Connect& c) { return ask_backend({.action = Action::Categories}, c); }});
  list.push_back(
      {"part", "One part in full",
       "Full detail of one part by JLCPCB part number (C8734) or manufacturer part number: price breaks, "
       "stock, attributes, datasheet. It has no options besides the number, e.g. {\"partNumber\": \"C8734\"}; to "
       "compare parameters, search with a comparison (\"100nF 0402 >=25V\").",
       object_schema(util::Json{{"partNumber", text_property("JLCPCB part number (C...) or MPN")}}, {"partNumber"}),
       results_schema(), call_part});
  // Built with with_refinement(..., false), so the schema offers no sort, in step with
  // call_alternatives reading none.
  list.push_back(
      {"alternatives", "Parts that can replace one part",
       "Parts of the same subcategory and package whose key parameters are equal or better (a 1% resistor for a 5% "
       "one, a 50 V capacitor for a 25 V one), Basic and Preferred first, then by stock; each with what differs. "
       "The parameters compared are chosen for the part; to set a bound yourself, search with a comparison "
       "(\"100nF 0402 >=25V\"). The options, for example {\"partNumber\": \"C25804\", \"basicOnly\": true, "
       "\"quantity\": 100, \"inStockOnly\": true, \"limit\": 5}.",
       object_schema(with_refinement(util::Json{{"partNumber", text_property("JLCPCB part number (C...) or MPN")},
                                                {"limit", limit_property()},
                                                {"inStockOnly", in_stock_property()}},
                                     false),
                     {"partNumber"}),
       alternatives_schema(), call_alternatives});
  // Both schemas come from schemas.hpp; the input one describes bom and lines, which call_lines
  // treats as exclusive.
  list.push_back(
      {"bom_check", "Check a BOM against the catalogue",
       "Resolves every line of a bill of materials to a JLCPCB part of the line's kind (from the designator) and "
       "says whether the board can be built: per line the part, how it was matched (by number or MPN: certain; by "
       "value: to review), stock against the need of every line of that part together, and a state (ok, "
       "low_stock, not_found, ambiguous with up to three candidates, mismatch when the part a number names "
       "differs from the line); purchases with one order per part; totals with parts cost and JLCPCB's "
       "assembly fees per board and for the run. Pass the BOM file's text as bom (KiCad exports, the JLCPCB "
       "layout, CSV or TSV), or its lines. format jlcpcb adds the JLCPCB assembly BOM as jlcpcb_bom; optimize "
       "proposes Basic or Preferred replacements for Extended parts chosen by value, with the savings. To look "
       "at other parts for a line, search with a comparison (\"100nF 0402 >=25V\"). For "
       "example {\"bom\": \"Designator,Comment,Footprint\\nR1,10k,0402\\n\", \"boards\": 10, "
       "\"assembly\": \"economic\", \"optimize\": true} or {\"lines\": [{\"designators\": \"C1-C3\", "
       "\"value\": \"100nF 50V\", \"footprint\": \"C_0402_1005Metric\"}, {\"designators\": [\"U1\"], "
       "\"lcsc\": \"C6186\"}], \"basicOnly\": true}.",
       bom_input_schema(), bom_output_schema(), call_bom_check});
  return list;
}

}  // namespace

const std::vector<Tool>& tools() {
  // Built on first use and kept for the life of the process; find_tool hands out pointers into
  // this vector, which stay valid because it is never changed.
  static const std::vector<Tool> list = make_tools();
  return list;
}

// A linear scan by exact name; an unknown name gives nullptr, which call_tool reports as invalid
// params.
const Tool* find_tool(std::string_view name) {
  for (const auto& t : tools()) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

// Reads bom_check's structured lines into BomLine values, numbering them from 1 in list order and
// prefixing each error with its place, for example "lines[2].value: must be a string". The list
// must be non-empty and hold at most bom::max_lines items, and the first faulty item stops the
// read.
std::expected<std::vector<bom::BomLine>, InvalidArguments> bom_lines_from_json(const util::Json& lines) {
  if (!lines.is_array() || lines.empty()) return std::unexpected(InvalidArguments{"lines: must be a non-empty list"});
  if (lines.size() > bom::max_lines) {
    return std::unexpected(InvalidArguments{"lines: at most " + std::to_string(bom::max_lines) + " lines"});
  }
  std::vector<bom::BomLine> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string where = "lines[" + std::to_string(i) + "]";
    const util::Json& item = lines[i];
    if (!item.is_object()) return std::unexpected(InvalidArguments{where + ": must be an object"});
    bom::BomLine line;
    line.line = i + 1;
    // A missing text member becomes an empty string, so a line may name its part by value, lcsc or
    // mpn alone.
    for (auto [name, slot] : {std::pair{"value", &line.value}, std::pair{"footprint", &line.footprint},
                              std::pair{"lcsc", &line.lcsc}, std::pair{"mpn", &line.mpn}}) {
      auto text = optional_text(item, name);
      if (!text) return std::unexpected(InvalidArguments{where + "." + text.error().message});
      *slot = text->value_or("");
    }
    // designators may be one string or a list of strings. Each string is split by
    // bom::split_designators, and the results are appended in order; the first string that fails
    // to split stops the read.
    if (const util::Json* d = util::find_member(item, "designators")) {
      if (d->is_string() ||
          (d->is_array() && std::all_of(d->begin(), d->end(), [](const util::Json& x) { return x.is_string(); }))) {
        // A single string is wrapped in a one-element array, so both shapes share one loop.
        for (const auto& x : d->is_string() ? util::Json::array({*d}) : *d) {
          auto split = bom::split_designators(x.get<std::string>());
          if (!split) return std::unexpected(InvalidArguments{where + ".designators: " + split.error()});
          for (auto& one : *split) line.designators.push_back(std::move(one));
        }
      } else {
        return std::unexpected(InvalidArguments{where + ".designators: must be a string or a list of strings"});
      }
    }
    // An explicit quantity, 0 allowed, wins over the designator count. Without one, the count of
    // split designators is used, so three designators give quantity 3. With neither, the line is
    // refused.
    if (util::find_member(item, "quantity") != nullptr) {
      auto q = whole(item, "quantity", 0, 0, max_quantity);
      if (!q) return std::unexpected(InvalidArguments{where + "." + q.error().message});
      line.quantity = *q;
    } else if (line.designators.empty()) {
      return std::unexpected(InvalidArguments{where + ": quantity or designators required"});
    } else {
      line.quantity = line.designators.size();
    }
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace derevu::mcp
