#pragma once
// What a finished run is worth: the accuracy of a player's state, the
// save record's per-level cells and the campaign totals over them, and the
// timing statistics of the near misses for the post-run advice.
#include "engine/core/types.h"
#include "game/play/song_play.h"

// One level and difficulty of the save record; a slot holding the largest
// i32 has no score. Slot B serves runs played on a guitar device.
struct LevelCell {
  u8 finished;
  u8 medal;  // 0 to 5
  u8 reserved[2];
  i32 best_a;
  i32 best_b;
};
static_assert(sizeof(LevelCell) == 12);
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
