#pragma once
// What song play reads and writes of the player's progress: the live save
// record's fields (through the engine's progress link where the engine
// reads them too), the challenges' rule instances and the leaderboards.
//
// The live save record does not exist while the save loads: then the
// calibration offsets read their defaults (1/60 s each) and the options 0.
// Until the save image is built the record is `g_save_state`, which tests
// fill.
#include "engine/core/types.h"

struct SaveState {
  u8 loaded;            // 0 while the save loads: nothing below is read
  f32 audio_offset;     // seconds; a value that is not finite reads as the default
  f32 visual_offset;
  u32 options;          // the front end's option word
  u32 settings;         // the settings word: its top nibble, 0xF00 and 0xF00000 are tested
  u8 option_flags[2];   // the save options' flag bytes
  u8 kind_level[2][6];  // per play kind 0 and 1 and difficulty: the level last played
  u8 last_difficulty;
  u8 last_play_kind;
  u16 input_options;    // bit 9 empties every pad state after sampling, bit 11 the keyboard's guitar remap
  u8 direct_lane[2];    // per player: non-zero steers by the direct-lane actions
  u8 selected_ship;     // the ship model the player chose
  u32 flags;            // bit 0: the first run was started
};
constexpr u32 kSaveFlagFirstRun = 1u << 0;
extern SaveState g_save_state;

constexpr f32 kDefaultCalibration = 1.0f / 60.0f;

f32 save_visual_offset();
// The front end's option word; 0 while the save loads.
u32 save_option_word();
// The settings word; 0 while the save loads.
u32 save_settings_word();
// The player's (0 or 1) direct-lane option: false while the save loads.
bool save_direct_lane(u32 player);
// The run remembers its level for the play kind (0 or 1) and difficulty.
void save_remember_level(u32 kind, u32 difficulty, u32 level);
void save_remember_play_kind(u32 kind);

// ---- Challenges ---------------------------------------------------------------------------

struct ChallengeRule;
// Operations: 0 reports the credits sequence, 1 restart, 5 passes the outcome.
struct ChallengeOps {
  bool (*credits)(ChallengeRule*);
  void (*restart)(ChallengeRule*);
  i32 (*outcome)(ChallengeRule*, i32 outcome);
};
struct ChallengeRule {
  const ChallengeOps* ops;
  u32 rule_low;   // the definition's rule words
  u32 rule_high;
  f32 assist;     // the definition's assist value
};

// ---- Leaderboards ---------------------------------------------------------------------------

constexpr u32 kBoardCampaign = 60;
constexpr u32 kBoardChallenge = 61;
// 0 not requested, else requested.
u8 board_download_state(u32 board);
void board_download_request(u32 board);
void board_query(u32 board, u32 variant);
