#pragma once
// The front end's LED panel until the menu signs own panels: one panel in
// the UI camera's space showing the title in the slot-4 LED font over a
// level bar, with a sparkle each second, drawn as halo points and orbs by
// the LED pass. Its stand-in scene calls the draw every front-end frame.
#include "engine/core/types.h"

// Registers the LED pass (once), keeps the panel alive and written, steps
// it and queues its items. `seconds` is the front end's time.
void frontend_led_draw(f32 seconds);
// The panel's handle (0 before the first draw or when refused).
u32 frontend_led_handle();
