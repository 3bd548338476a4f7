/*
 * Evaluates two kinds of key curve at a time t. A reader picks a key, by walking from the curve's
 * stored cursor or by bisecting afresh, and hands it to the matching at_key function, which
 * computes the value. The cursor is the one thing a read changes, so the walking readers need a
 * writable curve while the fresh ones take a const one.
 */
#include "game/modes/kind1_curves.h"

#include <cmath>

namespace {

constexpr f32 kK1CurvePi = 3.14159265358979f;
constexpr f32 kK1CurveTwoPi = 6.28318530717959f;

// The last index whose key time is at or before t (0 when t lies before
// every key), walking from the cursor.
template <class Key, class TimeOf>
u16 k1curve_walk(const Key* keys, u16 count, u16 cursor, f32 t, TimeOf time_of) {
  // A cursor past the end is pulled back to the last key. count must not be 0 here, which is why
  // the readers return early for empty curves.
  u32 i = cursor < count ? cursor : static_cast<u32>(count - 1);
  while (i + 1 < count && !(t < time_of(keys[i + 1]))) ++i;
  while (i > 0 && t < time_of(keys[i])) --i;
  return static_cast<u16>(i);
}

template <class Key, class TimeOf>
u16 k1curve_bisect(const Key* keys, u16 count, f32 t, TimeOf time_of) {
  u32 lo = 0;
  u32 hi = count;  // first key whose time is after t
  while (lo < hi) {
    // With key times 0, 2, 5 and t = 2, lo ends at 2 and the result is index 1. Of several equal
    // times the last wins, as in the walk.
    const u32 mid = (lo + hi) / 2;
    if (t < time_of(keys[mid])) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return static_cast<u16>(lo > 0 ? lo - 1 : 0);
}

f32 k1curve16_start(const Curve16Key& k) { return k.start; }
f32 k1curve12_time(const Curve12Key& k) { return k.time; }

f32 k1curve16_at_key(const Curve16Key& k, f32 t) {
  if (!(t < k.end)) return k.to;
  const f32 span = k.end - k.start;
  // A step gets here while t is before its end, so u = 0 holds from until then and no tiny span is
  // divided by.
  f32 u = span < kCurveStepDuration ? 0.0f : (t - k.start) / span;
  // Before the first key's start the ease would climb again; the curve
  // holds its first value there.
  if (u < 0.0f) u = 0.0f;
  return k.from + (k.to - k.from) * kind1_ease(u);
}

f32 k1curve12_at_key(const Curve12Key* keys, u16 count, u16 i, f32 t) {
  const Curve12Key& k = keys[i];
  if (i + 1u >= count || t < k.time) {
    const f32 past = t - k.time;
    return kind1_wrap_angle(k.value + (past > 0.0f ? past : 0.0f) * k.slope);
  }
  const Curve12Key& n = keys[i + 1];
  const f32 d = n.time - k.time;
  const f32 u = d > 0.0f ? (t - k.time) / d : 0.0f;
  // The slope blends from k.slope to n.slope. At u = 1 the sum is k.value + d * (k.slope +
  // n.slope) / 2; n.value is not read, so the keys must agree with that sum for the curve to join.
  return kind1_wrap_angle(k.value + k.slope * d * u + (1.0f - u * 0.5f) * u * u * u * (n.slope - k.slope) * d);
}

}  // namespace

f32 kind1_ease(f32 u) {
  const f32 m = 0.5f - u;
  return 2.0f * (u + std::fabs(m) * m) - 0.5f;
}

f32 kind1_wrap_angle(f32 x) {
  if (x >= -kK1CurvePi && x <= kK1CurvePi) return x;
  const f32 w = std::remainder(x, kK1CurveTwoPi);
  return w < -kK1CurvePi ? -kK1CurvePi : (w > kK1CurvePi ? kK1CurvePi : w);
}

f32 curve16_value(Curve16* c, f32 t) {
  if (c->count == 0 || c->keys == nullptr) return 0.0f;
  c->cursor = k1curve_walk(c->keys, c->count, c->cursor, t, k1curve16_start);
  return k1curve16_at_key(c->keys[c->cursor], t);
}

f32 curve16_value_fresh(const Curve16* c, f32 t) {
  if (c->count == 0 || c->keys == nullptr) return 0.0f;
  return k1curve16_at_key(c->keys[k1curve_bisect(c->keys, c->count, t, k1curve16_start)], t);
}

f32 curve12_value(Curve12* c, f32 t) {
  if (c->count == 0 || c->keys == nullptr) return 0.0f;
  c->cursor = k1curve_walk(c->keys, c->count, c->cursor, t, k1curve12_time);
  return k1curve12_at_key(c->keys, c->count, c->cursor, t);
}

f32 curve12_value_fresh(const Curve12* c, f32 t) {
  if (c->count == 0 || c->keys == nullptr) return 0.0f;
  return k1curve12_at_key(c->keys, c->count, k1curve_bisect(c->keys, c->count, t, k1curve12_time), t);
}
