// The services the frame calls that are not built yet (see pending.h).
#include "engine/render/pending.h"

#include <cstdio>

#include "engine/gfx/targets.h"
#include "engine/render/colour_layers.h"
#include "engine/render/render.h"
#include "engine/render/volumes.h"
#include "platform/common/calllog.h"

ScreenEffects g_screen_effects;
ColourLayers g_colour_layers;
PostState g_post;


// ---- Screen effects ---------------------------------------------------------------------------------

void rend_mask_effect_pass(const RenderCamera*, RenderTarget* source) {
  plat::calllog_record("rend_mask_effect_pass");
  gfx_target_release(source);
}
void rend_draw_screen_effect_slot(u32 slot) {
  static const char* const kNames[4] = {"rend_draw_screen_effect_slot 0", "rend_draw_screen_effect_slot 1",
                                        "rend_draw_screen_effect_slot 2", "rend_draw_screen_effect_slot 3"};
  plat::calllog_record(kNames[slot & 3]);
}
void rend_draw_screen_effect(RenderTarget* source, const ScreenEffectSlot* record, u32) {
  plat::calllog_record("rend_draw_screen_effect");
  if (record != nullptr && record->type == 4) rend_draw_cube_pass(source);
}

// ---- Colour-effect layers ---------------------------------------------------------------------------
