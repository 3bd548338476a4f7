#pragma once
// The player's recent results on the level being played: what the
// post-run advice reads to tell a rising trend from a falling one. Each
// run that ends in play adds one result, its level from 0 (failed at the
// start) to 1 (the song completed); the history holds the last ten of
// the level and difficulty played and begins afresh when another is
// chosen. It lives for the session.
#include "engine/core/types.h"

constexpr u32 kResultHistory = 10;
// The newest results that make the recent level.
constexpr u32 kResultRecent = 3;

// What a player's song-play record carries of the history.
struct ResultSummary {
  u32 count;           // results held, 0-10
  f32 recent_level;    // the mean of the newest three (fewer when fewer)
  f32 slope;           // least-squares change per result over those held
};

struct ResultHistory {
  f32 levels[kResultHistory];  // a ring, oldest at `first`
  u32 first;
  u32 count;
  u32 level;       // the level and difficulty they were played on
  u32 difficulty;
  u32 recorded;    // results added this session, over every level
  u32 refused;     // results that were not numbers
  u32 restarts;    // times another level or difficulty cleared it
};
extern ResultHistory g_result_history;

// The run about to be played: another level or difficulty than the
// history's clears it.
void result_history_select(ResultHistory* h, u32 level, u32 difficulty);
// One result; clamped into 0-1. A value that is not a number is refused
// (counted, nothing added). The oldest goes when ten are held.
bool result_history_add(ResultHistory* h, f32 level);
ResultSummary result_history_summary(const ResultHistory& h);
void result_history_reset(ResultHistory* h);
