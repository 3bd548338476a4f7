#pragma once
// The level modes' emitter lists and the packets they open.
//
// Each list entry is an emitter of the effect library with the draw queue
// (layer 9, 13 or 15) its packets go to:
// - the arrival parts' trails (set-piece modes 2 and 3): kind 0 four
//   emitters, kind 1 five, one packet of each per trail;
// - level mode 2's launch flash (one emitter; its longest life bounds how
//   long a flash shows), its body glow (two) and its arms' arrival
//   emitters (three).
// Every packet goes into the command arena and the particle draw list;
// the counts say, per list, how many the draw list took and how many of
// those the particle draw then drew (the draw reports its packets back
// through mode_effect_packet_drawn). Main thread only.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

struct EmitterDef;
struct EmitPacketNode;

struct ModeEmitter {
  const EmitterDef* def;
  u32 layer;
};

struct ModeEmitterList {
  const char* name;
  const ModeEmitter* entries;
  u32 count;
};

enum ModeEffectList : u32 {
  kModeTrail0,  // a part trail of kind 0
  kModeTrail1,  // a part trail of kind 1
  kModeFlash,   // mode 2's launch flash
  kModeGlow,    // mode 2's body glow
  kModeArm,     // mode 2's arm arrival emitters
  kModeEffectLists
};
extern const ModeEmitterList kModeEmitterLists[kModeEffectLists];

struct ModeEffectCounts {
  u32 queued[kModeEffectLists];   // packets the particle draw list took
  u32 drawn[kModeEffectLists];    // of those, packets the particle draw drew
  u32 dropped[kModeEffectLists];  // packets opened that showed nothing (window over) or the arena refused
  u32 ranges_refused;             // queued packets the frame's table had no room to follow
};
extern ModeEffectCounts g_mode_effect_counts;

// One packet of entry `entry` of list `list` at `at`: `age` the emitter's
// time in seconds (nothing shows at 0 or before), the emissions limited to
// [window_start, window_end] of that time (window_end below 0: open), the
// particle size factor `size`. True when the particle draw list took it.
bool mode_effect_emit(u32 list, u32 entry, const Mat34& at, u32 seed, f32 age, f32 window_start, f32 window_end,
                      f32 size);

// A part trail of `kind` along `count` transforms: one packet per emitter
// of the kind's list, the seed stepped s = s x 1664525 + 1013904223 before
// each; the packet's emission volume is the box of the transforms'
// translations, its centre the packet's point and its half-diagonal the
// packet's size. The packets opened (the counts say which were queued).
u32 mode_part_trail_emit(u8 kind, const Mat34* transforms, u32 count, u32 seed);
// The age the part trails' packets show, seconds: the trails are drawn
// every frame, each packet a fresh emission over the trail.
constexpr f32 kModeTrailAge = 0.25f;

// Told by the particle draw of a packet it drew: counted once for the list
// whose packet it is (this frame's packets only).
void mode_effect_packet_drawn(const EmitPacketNode* packet);

// "zorvane: mode effects: ..." with each list's queued and drawn packets;
// 0 (nothing written) when no list queued anything since the last clear.
u32 mode_effects_line(char* out, u32 size);
void mode_effects_clear();
