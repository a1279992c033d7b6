#pragma once
// A set of part ids as a compressed bitmap (CRoaring): a word's posting list, or the matches of a
// query. Ids are stock ranks (1 = most in stock), so "the best-stocked N matches" are the set's
// first N members and the number of matches is its size.
//
// A set either owns its bitmap or views one that lives in a read-only mapping of the index file
// (CRoaring's frozen layout): a view is never changed; operations on it make a new owned set.
#include <roaring/roaring.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace derevu::catalogue {

class IdSet {
 public:
  /// The empty set (no bitmap at all).
  IdSet() = default;
  ~IdSet();
  IdSet(IdSet&& other) noexcept;
  IdSet& operator=(IdSet&& other) noexcept;
  IdSet(const IdSet&) = delete;
  IdSet& operator=(const IdSet&) = delete;

  /// The ids from `first` to `last`, both included.
  static IdSet range(std::uint32_t first, std::uint32_t last);
  /// The set of `ids`, which must be ascending.
  static IdSet of_sorted(std::span<const std::uint32_t> ids);
  /// A view of a bitmap in CRoaring's frozen layout at `bytes` (32-byte aligned, exactly its
  /// frozen size), which must outlive the set. An empty set when the bytes are not a bitmap.
  static IdSet view(const char* bytes, std::size_t size);

  /// Members of `a` also in `b`; members in either; members of `a` not in `b`.
  static IdSet intersection(IdSet a, const IdSet& b);
  static IdSet union_of(std::vector<IdSet> sets);
  static IdSet difference(IdSet a, const IdSet& b);

  bool empty() const;
  std::uint64_t size() const;
  /// Members up to and including `last`.
  std::uint64_t size_up_to(std::uint32_t last) const;
  bool contains(std::uint32_t id) const;
  /// At most `n` members greater than `after` and not greater than `last`, ascending.
  std::vector<std::uint32_t> first(std::size_t n, std::uint32_t after, std::uint32_t last) const;

  /// The bitmap in CRoaring's frozen layout (for the index writer); empty for the empty set.
  std::size_t frozen_size() const;
  void freeze_into(char* out) const;
  /// Turns long runs of ids into run containers (smaller and faster for dense words).
  void optimize();

  const roaring_bitmap_t* bitmap() const { return bitmap_; }

 private:
  IdSet(roaring_bitmap_t* bitmap, bool is_view) : bitmap_(bitmap), is_view_(is_view) {}
  // A set that may be changed in place: `this` when owned, else an owned copy.
  IdSet owned() &&;

  roaring_bitmap_t* bitmap_ = nullptr;
  bool is_view_ = false;
};

}  // namespace derevu::catalogue
