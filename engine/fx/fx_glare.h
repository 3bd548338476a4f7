#pragma once
// The camera-relative glare burst the level scenes emit once per frame,
// and the game-camera record it reads. engine/fx calls no game code: the
// game installs the record (hook 1) and writes it; a record of zeros (or
// none) emits nothing.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/fx/emit_def.h"
#include "engine/gfx/draw_lists.h"

struct FxGameCamera {
  Mat34 matrix;       // the game camera, camera to world (z forward, y up)
  Vec4 local_offset;  // applied in the camera's own space
  Vec4 position;      // P
  f32 horizontal;     // k: the view ray is (-aspect k, 0, 1) in camera space
  Mat34 stage;        // the stage matrix the burst's frame goes through
};
// Installs the record engine/fx reads (null: none).
void fx_game_camera_install(const FxGameCamera* record);
const FxGameCamera* fx_game_camera();

// A glare table row: the definition and the random-min and random-max
// colour scales. The definitions are the preset library's; a row without
// one emits nothing.
struct FxGlareEntry {
  EmitterDef* def;
  f32 scale_min[4];
  f32 scale_max[4];
};
constexpr u32 kFxGlareEntries = 2;
extern FxGlareEntry g_fx_glare_table[kFxGlareEntries];
// The share of the burst's strength that goes to entry 1.
extern f32 g_fx_glare_ratio;
// Set for one frame to skip the next burst.
extern u8 g_fx_kind_skip;
constexpr u32 kFxGlareSeed = 1718416655u;

// The burst: the view ray through the game camera (its height below
// -2^-10), the camera's pitch below -45 degrees, the ray's ground distance
// t and that of the ray reflected about the forward axis both not
// positive; the strength ramps from 0 at 45 degrees to 1 at 55. Entry 0
// gets s a (1 - g), entry 1 s a g. Returns the records queued.
u32 fx_kind_emit(DrawListLayer* layer, f32 strength, f64 time);
// One glare entry at the frame: life = |distance| / the definition's
// minimum speed, the colour keys the row's scales times the strength,
// box 0 from the direction once and doubled in the frame's axes. Returns
// the records queued.
u32 fx_glare_emit(DrawListLayer* layer, const Mat34& frame, f32 strength, f64 time, u32 entry, Vec4 direction,
                  f32 distance);

struct FxGlareCounts {
  u64 bursts;   // fx_kind_emit calls that reached the entries
  u64 skipped;  // skipped by the flag, the ray, the pitch or the distances
  u64 emitted;  // glare packets submitted
};
extern FxGlareCounts g_fx_glare_counts;
