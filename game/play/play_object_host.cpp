// Song play's side of the objects' host table: scoring, the sound time
// line, the hit bursts and the play view as the chart objects and beat
// objects of game/ship reach them.
#include <cmath>

#include "engine/audio/analysis.h"
#include "game/play/play_beat_draw.h"
#include "game/play/play_object_draw.h"
#include "game/play/play_ship_host.h"
#include "game/play/play_timeline.h"
#include "game/play/play_view.h"
#include "game/play/play_visuals.h"
#include "game/play/score.h"
#include "game/play/song_play.h"
#include "game/ship/object_host.h"

namespace {

// The host table passes the song play first, while the scorer takes the event record and row
// first; only the order changes here.
void oh_score_object_event(SongPlay* sp, ScoredEvent* e, u32 row, f32 time, i32 lane, const f32* position3) {
  play_score_object_event(e, row, sp, time, lane, position3);
}
void oh_hit_fx_add(SongPlay* sp, f32 lane, f32 depth, f32 time) { play_hit_fx_add(&sp->hit_fx, lane, depth, time, 0); }
bool oh_push_cue_at_pos(SongPlay* sp, u32 row, const f32* position3, f32 start) {
  return play_timeline_push_cue_at_pos(&sp->timeline, row, position3, start, 1.0f, 255);
}
// Only the latest miss is kept; each call overwrites the one before.
void oh_beat_missed(SongPlay* sp, f32 from) { sp->last_missed_beat = from; }
f32 oh_ship_lane(const SongPlay* sp) { return sp->ship.lane_position; }
// These getters read the play view and the clock afresh at each call, so a caller gets the values
// of the moment, not those at install time.
f32 oh_view_depth() { return g_play_view.view_depth; }
f32 oh_depth_scale() { return g_play_view.depth_scale; }
f32 oh_lane_scale() { return g_play_view.lane_scale; }
f32 oh_far() { return g_play_view.far_extent; }
f32 oh_near() { return g_play_view.near_extent; }
f32 oh_last_turn() { return g_play.clock.last_backward_position; }
u32 oh_level() { return g_play.level_index; }
f32 oh_game_speed() { return g_play.k; }
// No melody reads as note 0.
i32 oh_melody_note(u32 step) {
  const u8* m = g_play.melody;
  // The count is tested before a note is looked up, so an absent or empty melody never reaches the
  // lookup.
  if (m == nullptr || audio_melody_count(m) == 0) return 0;
  // Byte 7 of the melody data is added to the stored note: a stored 12 with 48 in that byte gives
  // 60.
  return static_cast<i32>(audio_melody_note(m, step)) + static_cast<i32>(m[7]);
}
// The pool is part of the song play itself, so the pointer lives only as long as that song play
// does.
BeatObjectPool* oh_beat_pool(SongPlay* sp) { return &sp->beats; }

}  // namespace

// Assigns the whole table at once, so a member not named here gets its default value rather than
// keeping an old one. The names must follow the order in which the struct declares them, or the
// code does not compile. Nothing is called here, so no song has to be loaded yet, but the install
// has to come before the first call through the table.
void play_object_host_install() {
  g_object_host = ObjectHostOps{.score_object_event = oh_score_object_event,
                                .hit_fx_add = oh_hit_fx_add,
                                .push_cue_at_pos = oh_push_cue_at_pos,
                                .beat_success_feedback = play_music_toggle_success,
                                .beat_missed = oh_beat_missed,
                                .ship_lane_position = oh_ship_lane,
                                .view_to_field = game_view_to_field,
                                .view_to_lane = game_view_to_lane,
                                .view_depth = oh_view_depth,
                                .depth_scale = oh_depth_scale,
                                .lane_scale = oh_lane_scale,
                                .far_extent = oh_far,
                                .near_extent = oh_near,
                                .last_turn_position = oh_last_turn,
                                .level_index = oh_level,
                                .game_speed = oh_game_speed,
                                .melody_note = oh_melody_note,
                                .beat_pool = oh_beat_pool,
                                .draw_chart_objects = play_chart_objects_draw,
                                .draw_beats = play_beat_objects_draw};
}
