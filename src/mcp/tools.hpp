#pragma once
// The tools `derevu mcp` offers: one table of names, descriptions, input and output schemas and
// the function that answers each, over a backend reached through `Connect`.
#include <expected>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "bom/resolve.hpp"
#include "util/json.hpp"

namespace derevu::mcp {

/// Reaches the backend for one tool call: resolves it as the query commands do (so a backend that
/// starts later is found) and returns a sender, or the error text the command line prints.
using Connect = std::function<std::expected<bom::AskBackend, std::string>()>;

/// The arguments of a call do not fit the tool's input schema; the text says which.
struct InvalidArguments {
  std::string message;
};

/// A tool's answer: its structured content (a JSON object), or the text of a failure of the tool
/// itself (the backend unreachable or refusing), or arguments that do not fit.
struct ToolError {
  std::string message;
};
using ToolOutcome = std::variant<util::Json, ToolError, InvalidArguments>;

struct Tool {
  std::string name;
  std::string title;
  std::string description;
  util::Json input_schema;
  util::Json output_schema;
  std::function<ToolOutcome(const util::Json& arguments, const Connect& connect)> call;
};

/// Every tool, in the order tools/list shows them: search, category_search, list, categories,
/// part, bom_check.
const std::vector<Tool>& tools();

/// The tool named `name`, or nullptr.
const Tool* find_tool(std::string_view name);

/// The BOM lines of a bom_check call's `lines` argument: each an object with `designators`
/// (a string or a list), `quantity` (per board; the designators counted when absent), and any of
/// `value`, `footprint`, `lcsc`, `mpn`. Lines are numbered from 1 in the order given.
std::expected<std::vector<bom::BomLine>, InvalidArguments> bom_lines_from_json(const util::Json& lines);

}  // namespace derevu::mcp
