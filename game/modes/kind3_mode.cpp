/*
 * Builds and runs level mode 3 for one song. A single walk over the chart at begin turns its steps
 * into hits, rings with ship flights, thrown objects and a launch list; the per-frame entry points
 * then pass the song time to the set piece and the object pool. kind3_create comes first, since it
 * zeroes the mode and installs the operation table. Order matters inside begin: the pool is built
 * before the walk numbers its objects, and the plan reads the launches and shots the walk
 * gathered. The checks near the end run the same begin, one of them against a substitute host
 * table.
 */
#include "game/modes/kind3_mode.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "game/common/entity_routines.h"
#include "game/common/field_view.h"
#include "game/ship/lane_plan.h"
#include "game/content/chart_queries.h"
#include "game/content/chart_word.h"
#include "game/modes/kind3_assets.h"
#include "game/ship/ship_flights.h"
#include "game/ship/ship_host.h"
#include "platform/common/calllog.h"

Kind3Counts g_kind3_counts;

namespace {

// Undoes the &m->base that kind3_create hands out, so base has to stay at offset zero of
// Kind3Mode.
Kind3Mode* k3_mode(LevelMode* m) { return reinterpret_cast<Kind3Mode*>(m); }

// Gives 0 when the host has no lane count, so callers test the result before dividing by it.
u32 k3_lanes() { return g_ship_host.lane_count != nullptr ? g_ship_host.lane_count() : 0; }

// A result of 0 means there is no geometry to work with; k3_meeting_time tests for it before
// dividing.
f32 k3_depth_scale_now() {
  return g_ship_host.field_geometry != nullptr ? g_ship_host.field_geometry().depth_scale : 0.0f;
}

// What one begin walks with.
struct Kind3Walk {
  Kind3Mode* mode;
  SongPlay* sp;
  const PlayChart* chart;
  u32 player;
  u32 difficulty;
  u32 mirror;
  f32 start[2][4];  // the runs' start points, by marker
  Kind3Launch* launches;
  u32 launch_capacity;
  // Counts the hits the host has accepted, and is also the index under which the next one gets its
  // display depth.
  u32 hit_index;
  Kind3Fire* fires;  // scratch, one per hit entry made
  u32 fire_capacity;
  FlightTable* flights;
  // The first free slot of the flight table, and so also the number of flights written.
  u32 next_flight;
};

// The meeting time of a burst released at x from the body point p: the
// release time plus the steps a part needs, at one depth unit per step,
// from where the set piece holds p at that time to depth 0.
f32 k3_meeting_time(Kind3Walk& w, f32 x, Vec4 p) {
  const f32 k = k3_depth_scale_now();
  // With no depth scale there is no travel time to work out, and the division below would fail, so
  // the release time itself is the answer.
  if (k == 0.0f) return x;
  const f32 z = play_field_view_position(w.player, 0.0f, 0.0f).x;
  f32 t = x;
  // A fixed-point search: the travel time depends on where the body is at the meeting, which
  // depends on the travel time. If the body keeps the point 32 units from depth 0 with k = 2 and x
  // = 10, the first round gives 10 + 32 / 2 = 26 and the second gives 26 again, which settles it.
  for (u32 round = 0; round < kKind3MeetingRounds; ++round) {
    const Vec4 at = math_mat34_transform_point(kind3_position(&w.mode->set_piece, t), p);
    const f32 next = x + (at.x - z) / k;
    const bool settled = std::fabs(next - t) <= kKind3MeetingSettle;
    t = next;
    if (settled) return t;
  }
  // The rounds ran out while the estimate still moved by more than the settle limit; the last
  // estimate is used and the case is counted.
  ++g_kind3_counts.unsettled;
  return t;
}

// Source 0 or 1 is the marker of the run that made the object and 2 is a burst; the class is 0 for
// a burst, 1 for a row 5 run and 2 for a row 6 sweep. A record that finds no room is only counted,
// and its object stays in the pool.
void k3_launch(Kind3Walk& w, i32 object, f32 time, u8 source, u8 kind_class) {
  if (!kind3_launch_insert(w.launches, &w.mode->launch_count, w.launch_capacity,
                           Kind3Launch{object, time, source, kind_class}))
    ++g_kind3_counts.dropped_launches;
}

// Callers have already advanced next_object, so a refused number is used up and the objects after
// it keep their own numbers.
ChartObject* k3_object(Kind3Mode* m, i32 n) {
  if (n < 0 || n >= m->objects.count) {
    ++g_kind3_counts.dropped_objects;
    return nullptr;
  }
  return &m->objects.objects[n];
}

// An object without parts has no first time to read, so its end stands in.
f32 k3_first_part_time(const ChartObject* o) { return o->part_count > 0 ? o->parts[0].time : o->end; }

// The step index serves as the hit's time. Nothing is recorded until the host accepts the hit,
// which keeps hit_index equal to the number of accepted hits.
void k3_fire(Kind3Walk& w, u32 i, u32 word) {
  const ShipHostOps& h = g_ship_host;
  const i32 lane = static_cast<i32>(chart_word_type_lane(word));
  if (h.hits_add == nullptr || !h.hits_add(w.sp, lane, static_cast<f32>(i), chart_word_aux_mode(word) == 2)) {
    ++g_kind3_counts.dropped_hits;
    return;
  }
  // The shot depth until the action planning measures it.
  if (h.hits_set_display != nullptr) h.hits_set_display(w.sp, w.hit_index, kKind3ShotDepth);
  // Each shot is stored at its own hit index, which lets k3_plan hand depth i back to hit i
  // without a lookup.
  if (w.fires != nullptr && w.hit_index < w.fire_capacity)
    w.fires[w.hit_index] = Kind3Fire{static_cast<f32>(i), static_cast<u32>(lane), w.hit_index};
  ++w.hit_index;
  ++g_kind3_counts.hits;
}

// A ring run: a ring record and one ship flight per step up to its end.
// A run that no kind-4 step closes ends at the chart's end.
void k3_ring(Kind3Walk& w, u32 i, u32 word) {
  const ShipHostOps& h = g_ship_host;
  const i32 lane = static_cast<i32>(chart_word_type_lane(word));
  const u32 end = chart_next_kind4_index(i, w.chart);
  if (end >= w.chart->step_count) ++g_kind3_counts.open_rings;
  const u32 lanes = k3_lanes();
  // The starting value is drawn at random and then moves up by one per step, wrapping at the lane
  // count: with 4 lanes and a draw of 3 the flights get 3, 0, 1, 2. The draw is skipped with no
  // lanes, as the remainder would divide by zero.
  u32 v = lanes > 0 ? rand_next_u32(&g_frame.random) % lanes : 0u;
  u32 first = kShipNoFlight;
  // The closing step gets no flight: a ring from step 8 closed at step 12 has flights for 8, 9, 10
  // and 11.
  for (u32 k = i; k < end; ++k) {
    if (w.flights != nullptr && w.flights->flights != nullptr && w.next_flight < w.flights->count) {
      ShipFlight& f = w.flights->flights[w.next_flight];
      f = ShipFlight{static_cast<f32>(k), lane, kKind3FlightLead, static_cast<f32>(v), 0, nullptr};
      // The ring record refers to its flights by the table index of the first one; it stays
      // kShipNoFlight when none could be stored.
      if (first == kShipNoFlight) first = w.next_flight;
      ++w.next_flight;
      ++g_kind3_counts.flights;
    } else {
      ++g_kind3_counts.dropped_flights;
    }
    if (lanes > 0) v = (v + 1) % lanes;
  }
  if (h.rings_add != nullptr && h.rings_add(w.sp, static_cast<f32>(i), static_cast<f32>(end), lane, first)) {
    ++g_kind3_counts.rings;
  } else {
    ++g_kind3_counts.dropped_rings;
  }
}

// Makes the object thrown from the body node. The node is scaled to the set piece's present size,
// the meeting time is solved for that point, and the object is placed where the body holds the
// point at that time.
void k3_burst(Kind3Walk& w, u32 i, u32 lane) {
  Kind3Mode* m = w.mode;
  const i32 n = m->next_object++;
  ChartObject* o = k3_object(m, n);
  if (o == nullptr) return;
  const f32 x = static_cast<f32>(i) + kKind3BurstRelease;
  const f32 s = kind3_scale(&m->set_piece);
  const f32* node = kind3_assets().measures.body_node;
  const Vec4 p = math_vec4(node[0] * s, node[1] * s, node[2] * s, 1.0f);
  const f32 t = k3_meeting_time(w, x, p);
  const Vec4 at = math_mat34_transform_point(kind3_position(&m->set_piece, t), p);
  const f32 point[3] = {at.x, at.y, at.z};
  stdmode_kind4_objects_place(&m->objects, n, point, x, static_cast<u8>(lane));
  // The launch is listed at the meeting time less the release offset, not at the chart step, so a
  // long approach moves it later in the list.
  k3_launch(w, n, t - kKind3BurstRelease, 2, 0);
  ++g_kind3_counts.bursts;
}

// The last step of the run of `row` with lanes L in field f from step i.
u32 k3_run_end(const PlayChart* chart, u32 i, u32 f, u32 row, u32 lanes) {
  // The result is inclusive, and is i itself when the next step differs in row or lanes or the
  // chart stops there.
  u32 end = i;
  while (end + 1 < chart->step_count && chart_word_row(chart->words[end + 1], f) == row &&
         chart_word_lanes(chart->words[end + 1], f) == lanes)
    ++end;
  return end;
}

// A sweep's end lanes: the lanes of the first later field of row 6 with
// other lanes, or of row 5; else its own.
u32 k3_sweep_end_lanes(const PlayChart* chart, u32 end, u32 f, u32 lanes) {
  // Steps with other rows are passed over, as are row 6 steps with the same lanes. A sweep on
  // lanes 1 followed by an empty step and then row 6 on lanes 2 ends at 2; a row 5 step ends the
  // search whatever its lanes are.
  for (u32 j = end + 1; j < chart->step_count; ++j) {
    const u32 row = chart_word_row(chart->words[j], f);
    const u32 other = chart_word_lanes(chart->words[j], f);
    if ((row == 6 && other != lanes) || row == 5) return other;
  }
  return lanes;
}

// Called for each row 5 or 6 step, but makes one object per run. For a run over steps 8 to 11, the
// call at 8 sets the marker to 11 and the calls at 9, 10 and 11 return at once.
void k3_run(Kind3Walk& w, u32 i, u32 f, u32 row) {
  Kind3Mode* m = w.mode;
  const PlayChart* chart = w.chart;
  // Mirroring swaps the two fields' markers, and with them the side each run starts from: field 0
  // then uses marker 1 and start[1].
  const u32 marker = f ^ w.mirror;
  if (static_cast<i32>(i) <= m->markers[marker]) return;
  const u32 lanes = chart_word_lanes(chart->words[i], f);
  // A lone sweeping step makes nothing and keeps the marker.
  if (row == 6 && (i + 1 >= chart->step_count || chart_word_row(chart->words[i + 1], f) != 6)) return;
  const u32 end = k3_run_end(chart, i, f, row, lanes);
  // Set before the object is looked up, so a run whose object is refused isn't tried again at its
  // next step and takes just one number.
  m->markers[marker] = static_cast<i32>(end);
  const i32 n = m->next_object++;
  ChartObject* o = k3_object(m, n);
  if (o == nullptr) return;
  const f32 x = static_cast<f32>(i) + kKind3RunRelease;
  const f32 speed = kind3_launch_offset(&m->set_piece, x);
  if (row == 5) {
    stdmode_kind5_place(&m->objects, n, w.start[marker], speed, x, static_cast<u8>(lanes));
    ++g_kind3_counts.runs;
  } else {
    const u32 to = k3_sweep_end_lanes(chart, end, f, lanes);
    stdmode_kind6_place(&m->objects, n, w.start[marker], speed, x, static_cast<u8>(lanes), static_cast<u8>(to));
    ++g_kind3_counts.sweeps;
  }
  k3_launch(w, n, k3_first_part_time(o), static_cast<u8>(marker), row == 5 ? 1 : 2);
}

// The limbs' scripts, the body's list and beat times, and the shot depths.
void k3_plan(Kind3Walk& w) {
  Kind3Mode* m = w.mode;
  // Gives the set piece the pool its aims follow; kind3_begin calls this only once the set piece
  // has been set up.
  m->set_piece.objects = &m->objects;
  Kind3PlanInput in{};
  in.sp3 = &m->set_piece;
  in.pool = &m->objects;
  in.launches = w.launches;
  in.launch_count = m->launch_count;
  in.fires = w.fires;
  // A step makes at most one shot, so the fires fit whenever their scratch was granted. Without it
  // the capacity is 0 and the plan sees no shots, although the hits themselves exist.
  in.fire_count = w.hit_index < w.fire_capacity ? w.hit_index : w.fire_capacity;
  in.lanes = k3_lanes();
  in.player = w.player;
  in.steps_per_beat = g_ship_host.steps_per_beat != nullptr ? g_ship_host.steps_per_beat() : 4.0f;
  Kind3PlanCounts counts{};
  kind3_plan_throws(in, &counts);
  kind3_plan_body(in, &counts);
  // If this scratch is refused, the hits keep the kKind3ShotDepth that k3_fire gave them.
  f32* depths = in.fire_count > 0 ? static_cast<f32*>(mem_scratch_try(&g_arena, sizeof(f32) * in.fire_count, 4)) : nullptr;
  if (depths != nullptr) {
    kind3_shot_depths(in, depths, in.fire_count, &counts);
    if (g_ship_host.hits_set_display != nullptr)
      for (u32 i = 0; i < in.fire_count; ++i) g_ship_host.hits_set_display(w.sp, i, depths[i]);
  }
  g_kind3_counts.limb_keys = counts.limb_keys;
  g_kind3_counts.body_keys = counts.body_keys;
  g_kind3_counts.beat_times = counts.beat_times;
  g_kind3_counts.raised_keys = counts.raised_keys;
  g_kind3_counts.refused_keys = counts.refused_keys;
  g_kind3_counts.limb_hits = counts.limb_hits;
  g_kind3_counts.body_hits = counts.body_hits;
  g_kind3_counts.part_hits = counts.part_hits;
  g_kind3_counts.flinch_keys = counts.flinch_keys;
}

// The sound time line: the objects' cues, the arrival cue, then one flight
// cue ending at each flight's start, in order of start.
void k3_timeline(Kind3Walk& w) {
  // The cues are pushed group by group rather than in time order, so the init has to come first
  // and the sort last.
  const ShipHostOps& h = g_ship_host;
  Kind3Mode* m = w.mode;
  if (h.timeline_init != nullptr) h.timeline_init(w.sp, kKind3TimelineLive);
  stdmode_chart_objects_queue_cues(&m->objects, -kKind3BurstRelease);
  // A chart with no typed step never sets the set piece up, so it has no arrival step for a cue to
  // end at.
  if (m->set_piece.set_up != 0 && h.push_cue_ending != nullptr) {
    const Vec4 rest = kind3_view_point(w.player, kind3_range(&m->set_piece, 0.0f));
    const f32 at[3] = {rest.x, rest.y, rest.z};
    if (h.push_cue_ending(w.sp, kKind3ArrivalCue, at, m->set_piece.arrival_step)) ++g_kind3_counts.cues;
  }
  if (w.next_flight > 0) {
    // Pointers are sorted rather than the flights themselves, because each ring holds its first
    // flight's table index and moving the entries would break it. Without scratch the flight cues
    // are left out.
    auto** order = static_cast<void**>(mem_scratch_try(&g_arena, sizeof(void*) * w.next_flight, alignof(void*)));
    if (order != nullptr) {
      for (u32 i = 0; i < w.next_flight; ++i) order[i] = &w.flights->flights[i];
      stdmode_sort_pairs(order + w.next_flight, order);
      for (u32 i = 0; i < w.next_flight; ++i) {
        const auto* f = static_cast<const ShipFlight*>(order[i]);
        const Vec4 p = play_field_view_position(w.player, f->lead, static_cast<f32>(f->lane));
        const f32 at[3] = {p.x, p.y, p.z};
        if (h.push_cue_ending != nullptr && h.push_cue_ending(w.sp, kKind3FlightCue, at, f->time - f->lead))
          ++g_kind3_counts.cues;
      }
    }
  }
  if (h.timeline_sort != nullptr) h.timeline_sort(w.sp);
}

}  // namespace

// Keeps the list in descending time. Inserting 7 into 9, 5 stops at index 1, moves the 5 up and
// gives 9, 7, 5; a record with a time already present goes in front of the older one. A null or
// full list is left untouched and returns false.
bool kind3_launch_insert(Kind3Launch* list, u32* count, u32 capacity, Kind3Launch record) {
  if (list == nullptr || *count >= capacity) return false;
  u32 at = 0;
  while (at < *count && list[at].time > record.time) ++at;
  // The capacity test above guarantees the one free slot this shift needs.
  std::memmove(&list[at + 1], &list[at], sizeof(Kind3Launch) * (*count - at));
  list[at] = record;
  ++*count;
  return true;
}

// Builds everything the song needs from the chart. A null song play is passed on to the host calls
// as it is, which is how kind3_lane_plan_check uses it.
void kind3_begin(LevelMode* lm, SongPlay* sp, const ChartRecord*) {
  plat::calllog_record("kind3_begin");
  Kind3Mode* m = k3_mode(lm);
  const ShipHostOps& h = g_ship_host;
  // The counts are per song load: the exit line reports this one.
  g_kind3_counts = Kind3Counts{};
  g_kind3_counts.begun = 1;
  g_kind3_draws = Kind3DrawRecord{};
  // 1.
  m->song_play = sp;
  // Stands in for a missing chart: with zero steps the loops below do nothing, so the code after
  // this needs no null tests on it.
  const PlayChart empty = {nullptr, 0, 0, 0};
  const PlayChart* chart = h.chart != nullptr ? h.chart() : nullptr;
  if (chart == nullptr || chart->words == nullptr) chart = &empty;
  stdmode_chart_objects_build(&m->objects, sp, chart);
  m->markers[0] = -1;
  m->markers[1] = -1;
  m->next_object = 0;
  m->first_step = -1.0f;
  m->launches = nullptr;
  m->launch_count = 0;
  Kind3Walk w{};
  w.mode = m;
  w.sp = sp;
  w.chart = chart;
  w.player = h.player_index != nullptr ? h.player_index(sp) : 0u;
  w.difficulty = h.difficulty != nullptr ? h.difficulty() : 0u;
  w.mirror = h.lane_mirror != nullptr && h.lane_mirror() ? 1u : 0u;
  w.flights = h.flights != nullptr ? h.flights(sp) : nullptr;
  // 2.
  const f32 x0 = play_field_view_position(w.player, kKind3RestRange, 0.0f).x;
  // One start point per marker, at the same depth and on opposite side lines, +5.75 for marker 0
  // and -5.75 for marker 1.
  const f32 starts[2][4] = {{x0, kKind3SideLine, 0.0f, kKind3SideLine}, {x0, -kKind3SideLine, 0.0f, -kKind3SideLine}};
  std::memcpy(w.start, starts, sizeof(starts));
  // The scratch taken from here on is given back in one go at the end, so whatever must outlive
  // begin has to be copied out before the restore.
  u8* mark = mem_scratch_mark(&g_arena);
  const u32 objects = m->objects.count > 0 ? static_cast<u32>(m->objects.count) : 0u;
  // One slot per pool object is enough, since a burst or a run lists its object once.
  w.launches = objects > 0 ? static_cast<Kind3Launch*>(mem_scratch_try(&g_arena, sizeof(Kind3Launch) * objects, 4)) : nullptr;
  w.launch_capacity = w.launches != nullptr ? objects : 0u;
  w.fires = chart->step_count > 0
                ? static_cast<Kind3Fire*>(mem_scratch_try(&g_arena, sizeof(Kind3Fire) * chart->step_count, 4))
                : nullptr;
  w.fire_capacity = w.fires != nullptr ? chart->step_count : 0u;
  // 3.
  for (u32 i = 0; i < chart->step_count; ++i) {
    const u32 word = chart->words[i];
    // The type is the six bits from bit 18, and its upper three bits form the category: type 10
    // gives 10 >> 3 = 1, a shot, and type 16 gives 2, a ring.
    const u32 type = word >> 18 & 0x3Fu;
    if (type != 0) {
      // first_step is negative until the first typed step, so set-up runs once per begin. It comes
      // ahead of the field loop, so that step's own bursts and runs already find the set piece set
      // up.
      if (m->first_step < 0.0f) {
        m->first_step = static_cast<f32>(i);
        kind3_setpiece_setup(&m->set_piece, static_cast<f32>(i), w.difficulty, w.player);
      }
      const u32 category = type >> 3;
      if (category == 1) k3_fire(w, i, word);
      if (category == 2) k3_ring(w, i, word);
    }
    for (u32 f = 0; f < 2; ++f) {
      const u32 row = chart_word_row(word, f);
      if (row == 4) k3_burst(w, i, chart_word_lanes(word, f));
      if (row == 5 || row == 6) k3_run(w, i, f, row);
    }
  }
  // 4.
  if (m->set_piece.set_up != 0) k3_plan(w);
  // 5.
  k3_timeline(w);
  // The launch list kept for the action planning, latest first.
  if (m->launch_count > 0) {
    // The walk's list lies in scratch, so it is copied to the arena's upward side. If that fails
    // the count is cleared too, so that a null list never goes with a count above zero.
    auto* kept = static_cast<Kind3Launch*>(mem_up_try(&g_arena, sizeof(Kind3Launch) * m->launch_count, 4));
    if (kept != nullptr) std::memcpy(kept, w.launches, sizeof(Kind3Launch) * m->launch_count);
    m->launches = kept;
    if (kept == nullptr) m->launch_count = 0;
  }
  // 6.
  mem_scratch_restore(&g_arena, mark);
}

void kind3_reset(LevelMode* lm) {
  Kind3Mode* m = k3_mode(lm);
  kind3_setpiece_reset(&m->set_piece);
  stdmode_chart_objects_reset(&m->objects);
}

// The set piece runs on visual time, with the last frame shifted by the same offset: for t = 100,
// v = 100.5 and a previous position of 99, previous is 99.5. Without the shift, a change of visual
// offset would look like movement.
void kind3_update(LevelMode* lm, const ChartRecord*, f32 t, f32, i32, u8) {
  Kind3Mode* m = k3_mode(lm);
  const ShipHostOps& h = g_ship_host;
  const f32 v = h.visual_position != nullptr ? h.visual_position() : t;
  // The previous frame's visual time: its song position moved by this
  // frame's visual offset.
  const f32 previous = h.previous_position != nullptr ? h.previous_position() + (v - t) : v;
  kind3_setpiece_update(&m->set_piece, v, previous, h.backwards != nullptr && h.backwards());
  stdmode_chart_objects_update(&m->objects);
}

i32 kind3_advance_to(LevelMode* lm, f32 t) {
  stdmode_chart_objects_advance_to(&k3_mode(lm)->objects, t);
  return 0;
}

void kind3_draw(LevelMode* lm, const PlayView* view, const ChartRecord*) {
  kind3_setpiece_draw(&k3_mode(lm)->set_piece, view);
  stdmode_chart_objects_draw(&k3_mode(lm)->objects, view);
}

// Lane markers never take an item colour in this level.
i32 kind3_event_index_at(LevelMode*, f32) { return -1; }

void kind3_step_to(LevelMode* lm, f32 t) { stdmode_chart_objects_step(&k3_mode(lm)->objects, t); }

// Only the objects are saved, since the set piece is worked out from the song time. The u8
// argument is ignored.
void kind3_save_checkpoint(LevelMode* lm, u8) { stdmode_chart_objects_save(&k3_mode(lm)->objects); }

void kind3_restore_checkpoint(LevelMode* lm) { stdmode_chart_objects_restore(&k3_mode(lm)->objects); }

// The entries are positional and must follow the member order of LevelModeOps. The table's address
// also serves as the mode's identity in kind3_of.
const LevelModeOps kKind3ModeOps = {kind3_begin,         kind3_reset,
                                    kind3_update,        kind3_advance_to,
                                    kind3_draw,          level_mode_empty,
                                    kind3_event_index_at, level_mode_empty,
                                    level_mode_empty_items, kind3_step_to,
                                    kind3_save_checkpoint, kind3_restore_checkpoint};

// No constructor runs on the arena memory. The memset therefore has to precede the other writes,
// and the modifiers' operation tables and the -1 markers, which can't be zero, are filled in after
// it.
LevelMode* kind3_create() {
  auto* m = static_cast<Kind3Mode*>(mem_up_take(&g_arena, sizeof(Kind3Mode), 16));
  if (m == nullptr) return nullptr;
  std::memset(static_cast<void*>(m), 0, sizeof(Kind3Mode));
  m->base.ops = &kKind3ModeOps;
  kind3_modifiers_construct(&m->set_piece);
  m->first_step = -1.0f;
  m->markers[0] = -1;
  m->markers[1] = -1;
  return &m->base;
}

// Tells this mode from others by the address of its operation table; null and other modes' objects
// give null.
Kind3Mode* kind3_of(LevelMode* mode) {
  if (mode == nullptr || mode->ops != &kKind3ModeOps) return nullptr;
  return reinterpret_cast<Kind3Mode*>(mode);
}

// Runs a real begin on a fresh mode and checks the objects it made. That begin clears
// g_kind3_counts and g_kind3_draws, so figures from a song in progress are lost. If the mode can't
// be created, the whole chart plus the tail is returned as the count.
u32 kind3_lane_plan_check(LanePlanReport* report) {
  const UpwardScope scope;
  const PlayChart* chart = g_ship_host.chart != nullptr ? g_ship_host.chart() : nullptr;
  const u32 difficulty = g_ship_host.difficulty != nullptr ? g_ship_host.difficulty() : 0u;
  LevelMode* lm = chart != nullptr ? kind3_create() : nullptr;
  if (lm == nullptr) {
    if (report != nullptr) {
      *report = LanePlanReport{};
      report->give_ups = 1;
      report->arena_full = 1;
    }
    return chart != nullptr ? chart->step_count + kPlanTail : 0u;
  }
  kind3_begin(lm, nullptr, nullptr);
  return lane_plan_check(chart, difficulty, 3, report, &kind3_of(lm)->objects);
}

namespace {
// The case kind3_chart_plan_check answers for, while it runs.
const Kind3ChartCase* g_k3_case = nullptr;
// The host table takes plain function pointers, so its lambdas can't capture and must reach the
// case and layout through these globals. Two checks therefore can't run at once.
FieldLayout g_k3_layout{};
constexpr f32 kK3CaseAspect = 16.0f / 9.0f;
constexpr f32 kK3CaseAhead = 24.0f;   // song play's depth extents
constexpr f32 kK3CaseBehind = 8.0f;
}  // namespace

// Swaps in a host table and play field built from the case, runs the lane plan check, then puts
// both back. c and its chart have to stay alive until it returns.
u32 kind3_chart_plan_check(const Kind3ChartCase& c, LanePlanReport* report) {
  const ShipHostOps saved = g_ship_host;
  const PlayFieldView saved_field = g_play_field_view;
  g_k3_case = &c;
  g_k3_layout = field_layout(c.chart->lane_count, 1, kK3CaseAspect, kK3CaseAhead, kK3CaseBehind);
  g_play_field_view = g_k3_layout.field;
  // Entries not filled in below stay null and begin uses its fallbacks: player 0, and no flight
  // table, so the rings carry no flights.
  g_ship_host = ShipHostOps{};
  g_ship_host.chart = [] { return g_k3_case->chart; };
  g_ship_host.lane_count = [] { return g_k3_case->chart->lane_count; };
  g_ship_host.difficulty = [] { return g_k3_case->difficulty; };
  g_ship_host.lane_mirror = [] { return g_k3_case->mirror; };
  g_ship_host.steps_per_second = [] { return g_k3_case->steps_per_second; };
  g_ship_host.seconds_per_step = [] { return g_k3_case->steps_per_second > 0.0f ? 1.0f / g_k3_case->steps_per_second : 0.0f; };
  g_ship_host.steps_per_beat = [] { return g_k3_case->steps_per_beat; };
  g_ship_host.field_geometry = [] {
    return ShipFieldGeometry{g_k3_layout.depth_scale, 0.0f, g_k3_layout.lane_width};
  };
  g_ship_host.hits_add = [](SongPlay*, i32, f32, bool) { return true; };
  g_ship_host.rings_add = [](SongPlay*, f32, f32, i32, u32) { return true; };
  g_ship_host.push_cue_ending = [](SongPlay*, u32, const f32*, f32) { return true; };
  const u32 bad = kind3_lane_plan_check(report);
  g_ship_host = saved;
  g_play_field_view = saved_field;
  g_k3_case = nullptr;
  return bad;
}

// Writes the exit line from the counts of the latest begin. A size of 0 returns early, as size - 1
// would otherwise wrap around.
u32 kind3_line(char* out, u32 size) {
  if (size == 0) return 0;
  const Kind3Counts& c = g_kind3_counts;
  const int n = std::snprintf(out, size,
                              "zorvane: mode 3: bursts %u, runs %u, sweeps %u, limb keys %u, body keys %u, beat times "
                              "%u, unsettled meetings %u, open rings %u, shots on limbs %u, body %u, small parts %u, "
                              "set piece frames %u (mesh-parts draws %u, records %u, posed nodes %u, missing %u), arrival effects %u (item %u, shells %u, seed %08x, "
                              "window %.3f to %.3f s), placements %08x, "
                              "nodes %u (missing %u), collision models %u (missing %u), trail packets %u",
                              c.bursts, c.runs, c.sweeps, c.limb_keys, c.body_keys, c.beat_times, c.unsettled,
                              c.open_rings, c.limb_hits, c.body_hits, c.part_hits, g_kind3_draws.frames, g_kind3_draws.models, g_kind3_draws.records, g_kind3_draws.posed, g_kind3_draws.no_model,
                              g_kind3_draws.arrivals, g_kind3_effects.found, g_kind3_effects.shells,
                              g_kind3_effects.seed, static_cast<double>(g_kind3_effects.window[0]),
                              static_cast<double>(g_kind3_effects.window[1]), g_kind3_draws.digest, kind3_assets().nodes_found,
                              kind3_assets().nodes_missing, kind3_assets().shapes_found, kind3_assets().shapes_missing,
                              g_setpiece_counts.trail_packets);
  // snprintf returns the length the full text needs, so a cut line is reported as what fits: 300
  // characters into a size of 64 gives 63, leaving out the terminator.
  return n < 0 ? 0 : (static_cast<u32>(n) < size ? static_cast<u32>(n) : size - 1);
}
