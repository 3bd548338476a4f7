/*
 * Queues models as UI draw items and draws those items in a flat colour. The draw calls turn a
 * model's nodes into a linked chain of UiModelItem in command memory and append it to one layer's
 * bin under the UI mesh type. ui_mesh_draw later walks the items and binds declaration, shaders
 * and streams as they are needed. The items hold pointers to the mesh and the draw state, so both
 * must still be valid at that time. Failures on either side skip the work and raise a counter.
 */
#include "engine/ui/ui_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/batches/material_item.h"
#include "engine/batches/mesh_parts.h"
#include "engine/core/arena.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/family.h"
#include "engine/gfx/model.h"
#include "engine/gfx/resource.h"
#include "engine/gfx/state.h"
#include "engine/render/item_types.h"
#include "engine/render/items.h"
#include "engine/ui/ui_element_draw.h"

UiModelCounts g_ui_model_counts{};

namespace {

constexpr u16 kUiModelModeScreen = kNodeColour;                    // 4
constexpr u16 kUiModelModeWorld = kNodeColour | kNodeLargeTest;  // 6

struct UiModelPlace {
  DrawListLayer* layer;
  u8 order;
  u16 mode;
};

// Position 3 is tested first, so it gets its own layer and world mode with or without
// kUiModelWorld. With the flag, -1 goes to layer 2 and other positions to layer 1. The caller
// tests the layer for null.
UiModelPlace ui_model_place(i32 position, u32 flags) {
  if (position == 3) return UiModelPlace{rend_layer(22), 145, kUiModelModeWorld};
  if ((flags & kUiModelWorld) != 0) return UiModelPlace{rend_layer(position == -1 ? 2u : 1u), 127, kUiModelModeWorld};
  DrawListLayer* second = nullptr;
  const i32 r = ui_layers_for(position, nullptr, &second, nullptr);
  return UiModelPlace{second, ui_order(r, -126), kUiModelModeScreen};
}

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
    // With world scale 2 and translation 10, mesh scale 0.5 and offset 3, a row becomes scale 1
    // and translation 2 x 3 + 10 = 16. A stored 4 then gives 20, the same as (4 x 0.5 + 3) x 2 +
    // 10.
    for (u32 c = 0; c < 3; ++c) row[c] = w[c] * mesh.scale[c];
    row[3] = w[0] * mesh.offset[0] + w[1] * mesh.offset[1] + w[2] * mesh.offset[2] + w[3];
  }
  return out;
}

}  // namespace

u32 ui_model_draw(i32 position, const UiDrawState* state, const ModelAsset* model, u32 flags, u32 word,
                  const Mat34& root, const u32 colour[4]) {
  return ui_model_draw_posed(position, state, model, flags, word, root, nullptr, colour);
}

u32 ui_model_draw_posed(i32 position, const UiDrawState* state, const ModelAsset* model, u32 flags, u32 word,
                        const Mat34& root, const Mat34* poses, const u32 colour[4]) {
  const u32 meshes = gfx_model_part_meshes(model, 0);
  if (meshes == 0) return 0;
  const RenderItemType* type = ui_mesh_type();
  const UiModelPlace place = ui_model_place(position, flags);
  if (type == nullptr || place.layer == nullptr) {
    ++g_ui_model_counts.refused;
    return 0;
  }
  UpwardScope keep;
  // Scratch for this call, given back on return; whatever the queued items need is copied to
  // command memory. The u64 factor keeps the byte size from overflowing 32 bits.
  auto* nodes = static_cast<ModelDrawRecord*>(mem_up_try(&g_arena, sizeof(ModelDrawRecord) * u64{meshes}, 16));
  if (nodes == nullptr) {
    ++g_ui_model_counts.refused;
    return 0;
  }
  u32 pose_count = 0;
  if (poses == nullptr) poses = gfx_model_poses(model, &pose_count);
  const u32 count = gfx_model_emit_nodes(model, 0, nodes, root, poses, 0xFF);
  if (count == 0) return 0;
  // Decided by the flag, not by place.mode, and placed one order below the model's own items: 145
  // gives 144.
  if ((flags & kUiModelWorld) == 0) batch_mesh_pass_node_items(count, nodes, place.layer, static_cast<u8>(place.order - 1));

  // One block of four words serves all items of the call. It is a copy, so the caller's array may
  // go away after the return; a null colour becomes zeros, which draw with alpha 0.
  auto* colours = static_cast<u32*>(gfx_command_take(16, 16));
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
    std::memset(colours, 0, 16);
  }
  for (u32 i = 0; i < count; ++i) {
    const ModelDrawRecord& n = nodes[i];
    const auto* mesh = reinterpret_cast<const BatchMesh*>(n.geometry);
    UiModelItem& it = items[i];
    std::memset(&it, 0, sizeof it);
    it.node.head.next = i + 1 < count ? gfx_node_ref(&items[i + 1], sizeof(UiModelItem)) : 0;
    it.node.head.flags = place.mode;
    it.node.head.order = place.order;
    it.node.head.depth = kUiModelItemDepth;
    const Vec4 centre = ui_model_point(n.world, mesh->sphere[0], mesh->sphere[1], mesh->sphere[2]);
    // The radius grows by the longest axis, so uneven scaling does not shrink the sphere too far:
    // radius 1.5 with axes 1, 2 and 1 gives 3.
    it.node.sphere = Vec4{centre.x, centre.y, centre.z, mesh->sphere[3] * ui_model_largest_axis(n.world)};
    // Despite the field's name this is a matrix, from stored vertex positions to world space;
    // ui_mesh_draw multiplies it by the view-projection.
    it.node.box = ui_model_dequantised(n.world, *mesh);
    it.world = n.world;
    it.world2 = n.world;
    it.flags = (flags & ~kUiModelNodeFlagBits) | (n.word0 & kUiModelNodeFlagBits);
    // Bit 31 can come from the caller's word alone: word 0 with word1 0x80000005 gives 5.
    it.word = word | (n.word1 & 0x7FFFFFFFu);
    it.mesh = mesh;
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
  return ui_model_draw_indexed(model, state, position, flags, word, math_mat34_identity(), index, colour);
}

u32 ui_model_draw_indexed(const ModelAsset* model, const UiDrawState* state, i32 position, u32 flags, u32 word,
                          const Mat34& place, u32 index, const u32 colour[4]) {
  u32 pose_count = 0;
  const Mat34* poses = gfx_model_poses(model, &pose_count);
  if (poses == nullptr || index >= pose_count) {
    if (model != nullptr) ++g_ui_model_counts.refused;
    return 0;
  }
  // The index picks a root, not a mesh: ui_model_draw still emits the model's nodes with its own
  // poses, now under this matrix. An index equal to pose_count has already been refused.
  const Mat34 root = math_mat34_mul(place, poses[index]);
  return ui_model_draw(position, state, model, flags, word, root, colour);
}

// ---- The UI mesh type -------------------------------------------------------------------------

UiMeshCounts g_ui_mesh_counts{};

namespace {

// The flat colour: the packed word's channels / 255, its alpha times the
// element's fade (c3).
Vec4 ui_mesh_colour(const UiModelItem& it) {
  // The first of the four words is the one used. 0x80FF4020 gives red 0.125, green 0.251, blue 1
  // and alpha 0.502, which a fade of 0.5 halves to 0.251.
  const u32 w = it.colour != nullptr ? it.colour[0] : 0u;
  const f32 fade = it.state != nullptr ? it.state->c[3] : 1.0f;
  constexpr f32 k = 1.0f / 255.0f;
  return Vec4{static_cast<f32>(w & 0xFF) * k, static_cast<f32>((w >> 8) & 0xFF) * k,
              static_cast<f32>((w >> 16) & 0xFF) * k, static_cast<f32>(w >> 24) * k * fade};
}

}  // namespace

u32 ui_mesh_prepare(u32 type, DrawItem* first, u32 count) {
  g_ui_mesh_counts.prepared += count;
  return rend_prepare_keep_order(type, first, count);
}

void ui_mesh_draw(u32, u32, DrawItem* first, u32 count) {
  const ShaderFamily* family = gfx_family(kUiMeshFamily);
  const RenderCamera* camera = gfx_camera_current();
  if (family == nullptr || family->permutations == nullptr || kUiMeshPermutation >= family->permutation_count ||
      camera == nullptr) {
    g_ui_mesh_counts.no_shaders += count;
    return;
  }
  const ShaderPermutation* perm = &family->permutations[kUiMeshPermutation];
  IDirect3DDevice9* d = gfx_dev();
  bool shaders = false;
  u32 format = 0xFFFFFFFFu;
  const BatchMesh* bound = nullptr;
  for (u32 i = 0; i < count; ++i) {
    const auto& it = *gfx_item_node<UiModelItem>(first[i]);
    const BatchMesh* mesh = it.mesh;
    if (mesh == nullptr) {
      ++g_ui_mesh_counts.no_streams;
      continue;
    }
    // format changes only after a declaration was found, so a failed mesh leaves the earlier one
    // in force for later items that share it.
    if (mesh->vertex_format != format) {
      // Loaded meshes bring run-time formats: the slot is made on first use.
      IDirect3DVertexDeclaration9** slot = gfx_perm_slot_get(perm, mesh->vertex_format);
      if (slot == nullptr || *slot == nullptr) {
        ++g_ui_mesh_counts.no_declaration;
        continue;
      }
      if (d != nullptr) d->SetVertexDeclaration(*slot);
      format = mesh->vertex_format;
    }
    if (!shaders) {
      gfx_bind_shader_pair(perm);
      shaders = true;
    }
    if (mesh != bound) {
      if (!gfx_bind_vertex_streams(mesh, mesh->vertex_format)) {
        // A failed bind may leave the streams changed, so the remembered mesh is dropped: in the
        // sequence A, B (fails), A, the second A is bound again.
        bound = nullptr;
        ++g_ui_mesh_counts.no_streams;
        continue;
      }
      bound = mesh;
      if ((mesh->flags & 1) != 0 && d != nullptr) {
        GpuBuffer* ib = gfx_geometry_indices(mesh);
        d->SetIndices(ib != nullptr ? ib->ib : nullptr);
      }
    }
    const Mat44 clip = math_mat44_mul_mat34(camera->view_projection, it.node.box);
    const Vec4 colour = ui_mesh_colour(it);
    if (d != nullptr) {
      d->SetVertexShaderConstantF(0, &clip.r[0].x, 4);
      d->SetPixelShaderConstantF(20, &colour.x, 1);
    }
    const auto type = static_cast<D3DPRIMITIVETYPE>(mesh->primitive_type);
    if ((mesh->flags & 1) != 0) {
      gfx_draw_indexed_primitive(type, 0, 0, g_gfx_vertex_count_word, 0, mesh->primitive_count);
    } else {
      gfx_draw_primitive(type, 0, mesh->primitive_count);
    }
    ++g_ui_mesh_counts.drawn;
  }
}
