/*
 * Evaluates key tracks, B-spline tracks and colour ramps, advances springs, and sets up an
 * animation layer. For a spline, math_spline_track_view first checks a packed record and points a
 * SplineTrack into it. math_spline_eval then turns a fraction of the total length into a segment
 * through the grid and into a knot parameter through arc-length integration and root finding, and
 * math_curve_eval gives the point and derivative there. Apart from the 60 Hz spring coefficients,
 * results go to the caller and no shared state is kept.
 */
#include "engine/core/math/curves.h"

#include <cmath>
#include <cstdint>

#include "engine/core/math/elem.h"
#include "engine/core/math/vec_ops.h"

using namespace math_detail;

// ---- Key tracks ---------------------------------------------------------------------------

f32 math_key_find(const KeyTrackKey* keys, const KeyTrackKey* end, f32 t, u8* cache) {
  // Returns t held within the track and leaves in *cache the first key of the pair to interpolate.
  // For key times 0, 1, 2: t = 1.5 returns 1.5 with cache 1, t = 5 returns 2 with cache 1, and t =
  // −1 returns 0 with cache 0. An empty track returns t unchanged.
  const i64 n = end - keys;
  if (n <= 0) {
    *cache = 0;
    return t;
  }
  if (n == 1) {
    *cache = 0;
    return keys[0].time;
  }
  // The search starts at the last result, so steady playback moves few keys. The clamp covers a
  // cache left over from a longer track.
  i64 i = *cache < n ? *cache : n - 1;
  i64 q;
  if (t < keys[i].time) {
    while (i >= 0 && keys[i].time > t) --i;  // may step past the first key
    q = i;
  } else {
    while (i + 1 < n && keys[i + 1].time <= t) ++i;
    q = (i == n - 1 && t != keys[n - 1].time) ? n : i;  // past the end
  }
  if (q < 0) {
    *cache = 0;
    return keys[0].time;
  }
  // n − 2 is the last key that still has a successor, so the pair starting at the cached key
  // exists even at or past the end.
  const i64 c = q < n - 2 ? q : n - 2;
  *cache = static_cast<u8>(c < 255 ? c : 255);
  return q >= n ? keys[n - 1].time : t;
}

void math_key_interp(Vec4* out, const KeyTrackKey* k0, const KeyTrackKey* k1, f32 t) {
  const f32 d = k1->time - k0->time;
  // Keys closer than 1/1024 hold the first value instead of dividing by almost nothing. w is not
  // clamped, so a t outside the two keys extrapolates; the time returned by math_key_find avoids
  // that.
  const f32 w = d < 1.0f / 1024.0f ? 0.0f : (t - k0->time) / d;
  for (int j = 0; j < 4; ++j) {
    const f32 v = k0->value[j] + (k1->value[j] - k0->value[j]) * w;
    (&out[0].x)[j] = v;
  }
  // out must have room for two vectors; the second repeats the interpolated scalar in its four
  // lanes.
  out[1] = math_vec4_splat(k0->scalar + (k1->scalar - k0->scalar) * w);
}

// ---- B-spline tracks --------------------------------------------------------------------------

namespace {

constexpr u32 kMaxDegree = 7;

// Kinds 1 to 4 map to degrees 1, 3, 5 and 7, the last being the size limit of the weight arrays.
inline u32 degree_of(u32 kind) { return 2 * kind - 1; }

// a/d, with a division by a zero-width interval counting as 0 (the basis
// function over an empty interval is zero).
inline f32 safe_div(f32 a, f32 d) { return d != 0.0f ? a / d : 0.0f; }

Vec4 load_point(const f32* p, u32 dims) {
  Vec4 v = {0.0f, 0.0f, 0.0f, 0.0f};
  // Dimensions past the fourth are not read, though the stride in combine still steps over them.
  const u32 lanes = dims < 4 ? dims : 4;
  for (u32 j = 0; j < lanes; ++j) (&v.x)[j] = p[j];
  return v;
}

// The combination of p + 1 control points with value and derivative
// weights.
Vec4 combine(const f32* points, u32 s, u32 dims, u32 p, const f32* w, const f32* dw,
             Vec4* derivative) {
  Vec4 value = {0.0f, 0.0f, 0.0f, 0.0f};
  Vec4 deriv = {0.0f, 0.0f, 0.0f, 0.0f};
  for (u32 r = 0; r <= p; ++r) {
    const Vec4 pt = load_point(points + static_cast<size_t>(s + r) * dims, dims);
    value = add(value, scale(pt, w[r]));
    deriv = add(deriv, scale(pt, dw[r]));
  }
  *derivative = deriv;
  return value;
}

// Degree 1 on u1..u2 (u_j = knots[s + j]).
void weights_linear(f32 t, f32 sigma, const f32* u, f32* w, f32* dw) {
  // Sigma cancels out of the weights but divides the derivative. With u1 = 0, u2 = 2, t = 0.5 and
  // sigma 1, the weights are 0.75 and 0.25 and the derivative weights −0.5 and 0.5.
  const f32 r = safe_div(1.0f, sigma * (u[2] - u[1]));
  w[0] = sigma * (u[2] - t) * r;
  w[1] = sigma * (t - u[1]) * r;
  dw[0] = -r;
  dw[1] = r;
}

// Degree 3 on the span u3..u4, the Cox–de Boor recursion unrolled. B0..B2
// are the degree-2 values divided by their supports σ(u4 − u1), σ(u5 − u2),
// σ(u6 − u3).
void weights_cubic(f32 t, f32 sigma, const f32* u, f32* w, f32* dw) {
  // On uniform knots 0, 1, 2, … at t = 3, the left distances are 2, 1, 0 and the right ones 1, 2,
  // 3. This gives b0 = b1 = 1/6 and b2 = 0, hence weights 1/6, 4/6, 1/6, 0 and derivative weights
  // −1/2, 0, 1/2, 0.
  const f32 l1 = sigma * (t - u[1]), l2 = sigma * (t - u[2]), l3 = sigma * (t - u[3]);
  const f32 r4 = sigma * (u[4] - t), r5 = sigma * (u[5] - t), r6 = sigma * (u[6] - t);
  const f32 a = safe_div(1.0f, r4 + l3);
  const f32 n21 = r4 * a, n31 = l3 * a;  // degree 1
  const f32 b = safe_div(n21, r4 + l2), c = safe_div(n31, r5 + l3);
  const f32 n12 = r4 * b, n22 = l2 * b + r5 * c, n32 = l3 * c;  // degree 2
  const f32 b0 = safe_div(n12, r4 + l1), b1 = safe_div(n22, r5 + l2), b2 = safe_div(n32, r6 + l3);
  w[0] = b0 * r4;
  w[1] = b0 * l1 + b1 * r5;
  w[2] = b1 * l2 + b2 * r6;
  w[3] = b2 * l3;
  // The derivative is the degree times differences of neighbouring support-divided values, so the
  // b terms serve twice and the four weights sum to zero.
  dw[0] = 3.0f * -b0;
  dw[1] = 3.0f * (b0 - b1);
  dw[2] = 3.0f * (b1 - b2);
  dw[3] = 3.0f * b2;
}

// Any degree p on the span u_p..u_(p+1) (u relative to segment s): the
// basis-function algorithm with left and right differences; derivatives
// from the degree p − 1 values times p.
void weights_general(f32 t, f32 sigma, const f32* u, u32 p, f32* w, f32* dw) {
  f32 left[kMaxDegree + 1], right[kMaxDegree + 1], lower[kMaxDegree + 1];
  w[0] = 1.0f;
  lower[0] = 1.0f;
  // Each round raises the degree by one in place; saved carries the part of the old weight r that
  // belongs to the new weight r + 1.
  for (u32 j = 1; j <= p; ++j) {
    left[j] = sigma * (t - u[p + 1 - j]);
    right[j] = sigma * (u[p + j] - t);
    f32 saved = 0.0f;
    for (u32 r = 0; r < j; ++r) {
      const f32 temp = safe_div(w[r], right[r + 1] + left[j - r]);
      w[r] = saved + right[r + 1] * temp;
      saved = left[j - r] * temp;
    }
    w[j] = saved;
    // The degree p − 1 values must be copied now, because the last round overwrites them and the
    // derivative needs them.
    if (j + 1 == p) {
      for (u32 r = 0; r < p; ++r) lower[r] = w[r];
    }
  }
  // Basis function r (r = 0..p) starts at knot r.
  for (u32 r = 0; r <= p; ++r) {
    // The first and last functions have a single lower-degree neighbour, so the absent term is 0.
    const f32 a = r >= 1 ? safe_div(lower[r - 1], sigma * (u[r + p] - u[r])) : 0.0f;
    const f32 b = r < p ? safe_div(lower[r], sigma * (u[r + p + 1] - u[r + 1])) : 0.0f;
    dw[r] = static_cast<f32>(p) * (a - b);
  }
}

}  // namespace

bool math_spline_track_view(SplineTrack* out, const void* record, size_t bytes) {
  // The floats are later read in place, which needs four-byte alignment; the fixed header takes
  // twelve bytes.
  if (record == nullptr || reinterpret_cast<uintptr_t>(record) % 4 != 0 || bytes < 12) return false;
  const u8* base = static_cast<const u8*>(record);
  const u32 dims = base[0] & 0x3Fu;
  const u32 kind = base[1];
  u16 count, param_cells, length_cells;
  f32 length_scale;
  __builtin_memcpy(&count, base + 2, 2);
  __builtin_memcpy(&param_cells, base + 4, 2);
  __builtin_memcpy(&length_cells, base + 6, 2);
  __builtin_memcpy(&length_scale, base + 8, 4);
  if (kind < 1 || kind > 4 || dims == 0) return false;
  const u32 p = degree_of(kind);
  // A single segment already needs p + 1 control points.
  if (count <= p) return false;
  const size_t n_points = static_cast<size_t>(count) * dims;
  const size_t n_lengths = count - p + 1;
  const size_t n_knots = count + p + 1;
  // Points, lengths, knots and then the two u16 grids follow the header. Four points of three
  // dimensions at kind 2 need 12 + 4·(12 + 2 + 8) = 100 bytes plus two per grid cell. On any
  // failure out is left untouched.
  const size_t need =
      12 + 4 * (n_points + n_lengths + n_knots) + 2 * (static_cast<size_t>(param_cells) + length_cells);
  if (bytes < need) return false;
  const f32* floats = reinterpret_cast<const f32*>(base + 12);
  out->dims = dims;
  out->kind = kind;
  out->degree = p;
  out->count = count;
  out->segments = count - p;
  out->param_cells = param_cells;
  out->length_cells = length_cells;
  out->length_scale = length_scale;
  // These pointers refer into the record, so it must outlive the view.
  out->points = floats;
  out->lengths = floats + n_points;
  out->knots = out->lengths + n_lengths;
  out->param_grid = reinterpret_cast<const u16*>(out->knots + n_knots);
  out->length_grid = out->param_grid + param_cells;
  return true;
}

Vec4 math_curve_eval(f32 t, f32 sigma, const f32* knots, u32 s, u32 kind, const f32* points,
                     u32 dims, Vec4* derivative) {
  f32 w[kMaxDegree + 1], dw[kMaxDegree + 1];
  // Shifted so that segment s always spans u[p] to u[p + 1], whatever the degree.
  const f32* u = knots + s;
  u32 p;
  switch (kind) {
    case 1:
      p = 1;
      weights_linear(t, sigma, u, w, dw);
      break;
    case 2:
      p = 3;
      weights_cubic(t, sigma, u, w, dw);
      break;
    case 3:
    case 4:
      p = degree_of(kind);
      weights_general(t, sigma, u, p, w, dw);
      break;
    default:
      *derivative = {0.0f, 0.0f, 0.0f, 0.0f};
      return {0.0f, 0.0f, 0.0f, 0.0f};
  }
  return combine(points, s, dims, p, w, dw, derivative);
}

namespace {

f64 speed(const SplineTrack& tr, u32 s, f64 t) {
  Vec4 d;
  // Sigma 1 keeps the derivative per unit of knot parameter, as integration over t requires. Only
  // x, y and z count towards length.
  math_curve_eval(static_cast<f32>(t), 1.0f, tr.knots, s, tr.kind, tr.points, tr.dims, &d);
  return std::sqrt(static_cast<f64>(d.x) * d.x + static_cast<f64>(d.y) * d.y +
                   static_cast<f64>(d.z) * d.z);
}

}  // namespace

f32 math_spline_arc_length(const SplineTrack& track, u32 s, f32 a, f32 b) {
  constexpr int kRows = 8;
  f64 prev[kRows], cur[kRows];
  const f64 lo = a, width = static_cast<f64>(b) - a;
  // Romberg integration of the speed, starting from the one-interval trapezoid. Seven refinements
  // bring the total to 129 speed evaluations per call, a cost math_spline_param_at_length pays on
  // every iteration.
  prev[0] = width * (speed(track, s, lo) + speed(track, s, b)) / 2.0;
  for (int k = 1; k < kRows; ++k) {
    const int points = 1 << (k - 1);
    const f64 h = width / points;
    f64 sum = 0.0;
    for (int j = 1; j <= points; ++j) sum += speed(track, s, lo + (j - 0.5) * h);
    // Halving the step reuses the previous trapezoid, so only the new midpoints are sampled.
    cur[0] = (prev[0] + h * sum) / 2.0;
    f64 four_m = 1.0;
    for (int m = 1; m <= k; ++m) {
      four_m *= 4.0;
      // Cancels the leading error term of the two coarser estimates. For x² on [0, 1], trapezoids
      // 0.5 and 0.375 combine to (4·0.375 − 0.5)/3 = 1/3.
      cur[m] = (four_m * cur[m - 1] - prev[m - 1]) / (four_m - 1.0);
    }
    for (int m = 0; m <= k; ++m) prev[m] = cur[m];
  }
  return static_cast<f32>(prev[kRows - 1]);
}

f32 math_spline_param_at_length(const SplineTrack& track, u32 s, f32 a, f32 seg_len) {
  const f32 t0 = track.knots[s + track.degree];
  const f32 t1 = track.knots[s + track.degree + 1];
  // Snapping both ends also keeps a zero-length segment away from the division by seg_len.
  if (a < 1e-6f) return t0;
  if (a > seg_len - 1e-6f) return t1;
  const f32 frac = a / seg_len;
  f32 t = t0 * (1.0f - frac) + t1 * frac;
  f32 lo = t0, hi = t1;
  for (int it = 0; it < 32; ++it) {
    const f32 e = math_spline_arc_length(track, s, t0, t) - a;
    if (std::fabs(e) < 1e-6f) return t;
    Vec4 d;
    math_curve_eval(t, 1.0f, track.knots, s, track.kind, track.points, track.dims, &d);
    const f32 v = len3(d);
    // A Newton step, since the derivative of arc length is the speed. At zero speed the step is
    // infinite, and the tests below replace it by bisection.
    f32 t_new = t - e / v;
    // A positive error means t lies too far along, so t becomes the upper bound; otherwise it
    // becomes the lower one. The root stays bracketed even when Newton overshoots.
    if (e > 0.0f) {
      hi = t;
      if (!(t_new > lo)) t_new = (t + lo) / 2.0f;
    } else {
      lo = t;
      if (!(t_new < hi)) t_new = (t + hi) / 2.0f;
    }
    // No progress: every further step would repeat this one.
    if (t_new == t) return t;
    t = t_new;
  }
  return t;
}

f32 math_spline_eval(const SplineTrack& track, f32 x) {
  const f32* lengths = track.lengths;
  // lengths is cumulative and its last entry is the total. With lengths 0, 2, 5 and x = 0.5, d is
  // 2.5, which falls in segment 1 with 0.5 of its 3 units used.
  const f32 d = x * lengths[track.segments];
  const u32 s = math_grid_lookup(lengths, lengths + track.segments + 1, d, track.length_grid,
                                 track.length_cells, track.length_scale);
  return math_spline_param_at_length(track, s, d - lengths[s], lengths[s + 1] - lengths[s]);
}

u32 math_grid_lookup(const f32* first, const f32* end, f32 x, const u16* table, u32 cells,
                     f32 scale) {
  const i64 bounds = end - first;
  if (bounds < 2) return 0;
  const u32 segments = static_cast<u32>(bounds - 1);
  u32 s = 0;
  if (cells > 0) {
    const f32 v = x * scale;
    u32 cell = 0;
    // Range tests come before the cast, so huge values use the last cell, and negative ones and
    // NaN the first.
    if (v >= static_cast<f32>(cells)) {
      cell = cells - 1;
    } else if (v > 0.0f) {
      cell = static_cast<u32>(v);
    }
    s = table[cell];
  }
  // The walk below only goes forward, so a grid entry must not lie beyond the right segment. A
  // value equal to a boundary stays in the earlier segment.
  if (s >= segments) s = segments - 1;
  while (s + 1 < segments && x > first[s + 1]) ++s;
  return s;
}

// ---- Colour ramp ---------------------------------------------------------------------------------

namespace {

Vec4 key_colour(const ColourRampKey& k) {
  return {static_cast<f32>(k.rgba[0]), static_cast<f32>(k.rgba[1]), static_cast<f32>(k.rgba[2]),
          static_cast<f32>(k.rgba[3])};
}

// floor(v + 0.5) per channel, saturated to 0..255, bytes in key order.
u32 pack_rounded(Vec4 c) {
  u32 word = 0;
  for (int j = 0; j < 4; ++j) {
    const f32 v = std::floor(lane(c, j) + 0.5f);
    // NaN fails both comparisons and gives 0.
    const u32 b = v >= 255.0f ? 255u : v > 0.0f ? static_cast<u32>(v) : 0u;
    word |= b << (8 * j);
  }
  return word;
}

}  // namespace

void math_ramp_sample(u32* out, const ColourRamp& ramp, f32 t0, f32 dt, u32 count) {
  u32 written = 0;
  if (ramp.count == 0) {
    for (; written < count; ++written) out[written] = 0;
    return;
  }
  f32 e = ramp.keys[0].time;
  Vec4 f = key_colour(ramp.keys[0]);
  // a is the sample time relative to the current key. Keys are walked once and forwards, so dt
  // must not be negative.
  f32 a = t0 - e;
  while (written < count && a <= 0.0f) {
    out[written++] = pack_rounded(f);
    a += dt;
  }
  for (u32 k = 1; k < ramp.count && written < count; ++k) {
    const f32 g = ramp.keys[k].time;
    const Vec4 m = key_colour(ramp.keys[k]);
    const f32 h = g - e;
    // Keys closer than 1/1024 hold the earlier colour, and the next key takes over as a jump.
    const Vec4 slope = h < 1.0f / 1024.0f ? Vec4{0.0f, 0.0f, 0.0f, 0.0f} : scale(sub(m, f), 1.0f / h);
    while (written < count && a <= h) {
      // With red 0 at time 0 and 200 at time 1, t0 = 0.25 and dt = 0.5 give 50 and 150; the third
      // sample, at 1.25, falls past the last key and holds 200.
      out[written++] = pack_rounded(add(f, scale(slope, a)));
      a += dt;
    }
    a -= h;  // sample time relative to the new key
    e = g;
    f = m;
  }
  while (written < count) out[written++] = pack_rounded(f);
}

// ---- Smoothing and springs ---------------------------------------------------------------------

Vec4 math_smooth_step4(Vec4 a) {
  Vec4 r;
  for (int j = 0; j < 4; ++j) {
    const f32 x = lane(a, j);
    // Two parabolas meeting at x = 0.5: 2x² below and 1 − 2(1 − x)² above, so 0.25 gives 0.125.
    // Input is not clamped, and x = 2 gives −1.
    const f32 h = 0.5f - x;
    (&r.x)[j] = 2.0f * (x + std::fabs(h) * h) - 0.5f;
  }
  return r;
}

void math_spring_step(f32* x_out, f32* v_out, f32 x, f32 v, f32 target, f32 omega, f32 dt) {
  // The closed-form solution of a critically damped spring, so a large dt does not make it
  // diverge. From x = 1, v = 0, target 0, with omega and dt both 1, e is 0.368 and moved is 2,
  // giving x = 0.736 and v = −0.368.
  const f32 d = x - target;
  const f32 e = math_expf(-omega * dt);
  const f32 k = v + omega * d;
  const f32 moved = d + k * dt;
  *x_out = target + moved * e;
  *v_out = k * e - omega * moved * e;
}

void math_spring_step4(Vec4* x_out, Vec4* v_out, Vec4 x, Vec4 v, Vec4 omega, Vec4 dt) {
  const Vec4 e = math_exp4(neg(mul(omega, dt)));
  // Same solution with the target at zero, so x has to be passed as the offset from the target.
  const Vec4 k = add(v, mul(omega, x));
  const Vec4 xn = mul(e, add(x, mul(k, dt)));
  *x_out = xn;
  *v_out = sub(mul(e, k), mul(omega, xn));
}

Vec4 math_damped_oscillation4(f32 w, f32 c, f32 t) {
  // The result is a 2×2 step matrix: position from position and velocity, then velocity from
  // position and velocity. At t = 0 it is the identity. w is a divisor and must not be zero.
  const f32 a = -c / 2.0f;
  const f32 e = math_exp4(math_vec4_splat(a * t)).x;
  const Vec4 phi = math_wrap_angle4(math_vec4_splat(w * t));
  Vec4 sv, cv;
  math_sincos4(phi, &sv, &cv);
  const f32 s = sv.x, co = cv.x;
  const f32 aw = a / w;
  return {e * (co - aw * s), e * s / w, -e * ((a * a + w * w) / w) * s, e * (co + aw * s)};
}

// Holds zeros until math_spring_coeffs_60hz has run, so that call must come before any use.
Vec4 g_spring_coeffs_60hz = {0.0f, 0.0f, 0.0f, 0.0f};

void math_spring_coeffs_60hz() {
  // Roots of r² + c·r + k with k = 1600, c = √7300: (−c ± 30)/2.
  const f64 c = std::sqrt(7300.0);
  // Both roots are negative, about −27.7 and −57.7, so the motion dies out without oscillating.
  const f64 r1 = (30.0 - c) / 2.0, r2 = (-c - 30.0) / 2.0;
  const f64 step = static_cast<f64>(0.0166666675f);
  const f64 e1 = std::exp(r1 * step), e2 = std::exp(r2 * step);
  // o is position from velocity and t velocity from velocity; the vector has the same order as in
  // math_damped_oscillation4.
  const f64 o = (e2 - e1) / (r2 - r1);
  const f64 t = (r2 * e2 - r1 * e1) / (r2 - r1);
  g_spring_coeffs_60hz = {static_cast<f32>(e1 - o * r1), static_cast<f32>(o),
                          static_cast<f32>(r1 * (e1 - t)), static_cast<f32>(t)};
}

// Coefficients of a·x³ + b·x² + c·x, which is 0 at x = 0 and passes through y1, y2 and y3 at 1/3,
// 2/3 and 1. The values 1/3, 2/3, 1 give a = b = 0 and c = 1.
void math_cubic_fit_thirds(f32* a, f32* b, f32* c, f32 y1, f32 y2, f32 y3) {
  *a = 13.5f * y1 - 13.5f * y2 + 4.5f * y3;
  *b = -22.5f * y1 + 18.0f * y2 - 4.5f * y3;
  *c = 9.0f * y1 - 4.5f * y2 + y3;
}

// ---- Animation layer ------------------------------------------------------------------------------

void math_playback_init(AnimLayer* layer, const void* const* callbacks, const AnimClipHead* clip) {
  layer->callbacks[0] = callbacks[0];
  layer->callbacks[1] = callbacks[1];
  // Only the pointer is kept, so the clip must outlive the layer's use of it.
  layer->clip = clip;
  layer->flags = 0;
  layer->time_scale = 1.0f;
  // Length in seconds: 90 frames at 30 fps give 3. A null clip or a rate that is not positive
  // gives 0 and avoids the division.
  layer->length = clip != nullptr && clip->fps > 0.0f ? static_cast<f32>(clip->frame_count) / clip->fps : 0.0f;
  layer->weight = 1.0f;
  layer->time_offset = 0.0f;
  layer->link = nullptr;
  layer->slot_scale = 1.0f;
  layer->slot_offset = 0.0f;
  for (u32& word : layer->state) word = 0;
}
