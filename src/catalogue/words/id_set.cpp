/*
 * Implements part-id sets over CRoaring bitmaps: each set holds a bitmap pointer, freed on
 * destruction, and a flag marking a frozen view. The set operations take their left operand by
 * value, so an owned bitmap is changed in place and returned. A view's bitmap is never written; a
 * fresh owned result is computed instead. A null pointer is the empty set, so each query checks it
 * before calling CRoaring.
 */
#include "catalogue/words/id_set.hpp"

#include <algorithm>
#include <utility>

namespace derevu::catalogue {

IdSet::~IdSet() {
  if (bitmap_ != nullptr) roaring_bitmap_free(bitmap_);
}

// A move leaves the source as the empty set, so its destructor frees nothing.
IdSet::IdSet(IdSet&& other) noexcept
    : bitmap_(std::exchange(other.bitmap_, nullptr)), is_view_(std::exchange(other.is_view_, false)) {}

IdSet& IdSet::operator=(IdSet&& other) noexcept {
  if (this != &other) {
    if (bitmap_ != nullptr) roaring_bitmap_free(bitmap_);
    bitmap_ = std::exchange(other.bitmap_, nullptr);
    is_view_ = std::exchange(other.is_view_, false);
  }
  return *this;
}

IdSet IdSet::range(std::uint32_t first, std::uint32_t last) {
  if (first > last) return {};
  // CRoaring's range excludes its end, so last + 1 is computed in 64 bits, where UINT32_MAX cannot
  // wrap to 0; range(3, 5) passes 3 and 6 and holds 3, 4 and 5.
  return IdSet(roaring_bitmap_from_range(first, static_cast<std::uint64_t>(last) + 1, 1), false);
}

IdSet IdSet::of_sorted(std::span<const std::uint32_t> ids) {
  if (ids.empty()) return {};
  return IdSet(roaring_bitmap_of_ptr(ids.size(), ids.data()), false);
}

IdSet IdSet::view(const char* bytes, std::size_t size) {
  // The view only reads, but CRoaring's struct is not const-qualified throughout.
  auto* bitmap = const_cast<roaring_bitmap_t*>(roaring_bitmap_frozen_view(bytes, size));
  if (bitmap == nullptr) return {};
  return IdSet(bitmap, true);
}

IdSet IdSet::owned() && {
  // An owned set may already be changed in place; only a view needs a copy.
  if (!is_view_) return std::move(*this);
  return IdSet(roaring_bitmap_copy(bitmap_), false);
}

IdSet IdSet::intersection(IdSet a, const IdSet& b) {
  // An empty operand gives the empty result without passing a null bitmap to CRoaring.
  if (a.empty() || b.empty()) return {};
  if (a.is_view_) return IdSet(roaring_bitmap_and(a.bitmap_, b.bitmap_), false);
  roaring_bitmap_and_inplace(a.bitmap_, b.bitmap_);
  return a;
}

IdSet IdSet::union_of(std::vector<IdSet> sets) {
  // Dropping empty sets keeps null bitmaps out of the union and lets a lone survivor be moved out
  // uncopied.
  std::erase_if(sets, [](const IdSet& s) { return s.empty(); });
  if (sets.empty()) return {};
  if (sets.size() == 1) return std::move(sets.front());
  std::vector<const roaring_bitmap_t*> bitmaps;
  bitmaps.reserve(sets.size());
  for (const auto& s : sets) bitmaps.push_back(s.bitmap_);
  return IdSet(roaring_bitmap_or_many(bitmaps.size(), bitmaps.data()), false);
}

IdSet IdSet::difference(IdSet a, const IdSet& b) {
  // With nothing to remove, `a` comes back as it was, still a view if it was one.
  if (a.empty() || b.empty()) return a;
  if (a.is_view_) return IdSet(roaring_bitmap_andnot(a.bitmap_, b.bitmap_), false);
  roaring_bitmap_andnot_inplace(a.bitmap_, b.bitmap_);
  return a;
}

bool IdSet::empty() const { return bitmap_ == nullptr || roaring_bitmap_is_empty(bitmap_); }

std::uint64_t IdSet::size() const { return bitmap_ == nullptr ? 0 : roaring_bitmap_get_cardinality(bitmap_); }

std::uint64_t IdSet::size_up_to(std::uint32_t last) const {
  if (bitmap_ == nullptr) return 0;
  // Rank counts members up to and including `last`: for {2, 5, 9} and last 5 it gives 2.
  return roaring_bitmap_rank(bitmap_, last);
}

bool IdSet::contains(std::uint32_t id) const { return bitmap_ != nullptr && roaring_bitmap_contains(bitmap_, id); }

std::vector<std::uint32_t> IdSet::first(std::size_t n, std::uint32_t after, std::uint32_t last) const {
  std::vector<std::uint32_t> out;
  if (bitmap_ == nullptr || n == 0 || after >= last) return out;
  roaring_uint32_iterator_t it;
  roaring_init_iterator(bitmap_, &it);
  // Since after < last, after + 1 cannot overflow; no member at or past it means no result.
  if (!roaring_move_uint32_iterator_equalorlarger(&it, after + 1)) return out;
  while (it.has_value && it.current_value <= last && out.size() < n) {
    out.push_back(it.current_value);
    roaring_advance_uint32_iterator(&it);
  }
  return out;
}

std::size_t IdSet::frozen_size() const { return bitmap_ == nullptr ? 0 : roaring_bitmap_frozen_size_in_bytes(bitmap_); }

void IdSet::freeze_into(char* out) const {
  if (bitmap_ != nullptr) roaring_bitmap_frozen_serialize(bitmap_, out);
}

void IdSet::optimize() {
  // A view's frozen bytes are read-only, so only owned bitmaps are optimized.
  if (bitmap_ != nullptr && !is_view_) roaring_bitmap_run_optimize(bitmap_);
}

}  // namespace derevu::catalogue
