#include "mcp/tools.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "backend/client.hpp"
#include "bom/check.hpp"
#include "protocol/request.hpp"

namespace derevu::mcp {

namespace {

using protocol::Action;
using protocol::max_quantity;

// The most BOM lines one bom_check call takes: a large board has a few hundred.
constexpr std::size_t max_bom_lines = 2000;

// The component record of the backend protocol, as the output schemas describe it.
constexpr const char* component_schema = R"json({
  "type": "object",
  "description": "One catalogue part.",
  "properties": {
    "mouser_pn": {"type": "string", "description": "JLCPCB part number (C...); use it in the BOM"},
    "mpn": {"type": "string", "description": "manufacturer part number"},
    "manufacturer": {"type": "string"},
    "description": {"type": "string"},
    "category": {"type": "string"},
    "subcategory": {"type": "string"},
    "package": {"type": "string"},
    "library_type": {"type": "string", "description": "Basic, Preferred or Extended (Extended parts carry a loading fee)"},
    "stock": {"type": "number", "description": "units in stock"},
    "stock_text": {"type": "string"},
    "popularity": {"type": "string", "description": "low, medium or high, from stock"},
    "lead_time": {"type": "string"},
    "unit_price": {"type": ["string", "number"], "description": "price at quantity 1, USD"},
    "price_tiers": {"type": "array", "items": {"type": "object"}, "description": "price breaks: qty (or qty_from) and price (or price_usd)"},
    "min_order": {"type": "integer"},
    "mult": {"type": "integer"},
    "rohs": {"type": "string"},
    "lifecycle": {"type": "string"},
    "datasheet_url": {"type": "string"},
    "product_url": {"type": "string"},
    "image_url": {"type": "string"},
    "attributes": {"type": "array", "items": {"type": "object"}, "description": "name and value pairs"}
  }
})json";

util::Json results_schema() {
  util::Json schema = util::Json::parse(R"json({
    "type": "object",
    "description": "The backend's answer as it sent it; an answer that is not a JSON object comes as answer.",
    "properties": {
      "count": {"type": ["number", "null"], "description": "number of matching parts"},
      "total": {"type": ["number", "null"], "description": "number of matching parts, when count is absent"},
      "query": {"description": "the search text echoed back"},
      "category": {"description": "the category echoed back"},
      "answer": {"description": "the backend's answer when it is not a JSON object"}
    }
  })json");
  schema["properties"]["components"] = util::Json{{"type", "array"}, {"items", util::Json::parse(component_schema)}};
  return schema;
}

util::Json alternatives_schema() {
  util::Json schema = results_schema();
  schema["description"] =
      "Parts that can replace the part: same subcategory and package, key parameters equal or better.";
  auto& props = schema["properties"];
  props["components"]["items"]["properties"]["differences"] = util::Json{
      {"type", "object"}, {"description", "each compared parameter (and library_type) that differs: {original, this}"}};
  props["components"]["items"]["properties"]["parameters"] =
      util::Json{{"type", "object"}, {"description", "the part's parameters read as numbers in base units"}};
  props["part"] = util::Json{{"type", "object"}, {"description", "the part replaced, with its parameters"}};
  props["compared"] = util::Json{{"type", "array"},
                                 {"items", {{"type", "string"}}},
                                 {"description", "the parameters that had to be equal or better"}};
  props["reason"] = util::Json{{"type", "string"}, {"description", "why no alternatives are offered, when none are"}};
  return schema;
}

constexpr const char* categories_output = R"json({
  "type": "object",
  "description": "The backend's categories answer as it sent it; derevu serve answers categories: [{name, count, in_stock, subcategories: [{name, count, in_stock}]}] and count.",
  "properties": {
    "categories": {"type": "array", "items": {"type": "object"}},
    "answer": {"description": "the backend's answer when it is not a JSON object"}
  }
})json";

constexpr const char* bom_input = R"json({
  "type": "object",
  "properties": {
    "lines": {
      "type": "array",
      "minItems": 1,
      "maxItems": 2000,
      "description": "The BOM lines. Each names its part by lcsc (JLCPCB part number, certain), else mpn (exact manufacturer part number, certain), else value and footprint (the best-stocked match, Basic and Preferred first; never certain).",
      "items": {
        "type": "object",
        "properties": {
          "designators": {"type": ["string", "array"], "items": {"type": "string"}, "description": "e.g. \"R1,R2\" or [\"R1\", \"R2\"]"},
          "quantity": {"type": "integer", "minimum": 0, "description": "per board; the designators are counted when absent"},
          "value": {"type": "string", "description": "e.g. 10k, 100nF, AMS1117-3.3"},
          "footprint": {"type": "string", "description": "KiCad footprint (Resistor_SMD:R_0603_1608Metric) or package (0603, SOT-23-5)"},
          "lcsc": {"type": "string", "description": "JLCPCB / LCSC part number, e.g. C25804"},
          "mpn": {"type": "string", "description": "manufacturer part number"}
        }
      }
    },
    "boards": {"type": "integer", "minimum": 1, "default": 1, "description": "boards to build; each line's quantity is multiplied by it"},
    "basicOnly": {"type": "boolean", "default": false, "description": "choose only Basic and Preferred parts for lines matched by value"}
  },
  "required": ["lines"]
})json";

constexpr const char* bom_output = R"json({
  "type": "object",
  "required": ["boards", "basic_only", "lines", "skipped", "totals"],
  "properties": {
    "boards": {"type": "integer"},
    "basic_only": {"type": "boolean"},
    "lines": {
      "type": "array",
      "items": {
        "type": "object",
        "required": ["line", "designators", "quantity_per_board", "quantity", "match", "certain", "part", "state"],
        "properties": {
          "line": {"type": "integer", "description": "line of the BOM file, or position (from 1) in lines"},
          "designators": {"type": "array", "items": {"type": "string"}},
          "quantity_per_board": {"type": "integer"},
          "quantity": {"type": "integer", "description": "needed for all boards"},
          "value": {"type": "string"},
          "footprint": {"type": "string"},
          "lcsc": {"type": "string"},
          "mpn": {"type": "string"},
          "package": {"type": "string", "description": "the package read from the footprint"},
          "match": {"enum": ["lcsc", "mpn", "value_package", "value", "none"], "description": "how the part was found"},
          "certain": {"type": "boolean", "description": "true when found by JLCPCB number or exact MPN"},
          "part": {"type": ["object", "null"], "description": "mouser_pn, mpn, manufacturer, description, package, library_type, stock, product_url, datasheet_url of the chosen part"},
          "stock": {"type": ["number", "null"]},
          "order_quantity": {"type": "integer", "description": "what must be bought: the quantity plus the parts JLCPCB adds for losses (when the backend gives them), raised to the part's minimum order, first price tier and multiple"},
          "unit_price": {"type": ["number", "null"], "description": "USD, at the order quantity"},
          "line_cost": {"type": ["number", "null"], "description": "USD"},
          "state": {"enum": ["ok", "low_stock", "not_found", "ambiguous"]},
          "candidates": {"type": "array", "items": {"type": "object"}, "description": "up to three parts to choose from, when ambiguous"},
          "note": {"type": "string"}
        }
      }
    },
    "skipped": {"type": "array", "items": {"type": "object"}, "description": "lines marked DNP"},
    "totals": {
      "type": "object",
      "required": ["lines", "ok", "low_stock", "not_found", "ambiguous", "parts_cost", "extended_parts", "loading_fees", "total_cost"],
      "properties": {
        "lines": {"type": "integer"},
        "ok": {"type": "integer"},
        "low_stock": {"type": "integer"},
        "not_found": {"type": "integer"},
        "ambiguous": {"type": "integer"},
        "skipped": {"type": "integer"},
        "currency": {"type": "string"},
        "parts_cost": {"type": "number"},
        "unpriced_lines": {"type": "integer"},
        "extended_parts": {"type": "integer", "description": "unique Extended parts (a part of unknown library type counts as one)"},
        "loading_fee_per_extended_part": {"type": "number", "description": "an estimate"},
        "loading_fees": {"type": "number", "description": "an estimate"},
        "loading_fees_note": {"type": "string"},
        "total_cost": {"type": "number"}
      }
    }
  }
})json";

util::Json object_schema(util::Json properties, std::vector<std::string> required) {
  util::Json schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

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
  properties["quantity"] =
      util::Json{{"type", "integer"},
                 {"minimum", 1},
                 {"maximum", max_quantity},
                 {"description",
                  "price each part at this quantity: its order (tier, order quantity after minimum order and "
                  "multiple, line total, the estimated loading fee of an Extended part, total)"}};
  if (with_sort) {
    properties["sort"] = util::Json{{"enum", util::Json::array({protocol::sort_name(protocol::Sort::Stock),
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
  const util::Json* value = util::find_member(args, name);
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string()) return std::unexpected(InvalidArguments{std::string(name) + ": must be a string"});
  return std::optional<std::string>(value->get<std::string>());
}

std::expected<std::string, InvalidArguments> required_text(const util::Json& args, const char* name) {
  auto text = optional_text(args, name);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::unexpected(InvalidArguments{std::string(name) + ": required"});
  return **text;
}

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

std::expected<bool, InvalidArguments> flag(const util::Json& args, const char* name) {
  const util::Json* value = util::find_member(args, name);
  if (value == nullptr) return false;
  if (!value->is_boolean()) return std::unexpected(InvalidArguments{std::string(name) + ": must be true or false"});
  return value->get<bool>();
}

// One action sent to a freshly resolved backend; its `error` member is the tool's failure.
ToolOutcome ask_backend(const protocol::Request& request, const Connect& connect) {
  auto ask = connect();
  if (!ask) return ToolError{ask.error()};
  auto answer = (*ask)(protocol::request_body(request));
  if (!answer) return ToolError{answer.error()};
  if (auto refused = backend::answer_error(*answer)) return ToolError{*refused};
  if (!answer->is_object()) return util::Json{{"answer", std::move(*answer)}};
  return std::move(*answer);
}

// Whether a tool takes `sort`: alternatives come in their own order.
enum class Sorting { Taken, NotTaken };

// The arguments that narrow, price and order an answer, each read only when given: basicOnly (the
// library types Basic and Preferred), quantity, and sort where the tool takes it.
std::optional<InvalidArguments> read_refinement(const util::Json& args, Sorting sorting, protocol::Refine& refine) {
  auto basic = flag(args, "basicOnly");
  if (!basic) return basic.error();
  if (*basic) refine.library_types = protocol::basic_and_preferred();
  if (util::find_member(args, "quantity") != nullptr) {
    auto quantity = whole(args, "quantity", 1, 1, max_quantity);
    if (!quantity) return quantity.error();
    refine.quantity = *quantity;
  }
  if (sorting == Sorting::NotTaken) return std::nullopt;
  auto sort = optional_text(args, "sort");
  if (!sort) return sort.error();
  if (*sort) {
    refine.sort = protocol::sort_named(**sort);
    if (!refine.sort) return InvalidArguments{"sort: must be \"stock\" or \"price\""};
  }
  return std::nullopt;
}

// The paging arguments of search, category_search, list and alternatives (always sent), then the
// refinement.
std::optional<InvalidArguments> read_paging(const util::Json& args, Sorting sorting, protocol::Request& request) {
  auto limit = whole(args, "limit", protocol::default_limit, 0, std::numeric_limits<std::uint32_t>::max());
  if (!limit) return limit.error();
  auto stock = flag(args, "inStockOnly");
  if (!stock) return stock.error();
  request.limit = *limit;
  request.in_stock_only = *stock;
  return read_refinement(args, sorting, request.refine);
}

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
  return ask_backend(request, connect);
}

ToolOutcome call_list(const util::Json& args, const Connect& connect) {
  auto category = required_text(args, "category");
  if (!category) return category.error();
  auto subcategory = optional_text(args, "subcategory");
  if (!subcategory) return subcategory.error();
  protocol::Request request{.action = Action::List, .category = *category, .subcategory = *subcategory};
  if (auto bad = read_paging(args, Sorting::Taken, request)) return *bad;
  return ask_backend(request, connect);
}

ToolOutcome call_part(const util::Json& args, const Connect& connect) {
  auto number = required_text(args, "partNumber");
  if (!number) return number.error();
  return ask_backend({.action = Action::Part, .part_number = *number}, connect);
}

ToolOutcome call_alternatives(const util::Json& args, const Connect& connect) {
  auto number = required_text(args, "partNumber");
  if (!number) return number.error();
  protocol::Request request{.action = Action::Alternatives, .part_number = *number};
  if (auto bad = read_paging(args, Sorting::NotTaken, request)) return *bad;
  return ask_backend(request, connect);
}

ToolOutcome call_bom_check(const util::Json& args, const Connect& connect) {
  auto it = args.find("lines");
  if (it == args.end()) return InvalidArguments{"lines: required"};
  auto lines = bom_lines_from_json(*it);
  if (!lines) return lines.error();
  auto boards = whole(args, "boards", 1, 1, max_quantity);
  if (!boards) return boards.error();
  auto basic = flag(args, "basicOnly");
  if (!basic) return basic.error();
  auto ask = connect();
  if (!ask) return ToolError{ask.error()};
  auto report = bom::check_bom(*lines, {}, bom::CheckOptions{*boards, *basic}, *ask);
  if (!report) return ToolError{report.error()};
  return std::move(*report);
}

std::vector<Tool> make_tools() {
  std::vector<Tool> list;
  list.push_back(
      {"search", "Search the JLCPCB catalogue",
       "Search JLCPCB parts by keyword, manufacturer part number or JLCPCB part number (C...). Exact part numbers "
       "come first, then matches by descending stock. Values and packages are understood: \"10k 0603\", "
       "\"100nF 0402\", \"LDO 3.3V SOT-23\".",
       object_schema(with_refinement(util::Json{{"keyword", text_property("keyword, MPN or JLCPCB part number; "
                                                                          "comparisons filter: >=25V, <=1%, "
                                                                          "4.7uF..22uF, vds>=30V")},
                                                {"limit", limit_property()},
                                                {"inStockOnly", in_stock_property()}},
                                     true),
                     {"keyword"}),
       results_schema(), [](const util::Json& a, const Connect& c) { return call_search(a, c, Action::Search); }});
  list.push_back({"category_search", "Search one category",
                  "Keyword search inside one catalogue category (names as the categories tool lists them, e.g. "
                  "Resistors, Capacitors).",
                  object_schema(with_refinement(util::Json{{"keyword", text_property("keyword")},
                                                           {"category", text_property("category name")},
                                                           {"limit", limit_property()},
                                                           {"inStockOnly", in_stock_property()}},
                                                true),
                                {"keyword", "category"}),
                  results_schema(),
                  [](const util::Json& a, const Connect& c) { return call_search(a, c, Action::CategorySearch); }});
  list.push_back({"list", "List a category", "Parts of one category (optionally one subcategory), best-stocked first.",
                  object_schema(with_refinement(util::Json{{"category", text_property("category name")},
                                                           {"subcategory", text_property("subcategory name")},
                                                           {"limit", limit_property()},
                                                           {"inStockOnly", in_stock_property()}},
                                                true),
                                {"category"}),
                  results_schema(), call_list});
  list.push_back({"categories", "List categories", "Every category and subcategory of the catalogue, with counts.",
                  object_schema(util::Json::object(), {}), util::Json::parse(categories_output),
                  [](const util::Json&, const Connect& c) { return ask_backend({.action = Action::Categories}, c); }});
  list.push_back(
      {"part", "One part in full",
       "Full detail of one part by JLCPCB part number (C8734) or manufacturer part number: price breaks, "
       "stock, attributes, datasheet.",
       object_schema(util::Json{{"partNumber", text_property("JLCPCB part number (C...) or MPN")}}, {"partNumber"}),
       results_schema(), call_part});
  list.push_back(
      {"alternatives", "Parts that can replace one part",
       "Parts of the same subcategory and package whose key parameters are equal or better (a 1% resistor for a 5% "
       "one, a 50 V capacitor for a 25 V one), Basic and Preferred first, then by stock; each with what differs.",
       object_schema(with_refinement(util::Json{{"partNumber", text_property("JLCPCB part number (C...) or MPN")},
                                                {"limit", limit_property()},
                                                {"inStockOnly", in_stock_property()}},
                                     false),
                     {"partNumber"}),
       alternatives_schema(), call_alternatives});
  list.push_back(
      {"bom_check", "Check a BOM against the catalogue",
       "Resolves every line of a bill of materials to a JLCPCB part and says whether the board can be built: per "
       "line the part (number, MPN, library type), how it was matched and whether that is certain, stock against "
       "need, unit price at the quantity and line cost, and a state (ok, low_stock, not_found, ambiguous with up to "
       "three candidates); totals with parts cost and the estimated loading fees of Extended parts.",
       util::Json::parse(bom_input), util::Json::parse(bom_output), call_bom_check});
  return list;
}

}  // namespace

const std::vector<Tool>& tools() {
  static const std::vector<Tool> list = make_tools();
  return list;
}

const Tool* find_tool(std::string_view name) {
  for (const auto& t : tools()) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

std::expected<std::vector<bom::BomLine>, InvalidArguments> bom_lines_from_json(const util::Json& lines) {
  if (!lines.is_array() || lines.empty()) return std::unexpected(InvalidArguments{"lines: must be a non-empty list"});
  if (lines.size() > max_bom_lines) {
    return std::unexpected(InvalidArguments{"lines: at most " + std::to_string(max_bom_lines) + " lines"});
  }
  std::vector<bom::BomLine> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string where = "lines[" + std::to_string(i) + "]";
    const util::Json& item = lines[i];
    if (!item.is_object()) return std::unexpected(InvalidArguments{where + ": must be an object"});
    bom::BomLine line;
    line.line = i + 1;
    for (auto [name, slot] : {std::pair{"value", &line.value}, std::pair{"footprint", &line.footprint},
                              std::pair{"lcsc", &line.lcsc}, std::pair{"mpn", &line.mpn}}) {
      auto text = optional_text(item, name);
      if (!text) return std::unexpected(InvalidArguments{where + "." + text.error().message});
      *slot = text->value_or("");
    }
    if (const util::Json* d = util::find_member(item, "designators")) {
      if (d->is_string()) {
        line.designators = bom::split_designators(d->get<std::string>());
      } else if (d->is_array() &&
                 std::all_of(d->begin(), d->end(), [](const util::Json& x) { return x.is_string(); })) {
        for (const auto& x : *d) {
          for (auto& one : bom::split_designators(x.get<std::string>())) line.designators.push_back(std::move(one));
        }
      } else {
        return std::unexpected(InvalidArguments{where + ".designators: must be a string or a list of strings"});
      }
    }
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
