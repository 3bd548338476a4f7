#include "game/play/play_scene.h"

#include "engine/core/arena.h"
#include "game/environments/scene_host.h"
#include "game/environments/scene_types.h"
#include "engine/audio/stems.h"
#include "game/play/game_marks.h"
#include "game/play/game_module.h"
#include "game/play/play_frame_parts.h"
#include "game/play/song_play.h"

PlaySceneState g_play_scene = {};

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
f32 play_scene_visual_offset() { return play_visual_offset(); }
u32 play_scene_option_flags() { return g_play.option_word; }
// The four analysis levels the song clock samples each frame; the fifth
// level is not kept by song play and reads 0.
f32 play_scene_band_level(u32 band) { return band < 4 ? g_play.clock.spectrum[band] : 0.0f; }
// The frame's ten-band spectrum sample.
f32 play_scene_song_value(u32 n) { return n < kSpectrumBands ? g_play_frame.spectrum[n] : 0.0f; }
f32 play_scene_steps_per_second() { return g_play.steps_per_second; }
const void* play_scene_spectrum_file() { return g_song_music.stems.spectra[0]; }
f32 play_scene_screen_tint(u32 n) { return n == 0 ? g_play_render.screen_tint : 0.0f; }
CameraRecord* play_scene_camera_record() { return &g_scene_camera; }
u32 play_scene_play_flags() { return g_play.play_flags; }

}  // namespace

void play_scene_host_install() {
  g_scene_host = SceneHostOps{};
  g_scene_host.remaining_time = play_scene_remaining;
  g_scene_host.song_length = play_scene_song_length;
  g_scene_host.visual_offset = play_scene_visual_offset;
  g_scene_host.calibration_offset = play_scene_visual_offset;
  g_scene_host.option_flags = play_scene_option_flags;
  g_scene_host.play_flags = play_scene_play_flags;
  g_scene_host.band_level = play_scene_band_level;
  g_scene_host.song_value = play_scene_song_value;
  g_scene_host.steps_per_second = play_scene_steps_per_second;
  g_scene_host.spectrum_file = play_scene_spectrum_file;
  g_scene_host.screen_tint = play_scene_screen_tint;
  g_scene_host.scene_camera = play_scene_camera_record;
  g_scene_host.set_player_time_offsets = play_set_player_time_offsets;
  g_scene_host.mark_asset_ids = game_mark_asset_ids;
}
