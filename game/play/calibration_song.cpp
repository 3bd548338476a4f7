#include "game/play/calibration_song.h"

#include <cmath>
#include <cstring>

#include "engine/anim/camera.h"
#include "game/play/game_module.h"
#include "game/play/hit_effects.h"
#include "game/play/ship_catalogue.h"
#include "game/screens/latency_screens.h"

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
constexpr f32 kCalLaneWidth = 4.0f;  // 1 / the lane reciprocal
Mat34 g_calibration_camera_before = {};
u8 g_calibration_camera_held = 0;

CalibrationShip* cal_ship(void* ship) { return static_cast<CalibrationShip*>(ship); }

}  // namespace

f32 play_calibration_setup(void* ship, u32 size) {
  ++g_calibration_draw_counts.setups;
  g_calibration_context = CalibrationContext{&kCalibrationSong, 0.25f, 24.0f, 8.0f, 3, 0.0f, 30.0f, 0.0f, 1};
  if (g_calibration_camera_held == 0) {
    g_calibration_camera_before = g_camera_follow_pose;
    g_calibration_camera_held = 1;
  }
  g_camera_follow_pose = kCalibrationCameraPose;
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
}

void play_calibration_pose(void* ship, f32 t) {
  CalibrationShip* c = cal_ship(ship);
  if (c == nullptr) return;
  CalibrationContext& x = g_calibration_context;
  x.song_time = t;
  x.remaining = 30.0f - t;
  x.position = 4.0f * t;
  const f32 dt = t - c->posed_at > 0.0f ? t - c->posed_at : 0.0f;
  c->posed_at = t;
  // No input: the ship keeps the middle lane; it pulses from each whole
  // second as from a hit.
  ship_pose_from_history(&c->ship, c->ship.lane_position, c->ship.velocity, kCalShipLane, dt, x.lanes,
                         t - std::floor(t));
  ++g_calibration_draw_counts.poses;
}

void play_calibration_draw(void* ship, const void* markers, u32 count) {
  CalibrationShip* c = cal_ship(ship);
  if (c == nullptr) return;
  ++g_calibration_draw_counts.draws;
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
  // The markers lie across the lanes at their forward distance; the ship's
  // lane 1 stands at x 0.
  const auto* list = static_cast<const CalibrationMarker*>(markers);
  const f32 half = 0.5f * kCalLaneWidth * static_cast<f32>(x.lanes);
  g_calibration_marker_count = 0;
  for (u32 i = 0; list != nullptr && i < count; ++i) {
    const bool start = list[i].kind == kCalibrationMarkerStart;
    const f32 z = list[i].position;
    if (g_calibration_marker_count < 16) g_calibration_marker_z[g_calibration_marker_count++] = z;
    const Vec4 a = math_vec4(-half, 0.0f, z, 1.0f);
    const Vec4 b = math_vec4(half, 0.0f, z, 1.0f);
    if (game_glow_segment_queue(kCalMarkerColour, a, b, start ? 2.0f * kCalMarkerWidth : kCalMarkerWidth, 0, 0, 0) !=
        nullptr) {
      ++g_calibration_draw_counts.markers;
      if (start) ++g_calibration_draw_counts.start_markers;
    }
  }
}

void play_calibration_leave(void*) {
  g_calibration_context.active = 0;
  if (g_calibration_camera_held != 0) g_camera_follow_pose = g_calibration_camera_before;
  g_calibration_camera_held = 0;
}
