// What the challenges read of song play and reach above their library: the
// first player's score state, accuracy and song times, the run's speed,
// the grouped number format and the challenge map's walk.
#include "game/play/challenge_host.h"

#include <cstring>

#include "game/play/evaluation.h"
#include "game/play/song_play.h"
#include "game/screens/challenge_map.h"
#include "game/screens/hud_panel_widgets.h"

namespace {

bool host_run_view(ChallengeRunView* out) {
  const SongPlayState& p = g_play;
  if (p.song_plays == nullptr || p.players == 0) return false;
  const ScoreState& s = p.song_plays[0].score;
  *out = ChallengeRunView{};
  out->score = s.score;
  static_assert(kScoreStatistics == kChallengeStatistics);
  std::memcpy(out->statistics, s.statistics, sizeof(out->statistics));
  out->multiplier = s.multiplier;
  out->rewinds_used = s.rewind_count < 0 ? 0u : static_cast<u32>(s.rewind_count);
  out->good_ratio = hud_stat_good_ratio(&s);
  out->song_length = p.song_length;
  out->end_time = p.clock.position * p.seconds_per_step;
  out->guitar = p.controllers[0].guitar_device;
  return true;
}

void host_set_speed(f32 factor) {
  g_play.k = factor;
  g_play.clock.k = factor;
}

u32 host_format_number(char* buffer, u32 capacity, i32 value) {
  if (capacity == 0) return 0;
  return hud_format_grouped_int(buffer + capacity, value, buffer);
}

u64 host_reach(u32 cell_index, SaveImage* holder) {
  const u64 bits = chmap_reach(cell_index, holder, &g_chmap_report);
  g_chmap_report.new_bits = bits;
  return bits;
}

constexpr ChallengeHostOps kChallengeHost = {host_run_view, host_set_speed, host_format_number, host_reach};

}  // namespace

void play_challenges_install() { chal_install_host(&kChallengeHost); }
