#pragma once
// Level mode 2's arms in pose: the arm table's models, kinds and pose
// parameters, the two arm kinds' chains (bones A-D, grips E and F, the
// rotor G), the reach solve, the grab swing, the sweep poses, the moving
// blend between two cached key poses, the segment flinch, and from the
// pose the bone matrices, the segment boxes and the sweep touch test.
//
// An arm's frame is its mount on the body (the body's transform at v times
// the mount, M below): a rigid turn with the body's uniform scale. Bone
// matrices are in the arm's frame; the segment boxes are M x bone x the
// box's local frame. Angles are radians, times chart steps.
#include "engine/core/math/rotation.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "game/common/key_lists.h"
#include "game/modes/kind2_arms.h"

struct ModelAsset;
struct SetPiece;
struct SetPieceArm;

constexpr u32 kKind2Bones = 7;  // A, B, C, D (the chain), E, F (grips), G (rotor)
enum Kind2Bone : u32 { kBoneA = 0, kBoneB, kBoneC, kBoneD, kBoneE, kBoneF, kBoneRotor };
constexpr u32 kKind2ArrivalSamples = 31;
constexpr f32 kKind2ShipRadius = 1.0f;  // view units

// One row of the arm table.
struct Kind2ArmRow {
  u32 model;          // name hash, type 0x3ED04081
  u8 kind;            // 0 throwing and grabbing, 1 sweeping
  f32 rest_point[3];  // in the arm's frame
  f32 rest_dir[3];
  f32 up[3];
};
extern const Kind2ArmRow kKind2ArmRows[kKind2Arms];

// An attachment point of an arm kind: one of the bones A-G (the nearest
// the node hangs from) and the node's transform on it.
struct Kind2Attachment {
  u8 bone;
  Mat34 local;
};
constexpr u32 kKind2Attachments = 4;
// The most bones a kind's skeleton may have.
constexpr u32 kKind2SkeletonBones = 16;

// An arm kind: its bones (-1 absent; indices of the skeleton when one is
// bound), segment lengths L0-L3, rest tilt; once the level's model is
// bound, its skeleton (checked), its clip (checked, or null) and its
// attachment points. Without a skeleton the chain is built as our own
// (kind2_build_bones) and the one attachment is the chain's end.
struct Kind2ArmKind {
  i8 bones[kKind2Bones];
  f32 length[4];
  f32 rest_tilt;
  const void* skeleton;
  const void* clip;
  u32 skeleton_bones;
  u32 attachment_count;
  Kind2Attachment attachments[kKind2Attachments];
};
extern const Kind2ArmKind kKind2Kinds[2];

// Binds an arm kind from its model: the skeleton's bones by the bone
// table's names, L0-L2 the distances of the chain bones at rest, L3 the
// rest of the reference node's distance from bone A, the attachment
// families' numbered nodes; false (the kind left as it was) when the model
// has no checked skeleton or it has more than kKind2SkeletonBones bones.
bool kind2_bind_arm_kind(const ModelAsset* model, u32 kind, Kind2ArmKind* out);

// The bone table: weight, name hash, direction selector, joint range.
struct Kind2BoneRow {
  f32 weight;
  u32 name;
  u8 c0, c1;
  f32 lo, hi;
};
extern const Kind2BoneRow kKind2BoneTable[kKind2Bones];

// A bone's turn as Euler angles (x, y, z), Rz Ry Rx.
struct Kind2BonePose {
  Vec4 rotation[kKind2Bones];
};

// One end of a moving key's segment.
struct Kind2KeyPose {
  Quat a;    // bone A's rotation
  Quat end;  // bone D's end frame
  f32 t2, t3, grip;
};

// A reach answer: the four angles and the end frame.
struct Kind2Reach {
  f32 t0, t1, t2, t3;
  Mat34 end;
  u8 clamped;  // the target lay outside the chain's reach
};

// One arrival sample: five chain points (view) and bone A's root angles.
struct Kind2ArrivalSample {
  Vec4 points[5];
  Vec4 angles;  // Euler (x, y, z) of the root frame, Rz Ry Rx
};

// The sweep reach table's points {depth, lateral, tilt} by lane count 2-5
// and speed.
extern const f32 kKind2SweepReach[2][4][3][3];

// Our chain's matrices from a pose: A at the mount; B at L0 along A's z
// (its x runs along the segment, its z turn bends the chain); C at L1 along
// B's x; D at L2 along C's x, back to the frame of A; the grips at D; the
// rotor at the mount.
void kind2_build_bones(const Kind2ArmKind& kind, const Kind2BonePose& pose, Mat34* bones);

// The bones A-G of a pose: through the kind's skeleton when one is bound
// (a bone the skeleton lacks stays the identity), else our own chain
// (kind2_build_bones). A null pose: the clip's pose as it stands.
void kind2_pose_bones(const Kind2ArmKind& kind, const Kind2BonePose* pose, Mat34* bones);

// Every node of the kind's skeleton from the bones A-G of a pose, for the
// posed model draw: A-G as given; any other node on the nearest of A-G
// above it, at its rest offset from that bone; a node with none of them
// above it at rest. The nodes written (the skeleton's), 0 without a
// skeleton.
u32 kind2_skeleton_bones(const Kind2ArmKind& kind, const Mat34* bones, Mat34* out);

// The reach solve for target T, approach b and up hint c (arm frame) with
// tilt t0 (steps 1-7 of the reach).
Kind2Reach kind2_reach(const Kind2ArmKind& kind, Vec4 target, Vec4 approach, Vec4 up, f32 t0);
// The throw's tilt from the target's distance: -pi/2 up to 7 units, -pi/3
// from 10.
f32 kind2_throw_tilt(f32 distance);
// The grab swing J(D) for angle u and lead B.
f32 kind2_grab_swing(f32 u, f32 lead, f32 d);
// The rotor's angle at v from the turn keys (cursor kept).
f32 kind2_rotor_angle(SetPiece* s, f32 v);

// The mount transform of arm i relative to the body.
Mat34 kind2_arm_mount(u32 arm);
// M = body at v x mount.
Mat34 kind2_arm_frame(SetPiece* s, u32 arm, f32 v);

// Arm state beyond the choreography.
struct Kind2ArmPoseState {
  Kind2KeyPose cached[2];
  Vec4 sway[5];  // amplitude, rate, phase
  Kind2ArrivalSample* samples;
  f32 arrival_start;  // step
  Mat34 bones[kKind2Bones];
  Mat34 grip_local[3];  // E, F and the rotor relative to D, from sample 0
  KeyList segments[3];
  u8 posed;
  f32 posed_at;
};

// The pose at v into bones (kind2_arm_pose); false when the arm keeps its
// clip pose (a chain bone missing).
bool kind2_arm_pose(SetPiece* s, u32 arm, f32 v, Mat34* bones);
// Five sway vectors per arm from one new word of the global generator.
void kind2_arm_sway(SetPiece* s);
// The arrival path of an arm (31 samples in the level arena); false when
// they do not fit.
bool kind2_arm_arrival(SetPiece* s, u32 arm);
// The frame's arm update: arrival triggers, lane in reach, pose.
void kind2_arms_update(SetPiece* s, f32 v, f32 now, f32 then, bool backwards);
// Whether the ship at view position p touches arm `arm` (6 or 7) at v.
bool kind2_sweep_touch_at(SetPiece* s, u32 arm, const f32* p, f32 v);
// Segment k's box of a posed arm: its frame (M x bone x local) and half
// extents.
void kind2_segment_box(const Kind2ArmKind& kind, const Mat34& frame, const Mat34* bones, u32 k, Mat34* box,
                       Vec4* half);
// A sphere of radius r (in the box frame's units) against the box: squared
// distance at most r^2.
bool kind2_box_touch(const Mat34& box, Vec4 half, Vec4 p, f32 radius);

// The chain solve of one arrival step (ten passes) at scale s; normal is
// the plane normal kept from the previous step.
void kind2_chain_solve(const Kind2ArmKind& kind, f32 s, Vec4* p, Vec4* normal);

struct Kind2PoseCounts {
  u32 posed;          // arm poses taken
  u32 reach_clamped;  // reach solves with the target out of reach
  u32 bones_missing;  // arms whose kind lacks a chain bone
  u32 kinds_bound;    // arm kinds bound from the level's models
  u32 kinds_refused;  // arm kind models without a usable skeleton
  u32 no_reference;   // bound kinds without the reference node (L3 0)
};
extern Kind2PoseCounts g_kind2_pose_counts;
// The segment key lists' parameters {rate, ...}.
extern const f32 kKind2SegmentRate[2];
// The sweeping arms' mount: its height, and the reach out to the side and
// towards the ship where its straight arm lands, in body units.
extern const f32 kKind2SweepMount[3];
