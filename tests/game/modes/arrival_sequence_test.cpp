// The set-piece entity and the arrival sequence: placing at half speed, the
// sequence frame, the numbered parts and their times, the visible mask as
// the events fire, the events' effects and their cues.
#include "game/modes/arrival_sequence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/core/name_hash.h"
#include "engine/fx/fx_pools.h"

namespace {

// The model stands for itself: the fixture answers parts from its table.
const ModelAsset* const kFakeModel = reinterpret_cast<const ModelAsset*>(&kMode2ArrivalSequence);

// The ops below are lambdas without captures, so what they answer and what they record lives in
// this one global. A test may add at most six parts and queue at most eight cues before the next
// SetUp.
struct SetPieceWorld {
  SetPiecePartRecord parts[6];
  u32 part_count;
  bool half_speed;
  u32 cue_count;
  u32 cue_ids[8];
  f32 cue_ends[8];
  f32 cue_gain;
};
SetPieceWorld g_world;

// Hashes three characters, so a part name here has to be three long, as "000" is.
u32 part_hash(const char* name) { return core_name_hash(name, 3, kSeqPartHashSeed); }

class SetPieceTest : public ::testing::Test {
 protected:
  UpwardScope scope_;
  void SetUp() override {
    // One test calls SetUp again between its cases, so the parts, the counts and the random state
    // all have to start over here.
    g_world = SetPieceWorld{};
    g_setpiece_counts = SetPieceCounts{};
    rand_state_fixed_start(&g_frame.random);
    g_setpiece_ops = SetPieceOps{};
    g_setpiece_ops.model = [](u64 key, u32* item) -> const ModelAsset* {
      // Another key gets no model. The 7 written for the right key is what a built sequence must
      // hold in its item.
      if (key != kMode2ArrivalModelKey) return nullptr;
      *item = 7;
      return kFakeModel;
    };
    // Searches by hash, so the order in which differently named parts were added has no bearing.
    // On a miss the record is left as it was.
    g_setpiece_ops.find_part = [](const ModelAsset*, u32 hash, SetPiecePartRecord* out) {
      for (u32 i = 0; i < g_world.part_count; ++i) {
        if (g_world.parts[i].name_hash == hash) {
          *out = g_world.parts[i];
          return true;
        }
      }
      return false;
    };
    g_setpiece_ops.full_mask = [](const ModelAsset*) { return 0xFFu; };
    g_setpiece_ops.half_speed = [] { return g_world.half_speed; };
    g_setpiece_ops.steps_per_second = [] { return 4.0f; };
    g_setpiece_ops.push_cue_ending_at = [](void*, u32 cue, const f32*, f32 end, f32 gain) {
      g_world.cue_ids[g_world.cue_count] = cue;
      g_world.cue_ends[g_world.cue_count] = end;
      // Ids and ends are kept per cue, the gain only for the last one.
      g_world.cue_gain = gain;
      ++g_world.cue_count;
      return true;
    };
  }
  void TearDown() override { g_setpiece_ops = SetPieceOps{}; }
  void add_part(const char* name, u8 node, u8 bit, u8 kind) {
    g_world.parts[g_world.part_count++] = SetPiecePartRecord{part_hash(name), node, bit, kind, 0};
  }
};

Mat34 translated(f32 x, f32 y, f32 z) { return math_mat34_from_translation(math_vec4(x, y, z, 1.0f)); }

TEST_F(SetPieceTest, PlacingUsesTheAlternateScaleAtHalfSpeed) {
  const SetPieceScale scale{2.0f, 0.5f, 1.0f};
  SetPieceEntity entity{};
  // At 0.25 seconds a step, step 16 is second 4 and one second is 1 / 0.25 = 4 steps: the
  // modifiers count in steps, arrival_start in seconds.
  setpiece_start(&entity, &scale, 16.0f, 0.25f);
  EXPECT_FLOAT_EQ(entity.modifiers.start, 16.0f);
  EXPECT_FLOAT_EQ(entity.modifiers.duration, 4.0f) << "one ramp second is four steps";
  EXPECT_FLOAT_EQ(entity.arrival_start, 4.0f);
  // The same entity is placed twice with the speed switched in between, so the scale has to be
  // chosen at each placement and not once at the start.
  for (const bool half : {false, true}) {
    g_world.half_speed = half;
    const Mat34 m = setpiece_place(math_vec4(1.0f, 2.0f, 3.0f, 1.0f), 20.0f, &entity);
    const f32 s = half ? 0.5f : 2.0f;
    // Rows (0, 0, -1), (0, 1, 0), (1, 0, 0) scaled; the translation kept.
    EXPECT_FLOAT_EQ(m.r[0].z, -s) << half;
    EXPECT_FLOAT_EQ(m.r[1].y, s) << half;
    EXPECT_FLOAT_EQ(m.r[2].x, s) << half;
    EXPECT_FLOAT_EQ(m.r[0].w, 1.0f) << half;
    EXPECT_FLOAT_EQ(m.r[2].w, 3.0f) << half;
  }
  entity.has_previous = 1;
  setpiece_reset(&entity, translated(5.0f, 0.0f, 0.0f));
  EXPECT_EQ(entity.has_previous, 0);
  EXPECT_FLOAT_EQ(entity.current.r[0].w, 5.0f);
}

TEST_F(SetPieceTest, TheFrameIsTheBaseAtTauZeroAndMovesAfterTheStart) {
  ArrivalSequence seq{};
  const Mat34 rest = translated(1.0f, 2.0f, 3.0f);
  seq_build(&kMode2ArrivalSequence, &seq, rest, 10.0f);
  EXPECT_EQ(seq.item, 7u);
  // Compared byte for byte: up to and at the start the frame must be the base itself, not a
  // product that only comes close to it.
  for (const f32 t : {0.0f, 9.5f, 10.0f}) {
    const Mat34 m = seq_frame(&seq, t);
    EXPECT_EQ(std::memcmp(&m, &rest, sizeof m), 0) << t;
  }
  // One second on: d = (a/2 + v) per component; x: 5, y: -5, angle 2.5 - 0.1745.
  const Mat34 m = seq_frame(&seq, 11.0f);
  // The offsets add to the resting translation: 1 + 5 = 6 here and 2 - 5 = -3 for y.
  EXPECT_FLOAT_EQ(m.r[0].w, 6.0f);
  EXPECT_FLOAT_EQ(m.r[1].w, -3.0f);
  EXPECT_NEAR(m.r[1].y, std::cos(2.5f - 0.1745f), 1e-5f);
}

TEST_F(SetPieceTest, PartsTakeTheirFirstEventsLeadAndStopAtFourOrAGap) {
  struct Case {
    const char* what;
    u32 names;  // parts "000".. named
    u8 bits[6];
    u8 expect_count;
    // 1000 stands for a part with no event: its time is 10 - 1000 = -990, already past whenever
    // the sequence is drawn.
    f32 expect_early[6];  // seconds before the start
  };
  // Bits 3 to 6 lie in the first event's mask 0x78 (0.25 s), bits 0 to 2 in the second's 0x07
  // (0.45 s). 0x85 is bit 7 over a 5: bit 5 alone would give 0.25, so the top bit must win and
  // give 0.
  const Case cases[] = {
      {"bits 3, 0 and an unheld 9", 3, {3, 0, 9}, 3, {0.25f, 0.45f, 1000.0f}},
      {"bit 7 of the byte: shown from the start", 1, {0x85}, 1, {0.0f}},
      {"a bit above 31 matches no event", 1, {40}, 1, {1000.0f}},
      {"at most four parts", 6, {0, 1, 2, 3, 4, 5}, 4, {0.45f, 0.45f, 0.45f, 0.25f}},
  };
  for (const Case& c : cases) {
    SetUp();
    static const char* kNames[] = {"000", "001", "002", "003", "004", "005"};
    for (u32 i = 0; i < c.names; ++i) add_part(kNames[i], static_cast<u8>(10 + i), c.bits[i], static_cast<u8>(i & 1));
    ArrivalSequence seq{};
    seq_build(&kMode2ArrivalSequence, &seq, math_mat34_identity(), 10.0f);
    ASSERT_EQ(seq.part_count, c.expect_count) << c.what;
    for (u32 i = 0; i < c.expect_count; ++i) {
      EXPECT_FLOAT_EQ(seq.parts[i].time, 10.0f - c.expect_early[i]) << c.what << " part " << i;
      EXPECT_EQ(seq.parts[i].node, 10 + i) << c.what;
    }
  }
  // A gap at "001" ends the search there.
  SetUp();
  add_part("000", 1, 0, 0);
  // The lookup would find "002" if asked, so only the walk stopping at the missing "001" keeps it
  // out.
  add_part("002", 2, 1, 0);
  ArrivalSequence seq{};
  seq_build(&kMode2ArrivalSequence, &seq, math_mat34_identity(), 10.0f);
  EXPECT_EQ(seq.part_count, 1);
}

TEST_F(SetPieceTest, TheVisibleMaskFollowsTheEventsLeads) {
  ArrivalSequence seq{};
  seq_build(&kMode2ArrivalSequence, &seq, math_mat34_identity(), 10.0f);
  // Events in order: lead 0.25 (0x78), lead 0.45 (0x07). Each event whose
  // lead is not above the time left clears its bits; the walk stops at the
  // first whose lead is above it, so the second event's bits stay set at
  // 0.3 s and nothing is cleared at 0.1 s.
  struct Case {
    f32 left;
    u32 mask;
  };
  // From 0xFF, clearing 0x78 leaves 0x87, and clearing 0x07 as well leaves 0x80.
  for (const Case& c : {Case{0.5f, 0x80u}, Case{0.3f, 0x87u}, Case{0.1f, 0xFFu}}) {
    EXPECT_EQ(seq_visible_mask(&seq, 0xFFu, c.left), c.mask) << c.left;
    // The draw works out the time left from the start at 10, and must reach the same mask as the
    // direct call.
    seq_draw(&seq, nullptr, 10.0f - c.left);
    EXPECT_EQ(g_setpiece_counts.last_mask, c.mask) << c.left;
  }
  const u32 draws = g_setpiece_counts.model_draws;
  seq_draw(&seq, nullptr, 10.5f);
  EXPECT_EQ(g_setpiece_counts.model_draws, draws) << "nothing drawn after the start";
}

TEST_F(SetPieceTest, UnfiredPartsTrailUntilTheirTime) {
  add_part("000", 1, 3, 0);  // lead 0.25
  add_part("001", 2, 0, 1);  // lead 0.45
  ArrivalSequence seq{};
  seq_build(&kMode2ArrivalSequence, &seq, math_mat34_identity(), 10.0f);
  // The parts' times are 9.75 and 9.55, so at 9.0 both still trail. The count is never reset
  // between the draws: at 9.7 only part 000 adds one, 2 + 1 = 3.
  seq_draw(&seq, nullptr, 9.0f);
  EXPECT_EQ(g_setpiece_counts.trails, 2u);
  seq_draw(&seq, nullptr, 9.7f);
  EXPECT_EQ(g_setpiece_counts.trails, 3u) << "part 001's time passed";
}

TEST_F(SetPieceTest, EventsSpawnOnceWithTheirMaskAndQueueOneCueEach) {
  ArrivalSequence seq{};
  seq_build(&kMode2ArrivalSequence, &seq, math_mat34_identity(), 10.0f);
  EXPECT_EQ(seq.pools[0].capacity, 2u) << "the pool sized by its two events";
  EXPECT_FLOAT_EQ(seq.triggers[0].time, 9.75f);
  EXPECT_FLOAT_EQ(seq.triggers[1].time, 9.55f);
  // Both trigger times, 9.55 and 9.75, fall between the updates at 9.5 and 10.0, so one coarse
  // frame has to fire both, and the update at 10.5 must not fire them again.
  for (f32 now = 5.0f; now < 11.0f; now += 0.5f) seq_update(&seq, now, now - 0.5f, false);
  EXPECT_EQ(seq.pools[0].spawned, 2u) << "each event fires once inside its window";
  EXPECT_NE(seq.triggers[0].seed, 0u);
  seq_queue_cues(&seq, nullptr);
  ASSERT_EQ(g_world.cue_count, 2u);
  EXPECT_EQ(g_world.cue_ids[0], kSeqArrivalCue);
  // Cue ends are in steps, trigger times in seconds: 9.75 s at 4 steps a second is step 39, and
  // 9.55 s is step 38.2.
  EXPECT_FLOAT_EQ(g_world.cue_ends[0], 9.75f * 4.0f);
  EXPECT_FLOAT_EQ(g_world.cue_ends[1], 9.55f * 4.0f);
  EXPECT_NEAR(g_world.cue_gain, 1.5849f, 1e-4f);
  seq_reset(&seq);
  EXPECT_EQ(seq.pools[0].live, 0u);
  EXPECT_EQ(seq.triggers[0].state, kTriggerWaiting);
  EXPECT_EQ(seq.triggers[0].handle, 0u);
}

}  // namespace
