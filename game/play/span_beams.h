#pragma once
// The lane spans' beams: the span effect record's lead and beam emitters'
// packets, a number of wavy ribbons along the beam and three spinning glow
// lines. Every random value comes from the span's seed, so a beam drawn at
// one time looks the same each time, also after a rewind.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

struct SpanEffectRecord;
struct SpanRibbon;
struct RenderItem;

// The beam of one lane span: its frame (origin the beam's middle, first
// axis half the beam), its colour's record, the time left b (seconds,
// counting down from the duration c to minus the longest life), c, the
// fade time e and the span's seed. A beam whose random words do not fit
// the frame arena is not drawn this frame (counted).
void game_span_beam_draw(const Mat34& frame, const SpanEffectRecord* record, f32 left, f32 length, f32 fade_time,
                         u32 seed);
// One ribbon in the frame (its first axis along the beam): time left b,
// duration c, fade time e, its seed and hue (degrees). Returns the vertices
// queued (2n, or 0).
u32 game_span_ribbon_draw(u32 slot, const SpanRibbon* ribbon, const Mat34& frame, f32 left, f32 length,
                          f32 fade_time, u32 seed, i32 hue);
// Advances the point x by step, turns every phasor {L cos, L sin, cos m,
// sin m} by its own step and returns scale x min((x + 1) / (2 taper), 1) x
// the sum of the sine parts.
f32 game_span_ribbon_point(f32* x, u32 wave_count, Vec4* phasors, f32 step, f32 scale, f32 taper);
// Queues `count` vertices at `offset` of the dynamic vertex buffer as a
// render item on order 127 of the slot's layer between the box's corners.
RenderItem* game_span_ribbon_queue(Vec4 box_min, Vec4 box_max, u32 slot, u32 material, u32 shader, u32 count,
                                   u32 offset, u32 bytes);

struct SpanBeamCounts {
  u32 drawn;          // beams drawn (active or not)
  u32 skipped;        // beams whose random words the frame arena refused
  u32 ribbons;        // ribbons queued
  u32 ribbon_points;  // their points
  u32 ribbons_refused;
  u32 glow_lines;
  u32 packets;
  u32 ring_discards;  // the dynamic buffer restarted at 0 for a ribbon
};
extern SpanBeamCounts g_span_beam_counts;

// The dynamic vertex buffer's size the ribbons append into.
constexpr u32 kSpanRingBytes = 32u << 20;
