/*
 * Steps the rings through song time, turning presses into scored records and taking those back
 * when time reverses. Going forward, the update opens a ring, banks presses in its lane, spends
 * them on ticks and closes the ring, with a failure if it fell short; going back, it pops records
 * off. Each pool is a stack shared by the rings of one parity, and a ring's [first, records_end)
 * range in it is what counting, withdrawing and drawing read. A checkpoint saves states and counts
 * but not the records, so it relies on those below the saved counts still being in place.
 */
#include "game/play/play_rings.h"

#include <algorithm>
#include <cmath>

#include "engine/core/arena.h"
#include "game/common/field_view.h"
#include "game/play/play_show.h"
#include "game/play/score.h"
#include "game/play/song_play.h"
#include "game/ship/ship.h"
#include "platform/common/calllog.h"

const f32 kRingTickRate[6] = {0.4f, 0.4f, 0.45f, 0.5f, 0.55f, 0.6f};

namespace {

constexpr f32 kLeadSeconds = 0.3f;
constexpr u8 kFailRow = 10;

// The parity of the ring's index in the entry array: ring 5 uses pool 1. The pointer must
// therefore point into that array, not at a copy.
u32 pool_of(const EventRings* r, const RingEntry* ring) { return static_cast<u32>(ring - r->entries) & 1u; }

// A record for the ring at the end of its pool; null when it does not fit
// (the pool is full, or another ring of the pool has records above it).
TickRecord* append(EventRings* r, RingEntry* ring) {
  const u32 p = pool_of(r, ring);
  // A ring's records must stay in one run. If ring 0 ends at 4 and ring 2 has since added a record
  // at 4, the pool count is 5 and ring 0 can add no more.
  if (r->pool_counts[p] >= kRingRecords || ring->records_end != r->pool_counts[p]) {
    ++r->refused_records;
    return nullptr;
  }
  TickRecord* t = &r->pools[p][r->pool_counts[p]++];
  ring->records_end = r->pool_counts[p];
  return t;
}

void score_tick(EventRings* r, RingEntry* ring, f32 x, u8 row) {
  TickRecord* t = append(r, ring);
  if (t == nullptr) return;
  SongPlay* sp = r->back;
  t->lane = static_cast<u8>(ring->lane);
  const Vec4 ship = ship_get_view_position(&sp->ship);
  const f32 position3[3] = {ship.x, ship.y, ship.z};
  play_score_object_event(&t->scored, row, sp, x, ring->lane, position3);
  // Every record ticks, the failure at the ring's end too; the failure
  // also bursts at the lane.
  play_timeline_play_cue_now(&sp->timeline, position3, kRingTickCue, 1.0f, 255);
  if (row == kFailRow) {
    const f32 lane = (static_cast<f32>(ring->lane) + 1.0f) * g_play.lane_fraction;
    const PlayView& v = g_play_view;
    const f32 depth = (v.near_extent + 4.0f) / (v.near_extent + v.far_extent + 4.0f);
    play_hit_fx_add(&sp->hit_fx, lane, depth, x, 0);
  }
}

void withdraw(EventRings* r, RingEntry* ring, f32 x) {
  const u32 p = pool_of(r, ring);
  // Read before the loop, which lowers records_end; afterwards the comparison would fail even for
  // the ring on top.
  const bool top = ring->records_end == r->pool_counts[p];
  SongPlay* sp = r->back;
  // Nothing is taken back while scoring is frozen (the retire knows).
  while (ring->records_end > ring->first && r->pools[p][ring->records_end - 1].scored.time > x) {
    play_retire_event_object(sp, &r->pools[p][--ring->records_end].scored);
  }
  // Only the ring on top may lower the pool's count. Doing it for a buried ring would cut off the
  // records of the rings above it.
  if (top) r->pool_counts[p] = ring->records_end;
}

}  // namespace

void play_rings_init(EventRings* r, u32 capacity) {
  // The link to the song play is the one field that survives an init; ticks and withdrawals go
  // through it.
  SongPlay* back = r->back;
  r->pool_counts[0] = r->pool_counts[1] = 0;
  r->saved_pool_counts[0] = r->saved_pool_counts[1] = 0;
  r->entries = nullptr;
  r->count = 0;
  r->capacity = 0;
  r->draw_cursor = -1;
  r->draw_values[0] = r->draw_values[1] = 0.0f;
  r->back = back;
  r->ring_nearby = 0;
  r->refused_records = 0;
  r->refused_rings = 0;
  r->drawn = 0;
  r->last_grey = 0;
  // With no room asked for, the capacity stays 0 and each later add is refused and counted.
  // Otherwise the entries come from the arena and are not freed here.
  if (capacity == 0) return;
  r->entries = static_cast<RingEntry*>(mem_up_take(&g_arena, sizeof(RingEntry) * capacity, 4));
  r->capacity = capacity;
}

// The caller has to add rings in chart order: the seek stops at the first ring that ends too late,
// and the lane lookup searches the starts by halving. The position in the array also settles the
// ring's pool.
bool play_rings_add(EventRings* r, f32 start, f32 end, i32 lane, u32 flight) {
  if (r->count >= r->capacity) {
    ++r->refused_rings;
    return false;
  }
  r->entries[r->count++] = RingEntry{kRingIdle, start, end, lane, flight, 0, 0, 0, 0, kRingIdle, 0};
  return true;
}

void play_rings_reset(EventRings* r) {
  r->pool_counts[0] = r->pool_counts[1] = 0;
  r->draw_cursor = -1;
  r->ring_nearby = 0;
  for (u32 i = 0; i < r->count; ++i) {
    RingEntry& ring = r->entries[i];
    ring.state = kRingIdle;
    ring.first = ring.records_end = 0;
    ring.presses = ring.credits = 0;
  }
}

u32 play_ring_expected(const RingEntry* ring) {
  const u32 d = g_play.difficulty < 6 ? g_play.difficulty : 5;
  // A ring of 8 steps expects 4 ticks at difficulty 3 (rate 0.5) and 3 at difficulty 0 (3.2
  // rounded down). A ring of 2 steps at 0.4 expects none, so it cannot fail.
  return static_cast<u32>(std::floor((ring->end - ring->start) * kRingTickRate[d]));
}

u32 play_ring_records(const RingEntry* ring) { return ring->records_end - ring->first; }

bool play_rings_update(EventRings* r, f32 x, f32 lane_position, i32 target_lane, bool b, bool fire) {
  plat::calllog_record("play_rings_update");  // the frame's order
  // 1.
  u8 nearby = 0;
  const f32 w = play_hit_window();
  const f32 l = kLeadSeconds * g_play.steps_per_second;
  const i32 lane = play_judged_lane(lane_position, target_lane);
  if (b) {
    // 2. Latest rings first, so that each pool gives its records back from its end.
    for (u32 i = r->count; i-- > 0;) {
      RingEntry& ring = r->entries[i];
      // Going back, an idle ring has nothing to undo, and a ring whose end window still lies
      // before x has not been reached yet.
      if (ring.state == kRingIdle || ring.end + w < x) continue;
      if (ring.state == kRingDone) ring.state = kRingActive;
      withdraw(r, &ring, x);
      // Presses carry no times of their own, so the count is set again from the records that are
      // left.
      ring.presses = static_cast<i32>(play_ring_records(&ring));
      if (x < ring.start - w) ring.state = kRingIdle;
    }
  } else {
    // 3.
    for (u32 i = 0; i < r->count; ++i) {
      RingEntry& ring = r->entries[i];
      if (ring.state == kRingDone) {
        if (x <= ring.end + l + w && lane == ring.lane) nearby = 1;
        continue;
      }
      if (x < ring.start - w) {
        if (ring.start - x <= l + w && lane == ring.lane) nearby = 1;
        continue;
      }
      if (ring.state == kRingIdle) {
        ring.state = kRingActive;
        const u32 p = static_cast<u32>(i) & 1u;
        // The ring opens with an empty range at the present top of its pool. Its records can only
        // follow on from there.
        ring.first = ring.records_end = r->pool_counts[p];
        ring.presses = 0;
        ring.credits = 0;
      }
      if (x <= ring.end + w) {
        // The first ring that matches takes the press. Clearing it keeps an overlapping ring, and
        // the caller through the return value, from using it twice.
        if (fire && lane == ring.lane) {
          // At most two presses are banked for later ticks; further ones still count as presses.
          if (ring.credits < 2) ++ring.credits;
          ++ring.presses;
          fire = false;
        }
        const u32 records = play_ring_records(&ring);
        // A press made in the window before the start waits for the start. The tick after n
        // records waits until n steps into the ring: with 2 records and a start at 16, the next
        // comes no earlier than 18. A ring of 8 steps stops at 8 records.
        if (ring.credits > 0 && x >= ring.start && static_cast<f32>(records) < std::round(ring.end - ring.start) &&
            static_cast<f32>(records) <= x - ring.start) {
          const u32 e = play_ring_expected(&ring);
          const u32 d = records + 1;
          // With 4 ticks expected, ticks 1 to 3 score row 7, the fourth row 8 and those beyond it
          // row 9.
          score_tick(r, &ring, x, d > e ? 9 : d == e ? 8 : 7);
          --ring.credits;
        }
      } else {
        if (play_ring_records(&ring) < play_ring_expected(&ring)) score_tick(r, &ring, x, kFailRow);
        ring.state = kRingDone;
        nearby = 1;
      }
    }
  }
  // 4.
  r->ring_nearby = nearby;
  return fire;
}

void play_rings_seek(EventRings* r, f32 x) {
  // Stops at the first ring that ends after x. Skipped rings get their record written directly
  // instead of scored, so no cue or burst plays.
  for (u32 i = 0; i < r->count && r->entries[i].end <= x; ++i) {
    RingEntry& ring = r->entries[i];
    const u32 p = static_cast<u32>(i) & 1u;
    if (ring.state == kRingIdle) ring.first = ring.records_end = r->pool_counts[p];
    ring.state = kRingDone;
    TickRecord* t = append(r, &ring);
    if (t != nullptr) *t = TickRecord{ScoredEvent{ring.end, ScoreStamp{0, 1, 0}, 8}, static_cast<u8>(ring.lane)};
  }
}

void play_rings_checkpoint_save(EventRings* r) {
  r->saved_pool_counts[0] = r->pool_counts[0];
  r->saved_pool_counts[1] = r->pool_counts[1];
  for (u32 i = 0; i < r->count; ++i) {
    r->entries[i].saved_state = r->entries[i].state;
    r->entries[i].saved_records_end = r->entries[i].records_end;
  }
}

void play_rings_checkpoint_restore(EventRings* r) {
  r->pool_counts[0] = r->saved_pool_counts[0];
  r->pool_counts[1] = r->saved_pool_counts[1];
  for (u32 i = 0; i < r->count; ++i) {
    RingEntry& ring = r->entries[i];
    ring.state = ring.saved_state;
    ring.records_end = ring.saved_records_end;
    // A ring opened after the save has its first record above the restored end. Without this, a
    // first of 6 and an end of 0 would wrap the unsigned record count to a huge number.
    if (ring.first > ring.records_end) ring.first = ring.records_end;
  }
}

f32 play_rings_last_tick_time(const EventRings* r, f32 t) {
  f32 last = -kFar;
  for (u32 p = 0; p < 2; ++p) {
    for (u32 i = 0; i < r->pool_counts[p]; ++i) {
      const ScoredEvent& k = r->pools[p][i].scored;
      if (k.row >= 7 && k.row <= 9 && k.time <= t && k.time > last) last = k.time;
    }
  }
  return last;
}

void play_rings_draw(EventRings* r, const PlayView* view) {
  plat::calllog_record("play_rings_draw");  // the draw's order
  r->drawn = 0;
  const f32 v = play_visual_song_position();
  for (u32 i = 0; i < r->count; ++i) {
    const RingEntry& ring = r->entries[i];
    // Drawn while any of its stretch lies in the field.
    if (ring.start - v > view->far_extent || ring.end - v < -(view->near_extent + 4.0f)) continue;
    const u32 e = play_ring_expected(&ring);
    // A ring that expects no ticks counts as full. With 1 tick of 4 the share is 0.25 and the grey
    // is 191; a full ring gives 0.
    f32 f = e > 0 ? static_cast<f32>(play_ring_records(&ring)) / static_cast<f32>(e) : 1.0f;
    f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
    const u32 g = static_cast<u32>((1.0f - f) * 255.0f);
    r->last_grey = g << 24 | g << 16 | g << 8 | g;
    // The shape: a beam along the ring's lane over the part of its stretch
    // the field shows.
    const f32 near = -(view->near_extent + 4.0f);
    const f32 a = std::max(ring.start - v, near);
    const f32 b = std::min(ring.end - v, view->far_extent);
    const u32 player = r->back != nullptr && r->back->player < 2 ? r->back->player : 0u;
    const f32 lane = static_cast<f32>(ring.lane);
    play_show_ring(play_field_view_position(player, a, lane), play_field_view_position(player, b, lane), r->last_grey);
    ++r->drawn;
  }
}

i32 play_rings_lane_at(const EventRings* r, i32 step) {
  // The last ring starting at or before the step covers it until its end.
  const f32 s = static_cast<f32>(step);
  u32 lo = 0;
  u32 hi = r->count;
  while (lo < hi) {
    const u32 mid = (lo + hi) / 2;
    if (r->entries[mid].start <= s) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // The search ends on the first ring starting after the step, so the one before it is the
  // candidate, and none exists when lo is 0. The end is exclusive: a ring from 8 to 16 covers step
  // 15 but not 16.
  if (lo == 0) return -1;
  const RingEntry& ring = r->entries[lo - 1];
  return s < ring.end ? ring.lane : -1;
}

RingCounts play_rings_counts(const EventRings* r) {
  RingCounts c{};
  for (u32 p = 0; p < 2; ++p) {
    for (u32 i = 0; i < r->pool_counts[p]; ++i) {
      const u8 row = r->pools[p][i].scored.row;
      if (row >= 7 && row <= 9) ++c.ticks;
      if (row == kFailRow) ++c.fails;
    }
  }
  return c;
}
