#pragma once
// Level mode 2's set piece in the generated archive, as a description for
// the database writer: the body (its reference point and the six figures'
// seats as named parts), the figure model with its idle and launch clips
// and their clip slots, the extra model, both arm kinds' models and the
// eight arm models, which share their kind's skeleton and clip.
//
// Each arm kind's skeleton lays out the chain the arms pose: bone A at the
// mount; B at L0 along A's z, turned so that its x runs on along the chain;
// C at L1 along B's x; D at L2 along C's x, turned back to A's axes; the
// grips E and F at L3 along D's z; the sweeping kind's rotor at the mount;
// the reference node at the tip (its rest distance from A is the chain's
// reference length); then the attachment nodes of the families "glow" and
// "spark". A kind's clip holds every bone at rest. An arm model's nodes are
// its kind's bones, each a root of the model's hierarchy, and its four
// groups hang on the chain bones A-D, each in its bone's frame: the posed
// draw places every group by its bone's model-space matrix. Names and keys come
// from game/modes/kind2_names.h. The models' geometry is their own (the
// shared model writer, tools/content/model_content.h), in the lit format
// with the game's lit material; the writer's model lines then gain the
// animation layers (skeleton and clip table) and the body's named parts.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/content/collision_content.h"

namespace content {

constexpr uint64_t kKind2ModelMaterial = 0x4D41544C00000002ull;  // the game's lit material
// The skeletons' and clips' own keys: kind k's skeleton and clip, the
// figure's skeleton and its two clips.
constexpr uint64_t kKind2SkeletonKey[2] = {0x4B32534B00000000ull, 0x4B32534B00000001ull};  // "K2SK"
constexpr uint64_t kKind2FigureSkeletonKey = 0x4B32534B00000002ull;
constexpr uint64_t kKind2ClipKey[2] = {0x4B32434C00000000ull, 0x4B32434C00000001ull};  // "K2CL"
constexpr uint64_t kKind2IdleClipKey = 0x4B32434C00000002ull;
constexpr uint64_t kKind2LaunchClipKey = 0x4B32434C00000003ull;

// One bone of a generated skeleton.
struct Kind2BoneDesc {
  uint32_t name;
  uint16_t parent;     // 0x7FFF a root
  float before[3][4];  // the orientation before the joint, its offset in the last column
};
// Kind k's bones in skeleton order.
std::vector<Kind2BoneDesc> kind2_kind_bones(uint32_t kind);

// False (the failures added to `error`) when a bone's parent does not
// come before it, a name is given twice, or kind `kind` lacks a bone the
// arms pose (A-F, and G for the sweeping kind) or the reference node.
bool check_kind2_bones(uint32_t kind, const std::vector<Kind2BoneDesc>& bones, std::string* error);
// Both kinds' bones and the body's collision checked ("rule kind2
// models:" and the failures).
bool check_kind2_models(std::string* error);

// The body's collision: a closed box of the hull's half extents
// (kind2names::kBodyHalf) about the body's origin, the only instance of
// its shape list, placed by the identity: the shots are cast in the body's
// frame. The list hangs from the shape link of the body's key space (the
// high word 0x3ED04081, shared by the seats and the clip binding's type).
constexpr uint32_t kKind2BodySpace = 0x3ED04081u;
constexpr uint64_t kKind2BodyShapesKey = uint64_t{kKind2BodySpace} << 32 | 0x53484150u;  // "SHAP"
constexpr uint64_t kKind2BodySolidKey = uint64_t{kKind2BodySpace} << 32 | 0x534F4C44u;   // "SOLD"
CollisionContent kind2_body_collision();
// False (the failures added to `error`) when the body's solid is not a
// closed convex solid wound outwards, or does not reach the shots' half
// width across the lanes.
bool check_kind2_body_collision(const CollisionContent& c, std::string* error);

// The description's lines: the skeletons, the clips, the clip slots, the
// model table and the body's collision.
std::string kind2_model_description();

}  // namespace content
