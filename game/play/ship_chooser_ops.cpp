// The ship chooser's view of the ship catalogue and the ship-model
// streaming control: the chooser's shown model is the control's shown
// model, a switch under way holds the staging slot.
#include "game/play/ship_chooser_ops.h"

#include <cmath>

#include "game/play/group_control.h"
#include "game/play/ship_catalogue.h"
#include "game/screens/hud_lists.h"
#include "game/ship/ship_draw.h"

namespace {

f64 g_chooser_frontend_clock = 0.0;

u32 chooser_count() { return g_ship_catalogue.count; }
i32 chooser_name_row(u32 ship) {
  return ship < g_ship_catalogue.count && g_ship_catalogue.records != nullptr ? g_ship_catalogue.records[ship].name_row
                                                                               : -1;
}
i32 chooser_description_row(u32 ship) {
  return ship < g_ship_catalogue.count && g_ship_catalogue.records != nullptr
             ? g_ship_catalogue.records[ship].description_row
             : -1;
}
i8 chooser_loaded() { return g_ship_groups.current; }
void chooser_set_shown(i8 ship) { g_ship_groups.shown = ship; }
bool chooser_switch_held() { return (g_ship_groups.flags & kShipStagingHeld) != 0; }
void chooser_switch_begin() { game_ship_group_alloc_staging(); }
bool chooser_switch_end() { return game_ship_group_free_staging(); }
// The preview turns with the chooser's spin: one turn per eight seconds.
void chooser_draw_preview(u32 ship, const Mat34& rotation, f32) {
  if (ship >= g_ship_catalogue.count || g_ship_catalogue.records == nullptr) return;
  ShipDrawInputs in{};
  in.model = &g_ship_catalogue.records[ship];
  in.lanes = 5;
  in.high_detail = true;
  const f32 angle = std::atan2(rotation.r[0].z, rotation.r[0].x);
  ship_draw_preview(in, angle / 6.2831853f * kShipPreviewTurnSeconds, ship);
}

const ShipChooserOps kChooserOps = {chooser_count,        chooser_name_row,      chooser_description_row,
                                    chooser_loaded,       chooser_set_shown,     chooser_switch_held,
                                    chooser_switch_begin, chooser_switch_end,    chooser_draw_preview,
                                    &g_chooser_frontend_clock};

}  // namespace

void play_ship_chooser_install() { g_ship_chooser_ops = &kChooserOps; }
