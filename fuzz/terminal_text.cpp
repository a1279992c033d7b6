// Text from outside on its way to a terminal line: control sequences cleaned out, quoted fields
// clipped, UTF-8 checked and repaired, white space trimmed.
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
  // Nothing a terminal acts on is left: no ESC, no C0 control but newline and tab, no DEL, no C1
  // control as a character or as a lone byte; and a second pass finds nothing more to remove.
  const std::string clean = util::terminal_text(text);
  if (clean.size() > text.size()) __builtin_trap();
  for (std::size_t at = 0; at < clean.size();) {
    const auto c = util::decode_utf8(clean, at);
    const auto byte = static_cast<unsigned char>(clean[at]);
    const unsigned code = c.length == 0 ? byte : c.code_point;
    if (code < 0x20 && code != '\n' && code != '\t') __builtin_trap();
    if (code >= 0x7F && code <= 0x9F) __builtin_trap();
    at += c.length == 0 ? 1 : c.length;
  }
  if (util::terminal_text(clean) != clean) __builtin_trap();
  // A clipped quote is the text itself, or a prefix of it within the limit followed by "…".
  const std::size_t limit = size == 0 ? 0 : data[0] % 80;
  const std::string clipped = util::clip_text(text, limit);
  if (text.size() <= limit) {
    if (clipped != text) __builtin_trap();
  } else {
    const std::string_view ellipsis = "\u2026";
    if (!clipped.ends_with(ellipsis)) __builtin_trap();
    const std::string_view kept(clipped.data(), clipped.size() - ellipsis.size());
    if (kept.size() > limit || !text.starts_with(kept)) __builtin_trap();
  }
  (void)util::trim_unicode_space(text);
  for (std::size_t at = 0; at < text.size();) {
    auto c = util::decode_utf8(text, at);
    at += c.length == 0 ? 1 : c.length;
  }
  return 0;
}
