#pragma once
// Hierarchical occupancy bitmap over 2^k units, in leaves of 256 units. It
// finds free aligned runs of any power-of-two number of leaves by reading
// one field per level from the root.
//
// Level L holds 2^L nodes of height h = n - L, each a field of the smallest
// power-of-two width greater than h, packed from bit 0 of 32-bit words. Bit
// h of a node is set when any leaf below it is in use; bit m < h is set when
// every aligned sub-block of height m below it has a leaf in use.
#include "engine/core/types.h"

struct BitPool {
  u32 owner1;
  u32 owner2;
  u32** levels;   // n + 1 level pointers, root first
  u8 n;           // levels minus one
  u8 leaf_shift;  // always 8
  u8 size_shift;  // k
};

// Bytes a pool of `count` units needs.
u32 mem_bitpool_create(u32 count);
// Bytes for a pool of n + 1 levels: the level pointers, the words of every
// level, and one spare word.
u32 mem_bitpool_levels(u32 n);
void mem_bitpool_init(void* memory, u32 count, BitPool* pool, u32 owner1, u32 owner2);
void mem_bitpool_clear(BitPool* pool);

// Width of the field of a node at level L.
u32 mem_bitpool_field_width(u32 level, u32 n);
u32 mem_bitpool_field_get(u32* const* levels, u32 level, u32 node, u32 n);
void mem_bitpool_field_set(u32** levels, u32 level, u32 node, u32 n, u32 value);

// After the caller changed the node at `level`, recompute its ancestors up
// to the root; the walk stops at the first parent that already holds its
// new value.
void mem_bitpool_set_path(u32 level, u32** levels, u32 node, u32 n);
void mem_bitpool_clear_path(u32 node, u32 level, u32** levels, u32 n, u32 field_shift);
