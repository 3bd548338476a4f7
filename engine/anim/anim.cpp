/*
 * Sizes a list-3 entry from the bits set in its presence mask.
 */
#include "engine/anim/anim.h"

MaskFieldCounts anim_mask_field_counts(u32 mask) {
  constexpr u32 kOdd = 0x00AAAAAAu;   // bits 1, 3, ..., 23
  constexpr u32 kEven = 0x00555555u;  // bits 0, 2, ..., 22
  // Bits 25, 27, 29 and 31 add to no count.
  constexpr u32 kHigh = 0x55000000u;  // bits 24, 26, 28, 30
  return MaskFieldCounts{static_cast<u32>(__builtin_popcount(mask & kOdd)),
                         static_cast<u32>(__builtin_popcount(mask & kEven)),
                         static_cast<u32>(__builtin_popcount(mask & kHigh))};
}

u32 anim_list3_entry_bytes(u32 mask, u8 flags) {
  const MaskFieldCounts n = anim_mask_field_counts(mask);
  // The 11 is 8 fixed bytes plus 3 to round up: mask 3, flags 1 give 12 + 4 = 16.
  return ((((flags & 1u) + n.a) * 2 + 11) & ~3u) + 4 * n.b + 12 * n.c;
}

