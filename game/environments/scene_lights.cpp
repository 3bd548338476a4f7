/*
 * Keeps the scene's light colours in two sets and pushes them into the frame record's light sets.
 * Setters store their inputs in g_light_color_sets, then rebuild the affected group, so the
 * renderer's copy is recomputed from the stored colours, tint and intensity and never adjusted in
 * place. The reset functions put back default colours, directions and rim values. Counters record
 * the rebuilds and writes for a one-line report.
 */
#include "game/environments/scene_lights.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include "engine/permdraw/permdraw.h"
#include "engine/batches/uber_kinds.h"
#include "engine/core/math/rotation.h"
#include "engine/core/math/vec.h"
#include "engine/gfx/slots.h"
#include "engine/render/colour_layers.h"
#include "engine/render/render.h"
#include "game/common/display_routines.h"

// Starts zeroed, so a group builds to zero until its tint and intensity are both filled, as
// scene_light_reset does.
LightColorSet g_light_color_sets[kLightColorSets] = {};
SceneLightCounts g_scene_light_counts = {};

namespace {

// Callers may pass a direction of any non-zero length: the default fill's (-0.4, -0.5, 1) is about
// 1.19 long and is normalised here before the basis is made.
Mat34 scene_lights_basis(Vec4 axis) {
  Vec4 d{};
  math_vec3_normalize(&d, axis);
  return math_mat34_from_direction(d);
}

// The named slot whose texture the rim-lit draws read as their sun ramp.
constexpr u32 kSunRampSlot = 222;
// Lower bound for the luma divisor, so a black tint does not divide by zero. Its scale becomes
// 32768, but times 0 the vector is still 0 and tinted colours turn black.
constexpr f32 kLumaFloor = 1.0f / 65536.0f;

void scene_lights_copy(f32* out, Vec4 v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
  out[3] = v.w;
}

// One group's colours into every light set of the set's mask that the
// renderer has: intensity x tint x colour per channel, luma-tinted when
// the flag is on (alpha kept).
void scene_lights_build(const LightColorSet& set, u32 entries, const f32 (*colours)[4], u32 count, const f32* tint,
                        const f32* vector, f32 intensity, Vec4* (*slot)(LightSet&, u32)) {
  // Counted per set and group, even when the set's mask reaches no light set; light_set_writes
  // shows what was really stored.
  ++g_scene_light_counts.group_rebuilds;
  // Room for group A's three colours, the larger group; count must not exceed 3.
  Vec4 built[3];
  for (u32 k = 0; k < count; ++k) {
    f32 v[4];
    // Alpha is scaled like the other channels: intensity 2, tint 0.5 and colour 0.9 give 0.9.
    for (u32 c = 0; c < 4; ++c) v[c] = intensity * tint[c] * colours[k][c];
    if (set.luma_tint != 0) {
      const f32 y = scene_light_luma(v);
      // Only the colour's luma survives, spread along the tint vector. With a pure red tint the
      // vector is about (1.62, 0, 0), so a grey of 0.9 becomes about (1.46, 0, 0). The clamp keeps
      // negative products out of the light set.
      for (u32 c = 0; c < 3; ++c) v[c] = std::max(0.0f, y * vector[c]);
    }
    built[k] = Vec4{v[0], v[1], v[2], v[3]};
  }
  RenderFrameRecord* record = rend_get_frame_record();
  // Bits at or above kLightSets are never tested, so entries such as 9 or 16 cause no out-of-range
  // write.
  for (u32 e = 0; e < kLightSets; ++e) {
    if ((entries >> e & 1u) == 0) continue;
    for (u32 k = 0; k < count; ++k) *slot(record->light_sets[e], k) = built[k];
    ++g_scene_light_counts.light_set_writes;
  }
}

Vec4* scene_lights_slot_a(LightSet& ls, u32 k) { return &ls.colours_a[k]; }
Vec4* scene_lights_slot_b(LightSet& ls, u32 k) { return &ls.colours_b[k]; }

// Scales the tint so that its own luma is 0.5, whatever its brightness: white gives (0.5, 0.5,
// 0.5), and so does a grey of 0.2.
void scene_lights_tint_vector(const Vec4& tint, f32* vector) {
  const f32 rgb[3] = {tint.x, tint.y, tint.z};
  const f32 scale = 0.5f / std::max(scene_light_luma(rgb), kLumaFloor);
  for (u32 c = 0; c < 3; ++c) vector[c] = scale * rgb[c];
}

}  // namespace

f32 scene_light_luma(const f32* rgb) { return 0.3086f * rgb[0] + 0.6094f * rgb[1] + 0.082f * rgb[2]; }

// Needed after any direct change to a set's A fields, since the light sets hold finished colours.
// Mask bits above the two sets are ignored.
void scene_light_rebuild_a(u32 set_mask) {
  for (u32 s = 0; s < kLightColorSets; ++s) {
    if ((set_mask >> s & 1u) == 0) continue;
    const LightColorSet& set = g_light_color_sets[s];
    scene_lights_build(set, kLightColorSetEntries[s], set.a_colours, 3, set.a_tint, set.a_luma_vector, set.a_intensity,
                       scene_lights_slot_a);
  }
}

void scene_light_rebuild_b(u32 set_mask) {
  for (u32 s = 0; s < kLightColorSets; ++s) {
    if ((set_mask >> s & 1u) == 0) continue;
    const LightColorSet& set = g_light_color_sets[s];
    scene_lights_build(set, kLightColorSetEntries[s], set.b_colours, 2, set.b_tint, set.b_luma_vector, set.b_intensity,
                       scene_lights_slot_b);
  }
}

// Changes colours only; each set keeps its own tint, intensity and luma flag, so the same colours
// can build differently in the two sets.
void scene_light_set_a_colours(Vec4 c1, Vec4 c2, Vec4 c3) {
  for (LightColorSet& set : g_light_color_sets) {
    scene_lights_copy(set.a_colours[0], c3);
    scene_lights_copy(set.a_colours[1], c2);
    scene_lights_copy(set.a_colours[2], c1);
  }
  scene_light_rebuild_a(3);
}

// Set 1 keeps its own tint, which only scene_light_reset writes here.
void scene_light_set_a_tint(Vec4 tint) {
  scene_lights_copy(g_light_color_sets[0].a_tint, tint);
  scene_light_rebuild_a(1);
}

void scene_light_set_a_intensity(f32 intensity) {
  g_light_color_sets[0].a_intensity = intensity;
  scene_light_rebuild_a(1);
}

void scene_light_set_b_colours(Vec4 c1, Vec4 c2) {
  for (LightColorSet& set : g_light_color_sets) {
    scene_lights_copy(set.b_colours[0], c2);
    scene_lights_copy(set.b_colours[1], c1);
  }
  scene_light_rebuild_b(3);
}

void scene_light_set_b_tint(Vec4 tint) {
  scene_lights_copy(g_light_color_sets[0].b_tint, tint);
  scene_light_rebuild_b(1);
}

void scene_light_set_b_intensity(f32 intensity) {
  g_light_color_sets[0].b_intensity = intensity;
  scene_light_rebuild_b(1);
}

// Both vectors and the flag must be stored before the rebuilds, which read them. Sets outside the
// mask keep their flag and vectors.
void scene_light_set_luma_tints(Vec4 tint_a, Vec4 tint_b, u32 set_mask) {
  for (u32 s = 0; s < kLightColorSets; ++s) {
    if ((set_mask >> s & 1u) == 0) continue;
    LightColorSet& set = g_light_color_sets[s];
    scene_lights_tint_vector(tint_a, set.a_luma_vector);
    scene_lights_tint_vector(tint_b, set.b_luma_vector);
    set.luma_tint = 1;
  }
  scene_light_rebuild_a(set_mask);
  scene_light_rebuild_b(set_mask);
}

// The vectors stay behind but are not read while the flag is 0; scene_light_set_luma_tints writes
// them afresh before raising it again.
void scene_light_clear() {
  for (LightColorSet& set : g_light_color_sets) set.luma_tint = 0;
  scene_light_rebuild_a(3);
  scene_light_rebuild_b(3);
}

void scene_light_reset() {
  ++g_scene_light_counts.resets;
  // 1.
  constexpr Vec4 kPlain{1.0f, 1.0f, 1.0f, 1.0f};
  // Written without a rebuild because the two colour setters below rebuild both groups. These
  // fields must come first, or the default colours would be built with the old tints.
  for (LightColorSet& set : g_light_color_sets) {
    scene_lights_copy(set.a_tint, kPlain);
    scene_lights_copy(set.b_tint, kPlain);
    set.a_intensity = 1.0f;
    set.b_intensity = 1.0f;
    set.luma_tint = 0;
  }
  // 2. The default sun.
  RenderFrameRecord* record = rend_get_frame_record();
  const Mat34 sun = scene_lights_basis(Vec4{0.45785f, -0.83139f, -0.3149f, 0.0f});
  for (u32 e = 0; e < 3; ++e) record->light_sets[e].basis = sun;
  const Vec4 ambient{0.2f, 0.2f, 0.2f, 1.0f};
  scene_light_set_a_colours(ambient, ambient, ambient);
  // With tint and intensity at 1 these values reach the light sets unchanged, alpha 0.4 included.
  const Vec4 sunlight{0.9f, 0.9f, 0.9f, 0.4f};
  scene_light_set_b_colours(sunlight, sunlight);
  // 3. The default fill.
  LightSet& fill = record->light_sets[3];
  // Light set 3 is written directly because neither set's entry mask has bit 3. Later tint or
  // intensity changes therefore leave the fill alone.
  for (Vec4& c : fill.colours_a) c = Vec4{0.1f, 0.1f, 0.1f, 1.0f};
  fill.basis = scene_lights_basis(Vec4{-0.4f, -0.5f, 1.0f, 0.0f});
  for (Vec4& c : fill.colours_b) c = Vec4{0.5f, 0.5f, 0.5f, 0.4f};
  // 4.
  game_reset_param_pairs();
  for (LightSet& ls : record->light_sets) ls.factor_a = 1.0f;
}

void scene_light_reset_all() {
  scene_light_reset();
  ++g_scene_light_counts.full_resets;
  const RimLightSaved& saved = g_rim_light_saved;
  RimLightParams& rim = g_rim_light_params;
  // The saved values supply x, y and z, and w is fixed at 8.
  rim.first = Vec4{saved.values[0], saved.values[1], saved.values[2], 8.0f};
  rim.second.x = 1.0f;
  rim.second.y = 0.6f;
  // The word is stored as raw bits, so it is reinterpreted as a float, not converted; second.w
  // keeps its previous value.
  rim.second.z = std::bit_cast<f32>(saved.last_word);
  g_batch_sun_ramp = tex_slot_entry(kSunRampSlot);
}

// Clears only this module's counters; the ramp and grading figures in the report belong to other
// modules and carry on.
void scene_lights_counts_reset() { g_scene_light_counts = SceneLightCounts{}; }

// Text longer than size is cut short and still terminated, given a non-zero size.
void scene_lights_line(char* out, u32 size) {
  const SceneLightCounts& c = g_scene_light_counts;
  std::snprintf(out, size,
                "zorvane: scene lights: %u resets (%u with the rim block), %llu group rebuilds, %llu light-set writes; "
                "sun ramp draws %llu; grading looks read %u (%u refused)",
                c.resets, c.full_resets, static_cast<unsigned long long>(c.group_rebuilds),
                static_cast<unsigned long long>(c.light_set_writes),
                static_cast<unsigned long long>(g_permdraw_counts.sun_ramp_binds), g_colour_layer_state.lookups_read,
                g_colour_layer_state.lookups_refused);
}
