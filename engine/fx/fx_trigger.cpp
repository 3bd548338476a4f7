// Effect triggers: the three states, the spawns with the trigger's ages and
// its kept seed.
#include "engine/fx/fx_trigger.h"

#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/fx/fx_pools.h"

FxTriggerSpawnLog g_fx_trigger_spawns;

// Empties only the log: triggers keep their handles and seeds, and the next spawn is written to
// slot 0.
void fx_trigger_spawns_clear() { g_fx_trigger_spawns = FxTriggerSpawnLog{}; }

namespace {

// The trigger's seed: the first spawn draws one from the global generator
// (never 0, which means none yet) and keeps it for every replay.
u32 fx_trigger_seed(EffectTrigger* trigger) {
  if (trigger->seed == 0) {
    const u32 drawn = rand_next_u32(&g_frame.random);
    // A drawn 0 becomes 1; stored as 0 it would read as no seed, and the next spawn would draw
    // again and show different particles.
    trigger->seed = drawn != 0 ? drawn : 1;
  } else {
    ++g_fx_pool_counts.replayed;
  }
  return trigger->seed;
}

// Runs after the pool spawn, whose arguments have already settled trigger->seed. A refused spawn
// (handle 0) is stored and logged as well.
u32 fx_trigger_store(EffectTrigger* trigger, const EffectPool* pool, u32 handle, f32 age, f32 age_prev) {
  trigger->handle = handle;
  FxTriggerSpawnLog& log = g_fx_trigger_spawns;
  // The log is a ring of 16: with count at 17 the entry goes to slot 1, over the older one.
  log.recent[log.count % kFxTriggerSpawnLog] = FxTriggerSpawn{pool, handle, age, age_prev, trigger->seed};
  ++log.count;
  return handle;
}

}  // namespace

// With time 10 and lead 2, now 7.5 leaves d = 2.5 and the trigger waiting, now 8.5 returns true
// once, now 9 re-arms with 1.0, and now 10 ends it. The caller spawns before its next test, since
// that test re-arms trigger->handle.
bool fx_trigger_test(EffectTrigger* trigger, EffectPool* pool, f32 now, f32 then, bool reset, f32 lead) {
  const f32 d = trigger->time - now;
  if (reset) {
    if (d > lead) {
      trigger->state = kTriggerWaiting;
    } else if (d <= 0.0f) {
      trigger->state = kTriggerDone;
    } else if (trigger->state != kTriggerActive) {
      trigger->state = kTriggerActive;
      return true;
    }
  }
  // A trigger that the reset left active falls through to here and is re-armed in the same call.
  // Done has no branch, so only a reset leaves it.
  if (trigger->state == kTriggerWaiting) {
    // Checked before the lead: a step that jumps over the whole lead-in ends the trigger without a
    // spawn.
    if (d <= 0.0f) {
      trigger->state = kTriggerDone;
    } else if (d <= lead) {
      trigger->state = kTriggerActive;
      return true;
    }
  } else if (trigger->state == kTriggerActive) {
    if (d <= 0.0f) {
      trigger->state = kTriggerDone;
    } else {
      rend_instance_set_params(pool, trigger->handle, d, trigger->time - then);
    }
  }
  return false;
}

u32 fx_trigger_spawn(EffectTrigger* trigger, EffectPool* pool, f32 now, f32 then, const Mat34& pose) {
  // Ages are time left, so they shrink towards 0: time 10, now 9 and then 8.5 give 1.0 and 1.5.
  const f32 age = trigger->time - now;
  const f32 age_prev = trigger->time - then;
  const u32 handle = fx_pool_spawn_at(pool, pose, age, age_prev, fx_trigger_seed(trigger));
  return fx_trigger_store(trigger, pool, handle, age, age_prev);
}

u32 fx_trigger_spawn_matrices(EffectTrigger* trigger, EffectPool* pool, f32 now, f32 then, const Mat34& placement,
                              const Mat34& orientation, u32 shell_mask) {
  const f32 age = trigger->time - now;
  const f32 age_prev = trigger->time - then;
  const u32 handle =
      fx_pool_spawn(orientation, Vec4{}, pool, placement, age, age_prev, fx_trigger_seed(trigger), shell_mask);
  return fx_trigger_store(trigger, pool, handle, age, age_prev);
}

u32 fx_trigger_spawn_velocity(EffectTrigger* trigger, Vec4 velocity, EffectPool* pool, f32 now, f32 then,
                              const Mat34& placement, const Mat34& orientation) {
  const f32 age = trigger->time - now;
  const f32 age_prev = trigger->time - then;
  const u32 handle =
      fx_pool_spawn(orientation, velocity, pool, placement, age, age_prev, fx_trigger_seed(trigger), 0xFFFFFFFFu);
  return fx_trigger_store(trigger, pool, handle, age, age_prev);
}

u32 fx_pool_spawn_offset(const Mat34& pose, Vec4 offset, EffectTrigger* trigger, EffectPool* pool, f32 now,
                         f32 then) {
  // The w of 1 makes the pose's translation count. An unrotated pose at x = 5 with offset x = 1
  // places at 6, and the orientation's -1 brings the product back to 5.
  const Vec4 at = math_mat34_transform_point(pose, Vec4{offset.x, offset.y, offset.z, 1.0f});
  const Mat34 placement = math_mat34_set_translation(pose, Vec4{at.x, at.y, at.z, 1.0f});
  const Mat34 orientation = math_mat34_from_translation(Vec4{-offset.x, -offset.y, -offset.z, 1.0f});
  return fx_trigger_spawn_matrices(trigger, pool, now, then, placement, orientation, 0xFFFFFFFFu);
}

u32 fx_pool_spawn_product(EffectTrigger* trigger, EffectPool* pool, f32 now, f32 then, const Mat34& a, const Mat34& b,
                          u32 shell_mask) {
  // b cancels only while it is rigid; scale in it would leave the product different from a.
  return fx_trigger_spawn_matrices(trigger, pool, now, then, math_mat34_mul(a, b), math_mat34_invert_ortho(b),
                                   shell_mask);
}
