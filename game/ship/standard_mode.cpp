/*
 * Implements the standard level mode as a table of operations over one block of state.
 * stdmode_create carves and zeroes the block, and op_begin then fills the pools and has the lane
 * grid built before the other operations run. Each update moves the actors, opens or closes pulses
 * and ages the effects, then passes the position to items, spans, objects and targets. Checkpoints
 * store counts and lanes, and a restore rebuilds the rest from them. Song data comes through
 * optional host callbacks, and an absent one yields zero, null or the current position.
 */
#include "game/ship/standard_mode.h"

#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "game/content/chart_queries.h"
#include "game/common/game_math.h"
#include "game/content/chart_word.h"
#include "game/ship/beat_objects.h"
#include "game/ship/object_host.h"
#include "game/ship/ship_host.h"

namespace {


// Valid because base is the first field. It does not test the mode, so it is for the operations
// here, which are reached through this mode's own table; stdmode_of is the tested form.
StandardLevelMode* mode_of(LevelMode* m) { return reinterpret_cast<StandardLevelMode*>(m); }

f32 steps_per_second() { return g_ship_host.steps_per_second != nullptr ? g_ship_host.steps_per_second() : 0.0f; }
f32 song_position() { return g_ship_host.song_position != nullptr ? g_ship_host.song_position() : 0.0f; }
f32 start_position() { return g_ship_host.play_start_position != nullptr ? g_ship_host.play_start_position() : 0.0f; }

// Capped at the size of the pulses array, which the lane loops index. Without a host callback it
// is 0 and those loops do nothing.
u32 lanes_in_use() {
  const u32 lanes = g_ship_host.lane_count != nullptr ? g_ship_host.lane_count() : 0;
  return lanes < kModeLanes ? lanes : kModeLanes;
}

// op_begin fills entries from index 0 without gaps, so the first null marks the end.
u32 entries_in_use(const StandardLevelMode* m) {
  u32 n = 0;
  while (n < kLevelEffectEntries && m->entries[n] != nullptr) ++n;
  return n;
}

// Every actor but the spare one.
template <class F>
void each_actor(StandardLevelMode* m, F f) {
  for (i32 i = 0; m->actors != nullptr && i < m->actor_count; ++i) {
    LaneActor* a = &m->actors[i];
    if (a != m->spare_actor) f(a);
  }
}

// Returns null both for a count of 0 and for a full arena, so callers must set their own count
// from the pointer and not from the number they asked for.
template <class T>
T* carve(u32 count) {
  if (count == 0) return nullptr;
  auto* p = static_cast<T*>(mem_up_take(&g_arena, sizeof(T) * count, 4));
  if (p != nullptr) std::memset(static_cast<void*>(p), 0, sizeof(T) * count);
  return p;
}

// n is a reference, so the increment lands in list_counts. An entry beyond the list's capacity is
// dropped silently.
void add_to_list(StandardLevelMode* m, EffectList list, u8 entry) {
  u8& n = m->list_counts[list];
  if (n < kLevelEffectEntries) m->lists[list][n++] = entry;
}

// Expects the zeroed block from stdmode_create: the list counts are added to here but not cleared.
// The lane grid is built last because it is handed the mode with its entries, lists and pools in
// place.
void op_begin(LevelMode* lm, SongPlay* sp, const ChartRecord* record) {
  StandardLevelMode* m = mode_of(lm);
  // 1. The effect set: pools, entries and lists.
  m->song_play = sp;
  const LevelEffectSet* set = g_ship_host.effect_set != nullptr ? g_ship_host.effect_set() : nullptr;
  const u32 count = set != nullptr ? set->count : 0;
  // With room for four entries, a set of six leaves two counted as dropped.
  m->dropped_entries = count > kLevelEffectEntries ? count - kLevelEffectEntries : 0;
  for (u32 i = 0; i < count && i < kLevelEffectEntries; ++i) {
    const LevelEffectEntry& e = set->entries[i];
    const u8 index = static_cast<u8>(i);
    m->actor_models[i] = e.actor_model;
    // The mode keeps a pointer into the host's effect set, so the set must stay alive and in place
    // as long as the mode is used.
    m->entries[i] = &e;
    fx_pool_init(e.emitter, kEffectPoolSlots, &m->effect_pools[i], e.preset, rand_next_u32(&g_frame.random));
    // The first matching flag wins. Flags 04 and 01 keep an entry out of the general list, while
    // 08 and 10 add a list beside it: 0x0C goes to kList04 alone, 0x18 to kList08 and the general
    // list, 0 to the general list alone.
    if ((e.flags & kEntryList04) != 0) {
      add_to_list(m, kList04, index);
    } else if ((e.flags & kEntryList01) != 0) {
      add_to_list(m, kList01, index);
    } else {
      if ((e.flags & kEntryList08) != 0) {
        add_to_list(m, kList08, index);
      } else if ((e.flags & kEntryList10) != 0) {
        add_to_list(m, kList10, index);
      }
      add_to_list(m, kListGeneral, index);
    }
  }
  const PlayChart* chart = g_ship_host.chart != nullptr ? g_ship_host.chart() : nullptr;
  // With no chart, this empty one lets the counting and building below run over zero steps without
  // null tests.
  const PlayChart empty = {nullptr, 0, 0, 0};
  if (chart == nullptr) chart = &empty;
  // 2. Timed items: one per lane of every row-1 step.
  const u32 items = chart_count_lanes_of_row(1, chart->step_count, chart->words);
  m->items.items = carve<TimedItem>(items);
  // A failed carve gives a count of 0, so the item loops never touch the null array. The spans
  // below follow the same rule.
  m->items.count = m->items.items != nullptr ? static_cast<i32>(items) : 0;
  m->items.song_play = sp;
  // 3. Lane spans: one per run of row-2 steps in a lane.
  const u32 spans = chart_count_row2_runs(chart);
  m->spans.spans = carve<LaneSpan>(spans);
  m->spans.count = m->spans.spans != nullptr ? static_cast<i32>(spans) : 0;
  m->spans.song_play = sp;
  stdmode_spans_reset(&m->spans);
  stdmode_spans_effects_build(&m->spans);
  // 4.
  stdmode_chart_objects_build(&m->objects, sp, chart);
  // Must come before the hint call, which reads targets.count.
  stdmode_targets_begin(&m->targets, sp);
  // The hints this level can give: only the event targets' (no grabs or sweeps here).
  level_mode_hints_enable(m->targets.count > 0, false, false);
  // 5.
  for (u32 l = 0; l < lanes_in_use(); ++l) m->pulses[l].count = 0;
  m->actor_count = 0;
  m->spare_actor = nullptr;
  // 6.
  lane_grid_build(sp, m, record);
}

// Clears play state but keeps the effect entries, their lists and the saved pulse counts. The
// effect pools are not touched either.
void op_reset(LevelMode* lm) {
  StandardLevelMode* m = mode_of(lm);
  for (u32 l = 0; l < lanes_in_use(); ++l) m->pulses[l].count = 0;
  stdmode_items_reset(&m->items);
  stdmode_spans_reset(&m->spans);
  stdmode_chart_objects_reset(&m->objects);
  stdmode_targets_reset(&m->targets);
  each_actor(m, [](LaneActor* a) { lane_actor_reset(a); });
}

// The actors' time step comes before the pulses because a rewind drops intervals that start after
// t; otherwise the pulse test would look at an interval from the future.
void op_update(LevelMode* lm, const ChartRecord*, f32 t, f32 lane_position, i32 target_lane, u8 backwards) {
  StandardLevelMode* m = mode_of(lm);
  // Without a host value the step starts and ends at t, so no whole step is crossed and no actor
  // is moved forward.
  const f32 previous = g_ship_host.previous_position != nullptr ? g_ship_host.previous_position() : t;
  // 1.
  stdmode_actor_time_step(m, previous, t, backwards != 0);
  // 2.
  stdmode_pulse_update(m, t, g_ship_host.spectrum_band != nullptr ? g_ship_host.spectrum_band(1) : 0.0f);
  // 3.
  for (u32 i = 0; i < entries_in_use(m); ++i) fx_pool_age(&m->effect_pools[i]);
  // 4.-7.
  const f32 sps = steps_per_second();
  stdmode_items_update(&m->items, t, sps, backwards);
  stdmode_spans_update(&m->spans, t, lane_position, target_lane, backwards);
  stdmode_chart_objects_update(&m->objects);
  stdmode_targets_update(&m->targets, t, backwards);
}

// All four pools are advanced, but the returned value is the event targets' alone.
i32 op_advance_to(LevelMode* lm, f32 t) {
  StandardLevelMode* m = mode_of(lm);
  stdmode_items_advance_to(&m->items, t);
  stdmode_spans_advance_to(&m->spans, t);
  stdmode_chart_objects_advance_to(&m->objects, t);
  return stdmode_targets_advance_to(&m->targets, t);
}

void op_draw(LevelMode* lm, const PlayView* view, const ChartRecord*) {
  StandardLevelMode* m = mode_of(lm);
  for (u32 i = 0; i < entries_in_use(m); ++i) fx_pool_draw(&m->effect_pools[i], view);
  each_actor(m, [m](LaneActor* a) { lane_actor_draw(a, m); });
  stdmode_items_draw(&m->items, view, steps_per_second());
  stdmode_spans_draw(&m->spans, view);
  stdmode_chart_objects_draw(&m->objects, view);
  stdmode_targets_draw(&m->targets, view);
}

void op_reset_paths(LevelMode* lm) {
  each_actor(mode_of(lm), [](LaneActor* a) {
    a->active = 0;
    a->state = kActorRetired;
  });
}

i32 op_event_index_at(LevelMode* lm, f32 t) {
  return stdmode_items_lane_at(&mode_of(lm)->items, t);
}

void op_flush_pending(LevelMode* lm) { stdmode_items_flush(&mode_of(lm)->items); }

TimedItemPool* op_item_pool(LevelMode* lm) { return &mode_of(lm)->items; }

// Actors are moved to the whole step below t, while the pools receive t itself. The pulse
// histories are left alone.
void op_step_to(LevelMode* lm, f32 t) {
  StandardLevelMode* m = mode_of(lm);
  const f32 step = std::floor(t);
  each_actor(m, [step](LaneActor* a) { lane_actor_forward(a, step); });
  stdmode_items_drop_older(&m->items, t);
  stdmode_spans_step_to(&m->spans, t);
  stdmode_chart_objects_step(&m->objects, t);
  stdmode_targets_step_to(&m->targets, t);
}

void op_save_checkpoint(LevelMode* lm, u8 with_mark) {
  StandardLevelMode* m = mode_of(lm);
  // Runs before the saving loops, so that with a mark the stored lanes and pulse counts are those
  // at the play start and not at the current song position.
  if (with_mark != 0) stdmode_actor_time_step(m, song_position(), start_position(), false);
  // Only the count is stored. The intervals stay in their array, and a restore shortens the
  // history back to this length.
  for (u32 l = 0; l < lanes_in_use(); ++l) m->pulses[l].saved_count = m->pulses[l].count;
  each_actor(m, [](LaneActor* a) {
    a->checkpoint_lane = a->lane;
    a->checkpoint_pulse_count = a->pulse_count;
  });
  if (with_mark != 0) stdmode_items_park_pending(&m->items);
  stdmode_spans_save(&m->spans);
  stdmode_chart_objects_save(&m->objects);
  stdmode_targets_save(&m->targets);
}

void op_restore_checkpoint(LevelMode* lm) {
  StandardLevelMode* m = mode_of(lm);
  for (u32 l = 0; l < lanes_in_use(); ++l) m->pulses[l].count = m->pulses[l].saved_count;
  each_actor(m, [](LaneActor* a) {
    a->lane = a->checkpoint_lane;
    a->pulse_count = a->checkpoint_pulse_count;
    a->state = kActorRetired;
    // Together with the retired state this puts the actor at the end of its script, which is where
    // the rewind below starts from.
    a->keyframe_index = static_cast<u8>(a->keyframe_count);
  });
  const f32 t = song_position();
  const f32 start = start_position();
  // With a start of 64 and a song position of 60 the actors are rewound to 60 and pulses that
  // start later are dropped. At or past the start nothing is rewound and the actors stay retired.
  if (t < start) stdmode_actor_time_step(m, start, t, true);
  // A checkpoint stores no item states here, so every item goes back to state 0.
  for (i32 i = 0; i < m->items.count; ++i) m->items.items[i].state = 0;
  stdmode_spans_restore(&m->spans);
  stdmode_chart_objects_restore(&m->objects);
  stdmode_targets_restore(&m->targets);
}

}  // namespace

// The entries are positional and must follow the field order of LevelModeOps. The table's address
// also serves as the type tag that the stdmode_ lookups compare against.
const LevelModeOps kStandardModeOps = {op_begin,           op_reset,         op_update,    op_advance_to,
                                       op_draw,            op_reset_paths,   op_event_index_at,
                                       op_flush_pending,   op_item_pool,     op_step_to,   op_save_checkpoint,
                                       op_restore_checkpoint};

LevelMode* stdmode_create() {
  auto* m = static_cast<StandardLevelMode*>(mem_up_take(&g_arena, sizeof(StandardLevelMode), 16));
  if (m == nullptr) return nullptr;
  // Null entries, zero counts and null pool pointers are what op_begin and the loops rely on at
  // the start.
  std::memset(static_cast<void*>(m), 0, sizeof(StandardLevelMode));
  m->base.ops = &kStandardModeOps;
  return &m->base;
}

const LaneSpanPool* stdmode_span_pool(const LevelMode* mode) {
  if (mode == nullptr || mode->ops != &kStandardModeOps) return nullptr;
  return &reinterpret_cast<const StandardLevelMode*>(mode)->spans;
}

// Comparing the table pointer proves that the block is a StandardLevelMode before the cast, so a
// null or another mode gives null.
StandardLevelMode* stdmode_of(LevelMode* mode) {
  if (mode == nullptr || mode->ops != &kStandardModeOps) return nullptr;
  return reinterpret_cast<StandardLevelMode*>(mode);
}

const ChartObjectPool* stdmode_object_pool(const LevelMode* mode) {
  if (mode == nullptr || mode->ops != &kStandardModeOps) return nullptr;
  return &reinterpret_cast<const StandardLevelMode*>(mode)->objects;
}

// Going from 7.9 to 8.1 moves the actors forward to step 8; from 8.1 to 8.6 no whole step is
// crossed and nothing moves. A true rewind ends at a lower position, so the forward part is then
// skipped.
void stdmode_actor_time_step(StandardLevelMode* m, f32 b, f32 a, bool backwards) {
  if (backwards) {
    const f32 sps = steps_per_second();
    each_actor(m, [a, sps](LaneActor* actor) { lane_actor_rewind(actor, a, sps); });
    for (u32 l = 0; l < lanes_in_use(); ++l) {
      // Intervals are appended in time order, so the dropping can stop at the first one that
      // starts at or before a.
      LanePulseHistory& h = m->pulses[l];
      while (h.count > 0 && h.intervals[h.count - 1].start > a) --h.count;
    }
  }
  const f32 step = std::floor(a);
  if (std::floor(b) < step) each_actor(m, [step](LaneActor* actor) { lane_actor_forward(actor, step); });
}

// A band of 1.2 at step 10 opens {10, 1e30}, 0.7 changes nothing, and 0.4 at step 12 closes it as
// {10, 12}. The gap between the two thresholds keeps a band near 1 from opening a pulse on each
// frame.
void stdmode_pulse_update(StandardLevelMode* m, f32 t, f32 band) {
  bool pulsed[kModeLanes] = {};
  for (u32 l = 0; l < lanes_in_use(); ++l) {
    LanePulseHistory& h = m->pulses[l];
    const bool open = h.count > 0 && t < h.intervals[h.count - 1].end;
    if (open) {
      if (band < kPulseClose) h.intervals[h.count - 1].end = t;
    } else if (band >= kPulseOpen && h.count < static_cast<i32>(kPulseIntervals)) {
      // The far end keeps the interval open for any t until a low band writes the real end.
      h.intervals[h.count++] = PulseInterval{t, kFar};
      pulsed[l] = true;
    }
  }
  const f32 sps = steps_per_second();
  each_actor(m, [&](LaneActor* a) {
    const bool lane_ok = a->lane < kModeLanes;
    const LevelEffectEntry* e = a->entry < kLevelEffectEntries ? m->entries[a->entry] : nullptr;
    // An actor that refuses leaves the pulse for the next one in its lane; acceptance clears it. A
    // pulse nobody takes is lost when this call returns, though its interval stays in the history.
    if (lane_ok && pulsed[a->lane] && e != nullptr && (e->flags & kEntryPulses) != 0 && lane_actor_accept_pulse(a))
      pulsed[a->lane] = false;
    // The fourth argument is half a second in chart steps: 2 at 4 steps per second.
    lane_actor_update(a, t, sps, sps * 0.5f, m);
  });
}

f32 stdmode_sub_slot0_offset(f32 step) {
  const SegmentTable* table = g_ship_host.segments != nullptr ? g_ship_host.segments() : nullptr;
  // The segment search result is used directly as an index, so an empty table has to be turned
  // away first.
  if (table == nullptr || table->count == 0 || table->segments == nullptr) return 0.0f;
  const ChartSegment& s = table->segments[chart_segment_find(table, step)];
  return s.sub_slots > 0 && s.offsets != nullptr ? static_cast<f32>(s.offsets[0]) : 0.0f;
}
