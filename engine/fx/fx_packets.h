#pragma once
// Emitter definitions, emission packets, effect pools and the preset
// templates the level modes copy. Until the particle renderer is built this
// is the least each caller relies on: a definition compiles only its longest
// particle life, a packet is a record {definition, seed, time, window,
// strength, spawns} kept in a fixed frame list (a full list refuses and
// counts), and the effect pools record their calls.
//
// A definition is the 1184-byte record the particle renderer uploads; its
// fields are read and written at their fixed offsets, so copies made by the
// level modes stay byte-exact.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/fx/fx_pools.h"
#include "engine/render/pools.h"

// ---- Emitter definitions -------------------------------------------------------------------

constexpr u32 kEmitDefBytes = 1184;

struct alignas(16) EmitterDef {
  u8 bytes[kEmitDefBytes];
};
static_assert(sizeof(EmitterDef) == kEmitDefBytes);

// Input half.
constexpr u32 kEmitRenderState = 0;    // u32
constexpr u32 kEmitTextureWord = 4;    // u32; bits 0-10 the texture slot
constexpr u32 kEmitStyleFlags = 8;     // u8
constexpr u32 kEmitPacketType = 9;     // u8
constexpr u32 kEmitMode = 10;          // u8; 0 streams by rate
constexpr u32 kEmitAlphaRef = 12;      // s16
constexpr u32 kEmitTileColumns = 16;   // u8
constexpr u32 kEmitTileRows = 17;      // u8
constexpr u32 kEmitTileFixedCol = 18;  // u8
constexpr u32 kEmitTileFixedRow = 19;  // u8
constexpr u32 kEmitRate = 24;          // f32, particles per time unit
constexpr u32 kEmitPhase = 28;
constexpr u32 kEmitFadeFraction = 32;
constexpr u32 kEmitTimeScale = 36;
constexpr u32 kEmitParticleCount = 40;  // u32
constexpr u32 kEmitOscMode = 44;        // u8
constexpr u32 kEmitOscOffMask = 45;     // u8; bit 0 the life
constexpr u32 kEmitOscAbsMask = 46;     // u8; bit 0 the life
constexpr u32 kEmitOscPeriod = 48;
constexpr u32 kEmitOscMin = 52;
constexpr u32 kEmitOscMax = 56;
constexpr u32 kEmitLife = 60;     // 5 floats: min, max, life_end, oscillation min, max
constexpr u32 kEmitSize = 80;     // 7 floats
constexpr u32 kEmitSpeed = 108;   // 5 floats
constexpr u32 kEmitSpin = 136;    // 7 floats
constexpr u32 kEmitStretch = 164;  // 7 floats
constexpr u32 kEmitRadius = 192;  // 5 floats
constexpr u32 kEmitCone = 284;    // 2 floats
constexpr u32 kEmitAzimuth = 292;  // 2 floats
constexpr u32 kEmitColourKeys = 308;   // 16 floats
constexpr u32 kEmitColourAtten = 372;  // 4 floats: the ramp weights
constexpr u32 kEmitColourAngle = 420;  // radians
constexpr u32 kEmitColourSaturation = 424;
constexpr u32 kEmitColourGain = 428;  // 3 floats
constexpr u32 kEmitGamma = 440;
constexpr u32 kEmitDirScale = 456;  // 3 floats
// Compiled half.
constexpr u32 kEmitBoundsOut = 528;  // 4 floats; w the bounding radius
constexpr u32 kEmitMaxLife = 552;    // f32, in packet time
static_assert(kEmitMaxLife + 4 <= kEmitDefBytes);

f32 emit_def_f32(const EmitterDef* def, u32 offset);
void emit_def_set_f32(EmitterDef* def, u32 offset, f32 value);
u32 emit_def_u32(const EmitterDef* def, u32 offset);
void emit_def_set_u32(EmitterDef* def, u32 offset, u32 value);

// Writes the input half's defaults and clears the compiled half.
void emit_def_defaults(EmitterDef* def);
// Compiles the definition after the caller filled it. Only the longest
// particle life is derived yet: max(life min, max), with the oscillation
// ends unless the life does not oscillate, times life_end above 1, times
// the time scale. Idempotent.
void emit_def_compile(EmitterDef* def);
inline f32 emit_def_max_life(const EmitterDef* def) { return emit_def_f32(def, kEmitMaxLife); }
// A copy of a template whose colour angle is turned by `turn` radians
// (wrapped to [-π, π]), compiled: how a lane's emitters take their hue.
void emit_def_turned(EmitterDef* out, const EmitterDef& from, f32 turn);
// The bounding radius the compilation yields (0 until bounds are derived).
inline f32 emit_def_bound(const EmitterDef* def) { return emit_def_f32(def, kEmitBoundsOut + 12); }

// ---- Emission packets ----------------------------------------------------------------------

constexpr u32 kEmitPacketCapacity = 2048;  // per frame list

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
