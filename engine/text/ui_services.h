#pragma once
// The toolkit's game-facing services below the drawing layer: the UI
// layer mask. The pointer and picking are engine/ui/ui_pointer.h; the
// UI overlay's start-up is ui_overlay_init (engine/ui).
#include "engine/core/types.h"

// The panel layer mask: bit 0 the play layer, bit 1 the menu layer (the
// game's panels run a layer only while its bit is set; other bits are
// ignored). The panels' start-up sets 3; the frame-update hook copies the
// inverse of song play's play-held flag into bit 0.
extern u8 g_ui_layer_mask;
