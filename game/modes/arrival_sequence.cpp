// The set-piece entity and the arrival sequence: placing the set piece,
// building the numbered parts, firing the events' effects and drawing the
// model as it assembles.
#include "game/modes/arrival_sequence.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/core/frame_globals.h"
#include "engine/core/math/elem.h"
#include "engine/core/math/random.h"
#include "engine/core/math/rotation.h"
#include "engine/core/name_hash.h"
#include "engine/fx/fx_pools.h"

SetPieceOps g_setpiece_ops{};
SetPieceCounts g_setpiece_counts{};

namespace {

constexpr f32 kSetPiecePi = 3.14159265358979f;

// Leads rise from entry to entry because seq_visible_mask stops at the first event whose lead
// exceeds the time left; one placed after it would show its bits too early. The second entry fires
// first, 0.45 s before the start, with bits 0 to 2 (0x07); the first follows at 0.25 s with bits 3
// to 6 (0x78).
const ArrivalEvent kMode2ArrivalEvents[2] = {
    {{0.0f, 0.0f, -3.8f}, {0.0f, 0.0f, kSetPiecePi}, 0.25f, 0.0f, 0, 0x78},
    {{1.325f, 0.0f, 0.0f}, {0.0f, 0.0f, kSetPiecePi / 2.0f}, 0.45f, 0.0f, 0, 0x07},
};
const u8* const kMode2ArrivalShells[1] = {kFxNoShells};
const u8 kMode2ArrivalComposites[1] = {0};

// Empties a pool without giving its slots back: every handle goes stale.
void setpiece_pool_empty(EffectPool* pool) {
  if (pool->capacity != 0) rend_pool_reset(pool->capacity, &pool->free_list, pool->handles);
  pool->live = 0;
  pool->spawned = 0;
  pool->refused = 0;
  pool->draws = 0;
  pool->instances_drawn = 0;
}

// Rotation by the event's angles (x, then y, then z), its position as the
// translation.
Mat34 setpiece_event_pose(const ArrivalEvent& e) {
  const Vec4 s = math_vec4(std::sin(e.angles[0]), std::sin(e.angles[1]), std::sin(e.angles[2]), 0.0f);
  const Vec4 c = math_vec4(std::cos(e.angles[0]), std::cos(e.angles[1]), std::cos(e.angles[2]), 1.0f);
  const Mat34 r = math_mat34_from_euler_xyz(s, c);
  return math_mat34_set_translation(r, math_vec4(e.position[0], e.position[1], e.position[2], 1.0f));
}

// The lead of the first event holding `bit`: bit 7 set shows the part from
// the start (lead 0); a bit no event holds gives 1000 s.
f32 setpiece_part_lead(const ArrivalSequenceDef* def, u8 bit) {
  if ((bit & 0x80u) != 0) return 0.0f;
  // Shifting a 32-bit mask by 32 or more is undefined, so such a bit is answered before the loop.
  // The 1000 s lead puts a part's time far before the start, so seq_draw gives it no trail in the
  // last moments; lead 0 puts it at the start itself, so the trail lasts until then.
  if (bit >= 32) return 1000.0f;
  for (i32 i = 0; i < def->event_count; ++i) {
    if ((def->events[i].part_mask >> bit) & 1u) return def->events[i].lead;
  }
  return 1000.0f;
}

}  // namespace

// The motion floats read as acceleration (0, -10, 0, 5) and velocity (5, 0, 0, -0.1745), sharing
// the 5. One second after the start, seq_frame has moved the model by (5, -5, 0) and turned it by
// 2.5 - 0.1745 = 2.3255 radians about x.
const ArrivalSequenceDef kMode2ArrivalSequence = {
    kMode2ArrivalModelKey,
    {0.0f, -10.0f, 0.0f, 5.0f, 0.0f, 0.0f, -0.1745f},
    kMode2ArrivalShells,
    kMode2ArrivalComposites,
    kMode2ArrivalEvents,
    1,
    2,
};

void setpiece_start(SetPieceEntity* entity, const SetPieceScale* scale, f32 x, f32 seconds_per_step) {
  entity->scale = scale;
  const f32 steps_per_second = seconds_per_step > 0.0f ? 1.0f / seconds_per_step : 0.0f;
  // The modifier stack counts in steps: at 0.125 seconds per step, a ramp of 0.5 s becomes 8 x 0.5
  // = 4 steps. A step length of zero or less gives no ramp instead of a division by zero.
  game_modifier_stack_init(&entity->modifiers, x, steps_per_second * scale->ramp_seconds);
  entity->arrival_pool.spawned = 0;
  entity->arrival_pool.refused = 0;
  entity->arrival_pool.draws = 0;
  entity->arrival_pool.instances_drawn = 0;
  entity->arrival_start = x * seconds_per_step;
}

void setpiece_reset(SetPieceEntity* entity, const Mat34& rest) {
  setpiece_pool_empty(&entity->arrival_pool);
  entity->current = rest;
  entity->has_previous = 0;
}

Mat34 setpiece_place(Vec4 p, f32 t, const SetPieceEntity* entity) {
  Mat34 base;
  base.r[0] = math_vec4(0.0f, 0.0f, -1.0f, p.x);
  base.r[1] = math_vec4(0.0f, 1.0f, 0.0f, p.y);
  base.r[2] = math_vec4(1.0f, 0.0f, 0.0f, p.z);
  Mat34 stack;
  game_eval_modifier_stack(&entity->modifiers, t, &stack);
  Mat34 m = math_mat34_mul(base, stack);
  const bool half = g_setpiece_ops.half_speed != nullptr && g_setpiece_ops.half_speed();
  const f32 s = entity->scale == nullptr ? 1.0f : (half ? entity->scale->alternate : entity->scale->scale);
  // Leaving w out keeps the scale off the translation, so the piece grows about its own origin and
  // a shift from the modifiers keeps its full size.
  for (Vec4& row : m.r) {
    row.x *= s;
    row.y *= s;
    row.z *= s;
  }
  return m;
}

void seq_build(const ArrivalSequenceDef* def, ArrivalSequence* seq, const Mat34& rest, f32 x) {
  *seq = ArrivalSequence{};
  seq->def = def;
  seq->model = g_setpiece_ops.model != nullptr ? g_setpiece_ops.model(def->model_key, &seq->item) : nullptr;
  const u32 events = def->event_count < 0 ? 0u : std::min<u32>(static_cast<u32>(def->event_count), kSeqEventsMax);
  const u32 pools = def->pool_count < 0 ? 0u : std::min<u32>(static_cast<u32>(def->pool_count), kSeqPoolsMax);
  if (events != 0) {
    u32 sizes[kSeqPoolsMax] = {};
    for (u32 i = 0; i < events; ++i) {
      // Sizes each pool by the events that name it, so mode 2's two events give pool 0 two slots.
      // An event naming a pool out of range still gets a trigger, which seq_update skips but
      // seq_queue_cues still turns into a cue.
      if (def->events[i].pool < pools) ++sizes[def->events[i].pool];
      seq->triggers[i] = EffectTrigger{0, kTriggerWaiting, x - def->events[i].lead, 0};
    }
    for (u32 p = 0; p < pools; ++p) {
      fx_pool_init(def->pool_defs[p], sizes[p], &seq->pools[p], def->composites[p], rand_next_u32(&g_frame.random));
    }
  }
  // The numbered parts "000", "001", ... up to the first name the model
  // does not hold.
  if (seq->model != nullptr && g_setpiece_ops.find_part != nullptr) {
    for (u32 k = 0; k < kSeqPartsMax; ++k) {
      char name[4];
      std::snprintf(name, sizeof name, "%03u", k);
      SetPiecePartRecord part{};
      // The search ends at the first gap: with "000" and "002" present but no "001", one part is
      // recorded.
      if (!g_setpiece_ops.find_part(seq->model, core_name_hash(name, 3, kSeqPartHashSeed), &part)) break;
      seq->parts[k] = SeqPartKey{x - setpiece_part_lead(def, part.bit), part.node, part.kind};
      seq->part_count = static_cast<u8>(k + 1);
    }
  }
  seq->base = rest;
  seq->start = x;
  seq->seed = rand_next_u32(&g_frame.random);
}

// Trigger times, parts and base stay as seq_build left them, so the sequence can run again for the
// same start without a rebuild.
void seq_reset(ArrivalSequence* seq) {
  seq->seed = rand_next_u32(&g_frame.random);
  for (EffectTrigger& t : seq->triggers) {
    t.handle = 0;
    t.state = kTriggerWaiting;
  }
  for (EffectPool& p : seq->pools) setpiece_pool_empty(&p);
}

Mat34 seq_frame(const ArrivalSequence* seq, f32 t) {
  // Before the start tau is 0 and the result is the base unmoved, so events with a lead of zero or
  // more take their place from the base.
  const f32 tau = std::fmax(t - seq->start, 0.0f);
  const f32* a = seq->def->motion;
  const f32* v = seq->def->motion + 3;
  f32 d[4];
  for (u32 i = 0; i < 4; ++i) d[i] = (a[i] / 2.0f * tau + v[i]) * tau;
  Mat34 m = math_mat34_rotate_x(seq->base, std::sin(d[3]), std::cos(d[3]));
  m.r[0].w += d[0];
  m.r[1].w += d[1];
  m.r[2].w += d[2];
  return m;
}

void seq_update(ArrivalSequence* seq, f32 now, f32 then, bool reset) {
  const ArrivalSequenceDef* def = seq->def;
  const u32 pools = std::min<u32>(static_cast<u32>(std::max(def->pool_count, 0)), kSeqPoolsMax);
  // Ageing comes before spawning, so an effect spawned below is not aged in the same update.
  for (u32 p = 0; p < pools; ++p) fx_pool_age(&seq->pools[p]);
  const u32 events = std::min<u32>(static_cast<u32>(std::max(def->event_count, 0)), kSeqEventsMax);
  for (u32 i = 0; i < events; ++i) {
    const ArrivalEvent& e = def->events[i];
    if (e.pool >= pools) continue;
    EffectTrigger* trigger = &seq->triggers[i];
    EffectPool* pool = &seq->pools[e.pool];
    if (!fx_trigger_test(trigger, pool, now, then, reset, kSeqTriggerWindow)) continue;
    // Posed at the trigger's own time and not at `now`, so the place does not depend on which
    // frame notices the event.
    const Mat34 world = math_mat34_mul(seq_frame(seq, trigger->time), setpiece_event_pose(e));
    const Mat34 local = setpiece_event_pose(e);
    fx_pool_spawn_product(trigger, pool, now, then, world, local, e.part_mask);
  }
}

// Takes the bits of events still to come out of the full mask. For mode 2 with 0.3 s left, the
// 0.25 s event hides bits 3 to 6, then the 0.45 s event ends the loop and bits 0 to 2 show; with
// 0.5 s left both groups are hidden. Bits no event holds are left as they are.
u32 seq_visible_mask(const ArrivalSequence* seq, u32 full_mask, f32 left) {
  u32 mask = full_mask;
  const ArrivalSequenceDef* def = seq->def;
  const u32 events = std::min<u32>(static_cast<u32>(std::max(def->event_count, 0)), kSeqEventsMax);
  for (u32 i = 0; i < events; ++i) {
    if (def->events[i].lead > left) break;
    mask &= ~def->events[i].part_mask;
  }
  return mask;
}

void seq_draw(ArrivalSequence* seq, const void* context, f32 now) {
  const u32 pools = std::min<u32>(static_cast<u32>(std::max(seq->def->pool_count, 0)), kSeqPoolsMax);
  for (u32 p = 0; p < pools; ++p) fx_pool_draw(&seq->pools[p], context);
  // The pools are drawn before this test so that effects can play on after the start, when the
  // sequence no longer draws its model.
  if (now > seq->start) return;
  const u32 full = seq->model != nullptr && g_setpiece_ops.full_mask != nullptr
                       ? g_setpiece_ops.full_mask(seq->model)
                       : 0xFFFFFFFFu;
  const u32 mask = seq_visible_mask(seq, full, seq->start - now);
  const Mat34 frame = seq_frame(seq, now);
  ++g_setpiece_counts.model_draws;
  g_setpiece_counts.last_mask = mask;
  if (seq->model != nullptr && g_setpiece_ops.draw_model != nullptr) {
    g_setpiece_ops.draw_model(context, seq->model, frame, mask);
  }
  // The parts still to come trail particles down to where they will sit:
  // ten transforms stepped from the part's place.
  for (u32 k = 0; k < seq->part_count; ++k) {
    const SeqPartKey& part = seq->parts[k];
    if (part.time <= now) continue;
    Mat34 steps[10];
    for (u32 j = 0; j < 10; ++j) {
      steps[j] = math_mat34_translate_local(frame, math_vec4(0.0f, 0.25f * static_cast<f32>(j), 0.0f, 0.0f));
    }
    ++g_setpiece_counts.trails;
    if (g_setpiece_ops.part_trail != nullptr) {
      // The seed holds from frame to frame until seq_reset draws a new one; adding the node gives
      // parts on different nodes different seeds.
      g_setpiece_ops.part_trail(context, part.kind, steps, 10, seq->seed + part.node);
    }
  }
}

void seq_queue_cues(const ArrivalSequence* seq, void* timeline) {
  static const f32 gain = math_expf(0.4605170f);
  const ArrivalSequenceDef* def = seq->def;
  const f32 steps_per_second = g_setpiece_ops.steps_per_second != nullptr ? g_setpiece_ops.steps_per_second() : 1.0f;
  const u32 events = std::min<u32>(static_cast<u32>(std::max(def->event_count, 0)), kSeqEventsMax);
  for (u32 i = 0; i < events; ++i) {
    // Trigger times are in seconds and the time line in steps: a start at 10 s, a lead of 0.25 s
    // and 8 steps per second end the cue at 9.75 x 8 = step 78.
    const f32 t = seq->triggers[i].time;
    const Mat34 at = seq_frame(seq, t);
    const f32 position[3] = {at.r[0].w, at.r[1].w, at.r[2].w};
    const bool kept = g_setpiece_ops.push_cue_ending_at != nullptr &&
                      g_setpiece_ops.push_cue_ending_at(timeline, kSeqArrivalCue, position, t * steps_per_second, gain);
    if (kept) {
      ++g_setpiece_counts.cues;
    } else {
      ++g_setpiece_counts.cues_refused;
    }
  }
}
