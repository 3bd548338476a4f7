#pragma once
// The draw plan of each uber shader, derived from its key at compile time:
// which groups a draw routine runs (run, mesh, material and item groups),
// which class of state-word override it applies, and which shader
// registers and sampler stages its groups write. The executor reads the
// plan of its position once per run; no key bit is tested while drawing.
//
// These are the draw side's rules, written apart from the shader writer's
// (tools/shaders uber_declares), so the two check each other.
#include <cstdint>

#include "engine/batches/uber_tables.h"

namespace permdraw {

// Groups, in the places the executor runs them.
enum PlanGroup : uint32_t {
  // Run groups, in this order.
  kGroupSun = 1u << 0,            // ambient, sun colour and direction
  kGroupLightMap = 1u << 1,       // light-colour map on stage 3 with PS c25
  kGroupSunRamp = 1u << 2,        // sun colour ramp on stage 5
  kGroupShadow = 1u << 3,         // shadow map, PCF arguments; the item's map matrix
  kGroupRim = 1u << 4,            // rim arguments
  kGroupFog = 1u << 5,            // fog pair and colour
  kGroupDepthVelocity = 1u << 6,  // 1/far, the item's view normals, power and previous matrix
  // Mesh group.
  kGroupSkin = 1u << 7,  // mesh scale and offset, bone palette
  // Material groups.
  kGroupSpecular = 1u << 8,        // specular colour and power
  kGroupFabric = 1u << 9,          // fabric constants
  kGroupReflectRecord = 1u << 10,  // reflection through a scroll record
  kGroupReflectEnv = 1u << 11,     // reflection of an environment cube
  kGroupMaps = 1u << 12,           // the block's colour, normal, specular and ambient maps
  // Item groups.
  kGroupNormalWorld = 1u << 13,
  kGroupNormalView = 1u << 14,
  kGroupEyeWorld = 1u << 15,
  kGroupEyeView = 1u << 16,
  kGroupPointLights = 1u << 17,
  kGroupGround = 1u << 18,
  kGroupColour = 1u << 19,  // per-item colour by the draw word's mode
  // What only the mesh pass and the lit kinds draw with.
  kGroupOther = 1u << 20,
};

// The groups this executor runs: all but the mesh pass's and the lit
// kinds'; a position is live when its plan needs no other.
constexpr uint32_t kBuiltGroups = kGroupSun | kGroupLightMap | kGroupSunRamp | kGroupShadow | kGroupRim | kGroupFog |
                                  kGroupDepthVelocity | kGroupSkin | kGroupSpecular | kGroupFabric |
                                  kGroupReflectRecord | kGroupReflectEnv | kGroupMaps | kGroupNormalWorld |
                                  kGroupNormalView | kGroupEyeWorld | kGroupEyeView | kGroupPointLights |
                                  kGroupGround | kGroupColour;

// State-word override class (one per key at most).
enum StateClass : uint8_t { kStatePlain = 0, kStateOpaque = 1, kStateFogBlend = 2, kStateRimBlend = 3 };

// Per-item colour rows: what modes 2 and 3 load (mode 1 is K, the others S).
enum ColourRow : uint8_t { kColourNone = 0, kColourSL = 1, kColourSS = 2, kColourAL = 3, kColourAS = 4 };

// Sampler stages.
constexpr uint8_t kStageColour = 0, kStageNormal = 1, kStageSpecular = 2, kStageShadowOrLight = 3,
                  kStageReflect = 4, kStageSunRamp = 5, kStageAmbient = 6;

struct RegisterSet {
  uint64_t words[4] = {0, 0, 0, 0};
  constexpr void add(uint32_t first, uint32_t count = 1) {
    for (uint32_t r = first; r < first + count; ++r) words[r >> 6] |= uint64_t{1} << (r & 63);
  }
  constexpr bool has(uint32_t r) const { return r < 256 && ((words[r >> 6] >> (r & 63)) & 1) != 0; }
  constexpr bool operator==(const RegisterSet&) const = default;
};

struct UberPlan {
  uint32_t groups = 0;
  StateClass state = kStatePlain;
  ColourRow colour = kColourNone;
  uint8_t stages = 0;      // bit per sampler stage
  uint8_t cube_stages = 0;  // of them, those sampled as cubes
  uint8_t point_lights = 0;
  // The light set's colour pair the sun group reads: 0 the first ambient
  // and sun colours, 1 the second (the rim-lit shaders').
  uint8_t light_row = 0;
  bool overlay = false;  // the fog overlay: fog alone over what is drawn
  RegisterSet vs;  // vertex-shader float registers written
  RegisterSet ps;  // pixel-shader float registers written
  constexpr bool live() const { return (groups & ~kBuiltGroups) == 0; }
};

constexpr bool plan_bit(uint64_t key, uint32_t bit) { return ((key >> bit) & 1) != 0; }

// The plan of one key.
constexpr UberPlan uber_plan(uint64_t key) {
  UberPlan p;
  const uint32_t skin = uber_tables::uber_field(key, 0);
  const uint32_t pass = uber_tables::uber_field(key, 1);
  const uint32_t lights = uber_tables::uber_field(key, 18);
  const bool sun = plan_bit(key, 12), light_map = plan_bit(key, 13), normal_map = plan_bit(key, 14);
  const bool fog = plan_bit(key, 15), specular = plan_bit(key, 22), reflection = plan_bit(key, 23);
  const bool specular_map = plan_bit(key, 24), unlit = plan_bit(key, 9);
  const bool depth_velocity = pass == 4;
  p.point_lights = static_cast<uint8_t>(lights);
  p.vs.add(0, 4);  // local to clip

  // Run groups.
  if (sun) {
    p.groups |= kGroupSun;
    p.ps.add(15);
    p.ps.add(14);
    if (lights != 0 || !normal_map) {
      p.ps.add(13);
    } else {
      p.vs.add(18);
    }
  }
  if (light_map) {
    p.groups |= kGroupLightMap;
    p.stages |= 1u << kStageShadowOrLight;
    p.ps.add(25);
  }
  if (plan_bit(key, 27)) {
    p.groups |= kGroupSunRamp;
    p.stages |= 1u << kStageSunRamp;
  }
  if (plan_bit(key, 18)) {
    p.groups |= kGroupShadow;
    p.stages |= 1u << kStageShadowOrLight;
    p.ps.add(25);
    p.vs.add(25, 3);
  }
  if (plan_bit(key, 25)) {
    p.groups |= kGroupRim;
    p.light_row = 1;
    p.ps.add(11, 2);
    p.state = kStateRimBlend;
  }
  if (fog) {
    p.groups |= kGroupFog;
    p.overlay = plan_bit(key, 10);
    p.vs.add(20);
    p.ps.add(23);
    if (!plan_bit(key, 26)) p.state = kStateFogBlend;
  }
  if (depth_velocity) {
    p.groups |= kGroupDepthVelocity;
    p.state = kStateOpaque;
    p.vs.add(224);
    p.vs.add(15, 3);
    p.vs.add(18);
    p.vs.add(7, 4);
  } else if (pass != 0) {
    // Depth passes and velocity: the mesh pass's.
    p.groups |= kGroupOther;
    if (pass == 1) p.vs.add(224);
    if (pass == 2) p.ps.add(0);
    if (pass == 5) p.vs.add(7, 4);
  }

  // Mesh group.
  if (skin != 0) {
    p.groups |= kGroupSkin;
    p.vs.add(22, 2);
    p.vs.add(32, 192);
  }

  // Material groups.
  if (specular && (sun || light_map) && !(specular_map && lights == 0 && (reflection || light_map))) {
    p.groups |= kGroupSpecular;
    p.ps.add(10);
  }
  if (plan_bit(key, 11)) {
    p.groups |= kGroupFabric;
    p.ps.add(17, 3);
  }
  if (reflection) {
    p.stages |= 1u << kStageReflect;
    p.ps.add(17);
    if (specular) {
      p.groups |= kGroupReflectRecord;
      p.ps.add(19);
      if (plan_bit(key, 7)) p.ps.add(18);
    } else {
      p.groups |= kGroupReflectEnv;
      p.cube_stages |= 1u << kStageReflect;
    }
  }
  if (plan_bit(key, 7)) p.stages |= 1u << kStageColour;
  if (normal_map) p.stages |= 1u << kStageNormal;
  if (specular_map) p.stages |= 1u << kStageSpecular;
  if (plan_bit(key, 21)) p.stages |= 1u << kStageAmbient;
  if ((p.stages & (1u << kStageColour | 1u << kStageNormal | 1u << kStageSpecular | 1u << kStageAmbient)) != 0) {
    p.groups |= kGroupMaps;
  }

  // Item groups: normal and eye matrices (none in the depth passes).
  if (depth_velocity) {
    p.groups |= kGroupNormalView;
  } else if (pass == 0 && lights != 0) {
    p.groups |= kGroupNormalView | kGroupEyeView;
    p.vs.add(15, 3);
    p.vs.add(12, 3);
  } else if (pass == 0 && (sun || normal_map || reflection)) {
    p.groups |= kGroupNormalWorld | kGroupEyeWorld;
    p.vs.add(4, 3);
    p.vs.add(12, 3);
  } else if (pass == 0 && fog) {
    p.groups |= kGroupEyeWorld;
    p.vs.add(12, 3);
  }
  if (lights != 0) {
    p.groups |= kGroupPointLights;
    p.ps.add(43);
    if (lights >= 5) p.ps.add(44);
    p.ps.add(45, 2 * lights);
  }
  const bool ground_light = plan_bit(key, 28), ground_fog = plan_bit(key, 29);
  if (ground_light || ground_fog) {
    using uber_tables::uk;
    p.groups |= kGroupGround;
    p.vs.add(24);
    if (ground_fog) p.ps.add(11);
    if (!unlit && key != uk(8, 29) && key != uk(15, 29)) p.ps.add(21);
  }
  if (unlit) {
    // The lit kinds' unlit ramp.
    p.groups |= kGroupOther;
    p.vs.add(21);
    p.ps.add(20);
    if (!plan_bit(key, 7)) p.ps.add(21, 2);
  } else if (plan_bit(key, 8)) {
    p.groups |= kGroupColour;
    p.ps.add(20);
    // Modes 2 and 3 by the colour map (ambient for 2) and fog (S for 3).
    p.colour = plan_bit(key, 7) ? (fog ? kColourAS : kColourAL) : (fog ? kColourSS : kColourSL);
  }
  return p;
}

// Every uber shader's plan, by uber shader index.
struct UberPlans {
  UberPlan plans[uber_tables::kUberPermutations];
};
constexpr UberPlans uber_plans_build() {
  UberPlans t;
  for (uint32_t u = 0; u < uber_tables::kUberPermutations; ++u) t.plans[u] = uber_plan(uber_tables::kUberKeys[u]);
  return t;
}
inline constexpr UberPlans kUberPlans = uber_plans_build();

// Every position of the four kinds is live, checked at compile time.
constexpr bool uber_map_live(const uint8_t* map, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (!kUberPlans.plans[map[i]].live()) return false;
  }
  return true;
}
static_assert(uber_map_live(uber_tables::kKind47Map, 192));
static_assert(uber_map_live(uber_tables::kKind50Map, 16));
static_assert(uber_map_live(uber_tables::kKind164Map, 26));
static_assert(uber_map_live(uber_tables::kKind160Map, 8));

}  // namespace permdraw
