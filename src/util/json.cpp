#include "util/json.hpp"

namespace derevu::util {

std::expected<Json, std::string> parse_json(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    // nlohmann prefixes "[json.exception.parse_error.101] "; the user wants only the description.
    std::string what = e.what();
    if (auto pos = what.find("] "); what.starts_with("[json.exception") && pos != std::string::npos) {
      what.erase(0, pos + 2);
    }
    return std::unexpected(what);
  }
}

std::string compact_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string pretty_json(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

}  // namespace derevu::util
