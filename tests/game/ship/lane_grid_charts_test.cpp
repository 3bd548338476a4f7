// The lane grid's build over every generated chart and its mirror, through
// the standard mode's begin: every event carried, every link's carrier in
// its cell, one cell per actor and row, sorted scripts, the pools filled
// exactly and the scratch cursor restored.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/arena.h"
#include "game/content/chart_word.h"
#include "game/content/charts_generated.h"
#include "game/ship/lane_grid.h"
#include "game/ship/standard_mode.h"
#include "tests/game/ship/ship_fixture.h"
#include "tests/game/ship/chart_words.h"

namespace zvtest {
namespace {

constexpr u8 kChartsThreeOffsets[3] = {12, 18, 24};
constexpr u8 kChartsOneOffset[1] = {12};
constexpr ChartSegment kChartsOneSegment[1] = {{0.0f, 3, kChartsThreeOffsets}};
// A layout change in the middle, as three of the levels have.
constexpr ChartSegment kChartsThreeSegments[3] = {
    {0.0f, 3, kChartsThreeOffsets}, {848.0f, 1, kChartsOneOffset}, {1344.0f, 3, kChartsThreeOffsets}};
constexpr SegmentTable kChartsStandard = {kChartsOneSegment, 1};
constexpr SegmentTable kChartsChanging = {kChartsThreeSegments, 3};

struct ChartsFindings {
  u32 links = 0;
  u32 misplaced_links = 0;  // the cell at a link's row is not its carrier's
  u32 doubled = 0;          // an actor in two cells of one row
};
// The inspect hook gets only the grid context, so its findings leave through this global, which
// the test resets before each build.
ChartsFindings g_charts_findings;

// Runs from inside the mode's begin. The cells lie on the scratch cursor, which is back at its
// mark when begin returns, so they have to be examined here and not afterwards.
void charts_inspect(LaneGridContext* ctx) {
  ChartsFindings& f = g_charts_findings;
  for (i32 i = 0; i < ctx->actor_count; ++i) {
    const GridActorLinks& l = ctx->links[i];
    for (u8 k = 0; k < l.count; ++k) {
      ++f.links;
      const GridLink& g = l.links[k];
      const GridCell* c = lane_grid_cell(ctx, g.step, g.lane, g.sub_slot);
      // A link outside the grid gives a null cell and is counted as misplaced instead of being
      // dereferenced.
      if (c == nullptr || c->actor != &ctx->actors[i]) ++f.misplaced_links;
    }
  }
  for (i32 row = kGridTop; row < ctx->end; ++row) {
    // Room for every cell of a row, so n can't run past the end even when all are taken.
    const LaneActor* seen[kGridLanes * kGridSubSlots];
    i32 n = 0;
    for (i32 lane = 0; lane < kGridLanes; ++lane) {
      for (i32 j = 0; j < kGridSubSlots; ++j) {
        const GridCell* c = lane_grid_cell(ctx, row, lane, j);
        if (c->type == kCellEmpty) continue;
        for (i32 q = 0; q < n; ++q) {
          // Counts pairs, not actors: one actor in three cells of a row adds 1 + 2 = 3. The test
          // only asks for zero.
          f.doubled += seen[q] == c->actor ? 1u : 0u;
        }
        seen[n++] = c->actor;
      }
    }
  }
}


bool g_charts_mirror = false;

class LaneGridChartsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = FakeSongPlay{};
    install_fake_host();
    // Set after install_fake_host so that it stands over whatever that installs. The lambda
    // captures nothing and reads the global, which lets the test switch the mirror between builds.
    g_ship_host.lane_mirror = [] { return g_charts_mirror; };
    g_lane_grid_inspect = charts_inspect;
  }
  void TearDown() override {
    // The hook and host are globals that outlive the fixture, so they are reset for later tests.
    g_lane_grid_inspect = nullptr;
    g_ship_host = ShipHostOps{};
    g_charts_mirror = false;
  }
};

TEST_F(LaneGridChartsTest, EveryGeneratedChartAndItsMirrorIsCarried) {
  u32 built = 0;
  const u32 ring_steps = g_grid_counts.ring_steps;
  for (u32 c = 0; c < kGeneratedChartCount; ++c) {
    const GeneratedChart& gc = kGeneratedCharts[c];
    for (const bool mirror : {false, true}) {
      SCOPED_TRACE(testing::Message() << "level " << gc.level << " difficulty " << gc.difficulty << " alternate "
                                      << gc.alternate << (mirror ? " mirrored" : ""));
      // The chart holds a bare pointer into this vector, which therefore has to live until the
      // build has been checked.
      std::vector<u32> words = test_chart_words(gc, mirror);
      g_charts_mirror = mirror;
      g_fake.chart = PlayChart{words.data(), gc.step_count, gc.lanes, 1};
      g_fake.lanes = gc.lanes;
      g_fake.segments = (gc.level == 2 || gc.level == 8) && gc.alternate == 0 ? &kChartsChanging : &kChartsStandard;
      g_charts_findings = ChartsFindings{};
      // The counters keep running across builds, so each is compared with its value from before
      // this one and not with zero.
      const u32 item_fills = g_item_counts.refused_fills;
      const u32 target_fills = g_target_counts.refused_fills;
      const u32 refused_links = g_grid_counts.refused_links;
      const u32 ring_unplaced = g_grid_counts.ring_unplaced;
      u8* up = mem_up_mark(&g_arena);
      // Only compared, never restored here: begin itself has to bring the scratch cursor back.
      u8* down = mem_scratch_mark(&g_arena);
      LevelMode* lm = stdmode_create();
      ASSERT_NE(lm, nullptr);
      lm->ops->begin(lm, fake_song_play(), nullptr);
      auto* m = reinterpret_cast<StandardLevelMode*>(lm);
      EXPECT_EQ(mem_scratch_mark(&g_arena), down);
      EXPECT_EQ(m->uncarried, 0u);
      EXPECT_EQ(g_grid_counts.refused_links, refused_links);
      EXPECT_EQ(g_grid_counts.ring_unplaced, ring_unplaced);  // every ring step carried
      EXPECT_LE(m->actor_count, kGridActors);
      EXPECT_EQ(g_item_counts.refused_fills, item_fills);
      EXPECT_EQ(g_target_counts.refused_fills, target_fills);
      // Guards the two zero checks below, which would also pass if the hook had never run or had
      // met no links.
      EXPECT_GT(g_charts_findings.links, 0u);
      EXPECT_EQ(g_charts_findings.misplaced_links, 0u);
      EXPECT_EQ(g_charts_findings.doubled, 0u);
      for (i32 i = 0; i < m->actor_count; ++i) {
        const LaneActor& a = m->actors[i];
        for (i32 k = 1; k < a.keyframe_count; ++k) {
          // Equal steps are allowed, since one actor can have two keyframes at the same step.
          EXPECT_LE(a.keyframes[k - 1].step, a.keyframes[k].step) << "actor " << i << " keyframe " << k;
        }
      }
      // Gives back what the build took since the mark, so builds don't pile up in the arena. The
      // mode must not be used after this.
      mem_up_restore(&g_arena, up);
      ++built;
    }
  }
  EXPECT_EQ(built, 2 * kGeneratedChartCount);
  // Shows that the charts did contain ring steps, without which the unplaced check would prove
  // nothing.
  EXPECT_GT(g_grid_counts.ring_steps, ring_steps);
}

}  // namespace
}  // namespace zvtest
