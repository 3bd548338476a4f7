// Fire and rewind decisions of a player for one song-play step: from the
// player's actions (fire 19; the rewind-held byte that the step fills from
// the rewind input), or from the autopilot while it plays.
#include "engine/input/input.h"
#include "game/play/song_play.h"
#include "game/screens/play_screens.h"

namespace {

constexpr u32 kActionFire = 19;

bool autopilot_playing() { return g_lane_input_setting == kPlayKindNone; }

bool pressed(PlayInputRecord* in, u32 action) {
  return input_action_value(&in->reader, g_input_menu.root_claim, action, in->pad) > 0;
}

bool held(PlayInputRecord* in, u32 action) {
  return input_action_pressed(action, &in->reader, g_input_menu.root_claim, in->pad);
}

}  // namespace

bool game_fire_pressed(PlayInputRecord* in) {
  if (autopilot_playing()) {
    if (in->fire == 0 && game_autopilot_fire()) {
      in->fire = 1;
      return true;
    }
    return false;
  }
  const bool p = pressed(in, kActionFire);
  if (p) in->fire = 1;
  return p;
}

bool game_fire_held(PlayInputRecord* in) {
  in->fire = (autopilot_playing() ? game_autopilot_fire() : held(in, kActionFire)) ? 1 : 0;
  return in->fire != 0;
}

bool game_rewind_held(PlayInputRecord* in) {
  if (autopilot_playing()) return !hud_tip_visible() && game_autopilot_rewind_state() == 1;
  if (g_play.input_hold_off != 0) return false;
  return in->rewind_held != 0;
}

bool game_rewind_pressed(PlayInputRecord* in) {
  if (autopilot_playing()) return game_rewind_held(in);
  if (g_play.input_hold_off == 0 && in->rewind_held != 0 && in->rewind_latch == 0) {
    in->rewind_latch = 1;
    return true;
  }
  return false;
}
