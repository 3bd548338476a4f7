#pragma once
// The toolkit's game-facing services with the least behaviour until they
// are built: the LED menu signs, the pointer and the UI layer mask. Each
// records its call (plat::calllog). The UI overlay's start-up is
// ui_overlay_init (engine/ui/draw).
#include "engine/core/types.h"

// Bit 0: the UI layer draws (cleared while the game is paused).
extern u8 g_ui_layer_mask;

void ui_signs_setup();
void ui_signs_reset();
void ui_signs_update();
void ui_signs_draw();
void ui_signs_mark();
// One sign shown with its display parameters and a pointer region whose
// click runs the callback; a command to a shown sign (0 dismisses it).
// Until the signs are built the handle is 0 and nothing shows.
u32 ui_sign_show(const f32 params[4], void (*on_click)());
void ui_sign_command(u32 handle, u32 command);
void ui_pointer_reset();
void ui_pointer_update();
void ui_pointer_draw();
// Whether the pointer is shown (never, until it is built).
bool ui_pointer_shown();
