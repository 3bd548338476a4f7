#pragma once
// Curves and interpolation: keyed value tracks, B-spline tracks walked by
// arc length, colour ramps, smoothing curves, spring steps, a cubic through
// three samples and the initial state of an animation layer.
//
// All functions are pure except math_spring_coeffs_60hz, which writes its
// global once from the main thread.
#include <cstddef>

#include "engine/core/math/vec.h"
#include "engine/core/types.h"

// ---- Key tracks ---------------------------------------------------------------------------

// One key of a track: keys are in increasing time. 24 bytes, 4-byte aligned.
struct KeyTrackKey {
  f32 time;
  f32 value[4];
  f32 scalar;
};
static_assert(sizeof(KeyTrackKey) == 24);

// Locates t among the keys [keys, end) starting from the cached key index,
// which it updates to the key that starts t's interval (0 before the first
// key, n − 2 from the last key on; capped at 255). Returns t clamped to
// [first time, last time]. An empty track returns t, one key its time.
f32 math_key_find(const KeyTrackKey* keys, const KeyTrackKey* end, f32 t, u8* cache);

// out[0] = value and out[1] = scalar (broadcast) at t between two keys,
// linearly; keys less than 1/1024 apart give the first key's values.
void math_key_interp(Vec4* out, const KeyTrackKey* k0, const KeyTrackKey* k1, f32 t);

// ---- B-spline tracks ------------------------------------------------------------------------
//
// A stored track is one record, 4-byte aligned, read in place:
//   u8  dims          bits 0-5: floats per control point (3 for positions)
//   u8  kind          1..4: degree p = 1, 3, 5, 7
//   u16 count         n control points (n > p)
//   u16 param_cells   cells of the parameter grid
//   u16 length_cells  cells of the length grid
//   f32 length_scale  length-grid cells per unit of length
//   f32 points[n·dims]
//   f32 lengths[n − p + 1]  arc length at each segment start; the last entry
//                           is the total length
//   f32 knots[n + p + 1]    knot vector (every kind, degree 1 included)
//   u16 param_grid[param_cells]    first segment of each parameter cell
//   u16 length_grid[length_cells]  first segment of each length cell
// Segment s (0 ≤ s < n − p) covers lengths[s]..lengths[s + 1], the knot
// span knots[s + p]..knots[s + p + 1] and control points P_s..P_(s+p), so
// the evaluators and the length machinery see the same spans.

struct SplineTrack {
  u32 dims;
  u32 kind;
  u32 degree;
  u32 count;
  u32 segments;  // n − p
  u32 param_cells;
  u32 length_cells;
  f32 length_scale;
  const f32* points;
  const f32* lengths;
  const f32* knots;
  const u16* param_grid;
  const u16* length_grid;
};

// Checks a stored record of `bytes` bytes and fills the view. False when
// the record is misaligned, too short, or its kind, dims or count are out
// of range.
bool math_spline_track_view(SplineTrack* out, const void* record, size_t bytes);

// Segment s of a track of the given kind at parameter t: returns the point
// and writes the derivative with respect to σ·t (σ = 1 for arc-length work,
// the total length when evaluating by parameter). Up to four components of
// each dims-float control point are used. A division by a zero-width knot
// interval counts as 0.
Vec4 math_curve_eval(f32 t, f32 sigma, const f32* knots, u32 s, u32 kind, const f32* points,
                     u32 dims, Vec4* derivative);

// Arc length of segment s between parameters a and b: Romberg integration
// of the speed |P′(t)| (x, y, z) with 8 rows (129 evaluations).
f32 math_spline_arc_length(const SplineTrack& track, u32 s, f32 a, f32 b);

// Parameter at arc length a inside segment s of length seg_len: Newton
// steps on the arc length, kept inside a shrinking bracket, at most 32.
f32 math_spline_param_at_length(const SplineTrack& track, u32 s, f32 a, f32 seg_len);

// Parameter of the point at fraction x ∈ [0, 1] of the track's length.
f32 math_spline_eval(const SplineTrack& track, f32 x);

// Segment search through a grid: [first, end) are the segment boundaries
// (end − first − 1 segments), table the first segment of each of `cells`
// cells of width 1/scale. Returns the segment whose next boundary is ≥ x,
// or the last one. x below 0 (or NaN) starts in cell 0, beyond the grid in
// the last cell.
u32 math_grid_lookup(const f32* first, const f32* end, f32 x, const u16* table, u32 cells,
                     f32 scale);

// ---- Colour ramp ------------------------------------------------------------------------------

struct ColourRampKey {
  f32 time;
  u8 rgba[4];
};
static_assert(sizeof(ColourRampKey) == 8);

struct ColourRamp {
  const ColourRampKey* keys;
  u16 count;
};

// count RGBA8 words (bytes in key order) sampled at t0, t0 + dt, ...:
// linear between keys, the first colour before the first key and the last
// after the last. An empty ramp gives zero words.
void math_ramp_sample(u32* out, const ColourRamp& ramp, f32 t0, f32 dt, u32 count);

// ---- Smoothing and springs ----------------------------------------------------------------------

// Ease-in-out per lane: 2a² up to 0.5, 1 − 2(1 − a)² above.
Vec4 math_smooth_step4(Vec4 a);

// One exact step dt of a critically damped spring of rate ω toward target.
void math_spring_step(f32* x_out, f32* v_out, f32 x, f32 v, f32 target, f32 omega, f32 dt);
// The same per lane with the target at zero.
void math_spring_step4(Vec4* x_out, Vec4* v_out, Vec4 x, Vec4 v, Vec4 omega, Vec4 dt);

// Transition matrix (r0, r1, r2, r3) of an under-damped spring
// x'' + c·x' + (a² + w²)·x = 0 (a = −c/2) over time t:
// (x', v') = (r0·x + r1·v, r2·x + r3·v).
Vec4 math_damped_oscillation4(f32 w, f32 c, f32 t);

// The transition (G0, G1, G2, G3) of the over-damped spring
// x'' + √7300·x' + 1600·x = 0 over 1/60 s, written by
// math_spring_coeffs_60hz: (x', v') = (G0·x + G1·v, G2·x + G3·v).
extern Vec4 g_spring_coeffs_60hz;
void math_spring_coeffs_60hz();

// f(t) = A t³ + B t² + C t with f(1/3) = y1, f(2/3) = y2, f(1) = y3.
void math_cubic_fit_thirds(f32* a, f32* b, f32* c, f32 y1, f32 y2, f32 y3);

// ---- Animation layer ----------------------------------------------------------------------------

// The head of an animation clip: frames per second and the frame count.
struct AnimClipHead {
  f32 fps;
  u32 frame_count;
};

// One animation layer of a model (two per model). The pose callback writes
// bone transforms, the matrix callback bone matrices (used when the layer
// is evaluated alone). A layer's time is time_scale x t + time_offset; a
// layer taken from a clip slot keeps that slot's scale and offset, and one
// whose slot names another slot links to the layer that took it.
struct AnimLayer {
  const void* callbacks[2];
  const AnimClipHead* clip;
  u8 flags;
  f32 time_scale;
  f32 length;  // the clip's length in seconds: frame count / frames per second
  f32 weight;
  f32 time_offset;
  AnimLayer* link;  // the other layer, or null
  f32 slot_scale;
  f32 slot_offset;
  u32 state[5];
};

// Initial layer state: the callbacks and clip, flags 0, time scale, weight
// and slot scale 1, length = frame count / frames per second (0 without a
// clip or with a rate that is not positive), no link, the rest 0.
void math_playback_init(AnimLayer* layer, const void* const* callbacks, const AnimClipHead* clip);
