#pragma once
// The scene particle handlers: the objects of the 116-slot handler table
// (engine/fx/fx_kinds.h) that count and append the background scene's
// particle elements into the five kinds.
//
//   generic                      its 1-3 placements of presets (kind 3)
//   94   light point             kind 0 or 1 by its angle, one of two records, a scene colour
//   110  flickering point        kind 2
//   112  ring flare              kind 4
//   113  coloured light          kind 0 or 1 by its angle, its own colour
//   138  cone light with effect  kind 1 and one placement (kind 3)
//   126, 141, 144, 153           a mirrored pair of definitions fitted to the element (kind 3)
//   139                          two fitted definitions (kind 3)
//   150                          one fitted definition (kind 3)
//
// A fitted ("derived") definition is a copy of its placement's preset in
// the level arena whose third position box is a segment along the
// element's z extent, its rate scaled by the element's z/x axis ratio.
//
// The handler objects are built in the scratch arena with the table; the
// placements and parameter records are static data whose derived fields
// each handler_init rewrites.
//
// Main thread only.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/fx/fx_kinds.h"

// The element parameters the sprite handlers read (the scene data's own
// layouts; nothing else of them is read).
struct SceneLightPointParams {  // type 94
  f32 angle;
  u8 colour_index;  // 0 or 1: the scene colour pair's entry and the class's record
  u8 unused[3];
};
static_assert(sizeof(SceneLightPointParams) == 8);
struct SceneColouredLightParams {  // type 113
  u8 colour[4];
  f32 angle;
};
static_assert(sizeof(SceneColouredLightParams) == 8);

// Below this angle a light is a cone (kind 1), else omnidirectional (kind 0).
constexpr f32 kFxConeAngleLimit = 3.1415775f;
// The cone light's angle (40 degrees).
constexpr f32 kFxConeLightAngle = 0.6981317f;

// The classes' static parameter records.
extern SpriteParams g_fx_light_point_params[2];  // type 94, by colour index
extern SpriteParams g_fx_flicker_params;         // type 110
extern SpriteParams g_fx_coloured_light_params;  // type 113
extern SpriteParams g_fx_cone_light_params;      // type 138
extern RingParams g_fx_ring_flare_params;        // type 112

// The placements of an element type (generic, 138 and the derived types),
// or null (count 0) for a type without any.
const EffectPlacement* fx_scene_placements(u32 type, u32* count);

// Installs the handlers as the table's fill (a static initialiser does
// this; tests that swap the fill put it back with this).
void fx_scene_handlers_install();
// Fills a zeroed 116-slot table with handler objects made in the scratch
// arena (slots stay null when the scratch arena refuses them).
void fx_scene_handlers_fill(ParticleHandler** table);

// Whether the type's placements are fitted to its elements (126, 139,
// 141, 144, 150, 153).
bool fx_scene_type_fitted(u32 type);

// The fitted frame of a derived definition: F (columns c0, c1, c2 = the
// element's x axis direction, all scaled by s_x), the ratio s_z / s_x and
// the element's translation. False when s_x is at or below 2^-16 or the
// ratio is not finite.
bool fx_derived_frame(const Mat34& element, Mat34* frame, f32* ratio, Vec4* translation);
// A fitted copy of `preset` for the ratio: box 2 (-ratio, 0, 0)..(ratio, 0, 0),
// rate x ratio, compiled. `out` is 16-aligned.
void fx_derived_copy(EmitterDef* out, const EmitterDef& preset, f32 ratio);

struct FxSceneHandlerCounts {
  u64 derived;          // fitted copies made
  u64 skipped_colour;   // type-94 elements whose colour index is past the pair
  u64 skipped_shape;    // derived placements skipped for the element's shape
  u64 skipped_arena;    // derived placements whose copy the level arena refused
};
extern FxSceneHandlerCounts g_fx_scene_handler_counts;
