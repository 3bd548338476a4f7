#include "tools/content/sign_models.h"

#include <cstdio>

#include "engine/ui/draw/menu_sign_names.h"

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

// Kind 0: a long bar with three flaps on each side, the outermost last.
ModelContent sign_wide_model() {
  ModelContent m;
  m.name = signnames::kModelName[0];
  ModelGroup g;
  g.solids = {model_solid(SolidShape::Box, 7.9f, 0.08f, 0.08f, 0, 0, 0, 1, kSignFrame)};
  for (int i = 1; i <= 3; ++i) {
    const float x = 2.4f * static_cast<float>(i);
    g.solids.push_back(model_solid(SolidShape::Box, 0.06f, 0.5f, 0.06f, x, 0.5f, 0, 1, kSignFlap));
    g.solids.push_back(model_solid(SolidShape::Box, 0.06f, 0.5f, 0.06f, -x, 0.5f, 0, 1, kSignFlap));
  }
  m.groups = {g};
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
  ModelGroup g;
  g.solids = {model_solid(SolidShape::Cylinder, 0.1f, 1.0f, 0, 0, 1.0f, 0, 1, kSignFrame),
              model_solid(SolidShape::Box, 0.3f, 0.05f, 0.05f, 0.3f, 2.0f, 0, 1, kSignFlap),
              model_solid(SolidShape::Box, 0.3f, 0.05f, 0.05f, 0.3f, 0.0f, 0, 1, kSignFlap)};
  m.groups = {g};
  const char* const* b = signnames::kBoneNames[1];
  m.nodes = {sign_node(b[0], -1, 0, 0, 0), sign_node(b[1], 0, 0, 2.0f, 0), sign_node(b[2], 0, 0, 0, 0)};
  return m;
}

// Kind 3: a hinge post whose upper and lower parts slide out; the panel
// pair spans from the low edge to the top edge.
ModelContent sign_hinge_model() {
  ModelContent m;
  m.name = signnames::kModelName[2];
  ModelGroup g;
  g.solids = {model_solid(SolidShape::Cylinder, 0.12f, 1.0f, 0, 0, 0.1f, 0, 1, kSignFrame),
              model_solid(SolidShape::Box, 0.25f, 0.06f, 0.25f, 0, 1.1f, 0, 1, kSignFlap),
              model_solid(SolidShape::Box, 0.25f, 0.06f, 0.25f, 0, -0.9f, 0, 1, kSignFlap)};
  m.groups = {g};
  const char* const* b = signnames::kBoneNames[3];
  m.nodes = {sign_node(b[0], -1, 0, 0, 0),    sign_node(b[1], 0, 0, 1.1f, 0),  sign_node(b[2], 0, 0, -0.9f, 0),
             sign_node(b[3], 2, 0, -0.8f, 0), sign_node(b[4], 2, 0, -0.9f, 0), sign_node(b[5], 1, 0, 1.0f, 0),
             sign_node(b[6], 1, 0, 1.1f, 0)};
  return m;
}

}  // namespace

ModelContentSet sign_model_content() {
  ModelContentSet set;
  set.family = signnames::kFamily;
  set.format = VertexFormat::Coloured;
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
  std::string out = "# The menu signs' models and the links under the kinds' keys.\n" + model_content_description(set);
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
