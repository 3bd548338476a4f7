// The song-play record and its load, restart and end; the rewind charges;
// the forced run-back's checkpoint; the rumble onset list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/audio/analysis.h"
#include "engine/audio/refusals.h"
#include "engine/render/shadows.h"
#include "engine/anim/camera.h"
#include "game/play/game_module.h"
#include "game/play/opening_host.h"
#include "game/play/play_frame.h"
#include "game/play/song_screen_ops.h"
#include "game/progress/boards.h"
#include "game/screens/screen_managers.h"
#include "game/play/play_services.h"
#include "game/ship/ship_host.h"
#include "game/ship/standard_mode.h"
#include "tests/game/play/song_play_fixture.h"
#include "tools/audio/cue_writer.h"
#include "tests/game/progress/save_fixture.h"

namespace {

using zvtest::SongPlayTest;

std::vector<std::string> song_calls() { return plat::harness::calllog_entries(); }

// Index of the first entry named `name` at or after `from`; -1 when none.
i64 find_call(const std::vector<std::string>& log, const char* name, i64 from = 0) {
  for (i64 i = from; i < static_cast<i64>(log.size()); ++i) {
    if (log[static_cast<size_t>(i)] == name) return i;
  }
  return -1;
}

i64 count_calls(const std::vector<std::string>& log, const char* name) {
  return std::count(log.begin(), log.end(), std::string(name));
}

TEST(SongPlayRecord, ModifierNibblesAndParScores) {
  ModifierWord w{0x10112u, 16u};
  EXPECT_EQ(modifier_nibble(w.low, 0), 2u);
  EXPECT_EQ(modifier_nibble(w.low, 1), 1u);
  EXPECT_EQ(modifier_nibble(w.low, 4), 1u);
  EXPECT_EQ(modifier_nibble(w.high, 1), 1u);
  game_modifier_set_nibble(4, &w, true, 0xA);
  EXPECT_EQ(w.high, 0xA0010u);
  game_modifier_set_nibble(0, &w, false, 0x13);  // one nibble only
  EXPECT_EQ(w.low, 0x10113u);
  game_modifier_set_nibble(7, &w, false, 0xF);
  EXPECT_EQ(w.low, 0xF0010113u);
  EXPECT_EQ(kParScore[0][0], 378175);
  EXPECT_EQ(kParScore[9][5], 24073200);
  EXPECT_EQ(kParScore[7][3], 9396990);
}

// ---- Load ------------------------------------------------------------------------------------

class SongLoadTest : public SongPlayTest {
 protected:
  void SetUp() override {
    SongPlayTest::SetUp();
    song(2.0f);
  }
};

TEST_F(SongLoadTest, TheLoadRunsItsStepsInOrder) {
  save_test_loaded(1);
  g_save.live.audio_offset = 0.05f;
  board_records_reset();
  load(0);
  const std::vector<std::string> log = song_calls();
  // Leaderboards (4), the chart queries (10), the
  // player's start (11), the level remembered (12), the root object's time
  // (13), the envelope (14), the restart (17), the autopilot (19).
  const char* order[] = {"play_frame_stats_reset", "board_query", "board_query", "chart_has_row_two_runs", "play_markers_setup",
                         "play_hit_fx_init", "level_mode_create", "lane_grid_build", "save_remember_level",
                         "save_remember_play_kind", "level_root_remaining_time", "play_envelope_gain_apply",
                         "game_colour_sections_fill", "level_root_restart", "scene_camera_place",
                         "game_autopilot_init"};
  i64 at = 0;
  for (const char* name : order) {
    const i64 next = find_call(log, name, at);
    ASSERT_GE(next, 0) << name << " after entry " << at;
    at = next + 1;
  }
  // The restart inside the load keeps the music and restarts every player
  // twice (the wobble set is reset beside the ship).
  EXPECT_EQ(count_calls(log, "ship_reset_random_params"), 2);
  EXPECT_EQ(count_calls(log, "scene_sequence_setup"), 0);
  // The own ranks of the level's and the campaign's boards are asked for
  // in the style's category (1: no guitar).
  ASSERT_EQ(g_boards.queue.count, 2u);
  EXPECT_EQ(g_boards.queue.requests[0].kind, kBoardRequestOwn);
  EXPECT_EQ(g_boards.queue.requests[0].board, board_index(1, kLevel * 6));
  EXPECT_EQ(g_boards.queue.requests[1].board, board_index(1, kBoardCampaign));
  EXPECT_EQ(g_save.live_options.last_level[0][0], kLevel);
  EXPECT_EQ(g_save.live_options.last_play_mode, 0);
  EXPECT_NE(g_play.direction_flags & kDirLoaded, 0);
  EXPECT_NE(g_play.direction_flags & kDirWaiting, 0);
  EXPECT_EQ(g_play.players, 1u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(g_play.song_plays) % 16, 0u);
  EXPECT_EQ(g_play.song_plays->hits.back, g_play.song_plays);
  // The song: its length from the stems, position -a x steps per second.
  EXPECT_FLOAT_EQ(g_play.song_length, 2.0f);
  EXPECT_FLOAT_EQ(g_play.clock.position, -0.05f * g_play.steps_per_second);
  EXPECT_EQ(g_play.clock.song_time, 0.0f);
  EXPECT_EQ(g_play.clock.rate, 1.0f);
  EXPECT_EQ(g_play.start_tip, -1);  // the load keeps the music: no tip
  // The view flies in: the scene camera's eye offset placed away from the
  // camera, the previous frame snapped to the placed view.
  EXPECT_EQ(g_scene_camera.eye_offset.x, -50.0f);
  EXPECT_EQ(g_scene_camera.eye_offset.y, 20.0f);
  EXPECT_EQ(g_scene_camera.eye_offset.z, -30.0f);
  EXPECT_EQ(std::memcmp(&g_scene_camera.previous.view, &g_scene_camera.view, sizeof(Mat34)), 0);
  // Without a volume file the song plays without an envelope, counted.
  EXPECT_EQ(g_play.volume, nullptr);
  EXPECT_EQ(g_play.music_rate_factor, 1.0f);
  EXPECT_EQ(g_play.missing_volume_files, 1u);
  EXPECT_EQ(g_rumble.onset_count, 0u);
  // The player: full charges, health 20, par score, middle lane.
  const SongPlay* sp = g_play.song_plays;
  EXPECT_EQ(sp->charges, kRewindCharges);
  EXPECT_EQ(sp->score.maximum_health, 20);
  EXPECT_EQ(sp->score.score, kParScore[kLevel][0]);
  EXPECT_EQ(sp->score.multiplier, 1);
  EXPECT_EQ(sp->ship.target.target_lane, 1);  // 2 lanes
  EXPECT_EQ(sp->mode_flags, kModeActive);
  EXPECT_EQ(sp->fade_state, 1);
  EXPECT_EQ(sp->fade_level, 0);
}

// A standard level gets the standard mode; the ship belongs to its song
// play, waits on the middle lane with its sentinel sample, and reads the
// run through the host table song play filled.
TEST_F(SongLoadTest, TheShipAndTheStandardModeComeWithTheLoad) {
  load(0);
  SongPlay* sp = g_play.song_plays;
  ASSERT_NE(sp->level_mode, nullptr);
  EXPECT_EQ(sp->level_mode->ops, &kStandardModeOps);
  EXPECT_EQ(sp->ship.song_play, sp);
  EXPECT_EQ(sp->ship.pending_lane, -1);
  ASSERT_EQ(sp->ship.sample_count, 1);
  EXPECT_EQ(sp->ship.samples[0].t, -1e30f);
  EXPECT_EQ(sp->ship.lane_position, 1.0f);  // 2 lanes
  ASSERT_NE(g_ship_host.lane_count, nullptr);
  EXPECT_EQ(g_ship_host.lane_count(), g_play.lane_count);
  EXPECT_EQ(g_ship_host.song_position(), g_play.clock.position);
  EXPECT_EQ(g_ship_host.seconds_per_step(), g_play.seconds_per_step);
  EXPECT_EQ(g_ship_host.chart(), &g_play.chart);
  EXPECT_NE(g_ship_host.lane_input_step, nullptr);  // the lane step is linked in; no action is held here
  // A step towards the other lane moves the ship and records its path.
  sp->ship.target.target_lane = 0;
  const f32 t = g_play.clock.position + g_play.steps_per_second / 60.0f;
  sp->ship.previous_position = g_play.clock.position;
  EXPECT_LT(ship_update(&sp->ship, &g_play.chart, t, false), 1.0f);
  EXPECT_EQ(sp->ship.sample_count, 3);
}

// The ship's update reaches the player's lane step through the host table:
// while the autopilot plays, the step takes its lane and locks the plan.
TEST_F(SongLoadTest, TheShipsUpdateRunsThePlayersLaneStep) {
  load(0);
  SongPlay* sp = g_play.song_plays;
  const u8 setting = g_lane_input_setting;
  g_lane_input_setting = kPlayKindNone;
  sp->ship.target.target_lane = 1;
  sp->ship.target.plan_lock = 0;
  sp->ship.previous_position = g_play.clock.position;
  // The chart's first event target is live from the start and would choose
  // the lane itself: this step is the lane input's alone.
  EventTargetPool* targets = sp->targets;
  sp->targets = nullptr;
  ship_update(&sp->ship, &g_play.chart, g_play.clock.position + 0.1f, false);
  sp->targets = targets;
  g_lane_input_setting = setting;
  EXPECT_EQ(sp->ship.target.target_lane, static_cast<i32>(game_autopilot_lane()));
  EXPECT_EQ(sp->ship.target.plan_lock, 1);
  EXPECT_EQ(sp->ship.repeat.direction, static_cast<u8>(game_autopilot_lane()));
}

TEST_F(SongLoadTest, PlayKindsOptionsAndModifiersShapeTheRun) {
  struct Case {
    const char* name;
    i32 kind;
    u32 select;   // 1 tutorial
    u32 options;  // the extras toggles (the game's option query)
    u8 save_loaded;
    u8 mode_flags;
    u32 high;      // the modifier word's high word after the load
    f32 far_extent, near_extent;
    bool meter_off;  // the in-world HUD's extra meter
    f32 k;
  };
  const f32 root2 = 1.41421356f;
  const Case cases[] = {
      {"kind 0", 0, 0, 0, 1, kModeActive, 0, 24, 8, false, 1.0f},
      {"kind 1", 1, 0, 0, 1,
       kModeActive | kModeNoFireRewards | kModeFlag2 | kModeMeterHidden | kModeFlag4 | kModeHealthKept, 16,
       24, 8, true, 1.0f},
      {"option 1 mirrors", 0, 0, 0x2, 1, kModeActive, 0x1, 24, 8, false, 1.0f},
      // The tutorial's reset sets mode flags 1 to 5.
      {"option 1 in the tutorial", 0, 1, 0x2, 1,
       kModeActive | kModeNoFireRewards | kModeFlag2 | kModeMeterHidden | kModeFlag4 | kModeHealthKept, 0, 24, 8,
       false, 1.0f},
      {"option 8 halves the speed", 0, 0, 0x100, 1, kModeActive, 0x10000, 12, 4, false, 1.0f},
      {"option 7 speeds the game", 0, 0, 0x80, 1, kModeActive, 0, 24, 8, false, root2},
      {"options while the save loads", 0, 0, 0x182, 0, kModeActive, 0, 24, 8, false, 1.0f},
  };
  for (const Case& c : cases) {
    play_state_reset();
    save_test_clear();
    save_test_loaded(c.save_loaded);
    // Every option flag set: the opening seen (bit 7), the last level
    // finished (bit 6) and the option screens' settings are not the
    // game's options; they change nothing here.
    g_save.live.option_flags = 0xFFFF;
    g_save.live_options.extras_toggles = c.options;
    plat::harness::calllog_clear();
    load(c.kind, c.select);
    const SongPlay* sp = g_play.song_plays;
    EXPECT_EQ(sp->mode_flags, c.mode_flags) << c.name;
    EXPECT_EQ(g_play.modifiers.high, c.high) << c.name;
    EXPECT_EQ(g_play_view.far_extent, c.far_extent) << c.name;
    EXPECT_EQ(g_play_view.near_extent, c.near_extent) << c.name;
    EXPECT_EQ(g_play.time_scale, c.far_extent / 24.0f) << c.name;
    EXPECT_FLOAT_EQ(g_play.clock.k, c.k) << c.name;
    EXPECT_EQ((g_play.play_flags & kPlayTutorial) != 0, c.select == 1) << c.name;
    EXPECT_EQ(count_calls(song_calls(), "tutor_create"), c.select == 1 ? 1 : 0) << c.name;
    if (c.kind == 1) {
      EXPECT_EQ(g_play.modifiers.low, 0x10112u);
      EXPECT_EQ(modifier_nibble(g_play.modifiers.low, 0), 2u) << "free rewinding";
    }
    (void)c.meter_off;
    music_stop_stems(&g_song_music.stems);
  }
}

// The game's option query reads the extras toggles, never the option
// flags: a data home whose opening has been seen (flag bit 7) or whose
// last level is finished (flag bit 6) asks nothing of the game; the extras
// panel's bits do, and the credits' override keeps bits 0, 2, 3 and 5.
TEST_F(SongLoadTest, TheOptionQueryReadsTheExtrasTogglesNotTheOptionFlags) {
  PlayModeOverride credits{};
  struct Case {
    const char* name;
    u16 flags;
    u32 extras;
    bool credits;
    u8 loaded;
    u32 word;
  };
  const Case cases[] = {
      {"a fresh home", kSaveOptionDefaults, 0, false, 1, 0},
      {"the opening seen and level 9 finished", kSaveOptionDefaults | 0xC0u, 0, false, 1, 0},
      {"every option flag", 0xFFFF, 0, false, 1, 0},
      {"the extras toggles", 0, 0x1FF, false, 1, 0x1FF},
      {"the extras in the credits", 0xFFFF, 0x1FF, true, 1, 0x2D},
      {"while the save loads", 0xFFFF, 0x1FF, false, 0, 0},
  };
  for (const Case& c : cases) {
    save_test_clear();
    save_test_loaded(c.loaded);
    g_save.live.option_flags = c.flags;
    g_save.live_options.extras_toggles = c.extras;
    g_play.run_flags = c.credits ? kRunCredits : 0;
    g_play.override_ = c.credits ? &credits : nullptr;
    EXPECT_EQ(game_option_word(), c.word) << c.name;
    for (u32 bit = 0; bit < 9; ++bit) EXPECT_EQ(game_option_enabled(bit), (c.word >> bit & 1u) != 0) << c.name << " " << bit;
  }
  g_play.run_flags = 0;
  g_play.override_ = nullptr;
}

TEST_F(SongLoadTest, MirroredChartsAndTheHealthNibble) {
  // A chart of one fire event in lane 0 over 2 lanes mirrors to lane 1.
  static const u32 words[4] = {chart_word_encode(ChartWordFields{{0, 0}, {4, 0}, 0, 1, 0, 0}), 0, 0, 0};
  static const SongChart chart = {words, 4, 2, 1};
  ChartRecord record = *kLevelTable[kLevel]->charts[0];
  record.chart = &chart;
  save_test_loaded(1);
  g_save.live_options.extras_toggles = 0x2;
  g_play.play_kind = 0;
  play_select(0, kLevel, 0, nullptr);
  g_play.chart_record = &record;
  play_load_song();
  EXPECT_EQ(chart_word_lanes(g_play.chart.words[0], 0), 1u);
  EXPECT_EQ(g_play.song_plays->hits.count, 1u);
  EXPECT_EQ(g_play.song_plays->near_misses.capacity, 2u);

  // A challenge's rules: maximum health 7; nibble 0 of the high word set
  // mirrors whatever the options say; its alternate chart when nibble 3 is set.
  music_stop_stems(&g_song_music.stems);
  static const ChallengeRule rule{nullptr, chal_modifiers(0x1u, 0x700000u), 0, 0, 0, 0.25f, &kRatingAccuracyA, {0, 0.0f}};
  Challenge challenge{nullptr, &rule, 0, kChallengeNoLabel, kChallengeNoLabel};
  play_state_reset();
  plat::harness::calllog_clear();
  g_play.play_kind = 2;
  play_select(0, kLevel, 0, &challenge);
  EXPECT_EQ(g_play.chart_record, kLevelTable[kLevel]->charts[0]);
  play_load_song();
  EXPECT_EQ(g_play.song_plays->score.maximum_health, 7);
  EXPECT_EQ(g_play.song_plays->score.health, 7);
  EXPECT_EQ(g_play.song_plays->assist, 0.25f);
  EXPECT_NE(g_play.song_plays->mode_flags & kModeMeterHidden, 0);
  EXPECT_EQ(count_calls(song_calls(), "board_query"), 1);  // the challenge board
}

TEST_F(SongLoadTest, SelectWritesTheShadowRecordAndTheRunKinds) {
  struct Case {
    u32 level;
    u32 first;
  };
  for (const Case& c : {Case{0, 0x10210u}, Case{3, 0x10211u}, Case{6, 0x10211u}, Case{9, 0x10210u}}) {
    g_play_render.shadow_value = 5;
    play_select(0, c.level, 1, nullptr);
    EXPECT_EQ(g_play_render.shadow_words[0], c.first) << c.level;
    EXPECT_EQ(g_play_render.shadow_words[1], 1024u);
    EXPECT_EQ(g_play_render.shadow_changed, 1);
    EXPECT_EQ(g_play_render.shadow_value, 0u);
    EXPECT_EQ(g_play.level_root, kLevelTable[c.level]);
    EXPECT_FLOAT_EQ(g_play.seconds_per_step, 1.0f / kLevelTable[c.level]->charts[1]->song->steps_per_second);
  }
  play_select(2, 0, 0, nullptr);
  EXPECT_NE(g_play.run_flags & kRunCredits, 0);
  EXPECT_EQ(g_play.play_flags & kPlayTutorial, 0);
  play_select(3, 0, 0, nullptr);
  EXPECT_EQ(g_play.run_flags & kRunCredits, 0);
  EXPECT_EQ(g_play.play_kind, kPlayKindNone);
  EXPECT_FALSE(play_pause_allowed());
}

// The select's record reaches the renderer's settings whole and once: the
// start-up defaults but the flags byte (shadows on for level modes 1 and 2).
TEST_F(SongLoadTest, TheSelectsShadowWordsReachTheSettingsOnce) {
  for (const u32 level : {0u, 3u}) {
    ShadowSettings expected{};
    rend_shadow_settings_defaults(&expected);
    expected.flags = level == 3 ? 0x11 : 0x10;
    g_shadow_settings = ShadowSettings{};
    play_select(0, level, 1, nullptr);
    play_apply_shadow_settings();
    const ShadowSettings& s = g_shadow_settings;
    EXPECT_EQ(s.flags, expected.flags) << level;
    EXPECT_EQ(s.split_count, expected.split_count);
    EXPECT_EQ(s.caster_mode, expected.caster_mode);
    EXPECT_EQ(s.map_size, expected.map_size);
    const f32 got[] = {s.shadow_distance, s.caster_margin, s.split_blend, s.override_distances[0],
                       s.override_distances[1], s.override_distances[2], s.depth_bias, s.slope_bias,
                       s.further[0], s.further[1], s.further[2], s.further[3], s.further[4]};
    const f32 want[] = {expected.shadow_distance, expected.caster_margin, expected.split_blend,
                        expected.override_distances[0], expected.override_distances[1],
                        expected.override_distances[2], expected.depth_bias, expected.slope_bias,
                        expected.further[0], expected.further[1], expected.further[2], expected.further[3],
                        expected.further[4]};
    for (u32 i = 0; i < 13; ++i) EXPECT_EQ(got[i], want[i]) << level << " value " << i;
    EXPECT_EQ(g_play_render.shadow_changed, 0);
    // A second hand-off without a new select writes nothing.
    g_shadow_settings.map_size = 7;
    play_apply_shadow_settings();
    EXPECT_EQ(g_shadow_settings.map_size, 7);
  }
}

TEST_F(SongLoadTest, ARestartStartsTheMusicAgainAndAnEndStopsIt) {
  load(0);
  SongPlay* sp = player();
  sp->charges = 3;
  sp->rewind_flags = kRewindOn | kRewindBlink | kRewindChargeTaken;
  g_play.clock.rate = -0.5f;
  g_play.run_flags |= kRunBackDone | kRunCampaignZero;
  plat::harness::calllog_clear();
  play_reset_run(false);
  EXPECT_EQ(sp->charges, kRewindCharges);
  EXPECT_EQ(sp->rewind_flags, kRewindChargeTaken);
  EXPECT_EQ(g_play.clock.rate, 1.0f);
  EXPECT_EQ(g_play.run_flags, kRunCampaignZero);
  EXPECT_EQ(g_song_music.stems.direction, 1);
  EXPECT_NEAR(music_time(), 0.0f, 1e-6f);
  EXPECT_NE(g_play.direction_flags & kDirWaiting, 0);
  EXPECT_EQ(g_cues.live, 2u);  // the doubled starts leave one instance per stem
  EXPECT_EQ(count_calls(song_calls(), "tip_pick"), 1);

  play_end();
  EXPECT_EQ(g_play.direction_flags & kDirLoaded, 0);
  EXPECT_EQ(sp->mode_flags & kModeActive, 0);
  EXPECT_EQ(g_song_music.stems.handles[0], 0u);
  EXPECT_EQ(count_calls(song_calls(), "rewards_unregister"), 1);
  // An ended player is not restarted.
  plat::harness::calllog_clear();
  play_restart(sp);
  EXPECT_EQ(count_calls(song_calls(), "ship_reset"), 0);
}

TEST_F(SongLoadTest, AVolumeFileSetsTheEnvelopeAndTheRateFactor) {
  static sndw::Bytes file;
  sndw::VolumeDesc d;
  d.seconds_per_sample = 0.1f;
  d.reference = 0.1f;
  d.samples.assign(40, 0);  // 4 s for a song of 3.96 s
  for (u32 i = 10; i < 40; i += 10) d.samples[i] = 200;
  file = sndw::volume_file(d, sndw::Order::Swapped);
  g_play.volume_lookup = [](const char* name, u32* bytes) -> u8* {
    if (std::string(name) != "Song01/S01") return nullptr;
    *bytes = static_cast<u32>(file.size());
    return file.data();
  };
  song(3.96f);
  load(0);
  EXPECT_NE(g_play.volume, nullptr);
  EXPECT_EQ(audio_volume_count(g_play.volume), 40u);  // swapped to native order
  EXPECT_FLOAT_EQ(g_play.music_rate_factor, 0.99f);
  EXPECT_EQ(g_play.missing_volume_files, 0u);
  // Rises at frames 10, 20 and 30 (steps 7.21, 14.87, 22.54): the last
  // rounds too far.
  ASSERT_EQ(g_rumble.onset_count, 2u);
  EXPECT_EQ(g_rumble.onsets[0], 7);
  EXPECT_EQ(g_rumble.onsets[1], 15);
  // The envelope gain follows the envelope at the clock's song time: at a
  // rise, its level (-60 + 60 x 200/255 dB) times 10^(-12/20) over the
  // reference, 6 dB up; between rises, the floor of -17 dB, 6 dB up.
  struct Case {
    f32 seconds;
    f64 gain;
  };
  const f64 rise = std::pow(10.0, (-60.0 + 60.0 * 200.0 / 255.0) / 20.0) * (0.25118864 / 0.1) * 1.9952624;
  for (const Case& c : {Case{1.0f, rise}, Case{2.0f, rise}, Case{0.5f, 0.14125375 * 1.9952624}}) {
    g_play.clock.song_time = c.seconds;
    play_envelope_gain_apply();
    EXPECT_NEAR(g_play.envelope_gain, c.gain, 1e-4) << c.seconds;
  }
}

// The envelope's span sets the music's rate factor: one that strays from
// its song's length by more than a fiftieth (a damaged count or step, or
// another song's file) would play the song faster or slower, and is
// refused by name; the song plays at its own rate without an envelope.
TEST_F(SongLoadTest, AVolumeFileThatDoesNotSpanItsSongIsRefused) {
  static sndw::Bytes file;
  struct Case {
    f32 step;
    bool kept;
  };
  // 40 samples for the 2 s song: 0.0505 s a sample (2.02 s) is kept, 0.0515
  // s (2.06 s), 0.1 s and 0.025 s are not.
  for (const Case& c : {Case{0.0505f, true}, Case{0.0515f, false}, Case{0.1f, false}, Case{0.025f, false}}) {
    sndw::VolumeDesc d;
    d.seconds_per_sample = c.step;
    d.samples.assign(40, 100);
    file = sndw::volume_file(d);
    g_play.volume_lookup = [](const char*, u32* bytes) -> u8* {
      *bytes = static_cast<u32>(file.size());
      return file.data();
    };
    audio_refusals_reset();
    const u32 missing = g_play.missing_volume_files;
    testing::internal::CaptureStderr();
    load(0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_play.volume != nullptr, c.kept) << c.step;
    EXPECT_EQ(audio_refusals(AudioRefusalKind::AnalysisFile), c.kept ? 0u : 1u) << c.step;
    if (c.kept) {
      EXPECT_NEAR(g_play.music_rate_factor, 2.0f / 2.02f, 1e-5f);
    } else {
      EXPECT_EQ(g_play.music_rate_factor, 1.0f) << c.step;
      EXPECT_EQ(g_play.missing_volume_files, missing + 1) << c.step;
      char line[160];
      std::snprintf(line, sizeof(line),
                    "zorvane: song: refused Song01/S01.zq_volume: its 40 samples span %.3f s, the song's stems 2.000 s\n",
                    static_cast<double>(40.0f * c.step));
      EXPECT_NE(err.find(line), std::string::npos) << err;
    }
    play_end();
  }
  audio_refusals_reset();
}

TEST_F(SongLoadTest, ASongWithoutMusicKeepsTheRateFactorAtOne) {
  static sndw::Bytes file;
  sndw::VolumeDesc d;
  d.samples.assign(40, 0);
  file = sndw::volume_file(d);
  g_play.volume_lookup = [](const char*, u32* bytes) -> u8* {
    *bytes = static_cast<u32>(file.size());
    return file.data();
  };
  // Level 0 plays song 8, whose stems are not bound: no music, no length.
  load(0, 0, 0, 0);
  EXPECT_EQ(g_play.song_length, kMusicNever);
  EXPECT_NE(g_play.volume, nullptr);
  EXPECT_EQ(g_play.music_rate_factor, 1.0f);
}

// A volume file that fails its check is refused, counted and named, and
// the song plays without an envelope: its refusal never passes for a clean
// load.
TEST_F(SongLoadTest, AVolumeFileWithABadMagicIsRefusedAndCounted) {
  static sndw::Bytes file;
  sndw::VolumeDesc d;
  d.samples.assign(40, 0);
  file = sndw::volume_file(d);
  file[0] ^= 0x5A;
  g_play.volume_lookup = [](const char*, u32* bytes) -> u8* {
    *bytes = static_cast<u32>(file.size());
    return file.data();
  };
  audio_refusals_reset();
  g_audio_refusals_print = false;
  load(0);
  g_audio_refusals_print = true;
  EXPECT_EQ(g_play.volume, nullptr);
  EXPECT_EQ(audio_refusals(AudioRefusalKind::AnalysisFile), 1u);
  // Loaded again, the song's refusals are its own: counted once.
  play_end();
  g_audio_refusals_print = false;
  load(0);
  g_audio_refusals_print = true;
  EXPECT_EQ(audio_refusals(AudioRefusalKind::AnalysisFile), 1u);
  audio_refusals_reset();
}

TEST_F(SongLoadTest, CalibrationOffsetsWhileTheSaveLoadsAndWhenNotFinite) {
  struct Case {
    const char* name;
    u8 loaded;
    f32 stored;
    f32 offset;
  };
  const f32 nan = std::nanf("");
  const Case cases[] = {
      {"the save's value", 1, 0.05f, 0.05f},
      {"while the save loads", 0, 0.05f, 1.0f / 60.0f},
      {"not a number", 1, nan, 1.0f / 60.0f},
      {"infinite", 1, -INFINITY, 1.0f / 60.0f},
  };
  for (const Case& c : cases) {
    save_test_loaded(c.loaded);
    g_save.live.audio_offset = c.stored;
    g_save.live.visual_offset = c.stored;
    g_save.live.option_flags = 0x182;
    EXPECT_EQ(play_audio_offset(), c.offset) << c.name;
    EXPECT_EQ(play_visual_offset(), c.offset) << c.name;
    EXPECT_EQ(save_option_word(), c.loaded != 0 ? 0x182u : 0u) << c.name;
  }
}

// ---- Rewind ---------------------------------------------------------------------------------

// The clock run free at 1/50 s a frame, with the rewind decision, the rate
// update and the charge drain of each frame.
class RewindTest : public SongPlayTest {
 protected:
  void SetUp() override {
    SongPlayTest::SetUp();
    song(1.0f);
    load(0);
    g_play.clock.song_time = 30.0f;
  }

  void sim(bool held, u32 frames = 1) {
    SongPlay* sp = player();
    for (u32 i = 0; i < frames; ++i) {
      sp->input.rewind_held = held ? 1 : 0;
      if (!held) sp->input.rewind_latch = 0;
      SongClock& c = g_play.clock;
      c.effective_frame_time = kDt;
      c.song_time += c.rate * kDt;
      if (c.rate < 0.0f && c.song_time <= 0.9f) g_play.play_flags |= kPlayStartReached;
      play_rate_update(play_rewind_update());
      if ((sp->rewind_flags & kRewindOn) != 0) play_rewind_drain(sp);
      ++g_frame.frame_counter;
    }
  }

  // Holds rewind until `seconds` of backward time were drained.
  void hold_for(f32 seconds) {
    for (u32 i = 0; i < 2000 && player()->score.seconds_rewound < seconds - 1e-4f; ++i) sim(true);
  }
};

TEST_F(RewindTest, ChargesAreTakenEveryTwoSecondsAndAtTheEnd) {
  SongPlay* sp = player();
  hold_for(5.0f);
  EXPECT_EQ(sp->charges, kRewindCharges - 2);
  EXPECT_EQ(sp->score.rewind_count, 2);
  EXPECT_NE(sp->rewind_flags & kRewindOn, 0);
  EXPECT_EQ(sp->score.rewound, 1);
  sim(false);
  EXPECT_EQ(sp->rewind_flags & kRewindOn, 0);
  EXPECT_EQ(sp->charges, kRewindCharges - 3);
  EXPECT_EQ(sp->score.rewind_count, 3);
  EXPECT_EQ(sp->last_rewind_end, g_frame.frame_counter - 1);
}

TEST_F(RewindTest, ReleasingRightAfterATwoSecondChargeTakesNothingMore) {
  SongPlay* sp = player();
  hold_for(2.1f);
  ASSERT_EQ(sp->charges, kRewindCharges - 1);
  ASSERT_LE(sp->charge_accumulator, 0.25f);
  sim(false);
  EXPECT_EQ(sp->charges, kRewindCharges - 1);
  EXPECT_EQ(sp->last_rewind_end, 0u);
  EXPECT_EQ(sp->score.rewind_count, 1);
}

TEST_F(RewindTest, PressingAgainWithinHalfASecondGivesTheChargeBack) {
  struct Case {
    u32 gap_frames;
    u8 charges;
  };
  for (const Case& c : {Case{20, kRewindCharges}, Case{29, kRewindCharges}, Case{31, kRewindCharges - 1}}) {
    play_reset_run(true);
    g_play.clock.song_time = 30.0f;
    SongPlay* sp = player();
    hold_for(1.0f);
    sim(false);
    ASSERT_EQ(sp->charges, kRewindCharges - 1);
    sim(false, c.gap_frames - 1);
    ASSERT_LT(g_play.clock.rate, 1.0f);  // still ramping
    const f32 kept = sp->charge_accumulator;
    sim(true);
    EXPECT_EQ(sp->charges, c.charges) << c.gap_frames;
    if (c.charges == kRewindCharges) {
      EXPECT_GE(sp->charge_accumulator, kept);  // kept, not restarted
    } else {
      EXPECT_LT(sp->charge_accumulator, 0.1f);
    }
  }
}

TEST_F(RewindTest, TheStartOfTheSongAndTheSettings) {
  SongPlay* sp = player();
  // No rewind in the first 0.5 s of song time.
  g_play.clock.song_time = 0.45f;
  sim(true);
  EXPECT_EQ(sp->rewind_flags & kRewindOn, 0);
  sim(false);
  g_play.clock.song_time = 0.52f;
  sim(true);
  EXPECT_NE(sp->rewind_flags & kRewindOn, 0);
  sim(false);
  // Running backwards from 2 s, the rewind is cut at 0.9 s.
  play_reset_run(true);
  g_play.clock.song_time = 2.0f;
  hold_for(0.5f);
  for (u32 i = 0; i < 200 && (sp->rewind_flags & kRewindOn) != 0; ++i) sim(true);
  EXPECT_EQ(sp->rewind_flags & kRewindOn, 0);
  EXPECT_EQ(g_play.play_flags & kPlayRewindActive, 0);
  EXPECT_LE(g_play.clock.song_time, 0.9f);
  EXPECT_GT(g_play.clock.song_time, 0.85f);

  struct Case {
    u32 setting;
    bool rewinds;
    u8 charges_after;
  };
  for (const Case& c : {Case{1, false, kRewindCharges}, Case{2, true, kRewindCharges}, Case{0, true, 7}}) {
    game_modifier_set_nibble(0, &g_play.modifiers, false, c.setting);
    play_reset_run(true);
    g_play.clock.song_time = 30.0f;
    EXPECT_EQ(play_rewind_available(sp), c.rewinds) << c.setting;
    hold_for(5.0f);
    sim(true);
    EXPECT_EQ((sp->rewind_flags & kRewindOn) != 0, c.rewinds) << c.setting;
    sim(false);
    EXPECT_EQ(sp->charges, c.charges_after) << c.setting;
  }
}

TEST_F(RewindTest, TheMeterBlinksFasterAsTheNextChargeNears) {
  SongPlay* sp = player();
  g_play.clock.rate = -1.0f;
  sp->rewind_flags = kRewindOn;
  struct Case {
    f32 accumulator;
    f32 period;
  };
  for (const Case& c : {Case{0.0f, 0.5f}, Case{1.0f, 0.275f}, Case{1.9f, 0.0725f}}) {
    sp->charge_accumulator = c.accumulator;
    sp->blink_timer = 0.0f;
    sp->rewind_flags = kRewindOn;
    g_play.clock.effective_frame_time = 0.0f;
    g_play.clock.rate = 0.0f;
    // Just below the period nothing toggles; just above it the phase
    // toggles and the period is taken off the timer.
    g_play.clock.effective_frame_time = c.period - 1e-4f;
    play_rewind_drain(sp);
    EXPECT_EQ(sp->rewind_flags & kRewindBlink, 0) << c.accumulator;
    g_play.clock.effective_frame_time = 2e-4f;
    play_rewind_drain(sp);
    EXPECT_NE(sp->rewind_flags & kRewindBlink, 0) << c.accumulator;
    EXPECT_NEAR(sp->blink_timer, 1e-4f, 1e-5f) << c.accumulator;
  }
  // The meter: a tenth per charge, one less while blinking, 0 while locked.
  sp->charges = 6;
  sp->rewind_flags = kRewindBlink;
  EXPECT_FLOAT_EQ(play_rewind_meter(sp), 0.5f);
  sp->rewind_flags = 0;
  EXPECT_FLOAT_EQ(play_rewind_meter(sp), 0.6f);
  sp->rewind_flags = kRewindLocked;
  EXPECT_EQ(play_rewind_meter(sp), 0.0f);
  EXPECT_FALSE(play_rewind_available(sp));
  g_play.outcome = 1;  // a run lost to health may still be rewound
  EXPECT_TRUE(play_rewind_available(sp));
  EXPECT_FALSE(play_rewind_available_now(sp));
  sp->input.rewind_held = 1;
  EXPECT_TRUE(play_rewind_available_now(sp));
  sp->charges = 0;
  EXPECT_FALSE(play_rewind_available_now(sp));
}

TEST_F(RewindTest, TheRateRampsAndReturnsExactlyToZero) {
  // A full swing from +1 to -1 takes 1 s of ramp steps.
  g_play.clock.ramp_value = 1.0f;
  for (u32 i = 0; i < 49; ++i) play_rate_ramp_step(kDt, true);
  EXPECT_GT(g_play.clock.ramp_value, -1.0f);
  EXPECT_EQ(play_rate_ramp_step(kDt, true), -1.0f);
  EXPECT_EQ(play_rate_ramp_step(kDt, true), -1.0f);
  // Returning to zero lands exactly on 0, from either side, and stays there.
  for (f32 from : {0.03f, -0.03f}) {
    g_play.clock.rate = from;
    g_play.clock.ramp_value = from;
    g_play.clock.effective_frame_time = kDt;
    g_play.direction_flags |= kDirReturnToZero;
    play_rate_update(false);
    EXPECT_EQ(g_play.clock.rate, 0.0f) << from;
    EXPECT_EQ(g_play.clock.ramp_value, 0.0f) << from;
    EXPECT_EQ(g_play.direction_flags & kDirReturnToZero, 0);
    EXPECT_NE(g_play.play_flags & kPlayRateLow, 0);
    EXPECT_EQ(g_cues.paused_groups & 0x05, 0x05);
  }
  // Asked again with time already stopped, it holds at 0 frame after frame
  // (the ramp does not step forward from 0 and let the song creep on).
  for (u32 i = 0; i < 3; ++i) {
    g_play.direction_flags |= kDirReturnToZero;
    play_rate_update(false);
    EXPECT_EQ(g_play.clock.rate, 0.0f) << i;
    EXPECT_EQ(g_play.clock.ramp_value, 0.0f) << i;
    EXPECT_EQ(g_play.direction_flags & kDirReturnToZero, 0) << i;
  }
  // Rewind held still turns time back from there.
  g_play.direction_flags |= kDirReturnToZero;
  play_rate_update(true);
  EXPECT_LT(g_play.clock.rate, 0.0f);
  g_play.clock.rate = 0.0f;
  g_play.clock.ramp_value = 0.0f;
  play_set_rate(0.0f);
  // The screens' ramp step replaces the frame time when positive.
  g_play.clock.ramp_step = 0.25f;
  play_rate_update(false);
  EXPECT_EQ(g_play.clock.rate, 0.5f);
  EXPECT_EQ(g_play.play_flags & kPlayRateLow, 0);
  EXPECT_EQ(g_cues.paused_groups & 0x05, 0);
  // The music groups play at k x |rate| x the song's rate factor.
  g_play.clock.k = 1.5f;
  g_play.music_rate_factor = 0.8f;
  play_set_rate(-0.5f);
  EXPECT_FLOAT_EQ(g_cues.groups[0].rate, 0.6f);
  EXPECT_FLOAT_EQ(g_cues.groups[2].rate, 0.6f);
  EXPECT_EQ(g_cues.groups[1].rate, 1.0f);
}

TEST_F(RewindTest, CrossingZeroBackwardsResetsCombosAndForwardsSetsTheResumeBits) {
  SongPlay* sp = player();
  sp->score.combo = 12;
  sp->score.multiplier = 4;
  sp->score.multiplier_base = 5;
  g_play.player_marks = 0;
  g_play.clock.rate = 0.02f;
  g_play.clock.ramp_value = 0.02f;
  g_play.clock.effective_frame_time = kDt;
  play_rate_update(true);
  EXPECT_LT(g_play.clock.rate, 0.0f);
  EXPECT_EQ(sp->score.combo, 0);
  EXPECT_EQ(sp->score.multiplier, 1);
  EXPECT_EQ(sp->score.multiplier_base, 0);
  EXPECT_EQ(g_song_music.stems.direction, 0);
  EXPECT_EQ(g_play.player_marks, 0);
  play_rate_update(false);
  EXPECT_GE(g_play.clock.rate, 0.0f);
  EXPECT_EQ(g_play.player_marks & 0x06, 0x06);
  EXPECT_EQ(g_song_music.stems.direction, 1);
}

// ---- Forced run-back -------------------------------------------------------------------------

TEST_F(SongLoadTest, TheRunBackSavesAndRestoresTheCheckpoint) {
  load(0);
  SongPlay* sp = player();
  const f32 sps = g_play.steps_per_second;
  struct Case {
    bool limit;
    f32 position;
    f32 checkpoint;
  };
  for (const Case& c : {Case{false, 5.0f, 2.0f - 0.01f}, Case{true, 5.0f, 5.0f / sps}, Case{true, 30.0f, 1.99f}}) {
    play_reset_run(true);
    g_play.run_flags &= static_cast<u8>(~kRunBackDone);
    play_set_time(c.position);
    play_timeline_clear(&sp->timeline);
    for (u32 i = 0; i < 4; ++i) play_timeline_play_cue_now(&sp->timeline, nullptr, kHitCue, 1.0f, 255);
    sp->hit_fx.count = 3;
    sp->ship.sample_count = 1;
    ship_path_append(&sp->ship, PathSample{1, 2, 3, 4});
    sp->ship.lane_position = 0.75f;
    sp->ship.lane_velocity = 2.0f;
    ASSERT_GT(sp->hits.count, 1u);
    ASSERT_GT(sp->rings.count, 0u);
    play_hits_reset(&sp->hits);
    sp->hits.entries[0].scored.row = 5;
    sp->rings.pool_counts[0] = 2;
    sp->rings.entries[0].state = kRingDone;
    sp->bad_shots.count = 11;
    sp->marker_count = 5;
    g_play.special.count = 2;
    plat::harness::calllog_clear();
    play_run_back_start(c.limit);
    EXPECT_FLOAT_EQ(g_play.clock.checkpoint_time, c.checkpoint) << c.limit << c.position;
    EXPECT_FLOAT_EQ(g_play.clock.song_time, c.checkpoint);
    EXPECT_FLOAT_EQ(g_play.clock.position, c.checkpoint * sps);
    EXPECT_EQ(g_play.clock.rate, -1.0f);
    EXPECT_EQ(g_play.play_flags & (kPlayRewindActive | kPlayRunBack), kPlayRewindActive | kPlayRunBack);
    EXPECT_EQ(g_song_music.stems.direction, 0);
    EXPECT_NE(g_play.direction_flags & kDirWaiting, 0);
    // The level mode parks its pending items only with the limit.
    EXPECT_EQ(count_calls(song_calls(), "stdmode_items_park_pending"), c.limit ? 1 : 0);
    EXPECT_EQ(count_calls(song_calls(), "stdmode_targets_save"), 1);
    // The ship's checkpoint sample lies one step after the play's start.
    ASSERT_EQ(sp->ship.saved_sample_count, 3);
    EXPECT_FLOAT_EQ(sp->ship.samples[2].t, c.checkpoint * sps + 1.0f);
    EXPECT_EQ(sp->ship.samples[2].position, 0.75f);
    EXPECT_EQ(sp->ship.samples[2].velocity, 2.0f);
    // Time runs back and the records move on.
    play_timeline_play_cue_now(&sp->timeline, nullptr, kHitCue, 1.0f, 255);
    sp->hit_fx.count = 0;
    sp->ship.sample_count = 1;
    sp->ship.lane_position = 0.0f;
    sp->ship.lane_velocity = 0.0f;
    sp->rings.pool_counts[0] = 0;
    sp->rings.entries[0].state = kRingIdle;
    sp->bad_shots.count = 0;
    sp->marker_count = 0;
    g_play.special.count = 0;
    g_play.play_flags |= kPlayStartReached;
    play_set_time(-0.1f);
    play_run_back_restore();
    EXPECT_NE(g_play.run_flags & kRunBackDone, 0);
    EXPECT_EQ(g_play.play_flags & kPlayStartReached, 0);
    EXPECT_FLOAT_EQ(g_play.clock.position, (c.checkpoint + 0.02f) * sps);
    EXPECT_FLOAT_EQ(g_play.clock.song_time, c.checkpoint);
    EXPECT_EQ(sp->timeline.live.count, 4u);
    EXPECT_EQ(sp->hit_fx.count, 3u);
    EXPECT_EQ(sp->ship.sample_count, 3);
    EXPECT_EQ(sp->ship.lane_position, 0.75f);
    EXPECT_EQ(sp->ship.lane_velocity, 2.0f);
    // The hit list takes its states from the rows; only the limit marks
    // the entries not scored yet as misses.
    EXPECT_EQ(sp->hits.entries[0].state, kHitHit);
    EXPECT_EQ(sp->hits.entries[1].state, c.limit ? kHitMissed : kHitPending);
    EXPECT_EQ(sp->rings.pool_counts[0], 2u);
    EXPECT_EQ(sp->rings.entries[0].state, kRingDone);
    EXPECT_EQ(sp->bad_shots.count, 11u);
    EXPECT_EQ(sp->marker_count, 5u);
    EXPECT_EQ(g_play.special.count, 2u);
  }
}

TEST_F(SongLoadTest, TheRunBackEndsWhenTheStemsStopAndTheClockGoesOn) {
  load(0);
  until_playing();
  for (u32 f = 0; f < 40; ++f) play_frame(false);
  play_run_back_start(false);
  until_playing();
  play_frame(false);
  EXPECT_EQ(restores_, 0u);
  // A stem reaches its end: the next frame restores the checkpoint.
  CueInstance* stem = cue_instance(g_song_music.stems.handles[1]);
  stem->position = stem->length;
  play_frame(false);
  EXPECT_EQ(restores_, 1u);
  // The restore placed the position without the audio offset: the next
  // advance moves it by a x steps per second on top of the music's step.
  until_playing();
  const f32 sps = g_play.steps_per_second;
  const f32 before = g_play.clock.position;
  const f32 t = g_play.clock.song_time;
  play_frame(false);
  EXPECT_NEAR(g_play.clock.position - before, (g_play.clock.song_time - t - 0.02f - 1.0f / 60.0f) * sps, 1e-3f);
  for (u32 f = 0; f < 20; ++f) play_frame(false);
  EXPECT_LT(g_play.clock.song_time, t);
  EXPECT_NEAR(music_time() - g_play.clock.song_time, -2 * kDt, 0.005f);
}

// ---- Rumble onsets ---------------------------------------------------------------------------

TEST(RumbleOnsets, RisesGapsRoundingAndTheFallingWait) {
  // At 10 frames a second the rises are floor(4 x 255.9 / 10) = 102 (at
  // level 102 or more) and floor(9 x 255.9 / 10) = 230; at 30 frames a
  // second 34 and 76. Frame i falls on step s = sps x (i - 0.6) / fps.
  struct Case {
    const char* name;
    f32 fps;
    std::vector<u8> samples;
    f32 sps;
    u32 level;
    std::vector<u16> onsets;
  };
  auto flat = [](u32 n, u8 v) { return std::vector<u8>(n, v); };
  auto with = [](std::vector<u8> v, std::initializer_list<std::pair<u32, u8>> at) {
    for (auto [i, b] : at) v[i] = b;
    return v;
  };
  const Case cases[] = {
      {"a rise of 102 while loud", 10, with(flat(12, 100), {{5, 202}}), 5.0f, 1, {2}},
      {"a rise of 101 while loud is none", 10, with(flat(12, 100), {{5, 201}}), 5.0f, 1, {}},
      {"a rise of 102 below level 102 is none", 10, with(flat(12, 0), {{5, 101}}), 5.0f, 1, {}},
      {"a rise of 76 below level 102", 30, with(flat(12, 0), {{5, 76}}), 15.0f, 1, {2}},
      {"a rise of 75 below level 102 is none", 30, with(flat(12, 0), {{5, 75}}), 15.0f, 1, {}},
      {"e = 0.34 is kept", 10, with(flat(12, 100), {{5, 229}}), 2.34f / 0.44f, 1, {2}},
      {"e = 0.36 is dropped", 10, with(flat(12, 100), {{5, 229}}), 2.36f / 0.44f, 1, {}},
      {"e = 0.36 at level 230 is kept", 10, with(flat(12, 100), {{5, 230}}), 2.36f / 0.44f, 1, {2}},
      {"e = -0.36 at level 250 is dropped", 10, with(flat(12, 0), {{5, 250}}), 6.0f, 1, {}},
      {"level 0 keeps onsets 2 steps apart", 10, with(flat(20, 0), {{2, 250}, {4, 250}, {6, 250}}), 5.0f, 0, {1, 3}},
      {"other levels 1 step apart", 10, with(flat(20, 0), {{2, 250}, {4, 250}, {6, 250}}), 5.0f, 1, {1, 2, 3}},
      {"onsets wait for a fall of 76", 30, {110, 144, 144, 68, 144, 144, 0, 76, 76, 0, 75}, 15.0f, 1, {0, 2, 3}},
      {"a fall of 75 is not enough", 30, {110, 144, 144, 69, 144, 144}, 15.0f, 1, {0}},
  };
  for (const Case& c : cases) {
    sndw::VolumeDesc d;
    d.seconds_per_sample = 1.0f / c.fps;
    d.samples = c.samples;
    sndw::Bytes file = sndw::volume_file(d);
    ASSERT_TRUE(audio_volume_open(file.data(), static_cast<u32>(file.size())));
    u16 out[16];
    const u32 n = play_rumble_build_onsets(file.data(), c.sps, c.level, out, 16);
    EXPECT_EQ(std::vector<u16>(out, out + n), c.onsets) << c.name;
  }
  EXPECT_EQ(play_rumble_build_onsets(nullptr, 5.0f, 0, nullptr, 0), 0u);
}

// The song screen's load of a song whose stems cannot play: it says why,
// and nothing of the run starts, is evaluated, unlocked or saved.
class UnplayableSongTest : public SongPlayTest {};

TEST_F(UnplayableSongTest, TheLoadRefusesStemsThatCannotPlayAndSaysWhy) {
  struct Case {
    const char* name;
    bool bind_refused;  // rows bound to cues whose sound record was refused
    const char* reason;
  };
  const Case cases[] = {
      {"no stems bound", false, "its music is not in the archive"},
      {"stems of refused sounds", true, "a sound record was refused"},
  };
  play_song_screen_install();
  const SongScreenOps* ops = screen_managers_ops();
  ASSERT_NE(ops, nullptr);
  for (const Case& c : cases) {
    for (u32 r = 0; r < kCueBindingRows; ++r) g_cues.bindings[r].cue = -1;
    if (c.bind_refused) {
      // A refused sound leaves the definition's variation naming no record.
      for (u32 row : {kMainRow, kOtherRow}) g_cues.bindings[row] = CueBinding{cue(sndw::cue_single(kNoSound)), params(2), {0, 0}};
    }
    plat::harness::calllog_clear();
    ASSERT_TRUE(ops->select(0, kLevel, 0, -1, 0)) << c.name;
    EXPECT_FALSE(ops->load(0)) << c.name;
    ASSERT_NE(ops->cannot_play(), nullptr) << c.name;
    EXPECT_NE(std::string(ops->cannot_play()).find(c.reason), std::string::npos) << c.name << ": " << ops->cannot_play();
    EXPECT_EQ(g_play.direction_flags & kDirLoaded, 0) << c.name;
    EXPECT_NE(play_outcome_test(), 2) << c.name;
    const std::vector<std::string> log = song_calls();
    for (const char* call : {"save_unlock_level", "save_write_request"}) {
      EXPECT_EQ(count_calls(log, call), 0) << c.name << ": " << call;
    }
  }
  screen_managers_install(nullptr);
}

// The song load plays the opening before campaign level 0 for the runs the
// menus start (a normal run, the introduction); the headless song list
// starts its levels directly, but for its "opening" entry.
TEST_F(UnplayableSongTest, MenuRunsAskForTheOpeningAndListedRunsStartDirectly) {
  struct Case {
    u32 kind;
    u8 direct;
    u8 wanted;
  };
  const Case cases[] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 0}, {1, 1, 0}, {kOpeningRunKind, 1, 1}, {kOpeningRunKind, 0, 1}};
  play_song_screen_install();
  const SongScreenOps* ops = screen_managers_ops();
  ASSERT_NE(ops, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", direct " << int{c.direct});
    g_song_run.direct_start = c.direct;
    g_opening_play.wanted = static_cast<u8>(1 - c.wanted);
    ASSERT_TRUE(ops->select(c.kind, 0, 0, -1, 0));
    EXPECT_EQ(g_opening_play.wanted, c.wanted);
  }
  g_song_run.direct_start = 0;
  g_opening_play.wanted = 0;
  screen_managers_install(nullptr);
}

}  // namespace
