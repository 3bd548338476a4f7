/*
 * Halves a hash-sorted range until the hash is met or nothing remains.
 */
#include "engine/text/strings.h"

const TextHashPair* text_string_find(const TextHashPair* first, const TextHashPair* end, u32 hash) {
  const TextHashPair* lo = first;
  const TextHashPair* hi = end;
  // If the hash is present, it lies in [lo, hi).
  while (lo < hi) {
    const TextHashPair* mid = lo + (hi - lo) / 2;
    if (mid->hash == hash) return mid;
    if (mid->hash < hash) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return end;
}
