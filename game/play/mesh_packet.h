#pragma once
// The scene's mesh packets: a mesh with its buffers, matrices and state
// words queued for the level's draw. Least behaviour until the sky meshes
// are built: the packet is written into the command arena and counted,
// and nothing draws it yet.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/resource.h"

struct MeshPacket {
  Mat34 matrix;
  Mat34 second;
  Vec4 position;
  u32 state;
  u32 second_word;
  GpuBuffer* vertices;
  GpuBuffer* indices;
  u32 index_count;
  u32 colour;
  const void* user;
  u8 kind;
  u8 layer;
  u8 flags;  // 7 when queued; callers add their own bits
};

struct MeshPacketList {
  MeshPacket* first;
  MeshPacket* last;
  u32 count;
};

// Packets queued since start (every list, including none).
extern u64 g_mesh_packets_queued;

// Null when the command arena refuses the packet.
MeshPacket* scene_queue_mesh_packet(Vec4 position, MeshPacketList* list, u8 layer, u8 kind, const Mat34& matrix,
                                    const Mat34& second, u32 state, u32 second_word, GpuBuffer* vertices,
                                    GpuBuffer* indices, u32 index_count, u32 colour, const void* user);
