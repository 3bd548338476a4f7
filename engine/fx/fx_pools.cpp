// Effect pools: slots carved once, handles with generations, ageing by
// keep-alive counts.
#include "engine/fx/fx_pools.h"

#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "platform/common/calllog.h"

const u8 kFxNoShells[32] = {};

namespace {

constexpr u32 kFxPoolMaxCapacity = 255;

u8* fx_pool_slot_bytes(EffectPool* pool, u32 index) {
  return pool->slots + static_cast<size_t>(index) * rend_effect_slot_stride(*pool);
}

f32 fx_pool_min_axis_scale(const Mat34& m) {
  f32 smallest = INFINITY;
  for (u32 c = 0; c < 3; ++c) {
    const Vec4 axis = math_mat34_column(m, c);
    smallest = std::fmin(smallest, std::sqrt(math_vec3_dot(axis, axis)));
  }
  return smallest;
}

}  // namespace

void fx_pool_init(const u8* shells, u32 capacity, EffectPool* pool, u8 composite, u32 seed) {
  plat::calllog_record("fx_pool_init");
  *pool = EffectPool{};
  pool->definition = shells != nullptr ? shells : kFxNoShells;
  pool->composite = composite;
  pool->seed = seed;
  const u32 n = capacity > kFxPoolMaxCapacity ? kFxPoolMaxCapacity : capacity;
  if (n == 0) return;
  // The slots first (16-aligned), then the free list's header and entries.
  u8* mark = mem_up_mark(&g_arena);
  auto* slots = static_cast<u8*>(mem_up_try(&g_arena, static_cast<size_t>(n) * rend_effect_slot_stride(*pool), 16));
  auto* list = static_cast<HandleList*>(mem_up_try(&g_arena, sizeof(HandleList) + n * sizeof(HandleEntry), 2));
  if (slots == nullptr || list == nullptr) {
    mem_up_restore(&g_arena, mark);
    return;
  }
  std::memset(slots, 0, static_cast<size_t>(n) * rend_effect_slot_stride(*pool));
  pool->slots = slots;
  pool->list = list;
  pool->entries = reinterpret_cast<HandleEntry*>(list + 1);
  pool->slot_count = n;
  rend_pool_init(n, pool->list, pool->entries);
}

u32 fx_pool_spawn(const Mat34& orientation, Vec4 velocity, EffectPool* pool, const Mat34& placement, f32 age,
                  f32 age_prev, u32 seed, u32 shell_mask) {
  if (pool->live >= pool->slot_count) {
    ++pool->refused;
    return 0;
  }
  const u32 index = pool->live;
  const u32 handle = rend_pool_take(pool->slot_count, pool->list, pool->entries, static_cast<u16>(index));
  if (handle == 0) {
    ++pool->refused;
    return 0;
  }
  u8* bytes = fx_pool_slot_bytes(pool, index);
  std::memset(bytes, 0, rend_effect_slot_stride(*pool));
  auto* slot = reinterpret_cast<EffectSlotHead*>(bytes);
  slot->placement = placement;
  slot->orientation = orientation;
  slot->velocity[0] = velocity.x;
  slot->velocity[1] = velocity.y;
  slot->velocity[2] = velocity.z;
  slot->age = age;
  slot->age_prev = age_prev;
  slot->min_scale = fx_pool_min_axis_scale(math_mat34_mul(placement, orientation));
  slot->seed = seed;
  slot->shell_mask = shell_mask;
  slot->handle_index = static_cast<u8>(rend_handle_index(handle));
  slot->keep_alive = 1;
  ++pool->live;
  ++pool->spawned;
  return handle;
}

u32 fx_pool_spawn_at(EffectPool* pool, const Mat34& pose, f32 age, f32 age_prev, u32 seed) {
  const Mat34 placement = math_mat34_from_translation(math_mat34_column(pose, 3));
  const Mat34 orientation = math_mat34_set_translation(pose, Vec4{0.0f, 0.0f, 0.0f, 1.0f});
  return fx_pool_spawn(orientation, Vec4{}, pool, placement, age, age_prev, seed, 0xFFFFFFFFu);
}

void fx_pool_age(EffectPool* pool) {
  plat::calllog_record("fx_pool_age");
  const u32 stride = rend_effect_slot_stride(*pool);
  u32 i = 0;
  while (i < pool->live) {
    auto* slot = reinterpret_cast<EffectSlotHead*>(fx_pool_slot_bytes(pool, i));
    if (slot->keep_alive != 0) {
      --slot->keep_alive;
      ++i;
      continue;
    }
    // Free the entry (its generation steps down, it joins the free list's
    // tail) and move the last live slot here; the same place is looked at
    // again.
    HandleEntry& freed = pool->entries[slot->handle_index];
    const u32 handle = (u32{slot->handle_index} << 16) | freed.generation;
    rend_pool_release(pool->slot_count, pool->list, pool->entries, handle);
    const u32 last = pool->live - 1;
    if (i != last) {
      u8* from = fx_pool_slot_bytes(pool, last);
      std::memcpy(slot, from, stride);
      pool->entries[slot->handle_index].link = static_cast<u16>(i);
    }
    pool->live = last;
  }
}

void fx_pool_draw(EffectPool* pool, const void*) {
  plat::calllog_record("fx_pool_draw");
  if (pool->live == 0) return;
  ++pool->draws;
  pool->instances_drawn += pool->live;
}

EffectSlotHead* fx_pool_slot(EffectPool* pool, u32 handle) {
  if (pool->entries == nullptr) return nullptr;
  const HandleEntry* e = rend_pool_resolve(pool->slot_count, pool->entries, handle);
  if (e == nullptr || e->link >= pool->live) return nullptr;
  return reinterpret_cast<EffectSlotHead*>(fx_pool_slot_bytes(pool, e->link));
}

EffectSlotHead* fx_pool_slot_at(EffectPool* pool, u32 index) {
  return index < pool->live ? reinterpret_cast<EffectSlotHead*>(fx_pool_slot_bytes(pool, index)) : nullptr;
}
