// The creature per frame: its effect triggers, pools and lights (update),
// and its parts queued as mesh parts at two frames each (draw).
#include <cmath>

#include "engine/batches/batch_lights.h"
#include "engine/batches/mesh_parts.h"
#include "engine/core/math/colour.h"
#include "engine/fx/fx_pools.h"
#include "engine/gfx/state.h"
#include "game/common/game_math.h"
#include "game/modes/kind1_creature.h"
#include "game/ship/lane_spans.h"
#include "game/ship/ship_host.h"
#include "game/ship/timed_items.h"

namespace {

constexpr u32 kShowFirstLight = 10;
constexpr f32 kShowTurretReach = 50.0f;
constexpr f32 kShowSegmentReach = 30.0f;
constexpr u8 kShowPassByte4 = 2;
constexpr u8 kShowPassByte5 = 6;
// Carriers have no constant here because their layer is worked out from their lateral position in
// the draw.
constexpr u32 kShowLayerBody = 10;
constexpr u32 kShowLayerTurret = 11;
constexpr u32 kShowLayerSegment = 12;
constexpr u32 kShowLayerMember = 13;

// Reads an optional host value; a missing operation gives the neutral one.
f32 show_host(f32 (*op)(), f32 neutral) { return op != nullptr ? op() : neutral; }

// Starts from ones and lets the shared helper scale them for the display. Without host answers it
// assumes 16:9 and one player.
Vec4 show_wide() {
  Vec4 wide{1.0f, 1.0f, 1.0f, 1.0f};
  const f32 aspect = show_host(g_ship_host.display_aspect, 16.0f / 9.0f);
  const u32 players = g_ship_host.players != nullptr ? g_ship_host.players() : 1;
  game_wide_scale_vec(&wide, aspect, players);
  return wide;
}

// Together with show_axes this splits a frame into its place and its orientation, which
// fx_trigger_spawn_velocity takes as separate matrices.
Mat34 show_translation(const Mat34& m) {
  Mat34 t = math_mat34_identity();
  t.r[0].w = m.r[0].w;
  t.r[1].w = m.r[1].w;
  t.r[2].w = m.r[2].w;
  return t;
}

Mat34 show_axes(Mat34 m) {
  m.r[0].w = m.r[1].w = m.r[2].w = 0.0f;
  return m;
}

// An effect from the frame's point towards its aim, `reach` long.
void show_spawn_aimed(Kind1Trigger* trigger, EffectPool* pool, f32 a, f32 b, const Mat34& frame, const f32* aim,
                      f32 reach) {
  // Only the direction of the aim counts, not its distance. An offset of (3, 0, 4) with a reach of
  // 50 has length 5 and becomes (30, 0, 40). An aim exactly on the frame's point gives a zero
  // vector instead of a division by 0.
  Vec4 dir{aim[0] - frame.r[0].w, aim[1] - frame.r[1].w, aim[2] - frame.r[2].w, 0.0f};
  const f32 len = std::sqrt(math_vec3_dot(dir, dir));
  dir = len > 0.0f ? Vec4{dir.x / len * reach, dir.y / len * reach, dir.z / len * reach, 0.0f} : Vec4{};
  fx_trigger_spawn_velocity(trigger, dir, pool, a, b, show_translation(frame), show_axes(frame));
}

// A spinning part's turn about its z axis: `angle` radians (the time in
// play times the spin rate).
Mat34 show_spin(f32 angle) {
  // Positive angles turn the x axis towards y: a quarter turn sends (1, 0, 0) to (0, 1, 0).
  const f32 c = std::cos(angle);
  const f32 s = std::sin(angle);
  Mat34 m = math_mat34_identity();
  m.r[0].x = c;
  m.r[0].y = -s;
  m.r[1].x = s;
  m.r[1].y = c;
  return m;
}

// The part matrices of a model whose spinning part `part` turns by
// `spin`: every part before it at its rest place, then the turn. 0 parts
// (the rest pose) for no spinning part or one past the array.
u32 show_spin_parts(u8 part, const Mat34& spin, Mat34* parts) {
  // Index 0 means no spinning part. For part 2 the array gets two identities and then the turn,
  // and the count returned is 3. The array must hold kKind1PartMatrices entries.
  if (part == 0 || part >= kKind1PartMatrices) return 0;
  for (u32 i = 0; i < part; ++i) parts[i] = math_mat34_identity();
  parts[part] = spin;
  return u32{part} + 1;
}

// Queues one model with its frame now and at the previous draw. Without part matrices the pointer
// is null as well as the count 0, which gives the rest pose.
void show_emit(u32 model, u32 layer, const Mat34& now, const Mat34& before, const Mat34* parts = nullptr,
               u32 part_count = 0) {
  MeshPartsDraw d{};
  d.parts = part_count > 0 ? parts : nullptr;
  d.part_count = part_count;
  d.pass = nullptr;
  d.draw_state = 255;
  d.count = 1;
  d.layer = layer;
  d.current = now;
  d.previous = before;
  d.flags = 1;
  g_kind1_emit(model, 0, &d);
}

}  // namespace

void kind1_setpiece_reset(Kind1SetPiece* p) {
  // Two ageings free every instance that nobody re-arms.
  for (Kind1ModelRow& r : p->rows) {
    fx_pool_age(&r.pool);
    fx_pool_age(&r.pool);
  }
  // Clears the handle and state but keeps the trigger's time, so the moments planned by begin
  // still hold after a reset.
  auto off = [](Kind1Trigger* t) { t->handle = t->state = 0; };
  off(&p->body_trigger);
  for (u32 c = 0; c < p->carrier_count; ++c) off(&p->carriers[c].trigger);
  for (Kind1Part& t : p->turrets) off(&t.trigger);
  for (Kind1Part& s : p->segments) off(&s.trigger);
  for (Kind1SwarmMember& m : p->members) off(&m.trigger);
  // Makes the next draw use its own time as the previous one, so no pose from before the reset is
  // carried into it.
  p->drawn = 0;
}

// Tests each part's trigger over the time between the previous and the current position and spawns
// its effect when the test passes. Without a step rate the triggers are skipped, but the pools
// still age and the lights are still set.
void kind1_setpiece_update(Kind1SetPiece* p) {
  const f32 k = show_host(g_ship_host.steps_per_second, 0.0f);
  if (k > 0.0f) {
    const f32 position = show_host(g_ship_host.song_position, 0.0f);
    const f32 visual = show_host(g_ship_host.visual_position, position);
    const f32 previous = show_host(g_ship_host.previous_position, position);
    // The visual position is the song position plus the display offset.
    const f32 a = visual / k;
    // The previous position gets the same display offset as the current one, so the interval keeps
    // its true length. With song 100, visual 104, previous 98 and k = 8, a is 13 and b is 12.75.
    const f32 b = (previous + (visual - position)) / k;
    const bool back = g_ship_host.backwards != nullptr && g_ship_host.backwards();
    const f32 lead = kKind1TriggerLead;
    // 1. The body.
    if (fx_trigger_test(&p->body_trigger, &p->rows[kKind1RowBody].pool, a, b, back, lead))
      fx_trigger_spawn(&p->body_trigger, &p->rows[kKind1RowBody].pool, a, b, kind1_body_frame(p, p->body_trigger.time * k));
    // 2. Carriers.
    const Vec4 wide = show_wide();
    for (u32 c = 0; c < p->carrier_count; ++c) {
      Kind1Carrier* carrier = &p->carriers[c];
      EffectPool* pool = &p->rows[kKind1RowCarrier].pool;
      // Trigger times are in seconds. kind1_carrier_frame takes seconds as they are, while the
      // body, turret and segment frames take steps and need the factor k.
      if (fx_trigger_test(&carrier->trigger, pool, a, b, back, lead))
        fx_trigger_spawn(&carrier->trigger, pool, a, b,
                         kind1_carrier_frame(carrier, carrier->trigger.time, p->player, k, wide));
    }
    // 3. Turrets, aimed at their last flight's point.
    for (u32 i = 0; i < kKind1Turrets; ++i) {
      Kind1Part& t = p->turrets[i];
      EffectPool* pool = &p->rows[kKind1TurretTable[i].row].pool;
      if (fx_trigger_test(&t.trigger, pool, a, b, back, lead))
        show_spawn_aimed(&t.trigger, pool, a, b, kind1_turret_frame(p, i, t.trigger.time * k), t.aim, kShowTurretReach);
    }
    // 4. Chain segments, aimed at their shot's point.
    for (u32 i = 0; i < kKind1Segments; ++i) {
      Kind1Part& s = p->segments[i];
      EffectPool* pool = &p->rows[kKind1RowSegment].pool;
      if (fx_trigger_test(&s.trigger, pool, a, b, back, lead))
        show_spawn_aimed(&s.trigger, pool, a, b, kind1_segment_frame(p, i, s.trigger.time * k), s.aim,
                         kShowSegmentReach);
    }
    // 5. Swarm members.
    for (u32 i = 0; i < kKind1Members; ++i) {
      Kind1SwarmMember& m = p->members[i];
      // A row outside the table falls back to kKind1RowSwarmB. The draw uses the same fallback, so
      // the effect and the mesh come from one row.
      EffectPool* pool = &p->rows[m.row < kKind1ModelRows ? m.row : kKind1RowSwarmB].pool;
      if (fx_trigger_test(&m.trigger, pool, a, b, back, lead)) {
        const f32 r = m.trigger.time;
        // The member is placed relative to the body, so the body's frame is taken at the same
        // moment: r in seconds for the member, r * k in steps for the body.
        fx_trigger_spawn(&m.trigger, pool, a, b, kind1_swarm_member_frame(p, i, r, kind1_body_frame(p, r * k)));
      }
    }
  }
  // 6.
  for (Kind1ModelRow& r : p->rows) fx_pool_age(&r.pool);
  // 7. Lights 10-13 follow the song's four band levels.
  const Mat34 identity = math_colour_matrix(0.0f, 1.0f);
  for (u32 i = 0; i < 4; ++i) {
    // Without a spectrum from the host the level is 0, and the light source is still written on
    // each update.
    const f32 level = g_ship_host.spectrum_band != nullptr ? g_ship_host.spectrum_band(i) : 0.0f;
    batch_light_set_source(kShowFirstLight + i, identity, p->light, level, Vec4{1.0f, 1.0f, 1.0f, 1.0f});
  }
}

void kind1_setpiece_draw(Kind1SetPiece* p, const PlayView* view) {
  for (Kind1ModelRow& r : p->rows) fx_pool_draw(&r.pool, view);
  // The effect pools above are drawn regardless, but no mesh part appears until the body's trigger
  // is done. This return and the next come before the pass state is touched.
  if (p->body_trigger.state != kTriggerDone) return;
  const f32 k = show_host(g_ship_host.steps_per_second, 0.0f);
  if (!(k > 0.0f)) return;
  const f32 position = show_host(g_ship_host.song_position, 0.0f);
  const f32 visual = show_host(g_ship_host.visual_position, position);
  const f32 now = visual;
  const f32 seconds = now / k;
  // The previous pose is the one from the last completed draw. On the first draw after a reset it
  // equals the current one, so the parts show no movement.
  const f32 then = p->drawn != 0 ? p->drawn_steps : now;
  const f32 then_seconds = p->drawn != 0 ? p->drawn_seconds : seconds;
  u8* pass = reinterpret_cast<u8*>(gfx_get_pass_state());
  // Two bytes of the shared pass state are changed for the parts below and put back at the end. A
  // return added in between would have to restore them too.
  const u8 keep4 = pass[4];
  const u8 keep5 = pass[5];
  pass[4] = kShowPassByte4;
  pass[5] = kShowPassByte5;
  const Vec4 wide = show_wide();
  // 1. The body.
  const Mat34 body_now = kind1_body_frame(p, now);
  const Mat34 body_then = kind1_body_frame(p, then);
  // The body's spinning part turns by its time in play; its part
  // matrices go with the body's mesh parts.
  Mat34 parts[kKind1PartMatrices];
  if (p->body_part != 0) {
    // The angle counts from the trigger's time, so the part starts unturned: 1.5 seconds at a rate
    // of 2 gives 3 radians.
    p->body_spin = show_spin((seconds - p->body_trigger.time) * p->body_spin_rate);
    ++p->counts.spins_turned;
  }
  const u32 body_parts = show_spin_parts(p->body_part, p->body_spin, parts);
  p->counts.parts_posed += body_parts > 0 ? 1 : 0;
  show_emit(p->rows[kKind1RowBody].model, kShowLayerBody, body_now, body_then, parts, body_parts);
  // 2. Carriers in order while they are in play; each points the span it
  // carries now.
  for (u32 c = 0; c < p->carrier_count; ++c) {
    Kind1Carrier* carrier = &p->carriers[c];
    // Stops at the first carrier not yet in play, so carriers are expected to come into play in
    // index order. Turrets and members have no such order and are skipped one by one.
    if (carrier->trigger.state != kTriggerDone) break;
    const Mat34 f_now = kind1_carrier_frame(carrier, seconds, p->player, k, wide);
    const Mat34 f_then = kind1_carrier_frame(carrier, then_seconds, p->player, k, wide);
    for (u32 i = 0; i < carrier->span_count; ++i) {
      const Kind1CarriedSpan& cs = carrier->spans[i];
      // Both ends of the time range are included. The index is checked against the pool's count
      // because begin may have lowered it to what the scan filled.
      if (cs.start > seconds || seconds > cs.end || p->spans == nullptr || cs.span >= static_cast<u32>(p->spans->count))
        continue;
      // The beam starts 7.022 along the carrier's own z axis and points at the span's lane at
      // layout depth -2. The direction is made unit length unless the two points coincide.
      const Vec4 at = math_mat34_transform_point(f_now, Vec4{0.0f, 0.0f, 7.022f, 1.0f});
      LaneSpan* span = &p->spans->spans[cs.span];
      const Vec4 lane_point = stdmode_layout_point(p->player, -2.0f, static_cast<f32>(span->lane));
      Vec4 dir = math_vec3_sub(lane_point, at);
      const f32 len = std::sqrt(math_vec3_dot(dir, dir));
      if (len > 0.0f) dir = Vec4{dir.x / len, dir.y / len, dir.z / len, 0.0f};
      stdmode_span_set_beam(span, p->player, at, dir);
    }
    // The nearest whole lateral position plus 1 becomes the draw layer: 2.4 gives 3 and -1.4 gives
    // 0. Reading through the cursor is cheap here because the time moves little between draws.
    const f32 lateral = curve16_value(&carrier->lateral, seconds);
    if (p->carrier_part != 0) {
      p->carrier_spin[c] = show_spin((seconds - carrier->trigger.time) * carrier->spin_rate);
      ++p->counts.spins_turned;
    }
    const u32 carrier_parts = show_spin_parts(p->carrier_part, p->carrier_spin[c], parts);
    p->counts.parts_posed += carrier_parts > 0 ? 1 : 0;
    show_emit(p->rows[kKind1RowCarrier].model, static_cast<u32>(std::lround(lateral) + 1), f_now, f_then, parts,
              carrier_parts);
  }
  // 3. Turrets in play.
  for (u32 i = 0; i < kKind1Turrets; ++i) {
    if (p->turrets[i].trigger.state != kTriggerDone) continue;
    show_emit(p->rows[kKind1TurretTable[i].row].model, kShowLayerTurret, kind1_turret_frame(p, i, now),
              kind1_turret_frame(p, i, then));
  }
  // 4. Chain segments in order while in play, each carried from the last.
  Mat34 seg_now = body_now;
  Mat34 seg_then = body_then;
  // Scales the axes of both starting frames and leaves their positions alone. It works on copies
  // because the swarm members below still need the unscaled body frames.
  for (u32 r = 0; r < 3; ++r) {
    for (Mat34* m : {&seg_now, &seg_then}) {
      m->r[r].x *= kKind1ChainBase;
      m->r[r].y *= kKind1ChainBase;
      m->r[r].z *= kKind1ChainBase;
    }
  }
  for (u32 i = 0; i < kKind1Segments; ++i) {
    // A segment's frame is stepped from the one before it, so the chain ends at the first segment
    // not in play; skipping one would leave the next without its base.
    if (p->segments[i].trigger.state != kTriggerDone) break;
    seg_now = kind1_chain_step(p, seg_now, i, now);
    seg_then = kind1_chain_step(p, seg_then, i, then);
    show_emit(p->rows[kKind1RowSegment].model, kShowLayerSegment, seg_now, seg_then);
  }
  // 5. Swarm members in play.
  for (u32 i = 0; i < kKind1Members; ++i) {
    const Kind1SwarmMember& m = p->members[i];
    if (m.trigger.state != kTriggerDone) continue;
    // Each member gets the body frame that belongs to its own time, current with current and
    // previous with previous, so that it moves together with the body.
    show_emit(p->rows[m.row < kKind1ModelRows ? m.row : kKind1RowSwarmB].model, kShowLayerMember,
              kind1_swarm_member_frame(p, i, seconds, body_now), kind1_swarm_member_frame(p, i, then_seconds, body_then));
  }
  // Stored in both steps and seconds because the frame functions differ in the unit they take. The
  // next draw reads these as its previous pose.
  p->drawn_steps = now;
  p->drawn_seconds = seconds;
  p->drawn = 1;
  pass[4] = keep4;
  pass[5] = keep5;
}
