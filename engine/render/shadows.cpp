// Shadow settings, the frame's split pass with the atlas rows, and the
// release of the atlas.
#include "engine/render/shadows.h"

#include <cmath>

#include "engine/core/math/vec.h"
#include "engine/gfx/device.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/state.h"
#include "engine/render/render.h"
#include "engine/render/splits.h"
#include "platform/common/calllog.h"

// Renders the shadow maps of the first light set into one atlas and publishes what receivers need
// to sample it. rend_shadow_split_pass fits a light camera to each split, gathers casters, creates
// the colour and depth atlas, has rend_draw_shadow_split fill one row per split, then writes
// matrices and bindings into the ShadowReceive record. rend_shadow_release ends receiving and
// gives the targets back. The atlas pointers and g_atlas_frame link the two, so each pass needs
// its release before the next pass overwrites them.
ShadowSettings g_shadow_settings;
ShadowBiases g_shadow_biases;
RenderTarget* g_shadow_atlas[2] = {nullptr, nullptr};
TextureEntry g_shadow_binding;

namespace {

// Whether this frame's split pass made the atlas; the release follows it
// rather than settings that game code may have changed since.
bool g_atlas_frame = false;

constexpr u8 kEngineShadows = 1u << 4;
constexpr u32 kShadowBlend = 0x4420442;  // ONE, ZERO, ADD with separate alpha off
constexpr u32 kBorderAddress = 4;
constexpr u32 kAtlasFilter = 5;

// The lower bound keeps 1 / size finite. The atlas height 4 * s is cast to u16 and row offsets up
// to 3 * s to i16, so kMaxShadowMap must stay at or below 10922.
u32 map_size() {
  const u32 s = g_shadow_settings.map_size;
  return s < 1 ? 1 : s > kMaxShadowMap ? kMaxShadowMap : s;
}

}  // namespace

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

bool rend_shadows_on() {
  return (g_gfx.effective_flags & kEngineShadows) != 0 && (g_shadow_settings.flags & kShadowsOn) != 0;
}

void rend_shadow_split_pass(const RenderCamera* source, SplitPlan* splits, ShadowReceive* receive,
                            DrawListSet* layers) {
  plat::calllog_record("rend_shadow_split_pass");
  const ShadowSettings& settings = g_shadow_settings;
  const u32 s = map_size();
  const Mat34& basis = rend_get_frame_record()->light_sets[0].basis;
  Mat34 rotation = basis;
  // Dropping the translation leaves only the light's orientation; each slice's own corners place
  // its camera.
  for (Vec4& r : rotation.r) r.w = 0.0f;
  const Vec4 axis{basis.r[0].z, basis.r[1].z, basis.r[2].z, 0.0f};
  // Split i lies between distances i and i + 1, so the plan must hold count + 1 distances.
  const u32 count = splits->split_count < kSplitRecords ? splits->split_count : kSplitRecords;
  const f32 size = static_cast<f32>(s);

  // 2: a light camera per split.
  for (u32 i = 0; i < count; ++i) {
    RenderCamera slice;
    gfx_camera_set_depth_range(source, &slice, splits->distances[i], splits->distances[i + 1]);
    Vec4 corners[8];
    gfx_frustum_corners(slice.planes.planes, corners);
    f32 lo = 1e30f;
    f32 hi = -1e30f;
    for (const Vec4& c : corners) {
      const f32 d = math_vec3_dot(axis, c);
      lo = d < lo ? d : lo;
      hi = d > hi ? d : hi;
    }
    // The near end is pulled back by the caster margin so that casters outside the slice, on the
    // side of smaller depth, stay in range. Corners from 10 to 50 with a margin of 64 give -54 to
    // 50.
    rend_split_fit_camera(&slice, Vec4{size, size, size, size}, &receive->cameras[i], rotation,
                          lo - settings.caster_margin, hi, (settings.flags & kShadowBoxFit) == 0);
  }

  // 3: the splits worth a map and their casters.
  rend_split_occupancy(count, splits, layers, source, splits->distances);
  const CasterSet sets[2] = {{count, u64{1} << 3}, {count, u64{1} << 2}};
  rend_split_caster_lists(settings.caster_margin, splits, layers, source, splits->distances, rotation,
                          receive->cameras, count, s, sets, settings.caster_mode != 0 ? 2 : 1);

  // 4: the atlas pair.
  bool on = rend_shadows_on();
  // One column of four square rows: a map size of 1024 makes a 1024 by 4096 atlas.
  if (on) {
    g_shadow_atlas[0] = gfx_target_create(0, static_cast<u16>(s), static_cast<u16>(4 * s), D3DFMT_R32F);
    g_shadow_atlas[1] = gfx_depth_target_create(0, static_cast<u16>(s), static_cast<u16>(4 * s), 0);
    if (g_shadow_atlas[0] == nullptr || g_shadow_atlas[1] == nullptr) {
      // A refused target: no shadows this frame.
      if (g_shadow_atlas[0] != nullptr) gfx_target_release(g_shadow_atlas[0]);
      if (g_shadow_atlas[1] != nullptr) gfx_target_release(g_shadow_atlas[1]);
      g_shadow_atlas[0] = g_shadow_atlas[1] = nullptr;
      on = false;
    }
  }
  if (!on) {
    // Clearing the render flag keeps later readers of the plan from expecting a map that was not
    // made.
    for (u32 i = 0; i < count; ++i) splits->records[i].split_flags &= ~kSplitRender;
  }
  g_atlas_frame = on;

  // 5: the receive record.
  const Vec4 forward{source->camera.r[0].z, source->camera.r[1].z, source->camera.r[2].z, 0.0f};
  const Vec4 eye{source->camera.r[0].w, source->camera.r[1].w, source->camera.r[2].w, 0.0f};
  // The dot product of this plane with (p, 1) is the depth of p along the view direction. With
  // forward (0, 0, 1) and the eye at z = 5, w is -5 and a point at z = 15 gives 10.
  receive->view_depth_plane = Vec4{forward.x, forward.y, forward.z, -math_vec3_dot(forward, eye)};
  receive->split_count = static_cast<u8>(count);
  for (u32 i = 0; i <= count; ++i) receive->boundaries[i] = splits->distances[i];
  // A null binding marks a block without a map; only splits that were drawn get one below.
  for (ShadowConstantBlock& b : receive->blocks) b.binding = nullptr;
  if (!on) return;

  // 6: the rows, the binding, the blocks, receiving on.
  for (u32 i = 0; i < count; ++i) {
    const SplitRecord& r = splits->records[i];
    if ((r.split_flags & kSplitRender) != 0) rend_draw_shadow_split(&receive->cameras[i], r.caster_items, r.caster_count, i);
  }
  gfx_binding_from_target(g_shadow_atlas[0], &g_shadow_binding);
  u32& word = g_shadow_binding.sampler.word;
  // Replaces bits 0 to 5 and 9 to 14 and keeps the rest; the new bits come to 0xA24.
  word = (word & ~(0x3Fu | (0x3Fu << 9))) | kBorderAddress | (kBorderAddress << 3) | (kAtlasFilter << 9);
  for (u32 i = 0; i < count && i < kShadowBlocks; ++i) {
    if ((splits->records[i].split_flags & kSplitRender) == 0) continue;
    ShadowConstantBlock& b = receive->blocks[i];
    rend_split_tile_matrix(receive->cameras[i].view_projection, size, size, &b.matrix);
    // Row i of the atlas: v scaled by a quarter and moved down i rows.
    b.matrix.r[1].x *= 0.25f;
    b.matrix.r[1].y *= 0.25f;
    b.matrix.r[1].z *= 0.25f;
    // For split 2, a v of 0.5 inside the map becomes 0.125 + 0.5 = 0.625 in the atlas.
    b.matrix.r[1].w = b.matrix.r[1].w * 0.25f + static_cast<f32>(i) * 0.25f;
    b.size = Vec4{size, 4.0f * size, 1.0f / size, 1.0f / (4.0f * size)};
    b.binding = &g_shadow_binding;
  }
  // Set last, when the rows and blocks are complete.
  gfx_get_pass_state()->shadow_receive = 1;
}

void rend_draw_shadow_split(RenderCamera* camera, DrawItem* items, u32 count, u32 split) {
  rend_push_pass_state();
  gfx_reset_pass_state();
  PassState* p = gfx_current_pass();
  gfx_pass_send_blend(p, kShadowBlend);
  g_shadow_biases = ShadowBiases{g_shadow_settings.depth_bias, g_shadow_settings.slope_bias};
  // Taken from the atlas itself, so the row fits the created target even if the setting has
  // changed since. At 1024, split 2 starts at y = 2048.
  const u16 s = g_shadow_atlas[0]->width;
  const TargetRect row{0, static_cast<i16>(split * s), static_cast<i16>(s), static_cast<i16>(s)};
  gfx_target_set_depth(1, &g_shadow_atlas[0], g_shadow_atlas[1], row, Vec4{-1.0f, -1.0f, 0.0f, 0.0f},
                       Vec4{1.0f, 1.0f, 1.0f, 0.0f});
  gfx_pass_set_depth(p, D3DCMP_LESSEQUAL, true);
  gfx_set_depth_state(D3DCMP_LESSEQUAL, true);
  const bool pushed = gfx_camera_push(camera);
  gfx_apply_target_state();
  // Runs after the row's view is applied, so that the clear belongs to this row and not to rows
  // already drawn. White stores 1.0 in the atlas, and this happens even without casters.
  gfx_clear(0xFFFFFFFFu, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL);
  PassBytes* pass = gfx_get_pass_state();
  // The pass kind is 2 only around the dispatch, and the target state is applied again so the
  // draws see it.
  pass->pass_kind = 2;
  gfx_apply_target_state();
  if (items != nullptr) gfx_dispatch_draw_items(items, items + count);
  pass->pass_kind = 0;
  // Pops only a camera that was really pushed, which keeps the camera stack balanced.
  if (pushed) gfx_camera_pop();
  gfx_target_pop();
  rend_pop_pass_state();
}

void rend_shadow_release(ShadowReceive* receive) {
  plat::calllog_record("rend_shadow_release");
  // Without an atlas only the split count is reset, so a repeated call releases nothing twice.
  if (g_atlas_frame) {
    gfx_get_pass_state()->shadow_receive = 0;
    gfx_target_unbind_release(g_shadow_atlas[0]);
  }
  receive->split_count = 0;
  if (g_atlas_frame) {
    gfx_target_release(g_shadow_atlas[1]);
    g_shadow_atlas[0] = g_shadow_atlas[1] = nullptr;
    g_atlas_frame = false;
  }
}
