#pragma once
// The block allocator: 64 KB of the arena cut into power-of-two blocks of
// 256 bytes to 32 KB by a bit pool, which grow the element lists of block
// instances. An instance's storage doubles as it grows (each new block is
// at least as large as everything it already holds) and its consumed
// elements are given back block by block from the front. Each frame every
// live instance is updated by its owner and its draw nodes are queued into
// render-item type 0, whose vertex generators read the elements.
//
// Fixed capacities: 256 allocation records and 128 owners. An allocation
// that finds no block, no record or no owner slot fails (null, granted 0)
// and the user skips its element.
//
// Instances hold draw nodes, so they must live in the memory arena.
// Main thread only.
#include "engine/core/bitpool.h"
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"

struct BlockInstance;
struct ShaderPermutation;

constexpr u32 kBlockRegionShift = 16;  // 64 KB
constexpr u32 kBlockMinShift = 8;      // 256 bytes
constexpr u32 kBlockMaxShift = 15;     // 32 KB
constexpr u32 kBlockRecords = 256;
constexpr u32 kBlockOwners = 128;
constexpr u8 kOwnerUnregistered = 255;
constexpr u16 kOwnersUnsorted = 0xFFFF;

// One block of an instance: arena offsets for the links and the block.
struct BlockRecord {
  u32 next;
  u32 prev;
  u32 block;
  u16 first;  // first live byte
  u16 end;    // end of the used bytes
  u16 size;   // block bytes
  u8 shift;
  u8 unused;
};
static_assert(sizeof(BlockRecord) == 20);

using BlockUpdateFn = void (*)(BlockInstance* instance);
// Writes up to `room` vertices at `out` for the instance; returns how many.
using VertexGeneratorFn = u32 (*)(u8* out, u32 room, BlockInstance* instance);
using SetupFn = void (*)(const ShaderPermutation* permutation, u32 a, u32 b, void* user);
using GeneratedDrawFn = void (*)(const ShaderPermutation* permutation, const Mat34* transform, u32 a, u32 b,
                                 void* user);

struct BlockOwner {
  u16 element_size;
  u8 priority;
  u8 node_count;  // 1 or 2: how many of an instance's nodes are drawn
  u8 index;       // in the owner table; 255 not registered
  u8 unused[3];
  BlockUpdateFn update;
  VertexGeneratorFn generators[4];  // by node index
};

// A type-0 draw node: the header, the pair, the per-pass permutations and
// the set-up and draw callbacks.
struct alignas(16) GeneratedNode {
  DrawNode node;
  u32 a;
  u32 b;
  u8 layer;        // the layer compaction queues it into
  u8 index;        // L: which of the instance's nodes it is
  u8 permutations[4];  // by pass kind; 255 none
  u8 unused[2];
  void* setup_user;
  SetupFn setup;
  u32 word;
  u32 unused_word;
  void* draw_user;
  GeneratedDrawFn draw;
};
static_assert(sizeof(GeneratedNode) == 144 && alignof(GeneratedNode) == 16);

struct BlockLink {
  BlockLink* next;
  BlockLink* prev;
};

struct alignas(16) BlockInstance {
  BlockLink link;  // in its owner's instance list
  BlockOwner* owner;
  u32 word;
  u32 unused;
  GeneratedNode nodes[2];
  u32 records;         // arena offset of its first record; 0 none
  DrawListSet* layers;  // null: the renderer's set
};

// What one node of rend_block_owner_init takes.
struct GeneratedNodeInit {
  u32 a;
  u32 b;
  u8 layer;
  void* setup_user;
  SetupFn setup;
  u32 setup_word;
  void* draw_user;
  GeneratedDrawFn draw;
};

struct OwnerEntry {
  BlockOwner* owner;
  BlockLink instances;  // circular; the entry is the list's head
};

struct BlockAllocator {
  u8* region;  // 64 KB, 256-aligned
  BitPool pool;
  BlockRecord* records;  // kBlockRecords
  u32 free_records;      // arena offset of the first free record
  OwnerEntry owners[kBlockOwners];
  u16 owner_count;
  u16 sorted_count;
  u64 refused;  // allocations that failed
};
extern BlockAllocator g_block_allocator;

// Set by the song-play state manager while play is halted: the next
// compaction skips the owners' updates, so halted instances keep their
// elements and are still drawn. Compaction clears it.
extern u8 g_block_update_skip;

void rend_block_allocator_init();
// Play start and shut-down: every owner unregistered, every instance reset,
// every record free, the bit pool cleared.
void rend_block_allocator_reset();
void rend_block_owner_init(BlockInstance* instance, BlockOwner* owner, const GeneratedNodeInit& node0,
                           const GeneratedNodeInit& node1);
void rend_node_header_reset(BlockInstance* instance);
// Room for one element of the owner's size; null with granted 0 when no
// block, record or owner slot is left.
void* rend_block_alloc(BlockInstance* instance, u8* granted);
// Records whose elements are all consumed give their blocks back.
void rend_block_records_release(BlockInstance* instance);
// Gives back every block of the instance and unlinks it; the next instance
// of its owner's list, or null.
BlockInstance* rend_block_free_owner(BlockInstance* instance);
void rend_block_owner_unregister(BlockOwner* owner);
// The per-frame pass (rend_frame_compact).
void rend_block_compact(DrawListSet* set);

// The instance's records, first to last.
BlockRecord* rend_block_first_record(const BlockInstance* instance);
BlockRecord* rend_block_next_record(const BlockInstance* instance, const BlockRecord* record);
inline u8* rend_block_record_data(const BlockRecord* r) { return g_arena.base + r->block; }
// The instance that holds a type-0 node.
BlockInstance* rend_block_instance_of(GeneratedNode* node);

// ---- The bit pool's blocks ----------------------------------------------------------------------
// A free block of 2^f bytes (8 <= f <= 15), found by descending the tree
// from the root; the caller has made sure one exists. Null otherwise.
u8* rend_block_find_free(BitPool* pool, u32 f);
// The same search for a pool over memory of its own: the free block's byte
// offset from the pool's start, marked used, or kBlockNoOffset.
constexpr u32 kBlockNoOffset = 0xFFFFFFFFu;
u32 rend_block_find_free_offset(BitPool* pool, u32 f);
// Marks the node at level t and its path from `stop_level` down.
void rend_block_bits_set(BitPool* pool, u32 stop_level, u32 stop_node, u32 target_level);
// Frees a block's node and recomputes its ancestors.
void rend_block_bits_clear(BitPool* pool, u32 level, u32 node);
// The shift of the largest free block (8 to 16), or 0 when none.
u32 rend_block_search_levels(const BitPool* pool);
// Grows the block at level `current` (node index `block`) in place to level
// `target`: true when done (or nothing to do).
bool rend_block_is_free(BitPool* pool, u32 target, u32 block, u32 current);
