#pragma once
// The play field seen from the levels below song play: the chart's
// (depth, lane) as a position in a player's view, over the renderer's
// play-field record that the play view's set-up fills every frame. The
// position is the renderer's own layout mapping (rend_layout_to_screen), so
// the ship, the level modes and the render items place a point alike.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

// The view position of (depth d in chart steps, lane l): the first
// coordinate from the depth fraction (B + d + 4) / (B + A + 4), the second
// from the lane fraction (l + 1) / (lanes + 1), each 2f - 1 onto the
// player's field rectangle; the third is 0 (the play plane), w is 1.
Vec4 play_field_view_position(u32 player, f32 depth, f32 lane);
// Field fraction x in [0, 1] to the view's first coordinate:
// origin.x + half.x (2x - 1).
f32 game_field_x_to_view(u32 player, f32 x);
// (B - d) / (B + A + 4).
f32 stdmode_depth_fraction(f32 depth);
