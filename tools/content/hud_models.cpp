#include "tools/content/hud_models.h"

#include <cstdio>
#include <vector>

#include "game/screens/hud_names.h"

namespace content {

namespace {

constexpr uint32_t kHudFrame = 0xFF707888u;
constexpr uint32_t kHudCarriage = 0xFF90A8C0u;
constexpr uint32_t kHudBracket = 0xFFC0C8D0u;
constexpr uint32_t kHudBacking = 0xFF141820u;

ModelNode hud_node(uint32_t hash, float x, float y, float z) {
  ModelNode n;
  n.hash = hash;
  n.at[0] = x;
  n.at[1] = y;
  n.at[2] = z;
  return n;
}

ModelGroup hud_group(std::vector<Solid> solids) {
  ModelGroup g;
  g.solids = std::move(solids);
  return g;
}

// Every node is a root: the HUD reads a bone's place in model space
// straight from its pose, and the posed draw moves only the slider.
// Node 0 carries the frame; nodes 1-3 are the bones the HUD reads. The
// housing's origin is its pivot, which the HUD places just above the
// view's top edge; the panel hangs below it (-y) and in front (-z, the
// camera's side when the housing faces it).
std::vector<ModelNode> hud_housing_nodes(const float first[3], const float second[3]) {
  const uint32_t* b = hudnames::kBoneHashes;
  return {hud_node(model_node_hash("hud_frame"), 0, 0, 0), hud_node(b[0], 0, 0, 0),
          hud_node(b[1], first[0], first[1], first[2]), hud_node(b[2], second[0], second[1], second[2])};
}

// A meter's panel: its corner bones mark the middles of its two side
// edges, 2.6 units either side of the housing's axis, its middle 11.2
// below the pivot. The HUD spans the grid's ten columns between them and
// its 35 rows across (about 8.4 up and down once scaled), so the panel
// hangs from 2.8 to 19.6 below the pivot: inside the view under the top
// edge. The first corner is at -x, which the screen shows on the right of
// the left meter: its bars grow from the left; the right meter turns half
// a turn and mirrors them. `front` is the side of the housing that faces
// the camera (-z for the left meter, +z for the right one, which the half
// turn brings round): the panel stands on that side of its backing.
std::vector<ModelNode> hud_meter_nodes(float front) {
  const float first[3] = {-2.6f, -11.2f, 0.6f * front};
  const float second[3] = {2.6f, -11.2f, 0.6f * front};
  return hud_housing_nodes(first, second);
}

// A meter housing: a frame hanging from its top bar around the panel (two
// side rails, a bottom bar, a dark backing behind the lights), a carriage
// that slides along the top bar (the slider's x runs from 0 hidden to 5.5
// shown, more on a gain) and a bracket at each panel corner. The variant
// has fins on its rails.
std::vector<ModelGroup> hud_meter_groups(bool finned, float front) {
  ModelGroup frame = hud_group({model_solid(SolidShape::Box, 5.1f, 0.35f, 0.35f, 1.4f, 0.0f, 0.0f, 1, kHudFrame),
                                model_solid(SolidShape::Box, 0.3f, 10.6f, 0.3f, -3.4f, -10.6f, 0.0f, 1, kHudFrame),
                                model_solid(SolidShape::Box, 0.3f, 10.6f, 0.3f, 3.4f, -10.6f, 0.0f, 1, kHudFrame),
                                model_solid(SolidShape::Box, 3.7f, 0.3f, 0.3f, 0.0f, -21.2f, 0.0f, 1, kHudFrame),
                                model_solid(SolidShape::Box, 3.1f, 9.6f, 0.1f, 0.0f, -11.2f, -0.4f * front, 1, kHudBacking)});
  if (finned) {
    for (int i = 0; i < 4; ++i) {
      const float y = -3.0f - 5.0f * static_cast<float>(i);
      frame.solids.push_back(model_solid(SolidShape::Box, 0.5f, 0.08f, 0.2f, -4.2f, y, 0.0f, 1, kHudBracket));
      frame.solids.push_back(model_solid(SolidShape::Box, 0.5f, 0.08f, 0.2f, 4.2f, y, 0.0f, 1, kHudBracket));
    }
  }
  return {frame,
          hud_group({model_solid(SolidShape::Box, 0.6f, 0.6f, 0.6f, 0, 0, 0, 1, kHudCarriage),
                     model_solid(SolidShape::Cylinder, 0.25f, 0.5f, 0, 0, 0.9f, 0, 1, kHudCarriage)}),
          hud_group({model_solid(SolidShape::Box, 0.5f, 0.9f, 0.3f, -0.6f, 0, -0.3f * front, 1, kHudBracket)}),
          hud_group({model_solid(SolidShape::Box, 0.5f, 0.9f, 0.3f, 0.6f, 0, -0.3f * front, 1, kHudBracket)})};
}

// The health housing faces the camera with its -z side; the rewind
// housing is turned half a turn about y, so its +z side does.
ModelContent hud_meter_housing(uint32_t name, bool variant) {
  const float front = variant ? 1.0f : -1.0f;
  ModelContent m;
  m.name = name;
  m.groups = hud_meter_groups(false, front);
  if (variant) {
    for (const ModelGroup& g : hud_meter_groups(true, front)) m.groups.push_back(g);
  }
  m.nodes = hud_meter_nodes(front);
  return m;
}

// A score half's corners: the score panel spans from the first half's
// second corner to the second half's first corner, and both lie 69 units
// along +x, 6 below the pivot. The halves turn +x towards each other, so
// at their shown spread (0.49 view half-heights out, 3.1 units at depth
// 15) each corner reaches past the middle to the panel's far end, 2.4
// units across: the panel's first axis then runs to the screen's right,
// its 88 columns left to right, its 10 rows (0.22 up and down) from the
// top, and the score reads.
constexpr float kScoreCorner[3] = {69.0f, -6.0f, -0.6f};

// A score half: a hanger from the pivot down to an end cap beside the
// panel's end, two short rails towards the panel along its top and bottom
// edges, a knob at the slider and the corners' brackets hidden in the cap.
ModelContent hud_score_half() {
  ModelContent m;
  m.name = hudnames::kScoreHalf;
  m.groups = {hud_group({model_solid(SolidShape::Box, 0.4f, 3.0f, 0.4f, 0.0f, -3.0f, 0.0f, 1, kHudFrame),
                         model_solid(SolidShape::Box, 1.0f, 4.2f, 0.6f, 0.0f, -6.0f, 0.0f, 1, kHudFrame),
                         model_solid(SolidShape::Box, 4.0f, 0.3f, 0.3f, 4.5f, -2.8f, 0.0f, 1, kHudCarriage),
                         model_solid(SolidShape::Box, 4.0f, 0.3f, 0.3f, 4.5f, -9.2f, 0.0f, 1, kHudCarriage)}),
              hud_group({model_solid(SolidShape::Sphere, 0.5f, 0, 0, 0, 0, -0.2f, 1, kHudCarriage)}),
              hud_group({model_solid(SolidShape::Cylinder, 0.3f, 0.6f, 0, -69.0f, 0, 0.3f, 2, kHudBracket)}),
              hud_group({model_solid(SolidShape::Cylinder, 0.3f, 0.6f, 0, -69.0f, 0, 0.3f, 2, kHudBracket)})};
  m.nodes = hud_housing_nodes(kScoreCorner, kScoreCorner);
  return m;
}

// One-node models for the UI model draw.
ModelContent hud_item(uint32_t name, std::vector<Solid> solids) {
  ModelContent m;
  m.name = name;
  m.groups = {hud_group(std::move(solids))};
  m.nodes = {hud_node(model_node_hash("hud_item"), 0, 0, 0)};
  return m;
}

bool hud_is_housing(uint32_t name) {
  return name == hudnames::kHealthHousing || name == hudnames::kRewindHousing || name == hudnames::kScoreHalf;
}

std::string hud_hex(uint64_t v) {
  char t[24];
  std::snprintf(t, sizeof(t), "0x%llX", static_cast<unsigned long long>(v));
  return t;
}

bool hud_replace(std::string* text, size_t at, size_t before, const std::string& from, const std::string& to) {
  const size_t i = text->find(from, at);
  if (i == std::string::npos || i >= before) return false;
  text->replace(i, from.size(), to);
  return true;
}

// The group g of a housing is drawn at node g % 4 (frame, slider, first
// and second corner, the variant's groups after the first four).
bool hud_edit_model(std::string* desc, const ModelContent& m) {
  const std::string head = "item " + hud_hex(model_content_key(m.name, hudnames::kFamily)) + " ";
  const size_t item = desc->find(head);
  if (item == std::string::npos) return false;
  const size_t end = desc->find('\n', item);
  const uint32_t n = static_cast<uint32_t>(m.groups.size());
  for (uint32_t g = 0; g < n; ++g) {
    const std::string mesh = " u16:0 u16:0 u16:" + std::to_string(g) + " i16:-1";
    const std::string moved = " u16:" + std::to_string(g % 4 + 1) + " u16:0 u16:" + std::to_string(g) + " i16:-1";
    if (g % 4 != 0 && !hud_replace(desc, desc->find(" mark:meshes", item), end, mesh, moved)) return false;
  }
  if (n <= 4) return true;
  // Two parts: groups 0-3 and 4-7.
  const std::string ns = std::to_string(n);
  return hud_replace(desc, item, end, " u16:0 u16:1 u16:" + ns + " ref:groups", " u16:0 u16:2 u16:" + ns + " ref:groups") &&
         hud_replace(desc, item, end, "mark:groups u8:0 u8:" + ns + " ", "mark:groups u8:0 u8:4 u8:" + ns + " ");
}

}  // namespace

ModelContentSet hud_model_content() {
  ModelContentSet set;
  set.family = hudnames::kFamily;
  // Solid colours from the model palette, in the near camera's class: the
  // housings hang in the UI camera's space (the uber kind they draw
  // through has no permutation for vertex colours).
  set.format = VertexFormat::Palette;
  set.material = kPaletteNearMaterial;
  set.files = "hud_models";
  set.models = {hud_meter_housing(hudnames::kHealthHousing, false), hud_meter_housing(hudnames::kRewindHousing, true),
                hud_score_half(),
                hud_item(hudnames::kBarItem, {model_solid(SolidShape::Box, 0.12f, 0.5f, 0.12f, 0, 0.5f, 0)}),
                hud_item(hudnames::kHealthIcon, {model_solid(SolidShape::Sphere, 0.45f, 0, 0, -0.25f, 0.15f, 0),
                                                 model_solid(SolidShape::Sphere, 0.45f, 0, 0, 0.25f, 0.15f, 0),
                                                 model_solid(SolidShape::Capsule, 0.3f, 0.3f, 0, 0, -0.35f, 0, 1)}),
                hud_item(hudnames::kRewindIcon, {model_solid(SolidShape::Cylinder, 0.6f, 0.08f, 0, 0, 0, 0, 2),
                                                 model_solid(SolidShape::Capsule, 0.12f, 0.35f, 0, -0.1f, 0.3f, -0.1f, 0)})};
  return set;
}

bool check_hud_models(const ModelContentSet& set, std::string* error) {
  std::string failures;
  std::string e;
  if (!check_model_content(set, "hud models", &e)) failures += e.substr(e.find(':') + 1);
  if (set.family != hudnames::kFamily) failures += "\n  not the HUD's key space";
  if (set.models.size() != 6) failures += "\n  not six models";
  for (size_t i = 0; i < set.models.size() && i < 6; ++i) {
    const ModelContent& m = set.models[i];
    const std::string which = "\n  model " + std::to_string(i);
    if (m.name != hudnames::kModels[i]) failures += which + ": not the HUD's name";
    if (m.nodes.empty()) failures += which + ": no node";
    if (!hud_is_housing(m.name)) continue;
    for (uint32_t h : hudnames::kBoneHashes) {
      bool found = false;
      for (const ModelNode& n : m.nodes) found = found || n.hash == h;
      if (!found) failures += which + ": a bone missing";
    }
    if (m.nodes.size() != 4 || (m.groups.size() != 4 && m.groups.size() != 8)) failures += which + ": a group without its bone";
  }
  if (failures.empty()) return true;
  *error = "rule hud models:" + failures;
  return false;
}

std::string hud_model_description(const ModelContentSet& set) {
  std::string models = model_content_description(set);
  for (const ModelContent& m : set.models) {
    if (hud_is_housing(m.name) && !hud_edit_model(&models, m)) return "# the HUD's models: the writer's model lines were not as expected\n";
  }
  std::string out = "# The in-world HUD's housings, bar item and icons, and the links the HUD finds them by.\n" + models;
  out += "table 0x3AB97C35 form=strided data=content/hud_model_links.bin\n";  // type 44
  char line[80];
  for (const ModelContent& m : set.models) {
    std::snprintf(line, sizeof(line), "item 0x%016llX u64:0x%016llX\n",
                  static_cast<unsigned long long>(hudnames::link_key(m.name)),
                  static_cast<unsigned long long>(model_content_key(m.name, set.family)));
    out += line;
  }
  return out;
}

}  // namespace content
