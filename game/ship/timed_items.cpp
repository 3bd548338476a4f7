/*
 * Steps a pool of timed items through armed, struck, past-end and off, and records how they
 * scored. The frame update moves the states and makes the strikes, while passes come from separate
 * calls, so an item's state and its scored row change independently and both must be read. Scores
 * go out through g_ship_host, whose entries may be null, and are also kept in the item's
 * ScoredEvent so that a rewind can retire them. Finding an item by time needs the pool in
 * ascending time.
 */
#include "game/ship/timed_items.h"

#include <cmath>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/render/items.h"
#include "game/common/entity_routines.h"
#include "game/common/field_view.h"
#include "game/ship/ship.h"
#include "game/ship/rewards.h"
#include "game/ship/ship_host.h"
#include "platform/common/calllog.h"

ItemCounts g_item_counts{};

namespace {

constexpr f32 kItemsFar = 1e30f;
constexpr f32 kItemsViewBack = 0.25f;   // the head is drawn a quarter step behind the visual position
constexpr f32 kItemsLinger = 0.5f;      // seconds a past item stays after its end
constexpr f32 kItemsStruckFade = 0.35f; // seconds a struck item stays
constexpr f32 kItemsGroupSlack = 0.0001f;
constexpr u32 kItemsMarkForced = 2;     // the modifier nibble that marks every item
constexpr u32 kItemsStepLcgMul = 1664525u;
constexpr u32 kItemsStepLcgAdd = 1013904223u;
constexpr u32 kItemsPlayFlagNoMarks = 1u << 2;

u32 items_player(SongPlay* sp) {
  return g_ship_host.player_index != nullptr && sp != nullptr ? g_ship_host.player_index(sp) : 0;
}

f32 items_visual_position() {
  if (g_ship_host.visual_position != nullptr) return g_ship_host.visual_position();
  return g_ship_host.song_position != nullptr ? g_ship_host.song_position() : 0.0f;
}

ShipFieldGeometry items_geometry() {
  return g_ship_host.field_geometry != nullptr ? g_ship_host.field_geometry() : ShipFieldGeometry{1.0f, 0.0f, -1.0f};
}

// The look-ahead of an item in steps: how far ahead of the visual position
// its head is first drawn.
f32 items_look_steps() {
  const ShipFieldGeometry g = items_geometry();
  const f32 scale = g.depth_scale != 0.0f ? g.depth_scale : 1.0f;
  return g_item_visuals.look_ahead / scale + g.view_depth;
}

void items_score_pass(TimedItemPool* pool, TimedItem& it) {
  // The pass is dated 12 steps after the item's time, not at the caller's position, so an item at
  // 100 scores at 112 however late the frame that notices it. The state is left to the caller.
  const f32 at = it.time + kItemPassLead;
  it.scored.time = at;
  it.scored.row = kItemRowPassed;
  ++g_item_counts.passed;
  if (g_ship_host.apply_score == nullptr) return;
  const Vec4 p = stdmode_layout_point(items_player(pool->song_play), 10.0f, static_cast<f32>(it.lane));
  const f32 pos[3] = {p.x, p.y, p.z};
  g_ship_host.apply_score(pool->song_play, &it.scored.stamp, kItemRowPassed, it.lane, pos, at);
}

void items_retire(TimedItemPool* pool, TimedItem& it) {
  if (g_ship_host.retire_object != nullptr) {
    g_ship_host.retire_object(pool->song_play, &it.scored);
  } else {
    it.scored = ScoredEvent{-kItemsFar, ScoreStamp{0, 0, 0}, kItemRowNone};
  }
}

// The tests run in order on each item, so one long jump can take it from off to past-end or struck
// and on to armed in a single call. With k = 8, a passed item ending at 40 comes back once f is 44
// or less and is armed once t is 40 or less.
void items_rewind(TimedItemPool* pool, f32 t, f32 k, f32 f) {
  for (i32 i = 0; i < pool->count; ++i) {
    TimedItem& it = pool->items[i];
    if (it.state == kItemOff) {
      if (it.scored.row == kItemRowPassed) {
        if (f <= it.end + kItemsLinger * k) it.state = kItemPastEnd;
      } else if (t <= it.scored.time + kItemsStruckFade * k) {
        it.state = kItemStruck;
      }
    }
    // A strike at exactly t is undone, but a pass at exactly t stands, which matches
    // stdmode_items_advance_to passing an item when its time + 12 equals t.
    if (it.state == kItemStruck && it.scored.time >= t) {
      it.state = kItemArmed;
      items_retire(pool, it);
    } else if (it.scored.row == kItemRowPassed && it.scored.time > t) {
      items_retire(pool, it);
    }
    if (it.state == kItemPastEnd && it.end >= t) it.state = kItemArmed;
  }
}

void items_strike(TimedItemPool* pool, TimedItem& it, f32 t) {
  const u32 player = items_player(pool->song_play);
  const Vec4 p = stdmode_field_fraction_point(player, stdmode_depth_fraction(it.time - t), static_cast<f32>(it.lane));
  const f32 pos[3] = {p.x, p.y, p.z};
  if (g_ship_host.cue_now != nullptr) g_ship_host.cue_now(pool->song_play, kItemStrikeCue, pos);
  it.state = kItemStruck;
  it.scored.time = t;
  it.scored.row = kItemRowStruck;
  ++g_item_counts.struck;
  if (g_ship_host.apply_score != nullptr)
    g_ship_host.apply_score(pool->song_play, &it.scored.stamp, kItemRowStruck, it.lane, pos, t);
  // The penalty needs the mark set as the item came into view. marked_done then stops the update
  // from setting it again, so an item struck, rewound and struck again draws one penalty.
  if (it.marked_pending != 0) {
    stdmode_penalty_pick(pool->song_play);
    ++g_item_counts.penalties;
    it.marked_pending = 0;
    it.marked_done = 1;
  }
}

}  // namespace

void stdmode_penalty_pick(SongPlay* sp) {
  plat::calllog_record("stdmode_penalty_pick");
  if (RewardState* r = stdmode_rewards_of(sp)) stdmode_penalty_pick(r);
}

// ---- Field points ---------------------------------------------------------------------------

Vec4 stdmode_field_fraction_point(u32 player, f32 depth_fraction, f32 lane) {
  const PlayFieldView& v = g_play_field_view;
  const Vec4& o = v.offset[player < kPlayViewPlayers ? player : 0];
  const f32 q = (lane + 1.0f) / static_cast<f32>(v.lanes + 1);
  return Vec4{(2.0f * depth_fraction - 1.0f) * v.scale.x + o.x, (2.0f * q - 1.0f) * v.scale.y + o.y, 0.0f, 1.0f};
}

Vec4 stdmode_layout_point(u32 player, f32 depth, f32 lane) { return play_field_view_position(player, depth, lane); }

// ---- Items ----------------------------------------------------------------------------------

bool stdmode_item_init(TimedItemPool* pool, i32 index, f32 time, i32 lane, f32 end, bool marked) {
  if (pool == nullptr || index < 0 || index >= pool->count || pool->items == nullptr) {
    ++g_item_counts.refused_fills;
    return false;
  }
  TimedItem& it = pool->items[index];
  const u32 modifiers = g_ship_host.modifier_word != nullptr ? g_ship_host.modifier_word() : 0;
  it.time = time;
  it.end = end;
  it.lane = lane;
  it.state = kItemArmed;
  it.marked = (marked || (modifiers >> 8 & 0xFu) == kItemsMarkForced) ? 1 : 0;
  it.marked_pending = 0;
  it.marked_done = 0;
  // Both words come from the shared frame generator, so the number and order of successful fills
  // shift what later draws get; a refused fill takes none.
  it.seed = rand_next_u32(&g_frame.random);
  it.motion_seed = rand_next_u32(&g_frame.random);
  it.scored = ScoredEvent{-kItemsFar, ScoreStamp{0, 0, 0}, kItemRowNone};
  return true;
}

void stdmode_items_reset(TimedItemPool* pool) {
  plat::calllog_record("stdmode_items_reset");
  // With last_view this low, the next update treats items whose entry point is already behind the
  // view as just arrived, so their marks can still become pending.
  pool->last_view = -kItemsFar;
  for (i32 i = 0; i < pool->count; ++i) {
    TimedItem& it = pool->items[i];
    it.state = kItemArmed;
    it.scored.time = -kItemsFar;
    it.scored.row = kItemRowNone;
    it.scored.stamp = kFreeStamp;
  }
}

void stdmode_items_advance_to(TimedItemPool* pool, f32 t) {
  for (i32 i = 0; i < pool->count; ++i) {
    TimedItem& it = pool->items[i];
    // The row keeps the item from passing twice, since its state stays armed here. A strike needs
    // t within 3.25 steps of the time, so at one t an item can't be open to both.
    if (it.state == kItemArmed && it.scored.row == kItemRowNone && it.time + kItemPassLead <= t)
      items_score_pass(pool, it);
  }
}

void stdmode_items_update(TimedItemPool* pool, f32 t, f32 k, u8 backwards) {
  const f32 view = items_visual_position() - kItemsViewBack;
  const f32 last_view = pool->last_view;
  pool->last_view = view;
  if (pool->count <= 0) return;
  if (backwards != 0) items_rewind(pool, t, k, view);
  PlayerShip* ship = g_ship_host.ship != nullptr ? g_ship_host.ship(pool->song_play) : nullptr;
  const i32 ship_lane = ship != nullptr ? ship_round_lane(ship) : -1;
  const f32 previous = g_ship_host.previous_position != nullptr ? g_ship_host.previous_position() : t;
  const u8 play_flags = g_ship_host.play_flags != nullptr ? g_ship_host.play_flags() : 0;
  const f32 look = items_look_steps();
  for (i32 i = 0; i < pool->count; ++i) {
    TimedItem& it = pool->items[i];
    if (it.state == kItemOff) continue;
    if (backwards == 0) {
      // The end test comes first, so an item whose end has been reached can no longer be struck. A
      // forward update makes one state change per item, so going off waits for a later call.
      if (it.state == kItemArmed && it.end <= t) {
        it.state = kItemPastEnd;
      } else if (it.state == kItemPastEnd) {
        if (it.end + kItemsLinger * k <= view) it.state = kItemOff;
      } else if (it.state == kItemStruck) {
        if (it.scored.time + kItemsStruckFade * k <= t) it.state = kItemOff;
      } else if (it.state == kItemArmed) {
        // The head comes into view at w. With look = 30 and time = 100, w is 70, and a view going
        // from 69.9 to 70.1 sets the pending mark on that frame alone. If the no-marks flag is up
        // then, the mark waits for a rewind to bring the crossing again.
        const f32 w = it.time - look;
        if (it.marked_done == 0 && view >= w && last_view < w && it.marked != 0 &&
            (play_flags & kItemsPlayFlagNoMarks) == 0)
          it.marked_pending = 1;
        // The head must have passed before the previous position, not just this frame. For an item
        // at 100, t = 103.25 is the last position that strikes.
        if (ship_lane == it.lane && it.time < previous && it.time - t >= -kItemStrikeReach) items_strike(pool, it, t);
      }
    }
    it.motion_seed = it.motion_seed * kItemsStepLcgMul + kItemsStepLcgAdd;
  }
}

TimedItem* stdmode_items_find(TimedItemPool* pool, f32 t) {
  const i32 n = pool->count;
  if (n <= 0 || pool->items == nullptr) return nullptr;
  const TimedItem* items = pool->items;
  // Halving steps bring i near the answer, and the two scans after them make it exact from
  // wherever they start. With n = 16 the steps are 4 and 2 from index 8. The backward scan makes
  // equal times give the first of them.
  i32 i = n / 2;
  if (n > 7) {
    for (i32 step = n / 4; step > 1; step /= 2) {
      i += t > items[i].time ? step : -step;
      if (i < 0) i = 0;
      if (i > n - 1) i = n - 1;
    }
  }
  while (i < n && items[i].time < t) ++i;
  while (i > 0 && items[i - 1].time >= t) --i;
  return i < n ? &pool->items[i] : nullptr;
}

i32 stdmode_items_lane_at(TimedItemPool* pool, f32 t) {
  if (pool->count <= 0) return -1;
  const TimedItem* item = stdmode_items_find(pool, t);
  if (item == nullptr || std::fabs(item->time - t) > 1.0f / 65536.0f) return -1;
  return item->lane;
}

void stdmode_items_flush(TimedItemPool* pool) {
  plat::calllog_record("stdmode_items_flush");
  for (i32 i = 0; i < pool->count; ++i) {
    TimedItem& it = pool->items[i];
    if (it.state != kItemArmed || it.scored.row != kItemRowNone) continue;
    items_score_pass(pool, it);
    it.state = kItemOff;
  }
}

void stdmode_items_drop_older(TimedItemPool* pool, f32 t) {
  plat::calllog_record("stdmode_items_drop_older");
  for (i32 i = 0; i < pool->count; ++i) {
    TimedItem& it = pool->items[i];
    if (it.time > t - kItemPassLead) continue;
    it.state = kItemOff;
    it.scored = ScoredEvent{it.time + kItemPassLead, ScoreStamp{0, 1, 0}, kItemRowPassed};
  }
}

void stdmode_items_park_pending(TimedItemPool* pool) {
  plat::calllog_record("stdmode_items_park_pending");
  for (i32 i = 0; i < pool->count; ++i) {
    TimedItem& it = pool->items[i];
    if (it.state == kItemOff || it.scored.row != kItemRowNone) continue;
    // A row other than none is what makes the advance and flush calls skip the item.
    it.scored = ScoredEvent{kItemsFar, ScoreStamp{0, 0, 0}, kItemRowPassed};
    it.state = kItemOff;
  }
}

void stdmode_items_queue_cues(TimedItemPool* pool) {
  const i32 n = pool->count;
  if (n <= 0 || pool->items == nullptr) return;
  u8* mark = mem_scratch_mark(&g_arena);
  auto** order = static_cast<void**>(mem_scratch_try(&g_arena, sizeof(void*) * static_cast<u32>(n), alignof(void*)));
  if (order == nullptr) return;
  for (i32 i = 0; i < n; ++i) order[i] = &pool->items[i];
  // The sort reads end through the record's second word, so end must stay the second field. The
  // grouping below needs ascending ends to find a group as one run.
  stdmode_sort_ptrs_by_time(order + n, order);
  const u32 level = g_ship_host.level_number != nullptr ? g_ship_host.level_number() : 0;
  const u32 player = items_player(pool->song_play);
  // Rounds an end to an even step: 6.2 gives 6 and 7.4 gives 8. Ends exactly between go, in the
  // default rounding mode, to a multiple of 4, so 5 gives 4 and 7 gives 8.
  auto key = [](const TimedItem* it) { return 2.0f * std::nearbyint(it->end * 0.5f); };
  i32 first = 0;
  while (first < n) {
    const auto* head = static_cast<const TimedItem*>(order[first]);
    const f32 at = key(head);
    i32 next = first + 1;
    while (next < n && key(static_cast<const TimedItem*>(order[next])) - at <= kItemsGroupSlack) ++next;
    const i32 size = next - first;
    const PlayFieldView& v = g_play_field_view;
    const f32 fraction = (v.behind + (head->end - head->time)) / (v.behind + v.ahead + 4.0f);
    const Vec4 p = stdmode_field_fraction_point(player, fraction, static_cast<f32>(head->lane));
    const f32 pos[3] = {p.x, p.y, p.z};
    // Groups of 1, 2, 3 and 4 or more send 0, 1, 2 and 3; the clamp comes before the narrowing
    // cast, so large groups can't wrap.
    if (g_ship_host.push_cue != nullptr)
      g_ship_host.push_cue(pool->song_play, kItemCueBase + level, pos, at, static_cast<u8>(size - 1 < 3 ? size - 1 : 3));
    first = next;
  }
  mem_scratch_restore(&g_arena, mark);
}
