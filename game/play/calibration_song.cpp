#include "game/play/calibration_song.h"

#include <cmath>
#include <cstring>

#include "engine/anim/camera.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/fx/fx_packets.h"
#include "game/common/field_view.h"
#include "game/play/game_module.h"
#include "game/play/hit_effects.h"
#include "game/play/hit_markers.h"
#include "game/play/ship_catalogue.h"
#include "game/play/song_play.h"
#include "game/screens/latency_screens.h"
#include "game/ship/pose_history.h"

// No stems, 4 chart steps a second (one beat a second), song number 255.
const SongRecord kCalibrationSong = {{0, 0, 0, 0}, 255, 4.0f, 4.0f, 0};
// Behind and above the middle lane, looking down the lanes.
const Mat34 kCalibrationCameraPose = {{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.9578263f, 0.2873479f, 6.0f},
                                       {0.0f, -0.2873479f, 0.9578263f, -12.0f}}};

CalibrationContext g_calibration_context = {};
CalibrationDrawCounts g_calibration_draw_counts = {};
f32 g_calibration_marker_z[16] = {};
u32 g_calibration_marker_count = 0;

static_assert(sizeof(CalibrationShip) <= kCalibrationShipBytes, "the calibration ship fits the screen's scratch");
static_assert(alignof(CalibrationShip) <= 16);

namespace {

constexpr i32 kCalShipLane = 1;  // the middle of three
constexpr u32 kCalMarkerColour = 0xFFFFC040u;
constexpr f32 kCalMarkerWidth = 0.25f;
constexpr f32 kCalLaneWidth = 4.0f;      // 1 / the lane reciprocal
constexpr u32 kCalMarkerSlot = kFieldLayer;  // the hit markers' layer
constexpr f32 kCalTrailSpacing = 4.0f;   // distance between trail points (one beat)
constexpr f32 kCalBeatStrength = 1.0f;
constexpr f32 kCalFar = -1e30f;
Mat34 g_calibration_camera_before = {};
u8 g_calibration_camera_held = 0;

CalibrationShip* cal_ship(void* ship) { return static_cast<CalibrationShip*>(ship); }

// A hit marker's frame in the calibration's field: the first axis one unit
// of distance along the approach, the second one lane across, the third up;
// lane 1 stands at x 0.
Mat34 cal_marker_frame(i32 lane, f32 distance) {
  const f32 x = (static_cast<f32>(lane) - static_cast<f32>(kCalShipLane)) * kCalLaneWidth;
  Mat34 m;
  m.r[0] = Vec4{0.0f, kCalLaneWidth, 0.0f, x};
  m.r[1] = Vec4{0.0f, 0.0f, 1.0f, 0.0f};
  m.r[2] = Vec4{1.0f, 0.0f, 0.0f, distance};
  return m;
}

// The hit markers' effect sets are compiled at every song-play reset; the
// calibration may run before any song play.
void cal_effects_ready() {
  if (!(g_hit_effect_sets[0].total_life > 0.0f)) game_hit_effects_init();
}

u32 cal_lane_colour(i32 lane) { return static_cast<u32>(lane < 0 ? 0 : lane) % kHitColours; }

// The entries later than t go (a restart or a step back in time).
void cal_forget_after(CalibrationShip* c, f32 t) {
  while (c->pose_count > 0 && c->poses[c->pose_count - 1].time > t) --c->pose_count;
  while (c->beat_count > 0 && c->beats[c->beat_count - 1].time > t) --c->beat_count;
}

void cal_record_pose(CalibrationShip* c, f32 t, f32 since_beat) {
  const CalibrationPose p{c->ship.lane_position, c->ship.velocity, static_cast<f32>(c->ship.target_lane), t,
                          since_beat, 0.0f};
  if (c->pose_count > 0 && t - c->poses[c->pose_count - 1].time < kPoseSampleSeconds) return;
  if (c->pose_count == kCalibrationPoses) {
    for (u32 i = 1; i < kCalibrationPoses; ++i) c->poses[i - 1] = c->poses[i];
    --c->pose_count;
  }
  c->poses[c->pose_count++] = p;
  ++g_calibration_draw_counts.recorded;
}

void cal_add_beat(CalibrationShip* c, f32 t) {
  c->seed = c->seed * 1664525u + 1013904223u;
  if (c->beat_count == kCalibrationBeats) {
    for (u32 i = 1; i < kCalibrationBeats; ++i) c->beats[i - 1] = c->beats[i];
    --c->beat_count;
  }
  c->beats[c->beat_count++] = CalibrationBeat{t, kCalShipLane, c->seed, kCalBeatStrength};
  ++g_calibration_draw_counts.beats;
}

}  // namespace

f32 play_calibration_setup(void* ship, u32 size) {
  ++g_calibration_draw_counts.setups;
  play_globals_clear();
  g_calibration_context = CalibrationContext{&kCalibrationSong, 0.25f, 24.0f, 8.0f, 3, 0.0f, 30.0f, 0.0f, 1};
  if (g_calibration_camera_held == 0) {
    g_calibration_camera_before = g_camera_follow_pose;
    g_calibration_camera_held = 1;
  }
  g_camera_follow_pose = kCalibrationCameraPose;
  cal_effects_ready();
  if (ship != nullptr && size >= sizeof(CalibrationShip)) play_calibration_ship_reset(ship);
  return g_calibration_context.forward;
}

void play_calibration_ship_reset(void* ship) {
  CalibrationShip* c = cal_ship(ship);
  if (c == nullptr) return;
  std::memset(static_cast<void*>(c), 0, sizeof(*c));
  c->ship.target_lane = kCalShipLane;
  c->ship.lane_position = static_cast<f32>(kCalShipLane);
  c->ship.repeat.direction = kRepeatIdle;
  c->ship.frame = math_mat34_identity();
  // The random parameters: the markers' seed.
  c->seed = rand_next_u32(&g_frame.random);
  c->ship.seed = c->seed;
  c->posed_at = 0.0f;
  c->poses[0] = CalibrationPose{c->ship.lane_position, 0.0f, static_cast<f32>(kCalShipLane), kCalFar, 0.0f, 0.0f};
  c->pose_count = 1;
}

void play_calibration_pose(void* ship, f32 t) {
  CalibrationShip* c = cal_ship(ship);
  if (c == nullptr) return;
  CalibrationContext& x = g_calibration_context;
  x.song_time = t;
  x.remaining = 30.0f - t;
  x.position = 4.0f * t;
  const f32 previous = c->posed_at;
  c->posed_at = t;
  if (t < previous) cal_forget_after(c, t);
  // Every whole second from the first is a beat that reaches the ship.
  if (t > previous) {
    for (f32 n = std::floor(previous) + 1.0f; n <= t; n += 1.0f) {
      if (n >= 1.0f) cal_add_beat(c, n);
    }
  }
  const f32 since_beat = t - std::floor(t);
  // The pose in force at t: the newest recorded one not after it (the
  // reset's, at the middle lane, stands before every time).
  if (c->pose_count == 0) {
    c->poses[0] = CalibrationPose{static_cast<f32>(kCalShipLane), 0.0f, static_cast<f32>(kCalShipLane), kCalFar,
                                  0.0f, 0.0f};
    c->pose_count = 1;
  }
  const CalibrationPose& p = c->poses[c->pose_count - 1];
  const f32 since = p.time == kCalFar ? 0.0f : t - p.time;
  ship_pose_from_history(&c->ship, p.position, p.velocity, static_cast<i32>(p.target), since, x.lanes, since_beat);
  cal_record_pose(c, t, since_beat);
  ++g_calibration_draw_counts.poses;
}

void play_calibration_draw(void* ship, const void* markers, u32 count) {
  CalibrationShip* c = cal_ship(ship);
  if (c == nullptr) return;
  ++g_calibration_draw_counts.draws;
  // The frame's list of effect packets starts empty (song play, which
  // empties it in its own draw, is not running); packets submitted earlier
  // this frame are in their draw lists already.
  emit_packets_clear();
  const CalibrationContext& x = g_calibration_context;
  ShipDrawInputs in{};
  in.model = game_ship_current_model();
  in.song_position = x.position;
  in.visual_position = x.position;
  in.song_seconds = x.song_time;
  in.beat_length = x.song != nullptr ? x.song->steps_per_beat : 4.0f;
  in.lanes = x.lanes;
  in.lane_colour = static_cast<u32>(kCalShipLane);
  in.high_detail = true;
  in.beat_line = true;
  ship_draw_stored(&c->ship, in);
  // The markers: the start line across the lanes; each beat a hit marker
  // approaching down the ship's lane, its trail seeded per marker.
  const auto* list = static_cast<const CalibrationMarker*>(markers);
  const f32 half = 0.5f * kCalLaneWidth * static_cast<f32>(x.lanes);
  const u32 colour = cal_lane_colour(kCalShipLane);
  g_calibration_marker_count = 0;
  for (u32 i = 0; list != nullptr && i < count; ++i) {
    const bool start = list[i].kind == kCalibrationMarkerStart;
    const f32 z = list[i].position;
    if (g_calibration_marker_count < 16) g_calibration_marker_z[g_calibration_marker_count++] = z;
    if (start) {
      const Vec4 a = math_vec4(-half, 0.0f, z, 1.0f);
      const Vec4 b = math_vec4(half, 0.0f, z, 1.0f);
      if (game_glow_segment_queue(kCalMarkerColour, a, b, 2.0f * kCalMarkerWidth, 0, 0, 0) != nullptr) {
        ++g_calibration_draw_counts.markers;
        ++g_calibration_draw_counts.start_markers;
      }
      continue;
    }
    // A beat's seed follows the second it arrives on (4 units a second), so
    // its trail stays the same as it approaches.
    const u32 beat = static_cast<u32>(static_cast<i32>(std::nearbyint(x.song_time + 0.25f * z)));
    const u32 seed = (c->seed ^ beat) * 1664525u + 1013904223u;
    const u32 packets = g_hit_marker_counts.packets;
    game_hit_trail_draw(seed, cal_marker_frame(kCalShipLane, z), kCalMarkerSlot, &g_hit_effect_pairs[colour], z,
                        kCalTrailSpacing, 1.0f);
    if (g_hit_marker_counts.packets != packets) {
      ++g_calibration_draw_counts.markers;
      ++g_calibration_draw_counts.trails;
    }
  }
  // The beats that reached the ship: hit markers in their hit state, as the
  // pose history draws its markers (0.1625 s after the beat the flash
  // starts; drawn while inside the set's life).
  for (u32 i = 0; i < c->beat_count; ++i) {
    const CalibrationBeat& b = c->beats[i];
    const HitEffectSet& set = g_hit_effect_sets[cal_lane_colour(b.lane)];
    const f32 lead = set.start_delay + set.flash_time;
    const f32 l = x.song_time - b.time - kPoseMarkerDelay;
    if (!(-lead < l && l < set.total_life - lead)) continue;
    const f32 e = l + lead;
    if (game_hit_effect_draw(b.seed, kCalMarkerSlot, 0.0f, Vec4{e, e, e, e}, &set, cal_marker_frame(b.lane, 0.0f),
                             1.0f, false, 0.0f) != 0) {
      ++g_calibration_draw_counts.bursts;
    }
  }
}

void play_calibration_leave(void*) {
  g_calibration_context.active = 0;
  if (g_calibration_camera_held != 0) g_camera_follow_pose = g_calibration_camera_before;
  g_calibration_camera_held = 0;
}
