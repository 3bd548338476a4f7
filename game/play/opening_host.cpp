// Song play's side of the opening credits (game/screens/credits_opening.h):
// the host table's song-play slots, the intro track as a cue instance, the
// opening's own sound time line, and the override through which the
// opening takes over the step, the draw, the music gains and the clock of
// the first level's first run.
#include "game/play/opening_host.h"

#include "engine/audio/cue_pools.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/core/timer.h"
#include "game/play/lane_input.h"
#include "game/play/play_timeline.h"
#include "game/play/play_view.h"
#include "game/play/song_play.h"
#include "game/progress/save_image.h"
#include "game/screens/credits_opening.h"

OpeningPlayRecord g_opening_play = {};

namespace {

constexpr u32 kIntroRow = 24;
constexpr u32 kIntroSeed = 0x12345678u;
constexpr u32 kActionFire = 19;
constexpr u32 kActionPause = 28;
constexpr u16 kSaveOptionOpeningSeen = 1u << 7;
constexpr u32 kTimelineCapacity = 128;
constexpr u32 kOverrideFlags = 5;  // players neither stepped nor drawn; no pause menu

SoundTimeline g_open_timeline = {};

// ---- The intro track ------------------------------------------------------------------------------

u32 music_start(u32 flags, f32 offset) {
  const CueParams p{static_cast<u8>(flags & (kCuePaused | kCueAlternate)), 255, offset > 0.0f ? offset : 0.0f,
                    kIntroSeed};
  const u32 h = cue_play_row(p, kIntroRow);
  ++g_opening_play.music_starts;
  return h;
}
void music_stop(u32 h) {
  if (h != 0) cue_stop_handle(h);
}
void music_keep_alive(u32 h) {
  if (h != 0) cue_keep_alive(h);
}
// Without an instance there is nothing to wait for: the clock runs free.
bool music_ready(u32 h) {
  const CueInstance* i = cue_instance(h);
  return i == nullptr || (i->flags & kCueStreamed) == 0 || (i->flags & kCueReady) != 0;
}
void music_unpause(u32 h) {
  if (h != 0) cue_resume(h);
}
f32 music_position(u32 h) {
  const CueInstance* i = cue_instance(h);
  return i != nullptr ? i->position : 0.0f;
}
f32 music_length(u32 h) {
  const CueInstance* i = cue_instance(h);
  return i != nullptr ? i->length : 0.0f;
}
bool music_past_end(u32 h) {
  const CueInstance* i = cue_instance(h);
  return i == nullptr || !(i->position < i->length);
}
void music_reposition(u32 h, f32 x) {
  if (h == 0) return;
  cue_set_position(h, x);
  ++g_opening_play.repositions;
}

// ---- Input -------------------------------------------------------------------------------------

PlayInputRecord* input() { return g_play.song_plays != nullptr ? &g_play.song_plays[0].input : nullptr; }
bool pause_pressed() {
  PlayInputRecord* in = input();
  return in != nullptr && play_action_pressed(in, kActionPause);
}
bool fire_pressed() {
  PlayInputRecord* in = input();
  return in != nullptr && play_action_pressed(in, kActionFire);
}

// ---- Song play ----------------------------------------------------------------------------------

f32 frame_seconds() {
  const f32 t = g_frame_timer.filtered;
  return t > 0.0f ? t : 1.0f / 60.0f;
}
bool tutorial() { return (g_play.play_flags & kPlayTutorial) != 0; }
f32 song_seconds() { return g_play.steps_per_second > 0.0f ? g_play.clock.position / g_play.steps_per_second : 0.0f; }
f32 field_scale() { return 1.0f; }
void set_field(f32 forward, f32 height) {
  g_opening_play.field_forward = forward;
  g_opening_play.field_height = height;
}
void set_camera_offset(f32 v) { g_opening_play.camera_offset = v; }
void set_start_position() {
  g_opening_play.start_position = g_play.clock.position + 2.0f;
  ++g_opening_play.start_positions;
}
void set_rumble(f32 level) { g_opening_play.rumble = level; }
void set_flash(i32 result, Vec4 point, f32 time) {
  g_opening_play.flash_result = result;
  g_opening_play.flash_point = point;
  g_opening_play.flash_time = time;
}
void flash_clear() { set_flash(0, Vec4{0, 0, 0, 0}, 0.0f); }
void set_intro_state(u32 v) { g_opening_play.intro_state = v; }
bool opening_seen() {
  const SaveImage* image = save_image_live();
  return image != nullptr && (image->option_flags & kSaveOptionOpeningSeen) != 0;
}
void mark_opening_seen() {
  SaveImage* image = save_image_live();
  if (image == nullptr) return;
  image->option_flags = static_cast<u16>(image->option_flags | kSaveOptionOpeningSeen);
  save_write_begin();
  ++g_opening_play.seen_saves;
}
OpenFieldView field_view() {
  OpenFieldView v{};
  v.forward = g_opening_play.field_forward > 0.0f ? g_opening_play.field_forward : 24.0f;
  v.height = g_opening_play.field_forward > 0.0f ? g_opening_play.field_height : 8.0f;
  v.half_extent = Vec4{g_play_view.half[0], g_play_view.half[1], g_play_view.half[2], g_play_view.half[3]};
  v.centre = Vec4{g_play_view.centre[0][0], g_play_view.centre[0][1], 0.0f, 0.0f};
  return v;
}

// ---- The opening's sound time line (positions in seconds) ----------------------------------------

void timeline_push(u32 cue, f32 time, Vec4 position, f32 volume, u8 variation) {
  const f32 p[3] = {position.x, position.y, position.z};
  const f32 v = volume * 255.0f + 0.5f;
  play_timeline_push_cue_at_pos(&g_open_timeline, cue, p, time, 1.0f, static_cast<u8>(v > 255.0f ? 255.0f : v),
                                variation);
}
void timeline_sort() { play_timeline_sort(&g_open_timeline); }
void timeline_update(f32 time, bool backwards) { play_timeline_update(&g_open_timeline, backwards, time); }
void timeline_clear() { play_timeline_clear(&g_open_timeline); }

// ---- The override -----------------------------------------------------------------------------

void op_frame(PlayModeOverride*) { credits_open_update(&g_opening); }
void op_restart(PlayModeOverride*, bool begin) { credits_open_restart(&g_opening, begin); }
void op_draw(PlayModeOverride*) { credits_open_draw(&g_opening); }
void op_end(PlayModeOverride*) { credits_open_end(&g_opening); }
bool op_active(PlayModeOverride*) { return g_opening.active != 0; }
f32 op_gain_a(PlayModeOverride*) { return credits_open_music_gain_a(&g_opening); }
f32 op_gain_b(PlayModeOverride*) { return credits_open_music_gain_b(&g_opening); }
// The song position follows the opening's clock (less the audio offset),
// so the level stands before its start while the opening plays.
OverrideClock op_clock(PlayModeOverride*) {
  return OverrideClock{g_opening.rate, g_opening.step, g_opening.clock - play_audio_offset()};
}
u32 op_flags(PlayModeOverride*) { return kOverrideFlags; }

const PlayOverrideOps kOpeningOps = {op_frame, op_restart, op_draw,  op_end,   op_active,
                                     op_gain_a, op_gain_b,  op_clock, op_flags, nullptr};
PlayModeOverride g_opening_override = {&kOpeningOps};

void fill_host() {
  OpeningHostOps h{};
  credits_open_host_screens(&h);
  h.music_start = music_start;
  h.music_stop = music_stop;
  h.music_keep_alive = music_keep_alive;
  h.music_ready = music_ready;
  h.music_unpause = music_unpause;
  h.music_position = music_position;
  h.music_length = music_length;
  h.music_past_end = music_past_end;
  h.music_reposition = music_reposition;
  h.pause_pressed = pause_pressed;
  h.fire_pressed = fire_pressed;
  h.frame_seconds = frame_seconds;
  h.audio_offset = play_audio_offset;
  h.tutorial = tutorial;
  h.song_seconds = song_seconds;
  h.field_scale = field_scale;
  h.set_field = set_field;
  h.set_camera_offset = set_camera_offset;
  h.set_start_position = set_start_position;
  h.set_rumble = set_rumble;
  h.set_flash = set_flash;
  h.set_intro_state = set_intro_state;
  h.flash_clear = flash_clear;
  h.opening_seen = opening_seen;
  h.mark_opening_seen = mark_opening_seen;
  h.timeline_push = timeline_push;
  h.timeline_sort = timeline_sort;
  h.timeline_update = timeline_update;
  h.timeline_clear = timeline_clear;
  h.field_view = field_view;
  g_opening_host = h;
}

}  // namespace

void play_opening_install() {
  fill_host();
  credits_open_init(&g_opening);
  play_timeline_init(&g_open_timeline, 0, 1.0f, kTimelineCapacity);
  u32 words[12];
  for (u32& w : words) w = rand_next_u32(&g_frame.random);
  credits_open_setup(&g_opening, words);
  g_play.override_ = &g_opening_override;
  ++g_opening_play.installs;
}

f32 play_opening_rumble() { return g_opening.active != 0 ? g_opening_play.rumble : 0.0f; }
