/*
 * Evaluates a sine of time and turns it into a matrix, either a rotation or a translation by the
 * caller's axis. anim_oscillator_init stores an operation table with the parameters; a call
 * through that table reaches a function that scales the axis by anim_oscillator_value.
 */
#include "engine/anim/oscillators.h"

#include <cmath>

#include "engine/core/math/rotation.h"

namespace {

bool oscillator_angular(const AnimOscillator* self, f32 t, const f32* axis, Mat34* out) {
  const f32 v = anim_oscillator_value(self, t);
  const f32 a0 = axis[0] * v, a1 = axis[1] * v, a2 = axis[2] * v;
  *out = math_mat34_from_euler_xyz(Vec4{std::sin(a0), std::sin(a1), std::sin(a2), 0.0f},
                                   Vec4{std::cos(a0), std::cos(a1), std::cos(a2), 0.0f});
  return true;
}

bool oscillator_translational(const AnimOscillator* self, f32 t, const f32* axis, Mat34* out) {
  const f32 v = anim_oscillator_value(self, t);
  Mat34 m = math_mat34_identity();
  m.r[0].w = axis[0] * v;
  m.r[1].w = axis[1] * v;
  m.r[2].w = axis[2] * v;
  *out = m;
  return true;
}

}  // namespace

const AnimOscillatorOps kAnimAngularOscillatorOps = {oscillator_angular};
const AnimOscillatorOps kAnimTranslationalOscillatorOps = {oscillator_translational};

void anim_oscillator_init(AnimOscillator* o, const AnimOscillatorOps* ops, f32 rate, f32 phase, f32 amplitude) {
  o->ops = ops;
  o->rate = rate;
  o->phase = phase;
  o->amplitude = amplitude;
}

// With rate 2, phase 0 and amplitude 0.5, t = pi/4 gives 0.5 x sin(pi/2) = 0.5.
f32 anim_oscillator_value(const AnimOscillator* o, f32 t) { return o->amplitude * std::sin(o->rate * t + o->phase); }
