/*
 * Runs level mode 1 as a table of slots over four owned parts: the set piece, lane spans, chart
 * objects and timed items. kind1_begin does the heavy work: it counts the chart to size the pools,
 * scans it step by step, builds the motion from the collected lane events, and then measures the
 * waiting shots against that motion and queues the sound cues. The other slots mostly forward
 * through g_kind1_parts. What must last is carved from the arena's upward cursor; working records
 * come from the downward one and are given back when begin ends.
 */
#include "game/modes/kind1_mode.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/arena.h"
#include "game/common/entity_routines.h"
#include "game/common/game_math.h"
#include "game/content/chart_queries.h"
#include "game/content/chart_word.h"
#include "game/ship/ship_flights.h"
#include "game/ship/ship_host.h"
#include "platform/common/calllog.h"

Kind1Counts g_kind1_counts = {};

// The entries are matched to the fields of Kind1PartOps by position. Neighbours such as
// spans_advance_to and spans_step_to share a signature, so a swapped pair would still compile.
const Kind1PartOps kKind1PartOpsDefault = {
    stdmode_spans_reset,          stdmode_spans_update,        stdmode_spans_advance_to,   stdmode_spans_step_to,
    stdmode_spans_draw,           stdmode_spans_save,          stdmode_spans_restore,      stdmode_items_reset,
    stdmode_items_update,         stdmode_items_advance_to,    stdmode_items_drop_older,   stdmode_items_draw,
    stdmode_items_park_pending,   stdmode_chart_objects_reset, stdmode_chart_objects_update,
    stdmode_chart_objects_advance_to, stdmode_chart_objects_step, stdmode_chart_objects_draw,
    stdmode_chart_objects_save,   stdmode_chart_objects_restore, kind1_setpiece_reset,     kind1_setpiece_update,
    kind1_setpiece_draw,          kind1_build_motion};
Kind1PartOps g_kind1_parts = kKind1PartOpsDefault;

namespace {


// The cast holds because base is the first member of Kind1LevelMode. The type is not checked here;
// kind1_of is the checked form.
Kind1LevelMode* kind1_mode_of(LevelMode* m) { return reinterpret_cast<Kind1LevelMode*>(m); }

// Gives 0 when the host has no rate, so callers that divide by it must test it first, as
// kind1_begin does.
f32 kind1_steps_per_second() {
  return g_ship_host.steps_per_second != nullptr ? g_ship_host.steps_per_second() : 0.0f;
}

// A plain shot waiting for its depth: the hit entry, its step and lane.
struct Kind1PlainShot {
  // Index of the shot's entry in the hit list, used to write its depth once the motion is known.
  u16 hit;
  u16 step;
  u8 lane;
};

// Zeroed storage that outlives begin. Null means either a count of 0 or a full arena, so callers
// set the pool's count from the pointer and not from the number they asked for.
template <class T>
T* kind1_carve_up(u32 count) {
  if (count == 0) return nullptr;
  auto* p = static_cast<T*>(mem_up_try(&g_arena, sizeof(T) * count, 4));
  if (p != nullptr) std::memset(static_cast<void*>(p), 0, sizeof(T) * count);
  return p;
}

// Zeroed working storage. kind1_begin gives it back through its scratch mark, so nothing that
// lasts may keep a pointer into it.
template <class T>
T* kind1_carve_down(u32 count, size_t align) {
  if (count == 0) return nullptr;
  auto* p = static_cast<T*>(mem_scratch_try(&g_arena, sizeof(T) * count, align));
  if (p != nullptr) std::memset(static_cast<void*>(p), 0, sizeof(T) * count);
  return p;
}

// ---- Slots ------------------------------------------------------------------------------------

void kind1_op_reset(LevelMode* lm) {
  Kind1LevelMode* m = kind1_mode_of(lm);
  g_kind1_parts.spans_reset(&m->spans);
  g_kind1_parts.items_reset(&m->items);
  g_kind1_parts.objects_reset(&m->objects);
  g_kind1_parts.setpiece_reset(&m->setpiece);
}

void kind1_op_update(LevelMode* lm, const ChartRecord*, f32 t, f32 lane_position, i32 target_lane, u8 backwards) {
  Kind1LevelMode* m = kind1_mode_of(lm);
  g_kind1_parts.objects_update(&m->objects);
  g_kind1_parts.setpiece_update(&m->setpiece);
  g_kind1_parts.spans_update(&m->spans, t, lane_position, target_lane, backwards);
  g_kind1_parts.items_update(&m->items, t, kind1_steps_per_second(), backwards);
}

i32 kind1_op_advance_to(LevelMode* lm, f32 t) {
  Kind1LevelMode* m = kind1_mode_of(lm);
  g_kind1_parts.items_advance_to(&m->items, t);
  g_kind1_parts.spans_advance_to(&m->spans, t);
  g_kind1_parts.objects_advance_to(&m->objects, t);
  return 0;
}

void kind1_op_draw(LevelMode* lm, const PlayView* view, const ChartRecord*) {
  Kind1LevelMode* m = kind1_mode_of(lm);
  // The set piece goes first because its draw sets the beam of each span a carrier holds at that
  // moment; spans_draw then works on this frame's beams.
  g_kind1_parts.setpiece_draw(&m->setpiece, view);
  // These two totals grow with the draws, so they are copied again here and not just at the end of
  // begin.
  g_kind1_counts.spins_turned = m->setpiece.counts.spins_turned;
  g_kind1_counts.parts_posed = m->setpiece.counts.parts_posed;
  g_kind1_parts.spans_draw(&m->spans, view);
  g_kind1_parts.objects_draw(&m->objects, view);
  g_kind1_parts.items_draw(&m->items, view, kind1_steps_per_second());
}

i32 kind1_op_event_index_at(LevelMode* lm, f32 t) {
  return stdmode_items_lane_at(&kind1_mode_of(lm)->items, t);
}

TimedItemPool* kind1_op_item_pool(LevelMode* lm) { return &kind1_mode_of(lm)->items; }

void kind1_op_step_to(LevelMode* lm, f32 t) {
  Kind1LevelMode* m = kind1_mode_of(lm);
  g_kind1_parts.items_drop_older(&m->items, t);
  g_kind1_parts.spans_step_to(&m->spans, t);
  g_kind1_parts.objects_step(&m->objects, t);
}

void kind1_op_save_checkpoint(LevelMode* lm, u8 with_mark) {
  Kind1LevelMode* m = kind1_mode_of(lm);
  g_kind1_parts.spans_save(&m->spans);
  g_kind1_parts.objects_save(&m->objects);
  // Spans and objects are saved on each checkpoint, but pending items are parked only when the
  // caller asks for the mark.
  if (with_mark != 0) g_kind1_parts.items_park_pending(&m->items);
}

void kind1_op_restore_checkpoint(LevelMode* lm) {
  Kind1LevelMode* m = kind1_mode_of(lm);
  g_kind1_parts.spans_restore(&m->spans);
  g_kind1_parts.objects_restore(&m->objects);
  // Items have no saved state to go back to, so a restore switches every one of them off.
  for (i32 i = 0; i < m->items.count; ++i) m->items.items[i].state = kItemOff;
}

// ---- Begin ------------------------------------------------------------------------------------

// Begin's working records, from the downward cursor.
struct Kind1Scan {
  Kind1PlainShot* plain;
  u32 plain_count;
  // Set to 0 when working records were refused, which makes the scan skip collecting plain shots.
  u32 plain_capacity;
  // End step of the latest span run in each lane, or -1 before the first, so that a run starting
  // at step 0 is accepted.
  i32 lane_end[kKind1Lanes];
  // Earliest and latest value returned by kind1_place_row4. They start at 1e30 and -1e30 so that
  // the first row-4 step replaces both.
  f32 row4_first;
  f32 row4_last;
};

}  // namespace

// For one player at 16:9, h is 1.6; with a depth scale of 1 the reach is 1.6 * 0.4 * 7.039, about
// 4.505, and the item ends about 11.495 steps after t. A depth scale of 0 or less gives no reach,
// so the end is t + 16.
f32 kind1_item_end(f32 t, f32 aspect, u32 players, f32 depth_scale) {
  const f32 h = players > 1 ? 0.592f : aspect * 0.5625f * 1.6f;
  const f32 reach = depth_scale > 0.0f ? h * 0.4f * kKind1ItemReach / depth_scale : 0.0f;
  return t + kKind1ItemLead + (kKind1ItemDepth - reach);
}

void kind1_begin(LevelMode* lm, SongPlay* sp, const ChartRecord*) {
  plat::calllog_record("kind1_begin");
  Kind1LevelMode* m = kind1_mode_of(lm);
  const u32 begins = g_kind1_counts.begins;
  // Everything is cleared except the number of begins, which kind1_mode_line reads to tell whether
  // a begin has run at all.
  g_kind1_counts = Kind1Counts{};
  g_kind1_counts.begins = begins + 1;
  const PlayChart* chart = g_ship_host.chart != nullptr ? g_ship_host.chart() : nullptr;
  const PlayChart empty = {nullptr, 0, 0, 0};
  // With no chart the empty one stands in. Its step count of 0 skips the scan, while the pools,
  // set piece and time line still go through the same steps.
  if (chart == nullptr || chart->words == nullptr) chart = &empty;
  // Capped because lane numbers index scan.lane_end, which has kKind1Lanes entries.
  const u32 lanes = chart->lane_count < kKind1Lanes ? chart->lane_count : kKind1Lanes;
  const f32 k = kind1_steps_per_second();
  // Chart times are in steps and lane events in seconds. Without a rate the factor is 0, so those
  // event times collapse to 0 and nothing is divided by 0.
  const f32 seconds_per_step = k > 0.0f ? 1.0f / k : 0.0f;
  const u32 player = g_ship_host.player_index != nullptr && sp != nullptr ? g_ship_host.player_index(sp) : 0;
  const u32 difficulty = g_ship_host.difficulty != nullptr ? g_ship_host.difficulty() : 0;

  // 1. Lane spans.
  const u32 span_count = chart_count_row2_runs(chart);
  m->spans.spans = kind1_carve_up<LaneSpan>(span_count);
  // When the arena refuses the storage, the count becomes 0 so that it matches the null pointer.
  m->spans.count = m->spans.spans != nullptr ? static_cast<i32>(span_count) : 0;
  m->spans.song_play = sp;
  stdmode_spans_reset(&m->spans);
  stdmode_spans_effects_build(&m->spans);
  // 2. Timed items.
  m->items.song_play = sp;
  const u32 item_count = chart_count_lanes_of_row(1, chart->step_count, chart->words);
  m->items.items = kind1_carve_up<TimedItem>(item_count);
  m->items.count = m->items.items != nullptr ? static_cast<i32>(item_count) : 0;
  // 3. Chart objects.
  stdmode_chart_objects_build(&m->objects, sp, chart);

  // 4.-6. Lane ends, the set piece and the working records.
  u8* mark = mem_scratch_mark(&g_arena);
  Kind1Scan scan{};
  for (i32& e : scan.lane_end) e = -1;
  scan.row4_first = 1e30f;
  scan.row4_last = -1e30f;
  kind1_setpiece_init(&m->setpiece, sp, player, &m->spans, difficulty);
  // The set piece points at this scratch record only while begin runs. The scan fills its lane
  // lists and build_motion works from them.
  kind1_aux_init(&m->setpiece, kind1_carve_down<Kind1Aux>(1, 16));
  const u32 fires = chart_count_kind1_range(chart->step_count, chart, 0);
  scan.plain_capacity = fires;
  scan.plain = kind1_carve_down<Kind1PlainShot>(fires, 4);
  // Lane events: one per item and span, and at most one per fire.
  Kind1Aux* aux = m->setpiece.aux;
  if (aux != nullptr) {
    aux->node_capacity = item_count + span_count + fires;
    aux->nodes = kind1_carve_down<Kind1LaneNode>(aux->node_capacity, 8);
    // Keeps the capacity in step with the null list, and lets the test below recognise the
    // failure.
    if (aux->node_capacity > 0 && aux->nodes == nullptr) aux->node_capacity = 0;
  }
  // Counts one refusal however many of the records are missing. Begin carries on without the plain
  // shots instead of stopping.
  if (aux == nullptr || (fires > 0 && scan.plain == nullptr) || (aux->node_capacity == 0 && item_count + span_count + fires > 0)) {
    ++g_kind1_counts.refused_records;
    scan.plain_capacity = 0;
  }

  // 7. The chart scan.
  const f32 aspect = g_ship_host.display_aspect != nullptr ? g_ship_host.display_aspect() : 16.0f / 9.0f;
  const u32 players = g_ship_host.players != nullptr ? g_ship_host.players() : 1;
  const f32 depth_scale = g_ship_host.field_geometry != nullptr ? g_ship_host.field_geometry().depth_scale : 0.0f;
  u32 hit = 0;
  i32 item = 0;
  i32 span = 0;
  i32 object = 0;
  // One pass in step order. The type field and the row field of a word are read independently, so
  // a single step can give both a fire and items, spans or an object.
  for (u32 s = 0; s < chart->step_count; ++s) {
    const u32 w = chart->words[s];
    const f32 t = static_cast<f32>(s);
    const u32 kind = chart_word_type_kind(w);
    const u32 type_lane = chart_word_type_lane(w);
    if (kind == 1) {
      Kind1ShotAnswer shot{kKind1ShotDepth, false};
      if (type_lane < lanes) {
        shot = kind1_fire_event(&m->setpiece, type_lane, t);
      } else {
        // A fire outside the lanes gets its hit entry but no lane event.
        ++g_kind1_counts.fires_off_lanes;
      }
      // A plain shot's depth depends on motion that does not exist yet, so it is noted here and
      // measured after build_motion.
      if (shot.plain && scan.plain_count < scan.plain_capacity)
        scan.plain[scan.plain_count++] = Kind1PlainShot{static_cast<u16>(hit), static_cast<u16>(s), static_cast<u8>(type_lane)};
      const bool flag = chart_word_aux_mode(w) == 2;
      if (g_ship_host.hits_add != nullptr && g_ship_host.hits_add(sp, static_cast<i32>(type_lane), t, flag)) {
        if (g_ship_host.hits_set_display != nullptr) g_ship_host.hits_set_display(sp, hit, shot.depth);
        // Moves on only when the host took the entry, so that hit numbers the accepted entries.
        ++hit;
      }
    } else if (kind == 2) {
      kind1_build_track(&m->setpiece, t, type_lane);
    }
    const u32 row = chart_word_row(w, 0);
    const u32 bits = chart_word_lanes(w, 0);
    if (row == 1) {
      for (u32 i = 0; i < lanes; ++i) {
        if ((bits >> i & 1u) == 0) continue;
        const f32 e = kind1_item_end(t, aspect, players, depth_scale);
        // An item is a single moment to its carrier: start and end are both the item's end time,
        // converted to seconds. It carries no pool index, unlike a span's event.
        kind1_lane_event_add(aux, i, Kind1LaneEvent{kKind1NoIndex, kKind1Item, e * seconds_per_step, e * seconds_per_step});
        const bool marked = chart_word_aux_mode(w) == 1 && chart_word_aux_lane(w) == i;
        // The index advances only when the pool took the item, so a refused one leaves no gap and
        // its slot is tried again.
        if (stdmode_item_init(&m->items, item, t, static_cast<i32>(i), e, marked)) ++item;
      }
    } else if (row == 2) {
      for (u32 i = 0; i < lanes; ++i) {
        // Skips steps that belong to a run already recorded. If a run in this lane ends at step
        // 12, a set bit at 12 is still passed over and a new run can start at 13 at the earliest.
        if ((bits >> i & 1u) == 0 || !(scan.lane_end[i] < static_cast<i32>(s))) continue;
        const u32 end = stdmode_span_run_end(chart, s, 1u << i);
        // The event takes the same value of span that stdmode_span_init fills just below, so this
        // must stay ahead of the increment.
        kind1_lane_event_add(aux, i,
                             Kind1LaneEvent{static_cast<u16>(span), kKind1Span, t * seconds_per_step,
                                            static_cast<f32>(end) * seconds_per_step});
        if (stdmode_span_init(&m->spans, span, t, static_cast<f32>(end), static_cast<i32>(i))) ++span;
        scan.lane_end[i] = static_cast<i32>(end);
      }
    } else if (row == 4) {
      // Places the object on the creature and returns a time in steps. The smallest and largest of
      // these bound the spin keys built after the scan.
      const f32 meet = kind1_place_row4(&m->setpiece, &m->objects, object, t, bits);
      if (meet < scan.row4_first) scan.row4_first = meet;
      if (meet > scan.row4_last) scan.row4_last = meet;
      ++object;
    }
    // Row 3 and rows above 4 do not belong to this level's charts.
  }
  // Only what the scan filled takes part: an item or span the pool counted
  // but no step filled would otherwise arm at step 0.
  if (item < m->items.count) m->items.count = item;
  // The scan fills the pool from index 0 without gaps, so lowering the count drops just the
  // unfilled tail.
  if (span < m->spans.count) m->spans.count = span;

  // 8.-10. The creature's final pose, spin keys and motion.
  const f32 launch = m->setpiece.body_trigger.time;
  // launch is in seconds and kind1_body_frame takes steps, hence the factor k. The w column of the
  // frame is the position, used later for the arrival cue.
  const Mat34 body = kind1_body_frame(&m->setpiece, launch * k);
  const f32 p3[3] = {body.r[0].w, body.r[1].w, body.r[2].w};
  kind1_build_spin_keys(&m->setpiece, scan.row4_first * seconds_per_step, scan.row4_last * seconds_per_step);
  // Read once the scan has added its last event and while the scratch record is still held.
  const u32 events = aux != nullptr ? aux->node_count : 0;
  if (aux != nullptr) {
    for (u32 i = 0; i < 4; ++i) g_kind1_counts.lane_events[i] = aux->by_type[i];
    g_kind1_counts.refused_records += aux->refused;
  }
  // Must follow the scan, which fills the lane lists, and come before the shot distances below.
  if (!g_kind1_parts.build_motion(&m->setpiece, events, k)) ++g_kind1_counts.refused_records;

  // 11. Plain shots' depths.
  for (u32 i = 0; i < scan.plain_count; ++i) {
    const Kind1PlainShot& ps = scan.plain[i];
    // Replaces the provisional depth the scan wrote. The distance is capped at kKind1ShotFar, and
    // a shot that reaches the cap is also counted as past the creature.
    f32 d = kind1_shot_distance(&m->setpiece, ps.lane, static_cast<f32>(ps.step));
    if (d > kKind1ShotFar) d = kKind1ShotFar;
    ++g_kind1_counts.plain_shots;
    if (d >= kKind1ShotFar) ++g_kind1_counts.plain_past;
    if (g_ship_host.hits_set_display != nullptr) g_ship_host.hits_set_display(sp, ps.hit, d);
  }

  // 12.-16. The sound time line.
  if (g_ship_host.timeline_init != nullptr) g_ship_host.timeline_init(sp, kKind1LiveEvents);
  // Cues are queued between timeline_init and timeline_sort. They are pushed source by source and
  // not in time order, so a new source belongs before the sort.
  stdmode_items_queue_cues(&m->items);
  stdmode_chart_objects_queue_cues(&m->objects, 0.0f);
  // Without a launch (no track set one) the arrival cue would never play.
  if (launch < kFar && g_ship_host.push_cue_ending != nullptr)
    g_ship_host.push_cue_ending(sp, kKind1ArrivalCue, p3, launch * k);
  FlightTable* flights = g_ship_host.flights != nullptr && sp != nullptr ? g_ship_host.flights(sp) : nullptr;
  if (flights != nullptr && flights->count > 0 && flights->flights != nullptr) {
    u8* flight_mark = mem_scratch_mark(&g_arena);
    // Pointers are sorted instead of the flights, so the table keeps its own order. The inner mark
    // gives the array back straight after use.
    auto** order = static_cast<void**>(mem_scratch_try(&g_arena, sizeof(void*) * flights->count, 8));
    if (order != nullptr) {
      stdmode_flights_sort_ptrs(order, flights->flights, flights->count, sizeof(ShipFlight));
      for (u32 i = 0; i < flights->count; ++i) {
        const ShipFlight* f = static_cast<const ShipFlight*>(order[i]);
        // Flights whose time is at or below kFlightUnplaced get no cue.
        if (f->time <= kFlightUnplaced || g_ship_host.push_cue_ending == nullptr) continue;
        const Vec4 at = stdmode_layout_point(player, f->lead, static_cast<f32>(f->lane));
        const f32 at3[3] = {at.x, at.y, at.z};
        // The cue is timed to the step lying lead before the flight's time: a time of 40 with a
        // lead of 6 gives 34. Its position is the lane's layout point at that same lead.
        g_ship_host.push_cue_ending(sp, kKind1FlightCue, at3, f->time - f->lead);
      }
    } else {
      ++g_kind1_counts.refused_records;
    }
    mem_scratch_restore(&g_arena, flight_mark);
  }
  kind1_queue_cues(&m->setpiece);
  if (g_ship_host.timeline_sort != nullptr) g_ship_host.timeline_sort(sp);

  // 17.
  m->setpiece.aux = nullptr;
  mem_scratch_restore(&g_arena, mark);

  const Kind1SetPiece& p = m->setpiece;
  for (u32 c = 0; c < p.carrier_count; ++c) {
    // Counts carriers that have lateral keys, which can be fewer than carrier_count.
    if (p.carriers[c].lateral.count > 0) ++g_kind1_counts.carriers;
  }
  g_kind1_counts.keys = p.keys;
  g_kind1_counts.refused_movers = p.plan.refused_movers;
  g_kind1_counts.uncarried = p.plan.uncarried_items + p.plan.uncarried_spans;
  g_kind1_counts.empty_carriers = p.plan.empty_carriers;
  g_kind1_counts.refused_keys = p.plan.refused_keys;
  kind1_parts_in_play(&p, &g_kind1_counts.turrets, &g_kind1_counts.segments, &g_kind1_counts.members);
  g_kind1_counts.poses = p.counts.poses;
  g_kind1_counts.rays_missed = p.counts.rays_missed;
  g_kind1_counts.light_from_level = p.light_from_level;
  g_kind1_counts.shells = p.shells_bound;
  // Added to the refusals gathered above, not assigned, so that both kinds stay in the one total.
  g_kind1_counts.refused_records += p.counts.flights_dropped + p.counts.rings_dropped;
}

// The slots are matched by position. The two level_mode_empty entries are slots this mode has no
// work for, and they keep the later ones in place.
const LevelModeOps kKind1ModeOps = {kind1_begin,
                                    kind1_op_reset,
                                    kind1_op_update,
                                    kind1_op_advance_to,
                                    kind1_op_draw,
                                    level_mode_empty,
                                    kind1_op_event_index_at,
                                    level_mode_empty,
                                    kind1_op_item_pool,
                                    kind1_op_step_to,
                                    kind1_op_save_checkpoint,
                                    kind1_op_restore_checkpoint};

// Zeroing leaves all pools null with a count of 0 until kind1_begin fills them. Writing ops is
// what makes kind1_of and the pool getters recognise the record.
LevelMode* kind1_create() {
  auto* m = static_cast<Kind1LevelMode*>(mem_up_try(&g_arena, sizeof(Kind1LevelMode), 16));
  if (m == nullptr) return nullptr;
  std::memset(static_cast<void*>(m), 0, sizeof(Kind1LevelMode));
  m->base.ops = &kKind1ModeOps;
  return &m->base;
}

Kind1LevelMode* kind1_of(LevelMode* mode) {
  // The address of the operations table serves as the type tag; the cast below is valid only after
  // this test. The two pool getters rely on the same test.
  if (mode == nullptr || mode->ops != &kKind1ModeOps) return nullptr;
  return reinterpret_cast<Kind1LevelMode*>(mode);
}

const LaneSpanPool* kind1_span_pool(const LevelMode* mode) {
  if (mode == nullptr || mode->ops != &kKind1ModeOps) return nullptr;
  return &reinterpret_cast<const Kind1LevelMode*>(mode)->spans;
}

const ChartObjectPool* kind1_object_pool(const LevelMode* mode) {
  if (mode == nullptr || mode->ops != &kKind1ModeOps) return nullptr;
  return &reinterpret_cast<const Kind1LevelMode*>(mode)->objects;
}

// Returns the length written, without the terminator. snprintf reports the length it wanted, so a
// cut line returns size - 1: a buffer of 16 gives 15.
u32 kind1_mode_line(char* out, u32 size) {
  if (size == 0) return 0;
  out[0] = '\0';
  const Kind1Counts& c = g_kind1_counts;
  if (c.begins == 0) return 0;
  const u32 events = c.lane_events[0] + c.lane_events[1] + c.lane_events[2] + c.lane_events[3];
  const int n = std::snprintf(out, size,
                              "zorvane: mode 1: %u carriers, %u lane events (%u/%u/%u/%u), %u keys, %u movers refused, "
                              "%u items and spans without a carrier, %u carriers without keys, %u fires outside the "
                              "lanes, %u refused records; parts in play: %u turrets, %u segments, %u members; %u poses baked; %u "
                              "intro rays missed; %u plain shots, %u past the creature; %u spinning parts turned, %u light records "
                              "from the level; %u draws with part matrices, %u template shells",
                              c.carriers, events, c.lane_events[0], c.lane_events[1], c.lane_events[2],
                              c.lane_events[3], c.keys, c.refused_movers, c.uncarried, c.empty_carriers,
                              c.fires_off_lanes, c.refused_keys + c.refused_records, c.turrets, c.segments,
                              c.members, c.poses, c.rays_missed, c.plain_shots, c.plain_past, c.spins_turned,
                              c.light_from_level, c.parts_posed, c.shells);
  return n < 0 ? 0 : (static_cast<u32>(n) < size ? static_cast<u32>(n) : size - 1);
}

// Does a full begin, so it also overwrites g_kind1_counts and makes begin's usual host calls for
// sp. The result is copied out by value, then the upward mark gives back the controller together
// with its pools.
Kind1ChartCheck kind1_check_begin(SongPlay* sp) {
  Kind1ChartCheck out{};
  u8* mark = mem_up_mark(&g_arena);
  LevelMode* lm = kind1_create();
  if (lm == nullptr) {
    out.refused_records = 1;
    return out;
  }
  kind1_begin(lm, sp, nullptr);
  const Kind1Counts& c = g_kind1_counts;
  out = Kind1ChartCheck{c.carriers,  c.refused_movers, c.empty_carriers, c.uncarried, c.refused_keys + c.refused_records,
                        c.segments,  c.members,        c.rays_missed};
  mem_up_restore(&g_arena, mark);
  return out;
}
