#include "game/screens/frontend_lights.h"

#include <bit>

#include "engine/core/math/vec.h"
#include "engine/render/render.h"
#include "engine/render/volumes.h"
#include "game/environments/scene_lights.h"

FrontendLightCounts g_frontend_light_counts = {};

namespace {

// Linear fog from 6 to 60 units in a cool grey; the fourth value is the
// shaders' fog alpha.
constexpr f32 kFrontendFogColour[4] = {0.35f, 0.4f, 0.5f, 1.0f};
constexpr f32 kFrontendFogNear = 6.0f;
constexpr f32 kFrontendFogFar = 60.0f;

// A volume's box: the three half-axes as columns, the centre as the
// translation.
Mat34 frontend_lights_box(Vec4 centre, Vec4 half) {
  return Mat34{{{half.x, 0.0f, 0.0f, centre.x}, {0.0f, half.y, 0.0f, centre.y}, {0.0f, 0.0f, half.z, centre.z}}};
}

void frontend_lights_point(LightSubmissions* s, Vec4 sphere, Vec4 colour, u16 id) {
  if (s->points == nullptr || s->point_count >= s->point_capacity) {
    ++g_frontend_light_counts.points_refused;
    return;
  }
  s->points[s->point_count++] =
      PointLightSubmission{sphere.x, sphere.y, sphere.z, sphere.w, colour.x, colour.y, colour.z, 1, 0, id};
}

}  // namespace

void frontend_lights_submit() {
  ++g_frontend_light_counts.frames;
  // The light record of every light set.
  LightDesc d{};
  d.type = 3;
  for (u32 i = 0; i < 4; ++i) d.values[i] = std::bit_cast<u32>(kFrontendFogColour[i]);
  d.inner = kFrontendFogNear;
  d.outer = kFrontendFogFar;
  rend_expand_light_params(&d, 15);
  // The first ambient and sun colours as the scene's defaults; the second
  // ones (the rim-lit kind's) warmer.
  const Vec4 ambient{0.2f, 0.2f, 0.2f, 1.0f};
  scene_light_set_a_colours(ambient, Vec4{0.25f, 0.2f, 0.3f, 1.0f}, ambient);
  scene_light_set_b_colours(Vec4{1.0f, 0.8f, 0.6f, 0.4f}, Vec4{0.9f, 0.9f, 0.9f, 0.4f});

  LightSubmissions* s = &g_light_submissions;
  // A ground light under the placed models, and nearer them a ground fog
  // of higher priority. Only a material with normal and specular maps has
  // ground permutations, so the volumes stay clear of the signs, the rig
  // and every other lit mesh of the front end (which would go undrawn).
  const u32 wide_light[3] = {std::bit_cast<u32>(0.3f), std::bit_cast<u32>(0.25f), std::bit_cast<u32>(0.2f)};
  const u8 no_fog[4] = {0, 0, 0, 0};
  rend_submit_ground_volume(wide_light, s, frontend_lights_box(Vec4{0.0f, 0.0f, 0.0f, 1.0f}, Vec4{6.0f, 4.0f, 6.0f, 0.0f}),
                            no_fog, 0.25f, kVolumeBox, 0);
  const u32 fog_light[3] = {std::bit_cast<u32>(0.2f), std::bit_cast<u32>(0.3f), std::bit_cast<u32>(0.35f)};
  const u8 fog_colour[4] = {90, 110, 140, 160};
  rend_submit_ground_volume(fog_light, s, frontend_lights_box(Vec4{0.0f, 0.0f, 0.0f, 1.0f}, Vec4{4.0f, 3.0f, 4.0f, 0.0f}),
                            fog_colour, 0.5f, kVolumeBox | kGroundFog, 1);
  // A fade volume around the models.
  rend_submit_fade_volume(frontend_lights_box(Vec4{0.0f, 0.0f, 0.0f, 1.0f}, Vec4{16.0f, 8.0f, 16.0f, 0.0f}), s,
                          kVolumeBox | kFadeHasId, 0);
  // Four point lights around them.
  const Vec4 places[4] = {Vec4{2.0f, 1.0f, 2.0f, 5.0f}, Vec4{-2.0f, 1.0f, 2.0f, 5.0f}, Vec4{2.0f, 1.0f, -2.0f, 5.0f},
                          Vec4{-2.0f, 1.0f, -2.0f, 5.0f}};
  const Vec4 colours[4] = {Vec4{1.0f, 0.6f, 0.3f, 0.0f}, Vec4{0.3f, 0.6f, 1.0f, 0.0f}, Vec4{0.4f, 1.0f, 0.4f, 0.0f},
                           Vec4{1.0f, 1.0f, 1.0f, 0.0f}};
  for (u32 i = 0; i < 4; ++i) frontend_lights_point(s, places[i], colours[i], static_cast<u16>(i + 1));
}
