#include <gtest/gtest.h>

#include <vector>

#include "engine/core/bitpool.h"

namespace {

// 2^11 units: n = 3, four levels, eight leaves.
struct Pool {
  Pool() : memory(mem_bitpool_create(2048)) { mem_bitpool_init(memory.data(), 2048, &pool, 7, 9); }
  u32 get(u32 level, u32 node) const { return mem_bitpool_field_get(pool.levels, level, node, pool.n); }
  void use_leaf(u32 leaf) {
    mem_bitpool_field_set(pool.levels, pool.n, leaf, pool.n, 1);
    mem_bitpool_set_path(pool.n, pool.levels, leaf, pool.n);
  }
  void free_leaf(u32 leaf) {
    mem_bitpool_field_set(pool.levels, pool.n, leaf, pool.n, 0);
    mem_bitpool_clear_path(leaf, pool.n, pool.levels, pool.n, 0);
  }
  std::vector<u8> memory;
  BitPool pool{};
};

TEST(BitPool, RecordAndFieldWidths) {
  Pool p;
  EXPECT_EQ(p.pool.n, 3);
  EXPECT_EQ(p.pool.leaf_shift, 8);
  EXPECT_EQ(p.pool.size_shift, 11);
  EXPECT_EQ(p.pool.owner1, 7u);
  // Heights 3, 2, 1, 0 use fields of 4, 4, 2 and 1 bits.
  EXPECT_EQ(mem_bitpool_field_width(0, 3), 4u);
  EXPECT_EQ(mem_bitpool_field_width(1, 3), 4u);
  EXPECT_EQ(mem_bitpool_field_width(2, 3), 2u);
  EXPECT_EQ(mem_bitpool_field_width(3, 3), 1u);
  EXPECT_EQ(mem_bitpool_field_width(0, 8), 16u);
  EXPECT_EQ(mem_bitpool_create(256), mem_bitpool_levels(0));
}

TEST(BitPool, SetWalkMarksAncestorsAndFullnessOnlyWhereBothHalvesAreUsed) {
  Pool p;
  p.use_leaf(5);
  // Every ancestor: bit h (something below is in use); nothing is full.
  EXPECT_EQ(p.get(2, 2), 0b10u);
  EXPECT_EQ(p.get(1, 1), 0b100u);
  EXPECT_EQ(p.get(0, 0), 0b1000u);
  p.use_leaf(4);
  // The parent of leaves 4 and 5 now has bit 0: all its leaves are used.
  EXPECT_EQ(p.get(2, 2), 0b11u);
  EXPECT_EQ(p.get(1, 1), 0b100u);  // its other child is still free
  EXPECT_EQ(p.get(0, 0), 0b1000u);
  p.use_leaf(6);
  p.use_leaf(7);
  EXPECT_EQ(p.get(1, 1), 0b111u);
  EXPECT_EQ(p.get(0, 0), 0b1000u);  // the left half is free
}

TEST(BitPool, ClearWalkReturnsEveryAncestorToZero) {
  Pool p;
  p.use_leaf(5);
  p.use_leaf(4);
  p.free_leaf(4);
  EXPECT_EQ(p.get(2, 2), 0b10u);
  p.free_leaf(5);
  for (u32 level = 0; level <= 3; ++level) {
    for (u32 node = 0; node < (1u << level); ++node) EXPECT_EQ(p.get(level, node), 0u);
  }
}

TEST(BitPool, ClearEmptiesEveryLevel) {
  Pool p;
  for (u32 leaf = 0; leaf < 8; ++leaf) p.use_leaf(leaf);
  EXPECT_EQ(p.get(0, 0), 0b1111u);
  mem_bitpool_clear(&p.pool);
  EXPECT_EQ(p.get(0, 0), 0u);
  EXPECT_EQ(p.get(3, 7), 0u);
}

}  // namespace
