// Block copies, bit and gcd helpers, the white-space skipper and the pool
// slot release.
#include "engine/core/math/util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(Util, CopyAnyLengthAndAlignment) {
  // Every length from 0 to 300 at every destination and source offset
  // within 16 bytes, with guard bytes on both sides.
  alignas(16) u8 src[352];
  // The furthest write ends at 16 + 15 + 300 = 331, which leaves at least 21 guard bytes after it.
  alignas(16) u8 dst[352];
  // Neighbouring bytes differ and the pattern repeats after 256, so a copy shifted by a few bytes
  // shows.
  for (int i = 0; i < 352; ++i) src[i] = static_cast<u8>(i * 7 + 3);
  for (size_t n = 0; n <= 300; ++n) {
    for (size_t d = 0; d < 16; ++d) {
      // An aligned source, a misaligned one, and one with the destination's own misalignment.
      for (size_t s : {size_t{0}, size_t{5}, d}) {
        std::memset(dst, 0xEE, sizeof dst);
        mem_copy_sse(dst + 16 + d, src + 16 + s, n);
        ASSERT_EQ(std::memcmp(dst + 16 + d, src + 16 + s, n), 0) << n << " " << d << " " << s;
        for (size_t i = 0; i < 16 + d; ++i) ASSERT_EQ(dst[i], 0xEE) << "before, n " << n;
        for (size_t i = 16 + d + n; i < sizeof dst; ++i) ASSERT_EQ(dst[i], 0xEE) << "after, n " << n;
      }
    }
  }
}

TEST(Util, CopyBlocks) {
  alignas(16) u8 src[400];
  alignas(16) u8 dst[400];
  for (int i = 0; i < 400; ++i) src[i] = static_cast<u8>(i);
  std::memset(dst, 0, sizeof dst);
  // 300 = 2·128 + 2·16 + 12, and the last 12 bytes are not copied. The size comes first here, then
  // source, then destination.
  mem_copy_sse_blocks(300, src, dst);  // two 128-byte blocks, two 16-byte blocks
  EXPECT_EQ(std::memcmp(dst, src, 288), 0);
  for (int i = 288; i < 400; ++i) ASSERT_EQ(dst[i], 0) << "bytes beyond the last whole 16";
}

TEST(Util, Ctz64AndGcd) {
  // The low word is the first argument, so a bit in the second counts from 32. Zero input gives
  // 64.
  EXPECT_EQ(math_ctz64(0, 0), 64u);
  EXPECT_EQ(math_ctz64(0, 1), 32u);
  EXPECT_EQ(math_ctz64(8, 1), 3u);
  EXPECT_EQ(math_ctz64(0, 0x80000000u), 63u);
  struct Case {
    u32 a, b, gcd;
  };
  // The rows cover both operand orders, coprime values and zeros: gcd(0, x) is x, and gcd(0, 0) is
  // 0.
  const Case cases[] = {{12, 18, 6}, {7, 1, 1}, {18, 12, 6}, {1000000007u, 998244353u, 1},
                        {0, 5, 5},   {5, 0, 5}, {0, 0, 0},   {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}};
  for (const Case& c : cases) EXPECT_EQ(math_gcd(c.a, c.b), c.gcd) << c.a << " " << c.b;
}

TEST(Util, SkipSpaces) {
  const char text[] = " \t\r\nx y";
  const char* end = text + sizeof text - 1;
  EXPECT_EQ(core_skip_spaces(text, end), text + 4);
  const char blank[] = "   ";
  EXPECT_EQ(core_skip_spaces(blank, blank + 3), blank + 3);
  // The text starts with a space, so the end has to be tested before a character is read.
  EXPECT_EQ(core_skip_spaces(text, text), text);
}

TEST(Util, SlotRelease) {
  // A slot holds its next free index and its generation; 0xFFFF means none. A handle carries the
  // index in its high half and the generation in its low half.
  PoolSlot slots[4] = {{0xFFFF, 5}, {0xFFFF, 1}, {0xFFFF, 3}, {0xFFFF, 2}};
  PoolSlotTable pool = {0xFFFF, 0xFFFF, slots};
  // Into an empty list: the slot is head and tail; generation 1 wraps to 0xFFFF.
  EXPECT_EQ(mem_slot_release(&pool, (1u << 16) | 1u), 0xFFFF);
  EXPECT_EQ(pool.first_free, 1);
  EXPECT_EQ(pool.last_free, 1);
  EXPECT_EQ(slots[1].generation, 0xFFFF);
  // Appended at the tail.
  EXPECT_EQ(mem_slot_release(&pool, (3u << 16) | 2u), 1);
  EXPECT_EQ(pool.first_free, 1);
  EXPECT_EQ(pool.last_free, 3);
  EXPECT_EQ(slots[1].next_free, 3);
  EXPECT_EQ(slots[3].next_free, 0xFFFF);
  // A release counts the generation down, here 2 to 1. Slot 1 went from 1 to 0xFFFF, passing over
  // 0.
  EXPECT_EQ(slots[3].generation, 1);
}

TEST(Util, RecordInitialisers) {
  u8 flags[6] = {9, 9, 9, 9, 9, 9};
  // The 3 is the last index to fill, not a count: four bytes change.
  core_fill_flags(flags, 3, 1);
  const u8 want[6] = {1, 1, 1, 1, 9, 9};
  EXPECT_EQ(std::memcmp(flags, want, 6), 0);
  QuadRecord r;
  // The 0x77 filler shows which fields the initialiser leaves alone; `other` must keep it.
  std::memset(&r, 0x77, sizeof r);
  core_quad_record_init(&r, 1, 2, 3, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r.current[i], static_cast<u32>(i + 1));
    EXPECT_EQ(r.saved[i], static_cast<u32>(i + 1));
  }
  EXPECT_EQ(r.other, 0x77777777u);
  EXPECT_EQ(r.flag, 1u);
}

}  // namespace
