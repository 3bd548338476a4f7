#include "game/screens/play_screens.h"

#include "game/screens/song_screen.h"
#include "platform/common/calllog.h"

HudMessageRequest g_hud_message = {};
u8 g_hud_mode = 0;
u8 g_game_paused = 0;

void hud_world_reset(u32, bool) { plat::calllog_record("hud_world_reset"); }
void hud_meters_reset(u32) { plat::calllog_record("hud_meters_reset"); }

i32 hud_tip_choose(u32, bool) {
  plat::calllog_record("hud_tip_choose");
  return -1;
}

bool hud_tip_visible() { return false; }

f32 attract_entry_start() {
  plat::calllog_record("attract_entry_start");
  return 0.0f;
}

void screens_update() {
  if (song_screen_active()) {
    song_screen_update();
    return;
  }
  song_screen_frontend_frame();
  frontend_screen_update();
}

void screens_draw() {
  if (song_screen_active()) {
    song_screen_draw();
    return;
  }
  frontend_screen_draw();
}
