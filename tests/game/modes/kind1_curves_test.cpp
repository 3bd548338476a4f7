// Level mode 1's key curves: the ease and cubic values, the angle wrap, and
// lookups in any order that equal a fresh bisection bit for bit.
#include "game/modes/kind1_curves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

u32 curve_bits(f32 x) {
  u32 b = 0;
  std::memcpy(&b, &x, sizeof(b));
  return b;
}

TEST(Kind1Curves, EaseAndCurve16Values) {
  struct Case {
    f32 u;
    f32 ease;
  };
  for (const Case& c : std::vector<Case>{{0.0f, 0.0f}, {0.25f, 0.125f}, {0.5f, 0.5f}, {0.75f, 0.875f}, {1.0f, 1.0f}})
    EXPECT_FLOAT_EQ(kind1_ease(c.u), c.ease) << c.u;

  // A move from 10 to 20 over [1, 3], then a step (shorter than 1/1024) to 30.
  const Curve16Key keys[] = {{1.0f, 3.0f, 10.0f, 20.0f}, {4.0f, 4.0005f, 20.0f, 30.0f}};
  Curve16 c{keys, 2, 0};
  struct At {
    f32 t;
    f32 value;
  };
  const std::vector<At> table = {
      {0.0f, 10.0f},     // before the first key: its from value
      {1.5f, 11.25f},    // u = 0.25
      {2.0f, 15.0f},     // the middle
      {3.0f, 20.0f},     // at the end: the to value
      {3.5f, 20.0f},     // between keys
      {4.0002f, 20.0f},  // a step holds its from value until its end
      {4.0005f, 30.0f},
      {9.0f, 30.0f},
  };
  for (const At& a : table) EXPECT_FLOAT_EQ(curve16_value(&c, a.t), a.value) << a.t;
  Curve16 none{nullptr, 0, 0};
  EXPECT_EQ(curve16_value(&none, 1.0f), 0.0f);
}

TEST(Kind1Curves, Curve12CubicSlopeAndWrap) {
  const f32 pi = 3.14159265358979f;
  const Curve12Key keys[] = {{0.0f, 0.0f, 0.0f}, {2.0f, 1.0f, 1.0f}};
  Curve12 c{keys, 2, 0};
  struct At {
    f32 t;
    f32 value;
  };
  const std::vector<At> table = {
      {-1.0f, 0.0f},                // before the first key: its value
      {1.0f, 0.1875f},              // (1 - u/2) u^3 (s1 - s0) d at u = 0.5
      {2.0f, 1.0f},                 // at a key
      {4.0f, 3.0f},                 // the last slope carries on
      {6.0f, 5.0f - 2.0f * pi},     // wrapped into [-pi, pi]
  };
  for (const At& a : table) EXPECT_NEAR(curve12_value(&c, a.t), a.value, 1e-5f) << a.t;
  EXPECT_NEAR(kind1_wrap_angle(4.0f), 4.0f - 2.0f * pi, 1e-6f);
  EXPECT_NEAR(kind1_wrap_angle(-4.0f), 2.0f * pi - 4.0f, 1e-6f);
  EXPECT_EQ(kind1_wrap_angle(1.0f), 1.0f);
}

// Keys with repeated starts included: a cursor must land where a bisection
// does whatever order the lookups come in.
TEST(Kind1Curves, LookupsInAnyOrderEqualFreshOnes) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<f32> gap(0.0f, 0.5f);
  std::uniform_real_distribution<f32> val(-10.0f, 10.0f);
  std::vector<Curve16Key> k16;
  std::vector<Curve12Key> k12;
  f32 t = 0.0f;
  for (u32 i = 0; i < 300; ++i) {
    if (i % 17 != 0) t += gap(rng);  // every 17th key repeats the last start
    k16.push_back({t, t + gap(rng), val(rng), val(rng)});
    k12.push_back({t, val(rng), val(rng)});
  }
  Curve16 c16{k16.data(), static_cast<u16>(k16.size()), 0};
  Curve12 c12{k12.data(), static_cast<u16>(k12.size()), 0};
  std::vector<f32> times;
  for (f32 x = -1.0f; x < t + 2.0f; x += 0.037f) times.push_back(x);
  std::vector<f32> order = times;
  order.insert(order.end(), times.rbegin(), times.rend());
  std::uniform_real_distribution<f32> any(-1.0f, t + 2.0f);
  for (u32 i = 0; i < 2000; ++i) order.push_back(any(rng));
  for (const Curve16Key& k : k16) order.push_back(k.start);  // exactly on keys
  for (f32 x : order) {
    ASSERT_EQ(curve_bits(curve16_value(&c16, x)), curve_bits(curve16_value_fresh(&c16, x))) << x;
    ASSERT_EQ(curve_bits(curve12_value(&c12, x)), curve_bits(curve12_value_fresh(&c12, x))) << x;
  }
}

}  // namespace
