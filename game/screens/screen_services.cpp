// The screens' services: least behaviour until the menus, the HUD and the
// loading overlay are built. Each records its call.
#include "game/screens/screen_services.h"

#include "engine/assets/level.h"
#include "game/screens/play_screens.h"
#include "platform/common/calllog.h"

ScreenStack g_screen_stack = {};
LoadingOverlay g_loading_overlay = {};

namespace {
void rec(const char* name) { plat::calllog_record(name); }
}  // namespace

void screens_setup() {
  rec("screens_setup");
  g_screen_stack = ScreenStack{};
}

i32 screens_top() { return g_screen_stack.depth == 0 ? -1 : g_screen_stack.ids[g_screen_stack.depth - 1]; }

void screens_push(i32 id) {
  rec("screens_push");
  ScreenStack& s = g_screen_stack;
  if (s.depth == kScreenStackEntries) {
    ++s.refused;
    return;
  }
  s.ids[s.depth++] = id;
}

void screens_leave_all(i32) {
  rec("screens_leave_all");
  g_screen_stack.depth = 0;
}

void screens_scratch_size() {
  rec("screens_scratch_size");
  g_screen_stack.scratch_size = 0;
}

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

void loading_overlay_group_in() { g_loading_overlay.swapped = 1; }

void loading_overlay_close() {
  rec("loading_overlay_close");
  LoadingOverlay& o = g_loading_overlay;
  o.closing = 1;
  if (o.state < 2) o.active = 0;
  o.state = 2;
}

void hud_panels_setup() { rec("hud_panels_setup"); }
void hud_panels_load() { rec("hud_panels_load"); }
void hud_panels_update() { rec("hud_panels_update"); }
void hud_panels_draw() { rec("hud_panels_draw"); }
void hud_mark_items() { rec("hud_mark_items"); }
void level_map_reset() { rec("level_map_reset"); }
void level_map_update() { rec("level_map_update"); }
void level_map_draw() { rec("level_map_draw"); }
void level_map_mark() { rec("level_map_mark"); }
void turntable_reset() { rec("turntable_reset"); }
void turntable_update() { rec("turntable_update"); }
void turntable_draw() { rec("turntable_draw"); }
void turntable_mark() { rec("turntable_mark"); }
void credits_screen_setup() { rec("credits_screen_setup"); }
void credits_mark() { rec("credits_mark"); }
void hint_text_reset() { rec("hint_text_reset"); }
void play_message_reset() { rec("play_message_reset"); }
