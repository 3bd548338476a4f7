#pragma once
// The draw-list layer passes (engine/render/passes.cpp) and the targets they
// take: the depth pre-pass targets, the effect mask and the rectangle copy
// of the near-layer scene capture.
#include "engine/core/types.h"
#include "engine/gfx/frame.h"
#include "engine/render/pending.h"

// Draws one layer with draw-list camera k: light set of the camera, the
// camera pushed with its depth range and the opaque set-up around the
// dispatch. Nothing happens unless the layer's bit is set and it holds
// items; nothing is pushed unless items came out. Outside a depth pass a
// multisampled device collects without the grouping-by-mean and
// large-object bits.
void rend_draw_layer(u32 camera, u32 layer, u64 mask, bool depth_pass, u32 select_mask, u32 select_value);
// The layers of the mask with the source camera and shadow receiving: the
// set-up runs once, before the first layer that produced items, and one pop
// follows the last.
void rend_draw_layers(const PassContext* context, u64 mask, PassSetupFn setup, u32 argument, u32 select_mask,
                      u32 select_value);
void rend_draw_background_layer();                            // layer 0, camera 0, full-screen state
void rend_draw_layer_fullscreen(const PassContext* context);  // layer 17, the source camera
// Layers 18 to 22 with camera 1 and the transparent set-up. With the
// capture flag, the first layer whose items sample the scene copies the
// scene rectangle into a half-size target bound in named slot 2 just
// before the first such item draws; the slot is emptied and the copy
// released at the end. A refused copy leaves the slot empty and the items
// still draw.
void rend_draw_near_layers(u64 mask, bool capture);
void rend_draw_final_layer();  // layer 23, camera 1: opaque, no depth, no cull
// Layers 10 to 14 (10 and 11 only while the post flag is set), collected at
// the scene size divided by the divisor of its pixel count.
void rend_draw_mid_layers(const PassContext* context);
// Linear depth into an R32F target of back-buffer size (with the effect
// mask as a second target when asked).
void rend_depth_prepass(const PassContext* context, bool mask_effect);
void rend_foreground_depth_pass(const PassContext* context);

// The collection size of the mid layers for a w x h scene: divided by 1 up
// to 407,040 pixels, 2 up to 921,600, 3 up to 1,440,000, 4 up to 2,073,600,
// else 5, rounding up.
void rend_mid_collect_size(u32 width, u32 height, u32* w, u32* h);
// The size the last mid-layer pass collected at.
extern u32 g_mid_collect_width;
extern u32 g_mid_collect_height;

// The depth pre-pass targets: this frame's and the previous frame's.
struct PrepassTargets {
  RenderTarget* current;
  RenderTarget* previous;
};
extern PrepassTargets g_prepass_targets;
// Released at renderer shut-down.
void rend_prepass_targets_release();
// 1 / the far plane of the source camera, published for the depth shaders.
extern f32 g_depth_reciprocal;
// The clear value of the effect mask: the projected-size byte of a point on
// the camera's view axis at its far plane, in the top byte.
u32 rend_mask_clear_value(const RenderCamera* camera);

// A target of the kind, size and format into the holder (null when the
// device refuses it), with the source rectangle {x, y, w, h} copied onto its
// whole surface with point filtering. True whatever the copy reports.
bool rend_target_copy_rect(const u16 rect[4], RenderTarget** result, RenderTarget* source, u8 kind, u16 width,
                           u16 height, D3DFORMAT format);
// The frame's effect-mask target (A8R8G8B8, back-buffer size), made once
// per frame; null when refused.
RenderTarget* rend_create_effect_mask_target();
