// What the finished grid gives the objects it carries: each link's depth
// value from its carrier and the grid's cues on the sound time line.
#include <algorithm>
#include <cmath>

#include "engine/core/arena.h"
#include "game/common/entity_routines.h"
#include "game/common/field_view.h"
#include "game/common/level_effects.h"
#include "game/ship/beat_objects.h"
#include "game/ship/lane_grid.h"
#include "game/ship/ship_host.h"
#include "game/ship/ship_services.h"
#include "game/ship/standard_mode.h"

// Reads a finished grid in three passes that share the LaneGridContext. One pass runs through the
// actors' links and writes each carrier's depth value into the linked beat, item or target, or
// hands it to the host; span links instead attach the span to the actor. Another sweeps the rows
// and merges flights with carry and join cells, so cues are queued in time order. The last picks
// actors for half-row placement. Links are found by an actor's index in ctx->actors, so the mode's
// actors passed to the half-row test must lie in that same array.
const LevelEffectEntry* lane_grid_actor_entry(const LevelEffectSet* set, const LaneActor* actor) {
  if (set == nullptr || actor == nullptr || actor->entry == kActorNoEntry) return nullptr;
  const u32 n = std::min<u32>(set->count, kLevelEffectEntries);
  return actor->entry < n ? &set->entries[actor->entry] : nullptr;
}

namespace {

// The span laid from `start` in `lane` (the pool is in chart order, the
// links in sweep order, which the mirror turns around within a step).
i32 leads_span_index(const LaneSpanPool& pool, i32 start, i32 lane) {
  // If two spans share lane and start, the lower pool index wins.
  for (i32 i = 0; i < pool.count; ++i) {
    if (pool.spans[i].lane == lane && static_cast<i32>(pool.spans[i].start) == start) return i;
  }
  return -1;
}

}  // namespace

// Returns how many links were served. A link whose destination is absent, or whose object is past
// the list's count, is skipped without being counted.
i32 lane_grid_leads(LaneGridContext* ctx, const GridLeadLists& lists) {
  if (ctx->links == nullptr || ctx->actors == nullptr) return 0;
  StandardLevelMode* m = lists.mode;
  const ShipHostOps& h = g_ship_host;
  i32 served = 0;
  for (i32 i = 0; i < ctx->actor_count && i < kGridActors; ++i) {
    const LaneActor* a = &ctx->actors[i];
    if (m != nullptr && a == m->spare_actor) continue;
    const LevelEffectEntry* e = lane_grid_actor_entry(lists.effects, a);
    // Without an effect entry both factors are zero. Fire and beat links use depth_factor; item
    // and target links use the entry's third offset.
    const f32 fire_factor = e != nullptr ? e->depth_factor : 0.0f;
    const f32 item_factor = e != nullptr ? e->offset[2] : 0.0f;
    const GridActorLinks& l = ctx->links[i];
    for (u8 k = 0; k < l.count; ++k) {
      const GridLink& link = l.links[k];
      const i32 object = link.object;
      bool done = false;
      switch (link.kind) {
        case kLinkFire:
          if (h.hits_set_display != nullptr && lists.sp != nullptr) {
            h.hits_set_display(lists.sp, static_cast<u32>(object),
                               lane_actor_depth_value(a, e, static_cast<f32>(link.step), fire_factor));
            done = true;
          }
          break;
        case kLinkBeat:
          if (lists.beats != nullptr && object < lists.beats->count) {
            BeatObject& b = lists.beats->objects[object];
            // The step comes from the beat object itself, not from link.step.
            b.lead = lane_actor_depth_value(a, e, static_cast<f32>(b.from), fire_factor);
            done = true;
          }
          break;
        case kLinkItem:
          if (m != nullptr && object < m->items.count) {
            TimedItem& it = m->items.items[object];
            // The value is relative, so the item's own time is added: a depth value of 10 and a
            // time of 96 give an end of 110.
            it.end = lane_actor_depth_value(a, e, static_cast<f32>(link.step), item_factor) + 4.0f + it.time;
            done = true;
          }
          break;
        case kLinkTarget:
          if (m != nullptr && object < m->targets.count) {
            m->targets.targets[object].start_point[0] = lane_actor_depth_value(a, e, 0.0f, item_factor);
            done = true;
          }
          break;
        case kLinkSpan:
          if (m != nullptr) {
            // Span links are resolved by step and lane; link.object is not used for them.
            const i32 s = leads_span_index(m->spans, link.step, link.lane);
            if (s >= 0) {
              stdmode_span_attach(&m->spans, static_cast<i16>(i), s, m);
              done = true;
            }
          }
          break;
        default: break;  // chart objects: placed at their carrier's row by the chart walk
      }
      served += done ? 1 : 0;
    }
  }
  return served;
}

namespace {

void cues_point(i32 depth, i32 lane, f32 out[3]) {
  const Vec4 p = play_field_view_position(0, static_cast<f32>(depth), static_cast<f32>(lane));
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
}

}  // namespace

// Returns the number of cues the host accepted; a missing hook or a refused push adds nothing.
i32 lane_grid_cues(LaneGridContext* ctx, SongPlay* sp) {
  const ShipHostOps& h = g_ship_host;
  if (ctx->rows == nullptr) return 0;
  i32 queued = 0;
  // The flights that were placed, by start (time - lead).
  i32 placed = 0;
  void** order = nullptr;
  // Taken before the pointer array is allocated, so the restore at the end releases it on every
  // path from here.
  u8* mark = mem_scratch_mark(ctx->arena);
  if (ctx->flights != nullptr && ctx->flight_count > 0) {
    // If this yields null, placed stays 0 and the cell cues are still queued.
    order = static_cast<void**>(
        mem_scratch_try(ctx->arena, sizeof(void*) * static_cast<size_t>(ctx->flight_count), alignof(void*)));
  }
  if (order != nullptr) {
    for (i32 i = 0; i < ctx->flight_count; ++i) {
      // Sorting pointers leaves ctx->flights in its own order.
      if (ctx->flights[i].time != kFlightUnplaced) order[placed++] = &ctx->flights[i];
    }
    stdmode_sort_pairs(order + placed, order);
  }
  // Kept across rows, so a flight is queued at most once.
  i32 next = 0;
  f32 at[3];
  for (i32 row = kGridTop; row < ctx->end; ++row) {
    for (; next < placed; ++next) {
      const auto* f = static_cast<const ShipFlight*>(order[next]);
      const f32 start = f->time - f->lead;
      // Stopping at the first later flight relies on the sort. A start of 31.5 goes out before row
      // 32's cells; a start of exactly 32 waits for row 33.
      if (!(start < static_cast<f32>(row))) break;
      cues_point(static_cast<i32>(f->lead), f->lane, at);
      if (h.push_cue_ending != nullptr && h.push_cue_ending(sp, kGridCueFlight, at, start)) ++queued;
    }
    for (i32 lane = 0; lane < kGridLanes; ++lane) {
      for (i32 j = 0; j < kGridSubSlots; ++j) {
        const GridCell* c = lane_grid_cell(ctx, row, lane, j);
        // A run's anchor is its last row, so a run of many cells gives its cues once, there.
        if (c->anchor != row || (c->type != kCellCarry && c->type != kCellJoin)) continue;
        cues_point(lane_grid_offset(ctx, row, j), lane, at);
        const f32 t = static_cast<f32>(row);
        if (c->type == kCellCarry) {
          if (h.push_cue_ending != nullptr && h.push_cue_ending(sp, kGridCueCarryEnd, at, t)) ++queued;
          if (h.push_cue != nullptr && h.push_cue(sp, kGridCueCarryStart, at, t, 255)) ++queued;
        } else if (h.push_cue != nullptr && h.push_cue(sp, kGridCueJoin, at, t, 255)) {
          ++queued;
        }
      }
    }
  }
  mem_scratch_restore(ctx->arena, mark);
  return queued;
}

// ---- Half-row actors -----------------------------------------------------------------------

namespace {

// Whether the actor carries timed item k.
bool half_carries_item(const LaneGridContext* ctx, const LaneActor* a, i32 k) {
  // The actor must lie inside ctx->actors; the candidate test checks that before calling.
  const GridActorLinks& l = ctx->links[a - ctx->actors];
  for (u8 i = 0; i < l.count; ++i) {
    if (l.links[i].kind == kLinkItem && l.links[i].object == k) return true;
  }
  return false;
}

}  // namespace

// Cheap tests on the actor come first, then the grid scan. b_out may be null and is written only
// on success, with the row where the hold ends.
bool lane_grid_half_row_candidate(LaneGridContext* ctx, const LaneActor* a, i32 lead, i32* b_out) {
  if (ctx->rows == nullptr || ctx->actors == nullptr || a < ctx->actors || a - ctx->actors >= kGridActors) return false;
  if (a->lays_spans != 0 || a->carries_objects != 0 || a->carries_targets != 0) return false;
  // 1. A lower sub-slot, and a script to start from.
  const i32 h = a->sub_slot;
  // Sub-slot 0 is ruled out because the later checks need a slot above, h - 1.
  if ((h != 1 && h != 2) || a->keyframes == nullptr || a->keyframe_count <= 0) return false;
  const i32 f = a->keyframes[0].step;
  // With f = 40 and a lead of 8, a show keyframe starts the scan at 32, any other kind at 44.
  const i32 g = a->keyframes[0].kind == kKeyShow ? f - lead : f + 4;
  // 2. No flight ending within six steps of the first keyframe.
  for (i32 k = 1; k < a->keyframe_count; ++k) {
    const i32 s = a->keyframes[k].step;
    // With f = 40, steps 40 to 45 reject the actor and 46 does not.
    if (a->keyframes[k].kind == 4 && s >= f && s < f + 6) return false;
  }
  // 3.
  if (lane_grid_sub_slots(ctx, g) <= 1) return false;
  // 4. The sub-slot above stays free down to a hold's end in the actor's
  // sub-slot; a lane move's end first, or the grid's end, rules it out.
  const i32 lane = a->lane;
  i32 b = -1;
  for (i32 row = std::max(g, kGridTop); row < ctx->end; ++row) {
    const GridCell* above = lane_grid_cell(ctx, row, lane, h - 1);
    // Tested before the actor's own cell, so the slot above must be free on the hold's last row
    // too.
    if (above->type != kCellEmpty) return false;
    const GridCell* own = lane_grid_cell(ctx, row, lane, h);
    if (own->anchor != row) continue;
    if (own->type == kCellMoveLeft || own->type == kCellMoveRight) return false;
    if (own->type == kCellHold) {
      b = row;
      break;
    }
  }
  if (b < 0) return false;
  // 5. No other carrier's timed item in the lane at the shifted depth.
  i32 upper = g;
  // With no such slot at g, the shift falls back to 0.
  if (!lane_grid_slot_row(ctx, g, h - 1, &upper)) upper = g;
  const i32 shift = upper - g;
  for (i32 k = 0; k < ctx->item_count; ++k) {
    const GridItemRow& it = ctx->items[k];
    if (it.lane != lane || half_carries_item(ctx, a, k)) continue;
    // Time 30 and shift 2 give 36; with g = 32 and b = 48 that is within 28 to 48, so an item
    // whose row is beyond 36 rejects the actor.
    const i32 x = it.time + shift + 4;
    if (x < it.row && x >= g - 4 && x <= b) return false;
  }
  if (b_out != nullptr) *b_out = b;
  return true;
}

i32 lane_grid_half_rows(LaneGridContext* ctx, StandardLevelMode* m, i32 lead) {
  // Leaving on an empty kList01 also keeps the divisor of the share from being zero.
  if (m == nullptr || m->list_counts[kList01] == 0 || ctx->rows == nullptr) return 0;
  LaneActor* candidates[kGridActors];
  i32 count = 0;
  i32 actors = 0;
  // The cap matches the size of candidates, so the array cannot overflow.
  for (i32 i = 0; i < m->actor_count && i < kGridActors; ++i) {
    LaneActor* a = &m->actors[i];
    if (a == m->spare_actor) continue;
    // Counts non-candidates too: the share is taken of all actors but the spare.
    ++actors;
    if (lane_grid_half_row_candidate(ctx, a, lead, nullptr)) candidates[count++] = a;
  }
  // Halves go to the even neighbour (the default rounding).
  const double share = static_cast<double>(m->list_counts[kList01]) /
                       static_cast<double>(m->list_counts[kList01] + m->list_counts[kListGeneral]);
  // Counts of 3 and 5 with 12 actors give 4.5, which rounds to 4.
  const i32 n = static_cast<i32>(std::nearbyint(share * static_cast<double>(actors)));
  if (count <= n) {
    for (i32 i = 0; i < count; ++i) candidates[i]->half_row = 1;
    return count;
  }
  i32 left = count;
  for (i32 k = 0; k < n; ++k) {
    // The state stays in ctx, so the picks depend on the draws made before.
    ctx->random = ctx->random * 1664525u + 1013904223u;
    const i32 pick = static_cast<i32>(ctx->random % static_cast<u32>(left));
    candidates[pick]->half_row = 1;
    // The last remaining candidate fills the gap, so no actor is picked twice: after picking slot
    // 1 of 5, slot 1 holds the former slot 4 and the next draw is from 4.
    candidates[pick] = candidates[--left];
  }
  return n;
}
