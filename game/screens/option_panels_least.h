#pragma once
// The list panels the option screens open, in their least form until they
// are built: each opener sets its panel's wanted byte and clears its done
// byte, and the panels' update pass answers what the screens wait for.
// The display-mode list reports done on confirm or back (its first-run
// form, opened with apply-defaults, keeps the offered mode and reports
// done at once); the binding list and the extras panel on back; the ship
// chooser on confirm or back. Main thread only.
#include "engine/core/types.h"

void hud_extras_open();
void hud_modes_open(u32 apply_defaults);
// device: -1 the keyboard, else a pad slot; page: the per-player flag.
void hud_binds_open(i32 device, u32 page);
void hud_ship_open();

struct OptionPanelsLeast {
  u8 extras_done;
  u8 modes_done;
  u8 modes_apply_defaults;
  u8 binds_done;
  i8 binds_device;
  u8 binds_page;
  u8 ship_done;
  u32 ship_state[2];  // the chooser's two state values the ship screen clears
  u32 opens;          // list panels opened
};
extern OptionPanelsLeast g_option_panels;
// The panels' update pass: the answers above.
void option_panels_least_update();
void option_panels_least_reset();
