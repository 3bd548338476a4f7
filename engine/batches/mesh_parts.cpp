#include "engine/batches/mesh_parts.h"

MeshPartsRecord g_mesh_parts{};

u32 batch_emit_mesh_parts(u32 model, u32 detail, const MeshPartsDraw* draw) {
  if (model == 0 || draw == nullptr) return 0;
  ++g_mesh_parts.calls;
  g_mesh_parts.last_model = model;
  g_mesh_parts.last_detail = detail;
  g_mesh_parts.last = *draw;
  const u32 n = draw->parts != nullptr ? draw->part_count : 0;
  g_mesh_parts.last_part_count = n;
  for (u32 i = 0; i < n && i < kMeshPartsKept; ++i) g_mesh_parts.last_parts[i] = draw->parts[i];
  g_mesh_parts.last.parts = nullptr;  // the caller's array does not outlive the call
  if (n > 0) ++g_mesh_parts.posed;
  return 0;
}

MeshPassNodeRecord g_mesh_pass_nodes{};

u32 batch_mesh_pass_node_items(u32 count, const ModelDrawRecord* records, DrawListLayer* layer, u8 order) {
  if (count == 0 || records == nullptr) return 0;
  ++g_mesh_pass_nodes.calls;
  g_mesh_pass_nodes.nodes += count;
  g_mesh_pass_nodes.last_layer = layer;
  g_mesh_pass_nodes.last_order = order;
  return 0;
}
