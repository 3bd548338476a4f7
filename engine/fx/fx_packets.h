#pragma once
// Emission packets, effect pools and the preset templates the level modes
// copy. A packet describes one emitter instance for one frame: the
// definition, a transform, a time, a seed and the window of emissions it
// shows. The packet proper (EmitPacketNode) is a draw node in the command
// arena, queued into the particle draw list's bin of a layer; the particle
// renderer turns its window into a range of particle indices. The level
// modes still open packets through the frame list below (EmitPacket, a
// record the game reads back): its submit writes the arena packet from the
// record and queues it. The definitions themselves are engine/fx/emit_def.h.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/fx/emit_def.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/rings.h"
#include "engine/fx/fx_pools.h"
#include "engine/render/pools.h"

// ---- Emission packets ----------------------------------------------------------------------

constexpr u32 kEmitPacketCapacity = 2048;  // per frame list

// ---- Packets in the command arena --------------------------------------------------------------

// The packet's draw node: flags 4 (colour passes), order 127, the sphere
// its world bounds, the box the unbounded cull box; the permutation and
// the packet type sit in the node's spare bytes (type 4: a split record).
constexpr u16 kEmitNodeFlags = 4;
constexpr u8 kEmitNodeOrder = 127;
constexpr u8 kEmitSplitType = 4;

struct alignas(16) EmitPacketNode {
  DrawNode node;          // node.unused[0] the permutation, [1] the packet type
  const EmitterDef* def;  // 80
  f64 time;               // 88: the emitter's time, in packet time
  f32 transform[3][4];    // 96: three rows, the translation in the fourth column
  f32 scale;              // 144: 1; the size factor
  i32 seed;               // 148
  f64 window_start;       // 152: max(0, time - max_life), the earliest emission alive
  f64 switch_time;        // 160: +inf; emissions after it draw with the full permutation
  f64 window_end;         // 168: +inf; no emission after it
};
static_assert(sizeof(EmitPacketNode) == 176 && alignof(EmitPacketNode) == 16);
static_assert(offsetof(EmitPacketNode, def) == 80 && offsetof(EmitPacketNode, transform) == 96 &&
              offsetof(EmitPacketNode, window_start) == 152 && offsetof(EmitPacketNode, window_end) == 168);

// Path emitters (types 1 and 2) after the base fields: a type 1 point is
// one Vec4 (a position), a type 2 point three Vec4 rows (a 3x4 matrix).
struct EmitPathFields {
  u8 path_count;  // points in the first part of the ring
  u8 path_extra;  // points in the wrapped part; 0 at begin
  u8 unused[2];
  f32 path_interval;  // time between path points
  f64 path_time;      // time of the newest point
  const Vec4* path_points;
  const Vec4* path_wrap;  // null at begin
};
static_assert(sizeof(EmitPathFields) == 32);

// Packets that bring their own vertices (type 3, 16-byte vertices).
struct EmitVertexFields {
  u16 vertex_count;
  u8 unused[2];
  i32 vertex_offset;  // bytes into the dynamic vertex buffer; -1 when nothing was reserved
  u32 vertex_bytes;
};
static_assert(sizeof(EmitVertexFields) == 12);

// A split record: the emissions of [start, end] of its source packet draw
// with the definition's full permutation.
struct alignas(16) EmitSplitNode {
  DrawNode node;  // copied from the source; permutation perm_full, type 4
  const EmitPacketNode* source;
  f64 start;
  f64 end;
};
static_assert(sizeof(EmitSplitNode) == 112 && offsetof(EmitSplitNode, start) == 88);

// Bytes of one packet before its own blocks, by a definition's packet type
// (0 plain, 1 and 2 path emitters, 3 own vertices); a type past the table
// has no packet layout and its definition compiles without permutations.
constexpr u32 kEmitPacketTypes = 4;
constexpr u16 kEmitPacketBaseBytes[kEmitPacketTypes] = {
    sizeof(EmitPacketNode), sizeof(EmitPacketNode) + sizeof(EmitPathFields),
    sizeof(EmitPacketNode) + sizeof(EmitPathFields), sizeof(EmitPacketNode) + sizeof(EmitVertexFields)};
static_assert(kEmitPacketBaseBytes[0] == 176 && kEmitPacketBaseBytes[1] == 208 && kEmitPacketBaseBytes[3] == 188);

inline u8 emit_packet_perm(const DrawNode& n) { return n.unused[0]; }
inline u8 emit_packet_type(const DrawNode& n) { return n.unused[1]; }
inline EmitPathFields* emit_packet_path(EmitPacketNode* p) {
  return reinterpret_cast<EmitPathFields*>(reinterpret_cast<u8*>(p) + sizeof(EmitPacketNode));
}
inline EmitVertexFields* emit_packet_vertices(EmitPacketNode* p) {
  return reinterpret_cast<EmitVertexFields*>(reinterpret_cast<u8*>(p) + sizeof(EmitPacketNode));
}

struct EmitPacketCounts {
  u64 opened;      // packets the command arena gave
  u64 refused;     // packets and split records it refused (the caller skipped them)
  u64 queued;      // packets and split records linked into a draw list
  u64 split;       // of those, split records
  u64 dropped;     // submitted and not queued: a window over, time 0 or before, no permutation
  u64 kept;        // of the dropped windows, packets that were not the arena's last record (cursor left)
  u64 unlisted;    // no particle draw list, or no such layer
};
extern EmitPacketCounts g_emit_packet_counts;

// The world bounding sphere of a definition's bounds (offset xyz added to
// the centre and w to the radius) through a transform: the radius times
// the transform's largest axis scale.
Vec4 emit_packet_bounds(const EmitterDef* def, const Mat34& transform, Vec4 offset);
// Opens a packet at the command arena's cursor (16-aligned, the
// definition's packet size): header, bounds, cull box, seed, scale 1,
// time, transform, window_start; switch_time and window_end +inf. The
// definition's own blocks are copied from its compiled half. Null when the
// arena refuses (counted) or the definition has no packet layout.
EmitPacketNode* emit_packet_begin(const Mat34& transform, const EmitterDef* def, u32 seed, f64 time);
// The same for path emitters (types 1 and 2): the bounds offset applies
// before the transform; path_extra and path_wrap 0.
EmitPacketNode* emit_packet_begin_xform(const EmitterDef* def, u32 seed, const Vec4* points, u8 count,
                                        f32 interval, f64 time, f64 path_time, const Mat34& transform,
                                        Vec4 bounds_offset);
// A packet that brings its own vertices (type 3): time 0 (the caller sets
// the time it draws at), bounds (0, 0, 0, 1e30) until the vertices are
// set, no vertices (offset -1). Null as emit_packet_begin, and for a
// definition of another type.
EmitPacketNode* emit_packet_begin_vertices(const EmitterDef* def, const Mat34& transform, u32 seed);
// The world bounds again from the packet's transform with the offset; the
// vertex count; the staged vertices uploaded into their reserved range of
// the dynamic vertex buffer (gfx_dynvb_upload_arena), with their offset
// and byte size. A refused reservation, or fewer staged bytes than the
// count needs, keeps offset -1: the packet draws nothing.
void emit_packet_set_vertices(EmitPacketNode* packet, Vec4 bounds_offset, const StagedRange& staged, u16 count);
constexpr u32 kEmitVertexBytes = 16;
// The packet's own rate block as the compile writes the definition's, at
// the given emission rate.
void emit_packet_set_rate(EmitPacketNode* packet, f32 rate);
// The packet's own box ranges: box 0 from the caller's pair {min, max};
// boxes 1 and 2 keep the definition's.
void emit_packet_set_ranges(EmitPacketNode* packet, const Vec4 pair[2]);
// Closes the packet: a window that is over queues nothing (the cursor goes
// back when the packet is the arena's last record, else stays); a switch
// inside the window splits it into the packet (base permutation) and a
// split record (full permutation); otherwise the packet is queued when its
// window is not empty. Returns the records queued (0, 1 or 2).
u32 emit_packet_submit(EmitPacketNode* packet, DrawListLayer* layer);

struct EmitPacket {
  const EmitterDef* definition;
  Vec4 from;  // the transform's point
  Vec4 to;    // the explicit transform's second point (begin_xform), else from
  u32 seed;
  u32 colour;
  f32 time;
  f32 time_b;  // the second time value of begin_xform; time otherwise
  f32 window_start;
  f32 window_end;
  f32 strength;
  f32 size;
  i32 spawns;  // spawn count of an explicit transform, 1 otherwise
  i32 target;  // the layer record or effect-pool slot it was submitted to; -1 open
};

struct EmitPacketList {
  EmitPacket packets[kEmitPacketCapacity];
  u32 count;      // submitted this frame
  u32 refused;    // packets begun while the list was full
  u32 submitted;  // since the list was made
  u8 open;        // a packet begun and not yet submitted
};
extern EmitPacketList g_emit_packets;

// Empties the frame's list (the counts since start stay).
void emit_packets_clear();
// A packet at the transform's point; window {0, 0}, strength 1, size 1,
// spawns 1. Null when the list is full (counted): the caller skips it.
EmitPacket* emit_packet_begin(const Vec4& point, const EmitterDef* def, u32 seed, f32 time);
// The same with an explicit transform from `from` to `to`, a spawn count, a
// colour and two time values.
EmitPacket* emit_packet_begin_xform(const Vec4& from, const Vec4& to, const EmitterDef* def, u32 seed,
                                    i32 spawns, u32 colour, f32 time_a, f32 time_b);
// Closes the packet, keeps it in the frame list under `target` and writes
// and submits its arena packet to layer `target` (-1: kFxDefaultLayer).
void emit_packet_submit(EmitPacket* packet, i32 target);
constexpr u32 kFxDefaultLayer = 13;

// Whether a packet of the frame list would show anything, by the rules its
// submit drops by: a time after 0, and an emission of its window {start,
// end} ({0, 0} open) still alive at that time (the end past the time less
// the definition's longest life). Callers that would make a packet only
// to see it dropped ask this first.
bool emit_packet_shows(const EmitterDef* def, f32 time, f32 window_start, f32 window_end);

// Four Park-Miller states from a seed: four words of the keyed generator
// (the fixed four-word key with the seed as its fifth word), each kept to
// 31 bits and never 0, as floats.
Vec4 fx_seed_park_miller4(u32 seed);
