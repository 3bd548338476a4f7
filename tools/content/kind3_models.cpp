#include "tools/content/kind3_models.h"

#include <cstdio>
#include <utility>

namespace content {

namespace {

constexpr uint32_t kKind3ArrivalModel = 0x358A5FF0u;
constexpr uint32_t kKind3ExtraItem = 0x0BD4B827u;

Solid kind3_solid(SolidShape shape, float s0, float s1, float s2, float x, float y, float z, uint8_t axis,
                  uint32_t colour) {
  return model_solid(shape, s0, s1, s2, x, y, z, axis, colour);
}

ModelContent kind3_model(uint32_t name, std::vector<Solid> solids) {
  ModelContent m;
  m.name = name;
  m.groups.push_back(ModelGroup{0, std::move(solids), {}, 0});
  return m;
}

// A group of solids carried by node `node` of the model's skeleton (in
// its frame).
ModelGroup kind3_node_group(int16_t node, std::vector<Solid> solids) {
  ModelGroup g{0, std::move(solids), {}, 0};
  g.node = node;
  return g;
}

// A limb: a capsule from its hang point towards its tip along the depth
// axis, a little raised; its outer part, a ball with a prong, on its Q3
// node (node 1), which the limb's second transform turns.
ModelContent kind3_limb(uint32_t name, float length, uint32_t colour) {
  ModelContent m =
      kind3_model(name, {kind3_solid(SolidShape::Capsule, 0.35f, 0.5f * length - 0.35f, 0, 0, 0.5f, 0.5f * length, 2, colour)});
  m.groups.push_back(kind3_node_group(1, {kind3_solid(SolidShape::Sphere, 0.5f, 0, 0, 0, 0, 0, 1, colour),
                                          kind3_solid(SolidShape::Capsule, 0.2f, 0.4f, 0, 0, 0, 0.8f, 2, colour)}));
  return m;
}

ModelNode kind3_node(uint32_t hash, float x, float y, float z, float turn = 0.0f) {
  ModelNode n;
  n.hash = hash;
  n.at[0] = x;
  n.at[1] = y;
  n.at[2] = z;
  n.turn = turn;
  return n;
}

// The body's skeleton: the posed node, the limbs' four hang nodes, the
// small parts, chains (with the first chain's two further joints, whose
// distances are the joint lengths L1 0.9 and L2 0.7), mid parts and the
// throw point 3 ahead of the posed node (the body's throw length).
std::vector<ModelNode> kind3_body_nodes() {
  std::vector<ModelNode> n = {
      kind3_node(0x09D3EBC3u, 0.0f, 1.5f, 2.0f),
      kind3_node(0x2D6F0A68u, 1.0f, 2.0f, 1.0f),
      kind3_node(0x4533B0B3u, -1.0f, 2.0f, 1.5f),
      kind3_node(0xC6CB23CAu, 1.0f, -2.0f, 1.0f),
      kind3_node(0xDB4BC900u, -1.0f, -2.0f, 1.5f),
  };
  const float parts[13][3] = {{0.0f, 1.5f, 1.2f},   {0.0f, -1.5f, 1.2f},  {-0.8f, 1.0f, -0.6f}, {-0.8f, 0.4f, -0.8f},
                              {-0.8f, -0.4f, -0.8f}, {-0.8f, -1.0f, -0.6f}, {0.2f, 1.6f, 0.0f},   {0.2f, -1.6f, 0.0f},
                              {-0.4f, 1.2f, 0.4f},  {-0.4f, -1.2f, 0.4f},  {-0.8f, 1.0f, 0.3f},  {-0.8f, 1.0f, 1.0f},
                              {0.0f, 1.5f, 5.0f}};
  for (uint32_t i = 0; i < 13; ++i) {
    n.push_back(kind3_node(model_node_hash(kKind3PartNodeNames[i]), parts[i][0], parts[i][1], parts[i][2]));
  }
  return n;
}

// Twelve numbered nodes "01" to "12" on a ring of radius 1.2 about the
// depth axis at depth 2.4, hashed from the model's seed value (its name).
std::vector<ModelNode> kind3_numbered_nodes(uint32_t seed) {
  std::vector<ModelNode> n;
  const float ring[12][2] = {{1.2f, 0.0f},      {1.039f, 0.6f},  {0.6f, 1.039f},   {0.0f, 1.2f},
                             {-0.6f, 1.039f},   {-1.039f, 0.6f}, {-1.2f, 0.0f},    {-1.039f, -0.6f},
                             {-0.6f, -1.039f},  {0.0f, -1.2f},   {0.6f, -1.039f},  {1.039f, -0.6f}};
  for (uint32_t i = 0; i < 12; ++i) {
    char name[3] = {static_cast<char>('0' + (i + 1) / 10), static_cast<char>('0' + (i + 1) % 10), 0};
    n.push_back(kind3_node(model_node_hash(name, seed), ring[i][0], ring[i][1], 2.4f));
  }
  return n;
}

// A limb's skeleton: Q2 (turned by the stowed angle), Q3 (R = |Q3|) and
// the tip whose distance from the limb's origin is its throw length.
std::vector<ModelNode> kind3_limb_nodes(float q2y, float q2z, float stowed, float q3y, float q3z, float throw_length) {
  return {kind3_node(0xCE76C999u, 0.0f, q2y, q2z, stowed), kind3_node(0xDF0EC91Du, 0.0f, q3y, q3z),
          kind3_node(0xC0F90BA6u, 0.0f, 0.0f, throw_length)};
}

}  // namespace

const char* const kKind3PartNodeNames[13] = {
    "small1", "small2", "chain1", "chain2", "chain3", "chain4", "mid1",
    "mid2",   "mid3",   "mid4",   "chainjoint2", "chainjoint3", "throw",
};

ModelContentSet kind3_model_content() {
  constexpr uint32_t kHull = 0xFF40485Au, kLimb = 0xFF5A6070u, kGlow = 0xFF90C0FFu;
  ModelContentSet set;
  set.family = kKind3Family;
  set.format = VertexFormat::Palette;
  set.material = kKind3ModelMaterial;
  set.files = "kind3_models";
  // The body: 3 across, 2 high and 5 deep; its box is the body's
  // collision box.
  set.models.push_back(kind3_model(
      0x5CB8A1B6u, {kind3_solid(SolidShape::Box, kKind3BodyHalf[0], kKind3BodyHalf[1], kKind3BodyHalf[2], 0, 0, 0, 1, kHull)}));
  set.models.back().nodes = kind3_body_nodes();
  // Its launcher on the posed node (node 0), which the body's throws and
  // gestures turn.
  set.models.back().groups.push_back(kind3_node_group(0, {kind3_solid(SolidShape::Capsule, 0.35f, 0.6f, 0, 0, 0, 0.6f, 2, kGlow)}));
  // The spin part: a disc about the depth axis at the numbered nodes'
  // ring, a vane on each numbered node that the spin turns.
  set.models.push_back(kind3_model(0x5A69FA6Eu, {kind3_solid(SolidShape::Cylinder, 1.4f, 0.15f, 0, 0, 0, 2.4f, 2, kGlow)}));
  for (int16_t n = 0; n < 12; ++n) {
    set.models.back().groups.push_back(kind3_node_group(n, {kind3_solid(SolidShape::Box, 0.3f, 0.08f, 0.3f, 0, 0, 0, 1, kHull)}));
  }
  // The third model, which the mid parts and the chains' joints take: a
  // capsule along the depth axis, so that their turns show.
  set.models.push_back(kind3_model(0x5112B70Du, {kind3_solid(SolidShape::Capsule, 0.25f, 0.35f, 0, 0, 0, 0.35f, 2, kGlow)}));
  // The fourth model: a cube 0.8 on a side, the small parts' collision box.
  set.models.push_back(kind3_model(
      0x6812AD0Fu, {kind3_solid(SolidShape::Box, kKind3PartHalf[0], kKind3PartHalf[1], kKind3PartHalf[2], 0, 0, 0, 1, kHull)}));
  for (uint32_t k = 1; k <= 3; ++k) set.models[k].nodes = kind3_numbered_nodes(set.models[k].name);
  set.models.push_back(kind3_limb(0x655CB05Du, 5.9f, kLimb));
  set.models.back().nodes = kind3_limb_nodes(2.5f, 3.0f, 1.2f, 1.0f, 5.9f, 4.0f);
  set.models.push_back(kind3_limb(0x113DA315u, 4.9f, kLimb));
  set.models.back().nodes = kind3_limb_nodes(2.0f, 2.5f, 1.0f, 0.8f, 4.9f, 3.5f);
  set.models.push_back(kind3_limb(0x3F2F63DFu, 5.9f, kLimb));
  set.models.back().nodes = kind3_limb_nodes(2.5f, 3.0f, 1.2f, 1.0f, 5.9f, 4.0f);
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

std::vector<CollisionContent> kind3_collision_models() {
  std::vector<CollisionContent> out;
  for (const auto& [name, half] : {std::pair{0x5CB8A1B6u, kKind3BodyHalf}, std::pair{0x6812AD0Fu, kKind3PartHalf}}) {
    CollisionContent c;
    c.space = name;
    c.shapes_key = uint64_t{name} << 32 | kKind3ShapesLow;
    c.mesh_key = uint64_t{name} << 32 | kKind3SolidLow;
    c.mesh = collision_box_mesh(half);
    c.world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    out.push_back(c);
  }
  return out;
}

bool check_kind3_models(const ModelContentSet& set, std::string* error) {
  if (!check_model_content(set, "kind3 models", error)) return false;
  std::string solids;
  for (const CollisionContent& c : kind3_collision_models()) check_closed_solid(c.mesh, &solids);
  if (!solids.empty()) {
    *error = "rule kind3 models:" + solids;
    return false;
  }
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

std::string kind3_model_description(const ModelContentSet& set) {
  // The effect items (type 24) of the main model, the spin part and the
  // arrival model under each one's effect key {0xFA9A1E49, name}: one shell
  // each, the item's own model flung along its up axis (the loader fills the
  // model's reference from the second column's key), until the effect
  // library registers composites for them; and the extra item {0x35C54A4A,
  // 0x0BD4B827}, a record with no shells.
  char line[224];
  std::string effects = "# Level mode 3's effect items (one shell each) and extra item (no shells).\n"
                        "table 0x736B0B34 data=content/kind3_effects.bin align=16 second=content/kind3_effect_keys.bin\n";
  for (const uint32_t name : {0x5CB8A1B6u, 0x5A69FA6Eu, kKind3ArrivalModel}) {
    std::snprintf(line, sizeof(line),
                  "item 0x%016llX u8:1 zero:31 f32:0 f32:1 f32:0 f32:1 zero:4\nsecond u64:0x%016llX\n",
                  static_cast<unsigned long long>(uint64_t{name} << 32 | 0xFA9A1E49u),
                  static_cast<unsigned long long>(kind3_model_key(name)));
    effects += line;
  }
  std::snprintf(line, sizeof(line), "item 0x%016llX zero:32\nsecond zero:8\n",
                static_cast<unsigned long long>(kind3_model_key(kKind3ExtraItem)));
  effects += line;
  return model_content_description(set) +
         collision_description("Level mode 3's collision models: the body's and the small parts'.", "kind3",
                               kind3_collision_models()) +
         effects;
}

}  // namespace content
