#pragma once
// The engine's introspective sort as a template, for the instances of
// sort.h and for callers whose order is too rich for a key at an offset:
// sort_inline takes the order as a function object and compares inline.
// Everything here touches nothing but its call frame and the array.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "engine/core/bits.h"
#include "engine/core/sort.h"

namespace sort_detail {

// Keeps the calling thread's figures of its last sort (sort_last_stats).
void sort_stats_store(SortStats stats);

constexpr u32 kPendingMax = 40;  // enough for 2^40 elements when the smaller part goes first

// Segments shorter than this go to the insertion sort.
constexpr u32 kInsertBelow = 8;
// The same for an instance whose key is the whole element under a plain
// ascending order: there equal keys are equal bytes, so every correct sort
// leaves the same array, and the insertion sort may take longer segments
// (fewer partitions) without changing a byte of the result.
constexpr u32 kInsertBelowWhole = 16;

struct Segment {
  u8* start;
  u8* end;
  u32 budget;
};

// ---- Element moves ----
//
// Elements are plain bytes at any alignment, copied with memcpy. With the
// size known when compiled, a copy or a swap is a few register moves and
// the sort may carry one element in a local copy (a hole moves instead of
// the element); with the size known only at run time (sort.cpp), elements
// are swapped sixteen bytes at a time, then four, then byte by byte, on the
// call frame alone.

template <u32 N>
struct FixedMoves {
  static constexpr bool kFixed = true;
  static constexpr u32 kCarry = N;  // bytes of a carried element
  static constexpr u32 size() { return N; }
  static void copy(u8* to, const u8* from) { std::memcpy(to, from, N); }
  static void swap(u8* a, u8* b) {
    u8 x[N], y[N];
    std::memcpy(x, a, N);
    std::memcpy(y, b, N);
    std::memcpy(a, y, N);
    std::memcpy(b, x, N);
  }
};

// ---- Partition scans in blocks ----
//
// The partition's scans stop at the elements on the wrong side of the pivot
// and swap the k-th stop from the left with the k-th stop from the right.
// While the two scans are far apart, the stops are found a block of
// elements at a time without branches (an offset is written for every
// element and kept only when it stops the scan), then swapped pair by pair:
// the same pairs, so the same result, without a mispredicted branch per
// element. Once less than the blocks' room is left between the scans, the
// element-by-element scans go on from the first unswapped stop of each side
// (or the first element not yet looked at), which is where they would be.

constexpr u32 kScanBlock = 64;
constexpr size_t kBlockScansFrom = 136;  // segments this long or longer

// i: the left scan's next element; j: one past the right scan's next element
// (the right scan steps back before it looks). Both are moved on.
template <typename Moves, typename Order, typename Key>
void block_scans(u8** i_io, u8** j_io, const Moves& mv, const Order& ord, const Key& pivot) {
  const u32 size = mv.size();
  u8* l = *i_io;           // next element the left scan has not looked at
  u8* r = *j_io - size;    // next element the right scan has not looked at
  u8* l_base = l;
  u8* r_base = r;
  u8 l_offsets[kScanBlock], r_offsets[kScanBlock];
  u32 l_count = 0, l_done = 0, r_count = 0, r_done = 0;
  for (;;) {
    const bool need_l = l_done == l_count;
    const bool need_r = r_done == r_count;
    const size_t room = r >= l ? static_cast<size_t>(r - l) / size + 1 : 0;
    if (room < (need_l ? kScanBlock : 0) + (need_r ? kScanBlock : 0)) break;
    if (need_l) {
      l_base = l;
      l_count = l_done = 0;
      for (u32 t = 0; t < kScanBlock; ++t) {
        l_offsets[l_count] = static_cast<u8>(t);
        l_count += ord.after(pivot, ord.key(l + t * size)) ? 0 : 1;
      }
      l += kScanBlock * size;
    }
    if (need_r) {
      r_base = r;
      r_count = r_done = 0;
      for (u32 t = 0; t < kScanBlock; ++t) {
        r_offsets[r_count] = static_cast<u8>(t);
        r_count += ord.after(ord.key(r - t * size), pivot) ? 0 : 1;
      }
      r -= kScanBlock * size;
    }
    const u32 pairs = std::min(l_count - l_done, r_count - r_done);
    for (u32 k = 0; k < pairs; ++k) {
      mv.swap(l_base + l_offsets[l_done + k] * size, r_base - r_offsets[r_done + k] * size);
    }
    l_done += pairs;
    r_done += pairs;
  }
  *i_io = l_done < l_count ? l_base + l_offsets[l_done] * size : l;
  *j_io = (r_done < r_count ? r_base - r_offsets[r_done] * size : r) + size;
}

// ---- The sort ----
//
// Touches nothing but its call frame and the array: callers sort on any
// thread.
template <typename Moves, typename Order, u32 kInsertion = kInsertBelow>
void introsort(u8* start, u8* end, Moves mv, Order ord) {
  SortStats stats{0, 0};
  const u32 size = mv.size();
  if (end <= start || size == 0) {
    sort_stats_store(stats);
    return;
  }
  // Carrying one element in a local copy needs its size when compiled and
  // an order that reads values only.
  constexpr bool kHole = Moves::kFixed && Order::kByValue;
  constexpr u32 kCarry = Moves::kCarry;
  auto after = [&](const u8* a, const u8* b) { return ord.after(ord.key(a), ord.key(b)); };

  Segment pending[kPendingMax];
  u32 depth = 0;
  Segment seg{start, end, static_cast<u32>((end - start) / size)};
  for (;;) {
    const size_t m = static_cast<size_t>(seg.end - seg.start) / size;
    if (m < kInsertion) {
      // Each element moves towards the front past every predecessor that
      // goes after it.
      for (u8* i = seg.start + size; i < seg.end; i += size) {
        if constexpr (kHole) {
          if (!after(i - size, i)) continue;
          u8 carried[kCarry];
          mv.copy(carried, i);
          const auto k = ord.key(carried);
          u8* j = i;
          do {
            mv.copy(j, j - size);
            j -= size;
          } while (j > seg.start && ord.after(ord.key(j - size), k));
          mv.copy(j, carried);
        } else {
          for (u8* j = i; j > seg.start && after(j - size, j); j -= size) mv.swap(j - size, j);
        }
      }
    } else if (seg.budget == 0) {
      ++stats.heap_sorts;
      u8* base = seg.start;
      auto at = [&](size_t i) { return base + i * size; };
      if constexpr (kHole) {
        // Sifts the carried element down from the hole at root.
        u8 carried[kCarry];
        auto sift = [&](size_t root, size_t count) {
          const auto k = ord.key(carried);
          for (;;) {
            size_t child = 2 * root + 1;
            if (child >= count) break;
            if (child + 1 < count && after(at(child + 1), at(child))) ++child;
            if (!ord.after(ord.key(at(child)), k)) break;
            mv.copy(at(root), at(child));
            root = child;
          }
          mv.copy(at(root), carried);
        };
        for (size_t i = m / 2; i-- > 0;) {
          mv.copy(carried, at(i));
          sift(i, m);
        }
        for (size_t n = m; n > 1; --n) {
          mv.copy(carried, at(n - 1));
          mv.copy(at(n - 1), at(0));
          sift(0, n - 1);
        }
      } else {
        auto sift = [&](size_t root, size_t count) {
          for (;;) {
            size_t child = 2 * root + 1;
            if (child >= count) return;
            if (child + 1 < count && after(at(child + 1), at(child))) ++child;
            if (!after(at(child), at(root))) return;
            mv.swap(at(root), at(child));
            root = child;
          }
        };
        for (size_t i = m / 2; i-- > 0;) sift(i, m);
        for (size_t n = m; n > 1; --n) {
          mv.swap(at(0), at(n - 1));
          sift(0, n - 1);
        }
      }
    } else {
      u8* first = seg.start;
      u8* last = seg.end - size;
      mv.swap(first + (m / 2) * size, first);
      u8* second = first + size;
      // Median of three; the second and the last element then bound the scans.
      if (after(second, last)) mv.swap(second, last);
      if (after(first, last)) {
        mv.swap(first, last);
      } else if (after(second, first)) {
        mv.swap(second, first);
      }
      // The pivot stays at the front while the scans run.
      const auto pivot = ord.key(first);
      u8* i = first + 2 * size;
      u8* j = last;
      if constexpr (kHole) {
        if (m >= kBlockScansFrom) block_scans(&i, &j, mv, ord, pivot);
      }
      for (;;) {
        while (ord.after(pivot, ord.key(i))) i += size;
        do {
          j -= size;
        } while (ord.after(ord.key(j), pivot));
        if (j < i) break;
        mv.swap(i, j);
        i += size;
      }
      mv.swap(first, j);
      const u32 budget = seg.budget / 2 + seg.budget / 4;
      Segment left{seg.start, j, budget};
      Segment right{i, seg.end, budget};
      const bool left_smaller = (left.end - left.start) <= (right.end - right.start);
      pending[depth++] = left_smaller ? right : left;
      if (depth > stats.max_pending) stats.max_pending = depth;
      seg = left_smaller ? left : right;
      continue;
    }
    if (depth == 0) break;
    seg = pending[--depth];
  }
  sort_stats_store(stats);
}


// An order given inline: the element is its own key, read into a local
// copy, and after(a, b) says whether a goes after b.
template <typename T, typename After>
struct InlineOrder {
  static constexpr bool kByValue = true;
  After after_fn;
  static T key(const u8* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
  }
  bool after(const T& a, const T& b) const { return after_fn(a, b); }
};

}  // namespace sort_detail

// Sorts [start, end) ascending by the order after(a, b), true when a goes
// after b. An order that tells every two elements apart gives the one
// sorted array; with equal elements their order is the sort's, as for
// every instance.
template <typename T, typename After>
void sort_inline(T* start, T* end, After after) {
  static_assert(std::is_trivially_copyable_v<T>);
  sort_detail::introsort(reinterpret_cast<u8*>(start), reinterpret_cast<u8*>(end), sort_detail::FixedMoves<sizeof(T)>{},
                         sort_detail::InlineOrder<T, After>{after});
}
