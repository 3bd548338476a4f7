#pragma once
// Directional-light shadows: the settings game code writes, the frame's
// split pass (light cameras fitted, casters listed, each rendered split
// drawn into its row of the shadow atlas, the receive record the layer
// passes read) and the release of the atlas after the layer passes.
//
// The atlas is a colour target in R32F of s by 4 s with a D24S8 depth
// target of the same size, s the map size clamped to 1..2048; split i draws
// into row i. It lives from the split pass to the release in the same frame
// and only while shadows are on: display flag bit 4 (shadows allowed) and
// settings flag bit 0. Main thread only.
#include "engine/core/types.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/draw_items.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/targets.h"

constexpr u8 kShadowsOn = 1u << 0;
constexpr u8 kShadowBoxFit = 1u << 2;  // clear: the light cameras are sphere fits
constexpr u16 kMaxShadowMap = 2048;

struct ShadowSettings {
  u8 flags;  // bit 0 shadows on; bit 2 box fit
  u8 split_count;
  u8 caster_mode;  // non-zero: layer 2's casters as well as layer 3's
  u16 map_size;
  f32 shadow_distance;
  f32 caster_margin;  // how far each light box reaches towards the light
  f32 split_blend;    // 0 uniform, 1 logarithmic split placement
  f32 override_distances[3];
  f32 depth_bias;
  f32 slope_bias;
  f32 further[5];  // kept with the record; the renderer does not read them
};
extern ShadowSettings g_shadow_settings;
void rend_shadow_settings_defaults(ShadowSettings* settings);

// The biases the shadow-map draw routines read, published by each split's
// draw.
struct ShadowBiases {
  f32 depth;
  f32 slope;
};
extern ShadowBiases g_shadow_biases;

// The atlas pair (colour, depth), forgotten (not released) by
// rend_client_device_created; and the binding through which receivers
// sample the atlas: border addressing in U and V, filter code 5.
extern RenderTarget* g_shadow_atlas[2];
extern TextureEntry g_shadow_binding;

// True when this frame's effective display flags and the settings allow
// shadows.
bool rend_shadows_on();

// Once per frame before the layer passes: fits a light camera per split,
// lists the casters, makes and draws the atlas when shadows are on, fills
// the receive record and switches shadow receiving on.
void rend_shadow_split_pass(const RenderCamera* source, SplitPlan* splits, ShadowReceive* receive,
                            DrawListSet* layers);
// Draws one split's casters into its atlas row with the light camera.
void rend_draw_shadow_split(RenderCamera* camera, DrawItem* items, u32 count, u32 split);
// After the layer passes: receiving off, the atlas unbound and released,
// the receive record's split count 0.
void rend_shadow_release(ShadowReceive* receive);
