#include "util/json.hpp"

#include <algorithm>

namespace derevu::util {

std::optional<std::size_t> json_nesting_beyond(std::string_view text, std::size_t limit) {
  // A text with no more openers than the limit cannot nest deeper: nearly every text is told by
  // this count alone, which needs no state.
  std::size_t openers = 0;
  for (char c : text) openers += static_cast<std::size_t>(c == '[') + static_cast<std::size_t>(c == '{');
  if (openers <= limit) return std::nullopt;
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, a quotation mark included
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return i;
        break;
      case ']':
      case '}':
        // A stray closer is the parser's error to report; it must not lower the count below zero.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

std::expected<Json, std::string> parse_json(std::string_view text, std::size_t max_depth) {
  if (auto at = json_nesting_beyond(text, max_depth)) {
    // Line and column counted as the reader counts them: 1-based, the column of the offending byte.
    const std::string_view before = text.substr(0, *at);
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    const auto line_start = before.rfind('\n');
    const auto column = *at - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    return std::unexpected("parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
                           ": nesting deeper than " + std::to_string(max_depth) + " levels");
  }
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

std::string pretty_json(const Json& value) {
  std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
  // Outside the strings the text is ASCII, so the two bytes of a C1 control can only be one inside a
  // string: written as its escape, the same value, and nothing a terminal acts on.
  if (text.find('\xC2') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
    if (text[i] == '\xC2' && next >= 0x80 && next <= 0x9F) {
      out += "\\u00";
      out.push_back("0123456789abcdef"[next >> 4]);
      out.push_back("0123456789abcdef"[next & 15]);
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

const Json* find_member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::optional<std::uint64_t> whole_number(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

std::string text_member(const Json& object, std::string_view name) {
  const Json* value = find_member(object, name);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

std::optional<std::uint64_t> whole_member(const Json& object, std::string_view name) {
  const Json* value = find_member(object, name);
  return value != nullptr ? whole_number(*value) : std::nullopt;
}

}  // namespace derevu::util
