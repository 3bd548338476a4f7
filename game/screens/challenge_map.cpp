// The challenge map's graph: set-up at hook 7, labels, neighbours, the
// marks of hook 3 and the map line.
#include "game/screens/challenge_map.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/core/arena.h"
#include "engine/gfx/family.h"
#include "game/common/colours.h"
#include "game/progress/challenges.h"
#include "game/progress/save_image.h"
#include "game/screens/challenge_map_shade.h"
#include "game/screens/challenge_map_state.h"
#include "game/screens/map_names.h"
#include "platform/common/calllog.h"

// Builds the map's graph from the link table and answers questions about it. chmap_init takes the
// cell array from the arena, has chmap_build fill it and stores it in g_chmap; a link between
// cells is a plain pointer into that array. In chmap_build the order of steps matters: links are
// wired, junctions split crowded cells, lone diagonals move to the middle slot, and columns and
// labels are then read off the finished links. Later callers can use chmap_cell, which turns an id
// into a cell, and chmap_neighbour, which follows open links.
ChallengeMap g_chmap = {};
MapUnlockReport g_chmap_report = {};

namespace {

// An id's high byte picks the group and its low byte the place in it. Each first has to equal the
// sum of the counts before it, because chmap_build lays the groups down without gaps while
// chmap_index_of adds the first: 0x20F is group 2, place 15, so 131 + 15 = 146.
constexpr u32 kChmapGroupFirst[6] = {0, 1, 131, 174, 182, kMapFixedCells};
constexpr u32 kChmapGroupCount[6] = {1, kMapChallenges, kMapRewards, kMapWarps, kMapWarps, kMapJunctionsMax};
constexpr u16 kMainEndReward = 0x20F;
constexpr u16 kFinalEndReward = 0x206;
constexpr u16 kLastExit = 0x407;
constexpr u8 kChmapStartRow = 2;

// The path draws with the map's own family's band permutation in the
// position, texture and colour format (the path vertex).
constexpr u32 kChmapPathFamily = kMapShadeSlot;
constexpr u32 kChmapPathPermutation = kMapShadeBands;
constexpr u32 kChmapPathFormat = kMapShadeBandFormat;

// The reward model's moving node: (name hash, the model key's second word).
constexpr u32 kRewardNodeHash = mapnames::kRewardNodeHash;

constexpr f32 kChmapPi = 3.14159265358979f;
constexpr f32 kChmapTwoToMinus32 = 2.3283064365386963e-10f;

constexpr u64 chmap_key(u32 low, u32 high) { return static_cast<u64>(high) << 32 | low; }

u32 chmap_links_count(const MapCell* c, MapCell* const* slots) {
  u32 n = 0;
  for (u32 k = 0; k < 3; ++k) n += slots[k] != nullptr ? 1u : 0u;
  (void)c;
  return n;
}

// Step 6's chain: labels the cell and follows single forward links; the
// cell to continue from (two or more links, or none), null when a
// predecessor has no column yet.
MapCell* chmap_column_chain(MapCell* c, const i16* preset, const MapCell* base) {
  for (u32 guard = 0; guard < kMapCellsMax; ++guard) {
    i32 column = -1;
    for (MapCell* p : c->back) {
      if (p == nullptr) continue;
      // Gives up until the missing predecessor has its column; the walk can come back here through
      // that predecessor, so the final column follows the longest way in.
      if (p->column == kMapNoColumn) return nullptr;
      if (p->column > column) column = p->column;
    }
    const i16 own = preset[c - base];
    if (own > column) column = own;
    // One more than the highest predecessor or the cell's preset, whichever is larger:
    // predecessors at 2 and 4 give 5, and a preset of 7 gives 8. The cap keeps a labelled cell
    // from holding kMapNoColumn, which means unlabelled.
    c->column = static_cast<u8>(column + 1 < kMapNoColumn ? column + 1 : kMapNoColumn - 1);
    if (chmap_links_count(c, c->forward) != 1) return c;
    for (MapCell* f : c->forward) {
      if (f != nullptr) c = f;
    }
  }
  return nullptr;
}

void chmap_columns_assign(MapCell* cells, u32 count) {
  UpwardScope scope;
  auto* preset = static_cast<i16*>(mem_up_try(&g_arena, sizeof(i16) * count, alignof(i16)));
  const u32 capacity = 3 * count + 1;
  auto** stack = static_cast<MapCell**>(mem_up_try(&g_arena, sizeof(MapCell*) * capacity, alignof(MapCell*)));
  if (preset == nullptr || stack == nullptr) return;
  for (u32 i = 0; i < count; ++i) {
    // The column field arrives holding the link table's minimum, or kMapNoColumn for none. It
    // moves to `preset` so that the field can mark unlabelled cells during the walk.
    preset[i] = cells[i].column == kMapNoColumn ? -1 : cells[i].column;
    cells[i].column = kMapNoColumn;
  }
  cells[0].column = 0;
  u32 top = 0;
  stack[top++] = &cells[0];
  while (top > 0) {
    MapCell* c = stack[--top];
    for (MapCell* f : c->forward) {
      if (f == nullptr) continue;
      MapCell* next = chmap_column_chain(f, preset, cells);
      if (next != nullptr && top < capacity) stack[top++] = next;
    }
  }
}

u32 chmap_back_count(const MapCell* c) {
  u32 n = 0;
  for (const MapCell* b : c->back) n += b != nullptr ? 1u : 0u;
  return n;
}

}  // namespace

// Returns -1 for an unknown group or a place past the group's count, so the result needs a test
// before it indexes the cells.
i32 chmap_index_of(u16 id) {
  const u32 group = id >> 8;
  const u32 index = id & 0xFFu;
  if (group > kMapGroupJunction || index >= kChmapGroupCount[group]) return -1;
  return static_cast<i32>(kChmapGroupFirst[group] + index);
}

// `cells` needs room for the fixed cells plus kMapJunctionsMax junctions and must stay where it is
// afterwards, as the links point into it. The result counts the cells in use.
u32 chmap_build(MapCell* cells, const MapLink* links, u32 link_count) {
  ChallengeMap& m = g_chmap;
  m.slots_taken = 0;
  m.junctions = 0;
  m.open_links = 0;
  // 2.
  u32 n = 0;
  for (u32 g = 0; g <= kMapGroupExit; ++g) {
    for (u32 i = 0; i < kChmapGroupCount[g]; ++i) {
      cells[n] = MapCell{};
      cells[n].id = static_cast<u16>(g << 8 | i);
      cells[n].column = kMapNoColumn;
      ++n;
    }
  }
  // Step 3 sets rows on link targets, so the start gets its row here, before its own links are
  // compared with it.
  cells[0].row = kChmapStartRow;
  // 3.
  for (u32 i = 0; i < link_count; ++i) {
    const MapLink& l = links[i];
    const i32 si = chmap_index_of(l.from);
    const i32 ti = chmap_index_of(l.to);
    if (si < 0 || ti < 0 || si >= static_cast<i32>(kMapFixedCells) || ti >= static_cast<i32>(kMapFixedCells)) {
      ++m.slots_taken;
      continue;
    }
    MapCell& s = cells[si];
    MapCell& t = cells[ti];
    t.row = l.row;
    if (l.min_column != -1) t.column = static_cast<u8>(l.min_column);
    u32 out = 1;
    u32 in = 1;
    // Slot 0 faces the smaller row, 1 the same row and 2 the larger, on both sides. From the start
    // in row 2 to a cell in row 3, the link sits in forward[2] of the start and back[0] of the
    // target.
    if (s.row < l.row) {
      out = 2;
      in = 0;
    } else if (s.row > l.row) {
      out = 0;
      in = 2;
    }
    if (s.forward[out] != nullptr || t.back[in] != nullptr) {
      ++m.slots_taken;
      continue;
    }
    const u8 kind = static_cast<u8>(l.conditional != 0 ? kMapLinkConditional : 0);
    s.forward[out] = &t;
    s.forward_kind[out] = kind;
    t.back[in] = &s;
    t.back_kind[in] = kind;
  }
  // 4.
  const u32 fixed = n;
  for (u32 i = 0; i < fixed; ++i) {
    MapCell& c = cells[i];
    const u32 group = c.id >> 8;
    if (group == kMapGroupEntrance || group == kMapGroupExit) continue;
    // With a back and a forward link on the same side, one direction in chmap_neighbour would
    // stand for two cells, and an open forward link would win. The junction takes the back links
    // over, so the cell keeps its forward diagonals and has a single way in.
    const bool above = c.back[0] != nullptr && c.forward[0] != nullptr;
    const bool below = c.back[2] != nullptr && c.forward[2] != nullptr;
    if (!above && !below) continue;
    if (m.junctions >= kMapJunctionsMax) break;
    MapCell& j = cells[n];
    j = MapCell{};
    j.id = static_cast<u16>(kMapGroupJunction << 8 | (n - kMapFixedCells));
    j.column = kMapNoColumn;
    j.row = c.row;
    for (u32 k = 0; k < 3; ++k) {
      j.back[k] = c.back[k];
      j.back_kind[k] = c.back_kind[k];
      if (MapCell* p = c.back[k]) {
        for (u32 q = 0; q < 3; ++q) {
          if (p->forward[q] == &c) {
            // The way in has to be turned on the predecessor's side too; otherwise a forward walk
            // would reach the cell directly and leave the junction without a column.
            p->forward[q] = &j;
            p->forward_kind[q] = 0;
          }
        }
      }
      c.back[k] = nullptr;
      c.back_kind[k] = 0;
    }
    j.forward[1] = &c;
    c.back[1] = &j;
    ++n;
    ++m.junctions;
  }
  // 5.
  for (u32 i = 0; i < n; ++i) {
    MapCell& c = cells[i];
    // A single diagonal moves to slot 1, because the straight directions of chmap_neighbour and
    // the main run of chmap_label_challenges read slot 1. With back[0] and back[2] both set,
    // neither moves. Done before step 4, this would hide the shared sides which that step looks
    // for.
    if (c.back[1] == nullptr && ((c.back[0] == nullptr) != (c.back[2] == nullptr))) {
      const u32 k = c.back[0] != nullptr ? 0 : 2;
      c.back[1] = c.back[k];
      c.back_kind[1] = c.back_kind[k];
      c.back[k] = nullptr;
      c.back_kind[k] = 0;
    }
    if (c.forward[1] == nullptr && ((c.forward[0] == nullptr) != (c.forward[2] == nullptr))) {
      const u32 k = c.forward[0] != nullptr ? 0 : 2;
      c.forward[1] = c.forward[k];
      c.forward_kind[1] = c.forward_kind[k];
      c.forward[k] = nullptr;
      c.forward_kind[k] = 0;
    }
  }
  // 6.
  chmap_columns_assign(cells, n);
  // 7.
  for (u32 k = 0; k < kMapWarps; ++k) {
    MapCell& x = cells[kChmapGroupFirst[kMapGroupExit] + k];
    // A forward cell in column 9 puts the exit in 8. Column 0 is passed over, since 0 - 1 would
    // wrap to 255 in a u8.
    if (x.forward[1] != nullptr && x.forward[1]->column != kMapNoColumn && x.forward[1]->column > 0) {
      x.column = static_cast<u8>(x.forward[1]->column - 1);
    }
  }
  // 8.
  m.main_end = cells[chmap_index_of(kMainEndReward)].column;
  m.final_end = cells[chmap_index_of(kFinalEndReward)].column;
  m.last_column = 0;
  for (u32 i = 0; i < n; ++i) {
    if (cells[i].column != kMapNoColumn && cells[i].column > m.last_column) m.last_column = cells[i].column;
  }
  // 9.
  m.labelled = static_cast<u8>(chmap_label_challenges(cells, n));
  return n;
}

// Numbers the challenges breadth first along the forward links, from the start cell and then from
// the last exit. A straight run is followed through forward[1] without queueing, while its
// diagonals wait in the ring. A cell where two ways meet is queued too, so that branches already
// waiting are taken before it.
u32 chmap_label_challenges(MapCell* cells, u32 count) {
  UpwardScope scope;
  const u32 capacity = 3 * count + 1;
  auto* ring = static_cast<u16*>(mem_up_try(&g_arena, sizeof(u16) * capacity, alignof(u16)));
  u8 labels[kMapChallenges];
  std::memset(labels, 0xFF, sizeof(labels));
  if (ring == nullptr) return 0;
  u32 n = 0;
  const i32 last_exit = chmap_index_of(kLastExit);
  const u32 starts[2] = {0, static_cast<u32>(last_exit)};
  for (u32 start : starts) {
    u32 head = 0;
    u32 size = 0;
    auto push = [&](const MapCell* c) {
      if (c == nullptr || size == capacity) return;
      ring[(head + size++) % capacity] = static_cast<u16>(c - cells);
    };
    push(&cells[start]);
    while (size > 0) {
      MapCell* c = &cells[ring[head]];
      head = (head + 1) % capacity;
      --size;
      for (u32 guard = 0; guard < count; ++guard) {
        const u32 group = c->id >> 8;
        if (group == kMapGroupChallenge) {
          const u32 index = c->id & 0xFFu;
          // A challenge reached a second way keeps its first number, and the run ends there, since
          // its links were followed the first time.
          if (labels[index] != 0xFF) break;
          labels[index] = static_cast<u8>(n);
          if (Challenge* ch = chal_instance(index)) {
            // Five to a letter: number 7 becomes column 1, row 2. The number is used up even when
            // chal_instance gives null, so the others do not shift.
            ch->map_column = static_cast<u8>(n / 5);
            ch->map_row = static_cast<u8>(n % 5 + 1);
          }
          ++n;
        }
        if (group == kMapGroupEntrance) break;
        push(c->forward[0]);
        push(c->forward[2]);
        MapCell* next = c->forward[1];
        if (next == nullptr) break;
        if (chmap_back_count(next) >= 2) {
          push(next);
          break;
        }
        c = next;
      }
    }
  }
  return n;
}

void chmap_letter_colours() {
  ChallengeMap& m = g_chmap;
  for (u32 l = 0; l < 26; ++l) {
    // Hues run from 240 at index 0 to 355 at index 24; index 25 comes to 360, which the remainder
    // turns into 0. The marker number grows by 0.3 a letter before rounding, from 1 at index 0 to
    // 4 at index 10.
    const i32 hue = static_cast<i32>(std::lround(4.8 * l + 240.0)) % 360;
    m.letter_colours[l] = game_palette_colour(hue, 255, 1.0f);
    m.letter_markers[l] = static_cast<u8>(std::lround(0.3 * l) + 1);
  }
}

// Directions 0 and 1 use the diagonal slots 0 and 2 and try the forward link before the back one;
// 2 and 3 go back and forward through slot 1. A link that is not open counts as absent and gives
// null.
MapCell* chmap_neighbour(u32 direction, MapCell* c) {
  if (c == nullptr) return nullptr;
  auto open = [](u8 kind) { return (kind & kMapLinkOpen) != 0; };
  switch (direction) {
    case 0:
      if (c->forward[0] != nullptr && open(c->forward_kind[0])) return c->forward[0];
      return c->back[0] != nullptr && open(c->back_kind[0]) ? c->back[0] : nullptr;
    case 1:
      if (c->forward[2] != nullptr && open(c->forward_kind[2])) return c->forward[2];
      return c->back[2] != nullptr && open(c->back_kind[2]) ? c->back[2] : nullptr;
    case 2:
      return c->back[1] != nullptr && open(c->back_kind[1]) ? c->back[1] : nullptr;
    case 3:
      return c->forward[1] != nullptr && open(c->forward_kind[1]) ? c->forward[1] : nullptr;
    default:
      return nullptr;
  }
}

MapCell* chmap_cell(u16 id) {
  const i32 i = chmap_index_of(id);
  // Null before chmap_init has stored the cells, and for a junction id beyond those made.
  if (g_chmap.cells == nullptr || i < 0 || static_cast<u32>(i) >= g_chmap.cell_count) return nullptr;
  return &g_chmap.cells[i];
}

// Asset names of the level data: the two map models, then the eleven
// icons (levels 0-9, the special challenges last).
static_assert(mapnames::kIcons == kMapIcons);
const MapModel kMapModelDescs[kMapModels] = {
    {mapnames::link_key(mapnames::kRewardLinkLow, mapnames::kRewardName), 1.3f, {0.3f, 0.4f, 1.0f, 2.0f}},
    {mapnames::link_key(mapnames::kDotLinkLow, mapnames::kDotName), 1.3f, {1.0f, 1.0f, 1.0f, 1.0f}},
};
#define ZV_MAP_ICON(i, ax, ay, az) {mapnames::link_key(mapnames::icon_link_low(i), mapnames::icon_name(i)), {ax, ay, az}, kChmapPi / 3}
const MapIcon kMapIconDescs[kMapIcons] = {
    ZV_MAP_ICON(0, 0, 1, 0), ZV_MAP_ICON(1, 0, 0, 1), ZV_MAP_ICON(2, 0, 1, 0), ZV_MAP_ICON(3, 0, 0, 1),
    ZV_MAP_ICON(4, 0, 1, 0), ZV_MAP_ICON(5, 0, 0, 1), ZV_MAP_ICON(6, 0, 1, 0), ZV_MAP_ICON(7, 0, 0, 1),
    ZV_MAP_ICON(8, 0, 1, 0), ZV_MAP_ICON(9, 0, 0, 1), ZV_MAP_ICON(10, 0, 1, 0),
};
#undef ZV_MAP_ICON

bool chmap_init() {
  plat::calllog_record("chmap_init");
  ChallengeMap& m = g_chmap;
  ++m.builds;
  // Cleared first, so after a failed allocation chmap_cell returns null instead of a pointer into
  // the previous build.
  m.cells = nullptr;
  m.cell_count = 0;
  // 1.
  m.path_permutation = nullptr;
  if (ShaderFamily* family = gfx_family(kChmapPathFamily)) {
    if (kChmapPathPermutation < family->permutation_count) {
      m.path_permutation = &family->permutations[kChmapPathPermutation];
      gfx_perm_slot_get(m.path_permutation, kChmapPathFormat);
    }
  }
  for (u32 i = 0; i < kMapModels; ++i) m.models[i] = asset_find_linked_type15(kMapModelDescs[i].key);
  for (u32 i = 0; i < kMapIcons; ++i) m.icons[i] = asset_find_linked_type15(kMapIconDescs[i].key);
  m.reward_node = -1;
  // The node's key pairs kRewardNodeHash with the high word of the reward model's resolved key, so
  // the alias lookup comes first. If the node is not found, reward_node stays -1.
  const u64 reward_key = asset_resolve_alias(kMapModelDescs[0].key, &g_level_scope);
  // The node item's auxiliary value is the node's index.
  const ItemHandle node =
      dtype_resolve(&g_level_scope, chmap_key(kRewardNodeHash, static_cast<u32>(reward_key >> 32)), kAnyType);
  if (node != 0) m.reward_node = dtype_aux_index(&g_level_scope, node);
  // 2-9.
  auto* cells = static_cast<MapCell*>(mem_up_try(&g_arena, sizeof(MapCell) * kMapCellsMax, alignof(MapCell)));
  if (cells == nullptr) return false;
  m.cell_count = chmap_build(cells, g_map_links, kMapLinks);
  m.cells = cells;
  // 10.
  chmap_state_reset();
  constexpr f32 kRanges[5][2] = {{0.2f, 1.0f}, {0.5f, 2.0f}, {2 * kChmapPi, 6 * kChmapPi}, {0.6f, 1.0f}, {0.6f, 1.0f}};
  // Kept as a base and a scaled span, so that base + r * scale covers the range for a 32-bit r:
  // for 0.5 to 2.0, r = 2^31 gives 0.5 + 0.75 = 1.25.
  for (u32 i = 0; i < 5; ++i) m.path_ranges[i] = MapRange{kRanges[i][0], (kRanges[i][1] - kRanges[i][0]) * kChmapTwoToMinus32};
  chmap_letter_colours();
  chmap_boxes_prepare();
  // A rebuild keeps what the first walk opened: the walk runs again from
  // the start with the live save (its new bits saved with the next save).
  // The unlock report holds cell indices and outlives the rebuild: the
  // walk after a challenge fills it during song play, and the map plays
  // its wave when the front end opens it again.
  if (m.first_walk_done != 0) {
    if (SaveImage* image = save_image_live()) chmap_reach(0, image, nullptr);
  }
  return true;
}

// Looks the assets up afresh instead of reading g_chmap, so it does not depend on chmap_init
// having run. Assets that are not found are left out, `mark` gets the rest in one call, and the
// result is the number found, or 0 without scratch memory.
u32 chmap_mark_group_items(ChmapMarkFn mark, void* masks) {
  plat::calllog_record("chmap_mark_group_items");
  UpwardScope scope;
  auto* items = static_cast<u32*>(mem_up_try(&g_arena, sizeof(u32) * (kMapModels + kMapIcons), 4));
  if (items == nullptr) return 0;
  u32 n = 0;
  for (const MapModel& d : kMapModelDescs) {
    if (const ItemHandle h = asset_find_linked_type15(d.key)) items[n++] = h;
  }
  for (const MapIcon& d : kMapIconDescs) {
    if (const ItemHandle h = asset_find_linked_type15(d.key)) items[n++] = h;
  }
  if (n > 0 && mark != nullptr) mark(items, n, 0x7FFFFFFu, masks);
  return n;
}

void chmap_line(char* out, u32 capacity) {
  const ChallengeMap& m = g_chmap;
  const u32 open = m.open_links;
  u32 models = 0;
  for (u32 h : m.models) models += h != 0 ? 1u : 0u;
  u32 icons = 0;
  for (u32 h : m.icons) icons += h != 0 ? 1u : 0u;
  const MapCounts& k = g_chmap_counts;
  const MapState& st = g_chmap_state;
  // The arguments follow the format strictly in order, so a new figure has to be added at the same
  // place in both. A text too long for `capacity` is cut.
  std::snprintf(out, capacity,
                "map: builds %u cells %u junctions %u columns %u main-end %u final-end %u labelled %u bad-slots %u "
                "walks %u open-links %u bits 0x%llX models %u/%u icons %u/%u, opened %u (links open first %u) slides %u jumps %u "
                "information %u (last %u:%u) starts %u waves %u rewards cued %u notices %u, cursor 0x%X state %u, "
                "picks %u (dropped %u), draws %u (path vertices %u, wave strips %u, markers %u; strips drawn %u, marker lists drawn %u), "
                "scene (elements %u rings %u dots %u rewards %u posed %u icon draws %u icons %u warp packets %u (drawn %u) warp boxes %u "
                "labels %u boxes prepared %u refused %u ships %u ship effects %u)",
                m.builds, m.cell_count, m.junctions, static_cast<u32>(m.last_column), static_cast<u32>(m.main_end),
                static_cast<u32>(m.final_end), static_cast<u32>(m.labelled), m.slots_taken, m.walks, open,
                static_cast<unsigned long long>(m.walk_bits), models, kMapModels, icons, kMapIcons, k.enters, k.first_open_links, k.slides,
                k.jumps, k.informations, k.information_kind, k.information_index, k.starts, k.waves,
                k.cues[kMapCueReward], k.notices, static_cast<u32>(st.cursor_id), static_cast<u32>(st.state), k.picks,
                k.picks_dropped, k.draws, k.path_vertices, k.report_strips, k.markers, k.strips_drawn,
                k.marker_lists_drawn, g_chmap_scene_counts.elements, g_chmap_scene_counts.rings,
                g_chmap_scene_counts.dots, g_chmap_scene_counts.rewards, g_chmap_scene_counts.rewards_posed,
                g_chmap_scene_counts.icon_draws, g_chmap_scene_counts.icon_instances,
                g_chmap_scene_counts.warp_packets, g_chmap_scene_counts.warp_packets_drawn, g_chmap_scene_counts.warp_boxes, g_chmap_scene_counts.labels,
                g_chmap_scene_counts.boxes_prepared, g_chmap_scene_counts.refused, g_chmap_scene_counts.ships,
                g_chmap_scene_counts.ship_effects);
}
