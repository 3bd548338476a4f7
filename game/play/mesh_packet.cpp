// Song play's mesh packets: the dome's draw callback and its counts.
#include "game/play/mesh_packet.h"

#include "engine/gfx/camera.h"
#include "engine/gfx/family.h"
#include "engine/gfx/state.h"

MeshPacketCounts g_mesh_packet_counts = {};

IDirect3DVertexDeclaration9** play_mesh_packet_slot_fetch() {
  const ShaderFamily* family = gfx_family((kDomeShaderWord >> 26) & 31);
  const u32 index = (kDomeShaderWord >> 18) & 0xFF;
  if (family == nullptr || index >= family->permutation_count) return nullptr;
  return gfx_perm_slot_get(&family->permutations[index], (kDomeShaderWord >> 11) & 0x7F);
}

void play_mesh_packet_draw(const ShaderPermutation*, const Mat34* transform, u32, u32, void*) {
  // The domes stand in the world, so the pass's own camera places them.
  const RenderCamera* camera = gfx_camera_current();
  if (transform == nullptr || camera == nullptr) return;
  const Mat44 wvp = math_mat44_mul_mat34(camera->view_projection, *transform);
  for (u32 r = 0; r < 4; ++r) gfx_set_vs_constant(r, wvp.r[r]);
  ++g_mesh_packet_counts.drawn;
}
