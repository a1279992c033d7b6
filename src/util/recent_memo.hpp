#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace derevu::util {

/// The values a pure function of a text gave for the texts met lately: an open-addressed table of
/// a fixed number of slots, for one thread. When half the slots are taken it forgets everything and
/// starts again; the texts that recur most are back after a few calls. Each slot keeps the storage
/// of its strings from one text to the next.
template <typename Value>
class RecentMemo {
 public:
  /// `slots` must be a power of two.
  explicit RecentMemo(std::size_t slots) : slots_(slots) {}

  /// The value for `key`: kept from an earlier call, or `compute(key)` kept now. The reference is
  /// valid until the next call.
  template <typename Compute>
  const Value& get(std::string_view key, Compute&& compute) {
    const std::uint64_t hash = hash_of(key);
    std::size_t i = slot_of(hash, key);
    if (slots_[i].used) return slots_[i].value;
    if (count_ == slots_.size() / 2) {
      for (Slot& slot : slots_) slot.used = false;
      count_ = 0;
      i = slot_of(hash, key);
    }
    Slot& slot = slots_[i];
    slot.value = compute(key);
    slot.hash = hash;
    slot.key.assign(key);
    slot.used = true;
    ++count_;
    return slot.value;
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::string key;
    Value value{};
    bool used = false;
  };

  // Eight bytes at a time, mixed by multiplying: the keys are short words and values, and the
  // library's byte-wise hash cost more than the rest of a lookup.
  static std::uint64_t hash_of(std::string_view key) {
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = key.size() * k;
    std::size_t at = 0;
    for (; at + 8 <= key.size(); at += 8) {
      std::uint64_t w;
      std::memcpy(&w, key.data() + at, 8);
      h = std::rotl((h ^ w) * k, 29);
    }
    if (at < key.size()) {
      std::uint64_t w = 0;
      std::memcpy(&w, key.data() + at, key.size() - at);
      h = std::rotl((h ^ w) * k, 29);
    }
    h ^= h >> 32;
    h *= k;
    return h ^ (h >> 29);
  }

  // The slot that holds `key`, or the free one where it would go.
  std::size_t slot_of(std::uint64_t hash, std::string_view key) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].used && (slots_[i].hash != hash || slots_[i].key != key)) i = (i + 1) & mask;
    return i;
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace derevu::util
