/*
 * Fits a JSON value to a schema by walking value and schema together. conform starts fit at the
 * root with an empty path; fit checks anyOf, type and enum, hands objects to fit_object, walks
 * array items itself, and each step calls fit again on the parts. Every step appends what it
 * leaves out to one shared dropped list. A failure returns nothing with its reason in why, and the
 * caller either reports that reason or records the part as dropped.
 */
#include "mcp/conform.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace derevu::mcp {

namespace {

bool of_type(const util::Json& v, std::string_view type) {
  if (type == "object") return v.is_object();
  if (type == "array") return v.is_array();
  if (type == "string") return v.is_string();
  if (type == "boolean") return v.is_boolean();
  if (type == "null") return v.is_null();
  if (type == "number") return v.is_number();
  // A float with a whole value counts as an integer: 3.0 passes and 3.5 fails, while NaN and
  // infinities are turned away by std::isfinite before floor is compared.
  if (type == "integer") {
    if (v.is_number_integer()) return true;
    if (!v.is_number_float()) return false;
    const double d = v.get<double>();
    return std::isfinite(d) && std::floor(d) == d;
  }
  return true;  // a type this subset does not name constrains nothing here
}

// "components[0]" and "stock" give "components[0].stock"; at the root the name stands alone.
std::string member_path(const std::string& path, const std::string& name) {
  return path.empty() ? name : path + "." + name;
}

// The root has an empty path, so messages about it read "the answer: ..." instead of starting with
// a colon.
std::string shown(const std::string& path) { return path.empty() ? "the answer" : path; }

// Only a string entry of a required array marks a member; a required that is not an array marks
// none.
bool is_required(const util::Json& schema, const std::string& name) {
  auto required = schema.find("required");
  return required != schema.end() && required->is_array() &&
         std::find(required->begin(), required->end(), util::Json(name)) != required->end();
}

// The value fitted to `schema`, or nothing with `why` set. What is left out goes to `dropped`.
std::optional<util::Json> fit(const util::Json& value, const util::Json& schema, const std::string& path,
                              std::vector<std::string>& dropped, std::string& why);

std::optional<util::Json> fit_any(const util::Json& value, const util::Json& branches, const std::string& path,
                                  std::vector<std::string>& dropped, std::string& why) {
  // A form the value fits whole wins over one it fits only with something left out.
  for (const bool whole : {true, false}) {
    for (const auto& branch : branches) {
      std::vector<std::string> left_out;
      std::string unused;
      // Each trial gets its own left_out and reason, so a branch that fails or is passed over adds
      // nothing to dropped, and the branches' reasons never reach the caller.
      auto fitted = fit(value, branch, path, left_out, unused);
      // With anyOf [A, B], where A fits an object only by dropping a member and B fits it whole,
      // the first pass skips A and returns B; the second pass takes the first branch that fits at
      // all.
      if (fitted && (!whole || left_out.empty())) {
        dropped.insert(dropped.end(), left_out.begin(), left_out.end());
        return fitted;
      }
    }
  }
  why = shown(path) + ": fits none of the forms its schema allows";
  return std::nullopt;
}

std::optional<util::Json> fit_object(const util::Json& value, const util::Json& schema, const std::string& path,
                                     std::vector<std::string>& dropped, std::string& why) {
  auto properties = schema.find("properties");
  auto additional = schema.find("additionalProperties");
  util::Json out = util::Json::object();
  for (const auto& [name, member] : value.items()) {
    const util::Json* member_schema = nullptr;
    // A member named in properties uses that schema, else an object additionalProperties applies,
    // else additionalProperties false drops it; with neither, or with true, it is copied
    // unchanged.
    if (properties != schema.end() && properties->is_object() && properties->contains(name)) {
      member_schema = &(*properties)[name];
    } else if (additional != schema.end() && additional->is_object()) {
      member_schema = &*additional;
    } else if (additional != schema.end() && *additional == false) {
      dropped.push_back(member_path(path, name));
      continue;
    }
    if (member_schema == nullptr) {
      out[name] = member;
      continue;
    }
    std::string reason;
    auto fitted = fit(member, *member_schema, member_path(path, name), dropped, reason);
    if (fitted) {
      out[name] = std::move(*fitted);
    } else if (is_required(schema, name)) {
      why = reason;
      return std::nullopt;
    } else {
      dropped.push_back(member_path(path, name));
    }
  }
  // Checked against out after the loop, so a required member that is absent, or dropped by
  // additionalProperties false, fails as "name: missing".
  if (auto required = schema.find("required"); required != schema.end() && required->is_array()) {
    for (const auto& name : *required) {
      if (name.is_string() && !out.contains(name.get<std::string>())) {
        why = member_path(path, name.get<std::string>()) + ": missing";
        return std::nullopt;
      }
    }
  }
  return out;
}

std::optional<util::Json> fit(const util::Json& value, const util::Json& schema, const std::string& path,
                              std::vector<std::string>& dropped, std::string& why) {
  if (!schema.is_object()) return value;
  // anyOf decides alone: type, enum and other keywords beside it in the same schema are not looked
  // at.
  if (auto any = schema.find("anyOf"); any != schema.end() && any->is_array()) {
    return fit_any(value, *any, path, dropped, why);
  }
  if (auto type = schema.find("type"); type != schema.end() && type->is_string()) {
    if (!of_type(value, type->get_ref<const std::string&>())) {
      why = shown(path) + ": not of type " + type->get<std::string>();
      return std::nullopt;
    }
  }
  if (auto allowed = schema.find("enum"); allowed != schema.end() && allowed->is_array()) {
    if (std::find(allowed->begin(), allowed->end(), value) == allowed->end()) {
      why = shown(path) + ": not one of " + util::compact_json(*allowed);
      return std::nullopt;
    }
  }
  // An object reaches fit_object even when the schema names no type, so its properties still
  // apply.
  if (value.is_object()) return fit_object(value, schema, path, dropped, why);
  auto items = schema.find("items");
  if (value.is_array() && items != schema.end() && items->is_object()) {
    util::Json out = util::Json::array();
    // A failing item is left out and its reason discarded, so the array shrinks while paths keep
    // input indexes: [1, "x", 2] against numbers gives [1, 2] and dropped "[1]".
    for (std::size_t i = 0; i < value.size(); ++i) {
      const std::string at = path + "[" + std::to_string(i) + "]";
      std::string unused;
      auto fitted = fit(value[i], *items, at, dropped, unused);
      if (fitted) {
        out.push_back(std::move(*fitted));
      } else {
        dropped.push_back(at);
      }
    }
    return out;
  }
  return value;
}

}  // namespace

// On failure, the paths already gathered are discarded with the partial result.
std::expected<Conformed, std::string> conform(const util::Json& value, const util::Json& schema) {
  Conformed out;
  std::string why;
  auto fitted = fit(value, schema, "", out.dropped, why);
  if (!fitted) return std::unexpected(why);
  out.value = std::move(*fitted);
  return out;
}

}  // namespace derevu::mcp
