/*
 * Builds and draws a procedural sky: a sphere cut into textured decal parts plus the part of it
 * that no decal covers. A reseed picks the yaw and rebuilds: triangles are grouped by owning
 * decal, each group gets compact buffers of its own, and random words set each part's colour and
 * scrolling. Drawing only queues commands, whose callbacks later send the constants. The mesh
 * keeps its seed, so the device hook can drop the buffers on a loss and rebuild them on return.
 * The scene functions at the end wrap this for one scene and expect create, enter and start, then
 * update and draw, then leave.
 */
#include "game/environments/sky_mesh.h"

#include <cmath>
#include <cstring>

#include "engine/assets/handles.h"
#include "engine/assets/level.h"
#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"
#include "engine/core/math/bounds.h"
#include "engine/core/math/colour.h"
#include "engine/core/math/random.h"
#include "engine/core/math/rotation.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/family.h"
#include "engine/gfx/resource.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/anim/camera.h"
#include "engine/core/frame_globals.h"
#include "game/environments/scene_bodies.h"
#include "game/environments/scene_host.h"
#include "game/environments/scene_types.h"

const ProcMeshParams kProcMeshParamsSpace = {1500.0f, 0.00349066f, -3.1415927f, 3.1415927f, 1};
ProcMeshCounts g_procmesh_counts = {};

namespace {

constexpr u32 kSkyFamilySlot = 1;
constexpr f32 kSkyTwoPow32Inv = 1.0f / 4294967296.0f;
constexpr f32 kSkyTwoPow31Inv = 1.0f / 2147483648.0f;
// Scroll weights smaller than this count as no scrolling layer at all.
constexpr f32 kSkyWeightFloor = 1.0f / 65536.0f;
// Marks a vertex that a record does not use; it equals two 0xFF bytes, so memset can fill the
// table with it.
constexpr u32 kSkyNoLocal = 0xFFFF;

struct SkyPartVertex {
  f32 x, y, z;
  f32 u, v;
};
static_assert(sizeof(SkyPartVertex) == kProcMeshPartStride);

// What a part's draw command carries (the command arena, this frame only).
struct alignas(16) SkyPartUserBlock {
  // Points into the mesh's own part array, so the parts must not be rebuilt between queueing and
  // drawing.
  const ProcMeshPart* part;
  const ProcMeshParams* params;
  const ProcMeshStyle* style;
  u64* draw_counter;
  u64* decal_counter;
  f32 brightness;
  f32 unused;
  Mat34 world;
};

// What the sphere's packet carries: PS c19 and the draw counter.
struct alignas(16) SkySphereBlock {
  Vec4 colour;
  u64* draw_counter;
};

// Always rounds down, so negative phases wrap upwards: -0.25 gives 0.75.
f32 sky_fract(f32 x) { return x - std::floor(x); }

// Copies bytes into a fresh buffer; null (counted) when the device refuses
// it or it cannot be locked.
GpuBuffer* sky_buffer_with(const void* bytes, u32 size, bool index) {
  // Index buffers are sized in 16-bit indices and vertex buffers in bytes. The caller owns the
  // buffer returned.
  GpuBuffer* b = index ? gfx_ib_create(size / 2, nullptr, nullptr) : gfx_vb_create(size, nullptr, nullptr);
  if (b == nullptr) {
    ++g_procmesh_counts.null_buffers;
    return nullptr;
  }
  void* data = nullptr;
  const HRESULT hr = index ? b->ib->Lock(0, 0, &data, 0) : b->vb->Lock(0, 0, &data, 0);
  if (!d3d_succeeded(hr) || data == nullptr) {
    // A buffer that cannot be locked is given back here, since the caller sees only null and could
    // not release it.
    if (index) {
      gfx_ib_release(b);
    } else {
      gfx_vb_release(b);
    }
    ++g_procmesh_counts.null_buffers;
    return nullptr;
  }
  std::memcpy(data, bytes, size);
  if (index) {
    b->ib->Unlock();
  } else {
    b->vb->Unlock();
  }
  return b;
}

}  // namespace

// Each word has a fixed use: 0 to 2 colour, 3 the chance of scrolling, 4 its weight, 5 to 8 speeds
// and scales. The caller draws all nine even if the part does not scroll, so one part's choice
// does not shift the values of the next.
void env_procmesh_part_parameters(ProcMeshPart* part, const ProcMeshDecal& decal, const u32 w[9], f32 time) {
  const ProcMeshElement& e = *decal.element;
  const ProcMeshElementRange& r = *decal.range;
  const f32 hue = r.hue_base + static_cast<f32>(w[0]) * r.hue_step;
  const f32 saturation = r.saturation_base + static_cast<f32>(w[1]) * r.saturation_step;
  const f32 brightness = r.brightness_base + static_cast<f32>(w[2]) * r.brightness_step;
  const Mat34 m = math_colour_hue_sat_tint(std::sin(hue), std::cos(hue), saturation,
                                           Vec4{brightness, brightness, brightness, 1.0f});
  for (u32 i = 0; i < 3; ++i) {
    part->colour[i][0] = m.r[i].x;
    part->colour[i][1] = m.r[i].y;
    part->colour[i][2] = m.r[i].z;
  }
  part->texture = e.texture;
  f32 weight = 0.0f;
  const ProcMeshUvAnim* a = e.anim;
  // The word is scaled to 0 to 1, so 0x40000000 becomes 0.25 and passes a chance of 0.25. The
  // separate test for a positive chance is needed because a word of 0 would otherwise pass a
  // chance of 0.
  if (a != nullptr && e.scroll_chance > 0.0f && static_cast<f32>(w[3]) * kSkyTwoPow32Inv <= e.scroll_chance) {
    // Linear between the two ends: weights 0.2 and 0.6 with the word 0x80000000 give 0.4.
    weight = a->min.weight + static_cast<f32>(w[4]) * (a->max.weight - a->min.weight) * kSkyTwoPow32Inv;
  }
  // Defaults for a part without scrolling. The zero second texture set below is what
  // env_procmesh_set_time tests to skip it.
  std::memset(part->scroll, 0, sizeof(part->scroll));
  part->u_speed = 0.0f;
  part->v_speed = 0.0f;
  part->second_texture = 0;
  part->mode = e.mode;
  if (std::fabs(weight) >= kSkyWeightFloor) {
    part->u_speed = a->min.u_speed + static_cast<f32>(w[5]) * (a->max.u_speed - a->min.u_speed) * kSkyTwoPow32Inv;
    part->v_speed = a->min.v_speed + static_cast<f32>(w[6]) * (a->max.v_speed - a->min.v_speed) * kSkyTwoPow32Inv;
    const f32 us = a->min.u_scale + static_cast<f32>(w[7]) * (a->max.u_scale - a->min.u_scale) * kSkyTwoPow32Inv;
    const f32 vs = a->min.v_scale + static_cast<f32>(w[8]) * (a->max.v_scale - a->min.v_scale) * kSkyTwoPow32Inv;
    // Scales, phases, weight and its negative, then two constants. Entries 2 and 3 are the phases
    // that env_procmesh_set_time recomputes, with the same formula.
    const f32 block[8] = {us, vs, sky_fract(time * part->u_speed), sky_fract(time * part->v_speed), weight, -weight, 0.0f,
                          1.0f};
    std::memcpy(part->scroll, block, sizeof(block));
    part->second_texture = static_cast<u16>(a->min.texture);
    // Modes 0 to 2 are plain and 3 to 5 the same with a scrolling layer, so 1 becomes 4.
    // env_procmesh_draw_mode can undo this step.
    part->mode = static_cast<u8>(e.mode + 3);
  }
}

// ---- Set-up and the device ------------------------------------------------------------------------

void env_procmesh_register() {
  const ShaderFamily* family = gfx_family(kSkyFamilySlot);
  // One permutation is used per mode, 0 to 5, so the family must reach index
  // kProcMeshPartPermutation + 5 before any is taken.
  if (family == nullptr || family->permutation_count <= kProcMeshPartPermutation + 5) return;
  gfx_perm_slot_get(&family->permutations[kProcMeshSpherePermutation], kProcMeshSphereFormat);
  for (u32 m = 0; m < 6; ++m) gfx_perm_slot_get(&family->permutations[kProcMeshPartPermutation + m], kProcMeshPartFormat);
}

// Builds no geometry; that waits for env_procmesh_reseed. On failure params stays null, which
// reseeding, rebuilding and drawing test for. params and style are kept by pointer and must
// outlive the mesh. Buffer pointers and part_count are not cleared here, so the mesh has to arrive
// zeroed or released.
bool env_procmesh_init(ProceduralMesh* mesh, const ProcMeshParams* params, const ProcMeshStyle* style) {
  mesh->params = nullptr;
  mesh->style = nullptr;
  mesh->ranges = nullptr;
  mesh->hooked = 0;
  mesh->seeded = 0;
  // Checked before the arena is touched, so a full hook table costs no memory.
  if (g_gfx.hook_count >= kDeviceHookCapacity) {
    ++g_procmesh_counts.hooks_refused;
    return false;
  }
  auto* ranges =
      static_cast<ProcMeshElementRange*>(mem_up_try(&g_arena, sizeof(ProcMeshElementRange) * kProcMeshElements, 16));
  if (ranges == nullptr) {
    ++g_procmesh_counts.build_refused;
    return false;
  }
  env_procmesh_fill_ranges(kProcMeshElementTable, kProcMeshElements, ranges);
  mesh->params = params;
  mesh->style = style;
  mesh->element_count = kProcMeshElements;
  mesh->elements = kProcMeshElementTable;
  mesh->ranges = ranges;
  // The hook holds the mesh's address: the mesh must not move or be freed until env_procmesh_leave
  // has removed it.
  gfx_device_hook_add(env_procmesh_device_event, mesh, 0);
  mesh->hooked = 1;
  ++g_procmesh_counts.inits;
  return true;
}

// A loss keeps the seed and the seeded flag, and these are what the restore needs. A mesh that was
// never seeded has nothing to rebuild.
void env_procmesh_device_event(u32 event, void* context) {
  auto* mesh = static_cast<ProceduralMesh*>(context);
  if (event == kDeviceEventLosing) {
    env_procmesh_release(mesh);
  } else if (event == kDeviceEventRestored && mesh->seeded != 0) {
    env_procmesh_rebuild(mesh);
  }
}

// Can be repeated, because pointers and counts are cleared as it goes. Seed, yaw and time survive
// for a later rebuild.
void env_procmesh_release(ProceduralMesh* mesh) {
  if (mesh->sphere_vertices != nullptr) gfx_vb_release(mesh->sphere_vertices);
  if (mesh->sphere_indices != nullptr) gfx_ib_release(mesh->sphere_indices);
  mesh->sphere_vertices = nullptr;
  mesh->sphere_indices = nullptr;
  mesh->sphere_index_count = 0;
  mesh->sphere_vertex_count = 0;
  for (u32 i = mesh->part_count; i-- > 0;) {
    ProcMeshPart& p = mesh->parts[i];
    if (p.vertices != nullptr) gfx_vb_release(p.vertices);
    if (p.indices != nullptr) gfx_ib_release(p.indices);
    p.vertices = nullptr;
    p.indices = nullptr;
  }
  mesh->part_count = 0;
}

// Clearing seeded along with the hook means the mesh stays empty until the next reseed.
void env_procmesh_leave(ProceduralMesh* mesh) {
  env_procmesh_release(mesh);
  if (mesh->hooked != 0) gfx_device_hook_remove(env_procmesh_device_event, mesh);
  mesh->hooked = 0;
  mesh->seeded = 0;
}

void env_procmesh_reseed(ProceduralMesh* mesh, f32 time, u32 seed) {
  if (mesh->params == nullptr) return;
  mesh->seed = seed;
  const ProcMeshParams& p = *mesh->params;
  // One Park-Miller step of the seed (a state below 2^31 - 1).
  const f32 state = rand_park_miller(static_cast<f32>(seed & 0x7FFFFFFFu));
  // The state divided by 2^31 picks a point in the yaw range: a state of 2^30 gives the middle,
  // which is 0 for a range from -pi to pi.
  mesh->yaw = p.yaw_min + state * (p.yaw_max - p.yaw_min) * kSkyTwoPow31Inv;
  mesh->time = time;
  // Set before the rebuild, so that if the rebuild is refused a later device restore tries again.
  mesh->seeded = 1;
  env_procmesh_rebuild(mesh);
}

// ---- Rebuilding ---------------------------------------------------------------------------------

void env_procmesh_rebuild(ProceduralMesh* mesh) {
  // Done first, so a refusal further down leaves an empty sky and not one with outdated parts.
  env_procmesh_release(mesh);
  if (mesh->params == nullptr || mesh->style == nullptr || mesh->ranges == nullptr) return;
  UpwardScope scratch;
  ProcMeshBuild* b = env_procmesh_build_take();
  if (b == nullptr) {
    ++g_procmesh_counts.build_refused;
    return;
  }
  const u32 decals = env_procmesh_build(b, mesh->ranges, mesh->elements, *mesh->style, mesh->seed);
  ++mesh->rebuilds;
  ++g_procmesh_counts.rebuilds;
  mesh->recuts += b->recuts;
  g_procmesh_counts.recuts += b->recuts;
  if (b->vertex_count > g_procmesh_counts.largest_vertices) g_procmesh_counts.largest_vertices = b->vertex_count;
  if (decals > g_procmesh_counts.largest_decals) g_procmesh_counts.largest_decals = decals;
  if (b->triangle_count == 0) return;
  // Partition: one record per part and one for the uncovered sphere (the
  // last), filled from the last triangle to the first.
  const u32 records = decals + 1;
  const u32 nv = b->vertex_count;
  // One row of nv entries per record, mapping a shared vertex to the record's local index. Three
  // decals and 1000 vertices take 4 rows, 4000 entries.
  auto* remap = static_cast<u16*>(mem_up_try(&g_arena, sizeof(u16) * nv * records, 16));
  // Holds two arrays of records entries back to back: vertex counts, then triangle starts.
  auto* locals = static_cast<u32*>(mem_up_try(&g_arena, sizeof(u32) * records * 2 + 4, 16));
  auto* order = static_cast<u32*>(mem_up_try(&g_arena, sizeof(u32) * b->triangle_count, 16));
  auto* vlist = static_cast<u16*>(mem_up_try(&g_arena, sizeof(u16) * nv, 16));
  auto* indices = static_cast<u16*>(mem_up_try(&g_arena, sizeof(u16) * 3 * b->triangle_count, 16));
  auto* vbytes = static_cast<SkyPartVertex*>(mem_up_try(&g_arena, sizeof(SkyPartVertex) * nv, 16));
  if (remap == nullptr || locals == nullptr || order == nullptr || vlist == nullptr || indices == nullptr ||
      vbytes == nullptr) {
    ++g_procmesh_counts.build_refused;
    return;
  }
  std::memset(remap, 0xFF, sizeof(u16) * nv * records);
  u32* vcount = locals;
  u32* tstart = locals + records;
  std::memset(locals, 0, sizeof(u32) * records * 2);
  for (u32 i = b->triangle_count; i-- > 0;) {
    const ProcMeshTriangle& t = b->triangles[i];
    // Triangles without an owner go to the extra last record, whose index is the decal count.
    const u32 r = t.owner == kProcMeshNoOwner ? decals : t.owner;
    for (const u16 v : t.v) {
      u16& slot = remap[r * nv + v];
      // Local indices are given out in the order of first use. A vertex on the border of two
      // decals gets one in each record, which lets it carry different texture coordinates in each.
      if (slot == kSkyNoLocal) slot = static_cast<u16>(vcount[r]++);
    }
    // Holds a count for now; the loop after this one turns it into a start.
    ++tstart[r];
  }
  // Counts to starts, then the triangles in visiting order per record.
  u32 at = 0;
  // Counts of 4, 2 and 5 become starts of 0, 4 and 6.
  for (u32 r = 0; r < records; ++r) {
    const u32 n = tstart[r];
    tstart[r] = at;
    at += n;
  }
  {
    UpwardScope fill;
    // A separate copy, because filling moves the cursors while tstart is still needed by the
    // lambdas below.
    auto* cursor = static_cast<u32*>(mem_up_try(&g_arena, sizeof(u32) * records, 16));
    if (cursor == nullptr) return;
    std::memcpy(cursor, tstart, sizeof(u32) * records);
    // The same last-to-first walk as above, so a record's triangles follow the order in which its
    // vertices were numbered.
    for (u32 i = b->triangle_count; i-- > 0;) {
      const ProcMeshTriangle& t = b->triangles[i];
      const u32 r = t.owner == kProcMeshNoOwner ? decals : t.owner;
      order[cursor[r]++] = i;
    }
  }
  auto triangles_of = [&](u32 r) { return (r + 1 < records ? tstart[r + 1] : b->triangle_count) - tstart[r]; };
  // Each record's vertices by local index, and its remapped indices.
  auto gather = [&](u32 r) -> u32 {
    // Each call overwrites the shared vlist and indices, so a record has to be copied into its
    // buffers before the next one is gathered.
    const u16* map = remap + r * nv;
    for (u32 v = 0; v < nv; ++v) {
      // Inverts the map: local index back to shared vertex.
      if (map[v] != kSkyNoLocal) vlist[map[v]] = static_cast<u16>(v);
    }
    const u32 nt = triangles_of(r);
    for (u32 k = 0; k < nt; ++k) {
      const ProcMeshTriangle& t = b->triangles[order[tstart[r] + k]];
      for (u32 c = 0; c < 3; ++c) indices[3 * k + c] = map[t.v[c]];
    }
    return nt;
  };
  for (u32 d = 0; d < decals; ++d) {
    ProcMeshPart& part = mesh->parts[d];
    part = ProcMeshPart{};
    const u32 nt = gather(d);
    const ProcMeshDecal& decal = b->decals[d];
    // Starts inside out so that the first vertex sets both corners.
    Vec4 lo{1e30f, 1e30f, 1e30f, 0.0f};
    Vec4 hi{-1e30f, -1e30f, -1e30f, 0.0f};
    for (u32 k = 0; k < vcount[d]; ++k) {
      const f32* p = b->vertices[vlist[k]];
      const Vec4 c = math_mat44_transform_point(decal.projector, Vec4{p[0], p[1], p[2], 1.0f});
      // Avoids dividing by zero for a vertex lying in the projector's eye plane.
      const f32 w = c.w != 0.0f ? c.w : 1.0f;
      // Maps projected -1 to 1 onto texture 0 to 1 with y flipped, so the top edge (y / w = 1)
      // gets v = 0.
      vbytes[k] = SkyPartVertex{p[0], p[1], p[2], 0.5f + 0.5f * c.x / w, 0.5f - 0.5f * c.y / w};
      lo = Vec4{std::fmin(lo.x, p[0]), std::fmin(lo.y, p[1]), std::fmin(lo.z, p[2]), 0.0f};
      hi = Vec4{std::fmax(hi.x, p[0]), std::fmax(hi.y, p[1]), std::fmax(hi.z, p[2]), 0.0f};
    }
    part.vertex_count = vcount[d];
    part.index_count = 3 * nt;
    part.box_centre = Vec4{0.5f * (lo.x + hi.x), 0.5f * (lo.y + hi.y), 0.5f * (lo.z + hi.z), 0.0f};
    part.box_half = Vec4{0.5f * (hi.x - lo.x), 0.5f * (hi.y - lo.y), 0.5f * (hi.z - lo.z), 0.0f};
    part.sphere = math_bounding_sphere(vbytes, sizeof(SkyPartVertex), vcount[d]);
    // A decal left without triangles keeps its slot, so part d still matches decal d, but gets no
    // buffers, and env_procmesh_draw passes over it.
    if (nt != 0) {
      part.vertices = sky_buffer_with(vbytes, vcount[d] * sizeof(SkyPartVertex), false);
      part.indices = sky_buffer_with(indices, 3 * nt * sizeof(u16), true);
    }
  }
  mesh->part_count = decals;
  g_procmesh_counts.parts_built += decals;
  // The uncovered sphere: positions only.
  {
    const u32 nt = gather(decals);
    // Reuses the part vertex array. Packed positions take 12 bytes a vertex and the array has 20
    // for each, so they fit.
    auto* positions = reinterpret_cast<f32*>(vbytes);
    for (u32 k = 0; k < vcount[decals]; ++k) std::memcpy(positions + 3 * k, b->vertices[vlist[k]], sizeof(f32) * 3);
    mesh->sphere_vertex_count = vcount[decals];
    mesh->sphere_index_count = 3 * nt;
    if (nt != 0) {
      mesh->sphere_vertices = sky_buffer_with(positions, vcount[decals] * 12u, false);
      mesh->sphere_indices = sky_buffer_with(indices, 3 * nt * sizeof(u16), true);
    }
  }
  // Per-part values: nine words a part from the mixed seed's stream.
  RandState r;
  rand_state_from_seed(&r, mesh->seed ^ kProcMeshParamSeedMix);
  // Runs for parts without triangles too, so a part's values depend on the seed and its index and
  // not on which other parts survived.
  for (u32 d = 0; d < decals; ++d) {
    u32 w[9];
    rand_fill_u32(w, &r, 9);
    env_procmesh_part_parameters(&mesh->parts[d], b->decals[d], w, mesh->time);
  }
}

// Touches only the constants, not the buffers. The stored time also drives the spin in
// env_procmesh_world and the phases of a later rebuild.
void env_procmesh_set_time(ProceduralMesh* mesh, f32 t) {
  mesh->time = t;
  for (u32 i = 0; i < mesh->part_count; ++i) {
    ProcMeshPart& p = mesh->parts[i];
    if (p.second_texture == 0) continue;
    p.scroll[2] = sky_fract(t * p.u_speed);
    p.scroll[3] = sky_fract(t * p.v_speed);
  }
}

// ---- Drawing ------------------------------------------------------------------------------------

Mat34 env_procmesh_world(const ProceduralMesh& mesh, const Mat34& camera_translation) {
  const f32 radius = mesh.params != nullptr ? mesh.params->radius : 1.0f;
  const f32 spin = mesh.params != nullptr ? mesh.params->spin : 0.0f;
  // The angle is computed from the absolute time and not accumulated, so it does not drift and
  // time may jump or run backwards.
  const f32 angle = mesh.yaw + spin * mesh.time;
  Mat34 turn = math_mat34_rotate_world_y(math_mat34_identity(), std::sin(angle), std::cos(angle));
  // Scales the rotation part only; w holds the translation and must stay as it is.
  for (Vec4& row : turn.r) row = Vec4{row.x * radius, row.y * radius, row.z * radius, row.w};
  return math_mat34_mul(camera_translation, turn);
}

// With animated layers switched off, mode 4 is drawn as 1, while modes 0 to 2 pass unchanged. The
// part keeps its stored mode.
u32 env_procmesh_draw_mode(const ProceduralMesh& mesh, const ProcMeshPart& part) {
  u32 m = part.mode;
  if (mesh.params != nullptr && mesh.params->animated_layers == 0 && m > 2) m -= 3;
  return m;
}

// Keeps bits 4 to 14, 17 and 21 to 31 of the sphere's word and sets bits 2, 19 and 20. The
// sphere's texture id, in the bits from 21 up, therefore carries over to the parts.
u32 env_procmesh_part_word_a(const ProcMeshStyle& style) {
  return (style.sphere_word & (0x7FF0u | 0x20000u | 0xFFE00000u)) | 0x180004u;
}

// The permutation sits from bit 18 up and the texture in the low bits. Mode 4 stores 19 there, and
// env_procmesh_draw_part takes the mode back out of the same field.
u32 env_procmesh_part_word_b(u32 mode, u16 texture) { return 0x4007000u | ((15u + mode) << 18) | texture; }

void env_procmesh_draw(DrawListLayer* list, ProceduralMesh* mesh, DrawListLayer* packet_list, u8 layer,
                       const Mat34& camera_translation, f32 brightness) {
  if (mesh->params == nullptr || mesh->style == nullptr) return;
  const Mat34 world = env_procmesh_world(*mesh, camera_translation);
  // The longest column of the world matrix, its largest scale. Multiplying a part's radius by it
  // keeps the bounding sphere large enough.
  f32 axis = 0.0f;
  for (u32 c = 0; c < 3; ++c) {
    const f32 x = (&world.r[0].x)[c];
    const f32 y = (&world.r[1].x)[c];
    const f32 z = (&world.r[2].x)[c];
    const f32 len = std::sqrt(x * x + y * y + z * z);
    axis = std::fmax(axis, len);
  }
  const ProcMeshStyle& style = *mesh->style;
  const u32 a = env_procmesh_part_word_a(style);
  for (u32 i = 0; i < mesh->part_count; ++i) {
    const ProcMeshPart& part = mesh->parts[i];
    if (part.vertices == nullptr || part.indices == nullptr) {
      ++g_procmesh_counts.undrawn;
      continue;
    }
    auto* block = static_cast<SkyPartUserBlock*>(gfx_command_take(sizeof(SkyPartUserBlock), 16));
    // With command memory used up, this part is left out for the frame and the loop goes on.
    if (block == nullptr) continue;
    *block = SkyPartUserBlock{&part,      mesh->params, mesh->style, mesh->draw_counter,
                               mesh->decal_counter, brightness, 0.0f, world};
    Vec4 centre = math_mat34_transform_point(world, part.sphere);
    // The transform handles the centre only; the radius in w has to be scaled separately.
    centre.w = part.sphere.w * axis;
    Mat34 box;
    // Maps the cube from -1 to 1 onto the part's box, half sizes on the diagonal and the centre in
    // w, so corner (1, 1, 1) lands on centre + half. Multiplied by the world matrix it becomes the
    // command's oriented bounds.
    box.r[0] = Vec4{part.box_half.x, 0.0f, 0.0f, part.box_centre.x};
    box.r[1] = Vec4{0.0f, part.box_half.y, 0.0f, part.box_centre.y};
    box.r[2] = Vec4{0.0f, 0.0f, part.box_half.z, part.box_centre.z};
    const u32 m = env_procmesh_draw_mode(*mesh, part);
    rend_push_draw_cmd(list, centre, layer, a, env_procmesh_part_word_b(m, part.texture), env_procmesh_draw_part, block,
                       math_mat34_mul(world, box));
  }
  if (mesh->sphere_vertices == nullptr || mesh->sphere_indices == nullptr) {
    // A sphere wholly covered by decals has no indices and is not an error; indices without
    // buffers mean that creating them failed.
    if (mesh->sphere_index_count != 0) ++g_procmesh_counts.undrawn;
    return;
  }
  auto* constants = static_cast<SkySphereBlock*>(gfx_command_take(sizeof(SkySphereBlock), 16));
  if (constants == nullptr) return;
  const Vec4 t = style.tint;
  const Vec4 s = style.shade;
  // Brightness scales the three colour lanes but not the fourth.
  constants->colour = Vec4{t.x * s.x * brightness, t.y * s.y * brightness, t.z * s.z * brightness, t.w * s.w};
  constants->draw_counter = mesh->draw_counter;
  Vec4 position{world.r[0].w, world.r[1].w, world.r[2].w, axis};
  RenderItem* item = scene_queue_mesh_packet(
      position, packet_list, layer, kNodeColour, world, world, style.sphere_word, style.sphere_second,
      mesh->sphere_vertices, mesh->sphere_indices, static_cast<u16>(mesh->sphere_index_count),
      Vec4{0.0f, 0.0f, 0.0f, 0.0f}, ItemCallbacks{constants, env_procmesh_draw_sphere, nullptr});
  if (item != nullptr) item->item_flags = static_cast<u8>(item->item_flags + 0x18);
}

// Returns null when a buffer is missing or the list refuses the record. The record is pushed first
// and completed in place, so the node flags, depth byte, index source and item flags must be set
// after the push. The unnamed vector is ignored.
RenderItem* scene_queue_mesh_packet(Vec4 position, DrawListLayer* list, u8 layer, u16 kind, const Mat34& matrix,
                                    const Mat34& second, u32 a, u32 b, GpuBuffer* vertices, GpuBuffer* indices,
                                    u16 index_count, Vec4, const ItemCallbacks& user) {
  if (vertices == nullptr || indices == nullptr) return nullptr;
  RenderItem* r = rend_push_item_record(user, position, list, layer, matrix, second, a, b, index_count,
                                        GroupCallbacks{}, arena_offset_of(vertices), vertices->length);
  if (r == nullptr) return nullptr;
  r->node.head.flags = kind;
  r->node.head.depth = kDepthByteCommon;
  r->index_source = arena_offset_of(indices);
  r->item_flags = kItemIndexed | kItemOwnVertices | kItemOwnIndices;
  return r;
}

namespace {

// VS c0-c3 and c30: the view's world-view-projection and its eye in the
// sphere's own space.
bool sky_send_view(const Mat34& world) {
  // Without a current camera there is no view to send, and both callers then skip their remaining
  // work.
  const RenderCamera* camera = gfx_camera_current();
  if (camera == nullptr) return false;
  const Mat44 wvp = math_mat44_mul_mat34(camera->view_projection, world);
  for (u32 r = 0; r < 4; ++r) gfx_set_vs_constant(r, wvp.r[r]);
  // The camera matrix keeps its position in the w column; the inverse of world then takes that
  // point into the sphere's space.
  const Vec4 eye{camera->camera.r[0].w, camera->camera.r[1].w, camera->camera.r[2].w, 1.0f};
  gfx_set_vs_constant(30, math_mat34_inverse_transform_point(world, eye));
  return true;
}

void sky_ps_constant(u32 reg, Vec4 v) {
  if (IDirect3DDevice9* d = gfx_dev()) d->SetPixelShaderConstantF(reg, &v.x, 1);
}

}  // namespace

void env_procmesh_draw_part(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32 b, void* user) {
  const auto* block = static_cast<const SkyPartUserBlock*>(user);
  if (block == nullptr || block->part == nullptr || block->style == nullptr) return;
  const ProcMeshPart& part = *block->part;
  if (part.vertices == nullptr || part.indices == nullptr || !sky_send_view(block->world)) {
    ++g_procmesh_counts.undrawn;
    return;
  }
  const ProcMeshStyle& style = *block->style;
  // Reads the mode from the command word and not from the part, so the choice made by
  // env_procmesh_draw_mode when queueing is the one used.
  const u32 mode = ((b >> 18) & 0xFFu) - kProcMeshPartPermutation;
  const f32 k = block->brightness;
  const f32 tint[3] = {style.tint.x, style.tint.y, style.tint.z};
  for (u32 i = 0; i < 3; ++i) {
    // Row i of the hue matrix yields output channel i, so scaling the row tints the result after
    // the hue change.
    const f32 s = tint[i] * k;
    sky_ps_constant(12 + i, Vec4{part.colour[i][0] * s, part.colour[i][1] * s, part.colour[i][2] * s, 0.0f});
  }
  const Vec4 t = style.tint;
  const Vec4 sh = style.shade;
  sky_ps_constant(19, Vec4{t.x * sh.x * k, t.y * sh.y * k, t.z * sh.z * k, t.w * sh.w});
  // These are base modes 1 and 2, plain or scrolling; modes 0 and 3 do without c20.
  if (mode == 1 || mode == 2 || mode == 4 || mode == 5) {
    const f32 range = style.high - style.low;
    // Example: low 0.25 and high 0.75 give c = 2, so the luminance weights are multiplied by 4 and
    // the last lane is 1.5. An empty range gives zeros instead of a division by zero.
    const f32 c = range != 0.0f ? 1.0f / range : 0.0f;
    sky_ps_constant(20, Vec4{style.luminance[0] * c * c, style.luminance[1] * c * c, style.luminance[2] * c * c,
                         style.high * c});
  }
  if (mode >= 3) {
    sky_ps_constant(17, Vec4{part.scroll[0], part.scroll[1], part.scroll[2], part.scroll[3]});
    sky_ps_constant(18, Vec4{part.scroll[4], part.scroll[5], part.scroll[6], part.scroll[7]});
    if (const TextureEntry* entry = tex_slot_entry(part.second_texture)) {
      gfx_bind_texture_stage(entry, 2);
    } else {
      // Clears the stage so that a texture left by an earlier draw is not sampled.
      gfx_unbind_texture_stage(2);
    }
  }
  if (IDirect3DDevice9* d = gfx_dev()) d->SetStreamSource(0, part.vertices->vb, 0, kProcMeshPartStride);
  // Must be set before env_draw_indexed, which passes this global on as the vertex count.
  g_gfx_vertex_count_word = part.vertex_count;
  env_draw_indexed(part.indices, D3DPT_TRIANGLELIST, part.index_count / 3);
  ++g_procmesh_counts.draws;
  ++g_procmesh_counts.decals_drawn;
  if (block->draw_counter != nullptr) ++*block->draw_counter;
  if (block->decal_counter != nullptr) ++*block->decal_counter;
}

// Sends constants and counts, but makes no draw call: the buffers were handed to the render item
// in scene_queue_mesh_packet.
void env_procmesh_draw_sphere(const ShaderPermutation*, const Mat34* transform, u32, u32, void* user) {
  const auto* block = static_cast<const SkySphereBlock*>(user);
  if (block == nullptr || transform == nullptr || !sky_send_view(*transform)) return;
  sky_ps_constant(19, block->colour);
  ++g_procmesh_counts.draws;
  if (block->draw_counter != nullptr) ++*block->draw_counter;
}

// The caller must already have bound stream 0 and stored its vertex count in
// g_gfx_vertex_count_word.
void env_draw_indexed(GpuBuffer* indices, u32 primitive_type, u32 primitive_count) {
  if (indices == nullptr || primitive_count == 0) return;
  if (IDirect3DDevice9* d = gfx_dev()) d->SetIndices(indices->ib);
  gfx_draw_indexed_primitive(static_cast<D3DPRIMITIVETYPE>(primitive_type), 0, 0, g_gfx_vertex_count_word, 0,
                             primitive_count);
}

// ---- Level groups -------------------------------------------------------------------------------

u32 env_procmesh_mark_groups(u32 style_index, GroupLayoutMasks* masks, i32 level) {
  // Level -1 selects all 27 bits; any other level selects one, shifted up by one place, so level 3
  // gives 0x10.
  const u32 mask = level == -1 ? 0x7FFFFFFu : 1u << (level + 1);
  if (style_index >= kProcMeshStyles) return mask;
  const ProcMeshStyle& style = kProcMeshStyleTable[style_index];
  auto mark = [&](u32 id) {
    // Ids from 207 up index the name table, 207 being its entry 0; ids outside the table are
    // skipped.
    if (id < 207 || id >= 207 + kBuiltinNamesB) return;
    const u64 key = kTexNamesB[id - 207];
    if (key == 0) return;
    const AssetHashNode* node = asset_hash_find(key, g_level_scope.hash, &g_level_scope);
    if (node != nullptr) scene_mark_item(node->handle, masks, level);
  };
  // The texture id occupies the style word from bit 21 up.
  mark(style.sphere_word >> 21);
  for (u32 i = 0; i < style.element_count; ++i) {
    const u8 e = style.elements[i];
    // Entries with bit 7 set or beyond the element table name no element and are passed over.
    if ((e & 0x80u) == 0 && e < kProcMeshElements) mark(kProcMeshElementTable[e].texture);
  }
  return mask;
}

// ---- The sky of a scene type ------------------------------------------------------------------

namespace {

constexpr u32 kSceneSkyStyle = 1;
constexpr u8 kSceneSkyOrder = kSkyFirstOrder;

// Adds only what has changed since the last call: 5 rebuilds with 3 already seen add 2. Without
// counters it returns before updating the seen values, so nothing is lost for a later call.
void scene_sky_take(SceneSky* sky, SceneTypeCounts* c) {
  if (c == nullptr) return;
  c->sky_rebuilds += sky->mesh.rebuilds - sky->rebuilds_seen;
  c->sky_recuts += sky->mesh.recuts - sky->recuts_seen;
  sky->rebuilds_seen = sky->mesh.rebuilds;
  sky->recuts_seen = sky->mesh.recuts;
  // A released mesh has no parts; the last real figure is kept then.
  if (sky->mesh.part_count != 0) c->sky_parts = sky->mesh.part_count;
}

}  // namespace



// Null when the type has no sky or the arena is full; the other scene functions accept that null
// and do nothing.
SceneSky* scene_sky_create(u32 type) {
  if (!scene_type_has_sky(type)) return nullptr;
  auto* sky = static_cast<SceneSky*>(mem_up_try(&g_arena, sizeof(SceneSky), 16));
  if (sky == nullptr) return nullptr;
  // The zeros matter: scene_sky_enter reads hooked, and env_procmesh_release reads the buffer
  // pointers and the part count.
  std::memset(static_cast<void*>(sky), 0, sizeof(*sky));
  if (SceneTypeCounts* c = scene_type_counts(type)) c->sky = 1;
  return sky;
}

void scene_sky_enter(SceneSky* sky, SceneTypeCounts* counts) {
  if (sky == nullptr) return;
  // Entering again without leaving would register the same mesh with the device a second time.
  if (sky->mesh.hooked != 0) env_procmesh_leave(&sky->mesh);
  // The result can be ignored because a failure leaves params null, and start, update and draw
  // then return at once.
  env_procmesh_init(&sky->mesh, &kProcMeshParamsSpace, &kProcMeshStyleTable[kSceneSkyStyle]);
  sky->mesh.draw_counter = counts != nullptr ? &counts->sky_draws : nullptr;
  sky->mesh.decal_counter = counts != nullptr ? &counts->sky_decals : nullptr;
  // Takes the present totals as the baseline, so rebuilds from an earlier stay are not counted
  // again.
  sky->rebuilds_seen = sky->mesh.rebuilds;
  sky->recuts_seen = sky->mesh.recuts;
}

void scene_sky_leave(SceneSky* sky, SceneTypeCounts* counts) {
  if (sky == nullptr) return;
  // Has to come before the release, which sets the part count to zero.
  scene_sky_take(sky, counts);
  env_procmesh_leave(&sky->mesh);
}

void scene_sky_start(SceneSky* sky, SceneTypeCounts* counts) {
  if (sky == nullptr || sky->mesh.params == nullptr) return;
  // Two draws from the shared frame generator, the grid seed first. Swapping or dropping one
  // changes this sky and whatever draws from the generator afterwards.
  sky->grid_seed = rand_next_u32(&g_frame.random);
  env_procmesh_reseed(&sky->mesh, 0.0f, rand_next_u32(&g_frame.random));
  scene_sky_take(sky, counts);
}

void scene_sky_update(SceneSky* sky, f32 time, SceneTypeCounts* counts) {
  if (sky == nullptr || sky->mesh.params == nullptr) return;
  env_procmesh_set_time(&sky->mesh, time);
  // A device's return rebuilds the sky between updates.
  scene_sky_take(sky, counts);
}

void scene_sky_draw(SceneSky* sky, DrawListLayer* layer, f32 brightness) {
  if (sky == nullptr || sky->mesh.params == nullptr || layer == nullptr) return;
  // Takes the camera's position but not its rotation, so the sky stays centred on the viewer while
  // its turn comes only from yaw and spin. Without a camera it is centred on the origin.
  Mat34 at = math_mat34_identity();
  if (const CameraRecord* camera = scene_host_scene_camera()) {
    at = math_mat34_set_translation(at, Vec4{camera->world.r[0].w, camera->world.r[1].w, camera->world.r[2].w, 1.0f});
  }
  env_procmesh_draw(layer, &sky->mesh, layer, kSceneSkyOrder, at, brightness);
}
