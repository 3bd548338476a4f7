// Song play as the screen managers reach it: their table of song-play
// operations filled with song play's own routines and the game
// application's bytes.
#include "game/play/song_screen_ops.h"

#include <cstdio>

#include "engine/input/input.h"
#include "platform/common/calllog.h"

#include "engine/audio/cue_pools.h"
#include "engine/audio/refusals.h"
#include "game/play/assist.h"
#include "game/play/colour_sections.h"
#include "game/play/evaluation.h"
#include "game/play/game_module.h"
#include "game/play/game_services.h"
#include "game/play/group_control.h"
#include "game/play/play_frame.h"
#include "game/play/play_frame_parts.h"
#include "game/play/song_digest.h"
#include "game/play/autopilot.h"
#include "game/play/type_handlers.h"
#include "game/screens/play_screens.h"
#include "game/screens/screen_managers.h"

RunResult g_run_result = {};

namespace {

constexpr const char* kNoMusicInArchive = "its music is not in the archive";

bool op_select(u32 kind, u32 level, u32 difficulty, i32, u32 mode) {
  if (level >= kLevels || difficulty >= kDifficulties) return false;
  // ZORVANE_AUTOPILOT=attract makes every run an attract run.
  g_play.play_kind = game_autopilot_setting() == kAutopilotAttractRun ? kPlayKindNone : static_cast<i32>(mode);
  play_select(kind, level, difficulty, nullptr);
  return g_play.chart_record != nullptr;
}

// Why the chart's stems cannot play, or null: every stem it plays needs a
// cue bound to its row, and once started an instance with a length.
const char* music_absent() {
  const StemChartView& v = g_play.stem_view;
  const u32 mask = static_cast<u32>(v.mask_a | v.mask_b) & 0xFu;
  if (mask == 0 || g_cues.bindings == nullptr) return kNoMusicInArchive;
  for (u32 i = 0; i < kMusicStems; ++i) {
    if ((mask >> i & 1u) == 0) continue;
    const u32 row = v.binding_rows[i];
    if (game_cue_row_refused(row)) return "a stem's cue reference was refused";
    if (row >= kCueBindingRows || g_cues.bindings[row].cue < 0) return kNoMusicInArchive;
  }
  for (u32 i = 0; i < kMusicStems; ++i) {
    if ((mask >> i & 1u) != 0 && cue_instance(g_song_music.stems.handles[i]) == nullptr) {
      return "a stem's cue plays no sound: its sound record was refused";
    }
  }
  const f32 length = g_play.song_length;
  if (!(length > 0.0f) || !(length < kMusicNever)) return "its stems have no length: a sound record was refused or holds no samples";
  return nullptr;
}

// Whether every stem's instance has its first data (the clock's own test
// keeps them alive as well; this one only looks).
bool stems_ready_now() {
  const MusicStems& s = g_song_music.stems;
  const u32 mask = s.chart != nullptr ? static_cast<u32>(s.chart->mask_a | s.chart->mask_b) & 0xFu : 0u;
  for (u32 i = 0; i < kMusicStems; ++i) {
    if ((mask >> i & 1u) == 0) continue;
    const CueInstance* in = cue_instance(s.handles[i]);
    if (in == nullptr || (in->flags & kCueReady) == 0) return false;
  }
  return true;
}

void print_refusals() {
  const u32 sounds = audio_refusals(AudioRefusalKind::SoundRecord);
  const u32 keys = audio_refusals(AudioRefusalKind::CueKey);
  const u32 files = audio_refusals(AudioRefusalKind::AnalysisFile);
  if (sounds + keys + files == 0) return;
  std::fprintf(stderr, "zorvane: song: refused: %u sound records, %u cue keys, %u analysis files\n", sounds, keys,
               files);
}

bool op_load(u32 player) {
  play_load_song();
  if ((g_play.direction_flags & kDirLoaded) == 0) return false;
  print_refusals();
  if (const char* why = music_absent()) {
    g_play.cannot_play = why;
    play_end();
    return false;
  }
  // Each player reads its actions through its own input player record, the
  // first one through `player`.
  for (u32 i = 0; i < g_play.players && g_play.song_plays != nullptr; ++i) {
    g_play.song_plays[i].input.pad = static_cast<u8>(player + i);
  }
  song_trace_open();
  return true;
}

const char* op_cannot_play() { return g_play.cannot_play != nullptr ? g_play.cannot_play : kNoMusicInArchive; }

// A wait for stem data that never arrives ends the song: the clock frames
// held in a row while some stem is not ready are summed, and past
// kStemsWaitLimit the run ends as one that cannot play.
void stems_wait_check(u32 held_before) {
  SongPlayState& p = g_play;
  const bool held = p.held_frames != held_before;
  if ((p.direction_flags & kDirWaiting) == 0 || !held || stems_ready_now()) {
    p.stems_wait_seconds = 0.0f;
    return;
  }
  p.stems_wait_seconds += p.clock.effective_frame_time > 0.0f ? p.clock.effective_frame_time : 1.0f / 60.0f;
  if (p.stems_wait_seconds >= kStemsWaitLimit && p.cannot_play == nullptr) {
    p.cannot_play = "its stems' data never arrived: gave up after 10 s of frames";
    p.outcome = kOutcomeCannotPlay;
  }
}

void op_update() {
  const u32 held = g_play.held_frames;
  play_frame_update();
  stems_wait_check(held);
  song_trace_frame();
}

i32 op_outcome() { return g_play.outcome; }

// The failed run's clock slows to a stop, unless the player rewinds.
void op_fail_hold() {
  SongClock& c = g_play.clock;
  if ((g_play.play_flags & kPlayRewindActive) != 0 || c.rate < 0.0f) return;
  // Twice the ramp's own step, so that the frame's ramp up is undone too.
  f32 r = c.rate - 4.0f * c.effective_frame_time;
  r = r > 0.0f ? r : 0.0f;
  c.ramp_value = r;
  play_set_rate(r);
}

f32 op_rate() { return g_play.clock.rate; }
f32 op_frame_seconds() { return g_play.clock.effective_frame_time; }
void op_run_back_start() { play_run_back_start(false); }
bool op_run_back_restored() { return (g_play.run_flags & kRunBackDone) != 0; }
void op_evaluate() {
  play_evaluate_run(&g_run_result);
  song_report_decided(2, &g_run_result);
}

void op_end(i32 outcome) {
  if (outcome == kOutcomeCannotPlay) {
    // Nothing ran: no song line, no evaluation, nothing recorded.
    song_trace_close();
  } else if (outcome == 0) {
    // Its frames ran out: the lines a quit prints.
    song_report_print(stderr);
  } else {
    // A failed run that came close lowers its cell before the line is kept.
    if (outcome == 1) play_assist_lower();
    song_report_store(outcome, outcome == 2 ? &g_run_result : nullptr);
    song_report_print(stderr);
  }
  // Nobody writes the damage targets once the run is over: the alarm and
  // the halo go with it.
  game_damage_records_reset();
  play_end();
}

void op_begin() { play_begin_play(); }
void op_draw() { play_draw(); }

// Without the level control (no link set it up) no level streams a group.
i32 op_level_group(u32 level) {
  if (g_level_groups.state == 0) return -1;
  const LevelRecord* r = level < kLevels ? kLevelTable[level] : nullptr;
  return r != nullptr ? static_cast<i32>(r->number) : -1;
}

void op_want_group(i32 group) {
  LevelGroupControl& c = g_level_groups;
  const i8 g = group >= 0 && group < kLevelGroupCount ? static_cast<i8>(group) : kNoGroup;
  if (c.wanted == g) return;
  c.wanted = g;
  c.preload_delay = 0;
}

void op_group_state(u8* state, i8* loading, i8* preloaded) {
  const LevelGroupControl& c = g_level_groups;
  *state = c.state;
  *loading = c.state == kLevelReading || c.state == kLevelPreloading || c.state == kLevelStopping ||
                     c.state == kLevelCancelling
                 ? c.loading
                 : kNoGroup;
  *preloaded = c.preloaded;
}

bool op_request_group(i32 group) {
  return group >= 0 && group < kLevelGroupCount && game_level_group_request(static_cast<i8>(group), false);
}

bool op_finish_group(i32 group) {
  LevelGroupControl& c = g_level_groups;
  if (c.state != kLevelReady) asset_stream_wait();
  game_level_group_finish_switch(static_cast<i8>(group));
  if (c.current != group) return false;
  game_level_switch_hooks();
  return true;
}

// The level's memory goes with it: song play's records there are
// forgotten.
void op_drop_group() {
  game_level_group_drop();
  g_play.song_plays = nullptr;
  g_play.players = 0;
  g_play.damage_markers = nullptr;
}

// The front end shows the main environment; none without one (the
// managers skip an entry without operations).
const LevelSceneTypeOps* op_frontend_scene(void** instance) {
  const GameRootObject& root = g_game_roots.frontend;
  if (g_game_roots.frontend_present != 0 && root.ops != nullptr) {
    *instance = root.instance;
    return root.ops;
  }
  *instance = nullptr;
  return nullptr;
}

const SongScreenOps kSongScreenOps = {&g_game_app.pending_screen,
                                      &g_game_app.flags,
                                      op_select,
                                      op_load,
                                      op_begin,
                                      op_update,
                                      op_draw,
                                      op_outcome,
                                      op_fail_hold,
                                      op_rate,
                                      op_frame_seconds,
                                      op_run_back_start,
                                      op_run_back_restored,
                                      op_evaluate,
                                      op_end,
                                      op_cannot_play,
                                      op_level_group,
                                      op_want_group,
                                      op_group_state,
                                      op_request_group,
                                      op_finish_group,
                                      op_drop_group,
                                      play_pad_effects_reset,
                                      game_draw_fade_overlay,
                                      game_screen_effect_step,
                                      game_screen_effect_reset,
                                      op_frontend_scene};

}  // namespace

void play_song_screen_install() { screen_managers_install(&kSongScreenOps); }

const SongScreenOps* play_song_screen_ops() { return &kSongScreenOps; }

void play_pad_effects_reset() {
  plat::calllog_record("play_pad_effects_reset");
  for (u32 i = 0; i < 2; ++i) {
    if (g_play.song_plays == nullptr || i >= g_play.players) break;
    PlayInputRecord& in = g_play.song_plays[i].input;
    if (g_play.controllers[i].assigned != 0) input_set_rumble(in.pad, 0.0f);
    in = PlayInputRecord{};
  }
}

// The ending's step of the screen effect: its body is not built; it
// records its call.
void game_screen_effect_step() { plat::calllog_record("game_screen_effect_step"); }
