#pragma once
// The frame's shared records: the state of the post chain and the
// colour-effect layers the frame reads, and the pass context. Each keeps
// the state the frame reads with its start values, so tests can set it.
#include "engine/core/math/colour.h"
#include "engine/core/types.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/draw_items.h"
#include "engine/gfx/frame.h"
#include "engine/render/capture.h"
#include "engine/render/lights.h"
#include "engine/render/screen_effects.h"
#include "engine/render/shadows.h"

// ---- Colour-effect layers ---------------------------------------------------------------------------

constexpr u8 kNoColourLayer = 0xFF;
struct ColourLayers {
  u8 count;
  u8 changed;  // the layers changed since the last fold
  u8 type4;    // the layers were folded this frame: the cube pass runs
  u8 id_map[32];
};
extern ColourLayers g_colour_layers;

void rend_color_cube_init();
void rend_fold_colour_layers();

// ---- Post chain -------------------------------------------------------------------------------------

struct PostState {
  u8 post_flag;        // the distortion layers count
  u8 chain_mode;       // published as the blend-path selector
  u8 oscillators_run;
  u8 radial_request;
  u8 distortion_drawn;  // the map was drawn and still has strength: the frame composites it
  u8 distortion_clear;  // clears still owed to the map (one after it is made)
  f32 distortion_strength;
  f32 bloom_threshold;
  f32 base_alpha[2];
  RenderTarget* distortion_map;
};
extern PostState g_post;

// Values scene types set beside the post chain before their readers exist:
// the bloom flag byte (bit 0: bloom on) and factor, a byte the scene clears
// when it leaves, the exposure, a parameter triple, a linear fog ramp
// (scale, bias) and the dome-effect record the frame points at (null:
// none). Read by nothing yet.
struct PostSceneValues {
  u8 bloom_flags = 1;
  f32 bloom_factor = 0.0f;
  u8 scene_byte = 0;
  f32 exposure = 1.0f;
  f32 params[3] = {0.0f, 0.0f, 0.0f};
  f32 fog_ramp[2] = {0.0f, 0.0f};
  const f32* dome_effect = nullptr;
};
extern PostSceneValues g_post_scene;

void rend_reset_oscillators();
void rend_post_chain(RenderTarget* scene);

// ---- Pass context ----------------------------------------------------------------------------------

struct PassContext {
  const RenderCamera* source;
  SplitPlan* splits;
  ShadowReceive* receive;
};
using PassSetupFn = void (*)(u32 argument);

constexpr u64 rend_layer_bit(u32 layer) { return u64{1} << layer; }
