// Song play as the screen managers reach it: their table of song-play
// operations filled with song play's own routines and the game
// application's bytes.
#include "game/play/song_screen_ops.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "engine/input/input.h"
#include "platform/common/calllog.h"
#include "platform/common/run_outcome.h"

#include "engine/audio/backend.h"
#include "engine/audio/cue_pools.h"
#include "engine/audio/refusals.h"
#include "game/play/assist.h"
#include "game/play/calibration_song.h"
#include "game/play/colour_sections.h"
#include "game/play/evaluation.h"
#include "game/play/game_module.h"
#include "game/play/game_services.h"
#include "game/play/group_control.h"
#include "game/play/play_frame.h"
#include "game/play/play_frame_parts.h"
#include "game/play/song_digest.h"
#include "game/play/ship_chooser_ops.h"
#include "game/play/map_scene_ops.h"
#include "game/play/opening_host.h"
#include "game/play/turntable_host.h"
#include "game/play/autopilot.h"
#include "game/play/advice_host.h"
#include "game/play/play_machines.h"
#include "game/play/play_view.h"
#include "game/modes/tutorial.h"
#include "game/progress/save_image.h"
#include "game/play/type_handlers.h"
#include "game/screens/play_screens.h"
#include "game/screens/hud_results.h"
#include "game/screens/screen_managers.h"

RunResult g_run_result = {};

namespace {

constexpr const char* kNoMusicInArchive = "its music is not in the archive";

// The stream failures the audio cache had counted when the song loaded:
// more since then are the song's stems' (nothing else streams meanwhile).
u32 g_stream_failures_at_load = 0;
char g_cannot_play_text[320] = "";

u32 stream_failures_since_load() { return audio_cache_failures(&g_audio.cache).count - g_stream_failures_at_load; }

bool op_select(u32 kind, u32 level, u32 difficulty, i32 rule, u32 mode) {
  if (level >= kLevels || difficulty >= kDifficulties) return false;
  // ZORVANE_AUTOPILOT=attract makes every run an attract run.
  g_play.play_kind = game_autopilot_setting() == kAutopilotAttractRun ? kPlayKindNone : static_cast<i32>(mode);
  // A challenge run plays under the challenge's instance.
  Challenge* challenge = g_play.play_kind == 2 && rule >= 0 ? chal_instance(static_cast<u32>(rule)) : nullptr;
  play_select(kind, level, difficulty, challenge);
  // The song load plays the opening before campaign level 0 (play kind 0):
  // for every run the menus start, not for one the headless song list
  // starts directly.
  if (kind != kOpeningRunKind) g_opening_play.wanted = g_song_run.direct_start == 0 ? 1 : 0;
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
  // A sequence that takes the song over (the closing credits stop its
  // stems for their own track) plays without the stems' instances.
  for (u32 i = 0; i < kMusicStems && g_play.override_ == nullptr; ++i) {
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
  g_stream_failures_at_load = audio_cache_failures(&g_audio.cache).count;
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
    // Reads that failed are the true reason, the newest named as its line
    // said it; the song could not be played, so the run fails.
    if (stream_failures_since_load() != 0) {
      std::snprintf(g_cannot_play_text, sizeof(g_cannot_play_text),
                    "its stems' reads failed, the last: %s; gave up after 10 s of frames",
                    audio_cache_failures(&g_audio.cache).last);
    } else {
      std::snprintf(g_cannot_play_text, sizeof(g_cannot_play_text),
                    "its stems' data never arrived: gave up after 10 s of frames");
    }
    p.cannot_play = g_cannot_play_text;
    p.outcome = kOutcomeCannotPlay;
    plat::run_failed("level %u, difficulty %u could not be played (%s)", p.level_index, p.difficulty,
                     g_cannot_play_text);
  }
}

void op_update() {
  const u32 held = g_play.held_frames;
  play_frame_update();
  stems_wait_check(held);
  song_trace_frame();
}

i32 op_outcome() { return g_play.outcome; }

f32 op_rate() { return g_play.clock.rate; }
f32 op_frame_seconds() { return g_play.clock.effective_frame_time; }
void op_run_back_start(bool at_current) { play_run_back_start(at_current); }
void op_evaluate(u8* result_bytes, i8* unlocked_level) {
  play_evaluate_run(&g_run_result);
  song_report_decided(2, &g_run_result);
  // The challenge handler fills the two result bytes; the unlocked level
  // is byte 6 of the record.
  result_bytes[0] = g_run_result.cleared[0];
  result_bytes[1] = g_run_result.cleared[1];
  *unlocked_level = g_run_result.unlocked_level == kNoUnlock ? static_cast<i8>(-1)
                                                             : static_cast<i8>(g_run_result.unlocked_level);
}

// The results panel reads the record through its own view of the bytes.
static_assert(sizeof(ResultsRecord) == sizeof(RunResult));
static_assert(offsetof(ResultsRecord, medal) == offsetof(RunResult, medal));
static_assert(offsetof(ResultsRecord, max_streak) == offsetof(RunResult, score) + offsetof(ScoreState, best_combo));
static_assert(offsetof(ResultsRecord, counters) == offsetof(RunResult, score) + offsetof(ScoreState, statistics));
static_assert(offsetof(ResultsRecord, score) == offsetof(RunResult, score) + offsetof(ScoreState, score));
static_assert(offsetof(ResultsRecord, fuel_used) == offsetof(RunResult, score) + offsetof(ScoreState, rewind_count));

void op_run_result(void* out, u32 size) {
  std::memcpy(out, &g_run_result, std::min<size_t>(size, sizeof(g_run_result)));
}

SongPlay* player_one() { return g_play.song_plays != nullptr && g_play.players > 0 ? &g_play.song_plays[0] : nullptr; }

u32 op_play_mode() { return g_play.play_kind < 0 || g_play.play_kind > 2 ? kPlayModeAttract : static_cast<u32>(g_play.play_kind); }
bool op_rewind_possible() {
  const SongPlay* sp = player_one();
  return sp != nullptr && play_rewind_available(sp);
}
bool op_rewind_now() {
  SongPlay* sp = player_one();
  return sp != nullptr && play_rewind_available_now(sp);
}
bool op_pause_allowed() { return play_pause_allowed(); }
bool op_frozen() { return (g_play.play_flags & kPlayRunBack) != 0; }
bool op_play_held() { return (g_play.play_flags & kPlayPaused) != 0; }

// The clock ramps its rate to zero over the ramp time; the next step
// ignores lane input. A ramp time of 0 gives the clock its own again.
void op_hold_rate(f32 ramp_time) {
  SongPlayState& p = g_play;
  if (ramp_time > 0.0f) {
    p.direction_flags |= kDirReturnToZero;
    p.input_hold_off = 1;
  }
  p.clock.ramp_step = ramp_time;
}

constexpr u8 kSongSoundGroups = 0x05;  // sound groups 0 and 2

void op_present_paused(bool argument) {
  SongPlayState& p = g_play;
  cue_groups_set_paused(static_cast<u8>(g_cues.paused_groups | kSongSoundGroups));
  g_play_pause.fade = 1.0f;
  p.play_flags = static_cast<u8>((p.play_flags | kPlayPaused) & ~(kPlayFlag5 | kPlayFlag6));
  if (argument) p.play_flags |= kPlayFlag6;
  // Play started cleared, tint 0; unless kept, a new effect seed and both
  // pause-effect values cleared.
  play_leave_play(argument);
}

void op_set_resumed() { g_play.play_flags |= kPlayFlag5; }
void op_set_pause_ramp(f32 v) { g_play_pause.fade = v; }
f32 op_effect_strength() { return g_play_render.effect_strength[1]; }

void op_count_grid(f32* steps_per_second, f32* steps_per_count, f32* speed, f32* position, f32* chart_steps) {
  const SongPlayState& p = g_play;
  *steps_per_second = p.steps_per_second;
  *steps_per_count = p.steps_per_beat > 0.0f ? p.steps_per_beat : 4.0f;
  *speed = p.clock.k > 0.0f ? p.clock.k : 1.0f;
  *position = p.clock.position;
  *chart_steps = static_cast<f32>(p.chart.step_count);
}

// Player one's ship in the play view's [-1, 1] square (its view position
// over the view's half extents).
bool op_ship_view(f32* x, f32* y) {
  const SongPlay* sp = player_one();
  const PlayView& v = g_play_view;
  if (sp == nullptr || v.half[0] == 0.0f || v.half[1] == 0.0f) return false;
  const Vec4 at = ship_get_view_position(&sp->ship);
  *x = at.x / v.half[0];
  *y = at.y / -v.half[1];
  return true;
}

bool op_mirror() { return game_option_enabled(1); }

// The first-run introduction rewound past its failure: its step byte
// moves on (3 to 4 also marks bit 4 of the one-time notice byte).
void op_intro_rewound() {
  Tutorial* t = g_tutorial;
  if (t == nullptr) return;
  if (t->state19 == 1) {
    t->state19 = 2;
  } else if (t->state19 == 3) {
    t->state19 = 4;
    g_save.live_options.notices_shown = static_cast<u8>(g_save.live_options.notices_shown | 0x10u);
  }
}
i32 op_intro_failure_message() { return tutor_enter_text_countdown(g_tutorial); }
i32 op_intro_failure_text() { return tutor_enter_text_rewind(g_tutorial); }
void op_clear_misses() {
  SongPlay* sp = player_one();
  if (sp == nullptr) return;
  for (u16& c : sp->input_counters16) c = 0;
}

void op_end(i32 outcome) {
  if (outcome == kOutcomeCannotPlay) {
    // Nothing ran: no song line, no evaluation, nothing recorded.
    song_trace_close();
  } else if (outcome == 0) {
    // Its frames ran out: the lines a quit prints. A song still held for
    // stems whose reads failed never continued: the run failed.
    if ((g_play.direction_flags & kDirWaiting) != 0 && g_play.stems_wait_seconds > 0.0f &&
        stream_failures_since_load() != 0) {
      plat::run_failed("level %u, difficulty %u stopped while its song waited for its stems, whose reads failed "
                       "(the last: %s)",
                       g_play.level_index, g_play.difficulty, audio_cache_failures(&g_audio.cache).last);
    }
    song_report_print(run_report_stream());
  } else {
    // A failed run's adaptive step belongs to the screens' end-of-run
    // bookkeeping (lower_after_fail), which runs before this.
    song_report_store(outcome, outcome == 2 ? &g_run_result : nullptr);
    song_report_print(run_report_stream());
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
                                      op_rate,
                                      op_frame_seconds,
                                      op_run_back_start,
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
                                      op_frontend_scene,
                                      op_play_mode,
                                      op_rewind_possible,
                                      op_rewind_now,
                                      op_pause_allowed,
                                      op_frozen,
                                      op_hold_rate,
                                      op_present_paused,
                                      op_set_resumed,
                                      game_set_screen_tint,
                                      op_set_pause_ramp,
                                      op_effect_strength,
                                      op_count_grid,
                                      op_ship_view,
                                      op_mirror,
                                      op_intro_rewound,
                                      op_intro_failure_message,
                                      op_intro_failure_text,
                                      op_clear_misses,
                                      play_assist_lower,
                                      play_calibration_setup,
                                      play_calibration_ship_reset,
                                      play_calibration_pose,
                                      play_calibration_draw,
                                      play_calibration_leave,
                                      op_run_result,
                                      op_play_held};

}  // namespace

void play_song_screen_install() {
  screen_managers_install(&kSongScreenOps);
  play_ship_chooser_install();
  play_map_scene_install();
  play_turntable_install();
}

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
