#pragma once
// The beat objects' ribbons: each chain of runs (a head and the runs that
// continue it, up to its tail) collects strip points along its lanes, from
// its near end to its lead, with eased joins between the lanes of two runs;
// the points are cut where they pass the visual position, widened over the
// first and last 1.5 units, and queued as three box items of strip pieces
// whose width, texture stretch and phase come from the chain's seed. Equal
// seeds and times give equal bytes.
#include "engine/core/types.h"
#include "game/common/entity_routines.h"

struct BeatObjectPool;

constexpr u32 kBeatStripCapacity = 256;
constexpr u32 kBeatRibbonCapacity = 320;
constexpr u32 kBeatRibbonPasses = 3;

struct BeatStripList {
  StripPoint points[kBeatStripCapacity];
  u32 count;
  u32 refused;  // points beyond the capacity
};

struct BeatDrawCounts {
  u64 chains;
  u64 items;
  u64 refused_points;
  u64 packets;  // trail, glow and break packets submitted
};
extern BeatDrawCounts g_beat_draw_counts;

// One chain's strip points from object `first` at the visual position vis,
// the song position p and the step length g (seconds); returns the index
// after the last object the chain reached, and sets `ends_walk` when the
// chain ends the walk.
u32 play_beat_chain_points(const BeatObjectPool* pool, u32 first, f32 vis, f32 p, f32 g, BeatStripList* out,
                           bool* ends_walk);
// The ribbon points of a strip: cut at value 0, distances along it, the
// width factor in `pad[0]`, extra points every 0.5 units in the first and
// last 1.5 units. Returns the count.
u32 play_beat_ribbon_points(const BeatStripList* strip, RibbonPoint* out, u32 capacity);
// The three passes as box items; returns the items queued.
u32 play_beat_ribbon_draw(const RibbonPoint* points, u32 count, u32 seed, f32 time_seconds);
// The whole draw (song play's side of stdmode_beat_objects_draw).
void play_beat_objects_draw(BeatObjectPool* pool);
