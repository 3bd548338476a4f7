// Stand-ins for the frame's leaf routines while they are built elsewhere:
// each records its call; the rewind input keeps the keyboard's rewind
// action in the input record so that a run can rewind.
#include "engine/input/input.h"
#include "game/play/play_frame.h"
#include "platform/common/calllog.h"

namespace {
constexpr u32 kActionRewind = 20;
}

void play_evaluate_run(RunResult*) { plat::calllog_record("play_evaluate_run"); }
void play_begin_play() { plat::calllog_record("play_begin_play"); }
void play_leave_play(bool) { plat::calllog_record("play_leave_play"); }

bool play_rewind_input_held(SongPlay* sp) {
  PlayInputRecord* in = &sp->input;
  in->rewind_held = input_action_pressed(kActionRewind, &in->reader, g_input_menu.root_claim, in->pad) ? 1 : 0;
  return in->rewind_held != 0;
}

void play_tilt_update(SongPlay* sp) {
  plat::calllog_record("play_tilt_update");
  if (g_play.play_kind == kPlayKindNone) return;
  if (g_play.input_hold_off > 0 || !play_rewind_input_held(sp)) sp->input.rewind_latch = 0;
}

void play_hud_upkeep(SongPlay*) { plat::calllog_record("play_hud_upkeep"); }
void play_rumble_drive() { plat::calllog_record("play_rumble_drive"); }
void play_special_trigger(f32) { plat::calllog_record("play_special_trigger"); }
void play_special_track(bool) { plat::calllog_record("play_special_track"); }
void play_special_draw() { plat::calllog_record("play_special_draw"); }
void game_set_screen_tint(f32 x) {
  plat::calllog_record("game_set_screen_tint");
  g_play_render.screen_tint = x;
}
