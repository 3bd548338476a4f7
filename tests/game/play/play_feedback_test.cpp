// Adaptive difficulty (the assist table in the save's options block, its
// three rules, the two scans, the raise and the lowering) and the ship's
// damage feedback (the spring, the alarm's volume and its reversal, the
// halo's commands and tint, the halo pass that asks its provider); shader
// family 7 and its flag filter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/batches/perm.h"
#include "engine/core/arena.h"
#include "engine/gfx/draw_items.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/family.h"
#include "engine/gfx/resource.h"
#include "engine/render/halo_pass.h"
#include "engine/render/items.h"
#include "engine/render/quads.h"
#include "engine/render/render.h"
#include "engine/render/colour_layers.h"
#include "engine/render/pending.h"
#include "game/play/assist.h"
#include "game/play/damage_fx.h"
#include "game/play/hit_effects.h"
#include "game/play/shader_family7.h"
#include "platform/common/harness.h"
#include "tests/engine/render/render_fixture.h"
#include "tests/game/play/song_play_fixture.h"

namespace {

// ---- Assist ------------------------------------------------------------------------------------

class AssistTest : public testing::Test {
 protected:
  // The table only points into the fixture's own blocks, so the tests can look at the same cells
  // through either. A selection byte of 0xFF means no level is chosen. Tests with several cases
  // call this again by hand to start each one from a reset table.
  void SetUp() override {
    std::memset(&options_, 0, sizeof(options_));
    std::memset(cells_, 0, sizeof(cells_));
    std::memset(selection_, 0xFF, sizeof(selection_));
    t_ = AssistTable{options_.assist, options_.assist_tail, cells_, selection_};
    game_assist_reset(&t_);
  }
  // Levels are the rows and the six difficulties the columns, so cell(2, 3) is index 3 * 6 + 2 =
  // 20. The arguments come difficulty first, as in the game's calls.
  AssistCell& cell(u32 d, u32 l) { return options_.assist[l * 6 + d]; }
  // A finished cell takes two writes: the played mark in the score cells and the value in the
  // options block, both at the same index.
  void finished(u32 d, u32 l, f32 v) {
    cells_[l * 6 + d].played = 1;
    cell(d, l).value = v;
  }
  SaveOptions options_{};
  ScoreCell cells_[kSaveCells]{};
  u8 selection_[kSaveDifficulties]{};
  AssistTable t_{};
};

TEST_F(AssistTest, TheTableLiesAtItsOffsetsInTheOptionsBlock) {
  cell(2, 3).value = 0.25f;
  cell(2, 3).fails = 7;
  t_.pair[0] = 4;
  t_.pair[1] = 5;
  u8 bytes[sizeof(SaveOptions)];
  std::memcpy(bytes, &options_, sizeof(bytes));
  f32 v;
  // Cells are 12 bytes and start at byte 4, so cell 20 has its value at 244 and its fail count 8
  // bytes on, at 252. Sixty cells end at 4 + 720 = 724, where the remembered pair begins.
  std::memcpy(&v, bytes + 4 + (3 * 6 + 2) * 12, 4);
  EXPECT_EQ(v, 0.25f);
  EXPECT_EQ(bytes[4 + (3 * 6 + 2) * 12 + 8], 7);
  EXPECT_EQ(bytes[724], 4);
  EXPECT_EQ(bytes[725], 5);
  // Reset: every value and previous -1, fails 0, the pair none.
  game_assist_reset(&t_);
  EXPECT_EQ(cell(2, 3).value, -1.0f);
  EXPECT_EQ(cell(2, 3).previous, -1.0f);
  EXPECT_EQ(cell(2, 3).fails, 0);
  // The byte copy was taken before the reset and still holds 4, while the live block now reads
  // 255, the mark for no pair.
  EXPECT_EQ(bytes[724] == 4 && options_.assist_tail[0] == 255, true);
}

TEST_F(AssistTest, TheRunsValueByKindAndWithoutATable) {
  EXPECT_EQ(game_assist_for_run(&t_, true, 0, 1, 1), 0.0f);
  EXPECT_EQ(game_assist_for_run(&t_, false, 255, 1, 1), 1.0f);
  // A never-played cell without history: 0.5, stored.
  EXPECT_EQ(game_assist_for_run(&t_, false, 0, 1, 1), 0.5f);
  EXPECT_EQ(cell(1, 1).value, 0.5f);
  // While the save loads: 0.5 and nothing written.
  AssistTable loading{};
  // The empty table has null pointers, so the answer has to come before any cell is looked up.
  EXPECT_EQ(game_assist_for_run(&loading, false, 0, 1, 1), 0.5f);
  AssistRun run{0.5f, 1.0f, 0.0f, 0.0f, 0.0f, 0.5f};
  // With a table, a run at assist 0.5 and full accuracy rises to 0.8, as the raise test below
  // shows. Here the run just gets its own 0.5 back.
  EXPECT_EQ(game_adapt_raise_after_finish(&loading, 1, 1, run), 0.5f);
}

TEST_F(AssistTest, UnreadableCellsAndPairsReadAsNeverSet) {
  // A value counts as set only from 0 to 1. NaN needs care in any rewrite of the range check,
  // because every ordered comparison with it is false: testing for below 0 or above 1 would let it
  // through.
  const f32 bad[] = {NAN, INFINITY, 1.5f, -0.5f};
  for (f32 v : bad) {
    cell(0, 0).value = v;
    EXPECT_EQ(game_assist_cell_value(&t_, 0, 0), -1.0f) << v;
  }
  // A pair out of range is none: rule 3 without one gives 0.5.
  t_.pair[0] = 12;
  // The pair is level first, then difficulty, the reverse of the call arguments. Here level 12 is
  // past the last level, 9; below, difficulty 7 is past the last difficulty, 5.
  t_.pair[1] = 0;
  cell(0, 5).value = 0.9f;
  EXPECT_EQ(game_assist_value(&t_, 0, 2), 0.5f);
  t_.pair[0] = 0;
  t_.pair[1] = 7;
  // Another level than in the check above, because game_assist_value stores its answer in the cell
  // asked for and the earlier 0.5 would still be there.
  EXPECT_EQ(game_assist_value(&t_, 0, 3), 0.5f);
}

// Cells are ordered by difficulty first and level second, and that order decides whether a cell
// lies before or beyond the remembered pair.
struct RuleCase {
  const char* name;
  u8 pair_level, pair_difficulty;  // 255: none
  u8 selected;                     // the current level at difficulty d (255 none)
  u32 d, l;
  f32 own;  // the cell's own value
  f32 expect;
};

TEST_F(AssistTest, TheThreeRulesAndBothScans) {
  // Estimates carry a value from one cell to another at 0.5 per difficulty and 0.035 per level,
  // and an easier target gets more. In the fourth case the scan from difficulty 1, level 5 finds
  // 0.6 at difficulty 2, level 2: 0.6 + 0.5 - 3 x 0.035 = 0.995. In the fifth, the pair's 0.4 at
  // level 5 gives level 2 the value 0.4 + 0.105 = 0.505, and the cell's own 0.9 is ignored.
  const RuleCase cases[] = {
      {"rule 1: the current selection keeps its value", 255, 255, 4, 2, 4, 0.3f, 0.3f},
      {"rule 1: the remembered pair keeps its value", 4, 2, 255, 2, 4, 0.35f, 0.35f},
      {"rule 2: beyond the pair keeps its value", 3, 1, 255, 2, 0, 0.6f, 0.6f},
      {"rule 2: beyond the pair, unset: the upward scan", 3, 1, 255, 1, 5, -1.0f, 0.6f + 0.5f - 3 * 0.035f},
      {"rule 3: before the pair: from the pair", 5, 2, 255, 2, 2, 0.9f, 0.4f + 3 * 0.035f},
      {"rule 3: a lower difficulty: plus half per step", 1, 3, 255, 2, 1, 0.9f, 0.4f + 0.5f},
  };
  for (const RuleCase& c : cases) {
    SetUp();
    t_.pair[0] = c.pair_level;
    t_.pair[1] = c.pair_difficulty;
    if (c.selected != 255) selection_[c.d] = c.selected;
    if (c.pair_level != 255) cell(c.pair_difficulty, c.pair_level).value = 0.4f;
    // One finished cell above for the upward scan: difficulty 2, level 2.
    finished(2, 2, 0.6f);
    // Written last on purpose of order: in the second case the asked cell is the pair's own, and
    // in the fifth it is the finished one, so the case's value has to replace the 0.4 or 0.6 put
    // there above.
    cell(c.d, c.l).value = c.own;
    cell(c.d, c.l).fails = 3;
    EXPECT_NEAR(game_assist_value(&t_, c.d, c.l), c.expect, 1e-6f) << c.name;
    // The answer is also stored, so asking for a value changes the save's options block.
    EXPECT_NEAR(cell(c.d, c.l).value, c.expect, 1e-6f) << c.name;
  }
  // The scans on their own: up first (the same difficulty's later levels,
  // then higher ones from level 0), then down (earlier levels backwards,
  // then lower difficulties from level 9).
  SetUp();
  // Nothing is finished yet, so both scans come back empty and the middle value is used. The cells
  // finished below pile up, each one found sooner than those before it.
  EXPECT_EQ(game_assist_estimate(&t_, 2, 5), 0.5f);
  finished(1, 9, 0.2f);
  EXPECT_NEAR(game_assist_estimate(&t_, 2, 5), 0.0f, 1e-6f) << "down: 0.2 - 0.5 + 4 x 0.035, clamped";
  finished(1, 9, 0.7f);
  // Finishing the same cell again replaces its value: 0.7 - 0.5 + 0.14 = 0.34, now inside the
  // range and not clamped.
  EXPECT_NEAR(game_assist_estimate(&t_, 2, 5), 0.7f - 0.5f + 4 * 0.035f, 1e-6f);
  finished(2, 3, 0.3f);
  // Going down within a difficulty subtracts for the levels between: 0.3 - 0.07 = 0.23. The lower
  // difficulty's 0.7 is no longer reached.
  EXPECT_NEAR(game_assist_estimate(&t_, 2, 5), 0.3f - 2 * 0.035f, 1e-6f) << "the nearer earlier level first";
  finished(3, 0, 0.1f);
  EXPECT_NEAR(game_assist_estimate(&t_, 2, 5), 0.1f + 0.5f - 5 * 0.035f, 1e-6f) << "up before down";
  finished(2, 7, 0.2f);
  // 0.2 + 0.07 = 0.27. Level 7 of the same difficulty is met before level 0 of the next one,
  // though both lie upwards.
  EXPECT_NEAR(game_assist_estimate(&t_, 2, 5), 0.2f + 2 * 0.035f, 1e-6f) << "the same difficulty first";
}

TEST_F(AssistTest, RaiseAfterAFinishedRun) {
  struct Case {
    u8 fails;
    f32 previous, a, accuracy, rewound, expect;
  };
  // Full accuracy adds 0.3, and 20 seconds of rewinding leave 95% of that. Earlier fails pull the
  // result back towards the run's assist: 0.6 + 0.3 = 0.9 with two fails moves 0.4 of the way to
  // 0.6 and gives 0.78. With six fails it moves the whole way to 0.6, and the least gain of 0.05
  // lifts it to 0.65.
  const Case cases[] = {
      {0, -1.0f, 0.5f, 1.0f, 0.0f, 0.8f},                    // perfect, no rewinding
      {0, -1.0f, 0.5f, 0.5f, 0.0f, 0.55f},                   // poor: still + 0.05
      {0, -1.0f, 0.5f, 1.0f, 20.0f, 0.5f + 0.3f * 0.95f},    // rewinding costs
      {0, -1.0f, 0.98f, 1.0f, 0.0f, 1.0f},                   // at most 1
      {2, 0.9f, 0.6f, 1.0f, 0.0f, 0.9f - 0.4f * 0.3f},       // blend 0.4
      {6, 0.9f, 0.6f, 1.0f, 0.0f, 0.65f},                    // blend 1, then at least a + 0.05
  };
  for (const Case& c : cases) {
    SetUp();
    // The cell's 0.45 differs from the assist of every run in the table, so previous can be seen
    // to take the cell's old value and not the run's.
    cell(1, 4).value = 0.45f;
    cell(1, 4).previous = c.previous;
    cell(1, 4).fails = c.fails;
    const AssistRun run{c.a, c.accuracy, c.rewound, 0.0f, 1.0f, 1.0f};
    EXPECT_NEAR(game_adapt_raise_after_finish(&t_, 1, 4, run), c.expect, 1e-6f) << int(c.fails) << " " << c.a;
    EXPECT_NEAR(cell(1, 4).value, c.expect, 1e-6f);
    EXPECT_EQ(cell(1, 4).previous, 0.45f);
    EXPECT_EQ(cell(1, 4).fails, 0);
    // The finished level becomes the remembered pair, from which game_assist_value then works out
    // other cells.
    EXPECT_EQ(t_.pair[0], 4);
    EXPECT_EQ(t_.pair[1], 1);
  }
  // The next level's cell: taken when its fail count is 0 or v is below it.
  SetUp();
  const AssistRun run{0.5f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f};
  // The run's result is 0.5 + 0.3 = 0.8, which is below this 0.9, so it is taken although the
  // level was failed before. The second round starts at 0.6, which 0.8 does not undercut.
  cell(1, 5).value = 0.9f;
  cell(1, 5).fails = 2;
  game_adapt_raise_after_finish(&t_, 1, 4, run);
  EXPECT_NEAR(cell(1, 5).value, 0.8f, 1e-6f);
  EXPECT_EQ(cell(1, 5).previous, 0.9f);
  EXPECT_EQ(cell(1, 5).fails, 0);
  SetUp();
  cell(1, 5).value = 0.6f;
  cell(1, 5).fails = 2;
  game_adapt_raise_after_finish(&t_, 1, 4, run);
  EXPECT_EQ(cell(1, 5).value, 0.6f) << "failed before and below: kept";
  // Level 9 has no next level.
  SetUp();
  // A next level here would be index 10 * 6 + 1 = 61, past the table's sixty cells and into the
  // bytes behind it.
  game_adapt_raise_after_finish(&t_, 1, 9, run);
  EXPECT_EQ(t_.pair[0], 9);
}

TEST_F(AssistTest, LowerAfterAFailedRunOnlyThroughItsFourGates) {
  // This run passes all four gates, and each copy below shuts exactly one of them. The values used
  // are already on the shut side: accuracy 0.35, bad shots 0.1 per step, health 0.1 and progress
  // 0.05 each leave the cell and its fail count untouched.
  const AssistRun close{0.6f, 0.5f, 0.0f, 0.05f, 0.05f, 0.5f};
  struct Case {
    const char* name;
    AssistRun run;
  };
  AssistRun a = close, b = close, c = close, d = close;
  a.accuracy = 0.35f;
  b.bad_per_step = 0.1f;
  c.health = 0.1f;
  d.progress = 0.05f;
  const Case shut[] = {{"accuracy", a}, {"bad shots", b}, {"health", c}, {"progress", d}};
  for (const Case& s : shut) {
    SetUp();
    cell(0, 0).value = 0.6f;
    EXPECT_EQ(game_adapt_lower_after_fail(&t_, 0, 0, s.run), 0.6f) << s.name;
    EXPECT_EQ(cell(0, 0).value, 0.6f) << s.name;
    EXPECT_EQ(cell(0, 0).fails, 0) << s.name;
  }
  SetUp();
  cell(0, 0).value = 0.6f;
  const f32 v = game_adapt_lower_after_fail(&t_, 0, 0, close);
  // The drop is 0.1225 + 0.05 = 0.1725, which takes 0.6 to 0.4275. The old value moves to
  // previous, and the fail count rises for the next raise to blend with.
  EXPECT_NEAR(v, 0.6f - (0.7f * 0.5f * 0.35f + 0.05f), 1e-6f);
  EXPECT_EQ(cell(0, 0).previous, 0.6f);
  EXPECT_EQ(cell(0, 0).fails, 1);
  AssistRun rewound = close;
  rewound.seconds_rewound = 40.0f;
  rewound.assist = 0.1f;
  EXPECT_EQ(game_adapt_lower_after_fail(&t_, 0, 0, rewound), 0.0f) << "never below 0";
  // A byte would wrap from 255 to 0, and 0 reads as never failed: the raise would then skip its
  // blend and overwrite this cell from the level before.
  cell(0, 0).fails = 255;
  game_adapt_lower_after_fail(&t_, 0, 0, close);
  EXPECT_EQ(cell(0, 0).fails, 255) << "the count stops at 255";
}

// ---- Damage feedback ---------------------------------------------------------------------------

class DamageTest : public zvtest::SongPlayTest {
 protected:
  // The counters start from zero, so tests can compare them directly. The direction flags are
  // cleared after the base setup because a backward flag left standing would count as a reversal.
  void SetUp() override {
    SongPlayTest::SetUp();
    game_damage_fx_reset();
    g_damage_fx_counts = DamageFxCounts{};
    g_play.direction_flags = 0;
  }
  void TearDown() override {
    game_damage_fx_reset();
    g_play.direction_flags = 0;
    SongPlayTest::TearDown();
  }
};

TEST_F(DamageTest, TheSpringFollowsItsClosedFormWithoutOvershoot) {
  DamageFxRecord& r = g_damage_fx.records[0];
  r.target = 1.0f;
  for (u32 n = 1; n <= 120; ++n) {
    game_damage_fx_update();
    const f64 x = static_cast<f64>(n) / 6.0;
    // This is a critically damped spring starting at rest, with x growing by 1/6 per update: after
    // 6 updates the level is 1 - 2/e, about 0.264. The 1e-5 tolerance rules out a plain Euler
    // step, whose first update alone would be off by far more.
    const f64 closed = 1.0 - (1.0 + x) * std::exp(-x);
    EXPECT_NEAR(r.level, closed, 1e-5) << n;
    EXPECT_LE(r.level, 1.0f) << n;
  }
  EXPECT_GT(r.level, 0.999f);
  EXPECT_EQ(g_damage_fx.counter, 120);
}

TEST_F(DamageTest, TheAlarmIsSilentToItsFirstPointAndFullAtOne) {
  DamageFxRecord r{};
  const struct {
    // The volume is 0 up to 0.45 and then climbs in a straight line to its top at 1: 0.725 is
    // (0.725 - 0.45) / 0.55 = half way. Levels above 1 keep the top volume.
    f32 level, volume;
  } cases[] = {{0.0f, 0.0f}, {0.3f, 0.0f}, {0.45f, 0.0f}, {0.725f, 0.7096268f / 2}, {1.0f, 0.7096268f}, {1.5f, 0.7096268f}};
  for (const auto& c : cases) {
    r.level = c.level;
    EXPECT_NEAR(game_damage_fx_volume(&r), c.volume, 1e-6f) << c.level;
  }
  // Four x, y pairs make three segments. The first argument is only where the search starts: it
  // may lie past the answer, or past the table like 9. An x off either end gets the nearest
  // segment, 0 or 2.
  const f32 table[] = {0.0f, 0.0f, 1.0f, 0.0f, 2.0f, 0.0f, 3.0f, 0.0f};
  EXPECT_EQ(game_curve_find_segment(0, table, 4, 2.5f), 2u);
  EXPECT_EQ(game_curve_find_segment(2, table, 4, 0.5f), 0u);
  EXPECT_EQ(game_curve_find_segment(1, table, 4, 9.0f), 2u);
  EXPECT_EQ(game_curve_find_segment(9, table, 4, -1.0f), 0u);
}

// The alarm's level scales the volume its row was mastered for (the
// binding's), never replaces it: a quiet row stays quiet at full alarm.
TEST_F(DamageTest, TheAlarmVolumeScalesItsRowsOwnVolume) {
  const std::vector<int16_t> tone = zvtest::song_smooth_noise(48000, 7, 0.5);
  const u16 fwd = memory_sound(kPcm, tone).index;
  g_cues.bindings[kDamageAlarmRow] = CueBinding{cue(sndw::cue_single(fwd, true)), params(2, 0.25f), {0, 0}};
  DamageFxRecord& r = g_damage_fx.records[0];
  // With the level already at its target the spring has nowhere to go, so the update leaves it at
  // 1 and the volume is exact: 0.25 x 0.7096268, about 0.1774.
  r.level = r.target = 1.0f;
  game_damage_fx_update();
  ASSERT_NE(cue_instance(r.cue), nullptr);
  EXPECT_NEAR(cue_instance(r.cue)->volume, 0.25f * 0.7096268f, 1e-6f);
}

TEST_F(DamageTest, AReversalRestartsTheAlarmReversedAtItsPositionWithItsSeed) {
  const std::vector<int16_t> tone = zvtest::song_smooth_noise(48000, 7, 0.5);
  const u16 fwd = memory_sound(kPcm, tone).index;
  const u16 rev = memory_sound(kPcm, sndw::reversed(tone, 2)).index;
  // The row carries both the sound and a copy turned end to end. The alternate flag checked below
  // marks an instance that plays the second one.
  g_cues.bindings[kDamageAlarmRow] = CueBinding{cue(sndw::cue_single(fwd, true, rev)), params(2), {0, 0}};
  DamageFxRecord& r = g_damage_fx.records[0];
  r.level = r.target = 1.0f;
  game_damage_fx_update();
  ASSERT_NE(cue_instance(r.cue), nullptr);
  const u32 seed = r.cue_seed;
  EXPECT_EQ(cue_instance(r.cue)->seed, seed);
  EXPECT_NEAR(cue_instance(r.cue)->volume, 0.7096268f, 1e-6f);
  // A place in the middle of the sound, so a restart from the beginning could not pass for one
  // that carries on.
  cue_instance(r.cue)->position = 0.375f;
  game_damage_fx_update();
  EXPECT_EQ(g_damage_fx_counts.alarm_starts, 1u) << "kept, not started again";
  g_play.direction_flags = kDirBackNow;
  game_damage_fx_update();
  // The instance is looked up again, since a reversal starts the alarm anew and the earlier
  // pointer may be stale. Seed and position have to come across, or the sound would jump as time
  // turns.
  const CueInstance* in = cue_instance(r.cue);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(g_damage_fx_counts.alarm_reversals, 1u);
  EXPECT_EQ(r.reversed, 1);
  EXPECT_NE(in->flags & kCueAlternate, 0);
  EXPECT_EQ(in->seed, seed);
  EXPECT_NEAR(in->position, 0.375f, 1e-6f);
  // Healed: stopped once the volume falls to nothing.
  r.target = 0.0f;
  // 0.4 is already below the 0.45 where the alarm becomes audible, so one update is enough to stop
  // it without waiting for the spring to settle.
  r.level = 0.4f;
  game_damage_fx_update();
  EXPECT_EQ(cue_instance(r.cue), nullptr);
  EXPECT_EQ(g_damage_fx_counts.alarm_stops, 1u);
}

TEST_F(DamageTest, TwoDamagedShipsShareOneHaloAtTheirMidpoint) {
  DamageHaloSample s;
  game_damage_fx_sample(0.6f, &s);
  EXPECT_NEAR(s.a.x, 0.2f, 1e-6f);
  EXPECT_NEAR(s.c.w, 0.75f, 1e-6f);
  game_damage_fx_sample(2.0f, &s);
  EXPECT_EQ(s.a.x, 1.0f);
  game_damage_fx_sample(0.2f, &s);
  EXPECT_EQ(s.a.x, 0.0f);
  // Set to 5 so the -1 is seen to be written. With one visible ship this returns that ship's
  // index.
  i32 only = 5;
  EXPECT_EQ(game_damage_fx_visible_count(&only), 0u);
  EXPECT_EQ(only, -1);
  EXPECT_EQ(game_damage_fx_flags(), 0u);
  game_damage_fx_write(0, Vec4{2.0f, 0.0f, 4.0f, 1.0f}, 0.8f);
  game_damage_fx_write(1, Vec4{6.0f, 2.0f, 0.0f, 1.0f}, 0.0f);
  // Set by hand, because no update runs here to bring the level up.
  g_damage_fx.records[0].level = 0.8f;
  EXPECT_EQ(game_damage_fx_visible_count(&only), 1u);
  EXPECT_EQ(only, 0);
  // 8 is the bit rend_halo_pass looks for before it uploads.
  EXPECT_EQ(game_damage_fx_flags(), 8u);
  game_damage_fx_draw();
  EXPECT_EQ(g_damage_fx_commands[0].position.x, 2.0f);
  g_damage_fx.records[1].level = 0.9f;
  // The first record's owner picks the state word: the three commands get 0x0468710D here and
  // 0x0464710D once the owner is back to 0. The position is the midpoint of (2, 0, 4) and (6, 2,
  // 0), which is (4, 1, 2).
  g_damage_fx.records[0].owner = 1;
  game_damage_fx_draw();
  for (u32 k = 0; k < 3; ++k) {
    const DamageFxCommand& c = g_damage_fx_commands[k];
    EXPECT_EQ(c.position.x, 4.0f) << k;
    EXPECT_EQ(c.position.y, 1.0f) << k;
    EXPECT_EQ(c.position.z, 2.0f) << k;
    EXPECT_EQ(c.key, 0x20914u);
    EXPECT_EQ(c.state, 0x0468710Du);
    EXPECT_EQ(c.parameter, k < 2 ? 255 : 0);
    EXPECT_EQ(c.kind, k);
  }
  EXPECT_EQ(g_damage_fx_counts.halo_frames, 2u);
  EXPECT_EQ(g_damage_fx_counts.tint_frames, 2u);
  g_damage_fx.records[0].owner = 0;
  game_damage_fx_draw();
  EXPECT_EQ(g_damage_fx_commands[0].state, 0x0464710Du);
  // Healed: the tint layer goes, nothing is queued.
  g_damage_fx.records[0].level = g_damage_fx.records[1].level = 0.0f;
  game_damage_fx_draw();
  // Four draws were made, but the last had no visible ship and added nothing.
  EXPECT_EQ(g_damage_fx_counts.halo_frames, 3u);
}

TEST_F(DamageTest, TheParamsScaleTheBaseRecord) {
  DamageHaloSample s{Vec4{0.5f, 1.0f, 0.0f, 0.2f}, Vec4{1.0f, 1.0f, 1.0f, 1.0f}, Vec4{0.5f, 0.5f, 0.5f, 0.5f}};
  HaloParams p;
  game_damage_fx_params(&p, s);
  EXPECT_FLOAT_EQ(p.size[0], 1.5f);
  EXPECT_FLOAT_EQ(p.size[1], 36.0f);
  EXPECT_EQ(p.fourth.x, 0.5f);
  EXPECT_EQ(p.matrix.r[0].x, 1.0f);
  // Five floats per vertex. The strip alternates between the inner radius 0.1 and the outer 0.2,
  // so 26 vertices are 13 pairs, and the last pair, from vertex 24, repeats the first to close the
  // ring.
  f32 v[26 * 5];
  EXPECT_EQ(game_damage_fx_ring(Vec4{0.0f, 0.0f, 0.5f, 0.0f}, 0.1f, 0.2f, 0.0f, v), 26u);
  EXPECT_NEAR(v[0], 0.1f, 1e-6f);
  EXPECT_NEAR(v[5], 0.2f, 1e-6f);
  EXPECT_NEAR(v[3], 1.0f, 1e-6f);
  EXPECT_NEAR(v[24 * 5], 0.1f, 1e-5f) << "the strip closes";
}

// ---- Glow segments -----------------------------------------------------------------------------

TEST(GlowSegment, AQuadAcrossTheViewBetweenItsPoints) {
  const GlowSegmentRecord r{{0.0f, 0.0f, 0.0f}, {4.0f, 0.0f, 0.0f}, 0.5f, 0xFF00FF00u};
  Vec4 c[4];
  // Seen from above the segment's midpoint, the side runs along z.
  ASSERT_TRUE(rend_glow_segment_corners(r, Vec4{2.0f, 10.0f, 0.0f, 0.0f}, c));
  // The width is measured to each side of the line, so 0.5 gives a quad 1 across. Corners 0 and 1
  // sit at the first point and 2 and 3 at the second, and 1 and 2 share a side: the corners run
  // round the edge.
  EXPECT_NEAR(std::fabs(c[0].z), 0.5f, 1e-6f);
  EXPECT_EQ(c[0].x, 0.0f);
  EXPECT_EQ(c[2].x, 4.0f);
  EXPECT_NEAR(c[1].z, -c[0].z, 1e-6f);
  EXPECT_NEAR(c[2].z, c[1].z, 1e-6f);
  // End-on or of no length: nothing.
  EXPECT_FALSE(rend_glow_segment_corners(r, Vec4{10.0f, 0.0f, 0.0f, 0.0f}, c));
  const GlowSegmentRecord point{{1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, 0.5f, 0u};
  EXPECT_FALSE(rend_glow_segment_corners(point, Vec4{0.0f, 9.0f, 0.0f, 0.0f}, c));

  u8* mark = mem_up_mark(&g_arena);
  gfx_command_arena_init();
  DrawListSet* set = &gfx_get_draw_lists()->set;
  set->layer_count = kDrawListLayers;
  gfx_layer_bins_clear(set);
  // The queue call adds to the renderer's current layers and takes its memory from the command
  // arena, so both must stand before it.
  g_renderer.current_layers = set;
  g_glow_segment_counts = GlowSegmentCounts{};
  const DrawCommand* q = game_glow_segment_queue(0xFF00FF00u, Vec4{0, 0, 0, 0}, Vec4{4, 0, 0, 0}, 0.5f, 3, 7, 9);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->callback, rend_glow_segment_draw);
  EXPECT_EQ(q->a, 7u);
  EXPECT_EQ(q->b, 9u);
  const auto* rec = static_cast<const GlowSegmentRecord*>(q->user);
  EXPECT_EQ(rec->b[0], 4.0f);
  EXPECT_EQ(rec->width, 0.5f);
  EXPECT_EQ(q->node.sphere.x, 2.0f);
  // The bounding sphere sits at the midpoint with half the length plus the width as its radius: 2
  // + 0.5 = 2.5.
  EXPECT_EQ(q->node.sphere.w, 2.5f);
  EXPECT_EQ(game_glow_segment_queue(0u, Vec4{}, Vec4{}, 1.0f, 200, 0, 0), nullptr) << "no such layer";
  EXPECT_EQ(g_glow_segment_counts.queued, 1u);
  EXPECT_EQ(g_glow_segment_counts.refused, 1u);
  // The bins are emptied before the arena goes back, as they would otherwise still list commands
  // whose memory is gone.
  gfx_layer_bins_clear(set);
  gfx_command_arena_reset();
  g_command_arena = CommandArena{};
  g_renderer.current_layers = nullptr;
  mem_up_restore(&g_arena, mark);
}

// ---- The halo pass -------------------------------------------------------------------------------

struct HaloPassProbe {
  // The provider table holds plain function pointers with no user argument, so the probe has to
  // keep its state in statics. They outlive a test and are reset by hand.
  static inline u32 flags_word = 0;
  static inline u32 flags_calls = 0;
  static inline u32 uploads = 0;
  static u32 flags() {
    ++flags_calls;
    return flags_word;
  }
  static void upload() { ++uploads; }
};

TEST(HaloPass, AsksItsProviderAndUploadsOnlyWithTheDrawFlag) {
  const HaloProviderOps* kept = rend_halo_provider();
  const HaloPassCounts counts = g_halo_pass_counts;
  HaloPassProbe::flags_calls = HaloPassProbe::uploads = 0;
  const HaloProviderOps probe{{nullptr, nullptr, nullptr}, HaloPassProbe::flags, HaloPassProbe::upload};
  rend_halo_provider_set(nullptr);
  // The counts were copied before this call, and the total asked below is 5 for five cases: a pass
  // without a provider does not count as asked.
  EXPECT_FALSE(rend_halo_pass()) << "no provider";
  rend_halo_provider_set(&probe);
  struct Case {
    u32 flags;
    bool uploaded;
  };
  // Bit 8 alone decides. 0xFFFFFFF7 sets every bit but that one and uploads nothing, while 0x18
  // has it beside another bit and uploads.
  const Case cases[] = {{0, false}, {4, false}, {8, true}, {0xFFFFFFF7u, false}, {0x18, true}};
  for (const Case& c : cases) {
    const u32 before = HaloPassProbe::uploads;
    HaloPassProbe::flags_word = c.flags;
    EXPECT_EQ(rend_halo_pass(), c.uploaded) << std::hex << c.flags;
    EXPECT_EQ(HaloPassProbe::uploads - before, c.uploaded ? 1u : 0u) << std::hex << c.flags;
  }
  EXPECT_EQ(HaloPassProbe::flags_calls, 5u);
  EXPECT_EQ(g_halo_pass_counts.asked - counts.asked, 5u);
  EXPECT_EQ(g_halo_pass_counts.uploads - counts.uploads, 2u);
  rend_halo_provider_set(kept);
}

TEST_F(DamageTest, TheHaloPassUploadsTheFirstRecordsConstantsOnlyWhileAHaloShows) {
  const HaloProviderOps* kept = rend_halo_provider();
  rend_halo_provider_set(&kDamageHaloProvider);
  // Counts uploads by their name in the call log. The log is cleared once, so the numbers run on
  // from check to check.
  auto uploads = [] {
    u32 n = 0;
    for (const std::string& e : plat::harness::calllog_entries()) n += e == "game_damage_fx_halo_consts" ? 1u : 0u;
    return n;
  };
  plat::harness::calllog_clear();
  EXPECT_FALSE(rend_halo_pass()) << "no damage, no halo";
  EXPECT_EQ(uploads(), 0u);
  game_damage_fx_write(0, Vec4{1.0f, 0.0f, 3.0f, 1.0f}, 0.8f);
  g_damage_fx.records[0].level = 0.8f;
  EXPECT_TRUE(rend_halo_pass());
  EXPECT_EQ(uploads(), 1u);
  // The second ship alone damaged still asks for the draw.
  g_damage_fx.records[0].level = 0.0f;
  g_damage_fx.records[1].level = 0.9f;
  EXPECT_TRUE(rend_halo_pass());
  EXPECT_EQ(uploads(), 2u);
  rend_halo_provider_set(kept);
}

// ---- The halo on the device ---------------------------------------------------------------------

// The halo's three commands dispatched as the frame's layers are, over the
// renderer started as the program starts it: every kind draws through the
// stand-in's draw validation, which wants a texture on each sampler the
// permutation declares.
class HaloDraws : public rendertest::RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    start_renderer();
    game_damage_fx_reset();
    // Kept to measure each test by differences and put back afterwards, so these tests leave the
    // shared counters as they found them.
    counts_ = g_damage_fx_counts;
    gfx_camera_set(math_mat34_identity(), &camera_,
                   ProjectionParams{1.0f, 1.0f, 1.0f, 100.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
    ASSERT_TRUE(gfx_device_frame_check());
    // The frame has to be open before the target is set, and the teardown undoes the steps in
    // reverse: bins, target, then frame.
    gfx_frame_begin(&camera_);
    RenderTarget* back = &g_back_buffer_target;
    gfx_target_set_depth(1, &back, nullptr,
                         TargetRect{0, 0, static_cast<i16>(back->width), static_cast<i16>(back->height)},
                         kStandardViewMin, kStandardViewMax);
    gfx_apply_target_state();
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
  }
  void TearDown() override {
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    gfx_target_pop();
    gfx_frame_end();
    game_damage_fx_reset();
    g_damage_fx_counts = counts_;
    RendererTest::TearDown();
  }
  // Collects, sorts and dispatches one layer of the frame's lists.
  void dispatch(u32 layer) {
    DrawListSet* set = &gfx_get_draw_lists()->set;
    // The totals have to be worked out first, since they size the list. The extra item keeps the
    // vector's pointer usable when the layer is empty.
    gfx_layer_bins_total(set);
    std::vector<DrawItem> items(set->layers[layer].total + 1);
    DrawItem* end = gfx_collect_draw_items(&camera_, items.data(), nullptr, &set->layers[layer], 0, 800, 600, 4, 4);
    gfx_sort_draw_items(end, items.data(), 0);
    gfx_dispatch_draw_items(items.data(), end);
  }
  RenderCamera camera_{};
  DamageFxCounts counts_{};
};

TEST_F(HaloDraws, EveryKindDrawsWithATextureOnItsSampler) {
  // Full damage, close in front of the camera: the disc and both rings.
  game_damage_fx_write(0, Vec4{0.0f, 0.0f, 5.0f, 1.0f}, 1.0f);
  g_damage_fx.records[0].level = 1.0f;
  game_damage_fx_draw();
  ASSERT_EQ(g_damage_fx_counts.halo_commands - counts_.halo_commands, 3u);
  const u32 made = plat::harness::gfx_draws().made;
  // The disc and the first ring lie in layer 1 and the second ring in layer 2, so it takes both to
  // reach three draws.
  dispatch(1);
  dispatch(2);
  EXPECT_EQ(g_damage_fx_counts.halo_draws - counts_.halo_draws, 3u) << "the disc and both rings";
  EXPECT_EQ(plat::harness::gfx_draws().made - made, 3u);
  EXPECT_EQ(plat::harness::violation_count("gfx.draw.sampler_empty"), 0);
  const std::vector<std::string> undeclared = plat::harness::undeclared_violations();
  // The message is built only when the check fails, and then the list has a first entry to show.
  EXPECT_TRUE(undeclared.empty()) << undeclared[0];
  // Each draw's declared samplers hold the white texture.
  const std::vector<plat::harness::GfxSnapshot> shots = plat::harness::gfx_snapshots(0);
  ASSERT_GE(shots.size(), 3u);
  // Only the last three snapshots are the halo's own; earlier ones may come from other draws.
  for (size_t i = shots.size() - 3; i < shots.size(); ++i) {
    for (const plat::harness::GfxSnapshotSampler& s : shots[i].samplers) EXPECT_NE(s.texture, 0u) << s.name;
  }
}

// A ring too large on screen is skipped before anything reaches the
// device: no pixel constant of its is left standing for the next draw of
// another shader (nor the vertex matrix the halo writes).
TEST_F(HaloDraws, ASkippedRingWritesNoRegister) {
  game_damage_fx_write(0, Vec4{0.0f, 0.0f, 50.0f, 1.0f}, 1.0f);  // far: rings skipped
  g_damage_fx.records[0].level = 1.0f;
  game_damage_fx_draw();
  IDirect3DDevice9* d = gfx_dev();
  ASSERT_NE(d, nullptr);
  // Eight floats cover pixel registers 17 and 18, and the first four of them vertex register 0. A
  // 7 still standing afterwards means the halo did not write there.
  const f32 mark[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  d->SetPixelShaderConstantF(17, mark, 2);
  d->SetVertexShaderConstantF(0, mark, 1);
  const u32 made = plat::harness::gfx_draws().made;
  // Layer 2 goes first because the disc in layer 1 writes register 17, after which the marks would
  // tell nothing.
  dispatch(2);  // kind 2's ring alone
  EXPECT_EQ(g_damage_fx_counts.halo_draws - counts_.halo_draws, 0u);
  EXPECT_EQ(plat::harness::gfx_draws().made - made, 0u);
  for (u32 reg : {17u, 18u}) EXPECT_EQ(plat::harness::gfx_ps_constant(reg)[0], 7.0f) << "PS c" << reg;
  EXPECT_EQ(plat::harness::gfx_vs_constant(0)[0], 7.0f);
  // The disc has no size test: it draws, with its constants.
  dispatch(1);
  EXPECT_EQ(g_damage_fx_counts.halo_draws - counts_.halo_draws, 1u);
  EXPECT_NE(plat::harness::gfx_ps_constant(17)[0], 7.0f);
}

// The first halo layer draws under the near camera, whose pose is the
// identity: the ship on the field's plane (z = 0) sits in its eye. The
// halo is placed through the frame's camera, which sees the field from in
// front, so it draws and counts no ship behind the camera.
TEST_F(HaloDraws, TheShipIsProjectedThroughTheFramesCameraUnderTheNearCamera) {
  const ProjectionParams p{1.0f, 1.0f, 1.0f, 100.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
  Mat34 back_off = math_mat34_identity();
  back_off.r[2].w = -10.0f;  // ten units in front of the field
  // The same camera object was given to gfx_frame_begin and is used again by dispatch, so it is
  // changed in place. Seen from it the ship is 10 units away, while the near camera below would
  // put it at depth 0.
  gfx_camera_set(back_off, &camera_, p);
  RenderCamera near{};
  gfx_camera_set(math_mat34_identity(), &near, p);
  game_damage_fx_write(0, Vec4{-3.0f, 1.0f, 0.0f, 1.0f}, 1.0f);
  g_damage_fx.records[0].level = 1.0f;
  game_damage_fx_draw();
  ASSERT_TRUE(gfx_camera_push(&near));
  dispatch(1);
  gfx_camera_pop();
  EXPECT_EQ(g_damage_fx_counts.halo_behind - counts_.halo_behind, 0u);
  EXPECT_EQ(g_damage_fx_counts.halo_draws - counts_.halo_draws, 2u) << "the disc and the first ring";
}

// ---- Shader family 7 -----------------------------------------------------------------------------

// Loads into an emptied slot table (no device: the family's records are
// made, its shaders stay null) and puts the table back as it was.
class ShaderFamily7 : public testing::Test {
 protected:
  void SetUp() override {
    kept_ = g_families;
    gfx_families_clear();
    counts_ = g_shader_family7_counts;
    // Taken before the pools and the family are made, so restoring it hands back the memory of
    // both.
    mark_ = mem_up_mark(&g_arena);
    // Shader records of its own: a device test before may have handed the
    // arena that held the last pools back.
    gfx_resource_pools_init();
  }
  void TearDown() override {
    // The slot table goes back first, so it does not point at family records whose memory the next
    // line releases.
    g_families = kept_;
    mem_up_restore(&g_arena, mark_);
  }
  FamilyTables kept_{};
  ShaderFamily7Counts counts_{};
  u8* mark_ = nullptr;
};

TEST_F(ShaderFamily7, LoadsSixPermutationsIntoSlotSevenOnceAllDrawable) {
  ShaderFamily* family = game_shader_family7_register();
  ASSERT_NE(family, nullptr) << "the committed set loads";
  EXPECT_EQ(gfx_family(kLedShadeSlot), family);
  EXPECT_EQ(family->permutation_count, 6u);
  EXPECT_EQ(family->filter, game_shader_family7_bind);
  EXPECT_EQ(g_families.list[0].name_hash, perm_name_hash("LedShade"));
  for (u32 i = 0; i < family->permutation_count; ++i) {
    // The low byte of the tag is the availability mark, 0 for drawable and 255 for not. The high
    // byte belongs to something else and is left alone by the marking.
    EXPECT_EQ(family->permutations[i].tag, 0xFF00u) << i;
    EXPECT_TRUE(game_shader_family7_available(&family->permutations[i])) << i;
    // Bit 18 of the high word is bit 50 of the key. Comparing the whole shifted value also shows
    // that nothing is set above the variant.
    EXPECT_EQ(static_cast<u32>(kLedShadeRows[i].key >> 50), i) << "variant at bit 18 of the high word";
  }
  EXPECT_EQ(g_shader_family7_counts.registered - counts_.registered, 1u);
  EXPECT_EQ(g_shader_family7_counts.unavailable, counts_.unavailable);
  EXPECT_EQ(game_shader_family7_register(), nullptr) << "a filled slot loads nothing";
  EXPECT_EQ(gfx_family(kLedShadeSlot), family);
  EXPECT_EQ(g_shader_family7_counts.skipped - counts_.skipped, 1u);
  EXPECT_EQ(g_families.list_count, 1u);
}

TEST_F(ShaderFamily7, PermutationsWithoutFlag0x40AreMarkedUnavailable) {
  ShaderFamily* family = game_shader_family7_register();
  ASSERT_NE(family, nullptr);
  // Flag bytes with and without 0x40; bits next to it do not count.
  const u64 keys[6] = {0x65, 0x25, u64{1} << 50 | 0xBF, 0x40, 0x80, u64{0x40} << 32};
  const bool drawable[6] = {true, false, false, true, false, false};
  family->permutations[3].tag = 0x1200;
  EXPECT_EQ(game_shader_family7_mark(family, keys, 6), 4u);
  for (u32 i = 0; i < 6; ++i) {
    EXPECT_EQ(family->permutations[i].tag & 0xFFu, drawable[i] ? 0u : 255u) << i;
    EXPECT_EQ(game_shader_family7_available(&family->permutations[i]), drawable[i]) << i;
  }
  EXPECT_EQ(family->permutations[3].tag, 0x1200u) << "the second byte is kept";
  // Marked again with its own keys, all six are drawable again.
  std::vector<u64> own;
  for (const LedShadeRow& r : kLedShadeRows) own.push_back(r.key);
  EXPECT_EQ(game_shader_family7_mark(family, own.data(), 6), 0u);
  EXPECT_EQ(game_shader_family7_mark(nullptr, own.data(), 6), 0u);
  EXPECT_FALSE(game_shader_family7_available(nullptr));
}

TEST_F(ShaderFamily7, TheBindCallbackSelectsByMasksOnTheKeys) {
  struct Case {
    const char* what;
    std::vector<u8> list;
    PermutationFilter f;
    std::vector<u8> kept;
  };
  constexpr u64 kVariant = u64{7} << 50;
  // A permutation stays when its key under the first mask equals the second number, and goes when
  // its key under the third equals the fourth. So 0 and 1 as the last pair drop nothing, as 0
  // never equals 1, while the variant mask with 0 drops variant 0.
  const std::vector<Case> cases = {
      {"drawable", {0, 1, 2, 3, 4, 5}, {0x40, 0x40, 0, 1}, {0, 1, 2, 3, 4, 5}},
      {"not drawable", {0, 1, 2, 3, 4, 5}, {0x40, 0, 0, 1}, {}},
      {"the orbs", {5, 4, 3}, {kVariant, u64{4} << 50, 0, 1}, {4}},
      {"points (blend 1)", {0, 1, 2, 3, 4, 5}, {3, 1, 0, 1}, {0, 1, 2, 3}},
      {"all but variant 0", {0, 1, 2, 3, 4, 5}, {0, 0, kVariant, 0}, {1, 2, 3, 4, 5}},
      {"past the table", {6, 200, 2, 255}, {0, 0, 0, 1}, {2}},
  };
  for (const Case& c : cases) {
    std::vector<u8> list = c.list;
    // The callback packs the kept indices to the front of the same list and returns how many there
    // are. Indices past the six permutations are dropped and must not be used to look up a key.
    const u32 n = game_shader_family7_bind(list.data(), static_cast<u32>(list.size()), nullptr, &c.f);
    list.resize(n);
    EXPECT_EQ(list, c.kept) << c.what;
  }
}

}  // namespace
