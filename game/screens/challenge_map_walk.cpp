// The challenge map's reachability walk: which cells can be passed, which
// conditional links a challenge's rating opens, the chain walk with its
// branch points, and the unlock report's finish.
#include <cstring>

#include "engine/core/arena.h"
#include "game/progress/challenges.h"
#include "game/progress/save_image.h"
#include "game/screens/challenge_map.h"

namespace {

// A cell whose links are already opened and recorded, with the depth they were recorded at; its
// targets are walked later at depth + 1.
struct WalkBranch {
  u16 cell;
  i32 depth;
};

u32 walk_index(const MapCell* c) { return static_cast<u32>(c - g_chmap.cells); }

void walk_record(MapUnlockReport* report, const MapCell* cell, const MapCell* target, i32 depth) {
  if (report == nullptr) return;
  if (report->count >= kMapReportEntries) {
    // Past the report's room the links still open and their rewards' bits
    // are still set; they are only not part of the wave.
    ++report->dropped;
    return;
  }
  report->entries[report->count++] = MapReportEntry{static_cast<u16>(walk_index(cell)),
                                                    static_cast<u16>(walk_index(target)), depth};
}

// Walks from the cell while it can be passed; the branch point (two or
// more newly reached targets), or none.
bool walk_chain(MapCell* cell, i32 depth, SaveImage* holder, MapUnlockReport* report, u64* bits, WalkBranch* out) {
  // A null cell or kMapCellsMax steps ends the chain without a branch.
  for (u32 guard = 0; guard < kMapCellsMax && cell != nullptr; ++guard) {
    // This test also sets a reward's bit, so it must run for each cell the chain enters, even one
    // with no links to open.
    if (!chmap_cell_passable(cell, holder, bits)) return false;
    const bool condition = chmap_condition_met(cell, holder);
    u32 fresh = 0;
    MapCell* next = nullptr;
    for (u32 slot = 0; slot < 3; ++slot) {
      const u32 r = chmap_open_link(cell, slot, condition);
      if (r == 0) continue;
      walk_record(report, cell, cell->forward[slot], depth);
      // A target reached before (result 2) is still recorded for the report, but only a first
      // arrival counts towards going on or branching.
      if (r == 1) {
        ++fresh;
        next = cell->forward[slot];
      }
    }
    // A cell walked earlier has its links open already and yields nothing fresh, which is what
    // stops the walk on loops.
    if (fresh == 0) return false;
    if (fresh > 1) {
      *out = WalkBranch{static_cast<u16>(walk_index(cell)), depth};
      return true;
    }
    cell = next;
    ++depth;
  }
  return false;
}

}  // namespace

// Not a pure query: passing a reward sets its bit in the holder's unlock mask, and new_bits gains
// only bits that were clear before. A challenge blocks until its progress byte is nonzero, and
// also when there is no holder; other cells pass.
bool chmap_cell_passable(const MapCell* cell, SaveImage* holder, u64* new_bits) {
  const u32 group = cell->id >> 8;
  const u32 index = cell->id & 0xFFu;
  if (group == kMapGroupChallenge) return holder != nullptr && index < kMapChallenges && holder->challenge_progress[index] != 0;
  if (group == kMapGroupReward && holder != nullptr && index < 64) {
    const u64 bit = 1ull << index;
    if ((holder->unlock_mask & bit) == 0) {
      holder->unlock_mask |= bit;
      if (new_bits != nullptr) *new_bits |= bit;
    }
  }
  return true;
}

bool chmap_condition_met(const MapCell* cell, const SaveImage* holder) {
  const u32 index = cell->id & 0xFFu;
  if (cell->id >> 8 != kMapGroupChallenge || holder == nullptr || index >= kMapChallenges) return false;
  const u8 byte = holder->challenge_progress[index];
  // The two nibbles hold separate values and the higher one counts: 0x35 gives 5, which meets a
  // target of 4 or 5 but not 6.
  const u32 best = (byte & 0xFu) > (byte >> 4) ? (byte & 0xFu) : (byte >> 4);
  const u8 required = kChallengeRules[index].rating->target;
  return required != kChallengeNoTarget && required <= best;
}

// Returns 0 when nothing was opened (no target, already open, or condition unmet), 1 when this is
// the first open link into the target, and 2 when another open link already led there.
u32 chmap_open_link(MapCell* cell, u32 slot, bool condition) {
  MapCell* target = cell->forward[slot];
  const u8 kind = cell->forward_kind[slot];
  if (target == nullptr || (kind & kMapLinkOpen) != 0 || ((kind & kMapLinkConditional) != 0 && !condition)) return 0;
  bool reached = false;
  u32 back = 3;
  for (u32 q = 0; q < 3; ++q) {
    if (target->back[q] == cell) {
      back = q;
    } else if (target->back[q] != nullptr && (target->back_kind[q] & kMapLinkOpen) != 0) {
      reached = true;
    }
  }
  cell->forward_kind[slot] = static_cast<u8>(kind | kMapLinkOpen);
  ++g_chmap.open_links;
  // The target's side must be marked too, since later calls decide whether a cell was reached from
  // its back links alone.
  if (back < 3) target->back_kind[back] = static_cast<u8>(target->back_kind[back] | kMapLinkOpen);
  return reached ? 2 : 1;
}

// Links stay open between walks, so a walk reports only what newly opens; starting from a cell
// with all its links open finds nothing. The result holds this walk's new reward bits, while
// walk_bits gathers those of all walks.
u64 chmap_reach(u32 start_index, SaveImage* holder, MapUnlockReport* report) {
  ChallengeMap& m = g_chmap;
  if (m.cells == nullptr || start_index >= m.cell_count) return 0;
  ++m.walks;
  if (start_index == 0) m.first_walk_done = 1;
  if (report != nullptr) {
    report->count = 0;
    report->stage_timer = 0.0f;
    report->wave_position = 0.0f;
    report->wave_end = 0.0f;
    report->state = 0;
    report->dropped = 0;
  }
  u64 bits = 0;
  UpwardScope scope;
  // A branch needs two newly opened links out of a cell's three, so a cell can be pushed only once
  // per walk and this room is never exceeded.
  const u32 capacity = 3 * m.cell_count + 1;
  auto* stack = static_cast<WalkBranch*>(mem_up_try(&g_arena, sizeof(WalkBranch) * capacity, alignof(WalkBranch)));
  u32 top = 0;
  WalkBranch branch{};
  // The chain is walked before the stack is tested, so its links open even if the allocation
  // failed.
  if (walk_chain(&m.cells[start_index], 0, holder, report, &bits, &branch) && stack != nullptr) stack[top++] = branch;
  while (top > 0) {
    const WalkBranch b = stack[--top];
    MapCell* cell = &m.cells[b.cell];
    const bool condition = chmap_condition_met(cell, holder);
    for (u32 slot = 0; slot < 3; ++slot) {
      MapCell* target = cell->forward[slot];
      if (target == nullptr || ((cell->forward_kind[slot] & kMapLinkConditional) != 0 && !condition)) continue;
      // The targets continue one step deeper, as in a plain chain: from a branch at depth 2 their
      // own links are recorded at depth 3.
      if (walk_chain(target, b.depth + 1, holder, report, &bits, &branch) && top < capacity) stack[top++] = branch;
    }
  }
  if (report != nullptr) chmap_report_finish(report);
  m.walk_bits |= bits;
  return bits;
}

// Drops links that leave an entrance, then links whose source has a dropped source behind it. This
// is a single pass, so an entry sees only the marks left by earlier ones and the report must still
// be in walk order. Without the mark array every entry is kept.
void chmap_report_finish(MapUnlockReport* report) {
  const ChallengeMap& m = g_chmap;
  UpwardScope scope;
  auto* removed = static_cast<u8*>(mem_up_try(&g_arena, m.cell_count > 0 ? m.cell_count : 1, 1));
  if (removed != nullptr) std::memset(removed, 0, m.cell_count);
  u32 kept = 0;
  for (u32 i = 0; i < report->count; ++i) {
    const MapReportEntry e = report->entries[i];
    bool drop = false;
    if (removed != nullptr && e.cell < m.cell_count) {
      const MapCell& source = m.cells[e.cell];
      if (source.id >> 8 == kMapGroupEntrance) {
        drop = true;
      } else {
        for (const MapCell* b : source.back) {
          if (b != nullptr && removed[b - m.cells] != 0) drop = true;
        }
      }
      if (drop) removed[e.cell] = 1;
    }
    // Compacts in place; kept never passes i, so no unread entry is overwritten.
    if (!drop) report->entries[kept++] = e;
  }
  report->count = kept;
  i32 deepest = -1;
  for (u32 i = 0; i < kept; ++i) {
    const MapReportEntry& e = report->entries[i];
    const bool reward = e.target < m.cell_count && m.cells[e.target].id >> 8 == kMapGroupReward;
    // A reward's state starts to rise one depth after its link, so the wave must run one further:
    // a reward link at depth 4 gives an end of 6, where the state reaches 1. An empty report ends
    // at 0.
    const i32 d = e.depth + (reward ? 1 : 0);
    if (d > deepest) deepest = d;
  }
  report->wave_end = static_cast<f32>(deepest + 1);
}
