// Least mesh-packet queue: written and counted, not drawn.
#include "game/play/mesh_packet.h"

#include "engine/gfx/draw_lists.h"
#include "platform/common/calllog.h"

u64 g_mesh_packets_queued = 0;

MeshPacket* scene_queue_mesh_packet(Vec4 position, MeshPacketList* list, u8 layer, u8 kind, const Mat34& matrix,
                                    const Mat34& second, u32 state, u32 second_word, GpuBuffer* vertices,
                                    GpuBuffer* indices, u32 index_count, u32 colour, const void* user) {
  auto* p = static_cast<MeshPacket*>(gfx_command_take(sizeof(MeshPacket), alignof(MeshPacket)));
  if (p == nullptr) return nullptr;
  *p = MeshPacket{matrix, second, position, state, second_word, vertices, indices, index_count, colour, user,
                  kind, layer, 7};
  if (list != nullptr) {
    // The packets are never freed apart, so the list links them by order only.
    if (list->first == nullptr) list->first = p;
    list->last = p;
    ++list->count;
  }
  ++g_mesh_packets_queued;
  plat::calllog_record("scene_queue_mesh_packet");
  return p;
}
