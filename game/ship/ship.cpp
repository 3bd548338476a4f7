/*
 * Moves the player's ship across the lanes and turns that motion into a world frame. Each
 * ship_update settles the fade, the rewind effect and the lane input, then takes one of three
 * routes: a spring towards the target lane while time runs forwards, a replay of recorded samples
 * while it runs backwards, or a drift to the middle after the chart. The routes share the lane
 * position, the velocity and the sample array: steering appends the samples that replay later
 * takes off the end. Pulse and pose then build the frame. ship_restart must come before the first
 * update, which reads the last sample.
 */
#include "game/ship/ship.h"

#include <cmath>

#include "engine/core/frame_globals.h"
#include "engine/core/math/curves.h"
#include "game/common/game_math.h"
#include "game/ship/ship_host.h"
#include "game/ship/ship_model.h"
#include "engine/render/items.h"

// Entries start null and the code here tests each one before calling it; the fallbacks are mostly
// zero, false or a time far in the past.
ShipHostOps g_ship_host = {};

namespace {

constexpr f32 kViewDepth = kShipViewDepth;
constexpr f32 kShipPi = 3.14159274f;

// One pulse shape: each part is a x s x exp(-k x s), with s the seconds since the event, and both
// parts are cut to zero at the duration.
struct PulseRow {
  f32 duration, a1, k1, a2, k2;
};
constexpr PulseRow kHitPulse = {0.12f, 10.0f, 25.0f, 1.7453293f, 1.7453293f};
constexpr PulseRow kRingPulse = {0.08f, 8.0f, 25.0f, 1.2217305f, 1.7453293f};

f32 host_f(f32 (*op)()) { return op != nullptr ? op() : 0.0f; }
bool host_b(bool (*op)()) { return op != nullptr && op(); }

// Gives at least 1, even for a null chart or zero lanes, so that the callers' unsigned lanes - 1
// cannot wrap round.
u32 lanes_of(const PlayChart* chart) {
  const u32 lanes = chart != nullptr ? chart->lane_count : 0;
  return lanes != 0 ? lanes : 1;
}

// Linear between two samples: a + c (b - a), computed from the nearer end: the same value up to
// rounding, but exact at both ends, so that a replay lands on the samples'
// own values and gives back the frames played forwards bit for bit.
f32 blend(f32 a, f32 b, f32 c) { return c < 0.5f ? a + c * (b - a) : b - (1.0f - c) * (b - a); }

// Takes one forward step and decides whether it enters the path. The old position and velocity are
// saved first, because the recorded pair needs the state from before the spring moves the ship.
void steer(PlayerShip* s, const PlayChart* chart, f32 t, f32 dt, i32 steer_target) {
  const f32 old_position = s->lane_position;
  const f32 old_velocity = s->lane_velocity;
  SongPlay* sp = s->song_play;
  i32 target = steer_target;
  bool held = false;
  if (g_ship_host.targets_steer_ship != nullptr) held = g_ship_host.targets_steer_ship(sp, s, t, &target);
  // While the host holds the ship the spring is skipped, so the only movement in such a step is
  // what the host call itself makes through s.
  if (!held) {
    // Runs on the first forward step after a hold, since last_steering is rewritten below. Replay
    // leaves the flag alone, so a rewind in between only postpones this.
    if (s->last_steering != 0 && g_ship_host.lane_after_steer != nullptr) {
      const bool autopilot = g_ship_host.lane_input_setting != nullptr && g_ship_host.lane_input_setting() == 255;
      const bool direct = autopilot || host_b(g_ship_host.direct_lane_option);
      target = g_ship_host.lane_after_steer(sp, s->repeat.direction, s->target.target_lane, target, direct);
    }
    f32 x = 0.0f;
    f32 v = 0.0f;
    math_spring_step(&x, &v, s->lane_position, s->lane_velocity, static_cast<f32>(target), kShipStiffness, dt);
    const f32 top = static_cast<f32>(lanes_of(chart) - 1);
    if (x > top) x = top;
    if (x < 0.0f) x = 0.0f;
    s->lane_position = x;
    s->lane_velocity = v;
  }
  s->last_steering = held ? 1 : 0;
  // Recording: on target, nothing within 0.05 s of the last sample or while
  // still; otherwise the step as a pair of samples.
  const PathSample& last = s->samples[s->sample_count - 1];
  const bool on_target = target == s->target.target_lane;
  // The least gap in chart steps grows with the song's speed: at 8 steps per second it is 0.05 x 8
  // = 0.4 steps.
  const bool soon = t - last.t < kShipRecordSeconds * host_f(g_ship_host.steps_per_second);
  const bool still = std::fabs(s->lane_position - last.position) <= kShipStillEpsilon &&
                     std::fabs(s->lane_velocity - last.velocity) <= kShipStillEpsilon;
  if (!(on_target && (soon || still))) {
    const f32 lane = static_cast<f32>(target);
    // The first sample of the pair holds the state before this step. It ends the stretch in which
    // steps were skipped, so that replay's straight line over that stretch does not run on into
    // this step's movement.
    ship_path_append(s, PathSample{s->previous_position, lane, old_position, old_velocity});
    ship_path_append(s, PathSample{t, lane, s->lane_position, s->lane_velocity});
  }
  // Equal to the sample count after a forward step. Replay lowers only the sample count, so this
  // one can then be the larger; ship_path_thin allows for that.
  s->direction_change_count = s->sample_count;
}

void replay(PlayerShip* s, f32 t) {
  while (s->sample_count > 1 && s->samples[s->sample_count - 1].t >= t) --s->sample_count;
  const PathSample& p = s->samples[s->sample_count - 1];
  // With a full array there is no element after the last sample to blend towards, so the ship
  // takes that sample's own values.
  if (s->sample_count >= static_cast<i32>(kShipPathSamples)) {
    s->lane_position = p.position;
    s->lane_velocity = p.velocity;
    return;
  }
  // The first dropped sample is still in memory.
  const PathSample& q = s->samples[s->sample_count];
  const f32 span = q.t - p.t;
  // With p at 10, q at 12 and t = 11.5, c is 0.75. When p is the sentinel the span is so large
  // that c rounds to 1 and the ship stays on q's values.
  const f32 c = span > 0.0f ? (t - p.t) / span : 0.0f;
  s->lane_position = blend(p.position, q.position, c);
  s->lane_velocity = blend(p.velocity, q.velocity, c);
}

// Solves the soft spring afresh from one anchor sample instead of stepping it frame by frame, so
// the position depends on t alone and comes out the same in either time direction. With four lanes
// the middle is 1.5, between two lanes.
void outro(PlayerShip* s, const PlayChart* chart, f32 t, f32 end, bool backwards) {
  const f32 start = end + kShipOutroDelay;
  const f32 mid = static_cast<f32>(lanes_of(chart) - 1) * 0.5f;
  // Holds on the forward step that crosses the start, which records the anchor with the position
  // and velocity steering left behind.
  if (!backwards && start > s->previous_position)
    ship_path_append(s, PathSample{start, mid, s->lane_position, s->lane_velocity});
  while (s->sample_count > 1 && s->samples[s->sample_count - 1].t >= start + 0.01f) --s->sample_count;
  const PathSample& from = s->samples[s->sample_count - 1];
  const f32 dt = (t - start) * host_f(g_ship_host.seconds_per_step);
  math_spring_step(&s->lane_position, &s->lane_velocity, from.position, from.velocity, mid, 1.0f, dt);
}

}  // namespace

void ship_init(SongPlay* song_play, PlayerShip* ship) {
  ship->song_play = song_play;
  ship->frame = math_mat34_identity();
  ship->last_drawn_frame = math_mat34_identity();
  ship->seed = rand_next_u32(&g_frame.random);
  ship->pending_lane = -1;
}

void ship_restart(PlayerShip* s, i32 start_lane) {
  const f32 lane = static_cast<f32>(start_lane);
  s->target.target_lane = start_lane;
  s->lane_position = lane;
  s->lane_velocity = 0.0f;
  s->target.hold_active = 0;
  s->target.hold_side = 0;
  s->repeat = ShipRepeatState{kRepeatIdle, 0.0f};
  s->input_hold_time = -kFar;
  s->previous_position = 0.0f;
  // The sentinel gives every reader of the last sample something to read; the loops that drop
  // samples stop at a count of 1 to keep it.
  s->samples[0] = PathSample{-kFar, lane, lane, 0.0f};
  s->sample_count = 1;
  s->direction_change_count = 1;
  s->saved_sample_count = 1;
  s->pending_lane = -1;
  s->last_backwards = 0;
  s->last_steering = 0;
  s->fade = s->faded = s->fade_factor = 1.0f;
  s->rewind_effect = ShipRewindEffect{0.0f, 0.0f, 0.0f, kRewindEffectIdle};
}

f32 ship_update(PlayerShip* s, const PlayChart* chart, f32 t, bool no_input) {
  SongPlay* sp = s->song_play;
  // 1. Fade.
  const f32 frame_time = host_f(g_ship_host.effective_frame_time);
  const bool rewinding = sp != nullptr && g_ship_host.rewinding != nullptr && g_ship_host.rewinding(sp);
  // A full ramp takes 1 / 2.5 = 0.4 seconds of frame time, down during a rewind and up otherwise.
  s->fade += (rewinding ? -kShipFadeRate : kShipFadeRate) * frame_time;
  if (s->fade < 0.0f) s->fade = 0.0f;
  if (s->fade > 1.0f) s->fade = 1.0f;
  s->fade_factor = 1.0f + 0.2f * host_f(g_ship_host.flash);
  s->faded = s->fade * s->fade_factor;
  // 2.
  ship_rewind_effect_step(&s->rewind_effect, rewinding, frame_time);
  // 3. Lane input.
  const f32 end = chart != nullptr ? static_cast<f32>(chart->step_count) : 0.0f;
  // For a chart of 1000 steps, lane input stops at 1002 and the drift to the middle starts at
  // 1004; in between the ship keeps steering to its last target.
  if (!no_input && !(s->input_hold_time > t) && t < end + kShipInputEnd) {
    if (s->target.hold_active != 0 && t >= s->target.hold_end) s->target.hold_active = 0;
    if (g_ship_host.lane_input_step != nullptr) g_ship_host.lane_input_step(sp, &s->target, &s->repeat);
  }
  // 4. Pending lane.
  i32 steer_target = s->target.target_lane;
  if (s->pending_lane != -1) {
    steer_target = s->pending_lane;
    // Under the plan lock the pending lane steers this one step only and the chosen target lane
    // survives it.
    if (s->target.plan_lock == 0) s->target.target_lane = s->pending_lane;
    s->pending_lane = -1;
  }
  // 5.
  const f32 dt = (t - s->previous_position) * host_f(g_ship_host.seconds_per_step);
  const bool backwards = host_b(g_ship_host.backwards);
  if (t >= end + kShipOutroDelay) {
    // 6.
    outro(s, chart, t, end, backwards);
  } else {
    // 7.
    if (backwards != (s->last_backwards != 0)) {
      if (backwards && !host_b(g_ship_host.run_back)) {
        // Gives replay an upper end to blend from when nothing was recorded since t. Replay drops
        // this sample at once, as its time equals t, but still reads it as q, so the ship does not
        // jump at the turn.
        ship_path_append(s, PathSample{t, static_cast<f32>(steer_target), s->lane_position, s->lane_velocity});
        s->direction_change_count = s->sample_count;
      }
      s->last_backwards = backwards ? 1 : 0;
    }
    if (backwards) {
      replay(s, t);
    } else {
      steer(s, chart, t, dt, steer_target);
    }
  }
  // 9. Pulse.
  ShipPulse pulse = {0.0f, 0.0f};
  if (sp != nullptr) {
    const f32 hit = g_ship_host.last_hit_time != nullptr ? g_ship_host.last_hit_time(sp, t) : -kFar;
    const f32 ring = g_ship_host.ring_pulse_time != nullptr ? g_ship_host.ring_pulse_time(sp, t) : -kFar;
    pulse = ship_pulse(t, hit, ring, host_f(g_ship_host.steps_per_second));
  }
  // 10.
  const u32 player = sp != nullptr && g_ship_host.player_index != nullptr ? g_ship_host.player_index(sp) : 0;
  // ship_pose negates the velocity again, so movement towards higher lanes gives a positive bank.
  s->frame = ship_pose(player, s->lane_position, -s->lane_velocity, pulse.pulse1, pulse.pulse2);
  // 11.
  s->previous_position = t;
  return s->lane_position;
}

// Example: at 8 steps per second, 0.32 steps after a hit, s is 0.04 and pulse1 is 10 x 0.04 x
// exp(-1), about 0.147, its peak. pulse2 is still rising when the duration cuts it off.
ShipPulse ship_pulse(f32 t, f32 last_hit, f32 last_ring_tick, f32 steps_per_second) {
  const bool hit_later = last_hit >= last_ring_tick;
  const PulseRow& row = hit_later ? kHitPulse : kRingPulse;
  const f32 from = hit_later ? last_hit : last_ring_tick;
  if (steps_per_second <= 0.0f) return {0.0f, 0.0f};
  const f32 s = (t - from) / steps_per_second;
  if (!(s < row.duration)) return {0.0f, 0.0f};
  return {row.a1 * s * std::exp(-row.k1 * s), row.a2 * s * std::exp(-row.k2 * s)};
}

void ship_save_checkpoint(PlayerShip* s) {
  const f32 start = host_f(g_ship_host.play_start_position);
  ship_path_append(s, PathSample{start + 1.0f, s->lane_position, s->lane_position, s->lane_velocity});
  // Read after the append, which may thin the path and change the count.
  s->saved_sample_count = s->sample_count;
}

void ship_restore_checkpoint(PlayerShip* s) {
  s->sample_count = s->saved_sample_count >= 1 ? s->saved_sample_count : 1;
  const PathSample& last = s->samples[s->sample_count - 1];
  s->lane_position = last.position;
  s->lane_velocity = last.velocity;
}

i32 ship_round_lane(const PlayerShip* s) {
  const i32 nearest = static_cast<i32>(std::nearbyint(s->lane_position));
  // With target lane 2, position 3.05 still returns 2, while 3.15 returns 3.
  if (nearest != s->target.target_lane &&
      std::fabs(s->lane_position - static_cast<f32>(s->target.target_lane)) < kShipKeepTargetLanes)
    return s->target.target_lane;
  return nearest;
}

// Leaves out the pulse and the model's height offset, so it can differ from the position in the
// ship's frame.
Vec4 ship_get_view_position(const PlayerShip* s) {
  const u32 player =
      s->song_play != nullptr && g_ship_host.player_index != nullptr ? g_ship_host.player_index(s->song_play) : 0;
  return play_field_view_position(player, kViewDepth, s->lane_position);
}

// ---- The path's capacity -------------------------------------------------------------------

void ship_path_thin(PlayerShip* s) {
  const i32 count = s->sample_count;
  const i32 half = count / 2;
  // Kept: the sentinel, every odd sample of the older half, the samples the
  // two counts end at, and the whole newer half.
  auto kept = [&](i32 i) {
    // With 16384 samples this keeps the sentinel, 4096 odd ones and the newer 8192, 12289 in all,
    // plus at most two that the counts end at.
    return i == 0 || i >= half || (i & 1) == 1 || i == s->direction_change_count - 1 || i == s->saved_sample_count - 1;
  };
  i32 out = 0;
  i32 direction = 0;
  i32 saved = 0;
  for (i32 i = 0; i < count; ++i) {
    // A count of n covers samples 0 to n - 1, so its new value is the number kept before index n.
    // For n = 5, samples 0, 1, 3 and 4 stay and the count becomes 4.
    if (i == s->direction_change_count) direction = out;
    if (i == s->saved_sample_count) saved = out;
    if (!kept(i)) continue;
    s->samples[out++] = s->samples[i];
  }
  // A count at or past the end has no index in the loop; it keeps its distance from the end
  // instead.
  if (s->direction_change_count >= count) direction = out + (s->direction_change_count - count);
  if (s->saved_sample_count >= count) saved = out + (s->saved_sample_count - count);
  s->sample_count = out;
  s->direction_change_count = direction;
  s->saved_sample_count = saved;
}

bool ship_path_append(PlayerShip* s, const PathSample& sample) {
  if (s->sample_count >= static_cast<i32>(kShipPathSamples)) ship_path_thin(s);
  if (s->sample_count >= static_cast<i32>(kShipPathSamples)) return false;
  s->samples[s->sample_count++] = sample;
  return true;
}

// ---- Pose and rewind effect -----------------------------------------------------------------

f32 ship_display_scale() {
  const f32 a = g_ship_host.display_aspect != nullptr ? g_ship_host.display_aspect() : 16.0f / 9.0f;
  const u32 players = g_ship_host.players != nullptr ? g_ship_host.players() : 1;
  // Zero players counts as one. Each further player takes a quarter off the aspect: two players at
  // 16:9 give 1.33 instead of 1.78.
  const f32 extra = static_cast<f32>(players > 0 ? players - 1 : 0);
  const f32 span = g_play_field_view.behind + g_play_field_view.ahead + 4.0f;
  return (a + (0.75f * a - a) * extra) / (span != 0.0f ? span : 1.0f) * kShipScaleFactor;
}

Mat34 ship_pose(u32 player, f32 lane_position, f32 negated_velocity, f32 pulse1, f32 pulse2) {
  // 1.
  const Vec4 p = play_field_view_position(player, kViewDepth - pulse1, lane_position);
  // 2.
  f32 bank = -kShipBankPerVelocity * negated_velocity;
  // The limit is reached at about 3.5 lanes per second.
  if (bank > kShipBankLimit) bank = kShipBankLimit;
  if (bank < -kShipBankLimit) bank = -kShipBankLimit;
  // The larger roll replaces the other; they are not added. A ship at rest therefore rolls by
  // pulse2 alone, to the same side each time.
  const f32 roll = std::fabs(bank) > pulse2 ? bank : pulse2;
  // 3.
  const f32 s = ship_display_scale();
  // 4.
  const f32 sr = std::sin(roll);
  const f32 cr = std::cos(roll);
  Mat34 m{};
  // The rows hold the scaled rotation with the position in the last column. A positive roll leans
  // the ship's up axis towards +x.
  m.r[0] = Vec4{cr * s, sr * s, 0.0f, p.x};
  m.r[1] = Vec4{-sr * s, cr * s, 0.0f, p.y};
  m.r[2] = Vec4{0.0f, 0.0f, s, p.z};
  const ShipModelRecord* model = g_ship_host.ship_model != nullptr ? g_ship_host.ship_model() : nullptr;
  const f32 rise = model != nullptr ? model->height_offset : 0.0f;
  return math_mat34_translate_local(m, Vec4{0.0f, rise, 0.0f, 0.0f});
}

void ship_rewind_effect_step(ShipRewindEffect* e, bool rewinding, f32 dt) {
  // A rewind that begins during the fade-out waits here until the effect is idle again, so the
  // angle does not change while the effect still shows.
  if (rewinding && e->state == kRewindEffectIdle) {
    // (-pi, pi]
    const f32 u = static_cast<f32>(rand_next_u32(&g_frame.random)) * (1.0f / 4294967296.0f);
    e->angle = kShipPi - 2.0f * kShipPi * u;
    e->elapsed = 0.0f;
    e->intensity = 0.0f;
    e->state = kRewindEffectRewinding;
  } else if (!rewinding && e->state == kRewindEffectRewinding) {
    e->state = kRewindEffectFading;
  }
  if (e->state == kRewindEffectRewinding) {
    e->elapsed += dt;
    e->intensity = std::fmin(e->intensity + kShipFadeRate * dt, 1.0f);
  } else if (e->state == kRewindEffectFading) {
    e->elapsed += dt;
    e->intensity -= kShipFadeRate * dt;
    if (e->intensity <= 0.0f) {
      e->intensity = 0.0f;
      e->state = kRewindEffectIdle;
    }
  }
}
