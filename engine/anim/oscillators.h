#pragma once
// Oscillator providers: one-operation objects that turn or move something by
// a sine of time. The angular kind answers the rotation by the Euler angles
// axis x amplitude x sin(rate t + phase) (x, then y, then z); the
// translational kind answers the translation by that same vector. The axis
// is given with each call, so one provider serves any direction and a
// caller can scale it (a ramp, say) without touching the provider.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

struct AnimOscillator;

struct AnimOscillatorOps {
  // The provider's matrix at time t for an axis (three floats); true.
  bool (*transform)(const AnimOscillator* self, f32 t, const f32* axis, Mat34* out);
};

struct AnimOscillator {
  const AnimOscillatorOps* ops;
  f32 rate;  // radians per unit of t
  f32 phase;
  f32 amplitude;
};
static_assert(sizeof(AnimOscillator) == 24);

extern const AnimOscillatorOps kAnimAngularOscillatorOps;
extern const AnimOscillatorOps kAnimTranslationalOscillatorOps;

void anim_oscillator_init(AnimOscillator* o, const AnimOscillatorOps* ops, f32 rate, f32 phase, f32 amplitude);
// amplitude x sin(rate t + phase).
f32 anim_oscillator_value(const AnimOscillator* o, f32 t);
