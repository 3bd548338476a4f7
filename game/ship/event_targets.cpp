/*
 * Sets up a song's lane hazards, lets the live ones steer the ship, and records how they end.
 * stdmode_targets_begin sizes the pool from the chart, stdmode_target_init then fills the entries,
 * and stdmode_targets_steer_ship gives each lane slot at most one live target and runs that lane's
 * state machine against the ship. A target's scored row is the shared gate: the strike and
 * stdmode_targets_advance_to act only while it is kTargetRowNone. Rewind, save and restore work on
 * the same record. Host callbacks are tested for null and are then skipped or replaced by a
 * default.
 */
#include "game/ship/event_targets.h"

#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "game/content/chart_queries.h"
#include "game/ship/ship.h"
#include "game/ship/ship_host.h"
#include "game/ship/timed_items.h"
#include "platform/common/calllog.h"

TargetCounts g_target_counts{};
TargetVisuals g_target_visuals{};

// The strike falls arm + strike - lead steps after a target's time: 0 for variant 1, and 1 or 2
// for variant 0. The first row goes live at time - 8, strikes at time + 2 and lets go at time + 3.
// Keep that sum at or below kTargetPassLead, or a target is scored as passed before its live
// window ends.
const TargetTiming kTargetTimings[12] = {
    {12, 4, 10, 1}, {12, 4, 8, 3},  // difficulty 0: variant 0, variant 1
    {10, 4, 8, 1},  {10, 4, 6, 3},  // 1
    {8, 4, 6, 1},   {8, 3, 5, 3},   // 2
    {7, 4, 4, 2},   {6, 3, 3, 3},   // 3
    {7, 3, 5, 2},   {6, 2, 4, 3},   // 4
    {6, 1, 6, 2},   {6, 0, 6, 3},   // 5
};

namespace {

// Negated, it is the time of a target not yet scored, earlier than any song position.
constexpr f32 kTargetsFar = 1e30f;
constexpr f32 kTargetsNear = 1.05f;     // lanes: how close a target's lane must be to grip
constexpr f32 kTargetsOnLane = 0.05f;   // lanes
constexpr f32 kTargetsExact = 1.0f / 65536.0f;
// The bump path's factor of -5 is tied to this length: change one without the other and the bump
// no longer ends on its lane.
constexpr f32 kTargetsThrowSteps = 5.0f;
constexpr f32 kTargetsLateGrip = 2.5f;  // steps of a grip that begins after the hold
constexpr f32 kTargetsFlatPath = 0.002f;
constexpr f32 kTargetsBump = -0.0135f;
constexpr f32 kTargetsRepeatHold = 0.5f;  // seconds a held step input waits while a target steers
constexpr f32 kTargetsOvershoot = 1.5f;   // lanes a refined path may pass its goal by
constexpr u32 kTargetsMaxHalvings = 32;
constexpr f32 kTargetsCueSlack = 0.1f;    // seconds added to the live window when picking the cue
constexpr u32 kTargetsMaxVariations = 4;

f32 targets_f(f32 (*op)()) { return op != nullptr ? op() : 0.0f; }

// At least 1, so that lanes - 1 can't wrap below zero, and at most kTargetLanes, the size of the
// pool's lane arrays.
u32 targets_lanes() {
  const u32 n = g_ship_host.lane_count != nullptr ? g_ship_host.lane_count() : 0;
  return n == 0 ? 1 : (n < kTargetLanes ? n : kTargetLanes);
}

TargetTiming targets_timing_row(bool count_bad) {
  u32 difficulty = g_ship_host.difficulty != nullptr ? g_ship_host.difficulty() : 0;
  if (difficulty > 5) difficulty = 0;
  const u32 modifiers = g_ship_host.modifier_word != nullptr ? g_ship_host.modifier_word() : 0;
  // The shift binds before the mask, so a modifier word of 0x1000 gives variant 1.
  u32 variant = modifiers >> 12 & 0xFu;
  if (variant > 1) {
    if (count_bad) ++g_target_counts.bad_variants;
    variant = 0;
  }
  return kTargetTimings[difficulty * 2 + variant];
}

u32 targets_player(SongPlay* sp) {
  return g_ship_host.player_index != nullptr && sp != nullptr ? g_ship_host.player_index(sp) : 0;
}

void targets_score(EventTargetPool* pool, EventTarget& tg, u8 row, f32 at, f32 depth) {
  // Time and row are written before the host is asked, so the target counts as scored even without
  // an apply_score callback.
  tg.scored.time = at;
  tg.scored.row = row;
  if (g_ship_host.apply_score == nullptr) return;
  const Vec4 p = stdmode_layout_point(targets_player(pool->song_play), depth, static_cast<f32>(tg.lane));
  const f32 pos[3] = {p.x, p.y, p.z};
  g_ship_host.apply_score(pool->song_play, &tg.scored.stamp, row, tg.lane, pos, at);
}

struct LaneStepResult {
  bool steers;
  // Lane to make the ship's target lane, or -1 to leave that alone; it can be set without steers.
  i32 chosen;
  f32 x;
  f32 v;
};

struct SteerInput {
  f32 now;
  f32 previous;
  f32 x;
  f32 v;  // lanes per second
  f32 step_seconds;
  f32 steps_per_second;
  u32 lanes;
  // -1, 0 or 1, worked out afresh for each lane against that lane's number.
  i32 push;
  bool buttons_choose;  // the player picks lanes directly, or the autopilot plays
};

// Only the position is clamped to the lanes. The velocity is the cubic's derivative in lanes per
// step, turned into lanes per second.
void targets_eval(const LaneCubic& p, f32 s, const SteerInput& in, LaneStepResult* r) {
  f32 x = target_path_at(p, s);
  const f32 top = static_cast<f32>(in.lanes - 1);
  if (x < 0.0f) x = 0.0f;
  if (x > top) x = top;
  r->x = x;
  r->v = (3.0f * p.a * s * s + 2.0f * p.b * s + p.c) * in.steps_per_second;
}

// Runs one lane's state machine for one frame. The first half may start or cancel a throw, the
// switch then acts on the state just set, and the strike test at the end uses the position that
// results.
LaneStepResult targets_lane_step(EventTargetPool* pool, PlayerShip* ship, i32 i, const SteerInput& in,
                                 const TargetTiming& tm) {
  LaneSteer& L = pool->lanes[i];
  EventTarget& T = *L.current;
  LaneStepResult r{false, -1, in.x, in.v};
  // Steps since the target went live; the caller only passes targets with 0 <= age < strike +
  // hold.
  const f32 age = in.now - (T.time - tm.lead + tm.arm);
  const f32 fi = static_cast<f32>(i);
  const f32 diff = fi - in.x;
  // Direction from the ship to the target. The edge lanes have it fixed, since the ship can only
  // be on their inner side, and so the sign holds even when the ship sits exactly in the lane.
  const f32 side = i == 0 ? -1.0f : (i == static_cast<i32>(in.lanes) - 1 ? 1.0f : (diff < 0.0f ? -1.0f : 1.0f));
  const f32 dist = diff * side;
  const bool near = dist <= kTargetsNear;
  const f32 push = static_cast<f32>(in.push);
  const f32 v_steps = in.v * in.step_seconds;  // lanes per step
  // The song position went back past the path's start, so the path no longer applies.
  if (L.state != kSteerIdle && in.now < L.start) L.state = kSteerIdle;
  if (near && L.state != kSteerClear) {
    // Pushing away from the target counts, and so does any push while the ship is on the lane
    // itself.
    const bool pre = push == -side || (in.push != 0 && dist < kTargetsOnLane);
    if (!pre) {
      // Letting go of the push ends a throw, and the switch below can grip the ship again in this
      // same call.
      if (L.state == kSteerThrown) L.state = kSteerIdle;
    } else if (L.state != kSteerThrown && age <= tm.strike) {
      L.start = in.now;
      // A ship already a full lane away needs no throw path.
      L.state = dist >= 1.0f ? kSteerClear : kSteerThrown;
      if (L.state == kSteerThrown) {
        const f32 goal = fi + push;
        L.path = target_path_plan(in.x, v_steps, goal, kTargetsThrowSteps);
        const f32 whole = std::nearbyint(in.x);
        if (std::fabs(in.x - whole) <= kTargetsOnLane && std::fabs(L.path.a) <= kTargetsFlatPath) {
          // The ship is on a whole lane and the planned path is nearly straight. x(s) = whole + a
          // s^2 (s - 5) leaves the lane on the target's side, peaks a quarter lane out at s = 10/3
          // and is back at s = 5.
          const f32 a = kTargetsBump * side;
          L.path = LaneCubic{a, -5.0f * a, 0.0f, whole};
          L.duration = kTargetsThrowSteps;
        } else if (dist >= kTargetsOnLane && L.path.a * push < 0.0f && std::fabs(v_steps) > kTargetsExact) {
          // The ship is already fast enough to arrive early, so it keeps its speed instead of
          // braking. From 2.5 to goal 3 at 0.25 lanes per step the throw takes 2 steps, not 5. The
          // velocity test guards the division.
          L.path.a = 0.0f;
          L.duration = (goal - in.x) / v_steps;
        } else {
          L.duration = kTargetsThrowSteps;
        }
      }
    }
  }
  switch (L.state) {
    case kSteerIdle: {
      if (!near) break;
      const f32 target_lane = static_cast<f32>(ship->target.target_lane);
      // No grip is needed when the ship is in the lane or its own move already leads to or past
      // it. At 1.4 and heading for lane 3, a target in lane 2 just changes the goal to 2.
      if (dist < kTargetsOnLane ||
          (std::fabs(target_lane - in.x) > kTargetsOnLane && (target_lane - fi) * side >= 0.0f)) {
        r.chosen = i;
        break;
      }
      // in.x is where the ship stood at the previous position, so starting the path there makes
      // this frame's evaluation cover the frame's movement.
      L.start = in.previous;
      const f32 k = age < tm.hold ? tm.strike : kTargetsLateGrip;
      L.path = target_path_plan(in.x, v_steps, fi, k);
      if (L.path.a * side < 0.0f && std::fabs(v_steps) > kTargetsExact) {
        L.path.a = 0.0f;
        L.duration = (fi - in.x) / v_steps;
      } else {
        // Only a curved path can swing wide, so the straight one above skips this.
        target_path_refine(&L.path, fi, k);
        L.duration = k;
      }
      targets_eval(L.path, in.now - L.start, in, &r);
      r.steers = true;
      L.state = kSteerGripped;
      break;
    }
    case kSteerGripped:
      r.steers = true;
      // Rewritten on each steered frame, so a held step input doesn't repeat until the target has
      // let go.
      ship->repeat.timer = kTargetsRepeatHold;
      if (in.now - L.start > L.duration) {
        r.x = fi;
        r.v = 0.0f;
      } else {
        targets_eval(L.path, in.now - L.start, in, &r);
      }
      r.chosen = i;
      break;
    case kSteerThrown: {
      r.steers = true;
      ship->repeat.timer = kTargetsRepeatHold;
      if (in.now - L.start > L.duration) {
        L.state = kSteerClear;
        // Not clamped here; stdmode_targets_steer_ship clamps before it writes the ship.
        r.x = fi - side;
        r.v = in.v;
        L.start = in.now;
      } else {
        targets_eval(L.path, in.now - L.start, in, &r);
      }
      if (!in.buttons_choose) {
        // Aims at the next whole lane in the push direction, so the ship goes on there once the
        // throw ends.
        f32 lane = in.push > 0 ? std::ceil(r.x) : std::floor(r.x);
        const f32 top = static_cast<f32>(in.lanes - 1);
        if (lane < 0.0f) lane = 0.0f;
        if (lane > top) lane = top;
        r.chosen = static_cast<i32>(lane);
      }
      break;
    }
    case kSteerClear:
    default: {
      if (dist < kTargetsOnLane) {
        r.chosen = i;
        L.state = kSteerIdle;
      }
      const f32 top = static_cast<f32>(in.lanes - 1);
      // A ship thrown out to an edge lane can be gripped again once the push towards that edge
      // stops. Other lanes stay clear until the ship comes back into the lane, the song runs back
      // past the start, or the lane's target changes.
      if (i == 1 && std::fabs(in.x) <= kTargetsExact && in.push != -1) L.state = kSteerIdle;
      if (i == static_cast<i32>(in.lanes) - 2 && std::fabs(in.x - top) <= kTargetsExact && in.push != 1)
        L.state = kSteerIdle;
      break;
    }
  }
  // The strike: the ship still in the lane once the target may strike.
  if (std::fabs(r.x - fi) <= kTargetsOnLane && L.state != kSteerThrown && T.scored.row == kTargetRowNone &&
      age >= tm.strike) {
    if (g_ship_host.hit_fx_add != nullptr) g_ship_host.hit_fx_add(pool->song_play, fi, 0.0f, in.now);
    targets_score(pool, T, kTargetRowStruck, in.now, 0.0f);
    ++g_target_counts.struck;
  }
  return r;
}

}  // namespace

// ---- Paths ----------------------------------------------------------------------------------

LaneCubic target_path_plan(f32 x, f32 v, f32 g, f32 k) {
  const f32 k3 = k * k * k;
  // Solves x(k) = g for a. From 1 at rest to 2 in 5 steps gives a = 1/125 = 0.008. With k = 0 the
  // path just drifts at v.
  const f32 a = k3 != 0.0f ? (g - x - v * k) / k3 : 0.0f;
  return LaneCubic{a, 0.0f, v, x};
}

f32 target_path_at(const LaneCubic& p, f32 s) { return ((p.a * s + p.b) * s + p.c) * s + p.d; }

void target_path_refine(LaneCubic* p, f32 g, f32 k) {
  if (p->a == 0.0f) return;
  for (u32 n = 0; n < kTargetsMaxHalvings; ++n) {
    // The slope 3as^2 + c is zero at s^2 = q. A negative q means that the path never turns, and
    // the negated test below also leaves on NaN.
    const f32 q = -p->c / (3.0f * p->a);
    if (!(q >= kTargetsExact)) return;
    const f32 e = std::sqrt(q);
    if (e > k || std::fabs(g - target_path_at(*p, e)) < kTargetsOvershoot) return;
    // With start 1, goal 2, k = 10 and c = -0.5 the path turns about 2.76 lanes from the goal; c =
    // -0.25 gives 1.81, and c = -0.125 gives 1.36, which is accepted. The cubic is planned again
    // each time so that it still ends at g.
    p->c *= 0.5f;
    *p = target_path_plan(p->d, p->c, g, k);
  }
}

// ---- Pool -----------------------------------------------------------------------------------

TargetTiming stdmode_target_timing() { return targets_timing_row(false); }

void stdmode_targets_begin(EventTargetPool* pool, SongPlay* song_play) {
  plat::calllog_record("stdmode_targets_begin");
  // Leaves count at 0 until the targets are allocated, so a failed allocation leaves an empty
  // pool.
  std::memset(static_cast<void*>(pool), 0, sizeof *pool);
  pool->song_play = song_play;
  (void)targets_timing_row(true);
  const PlayChart* chart = g_ship_host.chart != nullptr ? g_ship_host.chart() : nullptr;
  const u32 n = chart != nullptr ? chart_count_lanes_of_row(3, chart->step_count, chart->words) : 0;
  if (n > 0) {
    pool->targets = static_cast<EventTarget*>(mem_up_take(&g_arena, sizeof(EventTarget) * n, 4));
    if (pool->targets != nullptr) {
      std::memset(static_cast<void*>(pool->targets), 0, sizeof(EventTarget) * n);
      pool->count = static_cast<i32>(n);
    }
  }
  // Must come before steering, which finds its pool through the host.
  if (g_ship_host.set_target_pool != nullptr) g_ship_host.set_target_pool(song_play, pool);
  stdmode_targets_reset(pool);
}

bool stdmode_target_init(EventTargetPool* pool, i32 index, f32 time, i32 lane, f32 start_depth) {
  if (pool == nullptr || pool->targets == nullptr || index < 0 || index >= pool->count) {
    ++g_target_counts.refused_fills;
    return false;
  }
  EventTarget& tg = pool->targets[index];
  tg.time = time;
  tg.lane = lane;
  tg.seed = rand_next_u32(&g_frame.random);
  tg.start_point[0] = start_depth;
  tg.start_point[1] = static_cast<f32>(lane);
  tg.start_point[2] = 0.0f;
  tg.scored = ScoredEvent{-kTargetsFar, ScoreStamp{0, 0, 0}, kTargetRowNone};
  // A restore before the first save then yields a free target.
  tg.checkpoint = tg.scored;
  return true;
}

// Frees the targets and draws new seeds, but keeps their times, lanes, start points and
// checkpoints.
void stdmode_targets_reset(EventTargetPool* pool) {
  plat::calllog_record("stdmode_targets_reset");
  for (i32 i = 0; i < pool->count; ++i) {
    EventTarget& tg = pool->targets[i];
    tg.seed = rand_next_u32(&g_frame.random);
    tg.scored.time = -kTargetsFar;
    tg.scored.row = kTargetRowNone;
    tg.scored.stamp = kFreeStamp;
  }
  pool->backwards = 0;
  const ShipFieldGeometry g =
      g_ship_host.field_geometry != nullptr ? g_ship_host.field_geometry() : ShipFieldGeometry{1.0f, 0.0f, -1.0f};
  pool->depth = -1.05f * g.lane_width;
  pool->seed = rand_next_u32(&g_frame.random);
  for (LaneSteer& l : pool->lanes) {
    l.previous = nullptr;
    l.current = nullptr;
    l.state = kSteerIdle;
  }
  for (LaneGlow& gl : pool->glow) gl = LaneGlow{0.0f, 0.0f, 0.0f};
}

void stdmode_targets_update(EventTargetPool* pool, f32 now, u8 backwards) {
  if (backwards != 0) {
    for (i32 i = 0; i < pool->count; ++i) {
      EventTarget& tg = pool->targets[i];
      // Only results at or after the new position are undone; earlier ones still stand.
      if (tg.scored.row == kTargetRowNone || tg.scored.time < now) continue;
      if (g_ship_host.retire_object != nullptr) {
        g_ship_host.retire_object(pool->song_play, &tg.scored);
      } else {
        tg.scored = ScoredEvent{-kTargetsFar, ScoreStamp{0, 0, 0}, kTargetRowNone};
      }
    }
  }
  pool->backwards = backwards;
}

i32 stdmode_targets_advance_to(EventTargetPool* pool, f32 t) {
  if (pool->count <= 0) return 0;
  const TargetTiming tm = stdmode_target_timing();
  i32 passed = 0;
  for (i32 i = 0; i < pool->count; ++i) {
    EventTarget& tg = pool->targets[i];
    // The score carries the exact passing position, not t, so it doesn't depend on the frame rate.
    // In the first timing row a target at 32 passes at 36.
    const f32 at = tg.time + tm.hold + kTargetPassLead;
    if (tg.scored.row != kTargetRowNone || at > t) continue;
    targets_score(pool, tg, kTargetRowPassed, at, -2.0f);
    ++g_target_counts.passed;
    ++passed;
  }
  return passed;
}

void stdmode_targets_step_to(EventTargetPool* pool, f32 t) {
  plat::calllog_record("stdmode_targets_step_to");
  const TargetTiming tm = stdmode_target_timing();
  for (i32 i = 0; i < pool->count; ++i) {
    EventTarget& tg = pool->targets[i];
    // Relies on the targets being in time order, unlike stdmode_targets_advance_to, which checks
    // them all.
    if (tg.time > t - (tm.hold + kTargetPassLead)) break;
    // Overwrites any earlier result, struck ones included, and neither calls the host's scoring
    // nor counts a pass.
    tg.scored = ScoredEvent{tg.time + tm.hold + kTargetPassLead, ScoreStamp{0, 1, 0}, kTargetRowPassed};
  }
}

void stdmode_targets_save(EventTargetPool* pool) {
  plat::calllog_record("stdmode_targets_save");
  for (i32 i = 0; i < pool->count; ++i) pool->targets[i].checkpoint = pool->targets[i].scored;
}

void stdmode_targets_restore(EventTargetPool* pool) {
  plat::calllog_record("stdmode_targets_restore");
  for (i32 i = 0; i < pool->count; ++i) pool->targets[i].scored = pool->targets[i].checkpoint;
}

void stdmode_targets_queue_cues(EventTargetPool* pool) {
  if (pool->count <= 0 || g_ship_host.push_cue == nullptr) return;
  const TargetTiming tm = stdmode_target_timing();
  // Live window in seconds: 15 steps in the first row, so at 0.125 seconds per step it asks for
  // 1.975.
  const f32 want = (tm.arm + tm.strike + tm.hold) * targets_f(g_ship_host.seconds_per_step) + kTargetsCueSlack;
  u8 variation = 0;
  f32 best = kTargetsFar;
  for (u32 v = 0; v < kTargetsMaxVariations && g_ship_host.cue_seconds != nullptr; ++v) {
    const f32 len = g_ship_host.cue_seconds(kTargetCue, static_cast<u8>(v));
    // A negative length marks a variation that can't be used. On a tie the lower number wins.
    if (len < 0.0f) continue;
    const f32 d = std::fabs(len - want);
    if (d < best) {
      best = d;
      variation = static_cast<u8>(v);
    }
  }
  f32 last = -kTargetsFar;
  for (i32 i = 0; i < pool->count; ++i) {
    const f32 at = pool->targets[i].time - tm.lead;
    // Targets that share a time share one cue; this needs equal times to be next to each other.
    if (at - last <= kTargetsExact) continue;
    g_ship_host.push_cue(pool->song_play, kTargetCue, nullptr, at, variation);
    last = at;
  }
}

Vec4 stdmode_targets_extent() {
  const TargetTiming tm = stdmode_target_timing();
  const f32 e = tm.hold - tm.lead + tm.arm + tm.strike + 0.1f * targets_f(g_ship_host.steps_per_second) + 2.0f;
  return Vec4{e, e, e, e};
}

// ---- Steering -------------------------------------------------------------------------------

bool stdmode_targets_steer_ship(SongPlay* sp, PlayerShip* ship, f32 t, i32* steer_target) {
  EventTargetPool* pool = g_ship_host.target_pool != nullptr ? g_ship_host.target_pool(sp) : nullptr;
  if (pool == nullptr || pool->count <= 0 || ship == nullptr) return false;
  const TargetTiming tm = stdmode_target_timing();
  const u32 lanes = targets_lanes();
  for (LaneSteer& l : pool->lanes) {
    // Each slot is rebuilt every frame, and a change of target resets the lane's state so that an
    // old path isn't applied to a new target.
    l.previous = l.current;
    l.current = nullptr;
  }
  for (i32 n = 0; n < pool->count; ++n) {
    EventTarget& tg = pool->targets[n];
    if (tg.lane < 0 || tg.lane >= static_cast<i32>(kTargetLanes)) continue;
    const f32 age = t - (tg.time - tm.lead + tm.arm);
    if (age < 0.0f || age >= tm.strike + tm.hold) continue;
    LaneSteer& l = pool->lanes[tg.lane];
    // If two live targets share a lane, the later one in the pool takes the slot.
    l.current = &tg;
    if (l.current != l.previous) l.state = kSteerIdle;
  }
  SteerInput in{};
  in.now = t;
  in.previous = g_ship_host.previous_position != nullptr ? g_ship_host.previous_position() : t;
  in.x = ship->lane_position;
  in.v = ship->lane_velocity;
  in.step_seconds = targets_f(g_ship_host.seconds_per_step);
  in.steps_per_second = targets_f(g_ship_host.steps_per_second);
  in.lanes = lanes;
  const u8 dir = ship->repeat.direction;
  in.push = 0;
  const bool autopilot = g_ship_host.lane_input_setting != nullptr && g_ship_host.lane_input_setting() == 255;
  in.buttons_choose = autopilot || (g_ship_host.direct_lane_option != nullptr && g_ship_host.direct_lane_option());
  // At most three lanes are in reach: at 2.0 they are 1 to 3, at 1.5 they are 1 and 2.
  i32 lo = static_cast<i32>(std::ceil(in.x - kTargetsNear));
  i32 hi = static_cast<i32>(std::floor(in.x + kTargetsNear));
  if (lo < 0) lo = 0;
  if (hi > static_cast<i32>(lanes) - 1) hi = static_cast<i32>(lanes) - 1;
  f32 x = in.x;
  f32 v = in.v;
  i32 chosen = -1;
  bool steers = false;
  i32 earlier = -1;
  for (i32 i = lo; i <= hi; ++i) {
    if (pool->lanes[i].current == nullptr) continue;
    // The repeat direction is compared as a lane number, so 0 pushes down in lane 2 but not at all
    // in lane 0.
    in.push = dir == kRepeatIdle ? 0 : (static_cast<i32>(dir) > i ? 1 : (static_cast<i32>(dir) < i ? -1 : 0));
    const LaneStepResult r = targets_lane_step(pool, ship, i, in, tm);
    if (r.chosen != -1) chosen = r.chosen;
    if (r.steers) {
      x = r.x;
      v = r.v;
    }
    steers = steers || r.steers;
    // Two near targets cancel each other: the ship keeps its own position and both lanes go back
    // to idle. A ship at 2 between live targets in lanes 1 and 3 is the case where a clear lane
    // counts too.
    if (earlier != -1 && (r.steers || (pool->lanes[i].state == kSteerClear && i == earlier + 2))) {
      x = in.x;
      v = in.v;
      pool->lanes[earlier].state = kSteerIdle;
      pool->lanes[i].state = kSteerIdle;
      chosen = -1;
      steers = false;
      ++g_target_counts.conflicts;
    }
    earlier = i;
  }
  if (chosen != -1) {
    ship->target.target_lane = chosen;
    ship->target.plan_lock = 0;
    *steer_target = chosen;
  }
  if (steers) {
    const f32 top = static_cast<f32>(lanes - 1);
    ship->lane_position = x < 0.0f ? 0.0f : (x > top ? top : x);
    ship->lane_velocity = v;
  }
  return steers;
}

// The third parameter is ignored. Apart from a direct lane choice, which returns before any write,
// the result also becomes the ship's target lane.
i32 ship_lane_after_steer(SongPlay* sp, u8 repeat_direction, i32, i32 current, bool direct) {
  PlayerShip* ship = g_ship_host.ship != nullptr ? g_ship_host.ship(sp) : nullptr;
  if (ship == nullptr) return current;
  const f32 x = ship->lane_position;
  const f32 v = ship->lane_velocity;
  i32 lane;
  if (repeat_direction == kRepeatIdle) {
    const f32 r = std::nearbyint(x);
    // Settles on the nearest lane when close to it and not too fast, or when almost at rest
    // anywhere.
    if ((std::fabs(r - x) <= kTargetsOnLane && std::fabs(v) <= 3.0f) || std::fabs(v) <= 0.1f) {
      lane = static_cast<i32>(r);
    } else if (v > 0.0f) {
      const i32 up = static_cast<i32>(std::ceil(x));
      // Goes no further than one lane from current: at 2.3 moving up with current 1 the answer is
      // 2, not 3.
      lane = up < current + 1 ? up : current + 1;
    } else {
      const i32 down = static_cast<i32>(std::floor(x));
      lane = down > current - 1 ? down : current - 1;
    }
  } else {
    if (direct) return current;
    lane = static_cast<i32>(repeat_direction == 0 ? std::floor(x) : std::ceil(x));
  }
  ship->target.target_lane = lane;
  ship->target.plan_lock = 0;
  return lane;
}
