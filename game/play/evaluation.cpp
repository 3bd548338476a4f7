/*
 * Judges a finished run and writes its outcome into the live save. play_evaluate_run copies the
 * first player's score, then picks the level's cell and the slot for the controller style; lower
 * scores are better throughout. An ordinary run goes through cap, record, medal and level unlock
 * before it is saved and posted to the boards, while play kinds 1 and 2 save without posting and
 * an active credits override ends an ordinary run early. Campaign totals are summed afresh from
 * the cells, so the slot must be updated before posting.
 */
#include "game/play/evaluation.h"

#include <cmath>
#include <cstring>

#include "game/play/achievements.h"
#include "game/play/assist.h"
#include "game/play/play_frame.h"
#include "game/progress/boards.h"
#include "platform/common/calllog.h"

namespace {

// Widened before subtracting so the difference can't overflow. An empty slot has to be caught
// first, as its marker would give a huge negative gain.
i64 gain(i32 par, i32 slot) { return slot == kNoScore ? 0 : static_cast<i64>(par) - slot; }

// Which entries a block takes: 0 within the window, 1 outside, 2 all.
TimingBlock block(const NearMissList* list, f32 window, u32 which) {
  TimingBlock b{};
  f64 sum = 0.0;
  f64 sum_abs = 0.0;
  u32 late = 0;
  // An entry exactly on the window's edge counts as within.
  auto takes = [&](f32 v) { return which == 2 || ((std::fabs(v) <= window) == (which == 0)); };
  for (u32 i = 0; i < list->count; ++i) {
    const f32 v = list->entries[i];
    if (!takes(v)) continue;
    ++b.count;
    sum += v;
    sum_abs += std::fabs(v);
    if (v >= 0.0f) ++late;
  }
  // Leaves the block all zero instead of dividing by zero.
  if (b.count == 0) return b;
  const f64 n = b.count;
  const f64 mean = sum / n;
  f64 squares = 0.0;
  // The deviation needs the finished mean, hence a second pass. Entries -0.02 and 0.04 give mean
  // 0.01, mean_abs 0.03, late_share 0.5 and deviation 0.03.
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
  // Entry 24 is subtracted here but left out of the total below: 8 good and 2 other shots with 1
  // in entry 24 give (8 - 1) / 10 = 0.7.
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
  if (cells == nullptr) return t;
  for (u32 level = 0; level < kLevels; ++level) {
    for (u32 d = 0; d < kDifficulties; ++d) {
      const LevelCell& c = cells[level * kDifficulties + d];
      const i64 a = gain(kParScore[level][d], c.best_pad);
      const i64 b = gain(kParScore[level][d], c.best_guitar);
      // With par 30, a pad score of 27 and no guitar score, the gains are 3 and 0, so the cell
      // adds 3 to best.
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
  // An out-of-range difficulty falls back to the first window.
  const f32 window = kHitWindowSeconds[difficulty < kDifficulties ? difficulty : 0];
  s.within = block(list, window, 0);
  s.outside = block(list, window, 1);
  s.all = block(list, window, 2);
  return s;
}

// ---- The end of a run -----------------------------------------------------------------------

void save_unlock_level(u32 difficulty, u32 level) {
  plat::calllog_record("save_unlock_level");
  SaveImage* image = save_image_live();
  if (image == nullptr || difficulty >= kDifficulties) return;
  const i8 value = static_cast<i8>(level);
  // Progress is only ever raised: entries 5 and 3 with difficulty 1 and level 4 become 5 and 4.
  for (u32 d = 0; d <= difficulty; ++d) {
    if (image->campaign[d] < value) image->campaign[d] = value;
  }
}

void save_write_request() {
  plat::calllog_record("save_write_request");
  save_store_options_block();
}

void play_challenge_result(Challenge* challenge, SaveImage* save, RunResult* result) {
  ChallengeResult c{};
  chal_finish_run(challenge, save, &c);
  // Without a challenge the record stays untouched, so valid keeps the 1 set by play_evaluate_run.
  if (challenge == nullptr) return;
  result->cleared[0] = c.target_reached;
  result->cleared[1] = c.rating;
  result->valid = c.passed;
}

namespace {

// Must stay ascending, because medal_of stops at the first threshold above the accuracy.
constexpr f32 kMedalThresholds[] = {0.85f, 0.9f, 0.95f, 1.0f};

u32 medal_of(f32 accuracy) {
  // Rounds to a tenth of a percent first, so 0.8496 becomes 0.85 and earns medal 1.
  const f32 v = std::round(accuracy * 1000.0f) * 0.001f;
  u32 medal = 0;
  for (f32 t : kMedalThresholds) {
    if (t > v) break;
    ++medal;
  }
  return medal;
}

bool credits_override_active() { return (g_play.run_flags & kRunCredits) != 0 && g_play.override_ != nullptr; }

// Steps 9 and, for the kinds that post, 10.
void save_and_post(u32 level, u32 difficulty, bool guitar, i32 slot_value) {
  save_write_request();
  if (g_play.play_kind != kPlayKindNone) game_achievements_update();
  if (g_play.play_kind == 1 || g_play.play_kind == 2) return;
  const u32 board = level * kDifficulties + difficulty;
  const u32 slot = guitar ? 1u : 0u;
  // The run's best for its style: "Overall" replaces a worse own entry
  // there only when forced, the style's board keeps its best.
  const i64 value = slot_value;
  // The upper half of the sign-extended score: 0 for a score of zero or more, -1 for a negative
  // one.
  const i32 high = static_cast<i32>(static_cast<u64>(value) >> 32);
  board_submit(0, board, slot_value, high, static_cast<u8>(slot), true);
  board_submit(guitar ? 2u : 1u, board, slot_value, high, static_cast<u8>(slot), false);
  const CampaignTotals t = play_campaign_totals(save_image_live() != nullptr ? save_image_live()->cells : nullptr);
  const i64 totals[3] = {t.best, t.slot_a, t.slot_b};
  board_submit_totals(0, totals, guitar ? 2u : 1u);
}

}  // namespace

void play_evaluate_run(RunResult* result) {
  // 1.
  *result = RunResult{};
  result->valid = 1;
  result->unlocked_level = kNoUnlock;
  if (g_play.song_plays != nullptr) result->score = g_play.song_plays[0].score;
  const u32 level = g_play.level_root != nullptr ? g_play.level_root->number : g_play.level_index;
  const u32 difficulty = g_play.difficulty;
  if (level >= kLevels || difficulty >= kDifficulties) return;
  SaveImage* image = save_image_live();
  // Stands in for the cell when no image is live, so the steps below can read and write it without
  // null checks.
  LevelCell scratch{0, 0, 0, kNoScore, kNoScore};
  LevelCell& cell = image != nullptr ? image->cells[level * kDifficulties + difficulty] : scratch;
  const bool guitar = g_play.controllers[0].guitar_device != 0;
  i32& slot = guitar ? cell.best_guitar : cell.best_pad;
  // 2.
  if (g_play.play_kind == 1 || g_play.play_kind == 2) {
    if (g_play.play_kind == 2) play_challenge_result(g_play.challenge, image, result);
    save_and_post(level, difficulty, guitar, slot);
    return;
  }
  // 3.
  if (credits_override_active()) return;
  // 4.
  if (image != nullptr && level == kLevels - 1 && (image->option_flags & kOptionLastLevelFinished) == 0) {
    image->option_flags = static_cast<u16>(image->option_flags | kOptionLastLevelFinished);
    result->first_completion = 1;
  }
  // 5.
  if (g_play.play_kind == 0 && (g_play.play_flags & kPlayTutorial) == 0) play_assist_raise(level, difficulty);
  // 6.
  const i32 par = kParScore[level][difficulty];
  const i32 s = result->score.score < par ? result->score.score : par;
  result->score.score = s;
  // Taken before the slot is written, and over both styles: with pad 30 and guitar 28, a pad run
  // of 29 improves its slot but is no new record.
  const i32 best = cell.best_pad < cell.best_guitar ? cell.best_pad : cell.best_guitar;
  result->new_record = s < best ? 1 : 0;
  if (s < slot) slot = s;
  // 7.
  u32 medal = medal_of(hud_stat_good_ratio(&result->score));
  // Medal 5 is medal 4 earned without a rewind.
  if (medal == 4 && result->score.rewound == 0) medal = 5;
  if (medal > cell.medal) {
    cell.medal = static_cast<u8>(medal);
    result->new_medal = 1;
  }
  result->medal = medal;
  cell.played = 1;
  // 8.
  const i32 next = static_cast<i32>(level) + 1;
  // The last level has no successor, and progress already at or past the next level reports no
  // unlock.
  if (image != nullptr && next < static_cast<i32>(kLevels) && image->campaign[difficulty] < next) {
    save_unlock_level(difficulty, static_cast<u32>(next));
    result->unlocked_level = static_cast<u8>(next);
  }
  // 9, 10.
  save_and_post(level, difficulty, guitar, slot);
}
