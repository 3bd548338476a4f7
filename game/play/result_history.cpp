// The player's recent results and their summary.
#include "game/play/result_history.h"

#include <cmath>

// Keeps a ring of the latest results for one level and difficulty and reduces it to a recent mean
// and a trend. result_history_select must run before a run's result is added, so that results of
// different levels don't mix.
ResultHistory g_result_history = {};

void result_history_reset(ResultHistory* h) { *h = ResultHistory{}; }

void result_history_select(ResultHistory* h, u32 level, u32 difficulty) {
  if (h->level == level && h->difficulty == difficulty) return;
  // Clearing an empty history is not counted as a restart; recorded and refused carry on.
  if (h->count > 0) ++h->restarts;
  h->first = 0;
  h->count = 0;
  h->level = level;
  h->difficulty = difficulty;
}

bool result_history_add(ResultHistory* h, f32 level) {
  if (!std::isfinite(level)) {
    ++h->refused;
    return false;
  }
  const f32 v = level < 0.0f ? 0.0f : level > 1.0f ? 1.0f : level;
  if (h->count < kResultHistory) {
    h->levels[(h->first + h->count) % kResultHistory] = v;
    ++h->count;
  } else {
    // In a full ring the oldest slot takes the newest result, and first moves on to the next
    // oldest.
    h->levels[h->first] = v;
    h->first = (h->first + 1) % kResultHistory;
  }
  ++h->recorded;
  return true;
}

ResultSummary result_history_summary(const ResultHistory& h) {
  ResultSummary s{h.count, 0.0f, 0.0f};
  if (h.count == 0) return s;
  const auto at = [&h](u32 i) { return h.levels[(h.first + i) % kResultHistory]; };
  const u32 recent = h.count < kResultRecent ? h.count : kResultRecent;
  f32 sum = 0.0f;
  for (u32 i = h.count - recent; i < h.count; ++i) sum += at(i);
  s.recent_level = sum / static_cast<f32>(recent);
  if (h.count < 2) return s;
  // The line through the results against their order, oldest first.
  const f32 n = static_cast<f32>(h.count);
  const f32 mean_x = (n - 1.0f) * 0.5f;
  f32 mean_y = 0.0f;
  for (u32 i = 0; i < h.count; ++i) mean_y += at(i);
  mean_y /= n;
  f32 sxy = 0.0f;
  f32 sxx = 0.0f;
  for (u32 i = 0; i < h.count; ++i) {
    const f32 dx = static_cast<f32>(i) - mean_x;
    sxy += dx * (at(i) - mean_y);
    sxx += dx * dx;
  }
  // With two or more results sxx is at least 0.5, so the division holds. Results 0.2, 0.4, 0.6
  // give 0.4 / 2 = 0.2 per result.
  s.slope = sxy / sxx + 0.0f;  // never -0
  return s;
}
