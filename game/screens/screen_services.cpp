// The screens' services: least behaviour until the menus, the HUD and the
// loading overlay are built. Each records its call.
#include "game/screens/screen_services.h"

#include "game/screens/challenge_map_state.h"

#include "engine/assets/level.h"
#include "engine/input/input.h"
#include "game/screens/hud_panels.h"
#include "game/screens/hud_lists.h"
#include "game/screens/hud_level_panel.h"
#include "game/progress/save_image.h"
#include "game/screens/play_screens.h"
#include "platform/common/calllog.h"

TitleSign g_title_sign = {};
PanelBytes g_panel_bytes = {0, 0, 1, 0};
LoadingOverlay g_loading_overlay = {};

namespace {
void rec(const char* name) { plat::calllog_record(name); }
}  // namespace

void ui_title_sign_command(u32) {
  rec("ui_title_sign_command");
  ++g_title_sign.commands;
}

void campaign_panel_close() {
  rec("campaign_panel_close");
  hud_level_panel_close();
}
void extras_panel_close() { rec("extras_panel_close"); }

void loading_overlay_start() {
  rec("loading_overlay_start");
  g_loading_overlay.state = 1;
  g_loading_overlay.active = 1;
}

bool loading_overlay_update() {
  rec("loading_overlay_update");
  LoadingOverlay& o = g_loading_overlay;
  // Once the link's groups are complete the hold goes: the engine then
  // swaps them in by itself (hooks 6 to 8), once.
  if (o.state == 1 && (g_level_stream_flags & kStreamComplete) != 0) {
    g_level_stream_flags = static_cast<u8>(g_level_stream_flags & ~kStreamHold);
  }
  if (o.state == 1 && o.swapped != 0) {
    o.state = 2;
    o.active = 0;
  }
  return o.state == 1;
}

bool loading_overlay_draw() {
  rec("loading_overlay_draw");
  return g_loading_overlay.state == 1;
}

void loading_overlay_panel_update() { rec("loading_overlay_panel_update"); }

void loading_overlay_group_in() {
  g_loading_overlay.swapped = 1;
  // Margins a save load finished with while the overlay showed.
  if ((g_save.flags & kSaveFlagMarginsDue) != 0) {
    g_save.flags &= ~kSaveFlagMarginsDue;
    save_apply_margins();
  }
}

void loading_overlay_close() {
  rec("loading_overlay_close");
  LoadingOverlay& o = g_loading_overlay;
  o.closing = 1;
  if (o.state < 2) o.active = 0;
  o.state = 2;
}

TurntableLeast g_turntable = {};
PreviewLeast g_preview = {-1, 0.0f, 0};


void turntable_screen_enter() {
  rec("turntable_screen_enter");
  g_turntable = TurntableLeast{1, 0};
}
void turntable_screen_leave() {
  rec("turntable_screen_leave");
  g_turntable.entered = 0;
}


void level_map_reset() {
  rec("level_map_reset");
  chmap_state_reset();
  g_preview = PreviewLeast{-1, 0.0f, 0};
}
void level_map_mark() { rec("level_map_mark"); }
void turntable_reset() { rec("turntable_reset"); }
void turntable_update() {
  rec("turntable_update");
  if (g_turntable.entered != 0 && g_turntable.finished == 0 && input_back_pressed()) g_turntable.finished = 1;
}
void turntable_draw() { rec("turntable_draw"); }
void turntable_mark() { rec("turntable_mark"); }
void hint_text_reset() { rec("hint_text_reset"); }
void play_message_reset() { rec("play_message_reset"); }

