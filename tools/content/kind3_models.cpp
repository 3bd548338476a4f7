#include "tools/content/kind3_models.h"

namespace content {

namespace {

constexpr uint32_t kKind3ArrivalModel = 0x358A5FF0u;

Solid kind3_solid(SolidShape shape, float s0, float s1, float s2, float x, float y, float z, uint8_t axis,
                  uint32_t colour) {
  Solid s;
  s.shape = shape;
  s.size[0] = s0;
  s.size[1] = s1;
  s.size[2] = s2;
  s.at[0] = x;
  s.at[1] = y;
  s.at[2] = z;
  s.axis = axis;
  s.colour = colour;
  return s;
}

ModelContent kind3_model(uint32_t name, std::vector<Solid> solids) {
  ModelContent m;
  m.name = name;
  m.groups.push_back(ModelGroup{0, std::move(solids), {}, 0});
  return m;
}

// A limb: a capsule from its hang point towards its tip along the depth
// axis, a little raised, with a sphere at the tip.
ModelContent kind3_limb(uint32_t name, float length, uint32_t colour) {
  return kind3_model(name, {kind3_solid(SolidShape::Capsule, 0.35f, 0.5f * length - 0.35f, 0, 0, 0.5f, 0.5f * length, 2, colour),
                            kind3_solid(SolidShape::Sphere, 0.5f, 0, 0, 0, 1.0f, length, 1, colour)});
}

}  // namespace

ModelContentSet kind3_model_content() {
  constexpr uint32_t kHull = 0xFF40485Au, kLimb = 0xFF5A6070u, kGlow = 0xFF90C0FFu;
  ModelContentSet set;
  set.family = kKind3Family;
  set.format = VertexFormat::Coloured;
  set.material = kKind3ModelMaterial;
  set.files = "kind3_models";
  // The body: 3 across, 2 high and 5 deep, a capsule keel beneath.
  set.models.push_back(kind3_model(0x5CB8A1B6u, {kind3_solid(SolidShape::Box, 1.5f, 1.0f, 2.5f, 0, 0, 0, 1, kHull),
                                                 kind3_solid(SolidShape::Capsule, 0.6f, 1.8f, 0, 0, -1.1f, 0, 2, kHull)}));
  // The spin part: a disc about the depth axis.
  set.models.push_back(kind3_model(0x5A69FA6Eu, {kind3_solid(SolidShape::Cylinder, 1.4f, 0.15f, 0, 0, 0, 0, 2, kGlow)}));
  set.models.push_back(kind3_model(0x5112B70Du, {kind3_solid(SolidShape::Sphere, 0.6f, 0, 0, 0, 0, 0, 1, kGlow)}));
  set.models.push_back(kind3_model(0x6812AD0Fu, {kind3_solid(SolidShape::Capsule, 0.3f, 0.5f, 0, 0, 0, 0, 1, kHull)}));
  set.models.push_back(kind3_limb(0x655CB05Du, 5.9f, kLimb));
  set.models.push_back(kind3_limb(0x113DA315u, 4.9f, kLimb));
  set.models.push_back(kind3_limb(0x3F2F63DFu, 5.9f, kLimb));
  // The arrival model: four plates, one per event, on its first bit.
  ModelContent arrival;
  arrival.name = kKind3ArrivalModel;
  const uint8_t bits[4] = {0, 3, 5, 2};
  const char* const parts[4] = {"000", "001", "002", "003"};
  for (uint32_t p = 0; p < 4; ++p) {
    const float x = p % 2 == 0 ? -0.6f : 0.6f, y = p < 2 ? 0.6f : -0.6f;
    // Part kinds alternate 0 and 1 (the trail kinds).
    arrival.groups.push_back(ModelGroup{bits[p], {kind3_solid(SolidShape::Box, 0.5f, 0.5f, 0.1f, x, y, 0, 1, kHull)}, parts[p],
                                        static_cast<uint8_t>(p % 2)});
  }
  set.models.push_back(arrival);
  return set;
}

bool check_kind3_models(const ModelContentSet& set, std::string* error) {
  if (!check_model_content(set, "kind3 models", error)) return false;
  const uint8_t bits[4] = {0, 3, 5, 2};
  const char* const parts[4] = {"000", "001", "002", "003"};
  for (const ModelContent& m : set.models) {
    if (m.name != kKind3ArrivalModel) continue;
    bool ok = m.groups.size() == 4;
    for (uint32_t p = 0; ok && p < 4; ++p) ok = m.groups[p].bit == bits[p] && m.groups[p].part == parts[p];
    if (ok) return true;
    break;
  }
  *error = "rule kind3 models:\n  0x358A5FF0: the arrival parts are not \"000\" to \"003\" on bits 0, 3, 5 and 2";
  return false;
}

std::string kind3_model_description(const ModelContentSet& set) { return model_content_description(set); }

}  // namespace content
