#pragma once
// The two ships of the generated archive, as a description for the
// database writer: per ship, in its own key space ("SHP1", "SHP2"), a ship
// definition (type 85) whose model link names its hull (below), the
// link to its tagged second model, the locator and height nodes, effect
// points, engine emitters, spinning and wobbling parts, and five
// attachments: one per rig kind 1-4, each on a model with a clip per name
// of its rig and clip slots naming them, and one plain. The models are in
// the game's own description (game/play/demo_content.desc), beside the
// rigged model and clips they share. The game's root record names the two
// definitions (its ship entries).
#include <cstdint>
#include <string>
#include <vector>

#include "tools/content/model_content.h"

namespace content {

// One ship as the description writes it.
struct ShipNode {
  uint32_t hash;
  uint16_t node;
};
struct ShipPoint {
  uint8_t kind;
  uint16_t bone;
};
struct ShipAttachmentDesc {
  uint8_t rig_kind;  // 1-4 rigs A-D; 0 plain
  uint16_t bone;
};
struct ShipDesc {
  uint32_t space;  // the key space (high word)
  std::vector<ShipNode> nodes;  // locators and the height node
  std::vector<ShipPoint> points;
  std::vector<ShipPoint> emitters;  // kind 0-2: types 98-100
  std::vector<ShipPoint> spinning;  // kind unused; speed 0.5 turns per second
  std::vector<ShipPoint> wobbling;  // kind 1 seeded, 0 its own phase
  std::vector<ShipAttachmentDesc> attachments;
};

constexpr uint32_t kShipModelBones = 7;  // the demo's rigged skeleton
// The names per rig (its shared base name, then its numbered names).
constexpr uint32_t kShipRigNames[4] = {9, 23, 8, 34};
constexpr uint64_t kShipDefinitionLow = 0x53484950;  // "SHIP"

// The two ships.
std::vector<ShipDesc> ship_descs();

// The checks (rule ships): every ship resolves its head locators (a
// numbered 0 or the plain one) and its height node to bones of the model,
// and every rigged attachment's clip slots name each of its rig's names.
// False with the failures.
bool check_ships(const std::vector<ShipDesc>& ships, std::string* error);

// The ships' hulls: a model each with geometry of its own (the model
// writer's palette format), posing the demo's seven-bone skeleton with rig
// A's clips as the rigged model does, so the effect points, emitters and
// attachments stand at the same bones: a fuselage along +z (the way the
// ship flies), swept wings across x, a fin up y over the bones' column, two
// engines at the tail and a canopy. Ship 1 slate with cyan glows, ship 2
// brown with amber ones.
ModelContentSet ship_hull_content();
// The model writer's checks and two hulls in the ships' model space.
bool check_ship_hulls(const ModelContentSet& set, std::string* error);

// The description text of the ships (their model links name the hulls).
std::string ship_description(const std::vector<ShipDesc>& ships);

// The name hash of the rig clips and locators: h x 33 + c over signed bytes
// from `start`.
uint32_t ship_name_hash(const std::string& text, uint32_t start = 0);
// Rig k's (0-3) clip names.
std::vector<uint32_t> ship_rig_names(uint32_t rig);

}  // namespace content
