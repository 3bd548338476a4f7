/*
 * Standalone helpers for copying memory, bit and integer math, skipping blanks, releasing pool
 * slots and filling small records. They keep no state of their own; the pool release changes only
 * the table passed in.
 */
#include "engine/core/math/util.h"

#include <emmintrin.h>

#include <cstdint>

void mem_copy_sse(void* dst, const void* src, size_t n) {
  u8* d = static_cast<u8*>(dst);
  const u8* s = static_cast<const u8*>(src);
  // Head: up to the destination's next 16-byte boundary (all of a copy that
  // ends before it).
  size_t head = static_cast<size_t>(-reinterpret_cast<uintptr_t>(d)) & 15u;
  // A destination 3 bytes past a boundary gives a head of 13.
  if (head > n) head = n;
  for (size_t i = 0; i < head; ++i) d[i] = s[i];
  d += head;
  s += head;
  size_t m = n - head;
  for (; m >= 128; m -= 128, d += 128, s += 128) {
    __m128i v[8];
    for (int k = 0; k < 8; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s) + k);
    for (int k = 0; k < 8; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(d) + k, v[k]);
  }
  // Only the destination is aligned by now, so loads stay unaligned. An aligned copy of 300 bytes
  // takes two 128-byte blocks, two of 16 and a 12-byte tail.
  for (; m >= 16; m -= 16, d += 16, s += 16) {
    _mm_store_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
  }
  for (size_t i = 0; i < m; ++i) d[i] = s[i];
}

void mem_copy_sse_blocks(size_t n, const void* src, void* dst) {
  const __m128i* s = static_cast<const __m128i*>(src);
  __m128i* d = static_cast<__m128i*>(dst);
  for (size_t b = n / 128; b > 0; --b, s += 8, d += 8) {
    __m128i v[8];
    for (int k = 0; k < 8; ++k) v[k] = _mm_load_si128(s + k);
    for (int k = 0; k < 8; ++k) _mm_store_si128(d + k, v[k]);
  }
  // For n = 300 this copies two blocks and leaves the last 12 bytes.
  for (size_t b = (n >> 4) & 7; b > 0; --b, ++s, ++d) _mm_store_si128(d, _mm_load_si128(s));
}

u32 math_ctz64(u32 lo, u32 hi) {
  // __builtin_ctz is undefined for 0, hence both tests. lo = 0, hi = 8 gives 35.
  if (lo != 0) return static_cast<u32>(__builtin_ctz(lo));
  if (hi != 0) return 32 + static_cast<u32>(__builtin_ctz(hi));
  return 64;
}

u32 math_gcd(u32 a, u32 b) {
  // Euclid's algorithm; gcd(a, 0) = a.
  while (b != 0) {
    const u32 r = a % b;
    a = b;
    b = r;
  }
  return a;
}

const char* core_skip_spaces(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
  return p;
}

u16 mem_slot_release(PoolSlotTable* pool, u32 handle) {
  // The low half of the handle is not examined, so the caller must pass a slot that is in range
  // and not already free.
  const u16 slot = static_cast<u16>(handle >> 16);
  PoolSlot& e = pool->slots[slot];
  e.next_free = 0xFFFF;
  e.generation = static_cast<u16>(e.generation - 1);
  if (e.generation == 0) e.generation = 0xFFFF;
  // last_free alone decides whether the list is empty, so code that takes the final slot must
  // reset it to 0xFFFF.
  const u16 prev = pool->last_free;
  if (prev == 0xFFFF) {
    pool->first_free = slot;
  } else {
    pool->slots[prev].next_free = slot;
  }
  pool->last_free = slot;
  return prev;
}

void core_fill_flags(u8* flags, u32 count, u8 value) {
  // The buffer needs count + 1 bytes, even when count is 0.
  flags[count] = value;
  for (u32 i = 0; i < count; ++i) flags[i] = value;
}

void core_quad_record_init(QuadRecord* record, u32 w0, u32 w1, u32 w2, u32 w3) {
  const u32 w[4] = {w0, w1, w2, w3};
  for (int i = 0; i < 4; ++i) {
    record->current[i] = w[i];
    record->saved[i] = w[i];
  }
  record->flag = 1;
}
