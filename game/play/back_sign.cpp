#include "game/play/back_sign.h"

#include "engine/core/frame_globals.h"
#include "engine/input/input.h"
#include "engine/ui/draw/menu_sign.h"
#include "engine/ui/ui_services.h"
#include "platform/common/calllog.h"

BackSign g_back_sign = {};
u8 g_back_sign_countdown = 0;

void game_back_sign_reset() {
  plat::calllog_record("game_back_sign_reset");
  g_back_sign = BackSign{0, {0.7f, 25.0f, 0.0f, 3.0f}, -0.85f, 0, 0, 0};
  g_back_sign_countdown = 0;
}

void game_back_flag_set() { g_input_back_request = 1; }
void game_back_flag_clear() { g_input_back_request = 0; }

void game_back_sign_update() {
  plat::calllog_record("game_back_sign_update");
  BackSign& s = g_back_sign;
  if (g_back_sign_countdown > 0) {
    --g_back_sign_countdown;
    if (s.shown == 0) {
      s.handle = ui_sign_show(s.params, game_back_flag_set);
      s.shown = 1;
      ++s.shows;
    }
  } else if (s.shown != 0) {
    s.variant = 2 + rand_next_u32(&g_frame.random) % 3;
    (void)rand_next_u32(&g_frame.random);  // the second word is drawn and not used
    ui_sign_command(s.handle, 0);
    s.shown = 0;
    s.handle = 0;
  }
}
