#pragma once
// Services the render frame calls that are not built yet: shadows and their
// splits, light lists and the captured-frame effect; and the state of the
// post chain and colour-effect layers the frame reads. Each does the
// least the frame relies on (it draws nothing), records its call, and keeps
// the state the frame reads with its start values, so tests can set it.
#include "engine/core/math/colour.h"
#include "engine/core/types.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/frame.h"
#include "engine/render/screen_effects.h"

// ---- Captured-frame effect ------------------------------------------------------------------------

struct CaptureState {
  i32 current_mode;    // -1 none
  i32 requested_mode;  // -1 none
  RenderTarget* processed;
  RenderTarget* captured;
};
extern CaptureState g_capture;

void rend_effect_state_reset();
// The current mode after this frame's update (-1 none).
i32 rend_update_capture_mode();
void rend_capture_frame(TargetRect rect);
void rend_draw_captured_frame();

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

// ---- Shadows ----------------------------------------------------------------------------------------

struct ShadowSettings {
  u8 flags;  // bit 0 shadows on
  u8 split_count;
  u8 caster_mode;
  u16 map_size;
  f32 shadow_distance;
  f32 caster_margin;
  f32 split_blend;
  f32 override_distances[3];
  f32 depth_bias;
  f32 slope_bias;
  f32 further[5];
};
extern ShadowSettings g_shadow_settings;
void rend_shadow_settings_defaults(ShadowSettings* settings);

constexpr u32 kMaxSplits = 4;
struct SplitSetup {
  u8 count;
  u32 split_flags[kMaxSplits];  // bit 0: the split has casters to draw
  f32 boundaries[kMaxSplits + 1];
};
struct ShadowReceive {
  u8 split_count;  // 0: no shadow receiving
};

void rend_split_plan(u32 count, SplitSetup* plan, const RenderCamera* view, f32 near_distance, f32 shadow_distance,
                     f32 far_distance, f32 lambda, const f32* lengths);
void rend_shadow_split_pass(const RenderCamera* source, SplitSetup* splits, ShadowReceive* receive,
                            DrawListSet* layers);
void rend_shadow_release(ShadowReceive* receive);
// The atlas pair, forgotten (not released) by rend_client_device_created.
extern RenderTarget* g_shadow_atlas[2];

// ---- Pass context ----------------------------------------------------------------------------------

struct PassContext {
  const RenderCamera* source;
  SplitSetup* splits;
  ShadowReceive* receive;
};
using PassSetupFn = void (*)(u32 argument);

constexpr u64 rend_layer_bit(u32 layer) { return u64{1} << layer; }

// ---- Light lists ------------------------------------------------------------------------------------

struct LightListHeader {
  u16 count;
  u16 capacity;
};
struct LightLists {
  LightListHeader frame;   // capacity 512
  LightListHeader list_a;  // capacity 16
  LightListHeader list_b;  // capacity 8
  u16 submissions;         // point lights submitted this frame
  u8 submissions_a;        // the two further kinds
  u8 submissions_b;
  // What the draw routines read; none when not published.
  const LightListHeader* published_frame;
  const LightListHeader* published_a;
  const LightListHeader* published_b;
};
extern LightLists g_light_lists;
// The frame light list with its light-set tables (engine/render/volumes.h).
struct FrameLightList;
extern FrameLightList g_frame_lights;

void rend_lights_init();
void rend_build_light_lists();
void rend_cull_point_lights(u32 count, const void* lights, const RenderCamera* camera, u32 mask);

