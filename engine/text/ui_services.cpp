// The UI layer mask.
#include "engine/text/ui_services.h"

u8 g_ui_layer_mask = 3;
