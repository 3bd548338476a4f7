#pragma once
// Song play's mesh packets: a lit dome placed on a plane, queued as a full
// render item drawn from the dome's own vertex and index buffers (the
// scene's mesh packet, game/environments `scene_queue_mesh_packet`).
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/state.h"

class IDirect3DVertexDeclaration9;
struct ShaderPermutation;

// The dome's words. State: one triangle strip, opaque (blend value 1:
// source ONE, destination ZERO; its colour is its vertices'), depth tested
// and written like the world's other solid things. Shader: the procedural
// family's vertex-colour program (family slot 1, permutation 8), which
// reads vertex format 11, the dome's 12-byte vertex (SHORT4N position,
// UBYTE4N colour); the texture slots stay 0.
constexpr u32 kDomeStateWord =
    D3DPT_TRIANGLESTRIP | gfx_state_word(1, 0, 0, kWordDepthWrite | kWordDepthLessEqual);
constexpr u32 kDomeShaderWord = (1u << 26) | (8u << 18) | (11u << 11);
// The draw list the domes go to: the opaque world layer drawn with the
// scene's camera (the field stands in the world; layer 1 is drawn with the
// near camera, whose space is the eye's).
constexpr u32 kDomeLayerSlot = 2;

struct MeshPacketCounts {
  u64 queued;   // packets queued as render items
  u64 drawn;    // packets whose draw ran (the renderer reached them)
  u64 refused;  // the draw list or the command arena refused the packet
};
extern MeshPacketCounts g_mesh_packet_counts;

// The dome permutation's declaration slot for the dome's vertex format,
// made when song play loads: a draw whose permutation has no declaration
// for its format is skipped, and no other user of the procedural family
// need have made this one in a level without a sky. Null without the family.
IDirect3DVertexDeclaration9** play_mesh_packet_slot_fetch();

// The packet's draw callback: the pass camera's world-view-projection of
// the packet's matrix into VS c0-c3, and the count.
void play_mesh_packet_draw(const ShaderPermutation* permutation, const Mat34* transform, u32 a, u32 b,
                           void* user);
