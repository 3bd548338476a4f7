#include "game/modes/kind3_figure.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/adb.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/core/math/rotation.h"
#include "engine/fx/fx_pools.h"
#include "engine/fx/fx_trigger.h"
#include "engine/render/items.h"
#include "game/common/field_view.h"
#include "game/modes/kind3_assets.h"
#include "game/modes/kind3_parts.h"
#include "game/modes/template_shells.h"
#include "game/modes/mode_presets.h"
#include "game/ship/chart_objects.h"
#include "game/ship/ship_host.h"

namespace {

constexpr f32 kK3Pi = 3.14159265358979f;
constexpr f32 kK3Deg = kK3Pi / 180.0f;
constexpr f32 kK3Never = 1e30f;

// Limbs 1 and 3 are one model used twice.
constexpr Kind3LimbRow k3_row(u32 key, u32 hang, u32 g0, u32 g1, u32 g2, u32 g3, u32 g4, u32 g5, f32 side,
                              bool small) {
  return Kind3LimbRow{
      {0x35C54A4Au, key},
      hang,
      {g0, g1, g2, g3, g4, g5},
      2248u,
      {{{0.0f, 0.8f, 1.8f}, {3.0f, 0.4f, 1.8f}},
       {{0.0f, small ? 0.0f : 0.3f, small ? 1.1f : 1.8f}, {3.0f, 0.6f, small ? 1.1f : 1.8f}}},
      {10.0f, side, 0.0f},
      {0.0f, 0.0f, 0.0f},
      -60.0f * kK3Deg,
      (small ? -38.0f : -55.0f) * kK3Deg,
      (small ? 38.0f : 55.0f) * kK3Deg,
      {-80.0f * kK3Deg, (small ? 100.0f : 80.0f) * kK3Deg, (small ? 30.0f : 45.0f) * kK3Deg},
      small ? 0.8f : 0.5f,
      0u};
}

constexpr Kind3PathKey kK3Paths[4][kKind3PathKeys] = {
    {{-kK3Never, -90.0f * kK3Deg, 1}, {1184.0f, -90.0f * kK3Deg, 1}, {1200.0f, 0.0f, 0}, {kK3Never, 0.0f, 0}},
    {{-kK3Never, -90.0f * kK3Deg, 1}, {1160.0f, -90.0f * kK3Deg, 1}, {1176.0f, 0.0f, 0}, {kK3Never, 0.0f, 0}},
    {{-kK3Never, -90.0f * kK3Deg, 1}, {1152.0f, -90.0f * kK3Deg, 1}, {1168.0f, 0.0f, 0}, {kK3Never, 0.0f, 0}},
    {{-kK3Never, -90.0f * kK3Deg, 1}, {1192.0f, -90.0f * kK3Deg, 1}, {1208.0f, 0.0f, 0}, {kK3Never, 0.0f, 0}},
};

f32 k3_steps_per_second() {
  return g_ship_host.steps_per_second != nullptr ? g_ship_host.steps_per_second() : 0.0f;
}

f32 k3_depth_scale() {
  return g_ship_host.field_geometry != nullptr ? g_ship_host.field_geometry().depth_scale : 0.0f;
}

// Moves the path cursor to the last key at or before t, either way.
u32 k3_path_key(SetPiece3* sp3, f32 t) {
  u32 k = sp3->path_cursor < kKind3PathKeys - 1 ? sp3->path_cursor : kKind3PathKeys - 2;
  while (k + 2 < kKind3PathKeys && sp3->path[k + 1].step <= t) ++k;
  while (k > 0 && sp3->path[k].step > t) --k;
  sp3->path_cursor = static_cast<u8>(k);
  return k;
}

f32 k3_path_ease(const SetPiece3* sp3, u32 k, f32 t) {
  const f32 a = sp3->path[k].step;
  const f32 b = sp3->path[k + 1].step;
  const f32 e = b > a ? std::clamp((t - a) / (b - a), 0.0f, 1.0f) : 1.0f;
  return kind3_ease(e);
}

// The station of each limb: the range at which the limb, swung as at its
// appearance step, just reaches its side line at depth 16.
void k3_stations(SetPiece3* sp3) {
  const Kind3Tuning& tune = kind3_assets().measures;
  const f32 k = k3_depth_scale();
  const f32 x16 = play_field_view_position(sp3->player, kKind3RestRange, 0.0f).x;
  for (u32 i = 0; i < kKind3Limbs; ++i) {
    const f32 g = static_cast<f32>(kKind3LimbTable[i].appear[sp3->difficulty]);
    const Mat34 body = setpiece_place(kind3_view_point(sp3->player, kKind3RestRange), g, &sp3->entity);
    const Mat34 frame = math_mat34_rotate_local(body, math_mat34_from_angle(kind3_swing(sp3, g)));
    const Mat34 hang = math_mat34_mul(
        frame, math_mat34_from_translation(math_vec4(tune.hang[i][0], tune.hang[i][1], tune.hang[i][2], 1.0f)));
    const f32 side = i < 2 ? kKind3SideLine : -kKind3SideLine;
    const Vec4 local = math_mat34_inverse_transform_point(hang, math_vec4(x16, side, 0.0f, 1.0f));
    const f32 r = tune.reach[i];
    // Past the reach the limb cannot meet the line: clamp rather than NaN.
    const f32 left = r * r - local.y * local.y;
    if (left < 0.0f) ++sp3->clamped;
    const f32 d = std::sqrt(std::max(left, 0.0f)) - local.z;
    const f32 w = d * hang.r[0].z;
    sp3->limbs[i].station = k != 0.0f ? kKind3RestRange - w / k : kKind3RestRange;
    const f32 base = std::atan2(tune.q3[i][1], tune.q3[i][2]);
    const f32 ratio = r > 0.0f ? std::clamp(local.y / r, -1.0f, 1.0f) : 0.0f;
    sp3->limbs[i].rest_angle = base - std::asin(ratio);
  }
}

bool k3_wobble_matrix(const Modifier* self, f32 t, f32 ramp, Mat34* out) {
  const auto* m = reinterpret_cast<const Kind3WobbleModifier*>(self);
  f32 angle = 0.0f;
  for (u32 k = 0; k < 3; ++k) angle += m->wobble.amount[k] * std::cos(m->wobble.rate[k] * t + m->wobble.phase[k]);
  angle *= ramp;
  // About the body's third axis, which the base turns onto the field's depth.
  *out = math_mat34_from_angle(angle);
  return true;
}

bool k3_sway_matrix(const Modifier* self, f32 t, f32 ramp, Mat34* out) {
  const auto* m = reinterpret_cast<const Kind3SwayModifier*>(self);
  const f32 s = ramp * std::sin(m->sway.rate * t + m->sway.phase);
  *out = math_mat34_from_translation(
      math_vec4(m->sway.velocity[0] * s, m->sway.velocity[1] * s, m->sway.velocity[2] * s, 1.0f));
  return true;
}

constexpr ModifierOps kK3WobbleOps = {k3_wobble_matrix};
constexpr ModifierOps kK3SwayOps = {k3_sway_matrix};

f32 k3_unit(u32* seed) { return static_cast<f32>(kind3_lcg(seed)) * (1.0f / 4294967296.0f); }

void k3_seed_wobble(Kind3Wobble* w, u32 terms, const f32* amp, u32* seed) {
  *w = Kind3Wobble{};
  w->terms = terms;
  for (u32 k = 0; k < terms; ++k) {
    w->omega[k] = kKind3Tuning.omega[0] + (kKind3Tuning.omega[1] - kKind3Tuning.omega[0]) * k3_unit(seed);
    w->phase[k] = 2.0f * kK3Pi * k3_unit(seed);
    w->amp[k] = amp[0] + (amp[1] - amp[0]) * k3_unit(seed);
  }
}

// The last key at or before t, from the kept cursor either way.
template <class Key>
u32 k3_key_at(const Key* keys, u32 count, u16* cursor, f32 t) {
  if (count == 0) return 0;
  u32 k = *cursor < count ? *cursor : count - 1;
  while (k + 1 < count && keys[k + 1].time <= t) ++k;
  while (k > 0 && keys[k].time > t) --k;
  *cursor = static_cast<u16>(k);
  return k;
}

f32 k3_ease_clamped(f32 e) { return kind3_ease(std::clamp(e, 0.0f, 1.0f)); }

f32 k3_key_ease(f32 t, f32 a, f32 b) { return b > a ? k3_ease_clamped((t - a) / (b - a)) : 1.0f; }

// The aim of a run's parts at t (kind 4): the aims of the parts around t,
// each at its own part's time, blended by time.
f32 k3_run_aim(SetPiece3* sp3, u32 limb, i32 object, f32 t) {
  const ChartObjectPool* pool = sp3->objects;
  if (pool == nullptr || object < 0 || object >= pool->count) return 0.0f;
  const ChartObject& o = pool->objects[object];
  if (o.part_count <= 0) return 0.0f;
  const ChartObjectPart* parts = o.parts;
  const i32 n = o.part_count;
  if (t <= parts[0].time) return kind3_throw_aim(sp3, limb, parts[0].velocity, t);
  if (t >= parts[n - 1].time) return kind3_throw_aim(sp3, limb, parts[n - 1].velocity, t);
  i32 j = 1;
  while (j < n - 1 && parts[j].time < t) ++j;
  const f32 a0 = kind3_throw_aim(sp3, limb, parts[j - 1].velocity, parts[j - 1].time);
  const f32 a1 = kind3_throw_aim(sp3, limb, parts[j].velocity, parts[j].time);
  const f32 span = parts[j].time - parts[j - 1].time;
  return span > 0.0f ? a0 + (a1 - a0) * (t - parts[j - 1].time) / span : a1;
}

}  // namespace

// Boxes: the second box of limbs 0 and 2 differs from that of limbs 1 and 3.
const Kind3LimbRow kKind3LimbTable[kKind3Limbs] = {
    k3_row(0x655CB05Du, 0x2D6F0A68u, 1200, 1208, 1180, 1196, 1180, 1214, 5.0f, false),
    k3_row(0x113DA315u, 0x4533B0B3u, 296, 268, 262, 256, 248, 270, 5.0f, true),
    k3_row(0x3F2F63DFu, 0xC6CB23CAu, 1204, 1200, 1190, 1180, 1190, 1208, -5.0f, false),
    k3_row(0x113DA315u, 0xDB4BC900u, 320, 248, 272, 274, 262, 274, -5.0f, true),
};

// Chosen once: the scale record, the measures the models would give, the
// first seed.
const Kind3Tuning kKind3Tuning = {
    {1.0f, 0.8f, 2.0f},
    {0.0f, 1.5f, 2.0f},
    3.0f,
    {{1.0f, 2.0f, 1.0f}, {-1.0f, 2.0f, 1.5f}, {1.0f, -2.0f, 1.0f}, {-1.0f, -2.0f, 1.5f}},
    {6.0f, 5.0f, 6.0f, 5.0f},
    {4.0f, 3.5f, 4.0f, 3.5f},
    {{0.0f, 1.0f, 5.9f}, {0.0f, 0.8f, 4.9f}, {0.0f, 1.0f, 5.9f}, {0.0f, 0.8f, 4.9f}},
    {{0.0f, 2.5f, 3.0f}, {0.0f, 2.0f, 2.5f}, {0.0f, 2.5f, 3.0f}, {0.0f, 2.0f, 2.5f}},
    {1.2f, 1.0f, 1.2f, 1.0f},
    {3.0f * kK3Deg, 8.0f * kK3Deg},
    {2.0f * kK3Deg, 6.0f * kK3Deg},
    {0.05f, 0.2f},
    0x5EED0003u,
};

// A slow roll of at most a degree and a half per term, and two slow sways
// of up to a fifth of a view unit, one across and one up.
const SeededVectorsDesc kKind3WobbleDesc = {
    {0.3f * kK3Deg, 0.3f * kK3Deg, 0.2f * kK3Deg},
    {1.5f * kK3Deg, 1.0f * kK3Deg, 0.8f * kK3Deg},
    {0.2f, 0.3f, 0.5f},
    {0.5f, 0.7f, 1.1f},
};
const SeededVelocityDesc kKind3SwayRows[2] = {
    {{0.0f, 1.0f, 0.0f}, {0.05f, 0.2f}, {0.3f, 0.6f}},
    {{0.0f, 0.0f, 1.0f}, {0.05f, 0.15f}, {0.2f, 0.5f}},
};

void kind3_modifiers_construct(SetPiece3* sp3) {
  sp3->wobble.base.ops = &kK3WobbleOps;
  sp3->sways[0].base.ops = &kK3SwayOps;
  sp3->sways[1].base.ops = &kK3SwayOps;
}

const Kind3PathKey* kind3_path(u32 difficulty) {
  static constexpr u8 kRowOf[kKind3Difficulties] = {0, 0, 1, 2, 2, 3};
  return kK3Paths[kRowOf[difficulty < kKind3Difficulties ? difficulty : kKind3Difficulties - 1]];
}

f32 kind3_ease(f32 e) { return 2.0f * (e + std::fabs(0.5f - e) * (0.5f - e)) - 0.5f; }

namespace {

// The shells of the level's effect item `key` (type 24) in the pools' form;
// none when the level does not hold it (`found` 0).
const u8* k3_effect_shells(u64 key, u32* found) {
  *found = 0;
  if (g_level_database == nullptr) return kFxNoShells;
  const ItemHandle h = asset_find_handle(&g_level_scope, static_cast<u32>(key), static_cast<u32>(key >> 32), 24);
  RecordRef r;
  if (h == 0 || !dtype_handle_record(&g_level_scope, h, 0, &r) || !r.has(0, 1)) return kFxNoShells;
  *found = 1;
  return template_shells(r.data, r.bytes);
}

}  // namespace

u32 kind3_lcg(u32* seed) {
  *seed = *seed * kKind3LcgMul + kKind3LcgAdd;
  return *seed;
}

void kind3_setpiece_setup(SetPiece3* sp3, f32 s, u32 difficulty, u32 player) {
  kind3_assets_resolve();
  const f32 sps = k3_steps_per_second();
  setpiece_start(&sp3->entity, &kKind3Tuning.scale, s, sps > 0.0f ? 1.0f / sps : 0.0f);
  sp3->entity.player = static_cast<u8>(player);
  sp3->player = player;
  sp3->difficulty = static_cast<u8>(difficulty < kKind3Difficulties ? difficulty : kKind3Difficulties - 1);
  sp3->path = kind3_path(sp3->difficulty);
  sp3->path_cursor = 0;
  sp3->start_step = s;
  sp3->arrival_step = s;
  sp3->seed = kKind3Tuning.first_seed;
  sp3->clamped = 0;
  // The arrival pool's seed is the generator's next value, not drawn from
  // it, so the scripts planned from the generator stay as they are.
  u32 pool_seed = sp3->seed;
  g_kind3_effects = Kind3EffectRecord{kKind3ArrivalEffectKey, 0, 0, 0, 0, {0.0f, 0.0f}};
  const u8* shells = k3_effect_shells(kKind3ArrivalEffectKey, &g_kind3_effects.found);
  g_kind3_effects.shells = fx_shell_count(shells);
  fx_pool_init(shells, 1, &sp3->entity.arrival_pool, &fxcomp_kind3_pool, kind3_lcg(&pool_seed));
  sp3->entity.arrival_trigger = EffectTrigger{0, kTriggerWaiting, sp3->entity.arrival_start, 0};
  // The stack: the wobble, then the two sways.
  kind3_modifiers_construct(sp3);
  const f32 divisor3[3] = {sps > 0.0f ? sps : 1.0f, sps > 0.0f ? sps : 1.0f, sps > 0.0f ? sps : 1.0f};
  game_seeded_random_vectors(kind3_lcg(&sp3->seed), &sp3->wobble.wobble, divisor3, &kKind3WobbleDesc);
  game_modifier_stack_push(&sp3->entity.modifiers, &sp3->wobble.base);
  for (u32 i = 0; i < 2; ++i) {
    game_seeded_random_velocity(kind3_lcg(&sp3->seed), &kKind3SwayRows[i], &sp3->sways[i].sway, divisor3[0]);
    game_modifier_stack_push(&sp3->entity.modifiers, &sp3->sways[i].base);
  }
  k3_stations(sp3);
  // Every generator from successive draws: limbs two each, chains three
  // each, mid parts two each, small parts one each.
  for (Kind3Limb& l : sp3->limbs) {
    k3_seed_wobble(&l.w1, 3, kKind3Tuning.limb_amp, &sp3->seed);
    k3_seed_wobble(&l.w2, 3, kKind3Tuning.limb_amp, &sp3->seed);
  }
  for (auto& chain : sp3->chains)
    for (Kind3Wobble& w : chain) k3_seed_wobble(&w, 2, kKind3Tuning.part_amp, &sp3->seed);
  for (auto& mid : sp3->mid_parts)
    for (Kind3Wobble& w : mid) k3_seed_wobble(&w, 2, kKind3Tuning.part_amp, &sp3->seed);
  for (Kind3Wobble& w : sp3->small_parts) k3_seed_wobble(&w, 2, kKind3Tuning.part_amp, &sp3->seed);
  for (Kind3SmallPart& p : sp3->small_poses) p.flinch = KeyList{nullptr, 0, 0, 0};
  sp3->spin_factor = 1.0f;
  sp3->set_up = 1;
  seq_build(&kMode3ArrivalSequence, &sp3->arrival, kind3_position(sp3, 0.0f), sp3->entity.arrival_start);
  kind3_setpiece_reset(sp3);
}

void kind3_setpiece_reset(SetPiece3* sp3) {
  if (sp3->set_up == 0) return;
  sp3->path_cursor = 0;
  setpiece_reset(&sp3->entity, kind3_position(sp3, 0.0f));
  // The rest transform stands where time 0 places the body: the first
  // update's previous transform is placed there.
  sp3->visual = 0.0f;
  sp3->previous_visual = 0.0f;
  sp3->entity.arrival_trigger.handle = 0;
  sp3->entity.arrival_trigger.state = kTriggerWaiting;
  seq_reset(&sp3->arrival);
  for (Kind3Limb& l : sp3->limbs) l.cursor = 0;
  sp3->path_cursor = 0;
}

f32 kind3_range(SetPiece3* sp3, f32 t) {
  if (sp3->path == nullptr) return kKind3RestRange;
  if (t > kKind3EndStep) {
    const u32 last = sp3->path[kKind3PathKeys - 1].station_limb;
    const f32 d = sp3->limbs[last < kKind3Limbs ? last : 0].station - kKind3FarRange;
    const f32 tau = (t - kKind3EndStep) * (k3_steps_per_second() > 0.0f ? 1.0f / k3_steps_per_second() : 0.0f);
    return kKind3FarRange + (d + d * tau) * std::exp(-tau);
  }
  const u32 k = k3_path_key(sp3, t);
  const f32 a = sp3->limbs[sp3->path[k].station_limb % kKind3Limbs].station;
  const f32 b = sp3->limbs[sp3->path[k + 1].station_limb % kKind3Limbs].station;
  return a + (b - a) * k3_path_ease(sp3, k, t);
}

f32 kind3_swing(SetPiece3* sp3, f32 t) {
  if (sp3->path == nullptr) return 0.0f;
  const u32 k = k3_path_key(sp3, t);
  return sp3->path[k].angle + (sp3->path[k + 1].angle - sp3->path[k].angle) * k3_path_ease(sp3, k, t);
}

Vec4 kind3_view_point(u32 player, f32 range) {
  const f32 x = play_field_view_position(player, range, 0.0f).x;
  const PlayFieldView& v = g_play_field_view;
  const f32 y = v.offset[player < kPlayViewPlayers ? player : 0].y;
  return math_vec4(x, y, 0.0f, 1.0f);
}

Mat34 kind3_position(SetPiece3* sp3, f32 t) {
  return setpiece_place(kind3_view_point(sp3->player, kind3_range(sp3, t)), t, &sp3->entity);
}

Mat34 kind3_limb_frame(SetPiece3* sp3, f32 t) {
  // The swing turns the body's frame about its own origin: the translation stays.
  const Mat34 body = kind3_position(sp3, t);
  return math_mat34_rotate_local(body, math_mat34_from_angle(kind3_swing(sp3, t)));
}

f32 kind3_scale(const SetPiece3* sp3) {
  const SetPieceScale* s = sp3->entity.scale;
  if (s == nullptr) return 1.0f;
  const bool half = g_setpiece_ops.half_speed != nullptr && g_setpiece_ops.half_speed();
  return half ? s->alternate : s->scale;
}

f32 kind3_launch_offset(const SetPiece3* sp3, f32 x) {
  const u32 limb = x >= static_cast<f32>(kKind3LimbTable[0].appear[sp3->difficulty]) ? 0u : 1u;
  return kind3_scale(sp3) * kind3_assets().measures.throw_length[limb];
}

f32 kind3_arrival_fade(const SetPiece3* sp3, f32 t) { return std::clamp((t - sp3->arrival_step) / 4.0f, 0.0f, 1.0f); }

f32 kind3_spin(const f32* beats, u32 count, f32 v, f32 c) {
  const f32 full = -60.0f * kK3Deg;
  if (count == 0) return full * c;
  // The last beat at or before v, or the next when it is strictly nearer.
  const f32* next = std::upper_bound(beats, beats + count, v);
  f32 delta = kK3Never;
  if (next != beats) delta = v - next[-1];
  if (next != beats + count && next[0] - v < delta) delta = next[0] - v;
  return delta < 1.0f ? full * kind3_ease(delta) : full * c;
}

Kind3DrawRecord g_kind3_draws;
Kind3EffectRecord g_kind3_effects;

void kind3_setpiece_update(SetPiece3* sp3, f32 v, f32 previous, bool backwards) {
  if (sp3->set_up == 0) return;
  const f32 sps = k3_steps_per_second();
  const f32 spsec = sps > 0.0f ? 1.0f / sps : 0.0f;
  const f32 now = v * spsec;
  const f32 then = previous * spsec;
  // The time the previous transform was placed at (step 2 below).
  sp3->previous_visual = sp3->visual;
  sp3->visual = v;
  // 1. The arrival effect, placed as the body stands at the arrival.
  if (fx_trigger_test(&sp3->entity.arrival_trigger, &sp3->entity.arrival_pool, now, then, backwards,
                      kKind3ArrivalWindow)) {
    fx_trigger_spawn(&sp3->entity.arrival_trigger, &sp3->entity.arrival_pool, now, then,
                     kind3_position(sp3, sp3->arrival_step));
    ++g_kind3_draws.arrivals;
    const f32 at = sp3->entity.arrival_trigger.time;
    ++g_kind3_effects.spawns;
    g_kind3_effects.seed = sp3->entity.arrival_trigger.seed;
    g_kind3_effects.window[0] = at - kKind3ArrivalWindow;
    g_kind3_effects.window[1] = at;
  }
  // 2.
  sp3->entity.previous = sp3->entity.current;
  sp3->entity.has_previous = 1;
  sp3->entity.current = kind3_position(sp3, v);
  // 3. Limbs, then the parts and the body node, then the spin.
  for (u32 i = 0; i < kKind3Limbs; ++i) kind3_limb_pose(sp3, i, v, &sp3->limbs[i].hang, &sp3->limbs[i].second);
  kind3_parts_pose(sp3, v);
  sp3->spin_factor = kind3_spin_factor(sp3, v);
  sp3->spin = kind3_spin(sp3->beats, sp3->beat_count, v, sp3->spin_factor);
  // 4.
  seq_update(&sp3->arrival, now, then, backwards);
  fx_pool_age(&sp3->entity.arrival_pool);
  // 5.
  kind3_lights_set();
}

f32 kind3_wobble(const Kind3Wobble* w, f32 t) {
  f32 sum = 0.0f;
  for (u32 k = 0; k < w->terms && k < kKind3WobbleTerms; ++k) sum += w->amp[k] * std::cos(w->omega[k] * t + w->phase[k]);
  return sum;
}

void kind3_idle_angles(const SetPiece3* sp3, u32 limb, f32 x, f32* a, f32* b) {
  const Kind3LimbRow& row = kKind3LimbTable[limb];
  const Kind3Limb& l = sp3->limbs[limb];
  const f32 o = kind3_arrival_fade(sp3, x);
  *a = row.idle_a + o * kind3_wobble(&l.w2, x);
  *b = row.idle_b + o * kind3_wobble(&l.w1, x);
}

f32 kind3_throw_aim(SetPiece3* sp3, u32 limb, const f32* velocity, f32 x) {
  const f32 k = k3_depth_scale();
  const Vec4 v = math_vec4(velocity[0] * k, velocity[1] * k, velocity[2], 0.0f);
  Mat34 m = kind3_position(sp3, x);
  if (limb >= 2) {
    for (Vec4& row : m.r) {
      row.x = -row.x;
      row.y = -row.y;
    }
  }
  const Vec4 c0 = math_mat34_column(m, 0);
  const f32 len2 = math_vec3_dot(c0, c0);
  if (len2 == 0.0f) return 0.0f;
  const f32 q = math_vec3_dot(v, math_mat34_column(m, 1)) / len2;
  const f32 s = math_vec3_dot(v, math_mat34_column(m, 2)) / len2;
  return -std::atan2(q, s);
}

void kind3_limb_pose(SetPiece3* sp3, u32 limb, f32 v, Mat34* hang, Mat34* second) {
  const Kind3LimbRow& row = kKind3LimbTable[limb];
  Kind3Limb& l = sp3->limbs[limb];
  const Kind3Tuning& tune = kind3_assets().measures;
  const f32 t = std::max(v, static_cast<f32>(row.appear[sp3->difficulty]));
  const Vec4 q3 = math_vec4(tune.q3[limb][0], tune.q3[limb][1], tune.q3[limb][2], 1.0f);
  const Vec4 q2 = math_vec4(tune.q2[limb][0], tune.q2[limb][1], tune.q2[limb][2], 1.0f);
  auto toward = [](Vec4 from, Vec4 to, f32 e) {
    return math_vec4(from.x + e * (to.x - from.x), from.y + e * (to.y - from.y), from.z + e * (to.z - from.z), 1.0f);
  };
  f32 a = row.idle_a;
  f32 b = row.idle_b;
  Vec4 q = q3;
  if (l.keys == nullptr || l.count == 0) {
    kind3_idle_angles(sp3, limb, t, &a, &b);
  } else {
    const u32 k = k3_key_at(l.keys, l.count, &l.cursor, t);
    const Kind3LimbKey& key = l.keys[k];
    const Kind3LimbKey& next = l.keys[k + 1 < l.count ? k + 1 : k];
    const f32 w = t - key.time;
    switch (key.kind) {
      case kK3Gesture: {
        const f32 gb = row.gesture[0], ga1 = row.gesture[1], ga2 = row.gesture[2];
        if (w < 6.0f) {
          b = key.b + k3_ease_clamped(w / 6.0f) * (gb - key.b);
          a = w < 3.0f ? key.a + k3_ease_clamped(w / 3.0f) * (ga1 - key.a)
                       : ga1 + k3_ease_clamped((w - 3.0f) / 3.0f) * (ga2 - ga1);
        } else if (w < 12.0f) {
          b = gb;
          a = ga2;
          q = toward(q3, q2, row.reach * k3_ease_clamped(1.0f - std::fabs(1.0f - 2.0f * (w - 6.0f) / 6.0f)));
        } else {
          const f32 e = k3_ease_clamped((w - 12.0f) / 4.0f);
          a = ga2 + e * (next.a - ga2);
          b = gb + e * (next.b - gb);
        }
        break;
      }
      case kK3Idle:
        kind3_idle_angles(sp3, limb, t, &a, &b);
        break;
      case kK3Ease:
      case kK3Stow: {
        const f32 e = k3_key_ease(t, key.time, next.time);
        a = key.a + e * (next.a - key.a);
        b = key.b + e * (next.b - key.b);
        if (key.kind == kK3Stow) q = toward(q3, q2, e);
        break;
      }
      case kK3Follow:
        b = key.b;
        a = k3_run_aim(sp3, limb, key.object, t) - key.b;
        break;
      case kK3End:
        a = key.a;
        b = key.b;
        q = q2;
        break;
      default:  // 3 and 7 hold
        a = key.a;
        b = key.b;
        break;
    }
  }
  const Mat34 bind = math_mat34_from_translation(
      math_vec4(tune.hang[limb][0], tune.hang[limb][1], tune.hang[limb][2], 1.0f));
  *hang = math_mat34_mul(bind, math_mat34_rotation_x(std::sin(b), std::cos(b)));
  *second = math_mat34_rotation_x_offset(std::sin(a), std::cos(a), q);
}

u32 kind3_body_kind_at(SetPiece3* sp3, f32 t) {
  if (sp3->body_keys == nullptr || sp3->body_count == 0) return kK3Hold;
  return sp3->body_keys[k3_key_at(sp3->body_keys, sp3->body_count, &sp3->body_cursor, t)].kind;
}

f32 kind3_spin_factor(SetPiece3* sp3, f32 v) {
  if (sp3->body_keys == nullptr || sp3->body_count == 0) return 1.0f;
  const Kind3BodyKey& key = sp3->body_keys[k3_key_at(sp3->body_keys, sp3->body_count, &sp3->body_cursor, v)];
  const f32 w = v - key.time;
  if (key.kind == 0 && w >= 3.0f && w <= 9.0f) {
    const f32 e = w - 3.0f < 1.0f ? kind3_ease(w - 3.0f) : 9.0f - w < 1.0f ? kind3_ease(9.0f - w) : 1.0f;
    return 1.0f - 0.65f * e;
  }
  if (key.kind == 1) {
    if (w < 2.0f) return 1.0f - 0.8f * k3_ease_clamped(w / 2.0f);
    return w > 14.0f ? 0.2f + 0.8f * k3_ease_clamped((w - 14.0f) / 2.0f) : 0.2f;
  }
  return 1.0f;
}

bool kind3_limb_placement(SetPiece3* sp3, u32 limb, f32 v, Mat34* out, Mat34* second_out) {
  const Kind3LimbRow& row = kKind3LimbTable[limb];
  const f32 g = static_cast<f32>(row.appear[sp3->difficulty]);
  if (v < g - 16.0f) return false;
  Mat34 hang, second;
  kind3_limb_pose(sp3, limb, v, &hang, &second);
  if (second_out != nullptr) *second_out = second;
  Mat34 m = math_mat34_mul(kind3_limb_frame(sp3, v), hang);
  if (v < g) {
    const f32 tau = g - v;
    const f32 turn = row.arrival_spin * tau;
    m = math_mat34_mul(m, math_mat34_rotation_x(std::sin(turn), std::cos(turn)));
    for (u32 r = 0; r < 3; ++r)
      m.r[r].w += row.arrival_velocity[r] * tau + 0.5f * row.arrival_acceleration[r] * tau * tau;
  }
  *out = m;
  return true;
}

namespace {

u32 k3_digest_bytes(u32 h, const void* data, size_t size) {
  const auto* p = static_cast<const u8*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

const ModelAsset* k3_model(u32 low) {
  u32 item = 0;
  return g_setpiece_ops.model != nullptr ? g_setpiece_ops.model((u64{low} << 32) | kKind3ModelFamily, &item) : nullptr;
}

// The numbered node n's name hash (from the model's own seed value, its
// name word).
u32 k3_numbered_hash(u32 model, u32 n) {
  const char name[3] = {static_cast<char>('0' + (n + 1) / 10), static_cast<char>('0' + (n + 1) % 10), 0};
  return kind3_node_hash(name, model);
}

// One frame's placements: each goes into the digest (its current
// transform, and the posed nodes' as placed) and, when the frame draws,
// its model's mesh parts are queued at the current and previous transforms
// with its posed nodes (a missing model is counted and nothing is drawn).
struct K3Frame {
  u32 h;
  u32 limbs;
  u32 parts;
  u32 no_model;
  u32 models;   // mesh-parts draws handed to the host
  u32 records;  // the records they queued
  u32 posed;    // posed nodes handed with them
  const void* context;  // null: digest only
};

void k3_hash(K3Frame* f, const Mat34& m) { f->h = k3_digest_bytes(f->h, &m, sizeof m); }

void k3_draw(K3Frame* f, u32 model_low, const Mat34& current, const Mat34& previous, const u32* hashes = nullptr,
             const Mat34* nodes = nullptr, u32 count = 0) {
  if (f->context == nullptr) return;
  const ModelAsset* model = k3_model(model_low);
  if (model == nullptr) {
    ++f->no_model;
    return;
  }
  ++f->models;
  f->posed += count;
  if (g_setpiece_ops.draw_mesh_parts != nullptr) {
    f->records += g_setpiece_ops.draw_mesh_parts(f->context, model, current, previous, hashes, nodes, count);
  }
}

// The placements of one frame at v, in the draw's order: the body with its
// posed node, the spin part with its numbered nodes turned, the small
// parts, mid parts and chain joints, then the limbs from 16 steps before
// their appearance, each limb with its outer part (the Q3 node) at its
// second transform. `before` is the previous frame's body transform; the
// parts ride the body, so theirs are their poses on it; `then` is the
// previous frame's visual time, at which the limbs are placed again for
// theirs.
void k3_frame(SetPiece3* sp3, f32 v, const Mat34& before, f32 then, K3Frame* f) {
  f->h = 2166136261u;
  const Mat34 body = kind3_position(sp3, v);
  const Mat34 node = kind3_body_node_pose(sp3, v);
  k3_hash(f, body);
  k3_hash(f, math_mat34_mul(body, node));
  const u32 body_node = kKind3BodyNode;
  k3_draw(f, kKind3MainModel, body, before, &body_node, &node, 1);
  // The spin part: the spin angle is the update's, a function of v.
  const f32 spin = kind3_spin(sp3->beats, sp3->beat_count, v, kind3_spin_factor(sp3, v));
  const f32 kept = sp3->spin;
  sp3->spin = spin;
  Mat34 spin_nodes[kKind3SpinNodes];
  u32 spin_hashes[kKind3SpinNodes];
  k3_hash(f, body);
  for (u32 n = 0; n < kKind3SpinNodes; ++n) {
    spin_nodes[n] = kind3_spin_node(sp3, n);
    spin_hashes[n] = k3_numbered_hash(kKind3SpinModel, n);
    k3_hash(f, math_mat34_mul(body, spin_nodes[n]));
  }
  sp3->spin = kept;
  k3_draw(f, kKind3SpinModel, body, before, spin_hashes, spin_nodes, kKind3SpinNodes);
  // The parts: the small parts take the fourth model, the mid parts and
  // the chains' joints the third.
  for (u32 j = 0; j < 2; ++j) {
    const Mat34 pose = kind3_small_part_pose(sp3, j, v);
    k3_hash(f, math_mat34_mul(body, pose));
    k3_draw(f, kKind3FourthModel, math_mat34_mul(body, pose), math_mat34_mul(before, pose));
  }
  for (u32 j = 0; j < 4; ++j) {
    const Mat34 pose = kind3_mid_part_pose(sp3, j, v);
    k3_hash(f, math_mat34_mul(body, pose));
    k3_draw(f, kKind3ThirdModel, math_mat34_mul(body, pose), math_mat34_mul(before, pose));
  }
  for (u32 j = 0; j < 4; ++j) {
    Mat34 joints[3];
    kind3_chain_pose(sp3, j, v, joints);
    Mat34 at = body;
    Mat34 was = before;
    for (const Mat34& joint : joints) {
      at = math_mat34_mul(at, joint);
      was = math_mat34_mul(was, joint);
      k3_hash(f, at);
      k3_draw(f, kKind3ThirdModel, at, was);
    }
  }
  f->parts = 2 + 4 + 4 * 3;
  for (u32 i = 0; i < kKind3Limbs; ++i) {
    Mat34 m, second;
    if (!kind3_limb_placement(sp3, i, v, &m, &second)) continue;
    k3_hash(f, m);
    ++f->limbs;
    if (f->context == nullptr) continue;
    Mat34 was;
    if (!kind3_limb_placement(sp3, i, then, &was)) was = m;
    const u32 outer = kKind3LimbQ3Node;
    k3_draw(f, kKind3LimbTable[i].model_key[1], m, was, &outer, &second, 1);
  }
}

}  // namespace

u32 kind3_frame_digest(SetPiece3* sp3, f32 v) {
  K3Frame f{};
  k3_frame(sp3, v, math_mat34_identity(), v, &f);
  return f.h;
}

void kind3_setpiece_draw(SetPiece3* sp3, const void* context) {
  if (sp3->set_up == 0) return;
  const f32 sps = k3_steps_per_second();
  const f32 now = sps > 0.0f ? sp3->visual / sps : 0.0f;
  // 1. The arrival sequence and its effect.
  seq_draw(&sp3->arrival, context, now);
  fx_pool_draw(&sp3->entity.arrival_pool, context);
  // 2. Nothing more until the arrival time.
  if (sp3->visual <= sp3->arrival_step) return;
  K3Frame f{};
  f.context = context != nullptr ? context : &f;
  // The previous transform: the update's (the current one while there is
  // none yet).
  const Mat34& before = sp3->entity.has_previous != 0 ? sp3->entity.previous : sp3->entity.current;
  k3_frame(sp3, sp3->visual, before, sp3->entity.has_previous != 0 ? sp3->previous_visual : sp3->visual, &f);
  g_kind3_draws.digest = k3_digest_bytes(g_kind3_draws.digest, &f.h, sizeof f.h);
  ++g_kind3_draws.frames;
  g_kind3_draws.limbs += f.limbs;
  g_kind3_draws.parts += f.parts;
  g_kind3_draws.models += f.models;
  g_kind3_draws.no_model += f.no_model;
  g_kind3_draws.records += f.records;
  g_kind3_draws.posed += f.posed;
}
