/*
 * Judges two time-sorted lists of hazards against the ship and scores the outcome through the
 * host. A list is built from chart markers with every record pending. The forward updates walk
 * from the list's cursor, give pending records an outcome row through hazard_score, and move the
 * cursor past records whose window has closed. When time runs backwards they return at once, and
 * kind2_hazards_retire instead hands outcomes stamped after the new time to the host and moves the
 * cursor back, so that judging can resume from there.
 */
#include "game/modes/kind2_hazards.h"

#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/math/vec.h"
#include "game/ship/ship_host.h"
#include "game/ship/timed_items.h"

const Kind2Timing kKind2Timings[6] = {
    {2, 8, 10, 2, 8, 10}, {2, 6, 10, 2, 6, 10}, {2, 6, 8, 2, 6, 8},
    {2, 4, 6, 2, 4, 6},   {2, 4, 6, 2, 4, 6},   {2, 4, 6, 2, 2, 6},
};

namespace {

bool hazard_pending(const HazardRecord& r) { return r.result.row == kHazardPending; }

// Stamps the record and applies the row at a view position.
void hazard_score(HazardRecord* r, SongPlay* sp, u8 row, i32 lane, const f32* position3, f32 at) {
  // The row leaves its pending value even when the host has no scoring operation, so a record is
  // not judged again on the next frame.
  r->result.time = at;
  r->result.row = row;
  if (g_ship_host.apply_score != nullptr) g_ship_host.apply_score(sp, &r->result.stamp, row, lane, position3, at);
}

void hazard_lane_point(u32 player, u8 lane, f32* out) {
  const Vec4 p = stdmode_layout_point(player, 0.0f, static_cast<f32>(lane));
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
}

void hazard_burst(SongPlay* sp, i32 lane, f32 time) {
  if (g_ship_host.hit_fx_add != nullptr) g_ship_host.hit_fx_add(sp, static_cast<f32>(lane), 0.0f, time);
}

}  // namespace

const Kind2Timing& kind2_timing(u32 difficulty) { return kKind2Timings[difficulty < 6 ? difficulty : 5]; }

bool kind2_list_from_markers(const HazardMarker* markers, u32 count, HazardList* list) {
  *list = HazardList{nullptr, 0, 0};
  if (count == 0) return true;
  // Count and cursor are 16-bit, so more than 65535 markers are refused. The list was emptied
  // first, so a refusal leaves it with no records.
  if (count > 0xFFFFu) return false;
  auto* r = static_cast<HazardRecord*>(mem_up_try(&g_arena, sizeof(HazardRecord) * count, alignof(HazardRecord)));
  if (r == nullptr) return false;
  for (u32 i = 0; i < count; ++i) {
    r[i] = HazardRecord{markers[i].time, ScoredEvent{kHazardFree, ScoreStamp{}, kHazardPending}, markers[i].lane};
  }
  list->records = r;
  list->count = static_cast<u16>(count);
  return true;
}

void kind2_hazards_reset(HazardList* grabs, HazardList* sweeps) {
  for (HazardList* l : {grabs, sweeps}) {
    for (u32 i = 0; i < l->count; ++i) l->records[i].result = ScoredEvent{kHazardFree, ScoreStamp{}, kHazardPending};
    l->cursor = 0;
  }
}

void kind2_grabs_update(HazardList* grabs, f32 x, const Kind2ShipView& ship) {
  if (ship.backwards) return;
  for (u32 i = grabs->cursor; i < grabs->count; ++i) {
    HazardRecord& r = grabs->records[i];
    const f32 t = r.time;
    if (x < t) break;
    // For a grab at 10 the lane is tested while 10 <= x < 11, nothing happens from 11 up to 12,
    // and from 12 on a still pending record is credited with stamp 12, however late the frame
    // comes.
    if (x >= t + 2.0f) {
      if (hazard_pending(r)) {
        f32 at[3];
        hazard_lane_point(ship.player, r.lane, at);
        hazard_score(&r, ship.song_play, kHazardRowGrabCredit, r.lane, at, t + 2.0f);
      }
      grabs->cursor = static_cast<u16>(i + 1);
    } else if (x < t + 1.0f) {
      if (hazard_pending(r) && ship.lane == r.lane) {
        f32 at[3];
        hazard_lane_point(ship.player, r.lane, at);
        hazard_score(&r, ship.song_play, kHazardRowGrabHit, r.lane, at, x);
        hazard_burst(ship.song_play, r.lane, x);
      }
    }
  }
}

void kind2_sweeps_update(HazardList* sweeps, f32 x, f32 a0, const Kind2ShipView& ship, Kind2TouchFn touch,
                         const void* touch_context) {
  if (ship.backwards) return;
  for (u32 i = sweeps->cursor; i < sweeps->count; ++i) {
    HazardRecord& r = sweeps->records[i];
    const f32 t = r.time;
    if (t - a0 > x) break;
    if (t < x) {
      if (hazard_pending(r)) {
        f32 at[3];
        hazard_lane_point(ship.player, r.lane, at);
        hazard_score(&r, ship.song_play, kHazardRowSweepCredit, r.lane, at, t);
      }
      sweeps->cursor = static_cast<u16>(i + 1);
    } else if (hazard_pending(r) && touch != nullptr &&
               (touch(touch_context, 6, x) || touch(touch_context, 7, x))) {
      // The stamp is the sweep's own time, not x: a touch at 8.5 for a sweep at 10 is stamped 10,
      // so a rewind to any time before 10 covers it.
      hazard_score(&r, ship.song_play, kHazardRowSweepTouch, ship.lane, ship.position, t);
      hazard_burst(ship.song_play, ship.lane, x);
    }
  }
}

void kind2_hazards_retire(HazardList* list, f32 x, f32 w, SongPlay* song_play) {
  for (u32 k = list->count; k > 0; --k) {
    HazardRecord& r = list->records[k - 1];
    // A record already taken back may still hold a late stamp, so the pending test is needed
    // beside the time test.
    if (!hazard_pending(r) && r.result.time > x && g_ship_host.retire_object != nullptr) {
      g_ship_host.retire_object(song_play, &r.result);
    }
    // With w = 2 and x = 12, a grab at 9 ends the walk with the cursor just after it, while one at
    // 10 stays ahead of the cursor.
    if (r.time + w < x) {
      list->cursor = static_cast<u16>(k);
      return;
    }
  }
  list->cursor = 0;
}

HazardTally kind2_hazards_tally(const HazardList* list) {
  HazardTally t{list->count, 0, 0};
  for (u32 i = 0; i < list->count; ++i) {
    const u8 row = list->records[i].result.row;
    // Pending records enter neither tally, so count can exceed credited plus failed.
    if (row == kHazardRowGrabCredit || row == kHazardRowSweepCredit) ++t.credited;
    if (row == kHazardRowGrabHit || row == kHazardRowSweepTouch) ++t.failed;
  }
  return t;
}
