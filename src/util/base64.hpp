#pragma once
// Base64 (RFC 4648): the standard alphabet, "=" padding to a multiple of four, no line breaks.
#include <string>
#include <string_view>

namespace derevu::util {

/// Encodes `bytes` (any bytes, not only text). The empty input gives the empty text.
std::string base64_encode(std::string_view bytes);

}  // namespace derevu::util
