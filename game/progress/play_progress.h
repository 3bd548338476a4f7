#pragma once
// What song play reads and writes of the player's progress: the live save
// record's fields (through the engine's progress link where the engine
// reads them too), the challenges and the leaderboards.
//
// The live save image (save_image.h) does not exist while the save loads:
// then the calibration offsets read their defaults (1/60 s each) and the
// options 0.
#include "engine/core/types.h"
#include "game/progress/boards.h"
#include "game/progress/challenges.h"

// Each player's direct-lane option: the image has no field for it yet, so
// it is kept here, off by default.
extern u8 g_save_direct_lane[2];

constexpr f32 kDefaultCalibration = 1.0f / 60.0f;

f32 save_visual_offset();
// The front end's option word (the image's option flags); 0 while the
// save loads.
u32 save_option_word();
// The settings word (the live options' extras toggles); 0 while the save
// loads.
u32 save_settings_word();
// The player's (0 or 1) direct-lane option: false while the save loads.
bool save_direct_lane(u32 player);
// The ship variant the player chose; 0 while the save loads.
u8 save_ship_variant();
// The run remembers its level for the play kind (0 or 1) and difficulty
// in the live options, with the difficulty as the kind's last.
void save_remember_level(u32 kind, u32 difficulty, u32 level);
void save_remember_play_kind(u32 kind);

// ---- Challenges ---------------------------------------------------------------------------

// The challenge definitions and instances song play runs: challenges.h.

// ---- Leaderboards ---------------------------------------------------------------------------

// Song play posts its results and asks for its own ranks through the board
// layer (boards.h).
