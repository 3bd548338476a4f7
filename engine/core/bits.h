#pragma once
// Bit and byte helpers, written once: plain values read from bytes of any
// alignment, rounding up to a power-of-two alignment, power-of-two tests
// and the ceiling of log2.
#include <cstring>

#include "engine/core/types.h"

// The value of type T stored at p, whatever p's alignment (a copy: reading
// untrusted or packed data this way never faults and never writes).
template <typename T>
inline T core_load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// v rounded up to a multiple of a, which must be a power of two.
template <typename T>
constexpr T core_align_up(T v, T a) {
  return (v + a - 1) & ~(a - 1);
}

constexpr bool core_is_pow2(u64 v) { return v != 0 && (v & (v - 1)) == 0; }

// The smallest k with 2^k >= v (0 for v of 0 or 1).
constexpr u32 core_ceil_log2(u64 v) {
  u32 k = 0;
  while (k < 64 && (u64{1} << k) < v) ++k;
  return k;
}

// w with bits 4n to 4n + 3 cleared (nibble n, counted from the low end);
// w unchanged for n of 16 and above.
constexpr u64 core_nibble64_clear(u32 n, u64 w) { return n < 16 ? w & ~(u64{0xF} << (4 * n)) : w; }
