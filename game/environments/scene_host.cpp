/*
 * Forwards the scene types' reads and calls to whatever functions are held in g_scene_host. The
 * pointer is tested on every call, so entries may be filled one at a time and in any order. Reads
 * go through one helper that supplies the zero answer, and indexed reads check their range before
 * the table is consulted. The song clock is the exception, falling back to the scene clock.
 */
#include "game/environments/scene_host.h"

#include "game/environments/scene_types.h"

SceneHostOps g_scene_host = {};

namespace {
template <class R, class... A>
R scene_host_read(R (*f)(A...), A... a) {
  // R{} is 0 for numbers and null for pointers, so callers of the pointer reads must accept null.
  return f != nullptr ? f(a...) : R{};
}
}  // namespace

f32 scene_host_remaining_time() { return scene_host_read(g_scene_host.remaining_time); }
f32 scene_host_song_time() { return scene_host_read(g_scene_host.song_time); }
f32 scene_host_song_clock_or_scene() {
  // Tests the pointer itself, because the plain read's 0 could not be told apart from a song
  // standing at 0 seconds.
  if (g_scene_host.song_time == nullptr) return g_scene_clock;
  const f32 t = g_scene_host.song_time();
  // A clock of -1.5 answers 0; a NaN fails the comparison and answers 0 too.
  return t > 0.0f ? t : 0.0f;
}
f32 scene_host_song_length() { return scene_host_read(g_scene_host.song_length); }
f32 scene_host_band_level(u32 band) {
  // Band 5 and above answers 0 without reaching the callback, which therefore sees only 0 to 4.
  return band < kSceneBandLevels ? scene_host_read(g_scene_host.band_level, band) : 0.0f;
}
f32 scene_host_song_value(u32 n) { return n < kSceneSongValues ? scene_host_read(g_scene_host.song_value, n) : 0.0f; }
f32 scene_host_steps_per_second() { return scene_host_read(g_scene_host.steps_per_second); }
const KeyStepList* scene_host_key_steps() { return scene_host_read(g_scene_host.key_steps); }
const void* scene_host_spectrum_file() { return scene_host_read(g_scene_host.spectrum_file); }
f32 scene_host_screen_tint(u32 n) { return n < 2 ? scene_host_read(g_scene_host.screen_tint, n) : 0.0f; }
f32 scene_host_light_gain() { return scene_host_read(g_scene_host.light_gain); }
f32 scene_host_colour_angle(u32 n) { return n < 4 ? scene_host_read(g_scene_host.colour_angle, n) : 0.0f; }
f32 scene_host_visual_offset() { return scene_host_read(g_scene_host.visual_offset); }
f32 scene_host_calibration_offset() { return scene_host_read(g_scene_host.calibration_offset); }
u32 scene_host_option_flags() { return scene_host_read(g_scene_host.option_flags); }
u32 scene_host_play_flags() { return scene_host_read(g_scene_host.play_flags); }
u32 scene_host_camera_flags() { return scene_host_read(g_scene_host.camera_flags); }
CameraRecord* scene_host_scene_camera() { return scene_host_read(g_scene_host.scene_camera); }
void scene_host_set_player_time_offsets(f32 x) {
  if (g_scene_host.set_player_time_offsets != nullptr) g_scene_host.set_player_time_offsets(x);
}
void scene_host_mark_asset_ids(u32 entry, GroupLayoutMasks* masks, i32 level) {
  if (g_scene_host.mark_asset_ids != nullptr) g_scene_host.mark_asset_ids(entry, masks, level);
}
