#pragma once
// The two key-curve formats of level mode 1's creature. Both are read with a
// cursor that starts where the last lookup ended and walks forwards or
// backwards, so a sweep in either direction costs amortised constant time;
// the answer never depends on where the cursor was (a fresh bisection finds
// the same key).
//
// Curve16: eased moves {start, end, from, to}. At or after a key's end the
// value is its to value; before the first key's start, the first key's from
// value; in between a quadratic ease in and out.
// Curve12: angles {time, value, slope} joined by cubics; the slope carries
// on after the last key; every result is wrapped to [-pi, pi].
#include "engine/core/types.h"

struct Curve16Key {
  f32 start;
  f32 end;
  f32 from;
  f32 to;
};
static_assert(sizeof(Curve16Key) == 16);

struct Curve16 {
  const Curve16Key* keys;
  u16 count;
  u16 cursor;
};

struct Curve12Key {
  f32 time;
  f32 value;
  f32 slope;
};
static_assert(sizeof(Curve12Key) == 12);

struct Curve12 {
  const Curve12Key* keys;
  u16 count;
  u16 cursor;
};

// A key's duration below this counts as none: the move is a step.
constexpr f32 kCurveStepDuration = 1.0f / 1024.0f;

// 2 (u + |0.5 - u| (0.5 - u)) - 0.5: 2u^2 up to the middle, then mirrored.
f32 kind1_ease(f32 u);
// The value at t (0 for an empty curve); the cursor moves to the key used.
f32 curve16_value(Curve16* curve, f32 t);
f32 curve12_value(Curve12* curve, f32 t);
// The same through a bisection from nothing (the cursor is left alone).
f32 curve16_value_fresh(const Curve16* curve, f32 t);
f32 curve12_value_fresh(const Curve12* curve, f32 t);
// x wrapped to [-pi, pi].
f32 kind1_wrap_angle(f32 x);
