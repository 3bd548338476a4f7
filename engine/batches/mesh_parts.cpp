#include "engine/batches/mesh_parts.h"

MeshPartsRecord g_mesh_parts{};

u32 batch_emit_mesh_parts(u32 model, u32 detail, const MeshPartsDraw* draw) {
  if (model == 0 || draw == nullptr) return 0;
  ++g_mesh_parts.calls;
  g_mesh_parts.last_model = model;
  g_mesh_parts.last_detail = detail;
  g_mesh_parts.last = *draw;
  return 0;
}
