// Chart objects: what the build makes of a chart, the placements' geometry,
// the swept strikes and the rewind pass over a hand-made pool, the hold
// voices over the audio stand-in, and a hand-worked danger table.
#include <cmath>
#include <vector>

#include "engine/audio/cue_pools.h"
#include "engine/core/arena.h"
#include "game/content/chart_word.h"
#include "game/ship/chart_objects.h"
#include "tests/engine/audio/cue_fixture.h"
#include "tests/game/ship/object_fixture.h"

namespace zvtest {
namespace {

// Packs one chart step from two slots, each a lane mask with its row, and leaves the other fields
// at zero. A mask of 0b100 means lane 2.
u32 co_fields(u8 lanes0, u8 row0, u8 lanes1 = 0, u8 row1 = 0) {
  return chart_word_pack(ChartWordFields{{lanes0, lanes1}, {row0, row1}, 0, 0, 0, 0});
}

TEST(ChartObjectBuild, PartCountsFollowTheRowsAndRuns) {
  struct Case {
    const char* name;
    std::vector<u32> words;
    std::vector<u32> parts;
  };
  // Row 4 makes an object of 20 parts and a row-5 run makes two parts per step, so three steps
  // give 6. A row-6 run needs row 6 in the next step too, which is why a lone one makes nothing.
  const Case cases[] = {
      {"lone row 6", {co_fields(0b1, 6), co_fields(0, 0)}, {}},
      {"lone row 5", {co_fields(0b1, 5), co_fields(0, 0)}, {2}},
      {"rows 5 and 6 in one step", {co_fields(0b1, 5, 0b10, 6), co_fields(0b1, 5, 0b10, 6), co_fields(0, 0)}, {4, 4}},
      // The run's next step has row 6 in other lanes: a one-step run, and
      // the next step, whose own next step has no row 6, makes nothing.
      {"row-6 run whose next step has other lanes", {co_fields(0b1, 6), co_fields(0b100, 6), co_fields(0, 0)}, {2}},
      {"row 4 and a three-step row-5 run", {co_fields(0b1, 4, 0b1, 5), co_fields(0, 0, 0b1, 5), co_fields(0, 0, 0b1, 5)},
       {20, 6}},
  };
  for (const Case& c : cases) {
    const PlayChart chart{c.words.data(), static_cast<u32>(c.words.size()), 3, 0};
    std::vector<u32> got(8, 0);
    // The return value is the number of objects, and got receives the part count of each in chart
    // order. It is cut to that number so the comparison covers no unused entries.
    const u32 n = stdmode_chart_objects_count(&chart, got.data(), 8);
    got.resize(n);
    EXPECT_EQ(got, c.parts) << c.name;
  }
}

class ChartObjectTest : public ::testing::Test {
 protected:
  // The arena mark is taken here and restored in TearDown, so whatever a build allocates lasts for
  // one test only.
  void SetUp() override {
    g_fake = FakeSongPlay{};
    install_fake_host();
    install_fake_objects();
    mark_ = mem_up_mark(&g_arena);
  }
  void TearDown() override {
    g_ship_host = ShipHostOps{};
    g_object_host = ObjectHostOps{};
    mem_up_restore(&g_arena, mark_);
  }
  // One hand-made object of `parts` parts and kind 5.
  void one_object(i32 parts) {
    // The pool, the object and the parts are fixture members that point at one another. Calling
    // this again replaces all three, so parts set earlier are lost and must be written anew.
    parts_.assign(static_cast<size_t>(parts), ChartObjectPart{});
    object_ = ChartObject{};
    object_.parts = parts_.data();
    object_.part_count = parts;
    object_.kind = 5;
    object_.lane = 1;
    object_.pass_time = 40.0f;
    object_.scored = ScoredEvent{-1e30f, ScoreStamp{0, 1, 0}, kObjectRowFree};
    pool_ = ChartObjectPool{};
    pool_.objects = &object_;
    pool_.count = 1;
  }
  void part(i32 n, f32 x, f32 y, f32 vx, f32 vy, f32 time) {
    // The position is where the part is at the given time, not at step zero; elsewhere it lies
    // along the velocity from there.
    const f32 p[3] = {x, y, 0.0f};
    const f32 v[3] = {vx, vy, 0.0f};
    stdmode_part_init(&object_, n, p, v, time, 1);
  }
  // A frame from the previous position to t.
  void frame(f32 t) {
    // The old position becomes the start of the sweep and the direction follows from the two. A
    // test therefore sets g_fake.position to its starting step before the first call.
    g_fake.previous = g_fake.position;
    g_fake.backwards = t < g_fake.position;
    g_fake.position = t;
    stdmode_chart_objects_update(&pool_);
  }

  u8* mark_ = nullptr;
  std::vector<ChartObjectPart> parts_;
  ChartObject object_{};
  ChartObjectPool pool_{};
};

TEST_F(ChartObjectTest, TheBuildCarvesInChartOrderAndLeavesUnplacedObjectsOutOfPlay) {
  const std::vector<u32> words = {co_fields(0b1, 4), co_fields(0b10, 5), co_fields(0, 0)};
  g_fake.chart = PlayChart{words.data(), 3, 3, 0};
  ChartObjectPool pool{};
  stdmode_chart_objects_build(&pool, fake_song_play(), &g_fake.chart);
  ASSERT_EQ(pool.count, 2);
  EXPECT_EQ(pool.objects[0].part_count, 20);
  EXPECT_EQ(pool.objects[1].part_count, 2);
  // The objects share one run of parts in chart order, so the second begins right after the first
  // one's 20.
  EXPECT_EQ(pool.objects[1].parts, pool.objects[0].parts + 20);
  EXPECT_EQ(pool.unplaced, 2u);
  // Nothing placed: nothing passes, strikes or queues a cue, however far on.
  stdmode_chart_objects_advance_to(&pool, 1000.0f);
  // A single sweep over 1000 steps would touch any object that was in play, so empty records show
  // that unplaced ones are skipped.
  g_fake.previous = 0.0f;
  g_fake.position = 1000.0f;
  stdmode_chart_objects_update(&pool);
  stdmode_chart_objects_queue_cues(&pool, 0.0f);
  EXPECT_TRUE(g_objects.scores.empty());
  EXPECT_TRUE(g_objects.cue_pushes.empty());
  EXPECT_EQ(pool.objects[0].scored.row, kObjectRowFree);
  // No cue 49 bound: no lane has a loop, so no hold voice ever starts.
  for (const HoldVoice& v : pool.voices) EXPECT_EQ(v.loop, 0.0f);
}

TEST_F(ChartObjectTest, Kind4FansMeetTheirAimsForEveryLaneCount) {
  for (u32 lanes = 2; lanes <= 5; ++lanes) {
    g_fake.lanes = lanes;
    const Kind4Fan* fan = stdmode_kind4_fan(lanes);
    // The divisor adds up to 36, so this is 0.1 per lane: 0.3 on three lanes. It is how far to
    // each side of the lane the two fans take their aim.
    const f32 w = 0.1f * static_cast<f32>(lanes) * 36.0f / (24.0f + 8.0f + 4.0f);
    for (u32 lane = 0; lane < lanes; ++lane) {
      one_object(20);
      const f32 start[3] = {10.0f, 1.3f, 0.25f};
      stdmode_kind4_objects_place(&pool_, 0, start, 50.0f, static_cast<u8>(lane));
      EXPECT_EQ(object_.kind, 4);
      EXPECT_EQ(object_.end, 50.0f);
      EXPECT_EQ(object_.pass_time, 48.0f);  // round(50 - 10 + 8)
      // A part's lane where it crosses depth 0 or depth -4.
      auto lane_at = [&](const ChartObjectPart& p, f32 depth) {
        // Solves for the moment the part reaches the given depth, then reads its lane at that
        // moment. This needs a depth velocity that is not zero.
        const f32 k = (depth - p.position[0]) / p.velocity[0];
        return p.position[1] + k * p.velocity[1];
      };
      // A fan may aim at its target at depth 0 or at depth -4, and either crossing is accepted.
      auto aims = [&](const ChartObjectPart& p, f32 target) {
        return std::fabs(lane_at(p, 0.0f) - target) < 1e-4f || std::fabs(lane_at(p, -4.0f) - target) < 1e-4f;
      };
      // The split divides the 20 parts into two fans: parts before it open from lane - w, and
      // parts from it onwards open from lane + w.
      const u32 x = fan->split[lane];
      EXPECT_TRUE(aims(parts_[0], static_cast<f32>(lane) - w)) << lanes << "/" << lane;
      EXPECT_TRUE(aims(parts_[x], static_cast<f32>(lane) + w)) << lanes << "/" << lane;
      const f32 theta = fan->degrees * 3.14159265f / 180.0f;
      for (u32 n = 0; n < 20; ++n) {
        const ChartObjectPart& p = parts_[n];
        EXPECT_EQ(p.time, 50.0f);
        EXPECT_EQ(p.position[0], 10.0f);
        EXPECT_EQ(p.position[1], 1.3f);
        EXPECT_EQ(p.position[2], 0.25f);
        // Skips the pair that straddles the split, since those two belong to different fans, and
        // the last part, which has no neighbour after it.
        if (n + 1 == x || n + 1 >= 20) continue;
        // Neighbours in a fan differ by θ in the spacing-scaled plane: +θ
        // below X, -θ above it.
        const ChartObjectPart& q = parts_[n + 1];
        const f32 a = std::atan2(p.velocity[1], p.velocity[0] / fan->spacing);
        const f32 b = std::atan2(q.velocity[1], q.velocity[0] / fan->spacing);
        // The difference of two atan2 angles can be off by a full turn, so remainder brings it
        // back to within half a turn before it is compared.
        EXPECT_NEAR(std::remainder(b - a, 2.0f * 3.14159265f), n < x ? theta : -theta, 1e-4f) << lanes << "/" << lane << "/" << n;
      }
    }
  }
}

TEST_F(ChartObjectTest, HeldRunsFlyFromTheirStartAlongTheFlight) {
  one_object(4);
  const f32 start[3] = {12.0f, 0.5f, 0.0f};
  stdmode_kind5_place(&pool_, 0, start, 2.0f, 40.0f, 2);
  // The flight covers 16 steps of depth and goes from lane 0.5 to lane 2, a slope of 1.5 / 16 =
  // 0.09375. c is the depth share of the run's length of 2 along that slope, about 1.9913.
  const f32 u1 = 1.5f / 16.0f;
  const f32 c = 2.0f / std::sqrt(1.0f + u1 * u1);
  EXPECT_EQ(object_.kind, 5);
  EXPECT_EQ(object_.lane, 2);
  EXPECT_EQ(object_.pass_time, 40.0f);
  // The run is brought forward by c and lasts its two steps, so it ends at about 40.0087, slightly
  // after its nominal time of 40.
  EXPECT_NEAR(object_.end, 40.0f - c + 2.0f, 1e-4f);
  for (u32 n = 0; n < 4; ++n) {
    // Four parts share a length of two steps, so they leave 0.5 apart, from the same point and
    // with the same velocity.
    EXPECT_NEAR(parts_[n].time, 40.0f - c + 0.5f * static_cast<f32>(n), 1e-4f);
    EXPECT_NEAR(parts_[n].position[0], 12.0f - c, 1e-4f);
    EXPECT_NEAR(parts_[n].position[1], 0.5f + c * u1, 1e-4f);
    EXPECT_NEAR(parts_[n].velocity[0], -1.0f, 1e-6f);
  }
  one_object(4);
  stdmode_kind6_place(&pool_, 0, start, 2.0f, 40.0f, 0, 2);
  EXPECT_EQ(object_.kind, 6);
  EXPECT_EQ(object_.lane, 2);
  EXPECT_EQ(object_.end, 42.0f);
  EXPECT_EQ(object_.pass_time, 42.0f);
  // The aim slides evenly from lane 0 to lane 2 over the four parts: 0, 0.67, 1.33 and 2. Each
  // part's lane is that aim rounded, while its velocity uses the exact value.
  const u8 lanes[4] = {0, 1, 1, 2};
  for (u32 n = 0; n < 4; ++n) {
    const f32 a = 2.0f * static_cast<f32>(n) / 3.0f;
    EXPECT_EQ(parts_[n].lane, lanes[n]);
    EXPECT_NEAR(parts_[n].velocity[1], (a - 0.5f) / 16.0f, 1e-6f);
  }
}

TEST_F(ChartObjectTest, SweptStrikes) {
  struct Case {
    const char* name;
    f32 x, y, vx, vy;  // the part at its time 10
    f32 from, to;
    f32 hit;  // +1e30: no strike
  };
  // Ship at lane 1 with 3 lanes: the box is depth [-3.3, -0.7], lane [0.85, 1.15].
  const Case cases[] = {
      {"under 0.001 steps", -2.0f, 1.0f, -1.0f, 0.0f, 9.0f, 9.0005f, 1e30f},
      {"inside at the start", -2.0f, 1.0f, -1.0f, 0.0f, 9.0f, 9.5f, 9.0f},
      {"crossing the far edge", -2.0f, 1.0f, -1.0f, 0.0f, 8.0f, 9.0f, 8.7f},
      {"crossing a lane edge", -2.0f, 1.0f, 0.0f, -1.0f, 9.5f, 10.0f, 9.85f},
      {"a graze beside the box", -2.0f, 1.16f, -1.0f, 0.0f, 8.0f, 10.0f, 1e30f},
  };
  for (const Case& c : cases) {
    // Clears the recorder, so the number of scores belongs to this case alone.
    install_fake_objects();
    one_object(1);
    part(0, c.x, c.y, c.vx, c.vy, 10.0f);
    // Has to come before frame(), which takes this value as the start of the sweep.
    g_fake.position = c.from;
    frame(c.to);
    EXPECT_NEAR(parts_[0].hit_time, c.hit, 1e-4f) << c.name;
    EXPECT_EQ(g_objects.scores.size(), c.hit < 1e29f ? 1u : 0u) << c.name;
  }
}

TEST_F(ChartObjectTest, OnlyTheFirstStrikeScoresAndARewindUnstrikes) {
  one_object(2);
  part(0, -2.0f, 1.0f, -1.0f, 0.0f, 10.0f);
  // The same path flown 0.2 steps later, so this part meets the box at 8.9 instead of 8.7, within
  // the same frame.
  part(1, -2.0f, 1.0f, -1.0f, 0.0f, 10.2f);
  g_fake.position = 8.0f;
  frame(9.5f);
  ASSERT_EQ(g_objects.scores.size(), 1u);
  EXPECT_EQ(g_objects.scores[0].row, 21u);
  EXPECT_NEAR(g_objects.scores[0].time, 8.7f, 1e-4f);
  EXPECT_EQ(g_objects.scores[0].lane, 1);
  EXPECT_EQ(g_objects.bursts, 1u);
  EXPECT_NEAR(parts_[1].hit_time, 8.9f, 1e-4f);  // recorded, not scored
  // Back to before both strikes: withdrawn and unstruck.
  frame(8.5f);
  ASSERT_EQ(g_objects.retires.size(), 1u);
  EXPECT_EQ(object_.scored.row, kObjectRowFree);
  // Step 8.5 lies before both strikes, so both hit times go back to 1e30, the mark for not struck.
  // Without that the parts could not strike again below.
  EXPECT_EQ(parts_[0].hit_time, 1e30f);
  EXPECT_EQ(parts_[1].hit_time, 1e30f);
  // Forward again: the same part strikes again.
  frame(9.0f);
  ASSERT_EQ(g_objects.scores.size(), 2u);
  EXPECT_NEAR(g_objects.scores[1].time, 8.7f, 1e-4f);
}

TEST_F(ChartObjectTest, AFrozenRunBackFreesTheRowAndTheRestoreGivesItBack) {
  one_object(1);
  part(0, -2.0f, 1.0f, -1.0f, 0.0f, 10.0f);
  g_fake.position = 8.0f;
  frame(9.0f);
  ASSERT_EQ(object_.scored.row, 21);
  stdmode_chart_objects_save(&pool_);
  // With run_back set, going back past the strike at 8.7 clears the row and the hit time in the
  // live pool. The copy saved just before is what brings both back.
  g_fake.run_back = true;
  frame(8.0f);
  EXPECT_EQ(object_.scored.row, kObjectRowFree);
  EXPECT_EQ(parts_[0].hit_time, 1e30f);
  stdmode_chart_objects_restore(&pool_);
  EXPECT_EQ(object_.scored.row, 21);
  EXPECT_NEAR(parts_[0].hit_time, 8.7f, 1e-4f);
}

TEST_F(ChartObjectTest, PassesScoreOnceAndTheCheckpointStepScoresNothing) {
  one_object(1);
  // Depth -20 and lane 3 keep the part far from the ship's box, so only the pass itself can score
  // here.
  part(0, -20.0f, 3.0f, -1.0f, 0.0f, 10.0f);
  object_.pass_time = 12.0f;
  stdmode_chart_objects_advance_to(&pool_, 11.0f);
  EXPECT_TRUE(g_objects.scores.empty());
  // The pass counts once time reaches pass_time, equality included. Going on to 13 adds nothing,
  // because the object's row is no longer free.
  stdmode_chart_objects_advance_to(&pool_, 12.0f);
  stdmode_chart_objects_advance_to(&pool_, 13.0f);
  ASSERT_EQ(g_objects.scores.size(), 1u);
  EXPECT_EQ(g_objects.scores[0].row, 22u);
  EXPECT_EQ(object_.scored.time, 12.0f);
  object_.scored = ScoredEvent{-1e30f, ScoreStamp{0, 1, 0}, kObjectRowFree};
  // This call marks the object as passed, so it cannot score later, but gives it zero points and
  // reports nothing: the count of scores stays at one.
  stdmode_chart_objects_step(&pool_, 12.0f);
  EXPECT_EQ(object_.scored.row, 22);
  EXPECT_EQ(object_.scored.stamp.points, 0);
  EXPECT_EQ(g_objects.scores.size(), 1u);
}

TEST_F(ChartObjectTest, Kind4CuesFollowTheLevelAndSkipAnUnboundRow) {
  one_object(20);
  object_.kind = 4;
  object_.end = 33.0f;
  g_objects.level = 7;
  stdmode_chart_objects_queue_cues(&pool_, 0.0f);
  ASSERT_EQ(g_objects.cue_pushes.size(), 1u);
  EXPECT_EQ(g_objects.cue_pushes[0].row, 80u);
  EXPECT_EQ(g_objects.cue_pushes[0].time, 32.0f);  // 2 round(16.5), ties to even
  // With a binding table whose row 82 is unbound the push is skipped.
  CueBinding table[kCueBindingRows] = {};
  // A cue of -1 marks a row as unbound. The old table is put back before the checks, so a failure
  // leaves no pointer to this local array behind.
  for (CueBinding& b : table) b.cue = -1;
  CueBinding* old = g_cues.bindings;
  g_cues.bindings = table;
  g_objects.level = 2;
  stdmode_chart_objects_queue_cues(&pool_, 0.0f);
  g_cues.bindings = old;
  EXPECT_EQ(g_objects.cue_pushes.size(), 1u);
  EXPECT_EQ(pool_.skipped_cues, 1u);
}

TEST(ChartObjectLoop, AlignmentBeforeInsideAndAfter) {
  struct Case {
    f32 d, s, e, want;
  };
  // The result is the last loop start that is not after d, on a grid through s with spacing e. For
  // d = 1 that is 10 - 3 x 4 = -2. A d exactly on the grid, such as 14, starts its own loop.
  const Case cases[] = {{1.0f, 10.0f, 4.0f, -2.0f}, {12.0f, 10.0f, 4.0f, 10.0f}, {17.0f, 10.0f, 4.0f, 14.0f},
                        {10.0f, 10.0f, 4.0f, 10.0f}, {14.0f, 10.0f, 4.0f, 14.0f}};
  for (const Case& c : cases) EXPECT_EQ(stdmode_loop_align(c.d, c.s, c.e), c.want) << c.d;
}

TEST(ChartObjectDanger, AHandWorkedKind6SweepOnThreeLanes) {
  // One kind-6 part at depth -2 drifting across the lanes: lane 0.05 + s / 2.
  ChartObjectPart part{};
  const f32 p[3] = {-2.0f, 2.05f, 0.0f};
  const f32 v[3] = {0.0f, -0.5f, 0.0f};
  ChartObject o{};
  o.parts = &part;
  o.part_count = 1;
  o.kind = 6;
  stdmode_part_init(&o, 0, p, v, 4.0f, 2);
  ChartObjectPool pool{};
  pool.objects = &o;
  pool.count = 1;
  constexpr u32 kSteps = 6;
  std::vector<u8> lanes[kObjectLanes];
  std::vector<u8> only(kSteps, 0);
  DangerTables t{};
  for (u32 k = 0; k < kObjectLanes; ++k) {
    // Filled with 7, a value no expected entry has, so an entry the sweep fails to write shows up
    // as wrong.
    lanes[k].assign(kSteps * kObjectLanes, 7);
    t.lanes[k] = lanes[k].data();
  }
  t.only_free = only.data();
  t.steps = kSteps;
  t.lane_count = 3;
  stdmode_objects_danger_table(&pool, &t);
  // (table, step, lane) -> run length; every other entry is 255.
  struct Mark {
    u32 k, j, m;
    u8 run;
  };
  // The run is the number of further steps for which the same lane stays marked. In table 0, lane
  // 2 is marked at steps 2 and 3, so it reads 1 and then 0.
  const Mark marks[] = {{0, 0, 0, 0}, {0, 1, 1, 0}, {0, 2, 2, 1}, {0, 3, 2, 0}, {1, 0, 0, 1}, {1, 1, 0, 0},
                        {1, 2, 1, 0}, {1, 3, 2, 0}, {2, 0, 0, 1}, {2, 1, 0, 0}, {2, 2, 1, 1}, {2, 3, 1, 0}};
  for (u32 k = 0; k < kObjectLanes; ++k)
    for (u32 j = 0; j < kSteps; ++j)
      for (u32 m = 0; m < kObjectLanes; ++m) {
        u8 want = 255;
        for (const Mark& mk : marks)
          if (mk.k == k && mk.j == j && mk.m == m) want = mk.run;
        // Rows are kObjectLanes wide although only three lanes are in use, so the index uses that
        // width and the unused lanes must read 255 as well.
        EXPECT_EQ(lanes[k][j * kObjectLanes + m], want) << k << "/" << j << "/" << m;
      }
  const std::vector<u8> free_want = {255, 255, 2, 2, 255, 255};
  EXPECT_EQ(only, free_want);
}

// The hold voices over the audio stand-in: cue 49 bound to a one-second
// sound, 8 steps per second, so every lane loops over 8 steps.
class HoldVoiceTest : public CueTest {
 protected:
  void SetUp() override {
    files_ = false;
    CueTest::SetUp();
    g_fake = FakeSongPlay{};
    install_fake_host();
    install_fake_objects();
    const std::vector<int16_t> frames(48000 * 2, 1000);
    const sndw::Description pcm{sndw::Codec::Pcm16, 2, 48000};
    const u16 fwd = memory_sound(pcm, frames).index;
    const u16 rev = memory_sound(pcm, frames).index;
    // The cue is bound before the build below, which takes each voice's loop length from it. Both
    // sounds hold the same frames because the tests look only at position and direction.
    g_cues.bindings[kHoldCueRow] = CueBinding{cue(sndw::cue_single(fwd, false, rev)), params(), {0, 0}};
    const std::vector<u32> words = {co_fields(0, 0)};
    // The chart only points at its words, so they are kept in a member that lives as long as the
    // pool.
    words_ = words;
    g_fake.chart = PlayChart{words_.data(), 1, 3, 0};
    stdmode_chart_objects_build(&pool_, fake_song_play(), &g_fake.chart);
  }
  void TearDown() override {
    g_ship_host = ShipHostOps{};
    g_object_host = ObjectHostOps{};
    CueTest::TearDown();
    // The table lay in the arena the fixture gave back.
    g_cues.bindings = nullptr;
  }
  // A dead handle gives -1, which no expected offset matches, so a voice that stopped by mistake
  // fails its check instead of reading through null.
  static f32 offset(u32 h) { return cue_instance(h) != nullptr ? cue_instance(h)->position : -1.0f; }
  static bool reversed(u32 h) { return cue_instance(h) != nullptr && (cue_instance(h)->flags & kCueAlternate) != 0; }

  std::vector<u32> words_;
  ChartObjectPool pool_{};
};

TEST_F(HoldVoiceTest, LoopsRestartAtTheBoundaryAndOnATurn) {
  const HoldVoice& v = pool_.voices[0];
  ASSERT_EQ(v.loop, 8.0f);
  stdmode_hold_voices_drive(&pool_, 0b1, 3.2f, false);
  ASSERT_NE(v.handle, 0u);
  // The voice starts from the whole step at 3, not from 3.2. The 0.2 steps already gone are 0.2 /
  // 8 = 0.025 s into the sound.
  EXPECT_EQ(v.start, 3.0f);
  EXPECT_NEAR(offset(v.handle), 0.025f, 1e-5f);
  const u32 first = v.handle;
  stdmode_hold_voices_drive(&pool_, 0b1, 10.9f, false);
  // The loop runs from 3 to 11, so at 10.9 the same voice is still playing and must not be started
  // again.
  EXPECT_EQ(v.handle, first);
  // The loop's end: a new voice from the grid.
  stdmode_hold_voices_drive(&pool_, 0b1, 11.25f, false);
  EXPECT_NE(v.handle, first);
  EXPECT_EQ(v.start, 11.0f);
  EXPECT_NEAR(offset(v.handle), 0.03125f, 1e-5f);
  EXPECT_EQ(cue_instance(first), nullptr);
  // A turn: the reversed sound from the point that matches now.
  stdmode_hold_voices_drive(&pool_, 0b1, 11.1f, true);
  EXPECT_TRUE(reversed(v.handle));
  EXPECT_EQ(v.start, 11.0f);
  // At 11.1 the forward sound would be 0.1 / 8 = 0.0125 s in. The reversed one meets the same
  // moment that far from its end, at 0.9875 s.
  EXPECT_NEAR(offset(v.handle), 1.0f - 0.0125f, 1e-5f);
  // Back before the loop's start: the previous loop, reversed.
  stdmode_hold_voices_drive(&pool_, 0b1, 10.9f, true);
  EXPECT_TRUE(reversed(v.handle));
  EXPECT_EQ(v.start, 3.0f);
  // Step 10.9 is 7.9 steps into the loop that began at 3, or 0.9875 s, so the reversed sound
  // starts only 0.0125 s in.
  EXPECT_NEAR(offset(v.handle), 1.0f - 7.9f * 0.125f, 1e-5f);
  // Released: stopped.
  const u32 last = v.handle;
  stdmode_hold_voices_drive(&pool_, 0, 10.8f, true);
  EXPECT_EQ(v.handle, 0u);
  EXPECT_EQ(cue_instance(last), nullptr);
}

TEST_F(HoldVoiceTest, TwoHeldLanesPlayThreeDecibelsDown) {
  stdmode_hold_voices_drive(&pool_, 0b1, 3.0f, false);
  ASSERT_NE(pool_.voices[0].handle, 0u);
  EXPECT_FLOAT_EQ(cue_instance(pool_.voices[0].handle)->volume, 1.0f);
  stdmode_hold_voices_drive(&pool_, 0b11, 3.5f, false);
  for (u32 l = 0; l < 2; ++l) {
    ASSERT_NE(pool_.voices[l].handle, 0u);
    // exp(-0.3453878) is about 0.708, which is 3 dB down in amplitude. The voice that was already
    // playing alone at full volume has to come down as well, not just the new one.
    EXPECT_NEAR(cue_instance(pool_.voices[l].handle)->volume, std::exp(-0.3453878f), 1e-6f);
  }
}

}  // namespace
}  // namespace zvtest
