#pragma once
// Pose layers and bone matrices: pose clips sampled into per-bone scale,
// rotation and translation, two layers blended by weight, and the result
// built into one 3x4 matrix per bone through the bone hierarchy.
//
// Pose clips (type 17), skeletons (type 16) and clip slot tables (type 19)
// are level data: each has a check that walks every count, offset and
// reference against the item's size, run when the item is instantiated.
// The samplers and builders trust an item that passed. Temporary arrays
// come from the arena's upward cursor, which is restored before returning.
#include <cstddef>

#include "engine/core/math/curves.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/render/procedural.h"

struct ModelAsset;

// ---- Layouts ---------------------------------------------------------------------------------------

// Pose clip: this head, then rest_count floats (the values of channels that
// do not move), then bone_count x 9 u16 channel references (translate x, y,
// z, rotate x, y, z, scale x, y, z), from the next 4-byte boundary
// channel_count run entries {u32 offset of the knots from the clip's
// start, u32 knot count}, and the knots {u32 frames to the next knot - 1,
// float value} (4-byte aligned).
struct PoseClipHead {
  AnimClipHead head;
  u16 channel_count;
  u16 bone_count;
  u16 rest_count;
  u16 state;  // bit 0 set by anim_pose_clip_accept once the clip passed its check
};
static_assert(sizeof(PoseClipHead) == 16);
inline constexpr u16 kPoseClipAccepted = 0x0001;

struct PoseChannelRun {
  u32 offset;
  u32 knots;
};
static_assert(sizeof(PoseChannelRun) == 8);

struct PoseKnot {
  u32 run;  // frames to the next knot - 1
  f32 value;
};
static_assert(sizeof(PoseKnot) == 8);

inline constexpr u16 kPoseRefConstant = 0x4000;  // 1.0 for scale, 0 otherwise
inline constexpr u16 kPoseRefRest = 0x8000;      // rest value (reference AND 0x7FFF)
inline constexpr u32 kPoseRefsPerBone = 9;

// Skeleton (type 16, the model's animation-layer description). The load
// makes its offset words addresses (arena offsets): +4, +8, +12 and +16 of
// the head, and in the layer sub-record S that +16 names S+8, S+24 and,
// with bit 0 of S+18, S+28 and the first word of each of its entries; S+20
// becomes the head's own address. Behind those words:
//   head +0  u16 bone count (the renderer reads the node count here)
//        +2  u16 state: bit 0 set by anim_skeleton_accept once the item
//            passed its check (the blend poses no other skeleton)
//        +4  parent words, u16 per bone (0x7FFF a root, else an earlier
//            bone; bit 15: the parent's scale moves the bone but does not
//            scale it)
//        +8  rest data, 96 bytes per bone on a 16-byte boundary: the
//            orientation before the joint rotation and the one after it,
//            each a 3x4 matrix whose translation column holds the rest
//            offset
//        +12 bone name hashes, u32 per bone
//        +16 S
//   S    +0  u32 the skeleton's name hash
//        +4  u32 0
//        +8  the end of the skeleton's tables (the first byte past them)
//        +12 u16 0, +14 u16 n, +16 u16 0, +18 u8 flags (bit 0: the bound
//            list at S+28), +19 u8 0
//        +20 the head's address
//        +24 the skeleton's name text, 0-terminated
//        +28 n bound entries {u32 address of a bone's parent word, u32
//            model node id}
// A bone's local matrix is before x Rz(z)·Ry(y)·Rx(x) x after (the order
// math_mat34_to_euler inverts), scaled, then translated.
struct SkeletonHead {
  u16 bone_count;
  u16 state;
  u32 parents;
  u32 rest;
  u32 names;
  u32 layer;
};
static_assert(sizeof(SkeletonHead) == 20);

struct SkeletonLayer {
  u32 name_hash;
  u32 reserved0;
  u32 tables_end;
  u16 reserved1;
  u16 bound_count;
  u16 reserved2;
  u8 flags;
  u8 reserved3;
  u32 owner;
  u32 name_text;
  u32 bound;
};
static_assert(sizeof(SkeletonLayer) == 32);
static_assert(offsetof(SkeletonLayer, tables_end) == 8 && offsetof(SkeletonLayer, bound_count) == 14);
static_assert(offsetof(SkeletonLayer, flags) == 18 && offsetof(SkeletonLayer, owner) == 20);
static_assert(offsetof(SkeletonLayer, name_text) == 24 && offsetof(SkeletonLayer, bound) == 28);

struct SkeletonBound {
  u32 parent_word;
  u32 node_id;
};
static_assert(sizeof(SkeletonBound) == 8);

struct SkeletonRest {
  Mat34 before;
  Mat34 after;
};
static_assert(sizeof(SkeletonRest) == 96);
inline constexpr u16 kSkeletonRoot = 0x7FFF;
inline constexpr u16 kSkeletonParentMoves = 0x8000;
inline constexpr u16 kSkeletonAccepted = 0x0001;  // head state bit
inline constexpr u8 kSkeletonHasBound = 0x01;     // S+18 bit

// Clip slots: u8 count, 7 bytes reserved, then 28-byte rows. The row's
// first word is the clip (an arena reference that the link fills), then
// the name hash, two words not used here, the linked slot (its index + 1,
// 0 none), the time scale and the time offset.
struct ClipSlotRow {
  u32 clip;
  u32 name_hash;
  u32 unused[2];
  u32 link;
  f32 time_scale;
  f32 time_offset;
};
static_assert(sizeof(ClipSlotRow) == 28);
inline constexpr u32 kClipSlotRowsAt = 8;

// The name hash of the two layers' slots (h x 33 + c over signed bytes).
constexpr u32 anim_name_hash(const char* text) {
  u32 h = 0;
  for (; *text != 0; ++text) h = h * 33u + static_cast<u32>(static_cast<i32>(static_cast<signed char>(*text)));
  return h;
}
inline constexpr u32 kAnimLayerNames[2] = {anim_name_hash("base"), anim_name_hash("overlay")};

// One bone's transform: scale, rotation as Euler angles (radians) and
// translation, each in x, y, z.
struct BoneTransform {
  Vec4 scale;
  Vec4 rotation;
  Vec4 translation;
};
static_assert(sizeof(BoneTransform) == 48);

// ---- Checks ----------------------------------------------------------------------------------------

enum class PoseRefusal : u32 {
  kNone = 0,
  kSize,       // the head or a table runs past the item
  kReference,  // a channel or rest reference past its table
  kKnots,      // a channel's knots past the item or empty
  kParent,     // a parent not before its child
  kAddress,    // a skeleton's address word outside the item, misaligned, or not relocated
  kValue,      // a rate or value that is not finite
  kCount,
};

struct PoseStats {
  u64 skeletons;     // checked and kept
  u64 clips;
  u64 slot_tables;
  u64 refused[static_cast<u32>(PoseRefusal::kCount)];
  u64 scratch_refused;  // blends without scratch room (bones left as they were)
  u64 unchecked_skipped;  // blends handed a skeleton that did not pass its check (bones left as they were)
  u64 skins;  // clip-table items taken as skin descriptions
};
extern PoseStats g_pose_stats;

PoseRefusal anim_pose_clip_check(const void* clip, u64 bytes);
// The skeleton is the item's data [skeleton, skeleton + bytes), in the
// arena and relocated: every address word must point inside it.
PoseRefusal anim_skeleton_check(const void* skeleton, u64 bytes);
// The checks at instantiation: the state bit set when the item passes,
// cleared when it is refused.
PoseRefusal anim_skeleton_accept(void* skeleton, u64 bytes);
PoseRefusal anim_pose_clip_accept(void* clip, u64 bytes);
// True for a pose clip that passed its check. The rigs and the clip slots
// take no other clip (a model's clip table is filled before its clips are
// checked).
bool anim_pose_clip_accepted(const void* clip);
// The bone count of a skeleton that passed its check, 0 for any other
// (null, never checked, or refused).
u32 anim_skeleton_bones(const void* skeleton);
PoseRefusal anim_clip_slots_check(const void* slots, u64 bytes);
// True for a skin description, the clip-table item of a skinned model's
// skin: a count n of at least 1 (u16), n node indices (u16), then at the
// next 16-byte boundary n finite inverse binds (Mat34), where the item
// ends (within 16 bytes). No pose clip has that shape: its first u16, the
// low half of its frame rate, would have to give the item's exact size.
bool anim_skin_description_check(const void* item, u64 bytes);
// Total refusals of the three formats.
u64 anim_pose_refused_total();

// ---- Sampling ---------------------------------------------------------------------------------------

// Every channel at time t (frame k = min(count - 1, floor(fps x t)), at
// least 0), linear between knots; past the last knot its value.
void anim_sample_channels(const void* clip, f32* out, f32 t);
// The channels, then each bone's transform from its nine references.
void anim_sample_pose(const void* clip, BoneTransform* out, f32 t);
// The pose at t built straight into bone matrices.
void anim_sample_bone_matrices(const void* skeleton, const void* clip, Mat34* out, f32 t);

// a = a + (b - a) w for scale and translation; rotation a = a + wrap(b - a) w
// with each angle difference wrapped into [-pi, pi].
void anim_blend_poses(BoneTransform* a, const BoneTransform* b, u32 count, f32 w);

// ---- Matrices -------------------------------------------------------------------------------------

// Per bone in order (parents first): the local matrix, scaled and
// translated; a child's rows, translation included, are multiplied by its
// parent's scale (only the translation with bit 15 of its parent word),
// then by the parent's matrix without the parent's own scale.
void anim_build_bone_matrices(const void* skeleton, Mat34* out, const BoneTransform* transforms);

// A node's rest transform at its bone.
struct AnimBindNode {
  u32 bone;
  Mat34 rest;
};
// Every bone the identity, then each node's rest transform at its bone
// (nodes whose bone lies past the count are skipped).
void anim_bind_pose_matrices(u32 bone_count, Mat34* out, const AnimBindNode* nodes, u32 node_count);

// The bone's local matrix composed with every parent's up the 1-based
// parent list (parents[i] = p: bone i's parent is p - 1; 0 ends it). At most
// bone_count steps are taken, so a looping list ends.
void anim_bone_model_matrix(u32 bone, Mat34* out, const u16* parents, const Mat34* locals, u32 bone_count);

// The model-space matrix of a node of the model's hierarchy: node_id is
// skeleton << 16 | node, the node counted from the skeleton's first node;
// the stored node poses are the locals. False when not found.
bool anim_node_model_matrix(u32 node_id, const ModelAsset* model, Mat34* out);

// ---- Layers ---------------------------------------------------------------------------------------

// A layer's pose callback (its first callback word).
using AnimPoseFn = void (*)(BoneTransform* out, const void* skeleton, const AnimLayer* layer, f32 time, u32 context);

// The default samplers of a layer: its clip's pose, and the pose built into
// matrices.
void anim_layer_pose_default(BoneTransform* out, const void* skeleton, const AnimLayer* layer, f32 time, u32 context);
void anim_layer_matrices_default(Mat34* bones, const void* skeleton, const AnimLayer* layer, f32 time, u32 context);
extern const void* const kAnimDefaultSamplers[2];

// Both layers from the clip slots (or none): each takes the row carrying its
// name hash, a missing one the default clip; a row linking another row
// links the layer to the layer that took it. Scale and offset come from the
// row (1 and 0 without one), weight 1.
void anim_layers_init(const void* slots, AnimLayer* layers, const AnimClipHead* default_clip);
