#include "game/ship/level_pools.h"

#include "platform/common/calllog.h"

namespace {
constexpr f32 kFar = 1e30f;
constexpr f32 kPassLead = 12.0f;  // chart steps after an item's time
}  // namespace

// ---- Effect pools ------------------------------------------------------------------------

void fx_pool_init(const u8* definition, u32 slot_count, EffectPool* pool, u8, u32) {
  plat::calllog_record("fx_pool_init");
  *pool = EffectPool{slot_count, definition, nullptr, nullptr, nullptr};
}
void fx_pool_age(EffectPool*) { plat::calllog_record("fx_pool_age"); }
void fx_pool_draw(EffectPool*, const PlayView*) { plat::calllog_record("fx_pool_draw"); }

// ---- Timed items ---------------------------------------------------------------------------

void stdmode_items_reset(TimedItemPool* pool) {
  plat::calllog_record("stdmode_items_reset");
  for (i32 i = 0; i < pool->count; ++i) {
    TimedItem& it = pool->items[i];
    it.state = 1;
    it.stamp_time = -kFar;
    it.row = kItemRowNone;
  }
}
void stdmode_items_update(TimedItemPool*, f32, f32, u8) { plat::calllog_record("stdmode_items_update"); }
void stdmode_items_advance_to(TimedItemPool*, f32) { plat::calllog_record("stdmode_items_advance_to"); }
void stdmode_items_draw(TimedItemPool*, const PlayView*, f32) { plat::calllog_record("stdmode_items_draw"); }

TimedItem* stdmode_items_find(TimedItemPool* pool, f32 t) {
  for (i32 i = 0; i < pool->count; ++i)
    if (pool->items[i].time >= t) return &pool->items[i];
  return nullptr;
}

void stdmode_items_flush(TimedItemPool* pool) {
  plat::calllog_record("stdmode_items_flush");
  for (i32 i = 0; i < pool->count; ++i) {
    TimedItem& it = pool->items[i];
    if (it.state != 1 || it.row != kItemRowNone) continue;
    it.row = kItemRowPassed;
    it.stamp_time = it.time + kPassLead;
    it.state = 0;
  }
}

void stdmode_items_drop_older(TimedItemPool* pool, f32 t) {
  plat::calllog_record("stdmode_items_drop_older");
  for (i32 i = 0; i < pool->count; ++i) {
    TimedItem& it = pool->items[i];
    if (it.time > t - kPassLead) continue;
    it.state = 0;
    it.row = kItemRowPassed;
    it.stamp_time = it.time + kPassLead;
    it.points = 0;
    it.multiplier = 1;
    it.health = 0;
  }
}

void stdmode_items_park_pending(TimedItemPool* pool) {
  plat::calllog_record("stdmode_items_park_pending");
  for (i32 i = 0; i < pool->count; ++i) {
    TimedItem& it = pool->items[i];
    if (it.state == 0 || it.row != kItemRowNone) continue;
    it.stamp_time = kFar;
    it.row = kItemRowPassed;
    it.points = 0;
    it.multiplier = 0;
    it.health = 0;
    it.state = 0;
  }
}

// ---- Lane spans ----------------------------------------------------------------------------

void stdmode_spans_reset(LaneSpanPool*) { plat::calllog_record("stdmode_spans_reset"); }
void stdmode_spans_effects_build(LaneSpanPool*) { plat::calllog_record("stdmode_spans_effects_build"); }
void stdmode_spans_update(LaneSpanPool*, f32, f32, i32, u8) { plat::calllog_record("stdmode_spans_update"); }
void stdmode_spans_advance_to(LaneSpanPool*, f32) { plat::calllog_record("stdmode_spans_advance_to"); }
void stdmode_spans_step_to(LaneSpanPool*, f32) { plat::calllog_record("stdmode_spans_step_to"); }
void stdmode_spans_draw(LaneSpanPool*, const PlayView*) { plat::calllog_record("stdmode_spans_draw"); }
void stdmode_spans_save(LaneSpanPool*) { plat::calllog_record("stdmode_spans_save"); }
void stdmode_spans_restore(LaneSpanPool*) { plat::calllog_record("stdmode_spans_restore"); }

// ---- Event targets -------------------------------------------------------------------------

void stdmode_targets_begin(EventTargetBlock* block, SongPlay* song_play) {
  plat::calllog_record("stdmode_targets_begin");
  *block = EventTargetBlock{0, song_play};
}
void stdmode_targets_reset(EventTargetBlock*) { plat::calllog_record("stdmode_targets_reset"); }
void stdmode_targets_update(EventTargetBlock*, f32, u8) { plat::calllog_record("stdmode_targets_update"); }
i32 stdmode_targets_advance_to(EventTargetBlock*, f32) {
  plat::calllog_record("stdmode_targets_advance_to");
  return 0;
}
void stdmode_targets_draw(EventTargetBlock*, const PlayView*) { plat::calllog_record("stdmode_targets_draw"); }
void stdmode_targets_step_to(EventTargetBlock*, f32) { plat::calllog_record("stdmode_targets_step_to"); }
void stdmode_targets_save(EventTargetBlock*) { plat::calllog_record("stdmode_targets_save"); }
void stdmode_targets_restore(EventTargetBlock*) { plat::calllog_record("stdmode_targets_restore"); }

// ---- Lane actors ---------------------------------------------------------------------------

void lane_actor_forward(LaneActor*, f32) { plat::calllog_record("lane_actor_forward"); }
void lane_actor_rewind(LaneActor*, f32, f32) { plat::calllog_record("lane_actor_rewind"); }
void lane_actor_update(LaneActor*, f32, f32, f32) { plat::calllog_record("lane_actor_update"); }
bool lane_actor_accept_pulse(LaneActor* actor) {
  plat::calllog_record("lane_actor_accept_pulse");
  ++actor->pulse_count;
  return true;
}
void lane_actor_draw(LaneActor*, StandardLevelMode*) { plat::calllog_record("lane_actor_draw"); }

// ---- Lane grid -----------------------------------------------------------------------------

void lane_grid_build(SongPlay*, StandardLevelMode*, const ChartRecord*) { plat::calllog_record("lane_grid_build"); }
