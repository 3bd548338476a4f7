/*
 * Maps chart depth and lane to view positions and computes the layout behind them. The mappings
 * depend on the renderer's shared play-field record being filled first; field_layout leaves that
 * record alone and returns a new one for its caller to use.
 */
#include "game/common/field_view.h"

#include "engine/render/items.h"

Vec4 play_field_view_position(u32 player, f32 depth, f32 lane) {
  const Vec4 v = rend_layout_to_screen(player, Vec4{depth, depth, depth, depth}, Vec4{lane, lane, lane, lane});
  return Vec4{v.x, v.y, 0.0f, 1.0f};
}

f32 game_field_x_to_view(u32 player, f32 x) {
  const PlayFieldView& v = g_play_field_view;
  const Vec4& origin = v.offset[player < kPlayViewPlayers ? player : 0];
  return origin.x + v.scale.x * (2.0f * x - 1.0f);
}

f32 stdmode_depth_fraction(f32 depth) {
  const PlayFieldView& v = g_play_field_view;
  // With behind 8 and ahead 20, depth 8 gives 0, depth 0 gives 0.25 and depth -24 gives 1.
  return (v.behind - depth) / (v.behind + v.ahead + 4.0f);
}

FieldLayout field_layout(u32 lanes, u32 players, f32 aspect, f32 far_extent, f32 near_extent) {
  constexpr f32 kTwoPlayerWidth = 0.75f;
  const u32 n = players == 2 ? 2u : 1u;
  FieldLayout l{};
  const f32 hh = kFieldViewHalfHeight / static_cast<f32>(n);
  const f32 hw = (aspect + (kTwoPlayerWidth * aspect - aspect) * static_cast<f32>(n - 1)) * kFieldViewHalfHeight;
  l.half[0] = hw;
  l.half[1] = -hh;
  l.half[2] = 0.0f;
  l.half[3] = -hh;
  if (n == 2) {
    l.centre_y[0] = kFieldViewHalfHeight / 2.0f;
    l.centre_y[1] = -kFieldViewHalfHeight / 2.0f;
  }
  // The extra row keeps lanes off the edges: four lanes sit at 0.2, 0.4, 0.6 and 0.8.
  const f32 rows = static_cast<f32>(lanes + 1);
  l.lane_width = -2.0f * hh / rows;
  const f32 span = far_extent + near_extent + 4.0f;
  l.depth_scale = 2.0f * hw / span;
  l.lane_scale = 2.0f * -hh / rows;
  PlayFieldView& f = l.field;
  f.lanes = static_cast<i32>(lanes);
  f.behind = near_extent;
  f.ahead = far_extent;
  f.scale = Vec4{hw, -hh, hw, -hh};
  for (u32 p = 0; p < kPlayViewPlayers; ++p) {
    // centre_y has two entries; further players are centred on 0.
    const f32 cy = p < 2 ? l.centre_y[p] : 0.0f;
    f.offset[p] = Vec4{0.0f, cy, 0.0f, cy};
  }
  return l;
}
