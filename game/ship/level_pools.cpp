#include "game/ship/level_pools.h"

#include "platform/common/calllog.h"

// ---- Lane spans ----------------------------------------------------------------------------

void stdmode_spans_reset(LaneSpanPool*) { plat::calllog_record("stdmode_spans_reset"); }
void stdmode_spans_effects_build(LaneSpanPool*) { plat::calllog_record("stdmode_spans_effects_build"); }
void stdmode_spans_update(LaneSpanPool*, f32, f32, i32, u8) { plat::calllog_record("stdmode_spans_update"); }
void stdmode_spans_advance_to(LaneSpanPool*, f32) { plat::calllog_record("stdmode_spans_advance_to"); }
void stdmode_spans_step_to(LaneSpanPool*, f32) { plat::calllog_record("stdmode_spans_step_to"); }
void stdmode_spans_draw(LaneSpanPool*, const PlayView*) { plat::calllog_record("stdmode_spans_draw"); }
void stdmode_spans_save(LaneSpanPool*) { plat::calllog_record("stdmode_spans_save"); }
void stdmode_spans_restore(LaneSpanPool*) { plat::calllog_record("stdmode_spans_restore"); }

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
