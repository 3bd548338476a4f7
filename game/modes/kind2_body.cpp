/*
 * Places and animates a set piece whose whole state sits in one SetPiece. kind2_setup binds the
 * assets, draws the random parameters, empties the hazard lists and ends in a reset;
 * kind2_build_path and kind2_build_turn_keys read the sweep list, so they belong after set-up and
 * after that list is filled. Each kind2_set_piece_update turns the host's positions into a visual
 * step and seconds, then keeps the body transform for that step in body_now while the arms and
 * hazards update. Path lookups treat the stored cursor as a hint, so time may jump either way.
 */
#include "game/modes/kind2_body.h"

#include <cmath>
#include <cstring>

#include "engine/anim/collision.h"
#include "engine/anim/pose.h"
#include "engine/assets/adb.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/elem.h"
#include "engine/core/math/random.h"
#include "engine/core/math/rotation.h"
#include "engine/fx/fx_pools.h"
#include "engine/gfx/model.h"
#include "game/modes/kind2_names.h"
#include "game/modes/mode_presets.h"
#include "game/ship/ship.h"
#include "game/ship/ship_host.h"
#include "game/ship/timed_items.h"

const SetPieceScale kKind2Scale = {2.0f, 2.5f, 1.0f};
const f32 kKind2RecoilA[2] = {1.7f, 1.0f};
const f32 kKind2RecoilB[2] = {2.0f, 0.1f};
Kind2Counts g_kind2_counts{};

namespace {

// Stands for "before everything" and "after everything": path keys at minus and plus this time
// give any ordinary step a segment to fall in.
constexpr f32 kBodyFar = 1e30f;
constexpr f32 kBodyPi = 3.14159265358979f;
constexpr f32 kBodyFade = 0.1f;  // seconds the idle clip fades over

const SeededParamsDesc kBodyWobbleDescs[3] = {
    {{0.0349f, 0.0349f}, {0.5236f, 0.5236f}},
    {{0.0175f, 0.0262f}, {1.1694f, 1.1694f}},
    {{0.0087f, 0.0175f}, {1.6406f, 1.6406f}},
};
const SeededVelocityDesc kBodyDriftDescs[3] = {
    {{0.0f, 1.0f, 0.0f}, {0.2f, 0.2f}, {0.6458f, 0.6458f}},
    {{1.0f, 0.0f, 0.0f}, {0.4f, 0.4f}, {1.3788f, 1.3788f}},
    {{0.0f, 0.0f, 1.0f}, {0.3f, 0.3f}, {1.5184f, 1.5184f}},
};

// An operation the host leaves null yields the neutral value. With the neutral 0 for seconds per
// step, every time converted to seconds becomes 0.
f32 body_host(f32 (*op)(), f32 neutral) { return op != nullptr ? op() : neutral; }
f32 body_seconds_per_step() { return body_host(g_ship_host.seconds_per_step, 0.0f); }
f32 body_steps_per_second() { return body_host(g_ship_host.steps_per_second, 0.0f); }

bool body_wobble_matrix(const Modifier* self, f32 t, f32 ramp, Mat34* out) {
  // The cast holds only while the Modifier base stays the first member of SetPieceWobble; the
  // drift below relies on the same layout.
  const auto* w = reinterpret_cast<const SetPieceWobble*>(self);
  const f32 a = w->params.amount * std::sin(w->params.rate * t + w->params.phase) * ramp;
  // Sine 0 and cosine 1 mean no turn, so the two axes not chosen below add nothing to the Euler
  // matrix.
  Vec4 s = math_vec4(0.0f, 0.0f, 0.0f, 0.0f);
  Vec4 c = math_vec4(1.0f, 1.0f, 1.0f, 1.0f);
  const f32 sa = std::sin(a);
  const f32 ca = std::cos(a);
  if (w->axis == 0) {
    s.x = sa;
    c.x = ca;
  } else if (w->axis == 1) {
    s.y = sa;
    c.y = ca;
  } else {
    s.z = sa;
    c.z = ca;
  }
  *out = math_mat34_from_euler_xyz(s, c);
  return true;
}

bool body_drift_matrix(const Modifier* self, f32 t, f32 ramp, Mat34* out) {
  const auto* d = reinterpret_cast<const SetPieceDrift*>(self);
  const f32 k = std::sin(d->params.rate * t + d->params.phase) * ramp;
  *out = math_mat34_identity();
  out->r[0].w = d->params.velocity[0] * k;
  out->r[1].w = d->params.velocity[1] * k;
  out->r[2].w = d->params.velocity[2] * k;
  return true;
}

constexpr ModifierOps kBodyWobbleOps = {body_wobble_matrix};
constexpr ModifierOps kBodyDriftOps = {body_drift_matrix};

// A pool with capacity 0 has no free list to rebuild, so only its live count is cleared.
void body_pool_empty(EffectPool* pool) {
  if (pool->capacity != 0) rend_pool_reset(pool->capacity, &pool->free_list, pool->handles);
  pool->live = 0;
}

// Five lanes give 2.0 and four give 1.5. With an even lane count no whole lane equals the centre,
// which matters to the exact comparisons in kind2_build_path.
f32 body_centre_lane(const SetPiece* s) {
  return s->lane_count > 0 ? static_cast<f32>(s->lane_count - 1) * 0.5f : 0.0f;
}

// The segment [k, k + 1] of the path holding t, searched from `cursor`;
// false without two keys.
bool body_path_segment(const LateralPath& p, u32 cursor, f32 t, u32* out) {
  if (p.count < 2) return false;
  // The start index is clamped to the last segment, then walked back and forward. Among keys of
  // equal time the forward walk passes on to the latest. A time before the first key still yields
  // segment 0, so the caller has to clamp its fraction.
  u32 k = cursor < p.count - 1u ? cursor : p.count - 2u;
  while (k > 0 && p.keys[k].time > t) --k;
  while (k + 2 < p.count && p.keys[k + 1].time <= t) ++k;
  *out = k;
  return true;
}

template <class T>
T* body_take(u32 count) {
  if (count == 0) return nullptr;
  // The size is multiplied in 64 bits so that a large count cannot wrap. No constructor runs on
  // the memory, so the caller must write each element before it is read.
  return static_cast<T*>(mem_up_try(&g_arena, sizeof(T) * u64{count}, alignof(T) < 4 ? 4 : alignof(T)));
}

}  // namespace

void kind2_set_piece_construct(SetPiece* s) {
  for (u32 k = 0; k < 3; ++k) {
    s->wobble[k] = SetPieceWobble{Modifier{&kBodyWobbleOps}, k, SeededParams{}};
    s->drift[k] = SetPieceDrift{Modifier{&kBodyDriftOps}, SeededVelocity{}};
  }
}

f32 kind2_depth(bool option, f32 aspect_factor) { return option ? kKind2DepthOption : 21.0f - 3.0f * aspect_factor; }

Mat34 kind2_rest_transform(const SetPiece* s) {
  const Vec4 p = stdmode_layout_point(s->player, s->depth, body_centre_lane(s));
  const bool half = g_setpiece_ops.half_speed != nullptr && g_setpiece_ops.half_speed();
  // Without a scale record the body has scale 1; otherwise the half-speed option picks the
  // alternate scale.
  const f32 k = s->entity.scale == nullptr ? 1.0f : (half ? s->entity.scale->alternate : s->entity.scale->scale);
  Mat34 m;
  m.r[0] = math_vec4(0.0f, 0.0f, -k, p.x);
  m.r[1] = math_vec4(0.0f, k, 0.0f, p.y);
  m.r[2] = math_vec4(k, 0.0f, 0.0f, 0.0f);
  return m;
}

const Kind2ArmKind& kind2_kind_of(const SetPiece* s, u32 row) {
  // The masks keep the row within eight entries and the kind within two, whatever row is passed.
  const u32 k = kKind2ArmRows[row & 7u].kind & 1u;
  return s->kinds_bound[k] != 0 ? s->kinds[k] : kKind2Kinds[k];
}

namespace {

constexpr u32 kKind2TypeClipSlots = 19;

// A checked pose clip of the model's clip table and its length in seconds.
const void* body_model_clip(const ModelAsset* model, u32 index, f32* seconds) {
  *seconds = 0.0f;
  // The layer count doubles as the length of the clip table, so an index at or past it has no
  // clip.
  if (model == nullptr || model->layer_count <= index) return nullptr;
  const ArenaRef<u8>* clips = model->clips.get(model->layer_count);
  const u8* clip = clips != nullptr && !clips[index].none() ? clips[index].get(sizeof(PoseClipHead)) : nullptr;
  if (clip == nullptr || !anim_pose_clip_accepted(clip)) return nullptr;
  const PoseClipHead& h = *reinterpret_cast<const PoseClipHead*>(clip);
  *seconds = static_cast<f32>(h.head.frame_count) / h.head.fps;
  return clip;
}

// The index of the figure model's clip that the figures' clip slots (type
// 19) name `name`: row i of the slots names clip i of the model's clip
// table. -1 without the slots or such a row.
i32 body_clip_slot(u32 name) {
  // The first row with the name wins. Each row is checked against the record's size before it is
  // read, so a row count larger than the data cannot lead past its end.
  RecordRef r;
  if (g_level_database == nullptr || !dtype_resolve_record(&g_level_scope, kind2names::kFigureClips, kKind2TypeClipSlots, &r) ||
      !r.has(0, kClipSlotRowsAt))
    return -1;
  const u32 rows = r.get<u8>(0);
  for (u32 i = 0; i < rows; ++i) {
    const u32 at = kClipSlotRowsAt + static_cast<u32>(sizeof(ClipSlotRow)) * i;
    if (r.has(at, sizeof(ClipSlotRow)) && r.get<u32>(at + 4) == name) return static_cast<i32>(i);
  }
  return -1;
}

// The body's reference point: its node's rest place in the body's frame,
// the origin when the body model or the node is missing.
Vec4 body_reference(const ModelAsset* body) {
  SetPiecePartRecord part{};
  Mat34 rest;
  if (body == nullptr || g_setpiece_ops.find_part == nullptr || !g_setpiece_ops.find_part(body, kind2names::kBodyReference, &part) ||
      !anim_node_model_matrix(part.node, body, &rest))
    return Vec4{0.0f, 0.0f, 0.0f, 1.0f};
  // Only the translation column of the node's rest matrix is used; its rotation and scale are
  // dropped.
  return Vec4{rest.r[0].w, rest.r[1].w, rest.r[2].w, 1.0f};
}

// The body's shape list through its key space's shape link, once the
// list's check has passed; null otherwise.
const void* body_shape_list() {
  if (g_level_database == nullptr) return nullptr;
  const ItemHandle h = asset_find_linked_type23(kind2names::kBody);
  RecordRef r;
  if (h == 0 || !dtype_handle_record(&g_level_scope, h, 0, &r) || !r.has(0, sizeof(CollShapeList))) return nullptr;
  const auto* list = reinterpret_cast<const CollShapeList*>(r.data);
  // The result points into the level's record rather than to a copy, so it is valid only as long
  // as that data stays loaded.
  return list->check == kCollPassed ? list : nullptr;
}

}  // namespace

void kind2_bind_assets(SetPiece* s) {
  // Clearing first keeps a second binding from leaving clip pointers of an earlier level behind.
  s->clips = Kind2FigureClips{};
  const auto model = [](u64 key) { return g_setpiece_ops.model != nullptr ? g_setpiece_ops.model(key, nullptr) : nullptr; };
  const ModelAsset* figure = model(kind2names::kFigure);
  // The figures' clip slots name the idle and launch clips; a slot the
  // level does not name leaves that clip unbound.
  const i32 idle = body_clip_slot(kind2names::kIdleSlot);
  const i32 launch = body_clip_slot(kind2names::kLaunchSlot);
  // The sign is tested before the cast, since -1 as u32 would become a huge index.
  s->clips.idle = idle >= 0 ? body_model_clip(figure, static_cast<u32>(idle), &s->clips.idle_seconds) : nullptr;
  s->clips.launch = launch >= 0 ? body_model_clip(figure, static_cast<u32>(launch), &s->clips.launch_seconds) : nullptr;
  s->reference = body_reference(model(kind2names::kBody));
  for (u32 k = 0; k < 2; ++k) {
    s->kinds_bound[k] = kind2_bind_arm_kind(model(kind2names::kArmKind[k]), k, &s->kinds[k]) ? 1 : 0;
  }
  s->body_shapes = body_shape_list();
}

void kind2_arms_appearance(SetPiece* s, bool mirrored, u32 difficulty) {
  u8 rows[kKind2Arms];
  kind2_arm_rows(mirrored, rows);
  // Difficulties past the table's six columns use the last one.
  const u32 d = difficulty < 6 ? difficulty : 5;
  const f32 spsec = body_seconds_per_step();
  for (u32 i = 0; i < kKind2Arms; ++i) {
    SetPieceArm& a = s->arms[i];
    a.row = rows[i];
    // The table is indexed by the arm's row, not by the arm's number, so a mirrored chart swaps
    // the appearance steps along with the rows.
    a.appearance = static_cast<f32>(kKind2ArmAppearance[rows[i]][d]);
    // The trigger time is in seconds while appearance stays in steps: step 32 at 0.125 seconds per
    // step gives 4 seconds.
    a.arrival = EffectTrigger{0, kTriggerWaiting, a.appearance * spsec, 0};
  }
}

void kind2_setup(SetPiece* s, SongPlay* song_play, f32 x, u32 player) {
  s->song_play = song_play;
  s->player = player;
  s->start = x;
  // 1.
  const bool option = g_ship_host.option_enabled != nullptr && g_ship_host.option_enabled(kKind2DepthOptionBit);
  s->depth = kind2_depth(option, body_host(g_ship_host.aspect_factor, 1.0f));
  s->first_lane_offset = stdmode_layout_point(player, s->depth, 0.0f).y;
  // 2.
  kind2_bind_assets(s);
  // 3.
  const f32 spsec = body_seconds_per_step();
  const f32 sps = body_steps_per_second();
  // From here on, set-up draws from the frame's generator in a fixed order: pool seed, wobbles,
  // drifts, figure seed, draw seed. Adding or moving a draw changes the values of those after it.
  fx_pool_init(kFxNoShells, 1, &s->entity.arrival_pool, &fxcomp_kind2_pool, rand_next_u32(&g_frame.random));
  s->entity.player = static_cast<u8>(player);
  setpiece_start(&s->entity, &kKind2Scale, x, spsec);
  s->entity.arrival_trigger = EffectTrigger{0, kTriggerWaiting, s->entity.arrival_start, 0};
  // 4.
  for (u32 k = 0; k < 3; ++k) {
    game_seeded_random_params(rand_next_u32(&g_frame.random), &kBodyWobbleDescs[k], &s->wobble[k].params, sps);
    game_modifier_stack_push(&s->entity.modifiers, &s->wobble[k].base);
  }
  for (u32 k = 0; k < 3; ++k) {
    game_seeded_random_velocity(rand_next_u32(&g_frame.random), &kBodyDriftDescs[k], &s->drift[k].params, sps);
    game_modifier_stack_push(&s->entity.modifiers, &s->drift[k].base);
  }
  // 5. The arms: their rows and appearance steps.
  const bool mirrored = g_ship_host.chart_mirrored != nullptr && g_ship_host.chart_mirrored();
  kind2_arms_appearance(s, mirrored, s->difficulty);
  for (u32 i = 0; i < kKind2Arms; ++i) {
    s->arms[i].pose = Kind2ArmPoseState{};
    // Steps per second is the number of steps in one second, so the arrival starts one second
    // before the appearance step: 32 becomes 24 at 8 steps per second.
    s->arms[i].pose.arrival_start = s->arms[i].appearance - sps;
  }
  // Drawn once here, not at every reset: the arrival's first sample is the
  // pose at the appearance step, sway included, and a restart replays it.
  kind2_arm_sway(s);
  // 6. The working lists were made at begin's start.
  // 7. The figures' rates and phases.
  RandState r;
  // The figures use a local generator seeded by a single draw, so their number does not affect how
  // far the frame's generator advances.
  rand_state_from_seed(&r, rand_next_u32(&g_frame.random));
  for (FigureLayers& f : s->figures) {
    const u32 a = rand_next_u32(&r);
    const u32 b = rand_next_u32(&r);
    // The rate falls between 0.7 and 1.3 and the phase within one idle clip. The phase needs
    // idle_seconds, so the assets must be bound before this loop; without an idle clip it is 0.
    f.rate = 0.7f + 0.6f * static_cast<f32>(a) * (1.0f / 4294967296.0f);
    f.phase = s->clips.idle_seconds * static_cast<f32>(b) * (1.0f / 4294967296.0f);
    f.count = 0;
  }
  // 8.
  fx_pool_init(kFxNoShells, kKind2Arms, &s->arm_pool, &fxcomp_kind2_pool8, 0);
  // 9.
  s->grabs = HazardList{nullptr, 0, 0};
  s->sweeps = HazardList{nullptr, 0, 0};
  seq_build(&kMode2ArrivalSequence, &s->arrival, kind2_rest_transform(s), x * spsec);
  // The flag has to be set before the reset below, which returns at once for a set piece that is
  // not set up.
  s->set_up = 1;
  // 10.
  kind2_set_piece_reset(s);
}

void kind2_set_piece_reset(SetPiece* s) {
  if (s->set_up == 0) return;
  setpiece_reset(&s->entity, kind2_rest_transform(s));
  s->entity.arrival_trigger.handle = 0;
  s->entity.arrival_trigger.state = kTriggerWaiting;
  body_pool_empty(&s->arm_pool);
  seq_reset(&s->arrival);
  for (SetPieceArm& a : s->arms) {
    // Handles, cached keys and cursors refer to the run before the restart. The arms' keys, rows
    // and appearance steps stay, so a restart needs no rebuilding.
    a.cached_key = -1;
    a.arrival.handle = 0;
    a.arrival.state = kTriggerWaiting;
    a.lane_in_reach = kKind2NoLane;
    a.keys.cursor = 0;
    a.pose.posed = 0;
  }
  kind2_hazards_reset(&s->grabs, &s->sweeps);
  s->path.cursor = 0;
  s->launch_times.cursor = 0;
  s->turn_keys.cursor = 0;
  // Each reset draws a new seed, so two runs of the same chart do not share it.
  s->draw_seed = rand_next_u32(&g_frame.random);
}

Mat34 kind2_body_at(SetPiece* s, f32 t) {
  // The kept transform answers only for exactly the same time; any other time is computed in full.
  if (s->body_now_valid != 0 && t == s->body_now_v) return s->body_now;
  // The path and the placement use time clamped to 0, while the recoil lists further down are
  // sampled at the unclamped time.
  const f32 tp = std::fmax(t, 0.0f);
  f32 lane = body_centre_lane(s);
  u32 k = 0;
  if (body_path_segment(s->path, s->path.cursor, tp, &k)) {
    const PathKey& a = s->path.keys[k];
    const PathKey& b = s->path.keys[k + 1];
    const f32 span = b.time - a.time;
    // Written as a negated test so that a NaN span also lands here instead of reaching the
    // division.
    if (!(span > 0.0f)) {
      lane = b.lane;  // a zero-length segment: the later key
    } else {
      const f32 u = std::fmin(std::fmax((tp - a.time) / span, 0.0f), 1.0f);
      // Eases in and out with two parabolas that meet at the middle: u = 0.25 gives 0.125, 0.5
      // gives 0.5 and 0.75 gives 0.875.
      const f32 e = u < 0.5f ? 2.0f * u * u : 1.0f - 2.0f * (1.0f - u) * (1.0f - u);
      lane = a.lane + (b.lane - a.lane) * e;
    }
  }
  const Vec4 p = stdmode_layout_point(s->player, s->depth, lane);
  Mat34 m = setpiece_place(p, tp, &s->entity);
  const f32 ra = game_keylist_sample(&s->recoil_a, kKind2RecoilA, t);
  const f32 rb = game_keylist_sample(&s->recoil_b, kKind2RecoilB, t);
  if (rb != 0.0f) m = math_mat34_rotate_x(m, std::sin(rb), std::cos(rb));
  // Added to the translation after the turn, so this recoil shifts the body along the frame's x
  // axis whatever the turn is.
  m.r[0].w += ra;
  return m;
}

bool kind2_build_path(SetPiece* s, const Kind2Timing& timing) {
  // A sweep adds at most four keys, in the case of a lane change by way of the centre. The other
  // four are the two opening keys, the return to the centre and the far closing key.
  const u32 capacity = 4u * s->sweeps.count + 4u;
  PathKey* keys = body_take<PathKey>(capacity);
  // The key count and cursor are 16 bits wide, so a longer path is refused and the body stays at
  // the centre lane.
  if (keys == nullptr || capacity > 0xFFFFu) {
    s->path = LateralPath{nullptr, 0, 0};
    ++g_kind2_counts.paths_refused;
    return false;
  }
  u32 n = 0;
  auto add = [&](f32 time, f32 lane) {
    if (n < capacity) keys[n++] = PathKey{time, lane};
  };
  const f32 c = body_centre_lane(s);
  add(-kBodyFar, c);
  add(0.0f, c);
  f32 prev_time = 0.0f;
  f32 prev_lane = c;
  for (u32 i = 0; i < s->sweeps.count; ++i) {
    const f32 t = s->sweeps.records[i].time;
    const f32 lane = static_cast<f32>(s->sweeps.records[i].lane);
    // The body has to stand in the sweep's lane by this step, a0 + a1 ahead of the sweep, and it
    // stays there until the sweep's time.
    const f32 start = t - timing.a0 - timing.a1;
    if (lane == c) {
      if (prev_lane != c) {
        // The way back to the centre takes eight steps, or less when the centre sweep needs the
        // body there sooner.
        add(std::fmin(start, prev_time + 8.0f), c);
        add(t, c);
      }
    } else if (prev_lane != c) {
      // Eight steps back and eight out again need a gap of 16. From a sweep at 100 to a start at
      // 130 the body is at the centre from 108 to 122; with a start at 112 it slides straight from
      // lane to lane.
      if (start - prev_time >= 16.0f) {
        add(prev_time + 8.0f, c);
        add(start - 8.0f, c);
      }
      add(start, lane);
      add(t, lane);
    } else {
      // The last key is a centre key here, because a centre sweep that follows the centre adds
      // none. Moving it makes the body wait and leave eight steps before the start: for a first
      // start at 40 the key at 0 moves to 32.
      keys[n - 1].time = std::fmax(start - 8.0f, prev_time);
      add(start, lane);
      add(t, lane);
    }
    prev_time = t;
    prev_lane = lane;
  }
  if (prev_lane != c) add(prev_time + 8.0f, c);
  add(kBodyFar, c);
  s->path = LateralPath{keys, static_cast<u16>(n), 0};
  return true;
}

bool kind2_build_turn_keys(SetPiece* s, const Kind2Timing& timing, f32 seconds_per_step) {
  const u32 capacity = 4u * s->sweeps.count + 1u;
  TurnKey* keys = body_take<TurnKey>(capacity);
  if (keys == nullptr || capacity > 0xFFFFu) {
    s->turn_keys = TurnKeys{nullptr, 0, 0};
    return false;
  }
  // Full speed is 4 pi radians per second, or two turns, expressed per step.
  const f32 w = 4.0f * kBodyPi * seconds_per_step;
  u32 n = 0;
  keys[n++] = TurnKey{0.0f, 0.0f, 0};
  f32 angle = 0.0f;
  for (u32 i = 0; i < s->sweeps.count; ++i) {
    const f32 t = s->sweeps.records[i].time;
    keys[n++] = TurnKey{t - timing.a0 - timing.a1, angle, 1};
    // Speeding up over a1 and slowing down after the sweep cover half the angle of full speed.
    // With 0.125 seconds per step w is pi/2, so a0 = a1 = 2 adds pi/2, then pi, then pi/2: one
    // whole turn. Each key holds the angle at its own time, and its phase names the stretch that
    // follows.
    angle = math_wrap_angle(angle + timing.a1 * w / 2.0f);
    keys[n++] = TurnKey{t - timing.a0, angle, 2};
    angle = math_wrap_angle(angle + timing.a0 * w);
    keys[n++] = TurnKey{t, angle, 3};
    angle = math_wrap_angle(angle + timing.a0 * w / 2.0f);
    keys[n++] = TurnKey{t + timing.a0, angle, 0};
  }
  s->turn_keys = TurnKeys{keys, static_cast<u16>(n), 0};
  return true;
}

void kind2_figures_update(SetPiece* s, f32 v, f32 seconds_per_step) {
  const Kind2FigureClips& c = s->clips;
  // A negative g means no launch clip plays; m is the weight of the idle clip.
  f32 g = -1.0f;
  f32 m = 1.0f;
  LaunchTimes& lt = s->launch_times;
  if (lt.count > 0 && c.launch_seconds > 0.0f) {
    u32 i = lt.cursor < lt.count ? lt.cursor : lt.count - 1u;
    while (i > 0 && lt.times[i] > v) --i;
    while (i + 1 < lt.count && lt.times[i + 1] <= v) ++i;
    // The walk ends at the last launch not after v; the next one takes over once it is nearer.
    // Between launches at 100 and 120, v = 112 picks 120, so its clip can start ahead of the
    // launch.
    if (lt.times[i] <= v && i + 1 < lt.count && lt.times[i + 1] - v < v - lt.times[i]) ++i;
    lt.cursor = static_cast<u16>(i);
    const f32 r = (v - lt.times[i]) * seconds_per_step;
    // The clip is centred on the launch: its middle frame falls on the launch time, and it plays
    // for half its length on either side.
    const f32 h = c.launch_seconds / 2.0f;
    if (std::fabs(r) < h) {
      g = h + r;
      if (g < kBodyFade) {
        // The idle weight falls from 1 to 0 as the launch clip begins and rises again at its end;
        // 0.025 seconds in, it is 0.75. The launch layer itself keeps weight 1.
        m = 1.0f - g / kBodyFade;
      } else if (c.launch_seconds - g < kBodyFade) {
        m = 1.0f - (c.launch_seconds - g) / kBodyFade;
      } else {
        m = 0.0f;
      }
    }
  }
  const f32 v_seconds = v * seconds_per_step;
  for (FigureLayers& f : s->figures) {
    f.count = 0;
    if (g >= 0.0f) f.layers[f.count++] = FigureLayer{c.launch, g, 1.0f};
    // The length test also keeps fmod from dividing by 0 when no idle clip is bound.
    if (m > 0.0f && c.idle_seconds > 0.0f) {
      f32 t = std::fmod(f.rate * v_seconds + f.phase, c.idle_seconds);
      // fmod keeps the sign of its first argument, so a negative visual time would otherwise give
      // a clip time before the start.
      if (t < 0.0f) t += c.idle_seconds;
      f.layers[f.count++] = FigureLayer{c.idle, t, m};
    }
  }
}

void kind2_set_piece_update(SetPiece* s, f32 x) {
  if (s->set_up == 0) return;
  ++g_kind2_counts.updates;
  const f32 spsec = body_seconds_per_step();
  const f32 v = body_host(g_ship_host.visual_position, x);
  const f32 previous = body_host(g_ship_host.previous_position, x);
  const f32 now = v * spsec;
  // The previous position is shifted by the same offset as the current one, so both ends of the
  // trigger interval are on the visual clock: x = 100, v = 99.5 and previous 98 give step 97.5.
  const f32 then = (previous + (v - x)) * spsec;
  const bool backwards = g_ship_host.backwards != nullptr && g_ship_host.backwards();
  const Kind2Timing& timing = kind2_timing(s->difficulty);
  // 1. The arrival effect, at the start step's body moved 3 along its z.
  if (fx_trigger_test(&s->entity.arrival_trigger, &s->entity.arrival_pool, now, then, backwards,
                      kKind2ArrivalWindow)) {
    const Mat34 pose = kind2_body_at(s, s->start);
    fx_pool_spawn_offset(pose, math_vec4(0.0f, 0.0f, 3.0f, 0.0f), &s->entity.arrival_trigger, &s->entity.arrival_pool,
                         now, then);
    ++g_kind2_counts.arrival_spawns;
  }
  // 2.
  u32 k = 0;
  // Only this line advances the path cursor during a frame. kind2_body_at just reads it, so asking
  // for the pose at another time does not disturb it.
  if (body_path_segment(s->path, s->path.cursor, std::fmax(v, 0.0f), &k)) s->path.cursor = static_cast<u16>(k);
  // 3.
  s->entity.previous = s->entity.current;
  s->entity.has_previous = 1;
  s->entity.current = kind2_body_at(s, v);
  // The arms' frames and the touch test ask for this transform again.
  s->body_now = s->entity.current;
  s->body_now_v = v;
  // Set only after the matrix and its time are stored, and before the arms update, which relies on
  // it.
  s->body_now_valid = 1;
  // 4. The arms: arrival effects, the lane each reaches for, the pose.
  kind2_arms_update(s, v, now, then, backwards);
  // 5.
  Kind2ShipView view{s->song_play, s->player, -1, {0.0f, 0.0f, 0.0f}, backwards};
  // Without a ship the view keeps lane -1 and a zero position.
  const PlayerShip* ship = g_ship_host.ship != nullptr && s->song_play != nullptr ? g_ship_host.ship(s->song_play) : nullptr;
  if (ship != nullptr) {
    view.lane = ship_round_lane(ship);
    const Vec4 p = ship_get_view_position(ship);
    view.position[0] = p.x;
    view.position[1] = p.y;
    view.position[2] = p.z;
  }
  // The sweep update passes the set piece to kind2_sweep_touch, so the ship's position and the
  // visual time must be stored before it runs.
  std::memcpy(s->touch_ship, view.position, sizeof s->touch_ship);
  s->touch_v = v;
  // Both hazard lists advance by the chart position x, not by the visual position that the poses
  // use.
  kind2_grabs_update(&s->grabs, x, view);
  kind2_sweeps_update(&s->sweeps, x, timing.a0, view, kind2_sweep_touch, s);
  // 6.
  kind2_figures_update(s, v, spsec);
  // 7.
  seq_update(&s->arrival, now, then, backwards);
  // 8.
  fx_pool_age(&s->entity.arrival_pool);
  fx_pool_age(&s->arm_pool);
  // A recoil key or a reset can change the pose at the same v, so the kept transform must not
  // outlive this update.
  s->body_now_valid = 0;
}
