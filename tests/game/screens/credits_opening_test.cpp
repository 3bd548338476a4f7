// The opening credits: the clock that follows the intro music, the acts
// forwards and unwinding backwards, the skip prompt, the timed scene (the
// lights, the rig's part mask, the effect groups, the shakes and rumble)
// and the joke roll. The music, messages and input are scripted through
// the opening's host table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/batches/batch_lights.h"
#include "engine/batches/mesh_parts.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/fx/emit_def.h"
#include "engine/fx/fx_glare.h"
#include "engine/fx/fx_packets.h"
#include "engine/fx/fx_pools.h"
#include "engine/fx/fx_system.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/model.h"
#include "engine/gfx/state.h"
#include "engine/text/canvas.h"
#include "engine/text/fonts.h"
#include "engine/ui/level/string_table.h"
#include "engine/text/text.h"
#include "engine/text/tokens.h"
#include "game/content/joke_credits.h"
#include "game/screens/credits_opening.h"
#include "game/screens/credits_opening_text.h"
#include "game/screens/credits_presets.h"
#include "tests/engine/text/font_fixture.h"
#include "tools/database/adb_strings.h"
#include "tests/engine/gfx/model_fixture.h"

namespace {

constexpr f32 kFrame = 1.0f / 60.0f;

// The scripted world around the opening.
struct CreditsScript {
  f32 lead_steps = 2.0f;  // how many steps the music plays ahead of the clock
  f32 music_offset = 0.0f;  // an extra error of the music (seconds)
  f32 length = 60.0f;
  bool ready = true;
  u32 starts = 0;
  u32 last_flags = 0;
  u32 repositions = 0;
  bool pause = false;
  bool fire = false;
  i32 answer = -1;
  bool answered = false;
  bool tutorial = false;
  bool seen = false;
  u32 seen_marks = 0;
  u32 asked = 0;
  u32 asked_row = 0;
  u32 withdrawn = 0;
  u32 status_row = 0;
  u32 notices = 0;
  u32 notice_body = 0;
  bool groups_paused = false;
  f32 rumble = 0.0f;
  f32 field_forward = 0.0f;
  u32 flash_steps = 0;
  u32 timeline_pushes = 0;
  u32 start_position_sets = 0;
};
CreditsScript g;

// The music's play position: `lead_steps` frames ahead of the clock in the
// direction of play (its reversed rendering mirrors it).
f32 music_position(u32) {
  const OpeningState& st = g_opening;
  const f32 s = credits_open_seconds(&st);
  const f32 r = std::fabs(st.rate);
  if (st.reversed != 0) return g.length - (s - g.lead_steps * kFrame * r) + g.music_offset;
  return s + g.lead_steps * kFrame * r + g.music_offset;
}

void install_host() {
  OpeningHostOps h{};
  h.music_start = [](u32 flags, f32) -> u32 {
    ++g.starts;
    g.last_flags = flags;
    return 7;
  };
  h.music_ready = [](u32) { return g.ready; };
  h.music_position = music_position;
  h.music_length = [](u32) { return g.length; };
  h.music_reposition = [](u32, f32) { ++g.repositions; };
  h.pause_pressed = [] { return g.pause; };
  h.fire_pressed = [] { return g.fire; };
  h.ask_skip = [](u32 row) {
    ++g.asked;
    g.asked_row = row;
  };
  h.notice = [](u32, u32, u32 body, u32) {
    ++g.notices;
    g.notice_body = body;
  };
  h.status_line = [](u32 row) { g.status_row = row; };
  h.withdraw = [] { ++g.withdrawn; };
  h.answer = [] { return g.answer; };
  h.notice_answered = [] { return g.answered; };
  h.pause_groups = [](bool p) { g.groups_paused = p; };
  h.frame_seconds = [] { return kFrame; };
  h.tutorial = [] { return g.tutorial; };
  h.set_field = [](f32 f, f32) { g.field_forward = f; };
  h.set_rumble = [](f32 level) { g.rumble = level; };
  h.opening_seen = [] { return g.seen; };
  h.mark_opening_seen = [] {
    ++g.seen_marks;
    g.seen = true;
  };
  h.flash_step = [](f32 t, bool) {
    ++g.flash_steps;
    return t >= 2.0f;
  };
  h.timeline_push = [](u32, f32, Vec4, f32, u8) { ++g.timeline_pushes; };
  h.set_start_position = [] { ++g.start_position_sets; };
  g_opening_host = h;
}

struct CreditsOpening : testing::Test {
  void SetUp() override {
    g = CreditsScript{};
    install_host();
    credits_open_init(&g_opening);
    const u32 words[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    credits_open_setup(&g_opening, words);
  }
  void TearDown() override { g_opening_host = OpeningHostOps{}; }
  // Frames until the opening is over or `limit` frames ran; the act of
  // each frame.
  std::vector<i32> run(u32 limit) {
    std::vector<i32> acts;
    for (u32 i = 0; i < limit && g_opening.active != 0; ++i) {
      credits_open_update(&g_opening);
      acts.push_back(g_opening.act);
    }
    return acts;
  }
  // Frames until s is reached (at most 6000: a clock that stands stops it).
  void run_to(f32 s) {
    for (u32 i = 0; i < 6000 && g_opening.active != 0 && credits_open_seconds(&g_opening) < s; ++i) {
      credits_open_update(&g_opening);
    }
  }
};

TEST_F(CreditsOpening, TheClockFollowsTheMusicWithinAQuarterOfItsRate) {
  credits_open_restart(&g_opening, true);
  run_to(3.0f);
  const struct {
    f32 lead;    // steps the music is ahead
    f32 factor;  // the clock's advance in steps of G
  } rows[] = {
      {2.0f, 1.0f},   // in sync as song play keeps it: G
      {1.0f, 0.75f},  // music early: at least 0.75 G
      {0.0f, 0.75f},
      {3.0f, 1.25f},  // music late: at most 1.25 G
      {5.0f, 1.25f},
  };
  for (const auto& r : rows) {
    g.lead_steps = r.lead;
    const f32 before = g_opening.clock;
    credits_open_step(&g_opening);
    EXPECT_NEAR(g_opening.clock - before, -r.factor * kFrame, 1e-5f) << r.lead;
  }
  // Beyond 0.15 of the rate the music is told to reposition and the clock
  // takes its own step.
  g.lead_steps = 2.0f;
  g.music_offset = 0.2f;
  const u32 before = g.repositions;
  const f32 clock = g_opening.clock;
  credits_open_step(&g_opening);
  EXPECT_EQ(g.repositions, before + 1);
  EXPECT_NEAR(g_opening.clock, clock - kFrame, 1e-6f);
  EXPECT_EQ(g_opening.reposition_pending, 1);
  // While the music is not ready the clock stands.
  g.ready = false;
  credits_open_step(&g_opening);
  EXPECT_EQ(g_opening.clock, clock - kFrame);
}

TEST_F(CreditsOpening, PlaysItsActsForwardsThenUnwindsThemAndEndsAtZero) {
  credits_open_restart(&g_opening, true);
  EXPECT_EQ(g.starts, 1u);
  EXPECT_EQ(g.last_flags, 1u);
  const std::vector<i32> acts = run(20000);
  ASSERT_EQ(g_opening.active, 0) << "the opening finished";
  // The distinct acts in the order they came.
  std::vector<i32> order;
  for (i32 a : acts) {
    if (order.empty() || order.back() != a) order.push_back(a);
  }
  const std::vector<i32> want = {1, 2, 3, 4, 5, 6, 7, 8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(order, want);
  EXPECT_EQ(g.starts, 2u) << "the music restarted for the rewind";
  EXPECT_EQ(g.last_flags, 5u) << "reversed and paused";
  EXPECT_EQ(g_opening.clock, 0.0f) << "the clock never passes 0";
  EXPECT_EQ(g.start_position_sets, 1u);
  EXPECT_EQ(g.seen_marks, 1u);
  EXPECT_GT(g.flash_steps, 0u);
  // The field eases from the opening's length.
  EXPECT_EQ(g_opening.field_start, 30.0f);
  char text[12];
  credits_open_acts_text(&g_opening, text);
  EXPECT_STREQ(text, "12345678");
  // The rewind ran at its 4x rate for most of the way back: far fewer
  // frames backwards than forwards.
  u32 forwards = 0;
  while (forwards < acts.size() && acts[forwards] != 8) ++forwards;
  EXPECT_LT(acts.size() - forwards, forwards / 2);
}

TEST_F(CreditsOpening, TheFrameThatWouldCrossZeroEndsTheOpening) {
  credits_open_restart(&g_opening, true);
  g_opening.reversed = 1;
  g_opening.rate = 1.0f;
  g_opening.target_rate = 1.0f;
  g_opening.clock = -1.5f * kFrame;
  credits_open_step(&g_opening);
  EXPECT_EQ(g_opening.active, 1) << "one frame short of 0";
  EXPECT_LT(g_opening.clock, 0.0f);
  credits_open_step(&g_opening);
  EXPECT_EQ(g_opening.active, 0);
  EXPECT_EQ(g_opening.clock, 0.0f);
}

TEST_F(CreditsOpening, TheSkipPromptOffersItselfFromActsOneToSix) {
  credits_open_restart(&g_opening, true);
  run_to(5.0f);
  // Pause opens the question (first opening: body 564) and pauses groups 0-2.
  g.pause = true;
  credits_open_step(&g_opening);
  g.pause = false;
  EXPECT_EQ(g.asked, 1u);
  EXPECT_EQ(g.asked_row, 564u);
  EXPECT_TRUE(g.groups_paused);
  // The clock stands while it shows; pause again cancels.
  const f32 clock = g_opening.clock;
  credits_open_step(&g_opening);
  EXPECT_EQ(g_opening.clock, clock);
  g.pause = true;
  credits_open_step(&g_opening);
  g.pause = false;
  EXPECT_EQ(g_opening.prompt_state, 0);
  EXPECT_FALSE(g.groups_paused);
  EXPECT_EQ(g_opening.active, 1);
  // Asked again, the second choice skips: the field eases from 24.
  g.pause = true;
  credits_open_step(&g_opening);
  g.pause = false;
  g.answer = 0;
  credits_open_update(&g_opening);
  EXPECT_EQ(g_opening.active, 0);
  EXPECT_EQ(g_opening.field_start, 24.0f);
  EXPECT_EQ(g_opening.skips, 1u);
  EXPECT_EQ(g.field_forward, 24.0f);
  EXPECT_EQ(g.seen_marks, 1u);
  // A second opening asks with the other body; acts 0, 7 and 8 offer none.
  g.answer = -1;
  credits_open_restart(&g_opening, true);
  g.pause = true;
  credits_open_step(&g_opening);
  EXPECT_EQ(g.asked_row, 387u);
  for (i32 act : {1, 0, 7, 8}) {
    g.pause = false;
    credits_open_restart(&g_opening, true);
    g_opening.act = act;
    const u32 asked = g.asked;
    g.pause = true;
    credits_open_step(&g_opening);
    EXPECT_EQ(g.asked, act == 1 ? asked + 1 : asked) << act;
  }
}

TEST_F(CreditsOpening, TheTutorialShowsItsNoticeAndItsStatusLineAtTenAndAHalf) {
  g.tutorial = true;
  credits_open_restart(&g_opening, true);
  EXPECT_EQ(g_opening.act, 0);
  EXPECT_EQ(g.notice_body, 280u);
  const f32 clock = g_opening.clock;
  credits_open_step(&g_opening);
  EXPECT_EQ(g_opening.clock, clock) << "act 0 waits for the notice";
  g.answered = true;
  credits_open_step(&g_opening);
  g.answered = false;
  EXPECT_EQ(g_opening.act, 1);
  run_to(10.47f);
  EXPECT_EQ(g.status_row, 0u);
  run_to(10.52f);
  EXPECT_EQ(g.status_row, 428u);
  EXPECT_LT(credits_open_seconds(&g_opening), 10.52f) << "the clock stands while the line shows";
  EXPECT_EQ(g_opening.prompt_state, 2);
  // Fire ends the status line.
  g.fire = true;
  credits_open_step(&g_opening);
  g.fire = false;
  EXPECT_EQ(g_opening.prompt_state, 0);
}

TEST_F(CreditsOpening, CueSeventyFourComesEverCloser) {
  f32 t[16];
  ASSERT_EQ(credits_open_cue74_times(t, 16), 14u);
  EXPECT_NEAR(t[0], 7.697f, 1e-3f);
  EXPECT_NEAR(t[1], 8.159f, 1e-3f);
  EXPECT_NEAR(t[2], 8.532f, 1e-3f);
  EXPECT_NEAR(t[13], 11.0f, 1e-3f);
  for (u32 i = 2; i < 14; ++i) EXPECT_LT(t[i] - t[i - 1], t[i - 1] - t[i - 2]) << i;
  // Every cue of the time line is pushed, sorted.
  for (u32 i = 1; i < g_opening.cue_count; ++i) EXPECT_LE(g_opening.cues[i - 1].time, g_opening.cues[i].time);
  EXPECT_EQ(g_opening.cue_count, kOpenCueEvents);
}

TEST_F(CreditsOpening, TheJokeRollSlowsToAStopAsTheClockStops) {
  const f32 h = joke_block_height();
  EXPECT_FLOAT_EQ(credits_open_joke_scroll(1.0f, h), 100.0f);
  EXPECT_NEAR(credits_open_joke_scroll(5.0f, h), 500.0f + 0.5f * 3.2f * 3.2f * (0.98f * h - 1370.0f) * 0.014123296f,
              1e-3f);
  // It stops at 1.8 + 7080.5 / (1370 - 0.98 h) and stays near there.
  const f32 stop = 1.8f + 7080.5f / (1370.0f - 0.98f * h);
  EXPECT_NEAR(stop, 13.72f, 0.01f);
  const f32 a = credits_open_joke_scroll(stop - 0.01f, h);
  const f32 b = credits_open_joke_scroll(stop + 0.01f, h);
  EXPECT_NEAR(a, b, 1e-3f);
  EXPECT_LT(credits_open_joke_scroll(13.0f, h), credits_open_joke_scroll(stop, h));
}

TEST_F(CreditsOpening, LightTwelveBlinksFourteenTimesByEleven) {
  u32 blinks = 0;
  f32 last = 0.0f;
  for (f32 s = 6.9f; s < 11.0f; s += 0.001f) {
    const f32 c = credits_open_light_levels(s).z;
    if (last == 0.0f && c == 1.0f) ++blinks;
    last = c;
  }
  EXPECT_EQ(blinks, 14u);
  const struct {
    f32 s, a, b, c;
  } rows[] = {{2.0f, 0, 0.5f, 0}, {5.5f, 0.5f, 0.5f, 0.5f}, {10.6f, 0, 0.75f, -1}, {10.8f, 0, 1.0f, -1},
              {10.95f, 0, 0.6f, -1}, {12.0f, 0, 0.2f, 0}};
  for (const auto& r : rows) {
    const Vec4 v = credits_open_light_levels(r.s);
    EXPECT_NEAR(v.x, r.a, 1e-5f) << r.s;
    EXPECT_NEAR(v.y, r.b, 1e-4f) << r.s;
    if (r.c >= 0.0f) {
      EXPECT_NEAR(v.z, r.c, 1e-5f) << r.s;
    }
  }
}

TEST_F(CreditsOpening, TheRigBreaksApartWithGroupTwosBursts) {
  EXPECT_EQ(credits_rig_part_mask(10.99f), 1u);
  EXPECT_EQ(credits_rig_part_mask(11.005f), 1u);
  EXPECT_EQ(credits_rig_part_mask(11.02f), 3u);
  EXPECT_EQ(credits_rig_part_mask(11.75f), 0x1Fu);
  EXPECT_EQ(credits_rig_part_mask(12.41f), 0xFFu);
  // Group 2's eight bursts come between 11.01 and 12.4 s, each as the
  // mask gains its bit; the rotation kicks start with them.
  OpeningScene& sc = g_opening.scene;
  const Mat34 id = math_mat34_identity();
  std::vector<f32> times;
  for (f32 s = 10.9f; s < 12.6f; s += kFrame) {
    const u32 before = sc.spots[2].pool.spawned;
    credits_open_groups_update(&sc, s, s + kFrame, id);
    for (u32 i = before; i < sc.spots[2].pool.spawned; ++i) times.push_back(s + kFrame);
    for (EffectPool* p : {&sc.spots[0].pool, &sc.spots[1].pool, &sc.spots[2].pool, &sc.spots[3].pool}) fx_pool_age(p);
  }
  ASSERT_EQ(times.size(), 8u);
  EXPECT_GE(times.front(), 11.01f);
  EXPECT_LE(times.back(), 12.4f + kFrame);
  for (f32 t : times) EXPECT_NE(credits_rig_part_mask(t), 1u);
  Mat34 kick;
  EXPECT_FALSE(sc.providers[0].base.ops->matrix(&sc.providers[0].base, 11.0f, 1.0f, &kick));
  EXPECT_TRUE(sc.providers[0].base.ops->matrix(&sc.providers[0].base, 11.05f, 1.0f, &kick));
  EXPECT_LT(kick.r[0].x, 1.0f) << "a turn, not the identity";
}

TEST_F(CreditsOpening, APathObjectFliesInsideItsWindowAndBurstsAtItsEnd) {
  OpeningScene& sc = g_opening.scene;
  OpenPathGroup& grp = sc.paths[0];
  const OpenPathEntry& first = grp.desc->entries[0];
  ASSERT_EQ(first.start, 2.0f);
  ASSERT_EQ(first.end, 2.8f);
  const Mat34 id = math_mat34_identity();
  auto visible_first = [&](f32 t) {
    grp.time = t;
    return credits_path_group_visible(grp, nullptr, 0) > 0 && t < 2.9f;
  };
  EXPECT_FALSE(visible_first(1.99f));
  EXPECT_TRUE(visible_first(2.0f));
  EXPECT_TRUE(visible_first(2.79f));
  EXPECT_FALSE(visible_first(2.8f));
  // It flies along B's third column at its speed from its start.
  Vec4 v{};
  const Mat34 a = credits_path_entry_transform(first, *grp.desc, 5, 2.0f, &v);
  const Mat34 b = credits_path_entry_transform(first, *grp.desc, 5, 2.5f, nullptr);
  EXPECT_FLOAT_EQ(a.r[0].w, 15.0f);
  EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 100.0f, 1e-3f);
  EXPECT_NEAR(b.r[1].w - a.r[1].w, 0.5f * v.y, 1e-3f);
  // Crossing the end forwards bursts once; running back over it re-arms
  // the burst with its reversed window, and never bursts again.
  const u32 bursts = grp.pool.spawned;
  credits_open_groups_update(&sc, 12.0f + 2.79f, 12.0f + 2.81f, id);
  EXPECT_EQ(grp.pool.spawned, bursts + 1);
  EXPECT_NE(grp.handles[0], 0u);
  credits_open_groups_update(&sc, 12.0f + 2.81f, 12.0f + 2.9f, id);
  EXPECT_EQ(grp.pool.spawned, bursts + 1);
  EffectSlotHead* slot = fx_pool_slot(&grp.pool, grp.handles[0]);
  ASSERT_NE(slot, nullptr);
  credits_open_groups_update(&sc, 12.0f + 2.9f, 12.0f + 2.85f, id);
  EXPECT_NEAR(slot->age, 0.05f, 1e-4f);
  EXPECT_NEAR(slot->age_prev, 0.1f, 1e-4f);
  EXPECT_EQ(grp.pool.spawned, bursts + 1);
}

TEST_F(CreditsOpening, ShakesAndRumbleFollowTheScene) {
  OpeningScene& sc = g_opening.scene;
  EXPECT_EQ(sc.shakes.count, kOpenListEvents);
  EXPECT_EQ(sc.rumble.count, kOpenListEvents);
  EXPECT_EQ(sc.rumble.largest_duration, 5.0f);
  for (u32 i = 1; i < sc.rumble.count; ++i) EXPECT_LE(sc.rumble.events[i - 1].time, sc.rumble.events[i].time);
  // The opening's shakes move the pitch alone.
  for (f32 s = 0.0f; s < 36.0f; s += 0.05f) EXPECT_EQ(camera_shake_sum(&sc.shakes, s, false).x, 0.0f);
  // The long rumble from 11 s, a spot burst raising it to 0.6.
  EXPECT_NEAR(play_rumble_follow(&sc.rumble, 11.005f, false), 0.35f, 1e-6f);
  EXPECT_NEAR(play_rumble_follow(&sc.rumble, 11.05f, false), 0.6f, 1e-6f);
  EXPECT_NEAR(play_rumble_follow(&sc.rumble, 11.005f, true), 0.35f, 1e-6f);
}

TEST_F(CreditsOpening, TheLevelScenesBurstIsSkippedOnlyOnceTheCameraTurnsAfterSixPointNineSeconds) {
  credits_open_restart(&g_opening, true);
  run_to(12.5f);
  ASSERT_EQ(g_opening.act, 3);
  const u32 skips = g_open_scene_stats.preset_skips;
  u32 frames_skipped = 0;
  f32 first = -1.0f;
  // Each frame the level scene would take the flag (and clear it).
  for (u32 i = 0; i < 1200 && g_opening.act <= 5; ++i) {
    g_fx_kind_skip = 0;
    credits_open_update(&g_opening);
    const f32 e = credits_open_seconds(&g_opening) + g_opening.marks[1];
    if (g_fx_kind_skip != 0) {
      ++frames_skipped;
      if (first < 0.0f) first = e;
    } else {
      EXPECT_LE(e, 6.9f + 1e-3f) << "no skip after 6.9 s";
    }
  }
  EXPECT_NEAR(first, 6.9f, 2.0f * kFrame) << "the first skipped frame";
  EXPECT_GT(frames_skipped, 60u);
  EXPECT_EQ(g_open_scene_stats.preset_skips, skips + frames_skipped);
  g_fx_kind_skip = 0;
}

TEST_F(CreditsOpening, FollowMotionsSettleWithinAFractionOfAUnit) {
  const Vec4 start{10.0f, -20.0f, 5.0f, 0.0f};
  const Vec4 mid = credits_damped_follow(start, 1.0f);
  EXPECT_NEAR(mid.x, 10.0f * 2.0f * std::exp(-1.0f), 1e-4f);
  const Vec4 end = credits_damped_follow(start, 20.0f);
  EXPECT_EQ(end.x, 0.0f);
  EXPECT_EQ(end.y, 0.0f);
  const Vec4 to = credits_follow_step(Vec4{0, 0, 0, 0}, Vec4{-15.0f, -7.0f, 0.0f, 0.0f}, 1.5f, 30.0f);
  EXPECT_EQ(to.x, -15.0f);
  EXPECT_EQ(to.y, -7.0f);
}

}  // namespace

// ---- The scene's draws ---------------------------------------------------------------------------

// The material batches as the rig's passes reach them: each run of mesh
// records with the pass bytes of the moment and the instance it was given.
struct RigRun {
  std::vector<u32> parts;  // the records' mesh words (the fixture's part of each)
  u32 light;               // the light index a lit record took
  u8 pass_bytes[2];
  Mat34 current, previous;
};
std::vector<RigRun> g_rig_runs;
BatchKind* rig_kind(u32) { return reinterpret_cast<BatchKind*>(&g_rig_runs); }
void rig_records(BatchKind*, void* context, ModelDrawRecord* first, u32 count, u32, u32) {
  RigRun run{};
  for (u32 i = 0; i < count; ++i) run.parts.push_back(first[i].mesh_word);
  run.light = (first[0].word4 >> 8) & 0xFF;
  const u8* bytes = reinterpret_cast<const u8*>(gfx_get_pass_state());
  run.pass_bytes[0] = bytes[4];
  run.pass_bytes[1] = bytes[5];
  const auto* c = static_cast<const ModelDrawContext*>(context);
  run.current = c->instances[0].current;
  run.previous = c->instances[0].previous;
  g_rig_runs.push_back(run);
}
const ModelKindOps kRigKinds = {rig_kind, nullptr, nullptr, rig_records};

// Eight parts of one mesh each (mesh word = part), lit mode 2: the light
// index is the second style byte.
const ModelAsset* eight_part_rig() {
  modeltest::Desc d;
  d.bounds.clear();
  d.groups.clear();
  for (u32 p = 0; p <= 8; ++p) d.bounds.push_back(static_cast<u8>(p));
  for (u16 p = 0; p < 8; ++p) {
    d.groups.push_back(ModelGroup{0, p});
    d.meshes.push_back(ModelMesh{0, 0, 0, -1, p});
  }
  d.materials[0].kind = 165;
  ModelAsset* m = modeltest::build(d);
  u8* material = m->materials.get(1)[0].get(kModelMaterialBytes);
  const u32 lit_mode = 2;
  std::memcpy(material + kModelMaterialWord4, &lit_mode, 4);
  return m;
}

TEST_F(CreditsOpening, TheRigsTwoPassesQueueItsPartsWithLastFramesTransformAndRestoreThePassBytes) {
  OpeningScene& sc = g_opening.scene;
  const ModelKindOps* kinds = g_model_kind_ops;
  g_model_kind_ops = &kRigKinds;
  g_rig_runs.clear();
  u8* const mark = g_arena.up;
  // Without the rig's model in the content nothing is queued.
  sc.rig_model = nullptr;
  EXPECT_EQ(credits_open_rig_draw(&sc, 3.0f, math_mat34_identity()), 0u);
  EXPECT_TRUE(g_rig_runs.empty());
  credits_open_scene_restart(&sc);
  sc.rig_model = eight_part_rig();
  u8* bytes = reinterpret_cast<u8*>(gfx_get_pass_state());
  bytes[4] = 7;
  bytes[5] = 8;
  Mat34 view = math_mat34_from_translation(Vec4{0.0f, 0.0f, -10.0f, 0.0f});
  sc.rig_pose = math_mat34_from_translation(Vec4{1.0f, 2.0f, 3.0f, 0.0f});
  const u32 records = g_open_draw_stats.rig_records;
  EXPECT_EQ(credits_open_rig_draw(&sc, 10.0f, view), 2u);
  EXPECT_EQ(bytes[4], 7u);
  EXPECT_EQ(bytes[5], 8u);
  // Before 11 s: the hull in the first pass's style, then parts 1-7 in the
  // second's, each part's record queued while the pass bytes are 2 and 6.
  ASSERT_EQ(g_rig_runs.size(), 8u);
  EXPECT_EQ(g_rig_runs[0].parts, std::vector<u32>{0});
  EXPECT_EQ(g_rig_runs[0].light, 12u);
  for (u32 i = 1; i < 8; ++i) {
    EXPECT_EQ(g_rig_runs[i].parts, std::vector<u32>{i});
    EXPECT_EQ(g_rig_runs[i].light, 11u);
  }
  for (const RigRun& r : g_rig_runs) {
    EXPECT_EQ(r.pass_bytes[0], 2u);
    EXPECT_EQ(r.pass_bytes[1], 6u);
  }
  EXPECT_EQ(g_open_draw_stats.rig_records, records + 8);
  // The first frame after a restart: the previous transform is the current.
  EXPECT_FLOAT_EQ(g_rig_runs[0].current.r[2].w, -7.0f) << "the view times the pose";
  EXPECT_FLOAT_EQ(g_rig_runs[0].previous.r[2].w, -7.0f);
  EXPECT_EQ(g_open_draw_stats.rig_parts_last, 1u);
  // The next frame keeps this one's as its previous; after 11 s the first
  // pass shows the pieces as they join (0.75 s: parts 0-4).
  g_rig_runs.clear();
  sc.rig_pose = math_mat34_from_translation(Vec4{1.0f, 2.0f, 5.0f, 0.0f});
  credits_open_rig_draw(&sc, 11.75f, view);
  ASSERT_EQ(g_rig_runs.size(), 12u);
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(g_rig_runs[i].parts, std::vector<u32>{i});
  EXPECT_EQ(g_rig_runs[5].parts, std::vector<u32>{1}) << "the second pass";
  EXPECT_FLOAT_EQ(g_rig_runs[0].current.r[2].w, -5.0f);
  EXPECT_FLOAT_EQ(g_rig_runs[0].previous.r[2].w, -7.0f);
  EXPECT_EQ(g_open_draw_stats.rig_parts_last, 0x1Fu);
  // A restart forgets the previous transform.
  g_rig_runs.clear();
  credits_open_scene_restart(&sc);
  credits_open_rig_draw(&sc, 1.0f, view);
  ASSERT_FALSE(g_rig_runs.empty());
  EXPECT_FLOAT_EQ(g_rig_runs[0].previous.r[2].w, g_rig_runs[0].current.r[2].w);
  sc.rig_model = nullptr;
  mem_up_restore(&g_arena, mark);
  g_model_kind_ops = kinds;
}

TEST_F(CreditsOpening, ThePathParticlesRunBeforeTheFlashAndAfterIt) {
  fx_presets_init();
  OpeningScene& sc = g_opening.scene;
  sc.rig_model = nullptr;
  sc.rig_pose = math_mat34_identity();
  const struct {
    f32 s;
    bool any;
  } rows[] = {{0.0f, false}, {3.0f, false}, {4.5f, true}, {6.99f, true}, {7.1f, false},
              {7.2f, false}, {8.0f, true},  {20.0f, true}};
  emit_packets_clear();
  for (const auto& r : rows) {
    const u32 before = g_open_draw_stats.particle_packets;
    credits_open_rig_draw(&sc, r.s, math_mat34_identity());
    EXPECT_EQ(g_open_draw_stats.particle_packets > before, r.any) << r.s;
  }
  // Set 0's segments end at 3, 2, 1 and 0.5 s (the end limit 3), its time
  // counting down to 7 s: far from it nothing shows, near it every one.
  emit_packets_clear();
  const u32 early = credits_path_particles(0, math_mat34_identity(), 0.2f, 3.0f, 0x235fe9a0u);
  const u32 late = credits_path_particles(0, math_mat34_identity(), 6.5f, 3.0f, 0x235fe9a0u);
  EXPECT_EQ(early, 4u);
  EXPECT_LT(late, early);
  // The end limit cuts every segment's end.
  EXPECT_EQ(credits_path_particles(1, math_mat34_identity(), 5.0f, 1.0f, 0x5972aef7u), 0u);
  EXPECT_EQ(credits_path_particles(1, math_mat34_identity(), 5.0f, 1e30f, 0x5972aef7u), 3u)
      << "the glow (ending at 1 s) is over";
}

TEST_F(CreditsOpening, EachLayerSegmentEmitsItsCreditsPresetIntoItsLayer) {
  fx_presets_init();
  // Both chains at a time when every segment shows; the emitting
  // transform stands at (10, 20, 30).
  const Mat34 at = math_mat34_from_translation(Vec4{10.0f, 20.0f, 30.0f, 0.0f});
  struct Row {
    u32 set;
    f32 a, b;
    const EmitterDef* defs[4];
    i32 layers[4];
  };
  const Row rows[] = {
      {0, 0.2f, 3.0f, {&fxdef_credits_layer1, &fxdef_credits_layer2, &fxdef_credits_layer3, &fxdef_credits_layer4},
       {15, 13, 13, 9}},
      {1, 0.5f, 1e30f, {&fxdef_credits_layer5, &fxdef_credits_layer6, &fxdef_credits_layer7, &fxdef_credits_layer8},
       {15, 9, 15, 13}},
  };
  for (const Row& r : rows) {
    emit_packets_clear();
    ASSERT_EQ(credits_path_particles(r.set, at, r.a, r.b, 0x235fe9a0u), 4u) << "set " << r.set;
    ASSERT_EQ(g_emit_packets.count, 4u);
    u32 key = 0x235fe9a0u;
    for (u32 i = 0; i < 4; ++i) {
      const EmitPacket& p = g_emit_packets.packets[i];
      key = key * 1664525u + 1013904223u;
      EXPECT_EQ(p.definition, r.defs[i]) << "set " << r.set << " segment " << i;
      EXPECT_EQ(p.target, r.layers[i]) << "set " << r.set << " segment " << i;
      EXPECT_EQ(p.seed, key) << "the key advances before each segment";
      EXPECT_FLOAT_EQ(p.time, r.a);
      EXPECT_FLOAT_EQ(p.from.y, 20.0f) << "the offsets run along the first axis";
      EXPECT_FLOAT_EQ(p.from.z, 30.0f);
    }
  }
}

TEST_F(CreditsOpening, TheTrailsEmitCopiesOfTheStreaksDimmedByTheFade) {
  fx_presets_init();
  OpeningScene& sc = g_opening.scene;
  sc.ship_point = Vec4{0.0f, 0.0f, 0.0f, 1.0f};
  sc.ship_heading = Vec4{1.0f, 0.0f, 0.0f, 0.0f};
  const EmitterDef* templates[2] = {&fxdef_credits_streaks_a, &fxdef_credits_streaks_b};
  for (const f32 fade : {1.0f, 0.5f, 0.0f}) {
    emit_packets_clear();
    ASSERT_EQ(credits_open_trails(&sc, 7.0f, math_mat34_identity(), 1.0f, fade), 2u) << fade;
    for (u32 i = 0; i < 2; ++i) {
      const EmitterDef* copy = credits_open_streak_copy(i);
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(g_emit_packets.packets[i].definition, copy) << "the packet draws the working copy, stream " << i;
      // The random keys (minimum and maximum, eight floats) scaled; the
      // animation keys and everything else as the preset has them.
      for (u32 k = 0; k < 16; ++k) {
        const f32 want = emit_def_f32(templates[i], kEmitColourKeys + 4 * k) * (k < 8 ? fade : 1.0f);
        EXPECT_FLOAT_EQ(emit_def_f32(copy, kEmitColourKeys + 4 * k), want) << "stream " << i << " key " << k;
      }
      if (fade == 1.0f) {
        EXPECT_EQ(std::memcmp(copy->bytes, templates[i]->bytes, sizeof(copy->bytes)), 0)
            << "undimmed, the compiled copy is the preset itself, stream " << i;
      }
    }
  }
}

TEST_F(CreditsOpening, TheGroupsBurstTheCreditsComposites) {
  const CompositeEffectDef* spots[kOpenSpotGroups] = {&fxcomp_credits_1, &fxcomp_credits_2, &fxcomp_credits_3,
                                                      &fxcomp_credits_4};
  for (u32 i = 0; i < kOpenSpotGroups; ++i) EXPECT_EQ(g_opening.scene.spots[i].pool.composite, spots[i]) << i;
  for (u32 i = 0; i < kOpenPathGroups; ++i) EXPECT_EQ(g_opening.scene.paths[i].pool.composite, &fxcomp_credits_5) << i;
}

TEST_F(CreditsOpening, OnlyThisFramesLayerAndTrailPacketsCountAsDrawn) {
  fx_presets_init();
  u8* const mark = g_arena.up;
  gfx_command_arena_init();
  g_frame.frame_counter = 40;
  emit_packets_clear();
  const u8* const first = g_command_arena.cursor;
  ASSERT_EQ(credits_path_particles(0, math_mat34_identity(), 0.2f, 3.0f, 1u), 4u);
  const u8* const trail = g_command_arena.cursor;
  OpeningScene& sc = g_opening.scene;
  sc.ship_heading = Vec4{1.0f, 0.0f, 0.0f, 0.0f};
  ASSERT_EQ(credits_open_trails(&sc, 4.0f, math_mat34_identity(), 1.0f), 1u);
  ASSERT_LT(first, trail);
  ASSERT_LT(trail, g_command_arena.cursor);
  const auto node = [](const u8* p) { return reinterpret_cast<const EmitPacketNode*>(p); };
  const OpeningDrawStats before = g_open_draw_stats;
  struct Report {
    const char* name;
    const u8* at;
    u32 frame;
    u32 particles, trails;  // drawn after it, over the counts before
  };
  const Report reports[] = {
      {"before the first packet", first - 1, 40, 0, 0},
      {"another frame", first, 41, 0, 0},
      {"the first segment", first, 40, 1, 0},
      {"the first segment again", first, 40, 1, 0},
      {"the trail", trail, 40, 1, 1},
      {"past the trail", g_command_arena.cursor, 40, 1, 1},
  };
  for (const Report& r : reports) {
    g_frame.frame_counter = r.frame;
    credits_open_packet_drawn(node(r.at));
    EXPECT_EQ(g_open_draw_stats.particles_drawn - before.particles_drawn, r.particles) << r.name;
    EXPECT_EQ(g_open_draw_stats.trails_drawn - before.trails_drawn, r.trails) << r.name;
  }
  // Each segment's packet counts once.
  g_frame.frame_counter = 40;
  u32 segments = 0;
  for (const u8* p = first; p < trail; p += 16) {
    const u32 n = g_open_draw_stats.particles_drawn;
    credits_open_packet_drawn(node(p));
    segments += g_open_draw_stats.particles_drawn - n;
  }
  EXPECT_EQ(segments, 3u) << "the three segments not yet reported";
  emit_packets_clear();
  gfx_command_arena_reset();
  g_command_arena = CommandArena{};
  g_frame.frame_counter = 0;
  mem_up_restore(&g_arena, mark);
}

TEST_F(CreditsOpening, PathObjectsDrawInOneDrawOnlyInsideTheirWindows) {
  OpeningScene& sc = g_opening.scene;
  static ModelAsset model{};
  OpenPathGroup& grp = sc.paths[0];
  grp.model = &model;
  const u32 draws = g_open_draw_stats.object_draws;
  const u32 objects = g_open_draw_stats.objects;
  struct {
    f32 t;
    u32 shown;
  } rows[] = {{1.99f, 0}, {2.0f, 1}, {2.5f, 1}, {2.8f, 0}, {2.95f, 1}, {3.55f, 1}, {3.6f, 0}};
  u32 expect_draws = draws;
  u32 expect_objects = objects;
  for (const auto& r : rows) {
    grp.time = r.t;
    EXPECT_EQ(credits_path_group_draw(&grp), r.shown) << r.t;
    expect_draws += r.shown > 0 ? 1u : 0u;
    expect_objects += r.shown;
    EXPECT_EQ(g_open_draw_stats.object_draws, expect_draws) << r.t;
    EXPECT_EQ(g_open_draw_stats.objects, expect_objects) << r.t;
  }
  // Without the object's model the flights still count, but nothing draws.
  grp.model = nullptr;
  grp.time = 2.5f;
  EXPECT_EQ(credits_path_group_draw(&grp), 1u);
  EXPECT_EQ(g_open_draw_stats.object_draws, expect_draws);
}

TEST_F(CreditsOpening, TheLightsSetSourcesTenToTwelveAndTheBlinker) {
  batch_lights_clear();
  credits_open_lights_set(5.5f);
  EXPECT_EQ(g_batch_lights.set_mask & 0x1C00u, 0x1C00u);
  EXPECT_NEAR(g_batch_lights.level[11], 0.5f, 1e-6f);
  EXPECT_NEAR(g_batch_lights.matrix[10].r[0].x, 0.45f, 1e-5f) << "the key light's frame at a = 0.5";
  EXPECT_NEAR(g_batch_lights.matrix[12].r[1].y, 0.5f, 1e-5f);
  // The blinker: off and on as c switches between 7 and 11 s.
  credits_open_lights_set(7.25f);
  EXPECT_EQ(g_batch_lights.matrix[12].r[1].y, 0.0f);
  credits_open_lights_set(7.5f);
  EXPECT_EQ(g_batch_lights.matrix[12].r[1].y, 1.0f);
  credits_open_lights_set(12.0f);
  EXPECT_NEAR(g_batch_lights.level[11], 0.2f, 1e-6f);
  EXPECT_EQ(g_batch_lights.matrix[10].r[0].x, 0.0f);
}

TEST_F(CreditsOpening, TheTrailsRampAndCarryTheShipIntoTheWorld) {
  fx_presets_init();
  const struct {
    f32 e, ramp;
  } rows[] = {{1.4f, 0}, {1.75f, 0.5f}, {4.0f, 1}, {7.0f, 0.5f}, {7.3f, 0}};
  for (const auto& r : rows) EXPECT_NEAR(credits_trail_ramp(r.e, 1.5f, 7.25f), r.ramp, 1e-5f) << r.e;
  OpeningScene& sc = g_opening.scene;
  sc.ship_point = Vec4{1.0f, 2.0f, 3.0f, 1.0f};
  sc.ship_heading = Vec4{1.0f, 0.0f, 0.0f, 0.0f};
  const Mat34 view = math_mat34_from_translation(Vec4{0.0f, -5.0f, 0.0f, 0.0f});
  emit_packets_clear();
  EXPECT_EQ(credits_open_trails(&sc, 1.0f, view, 1.0f), 0u) << "before 1.5 s";
  EXPECT_EQ(credits_open_trails(&sc, 4.0f, view, 1.0f), 1u);
  EXPECT_EQ(credits_open_trails(&sc, 7.0f, view, 1.0f), 2u) << "both streams from 6.75 s";
  EXPECT_EQ(credits_open_trails(&sc, 8.0f, view, 1.0f), 1u) << "the second alone after 7.25 s";
  ASSERT_EQ(sc.ship_world_valid, 1u);
  EXPECT_FLOAT_EQ(sc.ship_world.r[1].w, 7.0f) << "the inverse view carries the ship point into the world";
}

TEST_F(CreditsOpening, TheDrawFollowsTheActs) {
  fx_presets_init();
  static u32 ships = 0, fades = 0, titles = 0, jokes = 0;
  ships = fades = titles = jokes = 0;
  emit_packets_clear();
  g_opening_host.draw_ship = [] { ++ships; };
  g_opening_host.draw_fade = [](f32) { ++fades; };
  g_opening_host.draw_title = [](u32) { ++titles; };
  g_opening_host.draw_joke = [](f32, bool) { ++jokes; };
  g_opening_host.rig_visible = [] { return false; };
  credits_open_restart(&g_opening, true);
  const ModelKindOps* kinds = g_model_kind_ops;
  g_model_kind_ops = &kRigKinds;
  u8* const mark = g_arena.up;
  g_opening.scene.rig_model = eight_part_rig();
  const u32 rig = g_open_draw_stats.rig_draws;
  credits_open_draw(&g_opening);
  EXPECT_EQ(ships, 1u);
  EXPECT_EQ(g_open_draw_stats.rig_draws, rig) << "the camera's eye is off its frame";
  g_opening_host.rig_visible = nullptr;
  const u32 trails = g_open_draw_stats.trail_packets;
  for (i32 act : {3, 4, 5, 8}) {
    g_opening.act = act;
    g_opening.marks[1] = g_opening.clock + 4.0f;  // act 3 began 4 s ago
    g_opening.marks[3] = g_opening.clock + 1.0f;
    credits_open_draw(&g_opening);
  }
  EXPECT_EQ(g_open_draw_stats.rig_draws, rig + 4);
  EXPECT_EQ(g_open_draw_stats.trail_packets, trails + 3) << "acts 3-5 trail the ship";
  EXPECT_EQ(ships, 4u);
  EXPECT_EQ(titles, 1u);
  EXPECT_EQ(jokes, 1u);
  EXPECT_EQ(fades, 1u) << "act 8: black";
  g_opening.scene.rig_model = nullptr;
  mem_up_restore(&g_arena, mark);
  g_model_kind_ops = kinds;
}

// ---- The texts ------------------------------------------------------------------------------

// The opening with the fixture font in slot 2 (space, A and B: 20 units a
// line at size 16) and a string table of two columns, started in column 1
// (language 2): every joke role reads "A" there, and a long run of "AB "
// in column 0, which language 1 reads; the title rows read "AB AB".
struct CreditsOpeningText : CreditsOpening {
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    std::memcpy(slots_, g_font_slots, sizeof(slots_));
    slot_count_ = g_font_slot_count;
    font_ops_ = g_ui_font_ops;
    canvas_ = g_ui_canvas;
    strings_ = g_string_table;
    std::memcpy(tables_, g_text_tables, sizeof(tables_));
    context_ = g_text_context;
    ui_canvas_setup(720, 0, 1280, 0, 16.0f / 9.0f);
    font_fixture::install();
    text_font_slot_set(2, 0x2222, font_fixture::make(font_fixture::space_ab_desc()), 0, 0, nullptr);
    text_tables_init();
    std::vector<adbw::StringRowTexts> rows(kStringBuiltinRows);
    std::string long_role;
    for (u32 i = 0; i < 40; ++i) long_role += "AB ";
    for (u32 r = 0; r < kStringBuiltinRows; ++r) {
      rows[r].hash = kStringBuiltinHashes[r];
      rows[r].text[0] = long_role;
      rows[r].text[1] = std::string(1, 'A');
    }
    rows[390].text[1] = "AB AB";
    resource_ = adbw::string_resource(rows, 3);
    const StringResource res{resource_.data(), static_cast<u32>(resource_.size()), 0};
    ASSERT_TRUE(text_strings_build_from(&res, 1, 2));
    ASSERT_EQ(g_string_table.startup_column, 1u);
    CreditsOpening::SetUp();
    markup_length_ = joke_block_markup(markup_, sizeof(markup_));
    ASSERT_GT(markup_length_, 0u);
  }
  void TearDown() override {
    CreditsOpening::TearDown();
    g_string_table = strings_;
    std::memcpy(g_text_tables, tables_, sizeof(tables_));
    g_text_context = context_;
    g_ui_canvas = canvas_;
    std::memcpy(g_font_slots, slots_, sizeof(slots_));
    g_font_slot_count = slot_count_;
    g_ui_font_ops = font_ops_;
    mem_up_restore(&g_arena, mark_);
  }
  u8* mark_ = nullptr;
  FontSlot slots_[kFontSlots]{};
  u32 slot_count_ = 0;
  UiFontOps font_ops_{};
  UiCanvas canvas_{};
  StringTable strings_{};
  SymbolTable tables_[kTextTables]{};
  TokenContext context_{};
  std::vector<u8> resource_;
  char markup_[kJokeMarkupBytes] = {};
  u32 markup_length_ = 0;
};

TEST_F(CreditsOpening, WithoutAFontTheRollIsTimedByTheBlocksContentHeight) {
  EXPECT_EQ(credits_open_joke_measure(nullptr, 0), 0.0f);
  EXPECT_FLOAT_EQ(g_opening.joke_height, joke_block_height()) << "slot 2 holds no font here";
}

TEST_F(CreditsOpeningText, TheJokeBlockIsLaidOutLineByLineAndTimesTheRoll) {
  // The heading, then the role lines (one or two roles each; the role
  // tokens expand from the string table, each to one "A"), then the empty
  // line after the last line feed, of no height. The fixture font draws
  // none of the heading's letters, so its line is as high as the others:
  // 20 units each.
  const OpenTextResult r = credits_open_joke_draw(markup_, markup_length_, 150.0f, false);
  EXPECT_EQ(r.lines, 2u + kJokeLines);
  EXPECT_FLOAT_EQ(r.height, 20.0f * static_cast<f32>(1 + kJokeLines));
  EXPECT_EQ(r.items, 0u) << "no renderer layers: laid out, not queued";
  // The roll is timed by that height, not the content's estimate.
  EXPECT_FLOAT_EQ(g_opening.joke_height, r.height);
  EXPECT_FLOAT_EQ(credits_open_joke_measure(markup_, markup_length_), r.height);
  EXPECT_EQ(g_open_text_stats.joke_lines, r.lines);
  // Language 1 (column 0 by the table's map) while the block is drawn:
  // its long roles (1200 units) wrap in the block's 800-unit column;
  // column 1 again after.
  const u32 forced = g_open_text_stats.forced;
  const OpenTextResult f = credits_open_joke_draw(markup_, markup_length_, 150.0f, true);
  EXPECT_EQ(f.lines, 2u + 2u * kJokeRoles);
  EXPECT_EQ(g_open_text_stats.forced, forced + 1);
  EXPECT_EQ(g_string_table.current_column, 1u);
  EXPECT_EQ(credits_open_joke_draw(markup_, markup_length_, 150.0f, false).lines, r.lines);
}

TEST_F(CreditsOpeningText, TheTitleIsOneCentredLineInTheLargeStyle) {
  const OpenTextResult t = credits_open_title_draw(390);
  EXPECT_EQ(t.lines, 1u);
  EXPECT_FLOAT_EQ(t.height, 20.0f * kOpenTitleSize / 16.0f);
  const TextStyle s = credits_open_title_style();
  EXPECT_EQ(s.font_slot, 2u);
  EXPECT_EQ(s.layout & kTextAlignHMask, 2u);
  EXPECT_NE(s.params.flags & kTextParamShadow, 0u);
  // The block's style: slot 2, size 16, the text defaults' colours and
  // shadow offsets, the shadow on.
  const TextStyle j = credits_open_joke_style();
  EXPECT_EQ(j.size.value, 16.0f);
  EXPECT_EQ(j.params.outline_colour, 0xFF000000u);
  EXPECT_EQ(j.params.halo_colour, 0xFF0000FFu);
  EXPECT_EQ(j.params.shadow_x, 0.1f);
  EXPECT_EQ(j.params.shadow_y, 0.1f);
  EXPECT_NE(j.params.flags & kTextParamShadow, 0u);
}

TEST(CreditsOpeningSpectrum, ElevenValuesAndZeroPastTheFilesBands) {
  const f32 ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  f32 out[11];
  for (f32& v : out) v = -1.0f;
  credits_open_spectrum_copy(ten, 10, out);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[9], 10.0f);
  EXPECT_EQ(out[10], 0.0f) << "band 10 is past a ten-band file";
  const f32 twelve[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  credits_open_spectrum_copy(twelve, 12, out);
  EXPECT_EQ(out[10], 11.0f);
  credits_open_spectrum_copy(nullptr, 5, out);
  EXPECT_EQ(out[0], 0.0f);
}
