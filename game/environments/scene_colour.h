#pragma once
// The scene's hue-to-colour conversion: a hue angle on the colour circle
// about the grey axis, a saturation and a value as a packed ARGB word. The
// scene's flares, the ship's effect spawners and the song's hit markers
// colour their glows with it.
#include "engine/core/types.h"

// Hue h (radians), saturation s, alpha byte A: c = cos h, n = sin h as
// sqrt(1 - c^2) negated for a negative h, m = 1/3 - c/3; each channel
// trunc(127.5 s (...) + 128) with R from m + 0.57735026 n, G from
// m - 0.57735026 n, B from c + m; A << 24 | R << 16 | G << 8 | B. A channel
// beyond a byte (s outside [0, 1]) is held at the edge.
u32 scene_hue_sat_to_argb(f32 hue, f32 saturation, u8 alpha);
// The same with the alpha byte round(value x 255), held to [0, 255].
u32 scene_hsv_to_argb(f32 hue, f32 saturation, f32 value);
