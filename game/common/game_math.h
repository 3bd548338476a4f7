#pragma once
// Gameplay math: 3x4 builders, a point in a frame's own axes, four-lane
// quadratic roots, the difficulty table count and the view-dependent
// scales. Everything here is pure: the values that depend on the display
// and the players are passed in by song play.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

// A time or depth no song reaches: "never", "not yet placed", "nothing
// nearer".
inline constexpr f32 kFar = 1e30f;

// ---- 3x4 builders (column-vector convention of vec.h) ---------------------------------------

// Rotation about the unit axis by the angle with sine s and cosine c
// (Rodrigues: c I + s [n]x + (1 - c) n n^T); no translation.
Mat34 game_mat34_from_axis_angle(Vec4 axis, f32 s, f32 c);
// The same from the angle.
Mat34 game_mat34_rotation(Vec4 axis, f32 angle);
// Copies x, y and z of the three rows; out's translation column stays.
void game_mat34_copy_rows(Mat34* out, const Mat34& m);
// Maps the unit box [-1, 1]^3 onto the axis-aligned box between a and b:
// the half extents on the diagonal, the centre as translation.
void game_mat34_box_between(Mat34* out, Vec4 a, Vec4 b);
// Rotation in the xy plane by (cos, sin) plus the translation.
void game_mat34_rot2d_translate(Mat34* out, f32 c, f32 s, Vec4 translation);

// The point's coordinates along the frame's three axes (columns), each
// divided by the squared length of its axis, after the translation is
// taken off: exact for orthogonal axes of any length.
Vec4 game_point_to_frame_local(const Mat34& frame, Vec4 point);

// Per lane (-b + sqrt(d)) / 2a and (-b - sqrt(d)) / 2a with d = b^2 - 4ac.
// When d < 0 in every lane nothing is written and the result is false; a
// lane with d < 0 beside others gets NaN.
bool game_quadratic_roots(Vec4* out1, Vec4* out2, Vec4 a, Vec4 b, Vec4 c);

// How many entries of an ascending table are >= x (0 above every entry, the
// count below every entry).
u32 game_difficulty_table_count(const f32* table, u32 count, f32 x);

// The set pieces' wide scale in every lane: 1.6 x back-buffer aspect /
// (16/9) for one player, 1.6 x 0.37 for two.
void game_wide_scale_vec(Vec4* out, f32 backbuffer_aspect, u32 players);
// clamp((r + (0.75 r - r)(players - 1) - 4/3) x setting, 0, 1) with r the
// display's width / height: how much wider than 4:3 each player's field is.
f32 game_aspect_factor(f32 display_aspect, u32 players, f32 setting);
// The actors' view scale: 1.2 x (0.75 + 0.25 x the aspect factor).
f32 stdmode_view_scale(f32 display_aspect, u32 players, f32 setting);
