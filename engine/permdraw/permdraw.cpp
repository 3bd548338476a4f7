// The uber kinds' draw executor over the per-position plans.
#include "engine/permdraw/permdraw.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "engine/batches/material_item.h"
#include "engine/batches/material_k47.h"
#include "engine/batches/material_kinds.h"
#include "engine/batches/batch_kinds.h"
#include "engine/batches/uber_kinds.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_items.h"
#include "engine/gfx/family.h"
#include "engine/gfx/resource.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/gfx/texture.h"
#include "engine/render/lights.h"
#include "engine/render/passes.h"
#include "engine/render/procedural.h"
#include "engine/render/render.h"

using namespace permdraw;

PermDrawCounts g_permdraw_counts = {};
PermDrawReflectionFn g_permdraw_reflection = nullptr;
const TextureEntry* g_permdraw_light_map = nullptr;

namespace {

// ---- The device's operations ----

IDirect3DVertexDeclaration9* permdraw_dev_slot(const ShaderPermutation* perm, u32 format) {
  IDirect3DVertexDeclaration9** slot = gfx_perm_declaration(perm, format);
  return slot != nullptr ? *slot : nullptr;
}
void permdraw_dev_declaration(IDirect3DVertexDeclaration9* d) {
  if (IDirect3DDevice9* dev = gfx_dev()) dev->SetVertexDeclaration(d);
}
void permdraw_dev_vs(const ShaderPermutation* p) {
  if (IDirect3DDevice9* dev = gfx_dev()) dev->SetVertexShader(p->shaders.vs);
}
void permdraw_dev_ps(const ShaderPermutation* p) {
  if (IDirect3DDevice9* dev = gfx_dev()) dev->SetPixelShader(p->shaders.ps);
}
bool permdraw_dev_streams(const BatchMesh* mesh) { return gfx_bind_vertex_streams(mesh, mesh->vertex_format); }
void permdraw_dev_indices(const BatchMesh* mesh) {
  GpuBuffer* ib = gfx_geometry_indices(mesh);
  if (IDirect3DDevice9* dev = gfx_dev()) dev->SetIndices(ib != nullptr ? ib->ib : nullptr);
}
void permdraw_dev_vsc(u32 reg, const Vec4* v, u32 count) {
  if (IDirect3DDevice9* dev = gfx_dev()) dev->SetVertexShaderConstantF(reg, &v->x, count);
}
void permdraw_dev_psc(u32 reg, const Vec4* v, u32 count) {
  if (IDirect3DDevice9* dev = gfx_dev()) dev->SetPixelShaderConstantF(reg, &v->x, count);
}
void permdraw_dev_draw(const BatchMesh* mesh) {
  const auto type = static_cast<D3DPRIMITIVETYPE>(mesh->primitive_type);
  if ((mesh->flags & 1) != 0) {
    gfx_draw_indexed_primitive(type, 0, 0, g_gfx_vertex_count_word, 0, mesh->primitive_count);
  } else {
    gfx_draw_primitive(type, 0, mesh->primitive_count);
  }
}

// ---- Values ----

constexpr u32 kNoColourMode = 0xFFFFFFFFu;
constexpr u32 kMaxBones = 64;
constexpr u32 kStateMask = 0x1FFFF0;
constexpr u32 kStencilBit = 0x40000;
constexpr u32 kBlendSetupBit = 0x4000;
constexpr f32 kUvThreshold = 1.0f / 1024.0f;
constexpr f32 kArgThreshold = 1.0f / 256.0f;
constexpr f32 kFabricThreshold = 1.0f / 1024.0f;
constexpr u32 kNoGroundIndex = 0xFFFFFFFFu;
constexpr u32 kNoLightSelection = 0xFFFFFFFFu;
constexpr u64 kItemFogFlag = 0x8000;
constexpr Vec4 kNoFogPair{-1.0f, 1.0e30f, 0.0f, 0.0f};

// A changed value: beyond the threshold, or not comparable (NaN).
bool permdraw_differs(f32 a, f32 b, f32 threshold) { return !(std::fabs(a - b) <= threshold); }

bool permdraw_finite(const Mat34& m) {
  for (const Vec4& r : m.r) {
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.z) || !std::isfinite(r.w)) return false;
  }
  return true;
}

Mat34 permdraw_negate(Mat34 m) {
  for (Vec4& r : m.r) r = Vec4{-r.x, -r.y, -r.z, -r.w};
  return m;
}

// W = I · T(offset) · S(scale): the translation column of I taken to the
// offset, then the three rows scaled by (s.x, s.y, s.z, 1).
Mat34 permdraw_fold(const Mat34& instance, const BatchMesh& mesh) {
  Mat34 w = math_mat34_translate_local(instance, Vec4{mesh.offset[0], mesh.offset[1], mesh.offset[2], 1.0f});
  for (Vec4& r : w.r) r = Vec4{r.x * mesh.scale[0], r.y * mesh.scale[1], r.z * mesh.scale[2], r.w};
  return w;
}

// The normal matrix, zero when W's 3x3 part is singular; the fourth
// component of each row repeats its first.
Mat34 permdraw_normal_matrix(const Mat34& w) {
  Mat34 n = math_mat34_normal_matrix(w);
  if (!permdraw_finite(n)) {
    ++g_permdraw_counts.singular;
    return Mat34{};
  }
  for (Vec4& r : n.r) r.w = r.x;
  return n;
}

const LightSet* permdraw_light_set() {
  const RenderFrameRecord* f = rend_get_frame_record();
  return f != nullptr && f->light_set >= 0 && f->light_set < static_cast<i8>(kLightSets) ? &f->light_sets[f->light_set]
                                                                                          : nullptr;
}

// The selected light set, or an all-zero one when none is selected.
const LightSet& permdraw_light_set_or_zero() {
  static const LightSet kPermDrawNoLight{};
  const LightSet* ls = permdraw_light_set();
  return ls != nullptr ? *ls : kPermDrawNoLight;
}

// Sun group: ambient and sun colour as the light set stores them (the
// second pair for the rim-lit shaders), then the direction towards the
// sun, D = -(third column of the sun basis): turned into view space with
// point lights, else world space in PS c13, or in VS c18 when the normals
// come from a normal map.
void permdraw_sun(const UberPlan& plan, const Mat34& view) {
  const PermDrawOps& ops = g_permdraw_ops;
  const LightSet& ls = permdraw_light_set_or_zero();
  const Mat34& m = ls.basis;
  const Vec4 d{-m.r[0].z, -m.r[1].z, -m.r[2].z, -m.r[1].z};
  if ((plan.groups & kGroupFabric) != 0) {
    // The fabric material step sends its own ambient and sun colours.
    ops.ps_constants(13, &d, 1);
    return;
  }
  ops.ps_constants(15, &ls.colours_a[plan.light_row], 1);
  ops.ps_constants(14, &ls.colours_b[plan.light_row], 1);
  if (plan.point_lights != 0) {
    const Vec4 v = math_mat34_transform_vector(view, d);
    ops.ps_constants(13, &v, 1);
  } else if (plan.ps.has(13)) {
    ops.ps_constants(13, &d, 1);
  } else {
    ops.vs_constants(18, &d, 1);
  }
}

// The light set's fog colour (RGB) and the float after it.
Vec4 permdraw_fog_colour(const LightSet& ls) {
  return Vec4{std::bit_cast<f32>(ls.desc.values[0]), std::bit_cast<f32>(ls.desc.values[1]),
              std::bit_cast<f32>(ls.desc.values[2]), std::bit_cast<f32>(ls.desc.values[3])};
}

// The item colour of a mode (per-item colour): K, S, L (the fog colour
// with alpha 0) or A by the row.
Vec4 permdraw_colour(ColourRow row, u32 mode) {
  const LightSet* ls = permdraw_light_set();
  const f32 s = ls != nullptr ? ls->factor_b : 1.0f;
  const Vec4 S{s, s, s, s};
  if (mode == 1) return Vec4{0.0f, 0.0f, 0.0f, 1.0f};
  const bool ambient_row = row == kColourAL || row == kColourAS;
  const bool light_row = row == kColourSL || row == kColourAL;
  if (mode == 2 && ambient_row) return ls != nullptr ? ls->colours_a[0] : Vec4{};
  if (mode == 3 && light_row) {
    const Vec4 c = ls != nullptr ? permdraw_fog_colour(*ls) : Vec4{};
    return Vec4{c.x, c.y, c.z, 0.0f};
  }
  return S;
}

// A stage's texture: the binding, else the white texture (counted).
const TextureEntry* permdraw_or_white(const TextureEntry* e) {
  if (e != nullptr && !e->texture.none()) return e;
  ++g_permdraw_counts.white_bound;
  return &g_builtin_white_entry;
}

// What a run keeps.
struct PermDrawRun {
  const BatchMesh* mesh = nullptr;
  u32 vertex_format = 0;
  const MaterialBlock* block = nullptr;
  u32 item_low = 0, item_high = 0;
  u32 sent_low = 0, sent_high = 0;
  u32 colour_mode = kNoColourMode;
  const PaletteEntry* palette = nullptr;
  // The reflection values last sent, and their map.
  Vec4 reflect_args{0.0f, -1.0f, 0.0f, 0.0f};
  Vec4 reflect_uv{0.0f, 0.0f, 0.0f, 0.0f};
  const TextureEntry* reflect_map = nullptr;
  // The specular colour and power last sent.
  Vec4 specular{-1.0f, -1.0f, -1.0f, -1.0f};
  // The fabric values last sent: ambient, sun, sheen, emissive, arguments.
  Vec4 fabric[5] = {{-1.0f, -1.0f, -1.0f, -1.0f},
                    {-1.0f, -1.0f, -1.0f, -1.0f},
                    {-1.0f, -1.0f, -1.0f, -1.0f},
                    {-1.0f, -1.0f, -1.0f, -1.0f},
                    {-1.0f, -1.0f, -1.0f, -1.0f}};
  // The fog index last turned into VS c20 (-1: the no-fog pair).
  i32 fog_index = -1;
  // Ground: the index last sent (none yet), the fog colour F and the
  // ground list, captured at run start.
  u32 ground_index = kNoGroundIndex;
  Vec4 fog_colour{};
  const GroundList* grounds = nullptr;
  // The point-light selection byte last loaded (none yet).
  u32 light_selection = kNoLightSelection;
};

// A named slot's texture; slot 1's when the slot is empty, and the white
// texture when that is empty too.
const TextureEntry* permdraw_slot_texture(u32 slot) {
  const TextureEntry* e = tex_slot_entry(slot);
  if (e == nullptr || e->texture.none()) e = tex_slot_entry(1);
  return permdraw_or_white(e);
}

// Reflection: the constants and the map, sent when any differs from what
// was last sent.
void permdraw_reflection(const UberPlan& plan, const K47MaterialBlock& b, PermDrawRun* run) {
  const PermDrawOps& ops = g_permdraw_ops;
  const LightSet* ls = permdraw_light_set();
  const f32 k = ls != nullptr ? ls->factor_a : 1.0f;
  f32 a[3] = {b.reflection_args[0], b.reflection_args[1], b.reflection_args[2]};
  Vec4 uv = run->reflect_uv;
  const TextureEntry* map = nullptr;
  const bool record = (plan.groups & kGroupReflectRecord) != 0;
  if (record) {
    PermDrawReflection r{};
    if (g_permdraw_reflection == nullptr || !g_permdraw_reflection(b.reflection_record, &r)) return;
    static constexpr u8 kOverrideBits[3] = {1u << 6, 1u << 5, 1u << 7};
    for (u32 i = 0; i < 3; ++i) {
      const f32 m = (r.mask & kOverrideBits[i]) != 0 ? 1.0f : 0.0f;
      a[i] = a[i] + (r.overrides[i] - a[i]) * m;
    }
    uv = r.uv_scale_offset;
    map = permdraw_slot_texture(r.slot);
  } else {
    map = b.environment_map;
  }
  const Vec4 p{k * a[2] * a[0], a[1], k * a[2], 0.0f};
  bool changed = map != run->reflect_map;
  if (record) {
    changed = changed || permdraw_differs(uv.x, run->reflect_uv.x, kUvThreshold) ||
              permdraw_differs(uv.y, run->reflect_uv.y, kUvThreshold) ||
              permdraw_differs(uv.z, run->reflect_uv.z, kUvThreshold) ||
              permdraw_differs(uv.w, run->reflect_uv.w, kUvThreshold);
  }
  changed = changed || permdraw_differs(p.x, run->reflect_args.x, kArgThreshold) ||
            permdraw_differs(p.y, run->reflect_args.y, kArgThreshold) ||
            permdraw_differs(p.z, run->reflect_args.z, kArgThreshold);
  if (!changed) return;
  run->reflect_args = p;
  run->reflect_uv = uv;
  run->reflect_map = map;
  ops.ps_constants(17, &p, 1);
  if (record) {
    if (plan.ps.has(18)) {
      const Vec4 q{p.x * 0.3086f, p.x * 0.6094f, p.x * 0.082f, 0.0f};
      ops.ps_constants(18, &q, 1);
    }
    ops.ps_constants(19, &uv, 1);
  }
  if (map != nullptr) ops.bind_stage(map, kStageReflect);
}

// Specular colour and power, after the stages: sent when any of the four
// differs from what was last sent by more than 1/256 (or is not a number).
void permdraw_specular(const K47MaterialBlock& b, PermDrawRun* run) {
  const Vec4 v{b.specular_colour[0], b.specular_colour[1], b.specular_colour[2], b.specular_power};
  const Vec4& last = run->specular;
  if (!permdraw_differs(v.x, last.x, kArgThreshold) && !permdraw_differs(v.y, last.y, kArgThreshold) &&
      !permdraw_differs(v.z, last.z, kArgThreshold) && !permdraw_differs(v.w, last.w, kArgThreshold)) {
    return;
  }
  run->specular = v;
  ++g_batch_counts.uber_specular_sends;
  g_permdraw_ops.ps_constants(10, &v, 1);
}

// The four bytes of an RGBA8 word in memory order, over 255.
Vec4 permdraw_bytes(u32 word) {
  u8 b[4];
  std::memcpy(b, &word, 4);
  constexpr f32 k = 1.0f / 255.0f;
  return Vec4{b[0] * k, b[1] * k, b[2] * k, b[3] * k};
}

// Fabric material group: the block's ambient A = ambient colour x scale +
// offset, sun S = sun colour x scale, sheen H = sheen bytes x sun colour,
// emissive E and the arguments X, from the light set's first colours; the
// colour map; then PS c15 = A, c14 = S and c17-c19 = H, E, X when the
// first three components of any differ from the values last sent by
// 1/1024 or more (or are not comparable).
void permdraw_fabric(const FabricMaterialBlock& b, PermDrawRun* run) {
  const PermDrawOps& ops = g_permdraw_ops;
  const LightSet& ls = permdraw_light_set_or_zero();
  const Vec4& ac = ls.colours_a[0];
  const Vec4& sc = ls.colours_b[0];
  const f32* o = b.ambient_offset;
  const Vec4 sheen = permdraw_bytes(b.sheen);
  const Vec4 v[5] = {
      Vec4{ac.x * b.ambient_scale + o[0], ac.y * b.ambient_scale + o[1], ac.z * b.ambient_scale + o[2],
           ac.w * b.ambient_scale + o[3]},
      Vec4{sc.x * b.sun_scale, sc.y * b.sun_scale, sc.z * b.sun_scale, sc.w * b.sun_scale},
      Vec4{sheen.x * sc.x, sheen.y * sc.y, sheen.z * sc.z, sheen.w * sc.w},
      permdraw_bytes(b.emissive),
      Vec4{b.fabric_args[0], b.fabric_args[1], b.fabric_args[2], 0.0f},
  };
  bool changed = false;
  for (u32 i = 0; i < 5 && !changed; ++i) {
    const Vec4& l = run->fabric[i];
    changed = !(std::fabs(v[i].x - l.x) < kFabricThreshold) || !(std::fabs(v[i].y - l.y) < kFabricThreshold) ||
              !(std::fabs(v[i].z - l.z) < kFabricThreshold);
  }
  ops.bind_stage(permdraw_or_white(b.head.colour_map), kStageColour);
  if (!changed) return;
  for (u32 i = 0; i < 5; ++i) run->fabric[i] = v[i];
  ++g_batch_counts.uber_fabric_sends;
  ops.ps_constants(15, &v[0], 1);
  ops.ps_constants(14, &v[1], 1);
  ops.ps_constants(17, &v[2], 3);
}

// Material groups on a change of block.
void permdraw_material(const UberPlan& plan, const MaterialBlock* block, PermDrawRun* run) {
  const PermDrawOps& ops = g_permdraw_ops;
  if ((plan.groups & kGroupFabric) != 0) {
    permdraw_fabric(*reinterpret_cast<const FabricMaterialBlock*>(block), run);
    return;
  }
  if ((plan.groups & kGroupDepthVelocity) != 0) {
    // Only the normal map, for the view normals.
    if ((plan.stages & (1u << kStageNormal)) != 0) ops.bind_stage(permdraw_or_white(block->normal_map), kStageNormal);
    return;
  }
  // Kinds 47 and 164 carry the maps past the head; the others only the
  // colour map (their plans name no other stage).
  const auto& b = *reinterpret_cast<const K47MaterialBlock*>(block);
  if ((plan.stages & (1u << kStageColour)) != 0) ops.bind_stage(permdraw_or_white(block->colour_map), kStageColour);
  if ((plan.stages & (1u << kStageNormal)) != 0) ops.bind_stage(permdraw_or_white(block->normal_map), kStageNormal);
  // A block without a specular map empties stage 2. Only blocks with a map
  // get the map's key bit, and no permutation with the map serves a key
  // without it, so no shader that samples the stage meets this.
  if ((plan.stages & (1u << kStageSpecular)) != 0) {
    if (b.specular_map == nullptr) {
      ops.unbind_stage(kStageSpecular);
    } else {
      ops.bind_stage(permdraw_or_white(b.specular_map), kStageSpecular);
    }
  }
  if ((plan.groups & (kGroupReflectRecord | kGroupReflectEnv)) != 0) permdraw_reflection(plan, b, run);
  if ((plan.stages & (1u << kStageAmbient)) != 0) ops.bind_stage(permdraw_or_white(b.ambient_map), kStageAmbient);
  if ((plan.groups & kGroupSpecular) != 0) permdraw_specular(b, run);
}

// Fog run group: the fog colour (alpha 0 where the fog fades to
// transparent), then the pair the run's first item needs.
void permdraw_fog_run(const UberPlan& plan, const MaterialRenderItem& first, PermDrawRun* run) {
  const PermDrawOps& ops = g_permdraw_ops;
  const LightSet& ls = permdraw_light_set_or_zero();
  Vec4 c = permdraw_fog_colour(ls);
  c.w = plan.state == kStateFogBlend ? 1.0f : 0.0f;
  ops.ps_constants(23, &c, 1);
  if ((first.features & kItemFogFlag) != 0) {
    const Vec4 pair{ls.falloff_scale, ls.falloff_bias, 0.0f, 0.0f};
    ops.vs_constants(20, &pair, 1);
    run->fog_index = 0;
  } else {
    ops.vs_constants(20, &kNoFogPair, 1);
    run->fog_index = -1;
  }
}

// Fog item group: the pair of the item's fade volume (draw word bits
// 3-10; 0 the light set's distance fog), sent on a change of index.
void permdraw_fog_item(const MaterialRenderItem& it, u32 word, PermDrawRun* run) {
  const i32 i = (it.features & kItemFogFlag) != 0 ? static_cast<i32>((word >> 3) & 0xFF) : -1;
  if (i == run->fog_index) return;
  run->fog_index = i;
  Vec4 pair = kNoFogPair;
  if (i >= 0) {
    const LightSet& ls = permdraw_light_set_or_zero();
    pair = Vec4{ls.falloff_scale, ls.falloff_bias, 0.0f, 0.0f};
    const FadeList* fades = g_light_lists.published_b;
    if (i > 0 && fades != nullptr && static_cast<u32>(i) <= fades->count && static_cast<u32>(i) <= kFadeCapacity) {
      const FadeVolume& v = fades->entries[i - 1];
      pair = Vec4{v.zero, v.distance_fade, 0.0f, 0.0f};
      ++g_batch_counts.uber_fade_sends;
    } else if (i > 0) {
      ++g_permdraw_counts.fog_unlisted;
    }
  }
  g_permdraw_ops.vs_constants(20, &pair, 1);
}

// Point-light item group: on a change of the selection byte b (draw word
// bits 19-26; k = b >> 5 lights, selection s = b & 31 of table k), the
// first min(k, N) lights, two registers each from PS c45, the rest of the
// plan's N zeroed, and the reciprocal radii to PS c43 (c43-c44 from five
// lights). A selection the published tables do not hold loads none.
void permdraw_point_lights(const UberPlan& plan, u32 word, PermDrawRun* run) {
  const PermDrawOps& ops = g_permdraw_ops;
  const u32 b = (word >> 19) & 0xFF;
  if (b == run->light_selection) return;
  run->light_selection = b;
  const u32 lights = plan.point_lights;
  u32 k = b >> 5;
  const u32 s = b & 31;
  const FrameLightList* list = g_light_lists.published_frame;
  const u8* selection = nullptr;
  if (k != 0) {
    const u8* table = list != nullptr && list->lights != nullptr ? list->tables[k] : nullptr;
    bool held = table != nullptr && s < table[0];
    if (held) {
      selection = table + 1 + s * k;
      for (u32 i = 0; i < k && held; ++i) held = selection[i] < list->count;
    }
    if (!held) {
      ++g_permdraw_counts.lights_refused;
      k = 0;
    }
  }
  const u32 n = k < lights ? k : lights;
  if (n > 0) ++g_batch_counts.uber_light_loads;
  f32 lanes[8] = {};
  for (u32 i = 0; i < n; ++i) {
    const FrameLight& l = list->lights[selection[i]];
    const Vec4 two[2] = {Vec4{l.x, l.y, l.z, l.inverse_radius}, Vec4{l.r, l.g, l.b, l.radius_squared}};
    ops.ps_constants(45 + 2 * i, two, 2);
    lanes[i] = l.inverse_radius;
  }
  if (k < lights) ops.zero_ps_constants(45 + 2 * k, 2 * (lights - k));
  const Vec4 radii[2] = {Vec4{lanes[0], lanes[1], lanes[2], lanes[3]}, Vec4{lanes[4], lanes[5], lanes[6], lanes[7]}};
  ops.ps_constants(43, radii, lights <= 4 ? 1 : 2);
}

// Ground item group: the volume's light and ground-fog colours on a change
// of index (draw word bits 11-18), and every item the volume's plane in
// the coordinates W maps from. An index the list does not hold sends
// zeros (counted).
void permdraw_ground_item(const UberPlan& plan, u32 word, const Mat34& w, PermDrawRun* run) {
  const PermDrawOps& ops = g_permdraw_ops;
  const u32 n = (word >> 11) & 0xFF;
  const GroundList* list = run->grounds;
  const GroundVolume* v = nullptr;
  if (n != 0 && list != nullptr && n <= list->count && n <= kGroundCapacity) v = &list->entries[n - 1];
  if (n != run->ground_index) {
    run->ground_index = n;
    if (v == nullptr) ++g_permdraw_counts.ground_unlisted;
    if (plan.ps.has(21)) {
      const Vec4 light = v != nullptr ? Vec4{std::bit_cast<f32>(v->light[0]), std::bit_cast<f32>(v->light[1]),
                                             std::bit_cast<f32>(v->light[2]), 0.0f}
                                      : Vec4{};
      ops.ps_constants(21, &light, 1);
    }
    if (plan.ps.has(11)) {
      Vec4 delta{};
      if (v != nullptr) {
        const Vec4& g = v->fog_colour;
        const Vec4& f = run->fog_colour;
        delta = Vec4{g.x - g.w * f.x, g.y - g.w * f.y, g.z - g.w * f.z, g.w - g.w * f.w};
      }
      ops.ps_constants(11, &delta, 1);
    }
  }
  if (v != nullptr) ++g_batch_counts.uber_ground_items;
  const Vec4 p = v != nullptr ? v->ground_plane : Vec4{};
  const Vec4 plane{p.x * w.r[0].x + p.y * w.r[1].x + p.z * w.r[2].x, p.x * w.r[0].y + p.y * w.r[1].y + p.z * w.r[2].y,
                   p.x * w.r[0].z + p.y * w.r[1].z + p.z * w.r[2].z,
                   p.x * w.r[0].w + p.y * w.r[1].w + p.z * w.r[2].w + p.w};
  ops.vs_constants(24, &plane, 1);
}

// The state word of an item.
void permdraw_state(const UberPlan& plan, const MaterialRenderItem& it, PermDrawRun* run) {
  const PermDrawOps& ops = g_permdraw_ops;
  u32 a = it.state_low;
  const u32 b = it.state_high;
  if (((material_item_flags_a(it) ^ material_item_flags_b(it)) & kItemOverlay) != 0) a &= ~kStencilBit;
  if (a == run->item_low && b == run->item_high) return;
  u32 sent = a;
  switch (plan.state) {
    case kStateOpaque: sent = (a & 0xFFFF001Fu) | 0x10u; break;
    case kStateFogBlend: sent = a & ~kBlendSetupBit; break;
    case kStateRimBlend: sent = a | kBlendSetupBit; break;
    case kStatePlain: break;
  }
  if (run->item_low == 0 && run->item_high == 0) {
    ops.apply_state(sent);
  } else if (((sent ^ run->sent_low) & kStateMask) != 0) {
    ops.apply_state_masked(sent, sent ^ run->sent_low);
  }
  run->sent_low = sent;
  run->sent_high = b;
  run->item_low = a;
  run->item_high = b;
}

IDirect3DVertexDeclaration9* permdraw_declaration(const ShaderPermutation* perm, u32 format) {
  return g_permdraw_ops.declaration(perm, format);
}

bool permdraw_skinned_without_palette(const UberPlan& plan, const MaterialRenderItem& it) {
  if ((plan.groups & kGroupSkin) == 0) return false;
  const auto* p = static_cast<const PaletteEntry*>(it.skin_palette);
  return p == nullptr || p->matrices == nullptr || p->count == 0;
}

void permdraw_skip(u64* reason) {
  ++*reason;
  ++g_permdraw_counts.skipped;
  ++g_batch_counts.uber_items_skipped;
}

}  // namespace

const PermDrawOps kPermDrawDeviceOps = {
    permdraw_dev_slot,        permdraw_dev_declaration, permdraw_dev_vs,        permdraw_dev_ps,       permdraw_dev_streams,
    permdraw_dev_indices,     permdraw_dev_vsc,       permdraw_dev_psc,      gfx_bind_texture_stage,
    gfx_unbind_texture_stage, gfx_apply_state_word,   gfx_apply_state_word_masked, gfx_restore_pass_state,
    permdraw_dev_draw,        gfx_zero_ps_constants,  gfx_set_sampler_border,
};
PermDrawOps g_permdraw_ops = kPermDrawDeviceOps;

bool permdraw_execute(const ShaderFamily* family, const u8* map, u32 position, DrawItem* first, u32 count,
                      bool all) {
  const u32 u = map[position];
  const UberPlan& plan = kUberPlans.plans[u];
  if (!plan.live() && !all) return false;
  if (family == nullptr || u >= family->permutation_count || count == 0) return false;
  const ShaderPermutation* perm = &family->permutations[u];
  const RenderCamera* camera = gfx_camera_current();
  if (camera == nullptr) return false;
  const PermDrawOps& ops = g_permdraw_ops;

  // The run starts at the first item that has a declaration.
  u32 start = 0;
  IDirect3DVertexDeclaration9* declaration = nullptr;
  for (; start < count; ++start) {
    const auto* it = gfx_item_node<MaterialRenderItem>(first[start]);
    declaration = it->mesh != nullptr ? permdraw_declaration(perm, it->mesh->vertex_format) : nullptr;
    if (declaration != nullptr) break;
    permdraw_skip(&g_permdraw_counts.no_declaration);
  }
  if (declaration == nullptr) return true;

  PermDrawRun run;
  run.vertex_format = gfx_item_node<MaterialRenderItem>(first[start])->mesh->vertex_format;
  const Mat44 clip = camera->view_projection;
  ops.set_declaration(declaration);
  ops.set_vertex_shader(perm);
  ops.set_pixel_shader(perm);

  // Run groups: sun, light-colour map, sun ramp, shadow, rim, fog, depth
  // and velocity; the ground capture.
  if ((plan.groups & kGroupSun) != 0) {
    permdraw_sun(plan, camera->view);
    ++g_batch_counts.uber_sun_runs;
  }
  if ((plan.groups & kGroupLightMap) != 0) {
    const TextureEntry* lm = permdraw_or_white(g_permdraw_light_map);
    ops.bind_stage(lm, kStageShadowOrLight);
    u32 w = 1, h = 1;
    tex_slot_size(&w, &h, lm);
    const PassBytes* pass = gfx_get_pass_state();
    const Vec4 c{w != 0 ? 1.0f / static_cast<f32>(w) : 0.0f, h != 0 ? 1.0f / static_cast<f32>(h) : 0.0f,
                 pass != nullptr ? pass->scale : 1.0f, 0.0f};
    ops.ps_constants(25, &c, 1);
  }
  if ((plan.groups & kGroupSunRamp) != 0) {
    const TextureEntry* ramp = permdraw_or_white(g_batch_sun_ramp);
    if (ramp != &g_builtin_white_entry) ++g_permdraw_counts.sun_ramp_binds;
    ops.bind_stage(ramp, kStageSunRamp);
  }
  if ((plan.groups & kGroupShadow) != 0) {
    // The split's map (white when the block holds none: receivers stay
    // lit), a white border every run, the PCF arguments.
    const ShadowConstantBlock& sb = g_current_constant_block;
    if (sb.binding == nullptr || sb.binding->texture.none()) ++g_permdraw_counts.shadow_no_map;
    ops.bind_stage(permdraw_or_white(sb.binding), kStageShadowOrLight);
    ops.set_sampler_border(kStageShadowOrLight, 0xFFFFFFFFu);
    ops.ps_constants(25, &sb.size, 1);
    ++g_permdraw_counts.shadow_runs;
    ++g_batch_counts.uber_shadow_runs;
  }
  if ((plan.groups & kGroupRim) != 0) {
    // Both registers of the rim record in one call, the same every run.
    const Vec4 rim[2] = {g_rim_light_params.first, g_rim_light_params.second};
    ops.ps_constants(11, rim, 2);
    ++g_batch_counts.uber_rim_runs;
  }
  if ((plan.groups & kGroupFog) != 0) {
    permdraw_fog_run(plan, *gfx_item_node<MaterialRenderItem>(first[start]), &run);
    ++g_batch_counts.uber_fog_runs;
    if (plan.overlay) ++g_batch_counts.uber_overlay_runs;
  }
  if ((plan.groups & kGroupGround) != 0) {
    run.fog_colour = permdraw_fog_colour(permdraw_light_set_or_zero());
    run.grounds = g_light_lists.published_a;
  }
  if ((plan.groups & kGroupDepthVelocity) != 0) {
    const Vec4 c{g_depth_reciprocal, 0.0f, 0.0f, 0.0f};
    ops.vs_constants(224, &c, 1);
  }

  const bool skinned = (plan.groups & kGroupSkin) != 0;
  const Mat34& view = camera->view;
  const Vec4 eye{camera->camera.r[0].w, camera->camera.r[1].w, camera->camera.r[2].w, 0.0f};
  u64 drawn = 0;
  for (u32 i = start; i < count; ++i) {
    const auto& it = *gfx_item_node<MaterialRenderItem>(first[i]);
    const BatchMesh* mesh = it.mesh;
    if (mesh == nullptr) {
      permdraw_skip(&g_permdraw_counts.no_streams);
      continue;
    }
    if (permdraw_skinned_without_palette(plan, it)) {
      permdraw_skip(&g_permdraw_counts.no_palette);
      continue;
    }
    // 1. Mesh change.
    if (mesh != run.mesh) {
      if (mesh->vertex_format != run.vertex_format) {
        IDirect3DVertexDeclaration9* d = permdraw_declaration(perm, mesh->vertex_format);
        if (d == nullptr) {
          permdraw_skip(&g_permdraw_counts.no_declaration);
          continue;
        }
        run.vertex_format = mesh->vertex_format;
        ops.set_declaration(d);
      }
      if (!ops.bind_streams(mesh)) {
        run.mesh = nullptr;
        permdraw_skip(&g_permdraw_counts.no_streams);
        continue;
      }
      run.mesh = mesh;
      if ((mesh->flags & 1) != 0) ops.set_indices(mesh);
      if (skinned) {
        const Vec4 so[2] = {Vec4{mesh->scale[0], mesh->scale[1], mesh->scale[2], mesh->scale[3]},
                            Vec4{mesh->offset[0], mesh->offset[1], mesh->offset[2], mesh->offset[3]}};
        ops.vs_constants(22, so, 2);
      }
    }
    // 2. Material change.
    if (it.block != run.block) {
      run.block = it.block;
      if (it.block != nullptr) permdraw_material(plan, it.block, &run);
    }
    // 3. State word.
    permdraw_state(plan, it, &run);
    // Skin palette.
    if (skinned) {
      const auto* palette = static_cast<const PaletteEntry*>(it.skin_palette);
      if (palette != run.palette) {
        u32 n = palette->count;
        if (n > kMaxBones) {
          n = kMaxBones;
          ++g_permdraw_counts.bones_clamped;
        }
        ops.vs_constants(32, &palette->matrices[0].r[0], 3 * n);
        run.palette = palette;
      }
    }
    // 4. World to clip.
    const Mat34 w = skinned ? it.local : permdraw_fold(it.local, *mesh);
    const Mat44 c = math_mat44_mul_mat34(clip, w);
    ops.vs_constants(0, c.r, 4);
    // 5. Item groups: normal and eye matrices (or depth and velocity);
    // shadow, point lights, ground, fog and colour.
    if ((plan.groups & kGroupDepthVelocity) != 0) {
      const Mat34 n = math_mat34_mul_rotation(view, permdraw_normal_matrix(w));
      ops.vs_constants(15, n.r, 3);
      const auto* b = reinterpret_cast<const K47MaterialBlock*>(it.block);
      const f32 power = b != nullptr ? b->specular_power : 0.0f;
      const f32 scaled = std::fmin(power * 0.02f, 1.0f) * 0.49803921580314636f;
      const Vec4 s{std::isfinite(scaled) ? scaled : 0.0f, 0.0f, 0.0f, 0.0f};
      ops.vs_constants(18, &s, 1);
      // The previous placement is folded as W is (skinned: unchanged).
      const Mat34 wp = skinned ? it.previous : permdraw_fold(it.previous, *mesh);
      const Mat44 prev = math_mat44_mul_mat34(camera->applied_view_projection, wp);
      ops.vs_constants(7, prev.r, 4);
    } else if ((plan.groups & kGroupNormalView) != 0) {
      const Mat34 n = math_mat34_mul_rotation(view, permdraw_normal_matrix(w));
      ops.vs_constants(15, n.r, 3);
      const Mat34 e = permdraw_negate(math_mat34_mul(view, w));
      ops.vs_constants(12, e.r, 3);
    } else if ((plan.groups & kGroupEyeWorld) != 0) {
      const Mat34 e = permdraw_negate(math_mat34_translate(w, Vec4{-eye.x, -eye.y, -eye.z, 0.0f}));
      ops.vs_constants(12, e.r, 3);
      if ((plan.groups & kGroupNormalWorld) != 0) {
        const Mat34 n = permdraw_normal_matrix(w);
        ops.vs_constants(4, n.r, 3);
      }
    }
    if ((plan.groups & kGroupShadow) != 0) {
      // Local to map: the split's matrix after W.
      const Mat34 l = math_mat34_mul(g_current_constant_block.matrix, w);
      ops.vs_constants(25, l.r, 3);
    }
    const u32 word = static_cast<u32>(first[i].hash_key);
    if ((plan.groups & kGroupPointLights) != 0) permdraw_point_lights(plan, word, &run);
    if ((plan.groups & kGroupGround) != 0) permdraw_ground_item(plan, word, w, &run);
    if ((plan.groups & kGroupFog) != 0) permdraw_fog_item(it, word, &run);
    if ((plan.groups & kGroupColour) != 0) {
      const u32 mode = word & 7;
      if (mode != run.colour_mode) {
        run.colour_mode = mode;
        const Vec4 colour = permdraw_colour(plan.colour, mode);
        ops.ps_constants(20, &colour, 1);
      }
    }
    // 6. Draw.
    ops.draw(mesh);
    ++drawn;
  }
  ops.restore_state(run.sent_low);
  ++g_permdraw_counts.runs;
  g_permdraw_counts.items += drawn;
  if (skinned) g_batch_counts.uber_skinned_items += drawn;
  return true;
}

const UberPlan* permdraw_plan_of(u32 kind_id, u32 position) {
  const u8* map = nullptr;
  u32 n = 0;
  switch (kind_id) {
    case 47: map = uber_tables::kKind47Map, n = 192; break;
    case 50: map = uber_tables::kKind50Map, n = 16; break;
    case 164: map = uber_tables::kKind164Map, n = 26; break;
    case 160: map = uber_tables::kKind160Map, n = 8; break;
    default: return nullptr;
  }
  return position < n ? &kUberPlans.plans[map[position]] : nullptr;
}

namespace {
bool permdraw_kind_run(u32 kind_id, u32 type, u32 position, DrawItem* first, u32 count) {
  const BatchKind* kind = batch_kind_of_type(type);
  if (kind == nullptr || kind->kind_id != kind_id) kind = batch_kind_find(kind_id);
  if (kind == nullptr) return false;
  const u8* map = nullptr;
  switch (kind_id) {
    case 47: map = uber_tables::kKind47Map; break;
    case 50: map = uber_tables::kKind50Map; break;
    case 164: map = uber_tables::kKind164Map; break;
    case 160: map = uber_tables::kKind160Map; break;
    default: return false;
  }
  return permdraw_execute(kind->family, map, position, first, count);
}
}  // namespace

void permdraw_install() {
  g_permdraw_ops = kPermDrawDeviceOps;
  g_permdraw_counts = PermDrawCounts{};
  g_batch_uber_executor = permdraw_kind_run;
}
