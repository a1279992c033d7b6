/*
 * Builds the JSON Schemas the tools declare: the output of part searches, alternatives and
 * categories, and the input and output of the BOM check. Small helpers each make one node (a type,
 * an object of properties, an array of items, an anyOf), and the larger pieces are composed from
 * them. Each builder returns a fresh value, so a caller may edit its copy. The output schemas keep
 * to the keywords conform checks; minimum, default, minItems, maxItems and description are there
 * for the client.
 */
#include "mcp/schemas.hpp"

#include <string>

#include "catalogue/params.hpp"

namespace derevu::mcp {

namespace {

// The description is set only when given, so of("null") yields just {"type": "null"}.
util::Json of(const char* type, const char* description = nullptr) {
  util::Json schema{{"type", type}};
  if (description != nullptr) schema["description"] = description;
  return schema;
}

// A value of one of several kinds, each a schema of its own (never a list of type names).
util::Json either(util::Json forms, const char* description = nullptr) {
  // Under conform the forms are tried in order, and a form the value fits whole is preferred to
  // one it fits only by losing members.
  util::Json schema{{"anyOf", std::move(forms)}};
  if (description != nullptr) schema["description"] = description;
  return schema;
}

// Moves the description from the inner schema to the anyOf wrapper, where it is stated once:
// nullable(of("number", "parts")) gives {"anyOf": [{"type": "number"}, {"type": "null"}],
// "description": "parts"}. Without a description, the wrapper gets none.
util::Json nullable(util::Json schema) {
  util::Json description = schema.contains("description") ? schema["description"] : util::Json();
  schema.erase("description");
  util::Json out{{"anyOf", util::Json::array({std::move(schema), of("null")})}};
  if (!description.is_null()) out["description"] = std::move(description);
  return out;
}

// Names no required members and no additionalProperties. Under conform, then, a mistyped member is
// dropped rather than failing the object, and members it does not name are copied unchanged.
util::Json object(util::Json properties, const char* description = nullptr) {
  util::Json schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (description != nullptr) schema["description"] = description;
  return schema;
}

util::Json list_of(util::Json items, const char* description = nullptr) {
  util::Json schema{{"type", "array"}, {"items", std::move(items)}};
  if (description != nullptr) schema["description"] = description;
  return schema;
}

util::Json number_or_text(const char* description = nullptr) {
  // A number fits the first form and a text the second; anything else, null included, fails the
  // member, which is then left out where it is optional.
  return either(util::Json::array({of("number"), of("string")}), description);
}

util::Json price_tier() {
  // Both spellings of quantity and of price are listed and none is required, so a tier keeps
  // whichever names its backend sends.
  return object({{"qty", of("number", "the quantity from which the price holds")},
                 {"qty_from", of("number", "qty, as some backends name it")},
                 {"price", number_or_text("USD each")},
                 {"price_usd", number_or_text("price, as some backends name it")}});
}

// Present only in answers from the small sample catalogue built into the local backend.
util::Json sample_catalogue() {
  // Neither member is required, so a sample marker with only one of them still fits.
  return object({{"sample", of("boolean", "true: the answer comes from the built-in sample, not the full catalogue")},
                 {"parts", of("integer", "parts in the sample")}},
                "Only in answers from the built-in sample catalogue: 'derevu update' loads the full one.");
}

util::Json order() {
  // The description passed to object moves to the nullable wrapper; a null order fits as the
  // second form, and an object is checked member by member.
  return nullable(object(
      {{"quantity", of("integer", "as asked")},
       {"order_quantity",
        of("integer",
           "bought: the quantity plus the attrition, raised to the minimum order, the first tier and the multiple")},
       {"tier_qty", of("number", "the quantity from which the applied price holds")},
       {"unit_price", of("number", "USD")},
       {"line_total", of("number", "USD")},
       {"loading_fee", of("number", "USD, the estimated loading fee of an Extended part")},
       {"total", of("number", "USD")},
       {"stock_covers",
        of("boolean", "whether the stock covers order_quantity; a price sort lists the parts that do first")},
       {"min_order", of("integer")},
       {"attrition", of("integer", "extra parts the factory adds")},
       {"multiple", of("integer")}},
      "the part's order at the quantity asked (null when it has no price)"));
}

// A part's parameters read as numbers in base units (ohm, F, V, A...), or words (a dielectric, a
// polarity): the names are the catalogue's, and a newer backend may add names of its own.
util::Json parameters(const char* description) {
  // A table parameter with an empty unit is a word and typed string; one with a unit is typed
  // number. Names outside the table fall to additionalProperties, so {"foo": 3} is kept while
  // {"foo": null} is left out as "components[0].parameters.foo".
  util::Json properties = util::Json::object();
  for (const auto& p : catalogue::parameter_table()) {
    properties[std::string(p.name)] = p.unit.empty() ? of("string") : of("number");
  }
  util::Json schema = object(std::move(properties), description);
  schema["additionalProperties"] = number_or_text();
  return schema;
}

util::Json differences() {
  // library_type and every other member share one {original, this} shape, each side a number or a
  // text; a null side is left out of its pair, and the pair is kept.
  const util::Json side = number_or_text();
  const util::Json pair = object({{"original", side}, {"this", side}});
  util::Json schema = object({{"library_type", pair}},
                             "each compared parameter (named as in parameters) and the library type that differs "
                             "from the part replaced: {original, this}");
  schema["additionalProperties"] = pair;
  return schema;
}

util::Json component_properties() {
  // Returns a bare map of properties, not a schema; callers wrap it in object(), and
  // alternatives_schema edits its wrapped copies.
  return util::Json{
      {"mouser_pn", of("string", "JLCPCB part number (C...); use it in the BOM")},
      {"mpn", of("string", "manufacturer part number")},
      {"manufacturer", of("string")},
      {"description", of("string")},
      {"category", of("string")},
      {"subcategory", of("string")},
      {"package", of("string")},
      {"library_type", of("string", "Basic, Preferred or Extended (Extended parts carry a loading fee)")},
      {"stock", of("number", "units in stock")},
      {"stock_text", of("string")},
      {"popularity", of("string", "low, medium or high, from stock")},
      {"lead_time", of("string")},
      {"unit_price", number_or_text("price at quantity 1, USD")},
      {"price_tiers", list_of(price_tier(), "price breaks")},
      {"min_order", of("integer")},
      {"mult", of("integer")},
      {"rohs", of("string")},
      {"lifecycle", of("string")},
      {"datasheet_url", of("string")},
      {"product_url", of("string")},
      {"image_url", of("string")},
      {"solder_joints", of("integer")},
      {"attributes",
       list_of(object({{"name", of("string")}, {"value", of("string")}}), "the attribute table: name and value")},
      {"order", order()},
      {"parameters", parameters("the parameters the comparisons read, when the search had comparisons")},
  };
}

util::Json filter() {
  // min and max may be null as well as a number; neither is required.
  return object({{"filter", of("string", "the comparison as written")},
                 {"parameter", of("string")},
                 {"values", list_of(of("string"), "the words allowed, for a word parameter")},
                 {"unit", of("string")},
                 {"min", nullable(of("number"))},
                 {"max", nullable(of("number"))},
                 {"min_exclusive", of("boolean")},
                 {"max_exclusive", of("boolean")}});
}

}  // namespace

util::Json results_schema() {
  // No level names required members, so under conform this answer fails only when it is not an
  // object ("the answer: not of type object"). Otherwise, members and items that do not fit are
  // left out.
  return object({{"components", list_of(object(component_properties(), "One catalogue part."), "the parts found")},
                 {"count", nullable(of("number", "number of matching parts"))},
                 {"count_is_lower_bound", of("boolean", "the count stopped at a cap: at least this many match")},
                 {"total", nullable(of("number", "number of matching parts, when count is absent"))},
                 {"limit", of("integer")},
                 {"query", of("string", "the search text echoed back")},
                 {"category", of("string", "the category echoed back")},
                 {"subcategory", of("string", "the subcategory echoed back")},
                 {"filters", list_of(filter(), "the comparisons of the keyword, as read")},
                 {"libraryTypes", list_of(of("string"), "the library types the answer is limited to")},
                 {"quantity", of("integer", "the quantity each part's order is priced at")},
                 {"sort", of("string")},
                 {"sort_is_partial", of("boolean", "the price order ran over a cut set of the matches")},
                 {"catalogue", sample_catalogue()},
                 {"answer", of("string", "the backend's answer as JSON text, when it is not a JSON object")}},
                "The backend's answer as it sent it.");
}

util::Json alternatives_schema() {
  // Starts from a fresh results_schema and edits it in place. The components → items → properties
  // lookups rely on its object, list_of and object nesting, so a change to that nesting moves what
  // these lines edit.
  util::Json schema = results_schema();
  schema["description"] =
      "Parts that can replace the part: same subcategory and package, key parameters equal or better.";
  auto& props = schema["properties"];
  auto& record = props["components"]["items"]["properties"];
  // The record's parameters keep the table-driven schema, with a description for an alternative in
  // place of the one about comparisons.
  record["parameters"] = parameters("the part's parameters read as numbers in base units");
  record["differences"] = differences();
  // A separate object() over a fresh component_properties(), so editing its parameters leaves the
  // records' schema alone.
  util::Json part = object(component_properties(), "the part replaced, with its parameters");
  part["properties"]["parameters"] = parameters("the part's parameters read as numbers in base units");
  props["part"] = std::move(part);
  props["compared"] = list_of(of("string"), "the parameters that had to be equal or better");
  props["reason"] = of("string", "why no alternatives are offered, when none are");
  return schema;
}

util::Json categories_schema() {
  // The same three counts describe a category and a subcategory; only the category gets a
  // subcategories list, so the nesting is two levels deep.
  const util::Json counts{
      {"name", of("string")}, {"count", of("number", "parts")}, {"in_stock", of("number", "parts in stock")}};
  util::Json category = object(counts);
  category["properties"]["subcategories"] = list_of(object(counts));
  return object({{"categories", list_of(std::move(category))},
                 {"count", of("number", "number of categories")},
                 {"catalogue", sample_catalogue()},
                 {"answer", of("string", "the backend's answer as JSON text, when it is not a JSON object")}},
                "The backend's categories: each with its parts, parts in stock and subcategories.");
}

util::Json bom_input_schema() {
  util::Json line = object(
      {{"designators", either(util::Json::array({of("string"), list_of(of("string"))}),
                              "e.g. \"R1,R2\", \"C2-C4,C8\" (ranges are expanded) or [\"R1\", \"R2\"]")},
       {"quantity", of("integer", "per board; the designators are counted when absent")},
       {"value", of("string", "e.g. 10k, 100nF 50V X7R, 1uF/25V, 4,7uF, AMS1117-3.3")},
       {"footprint",
        of("string", "KiCad footprint (Resistor_SMD:R_0603_1608Metric, R_1005_C, CAPC1005X55N) or package (0603)")},
       {"lcsc", of("string", "JLCPCB / LCSC part number, e.g. C25804")},
       {"mpn", of("string", "manufacturer part number")}});
  // Set after object() builds the line, since of() takes only a type and a description.
  line["properties"]["quantity"]["minimum"] = 0;
  util::Json lines = list_of(std::move(line),
                             "The BOM lines, when bom is not given. Each names its part by lcsc (JLCPCB part number, "
                             "certain), else mpn (exact manufacturer part number, certain), else value and footprint "
                             "(asked as comparisons within the designator's kind, Basic and Preferred first; never "
                             "certain).");
  // At least one line and at most 2000, the same cap the bom text's description gives for a file.
  lines["minItems"] = 1;
  lines["maxItems"] = 2000;
  util::Json text = of("string",
                       "The BOM file's text, as derevu bom reads a file (a header line, then one line per part; KiCad "
                       "exports, the JLCPCB layout, CSV or TSV; at most 2000 lines). Give bom or lines.");
  util::Json boards = of("integer", "boards to build; each line's quantity is multiplied by it");
  boards["minimum"] = 1;
  boards["default"] = 1;
  util::Json basic = of("boolean", "choose only Basic and Preferred parts for lines matched by value");
  basic["default"] = false;
  // assembly and format are written out in full, since they need enum and default, which of() does
  // not set.
  util::Json assembly{{"type", "string"},
                      {"enum", util::Json::array({"economic", "standard"})},
                      {"default", "economic"},
                      {"description", "JLCPCB's assembly service, which decides the setup and loading fees"}};
  util::Json optimize = of("boolean",
                           "propose Basic or Preferred replacements (equal or better parameters) for Extended "
                           "parts chosen by value, with the fee and price saved");
  optimize["default"] = false;
  util::Json format{{"type", "string"},
                    {"enum", util::Json::array({"json", "jlcpcb"})},
                    {"default", "json"},
                    {"description",
                     "jlcpcb adds jlcpcb_bom, the JLCPCB assembly BOM of the resolved lines "
                     "(optimised with optimize)"}};
  // No member is required, so the schema itself accepts a call naming neither bom nor lines; the
  // need for one of them is stated only in the descriptions.
  return object({{"bom", std::move(text)},
                 {"lines", std::move(lines)},
                 {"boards", std::move(boards)},
                 {"basicOnly", basic},
                 {"assembly", std::move(assembly)},
                 {"optimize", std::move(optimize)},
                 {"format", std::move(format)}});
}

namespace {

// Called afresh for each use (chosen part, candidate, replaced part), so adding unit_price or cost
// to one copy does not add it to the others.
util::Json bom_part_schema() {
  return object({{"mouser_pn", of("string")},
                 {"mpn", of("string")},
                 {"manufacturer", of("string")},
                 {"description", of("string")},
                 {"category", of("string")},
                 {"subcategory", of("string")},
                 {"package", of("string")},
                 {"library_type", of("string")},
                 {"stock", of("number")},
                 {"product_url", of("string")},
                 {"datasheet_url", of("string")}});
}

util::Json money_schema() {
  // per_board names no required members, while totals requires per_board itself.
  util::Json per_board =
      object({{"parts_cost", of("number")}, {"assembly_fees", of("number")}, {"total_cost", of("number")}},
             "the same divided by the boards, to four decimals");
  util::Json totals =
      object({{"lines", of("integer")},
              {"ok", of("integer")},
              {"low_stock", of("integer")},
              {"not_found", of("integer")},
              {"ambiguous", of("integer")},
              {"mismatch", of("integer")},
              {"skipped", of("integer")},
              {"matched_by_number", of("integer", "lines whose part is certain (JLCPCB number or exact MPN)")},
              {"matched_by_value", of("integer", "lines whose part was chosen by value: review them")},
              {"unpriced_lines", of("integer", "lines without a price, for want of a part or of its price")},
              {"quantity_disagreements", of("integer")},
              {"currency", of("string")},
              {"unique_parts", of("integer")},
              {"extended_parts", of("integer", "unique Extended parts (a part of unknown library type counts as one)")},
              {"parts_cost", of("number")},
              {"assembly", of("string")},
              {"setup_fee", of("number")},
              {"loading_fee_per_part", of("number")},
              {"loaded_parts", of("integer", "unique parts the assembly service charges a loading fee for")},
              {"loading_fees", of("number")},
              {"assembly_fees", of("number", "setup and loading fees")},
              {"total_cost", of("number")},
              {"per_board", std::move(per_board)},
              {"fees_note", of("string")}});
  // Under conform, a totals object missing any of these fails. At the top, where totals is
  // required, that fails the whole report; inside optimization, which requires nothing, only
  // "optimization.totals" is left out.
  totals["required"] = {"lines",     "ok",           "low_stock",     "not_found",     "ambiguous",
                        "mismatch",  "parts_cost",   "assembly_fees", "total_cost",    "unpriced_lines",
                        "per_board", "loading_fees", "setup_fee",     "extended_parts"};
  return totals;
}

}  // namespace

// Long because it is the schema: one member a line, as the report writes them.
util::Json bom_output_schema() {
  util::Json part = bom_part_schema();
  util::Json candidate = bom_part_schema();
  // A candidate differs from the chosen part only in its unit_price at the order quantity, which
  // may be null.
  candidate["properties"]["unit_price"] = nullable(of("number", "USD, at the order quantity"));
  // Set before nullable wraps the part below, which moves this description to the wrapper.
  part["description"] = "the chosen part";
  util::Json line = object(
      {{"line", of("integer", "line of the BOM file, or position (from 1) in lines")},
       {"designators", list_of(of("string"))},
       {"quantity_per_board", of("integer")},
       {"quantity", of("integer", "needed for all boards")},
       {"value", of("string")},
       {"footprint", of("string")},
       {"lcsc", of("string")},
       {"mpn", of("string")},
       {"package", of("string", "the package read from the footprint (or the value)")},
       {"kind", of("string", "the kind of part the designator asks for (resistor, capacitor, ... or any part)")},
       {"match", util::Json{{"type", "string"},
                            {"enum", {"lcsc", "mpn", "value_package", "value", "none"}},
                            {"description", "how the part was found"}}},
       {"certain", of("boolean", "true when found by JLCPCB number or exact MPN")},
       {"part", nullable(std::move(part))},
       {"stock", nullable(of("number"))},
       {"unit_price", nullable(of("number", "USD, at the order quantity of the line's purchase"))},
       {"merged_with", list_of(of("integer"), "the other lines bought as the same part")},
       {"state", util::Json{{"type", "string"}, {"enum", {"ok", "low_stock", "not_found", "ambiguous", "mismatch"}}}},
       {"candidates", list_of(std::move(candidate),
                              "up to three parts to choose from: when ambiguous, or in-stock listings of the part "
                              "an MPN names")},
       {"mismatch", list_of(of("string"), "how the part the line names differs from the line")},
       {"quantity_note", of("string", "the quantity column and the designators disagree")},
       {"note", of("string")}});
  // part is required but nullable, so a line with no part found still fits with "part": null. A
  // line missing any of these is left out as "lines[i]", since an array item never fails the
  // report.
  line["required"] = {"line", "designators", "quantity_per_board", "quantity", "match", "certain", "part", "state"};
  // state allows only ok and low_stock, so a purchase with any other state does not fit and is
  // left out of purchases.
  util::Json purchase = object(
      {{"part", of("string")},
       {"mpn", of("string")},
       {"library_type", of("string")},
       {"lines", list_of(of("integer"))},
       {"designators", list_of(of("string"))},
       {"quantity_per_board", of("integer")},
       {"quantity", of("integer")},
       {"stock", nullable(of("number"))},
       {"order_quantity", of("integer",
                             "what must be bought: the quantity plus the parts JLCPCB adds for losses, raised to "
                             "the part's minimum order, first price tier and multiple")},
       {"unit_price", nullable(of("number", "USD"))},
       {"cost", nullable(of("number", "USD"))},
       {"state", util::Json{{"type", "string"}, {"enum", {"ok", "low_stock"}}}}});
  util::Json skipped = object({{"line", of("integer")},
                               {"designators", list_of(of("string"))},
                               {"value", of("string")},
                               {"reason", of("string", "marked DNP, a mounting hole, a logo, a test pad, ...")}});
  util::Json replaced = bom_part_schema();
  replaced["properties"]["unit_price"] = nullable(of("number"));
  replaced["properties"]["cost"] = nullable(of("number"));
  // Copied before replaced is moved into the proposal, so the replacement has the same members
  // plus differences.
  util::Json replacement = replaced;
  replacement["properties"]["differences"] = differences();
  util::Json proposal = object({{"lines", list_of(of("integer"))},
                                {"designators", list_of(of("string"))},
                                {"quantity", of("integer")},
                                {"from", std::move(replaced)},
                                {"to", std::move(replacement)},
                                {"fee_saved", of("number")},
                                {"price_saved", of("number")},
                                {"saved", of("number")},
                                {"saved_per_board", of("number")}});
  util::Json optimization = object({{"proposals", list_of(std::move(proposal))},
                                    {"fee_saved", of("number")},
                                    {"price_saved", of("number")},
                                    {"saved", of("number")},
                                    {"saved_per_board", of("number")},
                                    {"totals", money_schema()}},
                                   "with optimize: the replacements and the BOM's totals after them");
  util::Json schema = object({{"boards", of("integer")},
                              {"basic_only", of("boolean")},
                              {"assembly", of("string")},
                              {"lines", list_of(std::move(line))},
                              {"purchases", list_of(std::move(purchase), "one per part: the lines of it merged")},
                              {"skipped", list_of(std::move(skipped), "lines that are no part to place")},
                              {"totals", money_schema()},
                              {"optimization", std::move(optimization)},
                              {"jlcpcb_bom", of("string", "with format jlcpcb: the JLCPCB assembly BOM, CSV")}});
  // The report fails as a whole only when it is not an object or one of these six members is
  // missing or cannot be made to fit.
  schema["required"] = {"boards", "basic_only", "lines", "purchases", "skipped", "totals"};
  return schema;
}

}  // namespace derevu::mcp
