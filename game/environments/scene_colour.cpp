/*
 * Packs a hue angle, a saturation and an alpha or value into an ARGB word, each channel an offset
 * from mid grey 128.
 */
#include "game/environments/scene_colour.h"

#include <cmath>

namespace {

u32 scene_colour_channel(f32 x) {
  const f32 v = std::trunc(x);
  // Written negated so that a NaN also gives 0 and never reaches the cast.
  if (!(v > 0.0f)) return 0;
  return v >= 255.0f ? 255u : static_cast<u32>(v);
}

}  // namespace

u32 scene_hue_sat_to_argb(f32 hue, f32 saturation, u8 alpha) {
  const f32 c = std::cos(hue);
  f32 n = std::sqrt(std::fmax(0.0f, 1.0f - c * c));
  // The root loses the sine's sign, so this holds only for hues in [-pi, pi].
  if (hue < 0.0f) n = -n;
  const f32 m = 1.0f / 3.0f - c / 3.0f;
  const f32 k = 127.5f * saturation;
  const u32 r = scene_colour_channel(k * (m + 0.57735026f * n) + 128.0f);
  const u32 g = scene_colour_channel(k * (m - 0.57735026f * n) + 128.0f);
  const u32 b = scene_colour_channel(k * (c + m) + 128.0f);
  return u32{alpha} << 24 | r << 16 | g << 8 | b;
}

u32 scene_hsv_to_argb(f32 hue, f32 saturation, f32 value) {
  const f32 a = std::nearbyint(value * 255.0f);
  const u8 alpha = !(a > 0.0f) ? u8{0} : (a >= 255.0f ? u8{255} : static_cast<u8>(a));
  return scene_hue_sat_to_argb(hue, saturation, alpha);
}
