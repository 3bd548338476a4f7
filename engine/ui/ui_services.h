#pragma once
// The toolkit's game-facing services with the least behaviour until they
// are built: the back sign's pointer region, the pointer and the UI layer
// mask. Each records its call (plat::calllog). The UI overlay's start-up is
// ui_overlay_init (engine/ui/draw).
#include "engine/core/types.h"

// Bit 0: the UI layer draws (cleared while the game is paused).
extern u8 g_ui_layer_mask;

// The back sign's show with its display parameters and a pointer region
// whose click runs the callback: until the pointer is built the handle is
// 0 and nothing shows. The menu signs themselves are
// engine/ui/draw/menu_sign.h.
u32 ui_sign_show(const f32 params[4], void (*on_click)());
void ui_pointer_reset();
void ui_pointer_update();
void ui_pointer_draw();
// Whether the pointer is shown (never, until it is built).
bool ui_pointer_shown();
