#pragma once
// Effect pools: the live instances of one composite effect (fx_composite.h),
// each in a slot addressed by a handle of the pool's handle table.
//
// An owner spawns an instance with its two times (age and the second time it
// passes) and a seed, re-arms it every frame it should live
// (rend_instance_set_params writes both times and the keep-alive byte), ages
// the pool once per frame and draws it. An instance that is not re-armed
// survives one more ageing and is freed at the next; the last live slot moves
// into its place, so the slot order changes when an instance dies. Handles
// carry the entry's generation and go stale when their instance is freed.
//
// Drawing turns every live instance into emission packets: the composite's
// origin units at the instance, the point clouds over all instances, a
// point light, and for each of its shells a flight with a model and a
// trail. Everything drawn follows from the slot's seed and age, so the
// same age draws the same particles and models in either direction of
// time.
//
// The slots and the handle table are carved from the arena's upward cursor
// when the pool is made; a pool that found no room has capacity 0 and
// refuses every spawn (counted). Main thread only.
#include <cstddef>

#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/render/pools.h"

struct CompositeEffectDef;
struct ModelAsset;

// Slot layout (offsets into a slot of rend_effect_slot_stride bytes); one
// byte per shell follows at 131.
struct EffectSlotHead {
  Mat34 placement;    // usually a translation
  Mat34 orientation;  // placement x orientation is the instance's frame
  f32 velocity[3];    // the emitter's own velocity, in stage space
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
static_assert(offsetof(EffectSlotHead, handle_index) == 128 && offsetof(EffectSlotHead, velocity) == 96);

// The shell descriptor: the shell count at 0, the shells' common offset at
// 16, then N directions and N model pointers (null: no model).
template <u32 N>
struct alignas(16) FxShellDescriptor {
  u8 count;
  u8 unused[15];
  Vec4 offset;
  Vec4 directions[N];
  const ModelAsset* models[N];
};
static_assert(offsetof(FxShellDescriptor<2>, offset) == 16 && offsetof(FxShellDescriptor<2>, directions) == 32 &&
              offsetof(FxShellDescriptor<2>, models) == 64);
// The shell descriptor used when a pool is given none: no shells.
extern const u8 kFxNoShells[32];
inline u32 fx_shell_count(const u8* shells) { return shells[0]; }
Vec4 fx_shell_offset(const u8* shells);
Vec4 fx_shell_direction(const u8* shells, u32 i);
const ModelAsset* fx_shell_model(const u8* shells, u32 i);

// Carves `capacity` slots (16-aligned) and the handle table (2-aligned)
// from the arena's upward cursor and builds the free list in index order.
// `shells` is the shell descriptor or null; `composite` the compiled
// composite (null: the instances age but draw nothing); `seed` the pool's
// random state. Capacities above 255 are cut to 255.
void fx_pool_init(const u8* shells, u32 capacity, EffectPool* pool, const CompositeEffectDef* composite, u32 seed);
// The same for a composite named by its effect-library index
// (fx_composite_preset).
void fx_pool_init(const u8* shells, u32 capacity, EffectPool* pool, int preset, u32 seed);
// Takes the free list's head, fills slot `live` and returns its handle; 0
// when the pool is full (counted).
u32 fx_pool_spawn(const Mat34& orientation, Vec4 velocity, EffectPool* pool, const Mat34& placement, f32 age,
                  f32 age_prev, u32 seed, u32 shell_mask);
// Spawns at a pose: its translation becomes the placement and its axes,
// with no translation, the orientation; velocity 0, every shell.
u32 fx_pool_spawn_at(EffectPool* pool, const Mat34& pose, f32 age, f32 age_prev, u32 seed);
// A one-off burst at a pose, age 0: fx_pool_spawn_at with a fresh seed from
// the frame's generator (never 0). Its owner re-arms it while it should
// show; the handle, 0 when the pool is full.
u32 fx_pool_burst(EffectPool* pool, const Mat34& pose);
// Once per frame: a re-armed slot has its keep-alive counted down; one that
// was not is freed and the last live slot moves into its place.
void fx_pool_age(EffectPool* pool);
// Draws every live instance into the renderer's particle layers (the main
// one and the second one, kFxPoolLayerMain and kFxPoolLayerSecond), its
// point lights and shell models. `frame` is the caller's frame context and
// is not read.
void fx_pool_draw(EffectPool* pool, const void* frame);
constexpr u32 kFxPoolLayerMain = 15;
constexpr u32 kFxPoolLayerSecond = 13;
constexpr u32 kFxShellModelLayer = 247;

// The slot of a live handle, or null when the handle is stale.
EffectSlotHead* fx_pool_slot(EffectPool* pool, u32 handle);
// The slot at a dense position (0 .. live - 1).
EffectSlotHead* fx_pool_slot_at(EffectPool* pool, u32 index);

// The composites of the effect library by index, for owners that name
// their effect by a record's preset byte; null when none is registered.
constexpr u32 kFxCompositePresets = 32;
const CompositeEffectDef* fx_composite_preset(u32 index);
void fx_composite_preset_set(u32 index, const CompositeEffectDef* composite);
// The engine's own flash composite (a burst and a light) takes the last
// index, which the effect library leaves free.
constexpr u32 kFxEngineFlashPreset = kFxCompositePresets - 1;
// The indices the effect library's composites take.
enum FxCompositeIndex : u32 {
  kFxCompStdPool,
  kFxCompKind1A,
  kFxCompKind1B,
  kFxCompKind2Pool,
  kFxCompKind2Pool8,
  kFxCompKind2Table,
  kFxCompKind3Pool,
  kFxCompKind3Table,
  kFxCompCredits0,
  kFxCompCredits5 = kFxCompCredits0 + 5,
};

// Counts over the run (every pool), for the run's particles line.
struct FxPoolCounts {
  u64 made;       // pools made
  u64 spawned;    // instances spawned
  u64 refused;    // spawns a full pool refused
  u64 freed;      // instances freed by ageing
  u64 drawn;      // live instances the draws found
  u64 packets;    // packets queued (origin units, clouds, trails)
  u64 models;     // shell models drawn
  u64 trails;     // shell trails laid
  u64 lights;     // lights submitted
  u64 skipped;    // refused packets, clouds without ring room, trails without arena room
  u64 replayed;   // trigger spawns that reused their trigger's first seed (time ran back)
};
extern FxPoolCounts g_fx_pool_counts;

// What the last draws opened, newest at (count - 1) % capacity: one record
// per packet (kind 0 origin unit, 1 cloud, 2 trail unit; unit the index,
// 5 the final unit) and per shell model.
enum : u8 { kFxDrawOrigin = 0, kFxDrawCloud = 1, kFxDrawTrail = 2, kFxDrawModel = 3 };
struct FxPoolDrawRecord {
  u8 kind;
  u8 unit;
  u8 layer;
  u8 shell;
  u32 seed;
  f64 time;
  f64 switch_time;
  f64 window_end;
  f64 path_time;   // trails: K
  f32 oldest;      // trails: L
  u32 points;      // trails: the path points; clouds: the vertices
  Mat34 matrix;    // models: the matrix at the current clock
  Mat34 previous;  // models: at the previous clock
};
constexpr u32 kFxPoolDrawLog = 64;
struct FxPoolDrawLog {
  u32 count;
  FxPoolDrawRecord recent[kFxPoolDrawLog];
};
extern FxPoolDrawLog g_fx_pool_draw_log;
void fx_pool_draw_log_clear();
