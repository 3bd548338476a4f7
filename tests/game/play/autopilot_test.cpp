// The autopilot's record on small charts: the seed words, the player
// profile's error-free lists, the attract profile's bounded errors, the
// plan reads and list scans at their edges, the rewind machine on a
// scripted miss count and the special rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/core/arena.h"
#include "game/play/autopilot.h"
#include "game/ship/lane_plan.h"

namespace {

constexpr f32 kApSps = 8.0f;

struct ApChart {
  std::vector<u32> words;
  PlayChart chart{};
  explicit ApChart(u32 steps, u32 lanes = 3) : words(steps, 0u) { chart = PlayChart{words.data(), steps, lanes, 1}; }
  ApChart& kind(u32 step, u32 k, u32 lane = 1) {
    words[step] |= (lane & 7u) << 18 | (k & 7u) << 21;
    return *this;
  }
  AutopilotChart input() const { return AutopilotChart{&chart, kApSps, 0, 0, &g_arena}; }
};

// The record's lists live on the upward cursor: each test gives them back.
class AutopilotTest : public ::testing::Test {
 protected:
  void SetUp() override { mark_ = mem_up_mark(&g_arena); }
  void TearDown() override { mem_up_restore(&g_arena, mark_); }
  u8* mark_ = nullptr;
  Autopilot a_{};
};

TEST_F(AutopilotTest, SeedWordsComeFromOneWord) {
  for (const u32 v : {0u, 12345u, 0xFFFFFFFFu}) {
    const u32 x1 = v * 1664525u + 1013904223u;
    const u32 x2 = x1 * 1664525u + 1013904223u;
    const RandState s = game_autopilot_seed(v);
    EXPECT_EQ(s.s1, x1 + 271534211u);
    EXPECT_EQ(s.s2, x2 + 437686853u);
    EXPECT_EQ(s.s3, x2 * 1664525u + 1706038883u);
  }
}

TEST_F(AutopilotTest, ThePlayerProfileMakesNoErrors) {
  ApChart c(64);
  c.kind(5, 1, 0).kind(10, 1, 2).kind(20, 1, 1).kind(30, 2, 1).kind(34, 4, 1);
  for (u32 s = 40; s < 44; ++s) c.kind(s, 5, 0);
  c.kind(50, 5, 2).kind(51, 5, 2).kind(52, 1, 2);  // a fire event right after a beat run
  game_autopilot_build(&a_, &kAutopilotPlayer, c.input(), 99);
  ASSERT_EQ(a_.lane_plan_count, 64 + kPlanTail);
  EXPECT_TRUE(std::equal(a_.lane_plan, a_.lane_plan + a_.lane_plan_count, a_.ideal_plan));
  EXPECT_EQ(a_.plan_lead, 0.0f);
  // One press per fire event, then the hold every 0.04 s (0.32 steps) to its end.
  ASSERT_GE(a_.press_count, 4u);
  EXPECT_EQ(a_.presses[0], 5.0f);
  EXPECT_EQ(a_.presses[1], 10.0f);
  EXPECT_EQ(a_.presses[2], 20.0f);
  EXPECT_EQ(a_.presses[3], 30.0f);
  ASSERT_EQ(a_.press_count, 3u + 13u + 1u);
  for (u32 i = 4; i < 16; ++i) EXPECT_NEAR(a_.presses[i] - a_.presses[i - 1], 0.32f, 1e-4f);
  EXPECT_LE(a_.presses[15], 34.0f);
  EXPECT_EQ(a_.presses[16], 52.0f);
  ASSERT_EQ(a_.window_count, 2u);
  EXPECT_EQ(a_.windows[0].start, 40.0f);
  EXPECT_EQ(a_.windows[0].end, 44.0f);
  // The window lets fire go a quarter step before the press it would hold over.
  EXPECT_EQ(a_.windows[1].start, 50.0f);
  EXPECT_EQ(a_.windows[1].end, 51.75f);
  ASSERT_EQ(a_.flawless_press_count, a_.press_count);
  EXPECT_TRUE(std::equal(a_.presses, a_.presses + a_.press_count, a_.flawless_presses));
  EXPECT_EQ(a_.flawless_window_count, 2u);
  EXPECT_EQ(a_.rewind_state, kAutopilotIdle);
  EXPECT_EQ(a_.flawless_until, -1.0f);
}

TEST_F(AutopilotTest, TheAttractProfilesErrorsStayInTheirBounds) {
  ApChart c(400, 4);
  for (u32 s = 8; s < 380; s += 8) c.kind(s, 1, (s / 8) % 4);
  c.kind(100, 2, 1).kind(110, 4, 1);
  for (u32 s = 200; s < 206; ++s) c.kind(s, 5, 2);
  u32 fire_events = 0;
  for (u32 s = 0; s < 400; ++s) fire_events += (c.words[s] >> 21 & 7u) == 1 ? 1u : 0u;
  std::vector<f32> first;
  for (const u32 seed : {1u, 1u, 2u}) {
    SCOPED_TRACE(seed);
    mem_up_restore(&g_arena, mark_);
    game_autopilot_build(&a_, &kAutopilotAttract, c.input(), seed);
    // Presses: fire events on their step (no timing error), at most ten
    // extra inside the chart, the hold's presses inside its jittered ends.
    u32 on_events = 0, extra = 0, hold = 0;
    for (u32 i = 0; i < a_.press_count; ++i) {
      const f32 t = a_.presses[i];
      if (i > 0) {
        EXPECT_LE(a_.presses[i - 1], t);
      }
      const u32 step = static_cast<u32>(t);
      if (t == static_cast<f32>(step) && step < 400 && (c.words[step] >> 21 & 7u) == 1) {
        ++on_events;
      } else if (t >= 100.0f - 1.6f && t <= 110.0f + 1.6f) {
        ++hold;
      } else {
        ++extra;
        EXPECT_GE(t, 0.0f);
        EXPECT_LT(t, 400.0f);
      }
    }
    EXPECT_LE(on_events, fire_events);
    EXPECT_GE(on_events, fire_events * 8 / 10);  // a miss chance of at most 5 %
    EXPECT_LE(extra, 10u);
    EXPECT_GE(hold, 1u);
    // The flawless lists: every fire event, the hold without jitter less
    // its presses in the windows before the fire events of steps 104 (eight)
    // and 112 (two).
    EXPECT_EQ(a_.flawless_press_count, fire_events + 1 + 21);
    for (u32 i = 0; i < a_.window_count; ++i) {
      EXPECT_NEAR(a_.windows[i].start, 200.0f, 0.8f);
      EXPECT_NEAR(a_.windows[i].end, 206.0f, 0.8f);
    }
    // The lane plan: the ideal plan with shifted runs (no wrong lanes).
    for (u32 i = 0; i < a_.lane_plan_count; ++i) EXPECT_LT(a_.lane_plan[i], 4);
    EXPECT_GE(a_.reaction_chance, 0.5f);
    EXPECT_LE(a_.reaction_chance, 1.0f);
    EXPECT_EQ(a_.flawless_chance, 1.0f);
    std::vector<f32> now(a_.presses, a_.presses + a_.press_count);
    if (first.empty()) {
      first = now;
    } else if (seed == 1) {
      EXPECT_EQ(now, first);  // the same draw, the same lists
    } else {
      EXPECT_NE(now, first);
    }
  }
}

TEST_F(AutopilotTest, AShiftedRunCoversLForwardsAndLPlusOneBackwards) {
  ApChart c(40, 5);
  for (u32 s = 0; s < 40; ++s) c.kind(s, 3, s % 5);  // every step its own lane, taken at once
  AutopilotProfile p = kAutopilotPlayer;
  p.shifted_runs = {1, 1};
  p.shifted_length = {3, 3};
  for (const u32 seed : {3u, 4u, 5u, 6u, 7u, 8u}) {
    SCOPED_TRACE(seed);
    mem_up_restore(&g_arena, mark_);
    game_autopilot_build(&a_, &p, c.input(), seed);
    RandState g = game_autopilot_seed(seed);
    u32 w[3];
    rand_fill_u32(w, &g, 3);
    rand_fill_u32(w, &g, 3);
    const u32 size = a_.lane_plan_count;
    const u32 i = w[1] % size;
    std::vector<u8> want(a_.ideal_plan, a_.ideal_plan + size);
    if ((w[2] & 1u) != 0) {
      for (u32 k = i + 1; k <= i + 3 && k < size; ++k) want[k] = want[i];
    } else {
      for (u32 k = i >= 4 ? i - 4 : 0; k < i; ++k) want[k] = want[i];
    }
    EXPECT_EQ(std::vector<u8>(a_.lane_plan, a_.lane_plan + size), want);
  }
}

// A hold ending just before a fire event leaves the event's window free: a
// hold press there would be judged as an early hit of the event. The hit
// window at difficulty 0 is 0.2 s, 1.6 steps, and the presses keep a step
// more away (a press is taken on a frame at or after its time).
TEST_F(AutopilotTest, HoldPressesLeaveTheWindowBeforeAFireEventFree) {
  ApChart c(64);
  c.kind(30, 2, 1).kind(38, 4, 1).kind(39, 1, 1);
  game_autopilot_build(&a_, &kAutopilotPlayer, c.input(), 99);
  u32 hold_presses = 0;
  for (u32 i = 0; i < a_.press_count; ++i) {
    const f32 p = a_.presses[i];
    if (p == 39.0f) continue;  // the event's own press
    EXPECT_LT(p, 39.0f - 2.6f) << "a hold press in the event's window at " << p;
    ++hold_presses;
  }
  EXPECT_EQ(hold_presses, 21u) << "every 0.32 steps from 30 to 36.4";
  ASSERT_EQ(a_.flawless_press_count, a_.press_count);
}

TEST_F(AutopilotTest, EdgeCasesOfListsRangesAndReads) {
  // A hold start without an end: no hold presses, and the scan ends there.
  ApChart c(64);
  c.kind(10, 2).kind(20, 1).kind(30, 2).kind(40, 4);
  const u32 open = g_autopilot_counts.open_holds;
  game_autopilot_build(&a_, &kAutopilotPlayer, c.input(), 5);
  EXPECT_EQ(g_autopilot_counts.open_holds, open);  // 10 to 40 is one hold
  mem_up_restore(&g_arena, mark_);
  ApChart e(64);
  e.kind(20, 1).kind(30, 2);
  game_autopilot_build(&a_, &kAutopilotPlayer, e.input(), 5);
  EXPECT_EQ(g_autopilot_counts.open_holds, open + 2);  // the profile's list and the flawless one
  ASSERT_EQ(a_.press_count, 1u);
  EXPECT_EQ(a_.presses[0], 20.0f);
  // Integer ranges: the smaller bound first; a size that wraps takes the word.
  EXPECT_EQ(game_autopilot_rand_count(7, AutopilotCount{5, 1}), 1u + 7u % 5u);
  EXPECT_EQ(game_autopilot_rand_count(123456789, AutopilotCount{0, 0xFFFFFFFFu}), 123456789u);
  // A negative press time sorts last and is never reached.
  const f32 list[3] = {1.0f, 2.0f, -1.0f};
  EXPECT_FALSE(game_autopilot_time_passed(list, 3, -5.0f, 0.5f));
  EXPECT_TRUE(game_autopilot_time_passed(list, 3, 0.5f, 1.0f));
  EXPECT_FALSE(game_autopilot_time_passed(list, 3, 1.0f, 1.5f));
  const AutopilotWindow windows[2] = {{4.0f, 6.0f}, {10.0f, 12.0f}};
  EXPECT_TRUE(game_autopilot_in_window(windows, 2, 6.0f));
  EXPECT_FALSE(game_autopilot_in_window(windows, 2, 8.0f));
  // Plan reads: the lane plan 0.2 steps ahead, clamped at both ends; the
  // ideal read at floor(x), a negative position reading the last entry.
  const u8 plan[4] = {0, 1, 2, 3};
  EXPECT_EQ(game_autopilot_plan_lane(plan, 4, -3.0f), 0);
  EXPECT_EQ(game_autopilot_plan_lane(plan, 4, 1.8f), 2);
  EXPECT_EQ(game_autopilot_plan_lane(plan, 4, 9.0f), 3);
  Autopilot r{};
  r.ideal_plan = const_cast<u8*>(plan);
  r.ideal_plan_count = 4;
  EXPECT_EQ(game_autopilot_ideal_lane_at(&r, 1.9f), 1);
  EXPECT_EQ(game_autopilot_ideal_lane_at(&r, -0.5f), 3);
  EXPECT_EQ(game_autopilot_ideal_lane_at(&r, 50.0f), 3);
}

TEST_F(AutopilotTest, AFullArenaLeavesEmptyListsAndNoPlan) {
  MemoryArena small{};
  ASSERT_TRUE(mem_arena_create(&small, 2u << 20));
  mem_up_take(&small, mem_arena_free_bytes(&small) - 64, 16);
  ApChart c(200);
  c.kind(10, 1).kind(20, 1);
  AutopilotChart in = c.input();
  in.arena = &small;
  const u32 refused = g_autopilot_counts.refused;
  u8* up = mem_up_mark(&small);
  game_autopilot_build(&a_, &kAutopilotPlayer, in, 1);
  EXPECT_GT(g_autopilot_counts.refused, refused);
  EXPECT_EQ(a_.ideal_plan_count, 0u);
  EXPECT_EQ(game_autopilot_ideal_lane_at(&a_, 5.0f), kPlanNoLane);
  EXPECT_LE(mem_up_mark(&small), up + 64);
  mem_arena_release(&small);
}

// ---- Rewind and specials ------------------------------------------------------------------

AutopilotWorld ap_world(f32 position, i32 misses) {
  AutopilotWorld w{};
  w.position = position;
  w.previous_position = position;
  w.steps_per_second = kApSps;
  w.frame_time = 0.05f;
  w.chart_steps = 1000;
  w.health = 5;
  w.maximum_health = 5;
  w.rewind_charges = 3;
  w.misses = misses;
  w.top_screen = -1;
  return w;
}

TEST_F(AutopilotTest, TheRewindMachineFollowsTheMissCount) {
  AutopilotProfile p = kAutopilotAttract;
  p.reaction_chance = {1, 1};
  p.reaction_delay = {0.1f, 0.1f};
  p.rewind_length = {0.25f, 0.25f};
  ApChart c(64);
  for (u32 s = 30; s < 36; ++s) c.kind(s, 5, 1);
  game_autopilot_build(&a_, &p, c.input(), 11);
  // No miss: idle. A miss: react for 0.1 s, then rewind 2 steps back.
  game_autopilot_rewind_update_in(&a_, ap_world(31.0f, 0));
  EXPECT_EQ(a_.rewind_state, kAutopilotIdle);
  game_autopilot_rewind_update_in(&a_, ap_world(31.0f, 1));
  EXPECT_EQ(a_.rewind_state, kAutopilotReacting);
  EXPECT_FLOAT_EQ(a_.timer, 0.1f);
  game_autopilot_rewind_update_in(&a_, ap_world(31.2f, 1));
  EXPECT_EQ(a_.rewind_state, kAutopilotReacting);
  game_autopilot_rewind_update_in(&a_, ap_world(31.4f, 1));
  ASSERT_EQ(a_.rewind_state, kAutopilotRewinding);
  EXPECT_FLOAT_EQ(a_.rewind_start, 31.4f);
  EXPECT_FLOAT_EQ(a_.rewind_target, 29.4f);
  // The song rewinds; back at the target, flawless to the end of the beat
  // window that holds the start.
  AutopilotWorld w = ap_world(30.5f, 1);
  w.rewind_active = true;
  game_autopilot_rewind_update_in(&a_, w);
  EXPECT_EQ(a_.rewind_state, kAutopilotRewinding);
  w.position = 29.4f;
  game_autopilot_rewind_update_in(&a_, w);
  EXPECT_EQ(a_.rewind_state, kAutopilotIdle);
  EXPECT_FLOAT_EQ(a_.flawless_until, 36.0f);
  EXPECT_TRUE(game_autopilot_flawless(&a_, ap_world(35.0f, 1)));
  game_autopilot_rewind_update_in(&a_, ap_world(36.5f, 1));
  EXPECT_EQ(a_.flawless_until, -1.0f);
  // A rewind that never begins is given up after two calls.
  a_.rewind_state = kAutopilotIdle;
  AutopilotWorld failed = ap_world(40.0f, 1);
  failed.top_screen = 18;  // the failed run's screen: rewind at once
  game_autopilot_rewind_update_in(&a_, failed);
  ASSERT_EQ(a_.rewind_state, kAutopilotRewinding);
  for (int k = 0; k < 2; ++k) game_autopilot_rewind_update_in(&a_, ap_world(40.0f, 1));
  EXPECT_EQ(a_.rewind_state, kAutopilotRewinding);
  game_autopilot_rewind_update_in(&a_, ap_world(40.0f, 1));
  EXPECT_EQ(a_.rewind_state, kAutopilotIdle);
  // While the hint shows nothing starts, but the count is taken.
  AutopilotWorld tip = ap_world(41.0f, 3);
  tip.tip_visible = true;
  game_autopilot_rewind_update_in(&a_, tip);
  EXPECT_EQ(a_.rewind_state, kAutopilotIdle);
  EXPECT_EQ(a_.previous_misses, 3);
  // A delay below 2^-16 starts at once.
  p.reaction_delay = {0, 0};
  a_.profile = &p;
  game_autopilot_rewind_update_in(&a_, ap_world(42.0f, 4));
  EXPECT_EQ(a_.rewind_state, kAutopilotRewinding);
}

// An excerpt's opening: a profile that drops every fire event plays the
// ideal lists up to the opening's end; after it the profile's own lists
// play again, and its rewinds go their whole length.
TEST_F(AutopilotTest, AnExcerptsCleanOpeningPlaysIdeally) {
  AutopilotProfile p = kAutopilotAttract;
  p.miss_chance = {1, 1};
  p.extra_presses = {0, 0};
  p.reaction_chance = {1, 1};
  p.reaction_delay = {0, 0};
  p.rewind_length = {2.0f, 2.0f};  // 16 steps back
  ApChart c(128);
  for (u32 s = 16; s < 120; s += 16) c.kind(s, 1, 1);
  game_autopilot_build(&a_, &p, c.input(), 5);
  ASSERT_EQ(a_.press_count, 0u);  // every fire event dropped
  game_autopilot_clean_opening(&a_, 40.0f);
  struct Case {
    f32 position;
    bool fires;
  };
  for (const Case k : {Case{16.0f, true}, Case{32.0f, true}, Case{48.0f, false}}) {
    SCOPED_TRACE(k.position);
    AutopilotWorld w = ap_world(k.position, 0);
    w.previous_position = k.position - 0.1f;
    game_autopilot_rewind_update_in(&a_, w);
    EXPECT_EQ(game_autopilot_fire_in(&a_, w), k.fires);
  }
  // The opening keeps the presses clean; a miss after it rewinds the
  // profile's whole length, as without an opening.
  mem_up_restore(&g_arena, mark_);
  game_autopilot_build(&a_, &p, c.input(), 5);
  game_autopilot_clean_opening(&a_, 40.0f);
  game_autopilot_rewind_update_in(&a_, ap_world(44.0f, 1));
  ASSERT_EQ(a_.rewind_state, kAutopilotRewinding);
  EXPECT_FLOAT_EQ(a_.rewind_target, 28.0f);
}

TEST_F(AutopilotTest, LowHealthWithoutChargesPlaysFlawlessly) {
  ApChart c(64);
  game_autopilot_build(&a_, &kAutopilotAttract, c.input(), 3);
  AutopilotWorld w = ap_world(10.0f, 0);
  w.health = 1;
  EXPECT_FALSE(game_autopilot_flawless(&a_, w));  // charges left
  w.rewind_charges = 0;
  EXPECT_TRUE(game_autopilot_flawless(&a_, w));
  w.beat_active = true;
  EXPECT_FALSE(game_autopilot_flawless(&a_, w));
}

TEST_F(AutopilotTest, SpecialsByMode) {
  struct Case {
    u32 mode;
    u8 multiplier;
    u8 charges;
    f32 position;
    bool due;
  };
  const Case cases[] = {
      {0, 20, 1, 0.0f, true},      // the top multiplier
      {0, 4, 1, 935.9f, true},     // the last window still fits
      {0, 4, 1, 935.8f, false},
      {1, 4, 1, 99.8f, false},     // 0.15 steps early at most
      {1, 4, 1, 99.9f, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << k.mode << " at " << k.position);
    AutopilotProfile p = kAutopilotPlayer;
    p.special_mode = k.mode;
    p.special_positions[0] = 100.0f;
    p.special_position_count = 1;
    Autopilot a{};
    a.profile = &p;
    AutopilotWorld w = ap_world(k.position, 0);
    w.multiplier = k.multiplier;
    w.special_charges = k.charges;
    EXPECT_EQ(game_autopilot_special_due_in(&a, w), k.due);
    if (k.mode == 1 && k.due) {
      EXPECT_FALSE(game_autopilot_special_due_in(&a, w));  // each position once
    }
  }
  // Mode 2: armed when no special runs, due when the countdown has run out.
  AutopilotProfile p = kAutopilotPlayer;
  p.special_mode = 2;
  p.special_delay = {0.1f, 0.1f};
  Autopilot a{};
  a.profile = &p;
  a.generator = game_autopilot_seed(1);
  AutopilotWorld w = ap_world(5.0f, 0);
  w.special_charges = 1;
  game_autopilot_special_countdown_in(&a, w);
  EXPECT_EQ(a.special_armed, 1u);
  EXPECT_FALSE(game_autopilot_special_due_in(&a, w));
  game_autopilot_special_countdown_in(&a, w);
  game_autopilot_special_countdown_in(&a, w);
  EXPECT_TRUE(game_autopilot_special_due_in(&a, w));
  EXPECT_EQ(a.special_armed, 0u);
}

}  // namespace
