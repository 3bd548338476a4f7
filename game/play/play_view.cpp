/*
 * Works out the play view for each frame and converts between view, field and lane coordinates
 * with it. The set-up takes the layout for the lane count, players and aspect, then finds the
 * view's bounds by casting two rays from the scene camera onto the plane z = 0. The results go
 * into `g_play_view`, which the conversions read, and into the renderer's field record. The
 * defaults must be in place before the first set-up, and a set-up must come before the
 * conversions, which divide by its extents.
 */
#include "game/play/play_view.h"

#include <cmath>

#include "engine/anim/collision.h"
#include "engine/core/math/vec.h"
#include "engine/core/window.h"
#include "engine/render/items.h"
#include "game/common/field_view.h"
#include "game/play/game_module.h"
#include "game/play/song_play.h"
#include "platform/common/calllog.h"

PlayView g_play_view = {};

namespace {

constexpr f32 kHalfFov = 0.4f;  // the scene camera's fixed 0.8 field of view, halved

u32 players() {
  // Any count other than 2 is laid out as one player.
  const u32 n = g_play.players;
  return n == 2 ? 2u : 1u;
}

// Where the ray from t along d meets the plane z = 0; false when it runs
// (nearly) parallel to the plane or meets it behind the eye.
bool ground_x(const Vec4& t, const Vec4& d, f32* x) {
  if (std::fabs(d.z) <= kViewEdgeEpsilon) return false;
  // With t.z = 10 and d.z = -0.5 the ray meets the plane at s = 20. A slightly negative s still
  // passes, so an eye on the plane is not lost to rounding.
  const f32 s = -t.z / d.z;
  if (s < -kViewEdgeEpsilon) return false;
  *x = t.x + s * d.x;
  return true;
}

}  // namespace

void play_view_defaults() {
  g_play_view = PlayView{};
  g_play_view.far_extent = 24.0f;
  g_play_view.near_extent = 8.0f;
  g_play_view.view_limit = kViewLimitMax;
  g_play_view.aspect = 16.0f / 9.0f;
}

void game_setup_view_projection() {
  PlayView& v = g_play_view;
  // A window without height keeps the last aspect.
  if (g_main_window.height != 0) {
    v.aspect = static_cast<f32>(g_main_window.width) / static_cast<f32>(g_main_window.height);
  }
  const f32 a = v.aspect;
  // 1, 2, 4 and 5: what the lanes, the players and the aspect decide.
  const FieldLayout l = field_layout(g_play.lane_count, players(), a, v.far_extent, v.near_extent);
  // Extents and centres are stored before the bounds are worked out, because the conversions used
  // there read them back from `g_play_view`.
  for (u32 i = 0; i < 4; ++i) v.half[i] = l.half[i];
  for (u32 p = 0; p < 2; ++p) {
    v.centre[p][0] = v.centre[p][2] = v.centre[p][3] = 0.0f;
    v.centre[p][1] = l.centre_y[p];
  }
  // 3. The bounds from the scene camera's eye.
  const f32 s = a * std::tan(kHalfFov);
  // c and e are the cosine and sine of half the horizontal angle. At 16:9, s is about 0.75, which
  // gives c = 0.80 and e = 0.60.
  const f32 c = 1.0f / std::sqrt(1.0f + s * s);
  const f32 e = s * c;
  const Mat34 eye = math_mat34_translate_local(g_scene_camera.world, g_scene_camera.eye_offset);
  const Vec4 X{eye.r[0].x, eye.r[1].x, eye.r[2].x, 0.0f};
  const Vec4 Z{eye.r[0].z, eye.r[1].z, eye.r[2].z, 0.0f};
  const Vec4 T{eye.r[0].w, eye.r[1].w, eye.r[2].w, 0.0f};
  // The two directions along the view's side edges, built from the eye's x and z axes.
  const Vec4 d_plus{e * X.x + c * Z.x, e * X.y + c * Z.y, e * X.z + c * Z.z, 0.0f};
  const Vec4 d_minus{-e * X.x + c * Z.x, -e * X.y + c * Z.y, -e * X.z + c * Z.z, 0.0f};
  // The depth needs the field's extents of this set-up (step 1 gave hw).
  f32 x = 0.0f;
  // If this ray misses the plane, the last depth is kept and counted; the limit below goes back to
  // its maximum instead.
  if (ground_x(T, d_plus, &x)) {
    v.view_depth = game_view_to_field_axis(x);
  } else {
    ++v.held_bounds;
  }
  v.view_limit = kViewLimitMax;
  if (ground_x(T, d_minus, &x)) v.view_limit = std::fmin(kViewLimitMax, game_view_to_field(0, x));
  // 4.
  v.lane_width = l.lane_width;
  v.inverse_lane_width = 1.0f / v.lane_width;
  for (u32 p = 0; p < 2; ++p) {
    const f32 o = v.lane_width - v.half[1] + v.centre[p][1];
    v.lane_offset[p] = o;
    // Lets a lane be found as y * inverse_lane_width + scaled_lane_offset. With a width of -4 and
    // o = 6, the scaled offset is 1.5, so y = 6 gives 0 and y = 2 gives 1.
    v.scaled_lane_offset[p] = -o / v.lane_width;
  }
  // 5. The renderer's record: the same mapping the other way.
  v.depth_scale = l.depth_scale;
  v.lane_scale = l.lane_scale;
  g_play_field_view = l.field;
}

f32 game_view_to_field(u32 player, f32 x) {
  const PlayView& v = g_play_view;
  const f32 cx = v.centre[player < 2 ? player : 0][0];
  const f32 span = v.far_extent + v.near_extent + 4.0f;
  // With extents of 24 and 8 the span is 36: the left edge gives -12, the centre 6 and the right
  // edge 24.
  return ((x - cx) / v.half[0] * 0.5f + 0.5f) * span - (v.near_extent + 4.0f);
}

f32 game_view_to_field_axis(f32 x) {
  const PlayView& v = g_play_view;
  const f32 span = v.far_extent + v.near_extent + 4.0f;
  // Runs the other way, from player 0's centre: with the same extents, the left edge gives 8 and
  // the right edge -28.
  return v.near_extent - ((x - v.centre[0][0]) / v.half[0] + 1.0f) * 0.5f * span;
}

void play_view_refresh() {
  plat::calllog_record("play_view_refresh");  // the frame's order
  game_setup_view_projection();
}

// ---- Conversions ----------------------------------------------------------------------------

namespace {
u32 slot(u32 player) { return player < 2 ? player : 0; }
}  // namespace

f32 game_view_to_lane(u32 player, f32 y) {
  const PlayView& v = g_play_view;
  const f32 rows = static_cast<f32>(g_play.lane_count + 1);
  // One row more than the lanes leaves a margin at both edges. With 4 lanes, half[1] = -10 and
  // centre 0, y = 6 is lane 0 and y = -6 lane 3.
  return ((y - v.centre[slot(player)][1]) / v.half[1] * 0.5f + 0.5f) * rows - 1.0f;
}

f32 game_field_to_view(u32 player, f32 x) {
  const PlayView& v = g_play_view;
  const f32 span = v.far_extent + v.near_extent + 4.0f;
  // The inverse of game_view_to_field for the same player.
  return ((x + v.near_extent + 4.0f) / span * 2.0f - 1.0f) * v.half[0] + v.centre[slot(player)][0];
}

void game_field_point_to_view(Vec4* out, u32 player, Vec4 p) {
  const PlayView& v = g_play_view;
  const f32* o = v.centre[slot(player)];
  *out = Vec4{(2.0f * p.x - 1.0f) * v.half[0] + o[0], (2.0f * p.y - 1.0f) * v.half[1] + o[1],
              (2.0f * p.z - 1.0f) * v.half[2] + o[2], (2.0f * p.w - 1.0f) * v.half[3] + o[3]};
}

f32 game_field_y_to_view(u32 player, f32 fraction) {
  const PlayView& v = g_play_view;
  // The vertical extent is negative, so fraction 0 is the top edge and 1 the bottom.
  return (2.0f * fraction - 1.0f) * v.half[1] + v.centre[slot(player)][1];
}

f32 game_visual_position() {
  // The offset is in seconds: 96 with 8 steps a second and 0.05 s gives 96.4.
  return g_play.clock.last_position + g_play.steps_per_second * play_visual_offset();
}

bool game_pick_field_point(const Mat34& model, Vec4 ray_origin, f32* out, u32 player, const void* shapes) {
  if (shapes == nullptr) return false;
  constexpr f32 kPickRayLength = 100.0f;
  Vec4 origin = math_mat34_transform_point(model, math_vec4(ray_origin.x, ray_origin.y, ray_origin.z, 1.0f));
  Vec4 axis = math_mat34_column(model, 0);
  const f32 length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  if (!(length > 0.0f) || !std::isfinite(length)) return false;
  axis = math_vec4(axis.x / length, axis.y / length, axis.z / length, 0.0f);
  // The ray's length travels in w, so it is set only after the transform, which needs w = 1 for a
  // point. The axis is normalised above so that the distance is in view units.
  origin.w = kPickRayLength;
  Vec4 distance{};
  Vec4 normal{};
  if (coll_ray_cast_shapes(static_cast<const CollShapeList*>(shapes), origin, axis, &distance, &normal) == nullptr) {
    return false;
  }
  *out = game_view_to_field(player, origin.x + distance.x * axis.x);
  return true;
}
