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

// ---- Byte order -------------------------------------------------------------------------------
// In-place reversal of the bytes of fields written in the other byte
// order; any alignment.

inline u16 core_swap16(u16 v) { return static_cast<u16>(v << 8 | v >> 8); }
inline u32 core_swap32(u32 v) { return __builtin_bswap32(v); }

// Reverses the bytes of the u16 at p.
inline void swap_u16(void* p) {
  const u16 v = core_load<u16>(p);
  const u16 s = core_swap16(v);
  std::memcpy(p, &s, 2);
}
// Reverses the bytes of each of the `count` u32 words from p.
inline void swap_u32_range(void* p, u32 count) {
  u8* b = static_cast<u8*>(p);
  for (u32 i = 0; i < count; ++i) {
    const u32 s = __builtin_bswap32(core_load<u32>(b + 4 * i));
    std::memcpy(b + 4 * i, &s, 4);
  }
}
// Reverses the bytes of the u64 at p.
inline void swap_u64(void* p) {
  const u64 s = __builtin_bswap64(core_load<u64>(p));
  std::memcpy(p, &s, 8);
}
