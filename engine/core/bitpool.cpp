/*
 * Keeps a tree of bit fields in which each parent summarises its two children. Init lays the level
 * pointers and words out in one caller-supplied block and clears them. Afterwards a caller writes
 * a node's field, then has a path call rebuild its ancestors; until then the upper levels are out
 * of date.
 */
#include "engine/core/bitpool.h"
#include "engine/core/bits.h"

#include <cstring>

namespace {

u32 level_words(u32 level, u32 n) {
  const u64 bits = (u64{1} << level) * mem_bitpool_field_width(level, n);
  return static_cast<u32>((bits + 31) / 32);
}

// Rebuilds each parent from both children, so one walk serves setting and clearing. Leaves 1 and 0
// give their parent 2 (in use, one leaf free); 1 and 1 give 3.
void walk_up(u32 level, u32** levels, u32 node, u32 n) {
  while (level > 0) {
    const u32 parent = node >> 1;
    const u32 a = mem_bitpool_field_get(levels, level, parent * 2, n);
    const u32 b = mem_bitpool_field_get(levels, level, parent * 2 + 1, n);
    const u32 parent_height = n - (level - 1);
    const u32 value = (a == 0 && b == 0) ? 0 : ((a & b) | (1u << parent_height));
    if (mem_bitpool_field_get(levels, level - 1, parent, n) == value) return;
    mem_bitpool_field_set(levels, level - 1, parent, n, value);
    node = parent;
    --level;
  }
}

}  // namespace

u32 mem_bitpool_field_width(u32 level, u32 n) {
  const u32 h = n - level;
  u32 w = 1;
  while (w <= h) w <<= 1;
  return w;
}

u32 mem_bitpool_field_get(u32* const* levels, u32 level, u32 node, u32 n) {
  const u32 w = mem_bitpool_field_width(level, n);
  const u64 bit = u64{node} * w;
  const u32 word = levels[level][bit / 32];
  // Power-of-two widths up to 32 never straddle two words. Width 32 has its own mask because
  // shifting a u32 by 32 is undefined.
  const u32 mask = w == 32 ? ~0u : ((1u << w) - 1);
  return (word >> (bit % 32)) & mask;
}

void mem_bitpool_field_set(u32** levels, u32 level, u32 node, u32 n, u32 value) {
  const u32 w = mem_bitpool_field_width(level, n);
  const u64 bit = u64{node} * w;
  u32& word = levels[level][bit / 32];
  const u32 mask = w == 32 ? ~0u : ((1u << w) - 1);
  const u32 shift = static_cast<u32>(bit % 32);
  word = (word & ~(mask << shift)) | ((value & mask) << shift);
}

u32 mem_bitpool_levels(u32 n) {
  u32 bytes = static_cast<u32>(sizeof(u32*)) * (n + 1);
  for (u32 level = 0; level <= n; ++level) bytes += 4 * level_words(level, n);
  return bytes + 4;
}

u32 mem_bitpool_create(u32 count) {
  const u32 k = core_ceil_log2(count);
  // A count of 1000 gives k = 10 and n = 2: three pointers, three level words and the spare word,
  // 40 bytes with 8-byte pointers.
  return mem_bitpool_levels(k > 8 ? k - 8 : 0);
}

void mem_bitpool_init(void* memory, u32 count, BitPool* pool, u32 owner1, u32 owner2) {
  const u32 k = core_ceil_log2(count);
  pool->owner1 = owner1;
  pool->owner2 = owner2;
  pool->n = static_cast<u8>(k > 8 ? k - 8 : 0);
  pool->leaf_shift = 8;
  pool->size_shift = static_cast<u8>(k);
  auto** pointers = static_cast<u32**>(memory);
  // The words follow the pointer table directly, so memory must be aligned for pointers.
  auto* words = reinterpret_cast<u32*>(pointers + pool->n + 1);
  for (u32 level = 0; level <= pool->n; ++level) {
    pointers[level] = words;
    words += level_words(level, pool->n);
  }
  pool->levels = pointers;
  mem_bitpool_clear(pool);
}

void mem_bitpool_clear(BitPool* pool) {
  for (u32 level = 0; level <= pool->n; ++level) {
    std::memset(pool->levels[level], 0, 4 * level_words(level, pool->n));
  }
}

void mem_bitpool_set_path(u32 level, u32** levels, u32 node, u32 n) { walk_up(level, levels, node, n); }

void mem_bitpool_clear_path(u32 node, u32 level, u32** levels, u32 n, u32) {
  walk_up(level, levels, node, n);
}
