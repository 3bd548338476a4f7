/*
 * Sways the ship with six oscillators and a tilt that is struck on beats and dies away. The reset
 * draws the oscillators and enters all seven members into one stack, so it must run before the
 * first step or evaluation. Each step compares the beat phase with the last one and may redraw the
 * kick. The evaluation asks the stack for one matrix, which the members supply through the two
 * matrix functions in their operation tables.
 */
#include <cmath>

#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/core/math/rotation.h"
#include "game/common/game_math.h"
#include "game/ship/ship_host.h"
#include "game/ship/ship_services.h"
#include "platform/common/calllog.h"

const ShipWobbleRows kShipAngularRows[kShipWobbleRows] = {
    {0.05235988f, 0.08726646f, 0.7853982f, 1.5707964f},
    {0.05235988f, 0.08726646f, 0.7853982f, 1.5707964f},
    {0.017453292f, 0.05235988f, 3.1415927f, 6.2831855f},
};
// The two amplitude bounds of each row are equal, so the amplitude is fixed, but drawing it still
// uses up one random number.
const ShipShiftRow kShipShiftRows[kShipWobbleRows] = {
    {{1.0f, 0.0f, 0.0f}, 0.5f, 0.5f, 3.1415927f, 1.5707964f},
    {{0.0f, 1.0f, 0.0f}, 0.1f, 0.1f, 5.2359877f, 6.981317f},
    {{0.0f, 0.0f, 1.0f}, 0.05f, 0.05f, 5.2359877f, 6.981317f},
};

namespace {

constexpr f32 kWobblePi = 3.14159274f;
constexpr f32 kWobbleTwoPi = 6.28318548f;

f32 wobble_unit(RandState* r) { return static_cast<f32>(rand_next_u32(r)) * (1.0f / 4294967296.0f); }
f32 wobble_between(RandState* r, f32 lo, f32 hi) { return lo + (hi - lo) * wobble_unit(r); }
// Uniform in (-pi, pi].
f32 wobble_phase(RandState* r) { return kWobblePi - kWobbleTwoPi * wobble_unit(r); }

// The cast holds only while base stays the first field of the member. The ramp scales the axis
// before the oscillator sees it.
bool wobble_member_matrix(const Modifier* self, f32 t, f32 ramp, Mat34* out) {
  const auto* m = reinterpret_cast<const ShipWobbleMember*>(self);
  const f32 axis[3] = {m->axis[0] * ramp, m->axis[1] * ramp, m->axis[2] * ramp};
  return m->oscillator.ops->transform(&m->oscillator, t, axis, out);
}

// With window {8, 4} and ramp 1, t = 10 gives u = 0.5 and a quarter of the tilt. Before step 8 and
// from step 12 on it returns false and leaves out unwritten.
bool wobble_kick_matrix(const Modifier* self, f32 t, f32 ramp, Mat34* out) {
  const auto* k = reinterpret_cast<const ShipBeatKick*>(self);
  const f32 length = k->window[1];
  // Written as a negation so that a NaN length is refused too. The kick drawn at reset has length
  // 0 and stops here.
  if (!(length > 0.0f)) return false;
  const f32 u = (t - k->window[0]) / length;
  if (u < 0.0f || u >= 1.0f) return false;
  const f32 fall = (1.0f - u) * (1.0f - u) * ramp;
  const f32 ax = k->tilt[0] * fall;
  const f32 az = k->tilt[1] * fall;
  *out = math_mat34_from_euler_xyz(Vec4{std::sin(ax), 0.0f, std::sin(az), 0.0f},
                                   Vec4{std::cos(ax), 1.0f, std::cos(az), 1.0f});
  return true;
}

constexpr ModifierOps kWobbleMemberOps = {wobble_member_matrix};
constexpr ModifierOps kWobbleKickOps = {wobble_kick_matrix};

// A new kick from a fresh seed, starting at the beat's start.
void wobble_draw_kick(ShipWobbleSet* w, f32 start, f32 length) {
  RandState r;
  // A kick takes a single number from the shared generator, as the seed, however many values it
  // draws from its own.
  rand_state_from_seed(&r, rand_next_u32(&g_frame.random));
  w->kick.tilt[0] = wobble_between(&r, -kShipKickTilt, kShipKickTilt);
  w->kick.tilt[1] = wobble_between(&r, -kShipKickTilt, kShipKickTilt);
  w->kick.window[0] = start;
  w->kick.window[1] = length;
  ++w->kicks;
}

}  // namespace

void ship_reset_random_params(ShipWobbleSet* w) {
  plat::calllog_record("ship_reset_random_params");
  const f32 sps = g_ship_host.steps_per_second != nullptr ? g_ship_host.steps_per_second() : 0.0f;
  // Turns rates per second into rates per chart step: at 4 steps per second a rate of 1.2 becomes
  // 0.3. With no step rate the drawn rate is used unchanged.
  const f32 per_step = sps > 0.0f ? 1.0f / sps : 1.0f;
  game_modifier_stack_init(&w->stack, -kFar, 0.0f);
  for (u32 i = 0; i < kShipWobbleRows; ++i) {
    RandState r;
    rand_state_from_seed(&r, rand_next_u32(&g_frame.random));
    const ShipWobbleRows& row = kShipAngularRows[i];
    ShipWobbleMember& m = w->angular[i];
    // The draws run in the order amplitude, rate, phase. Changing that order gives other values
    // for the same seed.
    const f32 amp = wobble_between(&r, row.amp_min, row.amp_max);
    const f32 freq = wobble_between(&r, row.freq_min, row.freq_max) * per_step;
    anim_oscillator_init(&m.oscillator, &kAnimAngularOscillatorOps, freq, wobble_phase(&r), amp);
    m.base.ops = &kWobbleMemberOps;
    m.axis[0] = i == 0 ? 1.0f : 0.0f;
    m.axis[1] = i == 1 ? 1.0f : 0.0f;
    m.axis[2] = i == 2 ? 1.0f : 0.0f;
    game_modifier_stack_push(&w->stack, &m.base);
  }
  for (u32 i = 0; i < kShipWobbleRows; ++i) {
    RandState r;
    rand_state_from_seed(&r, rand_next_u32(&g_frame.random));
    const ShipShiftRow& row = kShipShiftRows[i];
    ShipWobbleMember& m = w->translational[i];
    const f32 amp = wobble_between(&r, row.amp_min, row.amp_max);
    const f32 rate = wobble_between(&r, row.rate_min, row.rate_max) * per_step;
    anim_oscillator_init(&m.oscillator, &kAnimTranslationalOscillatorOps, rate, wobble_phase(&r), amp);
    m.base.ops = &kWobbleMemberOps;
    for (u32 a = 0; a < 3; ++a) m.axis[a] = row.dir[a];
    game_modifier_stack_push(&w->stack, &m.base);
  }
  w->kicks = 0;
  w->kick.base.ops = &kWobbleKickOps;
  // This draw is counted, so kicks is 1 after a reset. The kick is pushed just once; later kicks
  // overwrite its tilt and window in place.
  wobble_draw_kick(w, -kFar, 0.0f);
  game_modifier_stack_push(&w->stack, &w->kick.base);
  // Above any beat phase, so the first step with a phase below 0.75 starts a kick in either
  // direction.
  w->last_phase = kFar;
  w->previous_valid = 0;
  w->previous = math_mat34_identity();
}

// Forwards with a beat length of 4, going from 7.9 to 8.1 drops the phase from 3.9 to 0.1 and
// starts a kick at 8. Backwards, going from 8.8 to 8.6 enters the zone below 0.75 and starts one
// at 8 as well.
bool ship_wobble_step(ShipWobbleSet* w, f32 visual_position, f32 beat_length, bool backwards) {
  if (!(beat_length > 0.0f)) return false;
  f32 phase = std::fmod(visual_position, beat_length);
  // fmod keeps the sign of the position: -1 in a beat of 4 gives -1, which becomes 3.
  if (phase < 0.0f) phase += beat_length;
  bool kicked = false;
  if (phase < kShipKickPhaseEnd) {
    const bool starts = backwards ? w->last_phase >= kShipKickPhaseEnd : phase < w->last_phase;
    if (starts) {
      wobble_draw_kick(w, visual_position - phase, beat_length);
      kicked = true;
    }
  }
  // Kept on steps without a kick too, since both direction tests need the phase of the step just
  // before.
  w->last_phase = phase;
  return kicked;
}

Mat34 ship_wobble_eval(const ShipWobbleSet* w, f32 t) {
  Mat34 m;
  game_eval_modifier_stack(&w->stack, t, &m);
  return m;
}
