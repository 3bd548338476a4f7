#include "game/play/play_ship_host.h"

#include "game/play/lane_input.h"
#include "game/play/song_play.h"
#include "game/progress/play_progress.h"
#include "game/ship/ship_host.h"

namespace {

f32 song_position() { return g_play.clock.position; }
f32 previous_position() { return g_play.clock.last_position; }
f32 effective_frame_time() { return g_play.clock.effective_frame_time; }
f32 steps_per_second() { return g_play.steps_per_second; }
f32 seconds_per_step() { return g_play.seconds_per_step; }
u32 lane_count() { return g_play.lane_count; }
bool backwards() { return (g_play.direction_flags & kDirBackNow) != 0; }
f32 play_start_position() { return g_play.clock.checkpoint_time * g_play.steps_per_second; }
f32 flash() { return 0.0f; }
f32 spectrum_band(u32 band) { return band < 4 ? g_play.clock.spectrum[band] : 0.0f; }
const PlayChart* chart() { return &g_play.chart; }
const SegmentTable* segments() { return g_play.chart_record != nullptr ? g_play.chart_record->segments : nullptr; }
const LevelEffectSet* effect_set() { return nullptr; }
u8 lane_input_setting() { return g_lane_input_setting; }
bool direct_lane_option() { return save_direct_lane(0); }
bool rewinding(const SongPlay* sp) { return (sp->rewind_flags & kRewindOn) != 0; }
u32 player_index(const SongPlay* sp) { return sp->player; }
void lane_input_step(SongPlay* sp, ShipLaneTarget* target, ShipRepeatState* repeat) {
  game_lane_input_step(&sp->input, target, repeat);
}
f32 last_hit_time(SongPlay* sp, f32 t) { return play_hits_last_hit_time(&sp->hits, t); }
f32 ring_pulse_time(SongPlay* sp, f32 t) { return play_rings_last_tick_time(&sp->rings, t); }
bool hits_add(SongPlay* sp, i32 lane, f32 step, bool reward) { return play_hits_add(&sp->hits, lane, step, reward); }
bool rings_add(SongPlay* sp, f32 start, f32 end, i32 lane) {
  return play_rings_add(&sp->rings, start, end, lane, kRingNone);
}
void timeline_init(SongPlay* sp, u32 capacity) { play_timeline_init(&sp->timeline, 0, g_play.steps_per_second, capacity); }
void timeline_sort(SongPlay* sp) { play_timeline_sort(&sp->timeline); }

}  // namespace

void play_ship_host_install() {
  g_ship_host = ShipHostOps{.song_position = song_position,
                            .previous_position = previous_position,
                            .effective_frame_time = effective_frame_time,
                            .steps_per_second = steps_per_second,
                            .seconds_per_step = seconds_per_step,
                            .lane_count = lane_count,
                            .backwards = backwards,
                            .run_back = play_run_back,
                            .play_start_position = play_start_position,
                            .flash = flash,
                            .spectrum_band = spectrum_band,
                            .chart = chart,
                            .segments = segments,
                            .effect_set = effect_set,
                            .lane_input_setting = lane_input_setting,
                            .direct_lane_option = direct_lane_option,
                            .rewinding = rewinding,
                            .player_index = player_index,
                            .lane_input_step = lane_input_step,
                            .last_hit_time = last_hit_time,
                            .ring_pulse_time = ring_pulse_time,
                            .targets_steer_ship = stdmode_targets_steer_ship,
                            .lane_after_steer = ship_lane_after_steer,
                            .hits_add = hits_add,
                            .rings_add = rings_add,
                            .timeline_init = timeline_init,
                            .timeline_sort = timeline_sort};
}

bool stdmode_targets_steer_ship(SongPlay*, PlayerShip*, f32, i32*) { return false; }
i32 ship_lane_after_steer(SongPlay*, u8, i32, i32 current, bool) { return current; }
