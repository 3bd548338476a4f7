/*
 * Lays out the paths of the lane actors on a grid of song steps by lanes and sub-slots, then reads
 * the grid back as keyframe nodes sorted by actor and step. Each cell names its actor, a type and
 * an anchor, the row where its run ends; neighbouring cells with one anchor form a run. The
 * writers work through a pen that fixes actor, lane and sub-slot, and may split, relabel, clear or
 * hand over earlier runs. The grid must be carved before any writer runs, and lane_grid_scripts
 * has to read it before lane_grid_release.
 */
#include "game/ship/lane_grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

GridCounts g_grid_counts;

// Indexed by cell type, so its order must follow the cell type enum; lane_grid_scripts looks a
// type up only after checking that it is below kCellTypes.
const u8 kGridKeyframeKind[kCellTypes] = {0, 0, 1, 1, 2, 3, 4, 7, 5, 6, 8, 9, 10, 11, 0, 0};

// Half a second of steps, rounded up: at 7 steps per second 3.5 becomes 4.
i32 lane_grid_carrier_lead(f32 steps_per_second) {
  return static_cast<i32>(std::ceil(steps_per_second * 0.5f));
}

i32 lane_grid_target_lead(f32 look_ahead) {
  // Doubling, taking off a half, rounding and halving again gives the floor of look_ahead - 4 for
  // either sign: 10.75 gives 13, then 6; 3.5 gives -1.5, rounded to -2, then -1.
  const i32 twice = static_cast<i32>(std::nearbyint(2.0f * (look_ahead - 4.0f) - 0.5f));
  return twice >> 1;
}

bool lane_grid_carve(LaneGridContext* ctx, MemoryArena* arena, i32 steps, LaneActor* actors, u32 random) {
  *ctx = LaneGridContext{};
  if (steps < 0) steps = 0;
  // Taken before both allocations, so a failed second one also gives the first back, and release
  // can undo the two together.
  u8* mark = mem_scratch_mark(arena);
  // Storage index 0 is row kGridTop, so the array holds the rows from kGridTop up to, but not
  // including, steps + kGridTail.
  const size_t rows = static_cast<size_t>(steps) + static_cast<size_t>(kGridTail - kGridTop);
  auto* grid = static_cast<GridRow*>(mem_scratch_try(arena, rows * sizeof(GridRow), alignof(GridRow)));
  auto* links = grid != nullptr ? static_cast<GridActorLinks*>(mem_scratch_try(
                                      arena, kGridActors * sizeof(GridActorLinks), alignof(GridActorLinks)))
                                : nullptr;
  if (links == nullptr) {
    mem_scratch_restore(arena, mark);
    ++g_grid_counts.refused_carves;
    return false;
  }
  for (size_t r = 0; r < rows; ++r) {
    for (auto& lane : grid[r].cells) {
      for (GridCell& c : lane) c = GridCell{nullptr, -1, kCellEmpty, 0};
    }
  }
  std::memset(links, 0, kGridActors * sizeof(GridActorLinks));
  ctx->rows = grid;
  ctx->steps = steps;
  ctx->end = steps + kGridTail;
  ctx->links = links;
  ctx->actors = actors;
  ctx->random = random;
  ctx->scratch_mark = mark;
  ctx->arena = arena;
  // One row above the grid stands for no entry so far.
  for (i32& e : ctx->ring_last_entry) e = kGridTop - 1;
  return true;
}

void lane_grid_release(LaneGridContext* ctx) {
  // The arena pointer is cleared below, so a second release does nothing. Cell pointers taken
  // earlier must not be used after this.
  if (ctx->arena != nullptr) mem_scratch_restore(ctx->arena, ctx->scratch_mark);
  ctx->rows = nullptr;
  ctx->links = nullptr;
  ctx->arena = nullptr;
}

// The one place where row, lane and sub-slot are range-checked. Writers lean on the null result to
// drop cells outside the grid, so they can be given runs that stick out past either end.
GridCell* lane_grid_cell(LaneGridContext* ctx, i32 row, i32 lane, i32 sub_slot) {
  if (ctx->rows == nullptr || row < kGridTop || row >= ctx->end || lane < 0 || lane >= kGridLanes || sub_slot < 0 ||
      sub_slot >= kGridSubSlots) {
    return nullptr;
  }
  return &ctx->rows[row - kGridTop].cells[lane][sub_slot];
}

void lane_grid_write_run(LaneGridContext* ctx, i32 first, i32 last, i32 lane, i32 sub_slot, LaneActor* actor, u8 type,
                         i16 anchor) {
  // Rows outside the grid are cut, not wrapped.
  for (i32 r = std::max(first, kGridTop); r <= last && r < ctx->end; ++r) {
    GridCell* c = lane_grid_cell(ctx, r, lane, sub_slot);
    if (c != nullptr) *c = GridCell{actor, anchor, type, 0};
  }
}

namespace {

// The actor's place in the contiguous actor array, which is also its place in the link table; -1
// for null, for a pointer before the first actor or for one past the table.
i32 grid_actor_index(const LaneGridContext* ctx, const LaneActor* actor) {
  if (actor == nullptr || ctx->actors == nullptr || actor < ctx->actors) return -1;
  const ptrdiff_t i = actor - ctx->actors;
  return i < kGridActors ? static_cast<i32>(i) : -1;
}

}  // namespace

// A false result means that nothing was stored; the hand-over code relies on it to leave the link
// with its old actor.
bool lane_grid_link_add(LaneGridContext* ctx, const LaneActor* actor, GridLink link) {
  const i32 i = grid_actor_index(ctx, actor);
  if (i < 0 || ctx->links == nullptr || ctx->links[i].count >= kGridLinksPerActor) {
    ++g_grid_counts.refused_links;
    return false;
  }
  GridActorLinks& l = ctx->links[i];
  l.links[l.count++] = link;
  return true;
}

// Walks each lane and sub-slot downwards and makes one node per run, placed at the run's anchor.
// Cells whose actor has no index and nodes beyond capacity are left out. It also writes to the
// actors, setting lays_spans where the script calls for it.
i32 lane_grid_scripts(LaneGridContext* ctx, GridScriptNode* nodes, i32 capacity) {
  i32 n = 0;
  u32 order = 0;
  for (i32 lane = 0; lane < kGridLanes; ++lane) {
    for (i32 sub = 0; sub < kGridSubSlots; ++sub) {
      i32 row = kGridTop;
      while (row < ctx->end) {
        const GridCell* c = lane_grid_cell(ctx, row, lane, sub);
        const u8 type = c->type;
        // A run is read once, at its first row, and the walk goes on after
        // its anchor; an anchor behind the walk moves it one row.
        const i32 next = c->anchor >= row ? c->anchor + 1 : row + 1;
        // Wakes are passed row by row because their anchor may lie beyond the cells they really
        // got; jumping to it could skip another actor's run.
        if (type == kCellEmpty || type == kCellWake || type >= kCellTypes) {
          ++row;
          continue;
        }
        // These two only fill rows at the head of a path: the walk steps over them and they give
        // no node.
        if (type != kCellRunStart && type != kCellAfterEntry) {
          const i32 a = grid_actor_index(ctx, c->actor);
          if (a >= 0 && n < capacity) {
            nodes[n++] = GridScriptNode{static_cast<u16>(a), c->anchor, kGridKeyframeKind[type], 0, order++};
            if (kGridKeyframeKind[type] == 5) c->actor->lays_spans = 1;
          }
        }
        row = next;
      }
    }
  }
  // By actor, then step; at an equal step the node met last goes first.
  std::sort(nodes, nodes + n, [](const GridScriptNode& x, const GridScriptNode& y) {
    if (x.actor != y.actor) return x.actor < y.actor;
    if (x.step != y.step) return x.step < y.step;
    // No two nodes share an order value, so the result is fully determined although std::sort is
    // not stable.
    return x.order > y.order;
  });
  g_grid_counts.nodes += static_cast<u32>(n);
  return n;
}

// ---- Cell writers --------------------------------------------------------------------------

namespace {

GridCell* grid_pen_cell(GridPen pen, i32 row) { return lane_grid_cell(pen.ctx, row, pen.lane, pen.sub_slot); }

// Overwrites whatever the cell holds, whoever owns it; checking for other actors is up to the
// caller. Rows outside the grid are ignored.
void grid_pen_set(GridPen pen, i32 row, i32 anchor, u8 type) {
  GridCell* c = grid_pen_cell(pen, row);
  if (c != nullptr) *c = GridCell{pen.actor, static_cast<i16>(anchor), type, 0};
}

bool grid_pen_own(GridPen pen, const GridCell* c) { return c != nullptr && c->actor == pen.actor && c->type != 0; }

// Held by some other actor, other than as its wake.
bool grid_pen_blocked(GridPen pen, const GridCell* c) {
  return c != nullptr && c->type != kCellEmpty && c->actor != pen.actor && c->type != kCellWake;
}

LaneActor* grid_pen_alloc(GridPen pen, u8 state) {
  LaneGridContext* ctx = pen.ctx;
  if (ctx->alloc == nullptr) return nullptr;
  LaneActor* a = ctx->alloc(ctx->owner, static_cast<u8>(pen.lane), static_cast<u8>(pen.sub_slot), state);
  // Without an array given to the carve, the first actor allocated becomes the base all indices
  // count from.
  if (a != nullptr && ctx->actors == nullptr) ctx->actors = a;
  // An actor past the link table's reach cannot carry anything.
  if (a != nullptr && (a < ctx->actors || a - ctx->actors >= kGridActors)) return nullptr;
  // Highest index used plus one, so being given an earlier actor again does not raise it.
  if (a != nullptr && a - ctx->actors >= ctx->actor_count) ctx->actor_count = static_cast<i32>(a - ctx->actors) + 1;
  return a;
}

}  // namespace

// Makes row r the end of a run of type y, working upwards from r. A negative old_type means the
// type now in the cell decides how. Splitting a hold over rows 10-20 at r = 15 turns 10-15 into
// type y with anchor 15, while 16-20 keep anchor 20 for the caller to clear or rewrite.
void lane_grid_mark_run(GridPen pen, i32 r, u8 y, i32 old_type) {
  const GridCell* at = grid_pen_cell(pen, r);
  if (at == nullptr) return;
  const i32 old = old_type >= 0 ? old_type : at->type;
  i32 row = r;
  // From a wake, the wake and the hold before it are both taken, although their anchors differ;
  // the branch below takes just one run.
  if (old == kCellWake) {
    // Claim empty cells until the actor's own hold or wake, relabel those,
    // stop at the first cell that is neither.
    for (; row >= kGridTop; --row) {
      GridCell* c = grid_pen_cell(pen, row);
      if (c->type == kCellEmpty) {
        grid_pen_set(pen, row, r, y);
        continue;
      }
      break;
    }
    for (; row >= kGridTop; --row) {
      GridCell* c = grid_pen_cell(pen, row);
      if (!(grid_pen_own(pen, c) && (c->type == kCellHold || c->type == kCellWake))) break;
      grid_pen_set(pen, row, r, y);
    }
    return;
  }
  for (; row >= kGridTop; --row) {
    GridCell* c = grid_pen_cell(pen, row);
    if (c->type != kCellEmpty) break;
    grid_pen_set(pen, row, r, y);
  }
  if (row < kGridTop) return;
  // Kept aside because the loop overwrites the anchors it compares; the old value is what tells
  // where this run ends.
  const i16 anchor = grid_pen_cell(pen, row)->anchor;
  for (; row >= kGridTop; --row) {
    GridCell* c = grid_pen_cell(pen, row);
    if (c->type == kCellEmpty || c->anchor != anchor) break;
    c->anchor = static_cast<i16>(r);
    c->type = y;
  }
}

// type_set has one bit per cell type. Going up from r, the actor's cells in the set join one run
// ending at r; the first other cell stops it.
void lane_grid_relabel(GridPen pen, i32 r, u32 type_set, u8 y) {
  for (i32 row = r; row >= kGridTop; --row) {
    const GridCell* c = grid_pen_cell(pen, row);
    if (!grid_pen_own(pen, c) || (type_set & (1u << c->type)) == 0) break;
    grid_pen_set(pen, row, r, y);
  }
}

// Empties the actor's cells from r on, across run borders, until the first cell that is not its
// own.
void lane_grid_clear_run(GridPen pen, i32 r) {
  for (i32 row = std::max(r, kGridTop); row < pen.ctx->end; ++row) {
    GridCell* c = grid_pen_cell(pen, row);
    if (!grid_pen_own(pen, c)) break;
    *c = GridCell{nullptr, -1, kCellEmpty, 0};
  }
}

// The last row a hold from f may reach: c, or the row before another actor's cell. With f = 10, c
// = 20 and another actor at 16 it gives 15; if f itself is taken it gives f - 1, an empty hold.
// Other actors' wakes do not stop it.
i32 lane_grid_hold_end(GridPen pen, i32 c, i32 f) {
  const i32 stop = std::min(c + 1, pen.ctx->end);
  for (i32 row = std::max(f, kGridTop); row < stop; ++row) {
    if (grid_pen_blocked(pen, grid_pen_cell(pen, row))) return row - 1;
  }
  return c;
}

void lane_grid_lay_hold(GridPen pen, i32 f, i32 c) {
  const i32 e = lane_grid_hold_end(pen, c, f);
  for (i32 row = f; row <= e; ++row) grid_pen_set(pen, row, e, kCellHold);
  // The wake takes empty cells only, yet keeps e + 4 as its anchor even when cut short.
  for (i32 row = e + 1; row <= e + 4 && row < pen.ctx->end; ++row) {
    const GridCell* cell = grid_pen_cell(pen, row);
    if (cell == nullptr || cell->type != kCellEmpty) break;
    grid_pen_set(pen, row, e + 4, kCellWake);
  }
}

// Unlike the wake in lane_grid_lay_hold, this one also replaces the actor's own cells.
void lane_grid_wake(GridPen pen, i32 r) {
  for (i32 row = r + 1; row <= r + 4 && row < pen.ctx->end; ++row) {
    const GridCell* cell = grid_pen_cell(pen, row);
    if (cell == nullptr || (cell->type != kCellEmpty && cell->actor != pen.actor)) break;
    grid_pen_set(pen, row, r + 4, kCellWake);
  }
}

void lane_grid_hold_extend(GridPen pen, i32 r) {
  for (i32 row = r; row >= kGridTop; --row) {
    const GridCell* c = grid_pen_cell(pen, row);
    if (!grid_pen_own(pen, c) || (c->type != kCellHold && c->type != kCellWake)) break;
    grid_pen_set(pen, row, r, kCellHold);
  }
  // Row r becomes a hold even if the loop above stopped at once because the cell was not the
  // actor's.
  grid_pen_set(pen, r, r, kCellHold);
  i32 row = r + 1;
  for (; row <= r + 4 && row < pen.ctx->end; ++row) {
    const GridCell* c = grid_pen_cell(pen, row);
    if (c->type != kCellEmpty && c->actor != pen.actor) break;
    grid_pen_set(pen, row, r + 4, kCellWake);
  }
  // Reached only with all four wake rows written; what the actor still had after them belongs to
  // its former path.
  if (row == r + 5) lane_grid_clear_run(pen, row);
}

// Row s gets an anchor of its own and no node, so the run's single node falls on r.
// lane_grid_take_path depends on this shape, reading the real anchor from row s + 1.
void lane_grid_carried_run(GridPen pen, i32 r, i32 s, u8 y) {
  for (i32 row = s + 1; row <= r; ++row) grid_pen_set(pen, row, r, y);
  grid_pen_set(pen, s, s, kCellRunStart);
}

void lane_grid_carrier_hold(GridPen pen, i32 r, i32 n, bool beat) {
  i32 h = lane_grid_hold_target(n);
  i32 limit = std::min(pen.ctx->end, h + 5);
  for (i32 j = r + 1; j < limit; ++j) {
    const GridCell* c = grid_pen_cell(pen, j);
    if (c != nullptr && c->type != kCellEmpty && c->actor != pen.actor) {
      // Leaves four wake rows before the other actor where there is room: met at row 20, with r =
      // 10 and n = 12, the hold ends at 15 and the wake fills 16-19. Here another actor's wake
      // counts as an obstacle too.
      h = std::max({j - 5, r + 1, n + 1});
      limit = j;
      break;
    }
  }
  for (i32 row = r + 1; row < limit; ++row) {
    if (beat && row <= n) {
      grid_pen_set(pen, row, n, kCellCommitted);
    } else if (row <= h) {
      grid_pen_set(pen, row, h, kCellHold);
    } else {
      grid_pen_set(pen, row, limit - 1, kCellWake);
    }
  }
}

// The pen is a copy, so the caller's pen keeps its old actor; the new one comes back only as the
// result. Null means no cell was written.
LaneActor* lane_grid_new_carrier(GridPen pen, i32 r, i32 n, i32 s, bool beat, bool ring) {
  pen.actor = grid_pen_alloc(pen, kActorWaiting);
  if (pen.actor == nullptr) return nullptr;
  lane_grid_carried_run(pen, r, s, ring ? kCellCarryRing : kCellCarry);
  lane_grid_carrier_hold(pen, r, n, beat);
  return pen.actor;
}

namespace {

// Takes four rows, s to s + 3, so the run that follows must start at s + 4, where
// lane_grid_take_path looks for it.
void grid_entry_head(GridPen pen, i32 s) {
  grid_pen_set(pen, s, s, kCellEntry);
  for (i32 row = s + 1; row <= s + 3; ++row) grid_pen_set(pen, row, s + 3, kCellAfterEntry);
}

}  // namespace

// With s = 10, r = 20 and c = 30: entry head 10-13, flight 14-20, hold 21-30, wake 31-34, giving
// nodes at 10, 20 and 30. Rows s to c are written unchecked, so the caller must know they are
// free.
LaneActor* lane_grid_entry(GridPen pen, i32 s, i32 r, i32 c) {
  pen.actor = grid_pen_alloc(pen, kActorBefore);
  if (pen.actor == nullptr) return nullptr;
  grid_entry_head(pen, s);
  for (i32 row = s + 4; row <= r; ++row) grid_pen_set(pen, row, r, kCellFlightEnd);
  for (i32 row = r + 1; row <= c; ++row) grid_pen_set(pen, row, c, kCellHold);
  for (i32 row = c + 1; row <= c + 4 && row < pen.ctx->end; ++row) {
    const GridCell* cell = grid_pen_cell(pen, row);
    if (cell == nullptr || cell->type != kCellEmpty) break;
    grid_pen_set(pen, row, c + 4, kCellWake);
  }
  return pen.actor;
}

LaneActor* lane_grid_entry_span(GridPen pen, i32 s, i32 a, i32 e, i32 c) {
  pen.actor = grid_pen_alloc(pen, kActorBefore);
  if (pen.actor == nullptr) return nullptr;
  grid_entry_head(pen, s);
  for (i32 row = s + 4; row <= a; ++row) grid_pen_set(pen, row, a, kCellSpanStart);
  for (i32 row = a + 1; row <= e; ++row) grid_pen_set(pen, row, e, kCellSpanEnd);
  for (i32 row = e + 1; row <= c; ++row) grid_pen_set(pen, row, c, kCellHold);
  lane_grid_wake(pen, c);
  return pen.actor;
}

// The whole stretch is checked before the first write, so false leaves the grid as it was. For r =
// 20, the run of type y ends at 20, row 21 is a hold and the wake follows from 22.
bool lane_grid_divert_hold(GridPen pen, i32 h, i32 r, u8 y, i32 old_type) {
  for (i32 row = h + 1; row <= r + 1 && row < pen.ctx->end; ++row) {
    const GridCell* c = grid_pen_cell(pen, row);
    if (c != nullptr && c->type != kCellEmpty && c->actor != pen.actor) return false;
  }
  lane_grid_mark_run(pen, r, y, old_type);
  grid_pen_set(pen, r + 1, r + 1, kCellHold);
  lane_grid_hold_extend(pen, r + 1);
  return true;
}

bool lane_grid_divert_hold_at(GridPen pen, i32 r, u8 y, i32 h) {
  const GridCell* c = grid_pen_cell(pen, r);
  if (c == nullptr || (c->type != kCellEmpty && c->actor != pen.actor)) return false;
  // An empty cell is passed as a wake so that lane_grid_mark_run fills the gap upwards and then
  // takes over the actor's own wake and hold.
  const i32 old = c->type != kCellEmpty ? static_cast<i32>(c->type) : static_cast<i32>(kCellWake);
  return lane_grid_divert_hold(pen, h, r, y, old);
}

// The actor must be holding at r, and the neighbour lane must be empty or only wake from r to m,
// both included.
bool lane_grid_move_check(GridPen pen, i32 r, i32 m, i32 d) {
  const GridCell* c = grid_pen_cell(pen, r);
  if (c == nullptr || c->actor != pen.actor || c->type != kCellHold) return false;
  const i32 lane = pen.lane + d;
  if (lane < 0 || lane >= kGridLanes) return false;
  for (i32 row = r; row <= std::min(m, pen.ctx->end - 1); ++row) {
    const GridCell* n = lane_grid_cell(pen.ctx, row, lane, pen.sub_slot);
    if (n->type != kCellEmpty && n->type != kCellWake) return false;
  }
  return true;
}

void lane_grid_leave_lane(GridPen pen, i32 r, i32 d) {
  const GridCell* c = grid_pen_cell(pen, r);
  if (c == nullptr) return;
  lane_grid_mark_run(pen, r, d > 0 ? kCellMoveRight : kCellMoveLeft, c->type);
  lane_grid_clear_run(pen, r + 1);
}

// The move starts five rows before r. With r = 20 and d = 1 the old lane ends at row 15, the new
// lane has the flight on 16-20, and the hold starts at 21. Nothing changes when the check fails.
bool lane_grid_try_move(GridPen pen, i32 r, i32 d) {
  if (!lane_grid_move_check(pen, r - 5, r + 1, d)) return false;
  lane_grid_leave_lane(pen, r - 5, d);
  GridPen there{pen.ctx, pen.actor, pen.lane + d, pen.sub_slot};
  for (i32 row = r - 4; row <= r; ++row) grid_pen_set(there, row, r, kCellFlightEnd);
  lane_grid_lay_hold(there, r + 1, lane_grid_hold_target(r));
  return true;
}

// As lane_grid_try_move, but the neighbour lane must be free through the whole span and one row
// beyond.
bool lane_grid_try_move_span(GridPen pen, i32 a, i32 e, i32 d) {
  if (!lane_grid_move_check(pen, a - 5, e + 1, d)) return false;
  lane_grid_leave_lane(pen, a - 5, d);
  GridPen there{pen.ctx, pen.actor, pen.lane + d, pen.sub_slot};
  for (i32 row = a - 4; row <= a; ++row) grid_pen_set(there, row, a, kCellSpanStart);
  for (i32 row = a + 1; row <= e; ++row) grid_pen_set(there, row, e, kCellSpanEnd);
  lane_grid_lay_hold(there, e + 1, lane_grid_hold_target(e));
  return true;
}

// Gives the path from row f on to another actor, following it across lane changes; types and
// anchors stay. The walk ends at the first cell that is not the giver's.
void lane_grid_hand_over(GridPen pen, i32 f, LaneActor* receiving) {
  LaneGridContext* ctx = pen.ctx;
  i32 lane = pen.lane;
  i32 row = std::max(f, kGridTop);
  for (; row < ctx->end; ++row) {
    GridCell* c = lane_grid_cell(ctx, row, lane, pen.sub_slot);
    if (c == nullptr || c->type == kCellEmpty || c->actor != pen.actor) break;
    c->actor = receiving;
    // A lane move's anchor row: the path goes on in the neighbour lane.
    if (c->anchor == row && c->type == kCellMoveRight) ++lane;
    if (c->anchor == row && c->type == kCellMoveLeft) --lane;
  }
  const i32 from = grid_actor_index(ctx, pen.actor);
  if (from < 0 || ctx->links == nullptr) return;
  GridActorLinks& give = ctx->links[from];
  u8 kept = 0;
  for (u8 i = 0; i < give.count; ++i) {
    const GridLink l = give.links[i];
    // The walk stopped at row, so that row is excluded. Lanes are not compared, since the path may
    // have crossed several.
    const bool moves = l.step >= f && l.step < row;
    // A link the receiver has no room for stays with the giver; the kept ones close up in place.
    if (!moves || !lane_grid_link_add(ctx, receiving, l)) give.links[kept++] = l;
  }
  give.count = kept;
}

// Like lane_grid_hand_over, but the head of the path is rewritten first, so that the receiver
// flies on into it instead of starting anew.
void lane_grid_take_path(GridPen pen, i32 f, LaneActor* receiving) {
  const GridCell* c = grid_pen_cell(pen, f);
  if (c == nullptr || c->actor != pen.actor) return;
  i32 from = f;
  i32 last = f - 1;  // the last row rewritten here
  if (c->type == kCellRunStart) {
    // The run after the first row names the anchor.
    const GridCell* next = grid_pen_cell(pen, f + 1);
    const i32 anchor = next != nullptr && next->actor == pen.actor ? next->anchor : f;
    for (i32 row = f; row <= anchor && row < pen.ctx->end; ++row) {
      GridCell* w = grid_pen_cell(pen, row);
      *w = GridCell{receiving, static_cast<i16>(anchor), kCellJoin, 0};
    }
    last = anchor;
  } else if (c->type == kCellEntry) {
    // The entry row, its three rows, and the run after them.
    const GridCell* after = grid_pen_cell(pen, f + 4);
    if (after != nullptr && after->actor == pen.actor) {
      const i32 anchor = after->anchor;
      const u8 type = after->type;
      // Head and following run become one: an entry at 10 with a flight anchored at 20 leaves a
      // single run 10-20, hence one node at 20 and none at 10.
      for (i32 row = f; row <= anchor && row < pen.ctx->end; ++row) {
        *grid_pen_cell(pen, row) = GridCell{receiving, static_cast<i16>(anchor), type, 0};
      }
      last = anchor;
    }
  }
  if (last >= f) {
    // Links of the rows rewritten here move with them.
    const i32 gi = grid_actor_index(pen.ctx, pen.actor);
    if (gi >= 0 && pen.ctx->links != nullptr) {
      GridActorLinks& give = pen.ctx->links[gi];
      u8 kept = 0;
      for (u8 i = 0; i < give.count; ++i) {
        const GridLink l = give.links[i];
        // The rewritten rows all lie in the pen's own lane and sub-slot, so links must match these
        // as well; last is included.
        const bool moves = l.step >= f && l.step <= last && l.lane == pen.lane && l.sub_slot == pen.sub_slot;
        if (!moves || !lane_grid_link_add(pen.ctx, receiving, l)) give.links[kept++] = l;
      }
      give.count = kept;
    }
    // The rewritten cells already name the receiver, and lane_grid_hand_over would stop at once if
    // it started on them.
    from = last + 1;
  }
  lane_grid_hand_over(pen, from, receiving);
}
