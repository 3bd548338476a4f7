/*
 * Colours the scene by song position: the song is cut into 16-step sections of random picks, and a
 * per-frame call turns the current section into light colours, a tint, angles and a tone layer.
 * The section array is allocated at song load, filled at run start and then read by the apply, all
 * through g_colour_sections, so the calls must come in that order. The same per-frame call runs
 * the screen ramp, whose colour layer, filter sweep and music duck follow the fade in
 * g_screen_ramp.
 */
#include "game/play/colour_sections.h"

#include <cmath>
#include <cstring>

#include "engine/audio/audio.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/colour.h"
#include "engine/render/colour_layers.h"
#include "game/environments/scene_lights.h"
#include "game/common/random_draws.h"
#include "game/play/song_play.h"
#include "game/progress/play_progress.h"
#include "game/progress/save_image.h"
#include "platform/common/calllog.h"

// With a null array and a count of 0, an apply before the first song load takes the neutral branch
// and reads no section.
ColourSectionState g_colour_sections = {nullptr, 0, 0, kNoSectionOverride, {}, {1.0f, 1.0f, 1.0f},
                                        {1.0f, 1.0f, 1.0f}, {}, 0, 0};
// The empty braces keep the member initialiser, so applied_duck starts at 1 and an unducked first
// frame does not set the volumes again.
ScreenRampState g_screen_ramp = {};

namespace {

// game_colour_sections_count writes this length as its own 16u, so a change here must be made
// there too.
constexpr f32 kSectionSteps = 16.0f;
constexpr f32 kLuminance[3] = {0.3086f, 0.6094f, 0.082f};
constexpr u32 kOrderTries = 3;

u32 draw_mod(SectionDraw draw, void* context, u32 n) { return draw(context) % n; }

u32 field(u16 packed, u32 i, u32 bits) { return (packed >> (bits * i)) & ((1u << bits) - 1u); }

// True when none of the five positions holds the same value in both permutations; one match is
// enough to reject the pair.
bool differs_everywhere(u16 a, u16 b) {
  for (u32 i = 0; i < 5; ++i) {
    if (field(a, i, 3) == field(b, i, 3)) return false;
  }
  return true;
}

// A value in [0, n) drawn again while it equals the previous one.
u32 draw_other(SectionDraw draw, void* context, u32 n, u32 mask, u32 previous) {
  // A non-zero mask must be n - 1 with n a power of two; otherwise the modulo is used. The loop
  // ends once the source gives another value, so n must be at least 2 and the source must not
  // repeat one word for good.
  u32 v = mask != 0 ? draw(context) & mask : draw_mod(draw, context, n);
  while (v == previous) v = mask != 0 ? draw(context) & mask : draw_mod(draw, context, n);
  return v;
}

u32 taus_draw(void* context) { return rand_next_u32(static_cast<RandState*>(context)); }

void filter_off() { audio_set_output_filter(OutputFilterSettings{0, 1, 24000.0f, 1.0f}); }

void set_matrix_layer(u32 id, f32 weight, const ColourCorrection& c) {
  ColourMatrixData data{};
  math_colour_correction_matrix(c, &data.matrix);
  data.input_scale = 1.0f;
  data.output_scale = 1.0f;
  rend_color_layer_set(ColourLayerDesc{weight, 1.0f, {0.0f, 0.0f}, {0, 0}}, id, 1, &data, sizeof(data));
}

void neutral_colours() {
  ColourSectionState& s = g_colour_sections;
  for (u32 i = 0; i < 4; ++i) s.angles[i] = 0.0f;
  for (u32 i = 0; i < 3; ++i) s.tint[i] = 1.0f;
  for (auto& set : s.lights) set[0] = set[1] = Vec4{};
}

// The entries of kToneAngles lie within 5 pi / 6 of zero and come back unchanged; the loops matter
// for an entry beyond half a turn.
f32 wrap_angle(f32 a) {
  while (a > kPi) a -= 2.0f * kPi;
  while (a < -kPi) a += 2.0f * kPi;
  return a;
}

u32 settings_word() { return save_settings_word(); }

}  // namespace

u32 game_colour_sections_count(f32 steps_per_second, f32 song_length, f32 steps_per_beat, u32 chart_steps) {
  const u32 limit = chart_steps / 16u + 1u;
  // For example, 8 steps per second for 120 s at 4 steps per beat gives 8 x 120 / 4 x 0.25 = 60. A
  // chart of 1024 steps allows 1024 / 16 + 1 = 65, so 60 stands.
  const f32 formula = std::ceil(steps_per_second * song_length / steps_per_beat * 0.25f);
  // NaN and the no-stems length fall to the chart's own bound.
  if (!(formula < static_cast<f32>(limit))) return limit;
  return formula < 1.0f ? 1u : static_cast<u32>(formula);
}

u32 game_colour_sections_alloc() {
  ColourSectionState& s = g_colour_sections;
  const SongPlayState& p = g_play;
  const u32 count = game_colour_sections_count(p.steps_per_second, p.song_length, p.steps_per_beat, p.chart.step_count);
  s.sections = static_cast<ColourSection*>(mem_up_try(&g_arena, sizeof(ColourSection) * count, 4));
  // A failed allocation becomes a count of 0, which makes the fill loop run zero times and the
  // apply go neutral, so neither has to test the pointer.
  s.count = s.sections != nullptr ? count : 0;
  if (s.sections != nullptr) std::memset(static_cast<void*>(s.sections), 0, sizeof(ColourSection) * count);
  s.current = 0;
  s.override_position = kNoSectionOverride;
  return s.count;
}

void game_colour_sections_fill_with(SectionDraw draw, void* context) {
  ColourSectionState& s = g_colour_sections;
  s.rotation_fallbacks = 0;
  // The sections are filled in ascending order because each one after the first is drawn against
  // its finished predecessor: no order position, angle, colour or tone carries over a boundary.
  for (u32 n = 0; n < s.count; ++n) {
    ColourSection& c = s.sections[n];
    if (n == 0) {
      c.order = game_random_permutation5_from(draw, context);
      u32 angles = 0;
      for (u32 i = 0; i < 4; ++i) angles |= draw_mod(draw, context, 12) << (4 * i);
      c.angles = static_cast<u16>(angles);
      c.colour_a = static_cast<u8>(draw(context) & 7u);
      c.colour_b = static_cast<u8>(draw(context) & 7u);
      c.tone = static_cast<u8>(draw_mod(draw, context, 6));
      continue;
    }
    const ColourSection& prev = s.sections[n - 1];
    bool found = false;
    for (u32 t = 0; t < kOrderTries && !found; ++t) {
      c.order = game_random_permutation5_from(draw, context);
      found = differs_everywhere(c.order, prev.order);
    }
    if (!found) {
      // The values of a permutation are distinct, so rotating it by 1 to 4 places changes all five
      // positions and needs no further check. With r = 2, the order 0 1 2 3 4 becomes 2 3 4 0 1.
      const u32 r = (draw(context) & 3u) + 1u;
      u32 order = 0;
      for (u32 i = 0; i < 5; ++i) order |= field(prev.order, (i + r) % 5, 3) << (3 * i);
      c.order = static_cast<u16>(order);
      if (s.rotation_fallbacks < 255) ++s.rotation_fallbacks;
    }
    u32 angles = 0;
    for (u32 i = 0; i < 4; ++i) angles |= draw_other(draw, context, 12, 0, field(prev.angles, i, 4)) << (4 * i);
    c.angles = static_cast<u16>(angles);
    c.colour_a = static_cast<u8>(draw_other(draw, context, 8, 7, prev.colour_a));
    c.colour_b = static_cast<u8>(draw_other(draw, context, 8, 7, prev.colour_b));
    c.tone = static_cast<u8>(draw_other(draw, context, 6, 0, prev.tone));
  }
  s.override_position = kNoSectionOverride;
  s.current = 0;
  for (f32& a : s.angles) a = 0.0f;
}

void game_colour_sections_fill() {
  plat::calllog_record("game_colour_sections_fill");
  // The redraw loops use a varying number of words. Seeding a local generator from one draw moves
  // the global generator on by exactly one word per fill, however many redraws happen.
  RandState generator{};
  rand_state_from_seed(&generator, rand_next_u32(&g_frame.random));
  game_colour_sections_fill_with(taus_draw, &generator);
}

void game_colour_section_tint(const ColourSection& c, f32 out[3]) {
  const f32* b = kSectionPalette[c.colour_b & 7u];
  // Pure red has luminance 0.3086, so its tint is 0.5 / 0.3086 = 1.62 in red and 0 elsewhere:
  // components may exceed 1. No palette entry is black, so y is not 0.
  const f32 y = kLuminance[0] * b[0] + kLuminance[1] * b[1] + kLuminance[2] * b[2];
  for (u32 i = 0; i < 3; ++i) out[i] = b[i] * 0.5f / y;
}

u32 game_colour_sections_apply() {
  plat::calllog_record("game_colour_sections_apply");
  ColourSectionState& s = g_colour_sections;
  const SongPlayState& p = g_play;
  // 1.
  f32 position = p.clock.position + p.steps_per_second * play_visual_offset();
  // The override is cleared as it is read, so holding a section for several frames means setting
  // it again before each apply.
  if (s.override_position != kNoSectionOverride) {
    position = s.override_position;
    s.override_position = kNoSectionOverride;
  }
  // Position 100 gives floor(6.25) = section 6. Position -5 floors to -1 and is held at section 0,
  // and positions past the end stay on the last section.
  const f32 index = std::floor(position / kSectionSteps);
  if (s.count > 0) {
    // NaN compares false both ways and lands on the first section.
    s.current = index >= static_cast<f32>(s.count - 1) ? s.count - 1 : (index > 0.0f ? static_cast<u32>(index) : 0u);
    game_colour_section_tint(s.sections[s.current], s.section_tint);
  }
  // 2.
  if (s.count > 0 && game_option_bit5_clear()) {
    const ColourSection& c = s.sections[s.current];
    const f32* a = kSectionPalette[c.colour_a & 7u];
    const f32* b = kSectionPalette[c.colour_b & 7u];
    s.lights[0][0] = Vec4{a[0], a[1], a[2], 1.0f};
    s.lights[0][1] = Vec4{b[0], b[1], b[2], 1.0f};
    // Half a turn about the grey axis.
    const Mat34 half = math_colour_matrix(0.0f, -1.0f);
    for (u32 k = 0; k < 2; ++k) {
      const Vec4 v = s.lights[0][k];
      s.lights[1][k] = Vec4{half.r[0].x * v.x + half.r[0].y * v.y + half.r[0].z * v.z,
                            half.r[1].x * v.x + half.r[1].y * v.y + half.r[1].z * v.z,
                            half.r[2].x * v.x + half.r[2].y * v.y + half.r[2].z * v.z, 1.0f};
    }
    // Light-colour set 1 takes the section's two colours, set 2 the turned
    // ones, each as the scene's luma tints.
    scene_light_set_luma_tints(s.lights[0][0], s.lights[0][1], 1);
    scene_light_set_luma_tints(s.lights[1][0], s.lights[1][1], 2);
    for (u32 i = 0; i < 3; ++i) s.tint[i] = s.section_tint[i];
    for (u32 i = 0; i < 4; ++i) {
      // The indices step by 30 degrees from -150: 0 gives -5 pi / 6, 5 gives 0 and 11 gives pi.
      s.angles[i] = static_cast<f32>(field(c.angles, i, 4)) * kPi / 6.0f - 5.0f * kPi / 6.0f;
    }
    ColourCorrection look{wrap_angle(kToneAngles[c.tone % 6u]), 1.5f, 1.0f, 1.0f, {1.0f, 1.0f, 1.0f},
                          {0.0f, 0.0f, 0.0f}, kColourCorrectionNeutral.matrix};
    set_matrix_layer(kSectionToneLayer, 1.0f, look);
  } else {
    neutral_colours();
    scene_light_clear();
    rend_color_layer_remove(kSectionToneLayer);
  }
  // 3.
  if (game_option_enabled(5)) {
    game_screen_ramp_update();
  } else {
    rend_color_layer_remove(kScreenRampLayer);
    filter_off();
  }
  // The music follows the screen effect's duck: when it starts or ends the
  // sound groups' volumes are set again.
  const f32 duck = game_music_duck();
  // An exact comparison is enough, since the duck takes just two constant values, 0.8 and 1.
  if (duck != g_screen_ramp.applied_duck) {
    g_screen_ramp.applied_duck = duck;
    ++g_screen_ramp.duck_changes;
    save_apply_volumes();
  }
  if (duck < 1.0f) ++g_screen_ramp.duck_frames;
  // 4.
  s.tint_flag = game_option_enabled(4) || (settings_word() & 0xF00u) != 0 ? 1 : 0;
  return s.tint_flag;
}

bool game_option_bit5_clear() {
  const bool asked = game_option_enabled(3) || (settings_word() >> 28) != 0;
  return asked && !game_option_enabled(5) && (g_play.play_flags & kPlayTutorial) == 0;
}

bool game_option_bit2_or_setting() { return game_option_enabled(2) || (settings_word() & 0xF00000u) != 0; }

bool game_option_effect_ramp() { return game_option_enabled(5) && (g_play.play_flags & kPlayPaused) == 0; }

LaneColourAssist play_colour_assist() {
  LaneColourAssist a{};
  a.option5 = game_option_enabled(5);
  a.fixed_palette = game_option_bit2_or_setting();
  return a;
}

// The fade in g_screen_ramp is left alone, so with option 5 on and a fade still running the next
// apply brings the ramp back.
void game_screen_effect_reset() {
  neutral_colours();
  rend_color_layer_remove(kSectionToneLayer);
  rend_color_layer_remove(kScreenRampLayer);
  filter_off();
}

void game_screen_ramp_set(f32 x) {
  // x = 0 gives 800 Hz and Q 4, x = 0.5 gives 400 Hz and Q 2.5, x = 1 gives 0 Hz and Q 1: the
  // cutoff falls as the fade grows.
  audio_set_output_filter(OutputFilterSettings{1, 2, 800.0f - 800.0f * x, 4.0f - 3.0f * x});
}

bool game_screen_ramp_values(f32* a, f32* b) {
  const bool sweep = g_screen_ramp.fade > 0.0f;
  *a = sweep ? 0.8f : 1.0f;
  *b = 1.0f;
  return sweep;
}

f32 game_music_duck() {
  // Without option 5 the screen effect is removed (step 3 of the apply),
  // and with it the duck.
  if (!game_option_enabled(5)) return 1.0f;
  f32 a = 1.0f;
  f32 b = 1.0f;
  game_screen_ramp_values(&a, &b);
  return a;
}

void game_screen_ramp_update() {
  f32 a = 1.0f;
  f32 b = 1.0f;
  const f32 fade = g_screen_ramp.fade;
  if (game_screen_ramp_values(&a, &b)) {
    // The fade weighs a look of saturation a and output contrast b.
    ColourCorrection look = kColourCorrectionNeutral;
    look.saturation = a;
    look.contrast_out = b;
    set_matrix_layer(kScreenRampLayer, fade < 1.0f ? fade : 1.0f, look);
    // The fade is capped at 1 because a larger one would turn the cutoff negative: 1.25 would give
    // -200 Hz. It is above 0 in this branch, so no lower bound is needed.
    game_screen_ramp_set(fade < 1.0f ? fade : 1.0f);
  } else {
    rend_color_layer_remove(kScreenRampLayer);
    filter_off();
  }
}
