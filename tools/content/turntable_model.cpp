/*
 * Describes the turntable as plain data for the shared model writer and checks that data before it
 * is used. The builder lays down the nodes first, then mesh groups that point at them by index,
 * then one count per mesh part saying how many consecutive groups it takes. Because groups and
 * parts are tied together only by position, the order of the pushes is part of the format. The
 * check rebuilds the node keys from the same seeds and looks each one up in the finished model.
 */
#include "tools/content/turntable_model.h"

#include <cstdio>
#include <set>

#include "game/screens/turntable_layout.h"

namespace content {

namespace {

// The screen's node-kind seeds (platter, tone arm, pitch fader, play and
// list buttons, display), the needles' seed and the crossfader's key.
constexpr uint32_t kKindSeeds[6] = {0x8b53ea83u, 0xf489e856u, 960521357u, 0xb914dabbu, 1838748306u, 1851773823u};
constexpr uint32_t kNeedleSeed = 0x959846c1u;
constexpr uint32_t kCrossfaderKey = 0x6da637a9u;
constexpr uint32_t kParts = 12;

// Hashes the decimal text of n under the seed, so both decks share a kind's seed and still get
// separate keys. The builder and the check both go through here and cannot drift apart.
uint32_t numbered(uint32_t seed, uint32_t n) { return model_node_hash(std::to_string(n), seed); }

ModelNode node_at(uint32_t hash, const float at[3]) {
  ModelNode n;
  n.hash = hash;
  n.at[0] = at[0];
  n.at[1] = at[1];
  n.at[2] = at[2];
  return n;
}

ModelGroup group_of(int16_t node, std::vector<Solid> solids) {
  ModelGroup g;
  g.node = node;
  g.solids = std::move(solids);
  return g;
}

}  // namespace

ModelContentSet turntable_model_content() {
  namespace L = turntable_layout;
  ModelContentSet set;
  set.family = kTurntableFamily;
  set.format = VertexFormat::Lit;
  set.material = 0x4D41544C00000002ull;  // the game's lit material
  set.files = "turntable_model";
  ModelContent m;
  m.name = kTurntableModelName;
  // Nodes: per deck its six kinds, then the needles, then the crossfader.
  for (uint32_t d = 0; d < 2; ++d) {
    // These pushes fix the node indices: deck d's kind k lands at 6 * d + k (0-11), the needles at
    // 12-17 and the crossfader at 18. A node inserted earlier would hang every later mesh on the
    // wrong node, as the groups below use the numbers directly.
    for (uint32_t k = 0; k < 6; ++k) m.nodes.push_back(node_at(numbered(kKindSeeds[k], d), L::kNodes[d][k]));
  }
  for (uint32_t n = 0; n < 6; ++n) m.nodes.push_back(node_at(numbered(kNeedleSeed, n), L::kNeedles[n]));
  m.nodes.push_back(node_at(kCrossfaderKey, L::kCrossfader));
  const auto deck_node = [](uint32_t d, uint32_t k) { return static_cast<int16_t>(6 * d + k); };
  // Part 0: the body, then every moving part on its node.
  std::vector<ModelGroup> body;
  body.push_back(group_of(-1, {model_solid(SolidShape::Box, 4.2f, 0.15f, 2.2f, 0.0f, -0.2f, 0.0f)}));
  for (uint32_t d = 0; d < 2; ++d) {
    // The small box sits off the disc's centre in the same group, so it follows the platter's node
    // and makes a turn visible that a plain disc would hide.
    body.push_back(group_of(deck_node(d, 0), {model_solid(SolidShape::Cylinder, 1.2f, 0.05f, 0.0f, 0, 0, 0, 1),
                                              model_solid(SolidShape::Box, 0.04f, 0.03f, 0.5f, 0.0f, 0.06f, 0.6f)}));
    body.push_back(group_of(deck_node(d, 1), {model_solid(SolidShape::Box, 0.05f, 0.05f, 0.7f, 0.0f, 0.0f, 0.7f)}));
    body.push_back(group_of(deck_node(d, 2), {model_solid(SolidShape::Box, 0.075f, 0.05f, 0.05f, 0, 0, 0)}));
    body.push_back(group_of(deck_node(d, 3), {model_solid(SolidShape::Box, 0.2f, 0.05f, 0.15f, 0, 0, 0)}));
    body.push_back(group_of(deck_node(d, 4), {model_solid(SolidShape::Box, 0.2f, 0.05f, 0.15f, 0, 0, 0)}));
    body.push_back(group_of(deck_node(d, 5), {model_solid(SolidShape::Box, 1.9f, 0.7f, 0.02f, 0.0f, 0.0f, -0.03f)}));
  }
  for (uint32_t n = 0; n < 6; ++n) {
    body.push_back(group_of(static_cast<int16_t>(12 + n), {model_solid(SolidShape::Box, 0.01f, 0.08f, 0.01f, 0.0f, 0.08f, 0.0f)}));
  }
  body.push_back(group_of(18, {model_solid(SolidShape::Box, 0.075f, 0.05f, 0.05f, 0, 0, 0)}));
  m.groups = body;
  // Twenty groups so far: the fixed body, six per deck, six needles and the crossfader. The count
  // is stored in a byte, so one part can take at most 255 groups.
  m.parts.push_back(static_cast<uint8_t>(body.size()));
  // Parts 1-10: per deck its light, then its four beat lights.
  for (uint32_t d = 0; d < 2; ++d) {
    const float x = d == 0 ? -3.3f : 1.1f;
    m.groups.push_back(group_of(-1, {model_solid(SolidShape::Sphere, 0.08f, 0, 0, x, 0.05f, 1.7f)}));
    m.parts.push_back(1);
    for (uint32_t b = 0; b < 4; ++b) {
      // No node carries these lights, so their positions are the model's own. Deck 0's four stand
      // at x -2.8, -2.5, -2.2 and -1.9.
      const float bx = (d == 0 ? -2.8f : 1.6f) + 0.3f * static_cast<float>(b);
      m.groups.push_back(group_of(-1, {model_solid(SolidShape::Box, 0.1f, 0.03f, 0.06f, bx, 0.05f, 1.7f)}));
      m.parts.push_back(1);
    }
  }
  // Part 11: the glow strip along the front edge.
  m.groups.push_back(group_of(-1, {model_solid(SolidShape::Box, 4.0f, 0.02f, 0.03f, 0.0f, 0.0f, 2.15f)}));
  // The counts now add up to 20 + 10 + 1 = 31, the number of groups; a group added without its
  // count would break that match.
  m.parts.push_back(1);
  set.models = {m};
  return set;
}

bool check_turntable_model(const ModelContentSet& set, std::string* error) {
  std::string failures;
  std::string e;
  // Keeps the text after the writer's rule prefix, since this check puts its own in front. A
  // message without a colon is kept whole, as npos + 1 wraps to 0.
  if (!check_model_content(set, "turntable model", &e)) failures += e.substr(e.find(':') + 1);
  if (set.family != kTurntableFamily || set.models.size() != 1 || set.models[0].name != kTurntableModelName) {
    failures += "\n  not the one model under the screen's key";
  } else {
    const ModelContent& m = set.models[0];
    if (m.parts.size() != kParts) failures += "\n  not twelve mesh parts";
    std::set<uint32_t> hashes;
    for (const ModelNode& n : m.nodes) hashes.insert(n.hash);
    const auto need = [&](uint32_t hash, const char* what) {
      if (hashes.count(hash) == 0) {
        char line[96];
        std::snprintf(line, sizeof(line), "\n  node 0x%08X (%s) does not resolve", hash, what);
        failures += line;
      }
    };
    for (uint32_t d = 0; d < 2; ++d) {
      for (uint32_t seed : kKindSeeds) need(numbered(seed, d), "a deck's node");
    }
    for (uint32_t n = 0; n < 6; ++n) need(numbered(kNeedleSeed, n), "a needle");
    need(kCrossfaderKey, "the crossfader");
  }
  if (failures.empty()) return true;
  *error = "rule turntable model:" + failures;
  return false;
}

std::string turntable_model_description(const ModelContentSet& set, bool shared_declaration) {
  std::string lines = model_content_description(set);
  if (shared_declaration) {
    // The declarations' table line and its one item.
    const size_t table = lines.find("table 0x284D1452 ");
    // The inner find ends the table line and the outer one its item line, so the erase takes both
    // with their newlines. If the table is not there, item_end stays npos and the text is left as
    // it was.
    const size_t item_end = table == std::string::npos ? table : lines.find('\n', lines.find('\n', table) + 1);
    if (item_end != std::string::npos) lines.erase(table, item_end + 1 - table);
  }
  return "# The turntable screen's model.\n" + lines;
}

}  // namespace content
