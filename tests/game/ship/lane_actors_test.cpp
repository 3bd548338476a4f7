// Lane actors over the fake host: a scripted actor against the formulas of
// its moves, the warning before it shows, rewinds into its moves, music
// pulses, checkpoints, the effect-entry choice, the draw and the actors'
// one array.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "engine/batches/mesh_parts.h"
#include "engine/core/arena.h"
#include "engine/core/math/random.h"
#include "engine/fx/fx_packets.h"
#include "engine/render/items.h"
#include "game/common/field_view.h"
#include "game/ship/standard_mode.h"
#include "tests/game/ship/ship_fixture.h"

namespace zvtest {
namespace {

constexpr f32 kActorTestPi = 3.14159265f;
// At 8 steps a second the times below convert directly: the 2 s warning is 16 steps, and the
// jolt's 0.1 s lead is 0.8 of a step.
constexpr f32 kSps = 8.0f;

// Compares all twelve floats with no tolerance, because replaying to the same time has to
// reproduce a transform exactly. One NaN makes two matrices differ, even a matrix from itself.
bool actor_same(const Mat34& a, const Mat34& b) {
  for (u32 i = 0; i < 3; ++i) {
    if (a.r[i].x != b.r[i].x || a.r[i].y != b.r[i].y || a.r[i].z != b.r[i].z || a.r[i].w != b.r[i].w) return false;
  }
  return true;
}

// The matrices are rows of three axes plus a translation, so the origin is the w column.
Vec4 actor_origin(const Mat34& m) { return Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 1.0f}; }

// Each test gets a fresh fake host, one three-lane segment, one effect entry and a newly begun
// mode in m_. Tests create actors through scripted() or with_keys() and then move time only
// through at(), which keeps the fake's clock and the actor in step.
class ActorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = FakeSongPlay{};
    g_fake.steps_per_second = kSps;
    install_fake_host();
    // Marked before the mode and its actors are allocated, so that TearDown gives all of their
    // arena memory back at once.
    mark_ = mem_up_mark(&g_arena);
    field_ = g_play_field_view;
    g_play_field_view = PlayFieldView{};
    g_play_field_view.lanes = 3;
    g_play_field_view.behind = 8.0f;
    g_play_field_view.ahead = 24.0f;
    g_play_field_view.scale = Vec4{1.0f, 1.0f, 1.0f, 1.0f};
    // The segment reads its row offsets from offsets_, so a test can change a row's depth
    // afterwards by writing to that array.
    segment_ = ChartSegment{0.0f, 3, offsets_};
    table_ = SegmentTable{&segment_, 1};
    g_fake.segments = &table_;
    // The chart has no words, so an actor's moves come only from the keyframes a test hands it.
    g_fake.chart = PlayChart{nullptr, 0, 3, 0};
    set_.count = 1;
    set_.entries[0].flags = kEntryList04 | kEntryPulses;
    set_.entries[0].model_item = 77;
    set_.entries[0].point_count = 2;
    // Only the second point is moved off the origin. The draw test relies on that to see that
    // points go through the actor's matrix.
    set_.entries[0].points[1][0] = 1.0f;
    set_.entries[0].scale = 0.5f;
    g_fake.effects = &set_;
    fx_presets_init();
    LevelMode* lm = stdmode_create();
    // A fatal failure here leaves SetUp and skips the test body, but TearDown still runs.
    ASSERT_NE(lm, nullptr);
    lm->ops->begin(lm, fake_song_play(), nullptr);
    // Going back from the base pointer works only while LevelMode is the first member of
    // StandardLevelMode.
    m_ = reinterpret_cast<StandardLevelMode*>(lm);
    g_actor_counts = LaneActorCounts{};
  }
  // The field view and the host table are globals shared with other tests, so they are put back as
  // well as the arena.
  void TearDown() override {
    g_play_field_view = field_;
    g_ship_host = ShipHostOps{};
    mem_up_restore(&g_arena, mark_);
  }

  // The script: enter at 20 (kept at 16), a jolt at 30, right at 40, left
  // at 50, leave at 60.
  LaneActor* scripted(u8 lane = 1, u8 state = kActorBefore) {
    LaneActor* a = lane_actor_alloc(m_, lane, 0, state);
    // EXPECT rather than ASSERT, since gtest's fatal asserts only compile in functions that return
    // void.
    EXPECT_NE(a, nullptr);
    const LaneKeyframe nodes[] = {{20, kKeyEnter, 0}, {30, kKeyFollowFirst, 0}, {40, kKeyRight, 0},
                                  {50, kKeyLeft, 0},  {60, kKeyLeave, 0}};
    // Each actor gets its own inner vector as keyframe storage. When keys_ grows, the inner
    // vectors are moved but their heap buffers stay where they are, so pointers given to earlier
    // actors remain valid.
    keys_.emplace_back(5);
    lane_actor_set_keyframes(nodes, 5, a, keys_.back().data());
    return a;
  }
  LaneActor* with_keys(std::vector<LaneKeyframe> nodes, u8 lane = 1, u8 state = kActorBefore) {
    LaneActor* a = lane_actor_alloc(m_, lane, 0, state);
    EXPECT_NE(a, nullptr);
    keys_.emplace_back(nodes.size());
    lane_actor_set_keyframes(nodes.data(), static_cast<i32>(nodes.size()), a, keys_.back().data());
    return a;
  }
  // The mode's frame for one actor: a rewind when time went back, else
  // forward to the step; then the update.
  void at(LaneActor* a, f32 t) {
    // Taken before the clock moves, because the update needs both ends of the frame: the warning
    // test expects a previous age measured from 24 when time goes from 24 to 24.5.
    g_fake.previous = g_fake.position;
    if (t < g_fake.position) {
      lane_actor_rewind(a, t, kSps);
    } else {
      // Keyframes sit on whole steps, so going forward reads them by the floored step, while the
      // update below gets the exact time. at(24.5) reads up to step 24 and then places the actor
      // for 24.5. An unchanged time also takes this branch.
      lane_actor_forward(a, std::floor(t));
    }
    g_fake.position = t;
    lane_actor_update(a, t, kSps, kSps * 0.5f, m_);
  }
  // Puts a depth on the fixture's field, whose length is 8 behind + 24 ahead + 4 = 36. Depth 24
  // gives 36/36 = 1 and depth 0 gives 12/36.
  static f32 depth_x(f32 d) { return game_field_x_to_view(0, (8.0f + d + 4.0f) / 36.0f); }

  u8* mark_ = nullptr;
  PlayFieldView field_{};
  u8 offsets_[3] = {6, 10, 14};
  ChartSegment segment_{};
  SegmentTable table_{};
  LevelEffectSet set_{};
  StandardLevelMode* m_ = nullptr;
  std::vector<std::vector<LaneKeyframe>> keys_;
};

TEST_F(ActorTest, TheScriptFollowsTheMovesFormulas) {
  LaneActor* a = scripted();
  EXPECT_EQ(a->keyframes[0].step, 16) << "an enter keyframe 4 steps earlier";
  EXPECT_EQ(a->wobble.stack.start, 16.0f);
  EXPECT_EQ(a->wobble.stack.duration, 0.25f * kSps);
  at(a, 10.0f);
  EXPECT_EQ(a->state, kActorBefore);
  EXPECT_EQ(a->active, 0);
  // Entering: from 64 steps of view plus 5 x aspect x layout scale beyond
  // its place at 24, rolling in; half-way it is 3 up and 5 out.
  at(a, 16.0f);
  EXPECT_EQ(a->state, kActorEntering);
  EXPECT_EQ(a->active, 1);
  const Vec4 end = lane_actor_position(a, 24.0f);
  const f32 start = end.x + depth_x(64.0f) - depth_x(0.0f) + 5.0f * (16.0f / 9.0f);
  // The entry lasts 8 steps from 16, so 20 is exactly half-way.
  at(a, 20.0f);
  EXPECT_NEAR(a->transform.r[0].w, start + 0.5f * (end.x - start), 1e-4f);
  EXPECT_NEAR(a->transform.r[1].w, end.y + 3.0f, 1e-5f);
  EXPECT_NEAR(a->transform.r[2].w, -5.0f, 1e-5f);
  // Turned by -pi/2: the base frame's first row (0, 0, -1) keeps, its second
  // (0, 1, 0) becomes (1, 0, 0).
  EXPECT_NEAR(a->transform.r[1].x, 1.0f, 1e-5f);
  EXPECT_NEAR(a->transform.r[1].y, 0.0f, 1e-5f);
  // Three quarters through the entry, (22 - 16) / 8 = 0.75, the second half's own progress is F =
  // 0.5. The depth offset has shrunk from -5 to -2.5.
  at(a, 22.0f);  // F = 0.5: a turn of -pi/2 - 3pi/4
  EXPECT_NEAR(a->transform.r[1].x, std::sin(1.25f * kActorTestPi), 1e-5f);
  EXPECT_NEAR(a->transform.r[2].w, -2.5f, 1e-5f);
  at(a, 24.0f);
  EXPECT_EQ(a->state, kActorFollowing);
  EXPECT_NEAR(a->transform.r[0].w, end.x, 1e-4f);
  EXPECT_NEAR(a->transform.r[2].w, 0.0f, 1e-5f);
  // The jolt 0.1 s before the kind-2 keyframe at 30: a turn by
  // -40 a d e^(-10 d) about a seeded axis, a in [0.2, 0.3].
  at(a, 29.2f);
  Mat34 jolt;
  ASSERT_TRUE(a->wobble.provider.base.ops->matrix(&a->wobble.provider.base, 29.2f, 1.0f, &jolt));
  f32 r[3];
  // The provider's seed mixed with the keyframe's step replays the same random numbers, so the
  // test can work out the amount the actor used.
  rand_fill_seeded(a->wobble.provider.seed ^ 30u, r, 3);
  const f32 amount = 0.2f + 0.1f * r[0];
  const f32 angle = 40.0f * amount * 0.1f * std::exp(-1.0f);
  // A rotation's trace is 1 + 2 cos(angle) whatever its axis, so the angle can be checked without
  // working out the seeded axis.
  EXPECT_NEAR(jolt.r[0].x + jolt.r[1].y + jolt.r[2].z, 1.0f + 2.0f * std::cos(angle), 1e-4f);
  Mat34 none;
  EXPECT_FALSE(a->wobble.provider.base.ops->matrix(&a->wobble.provider.base, 31.0f, 1.0f, &none)) << "behind it";
  // One lane right over two steps with a full turn; half-way: half the
  // move and half a turn.
  at(a, 40.0f);
  EXPECT_EQ(a->state, kActorChangingLane);
  // The lane switches as soon as the move starts; only the transform travels between lanes over
  // the two steps.
  EXPECT_EQ(a->lane, 2);
  const Vec4 from = play_field_view_position(0, 6.0f, 1.0f);
  const Vec4 to = play_field_view_position(0, 6.0f, 2.0f);
  at(a, 41.0f);
  EXPECT_NEAR(a->transform.r[1].w, from.y + 0.5f * (to.y - from.y), 1e-5f);
  // The second row's y is the cosine of the roll, so half a turn gives -1.
  EXPECT_NEAR(a->transform.r[1].y, -1.0f, 1e-5f) << "half a turn";
  at(a, 42.0f);
  EXPECT_EQ(a->state, kActorFollowing);
  // Jumps over the keyframe at 50 in one call and lands where its two-step move ends, so the whole
  // change has to be caught up.
  at(a, 52.0f);
  EXPECT_EQ(a->lane, 1) << "and back left";
  // Leaving: (r + L x^2, y0 - 5x, 0), x = (t - 60) / 8.
  at(a, 60.0f);
  EXPECT_EQ(a->state, kActorLeaving);
  // The row sits at depth 6, and the flight ends 64 steps of view further at 70, plus the same 5 x
  // aspect margin as the entry. At 64, x = 0.5: a quarter of the length across and 2.5 down.
  const f32 rr = depth_x(6.0f);
  const f32 len = depth_x(70.0f) + 5.0f * (16.0f / 9.0f) - rr;
  at(a, 64.0f);
  EXPECT_NEAR(a->transform.r[0].w, rr + 0.25f * len, 1e-4f);
  EXPECT_NEAR(a->transform.r[1].w, from.y - 2.5f, 1e-5f);
  at(a, 68.0f);
  EXPECT_EQ(a->state, kActorRetired);
  EXPECT_EQ(a->active, 0);
  // A rewind into the leave flies it again.
  at(a, 66.0f);
  EXPECT_EQ(a->state, kActorLeaving);
  EXPECT_EQ(a->active, 1);
}

TEST_F(ActorTest, ForwardRewindForwardGiveEqualTransforms) {
  LaneActor* a = scripted();
  // The times fall before the entry, inside it, near the jolt, in both lane changes, between moves
  // and in the leave, so each kind of motion is replayed.
  const f32 times[] = {10.0f, 17.0f, 20.0f, 23.5f, 26.0f, 29.2f, 35.0f, 40.5f, 41.5f, 45.0f, 50.25f, 55.0f, 61.0f, 64.0f};
  std::vector<Mat34> first;
  std::vector<Mat34> drawn;
  std::vector<u8> active;
  for (f32 t : times) {
    at(a, t);
    first.push_back(a->transform);
    drawn.push_back(lane_actor_wobbled(a, t));
    active.push_back(a->active);
  }
  // Going back to 0 undoes all the keyframes: the index, the state and the starting lane must
  // return before the second pass.
  at(a, 0.0f);
  EXPECT_EQ(a->keyframe_index, 0);
  EXPECT_EQ(a->state, kActorBefore);
  EXPECT_EQ(a->lane, 1);
  for (u32 i = 0; i < std::size(times); ++i) {
    at(a, times[i]);
    EXPECT_EQ(a->active, active[i]) << times[i];
    if (active[i] == 0) continue;  // an inactive actor is not drawn
    EXPECT_TRUE(actor_same(a->transform, first[i])) << times[i];
    EXPECT_TRUE(actor_same(lane_actor_wobbled(a, times[i]), drawn[i])) << times[i];
  }
}

TEST_F(ActorTest, ARewindIntoALaneChangeRestartsItWithAContinuousPosition) {
  LaneActor* a = scripted();
  at(a, 40.0f);
  at(a, 41.0f);
  const Mat34 mid = a->transform;
  at(a, 43.0f);
  ASSERT_EQ(a->state, kActorFollowing);
  // The move had ended at 42. Its progress must be measured from the keyframe at 40 and not from
  // the moment of the rewind, or the transform would differ from the first pass at 41.
  at(a, 41.0f);
  EXPECT_EQ(a->state, kActorChangingLane);
  EXPECT_EQ(a->lane, 2);
  EXPECT_TRUE(actor_same(a->transform, mid));
  at(a, 39.5f);
  EXPECT_EQ(a->lane, 1);
  EXPECT_EQ(a->state, kActorFollowing);
  // The keyframes at 16 and 30 are behind 39.5, so the next to read is index 2, the move at 40.
  EXPECT_EQ(a->keyframe_index, 2);
}

TEST_F(ActorTest, TheWarningShowsTwoSecondsBeforeTheShowAndGoesWhenRewoundFurther) {
  LaneActor* a = with_keys({{40, kKeyShow, 0}, {70, kKeyLeave, 0}}, 1, kActorWaiting);
  lane_actor_pick_entry(m_, a);
  ASSERT_EQ(a->entry, 0);
  EffectPool* pool = &m_->effect_pools[0];
  at(a, 23.0f);  // 17 steps: 2.125 s
  EXPECT_EQ(a->state, kActorWaiting);
  at(a, 24.0f);  // 2 s
  EXPECT_EQ(a->state, kActorWarning);
  at(a, 24.5f);
  u32 h;
  // The effect's handle is kept as raw bits in a float field, so it is copied out bytewise; a
  // numeric conversion would change it.
  std::memcpy(&h, &a->motion[0], 4);
  const EffectSlotHead* slot = fx_pool_slot(pool, h);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(g_actor_counts.warnings, 1u);
  // The age counts down to the show: 15.5 / 4 = 3.875 now, against 16 / 4 = 4 for the frame
  // before.
  EXPECT_FLOAT_EQ(slot->age, (40.0f - 24.5f) / 4.0f);
  EXPECT_FLOAT_EQ(slot->age_prev, (40.0f - 24.0f) / 4.0f);
  EXPECT_EQ(slot->keep_alive, 1);
  at(a, 30.0f);
  fx_pool_age(pool);
  at(a, 31.0f);
  EXPECT_NE(fx_pool_slot(pool, h), nullptr) << "re-armed every update";
  // Still one warning: the update keeps the running effect alive instead of starting another.
  EXPECT_EQ(g_actor_counts.warnings, 1u);
  at(a, 40.0f);
  EXPECT_EQ(a->state, kActorFollowing);
  EXPECT_EQ(a->active, 1);
  at(a, 39.0f);
  EXPECT_EQ(a->state, kActorWarning);
  EXPECT_EQ(a->active, 0);
  at(a, 20.0f);
  EXPECT_EQ(a->state, kActorWaiting);
  // Aged twice because a slot armed by the last update outlives the first ageing.
  fx_pool_age(pool);
  fx_pool_age(pool);
  EXPECT_EQ(pool->live, 0u) << "no longer re-armed: gone";
}

TEST_F(ActorTest, PulsesAreRefusedBeyondFourCloserThan8AndNearTheNextKeyframe) {
  LaneActor* a = with_keys({{0, kKeyShow, 0}, {100, kKeyLeave, 0}});
  at(a, 1.0f);
  struct Pulse {
    f32 t;
    // Against the last accepted pulse, 15 is only 5 steps after 10 and is refused, while 18 is
    // exactly 8 after and is taken. 42 is far enough from 34 but would be the fifth.
    bool taken;
  } const pulses[] = {{10.0f, true}, {15.0f, false}, {18.0f, true}, {26.0f, true}, {34.0f, true}, {42.0f, false}};
  for (const Pulse& p : pulses) {
    at(a, p.t);
    EXPECT_EQ(lane_actor_accept_pulse(a), p.taken) << p.t;
  }
  EXPECT_EQ(a->pulse_count, 4);
  // A spin of 2 pi ease((t - pulse) / 4): half a turn 2 steps in.
  at(a, 36.0f);
  EXPECT_NEAR(a->transform.r[1].y, -1.0f, 1e-5f);
  // A rewind drops the later pulses.
  at(a, 20.0f);
  // The pulses at 10 and 18 remain; those at 26 and 34 lie ahead again.
  EXPECT_EQ(a->pulse_count, 2);
  LaneActor* b = with_keys({{0, kKeyShow, 0}, {50, kKeyLeave, 0}});
  at(b, 47.0f);
  EXPECT_FALSE(lane_actor_accept_pulse(b)) << "47 + 4 is past the leave at 50";
  at(b, 46.0f);
  // 46 + 4 lands exactly on the leave at 50, which is still allowed.
  EXPECT_TRUE(lane_actor_accept_pulse(b));
}

TEST_F(ActorTest, ARestoredCheckpointRetiresTheScriptAndARewindBringsItBack) {
  LaneActor* a = scripted();
  for (f32 t = 10.0f; t <= 35.0f; t += 5.0f) at(a, t);
  const Mat34 at35 = a->transform;
  LevelMode* lm = &m_->base;
  // Saved at 35, while the actor follows its lane between the jolt and the move right.
  lm->ops->save_checkpoint(lm, 0);
  at(a, 45.0f);
  // Restored at the play's start: retired at the end of its script.
  g_fake.start = 45.0f;
  lm->ops->restore_checkpoint(lm);
  ASSERT_EQ(a->state, kActorRetired);
  // All five keyframes count as read, which is what lets the rewind below walk back through them.
  EXPECT_EQ(a->keyframe_index, 5);
  // The rewind to 35 brings the script back as it was there.
  g_fake.position = 35.0f;
  stdmode_actor_time_step(m_, 45.0f, 35.0f, true);
  EXPECT_EQ(a->state, kActorFollowing);
  EXPECT_EQ(a->active, 1);
  EXPECT_EQ(a->lane, 1);
  // The time step brings back state and lane; the transform is compared only after an update has
  // placed the actor for 35.
  lane_actor_update(a, 35.0f, kSps, kSps * 0.5f, m_);
  EXPECT_TRUE(actor_same(a->transform, at35));
}

// Each case writes the mode's lists directly, marks a new actor with what it carries and picks.
// The cases fix the order of choice: spans before objects, targets before half-row, then the
// general list, then the first list in array order that holds anything.
TEST_F(ActorTest, TheEntryComesFromItsListOrTheFirstThatHoldsAny) {
  struct Case {
    const char* name;
    u8 spans, objects, targets, half;
    std::vector<u8> lists[kEffectLists];  // general, 0x04, 0x08, 0x10, 0x01
    u8 entry;                             // 255: none
  } const cases[] = {
      {"spans", 1, 1, 0, 0, {{0}, {1}, {2}, {}, {}}, 1},
      {"spans without a 0x04 list: objects", 1, 1, 0, 0, {{0}, {}, {2}, {}, {}}, 2},
      {"targets", 0, 0, 1, 1, {{0}, {}, {}, {3}, {1}}, 3},
      {"half-row", 0, 0, 0, 1, {{0}, {}, {}, {}, {2}}, 2},
      {"half-row with an empty 0x01 list: general", 0, 0, 0, 1, {{3}, {}, {}, {}, {}}, 3},
      {"nothing general: the first list that holds any", 0, 0, 0, 0, {{}, {}, {2}, {1}, {}}, 2},
      {"nothing at all: none", 1, 0, 0, 1, {{}, {}, {}, {}, {}}, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (u32 l = 0; l < kEffectLists; ++l) {
      m_->list_counts[l] = static_cast<u8>(c.lists[l].size());
      for (u32 i = 0; i < c.lists[l].size(); ++i) m_->lists[l][i] = c.lists[l][i];
    }
    LaneActor* a = lane_actor_alloc(m_, 0, 0, 0);
    ASSERT_NE(a, nullptr);
    a->lays_spans = c.spans;
    a->carries_objects = c.objects;
    a->carries_targets = c.targets;
    a->half_row = c.half;
    lane_actor_pick_entry(m_, a);
    EXPECT_EQ(a->entry, c.entry);
    // The general list now holds only entry 3, so a second pick shows whether the first one
    // sticks: a chosen entry stays, and only the actor left without one takes 3.
    m_->list_counts[kListGeneral] = 1;
    m_->lists[kListGeneral][0] = 3;
    lane_actor_pick_entry(m_, a);
    EXPECT_EQ(a->entry, c.entry != kActorNoEntry ? c.entry : 3) << "chosen once; none chooses again";
  }
  // Two in the list: a random one of them.
  m_->list_counts[kList04] = 2;
  m_->lists[kList04][0] = 1;
  m_->lists[kList04][1] = 2;
  LaneActor* a = lane_actor_alloc(m_, 0, 0, 0);
  a->lays_spans = 1;
  lane_actor_pick_entry(m_, a);
  // Either entry is accepted, since the pick is random and the test does not fix its outcome.
  EXPECT_TRUE(a->entry == 1 || a->entry == 2);
}

TEST_F(ActorTest, TheDrawQueuesTheModelOn247PacketsPerPointAndMovesItsSpans) {
  LaneActor* a = with_keys({{0, kKeyShow, 0}, {100, kKeyLeave, 0}}, 2);
  lane_actor_pick_entry(m_, a);
  ASSERT_EQ(a->entry, 0);
  // A span of this actor live at 12.
  LaneSpan span{};
  m_->spans.spans = &span;
  m_->spans.count = 1;
  ASSERT_TRUE(stdmode_span_init(&m_->spans, 0, 10.0f, 20.0f, 2));
  span.actor = 0;
  // Both counters run on across tests, so the checks compare against their values from here.
  const u32 calls = g_mesh_parts.calls;
  const u32 packets = g_emit_packets.submitted;
  at(a, 11.0f);
  lane_actor_draw(a, m_);
  const Mat34 first = lane_actor_wobbled(a, 11.0f);
  EXPECT_EQ(g_mesh_parts.calls, calls + 1);
  EXPECT_EQ(g_mesh_parts.last_model, 77u);
  EXPECT_EQ(g_mesh_parts.last.layer, 247u);
  EXPECT_EQ(g_mesh_parts.last.draw_state, 3u) << "colour variant lane + 1";
  EXPECT_TRUE(actor_same(g_mesh_parts.last.current, first));
  EXPECT_TRUE(actor_same(g_mesh_parts.last.previous, first)) << "no previous yet";
  // One packet for each of the entry's two points.
  EXPECT_EQ(g_emit_packets.submitted, packets + 2);
  const EmitPacket& p = g_emit_packets.packets[g_emit_packets.count - 1];
  EXPECT_FLOAT_EQ(p.time, 11.0f / kSps + 10.0f);
  // The last packet belongs to the second point, (1, 0, 0), carried by the wobbled matrix that the
  // model was drawn with. Its time is 11 / 8 + 10 = 11.375.
  const Vec4 point = math_mat34_transform_point(first, Vec4{1.0f, 0.0f, 0.0f, 1.0f});
  EXPECT_FLOAT_EQ(p.from.x, point.x);
  EXPECT_NE(p.seed, g_emit_packets.packets[g_emit_packets.count - 2].seed);
  at(a, 12.0f);
  g_fake.position = 12.0f;
  lane_actor_draw(a, m_);
  // The previous matrix is the one from the last draw, which the first draw could only fill with
  // its own.
  EXPECT_TRUE(actor_same(g_mesh_parts.last.previous, first));
  EXPECT_FLOAT_EQ(span.start_point[0], actor_origin(lane_actor_wobbled(a, 12.0f)).x) << "its span follows";
  // An inactive actor draws nothing.
  a->active = 0;
  lane_actor_draw(a, m_);
  EXPECT_EQ(g_mesh_parts.calls, calls + 2);
}

TEST_F(ActorTest, ActorsAreOneArrayAndAnActorWithoutKeyframesStaysInactive) {
  LaneActor* a = lane_actor_alloc(m_, 0, 0, kActorWaiting);
  LaneActor* b = lane_actor_alloc(m_, 1, 1, 0);
  ASSERT_NE(b, nullptr);
  // Actors are addressed as one array by index, so a second allocation must directly follow the
  // first.
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(m_->actor_count, 2);
  EXPECT_EQ(b->saved_lane, 1);
  EXPECT_EQ(b->entry, kActorNoEntry);
  // The spare goes first; something carved between two actors is refused.
  m_->spare_actor = a;
  EXPECT_EQ(lane_actor_alloc(m_, 2, 0, kActorWaiting), a);
  // Sixteen bytes taken from the arena end the run of actors. The next one could not follow the
  // last, so the allocation returns null and is counted.
  ASSERT_NE(mem_up_take(&g_arena, 16, 16), nullptr);
  EXPECT_EQ(lane_actor_alloc(m_, 2, 0, 0), nullptr);
  EXPECT_EQ(g_actor_counts.refused_allocs, 1u);
  // The overwritten spare holds no keyframes: it reads none and stays put.
  lane_actor_set_keyframes(nullptr, 0, a, nullptr);
  // The times include a step back from 30 to 2, so both reading forward and rewinding meet the
  // empty keyframe list.
  for (f32 t : {5.0f, 30.0f, 2.0f, 60.0f}) at(a, t);
  EXPECT_EQ(a->active, 0);
  EXPECT_EQ(a->state, kActorWaiting);
}

TEST_F(ActorTest, PositionsAndDepthValuesOfHalfRowActors) {
  LaneActor* a = lane_actor_alloc(m_, 1, 2, 0);
  // Row 2 starts at offset 14; a half-row actor is drawn in by half the spacing of the first two
  // rows.
  EXPECT_EQ(lane_actor_depth(a, 5.0f), 14.0f);
  a->half_row = 1;
  EXPECT_EQ(lane_actor_depth(a, 5.0f), 12.0f) << "less half of 10 - 6";
  offsets_[1] = 9;
  EXPECT_EQ(lane_actor_depth(a, 5.0f), 13.0f) << "(9 - 6) / 2 truncated";
  const Vec4 p = lane_actor_position(a, 5.0f);
  const Vec4 want = play_field_view_position(0, 13.0f, 1.0f);
  EXPECT_EQ(p.x, want.x);
  EXPECT_EQ(p.y, want.y);
  // D = d - (0.3 a + 0.9) x scale x factor x 1.2 / depth scale (a 1 and
  // depth scale 1 without their host operations).
  EXPECT_FLOAT_EQ(lane_actor_depth_value(a, &set_.entries[0], 5.0f, 2.0f), 13.0f - 1.2f * 0.5f * 2.0f * 1.2f);
}

}  // namespace
}  // namespace zvtest
