#pragma once
// Emission packets, effect pools and the preset templates the level modes
// copy. Until the particle renderer is built this is the least each caller
// relies on: a packet is a record {definition, seed, time, window,
// strength, spawns} kept in a fixed frame list (a full list refuses and
// counts), and the effect pools record their calls. The definitions
// themselves are engine/fx/emit_def.h.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/fx/emit_def.h"
#include "engine/fx/fx_pools.h"
#include "engine/render/pools.h"

// ---- Emission packets ----------------------------------------------------------------------

constexpr u32 kEmitPacketCapacity = 2048;  // per frame list

// Bytes of one packet before its own blocks, by a definition's packet type
// (0 plain, 1 and 2 path emitters, 3 own vertices); a type past the table
// has no packet layout and its definition compiles without permutations.
constexpr u32 kEmitPacketTypes = 4;
constexpr u16 kEmitPacketBaseBytes[kEmitPacketTypes] = {168, 192, 192, 156};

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
// Closes the packet and keeps it in the frame list under `target`.
void emit_packet_submit(EmitPacket* packet, i32 target);

// Four Park-Miller states from a seed: four words of the keyed generator
// (the fixed four-word key with the seed as its fifth word), each kept to
// 31 bits and never 0, as floats.
Vec4 fx_seed_park_miller4(u32 seed);

// ---- Preset templates ----------------------------------------------------------------------

// Filled and compiled once by fx_presets_init (idempotent); the level modes
// copy them and never change them in place.
extern EmitterDef fxdef_std_lane_a;    // the lane stream
extern EmitterDef fxdef_std_lane_b;    // the lane burst
extern EmitterDef fxdef_std_lane_c;    // the first lane strike
extern EmitterDef fxdef_std_lane_d;    // the second lane strike
extern EmitterDef fxdef_std_items;     // the shared strike of timed items
extern EmitterDef fxdef_event_target;  // the break-up burst of event targets
void fx_presets_init();
