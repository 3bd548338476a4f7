// The mesh pass's and the lit batch's draw routines.
#include "engine/permdraw/pass_draw.h"

#include <bit>

#include "engine/batches/lit_batch.h"
#include "engine/permdraw/building_draw.h"
#include "engine/batches/material_item.h"
#include "engine/permdraw/permdraw.h"
#include "engine/batches/uber_kinds.h"
#include "engine/batches/uber_tables.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/family.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/gfx/texture.h"
#include "engine/render/lights.h"
#include "engine/render/passes.h"
#include "engine/render/procedural.h"
#include "engine/render/render.h"
#include "engine/render/shadows.h"
#include "engine/render/volumes.h"

// Turns runs of draw items into device calls for the mesh pass and the lit batch, and hands
// building and holo runs to their own routines. Control enters at pass_run, which
// permdraw_pass_install hooks up as the batch pass executor; it picks the family, turns away
// permutations without shaders and passes the run on. Both routines here walk the items once and
// remember the mesh, format, state word and volume indices last sent, so that repeats cost no
// call. Those locals have to match what the device holds, so an early exit from an item must leave
// them truthful.
PassDrawCounts g_pass_draw_counts = {};

namespace {

constexpr u32 kPassWordMask = 0x1FFFF0;  // bits 4-20
// Removed from an item's word in the mesh pass before bit 4 is set: 0x5C025 becomes 0x10005, then
// 0x10015.
constexpr u32 kOpaqueCleared = 0x4FFE0;   // bits 5-15 and 18
constexpr u32 kPassMaxBones = 64;
constexpr u32 kNoLight = 255;

bool pass_dev_depth_streams(const BatchMesh* mesh) { return gfx_bind_depth_streams(mesh, mesh->depth_vertex_format); }

// W = I · T(offset) · S(scale).
Mat34 pass_fold(const Mat34& instance, const BatchMesh& mesh) {
  Mat34 w = math_mat34_translate_local(instance, Vec4{mesh.offset[0], mesh.offset[1], mesh.offset[2], 1.0f});
  // Scaling the columns after the translation leaves r.w alone, so the offset itself is not
  // scaled. With an identity instance, scale 2 and offset 1, a stored x of 0.5 lands at 2 * 0.5 +
  // 1 = 2.
  for (Vec4& r : w.r) r = Vec4{r.x * mesh.scale[0], r.y * mesh.scale[1], r.z * mesh.scale[2], r.w};
  return w;
}

// The state word of a run: the whole word first, then the fields that
// differ from the word last sent.
struct PassWord {
  bool sent = false;
  bool seen = false;
  u32 low = 0, high = 0;
  u16 flags = 0;
  u32 last = 0;
};
// Compares the item's raw fields, not the word, to leave early. That holds because callers derive
// the word from state_low by the same fixed bit operations for the whole run, so equal fields mean
// an equal word. A new rule that depends on anything else must add its input to this test.
void pass_state(PassWord* s, const MaterialRenderItem& it, u32 word) {
  if (s->seen && it.state_low == s->low && it.state_high == s->high && it.material_flags == s->flags) return;
  s->seen = true;
  s->low = it.state_low;
  s->high = it.state_high;
  s->flags = it.material_flags;
  const PermDrawOps& ops = g_permdraw_ops;
  if (!s->sent) {
    ops.apply_state(word);
  } else if (((word ^ s->last) & kPassWordMask) != 0) {
    // The XOR marks the bits that changed. Bits outside 4-20 do not trigger a send by themselves.
    ops.apply_state_masked(word, word ^ s->last);
  }
  s->sent = true;
  s->last = word;
}

void pass_skip() { ++g_pass_draw_counts.skipped; }

// Must pass before the palette is read: the upload dereferences matrices[0] without a test of its
// own.
bool pass_skinned_without_palette(const MaterialRenderItem& it) {
  const auto* p = static_cast<const PaletteEntry*>(it.skin_palette);
  return p == nullptr || p->matrices == nullptr || p->count == 0;
}

void pass_draw(const BatchMesh* mesh) { g_permdraw_ops.draw(mesh); }

}  // namespace

const PassDrawOps kPassDrawDeviceOps = {pass_dev_depth_streams, gfx_set_colour_write};
PassDrawOps g_pass_draw_ops = kPassDrawDeviceOps;

// ---- The mesh pass ------------------------------------------------------------------------------

bool permdraw_mesh_pass_execute(const ShaderFamily* family, u32 position, DrawItem* first, u32 count) {
  if (family == nullptr || position >= 9 || count == 0) return false;
  // The position is range-checked above, before it indexes the map, and the mapped index is then
  // checked against the family.
  const u32 u = uber_tables::kMeshPassMap[position];
  if (u >= family->permutation_count) return false;
  const RenderCamera* camera = gfx_camera_current();
  if (camera == nullptr) return false;
  const ShaderPermutation* perm = &family->permutations[u];
  const PermDrawOps& ops = g_permdraw_ops;
  const bool skinned = (position >= 1 && position <= 3) || (position >= 5 && position <= 7);
  const bool velocity = position == 8;
  const PassBytes* pass = gfx_get_pass_state();
  // Position 8 keeps its colour writes in every pass kind. From here on no path returns before the
  // writes are restored below; a new early return in the loop would leave them off.
  const bool colour_off = !velocity && pass != nullptr && pass->pass_kind == 0;
  if (colour_off) g_pass_draw_ops.set_colour_write(0);
  if (position <= 3) {
    const Vec4 c{g_depth_reciprocal, 0.0f, 0.0f, 0.0f};
    ops.vs_constants(224, &c, 1);
  } else if (!velocity) {
    const Vec4 c{g_shadow_biases.depth, g_shadow_biases.slope, 0.0f, 0.0f};
    ops.ps_constants(0, &c, 1);
  }
  const Mat44 clip = camera->view_projection;
  const BatchMesh* run_mesh = nullptr;
  // Must be a value no mesh carries as its format, or the first declaration would never be set.
  u32 format = 0x100;  // none yet
  bool shaders = false;
  const PaletteEntry* palette = nullptr;
  PassWord state;
  for (u32 i = 0; i < count; ++i) {
    const auto& it = *gfx_item_node<MaterialRenderItem>(first[i]);
    const BatchMesh* mesh = it.mesh;
    if (mesh == nullptr || (skinned && pass_skinned_without_palette(it))) {
      pass_skip();
      continue;
    }
    if (mesh != run_mesh) {
      if (mesh->depth_vertex_format != format) {
        IDirect3DVertexDeclaration9* d = ops.declaration(perm, mesh->depth_vertex_format);
        // Nothing has been sent for this mesh yet, so run_mesh and format still describe the
        // device, and a following item with the earlier mesh can draw without binding again.
        if (d == nullptr) {
          pass_skip();
          continue;
        }
        ops.set_declaration(d);
        format = mesh->depth_vertex_format;
      }
      // Sent with the first usable declaration, so a run whose items all lack one sets no shaders.
      if (!shaders) {
        ops.set_vertex_shader(perm);
        ops.set_pixel_shader(perm);
        shaders = true;
      }
      if (!g_pass_draw_ops.bind_depth_streams(mesh)) {
        // A failed bind may have disturbed the streams, so the mesh is forgotten and the next item
        // binds again even if it uses the earlier one. The format stays, because its declaration
        // did go out.
        run_mesh = nullptr;
        pass_skip();
        continue;
      }
      run_mesh = mesh;
      if ((mesh->flags & 1) != 0) ops.set_indices(mesh);
      if (skinned) {
        const Vec4 so[2] = {Vec4{mesh->scale[0], mesh->scale[1], mesh->scale[2], mesh->scale[3]},
                            Vec4{mesh->offset[0], mesh->offset[1], mesh->offset[2], mesh->offset[3]}};
        ops.vs_constants(22, so, 2);
      }
    }
    pass_state(&state, it, (it.state_low & ~kOpaqueCleared) | 0x10u);
    if (skinned) {
      const auto* p = static_cast<const PaletteEntry*>(it.skin_palette);
      // Compared by address, apart from the mesh, so meshes that share a palette in succession
      // upload it once. The matrices must not change under the same entry during a run.
      if (p != palette) {
        // Three registers a bone from c32: 10 bones fill c32-c61, and the limit of 64 ends at
        // c223, just below c224, which holds the depth reciprocal at positions 1-3. A higher limit
        // would overwrite it.
        const u32 n = p->count < kPassMaxBones ? p->count : kPassMaxBones;
        ops.vs_constants(32, &p->matrices[0].r[0], 3 * n);
        palette = p;
      }
    }
    // Skinned positions have the mesh's scale and offset in c22-c23, so W is the bare instance
    // matrix; the others fold them in here.
    const Mat34 w = skinned ? it.local : pass_fold(it.local, *mesh);
    const Mat44 c = math_mat44_mul_mat34(clip, w);
    ops.vs_constants(0, c.r, 4);
    if (velocity) {
      // Position 8 is not skinned, so the previous placement is folded just as the current one is.
      // Otherwise the two matrices would start from different local coordinates.
      const Mat44 prev = math_mat44_mul_mat34(camera->applied_view_projection, pass_fold(it.previous, *mesh));
      ops.vs_constants(7, prev.r, 4);
    }
    pass_draw(mesh);
    ++g_pass_draw_counts.mesh_items;
  }
  if (colour_off) {
    const PassState* current = gfx_current_pass();
    g_pass_draw_ops.set_colour_write(current != nullptr ? current->colour_write : 0xF);
  }
  // When every item was skipped no word went out, so there is nothing to restore; the run still
  // returns true.
  if (state.sent) ops.restore_state(state.last);
  return true;
}

// ---- The lit batch ------------------------------------------------------------------------------

namespace {

// Falls back to a zeroed static set when there is no frame record or the signed index is out of
// range, so callers can use the reference without a test and get zero fog values.
const LightSet& lit_light_set() {
  static const LightSet kNone{};
  const RenderFrameRecord* f = rend_get_frame_record();
  return f != nullptr && f->light_set >= 0 && f->light_set < static_cast<i8>(kLightSets) ? f->light_sets[f->light_set]
                                                                                          : kNone;
}

Vec4 lit_fog_colour(const LightSet& ls) {
  // The values are floats kept as raw bits, so they are reinterpreted, not converted: 0x3F800000
  // reads as 1.0.
  return Vec4{std::bit_cast<f32>(ls.desc.values[0]), std::bit_cast<f32>(ls.desc.values[1]),
              std::bit_cast<f32>(ls.desc.values[2]), std::bit_cast<f32>(ls.desc.values[3])};
}

// The source's colour of a position's kind: an index beyond the tables
// reads a cleared entry; a textured index above 1 reads entry 0.
void lit_colour(u32 position, u32 l) {
  const PermDrawOps& ops = g_permdraw_ops;
  ++g_pass_draw_counts.colour_sends;
  if (position <= 2) {
    const Vec4 c = l < kLightSources ? g_lit_lights.flat[l] : Vec4{};
    if (l >= kLightSources) ++g_pass_draw_counts.light_beyond;
    ops.ps_constants(20, &c, 1);
  } else if (position <= 5) {
    const LitRamp r = l < kLightSources ? g_lit_lights.ramp[l] : LitRamp{};
    if (l >= kLightSources) ++g_pass_draw_counts.light_beyond;
    ops.vs_constants(21, &r.scale_offset, 1);
    ops.ps_constants(20, r.colours, 3);
  } else {
    if (l > 1) ++g_pass_draw_counts.light_beyond;
    const LitTextured& t = g_lit_lights.textured[l <= 1 ? l : 0];
    ops.vs_constants(21, &t.scale_offset, 1);
    ops.ps_constants(20, &t.colour, 1);
  }
}

}  // namespace

bool permdraw_lit_execute(const ShaderFamily* family, u32 position, DrawItem* first, u32 count) {
  if (family == nullptr || position >= 7 || count == 0) return false;
  const u32 u = uber_tables::kLitMap[position];
  if (u >= family->permutation_count) return false;
  const RenderCamera* camera = gfx_camera_current();
  if (camera == nullptr) return false;
  const ShaderPermutation* perm = &family->permutations[u];
  const PermDrawOps& ops = g_permdraw_ops;
  const bool depth_format = position <= 2;
  const bool fog = position == 1 || position == 2 || position == 4 || position == 5;
  const bool ground = position == 2 || position == 5;
  const LightSet& ls = lit_light_set();
  const Vec4 fog_pair{ls.falloff_scale, ls.falloff_bias, 0.0f, 0.0f};
  const Vec4 f = lit_fog_colour(ls);
  const FadeList* fades = g_light_lists.published_b;
  const GroundList* grounds = g_light_lists.published_a;
  const Mat44 clip = camera->view_projection;
  const Vec4 eye{camera->camera.r[0].w, camera->camera.r[1].w, camera->camera.r[2].w, 0.0f};

  bool started = false;
  const BatchMesh* run_mesh = nullptr;
  u32 format = 0x100;
  u32 light = kNoLight;
  // Index 0 means the light set's own fog pair, which the run start already sends to c20, so items
  // without a fade volume send nothing more.
  u32 fog_index = 0;
  u32 ground_index = 0;
  PassWord state;
  for (u32 i = 0; i < count; ++i) {
    const auto& it = *gfx_item_node<MaterialRenderItem>(first[i]);
    const BatchMesh* mesh = it.mesh;
    if (mesh == nullptr) {
      pass_skip();
      continue;
    }
    if (mesh != run_mesh) {
      const u32 fmt = depth_format ? mesh->depth_vertex_format : mesh->vertex_format;
      if (fmt != format) {
        IDirect3DVertexDeclaration9* d = ops.declaration(perm, fmt);
        if (d == nullptr) {
          pass_skip();
          continue;
        }
        ops.set_declaration(d);
        format = fmt;
      }
      if (!started) {
        ops.set_vertex_shader(perm);
        ops.set_pixel_shader(perm);
        if (fog) {
          const Vec4 c{f.x, f.y, f.z, 0.0f};
          ops.ps_constants(23, &c, 1);
          ops.vs_constants(20, &fog_pair, 1);
        }
        started = true;
      }
      const bool bound = depth_format ? g_pass_draw_ops.bind_depth_streams(mesh) : ops.bind_streams(mesh);
      if (!bound) {
        run_mesh = nullptr;
        pass_skip();
        continue;
      }
      run_mesh = mesh;
      if ((mesh->flags & 1) != 0) ops.set_indices(mesh);
    }
    pass_state(&state, it, it.state_low | 0x4000u);
    const Mat34 w = pass_fold(it.local, *mesh);
    const Mat44 c = math_mat44_mul_mat34(clip, w);
    ops.vs_constants(0, c.r, 4);
    // The low key bits pack three indices: fade volume in bits 0-7, ground volume in 8-15, light
    // in 16-23. For example 0x030201 is light 3, ground volume 2, fade volume 1. The uber executor
    // in permdraw.cpp uses a different layout.
    const u32 word = static_cast<u32>(first[i].hash_key);
    const u32 l = (word >> 16) & 0xFF;
    if (l != light) {
      light = l;
      lit_colour(position, l);
    }
    if (fog) {
      // Moving W by minus the eye and negating it gives a matrix from local position to the vector
      // towards the eye. With the eye at x = 10 and W's translation at x = 4, the last column
      // holds 6.
      const Mat34 e = math_mat34_translate(w, Vec4{-eye.x, -eye.y, -eye.z, 0.0f});
      Mat34 neg = e;
      for (Vec4& r : neg.r) r = Vec4{-r.x, -r.y, -r.z, -r.w};
      ops.vs_constants(12, neg.r, 3);
    }
    if (ground) {
      // Volume indices count from 1, so 3 reads entries[2]. Zero, or an index past the count or
      // the capacity, leaves v null and sends zeros.
      const u32 g = (word >> 8) & 0xFF;
      const GroundVolume* v =
          g != 0 && grounds != nullptr && g <= grounds->count && g <= kGroundCapacity ? &grounds->entries[g - 1] : nullptr;
      if (g != ground_index) {
        ground_index = g;
        Vec4 delta{};
        Vec4 lc{};
        if (v != nullptr) {
          const Vec4& gc = v->fog_colour;
          // Chosen so that F + delta = G + (1 - G.w) * F, the ground fog laid over the distance
          // fog. With G.x = 0.6, G.w = 0.5 and F.x = 0.4, delta is 0.4 and the sum 0.8.
          delta = Vec4{gc.x - gc.w * f.x, gc.y - gc.w * f.y, gc.z - gc.w * f.z, gc.w - gc.w * f.w};
          lc = Vec4{std::bit_cast<f32>(v->light[0]), std::bit_cast<f32>(v->light[1]), std::bit_cast<f32>(v->light[2]), 0.0f};
        }
        ops.ps_constants(11, &delta, 1);
        // Position 5 must not write c21: lit_colour has put the ramp's three colours in c20-c22
        // there.
        if (position == 2) ops.ps_constants(21, &lc, 1);
      }
      const Vec4 p = v != nullptr ? v->ground_plane : Vec4{};
      // Multiplies the plane by W from the right, so local positions can be tested directly. It
      // depends on W and so goes out for every item. The plane (0, 1, 0, -5) with W a move of 3 up
      // becomes (0, 1, 0, -2): local y = 2 is world y = 5.
      const Vec4 plane{p.x * w.r[0].x + p.y * w.r[1].x + p.z * w.r[2].x, p.x * w.r[0].y + p.y * w.r[1].y + p.z * w.r[2].y,
                       p.x * w.r[0].z + p.y * w.r[1].z + p.z * w.r[2].z,
                       p.x * w.r[0].w + p.y * w.r[1].w + p.z * w.r[2].w + p.w};
      ops.vs_constants(24, &plane, 1);
    }
    if (fog) {
      const u32 v = word & 0xFF;
      if (v != fog_index) {
        fog_index = v;
        Vec4 pair = fog_pair;
        // A fade index that the list does not hold keeps the light set's pair, so the item still
        // gets distance fog.
        if (v != 0 && fades != nullptr && v <= fades->count && v <= kFadeCapacity) {
          pair = Vec4{fades->entries[v - 1].zero, fades->entries[v - 1].distance_fade, 0.0f, 0.0f};
        }
        ops.vs_constants(20, &pair, 1);
      }
    }
    if (position == 6) {
      // The slot is the low 11 bits of the high state word: 0x1803 gives slot 3.
      const TextureEntry* e = tex_slot_entry(it.state_high & 0x7FFu);
      if ((it.state_high & 0x7FFu) == 0 || e == nullptr || e->texture.none()) {
        e = &g_builtin_white_entry;
        ++g_pass_draw_counts.white_textures;
      }
      ops.bind_stage(e, 0);
    }
    pass_draw(mesh);
    ++g_pass_draw_counts.lit_items;
  }
  if (state.sent) ops.restore_state(state.last);
  return true;
}

namespace {
bool pass_run(u32 pass, u32, u32 position, DrawItem* first, u32 count) {
  if (pass == kBatchBuildingPass || pass == kBatchHoloPass) {
    // One permutation per routine: none made (the shader pools are full)
    // draws nothing.
    const ShaderFamily* own = gfx_family(pass == kBatchBuildingPass ? 6 : 1);
    const u32 p = pass == kBatchBuildingPass ? position : 24;
    if (own == nullptr || p >= own->permutation_count) return false;
    const ShaderUser& s = own->permutations[p].shaders;
    if (s.vs == nullptr || s.ps == nullptr) {
      ++g_batch_counts.pass_runs_without_shaders;
      return false;
    }
    return pass == kBatchBuildingPass ? permdraw_building_execute(own, position, first, count)
                                      : permdraw_holo_execute(own, first, count);
  }
  const ShaderFamily* family = gfx_family(4);
  // A permutation the device made no shader for (the shader pools are
  // full) draws nothing: the device would refuse every draw.
  const u8* map = pass == kBatchMeshPass ? uber_tables::kMeshPassMap : uber_tables::kLitMap;
  const u32 positions = pass == kBatchMeshPass ? 9 : 7;
  // A missing family or an index out of range is not refused here; it falls through to the
  // routines, which make the same tests and return false.
  if (family != nullptr && position < positions && map[position] < family->permutation_count) {
    const ShaderUser& s = family->permutations[map[position]].shaders;
    if (s.vs == nullptr || s.ps == nullptr) {
      ++g_batch_counts.pass_runs_without_shaders;
      return false;
    }
  }
  return pass == kBatchMeshPass ? permdraw_mesh_pass_execute(family, position, first, count)
                                : permdraw_lit_execute(family, position, first, count);
}
}  // namespace

void permdraw_pass_install() {
  // Resets only this file's two operations; the shared g_permdraw_ops table is set by
  // permdraw_install.
  g_pass_draw_ops = kPassDrawDeviceOps;
  g_pass_draw_counts = PassDrawCounts{};
  g_batch_pass_executor = pass_run;
}
