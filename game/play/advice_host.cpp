// What the post-run advice and attract play reach of song play: the run's
// statistics and counters, the frame-rate record, the song position and
// the level control's staging reads for the next attract entry.
#include "game/play/advice_host.h"

#include "engine/assets/stream.h"
#include "game/play/game_module.h"
#include "game/play/group_control.h"
#include "game/play/play_frame_parts.h"
#include "game/play/song_play.h"
#include "game/play/song_tables.h"
#include "game/progress/challenges.h"
#include "game/screens/advice.h"
#include "game/screens/attract.h"

namespace {

// Builds the record in a zeroed local and copies it out whole, so nothing from an earlier run
// stays in the caller's record. Without song plays or players, the fields taken from the song play
// stay zero while the rest are still filled.
void advice_host_run(AdviceRun* out) {
  const SongPlayState& p = g_play;
  AdviceRun r{};
  const SongPlay* sp = p.song_plays != nullptr && p.players > 0 ? &p.song_plays[0] : nullptr;
  if (sp != nullptr) {
    for (u32 k = 0; k < kScoreStatistics; ++k) r.statistics[k] = sp->score.statistics[k];
    // Four consecutive counters become two pairs: 0 and 1 go to pair_a, 2 and 3 to pair_b.
    r.pair_a[0] = sp->input_counters16[0];
    r.pair_a[1] = sp->input_counters16[1];
    r.pair_b[0] = sp->input_counters16[2];
    r.pair_b[1] = sp->input_counters16[3];
    r.rewind_available = play_rewind_available(sp) ? 1 : 0;
    r.player = sp->player;
    r.history_count = sp->history.count;
    r.history_level = sp->history.recent_level;
    r.history_slope = sp->history.slope;
  }
  r.lanes = p.lane_count;
  // The run's frame-rate record: the song frames' rates, each capped at 60.
  r.rate_sum = g_frame_time_stats.sum_capped;
  r.rate_frames = g_frame_time_stats.count;
  r.difficulty = p.difficulty;
  r.guitar_device = p.controllers[0].guitar_device;
  r.guitar_style = p.controllers[0].guitar_option;
  r.tutorial = (p.play_flags & kPlayTutorial) != 0 ? 1 : 0;
  r.challenge = p.challenge != nullptr ? 1 : 0;
  // A challenge without operations, or without a held operation, reads as not held.
  r.challenge_held = p.challenge != nullptr && p.challenge->ops != nullptr && p.challenge->ops->held != nullptr &&
                             p.challenge->ops->held(p.challenge)
                         ? 1
                         : 0;
  *out = r;
}

f32 attract_host_position() { return g_play.clock.position; }

i32 attract_host_level_group(u32 level) {
  // Returns -1 while the level groups' state is 0, for a level past the table and for an empty
  // table entry; the bound is tested before the table is read.
  if (g_level_groups.state == 0) return -1;
  const LevelRecord* r = level < kLevels ? kLevelTable[level] : nullptr;
  return r != nullptr ? static_cast<i32>(r->number) : -1;
}

// Idle, with this group or none chosen as the one to preload.
bool attract_host_group_idle(i32 group) {
  const LevelGroupControl& c = g_level_groups;
  return c.state == kLevelIdle && (c.wanted == kNoGroup || c.wanted == group);
}

bool attract_host_group_request(i32 group) {
  // The range is tested before the narrowing to i8, since a group of 256 would otherwise become 0
  // and request the wrong one.
  return group >= 0 && group < kLevelGroupCount && game_level_group_request(static_cast<i8>(group), true);
}

// Narrows without a range test, so pass a group that the request accepted; 300 would be asked
// about as 44.
bool attract_host_group_read_done(i32 group) { return game_level_group_read_complete(static_cast<i8>(group)); }

void attract_host_stream_stop() { game_level_group_stop_read(); }
bool attract_host_stream_stopped() { return game_level_group_read_stopped(); }
void attract_host_group_abandon() { game_level_group_abandon(); }
// Cancels in one call, where the separate stop, stopped and abandon entries let a caller spread
// the steps out. The order matters: the read is told to stop, the asset stream is waited on, and
// only then is the group abandoned.
void attract_host_group_cancel() {
  game_level_group_stop_read();
  asset_stream_wait();
  game_level_group_abandon();
}

}  // namespace

void game_advice_attract_install() {
  g_advice_host = AdviceHostOps{advice_host_run};
  // Filled by position, so the order must follow the struct's members. Several entries share a
  // signature, such as the idle and request functions, and swapping those two would still compile.
  g_attract_host = AttractHostOps{attract_host_position,       attract_host_level_group,  attract_host_group_idle,
                                  attract_host_group_request,  attract_host_group_read_done, attract_host_stream_stop,
                                  attract_host_stream_stopped, attract_host_group_abandon, game_draw_fade_overlay,
                                  attract_host_group_cancel};
}

