#include "game/play/play_scene.h"

#include "engine/core/arena.h"
#include "game/content/chart_word.h"
#include "game/play/colour_sections.h"
#include "game/environments/scene_host.h"
#include "game/environments/scene_types.h"
#include "engine/audio/stems.h"
#include "game/play/game_marks.h"
#include "game/play/game_module.h"
#include "game/play/play_frame_parts.h"
#include "game/play/song_play.h"

PlaySceneState g_play_scene = {};
PlayKeySteps g_play_key_steps = {};

void play_key_steps_build(const u32* words, u32 step_count) {
  PlayKeySteps& k = g_play_key_steps;
  k.list = KeyStepList{k.steps, 0, 0.0f};
  k.refused = 0;
  for (u32 i = 0; words != nullptr && i < step_count; ++i) {
    if (chart_word_type_kind(words[i]) != kKeyStepTypeKind) continue;
    if (k.list.count == kPlayKeyStepsMax || i > 0xFFFFu) {
      ++k.refused;
      continue;
    }
    k.steps[k.list.count++] = static_cast<u16>(i);
  }
  k.list.step_seconds = g_play.steps_per_second > 0.0f ? 1.0f / g_play.steps_per_second : 0.0f;
}

void play_scene_enter(u32 level_number, f32 clock, f32 remaining) {
  PlaySceneState& s = g_play_scene;
  if (s.ops != nullptr) play_scene_leave();
  const GameRootObject* root = level_number < g_game_roots.level_count ? &g_game_roots.levels[level_number] : nullptr;
  if (root == nullptr || root->ops == nullptr) {
    ++s.skipped;
    return;
  }
  s.ops = root->ops;
  s.instance = root->instance;
  s.level = level_number;
  s.arena_mark = mem_up_mark(&g_arena);
  g_scene_clock = clock;
  if (s.ops->enter != nullptr) s.ops->enter(s.instance, clock, remaining);
  ++s.entered;
}

void play_scene_start(bool from_dark) {
  const PlaySceneState& s = g_play_scene;
  if (s.ops == nullptr) return;
  if (s.ops->start != nullptr) s.ops->start(s.instance);
  if (from_dark) play_scene_set_fade_mode(1);
}

void play_scene_update(f32 song_time) {
  const PlaySceneState& s = g_play_scene;
  if (s.ops == nullptr) return;
  const f32 t = song_time - play_visual_offset();
  g_scene_clock = t > 0.0f ? t : 0.0f;
  scene_call_update(s.ops, s.instance);
}

void play_scene_camera() {
  const PlaySceneState& s = g_play_scene;
  if (s.ops != nullptr && s.ops->camera != nullptr) s.ops->camera(s.instance);
}

void play_scene_draw() {
  const PlaySceneState& s = g_play_scene;
  if (s.ops != nullptr) scene_call_draw(s.ops, s.instance);
}

void play_scene_set_fade_mode(u32 mode) {
  const PlaySceneState& s = g_play_scene;
  if (s.ops != nullptr && s.ops->set_fade_mode != nullptr) s.ops->set_fade_mode(s.instance, mode);
}

void play_scene_checkpoint_save() {
  const PlaySceneState& s = g_play_scene;
  if (s.ops != nullptr && s.ops->save_checkpoint != nullptr) s.ops->save_checkpoint(s.instance);
}

void play_scene_checkpoint_restore() {
  const PlaySceneState& s = g_play_scene;
  if (s.ops != nullptr && s.ops->restore_checkpoint != nullptr) s.ops->restore_checkpoint(s.instance);
}

void play_scene_leave() {
  PlaySceneState& s = g_play_scene;
  if (s.ops == nullptr) return;
  if (s.ops->leave != nullptr) s.ops->leave(s.instance);
  if (s.arena_mark != nullptr) mem_up_restore(&g_arena, s.arena_mark);
  s.ops = nullptr;
  s.instance = nullptr;
  s.arena_mark = nullptr;
  ++s.left;
}

namespace {

f32 play_scene_remaining() {
  const f32 r = static_cast<f32>(g_play.clock.remaining) - play_visual_offset();
  return r > 0.0f ? r : 0.0f;
}
f32 play_scene_song_length() { return g_play.song_length; }
f32 play_scene_song_time() { return g_play.clock.song_time; }
f32 play_scene_visual_offset() { return play_visual_offset(); }
u32 play_scene_option_flags() { return game_option_word(); }
// The five analysis levels: the four spectrum bands the song clock samples
// each frame at the visual time, then its beat countdown (1 on the beat,
// falling to 0 before the next).
f32 play_scene_band_level(u32 band) {
  if (band < 4) return g_play.clock.spectrum[band];
  return band == 4 ? g_play.clock.beat_countdown : 0.0f;
}
// The frame's ten-band spectrum sample.
f32 play_scene_song_value(u32 n) { return n < kSpectrumBands ? g_play_frame.spectrum[n] : 0.0f; }
f32 play_scene_steps_per_second() { return g_play.steps_per_second; }
const void* play_scene_spectrum_file() { return g_song_music.stems.spectra[0]; }
// t1 the screen tint; t2 the effect-strength record's second value (the
// special event's ramp while the effects option is on, else 0).
f32 play_scene_screen_tint(u32 n) {
  if (n == 0) return g_play_render.screen_tint;
  return n == 1 ? g_play_render.effect_strength[1] : 0.0f;
}
// The light gain G: the special event's ramp, the effect-strength record's
// first value (0 outside an event, 1 inside it).
f32 play_scene_light_gain() { return g_play_render.effect_strength[0]; }
// The colour sections' four current angles (0 while the sections are off).
f32 play_scene_colour_angle(u32 n) { return n < 4 ? g_colour_sections.angles[n] : 0.0f; }
CameraRecord* play_scene_camera_record() { return &g_scene_camera; }
u32 play_scene_play_flags() { return g_play.play_flags; }
// Camera tracks are available while a song is loaded (song play's loaded
// flag, bit 3 of its flags byte): the corridors', the city's and the small
// planet's tracks then place the scene camera. The scene-camera flag is a
// bit of a game flag byte song play does not keep: 0, so the graph scenes
// hold their environments' poses.
u32 play_scene_camera_flags() { return (g_play.direction_flags & kDirLoaded) != 0 ? kSceneCameraTrackFlag : 0u; }
const KeyStepList* play_scene_key_steps() { return g_play_key_steps.list.count != 0 ? &g_play_key_steps.list : nullptr; }

}  // namespace

void play_scene_host_install() {
  g_scene_host = SceneHostOps{};
  g_scene_host.remaining_time = play_scene_remaining;
  g_scene_host.song_length = play_scene_song_length;
  g_scene_host.song_time = play_scene_song_time;
  g_scene_host.visual_offset = play_scene_visual_offset;
  g_scene_host.calibration_offset = play_scene_visual_offset;
  g_scene_host.option_flags = play_scene_option_flags;
  g_scene_host.play_flags = play_scene_play_flags;
  g_scene_host.band_level = play_scene_band_level;
  g_scene_host.song_value = play_scene_song_value;
  g_scene_host.steps_per_second = play_scene_steps_per_second;
  g_scene_host.spectrum_file = play_scene_spectrum_file;
  g_scene_host.screen_tint = play_scene_screen_tint;
  g_scene_host.light_gain = play_scene_light_gain;
  g_scene_host.colour_angle = play_scene_colour_angle;
  g_scene_host.camera_flags = play_scene_camera_flags;
  g_scene_host.key_steps = play_scene_key_steps;
  g_scene_host.scene_camera = play_scene_camera_record;
  g_scene_host.set_player_time_offsets = play_set_player_time_offsets;
  g_scene_host.mark_asset_ids = game_mark_asset_ids;
}
