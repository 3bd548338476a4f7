#pragma once
// The play field seen from the levels below song play: the chart's
// (depth, lane) as a position in a player's view, over the renderer's
// play-field record that the play view's set-up fills every frame. The
// position is the renderer's own layout mapping (rend_layout_to_screen), so
// the ship, the level modes and the render items place a point alike.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/render/items.h"

// The layer song play queues its field-placed effects on (the hit
// markers' packets and glows, the beat objects' strands and ribbons, the
// rings, the lane spans' ribbons and glows): the foreground's transparent
// layer, which the frame's camera draws after the scene's background
// (layer 4: the sky, drawn at the far plane without writing depth, would
// cover blended effects of the opaque layers 2 and 3 drawn before it).
// Layer 1 is the near camera's, whose fixed identity view has the field's
// plane in its eye, so an item placed on the field there is culled.
constexpr u32 kFieldLayer = 6;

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

// ---- The field's layout ----------------------------------------------------------------------

// Half the view's height that the players' fields share.
constexpr f32 kFieldViewHalfHeight = 12.683797f;

// The part of the play view's set-up that the lane count, the players on
// the screen, the aspect and the depth extents alone decide (the depth the
// scene camera sees aside): the field's half sizes and centres, the lanes'
// width and scale, the view units per chart step, and the renderer's
// play-field record. Song play's set-up and the content tools, which plan
// charts outside song play, share it.
struct FieldLayout {
  f32 half[4];        // {hw, -hh, 0, -hh}
  f32 centre_y[2];    // per player
  f32 lane_width;     // -2 hh / (lanes + 1)
  f32 depth_scale;    // view units per chart step: 2 hw / (A + B + 4)
  f32 lane_scale;     // view units per lane
  PlayFieldView field;
};
// players: 1 or 2 (anything else reads as 1).
FieldLayout field_layout(u32 lanes, u32 players, f32 aspect, f32 far_extent, f32 near_extent);
