// Rounding, wrapping and elementary functions. The four-lane functions are
// swept against long-double references with their recorded largest error,
// and compared bit for bit with the one-lane scalar reference path.
#include "engine/core/math/elem.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "engine/core/math/elem_lanes.h"
#include "math_test_util.h"

namespace {

using math_lanes::F1;
using mtest::lane;

constexpr f32 kInf = std::numeric_limits<f32>::infinity();
constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN();
// π to long double precision, so that the reference values add no error that would show at float
// precision.
constexpr long double kPiL = 3.141592653589793238462643383279502884L;

Vec4 v4(f32 x) { return math_vec4_splat(x); }

// ---- Scalar rounding ---------------------------------------------------------------------------

TEST(ElemScalar, RoundingCases) {
  // One input with the whole number expected from each of the four rounding modes.
  struct Case {
    f32 x;
    i32 floor_i, ceil_i, round_i, trunc_i;
  };
  // Halves tell the modes apart. Rounding sends them to the even neighbour: 2.5 gives 2, 3.5 gives
  // 4 and −2.5 gives −2. Truncation goes toward zero, so −3.5 gives −3 while its floor is −4.
  const Case cases[] = {
      {-2.5f, -3, -2, -2, -2}, {2.5f, 2, 3, 2, 2},    {-0.25f, -1, 0, 0, 0},
      {2.25f, 2, 3, 2, 2},     {3.5f, 3, 4, 4, 3},    {-3.5f, -4, -3, -4, -3},
      {0.0f, 0, 0, 0, 0},      {-1.0f, -1, -1, -1, -1}, {7.75f, 7, 8, 8, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(math_floor_to_int(c.x), c.floor_i);
    EXPECT_EQ(math_ceil_to_int(c.x), c.ceil_i);
    EXPECT_EQ(math_round_to_int(c.x), c.round_i);
    EXPECT_EQ(math_ftoi(c.x), c.trunc_i);
    // The float forms must agree with the integer forms on the same input.
    EXPECT_EQ(math_floorf(c.x), static_cast<f32>(c.floor_i));
    EXPECT_EQ(math_rintf(c.x), static_cast<f32>(c.round_i));
    EXPECT_EQ(math_truncf(c.x), static_cast<f32>(c.trunc_i));
  }
}

TEST(ElemScalar, FloorAndCeilExactBelowTwoPow30) {
  mtest::Inputs in(1);
  for (int i = 0; i < 200000; ++i) {
    // Magnitudes spread over every binade up to 2^30.
    const f32 mag = std::ldexp(in.uniform(1.0f, 2.0f), static_cast<int>(in.next_u32() % 60) - 30);
    // The exponent runs from −30 to 29, so the magnitudes stay within the range of i32 and the
    // casts of the references below are well defined.
    const f32 x = (in.next_u32() & 1) ? -mag : mag;
    ASSERT_EQ(math_floor_to_int(x), static_cast<i32>(std::floor(x))) << x;
    ASSERT_EQ(math_ceil_to_int(x), static_cast<i32>(std::ceil(x))) << x;
    ASSERT_EQ(math_floorf(x), std::floor(x)) << x;
  }
  // A float this large has no fraction bits, and 3e9 does not fit in i32, so the result cannot
  // come from a plain trip through an integer.
  EXPECT_EQ(math_floorf(3e9f), 3e9f);  // integral already
  EXPECT_EQ(math_floorf(-1e20f), -1e20f);
}

TEST(ElemScalar, SmallOperations) {
  EXPECT_EQ(math_absf(-2.0f), 2.0f);
  EXPECT_EQ(math_signf(-0.5f), -1.0f);
  // The sign is never 0 in these cases: zero and NaN both count as positive.
  EXPECT_EQ(math_signf(0.0f), 1.0f);
  EXPECT_EQ(math_signf(kNaN), 1.0f);
  EXPECT_TRUE(math_same_sign(0.0f, 3.0f));
  EXPECT_FALSE(math_same_sign(-1.0f, 3.0f));
  EXPECT_EQ(math_clampf(5.0f, 3.0f, 1.0f), 3.0f);  // lower bound wins when the bounds cross
  EXPECT_EQ(math_clampf(0.5f, 0.0f, 1.0f), 0.5f);
  EXPECT_EQ(math_clampf(-2.0f, 0.0f, 1.0f), 0.0f);
  EXPECT_EQ(math_fractf(2.75f), 0.75f);
  // The fraction is taken from the floor, not from truncation: −0.25 − (−1) = 0.75.
  EXPECT_EQ(math_fractf(-0.25f), 0.75f);
  // A tiny negative value would round up to 1: it stays below.
  EXPECT_LT(math_fractf(-1e-9f), 1.0f);
  // The remainder takes the sign of the first argument: −7 = −2 · 3 − 1.
  EXPECT_EQ(math_fmodf(-7.0f, 3.0f), -1.0f);
  EXPECT_FLOAT_EQ(math_powf(2.0f, 0.5f), std::sqrt(2.0f));
  EXPECT_FLOAT_EQ(math_tanf(0.5f), std::tan(0.5f));
}

TEST(ElemScalar, WrapAngle) {
  // One turn is taken off: 7 − 6.283185 = 0.716815.
  EXPECT_NEAR(math_wrap_angle(7.0f), 0.716815f, 1e-6f);
  EXPECT_NEAR(math_wrap_angle(-7.0f), -0.716815f, 1e-6f);
  EXPECT_NEAR(math_wrap_angle_once(7.0f), 0.716815f, 1e-6f);
  EXPECT_NEAR(math_wrap_angle_once(14.0f), 7.716815f, 1e-5f);  // one step only
  // One turn is added: −4 + 6.283185 = 2.283185.
  EXPECT_NEAR(math_wrap_angle_once(-4.0f), 2.283185f, 1e-6f);
  EXPECT_EQ(math_wrap_angle_once(1.0f), 1.0f);
  mtest::Inputs in(2);
  for (int i = 0; i < 10000; ++i) {
    const f32 x = in.uniform(-100.0f, 100.0f);
    const f32 w = math_wrap_angle(x);
    // The limit is a little above π, which leaves room for rounding at the ends of the range.
    ASSERT_LE(std::fabs(w), 3.1416f) << x;
    // std::remainder subtracts the nearest whole multiple of 2π in double, which gives the
    // reference angle.
    ASSERT_NEAR(std::remainder(static_cast<f64>(x), 2 * M_PI), w, 1e-5) << x;
  }
}

TEST(ElemScalar, FullPrecisionFunctions) {
  EXPECT_FLOAT_EQ(math_cosf(1.0f), std::cos(1.0f));
  EXPECT_EQ(math_sqrtf(9.0f), 3.0f);
  EXPECT_FLOAT_EQ(math_expf(1.0f), 2.7182817f);
  EXPECT_FLOAT_EQ(math_logf(2.7182817f), 1.0f);
  f32 s, c;
  for (f32 x : {-3.0f, -1.0f, -0.1f, 0.0f, 0.5f, 2.0f, 3.1f}) {
    // The square root alone cannot give a sign, so the negative inputs check that the sine still
    // follows the sign of x.
    math_sincos_from_cos(x, &s, &c);
    EXPECT_NEAR(s, std::sin(x), 2e-4f) << x;  // through √(1 − c²): coarse near 0 and π
    EXPECT_FLOAT_EQ(c, std::cos(x)) << x;
  }
}

TEST(ElemScalar, Exp2f) {
  EXPECT_EQ(math_exp2f(3.0f), 8.0f);
  EXPECT_EQ(math_exp2f(0.0f), 1.0f);
  // 2^128 is just past the largest finite float, so this is the first whole exponent that gives
  // infinity.
  EXPECT_EQ(math_exp2f(128.0f), kInf);
  EXPECT_EQ(math_exp2f(kInf), kInf);
  EXPECT_EQ(math_exp2f(-kInf), 0.0f);
  EXPECT_EQ(math_exp2f(-200.0f), 0.0f);
  EXPECT_TRUE(std::isnan(math_exp2f(kNaN)));
  EXPECT_TRUE(std::isfinite(math_exp2f(127.9f)));
  // The smallest normal float is 2^-126, so 2^-126.5 can be held only as a subnormal.
  EXPECT_GT(math_exp2f(-126.5f), 0.0f);  // a subnormal result, not flushed
  f64 worst = 0;
  for (int i = 0; i <= 20000; ++i) {
    // Steps of 0.012 from −120 to 120 keep the results normal, where a relative error is
    // meaningful.
    const f32 x = -120.0f + 240.0f * static_cast<f32>(i) / 20000.0f;
    const long double e = exp2l(x);
    worst = std::fmax(worst, static_cast<f64>(std::fabs((math_exp2f(x) - e) / e)));
  }
  EXPECT_LE(worst, 4e-7);
}

// ---- Four-lane functions: sweeps --------------------------------------------------------------

// Absolute, relative, or absolute up to 1 and relative beyond (for results
// that range from zero to large magnitudes).
enum class Err { kAbs, kRel, kMixed };

// One row of the accuracy table: the four-lane function, its one-lane twin, the exact reference,
// and the inputs and error measure to use. AccuracySweeps walks the rows, so a new function needs
// just a new row.
struct Sweep {
  const char* name;
  Vec4 (*four)(Vec4);
  F1 (*scalar)(F1);
  long double (*exact)(long double);
  // For a log-spaced row these are magnitudes and must be above 0, because sweep_inputs takes
  // their logarithms.
  f32 lo, hi;
  bool log_spaced;  // magnitudes log-uniform in [lo, hi], both signs unless lo > 0 is required
  // Read only when log_spaced is set. Functions such as the reciprocal square root need it, since
  // negative inputs have no real result.
  bool positive;    // log-spaced inputs keep their sign positive
  Err err;
  f64 bound;  // the largest error measured, rounded up
};

// sincos_l returns two results through pointers, while the table needs one input and one result.
// This adapter and the next each pass on one of the two.
F1 ref_sin(F1 x) {
  F1 s, c;
  math_lanes::sincos_l(x, &s, &c);
  return s;
}
F1 ref_cos(F1 x) {
  F1 s, c;
  math_lanes::sincos_l(x, &s, &c);
  return c;
}

long double ex_floor(long double x) { return floorl(x); }
long double ex_trunc(long double x) { return truncl(x); }
long double ex_rsqrt(long double x) { return 1.0L / sqrtl(x); }
long double ex_wrap(long double x) {
  // The wrap uses 2π rounded to float; the reference uses the same period.
  const long double p = 6.28318548L;
  // Gives the range from −p/2 up to but not including p/2. For x = 7, 7/p + 0.5 is about 1.61, the
  // floor is 1 and the result is about 0.7168.
  return x - floorl(x / p + 0.5L) * p;
}
long double ex_sin(long double x) { return sinl(x); }
long double ex_cos(long double x) { return cosl(x); }
long double ex_tan(long double x) { return tanl(x); }
long double ex_asin(long double x) { return asinl(x); }
long double ex_acos(long double x) { return acosl(x); }
// acosl gives NaN outside [−1, 1], so the reference must do the clamping itself: 0 above and π
// below.
long double ex_acos_clamped(long double x) { return x >= 1 ? 0 : x <= -1 ? kPiL : acosl(x); }
long double ex_atan(long double x) { return atanl(x); }
long double ex_exp(long double x) { return expl(x); }
long double ex_exp2(long double x) { return exp2l(x); }
// The sweeps feed negative inputs too, and the function under test takes the logarithm of the
// magnitude, so the reference does the same.
long double ex_log2(long double x) { return log2l(fabsl(x)); }
long double ex_log(long double x) { return logl(fabsl(x)); }

Vec4 sin4(Vec4 x) { return math_sin4(x); }
Vec4 cos4f(Vec4 x) { return math_cos4_full(x); }

// A bound of 0.0 demands the exact result. The ±3e7 rows reach past 2^23, where floats are whole
// numbers already, so the small rows cover inputs with fractions. The logarithms get rows near 1
// with absolute error, because the result passes through 0 there.
const Sweep kSweeps[] = {
    {"floor4", math_floor4, math_lanes::floor_l<F1>, ex_floor, -3e7f, 3e7f, false, false, Err::kAbs, 0.0},
    {"floor4 small", math_floor4, math_lanes::floor_l<F1>, ex_floor, -20.0f, 20.0f, false, false, Err::kAbs, 0.0},
    {"trunc4", math_trunc4, math_lanes::trunc_l<F1>, ex_trunc, -3e7f, 3e7f, false, false, Err::kAbs, 0.0},
    {"trunc4 small", math_trunc4, math_lanes::trunc_l<F1>, ex_trunc, -20.0f, 20.0f, false, false, Err::kAbs, 0.0},
    {"rsqrt4", math_rsqrt4, math_lanes::rsqrt_l<F1>, ex_rsqrt, 1e-30f, 1e30f, true, true, Err::kRel, 1.2e-7},
    {"wrap_angle4", math_wrap_angle4, math_lanes::wrap_angle_l<F1>, ex_wrap, -100.0f, 100.0f, false, false, Err::kAbs, 4e-6},
    {"sin4 [-pi,pi]", sin4, ref_sin, ex_sin, -3.1415926f, 3.1415926f, false, false, Err::kAbs, 9e-8},
    {"sin4 [-8192,8192]", sin4, ref_sin, ex_sin, -8192.0f, 8192.0f, false, false, Err::kAbs, 9e-8},
    {"cos4_full [-pi,pi]", cos4f, ref_cos, ex_cos, -3.1415926f, 3.1415926f, false, false, Err::kAbs, 9e-8},
    {"cos4_full [-8192,8192]", cos4f, ref_cos, ex_cos, -8192.0f, 8192.0f, false, false, Err::kAbs, 9e-8},
    {"sin4_pi", math_sin4_pi, math_lanes::sin_pi_l<F1>, ex_sin, -3.1415926f, 3.1415926f, false, false, Err::kAbs, 1.5e-7},
    {"cos4", math_cos4, math_lanes::cos_pi_l<F1>, ex_cos, -3.1415926f, 3.1415926f, false, false, Err::kAbs, 1.5e-7},
    {"tan4_fast", math_tan4_fast, math_lanes::tan_l<F1>, ex_tan, -1.4f, 1.4f, false, false, Err::kRel, 4.5e-7},
    {"arcsin4", math_arcsin4, math_lanes::asin_l<F1>, ex_asin, -1.0f, 1.0f, false, false, Err::kAbs, 2.5e-7},
    {"acos4", math_acos4, math_lanes::acos_l<F1>, ex_acos, -1.0f, 1.0f, false, false, Err::kAbs, 5e-7},
    {"acos4_clamped", math_acos4_clamped, math_lanes::acos_clamped_l<F1>, ex_acos_clamped, -2.0f, 2.0f, false, false, Err::kAbs, 5e-7},
    {"arctan4", math_arctan4, math_lanes::atan_l<F1>, ex_atan, -4.0f, 4.0f, false, false, Err::kAbs, 2e-7},
    {"arctan4 wide", math_arctan4, math_lanes::atan_l<F1>, ex_atan, 1e-6f, 1e30f, true, false, Err::kAbs, 2e-7},
    {"exp4", math_exp4, math_lanes::exp_l<F1>, ex_exp, -87.3f, 88.37f, false, false, Err::kRel, 1e-7},
    {"exp2_4", math_exp2_4, math_lanes::exp2_l<F1>, ex_exp2, -126.0f, 127.99f, false, false, Err::kRel, 2.5e-7},
    {"log2_4", math_log2_4, math_lanes::log2_l<F1>, ex_log2, 1e-45f, 3e38f, true, false, Err::kMixed, 9e-8},
    {"log4", math_log4, math_lanes::log_l<F1>, ex_log, 1e-45f, 3e38f, true, false, Err::kMixed, 1.5e-7},
    {"log2_4 near 1", math_log2_4, math_lanes::log2_l<F1>, ex_log2, 0.5f, 2.0f, false, false, Err::kAbs, 1e-7},
    {"log4 near 1", math_log4, math_lanes::log_l<F1>, ex_log, 0.5f, 2.0f, false, false, Err::kAbs, 6e-8},
};

// Must stay a multiple of 4: the sweeps read their inputs four at a time, up to index i + 3.
constexpr int kSamples = 1 << 16;

// Builds the inputs of one row. The same seed gives the same list, so a reported x can be found
// again.
std::vector<f32> sweep_inputs(const Sweep& s, u64 seed) {
  std::vector<f32> xs;
  xs.reserve(kSamples);
  mtest::Inputs in(seed);
  for (int i = 0; i < kSamples; ++i) {
    if (s.log_spaced) {
      // Uniform in the logarithm, so small and large magnitudes get equal shares of the samples. A
      // uniform draw up to 1e30 would almost never give a value below 1.
      const f32 l = in.uniform(std::log(s.lo), std::log(s.hi));
      const f32 mag = std::exp(l);
      // Odd positions turn negative unless the row asks for positive inputs.
      xs.push_back((i & 1) && !s.positive ? -mag : mag);
    } else if (i < kSamples / 2) {
      // The first half is an even grid from lo to hi, so the ends of the range are covered; the
      // second half is random and falls between the grid points.
      xs.push_back(s.lo + (s.hi - s.lo) * static_cast<f32>(i) / static_cast<f32>(kSamples / 2 - 1));
    } else {
      xs.push_back(in.uniform(s.lo, s.hi));
    }
  }
  return xs;
}

// Comparing bits tells +0 from −0, which == would not. Two NaNs count as equal whatever their
// payload, which == would deny.
bool same_result(f32 a, f32 b) {
  return std::bit_cast<u32>(a) == std::bit_cast<u32>(b) || (std::isnan(a) && std::isnan(b));
}

f64 error_of(f32 got, long double want, Err err) {
  // Infinities are settled first, because inf − inf would be NaN. A matching infinity is no error
  // and any other pairing is an infinite one.
  if (std::isinf(want) || std::isinf(got)) return got == want ? 0.0 : INFINITY;
  const long double d = fabsl(static_cast<long double>(got) - want);
  // A reference of exactly 0 falls through to the absolute error, which avoids a division by zero.
  if (err == Err::kRel && want != 0) return static_cast<f64>(d / fabsl(want));
  // With want = 100 and an error of 0.001 this gives 1e-5, while with want = 0.5 the same error
  // counts as 0.001.
  if (err == Err::kMixed && fabsl(want) > 1) return static_cast<f64>(d / fabsl(want));
  return static_cast<f64>(d);
}

TEST(ElemFour, AccuracySweeps) {
  // Each row gets its own seed in table order, so inserting a row changes the inputs of the rows
  // after it.
  u64 seed = 10;
  for (const Sweep& s : kSweeps) {
    SCOPED_TRACE(s.name);
    const std::vector<f32> xs = sweep_inputs(s, seed++);
    f64 worst = 0;
    f32 worst_x = 0;
    int mismatches = 0;
    for (size_t i = 0; i < xs.size(); i += 4) {
      const Vec4 x = {xs[i], xs[i + 1], xs[i + 2], xs[i + 3]};
      const Vec4 r = s.four(x);
      for (int k = 0; k < 4; ++k) {
        const f32 xi = lane(x, k), ri = lane(r, k);
        // The one-lane path must give the same bits, not just a close value, so a change to one
        // path has to be made in the other.
        if (!same_result(ri, s.scalar(F1{xi}).v)) ++mismatches;
        const f64 e = error_of(ri, s.exact(xi), s.err);
        if (!(e <= worst)) {
          worst = e;
          worst_x = xi;
        }
      }
    }
    // Printed on passing runs too, so the measured error can be compared with the recorded bound
    // after a change.
    std::printf("[ sweep    ] %-24s max error %.3g at x = %.9g (bound %.3g)\n", s.name, worst,
                static_cast<f64>(worst_x), s.bound);
    EXPECT_EQ(mismatches, 0) << "four lanes differ from the scalar reference";
    EXPECT_LE(worst, s.bound) << "at x = " << worst_x;
  }
}

// The tangent over many periods, measured as the error of the angle it
// stands for: |r − tan x| / (1 + tan² x), which stays meaningful near the
// poles where the value itself is unbounded.
TEST(ElemFour, TanWideRange) {
  mtest::Inputs in(40);
  f64 worst = 0;
  int mismatches = 0;
  for (int i = 0; i < kSamples; i += 4) {
    const Vec4 x = {in.uniform(-64, 64), in.uniform(-64, 64), in.uniform(-64, 64), in.uniform(-64, 64)};
    const Vec4 r = math_tan4_fast(x);
    for (int k = 0; k < 4; ++k) {
      const long double t = tanl(lane(x, k));
      // The slope of the tangent is 1 + tan² x, so dividing by it turns an error in the value into
      // an error in the angle. At tan x = 1000, a miss of 1 counts as about 1e-6.
      worst = std::fmax(worst, static_cast<f64>(fabsl(lane(r, k) - t) / (1 + t * t)));
      if (!same_result(lane(r, k), math_lanes::tan_l(F1{lane(x, k)}).v)) ++mismatches;
    }
  }
  std::printf("[ sweep    ] %-24s max error %.3g\n", "tan4_fast wide", worst);
  EXPECT_EQ(mismatches, 0);
  EXPECT_LE(worst, 4e-6);
}

TEST(ElemFour, Atan2AndPowSweeps) {
  mtest::Inputs in(41);
  f64 worst_atan2 = 0, worst_pow = 0;
  int mismatches = 0;
  for (int i = 0; i < kSamples; i += 4) {
    Vec4 y, x, a, b;
    for (int k = 0; k < 4; ++k) {
      (&y.x)[k] = in.uniform(-10, 10);
      (&x.x)[k] = in.uniform(-10, 10);
      (&a.x)[k] = std::exp(in.uniform(-4.6f, 4.6f));  // 0.01 .. 100
      (&b.x)[k] = in.uniform(-8, 8);
    }
    // The first argument is y, as in the standard atan2.
    const Vec4 r = math_atan2_4(y, x);
    const Vec4 p = math_pow4(a, b);
    for (int k = 0; k < 4; ++k) {
      worst_atan2 = std::fmax(
          worst_atan2, error_of(lane(r, k), atan2l(lane(y, k), lane(x, k)), Err::kAbs));
      // Powers here run from about 1e-16 to 1e16, so an absolute error would say nothing about the
      // small ones.
      worst_pow = std::fmax(worst_pow, error_of(lane(p, k), powl(lane(a, k), lane(b, k)), Err::kRel));
      if (!same_result(lane(r, k), math_lanes::atan2_l(F1{lane(y, k)}, F1{lane(x, k)}).v)) ++mismatches;
      if (!same_result(lane(p, k), math_lanes::pow_l(F1{lane(a, k)}, F1{lane(b, k)}).v)) ++mismatches;
    }
  }
  std::printf("[ sweep    ] %-24s max error %.3g\n", "atan2_4", worst_atan2);
  std::printf("[ sweep    ] %-24s max error %.3g\n", "pow4", worst_pow);
  EXPECT_EQ(mismatches, 0);
  EXPECT_LE(worst_atan2, 3.5e-7);
  EXPECT_LE(worst_pow, 3.5e-6);
}

// ---- Four-lane functions: edge cases ------------------------------------------------------------

TEST(ElemFour, FloorAndTruncEdges) {
  const Vec4 t = math_trunc4({-0.3f, 2.7f, -2.7f, 1e10f});
  EXPECT_EQ(t.x, 0.0f);
  EXPECT_TRUE(std::signbit(t.x));  // −0.3 gives −0
  EXPECT_EQ(t.y, 2.0f);
  EXPECT_EQ(t.z, -2.0f);
  EXPECT_EQ(t.w, 1e10f);  // beyond 2^23: unchanged
  const Vec4 f = math_floor4({-0.5f, 8388608.5f, -1e20f, kNaN});
  EXPECT_EQ(f.x, -1.0f);
  // Floats are 1 apart from 2^23 on, so the literal 8388608.5 is already stored as 8388608 and
  // must come back unchanged.
  EXPECT_EQ(f.y, 8388608.0f);
  EXPECT_EQ(f.z, -1e20f);
  EXPECT_TRUE(std::isnan(f.w));
}

TEST(ElemFour, WrapAngleRange) {
  mtest::Inputs in(42);
  for (int i = 0; i < 4096; ++i) {
    const Vec4 w = math_wrap_angle4(v4(in.uniform(-50.0f, 50.0f)));
    ASSERT_GE(w.x, -3.14159274f);
    // The range is half-open: −π may occur and +π may not, which the strict comparison checks.
    ASSERT_LT(w.x, 3.14159274f);
  }
}

TEST(ElemFour, InverseTrigEdges) {
  // The first two lanes sit on either side of the cut along the negative x axis: y = +0 gives +π
  // and a tiny negative y gives −π.
  const Vec4 a = math_atan2_4({0.0f, -1e-9f, 0.0f, 1.0f}, {-1.0f, -1.0f, 0.0f, 0.0f});
  EXPECT_FLOAT_EQ(a.x, 3.14159274f);
  EXPECT_NEAR(a.y, -3.14159274f, 1e-6f);
  EXPECT_EQ(a.z, 0.0f);  // (0, 0)
  EXPECT_FLOAT_EQ(a.w, 1.57079637f);
  const Vec4 c = math_acos4_clamped({1.5f, -1.5f, 1.0f, -1.0f});
  EXPECT_EQ(c.x, 0.0f);
  EXPECT_FLOAT_EQ(c.y, 3.14159274f);
  EXPECT_EQ(c.z, 0.0f);
  EXPECT_FLOAT_EQ(c.w, 3.14159274f);
  // Without the clamp, inputs outside [−1, 1] give NaN.
  EXPECT_TRUE(std::isnan(math_acos4(v4(1.5f)).x));
  EXPECT_TRUE(std::isnan(math_arcsin4(v4(-1.5f)).x));
  EXPECT_FLOAT_EQ(math_arctan4(v4(kInf)).x, 1.57079637f);
  EXPECT_FLOAT_EQ(math_arctan4(v4(-kInf)).x, -1.57079637f);
}

TEST(ElemFour, ExponentialEdges) {
  // 2^-127 would be subnormal, and this function gives 0 for it, unlike the scalar math_exp2f,
  // which keeps 2^-126.5.
  const Vec4 e2 = math_exp2_4({-127.0f, 129.0f, 3.0f, -126.0f});
  EXPECT_EQ(e2.x, 0.0f);
  EXPECT_EQ(e2.y, kInf);
  EXPECT_NEAR(e2.z, 8.0f, 8.0f * 1e-6f);
  EXPECT_NEAR(e2.w, 1.17549435e-38f, 1.2e-44f);  // 2^-126 itself, not flushed
  const Vec4 e2b = math_exp2_4({128.0f, 127.5f, kNaN, -kInf});
  EXPECT_EQ(e2b.x, kInf);
  EXPECT_TRUE(std::isfinite(e2b.y));
  EXPECT_TRUE(std::isnan(e2b.z));
  EXPECT_EQ(e2b.w, 0.0f);
  // e^x clamps its argument: large inputs give the finite top value.
  const Vec4 e = math_exp4({1000.0f, -1000.0f, kNaN, 0.0f});
  EXPECT_TRUE(std::isfinite(e.x));
  EXPECT_GT(e.x, 2e38f);
  // The argument is held at 88.3762589, just under 127.5 · ln 2, so the top value is near 2^127.5,
  // about 2.4e38, and still below the largest float.
  EXPECT_EQ(e.x, math_exp4(v4(88.3762589f)).x);
  EXPECT_EQ(e.y, 0.0f);
  EXPECT_TRUE(std::isnan(e.z));
  EXPECT_EQ(e.w, 1.0f);
}

TEST(ElemFour, LogarithmEdges) {
  const Vec4 l = math_log2_4({0.0f, kInf, 8.0f, kNaN});
  EXPECT_EQ(l.x, -kInf);
  EXPECT_EQ(l.y, kInf);
  EXPECT_NEAR(l.z, 3.0f, 1e-6f);
  EXPECT_TRUE(std::isnan(l.w));
  const Vec4 n = math_log4({-0.0f, 1.0f, 1e-45f, 0.5f});
  EXPECT_EQ(n.x, -kInf);
  EXPECT_EQ(n.y, 0.0f);
  // The input is stored as the smallest subnormal, 2^-149, so the result is about −103.28.
  EXPECT_NEAR(n.z, std::log(static_cast<f64>(1e-45f)), 1e-5);  // subnormal input
  EXPECT_NEAR(n.w, -0.693147182f, 1e-7f);
}

TEST(ElemFour, PowCases) {
  const Vec4 p = math_pow4({-2.0f, -2.0f, -2.0f, 2.0f}, {3.0f, 2.0f, 2.5f, -1.0f});
  // A negative base gives a negative result for the odd power 3, but a positive one for 2 and for
  // 2.5.
  EXPECT_NEAR(p.x, -8.0f, 1e-5f);
  EXPECT_NEAR(p.y, 4.0f, 1e-5f);
  EXPECT_NEAR(p.z, 5.656854f, 1e-5f);  // ±|a|^b, never NaN
  EXPECT_NEAR(p.w, 0.5f, 1e-6f);
  // b = 0 gives 1 for every a that is not NaN.
  const Vec4 one = math_pow4({0.0f, kInf, -kInf, -5.0f}, v4(0.0f));
  EXPECT_TRUE(mtest::vec_near(one, v4(1.0f), 0.0f));
  const Vec4 z = math_pow4({0.0f, 0.0f, 1.0f, kNaN}, {2.0f, -1.0f, kInf, 2.0f});
  EXPECT_EQ(z.x, 0.0f);
  EXPECT_EQ(z.y, kInf);
  EXPECT_EQ(z.z, 1.0f);  // 1^∞ stays 1
  EXPECT_TRUE(std::isnan(z.w));
}

TEST(ElemFour, SincosMatchesSeparateCalls) {
  const Vec4 x = {-100.0f, -1.0f, 0.5f, 3000.0f};
  Vec4 s, c;
  math_sincos4(x, &s, &c);
  // A tolerance of 0 asks for equal values, so the joint call may not take a less accurate route
  // than the separate ones.
  EXPECT_TRUE(mtest::vec_near(s, math_sin4(x), 0.0f));
  EXPECT_TRUE(mtest::vec_near(c, math_cos4_full(x), 0.0f));
  EXPECT_TRUE(std::isnan(math_sin4(v4(kInf)).x));
}

// ---- Four-lane sine, cosine and exponential: edges -------------------------------------------

// Every lane of one call against long double, each row's value placed in a
// different lane of each of four calls so that a fault tied to one lane
// shows too.
template <typename Check>
void each_lane(const std::vector<f32>& xs, Vec4 (*fn)(Vec4), Check check) {
  for (size_t i = 0; i < xs.size(); ++i) {
    for (int k = 0; k < 4; ++k) {
      // The other three lanes hold the next value of the list, so a result taken from a wrong lane
      // would usually fail the check.
      Vec4 x = v4(xs[(i + 1) % xs.size()]);
      (&x.x)[k] = xs[i];
      // The check runs four times in a row for each value, in list order. ExpEdges relies on that
      // to find its row.
      check(xs[i], lane(fn(x), k));
    }
  }
}

// Around every edge of the reduction: zero and tiny values (where the
// result is x or 1 itself), the multiples of π/2 (results near 0 and ±1),
// the points halfway between them (where n rounds one way or the other),
// the largest arguments the reduction serves exactly and the bound within
// it. Each x and its neighbours one float step either side.
TEST(ElemFour, SinCosEdges) {
  // The last two values are the neighbouring floats on either side of π/4, where the reduction
  // changes its rounding.
  std::vector<f32> xs = {0.0f, 1e-30f, 1e-7f, 3e-4f, 0.785398185f, 0.785398126f};
  for (int k : {1, 2, 3, 4, 5, 6, 7, 8, 100, 1001, 2047, 5215, 8191}) {
    // The products are formed in long double and rounded once, so m is the float nearest to the
    // true point.
    for (f32 m : {static_cast<f32>(k * (kPiL / 2)), static_cast<f32>((k + 0.5L) * (kPiL / 2))}) {
      xs.push_back(m);
      xs.push_back(std::nextafter(m, 0.0f));
      // All the points lie below 2e4, so stepping toward it always moves up.
      xs.push_back(std::nextafter(m, 2e4f));
    }
  }
  xs.push_back(8192.0f);
  xs.push_back(12867.0f);
  // The count is taken before the loop because the loop itself makes the list longer.
  const size_t positive = xs.size();
  for (size_t i = 0; i < positive; ++i) xs.push_back(-xs[i]);
  // Makes a checker for one reference function. The returned lambda holds its own copy of the
  // pointer, and its bound is the one the sweeps use.
  auto check = [](long double (*exact)(long double)) {
    return [exact](f32 x, f32 got) {
      EXPECT_LE(std::fabs(static_cast<long double>(got) - exact(x)), 9e-8L) << "x = " << x;
    };
  };
  each_lane(xs, sin4, check(ex_sin));
  each_lane(xs, cos4f, check(ex_cos));
  // Tiny values give x itself and 1; both zeros give +0 (the polynomial's
  // last step adds +0 to −0).
  EXPECT_EQ(math_sin4(v4(1e-30f)).x, 1e-30f);
  EXPECT_EQ(math_sin4(v4(-1e-30f)).x, -1e-30f);
  EXPECT_EQ(std::bit_cast<u32>(math_sin4(v4(-0.0f)).x), 0u);
  EXPECT_EQ(math_cos4_full(v4(1e-30f)).x, 1.0f);
  EXPECT_EQ(math_cos4_full(v4(0.0f)).x, 1.0f);
}

// The sine is exactly odd (zero aside) and the cosine exactly even, and
// sincos gives the bits of the separate calls, over a sweep that crosses
// every quadrant boundary many times.
TEST(ElemFour, SinCosSymmetryAndAgreement) {
  mtest::Inputs in(43);
  int odd = 0, even = 0, apart = 0;
  for (int i = 0; i < kSamples; i += 4) {
    Vec4 x;
    // The first half stays below 8 to sample the first quadrants densely, and the second half
    // spreads up to 12868. The lower limit keeps zero out, since both zeros give +0 and would
    // break the test for oddness.
    for (int k = 0; k < 4; ++k) (&x.x)[k] = in.uniform(1e-6f, i < kSamples / 2 ? 8.0f : 12868.0f);
    const Vec4 nx = {-x.x, -x.y, -x.z, -x.w};
    Vec4 s, c;
    math_sincos4(x, &s, &c);
    const Vec4 sn = math_sin4(nx), cn = math_cos4_full(nx);
    for (int k = 0; k < 4; ++k) {
      // Compared by bits: sin(−x) must be sin x with just the sign changed.
      if (!same_result(lane(sn, k), -lane(s, k))) ++odd;
      if (!same_result(lane(cn, k), lane(c, k))) ++even;
    }
    // Counts whole vectors, not lanes.
    if (!mtest::vec_near(s, math_sin4(x), 0.0f) || !mtest::vec_near(c, math_cos4_full(x), 0.0f)) ++apart;
  }
  EXPECT_EQ(odd, 0);
  EXPECT_EQ(even, 0);
  EXPECT_EQ(apart, 0);
}

// Beyond the range the reduction serves exactly the results lose accuracy
// but stay within [−1, 1]; ±∞ and NaN give NaN.
TEST(ElemFour, SinCosBeyondTheReduction) {
  for (f32 x : {2e4f, 1e5f, 1e6f, 6e6f, -6e6f}) {
    Vec4 s, c;
    math_sincos4(v4(x), &s, &c);
    EXPECT_LE(std::fabs(s.x), 1.0f) << x;
    EXPECT_LE(std::fabs(c.x), 1.0f) << x;
  }
  Vec4 s, c;
  math_sincos4({kInf, -kInf, kNaN, 0.0f}, &s, &c);
  // The fourth lane holds a finite 0, so the loop stops before it.
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(std::isnan(lane(s, k))) << k;
    EXPECT_TRUE(std::isnan(lane(c, k))) << k;
  }
}

// The exponential at its edges: exact at 0, within its bound on either side
// of every point where n steps (x = (n + ½)·ln 2), subnormal results within
// one subnormal step, then the clamp: the top value from 88.3762589 up and
// 0 from where 2^n would fall below 2^-126.
TEST(ElemFour, ExpEdges) {
  // How a result is judged: by relative error, within subnormal steps, equal to the top value, or
  // exactly zero.
  enum Want { kRel, kSubnormal, kTop, kZero };
  struct Case {
    f32 x;
    Want want;
  };
  // −87.5 is about −126.24 · ln 2, so n rounds to −126 and the result is a subnormal. −88 is about
  // −126.96 · ln 2, so n would be −127 and the result is 0.
  std::vector<Case> cases = {{0.0f, kRel},         {-0.0f, kRel},        {1e-30f, kRel},
                             {1.0f, kRel},         {-87.3f, kRel},       {88.3762589f, kTop},
                             {88.38f, kTop},       {1000.0f, kTop},      {kInf, kTop},
                             {-87.5f, kSubnormal}, {-88.0f, kZero},      {-88.3762589f, kZero},
                             {-1000.0f, kZero},    {-kInf, kZero}};
  // Steps of 9 from −125 land exactly on 127, so both ends of the range are included.
  for (int n = -125; n <= 127; n += 9) {
    const f32 edge = static_cast<f32>((n + 0.5L) * 0.693147180559945309417L);
    for (f32 x : {edge, std::nextafter(edge, -1e3f), std::nextafter(edge, 1e3f)}) {
      // For n = 127 the edge is about 88.37627, past the clamp. Inputs from the clamp up give the
      // top value rather than e^x, so they are left out here.
      if (x < 88.3762589f) cases.push_back({x, kRel});
    }
  }
  const f32 top = math_exp4(v4(88.3762589f)).x;
  EXPECT_TRUE(std::isfinite(top));
  // Floats of this size are 2^104 apart, about 2.03e31, so the tolerance is a little over one
  // step.
  EXPECT_NEAR(static_cast<f64>(top), static_cast<f64>(expl(88.3762589f)), 2.5e31);
  std::vector<f32> xs;
  for (const Case& c : cases) xs.push_back(c.x);
  size_t row = 0;
  each_lane(xs, math_exp4, [&](f32 x, f32 got) {
    // The row is found by position: each_lane makes four calls for each case, so calls 0 to 3
    // belong to case 0. The list xs must therefore keep the order of cases.
    const Case& c = cases[row++ / 4];
    const long double want = expl(x);
    switch (c.want) {
      case kRel: EXPECT_LE(fabsl(got - want) / want, 1e-7L) << "x = " << x; break;
      case kSubnormal:
        EXPECT_GT(got, 0.0f) << "x = " << x;
        // Subnormals have a fixed spacing, so the error is measured in steps instead of relative
        // to the value.
        EXPECT_LE(fabsl(got - want), 1.5L * std::numeric_limits<f32>::denorm_min()) << "x = " << x;
        break;
      case kTop: EXPECT_EQ(got, top) << "x = " << x; break;
      case kZero: EXPECT_EQ(got, 0.0f) << "x = " << x; break;
    }
  });
  EXPECT_EQ(math_exp4(v4(0.0f)).x, 1.0f);
  EXPECT_TRUE(std::isnan(math_exp4(v4(kNaN)).x));
}

}  // namespace
