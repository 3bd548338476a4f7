#pragma once
// Colours shared by the game's draws: the palette colour of a hue and the
// lane colour after the colour-assist options.
#include "engine/core/types.h"
#include "game/common/hue_wheel.h"

// ARGB word: alpha from the argument; each colour channel
// 128 - 127.5 x + x * the hue wheel's channel, truncated to a byte (x = 0
// gives mid grey, x = 1 the wheel colour). Hues outside 0-359 wrap; a
// channel beyond 0-255 (x outside 0-1) is held at the edge.
u32 game_palette_colour(i32 hue, u8 alpha, f32 x);

// The colour-assist state lane_colour_remap reads: the song-play flag, the
// player's options and the profile's colour word (3 bits per colour).
struct LaneColourAssist {
  bool assist;           // the colour-assist flag of the song-play flags
  bool profile_colours;  // the per-profile colour option
  u32 profile_word;      // colour c at bits 3c..3c+2
  bool option5;          // display option 5
  bool fixed_palette;    // the fixed-palette option (option bit 2 or the run's setting)
};

// Kinds of thing drawn (slots): the ship and the lane markers use 0-3,
// lane spans 4, chart objects 5.
constexpr u32 kLaneColourSlots = 8;
constexpr u32 kLaneColourMax = 9;  // the profile word holds colours 0-9
inline constexpr u8 kLaneColourOption5[kLaneColourSlots] = {2, 3, 3, 3, 0, 3, 2, 12};
inline constexpr u8 kLaneColourFixedPalette[kLaneColourSlots] = {0, 4, 3, 1, 3, 2, 3, 12};

// The lane colour of slot s for colour c: c itself without assist, else the
// profile's colour for c, else option 5's colour for s, else the fixed
// palette's, else c. A slot above 7 or a colour above 9 gives c.
u32 lane_colour_remap(u32 slot, u32 colour, const LaneColourAssist* assist);
