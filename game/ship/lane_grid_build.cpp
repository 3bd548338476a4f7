// The lane grid's build at the standard mode's begin: the sweep over the
// chart that asks the placement rules for a carrier per event, the scripts
// the grid becomes, and the lists song play reads (hit list, rings, beat
// objects, timed items, targets, spans, chart objects, the sound time
// line), all reached through the ship host table.
#include <algorithm>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "game/content/chart_queries.h"
#include "game/content/chart_word.h"
#include "game/ship/beat_objects.h"
#include "game/ship/lane_grid.h"
#include "game/ship/level_pools.h"
#include "game/ship/object_host.h"
#include "game/ship/ship_host.h"
#include "game/ship/ship_services.h"
#include "game/ship/standard_mode.h"
#include "platform/common/calllog.h"

void (*g_lane_grid_inspect)(LaneGridContext* ctx) = nullptr;

namespace {

// The sweep's look-behinds: each event class is visited this many steps
// after the sweep passes its chart step.
constexpr i32 kSweepFirst = -19;
constexpr i32 kSweepTail = 44;
constexpr i32 kLagFire = 13;
constexpr i32 kLagRing = 5;
constexpr i32 kLagRow = 37;
constexpr i32 kLagObject = 7;
constexpr i32 kLagSpan = 13;

LaneActor* build_alloc(void* owner, u8 lane, u8 sub_slot, u8 state) {
  return lane_actor_alloc(static_cast<StandardLevelMode*>(owner), lane, sub_slot, state);
}

void build_spare(void* owner, LaneActor* a) {
  auto* m = static_cast<StandardLevelMode*>(owner);
  a->active = 0;
  a->keyframe_count = 0;
  m->spare_actor = a;
}

struct BuildSweep {
  LaneGridContext* ctx;
  SongPlay* sp;
  StandardLevelMode* m;
  const PlayChart* chart;
  BeatObjectPool* beats;
  i32 subs_fire;  // the sub-slot counts last seen by the two checks
  i32 subs_row;
  i32 beat_end;   // where the last beat run ended
  i32 span_end[kGridLanes];
  i32 hits;
  i32 items;
  i32 targets;
  i32 spans;
  i32 objects;
  i32 beat_objects;
  i32 sub_slot;  // the sub-slot of the last placement
  i32 flights_seen;  // chart words of type kind 2 or 3 the ring look-behind passed
};

// A link at the carrier's row (the row hand-overs compare with).
void build_link(BuildSweep& b, LaneActor* a, i32 object, i32 row, GridLinkKind kind, i32 lane) {
  if (a == nullptr) {
    ++g_grid_counts.uncarried;
    ++g_grid_counts.uncarried_kinds[kind];
    ++b.m->uncarried;
    return;
  }
  lane_grid_link_add(b.ctx, a, GridLink{static_cast<u16>(object), static_cast<i16>(row), kind, static_cast<u8>(lane),
                                        static_cast<u8>(b.sub_slot), 0});
}

i32 build_mirror_lane(const LaneGridContext* ctx, i32 n) { return ctx->mirror ? kGridLanes - 1 - n : n; }

void build_sub_slot_check(BuildSweep& b, i32 s, i32* seen) {
  const i32 subs = lane_grid_sub_slots(b.ctx, s);
  if (subs == *seen) return;
  lane_grid_segment_change(b.ctx, s, 1);
  *seen = subs;
}

void build_fire(BuildSweep& b, i32 s, u32 w) {
  const i32 lane = static_cast<i32>(chart_word_type_lane(w));
  i32 row = 0;
  LaneActor* a = lane_grid_place(b.ctx, lane, &row, s, s, false);
  b.sub_slot = b.ctx->last_sub_slot;
  build_link(b, a, b.hits, row, kLinkFire, lane);
  const ShipHostOps& h = g_ship_host;
  if (h.hits_add != nullptr && h.hits_add(b.sp, lane, static_cast<f32>(s), chart_word_aux_mode(w) == 2)) ++b.hits;
}

void build_beat(BuildSweep& b, i32 s, u32 w) {
  const i32 end = static_cast<i32>(chart_beat_run_end(static_cast<u32>(s), b.chart));
  const i32 lane = static_cast<i32>(chart_word_type_lane(w));
  i32 row = 0;
  LaneActor* a = lane_grid_place(b.ctx, lane, &row, s, end, true);
  b.sub_slot = b.ctx->last_sub_slot;
  build_link(b, a, b.beat_objects, row, kLinkBeat, lane);
  // The ribbon's lead: the sub-slot-0 offset of the segment at its start.
  const f32 lead = static_cast<f32>(lane_grid_offset(b.ctx, s, 0));
  if (b.beats != nullptr &&
      stdmode_beat_objects_add(b.beats, static_cast<u16>(s), static_cast<u16>(end), static_cast<u8>(lane), lead)) {
    ++b.beat_objects;
  }
  b.beat_end = end > s ? end : s + 1;
}

// A ring run: its carriers (each placed step fills its ship flight) and
// its ring entry, which points at the flight of the first placed step.
void build_ring(BuildSweep& b, i32 s, u32 w) {
  const i32 q = static_cast<i32>(chart_word_type_lane(w));
  i32 first = -1;
  if (b.ctx->rows != nullptr) lane_grid_category2(b.ctx, b.chart, s, q, b.flights_seen, &first);
  const ShipHostOps& h = g_ship_host;
  if (h.rings_add != nullptr) {
    h.rings_add(b.sp, static_cast<f32>(s), static_cast<f32>(chart_next_kind4_index(static_cast<u32>(s), b.chart)), q,
                first >= 0 ? static_cast<u32>(first) : kShipNoFlight);
  }
}

void build_items(BuildSweep& b, i32 s, u32 w) {
  const u32 set = chart_word_lanes(w, 0);
  for (i32 n = 0; n < kGridLanes; ++n) {
    const i32 lane = build_mirror_lane(b.ctx, n);
    if ((set >> lane & 1u) == 0) continue;
    i32 row = s + 4 + lane_grid_offset(b.ctx, s + 4, 0);
    LaneActor* a = lane_grid_place_in_row(b.ctx, &row, s, lane, kGridSubSlots);
    b.sub_slot = b.ctx->last_sub_slot;
    build_link(b, a, b.items, row, kLinkItem, lane);
    LaneGridContext* ctx = b.ctx;
    if (ctx->item_count < ctx->item_capacity) ctx->items[ctx->item_count++] = GridItemRow{s, lane, row};
    const bool marked = chart_word_aux_mode(w) == 1 && chart_word_aux_lane(w) == static_cast<u32>(lane);
    const f32 t = static_cast<f32>(s);
    // The end stays the interim one (time + 4 + the sub-slot-0 offset)
    // until the lead values are computed from the carriers.
    stdmode_item_init(&b.m->items, b.items++, t, lane, t + kItemEndLead + stdmode_sub_slot0_offset(t), marked);
  }
}

void build_object(BuildSweep& b, i32 s, u32 w) {
  const i32 lanes = static_cast<i32>(std::min<u32>(b.chart->lane_count, kGridLanes));
  const i32 low = static_cast<i32>(chart_word_lanes(w, 0));
  i32 lane = lanes / 2;
  if (lanes % 2 == 0 && ((low < lanes / 2 && lanes == 2) || (low >= lanes / 2 && lanes == 4))) lane = lanes / 2 - 1;
  i32 row = 0;
  LaneActor* a = lane_grid_place_in_row(b.ctx, &row, s, lane, 1);
  b.sub_slot = b.ctx->last_sub_slot;
  build_link(b, a, b.objects++, row, kLinkObject, lane);
}

void build_spans(BuildSweep& b, i32 s, u32 w) {
  const u32 set = chart_word_lanes(w, 0);
  for (i32 n = 0; n < kGridLanes; ++n) {
    const i32 lane = build_mirror_lane(b.ctx, n);
    if ((set >> lane & 1u) == 0 || b.span_end[lane] >= s) continue;
    const i32 end = static_cast<i32>(stdmode_span_run_end(b.chart, static_cast<u32>(s), 1u << lane));
    b.span_end[lane] = end;
    LaneActor* a = lane_grid_place_span(b.ctx, s, end, lane);
    b.sub_slot = b.ctx->last_sub_slot;
    build_link(b, a, b.spans++, s, kLinkSpan, lane);
  }
}

void build_targets(BuildSweep& b, i32 s, u32 w) {
  const u32 set = chart_word_lanes(w, 0);
  const f32 start_depth = stdmode_sub_slot0_offset(0.0f);
  for (i32 n = 0; n < kGridLanes; ++n) {
    const i32 lane = build_mirror_lane(b.ctx, n);
    if ((set >> lane & 1u) == 0) continue;
    i32 row = 0;
    LaneActor* a = lane_grid_place_in_row(b.ctx, &row, s + b.ctx->target_lead, lane, kGridSubSlots);
    b.sub_slot = b.ctx->last_sub_slot;
    build_link(b, a, b.targets, row, kLinkTarget, lane);
    stdmode_target_init(&b.m->targets, b.targets++, static_cast<f32>(s), lane, start_depth);
  }
}

void build_sweep(BuildSweep& b) {
  const i32 steps = static_cast<i32>(b.chart->step_count);
  const u32* words = b.chart->words;
  auto word_at = [&](i32 s, u32* w) {
    if (s < 0 || s >= steps) return false;
    *w = words[s];
    return true;
  };
  const i32 target_lag = kLagRow + b.ctx->target_lead;
  for (i32 i = kSweepFirst; i <= steps + kSweepTail; ++i) {
    u32 w = 0;
    if (word_at(i - kLagFire, &w)) {
      build_sub_slot_check(b, i - kLagFire, &b.subs_fire);
      if (chart_word_type_kind(w) == 1) build_fire(b, i - kLagFire, w);
    }
    if (word_at(i, &w) && chart_word_type_kind(w) == 5 && i >= b.beat_end) build_beat(b, i, w);
    if (word_at(i - kLagRing, &w)) {
      const u32 kind = chart_word_type_kind(w);
      if (kind == 2) build_ring(b, i - kLagRing, w);
      if (kind == 2 || kind == 3) ++b.flights_seen;
    }
    if (word_at(i - kLagRow, &w)) {
      build_sub_slot_check(b, i - kLagRow, &b.subs_row);
      if (chart_word_row(w, 0) == 1) build_items(b, i - kLagRow, w);
    }
    if (word_at(i - kLagObject, &w) && chart_word_row(w, 0) == 4) build_object(b, i - kLagObject, w);
    if (word_at(i - kLagSpan, &w) && chart_word_row(w, 0) == 2) build_spans(b, i - kLagSpan, w);
    if (word_at(i - target_lag, &w) && chart_word_row(w, 0) == 3) build_targets(b, i - target_lag, w);
  }
}

// The scripts into each actor's keyframes, carved after the last actor.
void build_keyframes(LaneGridContext* ctx, StandardLevelMode* m) {
  const size_t capacity = static_cast<size_t>(ctx->end - kGridTop) * kGridLanes * kGridSubSlots;
  auto* nodes = static_cast<GridScriptNode*>(mem_scratch_try(ctx->arena, capacity * sizeof(GridScriptNode), 4));
  if (nodes == nullptr) {
    ++g_grid_counts.refused_carves;
    return;
  }
  const i32 n = lane_grid_scripts(ctx, nodes, static_cast<i32>(capacity));
  auto* storage = static_cast<LaneKeyframe*>(n > 0 ? mem_up_try(&g_arena, sizeof(LaneKeyframe) * n, 4) : nullptr);
  if (storage == nullptr) return;
  for (i32 i = 0; i < n; ++i) storage[i] = LaneKeyframe{nodes[i].step, nodes[i].kind, 0};
  for (i32 i = 0; i < n;) {
    i32 k = i;
    while (k < n && nodes[k].actor == nodes[i].actor) ++k;
    LaneActor* a = &m->actors[nodes[i].actor];
    if (a != m->spare_actor) lane_actor_set_keyframes(storage + i, k - i, a, storage + i);
    i = k;
  }
}

void build_flags(LaneGridContext* ctx, StandardLevelMode* m) {
  for (i32 i = 0; i < m->actor_count && i < kGridActors; ++i) {
    const GridActorLinks& l = ctx->links[i];
    for (u8 k = 0; k < l.count; ++k) {
      if (l.links[k].kind == kLinkSpan) m->actors[i].lays_spans = 1;
      if (l.links[k].kind == kLinkTarget) m->actors[i].carries_targets = 1;
      if (l.links[k].kind == kLinkObject) m->actors[i].carries_objects = 1;
    }
  }
}

}  // namespace

void lane_grid_build(SongPlay* sp, StandardLevelMode* m, const ChartRecord*) {
  plat::calllog_record("lane_grid_build");
  const ShipHostOps& h = g_ship_host;
  const PlayChart* chart = h.chart != nullptr ? h.chart() : nullptr;
  const PlayChart empty = {nullptr, 0, 0, 0};
  if (chart == nullptr || chart->words == nullptr) chart = &empty;
  ++g_grid_counts.builds;
  m->uncarried = 0;
  m->half_rows = 0;
  m->grid_cues = 0;
  g_grid_counts.actors = 0;
  g_grid_counts.uncarried = 0;
  // 1.-2. The grid, the links and the leads.
  LaneGridContext ctx;
  const bool carved =
      lane_grid_carve(&ctx, &g_arena, static_cast<i32>(chart->step_count), m->actors, rand_next_u32(&g_frame.random));
  if (carved) {
    ctx.alloc = build_alloc;
    ctx.spare = build_spare;
    ctx.owner = m;
    ctx.segments = h.segments != nullptr ? h.segments() : nullptr;
    ctx.mirror = h.lane_mirror != nullptr && h.lane_mirror();
    const f32 sps = h.steps_per_second != nullptr ? h.steps_per_second() : 0.0f;
    ctx.lead = lane_grid_carrier_lead(sps);
    const TargetTiming tm = stdmode_target_timing();
    ctx.target_lead = lane_grid_target_lead(tm.hold - tm.lead + tm.arm + tm.strike + 0.1f * sps + 2.0f);
    const i32 items = m->items.count;
    ctx.items = items > 0 ? static_cast<GridItemRow*>(mem_scratch_try(&g_arena, sizeof(GridItemRow) * items, 4)) : nullptr;
    ctx.item_capacity = ctx.items != nullptr ? items : 0;
    FlightTable* flights = h.flights != nullptr ? h.flights(sp) : nullptr;
    if (flights != nullptr) {
      ctx.flights = flights->flights;
      ctx.flight_count = static_cast<i32>(flights->count);
    }
  }
  BuildSweep b{};
  b.ctx = &ctx;
  b.sp = sp;
  b.m = m;
  b.chart = chart;
  b.beats = g_object_host.beat_pool != nullptr ? g_object_host.beat_pool(sp) : nullptr;
  b.subs_fire = b.subs_row = carved ? lane_grid_sub_slots(&ctx, kGridTop) : 1;
  b.beat_end = 0;
  for (i32& e : b.span_end) e = -1;
  // 3. The sweep (without the grid's room every event goes uncarried).
  build_sweep(b);
  if (carved) {
    // 4.-7. Scripts, flags from the links, effect entries.
    build_keyframes(&ctx, m);
    build_flags(&ctx, m);
    m->half_rows = static_cast<u32>(lane_grid_half_rows(&ctx, m, ctx.lead));
    g_grid_counts.half_rows += m->half_rows;
  }
  for (i32 i = 0; m->actors != nullptr && i < m->actor_count; ++i) {
    if (&m->actors[i] != m->spare_actor) lane_actor_pick_entry(m, &m->actors[i]);
  }
  g_grid_counts.actors = static_cast<u32>(m->actor_count - (m->spare_actor != nullptr ? 1 : 0));
  // A count the chart gave that the fill did not reach is a disagreement.
  if (b.items != m->items.count) ++g_item_counts.refused_fills;
  if (b.targets != m->targets.count) ++g_target_counts.refused_fills;
  // The spans along their lanes and the row-4 chart objects placed at their
  // carriers' rows in chart order (a row-4 carrier flies in sub-slot 0 and
  // is never half-row, so that is its view position).
  stdmode_spans_walk(&m->spans, chart);
  const SegmentTable* segments = h.segments != nullptr ? h.segments() : nullptr;
  stdmode_chart_objects_fill_row4(&m->objects, chart, segments);
  // 8. Lead values from the carriers (an uncarried object keeps the
  // sub-slot-0 offset of its chart-order value).
  if (carved) {
    const GridLeadLists lists{sp, m, b.beats, h.effect_set != nullptr ? h.effect_set() : nullptr};
    g_grid_counts.leads += static_cast<u32>(lane_grid_leads(&ctx, lists));
  }
  // 9. The sound time line.
  if (h.timeline_init != nullptr) h.timeline_init(sp, kModeLiveEvents);
  stdmode_items_queue_cues(&m->items);
  stdmode_targets_queue_cues(&m->targets);
  stdmode_chart_objects_queue_cues(&m->objects, 0.0f);
  if (carved) {
    m->grid_cues = static_cast<u32>(lane_grid_cues(&ctx, sp));
    g_grid_counts.cues += m->grid_cues;
  }
  if (h.timeline_sort != nullptr) h.timeline_sort(sp);
  // 10.
  if (carved && g_lane_grid_inspect != nullptr) g_lane_grid_inspect(&ctx);
  if (carved) lane_grid_release(&ctx);
}
