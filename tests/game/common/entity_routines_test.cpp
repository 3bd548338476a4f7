// The chart entities' shared routines: both pointer sorts against
// std::sort with the same key, the engine sort's insertion-only and stack
// figures through them, equal keys, the flights' pointers; the bounded
// turn; the ribbon interpolation; the broadcast.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/core/sort.h"
#include "game/common/entity_routines.h"

namespace {

struct TimedRecord {
  u32 id;
  f32 time;  // the second word
  u32 spare[2];
};

struct FlightRecord {
  f32 time;
  i32 lane;
  f32 lead;  // word 2: the flight starts at time - lead
  f32 start_lane;
};

template <typename R>
std::vector<void*> pointers(std::vector<R>& records) {
  std::vector<void*> p;
  for (R& r : records) p.push_back(&r);
  return p;
}

TEST(PointerSorts, OrderEqualsStdSortWithTheSameKey) {
  std::mt19937 rng(11);
  for (u32 n : {0u, 1u, 7u, 8u, 100u, 10000u}) {
    // Distinct keys, so the order is the one order: shuffled whole times,
    // and starts 2p - 0.25 (p mod 3), which rise with p.
    std::vector<u32> perm(n), perm2(n);
    for (u32 i = 0; i < n; ++i) perm[i] = perm2[i] = i;
    std::shuffle(perm.begin(), perm.end(), rng);
    std::shuffle(perm2.begin(), perm2.end(), rng);
    std::vector<TimedRecord> items(n);
    std::vector<FlightRecord> flights(n);
    for (u32 i = 0; i < n; ++i) {
      items[i] = {i, static_cast<f32>(perm[i]) - 50.0f, {0, 0}};
      const u32 p = perm2[i];
      flights[i] = {2.0f * static_cast<f32>(p), static_cast<i32>(i % 5), 0.25f * static_cast<f32>(p % 3), 0.0f};
    }
    auto a = pointers(items);
    auto want_a = a;
    stdmode_sort_ptrs_by_time(a.data() + n, a.data());
    std::sort(want_a.begin(), want_a.end(), [](void* x, void* y) {
      return static_cast<TimedRecord*>(x)->time < static_cast<TimedRecord*>(y)->time;
    });
    EXPECT_EQ(a, want_a) << n;

    auto b = pointers(flights);
    auto want_b = b;
    stdmode_sort_pairs(b.data() + n, b.data());
    const auto start = [](void* x) {
      const auto* f = static_cast<FlightRecord*>(x);
      return f->time - f->lead;
    };
    std::sort(want_b.begin(), want_b.end(), [&](void* x, void* y) { return start(x) < start(y); });
    EXPECT_EQ(b, want_b) << n;

    // The flights' own pointers in table order, sorted the same way.
    std::vector<void*> c(n);
    stdmode_flights_sort_ptrs(c.data(), flights.data(), n, sizeof(FlightRecord));
    EXPECT_EQ(c, want_b) << n;
  }
}

TEST(PointerSorts, SevenUseInsertionOnlyAndTenThousandSortedStayWithinTheStack) {
  std::vector<TimedRecord> items(10000);
  for (u32 i = 0; i < items.size(); ++i) items[i] = {i, static_cast<f32>(7 - i % 7), {0, 0}};
  auto seven = pointers(items);
  seven.resize(7);
  stdmode_sort_ptrs_by_time(seven.data() + 7, seven.data());
  EXPECT_EQ(sort_last_stats().max_pending, 0u);
  EXPECT_EQ(sort_last_stats().heap_sorts, 0u);
  EXPECT_EQ(static_cast<TimedRecord*>(seven[0])->time, 1.0f);

  for (u32 i = 0; i < items.size(); ++i) items[i].time = static_cast<f32>(i);
  auto sorted = pointers(items);
  stdmode_sort_ptrs_by_time(sorted.data() + sorted.size(), sorted.data());
  EXPECT_LE(sort_last_stats().max_pending, 30u);
  EXPECT_EQ(sort_last_stats().heap_sorts, 0u);
  for (u32 i = 0; i < items.size(); ++i) ASSERT_EQ(sorted[i], &items[i]) << i;

  // Equal keys: every pointer is kept, and the records do not move.
  for (TimedRecord& r : items) r.time = 2.5f;
  auto equal = pointers(items);
  stdmode_sort_ptrs_by_time(equal.data() + equal.size(), equal.data());
  EXPECT_EQ(sort_last_stats().heap_sorts, 0u);
  std::sort(equal.begin(), equal.end());
  EXPECT_EQ(equal, pointers(items));
  for (u32 i = 0; i < items.size(); ++i) ASSERT_EQ(items[i].id, i);
}

f32 angle_between(Vec4 a, Vec4 b) {
  const f32 d = a.x * b.x + a.y * b.y + a.z * b.z;
  const f32 la = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z), lb = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
  return std::acos(std::fmax(-1.0f, std::fmin(1.0f, d / (la * lb))));
}

TEST(BoundedTurn, LimitedStepsReachTheTargetAndOppositeGivesIt) {
  const Vec4 x{1, 0, 0, 0}, y{0, 1, 0, 0};
  const Vec4 step = stdmode_turn_towards(x, y, 0.25f);
  EXPECT_NEAR(angle_between(x, step), 0.25f, 1e-5f);
  EXPECT_NEAR(angle_between(step, y), 1.5707964f - 0.25f, 1e-5f);
  EXPECT_NEAR(step.z, 0.0f, 1e-6f);
  const Vec4 whole = stdmode_turn_towards(x, y, 2.0f);
  EXPECT_NEAR(whole.x, 0.0f, 1e-5f);
  EXPECT_NEAR(whole.y, 1.0f, 1e-5f);
  // Opposite (and parallel) directions give the target at once.
  const Vec4 back{-1, 0, 0, 0};
  const Vec4 o = stdmode_turn_towards(x, back, 0.1f);
  EXPECT_EQ(o.x, -1.0f);
  EXPECT_EQ(o.y, 0.0f);
}

TEST(RibbonLerp, BothVariantsInterpolateFromTheFirstPoint) {
  RibbonPoint q{};
  q.position = {0, 0, 0, 0};
  q.direction = {2, 0, 0, 0};
  q.colour = {1, 0, 0, 1};
  q.distance = 100.0f;  // the given distance counts, not q's
  RibbonPoint p{};
  p.position = {4, 0, 0, 0};
  p.direction = {0, 0, 3, 0};
  p.colour = {0, 1, 0, 0};
  RibbonPoint out;
  stdmode_ribbon_lerp(&q, &p, 0.25f, 7.0f, 0.5f, &out);
  EXPECT_FLOAT_EQ(out.position.x, 1.0f);
  EXPECT_FLOAT_EQ(out.distance, 8.0f);
  EXPECT_EQ(out.value, 0.5f);
  EXPECT_FLOAT_EQ(out.colour.x, 0.75f);
  EXPECT_FLOAT_EQ(out.colour.y, 0.25f);
  // The normalised lerp of (1, 0, 0) and (0, 0, 1) at 0.25: (3, 0, 1) / sqrt(10).
  EXPECT_NEAR(out.direction.x, 3.0f / std::sqrt(10.0f), 1e-6f);
  EXPECT_NEAR(out.direction.z, 1.0f / std::sqrt(10.0f), 1e-6f);
  StripPoint s{};
  s.position = p.position;
  s.direction = p.direction;
  s.colour = p.colour;
  RibbonPoint out2;
  stdmode_ribbon_lerp_from(&q, &s, 0.25f, 7.0f, 0.5f, &out2);
  EXPECT_EQ(0, std::memcmp(&out, &out2, sizeof(out)));
  Vec4 v;
  stdmode_broadcast_u32(16777217u, &v);
  EXPECT_EQ(v.x, 16777216.0f);
  EXPECT_EQ(v.w, v.x);
}

}  // namespace
