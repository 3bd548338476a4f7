// Handle pools and the occlusion-query pool over the graphics stand-in.
#include <gtest/gtest.h>

#include "engine/render/pools.h"
#include "platform/common/harness.h"
#include "tests/engine/gfx/fixture.h"

namespace {

using plat::harness::GfxCall;

// A handle carries the entry index in its upper 16 bits and the entry's generation in the lower
// 16. Entry 0 at the first generation 0xFFFF is therefore 0x0000FFFF, and entry 1 is 0x0001FFFF.
TEST(HandlePools, FreeingTwiceChangesNothingAndStaleHandlesAreRefused) {
  HandlePool<3> p;
  rend_pool_init(&p);
  EXPECT_EQ(p.list.head, 0);
  EXPECT_EQ(p.list.tail, 2);
  EXPECT_EQ(p.entries[2].link, kHandleListEnd);
  const u32 a = rend_pool_take(&p, 7);
  EXPECT_EQ(a, 0x0000FFFFu);
  // While an entry is taken, its link holds the caller's value (7 here) instead of the index of
  // the next free entry.
  EXPECT_EQ(p.entries[0].link, 7);
  const u32 b = rend_pool_take(&p, 8);
  EXPECT_EQ(b, 0x0001FFFFu);
  EXPECT_TRUE(rend_pool_release(&p, a));
  // Release steps the generation down, so the handle in a, which still carries 0xFFFF, no longer
  // matches entry 0.
  EXPECT_EQ(p.entries[0].generation, 0xFFFE);
  const HandlePool<3> after_first = p;
  EXPECT_FALSE(rend_pool_release(&p, a)) << "the second free finds another generation";
  EXPECT_EQ(std::memcmp(&p, &after_first, sizeof(p)), 0);
  EXPECT_EQ(rend_pool_resolve(3, p.entries, (3u << 16) | 0xFFFF), nullptr) << "an index beyond the pool is stale";
  EXPECT_EQ(rend_pool_resolve(3, p.entries, 0), nullptr) << "0 is never a handle";
  // The freed entry went to the tail: entry 2 comes first, then entry 0.
  EXPECT_EQ(rend_pool_take(&p, 1) >> 16, 2u);
  // Entry 0 is handed out again under generation 0xFFFE, so the new handle differs from the old
  // one for the same entry.
  EXPECT_EQ(rend_pool_take(&p, 1), 0x0000FFFEu);
  EXPECT_EQ(rend_pool_take(&p, 1), 0u) << "empty";
}

// A generation of 1 has to skip 0 when it steps down: entry 0 at generation 0 would form the
// handle 0, which is the answer of an empty pool.
TEST(HandlePools, ResetStepsEveryGenerationDownAndOneWrapsToFFFF) {
  HandlePool<2> p;
  rend_pool_init(&p);
  p.entries[0].generation = 1;
  p.entries[1].generation = 0x1234;
  const u32 old = (1u << 16) | 0x1234;
  rend_pool_reset(&p);
  EXPECT_EQ(p.entries[0].generation, 0xFFFF);
  EXPECT_EQ(p.entries[1].generation, 0x1233);
  EXPECT_EQ(p.entries[0].link, 1);
  EXPECT_EQ(p.entries[1].link, kHandleListEnd);
  EXPECT_EQ(rend_pool_resolve(2, p.entries, old), nullptr);
}

// The pool over a started device: ten queries, made on first use.
class QueryPoolTest : public gfxtest::DeviceTest {
 protected:
  // The settings are written before the device starts, and the pool is set up on the running
  // device. The scripted count is 250, so a scale of 0.001 gives 0.25 in the tests below.
  void SetUp() override {
    DeviceTest::SetUp();
    gfxtest::write_settings(gfxtest::kWindowed);
    start();
    rend_query_pool_init();
    plat::harness::gfx_script_queries(1, [](const plat::harness::GfxQueryDraws&) { return DWORD{250}; });
  }
  // The pool shuts down first, while the device that made its queries still exists.
  void TearDown() override {
    rend_query_pool_shutdown();
    DeviceTest::TearDown();
  }
  u32 begin_end() {
    const u32 h = rend_query_begin();
    rend_query_end(h);
    return h;
  }
};

TEST_F(QueryPoolTest, ALateQueryKeepsItsValueOneFrameThenFallsToZero) {
  VisibilityRecord r{};
  r.handles[0] = begin_end();
  ASSERT_NE(r.handles[0], 0u);
  EXPECT_EQ(rend_handle_scaled_value(&r, 0.001f), 0.0f) << "not ready before a present; nothing known yet";
  EXPECT_EQ(r.miss, 1);
  frame();
  EXPECT_FLOAT_EQ(rend_handle_scaled_value(&r, 0.001f), 0.25f);
  EXPECT_EQ(r.handles[0], 0u) << "a read count frees its handle";
  EXPECT_EQ(g_query_pool.count, 0);

  r.handles[0] = begin_end();
  // The delay is set after the query has ended and before the frame, so this one query stays
  // pending while the script would otherwise answer it.
  plat::harness::gfx_query_delay(g_query_pool.slots[0].query, plat::harness::kGfxQueryNever);
  frame();
  EXPECT_FLOAT_EQ(rend_handle_scaled_value(&r, 0.001f), 0.25f) << "late: the last value once more";
  EXPECT_NE(r.handles[0], 0u) << "a late query is kept";
  EXPECT_FLOAT_EQ(rend_handle_scaled_value(&r, 0.001f), 0.0f);
  EXPECT_EQ(r.miss, 255);
  EXPECT_EQ(plat::harness::gfx_count(GfxCall::CreateQuery), 1u) << "the first query is used again";
}

// The ring is read from index 0 upward: the pending entry is passed over, the next one yields 250,
// and the last is freed without a read. Three live queries thus become one. The failures differ:
// -3 for a ring of zeros, -2 for a stale handle.
TEST_F(QueryPoolTest, TheRingReadsInOrderAndFreesWhatItDoesNotKeep) {
  u32 h[3] = {begin_end(), begin_end(), begin_end()};
  const u32 kept = h[0];
  const u32 second = h[1];
  plat::harness::gfx_query_delay(g_query_pool.slots[0].query, plat::harness::kGfxQueryNever);
  frame();
  EXPECT_EQ(rend_query_read_ring(h), 250);
  EXPECT_EQ(h[0], kept) << "not ready: kept";
  EXPECT_EQ(h[1], 0u);
  EXPECT_EQ(h[2], 0u) << "freed unread once a count was found";
  EXPECT_EQ(g_query_pool.count, 1);
  u32 none[3] = {0, 0, 0};
  EXPECT_EQ(rend_query_read_ring(none), -3);
  u32 stale[3] = {second, 0, 0};
  EXPECT_EQ(rend_query_read_ring(stale), -2);
  EXPECT_EQ(rend_query_read(second), -2);
}

TEST_F(QueryPoolTest, TenAreLiveAtMostAndCompactionFreesTheUnread) {
  u32 h[kQuerySlots];
  for (u32& x : h) x = begin_end();
  EXPECT_EQ(rend_query_begin(), 0u) << "all ten live";
  EXPECT_EQ(g_query_pool.refused, 1u);
  rend_query_pool_compact();  // each was marked read when begun
  EXPECT_EQ(g_query_pool.count, kQuerySlots);
  frame();
  EXPECT_EQ(rend_query_read(h[3]), 250);
  EXPECT_EQ(rend_query_read(h[7]), 250);
  // Compaction keeps what was read since the previous pass and clears that mark. Only h[3] and
  // h[7] were read, so ten become two.
  rend_query_pool_compact();
  EXPECT_EQ(g_query_pool.count, 2);
  EXPECT_EQ(rend_query_read(h[3]), 250) << "the moved slot still answers its handle";
  EXPECT_EQ(rend_query_read(h[0]), -2);
  // The read of h[3] marked it again, so it outlasts this pass and goes in the next one; h[7] was
  // not read and goes now.
  rend_query_pool_compact();
  rend_query_pool_compact();
  EXPECT_EQ(g_query_pool.count, 0);
  EXPECT_EQ(plat::harness::gfx_count(GfxCall::CreateQuery), kQuerySlots);
}

// On loss the pool releases its queries, so nothing ever reads one made
// before the loss (the stand-in would answer DEVICELOST).
TEST_F(QueryPoolTest, QueriesAreReleasedOnLossAndMadeAgainAfterIt) {
  const u32 h = begin_end();
  frame();
  plat::harness::gfx_lose_now();
  // Recovery takes some frames; the limit of four keeps a device that stays lost from hanging the
  // test.
  for (int i = 0; i < 4 && device().state != plat::harness::GfxDeviceState::Live; ++i) frame();
  EXPECT_EQ(g_query_pool.count, 0);
  EXPECT_EQ(g_query_pool.slots[0].query, nullptr);
  EXPECT_EQ(rend_query_read(h), -2) << "stale after the loss";
  const u32 again = begin_end();
  EXPECT_NE(again, 0u);
  frame();
  EXPECT_EQ(rend_query_read(again), 250);
  EXPECT_EQ(plat::harness::gfx_count(GfxCall::CreateQuery), 2u);
  u32 lost_answers = 0;
  for (const auto& c : plat::harness::gfx_calls()) {
    if (c.call == GfxCall::GetData && c.result == D3DERR_DEVICELOST) ++lost_answers;
  }
  EXPECT_EQ(lost_answers, 0u);
}

}  // namespace
