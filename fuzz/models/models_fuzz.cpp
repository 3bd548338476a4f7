// Model records from arbitrary bytes: part bounds, groups, meshes and a
// skeleton's range and parent links, laid out in the arena as the link
// leaves them, then emitted for every part (and one past the last) with
// and without a switch mask, drawn once and drawn for two instances. No
// emission may read or write outside the model's tables, the node
// matrices or the output records, whatever the indices say.
//
// Input: counts {parts, groups, meshes, materials, geometries, nodes,
// first node, end node, layer flag, u32 mask}, then the bounds, the groups
// (switch bit, first mesh), the meshes (node, material, geometry,
// instancing) and the parents, one byte each field; missing bytes are 0.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/arena.h"
#include "engine/gfx/model.h"
#include "tests/engine/gfx/model_fixture.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  u8 next() { return at < size ? data[at++] : 0; }
};

void draw_records(BatchKind*, void*, ModelDrawRecord* first, u32 count, u32, u32) {
  volatile u32 sum = 0;
  for (u32 i = 0; i < count; ++i) sum = sum + first[i].mesh_word;
}
void draw_plain(BatchKind*, void*, const ModelInstance*, u32 count, const ModelAsset* model, const ModelMesh*, u32, u32,
                const Mat34* first, const Mat34* second) {
  const u32 stride = gfx_model_matrix_stride(model);
  volatile f32 sum = 0;
  for (u32 i = 0; i < count; ++i) sum = sum + first[i * stride].r[0].w + second[i * stride].r[0].w;
}
void draw_animated(BatchKind* k, void* c, const ModelInstance* inst, u32 count, const ModelAsset* model,
                   const ModelMesh* mesh, u32 bit, u32 a, const Mat34* first, const Mat34* second, const void* const* results) {
  draw_plain(k, c, inst, count, model, mesh, bit, a, first, second);
  volatile uintptr_t sum = 0;
  for (u32 i = 0; i < count; ++i) sum = sum + reinterpret_cast<uintptr_t>(results[i]);
}
BatchKind* g_kind = reinterpret_cast<BatchKind*>(&g_kind);
BatchKind* find(u32) { return g_kind; }
const ModelKindOps kOps = {find, draw_plain, draw_animated, draw_records};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  modeltest::Desc d;
  const u32 parts = in.next() % 9;
  const u32 groups = in.next() % 9;
  const u32 meshes = in.next() % 17;
  const u32 materials = in.next() % 5;
  const u32 geometries = in.next() % 5;
  const u32 nodes = in.next() % 9;
  const u8 first = in.next();
  const u8 end = in.next();
  d.layer_count = in.next() & 1;
  u32 mask = 0;
  for (u32 i = 0; i < 4; ++i) mask |= u32{in.next()} << (8 * i);
  d.bounds.assign(parts + 1, 0);
  for (u8& b : d.bounds) b = in.next();
  d.groups.assign(groups, ModelGroup{0, 0});
  for (ModelGroup& g : d.groups) {
    g.switch_bit = in.next();
    g.first_mesh = in.next();
  }
  d.meshes.assign(meshes, ModelMesh{});
  for (ModelMesh& m : d.meshes) {
    m.node = in.next();
    m.material = in.next();
    m.geometry = in.next();
    m.instancing = static_cast<i16>(static_cast<i8>(in.next()));
  }
  d.materials.assign(materials, modeltest::Material{});
  for (modeltest::Material& m : d.materials) m.draw_kind = in.next();
  d.geometries = geometries;
  d.parents.assign(nodes, 0);
  for (u16& p : d.parents) p = in.next();
  d.first = first;
  d.end = end;

  u8* mark = mem_up_mark(&g_arena);
  g_model_kind_ops = &kOps;
  const ModelAsset* model = modeltest::build(d);
  static Mat34 poses[256];
  for (Mat34& p : poses) p = math_mat34_identity();
  for (u32 part = 0; part <= parts; ++part) {
    std::vector<ModelDrawRecord> out(gfx_model_part_meshes(model, part));
    gfx_model_emit_nodes(model, part, out.data(), math_mat34_identity(), poses, 1);
    gfx_model_emit_nodes_masked(model, part, out.data(), math_mat34_identity(), nullptr, 2, mask);
    gfx_model_draw(nullptr, model, part, 0, 0, 255);
    ModelInstance inst[2] = {};
    inst[0].pose = poses;
    gfx_model_draw_instances(model, part, inst, 2, nullptr, 0);
  }
  mem_up_restore(&g_arena, mark);
  return 0;
}
