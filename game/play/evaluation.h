#pragma once
// What a finished run is worth: the accuracy of a player's state, the
// save record's per-level cells and the campaign totals over them, and the
// timing statistics of the near misses for the post-run advice.
#include <cstddef>

#include "engine/core/types.h"
#include "game/play/song_play.h"
#include "game/progress/save_image.h"

// One level and difficulty of the save record; a slot holding the largest
// i32 has no score. Slot B serves runs played on a guitar device.
// A level cell is the save image's score cell: finished flag, medal and
// the two slots' best scores (pad style, guitar style).
using LevelCell = ScoreCell;
constexpr u32 kLevelCells = kLevels * kDifficulties;
constexpr i32 kNoScore = 2147483647;

// good / all over the statistics (bad shots count against good); 0 when
// nothing was judged or the ratio is negative.
f32 hud_stat_good_ratio(const ScoreState* state);

struct CampaignTotals {
  i64 best;    // per cell the larger of the two slots' gains
  i64 slot_a;
  i64 slot_b;
};
// Over the cells in level-major order, each slot counts par - slot value
// (0 for an empty slot).
CampaignTotals play_campaign_totals(const LevelCell* cells);

struct TimingBlock {
  f32 mean;
  f32 mean_abs;
  f32 late_share;  // share of entries at 0 or later
  f32 deviation;   // about the block's mean
  u32 count;
};
struct TimingStats {
  TimingBlock within;
  TimingBlock outside;
  TimingBlock all;
};
static_assert(sizeof(TimingStats) == 60);

// The near misses (seconds) split by the difficulty's hit window.
TimingStats play_timing_stats(const NearMissList* list, u32 difficulty);

// ---- The end of a run -----------------------------------------------------------------------

// What the results screen shows of a finished run. The results panel
// reads it as its own record (game/screens ResultsRecord): cleared[0] is
// the challenge mark, cleared[1] the rating (both from the challenge's
// result handler), valid the passed byte (1 for every run but a failed
// challenge), new_record the new low score, new_medal the better medal,
// first_completion the first clear of the last level and unlocked_level
// the newly reached level.
struct RunResult {
  u8 cleared[2];     // challenge runs: target reached, rating (0 otherwise)
  u8 valid;          // 1 once the evaluation filled the record; a challenge run: passed
  u8 new_record;
  u8 new_medal;
  u8 first_completion;
  u8 unlocked_level;  // 255 none
  u8 reserved;
  u32 medal;
  ScoreState score;  // the first player's, its score capped at par
};
static_assert(sizeof(ScoreState) == 128);
static_assert(sizeof(RunResult) == 140);
static_assert(offsetof(RunResult, medal) == 8 && offsetof(RunResult, score) == 12);
constexpr u8 kNoUnlock = 255;

// A finished run writes the live save image's progress: its level cells,
// campaign progress and option flags, then stores the live options block
// and starts a save. Without a live image (a load in flight) the run is
// judged against an empty cell and nothing is written.
constexpr u16 kOptionLastLevelFinished = 1u << 6;

// The services a finished run reaches.
// Raises the difficulty's campaign progress to `level`, and every easier
// difficulty's to at least the same.
void save_unlock_level(u32 difficulty, u32 level);
// The live options block into the image, then a save (save_write_begin).
void save_write_request();
// A challenge run's end (play kind 2): chal_finish_run, its result in the
// record's first three bytes (target reached, rating, passed).
void play_challenge_result(Challenge* challenge, SaveImage* save, RunResult* result);

