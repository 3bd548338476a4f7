// The placement rules: every event of the chart asks them for a carrier.
// They look at the cells around the event's row, join the event to an
// actor already there, bend an actor's flight (a hold ended earlier or
// later, a move into the neighbour lane) or make a new carrier with its
// entry and hold, and write each decision as runs of typed cells.
#include <algorithm>
#include <utility>

#include "game/content/chart.h"
#include "game/content/chart_queries.h"
#include "game/content/chart_word.h"
#include "game/ship/lane_grid.h"
#include "game/ship/ship_services.h"

const char* const kGridRuleNames[kGridRules] = {
    "anchored",   "resplit",     "join-run",     "committed",   "hold-cut",    "hold-join",   "walk-join",
    "new-carrier", "row-reuse",  "row-move",     "row-divert",  "row-near",    "row-entry",   "row-take",
    "span-reuse", "span-move",   "span-divert",  "span-near",   "span-entry",  "segment-cut", "force-hold",
    "split",      "convert-entry", "advance-move", "cancel-move", "row-late",  "ride-along",
    "ring-resplit", "ring-mark", "ring-walk",   "ring-run-after", "ring-new", "ring-fallback",
};

i32 lane_grid_sub_slots(const LaneGridContext* ctx, i32 step) {
  const SegmentTable* t = ctx->segments;
  if (t == nullptr || t->count == 0 || t->segments == nullptr) return 1;
  const u32 n = t->segments[chart_segment_find(t, static_cast<f32>(step))].sub_slots;
  return static_cast<i32>(std::min<u32>(n, kGridSubSlots));
}

i32 lane_grid_offset(const LaneGridContext* ctx, i32 step, i32 j) {
  const SegmentTable* t = ctx->segments;
  if (t == nullptr || t->count == 0 || t->segments == nullptr) return 0;
  const ChartSegment& s = t->segments[chart_segment_find(t, static_cast<f32>(step))];
  return j >= 0 && static_cast<u32>(j) < s.sub_slots && s.offsets != nullptr ? s.offsets[j] : 0;
}

bool lane_grid_slot_row(const LaneGridContext* ctx, i32 s, i32 j, i32* row) {
  if (j < 0 || j >= lane_grid_sub_slots(ctx, s)) return false;
  *row = s + lane_grid_offset(ctx, s, j);
  return true;
}

namespace {

enum PlaceWalk : i32 { kWalkOn = 0, kWalkPlaced = 1, kWalkRefused = 2 };

struct PlaceEvent {
  i32 r;  // event row
  i32 n;  // end row
  bool beat;
};

GridCell* place_cell(GridPen pen, i32 row) { return lane_grid_cell(pen.ctx, row, pen.lane, pen.sub_slot); }

bool place_carrying(u8 type) { return type >= kCellCarry && type <= kCellJoinBeat; }

void place_count(LaneGridContext*, GridRule rule) { ++g_grid_counts.rules[rule]; }

void place_spare(LaneGridContext* ctx, LaneActor* a) {
  if (ctx->spare != nullptr && a != nullptr) ctx->spare(ctx->owner, a);
}

// The actor has held (in place, type 12) every row from first to last in
// this lane and sub-slot: a hold that old may be cut there. A row of its
// carried run is not a hold; cutting at it would drop its event.
bool place_holds_rows(GridPen pen, i32 first, i32 last) {
  for (i32 row = first; row <= last; ++row) {
    const GridCell* c = place_cell(pen, row);
    if (c == nullptr || c->actor != pen.actor || c->type != kCellHold) return false;
  }
  return true;
}

// A committed hold to the end n after an event at r whose cell is already
// marked: the rows after r that are empty or the actor's, up to n.
void place_commit_to(GridPen pen, i32 r, i32 n) {
  for (i32 row = r + 1; row <= n && row < pen.ctx->end; ++row) {
    GridCell* c = place_cell(pen, row);
    if (c == nullptr || (c->type != kCellEmpty && c->actor != pen.actor)) break;
    *c = GridCell{pen.actor, static_cast<i16>(n), kCellCommitted, 0};
  }
}

void place_end_before(GridPen walk, i32 a);

bool place_cancel_move(GridPen pen, i32 m, const PlaceEvent& ev);

bool place_join_hold(GridPen pen, i32 h, const PlaceEvent& ev) {
  if (!ev.beat) return lane_grid_divert_hold_at(pen, ev.r, kCellJoin, h);
  if (!lane_grid_divert_hold_at(pen, ev.n, kCellCommitted, h)) return false;
  lane_grid_mark_run(pen, ev.r, kCellJoinBeat);
  return true;
}

// The actor at the pen joins the event at r.
void lane_grid_join(GridPen pen, const PlaceEvent& ev) {
  if (!ev.beat) {
    lane_grid_mark_run(pen, ev.r, kCellJoin);
    return;
  }
  // A lane move right after r is called off; when it cannot be, the beat
  // object joins and the move stands.
  const GridCell* after = place_cell(pen, ev.r + 1);
  if (after != nullptr && after->actor == pen.actor && (after->type == kCellMoveLeft || after->type == kCellMoveRight)) {
    if (!place_cancel_move(pen, after->anchor, ev)) lane_grid_mark_run(pen, ev.r, kCellJoinBeat);
    return;
  }
  lane_grid_mark_run(pen, ev.r, kCellJoinBeat);
  // The runs after r become a committed hold up to the beat's end.
  i32 row = ev.r + 1;
  for (;;) {
    const GridCell* q = place_cell(pen, row);
    if (q == nullptr || q->actor != pen.actor || q->type == kCellEmpty) {
      place_commit_to(pen, row - 1, ev.n);
      return;
    }
    const i32 end = q->anchor;
    if (end >= ev.n) {
      if (q->type == kCellHold && end == ev.n) {
        lane_grid_divert_hold_at(pen, ev.n, kCellCommitted, end);
      } else {
        lane_grid_mark_run(pen, ev.n, kCellCommitted);
      }
      return;
    }
    if (q->type != kCellFlightEnd) {
      lane_grid_divert_hold_at(pen, ev.n, kCellCommitted, end);
      return;
    }
    for (i32 k = row; k <= end; ++k) *place_cell(pen, k) = GridCell{pen.actor, static_cast<i16>(ev.n), kCellCommitted, 0};
    row = end + 1;
  }
}

u8 place_join_type(const PlaceEvent& ev) { return ev.beat ? kCellJoinBeat : kCellJoin; }

LaneActor* place_alloc(GridPen pen, u8 state) {
  LaneGridContext* ctx = pen.ctx;
  if (ctx->alloc == nullptr) return nullptr;
  LaneActor* a = ctx->alloc(ctx->owner, static_cast<u8>(pen.lane), static_cast<u8>(pen.sub_slot), state);
  if (a == nullptr) return nullptr;
  if (ctx->actors == nullptr) ctx->actors = a;
  if (a < ctx->actors || a - ctx->actors >= kGridActors) return nullptr;
  if (a - ctx->actors >= ctx->actor_count) ctx->actor_count = static_cast<i32>(a - ctx->actors) + 1;
  return a;
}

// The giving actor's links with rows in [lo, hi) go to the receiver.
void place_move_links(LaneGridContext* ctx, const LaneActor* giving, LaneActor* receiving, i32 lo, i32 hi) {
  if (ctx->links == nullptr || ctx->actors == nullptr || giving < ctx->actors || giving - ctx->actors >= kGridActors) return;
  GridActorLinks& give = ctx->links[giving - ctx->actors];
  u8 kept = 0;
  for (u8 i = 0; i < give.count; ++i) {
    const GridLink l = give.links[i];
    const bool moves = l.step >= lo && l.step < hi;
    if (!moves || !lane_grid_link_add(ctx, receiving, l)) give.links[kept++] = l;
  }
  give.count = kept;
}

// The actor's flight ends before row a, in the neighbour lane it comes from
// (the left one when it holds row a - 1 there, else the right one): the run
// ending at a - 1 keeps its first row as a one-row hold, a wake of up to
// three rows follows and the rest of the run goes.
void place_end_before(GridPen walk, i32 a) {
  GridPen pen = walk;
  pen.lane = walk.lane - 1;
  const GridCell* left = place_cell(pen, a - 1);
  if (left == nullptr || left->actor != pen.actor || left->type == kCellEmpty) pen.lane = walk.lane + 1;
  const GridCell* last = place_cell(pen, a - 1);
  if (last == nullptr || last->actor != pen.actor || last->type == kCellEmpty) return;
  const i16 anchor = last->anchor;
  i32 first = a - 1;
  while (first - 1 >= kGridTop) {
    const GridCell* c = place_cell(pen, first - 1);
    if (c->actor != pen.actor || c->type == kCellEmpty || c->anchor != anchor) break;
    --first;
  }
  *place_cell(pen, first) = GridCell{pen.actor, static_cast<i16>(first), kCellHold, 0};
  i32 row = first + 1;
  for (; row <= first + 3 && row < pen.ctx->end; ++row) {
    GridCell* c = place_cell(pen, row);
    if (c->type != kCellEmpty && c->actor != pen.actor) break;
    *c = GridCell{pen.actor, static_cast<i16>(first + 3), kCellWake, 0};
  }
  for (; row <= a - 1; ++row) {
    GridCell* c = place_cell(pen, row);
    if (c->actor == pen.actor) *c = GridCell{nullptr, -1, kCellEmpty, 0};
  }
}

// The actor A met at walk row a (after r) gives the rows from a on to a new
// actor B that carries the event: B's run to r, a committed hold to n, and
// A's path and links from there; A's flight ends before a.
bool place_split(GridPen pen, i32 a, const PlaceEvent& ev) {
  const i32 lead = pen.ctx->lead;
  for (i32 row = ev.r - lead; row <= a - 1; ++row) {
    const GridCell* c = place_cell(pen, row);
    if (c != nullptr && c->type != kCellEmpty && c->type != kCellWake) return false;
  }
  const GridCell* at = place_cell(pen, a);
  if (at == nullptr) return false;
  const i16 a_anchor = at->anchor;
  const u8 a_type = at->type;
  GridPen b = pen;
  b.actor = place_alloc(pen, kActorWaiting);
  if (b.actor == nullptr) return false;
  lane_grid_carried_run(b, ev.r, ev.r - lead, kCellCarry);
  for (i32 row = ev.r + 1; row <= ev.n && row < pen.ctx->end; ++row) {
    *place_cell(b, row) = GridCell{b.actor, static_cast<i16>(ev.n), kCellCommitted, 0};
  }
  for (i32 row = ev.n + 1; row <= a - 1; ++row) *place_cell(b, row) = GridCell{b.actor, a_anchor, a_type, 0};
  place_move_links(pen.ctx, pen.actor, b.actor, a, ev.n + 1);
  lane_grid_hand_over(pen, std::max(ev.n + 1, a), b.actor);
  place_end_before(pen, a);
  place_count(pen.ctx, kRuleSplit);
  return true;
}

// The entering actor A (entry row s) is met by the walk: it joins the event
// on its way in, or becomes a plain carrier again whose run reaches r.
bool place_convert_entry(GridPen pen, i32 s, const PlaceEvent& ev) {
  const i32 lead = pen.ctx->lead;
  for (i32 row = ev.r - lead; row <= s - 1; ++row) {
    const GridCell* c = place_cell(pen, row);
    if (c != nullptr && c->type != kCellEmpty && c->type != kCellWake && c->actor != pen.actor) return false;
  }
  const GridCell* rc = place_cell(pen, s + 4);
  const bool has_run = rc != nullptr && rc->actor == pen.actor && rc->type != kCellEmpty;
  const u8 run_type = has_run ? rc->type : static_cast<u8>(kCellHold);
  const i32 e = has_run ? rc->anchor : s + 3;
  const u32 flight = 1u << kCellFlightEnd;
  if (ev.n >= e) {
    if (run_type != kCellFlightEnd) return false;
    if (s + 3 < ev.r) {
      const GridCell* at_n = place_cell(pen, ev.n);
      if (ev.r != ev.n && at_n != nullptr && at_n->actor == pen.actor && at_n->type == kCellHold && at_n->anchor == ev.n) {
        if (!place_join_hold(pen, ev.n, ev)) return false;
      } else {
        lane_grid_relabel(pen, ev.r, flight, place_join_type(ev));
        if (ev.r != ev.n) place_commit_to(pen, ev.r, ev.n);
      }
      place_count(pen.ctx, kRuleConvertEntry);
      return true;
    }
  }
  for (i32 row = s; row <= ev.r - lead - 1; ++row) {
    GridCell* c = place_cell(pen, row);
    if (c != nullptr && c->actor == pen.actor) *c = GridCell{nullptr, -1, kCellEmpty, 0};
  }
  LaneActor* a = pen.actor;
  a->state = kActorWaiting;
  a->entry = kActorNoEntry;
  a->lays_spans = a->carries_objects = a->carries_targets = a->half_row = 0;
  a->keyframe_index = 0;
  a->active = 0;
  lane_grid_carried_run(pen, ev.r, ev.r - lead, kCellCarry);
  const i32 last = std::max(e, ev.beat ? ev.n : e);
  for (i32 row = ev.r + 1; row <= last && row < pen.ctx->end; ++row) {
    GridCell* c = place_cell(pen, row);
    if (c->type != kCellEmpty && c->actor != pen.actor) break;
    if (ev.beat && row <= ev.n) {
      *c = GridCell{pen.actor, static_cast<i16>(ev.n), kCellCommitted, 0};
    } else {
      *c = GridCell{pen.actor, static_cast<i16>(e), run_type, 0};
    }
  }
  place_count(pen.ctx, kRuleConvertEntry);
  return true;
}

// The actor's lane move (anchor M) made to end earlier, at row p: the
// target lane's holds in the way end before it, and the rows p + 1 to M of
// the target lane take the actor as its cell at M + 1 continues.
bool place_advance_move(GridPen pen, i32 m, i32 p) {
  const GridCell* at_p = place_cell(pen, p);
  if (at_p == nullptr || place_carrying(at_p->type)) return false;
  const GridCell* at_m = place_cell(pen, m);
  if (at_m == nullptr || (at_m->type != kCellMoveLeft && at_m->type != kCellMoveRight)) return false;
  const i32 d = at_m->type == kCellMoveRight ? 1 : -1;
  GridPen there = pen;
  there.lane = pen.lane + d;
  if (there.lane < 0 || there.lane >= kGridLanes) return false;
  auto other = [&](i32 e) -> GridCell* {
    GridCell* c = place_cell(there, e);
    return c != nullptr && c->type != kCellEmpty && c->type != kCellWake && c->actor != pen.actor ? c : nullptr;
  };
  for (i32 e = p + 1; e <= m; ++e) {
    GridCell* c = other(e);
    if (c == nullptr) continue;
    if (c->type != kCellHold) return false;
    GridPen o = there;
    o.actor = c->actor;
    i32 k = 4;
    while (k > 0 && !place_holds_rows(o, e - k, e - 1)) --k;
    lane_grid_hold_extend(o, e - k);
  }
  for (i32 e = p + 1; e <= m; ++e) {
    GridCell* c = other(e);
    if (c == nullptr) continue;
    GridPen o = there;
    o.actor = c->actor;
    if (!place_holds_rows(o, p, e - 1)) return false;
    lane_grid_hold_extend(o, p);
  }
  const GridCell* next = place_cell(there, m + 1);
  if (next == nullptr || next->actor != pen.actor) return false;
  const i16 anchor = next->anchor;
  const u8 type = next->type;
  lane_grid_leave_lane(pen, p, d);
  for (i32 e = p + 1; e <= m; ++e) *place_cell(there, e) = GridCell{pen.actor, anchor, type, 0};
  place_count(pen.ctx, kRuleAdvanceMove);
  return true;
}

// The actor's lane move (anchor M) is called off: it stays in its lane and
// carries the event at r, holding after it; a new actor enters the target
// lane in its place and takes its path there.
bool place_cancel_move(GridPen pen, i32 m, const PlaceEvent& ev) {
  for (i32 row = m + 1; row <= ev.n + 1 && row < pen.ctx->end; ++row) {
    if (place_cell(pen, row)->type != kCellEmpty) return false;
  }
  const GridCell* at_m = place_cell(pen, m);
  if (at_m == nullptr || (at_m->type != kCellMoveLeft && at_m->type != kCellMoveRight)) return false;
  GridPen there = pen;
  there.lane = pen.lane + (at_m->type == kCellMoveRight ? 1 : -1);
  if (there.lane < 0 || there.lane >= kGridLanes) return false;
  const GridCell* next = place_cell(there, m + 1);
  if (next == nullptr || next->actor != pen.actor) return false;
  const i32 big_r = next->anchor;
  for (i32 row = big_r - 7; row <= big_r - 1; ++row) {
    const GridCell* c = place_cell(there, row);
    // Another actor's wake gives way to the entry, as wakes do elsewhere.
    if (c == nullptr || (c->type != kCellEmpty && c->type != kCellWake && c->actor != pen.actor)) return false;
  }
  GridPen c_pen = there;
  c_pen.actor = place_alloc(there, kActorBefore);
  if (c_pen.actor == nullptr) return false;
  // The new actor flies to R in the actor's place: the event there and the
  // path after it go to the new actor.
  place_move_links(pen.ctx, pen.actor, c_pen.actor, m + 1, big_r + 1);
  lane_grid_hand_over(there, big_r + 1, c_pen.actor);
  lane_grid_clear_run(there, m + 1);
  *place_cell(c_pen, big_r - 7) = GridCell{c_pen.actor, static_cast<i16>(big_r - 7), kCellEntry, 0};
  for (i32 row = big_r - 6; row <= big_r - 4; ++row) {
    *place_cell(c_pen, row) = GridCell{c_pen.actor, static_cast<i16>(big_r - 4), kCellAfterEntry, 0};
  }
  for (i32 row = big_r - 3; row <= big_r; ++row) {
    *place_cell(c_pen, row) = GridCell{c_pen.actor, static_cast<i16>(big_r), kCellFlightEnd, 0};
  }
  const u8 type = place_join_type(ev);
  for (i32 row = std::min(m, ev.r); row >= kGridTop; --row) {
    GridCell* c = place_cell(pen, row);
    if (c->actor != pen.actor || (c->type != kCellMoveLeft && c->type != kCellMoveRight)) break;
    *c = GridCell{pen.actor, static_cast<i16>(ev.r), type, 0};
  }
  for (i32 row = m + 1; row <= ev.r; ++row) *place_cell(pen, row) = GridCell{pen.actor, static_cast<i16>(ev.r), type, 0};
  lane_grid_carrier_hold(pen, ev.r, ev.n, ev.beat);
  place_count(pen.ctx, kRuleCancelMove);
  return true;
}

// The row rule at row a of the walk.
i32 place_row_rule(GridPen base, i32 a, const PlaceEvent& ev) {
  const GridCell* c = place_cell(base, a);
  if (c == nullptr || c->type == kCellEmpty || c->type == kCellWake) return kWalkOn;
  GridPen pen = base;
  pen.actor = c->actor;
  const u8 type = c->type;
  const i32 anchor = c->anchor;
  if (type == kCellMoveLeft || type == kCellMoveRight) {
    if (place_advance_move(pen, anchor, a - 1)) return kWalkOn;
    if (ev.r < anchor) {
      lane_grid_join(pen, ev);
      return kWalkPlaced;
    }
    return kWalkRefused;
  }
  if (type == kCellHold) {
    const GridCell* above = place_cell(pen, a - 1);
    const u8 up = above != nullptr && above->actor == pen.actor ? above->type : static_cast<u8>(kCellEmpty);
    if (place_carrying(up)) {
      if (ev.r < anchor) {
        lane_grid_join(pen, ev);
        return kWalkPlaced;
      }
      return place_join_hold(pen, anchor, ev) ? kWalkPlaced : kWalkRefused;
    }
    if (up == kCellFlightEnd) return kWalkRefused;
    if (up == kCellCommitted || up == kCellSpanEnd) {
      place_join_hold(pen, anchor, ev);
      return kWalkPlaced;
    }
    if (up == kCellHold) {
      lane_grid_hold_extend(pen, a - 1);
      return kWalkOn;
    }
    return kWalkOn;
  }
  if (type == kCellEntry || type == kCellAfterEntry) {
    const i32 s_row = type == kCellEntry ? a : anchor - 3;
    return place_convert_entry(pen, s_row, ev) ? kWalkPlaced : kWalkRefused;
  }
  if (type == kCellRunStart) return kWalkRefused;
  // Types 2 to 9: the actor's phases after this run, up to r.
  i32 row = anchor + 1;
  for (;;) {
    const GridCell* p = place_cell(pen, row);
    if (p == nullptr || p->actor != pen.actor || p->type == kCellEmpty || p->anchor > ev.r) break;
    if (p->type == kCellMoveLeft || p->type == kCellMoveRight) {
      return place_cancel_move(pen, p->anchor, ev) ? kWalkPlaced : kWalkRefused;
    }
    if (p->type == kCellHold) {
      if (ev.beat) {
        if (!lane_grid_divert_hold_at(pen, ev.n, kCellCommitted, p->anchor)) lane_grid_force_hold(pen, p->anchor, ev.n);
        lane_grid_mark_run(pen, ev.r, kCellJoinBeat);
        return kWalkPlaced;
      }
      return lane_grid_divert_hold_at(pen, ev.r, kCellJoin, p->anchor) ? kWalkPlaced : kWalkRefused;
    }
    if (p->anchor < row) break;
    row = p->anchor + 1;
  }
  // The phases pass r: an actor met after the event splits there.
  if (ev.r < a) return place_split(pen, a, ev) ? kWalkPlaced : kWalkRefused;
  lane_grid_join(pen, ev);
  return kWalkPlaced;
}

i32 lane_grid_walk(GridPen pen, i32 first, i32 last, const PlaceEvent& ev) {
  for (i32 a = std::max(first, kGridTop); a <= last && a < pen.ctx->end; ++a) {
    const i32 res = place_row_rule(pen, a, ev);
    if (res != kWalkOn) return res;
  }
  return kWalkOn;
}

LaneActor* place_actor_at(GridPen pen, i32 r) {
  const GridCell* c = place_cell(pen, r);
  return c != nullptr && c->type != kCellEmpty ? c->actor : nullptr;
}

// The timed-item conflict: an item of this lane whose slot row falls near r.
bool place_item_conflict(GridPen pen, i32 r) {
  const LaneGridContext* ctx = pen.ctx;
  const i32 off = lane_grid_offset(ctx, r, pen.sub_slot);
  for (i32 i = 0; i < ctx->item_count; ++i) {
    const GridItemRow& it = ctx->items[i];
    if (it.lane != pen.lane) continue;
    const i32 x = it.time + off + 4;
    if (x <= it.row && x >= r - 4 && x <= r + 4) return true;
  }
  return false;
}

LaneActor* lane_grid_try_cell(GridPen pen, i32 r, const PlaceEvent& ev) {
  if (place_item_conflict(pen, r)) return nullptr;
  LaneGridContext* ctx = pen.ctx;
  const i32 lead = ctx->lead;
  const GridCell* c = place_cell(pen, r);
  if (c == nullptr) return nullptr;
  if (c->type != kCellEmpty) {
    GridPen a = pen;
    a.actor = c->actor;
    const u8 type = c->type;
    const i32 anchor = c->anchor;
    if ((type == kCellCarry || type == kCellCarryRing || type == kCellJoinBeat) && anchor == r) {
      place_count(ctx, kRuleAnchored);
      return a.actor;
    }
    if (type == kCellCarry || type == kCellCarryRing) {
      const i32 res = lane_grid_walk(pen, r - lead, anchor - lead - 1, ev);
      if (res == kWalkPlaced) {
        place_count(ctx, kRuleWalkJoin);
        return place_actor_at(pen, r);
      }
      if (res == kWalkRefused) return nullptr;
      // The run is split: it starts again before r and joins its own event.
      lane_grid_relabel(a, anchor, (1u << kCellRunStart) | (1u << kCellCarry) | (1u << kCellCarryRing), kCellJoin);
      lane_grid_carried_run(a, r, r - lead, type);
      place_count(ctx, kRuleResplit);
      return a.actor;
    }
    if (type == kCellJoin) {
      lane_grid_mark_run(a, r, kCellJoin);
      place_count(ctx, kRuleJoinRun);
      return a.actor;
    }
    if (type == kCellCommitted) {
      place_count(ctx, kRuleCommitted);
      return a.actor;
    }
    if (type == kCellHold) {
      if (place_holds_rows(a, r - 1 - lead, r - 1)) {
        lane_grid_hold_extend(a, r - lead - 1);
        place_count(ctx, kRuleHoldCut);
      } else {
        if (ev.beat) {
          if (ev.n >= anchor) {
            if (!lane_grid_divert_hold_at(a, ev.n, kCellCommitted, anchor)) lane_grid_force_hold(a, r, ev.n);
            lane_grid_mark_run(a, r, kCellJoinBeat);
          } else {
            lane_grid_mark_run(a, r, kCellJoinBeat);
            lane_grid_mark_run(a, ev.n, kCellCommitted);
          }
        } else if (r == anchor) {
          if (!lane_grid_divert_hold_at(a, r, kCellJoin, anchor)) lane_grid_mark_run(a, r, kCellJoin);
        } else {
          lane_grid_mark_run(a, r, kCellJoin);
        }
        place_count(ctx, kRuleHoldJoin);
        return a.actor;
      }
    }
  }
  const i32 res = lane_grid_walk(pen, r - lead, ev.n + 2, ev);
  if (res == kWalkPlaced) {
    place_count(ctx, kRuleWalkJoin);
    return place_actor_at(pen, r);
  }
  if (res == kWalkRefused) return nullptr;
  LaneActor* made = lane_grid_new_carrier(pen, r, ev.n, r - lead, ev.beat, false);
  if (made != nullptr) place_count(ctx, kRuleNewCarrier);
  return made;
}

bool place_is_hold_or_wake(u8 t) { return t == kCellHold || t == kCellWake; }

// The end of the hold a hold or wake cell belongs to.
i32 place_hold_end_of(const GridCell* c) { return c->type == kCellWake ? c->anchor - 4 : c->anchor; }

i32 place_neighbour_lane(const LaneGridContext* ctx, i32 lane, i32 pass) {
  // Left neighbour first (moving right), the right one with the mirror.
  const bool left_first = !ctx->mirror;
  return (pass == 0) == left_first ? lane - 1 : lane + 1;
}

// The last resort when no rule yields a carrier: an actor whose cell is at
// the row (other than as a wake) is there when the event comes, so it
// carries the event with its cells unchanged rather than the event going
// without a carrier.
LaneActor* place_ride_along(LaneGridContext* ctx, i32 r, i32 lane, i32 j) {
  const GridCell* c = lane_grid_cell(ctx, r, lane, j);
  if (c == nullptr || c->type == kCellEmpty || c->type == kCellWake || c->actor == nullptr) return nullptr;
  place_count(ctx, kRuleRideAlong);
  ctx->last_sub_slot = j;
  return c->actor;
}

}  // namespace

LaneActor* lane_grid_place(LaneGridContext* ctx, i32 lane, i32* row, i32 t, i32 t2, bool beat) {
  u32 codes[kGridSubSlots];
  i32 n = 0;
  const i32 subs = beat ? 1 : lane_grid_sub_slots(ctx, t);
  const i32 r = beat ? t - lane_grid_offset(ctx, t, 0) : t;
  if (beat && r < 0) return nullptr;
  bool any_before = false;
  bool carrying_before = false;
  for (i32 j = 0; j < subs; ++j) {
    const GridCell* c = lane_grid_cell(ctx, r, lane, j);
    if (c == nullptr) continue;
    const u8 y = c->type;
    if (y == kCellRunStart || y == kCellSpanStart || y == kCellSpanEnd) continue;
    const bool carrying = (y >= kCellCarry && y <= kCellCommitted) || (y >= kCellMoveLeft && y <= kCellHold);
    u32 code;
    if (carrying) {
      code = !any_before ? 0x50000u : carrying_before ? 0u : 0x20000u;
    } else if (y >= kCellEntry) {
      code = 0x30000u;
    } else {
      code = carrying_before ? 0x10000u : 0x40000u;
    }
    any_before = true;
    carrying_before = carrying_before || carrying;
    codes[n++] = code + static_cast<u32>(j);
  }
  // Highest code first (at most three: insertion).
  for (i32 i = 1; i < n; ++i) {
    for (i32 k = i; k > 0 && codes[k - 1] < codes[k]; --k) std::swap(codes[k - 1], codes[k]);
  }
  const PlaceEvent ev{r, r + (t2 - t), beat};
  for (i32 i = 0; i < n; ++i) {
    const GridPen pen{ctx, nullptr, lane, static_cast<i32>(codes[i] & 0xFFFFu)};
    LaneActor* a = lane_grid_try_cell(pen, r, ev);
    if (a != nullptr) {
      ctx->last_sub_slot = pen.sub_slot;
      *row = r;
      return a;
    }
  }
  // No rule carried it: an actor that passes the row all the same carries
  // it as it is (lane_grid_ride_along).
  for (i32 j = 0; j < subs; ++j) {
    if (LaneActor* a = place_ride_along(ctx, r, lane, j)) {
      *row = r;
      return a;
    }
  }
  return nullptr;
}

LaneActor* lane_grid_place_in_row(LaneGridContext* ctx, i32* row, i32 t, i32 lane, i32 k) {
  i32 rows[kGridSubSlots];
  bool has[kGridSubSlots] = {};
  const i32 subs = std::min(k, kGridSubSlots);
  for (i32 j = 0; j < subs; ++j) has[j] = lane_grid_slot_row(ctx, t + 4, j, &rows[j]);
  auto found = [&](LaneActor* a, i32 j, GridRule rule) {
    place_count(ctx, rule);
    ctx->last_sub_slot = j;
    *row = rows[j];
    return a;
  };
  // 1. Reuse an actor already at the row.
  for (i32 j = 0; j < subs; ++j) {
    if (!has[j]) continue;
    const GridCell* c = lane_grid_cell(ctx, rows[j], lane, j);
    if (c == nullptr || c->type == kCellEmpty) continue;
    const GridPen pen{ctx, c->actor, lane, j};
    const u8 y = c->type;
    const i32 cj = rows[j];
    if ((y >= kCellJoin && y <= kCellCommitted) || ((y == kCellMoveLeft || y == kCellMoveRight || y == kCellHold) && cj < c->anchor)) {
      lane_grid_mark_run(pen, cj, kCellFlightEnd);
      return found(pen.actor, j, kRuleRowReuse);
    }
    if (y == kCellHold && cj == c->anchor && lane_grid_divert_hold_at(pen, cj, kCellFlightEnd, c->anchor)) {
      return found(pen.actor, j, kRuleRowReuse);
    }
  }
  // 2. A neighbour's hold moves over.
  for (i32 pass = 0; pass < 2; ++pass) {
    const i32 from = place_neighbour_lane(ctx, lane, pass);
    if (from < 0 || from >= kGridLanes) continue;
    for (i32 j = 0; j < subs; ++j) {
      if (!has[j]) continue;
      const GridCell* c = lane_grid_cell(ctx, rows[j], from, j);
      if (c == nullptr || c->type == kCellEmpty || c->actor == nullptr) continue;
      const GridPen pen{ctx, c->actor, from, j};
      if (lane_grid_try_move(pen, rows[j], lane - from)) return found(pen.actor, j, kRuleRowMove);
    }
  }
  // 3. A hold or wake at the row is diverted to it.
  for (i32 j = 0; j < subs; ++j) {
    if (!has[j]) continue;
    const GridCell* c = lane_grid_cell(ctx, rows[j], lane, j);
    if (c == nullptr || !place_is_hold_or_wake(c->type)) continue;
    const GridPen pen{ctx, c->actor, lane, j};
    if (lane_grid_divert_hold(pen, place_hold_end_of(c), rows[j], kCellFlightEnd, c->type)) {
      return found(pen.actor, j, kRuleRowDivert);
    }
  }
  // 4. An empty slot: a hold just above comes down, or a new actor enters.
  for (i32 j = 0; j < subs; ++j) {
    if (!has[j]) continue;
    const i32 cj = rows[j];
    const GridCell* c = lane_grid_cell(ctx, cj, lane, j);
    if (c == nullptr || c->type != kCellEmpty) continue;
    const GridCell* near = nullptr;
    for (i32 up = cj - 1; up >= cj - 7 && near == nullptr; --up) {
      const GridCell* u = lane_grid_cell(ctx, up, lane, j);
      if (u != nullptr && u->type != kCellEmpty) near = u;
    }
    const GridPen pen{ctx, near != nullptr ? near->actor : nullptr, lane, j};
    if (near != nullptr) {
      if (place_is_hold_or_wake(near->type) &&
          lane_grid_divert_hold(pen, place_hold_end_of(near), cj, kCellFlightEnd, near->type)) {
        return found(pen.actor, j, kRuleRowNear);
      }
      continue;
    }
    const i32 c_end = lane_grid_hold_end(pen, lane_grid_hold_target(cj), cj + 1);
    if (c_end >= cj + 1) {
      LaneActor* a = lane_grid_entry(pen, cj - 7, cj, c_end);
      if (a != nullptr) return found(a, j, kRuleRowEntry);
    }
  }
  // 5. The actor above takes the row; an actor right below gives it its path.
  for (i32 j = 0; j < subs; ++j) {
    if (!has[j]) continue;
    const i32 cj = rows[j];
    const GridCell* c = lane_grid_cell(ctx, cj, lane, j);
    if (c == nullptr || (c->type != kCellEmpty && !place_is_hold_or_wake(c->type))) continue;
    const GridCell* near = nullptr;
    for (i32 up = cj; up >= kGridTop && near == nullptr; --up) {
      const GridCell* u = lane_grid_cell(ctx, up, lane, j);
      if (u != nullptr && u->type != kCellEmpty) near = u;
    }
    if (near == nullptr || near->type == kCellMoveLeft || near->type == kCellMoveRight) continue;
    const GridPen pen{ctx, near->actor, lane, j};
    lane_grid_mark_run(pen, cj, kCellFlightEnd, near->type);
    i32 take = -1;
    for (const i32 below : {cj + 1, cj + 2}) {
      const GridCell* b = lane_grid_cell(ctx, below, lane, j);
      if (take < 0 && b != nullptr && b->type != kCellEmpty && b->actor != pen.actor) take = below;
    }
    if (take >= 0) {
      LaneActor* giver = lane_grid_cell(ctx, take, lane, j)->actor;
      lane_grid_take_path(GridPen{ctx, giver, lane, j}, take, pen.actor);
      place_spare(ctx, giver);
    } else {
      GridCell* next = lane_grid_cell(ctx, cj + 1, lane, j);
      if (next != nullptr) *next = GridCell{pen.actor, static_cast<i16>(cj + 1), kCellHold, 0};
      lane_grid_hold_extend(pen, cj + 1);
    }
    return found(pen.actor, j, kRuleRowTake);
  }
  for (i32 j = 0; j < subs; ++j) {
    if (!has[j]) continue;
    if (LaneActor* a = place_ride_along(ctx, rows[j], lane, j)) {
      *row = rows[j];
      return a;
    }
  }
  // 6. An empty slot below an actor that moves away: a new carrier shows
  // right after it leaves the lane and flies to the row.
  for (i32 j = 0; j < subs; ++j) {
    if (!has[j]) continue;
    const i32 cj = rows[j];
    const GridCell* c = lane_grid_cell(ctx, cj, lane, j);
    if (c == nullptr || c->type != kCellEmpty) continue;
    i32 up = cj - 1;
    while (up > cj - 8 && lane_grid_cell(ctx, up, lane, j) != nullptr && lane_grid_cell(ctx, up, lane, j)->type == kCellEmpty) --up;
    if (up >= cj - 1) continue;
    const GridPen pen{ctx, nullptr, lane, j};
    if (LaneActor* a = lane_grid_new_carrier(pen, cj, cj, up + 1, false, false)) return found(a, j, kRuleRowLate);
  }
  return nullptr;
}

LaneActor* lane_grid_place_span(LaneGridContext* ctx, i32 a, i32 e, i32 lane) {
  const i32 subs = lane_grid_sub_slots(ctx, a);
  // 1. Reuse an actor at the span's start.
  for (i32 j = 0; j < subs; ++j) {
    const GridCell* c = lane_grid_cell(ctx, a, lane, j);
    if (c == nullptr || c->type == kCellEmpty) continue;
    const GridPen pen{ctx, c->actor, lane, j};
    const u8 y = c->type;
    const bool before = e < c->anchor;
    if (y == kCellJoin || y == kCellJoinBeat || y == kCellFlightEnd || y == kCellSpanStart ||
        ((y == kCellMoveLeft || y == kCellMoveRight || y == kCellHold) && before)) {
      lane_grid_mark_run(pen, a, kCellSpanStart);
      lane_grid_mark_run(pen, e, kCellSpanEnd);
      ctx->last_sub_slot = j;
      place_count(ctx, kRuleSpanReuse);
      return pen.actor;
    }
    if (y == kCellHold && lane_grid_divert_hold(pen, c->anchor, e, kCellSpanEnd, kCellWake)) {
      lane_grid_mark_run(pen, a, kCellSpanStart);
      ctx->last_sub_slot = j;
      place_count(ctx, kRuleSpanReuse);
      return pen.actor;
    }
  }
  // 2. A neighbour's hold moves over to lay it.
  if (subs > 1) {
    for (i32 pass = 0; pass < 2; ++pass) {
      const i32 from = place_neighbour_lane(ctx, lane, pass);
      if (from < 0 || from >= kGridLanes) continue;
      for (i32 j = 0; j < subs; ++j) {
        const GridCell* c = lane_grid_cell(ctx, a - 5, from, j);
        if (c == nullptr || c->type == kCellEmpty) continue;
        const GridPen pen{ctx, c->actor, from, j};
        if (lane_grid_try_move_span(pen, a, e, lane - from)) {
          ctx->last_sub_slot = j;
          place_count(ctx, kRuleSpanMove);
          return pen.actor;
        }
      }
    }
  }
  // 3. A hold or wake at the start is diverted to the span's end.
  for (i32 j = 0; j < subs; ++j) {
    const GridCell* c = lane_grid_cell(ctx, a, lane, j);
    if (c == nullptr || !place_is_hold_or_wake(c->type)) continue;
    const GridPen pen{ctx, c->actor, lane, j};
    if (lane_grid_divert_hold(pen, place_hold_end_of(c), e, kCellSpanEnd, c->type)) {
      lane_grid_mark_run(pen, a, kCellSpanStart);
      ctx->last_sub_slot = j;
      place_count(ctx, kRuleSpanDivert);
      return pen.actor;
    }
  }
  // 4. An empty start: a wake just above comes down, or a new actor enters.
  for (i32 j = 0; j < subs; ++j) {
    const GridCell* c = lane_grid_cell(ctx, a, lane, j);
    if (c == nullptr || c->type != kCellEmpty) continue;
    const GridCell* near = nullptr;
    for (i32 up = a - 1; up >= a - 7 && near == nullptr; --up) {
      const GridCell* u = lane_grid_cell(ctx, up, lane, j);
      if (u != nullptr && u->type != kCellEmpty) near = u;
    }
    const GridPen pen{ctx, near != nullptr ? near->actor : nullptr, lane, j};
    if (near != nullptr) {
      if (near->type == kCellWake && lane_grid_divert_hold(pen, near->anchor - 4, e, kCellSpanEnd, kCellWake)) {
        lane_grid_mark_run(pen, a, kCellSpanStart, kCellSpanEnd);
        ctx->last_sub_slot = j;
        place_count(ctx, kRuleSpanNear);
        return pen.actor;
      }
      continue;
    }
    i32 target = lane_grid_hold_target(e);
    const SegmentTable* t = ctx->segments;
    if (t != nullptr && t->segments != nullptr) {
      for (u32 s = 0; s < t->count; ++s) {
        if (t->segments[s].start_step >= static_cast<f32>(e)) {
          target = std::max(target, static_cast<i32>(t->segments[s].start_step));
          break;
        }
      }
    }
    const i32 c_end = lane_grid_hold_end(pen, target, e + 1);
    if (c_end >= e + 1) {
      LaneActor* made = lane_grid_entry_span(pen, a - 7, a, e, c_end);
      if (made != nullptr) {
        ctx->last_sub_slot = j;
        place_count(ctx, kRuleSpanEntry);
        return made;
      }
    }
  }
  for (i32 j = 0; j < subs; ++j) {
    if (LaneActor* ride = place_ride_along(ctx, a, lane, j)) return ride;
  }
  return nullptr;
}

void lane_grid_segment_change(LaneGridContext* ctx, i32 a, i32 lag) {
  const i32 subs = lane_grid_sub_slots(ctx, a - lag);
  for (i32 j = 0; j < subs; ++j) {
    for (i32 n = 0; n < kGridLanes; ++n) {
      const i32 lane = ctx->mirror ? kGridLanes - 1 - n : n;
      const GridCell* c = lane_grid_cell(ctx, a, lane, j);
      if (c == nullptr || c->type != kCellHold) continue;
      const GridPen pen{ctx, c->actor, lane, j};
      if (!place_holds_rows(pen, a - lag, a - 1)) continue;
      lane_grid_hold_extend(pen, a - lag);
      place_count(ctx, kRuleSegmentCut);
    }
  }
}

// ---- Ring runs ------------------------------------------------------------------------------

namespace {

// The row of ring step s in sub-slot j: the step before it by the
// sub-slot's offset; false when the segment has no such sub-slot or the
// row falls before the segment.
bool ring_row(const LaneGridContext* ctx, i32 j, i32 s, i32* row) {
  const SegmentTable* t = ctx->segments;
  if (t == nullptr || t->count == 0 || t->segments == nullptr) {
    *row = s;
    return j == 0;
  }
  const i32 r = chart_segment_step_before(static_cast<u32>(j), t, s);
  *row = r;
  return r != -1;
}

bool ring_held(const GridCell* c) { return c != nullptr && c->type != kCellEmpty && c->type != kCellWake; }

bool ring_carried(u8 t) { return t == kCellRunStart || t == kCellCarry || t == kCellCarryRing; }

// The carried run's type and anchor as its row r shows them (a run-start
// row reads the row after it).
void ring_run_of(GridPen pen, i32 r, u8* type, i32* anchor) {
  const GridCell* c = place_cell(pen, r);
  *type = c->type;
  *anchor = c->anchor;
  if (c->type != kCellRunStart) return;
  const GridCell* next = place_cell(pen, r + 1);
  if (next != nullptr && next->actor == pen.actor && (next->type == kCellCarry || next->type == kCellCarryRing)) {
    *type = next->type;
    *anchor = next->anchor;
  } else {
    *type = kCellCarryRing;
  }
}

// The actor's carried run (ending at its anchor) becomes a join there and
// starts again L rows before y, to be carried to y.
void ring_restart_run(GridPen pen, i32 y, u8 type, i32 anchor) {
  lane_grid_relabel(pen, anchor, (1u << kCellRunStart) | (1u << kCellCarry) | (1u << kCellCarryRing), kCellJoin);
  lane_grid_carried_run(pen, y, y - pen.ctx->lead, type);
}

// Free depth: the first sub-slot whose ring row holds an actor (not as a
// wake), less one; 2 when all three are free.
i32 ring_free_depth(const LaneGridContext* ctx, i32 lane, i32 s) {
  for (i32 j = 0; j < kGridSubSlots; ++j) {
    i32 row = 0;
    if (!ring_row(ctx, j, s, &row)) continue;
    if (ring_held(lane_grid_cell(const_cast<LaneGridContext*>(ctx), row, lane, j))) return j - 1;
  }
  return kGridSubSlots - 1;
}

// The nearest sub-slot is taken at y0: its actor carries the step, as a
// re-split run, a converted entry or a marked run.
LaneActor* ring_take_nearest(LaneGridContext* ctx, i32 lane, i32 y0) {
  GridPen pen{ctx, nullptr, lane, 0};
  const GridCell* c = place_cell(pen, y0);
  if (!ring_held(c)) return nullptr;
  pen.actor = c->actor;
  const u8 type = c->type;
  const i32 anchor = c->anchor;
  if (ring_carried(type)) {
    for (i32 row = y0 - ctx->lead; row <= y0; ++row) {
      const GridCell* o = place_cell(pen, row);
      if (ring_held(o) && o->actor != pen.actor) return nullptr;
    }
    u8 run = 0;
    i32 end = 0;
    ring_run_of(pen, y0, &run, &end);
    ring_restart_run(pen, y0, run, end);
    place_count(ctx, kRuleRingResplit);
    return pen.actor;
  }
  if (type == kCellMoveLeft || type == kCellMoveRight) return nullptr;
  if (type == kCellEntry || type == kCellAfterEntry) {
    const i32 s = type == kCellEntry ? y0 : anchor - 3;
    return place_convert_entry(pen, s, PlaceEvent{y0, y0, false}) ? pen.actor : nullptr;
  }
  const bool hold_ends_here = type == kCellHold && anchor == y0;
  lane_grid_mark_run(pen, y0, kCellJoin);
  if (hold_ends_here && y0 + 1 < ctx->end) {
    GridCell* next = place_cell(pen, y0 + 1);
    if (next->type == kCellEmpty || next->actor == pen.actor) {
      *next = GridCell{pen.actor, static_cast<i16>(y0 + 1), kCellHold, 0};
      lane_grid_wake(pen, y0 + 1);
    }
  }
  place_count(ctx, kRuleRingMark);
  return pen.actor;
}

// The walk over rows y - L to y - 1: the first actor met (not as a wake)
// may join at y when the rows from it down to y are its own or free.
// Runs' first rows, entries and lane moves are not joined. Returns the
// actor or null; *met tells whether anything was met.
LaneActor* ring_walk(GridPen pen, i32 y, bool* met) {
  *met = false;
  for (i32 a = std::max(y - pen.ctx->lead, kGridTop); a <= y - 1; ++a) {
    const GridCell* c = place_cell(pen, a);
    if (!ring_held(c)) continue;
    *met = true;
    const u8 t = c->type;
    if (t == kCellRunStart || t == kCellEntry || t == kCellAfterEntry || t == kCellMoveLeft || t == kCellMoveRight) {
      return nullptr;
    }
    for (i32 row = a + 1; row <= y; ++row) {
      const GridCell* o = place_cell(pen, row);
      if (o->type != kCellEmpty && o->actor != c->actor) return nullptr;
    }
    return c->actor;
  }
  return nullptr;
}

// Nothing above y in sub-slot u: what follows y decides.
LaneActor* ring_below(GridPen pen, i32 y) {
  LaneGridContext* ctx = pen.ctx;
  const GridCell* next = place_cell(pen, y + 1);
  if (next == nullptr) return nullptr;
  if (next->type == kCellEmpty) {
    const GridCell* at = place_cell(pen, y);
    if (at != nullptr && at->type != kCellEmpty) return nullptr;  // another actor's wake
    LaneActor* made = lane_grid_new_carrier(pen, y, y, y - ctx->lead, false, true);
    if (made != nullptr) place_count(ctx, kRuleRingNew);
    return made;
  }
  pen.actor = next->actor;
  if (ring_carried(next->type)) {
    u8 run = next->type;
    i32 anchor = next->anchor;
    const GridCell* after = place_cell(pen, y + 2);
    if (after != nullptr && after->actor == pen.actor && ring_carried(after->type)) {
      run = after->type;
      anchor = after->anchor;
    }
    if (run == kCellRunStart) run = kCellCarryRing;
    ring_restart_run(pen, y, run, anchor);
    place_count(ctx, kRuleRingRunAfter);
    return pen.actor;
  }
  if (next->type == kCellEntry || next->type == kCellAfterEntry) return nullptr;
  // An actor moving in from a neighbour lane arrives by y - 2 instead.
  for (const i32 d : {-1, 1}) {
    GridPen there{ctx, pen.actor, pen.lane + d, pen.sub_slot};
    const GridCell* c = place_cell(there, y);
    if (c == nullptr || c->actor != pen.actor || (c->type != kCellMoveLeft && c->type != kCellMoveRight)) continue;
    if (place_advance_move(there, c->anchor, y - 2)) return pen.actor;
  }
  return nullptr;
}

void ring_fill_flight(LaneGridContext* ctx, i32 index, i32 s, i32 q, i32 row, i32 u, i32 lane) {
  if (ctx->flights == nullptr || index < 0 || index >= ctx->flight_count) return;
  ctx->flights[index] = ShipFlight{static_cast<f32>(s), q, static_cast<f32>(lane_grid_offset(ctx, row, u)),
                                   static_cast<f32>(lane), 0, nullptr};
}

}  // namespace

i32 lane_grid_category2(LaneGridContext* ctx, const PlayChart* chart, i32 b, i32 q, i32 first_flight,
                        i32* first_filled) {
  *first_filled = -1;
  if (chart == nullptr || chart->words == nullptr || b < 0 || static_cast<u32>(b) >= chart->step_count) return 0;
  const i32 end = static_cast<i32>(chart_next_kind4_index(static_cast<u32>(b), chart));
  // Holds are cut at the run's start, a lead and a row before it.
  const SegmentTable* t = ctx->segments;
  const bool table = t != nullptr && t->count != 0 && t->segments != nullptr;
  const i32 cut = table ? chart_segment_back_last(t, b) : b;
  if (cut != -1) lane_grid_segment_change(ctx, cut, ctx->lead + 1);
  i32 placed = 0;
  i32 k = -1;
  for (i32 s = b; s < end; ++s) {
    const u32 kind = chart_word_type_kind(chart->words[s]);
    if (kind != 2 && kind != 3) continue;
    ++k;
    ++g_grid_counts.ring_steps;
    // Lanes by free depth, then the later last entry first; tried from
    // the end of that order.
    i32 order[kGridLanes];
    i32 depth[kGridLanes];
    for (i32 n = 0; n < kGridLanes; ++n) {
      const i32 lane = ctx->mirror ? kGridLanes - 1 - n : n;
      order[n] = lane;
      depth[lane] = ring_free_depth(ctx, lane, s);
    }
    // A stable insertion sort: five lanes, and no heap buffer.
    auto before = [&](i32 x, i32 y) {
      if (depth[x] != depth[y]) return depth[x] < depth[y];
      return ctx->ring_last_entry[x] > ctx->ring_last_entry[y];
    };
    for (i32 i = 1; i < kGridLanes; ++i) {
      for (i32 ins = i; ins > 0 && before(order[ins], order[ins - 1]); --ins) std::swap(order[ins - 1], order[ins]);
    }
    LaneActor* carrier = nullptr;
    i32 row = 0, used = 0, lane = 0;
    GridPen fallback{ctx, nullptr, 0, 0};
    i32 fallback_row = 0;
    for (i32 o = kGridLanes - 1; o >= 0 && carrier == nullptr; --o) {
      lane = order[o];
      if (depth[lane] < 0) {
        if (!ring_row(ctx, 0, s, &row)) continue;
        used = 0;
        carrier = ring_take_nearest(ctx, lane, row);
        continue;
      }
      for (i32 u = depth[lane]; u >= 0 && carrier == nullptr; --u) {
        if (!ring_row(ctx, u, s, &row)) continue;
        GridPen pen{ctx, nullptr, lane, u};
        bool met = false;
        LaneActor* join = ring_walk(pen, row, &met);
        if (join != nullptr) {
          if (o == 0) {
            pen.actor = join;
            lane_grid_mark_run(pen, row, kCellJoin);
            place_count(ctx, kRuleRingWalk);
            carrier = join;
            used = u;
          } else if (fallback.actor == nullptr) {
            fallback = GridPen{ctx, join, lane, u};
            fallback_row = row;
          }
          continue;
        }
        if (met) continue;
        carrier = ring_below(pen, row);
        used = u;
      }
    }
    bool fallback_met = false;
    if (carrier == nullptr && fallback.actor != nullptr && ring_walk(fallback, fallback_row, &fallback_met) == fallback.actor) {
      lane_grid_mark_run(fallback, fallback_row, kCellJoin);
      place_count(ctx, kRuleRingFallback);
      carrier = fallback.actor;
      lane = fallback.lane;
      used = fallback.sub_slot;
      row = fallback_row;
    }
    if (carrier == nullptr) {
      ++g_grid_counts.ring_unplaced;
      continue;
    }
    ring_fill_flight(ctx, first_flight + k, s, q, row, used, lane);
    if (*first_filled < 0) *first_filled = first_flight + k;
    ctx->ring_last_entry[lane] = s;
    ++placed;
  }
  return placed;
}

namespace {

// Whether the actor holds any cell of the grid.
bool place_holds_any(LaneGridContext* ctx, const LaneActor* a) {
  for (i32 row = kGridTop; row < ctx->end; ++row) {
    for (const auto& lane : ctx->rows[row - kGridTop].cells) {
      for (const GridCell& c : lane) {
        if (c.actor == a && c.type != kCellEmpty) return true;
      }
    }
  }
  return false;
}

}  // namespace

void lane_grid_force_hold(GridPen pen, i32 a, i32 n) {
  LaneGridContext* ctx = pen.ctx;
  place_count(ctx, kRuleForceHold);
  const GridCell* at = place_cell(pen, a);
  if (at == nullptr || at->actor != pen.actor || at->type == kCellEmpty) {
    place_commit_to(pen, a, n);
    return;
  }
  const i16 anchor = at->anchor;
  i32 first = a;
  while (first - 1 >= kGridTop) {
    const GridCell* c = place_cell(pen, first - 1);
    if (c->actor != pen.actor || c->type == kCellEmpty || c->anchor != anchor) break;
    --first;
  }
  // Every other actor in the way gives its path from there to this one; one
  // left with no cell at all becomes the spare, another's flight ends
  // before the row (in this lane when it holds the row above here).
  const i32 last = std::min(n + 1, ctx->end - 1);
  for (i32 row = std::max<i32>(anchor + 1, a + 1); row <= last; ++row) {
    const GridCell* c = place_cell(pen, row);
    if (c->type == kCellEmpty || c->actor == pen.actor) continue;
    GridPen give{ctx, c->actor, pen.lane, pen.sub_slot};
    lane_grid_take_path(give, row, pen.actor);
    if (!place_holds_any(ctx, give.actor)) {
      place_spare(ctx, give.actor);
      continue;
    }
    const GridCell* above = place_cell(give, row - 1);
    GridPen walk = give;
    if (above != nullptr && above->actor == give.actor && above->type != kCellEmpty) walk.lane = give.lane + 1;
    place_end_before(walk, row);
  }
  for (i32 row = first; row <= n && row < ctx->end; ++row) {
    *place_cell(pen, row) = GridCell{pen.actor, static_cast<i16>(n), kCellCommitted, 0};
  }
}
