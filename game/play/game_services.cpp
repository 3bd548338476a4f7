// Least behaviour of the game services the hooks call.
#include "game/play/game_services.h"

#include "game/play/chart_renders.h"
#include "game/play/damage_fx.h"
#include "game/play/game_module.h"
#include "game/play/hit_markers.h"
#include "game/play/play_object_draw.h"
#include "game/play/play_visuals.h"
#include "game/ship/event_targets.h"
#include "game/ship/object_visuals.h"
#include "game/ship/ship_flights.h"
#include "game/ship/timed_items.h"
#include "platform/common/calllog.h"

f32 g_player_shake[2] = {0.0f, 0.0f};

// There is no once-only guard here, unlike game_effect_sets_register: each call runs the whole
// sequence again, with the render pools made before the effects and visuals are set up.
void play_reset_systems() {
  plat::calllog_record("play_reset_systems");
  play_render_pools_make();
  game_hit_effects_init();
  stdmode_items_visuals_init();
  stdmode_targets_visuals_init();
  stdmode_objects_meshes_init();
  stdmode_objects_visuals_init();
  stdmode_beat_visuals_init();
  stdmode_flights_visuals_init();
  // Last: its systems line names what the visuals found.
  play_chart_renders_reset();
}
void game_effect_sets_register() {
  // The flag is set before the setup runs and nothing clears it, so later calls return before the
  // log line and the call log holds this name at most once.
  static bool done = false;
  if (done) return;
  done = true;
  plat::calllog_record("game_effect_sets_register");
  play_markers_setup();
}
// The hooks' call log names the per-player records' steps.
void game_damage_records_reset() {
  // The log entry comes before the forwarded call, so anything the effects code logs itself
  // follows it.
  plat::calllog_record("game_damage_records_reset");
  game_damage_fx_reset();
}
void game_damage_records_update() {
  plat::calllog_record("game_damage_records_update");
  game_damage_fx_update();
}
void game_damage_records_draw() {
  plat::calllog_record("game_damage_records_draw");
  game_damage_fx_draw();
}
// Recording the call is all this does; no slot is fetched.
void game_ui_perm_slots_fetch() { plat::calllog_record("game_ui_perm_slots_fetch"); }
