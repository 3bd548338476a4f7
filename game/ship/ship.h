#pragma once
// The player's ship inside a song play. Once per song-play step it takes
// the lane choice, moves its lane position towards the chosen lane on a
// critically damped spring, and records its path so that it retraces it
// exactly while song time runs backwards. From four steps after the chart's
// end it drifts to the middle lane on a soft spring.
//
// The path is a fixed array of samples; sample 0 is a sentinel at -1e30
// that is never removed. When the array is full, every second sample of
// its older half is dropped (the sentinel kept), so the recent path always
// replays exactly.
//
// Lane positions are floats in lane units: 0 the leftmost lane, lanes - 1
// the rightmost. Times are song positions in chart steps.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "game/common/field_view.h"
#include "game/content/chart.h"

struct SongPlay;

constexpr u32 kShipPathSamples = 16384;
constexpr f32 kShipStiffness = 45.0f;         // per second
constexpr f32 kShipRecordSeconds = 0.05f;     // least song time between samples while on target
constexpr f32 kShipStillEpsilon = 0.0001f;    // position and velocity change counted as still
constexpr f32 kShipOutroDelay = 4.0f;         // chart steps after the chart's end
constexpr f32 kShipInputEnd = 2.0f;           // lane input stops this long after the chart's end
constexpr f32 kShipFadeRate = 2.5f;           // per second of effective frame time
constexpr f32 kShipKeepTargetLanes = 1.1f;    // ship_round_lane keeps the target this close
constexpr f32 kShipBankPerVelocity = 0.075f;  // radians per lane per second
constexpr f32 kShipBankLimit = 0.2617994f;    // 15 degrees
constexpr f32 kShipScaleFactor = 9.112499f;
// The depth of the field the ship flies at (chart steps from the song
// position).
constexpr f32 kShipViewDepth = -2.0f;

struct PathSample {
  f32 t;         // song position
  f32 target;    // the lane steered to
  f32 position;  // lane position
  f32 velocity;  // lanes per second
};
static_assert(sizeof(PathSample) == 16);

// The ship's lane fields that the lane-input step reads and writes.
struct ShipLaneTarget {
  i32 target_lane;  // the lane the ship steers to
  u8 plan_lock;     // set whenever the lane input (or the autopilot's plan) writes the target lane
  i32 hold_lane;    // a lane hold after a rewind absorbs one step towards its side
  f32 hold_end;     // chart steps; the ship's update clears the hold there
  u8 hold_active;
  i8 hold_side;  // +1 absorbs a step up, -1 a step down
};
// Auto-repeat of the step scheme.
struct ShipRepeatState {
  u8 direction;  // 255 none; 0 stepping down; lanes - 1 stepping up; the direct scheme's lane
  f32 timer;     // seconds to the next repeat
};
constexpr u8 kRepeatIdle = 255;

// The rewind effect's state (drawn with the ship).
struct ShipRewindEffect {
  f32 elapsed;
  f32 intensity;  // 0 to 1
  f32 angle;
  i32 state;  // 0 rewinding, 1 idle, 2 fading out
};
constexpr i32 kRewindEffectRewinding = 0;
constexpr i32 kRewindEffectIdle = 1;
constexpr i32 kRewindEffectFading = 2;

struct PlayerShip {
  f32 fade;         // 0 to 1: the visibility ramp
  f32 faded;        // fade × fade factor
  f32 fade_factor;  // 1 + 0.2 × the global flash
  Mat34 frame;      // world transform, rebuilt every update
  Mat34 last_drawn_frame;
  SongPlay* song_play;  // null for a ship shown outside play
  f32 previous_position;
  f32 input_hold_time;  // lane input and fire tests wait while this lies later than the song position
  u32 seed;
  PathSample samples[kShipPathSamples];
  i32 sample_count;
  i32 direction_change_count;  // the count at the last turn backwards or forward update
  ShipRewindEffect rewind_effect;
  i32 saved_sample_count;
  f32 lane_position;
  f32 lane_velocity;
  ShipLaneTarget target;  // target lane, plan-lock flag and the hold after a rewind
  ShipRepeatState repeat;
  i32 pending_lane;  // -1 none; a hit event's lane, taken at the next update
  u8 last_backwards;
  u8 last_steering;
};

// At song-play start: the song play, the identity frame, a fresh seed, no
// pending lane.
void ship_init(SongPlay* song_play, PlayerShip* ship);
// At every (re)start of play: on `start_lane` at rest with one sentinel
// sample; the plan-lock flag keeps its value.
void ship_restart(PlayerShip* ship, i32 start_lane);
// One song-play step at song position t over the chart the play reads;
// returns the lane position.
f32 ship_update(PlayerShip* ship, const PlayChart* chart, f32 t, bool no_input);
// Appends {play start + 1, position, position, velocity} and keeps the
// count for the restore.
void ship_save_checkpoint(PlayerShip* ship);
// Back to the saved count; position and velocity of the last kept sample.
void ship_restore_checkpoint(PlayerShip* ship);
// The nearest lane (halves to the even lane), but the target lane while
// the position lies within 1.1 lanes of it.
i32 ship_round_lane(const PlayerShip* ship);
// The lane position at depth -2 in the player's view.
Vec4 ship_get_view_position(const PlayerShip* ship);

// The pulse after a hit: the later of the last hit (ties included) and the
// last ring tick picks the row; zero once the row's duration has passed.
struct ShipPulse {
  f32 pulse1;
  f32 pulse2;
};
ShipPulse ship_pulse(f32 t, f32 last_hit, f32 last_ring_tick, f32 steps_per_second);

// Appends one path sample; when the path is full its older half is thinned
// first. False only when even thinning leaves no room.
bool ship_path_append(PlayerShip* ship, const PathSample& sample);
// Drops every second sample of the path's older half, keeping the sentinel
// and the samples the direction-change and saved counts end at; both counts
// follow their samples.
void ship_path_thin(PlayerShip* ship);

// ---- Pose and rewind effect ------------------------------------------------------------

// The frame matrix: the lane position at depth -2 - pulse1 in the player's
// view; roll = the bank -0.075 x negated velocity clamped to +-15 degrees,
// or pulse2 when the bank's magnitude is not above it; every axis scaled by
// (a + (0.75 a - a)(players - 1)) / (behind + ahead + 4) x 9.112499 (a the
// display aspect); then moved by the chosen model's height offset along
// its own up axis.
Mat34 ship_pose(u32 player, f32 lane_position, f32 negated_velocity, f32 pulse1, f32 pulse2);
// The ship's display scale for the screen's shape and the field: (a +
// (0.75 a - a)(players - 1)) / (behind + ahead + 4) x 9.112499, the scale
// of every axis of ship_pose's frame (the opening scales its stand-alone
// ship by it).
f32 ship_display_scale();
// Once per ship update: a rewind starting from idle draws a new angle in
// (-pi, pi] and ramps the intensity up by 2.5 per second to 1; when it ends
// the intensity falls by 2.5 per second and the effect goes idle at 0.
void ship_rewind_effect_step(ShipRewindEffect* effect, bool rewinding, f32 dt);
