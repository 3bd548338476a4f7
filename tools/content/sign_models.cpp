#include "tools/content/sign_models.h"

#include <cstdio>
#include <vector>

#include "engine/ui/menu_sign_names.h"

namespace content {

namespace {

ModelNode sign_node(const char* name, int16_t parent, float x, float y, float z) {
  ModelNode n;
  n.hash = model_node_hash(name);
  n.parent = parent;
  n.at[0] = x;
  n.at[1] = y;
  n.at[2] = z;
  return n;
}

constexpr uint32_t kSignFrame = 0xFF8090A0u;
constexpr uint32_t kSignFlap = 0xFF60C0FFu;

// Each group is one mesh drawn at its bone (the group's bone below), its
// solids in that bone's frame: the posed draw moves a flap with its bone.

// Kind 0: a long bar with three flaps on each side, the outermost last.
ModelContent sign_wide_model() {
  ModelContent m;
  m.name = signnames::kModelName[0];
  ModelGroup frame;
  frame.solids = {model_solid(SolidShape::Box, 7.9f, 0.08f, 0.08f, 0, 0, 0, 1, kSignFrame)};
  m.groups = {frame};
  for (int i = 1; i <= 3; ++i) {
    for (int side = 0; side < 2; ++side) {
      ModelGroup flap;
      flap.solids = {model_solid(SolidShape::Box, 0.06f, 0.5f, 0.06f, 0, 0.5f, 0, 1, kSignFlap)};
      m.groups.push_back(flap);
    }
  }
  const char* const* b = signnames::kBoneNames[0];
  m.nodes = {sign_node(b[0], -1, 0, 0, 0),     sign_node(b[1], 0, 2.4f, 0, 0), sign_node(b[2], 0, 4.8f, 0, 0),
             sign_node(b[3], 0, 7.2f, 0, 0),   sign_node(b[4], 0, -2.4f, 0, 0), sign_node(b[5], 0, -4.8f, 0, 0),
             sign_node(b[6], 0, -7.2f, 0, 0)};
  return m;
}

// Kinds 1 and 2: a post with two flaps; two of them carry a panel.
ModelContent sign_post_model() {
  ModelContent m;
  m.name = signnames::kModelName[1];
  ModelGroup post, top, low;
  post.solids = {model_solid(SolidShape::Cylinder, 0.1f, 1.0f, 0, 0, 1.0f, 0, 1, kSignFrame)};
  top.solids = {model_solid(SolidShape::Box, 0.3f, 0.05f, 0.05f, 0.3f, 0.0f, 0, 1, kSignFlap)};
  low.solids = {model_solid(SolidShape::Box, 0.3f, 0.05f, 0.05f, 0.3f, 0.0f, 0, 1, kSignFlap)};
  m.groups = {post, top, low};
  const char* const* b = signnames::kBoneNames[1];
  m.nodes = {sign_node(b[0], -1, 0, 0, 0), sign_node(b[1], 0, 0, 2.0f, 0), sign_node(b[2], 0, 0, 0, 0)};
  return m;
}

// Kind 3: a hinge post whose upper and lower parts slide out; the panel
// pair spans from the low edge to the top edge.
ModelContent sign_hinge_model() {
  ModelContent m;
  m.name = signnames::kModelName[2];
  ModelGroup post, upper, lower;
  post.solids = {model_solid(SolidShape::Cylinder, 0.12f, 1.0f, 0, 0, 0.1f, 0, 1, kSignFrame)};
  upper.solids = {model_solid(SolidShape::Box, 0.25f, 0.06f, 0.25f, 0, 0, 0, 1, kSignFlap)};
  lower.solids = {model_solid(SolidShape::Box, 0.25f, 0.06f, 0.25f, 0, 0, 0, 1, kSignFlap)};
  m.groups = {post, upper, lower};
  const char* const* b = signnames::kBoneNames[3];
  m.nodes = {sign_node(b[0], -1, 0, 0, 0),    sign_node(b[1], 0, 0, 1.1f, 0),  sign_node(b[2], 0, 0, -0.9f, 0),
             sign_node(b[3], 2, 0, -0.8f, 0), sign_node(b[4], 2, 0, -0.9f, 0), sign_node(b[5], 1, 0, 1.0f, 0),
             sign_node(b[6], 1, 0, 1.1f, 0)};
  return m;
}

std::string sign_hex(uint64_t v) {
  char t[24];
  std::snprintf(t, sizeof(t), "0x%llX", static_cast<unsigned long long>(v));
  return t;
}
std::string sign_float(float v) {
  char t[32];
  std::snprintf(t, sizeof(t), "%.9g", static_cast<double>(v));
  return t;
}

constexpr uint32_t kSignHashSkeleton = 0x3DFEBA6Du;  // type 16
constexpr uint32_t kSignHashClip = 0x7E492269u;      // type 17

// The skeleton of a model: one root bone per node (name, rest offset from
// the node's parent node), so the built bone matrices are the nodes'
// matrices relative to their parents, which the model's hierarchy composes
// in the posed draw.
std::string sign_skeleton_item(const ModelContent& m, uint64_t key) {
  const uint32_t n = static_cast<uint32_t>(m.nodes.size());
  std::string out = "item " + sign_hex(key) + " u16:" + std::to_string(n) +
                    " u16:0 ref:parents ref:rest ref:names ref:layer mark:layer u32:" + sign_hex(m.name) +
                    " u32:0 ref:end u16:0 u16:0 u16:0 u8:0 u8:0 u32:0 ref:text u32:0 mark:parents";
  for (uint32_t i = 0; i < n; ++i) out += " u16:0x7FFF";
  out += " align:4 mark:names";
  for (const ModelNode& node : m.nodes) out += " u32:" + sign_hex(node.hash);
  out += " align:16 mark:rest";
  for (const ModelNode& node : m.nodes) {
    const ModelNode* parent = node.parent >= 0 ? &m.nodes[static_cast<size_t>(node.parent)] : nullptr;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) out += r == c ? " f32:1" : " f32:0";
      out += " f32:" + sign_float(node.at[r] - (parent != nullptr ? parent->at[r] : 0.0f));
    }
    out += " f32:1 f32:0 f32:0 f32:0 f32:0 f32:1 f32:0 f32:0 f32:0 f32:0 f32:1 f32:0";
  }
  char name[16];
  std::snprintf(name, sizeof(name), "sign_%08X", m.name);
  out += " mark:text text:" + std::string(name) + " u8:0 align:4 mark:end\n";
  return out;
}

// A clip of one frame holding every bone at rest: the pose the sign
// samples at time 0 before posing its listed bones.
std::string sign_rest_clip_item(uint32_t bones, uint64_t key) {
  std::string out = "item " + sign_hex(key) + " f32:30 u32:1 u16:0 u16:" + std::to_string(bones) + " u16:0 u16:0";
  for (uint32_t b = 0; b < 9 * bones; ++b) out += " u16:0x4000";
  return out + " align:4\n";
}

// Replaces the first `from` after `at` in `text` by `to`; false when none.
bool sign_replace(std::string* text, size_t at, const std::string& from, const std::string& to) {
  const size_t i = text->find(from, at);
  if (i == std::string::npos) return false;
  text->replace(i, from.size(), to);
  return true;
}

// The writer's lines of model `key` given its skeleton and rest clip, and
// each mesh g moved from the root to its group's bone.
bool sign_add_layers(std::string* desc, uint64_t key, uint64_t skeleton, uint64_t clip, const std::vector<uint16_t>& bones) {
  const std::string head = "item " + sign_hex(key) + " ";
  const size_t item = desc->find(head);
  if (item == std::string::npos) return false;
  const size_t second = desc->find("\nsecond ", item);
  const size_t end = second == std::string::npos ? std::string::npos : desc->find('\n', second + 1);
  if (end == std::string::npos) return false;
  desc->insert(end, " u64:" + sign_hex(clip));
  desc->insert(second, " mark:clips zero:4");
  for (uint32_t g = 0; g < bones.size(); ++g) {
    const std::string mesh = " u16:0 u16:0 u16:" + std::to_string(g) + " i16:-1";
    const std::string moved = " u16:" + std::to_string(bones[g] + 1u) + " u16:0 u16:" + std::to_string(g) + " i16:-1";
    if (!sign_replace(desc, desc->find(" mark:meshes", item), mesh, moved)) return false;
  }
  return sign_replace(desc, second, " u32:0 u64:0 u64:", " u32:0 u64:" + sign_hex(skeleton) + " u64:") &&
         sign_replace(desc, item, head + "u8:0 u8:0 ", head + "u8:0 u8:1 ") &&
         sign_replace(desc, item, "ref:materials u32:0 u32:0 u32:0 u32:0 ", "ref:materials u32:0 u32:0 ref:clips u32:0 ");
}

// The bone each group (mesh) of model `model` is drawn at.
std::vector<uint16_t> sign_group_bones(uint32_t model) {
  switch (model) {
    case 0: return {0, 1, 4, 2, 5, 3, 6};  // the bar, then each flap pair from the inside out
    case 1: return {0, 1, 2};
    default: return {0, 1, 2};
  }
}

uint64_t sign_skeleton_key(uint32_t model) { return uint64_t{signnames::kModelName[model]} << 32 | 0x534B454Cu; }
uint64_t sign_clip_key(uint32_t model) { return uint64_t{signnames::kModelName[model]} << 32 | 0x434C4950u; }

}  // namespace

ModelContentSet sign_model_content() {
  ModelContentSet set;
  set.family = signnames::kFamily;
  // The game's lit material over the lit format: the uber kind the bodies
  // draw through has no permutation for vertex colours, so the triangle
  // material's coloured format would leave every mesh undrawn.
  set.format = VertexFormat::Lit;
  set.material = 0x4D41544C00000002ull;
  set.files = "sign_models";
  set.models = {sign_wide_model(), sign_post_model(), sign_hinge_model()};
  return set;
}

bool check_sign_models(const ModelContentSet& set, std::string* error) {
  std::string failures;
  std::string e;
  if (!check_model_content(set, "sign models", &e)) failures += e.substr(e.find(':') + 1);
  if (set.family != signnames::kFamily) failures += "\n  not the signs' key space";
  if (set.models.size() != 3) failures += "\n  not three models";
  for (uint32_t k = 0; k < 4 && set.models.size() == 3; ++k) {
    const ModelContent& m = set.models[signnames::kModelOfKind[k]];
    if (m.name != signnames::kModelName[signnames::kModelOfKind[k]]) failures += "\n  kind " + std::to_string(k) + ": not its model";
    // Every listed bone is in the skeleton: the sign system refuses a kind
    // that misses one. At most 7 nodes, so a node block holds the model.
    if (m.nodes.size() > 7) failures += "\n  kind " + std::to_string(k) + ": more than 7 nodes";
    // Each mesh is drawn at its bone: one bone of the skeleton per group.
    const std::vector<uint16_t> bones = sign_group_bones(signnames::kModelOfKind[k]);
    if (bones.size() != m.groups.size()) failures += "\n  kind " + std::to_string(k) + ": a group without its bone";
    for (uint16_t b : bones) {
      if (b >= m.nodes.size()) failures += "\n  kind " + std::to_string(k) + ": a group's bone past the skeleton";
    }
    for (uint32_t i = 0; i < signnames::kBoneCount[k]; ++i) {
      const uint32_t h = model_node_hash(signnames::kBoneNames[k][i]);
      bool found = false;
      for (const ModelNode& n : m.nodes) found = found || n.hash == h;
      if (!found) failures += "\n  kind " + std::to_string(k) + ": no bone " + signnames::kBoneNames[k][i];
    }
  }
  if (failures.empty()) return true;
  *error = "rule sign models:" + failures;
  return false;
}

std::string sign_model_description(const ModelContentSet& set) {
  std::string out = "# The menu signs' models and the links under the kinds' keys.\n";
  std::string models = model_content_description(set);
  if (set.models.size() == 3) {
    out += "# Their skeletons (a root bone per node) and rest clips.\n";
    out += "table " + sign_hex(kSignHashSkeleton) + " data=content/sign_skeletons.bin align=16\n";
    for (uint32_t m = 0; m < 3; ++m) out += sign_skeleton_item(set.models[m], sign_skeleton_key(m));
    out += "table " + sign_hex(kSignHashClip) + " data=content/sign_clips.bin align=16\n";
    for (uint32_t m = 0; m < 3; ++m) {
      out += sign_rest_clip_item(static_cast<uint32_t>(set.models[m].nodes.size()), sign_clip_key(m));
    }
    for (uint32_t m = 0; m < 3; ++m) {
      if (!sign_add_layers(&models, model_content_key(set.models[m].name, set.family), sign_skeleton_key(m),
                           sign_clip_key(m), sign_group_bones(m))) {
        return "# the menu signs' models: the writer's model lines were not as expected\n";
      }
    }
  }
  out += models;
  out += "table 0x3AB97C35 form=strided data=content/sign_model_links.bin\n";  // type 44
  char line[80];
  for (uint32_t k = 0; k < 4 && set.models.size() == 3; ++k) {
    if (k == 2) continue;  // kinds 1 and 2 share their key
    const uint32_t model = signnames::kModelOfKind[k];
    std::snprintf(line, sizeof(line), "item 0x%016llX u64:0x%016llX\n",
                  static_cast<unsigned long long>(signnames::kKindKey[k]),
                  static_cast<unsigned long long>(model_content_key(set.models[model].name, set.family)));
    out += line;
  }
  return out;
}

}  // namespace content
