#pragma once
// The play view: the region of the view that holds each player's play
// field, whose horizontal axis is the chart's depth (chart steps relative
// to the song position, A ahead and B behind plus a 4-step margin) and
// whose vertical axis holds the lanes. The set-up runs at every song load
// and every frame; it also fills the renderer's play-field record, so that
// rend_layout_to_screen is the inverse of game_view_to_field.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "game/common/field_view.h"

constexpr f32 kViewHalfHeight = kFieldViewHalfHeight;
constexpr f32 kViewLimitMax = 50.0f;
// The camera's edge directions nearer the ground plane than this, or
// meeting it behind the eye, leave the bound they set at its last value.
constexpr f32 kViewEdgeEpsilon = 1.0f / 1024.0f;

struct PlayView {
  f32 half[4];          // {hw, -hh, 0, -hh}
  f32 centre[2][4];     // per player {x, y, 0, 0}
  f32 lane_width;       // -2 hh / (lanes + 1)
  f32 inverse_lane_width;
  f32 lane_offset[2];
  f32 scaled_lane_offset[2];
  f32 depth_scale;      // view units per chart step
  f32 lane_scale;       // view units per lane
  f32 far_extent;       // A: chart steps ahead
  f32 near_extent;      // B: chart steps behind, without the margin
  f32 view_limit;       // at most 50
  f32 view_depth;
  f32 aspect;           // the window's width / height last used
  u32 held_bounds;      // set-ups that kept a bound's last value
};
extern PlayView g_play_view;

// Extents 24 and 8, limit 50, depth 0, aspect 16:9.
void play_view_defaults();
void game_setup_view_projection();
// View x to field coordinates for a player: the viewport's left edge is
// -(B + 4), its right edge A.
f32 game_view_to_field(u32 player, f32 x);
// -(game_view_to_field(0, x) + 4).
f32 game_view_to_field_axis(f32 x);
// The frame's set-up.
void play_view_refresh();

// ---- Conversions over the play view ---------------------------------------------------------
// The depth-and-lane position itself is the renderer's mapping
// (play_field_view_position, game/common/field_view.h); these are the
// single-axis forms and their inverses.

// View y to the lane coordinate: ((y - origin.y) / half.y x 0.5 + 0.5) x
// (lanes + 1) - 1.
f32 game_view_to_lane(u32 player, f32 y);
// Field depth x (chart steps) to view x: ((x + B + 4) / (A + B + 4) x 2 - 1)
// x half.x + origin.x; the inverse of game_view_to_field.
f32 game_field_to_view(u32 player, f32 x);
// Field fractions to view coordinates, per component: (2p - 1) x half +
// origin.
void game_field_point_to_view(Vec4* out, u32 player, Vec4 point);
// Lane-axis fraction to view y: (2f - 1) x half.y + origin.y.
f32 game_field_y_to_view(u32 player, f32 fraction);
// The previous step's song position plus steps per second x the save
// record's display offset (1/60 s while the save loads).
f32 game_visual_position();
// A 100-unit ray from the model's point (ray_origin through the model)
// along its first axis (column 0, made unit) against the checked collision
// shape list `shapes`; on a hit the hit point's field depth
// (game_view_to_field of its x) goes to out. No hit: nothing written.
bool game_pick_field_point(const Mat34& model, Vec4 ray_origin, f32* out, u32 player, const void* shapes);
