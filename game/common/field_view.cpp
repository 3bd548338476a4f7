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
  return (v.behind - depth) / (v.behind + v.ahead + 4.0f);
}
