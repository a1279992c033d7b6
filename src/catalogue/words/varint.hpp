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

}  // namespace derevu::catalogue
