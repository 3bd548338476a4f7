/*
 * Fades hue-wheel colours towards mid grey and remaps lane colours by option, both without state.
 */
#include "game/common/colours.h"

namespace {

u32 channel(f32 x, u32 wheel) {
  f32 v = 128.0f - 127.5f * x + x * static_cast<f32>(wheel);
  // The negated test also sends a NaN to 0, because converting one to an integer is undefined.
  if (!(v >= 0.0f)) v = 0.0f;
  if (v > 255.0f) v = 255.0f;
  return static_cast<u32>(v);
}

}  // namespace

u32 game_palette_colour(i32 hue, u8 alpha, f32 x) {
  // C++ remainders keep the dividend's sign: hue -30 stays -30, then becomes 330.
  const i32 h = ((hue % 360) + 360) % 360;
  const u32 w = kHueWheel[h];
  return static_cast<u32>(alpha) << 24 | channel(x, hue_wheel_red(w)) << 16 | channel(x, hue_wheel_green(w)) << 8 |
         channel(x, hue_wheel_blue(w));
}

u32 lane_colour_remap(u32 slot, u32 colour, const LaneColourAssist* assist) {
  if (!assist->assist || slot >= kLaneColourSlots || colour > kLaneColourMax) return colour;
  if (assist->profile_colours) return (assist->profile_word >> (3 * colour)) & 7u;
  if (assist->option5) return kLaneColourOption5[slot];
  if (assist->fixed_palette) return kLaneColourFixedPalette[slot];
  return colour;
}
