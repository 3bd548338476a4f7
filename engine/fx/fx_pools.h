#pragma once
// Effect pools: the live instances of one composite effect, each in a slot
// addressed by a handle of the pool's handle table.
//
// An owner spawns an instance with its two times (age and the second time it
// passes) and a seed, re-arms it every frame it should live
// (rend_instance_set_params writes both times and the keep-alive byte), ages
// the pool once per frame and draws it. An instance that is not re-armed
// survives one more ageing and is freed at the next; the last live slot moves
// into its place, so the slot order changes when an instance dies. Handles
// carry the entry's generation and go stale when their instance is freed.
//
// The slots and the handle table are carved from the arena's upward cursor
// when the pool is made; a pool that found no room has capacity 0 and
// refuses every spawn (counted). Main thread only.
#include <cstddef>

#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/render/pools.h"

// Slot layout (offsets into a slot of rend_effect_slot_stride bytes).
struct EffectSlotHead {
  Mat34 placement;    // usually a translation
  Mat34 orientation;  // placement x orientation is the instance's frame
  f32 velocity[3];    // the emitter's own velocity
  f32 age;            // time since the instance's start
  f32 age_prev;       // the second time its owner passes
  f32 min_scale;      // smallest axis scale of placement x orientation
  u32 seed;
  u32 shell_mask;  // bit i enables shell i; all bits: every shell
  u8 handle_index;
  u8 keep_alive;  // 1 when spawned or re-armed, counted down by ageing
  u8 zero;
};
static_assert(sizeof(EffectSlotHead) == 144 && alignof(EffectSlotHead) == 16);
static_assert(offsetof(EffectSlotHead, age) == kEffectParamOffset);
static_assert(offsetof(EffectSlotHead, keep_alive) == kEffectDirtyOffset);
static_assert(offsetof(EffectSlotHead, handle_index) == 128);

// The shell descriptor used when a pool is given none: no shells.
extern const u8 kFxNoShells[32];

// Carves `capacity` slots (16-aligned) and the handle table from the arena's
// upward cursor and builds the free list in index order. `shells` is the
// shell descriptor (its first byte the shell count) or null; `composite` the
// registered composite effect; `seed` the pool's random state. Capacities
// above 255 are cut to 255 (a slot keeps its handle index in a byte).
void fx_pool_init(const u8* shells, u32 capacity, EffectPool* pool, u8 composite, u32 seed);
// Takes the free list's head, fills slot `live` and returns its handle; 0
// when the pool is full (counted).
u32 fx_pool_spawn(const Mat34& orientation, Vec4 velocity, EffectPool* pool, const Mat34& placement, f32 age,
                  f32 age_prev, u32 seed, u32 shell_mask);
// Spawns at a pose: its translation becomes the placement and its axes,
// with no translation, the orientation; velocity 0, every shell.
u32 fx_pool_spawn_at(EffectPool* pool, const Mat34& pose, f32 age, f32 age_prev, u32 seed);
// Once per frame: a re-armed slot has its keep-alive counted down; one that
// was not is freed and the last live slot moves into its place. Each call
// is recorded in the call log.
void fx_pool_age(EffectPool* pool);
// Draws every live instance; until the particle renderer is built a draw is
// counted (the call and its instances) and recorded in the call log.
void fx_pool_draw(EffectPool* pool, const void* draw_context);

// The slot of a live handle, or null when the handle is stale.
EffectSlotHead* fx_pool_slot(EffectPool* pool, u32 handle);
// The slot at a dense position (0 .. live - 1).
EffectSlotHead* fx_pool_slot_at(EffectPool* pool, u32 index);
