// Collision data from arbitrary bytes: the first 112 bytes are a mesh
// record (type 22), the next 16 a shape list (type 23) whose shapes follow;
// every address field counts from the input's first byte. The bytes are
// placed in the arena, their addresses made absolute, both records checked
// against the input's span, and a fixed fan of rays cast at the list and
// the mesh. No check or walk may read outside the input, whatever it says.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/anim/collision.h"
#include "engine/core/arena.h"

namespace {

void coll_fuzz_rebase(u8* block, size_t size, u32 at, u32 base) {
  if (at + 4 > size) return;
  u32 v = 0;
  std::memcpy(&v, block + at, 4);
  v += base;
  std::memcpy(block + at, &v, 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 128 || size > (1u << 20)) return 0;
  UpwardScope scope;
  u8* block = static_cast<u8*>(mem_up_try(&g_arena, size, 16));
  if (block == nullptr) return 0;
  std::memcpy(block, data, size);
  const u32 base = arena_offset_of(block);
  for (u32 at : {24u, 32u, 36u, 40u, 88u, 104u, 112u, 120u}) coll_fuzz_rebase(block, size, at, base);
  auto* mesh = reinterpret_cast<CollMesh*>(block);
  mesh->check = kCollUnchecked;
  if (mesh->kind == kCollMeshGrid && mesh->cells.offset >= base) {
    // The cell table's addresses, as far as they lie in the input.
    const u64 words = u64{mesh->cells_x} * mesh->cells_z + 1;
    const u64 table = mesh->cells.offset - base;
    for (u64 i = 0; i < words && table + 4 * i + 4 <= size; ++i) {
      coll_fuzz_rebase(block, size, static_cast<u32>(table + 4 * i), base);
    }
  }
  auto* list = reinterpret_cast<CollShapeList*>(block + 112);
  list->check = kCollUnchecked;
  // Mesh instances name the mesh at the input's start or an address of their own.
  u64 at = list->shapes.offset - base;
  for (u32 i = 0; i < list->count && at + 8 <= size; ++i) {
    if (block[at] == kCollMeshInstance) coll_fuzz_rebase(block, size, static_cast<u32>(at + 4), base);
    at += coll_shape_bytes(block[at]);
  }
  const ArenaSpan span = arena_span_of(block, size);
  coll_mesh_check(mesh, span);
  coll_shapes_check(list, span);
  for (u32 k = 0; k < 16; ++k) {
    const f32 a = static_cast<f32>(k) * 0.3926991f;
    Vec4 dir{std::cos(a) * 0.6f, -0.8f, std::sin(a) * 0.6f, 0};
    if (k == 15) dir = Vec4{0, -1, 0, 0};
    if (k == 14) dir = Vec4{1, 0, 0, 0};
    const Vec4 origin{static_cast<f32>(k) - 4.0f, 8.0f, 2.0f, 100.0f};
    Vec4 d{};
    Vec4 n{};
    coll_ray_cast_shapes(list, origin, dir, &d, &n);
    f32 t = 100;
    coll_ray_mesh(mesh, origin, dir, &t, &n);
  }
  return 0;
}
