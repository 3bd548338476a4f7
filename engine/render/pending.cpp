// The services the frame calls that are not built yet (see pending.h).
#include "engine/render/pending.h"

#include <cstdio>

#include "engine/gfx/targets.h"
#include "engine/render/colour_layers.h"
#include "engine/render/render.h"
#include "engine/render/volumes.h"
#include "platform/common/calllog.h"

CaptureState g_capture = {-1, -1, nullptr, nullptr};
ColourLayers g_colour_layers;
PostState g_post;
ShadowSettings g_shadow_settings;
RenderTarget* g_shadow_atlas[2] = {nullptr, nullptr};
LightLists g_light_lists;
FrameLightList g_frame_lights;


// ---- Captured-frame effect ------------------------------------------------------------------------

void rend_effect_state_reset() {
  plat::calllog_record("rend_effect_state_reset");
  g_capture.current_mode = -1;
  g_capture.requested_mode = -1;
}
i32 rend_update_capture_mode() {
  plat::calllog_record("rend_update_capture_mode");
  return g_capture.current_mode;
}
void rend_capture_frame(TargetRect) { plat::calllog_record("rend_capture_frame"); }
void rend_draw_captured_frame() { plat::calllog_record("rend_draw_captured_frame"); }

// ---- Colour-effect layers ---------------------------------------------------------------------------



// ---- Shadows ----------------------------------------------------------------------------------------

void rend_shadow_settings_defaults(ShadowSettings* s) {
  *s = ShadowSettings{};
  s->flags = 0x10;
  s->split_count = 2;
  s->caster_mode = 1;
  s->map_size = 1024;
  s->shadow_distance = 64.0f;
  s->caster_margin = 64.0f;
  s->split_blend = 0.75f;
  s->depth_bias = 1.0f / 1024.0f;
  s->slope_bias = 2.0f;
  const f32 further[5] = {1.0f / 32768.0f, 0.4f, 1.0f, 0.25f, 1.0f};
  for (int i = 0; i < 5; ++i) s->further[i] = further[i];
}

// Until splits are fitted, the splits share the view depth evenly from the
// eye to the far plane, so shadow receivers are still collected once each.
void rend_split_plan(u32 count, SplitSetup* plan, const RenderCamera*, f32, f32, f32 far_distance, f32,
                     const f32*) {
  plat::calllog_record("rend_split_plan");
  const u32 n = count < kMaxSplits ? count : kMaxSplits;
  plan->count = static_cast<u8>(n);
  for (u32 k = 0; k <= kMaxSplits; ++k) {
    plan->boundaries[k] = n > 0 && k <= n ? far_distance * static_cast<f32>(k) / static_cast<f32>(n) : far_distance;
  }
}
void rend_shadow_split_pass(const RenderCamera*, SplitSetup* splits, ShadowReceive* receive, DrawListSet*) {
  plat::calllog_record("rend_shadow_split_pass");
  receive->split_count = splits->count;
}
void rend_shadow_release(ShadowReceive* receive) {
  plat::calllog_record("rend_shadow_release");
  receive->split_count = 0;
}

// ---- Light lists ------------------------------------------------------------------------------------

void rend_lights_init() {
  plat::calllog_record("rend_lights_init");
  LightLists& l = g_light_lists;
  l.frame = LightListHeader{0, 512};
  l.list_a = LightListHeader{0, 16};
  l.list_b = LightListHeader{0, 8};
  l.published_a = nullptr;
  l.published_b = nullptr;
  rend_light_submissions_init(&g_light_submissions);
  rend_light_list_init(&g_frame_lights);
}
void rend_build_light_lists() {
  plat::calllog_record("rend_build_light_lists");
  LightLists& l = g_light_lists;
  l.published_frame = nullptr;
  l.frame.count = 0;
  g_frame_lights.count = 0;
  rend_light_tables_clear(&g_frame_lights);
  l.published_b = l.list_b.count != 0 ? &l.list_b : nullptr;
}
void rend_cull_point_lights(u32, const void*, const RenderCamera*, u32) {
  plat::calllog_record("rend_cull_point_lights");
}

