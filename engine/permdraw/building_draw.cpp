// The building batch's four level routines and the holo panel routine.
#include "engine/permdraw/building_draw.h"

#include <bit>
#include <cmath>

#include "engine/batches/building_batch.h"
#include "engine/batches/holo_batch.h"
#include "engine/batches/material_item.h"
#include "engine/permdraw/permdraw.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/family.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/texture.h"
#include "engine/render/render.h"
#include "engine/text/seed_pair.h"

namespace {

// Draws runs of building and holo panel items with one shader permutation per run, skipping mesh
// binds and state words that repeat. Both routines walk the items, bind the mesh through
// bld_bind_mesh, pass the state word through bld_state, send the item's constants and draw;
// buildings also track the block colour and a reflection fade that depends on distance. Shaders
// and run constants go out with the first mesh that gets a declaration, so a run where none does
// sets no shader. After the loop the last state word is handed to restore_state.
constexpr u32 kBldWordMask = 0x1FFFF0;  // bits 4-20
constexpr u32 kBldBlendPath = 0x4000;
// Serves twice: a fade band narrower than this is not divided by, and a fade this close to 1
// counts as none.
constexpr f32 kBldFadeLimit = 1.0f / 1024.0f;

Vec4 bld_draw_mul(Vec4 a, Vec4 b) { return Vec4{a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }
Vec4 bld_draw_scale(Vec4 a, f32 k) { return Vec4{a.x * k, a.y * k, a.z * k, a.w * k}; }
Vec4 bld_block_colour(const BuildingBlock* b) {
  return b != nullptr ? Vec4{b->colour[0], b->colour[1], b->colour[2], b->colour[3]} : Vec4{};
}

bool bld_draw_finite(const Mat34& m) {
  for (const Vec4& r : m.r) {
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.z) || !std::isfinite(r.w)) return false;
  }
  return true;
}

// Null when there is no frame record or its index is out of range; the building routine then uses
// zeros for fog and distances.
const LightSet* bld_light_set() {
  const RenderFrameRecord* f = rend_get_frame_record();
  return f != nullptr && f->light_set >= 0 && f->light_set < static_cast<i8>(kLightSets) ? &f->light_sets[f->light_set]
                                                                                          : nullptr;
}

// The run's state words: the whole word first, then the fields of bits
// 4-20 that differ from the word last sent.
struct BldWord {
  bool sent = false;
  u32 low = 0, high = 0;
  u32 last = 0;
};
void bld_state(BldWord* s, u32 low, u32 high, u32 word) {
  if (s->sent && low == s->low && high == s->high) return;
  s->low = low;
  s->high = high;
  const PermDrawOps& ops = g_permdraw_ops;
  // The first call sends the whole word, as the state left from before the run is not known here.
  if (!s->sent) {
    ops.apply_state(word);
  } else if (((word ^ s->last) & kBldWordMask) != 0) {
    // From 0x4010 to 0x4030 only bit 0x20 is passed as changed; a difference that lies wholly
    // outside bits 4 to 20 sends nothing.
    ops.apply_state_masked(word, word ^ s->last);
  }
  s->sent = true;
  s->last = word;
}

// The mesh of an item bound for the run: the declaration on a format
// change, the shaders (and the caller's run start) once, streams and
// indices. False: the item is skipped.
template <class Start>
bool bld_bind_mesh(const ShaderPermutation* perm, const BatchMesh* mesh, const BatchMesh** run_mesh, u32* format,
                   bool* started, Start start) {
  if (mesh == *run_mesh) return true;
  const PermDrawOps& ops = g_permdraw_ops;
  if (mesh->vertex_format != *format) {
    IDirect3DVertexDeclaration9* d = ops.declaration(perm, mesh->vertex_format);
    // Leaves before anything is recorded, so the mesh and format bound earlier still count as
    // bound.
    if (d == nullptr) return false;
    ops.set_declaration(d);
    *format = mesh->vertex_format;
  }
  if (!*started) {
    ops.set_vertex_shader(perm);
    ops.set_pixel_shader(perm);
    start();
    *started = true;
  }
  // A failed bind may have replaced some streams, so the remembered mesh is dropped and the next
  // item binds afresh.
  if (!ops.bind_streams(mesh)) {
    *run_mesh = nullptr;
    return false;
  }
  *run_mesh = mesh;
  if ((mesh->flags & 1) != 0) ops.set_indices(mesh);
  return true;
}

}  // namespace

// ---- Building levels ----------------------------------------------------------------------------

bool permdraw_building_execute(const ShaderFamily* family, u32 level, DrawItem* first, u32 count) {
  if (family == nullptr || level >= 4 || level >= family->permutation_count || count == 0) return false;
  const RenderCamera* camera = gfx_camera_current();
  if (camera == nullptr) return false;
  const ShaderPermutation* perm = &family->permutations[level];
  const PermDrawOps& ops = g_permdraw_ops;
  BuildingState& s = g_building_state;
  const LightSet* ls = bld_light_set();
  const Vec4 eye{camera->camera.r[0].w, camera->camera.r[1].w, camera->camera.r[2].w, 1.0f};
  const f32 near_distance = ls != nullptr ? ls->desc.inner : 0.0f;
  const f32 far_distance = ls != nullptr ? ls->desc.outer : 0.0f;
  const f32 b = batch_building_band_end(near_distance, far_distance);
  // The fade band starts at a and ends at b. With near 100, far 500 and reflect_start 0.25, a is
  // 200.
  const f32 a = near_distance + (far_distance - near_distance) * s.reflect_start;
  const Mat44 clip = camera->view_projection;

  auto start = [&] {
    const Vec4 fog_colour = ls != nullptr ? Vec4{std::bit_cast<f32>(ls->desc.values[0]), std::bit_cast<f32>(ls->desc.values[1]),
                                                 std::bit_cast<f32>(ls->desc.values[2]), std::bit_cast<f32>(ls->desc.values[3])}
                                          : Vec4{};
    ops.vs_constants(23, &eye, 1);
    const Vec4 window{s.window_threshold, 0.0f, 0.0f, 0.0f};
    ops.ps_constants(10, &window, 1);
    ops.ps_constants(11, &s.extra_pixel_args, 1);
    ops.ps_constants(12, &fog_colour, 1);
    ops.vs_constants(29, &s.neg_sun_direction, 1);
    ops.vs_constants(30, &s.rim_colour, 1);
    const Vec4 rim_power{s.rim_power, 0.0f, 0.0f, 0.0f};
    ops.vs_constants(31, &rim_power, 1);
    // Also stored in the shared building state, so code that reads it after the run sees this
    // run's values.
    s.fog_scale = ls != nullptr ? ls->falloff_scale : 0.0f;
    s.fog_bias = ls != nullptr ? ls->falloff_bias : 0.0f;
    const Vec4 fog{s.fog_scale, s.fog_bias, s.point_fog_scale, s.point_fog_bias};
    ops.vs_constants(25, &fog, 1);
    ops.ps_constants(14, &s.point_fog_colour, 1);
    ops.vs_constants(26, &s.point_fog_centre, 1);
    if (level == 1) ops.ps_constants(19, &s.reflect_offset_colour, 1);
    if (level >= 2) ops.bind_stage(s.reflect_map0 != nullptr ? s.reflect_map0 : &g_builtin_white_entry, 2);
    if (level == 3) ops.bind_stage(s.reflect_map1 != nullptr ? s.reflect_map1 : &g_builtin_white_entry, 3);
  };

  bool started = false;
  const BatchMesh* run_mesh = nullptr;
  u32 format = 0x100;
  const BuildingBlock* run_block = nullptr;
  // Needed because run_block starts null: a first item without a block would otherwise look
  // unchanged and send no colour.
  bool block_seen = false;
  i32 faded_before = -1;  // none
  BldWord state;
  for (u32 i = 0; i < count; ++i) {
    const auto& it = *gfx_item_node<BuildingRenderItem>(first[i]);
    const BatchMesh* mesh = it.mesh;
    if (mesh == nullptr || !bld_bind_mesh(perm, mesh, &run_mesh, &format, &started, start)) {
      ++g_building_counts.skipped;
      continue;
    }
    if (!block_seen || it.block != run_block) {
      block_seen = true;
      run_block = it.block;
      if (level >= 1) {
        const TextureEntry* t = run_block != nullptr ? run_block->texture : nullptr;
        ops.bind_stage(t != nullptr ? t : &g_builtin_white_entry, 0);
      }
      const Vec4 colour = bld_block_colour(run_block);
      const Vec4 body[2] = {bld_draw_mul(s.ambient_colour, colour), bld_draw_mul(s.sun_colour, colour)};
      ops.vs_constants(27, body, 2);
    }
    bld_state(&state, it.state_low, it.state_high, it.state_low | kBldBlendPath);
    const Mat34 w = batch_building_world(it.local, *mesh);
    const Mat44 c = math_mat44_mul_mat34(clip, w);
    ops.vs_constants(0, c.r, 4);
    Mat34 n = math_mat34_normal_matrix(w);
    // A world matrix that cannot be inverted can give NaN or infinite normals; zeros are sent in
    // their place.
    if (!bld_draw_finite(n)) n = Mat34{};
    for (Vec4& r : n.r) r.w = r.x;
    ops.vs_constants(4, n.r, 3);
    ops.vs_constants(20, w.r, 3);
    const Vec4 window{it.window_a, it.window_b, 0.0f, 0.0f};
    ops.vs_constants(24, &window, 1);
    if (level >= 2) {
      const f32 d = batch_building_distance(it.node.sphere, w, eye);
      f32 f = 1.0f;
      // A band of almost no width leaves f at 1 and avoids dividing by nearly zero. With a 200, b
      // 500 and d 425, f is 75 / 300 = 0.25.
      if (!(std::fabs(b - a) < kBldFadeLimit)) {
        f = (b - d) / (b - a);
        // Written so that a NaN fails the first test and becomes 0.
        f = f > 0.0f ? (f < 1.0f ? f : 1.0f) : 0.0f;
      }
      const bool faded = (1.0f - f) > kBldFadeLimit;
      // Faded items send their own values. Unfaded ones share the same constants, so they send
      // only when no item was tested before or the last one was faded.
      if (faded || static_cast<i32>(faded) != faded_before) {
        const Vec4& p = s.reflect_params;
        // At f = 1 the logarithm is 0 and z is unchanged; at f = 0 with fade_lod_base 0.25 it
        // lowers z by 2. The reflect colours shrink with f while the offset colour grows to
        // replace them.
        const Vec4 fade[4] = {
            Vec4{p.x, p.y * f, p.z + std::log2(f + s.fade_lod_base * (1.0f - f)), p.w},
            bld_draw_scale(s.reflect_colour0, f),
            bld_draw_scale(s.reflect_colour1, f),
            bld_draw_scale(s.reflect_offset_colour, 1.0f - f),
        };
        if (level == 3) {
          ops.ps_constants(16, fade, 4);
        } else {
          // Level 2 binds no second map, so the second colour at register 18 is left out and the
          // offset colour still lands at 19.
          ops.ps_constants(16, fade, 2);
          ops.ps_constants(19, &fade[3], 1);
        }
        ++g_building_counts.reflect_sends;
      }
      faded_before = faded ? 1 : 0;
    }
    ops.draw(mesh);
    ++g_building_counts.items;
  }
  if (state.sent) ops.restore_state(state.last);
  // True once the shaders were set, even if later items were skipped.
  return started;
}

// ---- Holo panels --------------------------------------------------------------------------------

bool permdraw_holo_execute(const ShaderFamily* family, DrawItem* first, u32 count) {
  constexpr u32 kHoloPerm = 24;
  if (family == nullptr || kHoloPerm >= family->permutation_count || count == 0) return false;
  const RenderCamera* camera = gfx_camera_current();
  if (camera == nullptr) return false;
  const ShaderPermutation* perm = &family->permutations[kHoloPerm];
  const PermDrawOps& ops = g_permdraw_ops;
  const Vec4 eye{camera->camera.r[0].w, camera->camera.r[1].w, camera->camera.r[2].w, 1.0f};
  const f32 aspect = camera->params.aspect;
  const Mat44 clip = camera->view_projection;
  bool started = false;
  const BatchMesh* run_mesh = nullptr;
  u32 format = 0x100;
  BldWord state;
  for (u32 i = 0; i < count; ++i) {
    const auto& it = *gfx_item_node<HoloPanelItem>(first[i]);
    const BatchMesh* mesh = it.mesh;
    if (mesh == nullptr || it.panel == nullptr || !bld_bind_mesh(perm, mesh, &run_mesh, &format, &started, [] {})) {
      ++g_holo_counts.skipped;
      continue;
    }
    const Mat34 w = batch_building_world(it.local, *mesh);
    const Mat34 inverse = math_mat34_inverse(w);
    f32 seeds[2];
    ui_seed_pair(it.panel->seed, seeds);
    HoloConstants k;
    // Tested before the state and constants are sent, so a skipped panel changes neither; its mesh
    // stays bound for the next item.
    if (!bld_draw_finite(inverse) || !batch_holo_constants(*it.panel, aspect, seeds[0], seeds[1], &k)) {
      ++g_holo_counts.skipped;
      continue;
    }
    bld_state(&state, it.state_low, it.state_high, it.state_low);
    const Mat44 c = math_mat44_mul_mat34(clip, w);
    ops.vs_constants(0, c.r, 4);
    // The eye is moved into the panel's own space through the inverse, which is why a panel
    // without a finite one is skipped above.
    const Vec4 local_eye = math_mat34_transform_point(inverse, eye);
    ops.vs_constants(30, &local_eye, 1);
    const Vec4 colour = it.colour != nullptr ? *it.colour : Vec4{1.0f, 1.0f, 1.0f, 1.0f};
    ops.ps_constants(2, &colour, 1);
    ops.vs_constants(33, &k.vs_args, 1);
    ops.ps_constants(19, k.ps, 12);
    const HoloStyle* style = it.panel->style;
    const TextureEntry* noise = tex_slot_entry(style->noise_slot);
    // A noise texture that is absent or empty is replaced by white and counted; the panel is still
    // drawn.
    if (noise == nullptr || noise->texture.none()) {
      noise = &g_builtin_white_entry;
      ++g_holo_counts.white_noise;
    }
    ops.bind_stage(noise, 1);
    ops.draw(mesh);
    ++g_holo_counts.items;
  }
  if (state.sent) ops.restore_state(state.last);
  return started;
}
