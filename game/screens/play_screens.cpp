#include "game/screens/play_screens.h"

#include "platform/common/calllog.h"

u8 g_hud_mode = 0;
u8 g_game_paused = 0;

i32 hud_tip_choose(u32, bool) {
  plat::calllog_record("hud_tip_choose");
  return -1;
}

bool hud_tip_visible() { return false; }

f32 attract_entry_start() {
  plat::calllog_record("attract_entry_start");
  return 0.0f;
}
