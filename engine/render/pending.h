#pragma once
// Services the render frame calls that are not built yet: screen effects;
// and the frame's shared records (post state, colour-effect layers, the
// pass context). Each unbuilt service does the least the frame relies on
// (it draws nothing), records its call, and keeps
// the state the frame reads with its start values, so tests can set it.
#include "engine/core/math/colour.h"
#include "engine/core/types.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/draw_items.h"
#include "engine/gfx/frame.h"
#include "engine/render/capture.h"
#include "engine/render/lights.h"
#include "engine/render/shadows.h"

// ---- Screen effects ---------------------------------------------------------------------------------

struct alignas(16) ScreenEffectSlot {
  u8 type;  // 0 none, 1 colour correction, 2, 3, 4
  ColourCorrection correction;
  f32 level;
};

constexpr u8 kEffectLevelIdle = 1u << 0;
constexpr u8 kEffectMaskEmpty = 1u << 1;

struct ScreenEffects {
  u8 idle;  // bit 0 the level is idle, bit 1 the last cell mask was all zero
  f32 level;
  const u8* mask;  // the cell mask, none when no mask
  u16 mask_bytes;
  f32 cell_size;
  u8 columns;
  u8 rows;
  RenderTarget* mask_target;  // the effect-mask target of the frame
  const void* hook;           // the screen-effect hook, none
  ScreenEffectSlot slots[4];
};
extern ScreenEffects g_screen_effects;

// The grid pass over the previous scene target, which it releases.
void rend_mask_effect_pass(const RenderCamera* camera, RenderTarget* source);
void rend_draw_screen_effect_slot(u32 slot);
void rend_draw_screen_effect(RenderTarget* source, const ScreenEffectSlot* record, u32 hook_word);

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
