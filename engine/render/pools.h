#pragma once
// Handle pools and the occlusion-query pool.
//
// A handle pool is a fixed array of entries {link, generation} addressed by
// 32-bit handles (entry index << 16 | generation). Generations count down:
// a freed or reset entry's generation becomes one less and 1 wraps to
// 0xFFFF, so 0 is never a generation and never a valid handle. A handle
// whose generation differs from its entry's, or whose index lies beyond the
// pool, is stale: freeing it does nothing and reading it answers -2.
//
// The query pool hands out up to ten occlusion queries, made on first use
// and kept; its device resource releases them all when the device is lost
// or destroyed, and the pool forgets every handle.
//
// Main thread only.
#include "engine/core/types.h"
#include "engine/gfx/resource.h"
#include "platform/gfx/d3d9.h"

constexpr u16 kHandleListEnd = 0xFFFF;

struct HandleEntry {
  u16 link;  // used: the dense slot; free: the next free entry
  u16 generation;
};
struct HandleList {
  u16 head;
  u16 tail;
};
template <u32 N>
struct HandlePool {
  HandleList list;
  HandleEntry entries[N];
};

// Header {0, N - 1}; entry i = {i + 1, 0xFFFF}; the last links 0xFFFF.
void rend_pool_init(u32 n, HandleList* list, HandleEntry* entries);
// The same links, every generation stepped down: earlier handles go stale.
void rend_pool_reset(u32 n, HandleList* list, HandleEntry* entries);
// Pops the head entry, stores the dense slot in it and returns its handle;
// 0 when the pool is empty.
u32 rend_pool_take(u32 n, HandleList* list, HandleEntry* entries, u16 dense);
// The entry of a live handle, or null when stale.
HandleEntry* rend_pool_resolve(u32 n, HandleEntry* entries, u32 handle);
// Steps the entry's generation down and appends it at the free list's
// tail; false when the handle is stale.
bool rend_pool_release(u32 n, HandleList* list, HandleEntry* entries, u32 handle);

template <u32 N>
void rend_pool_init(HandlePool<N>* p) {
  rend_pool_init(N, &p->list, p->entries);
}
template <u32 N>
void rend_pool_reset(HandlePool<N>* p) {
  rend_pool_reset(N, &p->list, p->entries);
}
template <u32 N>
u32 rend_pool_take(HandlePool<N>* p, u16 dense) {
  return rend_pool_take(N, &p->list, p->entries, dense);
}
template <u32 N>
bool rend_pool_release(HandlePool<N>* p, u32 handle) {
  return rend_pool_release(N, &p->list, p->entries, handle);
}

inline u16 rend_handle_index(u32 handle) { return static_cast<u16>(handle >> 16); }
inline u16 rend_handle_generation(u32 handle) { return static_cast<u16>(handle & 0xFFFF); }

// ---- Effect pools -------------------------------------------------------------------------------

struct CompositeEffectDef;

// The live instances of one composite effect (engine/fx/fx_pools.h): slots
// of (shell count + 146) rounded down to 16 bytes, slots 0 .. live - 1 the
// live ones, addressed by the handles of the handle table.
struct EffectPool {
  const CompositeEffectDef* composite;  // null: the instances age but draw nothing
  const u8* shells;                     // the shell descriptor: its first byte is the shell count
  u8 capacity;                          // slot count
  u8 live;                              // live instances
  u8* slots;                            // 16-byte aligned
  HandleList free_list;                 // free_head, free_tail (0xFFFF none)
  HandleEntry* handles;                 // capacity entries {slot or next free, generation}
  u32 seed;                             // the pool's random state
  // Counts since the pool was made.
  u32 spawned;          // instances spawned
  u32 refused;          // spawns refused: the pool was full
  u32 freed;            // instances freed by ageing
  u32 draws;            // draw calls that found live instances
  u32 instances_drawn;  // live instances over those calls
};
// Where an instance slot keeps what rend_instance_set_params writes: its two
// times and its keep-alive byte.
constexpr u32 kEffectParamOffset = 108;  // two floats
constexpr u32 kEffectDirtyOffset = 129;
inline u32 rend_effect_slot_stride(const EffectPool& pool) { return (u32{pool.shells[0]} + 146) & ~15u; }

// Writes the two parameters of a live instance and marks it dirty; a stale
// handle writes nothing (false).
bool rend_instance_set_params(EffectPool* pool, u32 handle, f32 a, f32 b);

// ---- Occlusion queries --------------------------------------------------------------------------

constexpr u32 kQuerySlots = 10;

struct QuerySlot {
  u8 read;  // read this frame
  u8 unused;
  u16 entry;
  IDirect3DQuery9* query;  // made on first use, kept
};

struct QueryPool {
  u16 count;  // live slots, packed from 0
  QuerySlot slots[kQuerySlots];
  HandlePool<kQuerySlots> handles;
  GpuResource resource;
  u8 linked;
  u64 refused;  // begins refused: all slots live, or the device refused a query
};
extern QueryPool g_query_pool;

// One user's record of its recent queries.
struct VisibilityRecord {
  f32 last;
  u8 miss;  // 0 answered, 1 late once, 255 no answer
  u32 handles[3];  // newest first; 0 none
};

// Renderer start-up: empty pool, handles initialised, resource linked.
void rend_query_pool_init();
// Device loss and shut-down: every query released, the pool reset.
void rend_query_release_all();
// Renderer shut-down: the queries released and the resource unlinked.
void rend_query_pool_shutdown();
// Takes the next slot, makes its query on first use and issues its begin;
// the handle, or 0 when all ten are live or the device refused.
u32 rend_query_begin();
// Issues the end of a live handle's query.
void rend_query_end(u32 handle);
// -2 stale, -1 not ready, else the visible-pixel count; marks the slot read.
i64 rend_query_read(u32 handle);
// The first count of three handles in order, else -1 (one not ready), -2 (a
// stale handle) or -3 (no handle). Not-ready handles are kept; every other
// is freed and zeroed.
i64 rend_query_read_ring(u32 handles[3]);
// Frees a live handle: the last live slot moves into its place.
void rend_handle_free(u32 handle);
// min(count x factor, 1), not below 0; a late answer keeps the last value
// for one frame, then 0.
f32 rend_handle_scaled_value(VisibilityRecord* record, f32 factor);
// End of frame: slots read this frame stay, the others are freed.
void rend_query_pool_compact();
