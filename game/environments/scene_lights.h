#pragma once
// The scene's light colours: two light-colour sets between the scene code
// and the renderer's light sets. Each set holds a group A of three colours
// and a group B of two, with per-channel tints, an intensity and an
// optional luma tint that recolours everything towards a tint colour while
// keeping its brightness. Setting any part of a set rebuilds the group it
// touched into every renderer light set the set feeds.
//
// Set 0 feeds light entries 0, 2 and 9 (mask 0x205), set 1 entries 8, 16,
// 17, 19, 26 and 27 (mask 0x0c0b0100). The renderer keeps four light sets,
// so only entries 0-3 are written: set 0 reaches light sets 0 and 2 and
// set 1 reaches none; the other entries stay in the masks as data.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

// One set, 37 four-byte words in this order.
struct LightColorSet {
  u8 luma_tint;  // non-zero: both groups are luma-tinted
  u8 pad[3];
  f32 a_colours[3][4];  // group A colours 1-3 (RGBA)
  f32 a_tint[4];
  f32 a_luma_vector[3];  // A's tint colour x 0.5 / its luma
  f32 a_intensity;
  f32 b_colours[2][4];  // group B colours 1-2 (RGBA)
  f32 b_tint[4];
  f32 b_luma_vector[3];
  f32 b_intensity;
};
static_assert(sizeof(LightColorSet) == 37 * 4, "a light-colour set is 37 words");

constexpr u32 kLightColorSets = 2;
extern LightColorSet g_light_color_sets[kLightColorSets];
// The light entries each set feeds, as a bit per entry.
inline constexpr u32 kLightColorSetEntries[kLightColorSets] = {0x205u, 0x0c0b0100u};

// 0.3086 R + 0.6094 G + 0.082 B.
f32 scene_light_luma(const f32* rgb);

// Both sets' group A colours (kept as colour 3, 2, 1 in slots 1-3);
// rebuilds A in both.
void scene_light_set_a_colours(Vec4 c1, Vec4 c2, Vec4 c3);
// Set 0's group A tint or intensity; rebuilds A in set 0.
void scene_light_set_a_tint(Vec4 tint);
void scene_light_set_a_intensity(f32 intensity);
// Both sets' group B colours (slot 1 = colour 2, slot 2 = colour 1);
// rebuilds B in both.
void scene_light_set_b_colours(Vec4 c1, Vec4 c2);
void scene_light_set_b_tint(Vec4 tint);
void scene_light_set_b_intensity(f32 intensity);
// In each set of the mask (bit 0 set 0, bit 1 set 1): the luma-tint
// vectors 0.5 / max(luma(tint), 2^-16) x tint for A and B, flag on;
// rebuilds both groups there.
void scene_light_set_luma_tints(Vec4 tint_a, Vec4 tint_b, u32 set_mask);
// Flag off in both sets; rebuilds both groups in both.
void scene_light_clear();
void scene_light_rebuild_a(u32 set_mask);
void scene_light_rebuild_b(u32 set_mask);
// On scene enter and at level start: plain tints and intensities, the
// default sun in light sets 0-2 and the default fill in light set 3, the
// reflection parameter pairs back to their defaults and every light set's
// reflection intensity (`factor_a`) 1.
void scene_light_reset();
// The reset, then the rim-light block from the values the main material
// kind saved (then 8, 1, 0.6) and the sun ramp bound to named slot 222.
void scene_light_reset_all();

struct SceneLightCounts {
  u32 resets;
  u32 full_resets;  // with the rim block
  u64 group_rebuilds;
  u64 light_set_writes;
};
extern SceneLightCounts g_scene_light_counts;
void scene_lights_counts_reset();

// "zorvane: scene lights: R resets (F with the rim block), G group
// rebuilds, W light-set writes; sun ramp draws S; grading looks read L
// (X refused)": S the uber runs that bound slot 222's ramp, L the colour
// folds whose look-up layer read its grading cube from its texture.
void scene_lights_line(char* out, u32 size);
