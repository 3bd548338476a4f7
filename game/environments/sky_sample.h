#pragma once
// Sky colours sampled on the processor: the colour the scattering model of
// a sky shell gives in chosen directions, for the lights, colour layers and
// fog that must match the sky. The sky's frame has z up (the emitters' quarter
// turn about X makes it the world's y); a direction's "up component" is its z
// in that frame. The light comes from direction v (world), taken into the
// sky's frame; samples lie in the vertical plane through the light's
// horizontal direction, turned about the vertical by a turn angle. Pure
// functions; main thread or any.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "game/environments/atmosphere.h"
#include "game/environments/scene_draw.h"

struct PointShellDef;

// What the colour integration reads besides the scattering constants:
// the direction towards the light's centre (-u), g, g^2 and constants 10-14.
struct SkySamplingRecord {
  Vec4 light_to_centre;
  f32 g, g2;
  f32 k[5];
};
// The scattering constants with the setup value as intensity, the light
// record the sky's light constants read (built the same way), and the
// sampling record for the light direction u (the sky's frame).
void scene_scatter_setup(const ScatterParams& p, f32 setup, Vec4 u, f32 k[15], f32 light[16],
                         SkySamplingRecord* sampling);

// The light direction v taken into the frame of the matrix (v.x row 0 +
// v.y row 1 + v.z row 2), normalised with one Newton step on the
// reciprocal square root; 0 for a zero vector.
Vec4 scene_sky_frame_direction(const Mat34& sky, Vec4 v);
// The n sample directions: (0, sqrt(max(0, 1 - c^2)), c) for c = c0 + i dc
// through the basis of u's horizontal part ((0, 1, 0) below 2^-20) turned
// about z by the turn angle.
void scene_sky_directions(Vec4 u, u32 n, f32 c0, f32 dc, f32 turn_angle, Vec4* out);

// n colours of the sky in directions whose up component runs c0, c0 + dc,
// ...: linear in the setup value; each channel c / (c + 1) with compress.
void scene_sky_samples(const SceneSkyDef& def, const SceneTurnState& turn, const Mat34& placement,
                       const ScatterParams& p, Vec4 v, f32 setup, u32 n, f32 c0, f32 dc, f32 turn_angle, bool compress,
                       Vec4* out);

// A sky light state: turn angle, hue angle, saturation, red, green and blue
// brightness.
struct SkyLightState {
  f32 turn;
  f32 hue;
  f32 saturation;
  f32 brightness[3];
};
// The states at t: linear, the hue the shorter way round (wrapped).
SkyLightState scene_sky_light_mix(const SkyLightState& a, const SkyLightState& b, f32 t);
// One compressed sample of the type-96 sky shell at up component c under
// the state mixed at t, through the colour matrix of its hue, saturation
// and brightness: out's three floats.
void scene_sky_light(f32 out[3], const SkyLightState& a, const SkyLightState& b, const Mat34& placement, f32 setup,
                     f32 c, f32 t, const SceneTurnState& turn, const ScatterParams& p, Vec4 v);
// The same for one state and the caller's sky definition.
void scene_sky_light_fixed(f32 out[3], const SkyLightState& state, const SceneTurnState& turn, const Mat34& placement,
                           const SceneSkyDef& def, const ScatterParams& p, Vec4 v, f32 setup, f32 c);

// The cubic through four values at t = 0, 1/3, 2/3 and 1: (A, B, C, D) with
// f(t) = A t^3 + B t^2 + C t + D; a flat curve at the first value when the
// fit is not finite.
Vec4 scene_cubic_from_thirds(const f32 values[4]);
// Four uncompressed samples from up component m = the shell's cut height /
// r to 1 in thirds; luminance L = 0.3 R + 0.59 G + 0.11 B mapped to
// 1 - a k + k L with k = -1 / (b - a) (0 below 2^-16); their cubic. The
// mapped values go to `mapped` when given.
Vec4 scene_sky_curve(const SceneTurnState& turn, const SceneSkyDef& def, f32 r, const Mat34& placement, f32 setup,
                     f32 turn_angle, f32 a, f32 b, const PointShellDef& shell, const ScatterParams& p, Vec4 v,
                     f32 mapped[4] = nullptr);
