// What the shaders of each uber permutation declare, derived from its key.
// These are the shader side's rules; the draw routines hold their own
// plans, so a set built from these rules checks them.
#include <string>

#include "engine/batches/uber_tables.h"
#include "tools/shaders/fsfg_writer.h"

namespace fsfgw {

namespace {

constexpr uint8_t kUberPosition = 0, kUberBlendWeight = 1, kUberBlendIndices = 2, kUberNormal = 3,
                  kUberTexcoord = 5, kUberTangent = 6;

bool uber_bit(uint64_t key, int bit) { return ((key >> bit) & 1) != 0; }

// The keys whose pixel shaders take no ground light colour although they
// have ground fog: flat colour, fog and the unlit ramp in a ground-fog
// volume without sun.
bool uber_without_ground_light(uint64_t key) {
  using uber_tables::uk;
  return key == uk(8, 29) || key == uk(15, 29) || key == uk(9, 15, 29);
}

}  // namespace

UberDeclares uber_declares(uint64_t key) {
  UberDeclares d;
  auto read = [&](const std::string& name, uint32_t count = 0) {
    d.reads.push_back(name.rfind("g_", 0) == 0 ? name : "g_PellanUber_" + name);
    d.counts.push_back(count);
  };
  const uint32_t skin = uber_tables::uber_field(key, 0);
  const uint32_t pass = uber_tables::uber_field(key, 1);
  const uint32_t lights = uber_tables::uber_field(key, 18);
  const bool sun = uber_bit(key, 12);
  const bool light_map = uber_bit(key, 13);
  const bool normal_map = uber_bit(key, 14);
  const bool fog = uber_bit(key, 15);
  const bool specular = uber_bit(key, 22);
  const bool reflection = uber_bit(key, 23);
  const bool specular_map = uber_bit(key, 24);
  const bool ground_light = uber_bit(key, 28);
  const bool ground_fog = uber_bit(key, 29);
  bool normals = false;

  // ---- Vertex shader ----
  read("g_engine_vsu_LocalToClipMat");
  if (pass == 0) {
    if (lights != 0) {
      read("vsu_normLocalToViewMat");
      read("vsu_localToEyeMat");
      normals = true;
    } else if (sun || normal_map || reflection) {
      read("vsu_localToEyeMat");
      read("g_engine_vsu_NormLocalToWorldMat");
      normals = true;
    } else if (fog) {
      read("vsu_localToEyeMat");
    }
  } else if (pass == 1) {
    read("g_engine_vsu_InvFarDist");
  } else if (pass == 4) {
    // Depth, normals and velocity.
    read("g_engine_vsu_InvFarDist");
    read("vsu_normLocalToViewMat");
    read("vsu_specPowerScale");
    read("g_engine_vsu_PrevLocalToClipMat");
    normals = true;
  } else if (pass == 5) {
    read("g_engine_vsu_PrevLocalToClipMat");
  }
  if (skin != 0) {
    read("vsu_meshScale");
    read("vsu_meshOffset");
    read("g_engine_vsu_SkinMats");
  }
  if (sun && lights == 0 && normal_map) read("vsu_negWorldSunLightDir");
  if (fog) read("vsu_fog_scaleBias");
  if (uber_bit(key, 9)) read("vsu_unlitScaleOffset");
  if (ground_light || ground_fog) read("vsu_localGroundPlane");
  if (uber_bit(key, 18)) read("vsu_Shadow_localToMap0Mat");

  // ---- Pixel shader ----
  if (pass == 2) read("g_engine_psu_linDepthBiases");
  if (specular && (sun || light_map) && !(specular_map && lights == 0 && (reflection || light_map))) {
    read("psu_specularColorAndPower");
  }
  if (ground_fog) read("psu_groundFogColorDelta");
  if (uber_bit(key, 25)) read("psu_rimLightArgs");
  if (sun) {
    // The sun's direction in view space with point lights; without them
    // in world space, in the vertex shader when a normal map is read.
    if (lights != 0) {
      read("psu_negViewSunLightDir");
    } else if (!normal_map) {
      read("psu_negWorldSunLightDir");
    }
    read("psu_sunLightColor");
    read("psu_ambientLightColor");
  }
  if (reflection) {
    read("psu_reflect_args");
    // The record variant (specular with the reflection) scales by the
    // record's UVs, and with a colour map turns specular into opacity.
    if (specular && uber_bit(key, 7)) read("psu_reflect_specToOpacityLumCoeff");
    if (specular) read("psu_reflect_uvScaleOffset");
  }
  if (uber_bit(key, 11)) {
    read("psu_Fabric_lightSheen");
    read("psu_Fabric_emissiveColor");
    read("psu_Fabric_args");
  }
  if (uber_bit(key, 9)) {
    read("psu_unlitColor");
    if (!uber_bit(key, 7)) {
      read("psu_litColorLo");
      read("psu_litColorHi");
    }
  } else if (uber_bit(key, 8)) {
    read("psu_uniColor");
  }
  if ((ground_light || ground_fog) && !uber_without_ground_light(key) && !uber_bit(key, 9)) {
    read("psu_groundLightColor");
  }
  if (fog) read("psu_fog_color");
  if (uber_bit(key, 18)) read("psu_Shadow_pcfArgs");
  if (light_map) read("psu_lightColorUVAndColorScale");
  if (lights != 0) {
    read("psu_Light_Point0123_recipRadius");
    if (lights >= 5) read("psu_Light_Point4567_recipRadius");
    for (uint32_t i = 0; i < lights; ++i) {
      read("psu_Light_Point" + std::to_string(i) + "_centerAndRecipRadius");
      read("psu_Light_Point" + std::to_string(i) + "_color");
    }
  }

  // ---- Samplers ----
  const size_t before_samplers = d.reads.size();
  if (uber_bit(key, 7)) read("pss_colorMap");
  if (normal_map) read("pss_normalMap");
  if (specular_map) read("pss_specularMap");
  if (uber_bit(key, 18)) read("pss_Shadow_map");
  if (light_map) read("pss_lightColorMap");
  if (reflection) {
    read("pss_reflect_map");
    // Without specular the reflection is an environment cube.
    if (!specular) d.cube_reads.push_back("g_PellanUber_pss_reflect_map");
  }
  if (uber_bit(key, 27)) read("pss_sunLightColorRamp");
  if (uber_bit(key, 21)) read("pss_ambientMap");
  const bool sampled = d.reads.size() != before_samplers;

  // ---- Inputs ----
  d.inputs.push_back(Input{kUberPosition, 0});
  if (skin != 0) {
    d.inputs.push_back(Input{kUberBlendIndices, 0});
    if (skin == 3) d.inputs.push_back(Input{kUberBlendWeight, 0});
  }
  if (normals) d.inputs.push_back(Input{kUberNormal, 0});
  if (sampled) d.inputs.push_back(Input{kUberTexcoord, 0});
  if (normal_map) d.inputs.push_back(Input{kUberTangent, 0});
  return d;
}

bool derive_uber_permutations(Manifest* m, std::string* error) {
  if (!m->permutations.empty()) {
    *error = "derive uber comes before any perm line";
    return false;
  }
  for (uint64_t key : uber_tables::kUberKeys) {
    UberDeclares d = uber_declares(key);
    Permutation p;
    p.key = key;
    p.inputs = d.inputs;
    p.reads = d.reads;
    p.read_counts = d.counts;
    p.cube_reads = d.cube_reads;
    m->permutations.push_back(std::move(p));
  }
  return true;
}

}  // namespace fsfgw
