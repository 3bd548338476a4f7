// Fire and rewind decisions of a player for one song-play step: from the
// player's actions (fire 19; the rewind-held byte that the step fills from
// the rewind input), or from the autopilot while it plays; the rewind input
// itself (a button, or on a guitar a latch over the whammy axis), the
// guitar's tilt detector and the special input.
#include <cmath>

#include "engine/input/input.h"
#include "game/play/lane_input.h"
#include "game/play/play_machines.h"
#include "game/play/song_play.h"
#include "game/screens/play_screens.h"

namespace {

constexpr u32 kActionFire = 19;

}  // namespace

// While the autopilot plays, in->fire serves as the edge memory: a press is reported only on the
// change from 0 to 1, and game_fire_held has to clear the byte before the next one can be.
bool game_fire_pressed(PlayInputRecord* in) {
  if (play_autopilot_playing()) {
    if (in->fire == 0 && game_autopilot_fire()) {
      in->fire = 1;
      return true;
    }
    return false;
  }
  const bool p = play_action_pressed(in, kActionFire);
  if (p) in->fire = 1;
  return p;
}

// Rewrites in->fire on every call. Under the autopilot, calling this before game_fire_pressed in
// the same step would set the byte first and swallow the press.
bool game_fire_held(PlayInputRecord* in) {
  in->fire = (play_autopilot_playing() ? game_autopilot_fire() : play_action_held(in, kActionFire)) ? 1 : 0;
  return in->fire != 0;
}

bool game_rewind_held(PlayInputRecord* in) {
  // The autopilot path ignores the input hold-off and the stored rewind byte.
  if (play_autopilot_playing()) return !hud_tip_visible() && game_autopilot_rewind_state() == 1;
  if (g_play.input_hold_off != 0) return false;
  return in->rewind_held != 0;
}

bool game_rewind_pressed(PlayInputRecord* in) {
  // Under the autopilot this is a level, not an edge: true on every call while the rewind is held.
  if (play_autopilot_playing()) return game_rewind_held(in);
  // One press per hold: the latch stays set until play_tilt_update sees the input released, or
  // clears it during a hold-off.
  if (g_play.input_hold_off == 0 && in->rewind_held != 0 && in->rewind_latch == 0) {
    in->rewind_latch = 1;
    return true;
  }
  return false;
}

// ---- Rewind latch, tilt and the special input ---------------------------------------------------

namespace {

constexpr u32 kActionRewind = 20;
constexpr u32 kActionSpecial = 21;
constexpr u32 kActionGuitarSpecial = 22;
constexpr u32 kActionTilt = 31;
constexpr u32 kActionWhammy = 32;
constexpr f32 kLatchLevel = 0.15f;
constexpr u8 kLatchOnFrames = 2;
constexpr u8 kLatchOffFrames = 10;
constexpr f32 kTiltOn = 0.8f;
// Lower than kTiltOn so a value hovering between them, such as 0.75, neither starts nor ends a
// tilt.
constexpr f32 kTiltOff = 0.7f;
constexpr u16 kTiltFrames = 5;

enum TiltState : u8 { kTiltIdle = 0, kTiltTilted = 1, kTiltTriggered = 2 };

// The input record's counters: the latch's run of frames, the tilt
// detector's state and its run of frames.
u8& latch_frames(SongPlay* sp) { return sp->input_counters8[0]; }
u8& tilt_state(SongPlay* sp) { return sp->input_counters8[1]; }
u16& tilt_frames(SongPlay* sp) { return sp->input_counters16[0]; }

bool guitar_class(const SongPlay* sp) { return play_player_device_class(sp) != 0; }

f32 axis(PlayInputRecord* in, u32 action) {
  const f32 v = input_action_axis_sum(&in->reader, g_input_menu.root_claim, action, in->pad);
  return v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v;
}

}  // namespace

void play_tilt_step(SongPlay* sp, f32 v) {
  u8& state = tilt_state(sp);
  u16& frames = tilt_frames(sp);
  switch (state) {
    case kTiltIdle:
      // The frames must be consecutive; one below the threshold restarts the count.
      frames = v >= kTiltOn ? static_cast<u16>(frames + 1) : 0;
      if (frames >= kTiltFrames) {
        state = kTiltTilted;
        frames = 0;
      }
      break;
    // Lasts exactly one step, whatever v is.
    case kTiltTilted:
      state = kTiltTriggered;
      frames = 0;
      break;
    default:
      frames = v <= kTiltOff ? static_cast<u16>(frames + 1) : 0;
      if (frames >= kTiltFrames) {
        state = kTiltIdle;
        frames = 0;
      }
      break;
  }
}

// One counter serves both directions, so it is zeroed at each flip. Two frames at 0.2 set the
// byte; a dip of nine frames keeps it, and the tenth clears it.
bool play_rewind_latch_step(SongPlay* sp, f32 whammy) {
  PlayInputRecord* in = &sp->input;
  const bool up = whammy >= kLatchLevel;
  u8& frames = latch_frames(sp);
  if (in->rewind_held == 0) {
    frames = up ? static_cast<u8>(frames + 1) : 0;
    if (frames >= kLatchOnFrames) {
      in->rewind_held = 1;
      frames = 0;
    }
  } else {
    frames = up ? 0 : static_cast<u8>(frames + 1);
    if (frames >= kLatchOffFrames) {
      in->rewind_held = 0;
      frames = 0;
    }
  }
  return in->rewind_held != 0;
}

// On a guitar each call advances the latch by a frame, so a second call in one frame would shorten
// both delays.
bool play_rewind_input_held(SongPlay* sp) {
  PlayInputRecord* in = &sp->input;
  if (!guitar_class(sp)) {
    in->rewind_held = play_action_held(in, kActionRewind) ? 1 : 0;
    return in->rewind_held != 0;
  }
  play_rewind_latch_step(sp, axis(in, kActionWhammy));
  return in->rewind_held != 0;
}

void play_tilt_update(SongPlay* sp) {
  if (g_play.play_kind == kPlayKindNone) return;
  // Returning here also freezes the tilt and whammy counters and leaves rewind_held at its last
  // value.
  if (g_play.input_hold_off > 0) {
    sp->input.rewind_latch = 0;
    return;
  }
  // The absolute value lets a tilt either way count.
  if (guitar_class(sp)) play_tilt_step(sp, std::fabs(axis(&sp->input, kActionTilt)));
  if (!play_rewind_input_held(sp)) sp->input.rewind_latch = 0;
}

bool play_special_input(SongPlay* sp) {
  if (g_play.input_hold_off > 0) return false;
  PlayInputRecord* in = &sp->input;
  if (guitar_class(sp) && play_save_option(0, kOptionTilt)) {
    // True on every call from the detected tilt until its release, not just once.
    if (play_action_pressed(in, kActionGuitarSpecial) || tilt_state(sp) != kTiltIdle) return true;
  }
  return play_action_pressed(in, kActionSpecial);
}

u8 play_tilt_state(const SongPlay* sp) { return sp->input_counters8[1]; }
