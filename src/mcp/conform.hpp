#pragma once
// Fitting a tool's structured content to its output schema. The query tools pass the backend's
// answer on as it came; an outside backend may send a member of another type than the schema
// declares (a null where a text belongs), and a client that checks the answer against the schema
// would then refuse all of it. Only what does not fit is left out.
#include <expected>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace derevu::mcp {

/// A value made to fit a schema, and the paths ("components[0].stock") of what was left out.
struct Conformed {
  util::Json value;
  std::vector<std::string> dropped;
};

/// Fits `value` to `schema`, which uses only `type` (one name), `enum`, `anyOf`, `properties`,
/// `required`, `items` and `additionalProperties` (a schema or a boolean); other keywords are not
/// checked. An object member or an array item that does not fit is left out; a value that cannot
/// be made to fit (of another type, or missing a required member) is an error naming its path.
std::expected<Conformed, std::string> conform(const util::Json& value, const util::Json& schema);

}  // namespace derevu::mcp
