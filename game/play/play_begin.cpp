// Starting, resuming and leaving play; the screen tint; the save options'
// flag bits; and two small routines of the song play: the pulse envelope
// and the four-float blend.
#include <cmath>

#include "engine/audio/cue_pools.h"
#include "engine/core/math/random.h"
#include "engine/core/timer.h"
#include "engine/render/capture.h"
#include "game/play/play_machines.h"
#include "game/progress/play_progress.h"

PlayPauseState g_play_pause = {0, 0.0f, 1.0f, {0.0f, 0.0f}, 0, 0};

namespace {

constexpr u8 kSongGroups = 0x05;  // sound groups 0 and 2
constexpr u8 kPlayFlag4 = 1u << 4;
constexpr f32 kTintGain = 0.2f;
constexpr f32 kPulseFall = 10.0f;  // a pulse falls to 0 over its last tenth of a second

RandState g_effect_random = {0, 0, 0};

}  // namespace

// A fresh seed for the renderer's effect parameters, from the song play's
// own stream so that a run stays a function of its input.
void play_new_effect_seed() {
  if (g_effect_random.s1 == 0) rand_state_fixed_start(&g_effect_random);
  const u32 seed = rand_next_u32(&g_effect_random);
  rend_seed_effect_params(seed);
  ++g_play_pause.effect_seeds;
  g_play_pause.last_effect_seed = seed;
}

bool play_save_option(u32 byte, u8 bit) {
  if (byte > 1) return false;
  return ((save_option_word() >> (8 * byte)) & bit) != 0;
}

void game_set_screen_tint(f32 x) {
  g_play_pause.colour_gain = kTintGain * x + 1.0f;
  g_play_render.screen_tint = x;
}

void game_lerp4(const f32* a, const f32* b, f32 x, f32* out) {
  for (u32 i = 0; i < 4; ++i) out[i] = a[i] + (b[i] - a[i]) * x;
}

void play_begin_play() {
  SongPlayState& p = g_play;
  game_set_screen_tint(g_play_render.effect_strength[1]);
  if ((p.play_flags & kPlayFlag6) == 0) g_play_render.pause_bytes[0] = 255;
  g_play_render.pause_bytes[1] = 1;
  g_play_render.input_byte = 2;
  if ((p.play_flags & kPlayFlag4) == 0) cue_groups_set_paused(static_cast<u8>(g_cues.paused_groups & ~kSongGroups));
  p.play_flags &= static_cast<u8>(~(kPlayPaused | kPlayFlag5 | kPlayFlag6));
  g_play_pause.fade = 0.0f;
  g_play_pause.running = 1;
  p.clock.last_counter = core_qpc_now();
}

void play_leave_play(bool keep) {
  g_play_pause.running = 0;
  game_set_screen_tint(0.0f);
  if (keep) return;
  play_new_effect_seed();
  g_play_pause.render_fades[0] = 0.0f;
  g_play_pause.render_fades[1] = 0.0f;
}

f32 play_envelope_follow(EnvelopeList* list, f32 t, bool backwards) {
  if (list == nullptr || list->pulses == nullptr || list->count == 0) return 0.0f;
  const EnvelopePulse* p = list->pulses;
  u32& c = list->cursor;
  if (c > list->count) c = list->count;
  // The cursor counts the pulses started at or before t.
  if (backwards) {
    while (c > 0 && p[c - 1].start > t) --c;
  } else {
    while (c < list->count && p[c].start <= t) ++c;
  }
  f32 value = 0.0f;
  for (u32 i = 0; i < c; ++i) {
    if (p[i].start > t) continue;
    const f32 v = (p[i].duration - (t - p[i].start)) * kPulseFall;
    value = std::fmax(value, p[i].strength * (v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v));
  }
  return value;
}
