// Text from outside on its way to a terminal line: escape sequences removed, UTF-8 checked and
// repaired, white space trimmed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/strings.hpp"

using namespace derevu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string stripped = util::strip_ansi(text);
  if (stripped.size() > text.size()) __builtin_trap();  // removing never adds
  const std::string repaired = util::utf8_lossy(stripped);
  if (!util::is_valid_utf8(repaired)) __builtin_trap();
  if (util::is_valid_utf8(text) && util::utf8_lossy(text) != text) __builtin_trap();
  (void)util::trim_unicode_space(text);
  for (std::size_t at = 0; at < text.size();) {
    auto c = util::decode_utf8(text, at);
    at += c.length == 0 ? 1 : c.length;
  }
  return 0;
}
