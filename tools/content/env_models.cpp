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
// The model palette's city colours: walls, light walls, roofs, windows.
constexpr uint32_t kWall = 0xFF56606Cu;
constexpr uint32_t kLightWall = 0xFF7C8896u;
constexpr uint32_t kRoof = 0xFF3E4652u;
constexpr uint32_t kWindow = 0xFFE8C070u;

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

// A storey block of a building: its walls from y0 to y1 within half-width
// h, a roof slab on top, and rows of lit windows at the heights given,
// each a band round the walls that pillars of wall split into windows
// (three on each face).
void env_storeys(std::vector<Solid>* out, float h, float y0, float y1, uint32_t wall,
                 std::initializer_list<float> rows) {
  const float mid = 0.5f * (y0 + y1);
  const float half = 0.5f * (y1 - y0);
  out->push_back(model_solid(SolidShape::Box, h, half, h, 0.0f, mid, 0.0f, 1, wall));
  out->push_back(model_solid(SolidShape::Box, h, 0.012f, h, 0.0f, y1, 0.0f, 1, kRoof));
  float low = y1;
  float high = y0;
  for (const float y : rows) {
    out->push_back(model_solid(SolidShape::Box, h + 0.005f, 0.022f, h + 0.005f, 0.0f, y, 0.0f, 1, kWindow));
    low = std::min(low, y);
    high = std::max(high, y);
  }
  const float pillar_mid = 0.5f * (low + high);
  const float pillar_half = 0.5f * (high - low) + 0.03f;
  for (const float at : {-h / 3.0f, 0.0f, h / 3.0f}) {
    out->push_back(model_solid(SolidShape::Box, 0.025f, pillar_half, h + 0.01f, at, pillar_mid, 0.0f, 1, wall));
    out->push_back(model_solid(SolidShape::Box, h + 0.01f, pillar_half, 0.025f, 0.0f, pillar_mid, at, 1, wall));
  }
}

// The tower: a shaft of eight rows of windows under a set-back crown.
std::vector<Solid> env_tower() {
  std::vector<Solid> out;
  env_storeys(&out, 0.5f, 0.0f, 0.86f, kWall, {0.07f, 0.17f, 0.27f, 0.37f, 0.47f, 0.57f, 0.67f, 0.77f});
  env_storeys(&out, 0.3f, 0.86f, 0.988f, kLightWall, {0.93f});
  return out;
}

// The block: a wide podium of three rows of windows and an upper storey
// of two.
std::vector<Solid> env_block() {
  std::vector<Solid> out;
  env_storeys(&out, 0.5f, 0.0f, 0.6f, kLightWall, {0.12f, 0.3f, 0.48f});
  env_storeys(&out, 0.38f, 0.6f, 0.988f, kWall, {0.72f, 0.88f});
  return out;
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
  // The city's tower and block.
  set.models.push_back(env_tile(kEnvBuildingNames[0], env_tower()));
  set.models.push_back(env_tile(kEnvBuildingNames[1], env_block()));
  return set;
}

bool check_env_models(const ModelContentSet& set, std::string* error) {
  std::string failures;
  std::string e;
  if (!check_model_content(set, "environment models", &e)) failures += e.substr(e.find(':') + 1);
  if (set.family != kEnvModelFamily) failures += "\n  not the environments' key space";
  if (set.models.size() != 5) failures += "\n  not three tiles and two buildings";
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
  for (size_t i = 3; i < set.models.size() && i < 5; ++i) {
    const ModelContent& m = set.models[i];
    const std::string which = "\n  building " + std::to_string(i - 3);
    if (m.name != kEnvBuildingNames[i - 3]) failures += which + ": not the building's name";
    float lo[3] = {1e30f, 1e30f, 1e30f};
    float hi[3] = {-1e30f, -1e30f, -1e30f};
    bool window = false;
    for (const ModelGroup& g : m.groups) {
      for (const Solid& s : g.solids) {
        const float half[3] = {s.size[0], s.shape == SolidShape::Box ? s.size[1] : s.size[0],
                               s.shape == SolidShape::Box ? s.size[2] : s.size[0]};
        for (int k = 0; k < 3; ++k) {
          lo[k] = std::min(lo[k], s.at[k] - half[k]);
          hi[k] = std::max(hi[k], s.at[k] + half[k]);
        }
        window = window || s.colour == kWindow;
      }
    }
    if (!(lo[0] <= -0.5f && hi[0] >= 0.5f && lo[2] <= -0.5f && hi[2] >= 0.5f && hi[0] <= 0.52f && hi[2] <= 0.52f)) {
      failures += which + ": does not fill its footprint";
    }
    if (!(lo[1] >= -0.001f && lo[1] <= 0.001f && hi[1] >= 0.99f && hi[1] <= 1.01f)) failures += which + ": does not stand from 0 to 1";
    if (!window) failures += which + ": has no window";
  }
  if (failures.empty()) return true;
  *error = "rule environment models:" + failures;
  return false;
}

std::string env_model_description(const ModelContentSet& set) {
  return "# The level environments' own models: the small planet's ground tiles and the planet city's buildings.\n" +
         model_content_description(set);
}

}  // namespace content
