#include "game/environments/scene91_env.h"

#include "game/environments/point_streams.h"
#include "game/environments/procmesh.h"
#include "game/environments/sky_mesh.h"
#include "game/environments/star_shells.h"

namespace {

constexpr f32 kEnvPi = 3.14159265f;

// Effect blocks.
constexpr f32 kEnvEffect03[8] = {16, 1024, 8, 512, 0, 0, 0.125f, 128};
constexpr f32 kEnvEffect1456[8] = {8, 1024, 8, 512, 0, 0, 0.125f, 128};
constexpr f32 kEnvEffect2[8] = {8, 768, 256, 4096, 0, 0, 0.125f, 128};
constexpr f32 kEnvEffect7[8] = {16, 1024, 16, 512, 0, 0, 0.125f, 128};

constexpr f32 kEnvBias = 1.0f / 32768.0f;
constexpr SceneSettingsBlock kEnvSettings[kScene91Environments] = {
    {0x311, {1024, 192, 160, 0.55f, 0, 0, 0, 0.0004f, 1, kEnvBias, 0.1f, 1, 0.0625f, 1}},
    {0x315, {1024, 110, 100, 0.7f, 0, 0, 0, 0.0004f, 1, kEnvBias, 1, 5, 0.125f, 1}},
    {0x20315, {1024, 152, 64, 0.92f, 0, 0, 0, 0.0004f, 1, kEnvBias, 0.01f, 0.4f, 0.125f, 1}},
    {0x10311, {1024, 200, 124, 0.65f, 7.33f, 0, 0, 0.0004f, 1, kEnvBias, 0.03f, 4, 0.0625f, 1}},
    {0x315, {1024, 256, 64, 0.55f, 0, 0, 0, 0.0004f, 1, kEnvBias, 0.5f, 1, 0.125f, 1}},
    {0x311, {1024, 200, 128, 0.75f, 0, 0, 0, 0.0004f, 1, kEnvBias, 1.5f, 9, 0.125f, 1}},
    {0x311, {1024, 128, 150, 0.7f, 0, 0, 0, 0.0004f, 1, kEnvBias, 1, 1, 0.125f, 1}},
    {0x10311, {1024, 96, 256, 0.85f, 3, 0, 0, 0.0004f, 1, kEnvBias, 0.03f, 1.5f, 0.125f, 1}},
};

constexpr SceneSkyObject kEnvSky1{{0, -50, 0, 0}, 700, 0, -kEnvPi, kEnvPi};
constexpr SceneSkyObject kEnvSky6{{0, -70, 0, 0}, 700, 0, -kEnvPi, kEnvPi};

constexpr SceneDefaultCamera kEnvCamera{{0, 0, 2.7f, -20, 1, 30, 700, 0}};
constexpr SceneDefaultCamera kEnvCamera5{{0, 0, 2.83965f, -16, 1, 32, 8, 1024}};

constexpr FollowerDef kEnvFollower{0x60, 10, 1.0f / 720.0f};
constexpr SceneListLight env_light(f32 r, f32 g, f32 b, f32 near_range, f32 far_range) {
  return SceneListLight{3, {r, g, b}, 0.0f, near_range, far_range};
}

// The scene descriptions (ours: the records leave them to the scene's
// author). Each keys the scene by its environment, lists one warm fill
// light that follows the environment follower's song values, and keeps
// no camera track and no screen-effect mask.
constexpr SceneListLight kEnvListWarm[1] = {{3, {0.6f, 0.45f, 0.3f}, 0.0f, 20.0f, 400.0f}};
constexpr SceneListLight kEnvListCold[1] = {{3, {0.2f, 0.35f, 0.7f}, 0.0f, 10.0f, 300.0f}};
constexpr SceneDescription env_description(u32 key, const SceneListLight* lights) {
  return SceneDescription{key, lights, 1, 0, 0.0f, nullptr};
}
constexpr SceneDescription kEnvDescriptions[kScene91Environments] = {
    env_description(0x1d145dc0u, kEnvListWarm), env_description(0x6b09c8d7u, kEnvListWarm),
    env_description(0x21280e30u, kEnvListCold), env_description(0x77971c12u, kEnvListWarm),
    env_description(0x1e7efc3au, kEnvListWarm), env_description(0x6056d288u, kEnvListWarm),
    env_description(0x6fbb86f8u, kEnvListWarm), env_description(0x1288e014u, kEnvListCold),
};

}  // namespace

const SceneSettingsBlock kSceneSettingsDefault = {
    0x10210, {1024, 64, 64, 0.75f, 0, 0, 0, 1.0f / 1024.0f, 2, kEnvBias, 0.4f, 1, 0.25f, 1}};

// Render record A is the small planet's shell for every environment, B the
// planet city's stream for environments 1 and 6 (the point-shell and
// stream definitions are program data).
const SceneEnvironment kScene91EnvironmentTable[kScene91Environments] = {
    {0x1d145dc0u, {1, 1, 1, 0}, 340, 8, "mining_station/Mining_Station", kEnvEffect03, &kEnvSettings[0],
     &kShellDefSmallPlanet, nullptr, 0, 0, {0, 0}, nullptr, 390, kEnvFollower, env_light(0.094f, 0.071f, 0.035f, 20, 768),
     &kEnvCamera, &kEnvDescriptions[0], kSceneNoOffset},
    {0x6b09c8d7u, {1, 1, 1, 0}, 346, 100, "Grid/Grid_Level", kEnvEffect1456, &kEnvSettings[1], &kShellDefSmallPlanet,
     &kStreamDefCity, 1, 2, {0.261799f, -1.396263f}, &kEnvSky1, 390, kEnvFollower,
     env_light(0.094f, 0.071f, 0.035f, 20, 250), &kEnvCamera, &kEnvDescriptions[1], kSceneNoOffset},
    {0x21280e30u, {1, 1, 0, 0}, 343, 4, "Singularity/Singularity", kEnvEffect2, &kEnvSettings[2], &kShellDefSmallPlanet,
     nullptr, 0, 2, {0, 0}, nullptr, 390, kEnvFollower, env_light(0.0f, 0.2f, 0.6f, 10, 300), &kEnvCamera,
     &kEnvDescriptions[2], kSceneNoOffset},
    {0x77971c12u, {1, 1, 0, 0}, 337, 6, "BeamBoss/BeamBossBackground", kEnvEffect03, &kEnvSettings[3],
     &kShellDefSmallPlanet, nullptr, 0, 3, {0, 0}, nullptr, 390, kEnvFollower,
     env_light(0.094f, 0.071f, 0.035f, 20, 768), &kEnvCamera, &kEnvDescriptions[3], kSceneNoOffset},
    {0x1e7efc3au, {1, 1, 1, 0}, 342, 16, "1950sSciFi/1950sSciFi", kEnvEffect1456, &kEnvSettings[4],
     &kShellDefSmallPlanet, nullptr, 0, 4, {0, 0}, nullptr, 390, kEnvFollower,
     env_light(0.094f, 0.071f, 0.035f, 20, 768), &kEnvCamera, &kEnvDescriptions[4], kSceneNoOffset},
    {0x6056d288u, {1, 1, 1, 0}, 345, 24, "SpaceSubway/SpaceSubway", kEnvEffect1456, &kEnvSettings[5],
     &kShellDefSmallPlanet, nullptr, 0, 4, {0, 0}, nullptr, 390, kEnvFollower,
     env_light(0.094f, 0.071f, 0.035f, 20, 768), &kEnvCamera5, &kEnvDescriptions[5], 24},
    {0x6fbb86f8u, {1, 1, 1, 0}, 339, 24, "Industrial/Industrial", kEnvEffect1456, &kEnvSettings[6],
     &kShellDefSmallPlanet, &kStreamDefCity, 1, 0, {1.134464f, 0}, &kEnvSky6, 390, kEnvFollower,
     env_light(0.094f, 0.071f, 0.035f, 20, 768), &kEnvCamera, &kEnvDescriptions[6], 24},
    {0x1288e014u, {1, 1, 0, 0}, 344, 12, "Space_Station/Space_Station", kEnvEffect7, &kEnvSettings[7],
     &kShellDefSmallPlanet, nullptr, 0, 0, {0, 0}, nullptr, 390, kEnvFollower,
     env_light(0.094f, 0.071f, 0.035f, 20, 768), &kEnvCamera, &kEnvDescriptions[7], kSceneNoOffset},
};

u32 scene91_environment_of(u32 key_high) {
  for (u32 i = 0; i < kScene91Environments; ++i) {
    if (kScene91EnvironmentTable[i].key == key_high) return i;
  }
  return 0;
}

void scene_settings_apply(const SceneSettingsBlock& b, f32 scale, u8 shadow_flag, ShadowSettings* out) {
  ShadowSettings s{};
  s.flags = static_cast<u8>((b.word & 0xFEu) | (shadow_flag & 1u));
  s.split_count = static_cast<u8>(b.word >> 8);
  s.caster_mode = static_cast<u8>(b.word >> 16);
  const f32 size = b.values[0];
  s.map_size = size >= 1.0f && size <= 65535.0f ? static_cast<u16>(size) : 0;
  s.shadow_distance = b.values[1] * scale;
  s.caster_margin = b.values[2] * scale;
  s.split_blend = b.values[3];
  for (u32 i = 0; i < 3; ++i) s.override_distances[i] = b.values[4 + i];
  s.depth_bias = b.values[7];
  s.slope_bias = b.values[8];
  for (u32 i = 0; i < 5; ++i) s.further[i] = b.values[9 + i];
  *out = s;
}

void scene_effect_apply(const f32 e[8], f32 scale, ViewSettings* out) {
  out->default_near = e[0];
  out->default_far = e[1];
  out->scene_near = e[2] * scale;
  out->scene_far = e[3] * scale;
  // The clear colour is a colour, not a distance: the scale stays off it.
  const f32 colour = e[4];
  out->clear_colour = colour >= 0.0f && colour < 4294967296.0f ? static_cast<u32>(colour) : 0;
  // Nothing an environment draws covers the whole frame (the sky leaves
  // gaps, the scene graph's instances are sparse), so a frame without a
  // colour clear would show what the target held before. The block's value
  // can only keep the clear on.
  const u32 enabled = e[5] >= 0.0f && e[5] < 4294967296.0f ? static_cast<u32>(e[5]) : 0;
  out->clear_enabled = enabled != 0 ? enabled : 1;
  out->near_near = e[6];
  out->near_far = e[7];
}

const ProcMeshParams kScene91MeshParams = {1500.0f, 0.00872665f, -kEnvPi, kEnvPi, 1};

u32 scene91_mesh_style_index(u32 preset) {
  // Our rows 3 and 4 draw with the textures of styles 0 and 1.
  if (preset < kProcMeshStyles) return preset;
  return preset == 3 ? 0 : 1;
}

const ProcMeshStyle* scene91_mesh_style(u32 preset) {
  if (preset >= kScene91MeshPresets) return nullptr;
  if (preset < kProcMeshStyles) return &kProcMeshStyleTable[preset];
  // Row 3: style 0's elements under a dim red tint, fewer decals; row 4:
  // style 1's under a pale green one, more of them.
  static const ProcMeshStyle kRow3 = [] {
    ProcMeshStyle s = kProcMeshStyleTable[0];
    s.tint = Vec4{0.9f, 0.55f, 0.45f, 1.0f};
    s.shade = Vec4{0.45f, 0.3f, 0.3f, 1.0f};
    s.count_centre = 2;
    return s;
  }();
  static const ProcMeshStyle kRow4 = [] {
    ProcMeshStyle s = kProcMeshStyleTable[1];
    s.tint = Vec4{0.7f, 0.95f, 0.75f, 1.0f};
    s.count_centre = 4;
    return s;
  }();
  return preset == 3 ? &kRow3 : &kRow4;
}
