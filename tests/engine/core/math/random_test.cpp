// Random number generators: the Tausworthe generator and its seeded
// derivation, the fills, the Gaussian fill, Park–Miller and its samplers,
// and the multiply-with-carry generator.
#include "engine/core/math/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/core/math/elem.h"
#include "math_test_util.h"

namespace {

constexpr f32 kTwoPow31Inv = 4.656612873077392578125e-10f;

TEST(Rand, TauswortheSequenceFromMinimalState) {
  RandState st = {2, 8, 16};
  EXPECT_EQ(rand_next_u32(&st), 2105472u);
  EXPECT_EQ(st.s1, 8192u);
  EXPECT_EQ(st.s2, 128u);
  EXPECT_EQ(st.s3, 2097152u);
  EXPECT_EQ(rand_next_u32(&st), 33565824u);
  // The third step by the generator's own recurrences (s1 = 0x80042,
  // s2 = 0x8000, s3 = 0x48000020).
  EXPECT_EQ(rand_next_u32(&st), 1208516706u);
}

TEST(Rand, SeededDerivation) {
  // The derivation written out as three affine maps of the seed, the form
  // in which game code states it.
  for (u32 w : {0u, 1u, 12345u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(w);
    RandState st;
    rand_state_from_seed(&st, w);
    EXPECT_EQ(st.s1, w * 1664525u + 1285438434u);
    EXPECT_EQ(st.s2, w * 389569705u + 1634122615u);
    EXPECT_EQ(st.s3, w * 2940799637u + 4212005357u);
  }
}

TEST(Rand, FillsAndSeededStreams) {
  RandState a, b;
  rand_state_fixed_start(&a);
  b = a;
  u32 words[16];
  rand_fill_u32(words, &a, 16);
  for (u32 w : words) EXPECT_EQ(w, rand_next_u32(&b));
  EXPECT_EQ(a.s1, b.s1);
  EXPECT_EQ(a.s3, b.s3);

  // A seeded stream's first value is the first step after the derivation.
  u32 s1[64], s2[64], s3[64];
  rand_fill_u32_seeded(s1, 777, 64);
  rand_fill_u32_seeded(s2, 777, 64);
  rand_fill_u32_seeded(s3, 778, 64);
  RandState st;
  rand_state_from_seed(&st, 777);
  EXPECT_EQ(s1[0], rand_next_u32(&st));
  int same_seed = 0, next_seed = 0;
  for (int i = 0; i < 64; ++i) {
    same_seed += s1[i] == s2[i];
    next_seed += s1[i] == s3[i];
  }
  EXPECT_EQ(same_seed, 64);
  EXPECT_EQ(next_seed, 0);

  // The float form scales the same words by 2^-32.
  f32 fl[64];
  rand_fill_seeded(777, fl, 64);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(fl[i], static_cast<f32>(s1[i]) * 2.3283064e-10f);
}

TEST(Rand, SeededFloatsStayBelowOne) {
  // The fourth word of seed 8197467 is 0xFFFFFFDC, which scaled by 2^-32
  // would round up to 1.
  u32 w[4];
  f32 fl[4];
  rand_fill_u32_seeded(w, 8197467u, 4);
  rand_fill_seeded(8197467u, fl, 4);
  ASSERT_EQ(w[3], 0xFFFFFFDCu);
  EXPECT_LT(fl[3], 1.0f);
  EXPECT_EQ(fl[3], 0x1.fffffep-1f);
}

TEST(Rand, GaussFillOrderAndCounts) {
  RandState start;
  rand_state_from_seed(&start, 99);

  // The first pair comes from words 7 and 8 of the first batch of eight:
  // x from word 8, y from word 7, when accepted.
  RandState probe = start;
  u32 batch[8];
  rand_fill_u32(batch, &probe, 8);
  const f32 x = static_cast<f32>(batch[7]) * kTwoPow31Inv - 1.0f;
  const f32 y = static_cast<f32>(batch[6]) * kTwoPow31Inv - 1.0f;
  const f32 s = x * x + y * y;
  ASSERT_TRUE(s >= 1.0f / 65536.0f && s < 1.0f) << "seed 99 should accept its first pair";
  const f32 f = std::sqrt(-2.0f * math_logf(s) / s);

  // Every requested value is written (odd counts included); a shorter fill
  // is a prefix of a longer one; nothing beyond n is touched.
  std::vector<f32> longest(64);
  RandState st = start;
  rand_gauss_fill(longest.data(), &st, 64);
  EXPECT_FLOAT_EQ(longest[0], f * x);
  EXPECT_FLOAT_EQ(longest[1], f * y);
  for (u32 n : {1u, 2u, 3u, 4u, 5u, 59u}) {
    SCOPED_TRACE(n);
    std::vector<f32> out(n + 1, 1234.0f);
    RandState t = start;
    rand_gauss_fill(out.data(), &t, n);
    for (u32 i = 0; i < n; ++i) EXPECT_EQ(out[i], longest[i]);
    EXPECT_EQ(out[n], 1234.0f);
  }
  // The state advances by whole batches: with the first pair accepted, a
  // fill of two consumes exactly eight words.
  RandState two = start;
  f32 pair[2];
  rand_gauss_fill(pair, &two, 2);
  EXPECT_EQ(two.s1, probe.s1);
  EXPECT_EQ(two.s2, probe.s2);
  EXPECT_EQ(two.s3, probe.s3);
}

TEST(Rand, GaussFillDistribution) {
  RandState st;
  rand_state_from_seed(&st, 5);
  std::vector<f32> v(20000);
  rand_gauss_fill(v.data(), &st, static_cast<u32>(v.size()));
  f64 mean = 0, var = 0;
  for (f32 x : v) mean += x;
  mean /= static_cast<f64>(v.size());
  for (f32 x : v) var += (x - mean) * (x - mean);
  var /= static_cast<f64>(v.size());
  EXPECT_NEAR(mean, 0.0, 0.03);
  EXPECT_NEAR(var, 1.0, 0.05);
}

TEST(Rand, ParkMiller) {
  EXPECT_EQ(rand_park_miller(1.0f), 16807.0f);
  EXPECT_EQ(rand_park_miller(2.0f), 33614.0f);
  // 127773·7.82637926e−06 lies just below 1: k = 0, and 16807·127773
  // rounds to float.
  EXPECT_EQ(rand_park_miller(127773.0f), 2147480832.0f);
  // A negative intermediate is folded by the absolute value.
  EXPECT_EQ(rand_park_miller(127774.0f), std::fabs(16807.0f * 1.0f - 2836.0f));
  const Vec4 x = {1.0f, 2.0f, 127773.0f, 5e8f};
  const Vec4 r = rand_park_miller4(x);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(mtest::lane(r, i), rand_park_miller(mtest::lane(x, i)));
}

TEST(Rand, Sign) {
  // 4919267 advances to exactly 2^30, which rounds (ties to even) to 0: −1.
  f32 state = 4919267.0f;
  EXPECT_EQ(rand_sign(&state), -1.0f);
  EXPECT_EQ(state, 1073741824.0f);
  // Above 2^30 the sign is +1: 127773 advances to 2147480832.
  state = 127773.0f;
  EXPECT_EQ(rand_sign(&state), 1.0f);
}

TEST(Rand, UnitCircleQuadrants) {
  struct Case {
    f32 b_fraction;  // b = fraction·2^31, so e = 0.5 − fraction
    f32 x_sign, y_sign;
  };
  const Case cases[] = {{0.1f, 1, -1}, {0.4f, 1, 1}, {0.6f, -1, 1}, {0.9f, -1, -1}};
  const f32 a = 0.5f * 4294967296.0f * 0.5f;  // θ = π/4
  for (const Case& c : cases) {
    SCOPED_TRACE(c.b_fraction);
    Vec4 p;
    rand_unit_circle(&p, a, c.b_fraction * 2147483648.0f);
    EXPECT_NEAR(p.x, c.x_sign * 0.70710678f, 1e-6f);
    EXPECT_NEAR(p.y, c.y_sign * 0.70710678f, 1e-6f);
  }
  mtest::Inputs in(3);
  for (int i = 0; i < 1000; ++i) {
    Vec4 p;
    rand_unit_circle(&p, in.uniform(0, 2147483647.0f), in.uniform(0, 2147483647.0f));
    ASSERT_NEAR(p.x * p.x + p.y * p.y, 1.0f, 1e-6f);
  }
}

TEST(Rand, PolarRecord) {
  Vec4 r;
  math_polar_record(&r, -0.5f, -2.0f, 3.0f);
  EXPECT_NEAR(r.x, 3.0f * std::cos(-2.0f), 1e-5f);
  EXPECT_NEAR(r.y, 3.0f * std::sin(-2.0f), 1e-5f);
  EXPECT_NEAR(r.z, std::cos(-0.5f), 1e-6f);
  EXPECT_NEAR(r.w, std::sin(-0.5f), 1e-5f);
}

// Checks one cone sample against its ranges.
void expect_cone_sample(const Vec4& s, f32 pmin, f32 pmax, f32 lmin, f32 lmax) {
  const f32 len = std::hypot(s.x, s.y);
  EXPECT_GE(len, lmin - 1e-4f);
  EXPECT_LE(len, lmax + 1e-4f);
  EXPECT_NEAR(s.z * s.z + s.w * s.w, 1.0f, 1e-5f);
  const f32 polar = std::fabs(std::atan2(s.w, s.z));
  EXPECT_GE(polar, pmin - 1e-3f);
  EXPECT_LE(polar, pmax + 1e-3f);
}

TEST(Rand, DirectionsInCone) {
  // Each sample takes four steps of one chain: azimuth, polar, sign, length.
  const RandConeParams p = {12345.0f, 0.2f, 0.6f, 1.0f, 2.0f};
  Vec4 out[3];
  const f32 end = rand_dir_in_cone(out, &p);
  f32 chain = p.state;
  for (int i = 0; i < 12; ++i) chain = rand_park_miller(chain);
  EXPECT_EQ(end, chain);
  for (const Vec4& s : out) expect_cone_sample(s, 0.2f, 0.6f, 1.0f, 2.0f);

  // The azimuth of the first sample comes from the first draw.
  const f32 a = rand_park_miller(p.state);
  const f32 az = a * 2.92583624e-09f - 3.14159274f;
  EXPECT_NEAR(std::atan2(out[0].y, out[0].x), az, 1e-4f);

  const Vec4 table[4] = {{0.0f, 0.1f, 1, 1}, {0.5f, 0.6f, 2, 3}, {1.0f, 1.5f, 0, 1}, {2.0f, 3.0f, 5, 6}};
  Vec4 four[4];
  const f32 end4 = rand_dir_in_cone_table(four, table, 777.0f);
  chain = 777.0f;
  for (int i = 0; i < 16; ++i) chain = rand_park_miller(chain);
  EXPECT_EQ(end4, chain);
  for (int i = 0; i < 4; ++i) expect_cone_sample(four[i], table[i].x, table[i].y, table[i].z, table[i].w);
}

TEST(Rand, MultiplyWithCarry) {
  MwcState st;
  rand_mwc_seed_state(&st, 42);
  const MwcState before = st;
  const u32 v = rand_mwc_next(&st);
  const u64 t = 2111111111ull * before.x0 + 1492ull * before.x1 + 1776ull * before.x2 +
                5115ull * before.x3 + before.carry;
  EXPECT_EQ(v, static_cast<u32>(t));
  EXPECT_EQ(st.x0, before.x1);
  EXPECT_EQ(st.x2, before.x3);
  EXPECT_EQ(st.x3, v);
  EXPECT_EQ(st.carry, static_cast<u32>(t >> 32));

  Vec4 a, b, c, d;
  rand_mwc_seed(&a, 42);
  rand_mwc_seed(&b, 42);
  rand_mwc_seed(&c, 43);
  rand_mwc_seed2(&d, 42);
  EXPECT_TRUE(mtest::vec_near(a, b, 0));
  EXPECT_EQ(a.x, static_cast<f32>(v));
  EXPECT_EQ(a.w, 0.0f);
  EXPECT_NE(a.x, c.x);
  EXPECT_TRUE(mtest::vec_near(d, {a.x, a.y, 0, 0}, 0));
}

}  // namespace
