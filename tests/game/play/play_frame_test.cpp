// The song-play frame over the audio stand-in: the order of the frame's and
// the step's calls, the paused frame, the restart early-out, the override's
// flags, the outcome test, the step's own state (HUD fade, lock counter,
// fire gating, the last hit and the furthest position, the rewind meter)
// and the draw (order, run-back fade, beat lights, step ticks).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/batches/batch_lights.h"
#include "engine/core/math/colour.h"
#include "game/play/game_module.h"
#include "game/play/play_frame.h"
#include "game/play/play_frame_parts.h"
#include "game/play/song_screen_ops.h"
#include "engine/input/input.h"
#include "game/screens/hud_panels.h"
#include "game/screens/screen_managers.h"
#include "game/screens/play_screens.h"
#include "platform/common/calllog.h"
#include "tests/game/play/song_play_fixture.h"
#include "tests/game/progress/save_fixture.h"

namespace {

using zvtest::SongPlayTest;

std::vector<std::string> frame_calls() { return plat::harness::calllog_entries(); }

// The log's entries that are named in `names`, in log order.
std::vector<std::string> only(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& c : frame_calls()) {
    if (std::find(names.begin(), names.end(), c) != names.end()) out.push_back(c);
  }
  return out;
}

i64 count_calls(const char* name) {
  const std::vector<std::string> log = frame_calls();
  return std::count(log.begin(), log.end(), std::string(name));
}

// Leaves and level-mode operations that record themselves, so that the
// frame's order is seen whatever the real leaves do.
f32 g_trigger_start = 0.0f;
void rec_begin_play() { plat::calllog_record("leaf.begin_play"); }
void rec_tint(f32) { plat::calllog_record("leaf.screen_tint"); }
void rec_hud(SongPlay*) { plat::calllog_record("leaf.hud_upkeep"); }
void rec_trigger(f32 s) {
  g_trigger_start = s;
  plat::calllog_record("leaf.special_trigger");
}
void rec_track(bool) { plat::calllog_record("leaf.special_track"); }
void rec_tilt(SongPlay*) { plat::calllog_record("leaf.tilt_update"); }
void rec_rumble() { plat::calllog_record("leaf.rumble_drive"); }
void rec_special_draw() { plat::calllog_record("leaf.special_draw"); }
const PlayFrameLeaves kRecordingLeaves = {rec_begin_play, rec_tint, rec_hud,    rec_trigger,
                                          rec_track,      rec_tilt, rec_rumble, rec_special_draw};

f32 g_advanced_to = -1.0f;
bool g_update_back = false;
i32 g_event_lane = -1;
void lm_update(LevelMode*, const ChartRecord*, f32, f32, i32, u8 back) {
  g_update_back = back != 0;
  plat::calllog_record("mode.update");
}
i32 lm_advance(LevelMode*, f32 x) {
  g_advanced_to = x;
  plat::calllog_record("mode.advance");
  return 0;
}
void lm_draw(LevelMode*, const PlayView*, const ChartRecord*) { plat::calllog_record("mode.draw"); }
i32 lm_event_at(LevelMode*, f32 x) { return x == -3.0f ? g_event_lane : -1; }
void lm_flush(LevelMode*) { plat::calllog_record("mode.flush"); }
void lm_nothing(LevelMode*) {}
TimedItemPool* lm_items(LevelMode*) { return nullptr; }
void lm_seek(LevelMode*, f32) {}
void lm_save(LevelMode*, u8) {}
void lm_begin(LevelMode*, SongPlay*, const ChartRecord*) {}
const LevelModeOps kRecordingMode = {lm_begin, lm_nothing, lm_update,  lm_advance, lm_draw, lm_nothing,
                                     lm_event_at, lm_flush, lm_items,   lm_seek,    lm_save, lm_nothing};

// An override whose answers the test sets.
struct TestOverride {
  PlayModeOverride base;
  bool active;
  u32 flags;
  i32 outcome;
};
TestOverride* as_test(PlayModeOverride* o) { return reinterpret_cast<TestOverride*>(o); }
void ov_frame(PlayModeOverride*) { plat::calllog_record("override.frame"); }
void ov_draw(PlayModeOverride*) { plat::calllog_record("override.draw"); }
bool ov_active(PlayModeOverride* o) { return as_test(o)->active; }
u32 ov_flags(PlayModeOverride* o) { return as_test(o)->flags; }
i32 ov_outcome(PlayModeOverride* o) { return as_test(o)->outcome; }
const PlayOverrideOps kOverrideOps = {ov_frame, nullptr, ov_draw,  nullptr,  ov_active,
                                      nullptr,  nullptr, nullptr,  ov_flags, ov_outcome};

class PlayFrameTest : public SongPlayTest {
 protected:
  void SetUp() override {
    SongPlayTest::SetUp();
    song(4.0f);
    load(0);
    g_play_frame_leaves = kRecordingLeaves;
    saved_mode_ = player()->level_mode;
    mode_ = LevelMode{&kRecordingMode};
    player()->level_mode = &mode_;
    batch_lights_clear();
    g_game_app_flags = 0;
    g_game_paused = 0;
    g_hud_mode = 0;
  }

  void TearDown() override {
    player()->level_mode = saved_mode_;
    g_play_frame_leaves = kPlayFrameLeaves;
    g_game_app_flags = 0;
    g_hud_mode = 0;
    save_test_clear();
    SongPlayTest::TearDown();
  }

  // One frame of song play, then the audio frame on the virtual clock.
  void update(u32 frames = 1) {
    for (u32 i = 0; i < frames; ++i) {
      play_frame_update();
      frame();
      ++g_frame.frame_counter;
    }
  }

  // Frames until the music plays (at most 20).
  void until_music() {
    for (u32 i = 0; i < 20 && (g_play.direction_flags & kDirWaiting) != 0; ++i) update();
    ASSERT_EQ(g_play.direction_flags & kDirWaiting, 0);
  }

  void install_override(bool active, u32 flags, i32 outcome = 0) {
    override_ = TestOverride{{&kOverrideOps}, active, flags, outcome};
    g_play.override_ = &override_.base;
  }

  LevelMode mode_{};
  LevelMode* saved_mode_ = nullptr;
  TestOverride override_{};
};

const std::vector<std::string> kFrameNames = {
    "play_view_refresh",   "play_controller_check",    "play_frame_time_stats", "override.frame",
    "play_envelope_gain_apply", "play_volume_settings_apply", "game_colour_sections_apply", "leaf.special_trigger",
    "leaf.special_track",  "leaf.tilt_update",         "ship_wobble_step",      "play_timeline_update",
    "ship_step",           "rewards_update",           "mode.advance",          "mode.update",
    "play_hits_update",    "play_rings_update",        "beat_objects_update",   "ship_flights_update",
    "play_hit_fx_replay",  "play_popups_update",       "play_beam_update",      "play_message_queue_update",
    "leaf.hud_upkeep",     "level_root_frame",         "leaf.rumble_drive",     "mode.flush"};

TEST_F(PlayFrameTest, AFrameRunsTheClockThenEachStepInItsOrder) {
  until_music();
  plat::harness::calllog_clear();
  const f32 before = g_play.clock.position;
  update();
  const std::vector<std::string> expected = {
      "play_view_refresh",  "play_controller_check", "play_frame_time_stats", "play_envelope_gain_apply",
      "play_volume_settings_apply", "game_colour_sections_apply", "leaf.special_trigger", "leaf.special_track",
      "leaf.tilt_update",   "ship_wobble_step",      "play_timeline_update",  "ship_step",
      "rewards_update",     "mode.advance",          "mode.update",           "play_hits_update",
      "play_rings_update",  "beat_objects_update",   "ship_flights_update",   "play_hit_fx_replay",
      "play_popups_update", "play_beam_update",      "play_message_queue_update", "leaf.hud_upkeep",
      "level_root_frame",   "leaf.rumble_drive"};
  EXPECT_EQ(only(kFrameNames), expected);
  EXPECT_GT(g_play.clock.position, before);
  EXPECT_EQ(g_trigger_start, before);  // the trigger sees the frame's start
  EXPECT_EQ(g_play.clock.last_position, before);  // and so does every reader of the clock's last position
  EXPECT_EQ(g_advanced_to, g_play.clock.position);
  EXPECT_FALSE(g_update_back);
  EXPECT_EQ(g_play.outcome, 0);
}

TEST_F(PlayFrameTest, APausedFrameKeepsTheHudAndMovesNothing) {
  until_music();
  update(2);
  g_play.run_flags |= kRunPauseRequest;
  plat::harness::calllog_clear();
  const f32 position = g_play.clock.position;
  update(3);
  EXPECT_NE(g_play.play_flags & kPlayPaused, 0);
  EXPECT_EQ(g_play.run_flags & kRunPauseRequest, 0);
  EXPECT_EQ(g_cues.paused_groups & 0x05, 0x05);
  EXPECT_EQ(g_play_render.pause_bytes[0], 0);
  EXPECT_EQ(g_play_render.pause_bytes[1], 0);
  EXPECT_EQ(g_play.clock.position, position);
  EXPECT_NEAR(g_play_frame.pause_time, 3.0f / 60.0f, 1e-6f);  // the request frame is paused already
  EXPECT_EQ(count_calls("leaf.screen_tint"), 1);
  EXPECT_EQ(count_calls("leaf.hud_upkeep"), 3);
  EXPECT_EQ(count_calls("level_root_pause_frame"), 3);
  EXPECT_EQ(count_calls("game_colour_sections_apply"), 1);  // once per pause
  for (const char* name : {"ship_step", "play_hits_update", "leaf.special_trigger", "leaf.rumble_drive", "mode.update"}) {
    EXPECT_EQ(count_calls(name), 0) << name;
  }
  // Resuming begins play again and the players step at once.
  g_play.play_flags &= static_cast<u8>(~kPlayPaused);
  g_play.run_flags |= kRunResumeRequest;
  plat::harness::calllog_clear();
  update();
  EXPECT_EQ(only({"leaf.begin_play", "ship_step"}), (std::vector<std::string>{"leaf.begin_play", "ship_step"}));
  EXPECT_EQ(g_play.run_flags & kRunResumeRequest, 0);
}

// The controlling player's pad gone: the status line asks for it back
// (the guitar's own row for a guitar player) while it stays gone, once,
// and goes when the pad returns.
TEST_F(PlayFrameTest, ALostPadShowsItsStatusLineUntilItReturns) {
  const PlayerDevices kept_player = g_input_players[0];
  const PadSlot kept_pad = g_pad_slots[0];
  g_input_players[0] = PlayerDevices{1, 1, {0, 8, 8, 8, 8, 8, 8, 8, 8}};
  MessageSlot* m = message_slot(kPadPromptLayer, kPadPromptSlot);
  ASSERT_NE(m, nullptr);
  struct Row {
    u8 guitar;
    u32 row;
  };
  for (const Row r : {Row{0, kRowPadLost}, Row{1, kRowGuitarLost}}) {
    g_play.controllers[0].guitar_device = r.guitar;
    g_play.run_flags = 0;
    m->pending.kind = kMessageNothing;
    const u32 prompts = g_play_frame.pad_prompts;
    g_pad_slots[0].connected = 1;
    play_controller_check();
    EXPECT_EQ(m->pending.kind, kMessageNothing) << "a connected pad asks nothing";
    g_pad_slots[0].connected = 0;
    play_controller_check();
    EXPECT_EQ(m->pending.kind, kMessageStatus);
    EXPECT_EQ(m->pending.value.kind, 2);
    EXPECT_EQ(m->pending.value.body.row, r.row);
    EXPECT_NE(g_play.run_flags & kRunPromptPad, 0);
    play_controller_check();
    EXPECT_EQ(g_play_frame.pad_prompts, prompts + 1) << "shown once while it stays gone";
    g_pad_slots[0].connected = 1;
    play_controller_check();
    EXPECT_EQ(m->pending.kind, kMessageWithdraw);
    EXPECT_EQ(g_play.run_flags & kRunPromptPad, 0);
  }
  g_input_players[0] = kept_player;
  g_pad_slots[0] = kept_pad;
  g_play.controllers[0].guitar_device = 0;
  m->pending.kind = kMessageNothing;
}

TEST_F(PlayFrameTest, ARequestedRestartEndsTheFrameBeforeTheClock) {
  until_music();
  g_game_app_flags = 1;
  plat::harness::calllog_clear();
  const f32 position = g_play.clock.position;
  play_frame_update();
  EXPECT_EQ(only(kFrameNames), (std::vector<std::string>{"play_view_refresh"}));
  EXPECT_EQ(g_play.clock.position, position);
}

TEST_F(PlayFrameTest, AnOverrideWithFlagBitZeroStopsThePlayersButNotTheClock) {
  until_music();
  struct Case {
    const char* name;
    bool active;
    u32 flags;
    bool players;
  };
  const Case cases[] = {
      {"active, bit 0", true, 1, false},
      {"active, bit 1 only", true, 2, true},
      {"inactive, bit 0", false, 1, true},
  };
  for (const Case& c : cases) {
    install_override(c.active, c.flags);
    plat::harness::calllog_clear();
    const f32 position = g_play.clock.position;
    update();
    play_draw();
    EXPECT_EQ(count_calls("override.frame"), 1) << c.name;
    EXPECT_GT(g_play.clock.position, position) << c.name;
    EXPECT_EQ(count_calls("ship_step"), c.players ? 1 : 0) << c.name;
    EXPECT_EQ(count_calls("leaf.special_track"), c.players ? 1 : 0) << c.name;
    EXPECT_EQ(count_calls("ship_draw"), c.players ? 1 : 0) << c.name;
    EXPECT_EQ(count_calls("override.draw"), c.active ? 1 : 0) << c.name;
  }
}

TEST_F(PlayFrameTest, TheOutcomeTest) {
  until_music();
  struct Case {
    const char* name;
    u8 health;
    u8 play_flags;
    f32 rate;
    i32 override_outcome;  // -1 no override
    i32 outcome;
  };
  const Case cases[] = {
      {"playing", 3, 0, 1.0f, -1, 0},
      {"no health left", 0, 0, 1.0f, -1, 1},
      {"no health left while rewinding", 0, kPlayRewindActive, -1.0f, -1, 0},
      {"the override's answer", 0, 0, 1.0f, 2, 2},
  };
  SongPlay* sp = player();
  for (const Case& c : cases) {
    sp->score.health = c.health;
    g_play.play_flags = c.play_flags;
    g_play.clock.rate = c.rate;
    if (c.override_outcome >= 0) {
      install_override(true, 0, c.override_outcome);
      g_play_frame.override_active = 1;
    } else {
      g_play.override_ = nullptr;
      g_play_frame.override_active = 0;
    }
    EXPECT_EQ(play_outcome_test(), c.outcome) << c.name;
  }
}

TEST_F(PlayFrameTest, TheSongIsOverWhenTheMusicEndsGoingForwards) {
  until_music();
  plat::harness::calllog_clear();
  u32 frames = 0;
  while (g_play.outcome == 0 && frames < 400) {
    update();
    ++frames;
  }
  EXPECT_EQ(g_play.outcome, 2);
  EXPECT_GT(frames, 150u);  // the song is 4 s long, 50 frames a second
  EXPECT_EQ(count_calls("mode.flush"), 1);
}

TEST_F(PlayFrameTest, TheRunBackFlagsEveryFrameAsGoingBack) {
  until_music();
  update(20);
  play_run_back_start(false);
  SongPlay* sp = player();
  sp->last_hit_position = 12.0f;
  update();
  EXPECT_NE(g_play.direction_flags & kDirBackNow, 0);
  EXPECT_EQ(sp->last_hit_position, -kFar);
  EXPECT_EQ(sp->furthest, g_play.clock.position);
  EXPECT_TRUE(g_update_back);
  update();
  EXPECT_NE(g_play.direction_flags & kDirBackLast, 0);
  EXPECT_EQ(g_play.clock.last_backward_position, g_play.clock.position);
}

// The scene camera's arrival (its eye offset, placed away at the start of
// play, back within a unit of the camera) tells the level root and fades
// the first player's HUD in, unless it is fully shown already. Where the
// camera itself stands does not matter: the game camera rests 5 units from
// the origin.
TEST_F(PlayFrameTest, TheCameraNearTheOriginFadesTheHudIn) {
  until_music();
  struct Case {
    f32 x, y, z;
    u8 state;
    u8 state_after;
    i64 calls;
  };
  const Case cases[] = {
      {-50.0f, 20.0f, -30.0f, 1, 1, 0},  // where the start of play places it
      {0.0f, 0.0f, 1.0f, 1, 1, 0},       // a unit away is not near
      {0.5f, -0.5f, 0.5f, 1, 2, 1},
      {0.0f, 0.0f, 0.0f, 0, 0, 1},  // fully shown stays shown
  };
  const CameraRecord kept = g_scene_camera;
  for (const Case& c : cases) {
    g_scene_camera.world = Mat34{{{1, 0, 0, 0.0f}, {0, 1, 0, 1.14f}, {0, 0, 1, -5.0f}}};
    g_scene_camera.eye_offset = Vec4{c.x, c.y, c.z, 0.0f};
    player()->fade_state = c.state;
    plat::harness::calllog_clear();
    update();
    EXPECT_EQ(player()->fade_state, c.state_after) << c.x;
    EXPECT_EQ(count_calls("level_root_camera_reached"), c.calls) << c.x;
  }
  g_scene_camera = kept;
}

// ---- The step alone -----------------------------------------------------------------------------

TEST_F(PlayFrameTest, TheStepsOwnState) {
  SongPlay* sp = player();
  const ChartRecord* chart = g_play.chart_record;
  struct Fade {
    u8 state;
    u16 level;
    u8 state_after;
    u16 level_after;
  };
  const Fade fades[] = {
      {2, 0, 2, 1092}, {2, 0x8000 - 1000, 0, 0x8000}, {3, 5000, 3, 3908}, {3, 1000, 1, 0}, {0, 0x8000, 0, 0x8000},
  };
  for (const Fade& c : fades) {
    sp->fade_state = c.state;
    sp->fade_level = c.level;
    play_step(sp, chart, 1.0f, false, false);
    EXPECT_EQ(sp->fade_state, c.state_after) << int(c.state) << " " << c.level;
    EXPECT_EQ(sp->fade_level, c.level_after) << int(c.state) << " " << c.level;
  }
  // The lock counter sets the lock bit while it counts down.
  sp->lock_counter = 1;
  play_step(sp, chart, 1.0f, false, false);
  EXPECT_NE(sp->rewind_flags & kRewindLocked, 0);
  play_step(sp, chart, 1.0f, false, false);
  EXPECT_EQ(sp->rewind_flags & kRewindLocked, 0);
  // The rewind meter goes to all four components.
  sp->charges = 7;
  play_step(sp, chart, 1.0f, false, false);
  const Vec4 m = g_batch_lights.ps_constants[kRewindMeterRegister];
  EXPECT_FLOAT_EQ(m.x, 0.7f);
  EXPECT_EQ(m.x, m.y);
  EXPECT_EQ(m.x, m.w);
  // Fire is read (its held byte rewritten) only when not a and the lane
  // input is released.
  struct Fire {
    bool a;
    f32 release;
    bool read;
  };
  for (const Fire& c : {Fire{false, 0.0f, true}, Fire{true, 0.0f, false}, Fire{false, 6.0f, false}}) {
    sp->input.fire = 1;
    sp->ship.input_hold_time = c.release;
    play_step(sp, chart, 5.0f, c.a, false);
    EXPECT_EQ(sp->input.fire, c.read ? 0 : 1) << c.a << " " << c.release;
  }
  // The furthest position advances the level mode only going forwards.
  sp->furthest = 5.0f;
  g_advanced_to = -1.0f;
  play_step(sp, chart, 4.0f, false, false);
  EXPECT_EQ(sp->furthest, 5.0f);
  EXPECT_EQ(g_advanced_to, -1.0f);
  play_step(sp, chart, 6.0f, false, false);
  EXPECT_EQ(g_advanced_to, 6.0f);
  play_step(sp, chart, 3.0f, true, true);
  EXPECT_EQ(sp->furthest, 3.0f);
  EXPECT_EQ(g_advanced_to, 6.0f);
  // Paused: the HUD fade and the tilt run, nothing else.
  g_game_paused = 1;
  plat::harness::calllog_clear();
  play_step(sp, chart, 7.0f, false, false);
  EXPECT_EQ(only(kFrameNames), (std::vector<std::string>{"leaf.tilt_update", "ship_wobble_step"}));
  // An inactive player does nothing.
  g_game_paused = 0;
  sp->mode_flags &= static_cast<u8>(~kModeActive);
  plat::harness::calllog_clear();
  play_step(sp, chart, 7.0f, false, false);
  EXPECT_TRUE(frame_calls().empty());
}

// The stems' end is the song's end only when they played up to the song's
// length: stems that never started, or that vanished before the length,
// end nothing (a refused stem leaves no instance, which reads as ended).
TEST_F(PlayFrameTest, StemsThatNeverPlayedOrVanishedEarlyEndNoSong) {
  struct Case {
    const char* name;
    u32 frames_before;  // frames of music before the stems vanish; 0: they never play
  };
  const Case cases[] = {{"never played", 0}, {"gone after 1 s", 50}, {"gone after 3 s", 150}};
  for (const Case& c : cases) {
    if (&c != &cases[0]) {
      // Each case from a freshly loaded song.
      TearDown();
      SetUp();
    }
    if (c.frames_before > 0) {
      until_music();
      update(c.frames_before);
      ASSERT_EQ(g_play.outcome, 0) << c.name;
    }
    music_stop_stems(&g_song_music.stems);
    for (u32 i = 0; i < 300; ++i) {
      update();
      ASSERT_NE(g_play.outcome, 2) << c.name << " at frame " << i;
      ASSERT_NE(play_outcome_test(), 2) << c.name << " at frame " << i;
    }
  }
}

// Stems whose data never arrives hold the clock; after 10 s of held frames
// (500 frames of 0.02 s) the song gives up as one that cannot play, and the
// screen's end records nothing: no evaluation, no unlock, no save.
TEST_F(PlayFrameTest, AWaitForStemDataThatNeverArrivesGivesUp) {
  play_song_screen_install();
  const SongScreenOps* ops = screen_managers_ops();
  ASSERT_NE(ops, nullptr);
  music_stop_stems(&g_song_music.stems);  // the stems' instances never become ready
  plat::harness::calllog_clear();
  u32 frames = 0;
  while (ops->outcome() == 0 && frames < 1000) {
    ops->update();
    frame();
    ++frames;
  }
  EXPECT_EQ(ops->outcome(), kOutcomeCannotPlay);
  EXPECT_GE(frames, 499u);
  EXPECT_LE(frames, 501u);
  ASSERT_NE(ops->cannot_play(), nullptr);
  EXPECT_NE(std::string(ops->cannot_play()).find("never arrived"), std::string::npos);
  ops->end(kOutcomeCannotPlay);
  const std::vector<std::string> log = frame_calls();
  for (const char* c : {"save_unlock_level", "save_write_request"}) {
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string(c)), 0) << c;
  }
  screen_managers_install(nullptr);
}

}  // namespace

// ---- The draw -----------------------------------------------------------------------------------

namespace {

class PlayDrawTest : public PlayFrameTest {
 protected:
  void SetUp() override {
    PlayFrameTest::SetUp();
    // The visual position equals the position: no calibration offset.
    save_test_loaded(1);
    g_save.live.visual_offset = 0.0f;
    g_play.steps_per_beat = 4.0f;
    g_play.clock.position = 10.0f;
  }

  const StepTick* tick_at(f32 distance) const {
    for (u32 i = 0; i < g_play_frame.tick_count; ++i) {
      if (g_play_frame.ticks[i].distance == distance) return &g_play_frame.ticks[i];
    }
    return nullptr;
  }
};

TEST_F(PlayDrawTest, TheSongDrawAndThePlayerDrawRunInOrder) {
  save_test_option_bytes()[0] = 0x04;  // popups
  g_play.play_flags |= kPlayTutorial;
  g_hud_mode = 1;
  plat::harness::calllog_clear();
  play_draw();
  const std::vector<std::string> expected = {
      "level_root_draw",    "leaf.special_draw", "play_tutorial_draw", "hud_player_set",   "hud_clock_set",
      "play_popups_draw",   "mode.draw",         "play_hits_draw",     "play_rings_draw",  "ship_flights_draw",
      "beat_objects_draw",  "ship_draw",         "reward_bars_draw",   "play_beam_draw",   "hud_draw",
      "play_queue_step_ticks"};
  EXPECT_EQ(frame_calls(), expected);
  // The beat lights: five steps of three sources.
  u32 mask = 0;
  for (u32 i = 0; i < 5; ++i) mask |= 1u << (i + 1) | 1u << (i + 14) | 1u << (i + 19);
  EXPECT_EQ(g_batch_lights.set_mask, mask);
  for (u32 i = 0; i < 5; ++i) {
    EXPECT_EQ(g_batch_lights.level[i + 14], 0.5f) << i;  // 10 steps is half-way through a beat of 4
    EXPECT_EQ(g_batch_lights.level[i + 19], 1.0f) << i;
  }
  const Mat34 turned = math_colour_matrix(std::sin(2.0f), std::cos(2.0f));
  EXPECT_EQ(g_batch_lights.matrix[3].r[0].y, turned.r[0].y);
  EXPECT_EQ(g_batch_lights.matrix[1].r[0].x, 1.0f);
  // During the run-back the ship still draws, the reward bars and the ticks do not.
  g_play.play_flags |= kPlayRunBack;
  g_play.clock.rate = -1.0f;
  g_play.clock.clamped_seconds = 5.0f;
  plat::harness::calllog_clear();
  play_draw();
  EXPECT_EQ(count_calls("reward_bars_draw"), 0);
  EXPECT_EQ(count_calls("play_queue_step_ticks"), 0);
  EXPECT_EQ(count_calls("ship_draw"), 1);
}

TEST_F(PlayDrawTest, TheRunBackFadesOutAtTheStartAndInAfterTheRestore) {
  struct Case {
    const char* name;
    bool run_back;
    bool done;
    f32 seconds;
    f32 checkpoint;
    f32 alpha;  // -1 no fade
  };
  const Case cases[] = {
      {"not running back", false, false, 0.1f, 0.0f, -1.0f},
      {"far from the start", true, false, 2.0f, 0.0f, -1.0f},
      {"one second before the start", true, false, 1.0f, 0.0f, 0.15f},
      {"held black near the start", true, false, 0.1f, 0.0f, 1.0f},
      {"half a second after the restore", true, true, 2.0f, 2.5f, 0.65f},
      {"long after the restore", true, true, 1.2f, 5.0f, -1.0f},
  };
  for (const Case& c : cases) {
    g_play.play_flags = c.run_back ? kPlayRunBack : 0;
    g_play.run_flags = c.done ? kRunBackDone : 0;
    g_play.clock.rate = -1.0f;
    g_play.clock.clamped_seconds = c.seconds;
    g_play.clock.checkpoint_time = c.checkpoint;
    play_draw();
    EXPECT_NEAR(g_play_frame.fade_alpha, c.alpha, 1e-5f) << c.name;
  }
}

TEST_F(PlayDrawTest, StepTicksAreColouredByWhatLiesOnTheirStepAndFadeWithDistance) {
  g_play_view.view_limit = 40.0f;
  g_play_view.view_depth = 8.0f;
  // Neither list holds an event here: the beats and the level mode's show.
  player()->hits.count = 0;
  player()->rings.count = 0;
  g_event_lane = 2;
  g_hud_mode = 1;
  // The level mode holds an event at step -3 only; move it under the
  // backward walk: position 2 puts step -3 five steps back.
  g_play.clock.position = 2.0f;
  play_draw_player(player(), &g_play_view);
  // Ahead: beats at 4, 8, ..., 44 (distances 2 to 42); behind: step 0
  // (beat), step -3 (the event), -4 and -8 (beats), -12 is past -(8) - 4;
  // then the two fixed ticks.
  EXPECT_EQ(g_play_frame.tick_count, 11u + 4u + 2u);
  struct Expect {
    f32 distance;
    u32 colour;
  };
  const Expect expected[] = {
      {2.0f, 0x1E1E00u},   // weight 1
      {30.0f, 0x0C0C00u},  // weight 0.4
      {34.0f, 0x060600u},  // weight 0.2
      {38.0f, 0x000000u},  // weight 0
      {42.0f, 0x000000u},  // below 0, clamped
      {-2.0f, 0x280028u},
      {-5.0f, kLaneTickColour[2]},
      {-6.0f, 0x280028u},
  };
  for (const Expect& e : expected) {
    const StepTick* t = tick_at(e.distance);
    ASSERT_NE(t, nullptr) << e.distance;
    EXPECT_EQ(t->colour, e.colour) << e.distance;
  }
  EXPECT_EQ(g_play_frame.ticks[g_play_frame.tick_count - 2].distance, 0.0f);
  EXPECT_EQ(g_play_frame.ticks[g_play_frame.tick_count - 2].colour, 0x40800040u);
  EXPECT_EQ(g_play_frame.ticks[g_play_frame.tick_count - 1].distance, -4.0f);
  EXPECT_EQ(g_play_frame.ticks[g_play_frame.tick_count - 1].colour, 0x40800040u);
  // HUD mode 2 draws them only with the marker option.
  struct Mode {
    u8 mode;
    u8 options;
    bool drawn;
  };
  for (const Mode& m : {Mode{0, 0xFF, false}, Mode{2, 0x00, false}, Mode{2, 0x02, true}, Mode{3, 0x00, true}}) {
    g_hud_mode = m.mode;
    save_test_option_bytes()[0] = m.options;
    plat::harness::calllog_clear();
    play_draw_player(player(), &g_play_view);
    EXPECT_EQ(count_calls("play_queue_step_ticks"), m.drawn ? 1 : 0) << int(m.mode) << " " << int(m.options);
  }
}

// The beats the draw counts off are the steps the beat test finds one by
// one: whole and fractional steps per beat, positions below 0, a lane
// event on a beat (the count goes on past it), and steps beyond 2^24,
// where a float no longer holds every step.
TEST_F(PlayDrawTest, StepTicksFallOnTheStepsTheBeatTestFinds) {
  g_play_view.view_limit = 40.0f;
  g_play_view.view_depth = 30.0f;
  player()->hits.count = 0;
  player()->rings.count = 0;
  g_event_lane = 2;  // at step -3 only
  g_hud_mode = 1;
  struct Case {
    f32 steps_per_beat;
    f32 position;
  };
  const Case cases[] = {{4.0f, 10.25f},       {3.0f, 2.0f},         {3.0f, 20.0f},       {1.0f, -7.5f},
                        {7.0f, -40.0f},       {1.5f, 3.0f},         {0.75f, -12.25f},    {12.0f, 16777190.0f},
                        {4.0f, 16777215.0f},  {3.0f, -16777200.0f}, {3.0f, 33554440.0f}, {16777216.0f, 8.0f}};
  for (const Case& c : cases) {
    g_play.steps_per_beat = c.steps_per_beat;
    g_play.clock.position = c.position;
    play_draw_player(player(), &g_play_view);
    const f32 v = play_visual_song_position();
    std::vector<StepTick> expected;
    auto add = [&](f32 distance, u32 colour) {
      expected.push_back(StepTick{distance, play_tick_colour(colour, play_tick_weight(distance))});
    };
    const i32 first = static_cast<i32>(std::ceil(v));
    for (i32 s = first; s <= static_cast<i32>(std::floor(v + 44.0f)); ++s) {
      if (play_step_on_beat(s, c.steps_per_beat)) add(static_cast<f32>(s) - v, kTickBeatAhead);
    }
    for (i32 s = first - 1; s >= static_cast<i32>(std::ceil(v - 34.0f)); --s) {
      if (s == -3) {
        add(static_cast<f32>(s) - v, kLaneTickColour[2]);
      } else if (play_step_on_beat(s, c.steps_per_beat)) {
        add(static_cast<f32>(s) - v, kTickBeatBehind);
      }
    }
    add(0.0f, kTickFixed);
    add(-4.0f, kTickFixed);
    ASSERT_EQ(g_play_frame.tick_count, expected.size()) << c.steps_per_beat << " " << c.position;
    for (u32 i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(g_play_frame.ticks[i].distance, expected[i].distance) << c.steps_per_beat << " " << c.position << " " << i;
      EXPECT_EQ(g_play_frame.ticks[i].colour, expected[i].colour) << c.steps_per_beat << " " << c.position << " " << i;
    }
  }
}

// The beat test answers as the float remainder does, for whole and
// fractional steps per beat, negative steps, and steps too large for a
// float to hold (2^24 + 1 is held as 2^24, a whole beat of 4).
TEST(StepTicks, OnABeatAsTheFloatRemainderSays) {
  const f32 per_beat[] = {1.0f, 2.0f, 3.0f, 4.0f, 6.0f, 7.0f, 12.0f, 16777216.0f, 16777218.0f,
                          0.5f, 0.75f, 1.5f, 3.5f, 4.25f, 1e-3f, 3e9f};
  std::vector<i32> steps;
  for (i32 s = -300; s <= 300; ++s) steps.push_back(s);
  for (i64 big : {i64{1} << 24, (i64{1} << 24) + 1, (i64{1} << 24) + 3, (i64{1} << 25) + 2, (i64{1} << 25) + 6,
                  i64{123456789}, i64{2147483647}}) {
    steps.push_back(static_cast<i32>(big));
    steps.push_back(static_cast<i32>(-big));
  }
  steps.push_back(std::numeric_limits<i32>::min());
  for (const f32 k : per_beat) {
    for (const i32 s : steps) {
      EXPECT_EQ(play_step_on_beat(s, k), std::fmod(static_cast<f32>(s), k) == 0.0f) << s << " " << k;
    }
  }
}

TEST(StepTicks, WeightAndColourScaling) {
  struct Case {
    f32 distance;
    f32 weight;
  };
  for (const Case& c : {Case{-2.0f, 1.0f}, Case{18.0f, 1.0f}, Case{28.0f, 0.5f}, Case{-32.0f, 0.5f}, Case{38.0f, 0.0f},
                        Case{100.0f, 0.0f}}) {
    EXPECT_NEAR(play_tick_weight(c.distance), c.weight, 1e-6f) << c.distance;
  }
  EXPECT_EQ(play_tick_colour(0x40800040u, 0.5f), 0x20400020u);
  EXPECT_EQ(play_tick_colour(0xFFFFFFFFu, 1.0f), 0xFFFFFFFFu);
}

}  // namespace
