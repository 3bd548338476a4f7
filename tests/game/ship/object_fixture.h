#pragma once
// The objects' host table over a record the tests read: every score,
// retire, burst, cue push and cue play is kept in order; the view's
// conversions are left null, so field and view coordinates agree.
#include <vector>

#include "game/ship/object_host.h"
#include "tests/game/ship/ship_fixture.h"

namespace zvtest {

struct ObjectCall {
  u32 row;
  f32 time;
  i32 lane;
};

struct FakeObjects {
  std::vector<ObjectCall> scores;   // score_object_event and the ship table's apply_score
  std::vector<ObjectCall> retires;  // the row retired, at the stamp time
  std::vector<ObjectCall> cue_pushes;
  std::vector<ObjectCall> cue_plays;
  u32 bursts = 0;
  u32 feedbacks = 0;
  f32 ship_lane = 1.0f;
  f32 view_depth = 0.0f;
  f32 far = 24.0f;
  f32 near = 8.0f;
  f32 turn = -1e30f;
  u32 level = 0;
  u32 difficulty = 4;
  i32 note = 0;
  f32 last_missed = -1.0f;
};

inline FakeObjects g_objects;

inline void install_fake_objects() {
  g_objects = FakeObjects{};
  ObjectHostOps h{};
  h.score_object_event = [](SongPlay*, ScoredEvent* e, u32 row, f32 time, i32 lane, const f32*) {
    e->time = time;
    e->row = static_cast<u8>(row);
    e->stamp = ScoreStamp{static_cast<i16>(row == 12 ? -100 : 0), 1, 0};
    g_objects.scores.push_back(ObjectCall{row, time, lane});
  };
  // Scoring's stamps and retires, the cues started at once and the
  // difficulty come through the ship's table.
  g_ship_host.apply_score = [](SongPlay*, ScoreStamp* stamp, u32 row, i32 lane, const f32*, f32 time) {
    *stamp = ScoreStamp{-25, 1, 0};
    g_objects.scores.push_back(ObjectCall{row, time, lane});
  };
  g_ship_host.retire_object = [](SongPlay*, ScoredEvent* e) {
    g_objects.retires.push_back(ObjectCall{e->row, e->time, 0});
    if (g_fake.run_back) return;  // frozen: nothing withdrawn
    e->row = 29;
    e->time = -1e30f;
  };
  h.hit_fx_add = [](SongPlay*, f32, f32, f32) { ++g_objects.bursts; };
  h.push_cue_at_pos = [](SongPlay*, u32 row, const f32*, f32 start) {
    g_objects.cue_pushes.push_back(ObjectCall{row, start, 0});
    return true;
  };
  g_ship_host.cue_now = [](SongPlay*, u32 row, const f32*) { g_objects.cue_plays.push_back(ObjectCall{row, 0.0f, 0}); };
  h.beat_success_feedback = [](SongPlay*) { ++g_objects.feedbacks; };
  h.beat_missed = [](SongPlay*, f32 from) { g_objects.last_missed = from; };
  h.ship_lane_position = [](const SongPlay*) { return g_objects.ship_lane; };
  h.view_depth = [] { return g_objects.view_depth; };
  h.far_extent = [] { return g_objects.far; };
  h.near_extent = [] { return g_objects.near; };
  h.last_turn_position = [] { return g_objects.turn; };
  h.level_index = [] { return g_objects.level; };
  g_ship_host.difficulty = [] { return g_objects.difficulty; };
  h.game_speed = [] { return 1.0f; };
  h.melody_note = [](u32) { return g_objects.note; };
  g_object_host = h;
}

}  // namespace zvtest
