#pragma once
// Memory copy, bit, text and pool utilities.
#include <cstddef>

#include "engine/core/types.h"

// Copies n bytes (any n) between non-overlapping buffers: bytes one by one
// up to the destination's next 16-byte boundary, then 128-byte and 16-byte
// blocks with aligned stores, then the tail.
void mem_copy_sse(void* dst, const void* src, size_t n);
// Copies ⌊n/128⌋ blocks of 128 bytes, then ((n >> 4) & 7) blocks of 16
// bytes; both pointers 16-byte aligned. Bytes beyond the last whole 16 are
// not copied.
void mem_copy_sse_blocks(size_t n, const void* src, void* dst);

// Index of the lowest set bit of hi·2^32 + lo; 64 when both are zero.
u32 math_ctz64(u32 lo, u32 hi);
// Greatest common divisor; a zero argument gives the other value.
u32 math_gcd(u32 a, u32 b);

// First position in [p, end) that is not a space, tab, carriage return or
// line feed; end when there is none.
const char* core_skip_spaces(const char* p, const char* end);

// The release side of the pool handles: a slot's generation and its link in
// the free list (0xFFFF: none). A handle carries the slot in its high 16 bits.
struct PoolSlot {
  u16 next_free;
  u16 generation;
};
struct PoolSlotTable {
  u16 first_free;
  u16 last_free;
  PoolSlot* slots;
};

// Appends the handle's slot to the tail of the free list and steps its
// generation down (1 wraps to 0xFFFF, never 0). Returns the previous last
// free slot (0xFFFF when the list was empty).
u16 mem_slot_release(PoolSlotTable* pool, u32 handle);

// Sets flags[count] and then flags[0..count − 1] to value.
void core_fill_flags(u8* flags, u32 count, u8 value);

// A record holding four current words, their saved copy, a word of its own
// and a flag word.
struct QuadRecord {
  u32 current[4];
  u32 saved[4];
  u32 other;
  u32 flag;
};
// current and saved = (w0, w1, w2, w3), flag = 1; `other` left as it was.
void core_quad_record_init(QuadRecord* record, u32 w0, u32 w1, u32 w2, u32 w3);
