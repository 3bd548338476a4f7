/*
 * Queues part 0 of a model as a chain of render items on a UI or world layer. ui_model_draw picks
 * the layer, order and mode, has the model emit one scratch node per mesh, then turns each node
 * into an item in command memory and appends the whole chain at once. ui_model_draw_indexed does
 * the same with one of the model's own poses as the root. Both return the number of items queued,
 * 0 when nothing was.
 */
#include "engine/ui/draw/ui_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/batches/material_item.h"
#include "engine/batches/mesh_parts.h"
#include "engine/core/arena.h"
#include "engine/gfx/model.h"
#include "engine/render/items.h"
#include "engine/ui/draw/ui_element_draw.h"

UiModelCounts g_ui_model_counts{};

namespace {

constexpr u16 kUiModelModeScreen = kNodeColour;                    // 4
constexpr u16 kUiModelModeWorld = kNodeColour | kNodeLargeTest;  // 6

struct UiModelPlace {
  DrawListLayer* layer;
  u8 order;
  u16 mode;
};

// Position 3 wins over the world flag. A screen model gets the same layer and order as the main
// pass of ui_text_emit.
UiModelPlace ui_model_place(i32 position, u32 flags) {
  if (position == 3) return UiModelPlace{rend_layer(22), 145, kUiModelModeWorld};
  if ((flags & kUiModelWorld) != 0) return UiModelPlace{rend_layer(position == -1 ? 2u : 1u), 127, kUiModelModeWorld};
  DrawListLayer* second = nullptr;
  const i32 r = ui_layers_for(position, nullptr, &second, nullptr);
  return UiModelPlace{second, ui_order(r, -126), kUiModelModeScreen};
}

// The result's w stays 0; the caller puts the sphere's radius there instead.
Vec4 ui_model_point(const Mat34& m, f32 x, f32 y, f32 z) {
  Vec4 p{};
  f32* out = &p.x;
  for (u32 r = 0; r < 3; ++r) out[r] = m.r[r].x * x + m.r[r].y * y + m.r[r].z * z + m.r[r].w;
  return p;
}

// The longest of the matrix's three axes (its columns).
f32 ui_model_largest_axis(const Mat34& m) {
  f32 largest = 0.0f;
  for (u32 c = 0; c < 3; ++c) {
    f32 sum = 0.0f;
    for (u32 r = 0; r < 3; ++r) {
      const f32 v = (&m.r[r].x)[c];
      sum += v * v;
    }
    largest = std::max(largest, std::sqrt(sum));
  }
  return largest;
}

// world x (scale the quantised position, then add the offset).
Mat34 ui_model_dequantised(const Mat34& world, const BatchMesh& mesh) {
  Mat34 out = world;
  for (u32 r = 0; r < 3; ++r) {
    f32* row = &out.r[r].x;
    const f32* w = &world.r[r].x;
    // Folds scale and offset into the matrix. On one axis, world scale 2 and move 5 with mesh
    // scale 0.5 and offset 1 give factor 1 and move 7, so a stored 4 lands on 11, as 2 x (4 x 0.5
    // + 1) + 5 does.
    for (u32 c = 0; c < 3; ++c) row[c] = w[c] * mesh.scale[c];
    row[3] = w[0] * mesh.offset[0] + w[1] * mesh.offset[1] + w[2] * mesh.offset[2] + w[3];
  }
  return out;
}

}  // namespace

u32 ui_model_draw(i32 position, const UiDrawState* state, const ModelAsset* model, u32 flags, u32 word,
                  const Mat34& root, const u32 colour[4]) {
  const u32 meshes = gfx_model_part_meshes(model, 0);
  if (meshes == 0) return 0;
  const RenderItemType* type = ui_mesh_type();
  const UiModelPlace place = ui_model_place(position, flags);
  if (type == nullptr || place.layer == nullptr) {
    ++g_ui_model_counts.refused;
    return 0;
  }
  UpwardScope keep;
  auto* nodes = static_cast<ModelDrawRecord*>(mem_up_try(&g_arena, sizeof(ModelDrawRecord) * u64{meshes}, 16));
  if (nodes == nullptr) {
    ++g_ui_model_counts.refused;
    return 0;
  }
  u32 pose_count = 0;
  const Mat34* poses = gfx_model_poses(model, &pose_count);
  // The mesh count only sized the array; the emitted count governs everything from here on.
  const u32 count = gfx_model_emit_nodes(model, 0, nodes, root, poses, 0xFF);
  if (count == 0) return 0;
  // These go one order below the model's items. The test is on the flag, not the mode, so position
  // 3 without the flag gets them too, at 144.
  if ((flags & kUiModelWorld) == 0) batch_mesh_pass_node_items(count, nodes, place.layer, static_cast<u8>(place.order - 1));

  auto* colours = static_cast<u32*>(gfx_command_take(16, 16));
  // Taken only once the colours are, so one null test covers both.
  auto* items = colours != nullptr
                    ? static_cast<UiModelItem*>(gfx_command_take(static_cast<u32>(sizeof(UiModelItem) * count), 16))
                    : nullptr;
  if (items == nullptr) {
    ++g_ui_model_counts.refused;
    return 0;
  }
  if (colour != nullptr) {
    std::memcpy(colours, colour, 16);
  } else {
    // Items share this one block, so a missing colour becomes zeros and the pointer in an item is
    // never null.
    std::memset(colours, 0, 16);
  }
  for (u32 i = 0; i < count; ++i) {
    const ModelDrawRecord& n = nodes[i];
    const auto* mesh = reinterpret_cast<const BatchMesh*>(n.geometry);
    UiModelItem& it = items[i];
    std::memset(&it, 0, sizeof it);
    // Links each item to its neighbour in the array; the last one ends the chain with 0.
    it.node.head.next = i + 1 < count ? gfx_node_ref(&items[i + 1], sizeof(UiModelItem)) : 0;
    it.node.head.flags = place.mode;
    it.node.head.order = place.order;
    it.node.head.depth = kUiModelItemDepth;
    const Vec4 centre = ui_model_point(n.world, mesh->sphere[0], mesh->sphere[1], mesh->sphere[2]);
    // The longest axis keeps the sphere large enough under uneven scale: radius 3 with axes 1, 2
    // and 1 becomes 6.
    it.node.sphere = Vec4{centre.x, centre.y, centre.z, mesh->sphere[3] * ui_model_largest_axis(n.world)};
    it.node.box = ui_model_dequantised(n.world, *mesh);
    it.world = n.world;
    it.world2 = n.world;
    // Bits inside the mask come from the node, the rest from the caller.
    it.flags = (flags & ~kUiModelNodeFlagBits) | (n.word0 & kUiModelNodeFlagBits);
    // Bit 31 of the node's word is dropped, so only the caller can set it.
    it.word = word | (n.word1 & 0x7FFFFFFFu);
    it.mesh = mesh;
    // Kept by pointer, so the state must stay valid until the items are drawn.
    it.state = state;
    it.colour = colours;
  }
  if (!gfx_bin_append_chain(place.layer, type->number, &items[0].node.head, &items[count - 1].node.head, count)) {
    ++g_ui_model_counts.refused;
    return 0;
  }
  ++g_ui_model_counts.draws;
  g_ui_model_counts.items += count;
  return count;
}

u32 ui_model_draw_indexed(const ModelAsset* model, const UiDrawState* state, i32 position, u32 flags, u32 word,
                          u32 index, const u32 colour[4]) {
  u32 pose_count = 0;
  const Mat34* poses = gfx_model_poses(model, &pose_count);
  if (poses == nullptr || index >= pose_count) {
    // A null model returns 0 without counting as refused.
    if (model != nullptr) ++g_ui_model_counts.refused;
    return 0;
  }
  const Mat34 root = poses[index];
  return ui_model_draw(position, state, model, flags, word, root, colour);
}
