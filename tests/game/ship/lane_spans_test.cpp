// Lane spans over the fake host: when a span hurts and when it is
// outlasted, what a rewind takes back, the two looping cues over the audio
// stand-in, the beams, the follow cursor and the checkpoints.
#include <cmath>
#include <vector>

#include "engine/render/items.h"
#include "game/ship/lane_spans.h"
#include "game/ship/ship_host.h"
#include "tests/engine/audio/cue_fixture.h"
#include "tests/game/ship/ship_fixture.h"

namespace zvtest {
namespace {

// Drives a pool of lane spans through updates, advances, rewinds, checkpoints and draws, and
// compares the outcome with what is expected at chosen song steps. The host hooks write into
// g_span_rec and also take their answers from it, so a test sets an input there, runs at() or a
// pool call, then reads the record and the spans. spans() lays out the pool and resets it before a
// test steps through time. The cue checks look up live instances by the ids the pool holds.
struct SpanScore {
  u32 row;
  f32 time;
  i32 lane;
};

// Holds both directions of traffic: applied, retired, bursts and beam_left are filled by the
// hooks, the other fields are answers a test may change before a call. Level 2 is the default
// because its cue rows 39 and 40 are bound in SetUp.
struct SpanRec {
  std::vector<SpanScore> applied;
  u32 retired = 0;
  u32 bursts = 0;
  u32 level = 2;
  u32 difficulty = 0;
  bool hide = false;
  f32 visual = 0.0f;
  f32 band = 0.0f;
  std::vector<f32> beam_left;  // the beam draws' first time
};
// Global because the hooks are lambdas without captures and can reach nothing of the fixture.
SpanRec g_span_rec;

class SpanTest : public CueTest {
 protected:
  void SetUp() override {
    // Set ahead of the base SetUp so that it already applies when that runs.
    files_ = false;
    CueTest::SetUp();
    g_fake = FakeSongPlay{};
    install_fake_host();
    g_span_rec = SpanRec{};
    ShipHostOps& h = g_ship_host;
    // Only the stamp is filled here. The event's row and time are left to the span code, which is
    // why the tests check spans_[i].scored as well as this record.
    h.apply_score = [](SongPlay*, ScoreStamp* stamp, u32 row, i32 lane, const f32*, f32 time) {
      g_span_rec.applied.push_back({row, time, lane});
      *stamp = ScoreStamp{static_cast<i16>(row), 1, -1};
    };
    // Puts the event back to pending with a time below any song position, so a withdrawn span can
    // be scored again.
    h.retire_object = [](SongPlay*, ScoredEvent* e) {
      ++g_span_rec.retired;
      *e = ScoredEvent{-1e30f, {}, kSpanRowPending};
    };
    h.hit_fx_add = [](SongPlay*, f32, f32, f32) { ++g_span_rec.bursts; };
    h.level_number = [] { return g_span_rec.level; };
    h.difficulty = [] { return g_span_rec.difficulty; };
    h.option_enabled = [](u32 bit) { return bit == 6 && g_span_rec.hide; };
    h.visual_position = [] { return g_span_rec.visual; };
    // Answers for index 2 alone, so a level taken from another band would stay at 0.
    h.spectrum_band = [](u32 b) { return b == 2 ? g_span_rec.band : 0.0f; };
    h.span_beam_draw = [](const Mat34&, const SpanEffectRecord*, f32 left, f32, f32, u32) {
      g_span_rec.beam_left.push_back(left);
    };
    // The view is a global shared with other tests; it is kept here and put back in TearDown.
    field_ = g_play_field_view;
    g_play_field_view = PlayFieldView{};
    g_play_field_view.lanes = 3;
    g_play_field_view.behind = 8.0f;
    g_play_field_view.ahead = 24.0f;
    g_play_field_view.scale = Vec4{1.0f, 1.0f, 1.0f, 1.0f};
    g_span_counts = SpanCounts{};
    // The level cue pairs: 2 → (39, 40), 8 → (43, 44), each a looping
    // one-second sound with its reversed rendering.
    const std::vector<int16_t> frames(48000 * 2, 1000);
    // 96000 samples over two channels are 48000 frames, one second at this rate.
    const sndw::Description pcm{sndw::Codec::Pcm16, 2, 48000};
    const u16 fwd = memory_sound(pcm, frames).index;
    const u16 rev = memory_sound(pcm, frames).index;
    for (u32 row : {39u, 40u, 43u, 44u}) {
      g_cues.bindings[row] = CueBinding{cue(sndw::cue_single(fwd, true, rev)), params(), {0, 0}};
    }
    pool_ = LaneSpanPool{};
    pool_.spans = spans_;
    pool_.song_play = fake_song_play();
    stdmode_spans_effects_build(&pool_);
  }
  void TearDown() override {
    // The pool is reset while the audio set-up and the host table are still in place, before
    // either is taken down.
    stdmode_spans_reset(&pool_);
    g_play_field_view = field_;
    g_ship_host = ShipHostOps{};
    CueTest::TearDown();
    g_cues.bindings = nullptr;
  }
  struct SpanDef {
    f32 start, end;
    i32 lane;
  };
  void spans(std::initializer_list<SpanDef> list) {
    // Pointed back at spans_ each time, which has room for eight, so a longer list would run past
    // it.
    pool_.spans = spans_;
    pool_.count = static_cast<i32>(list.size());
    i32 i = 0;
    // A failed ASSERT leaves only this helper; the calling test would carry on.
    for (const SpanDef& s : list) ASSERT_TRUE(stdmode_span_init(&pool_, i++, s.start, s.end, s.lane));
    stdmode_spans_reset(&pool_);
  }
  // One update at t with the ship at lane position p (target the same).
  void at(f32 t, f32 p, bool backwards = false) {
    // The fake song position and the update's own time are kept equal, so code reading either sees
    // the same moment.
    g_fake.position = t;
    // The direction is the caller's word and is not worked out from t. lround takes halves away
    // from zero, so a ship at 0.5 targets lane 1.
    stdmode_spans_update(&pool_, t, p, static_cast<i32>(std::lround(p)), backwards ? 1 : 0);
  }
  // Looked up afresh on each call, since a restart gives the pool a new id and the old one then
  // finds nothing.
  const CueInstance* inside() const { return cue_instance(pool_.inside_cue); }
  const CueInstance* approach() const { return cue_instance(pool_.approach_cue); }

  LaneSpan spans_[8] = {};
  // One span per ten steps for the follow cursor test, which needs more than spans_ holds.
  LaneSpan many_[10] = {};
  LaneSpanPool pool_{};
  PlayFieldView field_{};
};

TEST_F(SpanTest, AShipInTheLaneIsHurtOnceAndNotWithinTheEnds) {
  // A span in lane 1 over steps 10 to 20; the ship is in lane 1 only over
  // [from, to] and in lane 0 otherwise, stepped by 0.25 steps.
  struct Case {
    // The cases pin the hurtful part to strictly between 10.75 and 19.25: being in the lane at
    // exactly either bound does nothing, and the next quarter step, 11, is the first that hurts.
    const char* name;
    f32 from, to;
    f32 hurt_at;  // -1: not hurt
  } const cases[] = {
      {"only within the first 0.75 steps", 9.0f, 10.75f, -1.0f},
      {"only within the last 0.75 steps", 19.25f, 21.0f, -1.0f},
      {"just past the first 0.75 steps", 10.0f, 11.0f, 11.0f},
      {"through the whole span: once", 8.0f, 22.0f, 11.0f},
      {"entering in the middle", 15.0f, 22.0f, 15.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spans({{10, 20.0f, 1}});
    g_span_rec.applied.clear();
    // Quarter steps are exact in binary, so the loop does reach 22 and the times can be compared
    // with EXPECT_EQ.
    for (f32 t = 8.0f; t <= 22.0f; t += 0.25f) at(t, t >= c.from && t <= c.to ? 1.0f : 0.0f);
    if (c.hurt_at < 0.0f) {
      EXPECT_TRUE(g_span_rec.applied.empty());
      // Still pending at step 22, two past the end: the outlasted score comes from
      // stdmode_spans_advance_to and not from the update.
      EXPECT_EQ(spans_[0].scored.row, kSpanRowPending);
      continue;
    }
    ASSERT_EQ(g_span_rec.applied.size(), 1u);
    EXPECT_EQ(g_span_rec.applied[0].row, kSpanRowHurt);
    EXPECT_EQ(g_span_rec.applied[0].time, c.hurt_at);
    EXPECT_EQ(spans_[0].scored.time, c.hurt_at);
  }
  EXPECT_GT(g_span_rec.bursts, 0u);
}

TEST_F(SpanTest, OnlyARewindBeforeTheScoreTimeMakesItHurtfulAgain) {
  spans({{10, 20.0f, 1}});
  at(12.0f, 1.0f);
  ASSERT_EQ(spans_[0].scored.row, kSpanRowHurt);
  // A later step in the same span must not score a second time.
  at(13.0f, 1.0f);
  at(12.5f, 1.0f, true);  // back, but not to the score time
  EXPECT_EQ(g_span_rec.retired, 0u);
  EXPECT_EQ(spans_[0].scored.row, kSpanRowHurt);
  // Equality is enough to withdraw; the 12.5 above was still after the score time.
  at(12.0f, 1.0f, true);  // at the score time: withdrawn
  EXPECT_EQ(g_span_rec.retired, 1u);
  EXPECT_EQ(spans_[0].scored.row, kSpanRowPending);
  // Forwards again in the lane, the span scores as if for the first time, which makes two entries
  // in all.
  at(12.25f, 1.0f);
  EXPECT_EQ(spans_[0].scored.row, kSpanRowHurt);
  EXPECT_EQ(g_span_rec.applied.size(), 2u);
}

TEST_F(SpanTest, OutlastedTwoStepsAfterTheEndAndWithdrawnBelowIt) {
  // The second span is due at 33, so no call below reaches it and the single entry has to come
  // from the first.
  spans({{10, 20.0f, 2}, {30, 31.0f, 0}});
  stdmode_spans_advance_to(&pool_, 21.99f);
  EXPECT_TRUE(g_span_rec.applied.empty());
  stdmode_spans_advance_to(&pool_, 22.0f);
  ASSERT_EQ(g_span_rec.applied.size(), 1u);
  EXPECT_EQ(g_span_rec.applied[0].row, kSpanRowOutlasted);
  EXPECT_EQ(g_span_rec.applied[0].time, 22.0f);
  EXPECT_EQ(spans_[0].scored.time, 22.0f);
  stdmode_spans_advance_to(&pool_, 25.0f);  // scored spans are left alone
  EXPECT_EQ(g_span_rec.applied.size(), 1u);
  u32 hurt = 0, outlasted = 0;
  stdmode_spans_tally(&pool_, &hurt, &outlasted);
  EXPECT_EQ(outlasted, 1u);
  // Rewinding to 22.5 stays after the score time 22 and keeps the score; 21.5 falls before it and
  // withdraws it.
  at(22.5f, 0.0f, true);
  EXPECT_EQ(spans_[0].scored.row, kSpanRowOutlasted);
  at(21.5f, 0.0f, true);
  EXPECT_EQ(spans_[0].scored.row, kSpanRowPending);
  EXPECT_EQ(g_span_rec.retired, 1u);
}

TEST_F(SpanTest, ThePlayerLaneIsTheTargetUnlessItLiesBeyond11Lanes) {
  // One span per lane; the lane hurt is the player's lane.
  struct Case {
    // The cases bracket the limit: from 0.95 a target 1.05 lanes away counts, from 0.6 one 1.4
    // lanes away does not. Beyond the limit the nearest lane is taken, with halves going up: 0.5
    // gives 1.
    f32 position;
    i32 target;
    i32 lane;
  } const cases[] = {{1.0f, 1, 1}, {1.5f, 2, 2}, {1.2f, 2, 2}, {1.5f, 0, 2}, {0.5f, 2, 1}, {0.6f, 2, 1}, {0.95f, 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << " towards " << c.target);
    spans({{0, 10.0f, 0}, {0, 10.0f, 1}, {0, 10.0f, 2}});
    g_span_rec.applied.clear();
    // Called directly because at() would derive the target from the position, while these cases
    // need the two to disagree.
    stdmode_spans_update(&pool_, 5.0f, c.position, c.target, 0);
    ASSERT_EQ(g_span_rec.applied.size(), 1u);
    EXPECT_EQ(g_span_rec.applied[0].lane, c.lane);
  }
}

TEST_F(SpanTest, TwoOverlappingSpansAddTheirLevelsUnderTheCaps) {
  // A over [10, 20] and B over [12, 16]; lead 12 steps at difficulty 0; the
  // ship in lane 0, the spans in lane 2.
  spans({{10, 20.0f, 2}, {12, 16.0f, 2}});
  struct Case {
    // The inside level rises over a span's first step and falls over its last: 0.5 at 10.5 and at
    // 19.5. The approach level climbs over the lead, then fades in the two steps after the start:
    // at 10.5, A gives 1 - 0.5/2 = 0.75 and B, 1.5 steps ahead, 1 - 1.5/12 = 0.875.
    f32 t;
    f32 inside;    // -1: no cue
    f32 approach;
  } const cases[] = {
      {-5.0f, -1.0f, -1.0f},
      {4.0f, -1.0f, 5.0f / 6.0f},                // A 6 and B 8 steps ahead: 1 - 6/12 + 1 - 8/12
      {10.5f, 0.5f, kSpanApproachCap},           // A 0.75 + B 0.875
      {11.0f, 1.0f, kSpanApproachCap},           // A 0.5 + B 11/12
      {13.0f, kSpanInsideCap, 0.5f},             // both inside; B 1 step in
      {19.5f, 0.5f, -1.0f},                      // A's last step
      {25.0f, -1.0f, -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    at(c.t, 0.0f);
    if (c.inside < 0.0f) {
      // A level of nothing means no cue at all, not one playing at volume 0.
      EXPECT_EQ(pool_.inside_cue, 0u);
    } else {
      ASSERT_NE(inside(), nullptr);
      EXPECT_FLOAT_EQ(inside()->volume, c.inside);
      EXPECT_EQ(inside()->keep_alive & ~3u, kCueKeepAlive);
    }
    if (c.approach < 0.0f) {
      EXPECT_EQ(pool_.approach_cue, 0u);
    } else {
      ASSERT_NE(approach(), nullptr);
      EXPECT_FLOAT_EQ(approach()->volume, c.approach);
    }
  }
}

TEST_F(SpanTest, CuesRestartReversedOnATurnAndEachLevelHasItsPair) {
  spans({{10, 20.0f, 2}});
  at(14.0f, 0.0f);
  ASSERT_NE(inside(), nullptr);
  EXPECT_EQ(inside()->flags & kCueAlternate, 0);
  const u32 first = pool_.inside_cue;
  at(14.5f, 0.0f);
  EXPECT_EQ(pool_.inside_cue, first);
  at(14.0f, 0.0f, true);
  ASSERT_NE(inside(), nullptr);
  EXPECT_NE(pool_.inside_cue, first);
  EXPECT_NE(inside()->flags & kCueAlternate, 0) << "reversed";
  EXPECT_EQ(cue_instance(first), nullptr) << "stopped first";
  // The reversed run uses the same cue of row 39, not another binding.
  EXPECT_EQ(inside()->cue, static_cast<u16>(g_cues.bindings[39].cue));
  // Level 8 plays its own pair; any other number the unbound row 82.
  struct Pair {
    u32 level, inside, approach;
  } const pairs[] = {{2, 39, 40}, {3, 41, 42}, {8, 43, 44}, {0, 82, 82}, {5, 82, 82}, {9, 82, 82}};
  for (const Pair& p : pairs) {
    EXPECT_EQ(stdmode_span_cue_pair(p.level).inside, p.inside) << p.level;
    EXPECT_EQ(stdmode_span_cue_pair(p.level).approach, p.approach) << p.level;
  }
  // Reset so that the next update has to start its cues anew, now for level 0.
  stdmode_spans_reset(&pool_);
  g_span_rec.level = 0;
  at(14.0f, 0.0f);
  EXPECT_EQ(pool_.inside_cue, 0u) << "row 82 plays nothing";
}

TEST_F(SpanTest, TheLevelFollowsTheThirdBandAtMost20PerSecondOfSongTime) {
  spans({});
  g_fake.frame_time = 0.01f;
  g_span_rec.band = 1.0f;
  at(1.0f, 0.0f);
  // The rise per update is 20 x 0.01 s = 0.2. The position stands still, so the limit follows
  // frame_time and not the distance moved.
  EXPECT_FLOAT_EQ(pool_.level, 0.2f);
  at(1.0f, 0.0f);
  at(1.0f, 0.0f);
  at(1.0f, 0.0f);
  at(1.0f, 0.0f);
  at(1.0f, 0.0f);
  // Five updates reach 1.0 and the sixth must not overshoot the band.
  EXPECT_FLOAT_EQ(pool_.level, 1.0f);
  g_span_rec.band = 0.9f;
  at(1.0f, 0.0f);
  // The gap of 0.1 is under the 0.2 limit, so one update closes it.
  EXPECT_FLOAT_EQ(pool_.level, 0.9f);
}

TEST_F(SpanTest, BeamsEndAtViewDepthMinus24AlongTheirLine) {
  LaneSpan s{};
  const Vec4 from = play_field_view_position(0, 6.0f, 1.0f);
  const Vec4 far = play_field_view_position(0, -24.0f, 0.0f);
  stdmode_span_set_beam(&s, 0, from, Vec4{-2.0f, 0.5f, 0.25f, 0.0f});
  EXPECT_FLOAT_EQ(s.start_point[0], from.x);
  EXPECT_FLOAT_EQ(s.end_point[0], far.x);
  // How many times the direction must be added to reach the far depth; the other two axes are
  // scaled by the same factor. The direction need not have unit length.
  const f32 k = (far.x - from.x) / -2.0f;
  EXPECT_FLOAT_EQ(s.end_point[1], from.y + 0.5f * k);
  EXPECT_FLOAT_EQ(s.end_point[2], 0.25f * k);
  // A direction across the depth axis only: the beam stays a point.
  stdmode_span_set_beam(&s, 0, from, Vec4{0.0f, 1.0f, 0.0f, 0.0f});
  // With no depth component there is no such factor, so the end must fall on the start.
  EXPECT_FLOAT_EQ(s.end_point[0], from.x);
  EXPECT_FLOAT_EQ(s.end_point[1], from.y);
}

TEST_F(SpanTest, TheFollowCursorFindsTheActorsLiveSpanBothWays) {
  // Spans 0-9 start at 10 i and last 5 steps, laid by actors i % 2.
  pool_.spans = many_;
  pool_.count = 10;
  for (i32 i = 0; i < 10; ++i) {
    ASSERT_TRUE(stdmode_span_init(&pool_, i, 10.0f * static_cast<f32>(i), 10.0f * static_cast<f32>(i) + 5.0f, 0));
    many_[i].actor = static_cast<i16>(i % 2);
  }
  stdmode_spans_reset(&pool_);
  const Vec4 point{3.0f, 0.5f, 0.0f, 1.0f};
  const Vec4 dir{-1.0f, 0.0f, 0.0f, 0.0f};
  struct Case {
    // The cursor lands on the last span starting at or before v: 40 gives span 4, 70.5 gives span
    // 7. Its beam moves only if the actor matches and v is before the end, so 56 leaves span 5,
    // which ended at 55, alone.
    f32 v;
    i16 actor;
    i32 cursor;
    i32 moved;  // the span whose beam moved, -1 none
  } const cases[] = {
      {92.0f, 1, 9, 9}, {71.0f, 1, 7, 7}, {70.5f, 0, 7, -1}, {12.0f, 0, 1, -1}, {3.0f, 0, 0, 0},
      {56.0f, 1, 5, -1},  // past its end
      {40.0f, 0, 4, 4},   {99.0f, 1, 9, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    for (LaneSpan& s : many_) s.start_point[0] = 0.0f;
    g_span_rec.visual = c.v;
    // The cursor is carried over from the case before, so the table makes it search both down and
    // up.
    stdmode_span_follow_actor(&pool_, point, dir, c.actor);
    EXPECT_EQ(pool_.cursor_index, c.cursor);
    EXPECT_EQ(pool_.cursor_time, c.v);
    for (i32 i = 0; i < 10; ++i) EXPECT_EQ(many_[i].start_point[0], i == c.moved ? 3.0f : 0.0f) << i;
  }
}

TEST_F(SpanTest, StepToCheckpointsAndDraws) {
  spans({{0, 4.0f, 0}, {2, 9.0f, 1}, {3, 5.0f, 2}});
  // Step to: in order, stopping at the first whose end + 2 is after t.
  stdmode_spans_step_to(&pool_, 10.0f);
  EXPECT_EQ(spans_[0].scored.row, kSpanRowOutlasted);
  // The time is the span's own end + 2, not the 10 stepped to.
  EXPECT_EQ(spans_[0].scored.time, 6.0f);
  EXPECT_EQ(spans_[0].scored.stamp.multiplier, 1);
  EXPECT_EQ(spans_[1].scored.row, kSpanRowPending);
  EXPECT_EQ(spans_[2].scored.row, kSpanRowPending) << "after the first stop";
  // Stepping fills the score objects without going through the apply_score hook.
  EXPECT_TRUE(g_span_rec.applied.empty());
  // Checkpoints copy the score objects.
  stdmode_spans_save(&pool_);
  at(3.5f, 1.0f);
  ASSERT_EQ(spans_[1].scored.row, kSpanRowHurt);
  stdmode_spans_restore(&pool_);
  EXPECT_EQ(spans_[1].scored.row, kSpanRowPending);
  EXPECT_EQ(spans_[0].scored.row, kSpanRowOutlasted);
  // Draw window: 0.001 < v < u + life - 0.001 with v = life + (x - start) / sps.
  const f32 life = g_span_effects.records[0].beam_life;
  ASSERT_GT(life, 0.0f);
  g_fake.steps_per_second = 8.0f;
  spans({{8, 16.0f, 0}});
  // Gives v = 0.02 / 8 = 0.0025, just inside the window. With u = 1 the beam's first time is then
  // u + life - v.
  g_span_rec.visual = 8.0f - 8.0f * life + 0.02f;
  stdmode_spans_draw(&pool_, nullptr);
  ASSERT_EQ(g_span_rec.beam_left.size(), 1u);
  EXPECT_NEAR(g_span_rec.beam_left[0], 1.0f + life - 0.0025f, 1e-4f);
  g_span_rec.visual = 8.0f - 8.0f * life;  // v = 0
  stdmode_spans_draw(&pool_, nullptr);
  g_span_rec.visual = 16.0f;  // v = u + life
  stdmode_spans_draw(&pool_, nullptr);
  EXPECT_EQ(g_span_rec.beam_left.size(), 1u);
  // Well inside the window, so the option is the only reason left for no draw.
  g_span_rec.visual = 12.0f;
  g_span_rec.hide = true;
  stdmode_spans_draw(&pool_, nullptr);
  EXPECT_EQ(g_span_rec.beam_left.size(), 1u) << "display option 0x40 hides the spans";
}

}  // namespace
}  // namespace zvtest
