#pragma once
// Effect triggers: an effect tied to a song time, started when the song
// reaches its lead-in and kept alive until its time passes.
//
// The owner tests a trigger every frame with the song's present and
// previous times (`now`, `then`); when the test says so it spawns the
// effect through one of the trigger spawns, which give the instance the
// ages `time` - now and `time` - then. While the trigger is active its test
// re-arms the instance with those ages; once the time has passed it is done.
// Tested with the reset flag (time running backwards), a done trigger moves
// back to active inside its lead-in, or to waiting before it.
//
// A trigger keeps the seed of its first spawn and every later spawn reuses
// it, so an effect replayed across a rewind shows the same particles. A
// pool spawned directly keeps the seed its caller gives. Main thread only.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/render/pools.h"

enum : u32 {
  kTriggerWaiting = 0,
  kTriggerActive = 1,
  kTriggerDone = 2,
};

struct EffectTrigger {
  u32 handle;  // the spawned instance, 0 none
  u32 state;   // kTriggerWaiting, kTriggerActive, kTriggerDone
  f32 time;    // the trigger's song time, seconds
  u32 seed;    // the seed of the first spawn, 0 none yet
};
static_assert(sizeof(EffectTrigger) == 16);

// The last spawns made through triggers, newest at (count - 1) % capacity:
// the pool, the handle (0 refused), both ages and the seed.
struct FxTriggerSpawn {
  const EffectPool* pool;
  u32 handle;
  f32 age;
  f32 age_prev;
  u32 seed;
};
constexpr u32 kFxTriggerSpawnLog = 16;
struct FxTriggerSpawnLog {
  u32 count;  // every trigger spawn since the last clear
  FxTriggerSpawn recent[kFxTriggerSpawnLog];
};
extern FxTriggerSpawnLog g_fx_trigger_spawns;
void fx_trigger_spawns_clear();

// True when the caller should spawn the effect now. With d = time - now and
// lead time `lead`: the reset flag first sets the state from d (d > lead
// waiting, d <= 0 done, else active, answering true when it was not);
// then a waiting trigger becomes done at d <= 0 or active (true) at
// d <= lead, and an active one becomes done at d <= 0 or re-arms its
// instance with (d, time - then).
bool fx_trigger_test(EffectTrigger* trigger, EffectPool* pool, f32 now, f32 then, bool reset, f32 lead);

// Spawns at a pose (fx_pool_spawn_at) with the trigger's ages and seed;
// stores and returns the handle.
u32 fx_trigger_spawn(EffectTrigger* trigger, EffectPool* pool, f32 now, f32 then, const Mat34& pose);
// Spawns with a placement and an orientation; no velocity.
u32 fx_trigger_spawn_matrices(EffectTrigger* trigger, EffectPool* pool, f32 now, f32 then, const Mat34& placement,
                              const Mat34& orientation, u32 shell_mask);
// Spawns with the emitter's own velocity and every shell.
u32 fx_trigger_spawn_velocity(EffectTrigger* trigger, Vec4 velocity, EffectPool* pool, f32 now, f32 then,
                              const Mat34& placement, const Mat34& orientation);
// Spawns at `pose` turned about `offset`: the placement is the pose moved to
// the pose applied to the offset, the orientation a translation by -offset;
// their product is the pose.
u32 fx_pool_spawn_offset(const Mat34& pose, Vec4 offset, EffectTrigger* trigger, EffectPool* pool, f32 now, f32 then);
// Spawns with placement a x b and orientation b's inverse (b rigid); their
// product is a.
u32 fx_pool_spawn_product(EffectTrigger* trigger, EffectPool* pool, f32 now, f32 then, const Mat34& a, const Mat34& b,
                          u32 shell_mask);
