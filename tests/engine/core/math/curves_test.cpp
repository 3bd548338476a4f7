// Curves: key tracks, B-spline tracks and their arc-length machinery, the
// colour ramp, smoothing and spring steps, the cubic fit and the animation
// layer's initial state.
#include "engine/core/math/curves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/math/elem.h"
#include "math_test_util.h"

namespace {

using mtest::vec_near;

// ---- Key tracks -----------------------------------------------------------------------------

KeyTrackKey key(f32 t, f32 v, f32 s) { return {t, {v, 2 * v, 3 * v, 4 * v}, s}; }

TEST(Curves, KeyFind) {
  const KeyTrackKey keys[4] = {key(0, 0, 0), key(1, 1, 1), key(2, 2, 2), key(3, 3, 3)};
  struct Case {
    u8 cache_in;
    f32 t;
    u8 cache_out;
    f32 result;
  };
  const Case cases[] = {
      {2, -1.0f, 0, 0.0f},   // before the first key: the first time
      {0, 5.0f, 2, 3.0f},    // after the last: cache n − 2, the last time
      {0, 3.0f, 2, 3.0f},    // exactly on the last key: t itself
      {0, 1.5f, 1, 1.5f},    // forward
      {2, 1.5f, 1, 1.5f},    // backward
      {2, 0.0f, 0, 0.0f},    // back onto the first key
      {0, 2.0f, 2, 2.0f},    // onto a key
      {200, 0.5f, 0, 0.5f},  // a stale cache beyond the track
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cache " << int{c.cache_in} << " t " << c.t);
    u8 cache = c.cache_in;
    EXPECT_EQ(math_key_find(keys, keys + 4, c.t, &cache), c.result);
    EXPECT_EQ(cache, c.cache_out);
  }
  u8 cache = 7;
  EXPECT_EQ(math_key_find(keys, keys + 1, 5.0f, &cache), 0.0f);  // one key
  EXPECT_EQ(cache, 0);
}

TEST(Curves, KeyInterp) {
  const KeyTrackKey a = key(1, 1, 10), b = key(3, 3, 20), c = key(1.0005f, 9, 99);
  Vec4 out[2];
  math_key_interp(out, &a, &b, 1.5f);
  EXPECT_TRUE(vec_near(out[0], {1.5f, 3, 4.5f, 6}, 1e-6f));
  EXPECT_TRUE(vec_near(out[1], math_vec4_splat(12.5f), 1e-6f));
  // Keys closer than 1/1024 give the first key's values.
  math_key_interp(out, &a, &c, 1.0004f);
  EXPECT_TRUE(vec_near(out[0], {1, 2, 3, 4}, 0));
  EXPECT_TRUE(vec_near(out[1], math_vec4_splat(10), 0));
}

// ---- B-spline tracks -------------------------------------------------------------------------

// The textbook recursion of the basis functions, in double.
f64 basis_ref(const std::vector<f32>& u, int i, int p, f64 t) {
  if (p == 0) return (u[i] <= t && t < u[i + 1]) ? 1.0 : 0.0;
  f64 r = 0;
  if (u[i + p] > u[i]) r += (t - u[i]) / (u[i + p] - u[i]) * basis_ref(u, i, p - 1, t);
  if (u[i + p + 1] > u[i + 1]) r += (u[i + p + 1] - t) / (u[i + p + 1] - u[i + 1]) * basis_ref(u, i + 1, p - 1, t);
  return r;
}

struct TestTrack {
  std::vector<f32> record;  // header and arrays, as stored
  SplineTrack view;
  std::vector<f32> knots;
  std::vector<Vec4> points;
  int p;

  // The reference point at t (within segment s's span), in double.
  Vec4 point(u32 s, f64 t) const {
    f64 acc[3] = {0, 0, 0};
    for (int r = 0; r <= p; ++r) {
      const f64 n = basis_ref(knots, static_cast<int>(s) + r, p, t);
      acc[0] += n * points[s + r].x;
      acc[1] += n * points[s + r].y;
      acc[2] += n * points[s + r].z;
    }
    return {static_cast<f32>(acc[0]), static_cast<f32>(acc[1]), static_cast<f32>(acc[2]), 0};
  }
  // |P'(t)| from the derivative of the basis recursion, in double.
  f64 speed(u32 s, f64 t) const {
    f64 acc[3] = {0, 0, 0};
    for (int r = 0; r <= p; ++r) {
      const int i = static_cast<int>(s) + r;
      f64 dn = 0;
      if (knots[i + p] > knots[i]) dn += p / (knots[i + p] - f64{knots[i]}) * basis_ref(knots, i, p - 1, t);
      if (knots[i + p + 1] > knots[i + 1]) {
        dn -= p / (knots[i + p + 1] - f64{knots[i + 1]}) * basis_ref(knots, i + 1, p - 1, t);
      }
      acc[0] += dn * points[s + r].x;
      acc[1] += dn * points[s + r].y;
      acc[2] += dn * points[s + r].z;
    }
    return std::sqrt(acc[0] * acc[0] + acc[1] * acc[1] + acc[2] * acc[2]);
  }
  // Reference arc length of segment s over [a, b] (composite Simpson).
  f64 length(u32 s, f64 a, f64 b) const {
    const int n = 400;
    const f64 h = (b - a) / n;
    // The ends are nudged inside: the basis recursion is half-open.
    const f64 nudge = 1e-9 * (b - a);
    f64 sum = speed(s, a + nudge) + speed(s, b - nudge);
    for (int i = 1; i < n; ++i) sum += (i % 2 ? 4 : 2) * speed(s, a + i * h);
    return sum * h / 3;
  }
};

// A clamped track of the given kind through n wiggly control points, with
// uneven interior knots on [0, 1], exact segment lengths and a length grid.
TestTrack make_track(u32 kind, u32 n) {
  TestTrack tr;
  tr.p = static_cast<int>(2 * kind - 1);
  const u32 p = static_cast<u32>(tr.p);
  mtest::Inputs in(kind * 100 + n);
  for (u32 i = 0; i < n; ++i) {
    tr.points.push_back({static_cast<f32>(i) * 2.0f, in.uniform(-1, 1), in.uniform(-1, 1), 0});
  }
  const u32 nk = n + p + 1;
  tr.knots.assign(nk, 0.0f);
  const u32 interior = n - p - 1;
  for (u32 i = 0; i < nk; ++i) {
    if (i <= p) {
      tr.knots[i] = 0.0f;
    } else if (i >= n) {
      tr.knots[i] = 1.0f;
    } else {
      const f32 j = static_cast<f32>(i - p);
      tr.knots[i] = (j + 0.3f * std::sin(static_cast<f32>(i))) / static_cast<f32>(interior + 1);
    }
  }
  const u32 segments = n - p;
  std::vector<f32> lengths(segments + 1, 0.0f);
  for (u32 s = 0; s < segments; ++s) {
    lengths[s + 1] = lengths[s] + static_cast<f32>(tr.length(s, tr.knots[s + p], tr.knots[s + p + 1]));
  }
  const u32 cells = 8;
  const f32 scale = static_cast<f32>(cells) / lengths[segments];
  std::vector<u16> grid(cells);
  for (u32 c = 0; c < cells; ++c) {
    const f32 x = static_cast<f32>(c) / scale;
    u16 s = 0;
    while (s + 1u < segments && x > lengths[s + 1]) ++s;
    grid[c] = s;
  }
  // Header: dims, kind, count, param_cells (0), length_cells, length_scale.
  const size_t floats = 3 + n * 3 + lengths.size() + nk + (cells + 1) / 2;
  tr.record.assign(floats, 0.0f);
  u8* base = reinterpret_cast<u8*>(tr.record.data());
  base[0] = 3;
  base[1] = static_cast<u8>(kind);
  const u16 count = static_cast<u16>(n), pc = 0, lc = static_cast<u16>(cells);
  std::memcpy(base + 2, &count, 2);
  std::memcpy(base + 4, &pc, 2);
  std::memcpy(base + 6, &lc, 2);
  std::memcpy(base + 8, &scale, 4);
  f32* f = tr.record.data() + 3;
  for (const Vec4& pt : tr.points) {
    *f++ = pt.x;
    *f++ = pt.y;
    *f++ = pt.z;
  }
  for (f32 l : lengths) *f++ = l;
  for (f32 k : tr.knots) *f++ = k;
  std::memcpy(f, grid.data(), grid.size() * 2);
  EXPECT_TRUE(math_spline_track_view(&tr.view, tr.record.data(), tr.record.size() * 4));
  return tr;
}

TEST(Curves, SplineTrackView) {
  const TestTrack tr = make_track(2, 8);
  EXPECT_EQ(tr.view.degree, 3u);
  EXPECT_EQ(tr.view.segments, 5u);
  EXPECT_EQ(tr.view.length_cells, 8u);
  SplineTrack v;
  const u8* bytes = reinterpret_cast<const u8*>(tr.record.data());
  EXPECT_FALSE(math_spline_track_view(&v, bytes, tr.record.size() * 4 - 1));  // too short
  EXPECT_FALSE(math_spline_track_view(&v, bytes + 2, 100));                   // misaligned
  std::vector<f32> bad = tr.record;
  reinterpret_cast<u8*>(bad.data())[1] = 5;  // no such kind
  EXPECT_FALSE(math_spline_track_view(&v, bad.data(), bad.size() * 4));
  reinterpret_cast<u8*>(bad.data())[1] = 4;  // degree 7 needs more than 7 points
  reinterpret_cast<u8*>(bad.data())[2] = 7;
  EXPECT_FALSE(math_spline_track_view(&v, bad.data(), bad.size() * 4));
}

TEST(Curves, CurveEvalMatchesBasisDefinition) {
  for (u32 kind = 1; kind <= 4; ++kind) {
    SCOPED_TRACE(kind);
    const TestTrack tr = make_track(kind, 12);
    const SplineTrack& v = tr.view;
    mtest::Inputs in(kind);
    for (u32 s = 0; s < v.segments; ++s) {
      const f32 t0 = v.knots[s + v.degree], t1 = v.knots[s + v.degree + 1];
      for (int i = 0; i < 8; ++i) {
        const f32 t = in.uniform(t0 + 0.01f * (t1 - t0), t1 - 0.01f * (t1 - t0));
        for (f32 sigma : {1.0f, 5.0f}) {
          Vec4 d;
          const Vec4 pt = math_curve_eval(t, sigma, v.knots, s, v.kind, v.points, v.dims, &d);
          EXPECT_TRUE(mtest::vec3_near(pt, tr.point(s, t), 2e-5f));
          // The derivative is taken with respect to σ·t.
          const f64 h = 1e-3 * (t1 - t0);
          const Vec4 a = tr.point(s, t - h), b = tr.point(s, t + h);
          const Vec4 fd = {static_cast<f32>((b.x - a.x) / (2 * h * sigma)),
                           static_cast<f32>((b.y - a.y) / (2 * h * sigma)),
                           static_cast<f32>((b.z - a.z) / (2 * h * sigma)), 0};
          const f32 tol = 2e-3f * (1.0f + std::fabs(fd.x) + std::fabs(fd.y) + std::fabs(fd.z));
          EXPECT_TRUE(mtest::vec3_near(d, fd, tol));
        }
      }
    }
  }
}

TEST(Curves, ArcLengthAndParameterSolve) {
  for (u32 kind = 1; kind <= 4; ++kind) {
    SCOPED_TRACE(kind);
    const TestTrack tr = make_track(kind, 10);
    const SplineTrack& v = tr.view;
    for (u32 s = 0; s < v.segments; ++s) {
      const f32 t0 = v.knots[s + v.degree], t1 = v.knots[s + v.degree + 1];
      const f32 tm = t0 + 0.37f * (t1 - t0);
      const f64 want = tr.length(s, t0, tm);
      EXPECT_NEAR(math_spline_arc_length(v, s, t0, tm), want, 1e-4 * (1 + want));
      const f32 seg_len = v.lengths[s + 1] - v.lengths[s];
      EXPECT_EQ(math_spline_param_at_length(v, s, 0.0f, seg_len), t0);  // exactly the first knot
      EXPECT_EQ(math_spline_param_at_length(v, s, seg_len, seg_len), t1);
      for (f32 frac : {0.1f, 0.5f, 0.93f}) {
        const f32 t = math_spline_param_at_length(v, s, frac * seg_len, seg_len);
        EXPECT_GE(t, t0);
        EXPECT_LE(t, t1);
        EXPECT_NEAR(math_spline_arc_length(v, s, t0, t), frac * seg_len, 2e-5f * (1 + seg_len));
      }
    }
  }
}

TEST(Curves, SplineEvalWalksByLength) {
  const TestTrack tr = make_track(2, 9);
  const SplineTrack& v = tr.view;
  const f32 total = v.lengths[v.segments];
  EXPECT_EQ(math_spline_eval(v, 0.0f), v.knots[v.degree]);
  EXPECT_EQ(math_spline_eval(v, 1.0f), v.knots[v.degree + v.segments]);
  EXPECT_EQ(math_spline_eval(v, -0.25f), v.knots[v.degree]);  // before the start: the start
  for (f32 x : {0.05f, 0.3f, 0.5f, 0.77f, 0.99f}) {
    SCOPED_TRACE(x);
    const f32 t = math_spline_eval(v, x);
    // Length from the start to t: whole segments, then part of one.
    u32 s = 0;
    while (s + 1 < v.segments && t > v.knots[s + v.degree + 1]) ++s;
    const f32 walked = v.lengths[s] + math_spline_arc_length(v, s, v.knots[s + v.degree], t);
    EXPECT_NEAR(walked, x * total, 1e-4f * total);
  }
}

TEST(Curves, GridLookup) {
  const f32 bounds[5] = {0, 1, 3, 6, 10};  // four segments
  const u16 table[5] = {0, 1, 2, 2, 3};     // cells of width 2
  struct Case {
    f32 x;
    u32 seg;
  };
  const Case cases[] = {{-1.0f, 0}, {0.5f, 0}, {1.0f, 0}, {1.01f, 1}, {5.0f, 2},
                        {6.0f, 2},  {6.5f, 3}, {9.9f, 3}, {100.0f, 3}, {NAN, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(math_grid_lookup(bounds, bounds + 5, c.x, table, 5, 0.5f), c.seg) << c.x;
  }
  // Without a grid the search starts at the first segment.
  EXPECT_EQ(math_grid_lookup(bounds, bounds + 5, 7.0f, nullptr, 0, 0.5f), 3u);
}

// ---- Colour ramp ---------------------------------------------------------------------------------

TEST(Curves, RampSample) {
  const ColourRampKey keys[3] = {{0.0f, {0, 0, 0, 0}}, {0.5f, {255, 255, 255, 255}}, {1.0f, {0, 0, 0, 0}}};
  const ColourRamp ramp = {keys, 3};
  u32 w;
  math_ramp_sample(&w, ramp, 0.6f, 0.0f, 1);
  EXPECT_EQ(w, 0xCCCCCCCCu);  // 204: 20% of the way from white to black
  // Before the first key, across keys, past the last key.
  u32 out[6];
  math_ramp_sample(out, ramp, -0.5f, 0.25f, 6);  // −0.5, −0.25, 0, 0.25, 0.5, 0.75
  const u32 want[6] = {0, 0, 0, 0x80808080u, 0xFFFFFFFFu, 0x80808080u};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], want[i]) << i;
  math_ramp_sample(out, ramp, 2.0f, 1.0f, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], 0u);
  // Channels are packed in key order, R in the low byte.
  const ColourRampKey one[1] = {{0.0f, {1, 2, 3, 4}}};
  math_ramp_sample(&w, ColourRamp{one, 1}, 5.0f, 0.0f, 1);
  EXPECT_EQ(w, 0x04030201u);
  math_ramp_sample(out, ColourRamp{nullptr, 0}, 0.0f, 1.0f, 2);
  EXPECT_EQ(out[0], 0u);
}

// ---- Smoothing and springs --------------------------------------------------------------------

TEST(Curves, SmoothStep) {
  EXPECT_TRUE(vec_near(math_smooth_step4({0.25f, 0.5f, 0.75f, 1.0f}), {0.125f, 0.5f, 0.875f, 1.0f}, 1e-7f));
  EXPECT_TRUE(vec_near(math_smooth_step4({0.0f, 0.1f, 0.9f, 0.6f}), {0.0f, 0.02f, 0.98f, 0.68f}, 1e-6f));
}

TEST(Curves, CriticallyDampedSpring) {
  // The exact solution: x(t) = target + (d + (v + ω·d)·t)·e^(−ωt).
  const f32 x0 = 3.0f, v0 = -1.0f, target = 1.0f, omega = 4.0f, dt = 0.3f;
  f32 x, v;
  math_spring_step(&x, &v, x0, v0, target, omega, dt);
  const f64 d = x0 - target, k = v0 + omega * d, e = std::exp(-omega * dt);
  EXPECT_NEAR(x, target + (d + k * dt) * e, 1e-6);
  EXPECT_NEAR(v, (k - omega * (d + k * dt)) * e, 1e-5);
  // Two half steps make one whole step.
  f32 xh, vh, x2, v2;
  math_spring_step(&xh, &vh, x0, v0, target, omega, dt / 2);
  math_spring_step(&x2, &v2, xh, vh, target, omega, dt / 2);
  EXPECT_NEAR(x2, x, 1e-5f);
  EXPECT_NEAR(v2, v, 1e-5f);
  // The four-lane form with the target at zero.
  Vec4 x4, v4;
  math_spring_step4(&x4, &v4, math_vec4_splat(x0 - target), math_vec4_splat(v0), math_vec4_splat(omega),
                    math_vec4_splat(dt));
  EXPECT_NEAR(x4.x + target, x, 1e-5f);
  EXPECT_NEAR(v4.w, v, 1e-5f);
}

// 2x2 matrix product of two transition matrices (r0 r1; r2 r3).
Vec4 compose(Vec4 a, Vec4 b) {
  return {a.x * b.x + a.y * b.z, a.x * b.y + a.y * b.w, a.z * b.x + a.w * b.z, a.z * b.y + a.w * b.w};
}

TEST(Curves, DampedOscillation) {
  const f32 w = 3.0f, c = 0.8f;
  EXPECT_TRUE(vec_near(math_damped_oscillation4(w, c, 0.0f), {1, 0, 0, 1}, 1e-6f));
  // Transitions compose: M(t1 + t2) = M(t2)·M(t1).
  const Vec4 m1 = math_damped_oscillation4(w, c, 0.4f), m2 = math_damped_oscillation4(w, c, 0.7f);
  EXPECT_TRUE(vec_near(compose(m2, m1), math_damped_oscillation4(w, c, 1.1f), 1e-5f));
  // Position from (x, v) = (1, 0): e^(at)(cos wt − (a/w) sin wt).
  const f64 a = -c / 2.0, t = 1.1;
  EXPECT_NEAR(math_damped_oscillation4(w, c, 1.1f).x, std::exp(a * t) * (std::cos(w * t) - a / w * std::sin(w * t)), 1e-5);
}

TEST(Curves, SpringCoefficients60Hz) {
  math_spring_coeffs_60hz();
  // Position from position and velocity, velocity from position and velocity.
  EXPECT_FLOAT_EQ(g_spring_coeffs_60hz.x, 0.85907674f);
  EXPECT_FLOAT_EQ(g_spring_coeffs_60hz.y, 0.0082631465f);
  EXPECT_FLOAT_EQ(g_spring_coeffs_60hz.z, -13.221034f);
  EXPECT_FLOAT_EQ(g_spring_coeffs_60hz.w, 0.15307316f);
}

TEST(Curves, CubicFitThirds) {
  f32 a, b, c;
  math_cubic_fit_thirds(&a, &b, &c, 1.0f / 27.0f, 8.0f / 27.0f, 1.0f);
  EXPECT_NEAR(a, 1.0f, 1e-6f);
  EXPECT_NEAR(b, 0.0f, 1e-6f);
  EXPECT_NEAR(c, 0.0f, 1e-6f);
  math_cubic_fit_thirds(&a, &b, &c, 0.4f, -1.5f, 2.0f);
  const auto f = [&](f32 t) { return ((a * t + b) * t + c) * t; };
  EXPECT_NEAR(f(1.0f / 3.0f), 0.4f, 1e-5f);
  EXPECT_NEAR(f(2.0f / 3.0f), -1.5f, 1e-5f);
  EXPECT_NEAR(f(1.0f), 2.0f, 1e-5f);
}

TEST(Curves, PlaybackInit) {
  const AnimClipHead clip = {25.0f, 50};
  int cb_a = 0, cb_b = 0;
  const void* callbacks[2] = {&cb_a, &cb_b};
  AnimLayer layer;
  std::memset(&layer, 0xAB, sizeof layer);
  math_playback_init(&layer, callbacks, &clip);
  EXPECT_EQ(layer.callbacks[0], &cb_a);
  EXPECT_EQ(layer.callbacks[1], &cb_b);
  EXPECT_EQ(layer.clip, &clip);
  EXPECT_EQ(layer.flags, 0);
  EXPECT_EQ(layer.time_scale, 1.0f);
  EXPECT_EQ(layer.length, 2.0f);
  EXPECT_EQ(layer.weight, 1.0f);
  EXPECT_EQ(layer.time_offset, 0.0f);
  EXPECT_EQ(layer.link, nullptr);
  EXPECT_EQ(layer.slot_scale, 1.0f);
  EXPECT_EQ(layer.slot_offset, 0.0f);
  for (u32 word : layer.state) EXPECT_EQ(word, 0u);
  math_playback_init(&layer, callbacks, nullptr);
  EXPECT_EQ(layer.length, 0.0f);
}

}  // namespace
