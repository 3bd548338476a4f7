#pragma once
// The game's type handlers: bound to data types by type-name hash at link
// hook 0 through the binding table, walked at hooks 1 (start), 2 and 7
// (loads), 5 (link end), 8 (swap end) and 11 (shut-down). Placed-model
// sets (types 33 and 36), the fixed fonts (26), the named sound-cue
// references (46) and the flag kept while the level holds items of type
// 38. The game node pool that the placed-model sets take their nodes from,
// and the sound-cue binding, live here until song play owns them.
#include "engine/assets/adb.h"
#include "engine/assets/dtype.h"
#include "engine/assets/level.h"
#include "engine/assets/type_handler.h"
#include "engine/core/math/vec.h"
#include "engine/gfx/model.h"

// ---- Binding -------------------------------------------------------------------------------------

// The binding table: one row per data type the game or a subsystem attaches
// behaviour to, {type-name hash, bind function}. Rows whose owner has not
// attached behaviour yet carry their hash and no bind function, and bind
// nothing.
constexpr u32 kTypePairs = 21;
struct TypePair {
  u32 name_hash;
  void (*init)(TypeHandler* handler);
};
extern const TypePair g_type_pairs[kTypePairs];

// One record per data-type index of the registry.
extern TypeHandler g_type_handlers[kTypeCount];

// The bound records in ascending type index; every walk goes through it.
struct TypeBoundList {
  TypeHandler* records[kTypePairs];
  u32 count;
  u32 unknown;  // rows whose hash the registry does not know (bound to nothing)
};
extern TypeBoundList g_type_bound;

// Hook 0 over the given rows: clears every record, then for each row with a
// bind function looks its hash up in the registry, stores hash, type index
// and load pass 1 in that type's record and calls the bind function; then
// rebuilds the bound list. A hash the registry does not know binds nothing
// (counted in the list's unknown count) rather than handing type 0's table
// to a foreign load callback.
void game_type_handlers_bind_rows(const TypePair* rows, u32 count);
// The same over the game's table.
void game_type_handlers_bind();
// The walks over the bound list.
void game_type_handlers_start();             // hook 1
// Hooks 2 (pass 0) and 7 (pass 1): nothing unless a bound handler of the
// pass has a present type with items; then each named entry's node
// matrices are copied into 16-aligned arrays on the downward cursor, every
// such handler's load runs with them, and the cursor is restored.
void game_type_handlers_load(u8 pass);
// Forgets the instances of the handlers that load in a pass: they lived in
// the level's memory, which the level's drop gives back.
void game_type_handlers_unload(u8 pass);
// Loads per pass and the passes that built matrix arrays.
struct GameLoadPassCounts {
  u32 loads[2];
  u32 matrix_builds;
};
extern GameLoadPassCounts g_load_pass_counts;
// Every instance's update callback of a pass (0-2), in bound-list order.
void game_type_handlers_update(u32 pass);
void game_type_handlers_link_end();          // hook 5
void game_type_handlers_swap_end();          // hook 8
void game_type_handlers_shutdown();          // hook 11
// Calls the draw callback of every instance that has one.
void game_type_handlers_draw();
// The bound handler of a type id, or null.
TypeHandler* game_type_handler_of(u16 type_id);

// ---- Game node pool --------------------------------------------------------------------------------

// A model's node owns a block of its instance matrices: for each of the
// model's matrices (gfx_model_matrix_stride) the current one, then the
// previous one. Blocks come from four pools of fixed block sizes carved
// from the arena's upward cursor at hook 2; a node takes the smallest block
// that fits.
struct GameNode {
  GameNode* next;
  GameNode* prev;
  Mat34 matrix;
  const ModelAsset* model;  // a model's node
  const u8* item;           // a type-23 item's node
  u32 count;                // 1 for an item's node; a model's matrices
  u32 words[2];
  Mat34* block;             // count (current, previous) pairs; null for an item's node
};

constexpr u32 kGameNodes = 256;
constexpr u32 kNodeBlockPools = 4;
inline constexpr u32 kNodeBlockSizes[kNodeBlockPools] = {1, 2, 3, 7};    // matrices per block
inline constexpr u32 kNodeBlockCounts[kNodeBlockPools] = {64, 32, 32, 32};
constexpr u32 kNodeBlocksMax = 64;
constexpr u16 kNoNodeBlock = 0xFFFF;

struct NodeBlockPool {
  Mat34* base;  // count blocks of 2 x size matrices; null until set up
  u32 size;
  u32 count;
  u16 free;     // first free block, kNoNodeBlock when none
  u16 next[kNodeBlocksMax];
  u32 used;
};

struct GameNodePool {
  GameNode nodes[kGameNodes];
  GameNode* free;    // singly linked through next
  GameNode* active;  // doubly linked through next and prev
  u32 refused;       // takes from an empty pool
  NodeBlockPool blocks[kNodeBlockPools];
  u32 draws;         // model nodes drawn since the reset
};
extern GameNodePool g_game_node_pool;

// Every node free, none active, no block pools.
void game_node_pool_reset(GameNodePool* pool);
// Hook 2: carves the four block pools from the arena's upward cursor (live
// nodes stay); false when the arena cannot hold them.
bool game_node_pool_init(GameNodePool* pool);
// A node from the free list bound to the model and the smallest block that
// holds its matrices, the matrix copied as current and previous, linked at
// the head of the active list and stored through out. Null when the node
// pool is empty (pool->refused) or no block fits: the block pools full or
// not set up, or the model needs more than 7 matrices
// (g_game_common_counts.node_blocks_refused); callers skip.
GameNode* game_node_pool_alloc(GameNodePool* pool, GameNode** out, const ModelAsset* model, const Mat34& matrix);
// Gives the node's block back to the pool whose range holds it, unlinks the
// node and frees it.
void game_node_pool_free(GameNodePool* pool, GameNode* node);
// Hook 10: draws every live model node at its current matrix; returns the
// nodes drawn.
u32 game_node_pool_draw(GameNodePool* pool);
// A type-23 item's node: the matrix, the item, count 1, linked at the head
// of the active list; null when the pool is empty (counted).
GameNode* game_node_pool_take_item(GameNodePool* pool, const u8* item, const Mat34& matrix);

// ---- Placed-model sets ------------------------------------------------------------------------------

// An entry per item: its model (null when its link names none); the
// model's node (type 36 only); the node of the item's type-23 shape, or
// null.
struct PlacedModelEntry {
  const ModelAsset* model;
  GameNode* first;
  GameNode* second;
};

// Type 33: the head (its draw callback set), a zero word, the entries.
struct PlacedModelSet33 {
  TypeInstanceHead head;
  uintptr_t zero;
  PlacedModelEntry* entries;
  u32 count;
};
// Type 36: the head (no callbacks), a zero word, the entries and counts.
struct PlacedModelSet36 {
  TypeInstanceHead head;
  uintptr_t zero;
  PlacedModelEntry* entries;
  u16 item_count;
  u32 entry_count;
};

// The translation every type-33 set draws at (cleared by each load).
extern Vec4 g_placed_translation;

struct PlacedModelCounts {
  u32 sets33;
  u32 sets36;
  u32 entries;       // entries made
  u32 models;        // entries with a model
  u32 nodes;         // nodes taken
  u32 null_nodes;    // type-36 nodes left null: matrix outside the named entry's data, or the pool empty
  u32 draws;         // type-33 model draws
};
extern PlacedModelCounts g_placed_counts;

// ---- Sound cues, the type-38 flag ------------------------------------------------------------------

// The game's cue table is rows 0-81 of the cue-binding table. At every
// load of the level's named sound-cue references (type 46) each row is
// emptied, then every reference whose key is a row's name binds that row:
// the cue of the type-29 definition its record names (found or registered
// with the row's limits), played with the row's sound group, the record's
// volume (second word) and rate (first word). A reference whose key names
// no row, or whose record names no type-29 item, binds nothing (counted).
struct SoundCuesBindCounts {
  u32 loads;
  u32 bound;
  u32 unknown;     // references whose key names no row
  u32 other_type;  // references naming no type-29 item
  u32 refused;     // the cue pool had no room
};
extern SoundCuesBindCounts g_sound_cues_counts;
// A reference's record: the definition's key, then rate and volume.
struct SoundCueReference {
  u64 definition_key;
  f32 rate;
  f32 volume;
  u32 unused[2];
};
static_assert(sizeof(SoundCueReference) == 24, "type-46 records are 24 bytes");
void game_sound_cues_bind(TypeTable* table, AssetScope* scope);
// A row whose reference the binding refused keeps no cue and this mark in
// its binding's first word, so that what needs the row can say why.
constexpr u32 kCueRowRefused = 1u;
bool game_cue_row_refused(u32 row);

// The binding table's rows as the binding reads them (from the one list of
// cue rows): the name key (0: no sound), the sound group and the limits.
constexpr u32 kGameCueRows = 82;
struct GameCueRow {
  u64 key;
  u8 group;
  u8 voice_limit;
  u16 instance_limit;
};
const GameCueRow* game_cue_rows();
// Hook 1: the game's rows of the cue-binding table emptied (no cue, the
// row's sound group, volume and rate 1) until a level's references bind
// them.
void game_cue_slots_setup();
// Hook 3: the items that the level's references of the game's cue rows
// reach (the reference, its definition and what that reaches) are wanted
// by every group for rows 0-38 and by the ten level groups for rows 39-81.
constexpr u32 kCueRowsEveryGroup = 39;
constexpr u16 kTypeCueNames = 46;
void game_mark_cue_rows(GroupLayoutMasks* masks);
