/*
 * Makes a scratch copy of a checked collision shape list and moves the copy's spheres and mesh
 * instances by a frame, leaving the source untouched. One pass measures the variable-sized shapes,
 * one memcpy takes them over behind the new header, and a last pass edits them in place.
 */
#include "game/modes/posed_shapes.h"

#include <cmath>
#include <cstring>

#include "engine/core/arena.h"

const CollShapeList* setpiece_posed_shapes(const void* shapes, const Mat34& frame) {
  const auto* list = static_cast<const CollShapeList*>(shapes);
  if (list == nullptr || list->check != kCollPassed) return nullptr;
  const u8* from = list->shapes.get(1);
  u32 bytes = 0;
  // Shapes are packed end to end, so the running byte total is also the offset of the next shape's
  // kind byte.
  for (u32 i = 0; i < list->count && from != nullptr; ++i) bytes += coll_shape_bytes(from[bytes]);
  auto* posed = static_cast<CollShapeList*>(mem_scratch_try(&g_arena, sizeof(CollShapeList) + bytes, 16));
  if (posed == nullptr || from == nullptr) return nullptr;
  *posed = *list;
  u8* to = reinterpret_cast<u8*>(posed + 1);
  std::memcpy(to, from, bytes);
  posed->shapes = ArenaRef<u8>::of(to);
  // The copy holds exactly the checked shapes: the cast reads to its end.
  posed->checked_end = arena_offset_of(to) + bytes;
  const Vec4 axis = math_mat34_column(frame, 0);
  // A first column of (0, 2, 0) gives 2, so a radius of 3 becomes 6.
  const f32 scale = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  for (u32 at = 0, i = 0; i < list->count; ++i) {
    if (to[at] == kCollSphere) {
      auto* sphere = reinterpret_cast<CollSphereShape*>(to + at);
      const Vec4 c = math_mat34_transform_point(frame, math_vec4(sphere->sphere.x, sphere->sphere.y, sphere->sphere.z, 1.0f));
      sphere->sphere = math_vec4(c.x, c.y, c.z, sphere->sphere.w * scale);
    } else if (to[at] == kCollMeshInstance) {
      auto* mesh = reinterpret_cast<CollMeshShape*>(to + at);
      // The instance's own placement applies first, then the frame.
      mesh->world = math_mat34_mul(frame, mesh->world);
    }
    at += coll_shape_bytes(to[at]);
  }
  return posed;
}
