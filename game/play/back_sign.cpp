#include "game/play/back_sign.h"

#include "engine/core/frame_globals.h"
#include "engine/input/input.h"
#include "engine/ui/menu_list.h"
#include "engine/ui/ui_pointer.h"
#include "platform/common/calllog.h"

BackSign g_back_sign = {};
u8 g_back_sign_countdown = 0;

namespace {

const u32 kBackSignKind = 2;
constexpr u32 kBackSignEdgeRight = 3;

void back_sign_click(u64, u32, const UiPickHit&) {
  ++g_back_sign.clicks;
  game_back_flag_set();
}

}  // namespace

void game_back_sign_reset() {
  plat::calllog_record("game_back_sign_reset");
  BackSign& s = g_back_sign;
  s = BackSign{0, {0.7f, 25.0f, 0.0f, 3.0f}, -0.85f, 0, 0, 0, {}, 0};
  // The record reads x, z, text id and LED image; the idle value is y.
  s.desc = MenuSignDesc{0,         &kBackSignKind, kBackSignEdgeRight,           s.params[0], s.idle, s.params[1],
                        static_cast<u16>(s.params[2]), static_cast<u8>(s.params[3])};
  g_back_sign_countdown = 0;
}

void game_back_flag_set() { g_input_back_request = 1; }
void game_back_flag_clear() { g_input_back_request = 0; }
void game_back_sign_keep(u8 frames) { g_back_sign_countdown = frames; }

void game_back_sign_update() {
  plat::calllog_record("game_back_sign_update");
  // A click of the last dispatch was read by this frame's screens.
  game_back_flag_clear();
  BackSign& s = g_back_sign;
  if (g_back_sign_countdown > 0) {
    --g_back_sign_countdown;
    if (s.shown == 0) {
      ui_sign_show(&s.desc, false);
      s.handle = s.desc.handle;
      s.shown = 1;
      ++s.shows;
    }
    const UiPickBoxCallbacks click{back_sign_click, nullptr, nullptr, 0, 0};
    ui_list_pick_boxes(s.handle, click, nullptr);
  } else if (s.shown != 0) {
    s.variant = 2 + rand_next_u32(&g_frame.random) % 3;
    (void)rand_next_u32(&g_frame.random);  // the second word is drawn and not used
    g_menu_signs.leave_pattern = static_cast<u8>(s.variant);
    ui_sign_command(s.handle, 0);
    s.shown = 0;
    s.handle = 0;
  }
}
