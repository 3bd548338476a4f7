#pragma once
// The scene camera and what moves it. The scene camera (`CameraRecord`) is
// the one camera the game hands to the renderer each frame; a camera
// provider attached to it says where it is: the follow-and-orbit
// `CameraController` (the game camera), a fixed view, or a provider of the
// level environments. The one rule a caller must know: every smoother of
// the controller advances by exactly one step per update, never scaled by
// the frame time, so the camera is pulled once per frame and only once.
#include "engine/core/math/rotation.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

struct CameraRecord;
struct RenderCamera;

// ---- Providers --------------------------------------------------------------------------------

// A provider's operations, in slot order. The base provider leaves slot 1
// empty and slot 5 abstract; slot 3 calls slot 2 and slot 4 calls slot 1
// (cam_provider_activate, cam_provider_set_pose_again).
struct CameraProvider;
struct CameraProviderOps {
  // 0: takes the provider off its camera; providers live in their owner's
  // records, so `release` never frees memory here.
  void (*destroy)(CameraProvider* self, bool release);
  void (*set_pose)(CameraProvider* self, const Mat34& pose, f32 fov);  // 1
  void (*notify)(CameraProvider* self);                                // 2
  void (*activate)(CameraProvider* self);                              // 3
  void (*set_pose_again)(CameraProvider* self, const Mat34& pose, f32 fov);  // 4
  // 5: the view: matrix, field of view, snap (no blur or interpolation
  // from the previous frame) and the previous frame's matrix.
  void (*get_view)(CameraProvider* self, Mat34* matrix, f32* fov, u8* snap, Mat34* previous);
};

struct CameraProvider {
  const CameraProviderOps* ops;
  CameraRecord* camera;  // the camera it is attached to, or null
};

// The base slots 0, 2, 3 and 4, for providers that keep them.
void cam_provider_destroy(CameraProvider* self, bool release);
void cam_provider_notify(CameraProvider* self);
void cam_provider_activate(CameraProvider* self);
void cam_provider_set_pose_again(CameraProvider* self, const Mat34& pose, f32 fov);

// A fixed view: the stored matrix and field of view, always snapping, with
// the stored previous matrix.
struct FixedViewProvider {
  CameraProvider base;
  Mat34 matrix;
  Mat34 previous;
  f32 fov;
};
void cam_fixed_view_init(FixedViewProvider* p, const Mat34& matrix, f32 fov);

// ---- The scene camera ------------------------------------------------------------------------

constexpr u32 kCameraListeners = 4;
constexpr f32 kSceneCameraFov = 0.8f;

// A one-shot adjustment of the next pull's result, cleared by that pull.
using CameraOverrideFn = void (*)(void* user, Mat34* matrix, f32* fov, u8* snap);

struct CameraRecord {
  Mat34 world;
  Vec4 eye_offset;     // in the camera's own frame
  f32 eye_velocity;    // of the offset's length
  Mat34 view;          // world moved by the eye offset, rigidly inverted
  struct {
    Mat34 world;
    Mat34 view;
    f32 fov;
  } previous;
  u8 snap;
  f32 fov;
  CameraProvider* listeners[kCameraListeners];
  u32 listener_count;
  CameraProvider* provider;
  CameraProvider* default_provider;
  CameraOverrideFn override_fn;
  void* override_user;
};

// World = matrix, field of view 0.8, snap off, no listeners, no provider.
void cam_scene_camera_init(CameraRecord* camera, const Mat34& matrix);
// Identity world, field of view 0.8, snap off, the provider attached again.
void cam_scene_camera_reset(CameraRecord* camera);
// The previous provider is detached (its link cleared, its slot 2 called);
// every listener is notified (slot 2) and the list emptied; the new one
// gets slot 1 with the camera's world and field of view and is linked both
// ways. A null provider only detaches.
void cam_attach_controller(CameraRecord* camera, CameraProvider* provider);
// False when the listener list is full.
bool cam_add_listener(CameraRecord* camera, CameraProvider* listener);
void cam_set_override(CameraRecord* camera, CameraOverrideFn fn, void* user);
// Asks the provider (slot 5), lets the one-shot override adjust the result
// and stores matrix, field of view, snap and previous matrix.
void cam_scene_camera_pull(CameraRecord* camera);
// The world matrix with its translation moved by the local offset, rigidly
// inverted, times `other`.
Mat34 cam_view_matrix(const Mat34& world, Vec4 offset, const Mat34& other);
// Position and yaw, pitch, roll (radians) to a camera matrix.
Mat34 cam_matrix_from_euler(Vec4 position, f32 yaw, f32 pitch, f32 roll);
void cam_set_world(CameraRecord* camera, const Mat34& matrix, bool snap, const Mat34& previous);
// World = matrix; previous stays the current frame's unless snapping.
void cam_set_view(CameraRecord* camera, const Mat34& matrix, bool snap);
// Replaces the local eye offset (its velocity 0); previous = current.
void cam_set_position(CameraRecord* camera, Vec4 offset);
// The start of a camera frame: previous = current; the eye offset's length
// springs back towards zero (stiffness 1/12, zero once at most 1/1024 would
// remain); the view rebuilt; the default provider attached again when
// another one is attached; the renderer's view camera first set to the
// identity with field of view 0.80285144.
void cam_frame_begin(CameraRecord* camera);
// A renderer camera from the scene camera: the previous frame kept unless
// snapping, the world matrix copied, the projection {field of view, the
// back buffer's aspect, near and far kept, -1, -1, 1, 1, 1, 0, 0}.
void cam_camera_to_renderer(RenderCamera* target, const CameraRecord& camera);

// ---- The follow-and-orbit controller ---------------------------------------------------------

// Approach records, in this order.
enum CamApproachIndex : u32 { kCamDistance, kCamHeight, kCamYaw, kCamPitch, kCamLookHeight, kCamApproaches };
enum CamApproachMode : u8 { kCamClampStep = 0, kCamProportional = 1, kCamMotionStep = 2, kCamJump = 3 };

struct CamApproach {
  f32 current;
  f32 rate;
  f32 target;
  f32 velocity;
  u8 mode;
};

// One recorded place of the followed target.
struct CamPathEntry {
  Quat orientation;
  Vec4 look_at;
  f32 yaw;
  f32 pitch;
  f32 distance;
};

struct CamSpring {
  f32 value;
  f32 target;
  f32 velocity;
};

struct CamOrbitSmoother {
  Quat orientation;
  Vec4 point;
  Vec4 point_velocity;
  CamSpring yaw;
  CamSpring pitch;
  CamSpring distance;
};

// Controller flags.
enum : u32 {
  kCamRecentre = 1u << 0,
  kCamSnap = 1u << 1,
  kCamNewPose = 1u << 2,
  kCamInputActive = 1u << 3,
  kCamAutoFollow = 1u << 4,
  kCamGetBehind = 1u << 5,
  kCamHeadingFollow = 1u << 6,
  kCamKeepInView = 1u << 7,
  kCamLeadEnabled = 1u << 8,
  kCamLeadActive = 1u << 9,
  kCamPitchInput = 1u << 10,
  kCamPathReset = 1u << 11,  // the history and orbits restart from this frame's entry
};

constexpr u32 kCamPathEntries = 128;
constexpr u32 kCamFollowHold = 30;
constexpr u32 kCamMaxTrailSteps = 4096;

// The shared tuning table.
struct CamTuning {
  f32 default_distance;
  f32 default_height;
  f32 look_height;
  f32 trail_step_scale;
  f32 follow_stiffness;
  f32 lead_stiffness;  // also auto-follow, pitch return and aim blend
  f32 orbit_point;
  f32 orbit_yaw;
  f32 orbit_pitch;
  f32 orbit_distance;
  f32 look_height_stiffness;
  f32 side_stiffness;
  f32 side_rest_stiffness;
  f32 aim_point_stiffness;
};
extern const CamTuning kCamTuning;

struct CameraController {
  CameraProvider provider;  // first: slots 1 and 5 are the controller's
  Mat34 pose;               // the followed pose, translation / world scale
  f32 fov;
  f32 aspect;
  f32 world_scale;
  // Input, requested per frame.
  f32 yaw_stick;
  f32 pitch_stick;
  f32 yaw_sensitivity;
  f32 pitch_sensitivity;
  f32 yaw_input_sq;
  f32 pitch_input_sq;
  CamApproach approach[kCamApproaches];
  f32 follow_distance;
  f32 follow_velocity;
  u32 follow_hold;
  f32 lead_yaw;
  f32 lead_yaw_velocity;
  f32 lead_angle;
  f32 lead_angle_velocity;
  f32 follow_yaw_velocity;   // the auto-follow spring's
  f32 pitch_return_velocity;  // the default-pitch spring's
  f32 yaw_velocity;
  f32 pitch_velocity;
  f32 frame_yaw_change;
  f32 frame_pitch_change;
  // The target's recorded path: `count` entries from `cursor` on.
  CamPathEntry path[kCamPathEntries];
  Vec4 path_position[kCamPathEntries];  // each entry's camera place, refreshed per trail step
  u32 cursor;
  u32 count;
  // The trail: the current stretch from the entry at the cursor to the next.
  u8 stretch_ready;
  u32 stretch_steps;
  u32 stretch_step;     // whole steps taken
  f32 stretch_fraction;  // blend fraction along the stretch
  f32 last_step_length;
  f32 advance_velocity;
  CamPathEntry trail;
  Vec4 trail_position;
  Vec4 trail_point_change;
  f32 trail_yaw_change;
  f32 trail_pitch_change;
  f32 trail_distance_change;
  CamOrbitSmoother orbit[2];
  CamSpring look_height;
  CamSpring side_offset;
  CamSpring depth_offset;
  CamSpring aim_blend;
  Vec4 aim_point;
  Vec4 aim_velocity;
  Vec4 followed;  // the blended followed position
  f32 blend;
  f32 blend_rate;
  Vec4 motion;      // of the followed position this frame
  f32 motion_across;  // m: its length across the up axis, less the path shift
  Vec4 path_shift;  // requested per frame
  // Settings.
  f32 default_pitch;
  f32 keep_radius;
  f32 keep_margin;
  f32 lead_factor;
  f32 yaw_factor;
  f32 near_threshold;
  f32 look_level;
  f32 elevation_bias;
  u32 flags;
  u8 snapped;      // the last update snapped
  Mat34 out;       // the output rows; the rotation carries over between frames
  Mat34 previous;  // the last output, world-scaled
};

// The yaw that puts the camera behind a pose: the angle, in the pose's
// level frame, of the direction opposite to its forward (third) axis.
f32 cam_pose_heading(const Mat34& pose);
// A pose's level frame: the rotation taking world up to the pose's up
// (second) axis along the shorter arc. Yaw and the orbit are measured in it.
Mat34 cam_pose_level_frame(const Mat34& pose);
// A camera place of a path entry: look-at + R·o, o = (d cos p cos y,
// -d sin p, d cos p sin y).
Vec4 cam_entry_position(const CamPathEntry& e);
// The blend of two entries at t (orientation along the shorter arc and
// normalised, yaw through the wrapped difference, the rest linear).
CamPathEntry cam_entry_blend(const CamPathEntry& a, const CamPathEntry& b, f32 t);
// The number of blend steps of a stretch of camera-path length `length`
// for the wanted follow distance r: floor(length·k) + 1 with
// k = trail step scale / (0.25·r); r floored at 1e-3, at most 4096 steps.
u32 cam_trail_steps(f32 length, f32 r);
// One 1/60 s step of the trail's advance filter from remaining length r
// and velocity s: (F', s'), F' never negative (then s' = 0).
void cam_advance_filter(f32 r, f32 s, f32* filtered, f32* velocity);
// One pass of the ¼-½-¼ smoothing over the recorded path, from the
// third-oldest entry to the second-newest, each previous neighbour taken
// as it was before its own smoothing.
void cam_path_smooth(CameraController* c);
// Records one entry (dropping the oldest when full, which asks for a new
// stretch).
void cam_path_push(CameraController* c, const CamPathEntry& e);
// The trail's step: returns the remaining path length measured.
f32 cam_trail_advance(CameraController* c, f32 wanted_distance);

void cam_controller_init(CameraController* c);
// Slot 1: stores the pose and field of view, clears the smoothing state,
// resets and re-centres.
void cam_controller_set_pose(CameraController* c, const Mat34& pose, f32 fov);
// Slot 5's work: the fifteen steps; the camera rows (position times the
// world scale) and the field of view.
void cam_controller_update(CameraController* c, Mat34* out, f32* fov);
void cam_controller_recentre(CameraController* c);
void cam_controller_reset(CameraController* c);
// Per frame: the followed pose (its translation divided by the world scale).
void cam_controller_follow(CameraController* c, const Mat34& pose);

// At game start: the scene camera from the start matrix, the controller's
// aspect 1.7777778 and world scale 1.0, its pose set with field of view
// 0.8, then the given aspect; the controller becomes the camera's default
// provider and is attached. Computes the advance filter's coefficients.
void cam_game_camera_create(CameraRecord* camera, CameraController* controller, f32 aspect);

// The renderer's camera-controller object: its first word is the per-frame
// operation. cam_controller_frame only copies the scene camera, pulled
// once earlier in the frame, into the renderer's default camera.
struct CameraRendererLink {
  void (*frame)(void* self);
  CameraRecord* camera;
};
void cam_controller_frame(void* link);
// Fills the link and installs it into the renderer's controller slot.
void cam_renderer_link_install(CameraRendererLink* link, CameraRecord* camera);
