#pragma once
// Models laid out in the arena as the link leaves them (every address an
// arena offset), from a description: parts of mesh groups, meshes,
// materials, geometry records and an optional skeleton with stored poses.
// The block comes from the arena's upward cursor; the caller restores it.
#include <cstring>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/bits.h"
#include "engine/gfx/model.h"

namespace modeltest {

struct Material {
  u16 kind = 1;
  u8 draw_kind = 0;
  u32 word0 = 0;
};

struct Desc {
  std::vector<u8> bounds{0, 1};                 // part p: groups [bounds p, bounds p + 1)
  std::vector<ModelGroup> groups{{0, 0}};
  std::vector<ModelMesh> meshes;
  std::vector<Material> materials{Material{}};
  u32 geometries = 1;
  u8 layer_count = 0;
  // Skeleton: the parents of the table's nodes (empty: no hierarchy table),
  // the skeleton's node range and its index in the table.
  std::vector<u16> parents;
  u16 first = 0;
  u16 end = 0;
  u16 skeleton = 0;
  std::vector<Mat34> poses;  // stored poses, one per table node
  // Overrides for malformed models.
  i32 part_count = -1;   // -1: bounds.size() - 1
  i32 group_count = -1;  // -1: groups.size()
  bool null_material = false;
};

// Bytes taken from the arena's upward cursor, zeroed.
inline u8* take(u64 bytes, u64 align = 16) {
  auto* p = static_cast<u8*>(mem_up_take(&g_arena, bytes, align));
  std::memset(p, 0, bytes);
  return p;
}

inline ModelAsset* build(const Desc& d) {
  auto* m = reinterpret_cast<ModelAsset*>(take(sizeof(ModelAsset)));
  const u32 parts = d.part_count >= 0 ? static_cast<u32>(d.part_count) : static_cast<u32>(d.bounds.size() - 1);
  m->part_count = static_cast<u16>(parts);
  m->group_count = static_cast<u16>(d.group_count >= 0 ? static_cast<u32>(d.group_count) : d.groups.size());
  m->mesh_count = static_cast<u16>(d.meshes.size());
  m->material_count = static_cast<u16>(d.materials.size());
  m->geometry_count = static_cast<u16>(d.geometries);
  m->layer_count = d.layer_count;
  m->skeleton = d.skeleton;
  const u32 groups_at = core_align_up<u32>(static_cast<u32>(d.bounds.size()), 4);
  u8* parts_block = take(groups_at + 4 * d.groups.size() + 4, 4);
  std::memcpy(parts_block, d.bounds.data(), d.bounds.size());
  if (!d.groups.empty()) std::memcpy(parts_block + groups_at, d.groups.data(), 4 * d.groups.size());
  m->parts = ArenaRef<u8>::of(parts_block);
  auto* meshes = reinterpret_cast<ModelMesh*>(take(12 * d.meshes.size() + 12, 4));
  if (!d.meshes.empty()) std::memcpy(meshes, d.meshes.data(), 12 * d.meshes.size());
  m->meshes = ArenaRef<ModelMesh>::of(meshes);
  auto* materials = reinterpret_cast<ArenaRef<u8>*>(take(4 * d.materials.size() + 4, 4));
  for (size_t i = 0; i < d.materials.size(); ++i) {
    u8* r = take(32);
    r[kModelMaterialDrawKind] = d.materials[i].draw_kind;
    std::memcpy(r + kModelMaterialKind, &d.materials[i].kind, 2);
    std::memcpy(r, &d.materials[i].word0, 4);
    r[kModelMaterialByte13] = 13;
    r[kModelMaterialByte9] = 9;
    materials[i] = d.null_material && i == 0 ? ArenaRef<u8>{0} : ArenaRef<u8>::of(r);
  }
  m->materials = ArenaRef<ArenaRef<u8>>::of(materials);
  auto* geometries = reinterpret_cast<ArenaRef<u8>*>(take(4 * d.geometries + 4, 4));
  for (u32 i = 0; i < d.geometries; ++i) geometries[i] = ArenaRef<u8>::of(take(128));
  m->geometries = ArenaRef<ArenaRef<u8>>::of(geometries);
  if (!d.parents.empty()) {
    // g = 2: skeleton 0's range v[1], v[2], then v[3] = l.
    const u32 l = static_cast<u32>(d.parents.size());
    const u32 g = 2;
    const u64 names_end = core_align_up<u64>(2 * (u64{g} + 2 + l), 4) + 4 * u64{l} + 4 * (g - 1);
    const u64 bytes = core_align_up<u64>(names_end, 16) + 48 * u64{l};
    auto* h = reinterpret_cast<u16*>(take(bytes, 16));
    h[0] = static_cast<u16>(g);
    h[1] = d.first;
    h[2] = d.end;
    h[3] = static_cast<u16>(l);
    for (u32 i = 0; i < l; ++i) h[g + 2 + i] = d.parents[i];
    auto* poses = reinterpret_cast<Mat34*>(reinterpret_cast<u8*>(h) + core_align_up<u64>(names_end, 16));
    for (u32 i = 0; i < l; ++i) poses[i] = i < d.poses.size() ? d.poses[i] : math_mat34_identity();
    m->hierarchy = ArenaRef<u16>::of(h);
  }
  return m;
}

inline Mat34 translation(f32 x, f32 y, f32 z) {
  Mat34 m = math_mat34_identity();
  m.r[0].w = x;
  m.r[1].w = y;
  m.r[2].w = z;
  return m;
}

}  // namespace modeltest
