#pragma once
// LEB128 variable-length unsigned integers, as the word index and its scratch runs store them.
#include <cstdint>
#include <string>

namespace derevu::catalogue {

inline void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

/// Reads one varint at `p` and moves `p` past it. The caller knows the bytes are there (the index
/// was written by this program and its sizes checked when it was opened).
inline std::uint64_t get_varint(const std::uint8_t*& p) {
  std::uint64_t v = 0;
  int shift = 0;
  while (*p & 0x80) {
    v |= static_cast<std::uint64_t>(*p++ & 0x7f) << shift;
    shift += 7;
  }
  v |= static_cast<std::uint64_t>(*p++) << shift;
  return v;
}

/// Reads one varint at `p` that ends before `end` and moves `p` past it, for bytes that may be cut
/// short; `ok` turns false (and stays so) when it does not end there, and the value is then 0.
inline std::uint64_t checked_varint(const std::uint8_t*& p, const std::uint8_t* end, bool& ok) {
  std::uint64_t v = 0;
  for (int shift = 0; ok; shift += 7) {
    if (p >= end || shift > 63) {
      ok = false;
      break;
    }
    const std::uint8_t b = *p++;
    v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return v;
  }
  return 0;
}

}  // namespace derevu::catalogue
