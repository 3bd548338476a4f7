#pragma once
// The game's type handlers: bound to data types by type-name hash at link
// hook 0 through the pair table, walked at hooks 1 (start), 2 and 7
// (loads), 5 (link end), 8 (swap end) and 11 (shut-down). Placed-model
// sets (types 33 and 36), the fixed fonts (26), the named sound-cue
// references (46) and the flag kept while the level holds items of type
// 38. The game node pool that the placed-model sets take their nodes from,
// and the sound-cue binding, live here until song play owns them.
#include "engine/assets/adb.h"
#include "engine/assets/level.h"
#include "engine/assets/type_handler.h"
#include "engine/core/math/vec.h"
#include "engine/gfx/model.h"

// ---- Binding -------------------------------------------------------------------------------------

constexpr u32 kTypePairs = 21;
struct TypePair {
  u32 name_hash;
  void (*init)(TypeHandler* handler);
};
// The pairs the binding walks (the rows built so far).
extern const TypePair g_type_pairs[];
extern const u32 g_type_pair_count;
extern TypeHandler g_type_handlers[kTypePairs];

// Hook 0: clears every handler, then per pair writes hash, type id (0 when
// the registry does not know the name) and load pass 1 and calls the
// initialiser.
void game_type_handlers_bind();
// The walks over the bound handlers (non-zero hash).
void game_type_handlers_start();             // hook 1
void game_type_handlers_load(u8 pass);       // hook 2 (pass 0) and hook 7 (pass 1)
void game_type_handlers_link_end();          // hook 5
void game_type_handlers_swap_end();          // hook 8
void game_type_handlers_shutdown();          // hook 11
// Calls the draw callback of every instance that has one.
void game_type_handlers_draw();
// The handler bound to a type id, or null.
TypeHandler* game_type_handler_of(u16 type_id);

// ---- Game node pool --------------------------------------------------------------------------------

struct GameNode {
  GameNode* next;
  GameNode* prev;
  Mat34 matrix;
  const ModelAsset* model;  // a model's node
  const u8* item;           // a type-23 item's node
  u32 count;                // 1 for an item's node
  u32 words[2];
};

constexpr u32 kGameNodes = 256;
struct GameNodePool {
  GameNode nodes[kGameNodes];
  GameNode* free;    // singly linked through next
  GameNode* active;  // doubly linked through next and prev
  u32 refused;       // takes from an empty pool
};
extern GameNodePool g_game_node_pool;

// Every node free, none active.
void game_node_pool_reset(GameNodePool* pool);
// A node from the free list filled from the model and the matrix (stored
// also through out); null when the pool is empty (counted).
GameNode* game_node_pool_alloc(GameNodePool* pool, GameNode** out, const ModelAsset* model, const Mat34& matrix);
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

// Records the call until the game's sound-cue table exists.
struct SoundCuesBindLog {
  u32 calls;
  const TypeTable* table;
  const AssetScope* scope;
};
extern SoundCuesBindLog g_sound_cues_bind_log;
void game_sound_cues_bind(TypeTable* table, AssetScope* scope);
