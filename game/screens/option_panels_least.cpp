/*
 * Opens four list panels and notes when the player has finished with each. An opener sets its done
 * byte in g_option_panels to 0, or to 1 for the first-run mode list, and marks its panel wanted.
 * The update pass later sets the byte on back, or for some panels on confirm too. Panels that are
 * not yet settled or already done are passed over.
 */
#include "game/screens/option_panels_least.h"

#include "engine/input/input.h"
#include "engine/ui/draw/menu_list.h"
#include "game/screens/hud_panels.h"
#include "platform/common/calllog.h"

OptionPanelsLeast g_option_panels = {};

namespace {

// A panel on screen since an earlier frame takes confirm and back.
bool option_panel_settled(const HudPanelHeader& h) { return h.shown != 0 && h.wanted != 0 && h.changed == 0; }

// Setting changed as well keeps option_panel_settled false while it stands, so the key press that
// opened the panel cannot also close it.
void option_panel_want(HudPanel* p) {
  p->header.wanted = 1;
  p->header.changed = 1;
  ++g_option_panels.opens;
}

}  // namespace

void hud_extras_open() {
  plat::calllog_record("hud_extras_open");
  g_option_panels.extras_done = 0;
  option_panel_want(&g_hud_panels.extras);
}

void hud_modes_open(u32 apply_defaults) {
  plat::calllog_record("hud_modes_open");
  OptionPanelsLeast& o = g_option_panels;
  o.modes_apply_defaults = apply_defaults != 0 ? 1 : 0;
  // The first-run form keeps the offered mode (its selection) at once.
  o.modes_done = o.modes_apply_defaults;
  option_panel_want(&g_hud_panels.display_modes);
}

void hud_binds_open(i32 device, u32 page) {
  plat::calllog_record("hud_binds_open");
  OptionPanelsLeast& o = g_option_panels;
  o.binds_done = 0;
  o.binds_device = static_cast<i8>(device);
  o.binds_page = static_cast<u8>(page);
  option_panel_want(&g_hud_panels.bindings);
}

void hud_ship_open() {
  plat::calllog_record("hud_ship_open");
  g_option_panels.ship_done = 0;
  option_panel_want(&g_hud_panels.ships);
}

void option_panels_least_update() {
  HudPanels& p = g_hud_panels;
  OptionPanelsLeast& o = g_option_panels;
  const bool extras = option_panel_settled(p.extras.header) && o.extras_done == 0;
  const bool modes = option_panel_settled(p.display_modes.header) && o.modes_done == 0;
  const bool binds = option_panel_settled(p.bindings.header) && o.binds_done == 0;
  const bool ship = option_panel_settled(p.ships.header) && o.ship_done == 0;
  // Menu input is read only while one of them waits: a read takes the
  // keys from song play.
  if (!extras && !modes && !binds && !ship) return;
  // Both keys are read once and shared, so one press answers every panel that is waiting.
  const bool confirm = menu_input().pressed(kMenuActionConfirm);
  const bool back = input_back_pressed();
  if (extras && back) o.extras_done = 1;
  if (modes && (confirm || back)) o.modes_done = 1;
  if (binds && back) o.binds_done = 1;
  if (ship && (confirm || back)) o.ship_done = 1;
}

void option_panels_least_reset() { g_option_panels = OptionPanelsLeast{}; }
