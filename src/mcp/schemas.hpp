#pragma once
// The JSON schemas of the tools' answers (and of bom_check's lines), written in the subset the
// strictest agent hosts accept: one `type` name per schema (a value of two kinds is an `anyOf`),
// every object with its members declared, no schema that allows anything.
#include "util/json.hpp"

namespace derevu::mcp {

/// The answer of search, category_search, list and part: the backend's answer with its component
/// records, as it came (`answer` holds an answer that is not a JSON object, as JSON text).
util::Json results_schema();

/// The answer of alternatives: a results answer whose records carry their parameters and what
/// differs from the part replaced, with that part, the parameters compared and a reason.
util::Json alternatives_schema();

/// The answer of categories.
util::Json categories_schema();

/// The arguments of bom_check.
util::Json bom_input_schema();

/// The BOM report bom_check answers with.
util::Json bom_output_schema();

}  // namespace derevu::mcp
