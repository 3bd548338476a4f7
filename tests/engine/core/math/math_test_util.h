/*
 * Supplies the math tests with repeatable inputs, tolerance checks and reference matrices. An
 * Inputs object carries the only state, so a test's values depend on its seed and on the order of
 * its draws. The comparisons build on one lane-by-lane check whose failure text grows as it passes
 * up through the matrix forms. The reference rotations and product use plain scalar formulas,
 * giving expected values to compare with.
 */
#pragma once
// Helpers shared by the math tests: comparisons with tolerances and a small
// deterministic source of test inputs.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/math/vec.h"

namespace mtest {

// A deterministic generator for test inputs (not the engine's).
class Inputs {
 public:
  // The multiplier is odd, so different seeds give different starting states; seed 0 starts at 1.
  explicit Inputs(u64 seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  u32 next_u32() {
    // The state wraps modulo 2^64. The upper half is returned because the low bits of such a
    // generator repeat with short periods.
    s_ = s_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<u32>(s_ >> 32);
  }
  // Uniform in [lo, hi).
  f32 uniform(f32 lo, f32 hi) {
    return lo + (hi - lo) * static_cast<f32>(static_cast<f64>(next_u32()) / 4294967296.0);
  }
  // Braced initializers run left to right, so x, y and z take three successive draws.
  Vec4 vec3(f32 lo, f32 hi) { return {uniform(lo, hi), uniform(lo, hi), uniform(lo, hi), 0.0f}; }

 private:
  u64 s_;
};

inline f32 lane(const Vec4& v, int i) { return (&v.x)[i]; }

inline ::testing::AssertionResult vec_near(const Vec4& a, const Vec4& b, f32 tol, int lanes = 4) {
  for (int i = 0; i < lanes; ++i) {
    // Written as a negated <= so that a NaN difference fails; a plain > would let it pass.
    if (!(std::fabs(lane(a, i) - lane(b, i)) <= tol)) {
      return ::testing::AssertionFailure()
             << "lane " << i << ": (" << a.x << ", " << a.y << ", " << a.z << ", " << a.w
             << ") vs (" << b.x << ", " << b.y << ", " << b.z << ", " << b.w << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult vec3_near(const Vec4& a, const Vec4& b, f32 tol) {
  return vec_near(a, b, tol, 3);
}

// Rotation parts (and, with_translation, the translations) within tol.
inline ::testing::AssertionResult mat_near(const Mat34& a, const Mat34& b, f32 tol,
                                           bool with_translation = true) {
  for (int i = 0; i < 3; ++i) {
    // Lane 3 of each row holds the translation, so three lanes compare the rotation alone.
    auto r = vec_near(a.r[i], b.r[i], tol, with_translation ? 4 : 3);
    if (!r) return r << " (row " << i << ")";
  }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult mat_near(const Mat44& a, const Mat44& b, f32 tol) {
  for (int i = 0; i < 4; ++i) {
    auto r = vec_near(a.r[i], b.r[i], tol);
    if (!r) return r << " (row " << i << ")";
  }
  return ::testing::AssertionSuccess();
}

inline bool same_bits(const Mat34& a, const Mat34& b) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 4; ++j) {
      if (lane(a.r[i], j) != lane(b.r[i], j)) return false;
    }
  }
  return true;
}

// Reference rotations by plain formulas.
inline Mat34 rot_x(f32 t) {
  const f32 s = std::sin(t), c = std::cos(t);
  return Mat34{{{1, 0, 0, 0}, {0, c, -s, 0}, {0, s, c, 0}}};
}
inline Mat34 rot_y(f32 t) {
  const f32 s = std::sin(t), c = std::cos(t);
  return Mat34{{{c, 0, s, 0}, {0, 1, 0, 0}, {-s, 0, c, 0}}};
}
inline Mat34 rot_z(f32 t) {
  const f32 s = std::sin(t), c = std::cos(t);
  return Mat34{{{c, -s, 0, 0}, {s, c, 0, 0}, {0, 0, 1, 0}}};
}

// Plain triple-loop product of two affine matrices, in double.
inline Mat34 mul_ref(const Mat34& a, const Mat34& b) {
  Mat34 o;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 4; ++j) {
      // The implied bottom row is 0 0 0 1, so only column 3 picks up a's own translation.
      f64 s = j == 3 ? lane(a.r[i], 3) : 0.0;
      for (int k = 0; k < 3; ++k) s += static_cast<f64>(lane(a.r[i], k)) * lane(b.r[k], j);
      (&o.r[i].x)[j] = static_cast<f32>(s);
    }
  }
  return o;
}

// A random rotation (from a random unit quaternion) with a random
// translation.
inline Mat34 random_rigid(Inputs& in) {
  f32 q[4];
  f32 n2 = 0;
  // Redrawing points outside the unit ball keeps directions uniform, and the lower bound avoids
  // scaling up a tiny vector. Four values of 0.5 give n2 = 1 and pass; four of 0.1 give 0.04 and
  // are redrawn.
  do {
    n2 = 0;
    for (f32& v : q) {
      v = in.uniform(-1, 1);
      n2 += v * v;
    }
  } while (n2 < 0.1f || n2 > 1.0f);
  const f32 inv = 1.0f / std::sqrt(n2);
  const f32 x = q[0] * inv, y = q[1] * inv, z = q[2] * inv, w = q[3] * inv;
  // With x = y = z = w = 0.5 the first row's rotation part is 0, 0, 1. The translations are drawn
  // after the quaternion, in row order.
  return Mat34{{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y), in.uniform(-10, 10)},
                {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x), in.uniform(-10, 10)},
                {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y), in.uniform(-10, 10)}}};
}

}  // namespace mtest
