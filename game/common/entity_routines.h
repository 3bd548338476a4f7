#pragma once
// Small routines the chart entities share: the two sorts of record
// pointers, the bounded turn of a direction, the ribbon points'
// interpolation and the four-lane broadcast. They hold no state.
//
// Both sorts are the engine's one sort (engine/core/sort.h) with a key read
// through each pointer; they order ascending and keep no particular order
// among equal keys.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

// Ascending by the float in each record's second word (a timed item's time).
void stdmode_sort_ptrs_by_time(void** end, void** first);
// Ascending by word 0 - word 2, floats (a flight's start: time - lead).
void stdmode_sort_pairs(void** end, void** first);
// Points out[0..count) at the count records `stride` bytes apart from
// `flights`, then sorts them by start (stdmode_sort_pairs).
void stdmode_flights_sort_ptrs(void** out, void* flights, u32 count, u32 stride);

// Direction a turned towards b by at most max_angle about the axis a x b;
// b itself when |a x b|^2 <= 2^-20 (parallel or opposite).
Vec4 stdmode_turn_towards(Vec4 a, Vec4 b, f32 max_angle);

// A strip point of a chain, and the ribbon point made from it with its
// distance along the strip.
struct StripPoint {
  Vec4 position;
  Vec4 direction;
  f32 value;
  f32 pad[3];
  Vec4 colour;
};
struct RibbonPoint {
  Vec4 position;
  Vec4 direction;
  f32 value;
  f32 distance;
  f32 pad[2];
  Vec4 colour;
};
static_assert(sizeof(StripPoint) == 64 && sizeof(RibbonPoint) == 64);

// The point at fraction f from `from` (q) towards `to` (p):
// position q + (p - q) f; distance |q - position| + the given distance;
// direction the normalised lerp of the two normalised directions; colour
// the lerp; value as given.
void stdmode_ribbon_lerp(const RibbonPoint* from, const RibbonPoint* to, f32 f, f32 distance, f32 value,
                         RibbonPoint* out);
// The same towards a strip point (no distance word).
void stdmode_ribbon_lerp_from(const RibbonPoint* from, const StripPoint* to, f32 f, f32 distance, f32 value,
                              RibbonPoint* out);

// float(n) in all four lanes.
void stdmode_broadcast_u32(u32 n, Vec4* out);
