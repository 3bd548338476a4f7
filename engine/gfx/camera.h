#pragma once
// Render cameras and projections.
//
// Camera space is right-handed with z forward (clip w = view z), y up and x
// towards the left of the screen: both projection builders negate the x
// scale. Clip depth runs from 0 at the near plane to the depth scale at the
// far plane. The camera on top of the camera stack is the current camera
// of every draw; the cull-flip flag swaps clockwise and counter-clockwise
// culling while a mirrored camera is drawn.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

struct ProjectionParams {
  f32 field;   // perspective: vertical field of view (radians); orthographic: half height
  f32 aspect;  // width / height
  f32 near_distance;
  f32 far_distance;
  f32 window_x0;  // the part of the unit view window stretched over clip space;
  f32 window_y0;  // x1 below x0 mirrors
  f32 window_x1;
  f32 window_y1;
  f32 depth_scale;  // clip depth at the far plane
  f32 offset_x;     // added to the normalised device x and y
  f32 offset_y;
};

// The six planes of a clip matrix, normalised (|(a, b, c)| = 1).
struct alignas(16) FrustumPlanes {
  // Side planes negated (positive outside): all a, all b, all c, all d; lanes
  // left, right, bottom, top.
  Vec4 sides[4];
  // Near and far negated: (a_n, a_f, b_n, b_f), (b_n, b_f, a_n, a_f),
  // (c_n, c_f, d_n, d_f), (d_n, d_f, c_n, c_f).
  Vec4 near_far[4];
  // As they are (positive inside): left, right, bottom, top, near, far.
  Vec4 planes[6];
};

constexpr u32 kCameraOrthographic = 0;
constexpr u32 kCameraPerspective = 1;

struct alignas(16) RenderCamera {
  Mat34 camera;  // camera to world; orthonormal rotation
  Mat34 view;    // its rigid inverse
  Mat44 projection;
  Mat44 view_projection;  // projection · view
  Mat44 view_projection_transposed;
  FrustumPlanes planes;  // world space
  Mat34 applied_camera;
  Mat44 applied_projection;
  Mat44 applied_view_projection;
  ProjectionParams applied_params;
  u32 kind;
  ProjectionParams params;
  f32 depth_min;  // viewport depth range as a draw-list camera
  f32 depth_max;
};

void gfx_camera_update_matrices(RenderCamera* camera);
RenderCamera* gfx_camera_save_applied(RenderCamera* camera);
RenderCamera* gfx_camera_set(const Mat34& camera_matrix, RenderCamera* camera, const ProjectionParams& params);
void gfx_camera_mirror(RenderCamera* camera);
void gfx_camera_mirror_applied(RenderCamera* camera);
void gfx_camera_applied_view_projection(RenderCamera* camera);
void gfx_camera_set_applied(RenderCamera* camera, const Mat34& applied_camera, const ProjectionParams& applied);
void gfx_camera_set_applied_ortho(RenderCamera* camera, const Mat34& applied_camera, const ProjectionParams& applied);
void gfx_camera_set_persp_with_applied(const Mat34& camera_matrix, RenderCamera* camera, const ProjectionParams& params,
                                       const Mat34& applied_camera, const ProjectionParams& applied);
void gfx_camera_set_ortho_with_applied(const Mat34& camera_matrix, RenderCamera* camera, const ProjectionParams& params,
                                       const Mat34& applied_camera, const ProjectionParams& applied);
void gfx_camera_set_depth_range(const RenderCamera* source, RenderCamera* target, f32 near_distance, f32 far_distance);
// True when the camera's window is mirrored (x maximum below x minimum).
bool gfx_camera_mirrored(const RenderCamera* camera);

Mat44 gfx_projection_perspective(const ProjectionParams& params);
Mat44 gfx_projection_orthographic(const ProjectionParams& params);
// window: (x0, y0, x1, y1); offset: (x, y).
Mat44 gfx_perspective_matrix(f32 t, f32 aspect, f32 near_distance, f32 far_distance, Vec4 window, f32 depth_scale,
                             Vec4 offset);
Mat44 gfx_orthographic_matrix(f32 t, f32 aspect, f32 near_distance, f32 far_distance, Vec4 window, f32 depth_scale,
                              Vec4 offset);

void gfx_frustum_from_matrix(const Mat44& transposed_clip, FrustumPlanes* out);
// Corner i: bit 0 right, bit 1 bottom, bit 2 far.
void gfx_frustum_corners(const Vec4 planes[6], Vec4 out[8]);
// {left, top, near}, {right, bottom, near}, {right, top, far}, {left, bottom, far}.
void gfx_frustum_corners_split(const Vec4 planes[6], Vec4 out[4]);
void gfx_box_matrix(Vec4 minimum, Vec4 maximum, Mat34* out);

// ---- Camera stack and cull flip -----------------------------------------------------------------

constexpr u32 kCameraStackDepth = 16;
struct CameraStack {
  RenderCamera* entries[kCameraStackDepth + 1];  // entry 0 unused
  u8 top;
};
extern CameraStack g_camera_stack;
extern u8 g_cull_flip;

// Frame begin: the frame's camera at entry 1, top 1. Frame end: empty.
void gfx_camera_stack_begin(RenderCamera* camera);
void gfx_camera_stack_end();
// False (nothing pushed) when the stack is full or not begun.
bool gfx_camera_push(RenderCamera* camera);
// False when only the frame's camera (or nothing) is left.
bool gfx_camera_pop();
// The current camera; null outside a frame.
RenderCamera* gfx_camera_current();
// The frame's camera (the stack's first entry), whatever a pass pushed
// over it: the camera the scene is seen through; null outside a frame.
RenderCamera* gfx_camera_frame();
// The cull-flip flag made equal to the mirrored state of the top camera.
void gfx_cull_flip_follow_top();
