/*
 * Builds the challenge map's models in code, checks them and writes them out as text for the
 * archive, together with a table of links that leads from a link key to each model's key. Position
 * in the model list carries meaning throughout: the reward comes first, the dot second and the
 * level icons follow in index order. The check confirms that order by name, and the description
 * then picks each link's low word from the position alone, so a set should pass the check before
 * it is described.
 */
#include "tools/content/map_models.h"

#include <cstdio>
#include <vector>

#include "game/screens/map_names.h"

namespace content {

namespace {

constexpr uint32_t kMapModelCount = 2 + mapnames::kIcons;

// Puts all the solids in one group and gives the model a single node, "map_item", at index 0.
// Nodes added later can therefore name 0 as their parent.
ModelContent map_model(uint32_t name, std::vector<Solid> solids) {
  ModelContent m;
  m.name = name;
  ModelGroup g;
  g.solids = std::move(solids);
  m.groups = {g};
  ModelNode n;
  n.hash = model_node_hash("map_item");
  m.nodes = {n};
  return m;
}

// Icon i: a different arrangement of one to three solids per level, about
// a unit across, centred on the origin.
std::vector<Solid> map_icon_solids(uint32_t i) {
  // Boxes take half extents, and a capsule's second size leaves out its round ends: case 3 reaches
  // 0.35 + 0.2 = 0.55 each way along its axis. In case 7 the slab spans -0.4 to -0.2 in y and the
  // cube -0.2 to 0.3, so they meet without a gap. Every index from 10 up gets the default shape.
  switch (i) {
    case 0: return {model_solid(SolidShape::Sphere, 0.5f, 0, 0, 0, 0, 0)};
    case 1: return {model_solid(SolidShape::Box, 0.4f, 0.4f, 0.4f, 0, 0, 0)};
    case 2: return {model_solid(SolidShape::Cylinder, 0.4f, 0.3f, 0, 0, 0, 0, 1)};
    case 3: return {model_solid(SolidShape::Capsule, 0.2f, 0.35f, 0, 0, 0, 0, 0)};
    case 4: return {model_solid(SolidShape::Box, 0.5f, 0.15f, 0.15f, 0, 0, 0), model_solid(SolidShape::Box, 0.15f, 0.5f, 0.15f, 0, 0, 0)};
    case 5: return {model_solid(SolidShape::Sphere, 0.3f, 0, 0, -0.3f, 0, 0), model_solid(SolidShape::Sphere, 0.3f, 0, 0, 0.3f, 0, 0)};
    case 6: return {model_solid(SolidShape::Cylinder, 0.5f, 0.08f, 0, 0, 0, 0, 2), model_solid(SolidShape::Sphere, 0.2f, 0, 0, 0, 0, 0)};
    case 7: return {model_solid(SolidShape::Box, 0.45f, 0.1f, 0.45f, 0, -0.3f, 0), model_solid(SolidShape::Box, 0.25f, 0.25f, 0.25f, 0, 0.05f, 0)};
    case 8: return {model_solid(SolidShape::Capsule, 0.15f, 0.35f, 0, 0, 0, 0, 1), model_solid(SolidShape::Capsule, 0.15f, 0.35f, 0, 0, 0, 0, 0)};
    case 9: return {model_solid(SolidShape::Sphere, 0.22f, 0, 0, 0, 0.3f, 0), model_solid(SolidShape::Sphere, 0.22f, 0, 0, -0.26f, -0.15f, 0),
                    model_solid(SolidShape::Sphere, 0.22f, 0, 0, 0.26f, -0.15f, 0)};
    default: return {model_solid(SolidShape::Box, 0.35f, 0.35f, 0.1f, 0, 0, 0), model_solid(SolidShape::Sphere, 0.3f, 0, 0, 0, 0, 0.15f),
                     model_solid(SolidShape::Sphere, 0.3f, 0, 0, 0, 0, -0.15f)};
  }
}

}  // namespace

ModelContentSet map_model_content() {
  ModelContentSet set;
  set.family = mapnames::kFamily;
  set.format = VertexFormat::Lit;
  set.material = 0x4D41544C00000002ull;  // the game's lit material
  set.files = "map_models";
  // The reward: a flat base and, on its moving node above it, a crystal
  // (the map sinks and turns the node once the reward is unlocked).
  ModelContent reward = map_model(mapnames::kRewardName, {model_solid(SolidShape::Cylinder, 0.5f, 0.1f, 0, 0, -0.4f, 0, 1),
                                                          model_solid(SolidShape::Box, 0.2f, 0.35f, 0.2f, 0, 0.1f, 0)});
  ModelNode moving;
  moving.hash = mapnames::kRewardNodeHash;
  moving.parent = 0;
  // The same height as the crystal's centre, so a turn about this node's origin is level with the
  // middle of the crystal.
  moving.at[1] = 0.1f;
  reward.nodes.push_back(moving);
  // The list takes a copy of the reward, so its moving node has to be added before this line.
  set.models = {reward, map_model(mapnames::kDotName, {model_solid(SolidShape::Sphere, 0.3f, 0, 0, 0, 0, 0)})};
  for (uint32_t i = 0; i < mapnames::kIcons; ++i) set.models.push_back(map_model(mapnames::icon_name(i), map_icon_solids(i)));
  return set;
}

bool check_map_models(const ModelContentSet& set, std::string* error) {
  std::string failures;
  std::string e;
  // Drops the text up to the first colon, since the rule's name is put in front once at the end.
  // Without a colon, find gives npos, npos + 1 wraps to 0 and the whole message is kept.
  if (!check_model_content(set, "map models", &e)) failures += e.substr(e.find(':') + 1);
  if (set.family != mapnames::kFamily) failures += "\n  not the map's key space";
  // The checks by index below run only when the count is right, which keeps models[0], models[1]
  // and models[2 + i] in range.
  if (set.models.size() != kMapModelCount) {
    failures += "\n  not thirteen models";
  } else {
    bool moving = false;
    for (const ModelNode& n : set.models[0].nodes) moving = moving || n.hash == mapnames::kRewardNodeHash;
    if (set.models[0].name != mapnames::kRewardName || !moving) failures += "\n  the reward model has no moving node";
    if (set.models[1].name != mapnames::kDotName) failures += "\n  the dot model is not second";
    for (uint32_t i = 0; i < mapnames::kIcons; ++i) {
      if (set.models[2 + i].name != mapnames::icon_name(i)) failures += "\n  icon " + std::to_string(i) + " out of order";
    }
  }
  // On success the caller's error string is left as it was; on failure it is replaced by all the
  // failures gathered, not just the first.
  if (failures.empty()) return true;
  *error = "rule map models:" + failures;
  return false;
}

std::string map_model_description(const ModelContentSet& set) {
  std::string out = "# The challenge map's reward, dot and level icons, and the links the map finds them by.\n" +
                    model_content_description(set);
  out += "table 0x3AB97C35 form=strided data=content/map_model_links.bin\n";  // type 44
  char line[80];
  for (size_t i = 0; i < set.models.size(); ++i) {
    const uint32_t name = set.models[i].name;
    // Icons start at position 2, so model 2 takes icon 0's link word and model 5 takes icon 3's.
    const uint32_t low = i == 0 ? mapnames::kRewardLinkLow
                         : i == 1 ? mapnames::kDotLinkLow
                                  : mapnames::icon_link_low(static_cast<uint32_t>(i - 2));
    // A line is 47 characters with its newline, 48 with the terminator, and so fits the buffer of
    // 80.
    std::snprintf(line, sizeof(line), "item 0x%016llX u64:0x%016llX\n",
                  static_cast<unsigned long long>(mapnames::link_key(low, name)),
                  static_cast<unsigned long long>(model_content_key(name, set.family)));
    out += line;
  }
  return out;
}

}  // namespace content
