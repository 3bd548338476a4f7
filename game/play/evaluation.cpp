#include "game/play/evaluation.h"

#include <cmath>

namespace {

constexpr f32 kHitWindowSeconds[kDifficulties] = {0.2f, 0.2f, 0.18f, 0.18f, 0.15f, 0.15f};

i64 gain(i32 par, i32 slot) { return slot == kNoScore ? 0 : static_cast<i64>(par) - slot; }

// Which entries a block takes: 0 within the window, 1 outside, 2 all.
TimingBlock block(const NearMissList* list, f32 window, u32 which) {
  TimingBlock b{};
  f64 sum = 0.0;
  f64 sum_abs = 0.0;
  u32 late = 0;
  auto takes = [&](f32 v) { return which == 2 || ((std::fabs(v) <= window) == (which == 0)); };
  for (u32 i = 0; i < list->count; ++i) {
    const f32 v = list->entries[i];
    if (!takes(v)) continue;
    ++b.count;
    sum += v;
    sum_abs += std::fabs(v);
    if (v >= 0.0f) ++late;
  }
  if (b.count == 0) return b;
  const f64 n = b.count;
  const f64 mean = sum / n;
  f64 squares = 0.0;
  for (u32 i = 0; i < list->count; ++i) {
    const f32 v = list->entries[i];
    if (takes(v)) squares += (v - mean) * (v - mean);
  }
  b.mean = static_cast<f32>(mean);
  b.mean_abs = static_cast<f32>(sum_abs / n);
  b.late_share = static_cast<f32>(late / n);
  b.deviation = static_cast<f32>(std::sqrt(squares / n));
  return b;
}

}  // namespace

f32 hud_stat_good_ratio(const ScoreState* state) {
  static constexpr u32 kGood[] = {0, 1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22};
  i64 good = -static_cast<i64>(state->statistics[24]);
  for (u32 i : kGood) good += state->statistics[i];
  i64 all = 0;
  for (u32 i = 0; i < 24; ++i) all += state->statistics[i];
  if (all == 0) return 0.0f;
  const f32 ratio = static_cast<f32>(good) / static_cast<f32>(all);
  return ratio < 0.0f ? 0.0f : ratio;
}

CampaignTotals play_campaign_totals(const LevelCell* cells) {
  CampaignTotals t{};
  for (u32 level = 0; level < kLevels; ++level) {
    for (u32 d = 0; d < kDifficulties; ++d) {
      const LevelCell& c = cells[level * kDifficulties + d];
      const i64 a = gain(kParScore[level][d], c.best_a);
      const i64 b = gain(kParScore[level][d], c.best_b);
      t.best += a > b ? a : b;
      t.slot_a += a;
      t.slot_b += b;
    }
  }
  return t;
}

TimingStats play_timing_stats(const NearMissList* list, u32 difficulty) {
  TimingStats s{};
  if (list == nullptr || list->entries == nullptr || list->count == 0) return s;
  const f32 window = kHitWindowSeconds[difficulty < kDifficulties ? difficulty : 0];
  s.within = block(list, window, 0);
  s.outside = block(list, window, 1);
  s.all = block(list, window, 2);
  return s;
}
