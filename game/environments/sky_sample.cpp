/*
 * Computes sky colours by light scattering along chosen directions and reduces them to a light
 * colour or to a cubic over height. A sampling call first brings the direction v into the turned
 * sky's frame, then fills the scattering constants, and only then evaluates a colour per
 * direction. The light functions take one sample and pass it through a hue, saturation and
 * brightness matrix; the curve function takes four and fits their luminance. Nothing is kept
 * between calls.
 */
#include "game/environments/sky_sample.h"

#include <cmath>

#include "engine/core/math/colour.h"
#include "engine/core/math/curves.h"
#include "engine/core/math/elem.h"
#include "engine/core/math/rotation.h"
#include "game/environments/star_shells.h"

namespace {

constexpr f32 kSkyFlatBelow = 1.5258789e-05f;  // 2^-16
// Compared with a squared length, so it stands for a horizontal part shorter than about 2^-10.
constexpr f32 kSkyHorizontalBelow = 9.536743e-07f;  // 2^-20

// The ray from the eye (on the ground, z up) along unit d to the outer
// sphere of radius 1 + thickness: its length (0 when it never leaves).
f32 sky_ray_length(Vec4 eye, Vec4 d, f32 outer) {
  // With d of unit length the sphere equation is t^2 + 2bt + (eye.eye - outer^2) = 0, and the
  // larger root is the way out. With the eye at height 1 and outer 1.025, straight up gives -1 +
  // 1.025 = 0.025 and a level ray gives sqrt(0.050625) = 0.225.
  const f32 b = math_vec3_dot(eye, d);
  const f32 disc = b * b - (math_vec3_dot(eye, eye) - outer * outer);
  // Written as a negated test so that a NaN also returns 0.
  if (!(disc > 0.0f)) return 0.0f;
  const f32 t = -b + std::sqrt(disc);
  return t > 0.0f ? t : 0.0f;
}

// One colour of direction d: in-scattered light towards the eye, Rayleigh's
// (1 + c^2) and Mie's lobe, c the cosine to the light's centre direction.
Vec4 sky_colour(Vec4 d, const f32 k[15], const f32 light[16], const SkySamplingRecord& s, bool compress) {
  const f32 outer = 1.0f + light[4];
  // light[15] places the eye within the shell: 0 is the unit sphere, 1 the outer one.
  const Vec4 eye{0.0f, 0.0f, 1.0f + light[4] * light[15], 0.0f};
  const f32 length = sky_ray_length(eye, d, outer);
  f32 constants[15];
  for (u32 i = 0; i < 15; ++i) constants[i] = k[i];
  constants[10] = s.k[0];
  constants[11] = s.k[1];
  for (u32 i = 0; i < 3; ++i) constants[12 + i] = s.k[2 + i];
  const Vec4 mie = env_scatter_phase(s.light_to_centre, d, constants);
  // The stored vector need not be of unit length, so the cosine is divided by its length; a zero
  // vector gives c = 0 and a Rayleigh factor of 1.
  const f32 lc = std::sqrt(math_vec3_dot(s.light_to_centre, s.light_to_centre));
  const f32 c = lc > 0.0f ? math_vec3_dot(s.light_to_centre, d) / lc : 0.0f;
  const f32 rayleigh = 1.0f + c * c;
  const Vec4 factors{k[0] * rayleigh * (1.0f + mie.x), k[1] * rayleigh * (1.0f + mie.y),
                     k[2] * rayleigh * (1.0f + mie.z), 0.0f};
  Vec4 out = env_scatter_colour(eye, d, length, constants, factors, k[6], compress);
  out.w = 1.0f;
  return out;
}

}  // namespace

void scene_scatter_setup(const ScatterParams& p, f32 setup, Vec4 u, f32 k[15], f32 light[16],
                         SkySamplingRecord* sampling) {
  // k must be filled first: the light record and the sampling record both read it.
  env_scatter_constants(p, setup, k);
  scene_light_record(k, p, light);
  sampling->light_to_centre = Vec4{-u.x, -u.y, -u.z, 0.0f};
  sampling->g = p.g;
  sampling->g2 = p.g * p.g;
  for (u32 i = 0; i < 5; ++i) sampling->k[i] = k[10 + i];
}

// Multiplies by the transpose of the 3x3 part, which for a rotation with uniform scale is the
// inverse up to length; normalising removes the scale. Translation plays no part. A zero or
// non-finite result returns the zero vector.
Vec4 scene_sky_frame_direction(const Mat34& sky, Vec4 v) {
  const Vec4 u{v.x * sky.r[0].x + v.y * sky.r[1].x + v.z * sky.r[2].x,
               v.x * sky.r[0].y + v.y * sky.r[1].y + v.z * sky.r[2].y,
               v.x * sky.r[0].z + v.y * sky.r[1].z + v.z * sky.r[2].z, 0.0f};
  const f32 x = math_vec3_dot(u, u);
  if (!(x > 0.0f) || !std::isfinite(x)) return Vec4{};
  f32 r = 1.0f / std::sqrt(x);
  // One Newton step refines the reciprocal square root.
  r = 0.5f * r * (3.0f - x * r * r);
  return Vec4{u.x * r, u.y * r, u.z * r, 0.0f};
}

// Directions lie in the vertical plane through u's heading, turned about z by turn_angle. The z
// part is c0 + i * dc and the rest goes across, so up = 0.6 gives across = 0.8.
void scene_sky_directions(Vec4 u, u32 n, f32 c0, f32 dc, f32 turn_angle, Vec4* out) {
  Vec4 h{u.x, u.y, 0.0f, 0.0f};
  const f32 h2 = math_vec3_dot(h, h);
  if (h2 < kSkyHorizontalBelow) {
    // A nearly vertical u has no usable heading, and dividing by its length would blow up, so +y
    // stands in.
    h = Vec4{0.0f, 1.0f, 0.0f, 0.0f};
  } else {
    const f32 r = 1.0f / std::sqrt(h2);
    h = Vec4{h.x * r, h.y * r, 0.0f, 0.0f};
  }
  Vec4 s, c;
  math_sincos4(math_vec4_splat(turn_angle), &s, &c);
  const Mat34 basis = math_mat34_rotate_z(math_mat34_from_forward(h), s.x, c.x);
  for (u32 i = 0; i < n; ++i) {
    const f32 up = c0 + static_cast<f32>(i) * dc;
    // The clamp keeps the root real when rounding carries up slightly past 1.
    const f32 across = std::sqrt(std::fmax(0.0f, 1.0f - up * up));
    out[i] = math_mat34_transform_vector(basis, Vec4{0.0f, across, up, 0.0f});
    out[i].w = 0.0f;
  }
}

void scene_sky_samples(const SceneSkyDef& def, const SceneTurnState& turn, const Mat34& placement,
                       const ScatterParams& p, Vec4 v, f32 setup, u32 n, f32 c0, f32 dc, f32 turn_angle, bool compress,
                       Vec4* out) {
  const Mat34 sky = scene_quarter_turn(scene_turn_scale(def.turn, turn, placement));
  const Vec4 u = scene_sky_frame_direction(sky, v);
  f32 k[15], light[16];
  SkySamplingRecord sampling;
  scene_scatter_setup(p, setup, u, k, light, &sampling);
  for (u32 i = 0; i < n; ++i) {
    Vec4 d;
    // Asks for one direction at a time, with the step already added to the height, so no array of
    // n directions is needed.
    scene_sky_directions(u, 1, c0 + static_cast<f32>(i) * dc, 0.0f, turn_angle, &d);
    out[i] = sky_colour(d, k, light, sampling, compress);
  }
}

SkyLightState scene_sky_light_mix(const SkyLightState& a, const SkyLightState& b, f32 t) {
  SkyLightState m;
  m.turn = a.turn + (b.turn - a.turn) * t;
  // The difference is wrapped before scaling, so at t = 1 the hue can differ from b.hue by whole
  // turns.
  m.hue = a.hue + t * math_wrap_angle4(math_vec4_splat(b.hue - a.hue)).x;
  m.saturation = a.saturation + (b.saturation - a.saturation) * t;
  for (u32 i = 0; i < 3; ++i) m.brightness[i] = a.brightness[i] + (b.brightness[i] - a.brightness[i]) * t;
  return m;
}

namespace {

void sky_light_apply(f32 out[3], const SkyLightState& st, Vec4 sample) {
  Vec4 s, c;
  math_sincos4(math_vec4_splat(st.hue), &s, &c);
  const Mat34 m = math_colour_hue_sat_tint(s.x, c.x, st.saturation,
                                           Vec4{st.brightness[0], st.brightness[1], st.brightness[2], 1.0f});
  for (u32 r = 0; r < 3; ++r) out[r] = math_vec3_dot(m.r[r], sample);
}

}  // namespace

void scene_sky_light(f32 out[3], const SkyLightState& a, const SkyLightState& b, const Mat34& placement, f32 setup,
                     f32 c, f32 t, const SceneTurnState& turn, const ScatterParams& p, Vec4 v) {
  // Mixed before sampling because the mixed turn chooses the direction that is sampled.
  const SkyLightState st = scene_sky_light_mix(a, b, t);
  Vec4 sample;
  scene_sky_samples(kSceneSkyShell, turn, placement, p, v, setup, 1, c, 0.0f, st.turn, true, &sample);
  sky_light_apply(out, st, sample);
}

void scene_sky_light_fixed(f32 out[3], const SkyLightState& state, const SceneTurnState& turn, const Mat34& placement,
                           const SceneSkyDef& def, const ScatterParams& p, Vec4 v, f32 setup, f32 c) {
  Vec4 sample;
  scene_sky_samples(def, turn, placement, p, v, setup, 1, c, 0.0f, state.turn, true, &sample);
  sky_light_apply(out, state, sample);
}

// Takes values at 0, 1/3, 2/3 and 1. The fit works on differences from the first, which returns as
// the constant term in w. If a coefficient is not finite the curve falls back to a constant:
// values[0], or 1 when that is not finite either.
Vec4 scene_cubic_from_thirds(const f32 values[4]) {
  f32 a = 0.0f, b = 0.0f, c = 0.0f;
  math_cubic_fit_thirds(&a, &b, &c, values[1] - values[0], values[2] - values[0], values[3] - values[0]);
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c)) {
    return Vec4{0.0f, 0.0f, 0.0f, std::isfinite(values[0]) ? values[0] : 1.0f};
  }
  return Vec4{a, b, c, values[0]};
}

Vec4 scene_sky_curve(const SceneTurnState& turn, const SceneSkyDef& def, f32 r, const Mat34& placement, f32 setup,
                     f32 turn_angle, f32 a, f32 b, const PointShellDef& shell, const ScatterParams& p, Vec4 v,
                     f32 mapped[4]) {
  f32 m = r != 0.0f ? shell.cut_height / r : 0.0f;
  if (!std::isfinite(m)) m = 0.0f;
  m = std::fmin(1.0f, std::fmax(-1.0f, m));
  Vec4 samples[4];
  // Four equal steps from the cut height up to straight up: m = 0.25 samples 0.25, 0.5, 0.75 and
  // 1.
  scene_sky_samples(def, turn, placement, p, v, setup, 4, m, (1.0f - m) / 3.0f, turn_angle, false, samples);
  const f32 span = b - a;
  // Makes each value (b - lum) / span: 1 at luminance a, 0 at b, unclamped outside. With a = 0.2,
  // b = 0.6 and lum = 0.3, k = -2.5 and the value is 0.75. A span that is too small or negative
  // gives k = 0, so every finite sample maps to 1.
  const f32 k = span >= kSkyFlatBelow ? -1.0f / span : 0.0f;
  f32 values[4];
  for (u32 i = 0; i < 4; ++i) {
    const f32 lum = 0.3f * samples[i].x + 0.59f * samples[i].y + 0.11f * samples[i].z;
    values[i] = 1.0f - a * k + k * lum;
    if (mapped != nullptr) mapped[i] = values[i];
  }
  return scene_cubic_from_thirds(values);
}
