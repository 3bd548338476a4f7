// The random words and seeded draws: the seeded stream's three start words
// worked out by hand, equal seeds giving equal results for every seeded
// routine, the stated draw orders, the plane direction's sign rules in all
// four quadrants, angles in (-pi, pi], the permutations and angle sets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "engine/core/math/random.h"
#include "game/common/random_draws.h"

namespace {

constexpr f32 kPi = 3.14159265358979f;
constexpr f32 kTwoPow32Inv = 2.3283064365386962890625e-10f;

bool same_bits(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// Words written into the table at a fixed place, with a cursor there.
RandWordCursor words_at(std::initializer_list<u32> words) {
  constexpr u32 kAt = 100;
  u32 i = kAt;
  for (u32 w : words) g_rand_words[i++] = w;
  return RandWordCursor{kAt};
}

TEST(SeededDraws, TheThreeStartWordsAreTheHandComputedOnes) {
  // w0 = s * 1664525 + 1285438434, w1 = s * 389569705 + 1634122615,
  // w2 = s * 2940799637 + 4212005357, all mod 2^32, worked out by hand.
  struct Case {
    u32 seed, w0, w1, w2;
  };
  for (const Case c : {Case{0u, 1285438434u, 1634122615u, 4212005357u},
                       Case{1u, 1287102959u, 2023692320u, 2857837698u},
                       Case{0xFFFFFFFFu, 1283773909u, 1244552910u, 1271205720u}}) {
    RandState st;
    rand_state_from_seed(&st, c.seed);
    EXPECT_EQ(st.s1, c.w0) << c.seed;
    EXPECT_EQ(st.s2, c.w1) << c.seed;
    EXPECT_EQ(st.s3, c.w2) << c.seed;
    // The seeded draws read the Tausworthe stream from those words: the
    // params' amount is its first word as a fraction of [0, 1).
    RandState from_words{c.w0, c.w1, c.w2};
    const u32 first = rand_next_u32(&from_words);
    const SeededParamsDesc unit{{0.0f, 1.0f}, {0.0f, 1.0f}};
    SeededParams p;
    game_seeded_random_params(c.seed, &unit, &p, 1.0f);
    EXPECT_EQ(p.amount, static_cast<f32>(first) * kTwoPow32Inv) << c.seed;
  }
}

TEST(SeededDraws, EqualSeedsGiveEqualResultsAndOtherSeedsOthers) {
  const SeededParamsDesc d1{{0.01f, 0.03f}, {0.5f, 1.5f}};
  const SeededParams2Desc d2{{0.1f, 0.2f}, {0.3f, 0.4f}, {1.0f, 2.0f}, {3.0f, 4.0f}};
  const SeededVectorsDesc d3{{0.0026f, 0.0026f, 0.0026f}, {0.0061f, 0.0061f, 0.0061f}, {kPi, 2 * kPi, 8.37758f},
                             {2 * kPi, 8.37758f, 4 * kPi}};
  const SeededVelocityDesc d4{{0.0f, 1.0f, 0.0f}, {0.2f, 0.4f}, {0.6f, 0.7f}};
  const f32 divisors[3] = {8.0f, 8.0f, 8.0f};
  // Each row draws twice from seed s and once from s + 1 into byte images.
  struct Row {
    const char* name;
    size_t bytes;
    void (*draw)(u32 seed, void* out, const void* desc, const f32* div);
    const void* desc;
  };
  const Row rows[] = {
      {"params", sizeof(SeededParams),
       [](u32 s, void* o, const void* d, const f32* v) {
         game_seeded_random_params(s, static_cast<const SeededParamsDesc*>(d), static_cast<SeededParams*>(o), v[0]);
       },
       &d1},
      {"params2", sizeof(SeededParams2),
       [](u32 s, void* o, const void* d, const f32* v) {
         game_seeded_random_params2(s, static_cast<const SeededParams2Desc*>(d), static_cast<SeededParams2*>(o), v[0]);
       },
       &d2},
      {"vectors", sizeof(SeededVectors),
       [](u32 s, void* o, const void* d, const f32* v) {
         game_seeded_random_vectors(s, static_cast<SeededVectors*>(o), v, static_cast<const SeededVectorsDesc*>(d));
       },
       &d3},
      {"velocity", sizeof(SeededVelocity),
       [](u32 s, void* o, const void* d, const f32* v) {
         game_seeded_random_velocity(s, static_cast<const SeededVelocityDesc*>(d), static_cast<SeededVelocity*>(o),
                                     v[0]);
       },
       &d4},
  };
  for (const Row& row : rows) {
    for (u32 seed : {0u, 1u, 77u, 0x80000000u, 0xFFFFFFFFu}) {
      alignas(16) u8 a[64] = {}, b[64] = {}, c[64] = {};
      row.draw(seed, a, row.desc, divisors);
      row.draw(seed, b, row.desc, divisors);
      row.draw(seed + 1, c, row.desc, divisors);
      EXPECT_TRUE(same_bits(a, b, row.bytes)) << row.name << " seed " << seed;
      EXPECT_FALSE(same_bits(a, c, row.bytes)) << row.name << " seed " << seed;
    }
  }
}

TEST(SeededDraws, EachRoutineDrawsInItsStatedOrder) {
  const u32 seed = 12345;
  u32 w[9];
  rand_fill_u32_seeded(w, seed, 9);
  auto frac = [](u32 x) { return static_cast<f32>(x) * kTwoPow32Inv; };
  auto angle = [](u32 x) { return static_cast<f32>(x) * 1.4629181e-9f - kPi; };

  // Params: a, b, angle drawn; out = {b / divisor, angle, a}.
  SeededParams p;
  const SeededParamsDesc d1{{0.0f, 1.0f}, {0.0f, 8.0f}};
  game_seeded_random_params(seed, &d1, &p, 4.0f);
  EXPECT_EQ(p.amount, frac(w[0]));
  EXPECT_FLOAT_EQ(p.rate, 8.0f * frac(w[1]) / 4.0f);
  EXPECT_FLOAT_EQ(p.phase, angle(w[2]));

  // Params2: B / divisor (two), two angles, A (two).
  SeededParams2 p2;
  const SeededParams2Desc d2{{0.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 0.0f}, {2.0f, 2.0f}};
  game_seeded_random_params2(seed, &d2, &p2, 2.0f);
  EXPECT_FLOAT_EQ(p2.rate[0], frac(w[0]));
  EXPECT_FLOAT_EQ(p2.rate[1], frac(w[1]));
  EXPECT_FLOAT_EQ(p2.phase[0], angle(w[2]));
  EXPECT_FLOAT_EQ(p2.phase[1], angle(w[3]));
  EXPECT_EQ(p2.amount[0], frac(w[4]));
  EXPECT_EQ(p2.amount[1], frac(w[5]));

  // Vectors: B / divisor (three), three angles, A (three).
  SeededVectors v;
  const SeededVectorsDesc d3{{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}};
  const f32 div[3] = {1.0f, 2.0f, 4.0f};
  game_seeded_random_vectors(seed, &v, div, &d3);
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(v.rate[i], frac(w[i]) / div[i]) << i;
    EXPECT_FLOAT_EQ(v.phase[i], angle(w[3 + i])) << i;
    EXPECT_EQ(v.amount[i], frac(w[6 + i])) << i;
  }

  // Velocity: Park-Miller states x1, x2, x3 from x0 = seed + 1 (a seed
  // below 2^31 - 2); speed from x1, value from x2, angle from x3.
  const f32 x1 = static_cast<f32>((u64{seed} + 1) * 16807u % 2147483647u);
  const f32 x2 = rand_park_miller(x1);
  const f32 x3 = rand_park_miller(x2);
  const SeededVelocityDesc d4{{0.0f, 0.0f, 2.0f}, {0.0f, 1.0f}, {0.0f, 3.0f}};
  SeededVelocity vel;
  game_seeded_random_velocity(seed, &d4, &vel, 3.0f);
  EXPECT_EQ(vel.velocity[0], 0.0f);
  EXPECT_FLOAT_EQ(vel.velocity[2], 2.0f * x1 * 4.656612873077392578125e-10f);
  EXPECT_FLOAT_EQ(vel.rate, x2 * 4.656612873077392578125e-10f);
  EXPECT_FLOAT_EQ(vel.phase, x3 * 2.9258362e-9f - kPi);
}

TEST(RandomWords, PlaneDirectionsFollowTheSignRulesInAllFourQuadrants) {
  // w1 as a fraction e = 0.5 - w1 * 2^-32: x is negative when e < 0, y
  // when |e| < 0.25. The angle word gives 30 degrees.
  const u32 thirty = 0x55555555u;  // 2^32 / 3: a third of pi/2
  struct Case {
    u32 w1;
    f32 sx, sy;
  };
  for (const Case c : {Case{0x10000000u, 1, 1},    // e = 0.4375
                       Case{0x60000000u, 1, -1},   // e = 0.125
                       Case{0xA0000000u, -1, -1},  // e = -0.125
                       Case{0xF0000000u, -1, 1}}) {  // e = -0.4375
    RandWordCursor cur = words_at({thirty, c.w1});
    const Vec4 d = game_random_plane_dir(&cur);
    EXPECT_EQ(cur.next, 102u);
    EXPECT_NEAR(d.x, c.sx * std::cos(kPi / 6), 1e-5f) << std::hex << c.w1;
    EXPECT_NEAR(d.y, c.sy * std::sin(kPi / 6), 1e-5f) << std::hex << c.w1;
    EXPECT_EQ(d.z, 0.0f);
  }
  // Over the word table every quadrant comes up and every direction is a
  // unit one.
  u32 seen = 0;
  RandWordCursor cur{0};
  for (u32 i = 0; i < 400; ++i) {
    const Vec4 d = game_random_plane_dir(&cur);
    EXPECT_NEAR(d.x * d.x + d.y * d.y, 1.0f, 1e-5f);
    seen |= 1u << ((d.x < 0 ? 1 : 0) + (d.y < 0 ? 2 : 0));
  }
  EXPECT_EQ(seen, 15u);
}

TEST(RandomWords, AnglesLieInMinusPiToPiAndDirectionsAreUnit) {
  // The ends of the word range, and the smallest words, whose seeded angle
  // would round onto -pi.
  for (u32 w : {0u, 1u, 40u, 79u, 80u, 0x80000000u, 0xFFFFFF7Fu, 0xFFFFFFFFu}) {
    RandWordCursor cur = words_at({w});
    const f32 a = game_random_angle(&cur);
    EXPECT_GT(a, -kPi) << w;
    EXPECT_LE(a, kPi) << w;
    const f32 b = game_random_angle_of(w);
    EXPECT_GT(b, -kPi) << w;
    EXPECT_LE(b, kPi) << w;
  }
  // Park-Miller's smallest state gives the same fold.
  const SeededVelocityDesc d{{1, 0, 0}, {0, 1}, {0, 1}};
  for (u32 seed = 0; seed < 200; ++seed) {
    SeededVelocity v;
    game_seeded_random_velocity(seed, &d, &v, 1.0f);
    EXPECT_GT(v.phase, -kPi) << seed;
    EXPECT_LE(v.phase, kPi) << seed;
  }
  // Sphere directions are unit; a random rotation is orthonormal and takes
  // four words.
  RandWordCursor cur{0};
  for (u32 i = 0; i < 200; ++i) {
    const Vec4 u = game_random_sphere_dir(&cur);
    EXPECT_NEAR(u.x * u.x + u.y * u.y + u.z * u.z, 1.0f, 1e-5f);
  }
  EXPECT_EQ(cur.next, 600u);
  const Mat34 r = game_random_rotation(&cur);
  EXPECT_EQ(cur.next, 604u);
  for (u32 i = 0; i < 3; ++i) {
    for (u32 j = 0; j < 3; ++j) {
      const f32 dot = r.r[i].x * r.r[j].x + r.r[i].y * r.r[j].y + r.r[i].z * r.r[j].z;
      EXPECT_NEAR(dot, i == j ? 1.0f : 0.0f, 1e-5f) << i << j;
    }
  }
}

TEST(RandomWords, TheTableIsFilledAtStartUpFromItsSeedAndTheCursorWraps) {
  u32 want[4];
  rand_fill_u32_seeded(want, kRandWordSeed, 4);
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(g_rand_words[i], want[i]) << i;
  RandWordCursor cur{kRandWordCount - 1};
  EXPECT_EQ(game_random_word(&cur), g_rand_words[kRandWordCount - 1]);
  EXPECT_EQ(game_random_word(&cur), g_rand_words[0]);
  game_random_words_fill(7);
  rand_fill_u32_seeded(want, 7, 4);
  EXPECT_EQ(g_rand_words[3], want[3]);
}

TEST(GeneratorDraws, PermutationsAnglesAndBoxPoints) {
  RandState gen;
  rand_state_from_seed(&gen, 99);
  std::set<u16> orders;
  u16 previous = 0;
  for (u32 n = 0; n < 3000; ++n) {
    u16 order;
    game_random_permutation5(&order, &gen);
    u32 used = 0;
    for (u32 i = 0; i < 5; ++i) used |= 1u << game_order5_at(order, i);
    ASSERT_EQ(used, 31u) << std::hex << order;
    orders.insert(order);
    const u16 angles = game_random_angles_differing(&gen, previous);
    for (u32 i = 0; i < 4; ++i) {
      EXPECT_LT(game_angle4_at(angles, i), 12u);
      EXPECT_NE(game_angle4_at(angles, i), game_angle4_at(previous, i)) << n << " position " << i;
    }
    previous = angles;
  }
  EXPECT_EQ(orders.size(), 120u);  // the shuffle reaches every permutation
  // A box point: x, y and the angle from three words in that order.
  RandState a = gen, b = gen;
  const RandBox box{{-1.0f, 1.0f}, {10.0f, 20.0f}};
  const Vec4 p = game_random_point_in_box(&box, &a);
  const u32 wx = rand_next_u32(&b), wy = rand_next_u32(&b), wz = rand_next_u32(&b);
  EXPECT_FLOAT_EQ(p.x, -1.0f + 2.0f * static_cast<f32>(wx) * kTwoPow32Inv);
  EXPECT_FLOAT_EQ(p.y, 10.0f + 10.0f * static_cast<f32>(wy) * kTwoPow32Inv);
  EXPECT_FLOAT_EQ(p.z, kPi - static_cast<f32>(wz) * 1.4629181e-9f);
}

}  // namespace
