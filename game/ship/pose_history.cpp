/*
 * Records a ship's steering and the markers set along a song, so that both can be shown again when
 * time runs backwards. A forward update steps the ship, stores a sample when its input changes and
 * may add a marker; a backward update stores nothing and rebuilds the ship from the latest sample
 * at or before the new time. All of it works on g_rewind_history, whose arrays are filled in time
 * order. Call init first, then reset, then update and draw.
 */
#include "game/ship/pose_history.h"

#include <cmath>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "platform/common/calllog.h"

RewindHistory g_rewind_history = {};

namespace {

// Earlier than any song time, so the first sample matches every restore and the search needs no
// case for a time before it.
constexpr f32 kPoseFar = -1e30f;

void pose_add_marker(RewindHistory& h, f32 t, f32 spacing, const PoseHistoryInput& in) {
  // Spacing is measured from the last stored marker. With a spacing of 0.0625, a marker at 10.0
  // blocks one at 10.05 but not one at 10.1.
  if (h.marker_count > 0 && t - h.markers[h.marker_count - 1].time < spacing) return;
  if (h.marker_count >= h.capacity) {
    ++h.refused;
    return;
  }
  const i32 lane = game_pose_marker_lane(h.ship.lane_position, h.ship.target_lane);
  f32 value = h.ops.value != nullptr ? h.ops.value(h.ops.arg, lane) : -1.0f;
  if (value < 0.0f) value = in.view_limit + 8.0f;
  h.markers[h.marker_count++] = PoseMarker{t, value, lane};
  h.marker_cursor = h.marker_count;
}

}  // namespace

// Within 0.1 of a lane that lane counts as reached; otherwise the result is the neighbour on the
// target's side, not the target itself. At 1.4 heading for 3 it is 2, at 1.4 heading for 0 it is
// 1, and at 2.95 it is 3.
i32 game_pose_marker_lane(f32 position, i32 target) {
  const f32 nearest = std::round(position);
  if (std::fabs(position - nearest) <= 0.1f) return static_cast<i32>(nearest);
  return static_cast<i32>(static_cast<f32>(target) > position ? std::ceil(position) : std::floor(position));
}

bool game_pose_history_init(const PoseHistoryConfig& config) {
  plat::calllog_record("game_pose_history_init");
  RewindHistory& h = g_rewind_history;
  h = RewindHistory{};
  h.ops = config.ops;
  h.second_input = config.second_input;
  h.seed = config.seed;
  // A negative, infinite or NaN length becomes 0, because converting such a value to an unsigned
  // count would be undefined.
  const f32 seconds = config.seconds > 0.0f && std::isfinite(config.seconds) ? config.seconds : 0.0f;
  const u32 capacity = static_cast<u32>(std::ceil(seconds * kPoseEntriesPerSecond));
  // At least the reset's sample.
  h.capacity = capacity > 1 ? capacity : 1u;
  // One block holds both arrays, samples first. Ten seconds give 168 entries, at 16 + 12 bytes
  // each 4704 bytes.
  const size_t bytes = static_cast<size_t>(h.capacity) * (sizeof(PoseSample) + sizeof(PoseMarker));
  u8* block = static_cast<u8*>(mem_up_try(&g_arena, bytes, alignof(PoseSample)));
  if (block == nullptr) {
    // A capacity of 0 keeps the null arrays from being touched: reset stores no sample, and update
    // counts its samples and markers as refused.
    h.capacity = 0;
    return false;
  }
  h.samples = reinterpret_cast<PoseSample*>(block);
  h.markers = reinterpret_cast<PoseMarker*>(block + static_cast<size_t>(h.capacity) * sizeof(PoseSample));
  return true;
}

void game_pose_history_reset(i32 lane) {
  plat::calllog_record("game_pose_history_reset");
  RewindHistory& h = g_rewind_history;
  const f32 x = static_cast<f32>(lane);
  h.ship.target_lane = lane;
  h.ship.lane_position = x;
  h.ship.velocity = 0.0f;
  h.ship.repeat = ShipRepeatState{};
  h.ship.redraw = 0;
  h.marker_count = 0;
  h.marker_cursor = 0;
  h.seed = rand_next_u32(&g_frame.random);
  h.last_time = 0.0f;
  h.restored = 0;
  h.sample_count = 0;
  if (h.capacity == 0) return;
  // The starting pose. Later trimming keeps at least this sample, so a restore has something to
  // start from.
  h.samples[0] = PoseSample{x, 0.0f, x, kPoseFar};
  h.sample_count = 1;
}

void game_pose_history_update(f32 t, bool no_input, bool backwards, const PoseHistoryInput& in) {
  RewindHistory& h = g_rewind_history;
  const f32 previous = h.last_time;
  const f32 dt = t - previous;
  // 1.
  h.last_time = t;
  if (backwards) {
    game_pose_history_restore(t, in.lanes);
    return;
  }
  if (h.restored != 0) {
    // Replaying after a rewind: what lay after the restored time goes.
    while (h.sample_count > 1 && h.samples[h.sample_count - 1].time > h.restored_time) --h.sample_count;
    // The cursor stopped at the last marker not later than the restored time, so the markers
    // beyond it are dropped here.
    h.marker_count = h.marker_cursor;
    h.restored = 0;
  }
  // 2. A change keeps the ship's state from before this update's step,
  // which is its state at the previous update: the sample carries that
  // time, so a restore steps it by exactly the time the play stepped it.
  ShipStoredChange change{};
  if (ship_stored_input_step(&h.ship, &change, previous, dt > 0.0f ? dt : 0.0f, no_input, in.lanes,
                             in.seconds_since_hit)) {
    PoseSample* last = h.sample_count > 0 ? &h.samples[h.sample_count - 1] : nullptr;
    // A change less than 1/16 s after the last sample replaces that sample's target and keeps its
    // pose and time. After a sample at 2.00, a change at 2.04 is merged and one at 2.10 gets its
    // own entry.
    if (last != nullptr && change.time - last->time < kPoseSampleSeconds) {
      last->z = static_cast<f32>(change.target);
    } else if (h.sample_count < h.capacity) {
      h.samples[h.sample_count++] =
          PoseSample{change.position, change.velocity, static_cast<f32>(change.target), change.time};
    } else {
      ++h.refused;
    }
  }
  // 3.
  if (no_input) return;
  if (in.fire_pressed) {
    // At speed 1.5 presses need 0.094 between markers and a held button 0.3. The ship has already
    // been stepped, so the marker's lane comes from its new position.
    pose_add_marker(h, t, kPoseSampleSeconds * in.speed, in);
  } else if (h.second_input != 0 && in.fire_held) {
    pose_add_marker(h, t, 0.2f * in.speed, in);
  }
}

void game_pose_history_restore(f32 t, u32 lanes) {
  RewindHistory& h = g_rewind_history;
  while (h.marker_cursor > 0 && h.markers[h.marker_cursor - 1].time > t) --h.marker_cursor;
  h.restored = 1;
  h.restored_time = t;
  if (h.sample_count == 0) return;
  // Walks back from the newest sample to the latest one at or before t.
  u32 i = h.sample_count - 1;
  while (i > 0 && h.samples[i].time > t) --i;
  const PoseSample& s = h.samples[i];
  // The first sample stands at -1e30: the time since it is the time itself.
  const f32 since = s.time == kPoseFar ? 0.0f : t - s.time;
  ship_pose_from_history(&h.ship, s.x, s.y, static_cast<i32>(s.z), since, lanes, 1e30f);
}

u32 game_pose_history_draw_markers(const ShipDrawInputs& in, f32 steps_per_second) {
  RewindHistory& h = g_rewind_history;
  ship_draw_stored(&h.ship, in);
  if (h.ops.draw_marker == nullptr) return 0;
  // A local copy, so every draw starts from the same seed. It is stepped before the visibility
  // test, which ties a marker's seed to its index and not to how many others are showing.
  u32 seed = h.seed;
  u32 drawn = 0;
  for (u32 i = 0; i < h.marker_cursor; ++i) {
    const PoseMarker& m = h.markers[i];
    seed = seed * 1664525u + 1013904223u;
    const u32 colour = m.lane >= 0 ? static_cast<u32>(m.lane) : 0u;
    const f32 lead = h.ops.lead != nullptr ? h.ops.lead(colour) : 0.0f;
    const f32 life = h.ops.life != nullptr ? h.ops.life(colour) : 0.0f;
    const f32 l = h.last_time - m.time - kPoseMarkerDelay;
    // Draws while the effect time l + lead lies strictly between 0 and life. With lead 0.2 and
    // life 1.0 that is l from -0.2 to 0.8.
    if (!(-lead < l && l < life - lead)) continue;
    h.ops.draw_marker(l + lead, m.value, steps_per_second * l, colour, seed);
    ++drawn;
  }
  return drawn;
}
