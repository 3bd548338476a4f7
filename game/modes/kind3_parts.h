#pragma once
// What the level-mode-3 set piece carries besides its body and limbs: two
// small parts that flinch where shots hit them, four swaying chains of three
// joints, four mid parts that wobble, the body's posed node (its throws and
// gestures), the spin part's twelve numbered nodes, the two scene lights it
// sets and the arrival sequence that assembles it. Every pose is a function
// of the visual time v, so a rewind needs no saved state.
//
// Where each part hangs in the body's frame, the chain joints' lengths and
// the numbered nodes' places come from kKind3PartNodes until the asset layer
// measures them on the models.
#include "engine/batches/batch_lights.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "game/modes/arrival_sequence.h"

struct SetPiece3;

constexpr u32 kKind3SpinNodes = 12;
constexpr u32 kKind3LightFirst = 10;
// The models of the set piece, each in the family's key space.
constexpr u32 kKind3SpinModel = 0x5A69FA6Eu;
constexpr u32 kKind3ThirdModel = 0x5112B70Du;
constexpr u32 kKind3FourthModel = 0x6812AD0Fu;
constexpr u32 kKind3ExtraItem = 0x0BD4B827u;
constexpr u64 kMode3ArrivalModelKey = (u64{0x358A5FF0} << 32) | 0x35C54A4Au;
constexpr f32 kKind3ArrivalWindow = 2.0f;  // seconds of lead for the arrival effect
constexpr f32 kKind3FlinchRate = 2.0f;
constexpr f32 kKind3FlinchImpulse = -0.5f;

// The boxes of the body's model and the small parts' model (the shots
// meet the collision models the content gives them; these stand in for the
// measured boxes before set-up and are the bench's plain slab loop's): a
// box about the body's origin in the body frame, and a cube about each
// small part's node.
struct Kind3Shapes {
  f32 body_centre[3];
  f32 body_half[3];
  f32 small_half[3];
};
extern const Kind3Shapes kKind3Shapes;

// Where the parts hang, chosen once.
struct Kind3PartNodes {
  f32 small[2][3];
  f32 chains[4][3];
  f32 mid[4][3];
  f32 spin[kKind3SpinNodes][3];
  f32 chain_lengths[2];  // L1, L2
};
extern const Kind3PartNodes kKind3PartNodes;
// The colours of scene lights 10 and 11.
extern const LightSource kKind3Lights[2];
// Level mode 3's arrival sequence: four events over four part groups.
extern const ArrivalSequenceDef kMode3ArrivalSequence;

// Small part j at v: its bind turned about the first axis by its flinch
// (rate 2) plus o(v) W(v).
Mat34 kind3_small_part_pose(const SetPiece3* sp3, u32 j, f32 v);
// Swaying chain j at v: joint angles W1 - 25°, W2 + 55°, W3 - 45°.
void kind3_chain_pose(const SetPiece3* sp3, u32 j, f32 v, Mat34 joints[3]);
// Mid part j at v: its bind times Ry(o W2) Rx(o W1).
Mat34 kind3_mid_part_pose(const SetPiece3* sp3, u32 j, f32 v);
// The body node's rotation at v by the body key there (kinds 0-5), about
// the node's bind position.
Mat34 kind3_body_node_pose(SetPiece3* sp3, f32 v);
// The point of the kind-2 loop at distance d along it (length 3.4634955).
void kind3_loop_point(f32 d, f32* x, f32* y);
// The numbered node n (0-11) of the spin part turned by the spin angle.
Mat34 kind3_spin_node(const SetPiece3* sp3, u32 n);
// Poses the small parts, chains, body node and mid parts at v (the spin is
// the caller's), in that order.
void kind3_parts_pose(SetPiece3* sp3, f32 v);
// Scene lights 10 and 11: identity transforms, their colours, weight 1.
void kind3_lights_set();
