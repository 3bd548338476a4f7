#include "tools/content/env_models.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace content {

namespace {

constexpr uint32_t kDarkTurf = 0xFF2C3A30u;
constexpr uint32_t kTurf = 0xFF4A5A48u;
constexpr uint32_t kDryGrass = 0xFF6E7E60u;
constexpr uint32_t kSoil = 0xFFB07050u;
constexpr uint32_t kStone = 0xFF808080u;
// The model palette's moss green, earth brown and sand (tools/dds).
constexpr uint32_t kMoss = 0xFF3A4A3Cu;
constexpr uint32_t kEarth = 0xFF6A5040u;
constexpr uint32_t kSand = 0xFFB8B090u;
// Each ground's cells in its own and its neighbours' shades.
constexpr uint32_t kTurfShades[4] = {kTurf, kMoss, kDryGrass, kDarkTurf};
constexpr uint32_t kSoilShades[4] = {kSoil, kEarth, kSand, kStone};
constexpr uint32_t kDryGrassShades[4] = {kDryGrass, kTurf, kSand, kMoss};

// A slab over the whole patch, a little thicker than the seams between
// patches, with its top at y = 0.02: four by four cells in the ground's
// shades, scattered, so that the patches (large where the small planet's
// rows come close to the camera) are mottled, not one colour.
std::vector<Solid> env_slab(const uint32_t (&shades)[4]) {
  // Each shade four times, no two alike side by side in a row.
  constexpr uint8_t kCells[16] = {0, 1, 2, 3, 2, 3, 0, 1, 1, 0, 3, 2, 3, 2, 1, 0};
  std::vector<Solid> out;
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) {
      const float x = -0.375f + 0.25f * static_cast<float>(col);
      const float z = -0.375f + 0.25f * static_cast<float>(row);
      out.push_back(model_solid(SolidShape::Box, 0.125f, 0.02f, 0.125f, x, 0.0f, z, 1, shades[kCells[row * 4 + col]]));
    }
  }
  return out;
}

std::vector<Solid> env_with(std::vector<Solid> slab, std::initializer_list<Solid> more) {
  slab.insert(slab.end(), more.begin(), more.end());
  return slab;
}

ModelContent env_tile(uint32_t name, std::vector<Solid> solids) {
  ModelContent m;
  m.name = name;
  ModelGroup g;
  g.solids = std::move(solids);
  m.groups = {g};
  return m;
}

}  // namespace

ModelContentSet env_model_content() {
  ModelContentSet set;
  set.family = kEnvModelFamily;
  set.format = VertexFormat::Palette;
  set.material = kPaletteMaterial;
  set.files = "env_models";
  // Turf: tufts of darker grass.
  set.models.push_back(env_tile(kEnvTileNames[0],
                                env_with(env_slab(kTurfShades),
                                         {model_solid(SolidShape::Sphere, 0.06f, 0, 0, -0.2f, 0.03f, 0.15f, 1, kDarkTurf),
                                          model_solid(SolidShape::Sphere, 0.05f, 0, 0, 0.25f, 0.03f, -0.2f, 1, kDarkTurf),
                                          model_solid(SolidShape::Sphere, 0.04f, 0, 0, 0.05f, 0.03f, 0.3f, 1, kDarkTurf)})));
  // Soil: two stones.
  set.models.push_back(env_tile(kEnvTileNames[1],
                                env_with(env_slab(kSoilShades),
                                         {model_solid(SolidShape::Box, 0.05f, 0.04f, 0.04f, 0.2f, 0.05f, 0.1f, 1, kStone),
                                          model_solid(SolidShape::Box, 0.03f, 0.03f, 0.05f, -0.25f, 0.04f, -0.15f, 1, kStone)})));
  // Dry grass: a stone and a tuft.
  set.models.push_back(env_tile(kEnvTileNames[2],
                                env_with(env_slab(kDryGrassShades),
                                         {model_solid(SolidShape::Box, 0.04f, 0.03f, 0.04f, -0.1f, 0.04f, 0.2f, 1, kStone),
                                          model_solid(SolidShape::Sphere, 0.05f, 0, 0, 0.2f, 0.03f, -0.25f, 1, kTurf)})));
  return set;
}

bool check_env_models(const ModelContentSet& set, std::string* error) {
  std::string failures;
  std::string e;
  if (!check_model_content(set, "environment models", &e)) failures += e.substr(e.find(':') + 1);
  if (set.family != kEnvModelFamily) failures += "\n  not the environments' key space";
  if (set.models.size() != 3) failures += "\n  not three tiles";
  for (size_t i = 0; i < set.models.size() && i < 3; ++i) {
    const ModelContent& m = set.models[i];
    const std::string which = "\n  tile " + std::to_string(i);
    if (m.name != kEnvTileNames[i]) failures += which + ": not the tile's name";
    float lo[3] = {1e30f, 1e30f, 1e30f};
    float hi[3] = {-1e30f, -1e30f, -1e30f};
    for (const ModelGroup& g : m.groups) {
      for (const Solid& s : g.solids) {
        const float half[3] = {s.shape == SolidShape::Box ? s.size[0] : s.size[0],
                               s.shape == SolidShape::Box ? s.size[1] : s.size[0],
                               s.shape == SolidShape::Box ? s.size[2] : s.size[0]};
        for (int k = 0; k < 3; ++k) {
          lo[k] = std::min(lo[k], s.at[k] - half[k]);
          hi[k] = std::max(hi[k], s.at[k] + half[k]);
        }
      }
    }
    if (!(lo[0] <= -0.5f && hi[0] >= 0.5f && lo[2] <= -0.5f && hi[2] >= 0.5f)) failures += which + ": does not cover its patch";
    if (lo[1] < -0.05f) failures += which + ": reaches below the sphere";
  }
  if (failures.empty()) return true;
  *error = "rule environment models:" + failures;
  return false;
}

std::string env_model_description(const ModelContentSet& set) {
  return "# The level environments' own models: the small planet's ground tiles.\n" + model_content_description(set);
}

}  // namespace content
