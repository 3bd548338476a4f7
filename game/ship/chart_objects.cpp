/*
 * Turns runs of chart steps into chains of flying parts and settles each chain as one scored
 * event, a strike or a pass. A single chart walk fixes both the part counts at build and the pool
 * index of every object, so placement must address objects in that same walk order. Each frame the
 * update sweeps the parts from the last song position to the present one against the ship's box.
 * It also gathers the lanes under held runs for the looping voices. The scored row is the shared
 * state: update and the advance pass write it only while it is free, and rewinding frees it again.
 * The last part reads the placed chains to build lane tables per step.
 */
#include "game/ship/chart_objects.h"

#include <cmath>
#include <cstring>

#include "engine/audio/cue_pools.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "game/common/field_view.h"
#include "game/content/chart.h"
#include "game/content/chart_queries.h"
#include "game/content/chart_word.h"
#include "game/ship/object_host.h"
#include "game/ship/ship_host.h"
#include "platform/common/calllog.h"

// Each hook is tested for null before its call, and the caller then falls back on a plain value or
// leaves the action out.
ObjectHostOps g_object_host;

namespace {

// The ship's box on the field: depth [0.7 - 4, -0.7], lane ± 0.05 × lanes.
constexpr f32 kObjBoxNear = -0.7f;
// This is -3.3. A part's depth rises as its time draws near, so parts meet this side of the box
// first.
constexpr f32 kObjBoxFar = 0.7f - 4.0f;
constexpr f32 kObjBoxLanePerLane = 0.05f;
// In steps. A forward update that advances less than this tests no parts.
constexpr f32 kObjMinAdvance = 0.001f;
// A sweep that moves less than this along an axis skips that axis's two edges, which keeps the
// division by the motion from blowing up.
constexpr f32 kObjEdgeMotion = 1.0f / 1024.0f;
// -3 dB while two or more lanes are held.
constexpr f32 kObjTwoLaneVolume = 0.70794576f;  // exp(-0.3453878)
// In seconds. With less than this played, the reversed sound would begin at its very end, so none
// is started.
constexpr f32 kObjReverseMin = 1.0f / 65536.0f;
// The danger sweep's sample offset and depth window.
constexpr f32 kDangerOffset = 0.2f;
constexpr f32 kDangerFar = -3.25f;
constexpr f32 kDangerNear = -0.35f;
// Runs are capped at 254 further down, so a stored run length can never be mistaken for this
// marker.
constexpr u8 kDangerUnmarked = 255;
constexpr f32 kObjPi = 3.14159265358979f;

// One row each for 2, 3, 4 and 5 lanes: spacing, degrees, then the split index by target lane.
// Entries past the row's lane count are 0, which the placement replaces by half the parts.
const Kind4Fan kObjFans[4] = {
    {7.0f, 2.0f, {5, 15, 0, 0, 0}},
    {5.0f, 3.0f, {6, 10, 14, 0, 0}},
    {4.0f, 3.0f, {4, 8, 12, 16, 0}},
    {3.0f, 3.0f, {5, 7, 10, 13, 15}},
};

// Under the default rounding mode ties go to the even number: 2.5 gives 2 and 3.5 gives 4.
f32 obj_round(f32 x) { return std::nearbyint(x); }

// The cap keeps lane loops and lane bit masks inside the arrays of five, whatever the host
// reports.
u32 obj_lanes() {
  const u32 l = g_ship_host.lane_count != nullptr ? g_ship_host.lane_count() : 0;
  return l < kObjectLanes ? l : kObjectLanes;
}
f32 obj_now() { return g_ship_host.song_position != nullptr ? g_ship_host.song_position() : 0.0f; }
f32 obj_seconds_per_step() { return g_ship_host.seconds_per_step != nullptr ? g_ship_host.seconds_per_step() : 0.0f; }
f32 obj_view_field(u32 player, f32 x) {
  return g_object_host.view_to_field != nullptr ? g_object_host.view_to_field(player, x) : x;
}
f32 obj_view_lane(u32 player, f32 y) {
  return g_object_host.view_to_lane != nullptr ? g_object_host.view_to_lane(player, y) : y;
}
f32 obj_host_value(f32 (*f)(), f32 fallback) { return f != nullptr ? f() : fallback; }

// Null means that the table is absent or the row lies past its end. A row that exists can still
// hold a negative cue, which callers test themselves.
const CueBinding* obj_binding(u32 row) {
  if (g_cues.bindings == nullptr || row >= kCueBindingRows) return nullptr;
  return &g_cues.bindings[row];
}

// The layout point of a field point, with its height.
void obj_layout_point(u32 player, f32 depth, f32 lane, f32 height, f32* out) {
  const Vec4 v = play_field_view_position(player, depth, lane);
  out[0] = v.x;
  out[1] = v.y;
  out[2] = height;
}

// Velocity is multiplied by the steps still to go, not by the steps flown. With position 8,
// velocity -1 and time 40, the depth is -2 at step 30 and 8 at step 40.
void obj_part_at(const ChartObjectPart& p, f32 s, f32* out) {
  for (u32 k = 0; k < 3; ++k) out[k] = p.position[k] + (p.time - s) * p.velocity[k];
}

// Walks the chart's objects in order: row 4 gives 20 parts, a run of rows
// 5 or 6 two per step. `f` gets each part count, step, field, row and lane
// bits.
template <class F>
u32 obj_walk_chart(const PlayChart* chart, F f) {
  u32 objects = 0;
  u32 run_end[2] = {0, 0};  // per field: the first step after the run found last
  for (u32 i = 0; chart != nullptr && i < chart->step_count; ++i) {
    const u32 w = chart->words[i];
    for (u32 e = 0; e < 2; ++e) {
      const u32 row = chart_word_row(w, e);
      const u32 lanes = chart_word_lanes(w, e);
      if (row == 4) {
        // Row 4 steps are never merged: two in a row give two objects.
        f(kKind4Parts, i, e, row, lanes);
        ++objects;
        continue;
      }
      // The steps inside a run already handed out are passed over, separately for each field, so a
      // run yields one object at its first step.
      if ((row != 5 && row != 6) || i < run_end[e]) continue;
      // A lone row 6 step makes no object. The next step only has to share the row, not the lanes:
      // with row 6 at steps 10 and 11 in different lanes, step 10 gives a two-part object and step
      // 11 none.
      if (row == 6 && (i + 1 >= chart->step_count || chart_word_row(chart->words[i + 1], e) != 6)) continue;
      u32 end = i + 1;
      while (end < chart->step_count && chart_word_row(chart->words[end], e) == row &&
             chart_word_lanes(chart->words[end], e) == lanes)
        ++end;
      run_end[e] = end;
      // A run over steps 8 to 11 ends at 12 and gets 2 × 4 = 8 parts.
      f(2 * (end - i), i, e, row, lanes);
      ++objects;
    }
  }
  return objects;
}

// The part count must be set before this call. The far times do the work: the update finds no part
// in view yet, and the pass time is never reached.
void obj_set_unplaced(ChartObject* o) {
  o->pass_time = kObjectFar;
  o->end = kObjectFar;
  for (i32 n = 0; n < o->part_count; ++n) {
    ChartObjectPart& p = o->parts[n];
    std::memset(&p, 0, sizeof(p));
    p.time = kObjectFar;
    p.enter = kObjectFar;
    p.hit_time = kObjectFar;
    p.checkpoint_hit_time = kObjectFar;
  }
}

ChartObject* obj_at(ChartObjectPool* pool, i32 index) {
  return pool != nullptr && index >= 0 && index < pool->count ? &pool->objects[index] : nullptr;
}

// Has to run before the new end is stored, since a far end is what marks the object as unplaced.
// Placing the same object again therefore does not lower the count twice.
void obj_placed(ChartObjectPool* pool, ChartObject* o) {
  if (o->end >= kObjectFar && pool->unplaced > 0) --pool->unplaced;
}

// The field point of a view point (x, y, height).
void obj_field_point(u32 player, const f32* view, f32* out) {
  out[0] = obj_view_field(player, view[0]);
  out[1] = obj_view_lane(player, view[1]);
  out[2] = view[2];
}

// Velocity towards depth -4 in lane `a` from F, and the part's place: the
// start moved along the flight by `speed` view units; its time offset c.
void obj_run_part(u32 player, const f32* start, const f32* field, f32 a, f32 speed, f32* velocity, f32* position,
                  f32* c_out) {
  // The depth velocity comes out as -1, one depth unit per step. From depth 4 and lane 1 towards
  // lane 3 the span is 8 and the lane velocity is 2 / 8 = 0.25.
  const f32 span = field[0] + 4.0f;
  velocity[0] = (-4.0f - field[0]) / span;
  velocity[1] = (a - field[1]) / span;
  velocity[2] = -field[2] / span;
  // The start point and `speed` are in view units, so the velocity is scaled to them before its
  // length is taken.
  const f32 h[3] = {velocity[0] * obj_host_value(g_object_host.depth_scale, 1.0f),
                    velocity[1] * obj_host_value(g_object_host.lane_scale, 1.0f), velocity[2]};
  const f32 len = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
  // The callers subtract this offset from the part's time. The moved position and the earlier time
  // cancel out where the host's scales match its view mapping: the part flies the same line but
  // ends c steps sooner, short of the start point.
  const f32 c = len > 0.0f ? speed / len : 0.0f;
  const f32 moved[3] = {start[0] + c * h[0], start[1] + c * h[1], start[2] + c * h[2]};
  obj_field_point(player, moved, position);
  *c_out = c;
}

// Each pass clears the lowest set bit, so the loop runs once per held lane.
u32 obj_popcount(u32 x) {
  u32 n = 0;
  for (; x != 0; x &= x - 1) ++n;
  return n;
}

void obj_voice_stop(HoldVoice* v) {
  if (v->handle != 0) cue_stop_handle(v->handle);
  v->handle = 0;
}

// Starts lane `lane`'s hold cue so that it matches `now` for a loop begun at s.
void obj_voice_start(HoldVoice* v, u32 lane, f32 s, f32 now) {
  // Each early return below leaves the handle at 0, which the drive reads as a silent voice and
  // tries again on its next call while the lane is held.
  v->start = s;
  v->handle = 0;
  const CueBinding* b = obj_binding(kHoldCueRow);
  if (b == nullptr) return;
  const f32 length = cue_resolve_variation(0, b->cue, 0, static_cast<u8>(lane)).length;
  // Steps become seconds here, the unit that the cue length and the offset use.
  const f32 played = (now - s) * obj_seconds_per_step();
  // Nothing sounds once the cue would have run out. Written as a negation, the test also turns
  // away a NaN.
  if (!(played < length)) return;
  f32 offset = played;
  u8 flags = 0;
  if (v->backwards != 0) {
    // The reversed rendering from the point that matches now.
    if (!(played > kObjReverseMin)) return;
    // With a cue of 2 seconds and 0.5 played, the reversed sound starts at 1.5 and has 0.5 seconds
    // left, just the way back to the loop's start.
    offset = length - played;
    flags = kCueAlternate;
  }
  v->handle = cue_play(CueParams{flags, static_cast<u8>(lane), offset, 0}, b->cue, &b->params);
}

}  // namespace

// ---- Build and placement -------------------------------------------------------------------

u32 stdmode_chart_objects_count(const PlayChart* chart, u32* out, u32 capacity) {
  // The total is returned even when it exceeds the capacity, so a caller can tell that `out` was
  // cut short.
  u32 n = 0;
  return obj_walk_chart(chart, [&](u32 parts, u32, u32, u32, u32) {
    if (n < capacity) out[n] = parts;
    ++n;
  });
}

void stdmode_chart_objects_build(ChartObjectPool* pool, SongPlay* song_play, const PlayChart* chart) {
  plat::calllog_record("stdmode_chart_objects_build");
  std::memset(static_cast<void*>(pool), 0, sizeof(*pool));
  pool->song_play = song_play;
  pool->player = 0;
  // A first walk only counts, because the arrays need their size before anything can be filled.
  const u32 count = obj_walk_chart(chart, [](u32, u32, u32, u32, u32) {});
  for (auto& v : pool->voices) v = HoldVoice{0, 0, -kObjectFar, 0.0f};
  if (count > 0) {
    // The part counts on the scratch stack, then the arrays in chart order
    // (the object records at their pointer's alignment, the parts at 4).
    u8* mark = mem_scratch_mark(&g_arena);
    auto* counts = static_cast<u32*>(mem_scratch_try(&g_arena, sizeof(u32) * count, 4));
    auto* objects = static_cast<ChartObject*>(mem_up_try(&g_arena, sizeof(ChartObject) * count, alignof(ChartObject)));
    // If either array is refused the pool count stays 0 and the loops over objects do nothing.
    if (counts != nullptr && objects != nullptr) {
      stdmode_chart_objects_count(chart, counts, count);
      std::memset(static_cast<void*>(objects), 0, sizeof(ChartObject) * count);
      pool->objects = objects;
      pool->count = static_cast<i32>(count);
      for (u32 i = 0; i < count; ++i) {
        ChartObject& o = objects[i];
        o.parts = static_cast<ChartObjectPart*>(mem_up_try(&g_arena, sizeof(ChartObjectPart) * counts[i], 4));
        // A refused object keeps its slot with no parts, so the indices of the objects after it
        // still match the chart walk.
        if (o.parts == nullptr) {
          pool->refused_parts += counts[i];
          o.part_count = 0;
        } else {
          o.part_count = static_cast<i32>(counts[i]);
        }
        // The checkpoint starts out free as well, so a restore before the first save yields free
        // objects.
        o.scored = ScoredEvent{-kObjectFar, kFreeStamp, kObjectRowFree};
        o.checkpoint = o.scored;
        obj_set_unplaced(&o);
      }
      pool->unplaced = count;
    }
    // Reached on failure too. Only the part counts are given up here; the pool goes on pointing at
    // the other arrays.
    mem_scratch_restore(&g_arena, mark);
  }
  // Each lane's loop: its variation of the hold cue in whole steps.
  const CueBinding* b = obj_binding(kHoldCueRow);
  // Without this hook the rate is 0, so every loop length becomes 0 and the hold voices stay
  // silent.
  const f32 sps = g_ship_host.steps_per_second != nullptr ? g_ship_host.steps_per_second() : 0.0f;
  for (u32 l = 0; l < kObjectLanes; ++l) {
    const f32 length = b != nullptr && b->cue >= 0 ? cue_resolve_variation(0, b->cue, 0, static_cast<u8>(l)).length : 0.0f;
    // One second at 7.9 steps per second becomes a loop of 8 steps. A length of less than half a
    // step rounds to 0, which switches the lane's voice off.
    pool->voices[l].loop = obj_round(length * sps);
  }
}

void stdmode_part_init(ChartObject* object, i32 n, const f32* position, const f32* velocity, f32 time, u8 lane) {
  // An index outside the object's part count is ignored, which also covers objects whose parts
  // were refused.
  if (object == nullptr || n < 0 || n >= object->part_count) return;
  ChartObjectPart& p = object->parts[n];
  std::memcpy(p.position, position, sizeof(p.position));
  std::memcpy(p.velocity, velocity, sizeof(p.velocity));
  p.time = time;
  p.lane = lane;
  // Placing a part again forgets any strike recorded on it, in the checkpoint too.
  p.hit_time = kObjectFar;
  p.checkpoint_hit_time = kObjectFar;
  // With a view depth of 20, a part at depth 8 with velocity -1 and time 40 needs 32 steps from
  // depth -24. It enters at 40 - 32.5 = 7.5, the half step being a margin.
  const f32 view_depth = obj_host_value(g_object_host.view_depth, 0.0f);
  // A part that never moves in depth is in view from the start.
  p.enter = velocity[0] != 0.0f ? time - ((-(view_depth + 4.0f) - position[0]) / velocity[0] + 0.5f) : -kObjectFar;
}

const Kind4Fan* stdmode_kind4_fan(u32 lanes) {
  // Lane counts outside the table use its nearest row: one lane takes the row for two.
  if (lanes < 2) lanes = 2;
  if (lanes > 5) lanes = 5;
  return &kObjFans[lanes - 2];
}

void stdmode_kind4_objects_place(ChartObjectPool* pool, i32 index, const f32* start, f32 time, u8 lane) {
  ChartObject* o = obj_at(pool, index);
  // With fewer than 20 parts the object is left unplaced rather than given half a fan.
  if (o == nullptr || o->part_count < static_cast<i32>(kKind4Parts)) return;
  obj_placed(pool, o);
  o->kind = 4;
  o->lane = lane;
  o->end = time;
  f32 P[3];
  obj_field_point(pool->player, start, P);
  const f32 d = P[0];
  const u32 lanes = obj_lanes();
  const f32 span = obj_host_value(g_object_host.far_extent, 0.0f) + obj_host_value(g_object_host.near_extent, 0.0f) + 4.0f;
  // The half width of the gap around the target lane. Four lanes and a span of 36 give 0.4; a span
  // of 0 gives no width instead of a division by zero.
  const f32 w = span != 0.0f ? 0.1f * static_cast<f32>(lanes) * 36.0f / span : 0.0f;
  // Velocities through lane m at depth 0 (A) and at depth -4 (B).
  auto aim = [&](f32 m, f32* a, f32* b) {
    // Both candidates start from P and cover one depth unit per step; they differ only in the
    // depth at which they cross lane m.
    const f32 to_a[3] = {0.0f - P[0], m - P[1], -P[2]};
    const f32 to_b[3] = {-4.0f - P[0], m - P[1], -P[2]};
    for (u32 k = 0; k < 3; ++k) {
      a[k] = d != 0.0f ? to_a[k] / d : 0.0f;
      b[k] = d + 4.0f != 0.0f ? to_b[k] / (d + 4.0f) : 0.0f;
    }
  };
  f32 a[3], b[3], v0[3], vx[3];
  aim(static_cast<f32>(lane) - w, a, b);
  // Of the two aims the one leaning further to low lanes wins, and for vx the one leaning further
  // to high lanes. From lane 2 and depth 12 with m = 1.6, A leans -0.4 / 12 and B -0.4 / 16, so A
  // is taken. The gap is then at least ± w wide at depth 0 and at depth -4.
  std::memcpy(v0, b[1] < a[1] ? b : a, sizeof(v0));
  aim(static_cast<f32>(lane) + w, a, b);
  std::memcpy(vx, b[1] > a[1] ? b : a, sizeof(vx));
  const Kind4Fan* fan = stdmode_kind4_fan(lanes);
  // The split shares out the parts: for four lanes and lane 1 it is 8, so parts 0 to 7 fly on the
  // low side and 8 to 19 on the high side.
  const u32 x = lane < kObjectLanes && fan->split[lane] != 0 ? fan->split[lane] : kKind4Parts / 2;
  const f32 theta = fan->degrees * kObjPi / 180.0f;
  // Turning works on (depth / spacing, lane); the height stays.
  auto turn = [&](const f32* v, f32 phi, f32* out) {
    const f32 px = v[0] / fan->spacing;
    const f32 py = v[1];
    out[0] = (px * std::cos(phi) - py * std::sin(phi)) * fan->spacing;
    out[1] = px * std::sin(phi) + py * std::cos(phi);
    out[2] = v[2];
  };
  // The depth velocity is negative, so a positive angle bends a part to lower lanes and a negative
  // one to higher lanes. Both groups thus open away from the gap. All parts share one position and
  // one time, so they converge on P at `time`.
  for (u32 n = 0; n < kKind4Parts; ++n) {
    f32 v[3];
    if (n == 0) {
      std::memcpy(v, v0, sizeof(v));
    } else if (n < x) {
      turn(v0, static_cast<f32>(n) * theta, v);
    } else if (n == x) {
      std::memcpy(v, vx, sizeof(v));
    } else {
      turn(vx, -static_cast<f32>(n - x) * theta, v);
    }
    stdmode_part_init(o, static_cast<i32>(n), P, v, time, lane);
  }
  // An unturned part crosses depth 0 at time - d, and the object passes 8 steps later: with time
  // 40 and d = 12 that is step 36.
  o->pass_time = obj_round(time - d + 8.0f);
}

void stdmode_kind5_place(ChartObjectPool* pool, i32 index, const f32* start, f32 speed, f32 step, u8 lane) {
  ChartObject* o = obj_at(pool, index);
  if (o == nullptr) return;
  obj_placed(pool, o);
  o->kind = 5;
  o->lane = lane;
  f32 F[3], velocity[3], position[3], c = 0.0f;
  obj_field_point(pool->player, start, F);
  obj_run_part(pool->player, start, F, static_cast<f32>(lane), speed, velocity, position, &c);
  // All parts fly the same line half a step apart, two per step as the build counted them. For
  // step 32, c = 1.5 and 8 parts the times run from 30.5 to 34 and the end is 34.5.
  for (i32 n = 0; n < o->part_count; ++n) stdmode_part_init(o, n, position, velocity, step - c + 0.5f * static_cast<f32>(n), lane);
  o->end = step - c + 0.5f * static_cast<f32>(o->part_count);
  o->pass_time = obj_round(step);
}

void stdmode_kind6_place(ChartObjectPool* pool, i32 index, const f32* start, f32 speed, f32 step, u8 from_lane,
                         u8 to_lane) {
  ChartObject* o = obj_at(pool, index);
  if (o == nullptr) return;
  obj_placed(pool, o);
  o->kind = 6;
  o->lane = to_lane;
  f32 F[3];
  obj_field_point(pool->player, start, F);
  const i32 N = o->part_count;
  const f32 e = static_cast<f32>(from_lane);
  const f32 f = static_cast<f32>(to_lane);
  for (i32 n = 0; n < N; ++n) {
    // The aim moves evenly from the first lane to the last: lanes 1 to 3 over 5 parts give 1, 1.5,
    // 2, 2.5 and 3. A single part keeps the first lane, as the division needs at least two.
    const f32 a = N > 1 ? e + (f - e) * static_cast<f32>(n) / static_cast<f32>(N - 1) : e;
    f32 velocity[3], position[3], c = 0.0f;
    obj_run_part(pool->player, start, F, a, speed, velocity, position, &c);
    // The offset is worked out per part because the flight's length changes with its aim. The
    // stored lane is the aim rounded to a whole lane.
    stdmode_part_init(o, n, position, velocity, step + 0.5f * static_cast<f32>(n) - c, static_cast<u8>(obj_round(a)));
  }
  // The offset is left out here. Step 32 with 8 parts ends and passes at 36, whereas a kind 5
  // object passes at its first step.
  o->end = step + 0.5f * static_cast<f32>(N);
  o->pass_time = obj_round(step + 0.5f * static_cast<f32>(N));
}

// ---- Running -------------------------------------------------------------------------------

void stdmode_chart_objects_reset(ChartObjectPool* pool) {
  plat::calllog_record("stdmode_chart_objects_reset");
  pool->seed = rand_next_u32(&g_frame.random);
  for (i32 i = 0; i < pool->count; ++i) {
    ChartObject& o = pool->objects[i];
    // Only the live event and hit times are cleared. Placement stays, and so does the checkpoint,
    // so a later restore still brings back what was saved.
    o.scored.time = -kObjectFar;
    o.scored.row = kObjectRowFree;
    o.scored.stamp = kFreeStamp;
    for (i32 n = 0; n < o.part_count; ++n) o.parts[n].hit_time = kObjectFar;
  }
  for (auto& v : pool->voices) {
    obj_voice_stop(&v);
    v.start = -kObjectFar;
    v.backwards = 0;
  }
  // The base for the first sweep when the host gives no previous position.
  pool->previous = obj_now();
}

bool stdmode_object_held(const ChartObject* o, f32 s, u32* lane) {
  if ((o->kind != 5 && o->kind != 6) || o->part_count <= 0) return false;
  const f32 first = obj_round(o->parts[0].time);
  // Both ends count as held, and an odd part count rounds up to a full step. A first time of 30.6
  // with 8 parts covers 31 to 35.
  if (!(first <= s && s <= first + static_cast<f32>((o->part_count + 1) / 2))) return false;
  if (o->kind == 5) {
    *lane = o->lane;
  } else {
    // Two parts make a step: with first = 31, s = 32.7 gives floor(3.4) = 3, so part 3's lane. At
    // the closing end, s = 35 gives 8, which the clamp brings back to part 7.
    i32 n = static_cast<i32>(std::floor((s - first) * 2.0f));
    if (n > o->part_count - 1) n = o->part_count - 1;
    if (n < 0) n = 0;
    *lane = o->parts[n].lane;
  }
  // A caller may shift by the lane only after a true result, since it can be written out of range
  // before this test.
  return *lane < kObjectLanes;
}

f32 stdmode_sweep_box(f32 ax, f32 ay, f32 bx, f32 by, f32 d0, f32 d1, f32 l0, f32 l1) {
  if (ax >= d0 && ax <= d1 && ay >= l0 && ay <= l1) return 0.0f;
  const f32 dx = bx - ax;
  const f32 dy = by - ay;
  f32 best = -1.0f;
  // Keeps the earliest crossing that lies within the sweep and also within the box along the other
  // axis.
  auto consider = [&](f32 f, f32 other, f32 lo, f32 hi) {
    if (f < 0.0f || f > 1.0f || other < lo || other > hi) return;
    if (best < 0.0f || f < best) best = f;
  };
  // A sweep in lane 2 from depth -4 to -3 meets the edge at -3.3 at fraction 0.7. The edge at -0.7
  // would need 3.3 and is dropped.
  if (std::fabs(dx) > kObjEdgeMotion) {
    for (const f32 edge : {d0, d1}) {
      const f32 f = (edge - ax) / dx;
      consider(f, ay + f * dy, l0, l1);
    }
  }
  if (std::fabs(dy) > kObjEdgeMotion) {
    for (const f32 edge : {l0, l1}) {
      const f32 f = (edge - ay) / dy;
      consider(f, ax + f * dx, d0, d1);
    }
  }
  return best;
}

f32 stdmode_loop_align(f32 d, f32 s, f32 e) {
  // Needs a positive e. With s = 8 and e = 4, d = 2 goes back two loops to 0, d = 10 stays at 8
  // and d = 18 gives 16.
  if (d < s) return s - e * std::ceil((s - d) / e);
  if (d < s + e) return s;
  return d - std::fabs(std::fmod(d - s, e));
}

void stdmode_hold_voices_drive(ChartObjectPool* pool, u32 held_mask, f32 now, bool backwards) {
  const f32 volume = obj_popcount(held_mask) >= 2 ? kObjTwoLaneVolume : 1.0f;
  const u8 dir = backwards ? 1 : 0;
  for (u32 l = 0; l < kObjectLanes; ++l) {
    HoldVoice* v = &pool->voices[l];
    // Without a loop length the alignment has nothing to step by.
    if (!(v->loop > 0.0f)) continue;
    if ((held_mask >> l & 1u) == 0) {
      obj_voice_stop(v);
      continue;
    }
    if (v->handle != 0 && v->backwards != dir) {
      // Set ahead of the start call, which reads it to choose the forward or the reversed sound.
      v->backwards = dir;
      obj_voice_stop(v);
      obj_voice_start(v, l, now >= v->start ? v->start : stdmode_loop_align(now, v->start, v->loop), now);
    } else if (v->handle == 0) {
      // A silent voice begins forward whichever way the song runs. If it runs backwards, the next
      // call finds the directions differ and takes the branch above.
      v->backwards = 0;
      obj_voice_start(v, l, std::floor(now), now);
    } else if (dir != 0 && now < v->start) {
      obj_voice_stop(v);
      obj_voice_start(v, l, stdmode_loop_align(now, v->start, v->loop), now);
    } else if (dir == 0 && now >= v->start + v->loop) {
      obj_voice_stop(v);
      obj_voice_start(v, l, stdmode_loop_align(now, v->start, v->loop), now);
    }
    // Set on every call, because other lanes may be pressed or released while this voice plays on.
    if (v->handle != 0 && cue_instance(v->handle) != nullptr) cue_set_row_volume(v->handle, kHoldCueRow, volume);
  }
}

namespace {

u32 obj_held_mask(const ChartObjectPool* pool, f32 now) {
  u32 mask = 0;
  for (i32 i = 0; i < pool->count; ++i) {
    u32 lane = 0;
    if (stdmode_object_held(&pool->objects[i], now, &lane)) mask |= 1u << lane;
  }
  return mask;
}

void obj_rewind_pass(ChartObjectPool* pool, f32 now) {
  // Voices follow the runs even while the song goes backwards, so the mask is needed here as in
  // the forward update.
  const u32 mask = obj_held_mask(pool, now);
  for (i32 i = 0; i < pool->count; ++i) {
    ChartObject& o = pool->objects[i];
    if (o.scored.row != kObjectRowFree && o.scored.time >= now) {
      // Retiring withdraws nothing while scoring is frozen, yet the object is
      // free again all the same: the checkpoint restore gives its row back.
      if (g_ship_host.retire_object != nullptr) g_ship_host.retire_object(pool->song_play, &o.scored);
      // The event is cleared after the retire call, which still sees its row and time.
      o.scored.row = kObjectRowFree;
      o.scored.time = -kObjectFar;
    }
    // Unstruck parts hold the far time and pass this test too, which merely writes the same value.
    // Strikes before `now` are kept.
    for (i32 n = 0; n < o.part_count; ++n)
      if (o.parts[n].hit_time >= now) o.parts[n].hit_time = kObjectFar;
  }
  stdmode_hold_voices_drive(pool, mask, now, true);
}

}  // namespace

void stdmode_chart_objects_update(ChartObjectPool* pool) {
  plat::calllog_record("stdmode_chart_objects_update");
  const f32 now = obj_now();
  const bool backwards = g_ship_host.backwards != nullptr && g_ship_host.backwards();
  const f32 previous = g_ship_host.previous_position != nullptr ? g_ship_host.previous_position() : pool->previous;
  pool->previous = now;
  if (backwards) {
    obj_rewind_pass(pool, now);
    return;
  }
  // A jump back that is not flagged as running backwards also ends here, without a sweep and
  // without touching the voices.
  if (!(now - previous >= kObjMinAdvance)) return;
  const f32 lanes = static_cast<f32>(obj_lanes());
  const f32 p = g_object_host.ship_lane_position != nullptr ? g_object_host.ship_lane_position(pool->song_play) : 0.0f;
  // Four lanes give 0.2 to either side of the ship's lane position.
  const f32 l0 = p - kObjBoxLanePerLane * lanes;
  const f32 l1 = p + kObjBoxLanePerLane * lanes;
  u32 mask = 0;
  for (i32 i = 0; i < pool->count; ++i) {
    ChartObject& o = pool->objects[i];
    u32 lane = 0;
    // Asked before the pass test, because a run can outlast its object's pass: a kind 5 object
    // passes at its first step and its lane sounds on.
    if (stdmode_object_held(&o, now, &lane)) mask |= 1u << lane;
    if (o.pass_time <= now) continue;
    for (i32 n = 0; n < o.part_count; ++n) {
      ChartObjectPart& part = o.parts[n];
      // Parts of a kind 5 run enter half a step apart in index order, so none after this one can
      // be in view yet.
      if (now < part.enter) break;
      // Skips parts that have finished their flight and parts struck earlier; the far value of an
      // unstruck part lets it through.
      if (part.time < now || part.hit_time < now) continue;
      // The sweep in the field plane; one that stays beyond a side of the
      // box cannot meet it, which most parts show at once.
      const f32 ax = part.position[0] + (part.time - previous) * part.velocity[0];
      const f32 ay = part.position[1] + (part.time - previous) * part.velocity[1];
      const f32 bx = part.position[0] + (part.time - now) * part.velocity[0];
      const f32 by = part.position[1] + (part.time - now) * part.velocity[1];
      if ((ax < kObjBoxFar && bx < kObjBoxFar) || (ax > kObjBoxNear && bx > kObjBoxNear) || (ay < l0 && by < l0) ||
          (ay > l1 && by > l1))
        continue;
      const f32 f = stdmode_sweep_box(ax, ay, bx, by, kObjBoxFar, kObjBoxNear, l0, l1);
      if (f < 0.0f) continue;
      // The strike is dated inside the frame: from 30 to 30.5 with f = 0.4 it falls at 30.2.
      part.hit_time = previous + f * (now - previous);
      // Later parts still record their own hit time but leave the object's event alone. The kind
      // test guards the row table lookups.
      if (o.scored.row != kObjectRowFree || o.kind < 4 || o.kind > 6) continue;
      // Only the object's first strike scores.
      f32 at[3];
      obj_layout_point(pool->player, 0.0f, p, 0.0f, at);
      const i32 ship_lane = static_cast<i32>(obj_round(p));
      if (g_object_host.score_object_event != nullptr) {
        g_object_host.score_object_event(pool->song_play, &o.scored, kObjectStrikeRow[o.kind - 4], part.hit_time,
                                         ship_lane, at);
      }
      // Recorded whether or not a scoring hook exists, since this is what keeps later parts and
      // the pass from scoring the object again.
      o.scored.time = part.hit_time;
      o.scored.row = kObjectStrikeRow[o.kind - 4];
      if (g_object_host.hit_fx_add != nullptr) g_object_host.hit_fx_add(pool->song_play, p, 0.0f, part.hit_time);
    }
  }
  // Driven after the loop, when the mask holds every lane that is held now.
  stdmode_hold_voices_drive(pool, mask, now, false);
}

void stdmode_chart_objects_advance_to(ChartObjectPool* pool, f32 t) {
  plat::calllog_record("stdmode_chart_objects_advance_to");
  for (i32 i = 0; i < pool->count; ++i) {
    ChartObject& o = pool->objects[i];
    // An object already struck is left out here, so strikes up to t have to be recorded before
    // this runs.
    if (o.scored.row != kObjectRowFree || o.pass_time > t || o.kind < 4 || o.kind > 6 || o.part_count <= 0) continue;
    const ChartObjectPart& last = o.parts[o.part_count - 1];
    f32 at[3];
    // The pass is shown where the last part ends its flight.
    obj_layout_point(pool->player, last.position[0], last.position[1], last.position[2], at);
    o.scored.time = o.pass_time;
    o.scored.row = kObjectPassRow[o.kind - 4];
    if (g_ship_host.apply_score != nullptr) {
      g_ship_host.apply_score(pool->song_play, &o.scored.stamp, o.scored.row, o.lane, at, o.pass_time);
    } else {
      // With no scoring hook the event still gets the same stamp that the step function writes.
      o.scored.stamp = ScoreStamp{0, 1, 0};
    }
  }
}

void stdmode_chart_objects_step(ChartObjectPool* pool, f32 t) {
  plat::calllog_record("stdmode_chart_objects_step");
  for (i32 i = 0; i < pool->count; ++i) {
    ChartObject& o = pool->objects[i];
    // Ends at the first object still to pass, so it relies on pass times not falling along the
    // pool.
    if (t < o.pass_time) break;
    const u8 kind = o.kind >= 4 && o.kind <= 6 ? o.kind : 4;
    // Overwrites whatever was scored, strikes included, and calls no scoring hook.
    o.scored = ScoredEvent{o.pass_time, ScoreStamp{0, 1, 0}, kObjectPassRow[kind - 4]};
  }
}

void stdmode_chart_objects_save(ChartObjectPool* pool) {
  plat::calllog_record("stdmode_chart_objects_save");
  for (i32 i = 0; i < pool->count; ++i) {
    ChartObject& o = pool->objects[i];
    // The event and the hit times are saved together. An object put back as free with its old hits
    // would have parts that can no longer strike.
    o.checkpoint = o.scored;
    for (i32 n = 0; n < o.part_count; ++n) o.parts[n].checkpoint_hit_time = o.parts[n].hit_time;
  }
}

void stdmode_chart_objects_restore(ChartObjectPool* pool) {
  plat::calllog_record("stdmode_chart_objects_restore");
  for (i32 i = 0; i < pool->count; ++i) {
    ChartObject& o = pool->objects[i];
    // Placement and voices are untouched; a voice adjusts itself at the next drive.
    o.scored = o.checkpoint;
    for (i32 n = 0; n < o.part_count; ++n) o.parts[n].hit_time = o.parts[n].checkpoint_hit_time;
  }
}

void stdmode_chart_objects_queue_cues(ChartObjectPool* pool, f32 t) {
  // The cue-id table's entry for the level: levels 3, 4, 5, 7 and 9 have
  // their own, the others share row 82.
  static constexpr u8 kObjLevelCue[10] = {82, 82, 82, 77, 78, 79, 82, 80, 82, 81};
  const u32 level = g_object_host.level_index != nullptr ? g_object_host.level_index() : 0;
  // Levels of 10 and above use entry 0, which is row 82.
  const u32 row = kObjLevelCue[level < 10 ? level : 0];
  const CueBinding* b = obj_binding(row);
  for (i32 i = 0; i < pool->count; ++i) {
    const ChartObject& o = pool->objects[i];
    if (o.kind != 4 || o.part_count <= 0 || o.end >= kObjectFar) continue;
    // A negative cue marks a row with no sound, and the skip is counted for each object.
    if (b != nullptr && b->cue < 0) {
      ++pool->skipped_cues;
      continue;
    }
    const ChartObjectPart& first = o.parts[0];
    f32 at[3];
    obj_layout_point(pool->player, first.position[0], first.position[1], first.position[2], at);
    // The result is always an even step: t = 4 and end = 32 give 2 × 18 = 36.
    const f32 start = 2.0f * obj_round((t + o.end) * 0.5f);
    if (g_object_host.push_cue_at_pos != nullptr) g_object_host.push_cue_at_pos(pool->song_play, row, at, start);
  }
}

void stdmode_chart_objects_fill_row4(ChartObjectPool* pool, const PlayChart* chart, const SegmentTable* segments) {
  const u32 lanes = obj_lanes();
  i32 index = 0;
  obj_walk_chart(chart, [&](u32, u32 step, u32, u32 row, u32 lane_bits) {
    // Counts the objects of rows 5 and 6 too, since n must be the object's index in the pool and
    // the build walked all three rows.
    const i32 n = index++;
    if (row != 4) return;
    // The carrier's lane: the middle one, the lower middle for two lanes
    // when the object's lanes lie low and for four when they do not.
    const u32 half = lanes / 2;
    // An odd lane count has one true middle: three lanes give 1 and five give 2.
    u32 carrier = half;
    if (lanes % 2 == 0 && half > 0 &&
        ((lane_bits < half && lanes == 2) || (lane_bits >= half && lanes == 4)))
      carrier = half - 1;
    const i32 at = static_cast<i32>(step) + 4;
    // A negative result means that no slot was found, and the object then keeps its step + 4.
    // Without a segment table the offset is 0 as well.
    const i32 slot = segments != nullptr ? chart_segment_step_after(segments, at, 0) : at;
    const i32 row_step = slot >= 0 ? slot : at;
    const f32 offset = static_cast<f32>(row_step - at);
    const Vec4 v = play_field_view_position(pool->player, offset, static_cast<f32>(carrier));
    const f32 start[3] = {v.x, v.y, 0.0f};
    // Finds the lowest set bit. The search stops at lane 4, so it ends even when no bit is set.
    u32 lane = 0;
    while (lane < kObjectLanes - 1 && (lane_bits >> lane & 1u) == 0) ++lane;
    stdmode_kind4_objects_place(pool, n, start, static_cast<f32>(row_step), static_cast<u8>(lane));
  });
}

void stdmode_chart_objects_draw(ChartObjectPool* pool, const PlayView*) {
  plat::calllog_record("stdmode_chart_objects_draw");
  if (g_object_host.draw_chart_objects != nullptr) g_object_host.draw_chart_objects(pool);
}

// ---- The lane solver's danger table --------------------------------------------------------

void stdmode_objects_danger_table(const ChartObjectPool* pool, DangerTables* tables) {
  const u32 n = tables->steps;
  const u32 lanes = tables->lane_count < kObjectLanes ? tables->lane_count : kObjectLanes;
  // A table may be null only for lanes at or past the lane count, as the marking below writes to
  // the others unchecked. Rows are five entries wide whatever the lane count.
  for (u32 k = 0; k < kObjectLanes; ++k)
    if (tables->lanes[k] != nullptr) std::memset(tables->lanes[k], 0, static_cast<size_t>(n) * kObjectLanes);
  std::memset(tables->only_free, kDangerUnmarked, n);
  auto marked = [&](u32 table, u32 j, u32 m) { return tables->lanes[table][j * kObjectLanes + m] != 0; };
  // With four lanes a part within 0.25 of a lane counts as being in it.
  const f32 near_k = 0.05f * static_cast<f32>(lanes + 1);
  const u32 full = (1u << lanes) - 1u;
  // Both masks live on from step to step: a marked lane stays blocked until an open neighbour can
  // reach it.
  u32 A = 0, B = 0;
  for (u32 j = 0; j < n; ++j) {
    const f32 s = static_cast<f32>(j) + kDangerOffset;
    for (i32 i = 0; i < pool->count; ++i) {
      const ChartObject& o = pool->objects[i];
      if (o.kind != 6) continue;
      for (i32 pi = 0; pi < o.part_count; ++pi) {
        const ChartObjectPart& part = o.parts[pi];
        if (part.enter > s || part.time <= s) continue;
        f32 at[3];
        obj_part_at(part, s, at);
        if (at[0] < kDangerFar || at[0] > kDangerNear) continue;
        const f32 u = at[1];
        // Table k holds what is blocked as seen from lane k. A part at 1.6 marks lane 2 in table 0
        // and lane 1 in table 3, the lane beyond it each time. At 2.05 it marks lane 2 for every
        // k.
        for (u32 k = 0; k < lanes; ++k) {
          const f32 fk = static_cast<f32>(k);
          f32 m;
          if (std::fabs(u - fk) <= near_k) {
            m = fk;
          } else if (std::fabs(u - obj_round(u)) <= 0.1f) {
            m = obj_round(u);
          } else {
            m = u > fk ? std::ceil(u) : std::floor(u);
          }
          if (m < 0.0f || m >= static_cast<f32>(lanes)) continue;
          tables->lanes[k][j * kObjectLanes + static_cast<u32>(m)] = 1;
        }
      }
    }
    for (u32 k = 0; k < lanes; ++k) {
      if (marked(k, j, k)) {
        A |= 1u << k;
        B |= 1u << k;
      }
    }
    // An open lane k frees its neighbour b when no mark stands in the way; A also asks that b be
    // unmarked in its own table. The scan goes upward, so an opening can travel several lanes up
    // within one step but only one lane down.
    for (u32 k = 0; k < lanes; ++k) {
      for (const i32 nb : {static_cast<i32>(k) - 1, static_cast<i32>(k) + 1}) {
        if (nb < 0 || nb >= static_cast<i32>(lanes)) continue;
        const u32 b = static_cast<u32>(nb);
        if ((A >> k & 1u) == 0 && !marked(b, j, b) && !marked(k, j, b)) A &= ~(1u << b);
        if ((B >> k & 1u) == 0 && !marked(k, j, b)) B &= ~(1u << b);
      }
    }
    // When the strict mask leaves no lane open, the looser one takes over and is carried into the
    // next steps.
    if (lanes > 0 && A == full) A = B;
    const u32 open = full & ~A;
    // Clearing the lowest bit leaves 0 only for a single open lane: binary 0100 stores lane 2,
    // while 0110 leaves the step at 255.
    if (open != 0 && (open & (open - 1)) == 0) {
      u32 free_lane = 0;
      while ((open >> free_lane & 1u) == 0) ++free_lane;
      tables->only_free[j] = static_cast<u8>(free_lane);
    }
  }
  // Marked entries become the run of directly following marked steps.
  for (u32 k = 0; k < kObjectLanes; ++k) {
    u8* t = tables->lanes[k];
    if (t == nullptr) continue;
    for (u32 m = 0; m < kObjectLanes; ++m) {
      // Going from the last step back, steps 5, 6 and 7 marked become 2, 1 and 0. This has to
      // follow all the marking, because from here on a 0 means a marked step and no longer an
      // empty one.
      u32 run = 0;
      bool next_marked = false;
      for (u32 j = n; j-- > 0;) {
        u8& cell = t[j * kObjectLanes + m];
        if (cell != 0) {
          run = next_marked ? run + 1 : 0;
          next_marked = true;
          cell = static_cast<u8>(run < 254 ? run : 254);
        } else {
          next_marked = false;
          cell = kDangerUnmarked;
        }
      }
    }
  }
}

// ---- Tally ---------------------------------------------------------------------------------

void stdmode_chart_objects_tally(const ChartObjectPool* pool, u32* struck, u32* passed) {
  *struck = 0;
  *passed = 0;
  for (i32 i = 0; i < pool->count; ++i) {
    // An object still free, with row 29, counts for neither side, so the two sums can stay below
    // the pool's count.
    const u8 row = pool->objects[i].scored.row;
    if (row == 19 || row == 21 || row == 23) ++*struck;
    if (row == 20 || row == 22 || row == 24) ++*passed;
  }
}
