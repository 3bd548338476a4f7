#pragma once
// Level mode 3's level-wide asset block: what set-up measures on the set
// piece's models and skeletons through the host (g_setpiece_ops): the
// posed body node's bind position and the body's throw length, per limb
// its hang node, reach R = |Q3|, throw length, Q2, Q3 and stowed angle,
// the small parts', chains' and mid parts' nodes with the chain joint
// lengths, the spin part's twelve numbered nodes, and the collision boxes
// of the body and the small parts (their models' first geometry boxes),
// and the two models' collision shape lists (through the level's shape
// links).
// A model or node the level does not hold keeps its stand-in value
// (kKind3Tuning, kKind3PartNodes, kKind3Shapes: what the generated models
// carry) and is counted; the content's own test holds the two equal. A
// collision model the level does not hold is counted and never hit.
#include "engine/core/types.h"
#include "game/modes/kind3_figure.h"
#include "game/modes/kind3_parts.h"

// Node names of the skeletons. The body's posed node, the limbs' nodes
// (Q2, Q3 and the tip that measures the throw length) are fixed hashes;
// the parts' nodes and the body's throw node are the name hashes of
// kKind3PartNodeNames from 0, and the numbered nodes "01" to "12" of the
// three further models hash from each model's seed value, its name word.
constexpr u32 kKind3BodyNode = 0x09D3EBC3u;
constexpr u32 kKind3LimbQ2Node = 0xCE76C999u;
constexpr u32 kKind3LimbQ3Node = 0xDF0EC91Du;
constexpr u32 kKind3LimbTipNode = 0xC0F90BA6u;
// small 1-2, chains 1-4, mid parts 1-4, the chain's second and third
// joints, the body's throw point.
constexpr u32 kKind3PartNodeCount = 13;
extern const char* const kKind3PartNodeNames[kKind3PartNodeCount];
// The models with numbered nodes; each one's seed value is its name word.
constexpr u32 kKind3NumberedModels[3] = {kKind3SpinModel, kKind3ThirdModel, kKind3FourthModel};

struct Kind3Assets {
  Kind3Tuning measures;  // body node, body throw, hang, reach, throw lengths, Q2, Q3, stowed
  Kind3PartNodes parts;
  Kind3Shapes shapes;  // the models' boxes (the bench's plain slab loop tests them)
  // The collision models the shots pick against: the body's and the small
  // parts' shape lists (type 23, checked, in their models' own space;
  // null: the level has none, and nothing is hit there).
  const void* body_shapes;
  const void* part_shapes;
  u32 nodes_found;
  u32 nodes_missing;  // nodes (or whole models) the level does not hold
  u32 resolved;       // set-ups that resolved the block
  u32 shapes_found;    // collision models found (body, small parts)
  u32 shapes_missing;  // collision models the level does not hold
};

// The collision models given in place of the level's (null: the level's,
// through each model's shape link). Tests and the content validator, which
// load no level, give the generated ones.
struct Kind3GivenContent {
  const void* body_shapes;
  const void* part_shapes;
};
extern Kind3GivenContent g_kind3_given;
// The shape lists the shots test now: the given ones, else the block's.
const void* kind3_body_shapes();
const void* kind3_part_shapes();

// The node hash of a name continued from a seed (h × 33 + c).
u32 kind3_node_hash(const char* name, u32 seed);
// The block: the last set-up's, or the stand-ins before any.
const Kind3Assets& kind3_assets();
// Resolves the block from the level's models (set-up does this first).
void kind3_assets_resolve();
