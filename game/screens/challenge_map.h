#pragma once
// The challenge map's graph: cells on a grid of columns and five rows,
// joined by links that open as challenges are completed. One start cell,
// the 130 challenges, 43 reward cells (one bit each of the save image's
// unlock mask), eight warp entrances and their exits, and the junctions the
// set-up inserts. The link table (216 links) is built at static
// initialisation from the reward-bit table; hook 7 rebuilds the cell graph
// from it (chmap_init): rows, link slots, junctions, straightening,
// columns, the warp exits' columns, the region ends and the challenges'
// labels. The reachability walk (chmap_reach) opens the links a completed
// challenge lets the player pass and sets the reached rewards' bits.
//
// Cells live on the arena's upward cursor from hook 7 to the next level
// link; the report and everything kept across a rebuild hold cell indices,
// never cell pointers. Main thread only.
#include "engine/core/types.h"

struct SaveImage;
struct ShaderPermutation;

// Cell groups: the id is (group << 8) | index.
constexpr u32 kMapGroupStart = 0;
constexpr u32 kMapGroupChallenge = 1;
constexpr u32 kMapGroupReward = 2;
constexpr u32 kMapGroupEntrance = 3;
constexpr u32 kMapGroupExit = 4;
constexpr u32 kMapGroupJunction = 5;
constexpr u32 kMapChallenges = 130;
constexpr u32 kMapRewards = 43;
constexpr u32 kMapWarps = 8;
constexpr u32 kMapFixedCells = 190;
constexpr u32 kMapJunctionsMax = 16;
constexpr u32 kMapCellsMax = kMapFixedCells + kMapJunctionsMax;
constexpr u32 kMapLinks = 216;
constexpr u8 kMapNoColumn = 0xFF;
constexpr u32 kMapReportEntries = 10;

// Link kind bits: open (the walk passed it), conditional.
constexpr u8 kMapLinkOpen = 1;
constexpr u8 kMapLinkConditional = 2;

// The array index of a cell id (the groups' ranges: 0, 1-130, 131-173,
// 174-181, 182-189, junctions from 190); -1 for an id outside them.
i32 chmap_index_of(u16 id);

struct MapCell {
  MapCell* back[3];  // from a smaller row, the same row, a larger row
  u8 back_kind[3];
  u8 spare0;
  MapCell* forward[3];  // to a smaller row, the same row, a larger row
  u8 forward_kind[3];
  u8 spare1;
  u16 id;
  u8 column;  // kMapNoColumn until assigned
  u8 row;     // 0-4
};

struct MapLink {
  u16 from;
  u16 to;
  u8 row;          // the target's row
  u8 conditional;  // 0 or 1
  i8 min_column;   // -1 none
};
static_assert(sizeof(MapLink) == 8);

// The link table and the reward-bit table (reward place to bit), filled at
// static initialisation.
extern MapLink g_map_links[kMapLinks];
extern u8 g_map_reward_bits[kMapRewards];
void chmap_reward_bits_init();
void chmap_links_init();

// A map model {key, scale, colour} and a level icon {key, spin axis, rate}.
struct MapModel {
  u64 key;
  f32 scale;
  f32 colour[4];
};
struct MapIcon {
  u64 key;
  f32 axis[3];
  f32 rate;
};
constexpr u32 kMapModels = 2;  // the reward model, the dot model
constexpr u32 kMapIcons = 11;  // levels 0-9, then the special challenges
extern const MapModel kMapModelDescs[kMapModels];
extern const MapIcon kMapIconDescs[kMapIcons];

// The path shading's random range {start, width x 2^-32}.
struct MapRange {
  f32 start;
  f32 scale;
};

// The unlock report of one walk: the links it opened.
struct MapReportEntry {
  u16 cell;    // the source's index
  u16 target;  // the target's index
  i32 depth;
};
struct MapUnlockReport {
  u64 new_bits;
  MapReportEntry entries[kMapReportEntries];
  u32 count;
  f32 wave_position;
  f32 stage_timer;
  f32 wave_end;
  i32 state;  // 0 idle, 1 waiting, 2 wave, 3 notice shown
  u32 dropped;  // links opened past the report's room (not recorded)
};

struct ChallengeMap {
  MapCell* cells;
  u32 cell_count;
  u32 junctions;
  u32 slots_taken;  // link slots written twice by the set-up (a bad table)
  const ShaderPermutation* path_permutation;
  u32 models[kMapModels];  // item handles, 0 not found
  u32 icons[kMapIcons];
  i32 reward_node;  // the reward model's moving node, -1 none
  u8 main_end;      // column of reward 0x20F
  u8 final_end;     // column of reward 0x206
  u8 last_column;
  u8 labelled;      // challenges given a label
  MapRange path_ranges[5];
  u32 letter_colours[26];
  u8 letter_markers[26];
  // The first walk (from the start cell) ran in this program run: a
  // rebuild repeats it.
  u8 first_walk_done;
  u32 builds;
  u32 walks;
  u32 open_links;  // links the walks opened in the graph built last
  u64 walk_bits;   // bits the walks set since start-up
};
extern ChallengeMap g_chmap;
extern MapUnlockReport g_chmap_report;

// Hook 7: resolves the assets, builds the graph from the link table and
// sets the camera values and path ranges. Once the first walk has run, the
// walk is repeated from the start cell (no report) with the live save, so
// a rebuild keeps every open link. False when the arena cannot hold the
// cells.
bool chmap_init();
// Builds the graph only (set-up steps 2-9) into `cells` (room for
// kMapCellsMax) from the links given; the cell count.
u32 chmap_build(MapCell* cells, const MapLink* links, u32 link_count);
// Hook 3: the map's models and icons with their dependencies, given to
// `mark` with bits 0-26 (0x7FFFFFF). The items marked.
using ChmapMarkFn = void (*)(const u32* items, u32 count, u32 bits, void* masks);
u32 chmap_mark_group_items(ChmapMarkFn mark, void* masks);
// The neighbour over an open link: 0 smaller row (forward first, else
// backward), 1 larger row (forward first), 2 previous on the row, 3 next;
// null when no open link goes that way.
MapCell* chmap_neighbour(u32 direction, MapCell* cell);
// A cell by id, null when the map is not built or the id is unknown.
MapCell* chmap_cell(u16 id);

// Labels the challenge instances (breadth-first from the start, then from
// the last warp's exit); the challenges labelled.
u32 chmap_label_challenges(MapCell* cells, u32 count);
// The letter colours and marker counts.
void chmap_letter_colours();

// ---- The reachability walk ---------------------------------------------------------------------

bool chmap_cell_passable(const MapCell* cell, SaveImage* holder, u64* new_bits);
bool chmap_condition_met(const MapCell* cell, const SaveImage* holder);
// 0 nothing opened, 1 opened to a newly reached target, 2 opened to a
// target that had an open incoming link.
u32 chmap_open_link(MapCell* cell, u32 slot, bool condition);
// Opens every link reachable from the cell at `start_index`, sets the
// reached rewards' bits in the holder's unlock mask and, with a report,
// records the opened links: the bits newly set.
u64 chmap_reach(u32 start_index, SaveImage* holder, MapUnlockReport* report);
// Drops the entries behind a warp and sets the wave's end.
void chmap_report_finish(MapUnlockReport* report);

// "map: ..." into out (from the map's counts: the cells may have been
// given back with the level's arena).
void chmap_line(char* out, u32 capacity);
