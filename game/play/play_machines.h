#pragma once
// What the small machines of the song-play frame keep beyond the frame
// interface: the save options' flag bits they read, the HUD's per-player
// record (the least the HUD needs until its panels exist), the pause and
// screen-tint state handed to the renderer, and the rumble level sent to the
// pads this frame.
#include "engine/core/types.h"
#include "game/play/play_frame.h"

// ---- Save options ------------------------------------------------------------------------

// Bits of the save options' first flag byte.
constexpr u8 kOptionMarkers = 1u << 1;
constexpr u8 kOptionPopups = 1u << 2;
constexpr u8 kOptionTilt = 1u << 3;
constexpr u8 kOptionRumble = 1u << 5;
// Bit of the second flag byte: the score display.
constexpr u8 kOptionScoreDisplay = 1u << 0;

// Whether the bit is set in flag byte 0 or 1 of the save options; false
// while the save loads.
bool play_save_option(u32 byte, u8 bit);

// ---- Pause, tint and the renderer ------------------------------------------------------------

constexpr u8 kPlayFlag5 = 1u << 5;
constexpr u8 kPlayFlag6 = 1u << 6;

struct PlayPauseState {
  u8 running;          // play runs (cleared when leaving for the menus)
  f32 fade;            // the pause fade, 1 paused, 0 playing
  f32 colour_gain;     // the global colour gain, 0.2 x tint + 1
  f32 render_fades[2]; // the two renderer fade values leaving play clears
  u32 effect_seeds;    // effect seeds drawn for the renderer
  u32 last_effect_seed;
};
extern PlayPauseState g_play_pause;
// Draws a new effect seed for the renderer (at each pause and when leaving play).
void play_new_effect_seed();

// ---- Rumble and the special event ---------------------------------------------------------

// The frame's rumble level (the driver's steps 1 to 3 without sending it).
f32 play_rumble_level();
// The level the driver sent last.
extern f32 g_rumble_sent;
// Starts remain after give-backs up to this.
constexpr u8 kSpecialStartsMax = 5;
// Sprites the special event's draw spawned.
extern u32 g_special_sprites;
constexpr u32 kSpecialCue = 67;

// ---- Guitar input ---------------------------------------------------------------------------

// The tilt detector's state in the input record's counters: 0 idle, 1
// tilted, 2 triggered.
u8 play_tilt_state(const SongPlay* sp);
// One frame of the tilt detector over |tilt axis|.
void play_tilt_step(SongPlay* sp, f32 v);
// One frame of the guitar's rewind latch over the whammy axis (clamped to
// [-1, 1]); stores and returns the rewind-held byte.
bool play_rewind_latch_step(SongPlay* sp, f32 whammy);
