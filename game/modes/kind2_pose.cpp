/*
 * Works out where the set piece's arms are at a time v counted in steps, and tests them against
 * the ship. kind2_bind_arm_kind readies a kind from its model and kind2_arm_arrival lays down the
 * second before an appearance; kind2_arms_update then poses the arms through kind2_arm_pose. That
 * takes stored arrival samples before the appearance and otherwise solves the action keys with
 * kind2_reach, adds the flinch and builds matrices in the arm's own frame, which is body times
 * mount. Key cursors and cached blend ends live in the SetPiece, so even a query writes to it.
 */
#include "game/modes/kind2_pose.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/anim/pose.h"
#include "engine/core/arena.h"
#include "engine/core/bits.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/elem.h"
#include "engine/core/math/random.h"
#include "engine/core/math/rotation.h"
#include "engine/fx/fx_pools.h"
#include "engine/fx/fx_trigger.h"
#include "engine/gfx/model.h"
#include "game/modes/kind2_body.h"
#include "game/modes/kind2_names.h"
#include "game/ship/ship_host.h"
#include "game/ship/timed_items.h"

Kind2PoseCounts g_kind2_pose_counts{};
const f32 kKind2SegmentRate[2] = {2.5f, 0.3f};
// Height, side and forward parts of the sweeping arms' slope. The vector is normalised, so only
// the ratio matters for direction, but the first number also places the mount at body x 5. A
// straight arm of length 13 from (5, 0, 0.5) therefore ends near (0, 4, 11.8) for arm 6 and (0,
// -4, 11.8) for arm 7.
const f32 kKind2SweepMount[3] = {5.0f, 4.0f, 11.25f};

namespace {
constexpr f32 kPosePi = 3.14159265358979f;
constexpr f32 kPoseHalfPi = kPosePi / 2.0f;
// Radians, about 20 degrees; the two grips turn by this much in opposite directions.
constexpr f32 kPoseGrip = 0.3491f;
// Lengths below this count as no direction: the callers keep an older axis or skip the segment
// instead of normalising noise.
constexpr f32 kPoseSmall = 1.0f / 1024.0f;
}  // namespace

// Hashes and kinds repeat kArmModel and kArmKindOf in kind2_names.h row for row, so a change to
// one table has to be made in the other. The three vectors are in the mount's frame and feed
// kind2_reach for the rest pose; rows 0-5 rest along z, while rows 6 and 7 rest along -y, the
// direction their sweep takes.
const Kind2ArmRow kKind2ArmRows[kKind2Arms] = {
    {0x329EAB7Eu, 0, {0.0f, 1.0f, 6.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}},
    {0x86E2E2F1u, 0, {0.0f, 1.0f, 6.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}},
    {0x7B088E00u, 0, {0.0f, 1.0f, 6.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}},
    {0xDC8915B3u, 0, {0.0f, 1.0f, 6.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}},
    {0x221931EBu, 0, {0.5f, 3.0f, 5.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}},
    {0x65AE36FEu, 0, {0.0f, 1.0f, 6.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}},
    {0x946D81F3u, 1, {0.0f, -7.0f, 6.0f}, {0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},
    {0xF6967375u, 1, {0.0f, -7.0f, 6.0f}, {0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},
};

// Our two chains, as the content's skeletons lay them out (the kinds until
// the level's models are bound).
const Kind2ArmKind kKind2Kinds[2] = {
    {{0, 1, 2, 3, 4, 5, -1},
     {kind2names::kKindLength[0][0], kind2names::kKindLength[0][1], kind2names::kKindLength[0][2],
      kind2names::kKindLength[0][3]},
     -2.4435f,
     nullptr,
     nullptr,
     0,
     1,
     {{kBoneD, Mat34{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}}}},
    {{0, 1, 2, 3, 4, 5, 6},
     {kind2names::kKindLength[1][0], kind2names::kKindLength[1][1], kind2names::kKindLength[1][2],
      kind2names::kKindLength[1][3]},
     -0.6981f,
     nullptr,
     nullptr,
     0,
     1,
     {{kBoneD, Mat34{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}}}},
};

// Indexed by bone, A to G. The pair after the name says which of its own axes a segment runs
// along, x for B and C and z for the others, and has to agree with the offsets in kPoseShapes. The
// last two numbers are joint limits in radians, about -115 to 0 degrees for B and C and 50 either
// way for D; kind2_chain_solve applies them, kind2_reach does not.
const Kind2BoneRow kKind2BoneTable[kKind2Bones] = {
    {1.6f, kind2names::kBoneName[0], 0, 1, -kPosePi, kPosePi},
    {1.0f, kind2names::kBoneName[1], 1, 0, -2.0071f, 0.0f},
    {1.0f, kind2names::kBoneName[2], 1, 0, -2.0071f, 0.0f},
    {1.0f, kind2names::kBoneName[3], 0, 1, -0.8727f, 0.8727f},
    {1.0f, kind2names::kBoneName[4], 0, 1, 0.0f, 0.0f},
    {1.0f, kind2names::kBoneName[5], 0, 1, 0.0f, 0.0f},
    {1.0f, kind2names::kBoneName[6], 0, 1, 0.0f, 0.0f},
};

// Indexed by half speed, then lane count, then where the body stands: at the arm's own side, in
// the centre, at the far side. Each triple is a depth, a distance beyond the first lane's offset
// and the tilt given to kind2_reach.
const f32 kKind2SweepReach[2][4][3][3] = {
    {{{-3, 6, 0.6981f}, {-3, 4, 0.6981f}, {-3, 4, 0.6981f}},
     {{-3, 6, 0.6981f}, {-2, 4, 0.3491f}, {-2, 4, 0.6981f}},
     {{-4, 6, 1.0472f}, {-2, 3, 0.4363f}, {0, 3.7f, 0.5236f}},
     {{-4, 6, 1.0472f}, {-2, 4, 0.4363f}, {0, 2.5f, 0.5236f}}},
    {{{-1.5f, 6.5f, 0.6981f}, {-1.5f, 4, 0.6981f}, {-1.5f, 4, 0.6981f}},
     {{-1.5f, 6.5f, 0.6981f}, {-1, 4, 0.3491f}, {-1, 4, 0.6981f}},
     {{-2, 6.5f, 1.0472f}, {-1, 3, 0.4363f}, {0, 3.7f, 0.5236f}},
     {{-2, 6.5f, 1.0472f}, {-1, 4, 0.4363f}, {0, 2.5f, 0.5236f}}},
};

namespace {

Vec4 pose_v(f32 x, f32 y, f32 z) { return Vec4{x, y, z, 0.0f}; }
Vec4 pose_xyz0(Vec4 v) { return Vec4{v.x, v.y, v.z, 0.0f}; }
Vec4 pose_add(Vec4 a, Vec4 b) { return Vec4{a.x + b.x, a.y + b.y, a.z + b.z, 0.0f}; }
Vec4 pose_sub(Vec4 a, Vec4 b) { return Vec4{a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }
Vec4 pose_mul(Vec4 a, f32 k) { return Vec4{a.x * k, a.y * k, a.z * k, 0.0f}; }
f32 pose_dot(Vec4 a, Vec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec4 pose_cross(Vec4 a, Vec4 b) {
  return Vec4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
f32 pose_len(Vec4 a) { return std::sqrt(pose_dot(a, a)); }
// A vector too short to have a direction gives the fallback, so callers never divide by zero; they
// pick one that suits their frame.
Vec4 pose_unit(Vec4 a, Vec4 fallback) {
  const f32 l = pose_len(a);
  return l > 1e-12f ? pose_mul(a, 1.0f / l) : fallback;
}
f32 pose_clamp(f32 x, f32 lo, f32 hi) { return x < lo ? lo : (x > hi ? hi : x); }
// Rounding can push a cosine just past 1, where acos gives NaN; the clamp also turns an
// unreachable target into a straight or folded joint.
f32 pose_acos(f32 x) { return std::acos(pose_clamp(x, -1.0f, 1.0f)); }

Mat34 pose_euler(Vec4 a) {
  return math_mat34_from_euler_xyz(Vec4{std::sin(a.x), std::sin(a.y), std::sin(a.z), 0.0f},
                                   Vec4{std::cos(a.x), std::cos(a.y), std::cos(a.z), 1.0f});
}
// Column j of the matrix, 0 to 2 for the axes and 3 for the position. Indexing from x relies on
// the four floats of a row lying next to each other.
Vec4 pose_col(const Mat34& m, int j) {
  const f32* r0 = &m.r[0].x;
  const f32* r1 = &m.r[1].x;
  const f32* r2 = &m.r[2].x;
  return Vec4{r0[j], r1[j], r2[j], 0.0f};
}
Mat34 pose_columns(Vec4 x, Vec4 y, Vec4 z, Vec4 t) {
  Mat34 m;
  m.r[0] = Vec4{x.x, y.x, z.x, t.x};
  m.r[1] = Vec4{x.y, y.y, z.y, t.y};
  m.r[2] = Vec4{x.z, y.z, z.z, t.z};
  return m;
}
Mat34 pose_translate(Vec4 t) { return math_mat34_from_translation(t); }
// The rotation part with the scale taken out.
Mat34 pose_rotation_of(const Mat34& m) {
  const Vec4 x = pose_unit(pose_col(m, 0), pose_v(1, 0, 0));
  const Vec4 y = pose_unit(pose_col(m, 1), pose_v(0, 1, 0));
  const Vec4 z = pose_unit(pose_col(m, 2), pose_v(0, 0, 1));
  return pose_columns(x, y, z, pose_v(0, 0, 0));
}
// Read from the x axis alone, so it holds for frames scaled evenly on all three axes.
f32 pose_scale_of(const Mat34& m) { return pose_len(pose_col(m, 0)); }
// A view point and a view direction in the frame of M (directions
// normalised).
Vec4 pose_point_in(const Mat34& m, Vec4 p) { return pose_xyz0(math_mat34_inverse_transform_point(m, p)); }
Vec4 pose_dir_in(const Mat34& m, Vec4 d) {
  const Mat34 inv = math_mat34_linear_inverse(m);
  return pose_unit(math_mat34_transform_vector(inv, d), pose_v(0, 0, 1));
}

// A frame with z along d and x from the hint n (orthogonalised).
Mat34 pose_frame_zx(Vec4 d, Vec4 n) {
  // The direction wins over the hint: z is exactly d, and n only gives its part at right angles to
  // z.
  const Vec4 z = pose_unit(d, pose_v(0, 0, 1));
  Vec4 x = pose_sub(n, pose_mul(z, pose_dot(n, z)));
  // A hint parallel to d leaves nothing to build x from, so a coordinate axis well away from z
  // stands in and the frame stays valid.
  if (pose_len(x) < kPoseSmall) x = pose_cross(std::fabs(z.y) < 0.9f ? pose_v(0, 1, 0) : pose_v(1, 0, 0), z);
  x = pose_unit(x, pose_v(1, 0, 0));
  const Vec4 y = pose_cross(z, x);
  return pose_columns(x, y, z, pose_v(0, 0, 0));
}

// Seconds per step, 0 while the host has no such slot. At 0 the rotor stands still and an arm's
// arrival shrinks to nothing, because arrival_start then equals the appearance.
f32 pose_sps() { return g_ship_host.seconds_per_step != nullptr ? g_ship_host.seconds_per_step() : 0.0f; }

// The bones' places: parent (-1 the mount), offset, the turn before the
// joint's own.
struct PoseBoneShape {
  i32 parent;
  u32 axis;  // offset along: 0 x, 2 z of the parent (by the parent's segment length)
  i32 length;  // the segment length index the offset takes, -1 none
  f32 before_y;  // Ry before the joint turn
};
// Parents come before their children, which lets kind2_build_bones finish in one pass. B's quarter
// turn lays its x along the arm and D's turn undoes it, so B and C bend about z while their
// segments run along x. The rotor hangs from the mount, not from the chain.
const PoseBoneShape kPoseShapes[kKind2Bones] = {
    {-1, 2, -1, 0.0f},         {0, 2, 0, -kPoseHalfPi}, {1, 0, 1, 0.0f}, {2, 0, 2, kPoseHalfPi},
    {3, 2, 3, 0.0f},           {3, 2, 3, 0.0f},         {-1, 2, -1, 0.0f},
};

const Kind2ArmKind& pose_kind(const SetPiece* s, u32 arm) { return kind2_kind_of(s, s->arms[arm].row); }

}  // namespace

// Through the kind's skeleton: its clip at time 0, the rotations of the
// bones A-G it has replaced, the matrices built and taken back into the
// order A-G.

void kind2_pose_bones(const Kind2ArmKind& kind, const Kind2BonePose* pose, Mat34* bones) {
  // Without a model the chain is built from the kind's lengths, so arms can be posed and tested
  // before anything is bound; a null pose means all joints at zero.
  if (kind.skeleton == nullptr) {
    Kind2BonePose rest;
    if (pose == nullptr) {
      for (Vec4& r : rest.rotation) r = Vec4{0.0f, 0.0f, 0.0f, 0.0f};
      pose = &rest;
    }
    kind2_build_bones(kind, *pose, bones);
    return;
  }
  const u32 n = kind.skeleton_bones;
  BoneTransform t[kKind2SkeletonBones];
  const u32 sampled = kind.clip != nullptr ? static_cast<const PoseClipHead*>(kind.clip)->bone_count : 0u;
  if (sampled >= n) {
    anim_sample_pose(kind.clip, t, 0.0f);
  } else {
    BoneTransform all[kKind2SkeletonBones * 2];
    if (sampled > 0 && sampled <= 2 * kKind2SkeletonBones) anim_sample_pose(kind.clip, all, 0.0f);
    // A clip with fewer bones than the skeleton covers the first ones; the rest take the identity
    // transform, which leaves them at the skeleton's own rest place.
    for (u32 i = 0; i < n; ++i) {
      t[i] = i < sampled && sampled <= 2 * kKind2SkeletonBones ? all[i]
                                                                 : BoneTransform{{1, 1, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    }
  }
  if (pose != nullptr) {
    for (u32 b = 0; b < kKind2Bones; ++b) {
      // Only rotations are replaced: scale and translation stay as the clip has them, and a bone
      // the skeleton lacks is passed over.
      if (kind.bones[b] >= 0) t[kind.bones[b]].rotation = pose->rotation[b];
    }
  }
  Mat34 m[kKind2SkeletonBones];
  anim_build_bone_matrices(kind.skeleton, m, t);
  // A missing bone gets the identity, that is the mount itself, so readers of all seven entries
  // find a valid matrix.
  for (u32 b = 0; b < kKind2Bones; ++b) bones[b] = kind.bones[b] >= 0 ? m[kind.bones[b]] : math_mat34_identity();
}

// Spreads the matrices of A-G over the whole skeleton. A posed node takes its bone's matrix; any
// other node follows its nearest posed ancestor rigidly, and one without such an ancestor stays at
// rest. Returns the node count, or 0 with nothing written when the kind has no usable skeleton.
u32 kind2_skeleton_bones(const Kind2ArmKind& kind, const Mat34* bones, Mat34* out) {
  const u32 n = kind.skeleton != nullptr ? kind.skeleton_bones : 0u;
  if (n == 0 || n > kKind2SkeletonBones) return 0;
  const SkeletonHead head = core_load<SkeletonHead>(kind.skeleton);
  const u16* parents = ArenaRef<u16>{head.parents}.get(n);
  if (parents == nullptr) return 0;
  BoneTransform rest_t[kKind2SkeletonBones];
  for (u32 i = 0; i < n; ++i) rest_t[i] = BoneTransform{{1, 1, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  Mat34 rest[kKind2SkeletonBones];
  anim_build_bone_matrices(kind.skeleton, rest, rest_t);
  auto posed = [&](u32 node) -> i32 {
    for (u32 b = 0; b < kKind2Bones; ++b) {
      if (kind.bones[b] == static_cast<i32>(node)) return static_cast<i32>(b);
    }
    return -1;
  };
  for (u32 i = 0; i < n; ++i) {
    const i32 own = posed(i);
    if (own >= 0) {
      out[i] = bones[own];
      continue;
    }
    out[i] = rest[i];
    u32 up = core_load<u16>(parents + i) & 0x7FFFu;
    // The walk ends when the masked parent index is no node of this skeleton, and the step limit
    // ends it even if the parents form a loop.
    for (u32 steps = 0; steps < n && up < n; ++steps) {
      const i32 b = posed(up);
      if (b >= 0) {
        // inverse(rest[up]) * rest[i] is the node's place as seen from its ancestor at rest; the
        // ancestor's posed matrix then carries it along.
        out[i] = math_mat34_mul(bones[b], math_mat34_mul(math_mat34_inverse(rest[up]), rest[i]));
        break;
      }
      up = core_load<u16>(parents + up) & 0x7FFFu;
    }
  }
  return n;
}

namespace {

// Bones A-D are written without a check in pose_write_chain, so callers have to pass this test
// before posing from keys.
bool pose_has_chain(const Kind2ArmKind& k) {
  return k.bones[kBoneA] >= 0 && k.bones[kBoneB] >= 0 && k.bones[kBoneC] >= 0 && k.bones[kBoneD] >= 0;
}

Vec4 pose_row3(const f32* v) { return pose_v(v[0], v[1], v[2]); }

// The key whose time is the last at or before v (0 when none), from the
// cursor.
u32 pose_key_at(const ArmKeys& keys, f32 v) {
  if (keys.count == 0) return 0;
  // A cursor left beyond a shortened list starts at the last key. Searching both ways from there
  // gives the same answer for any order of v, and when v lies before the first key the result is
  // still key 0.
  u32 k = keys.cursor < keys.count ? keys.cursor : keys.count - 1u;
  while (k > 0 && keys.keys[k].time > v) --k;
  while (k + 1 < keys.count && keys.keys[k + 1].time <= v) ++k;
  return k;
}

// A sine with amplitude x, rate y in radians per step and phase z, as kind2_arm_sway fills them.
f32 pose_sway_term(const Vec4& w, f32 v) { return w.x * std::sin(math_wrap_angle(w.y * v + w.z)); }

// The reach state poses write bones A-D; the result keeps its angles for
// the moving blend.
struct PoseChain {
  Vec4 a;  // bone A's angles
  Mat34 end;
  f32 t2, t3, grip;
};

void pose_write_chain(const PoseChain& c, const Kind2ArmKind& kind, Kind2BonePose* out) {
  out->rotation[kBoneA] = c.a;
  out->rotation[kBoneB] = pose_v(0, 0, c.t2);
  out->rotation[kBoneC] = pose_v(0, 0, c.t3);
  // D takes its whole orientation from the solved end matrix, while B and C have one angle each;
  // the grips open by equal and opposite turns about x.
  out->rotation[kBoneD] = pose_xyz0(math_mat34_to_euler(c.end));
  if (kind.bones[kBoneE] >= 0) out->rotation[kBoneE] = pose_v(-c.grip, 0, 0);
  if (kind.bones[kBoneF] >= 0) out->rotation[kBoneF] = pose_v(c.grip, 0, 0);
}

PoseChain pose_from_reach(const Kind2Reach& r, f32 grip) {
  return PoseChain{pose_v(r.t0, r.t1, 0.0f), r.end, r.t2, r.t3, grip};
}

Vec4 pose_view_point(const SetPiece* s, f32 depth, f32 lane) {
  const Vec4 p = stdmode_layout_point(s->player, depth, lane);
  return pose_v(p.x, p.y, 0.0f);
}

struct PoseGrab {
  PoseChain chain;
  Vec4 aim;  // (ax, ay, az)
};

// Pose of a grab d steps into its strike. The arm is aimed at the lane's point at depth -2, and
// the swing is then added as one angle in the plane of the aim, starting from a wind-up of 30
// degrees.
PoseGrab pose_grab(SetPiece* s, const Kind2ArmKind& kind, const Mat34& m, u32 lane, f32 d) {
  const Vec4 t = pose_point_in(m, pose_view_point(s, -2.0f, static_cast<f32>(lane)));
  Vec4 g = pose_dir_in(m, pose_v(0, 0, 1));
  // g only settles the roll about the aim, since the direction comes from t; its sign follows how
  // the mount is turned in the view.
  if (pose_dir_in(m, pose_v(0, 1, 0)).z < 0.0f) g = pose_mul(g, -1.0f);
  const Mat34 aim = math_mat34_look_along(pose_unit(t, pose_v(0, 0, 1)), g);
  const Vec4 e = pose_xyz0(math_mat34_to_euler(aim));
  const Mat34 sr = pose_euler(pose_v(0, e.y, e.z));
  const Vec4 origin = math_mat34_transform_vector(sr, pose_v(0, 0, kind.length[0]));
  const Vec4 tl = math_mat34_transform_vector(math_mat34_linear_inverse(sr), pose_sub(t, origin));
  // f is the target's elevation seen from the end of segment A. The swing reaches u at d = lead,
  // so a is then exactly -f: with f = 0.1, u is 0.4236, and 0.4236 - 0.5236 gives -0.1.
  const f32 f = std::atan2(tl.y, tl.z);
  const f32 u = kPosePi / 6.0f - f;
  const f32 lead = kind2_timing(s->difficulty).b0;
  const f32 a = kind2_grab_swing(u, lead, d) - kPosePi / 6.0f;
  PoseGrab out{};
  out.aim = e;
  out.chain.end = math_mat34_identity();
  // Below zero the whole arm turns at A. Beyond it A holds the aim and the excess goes to B as a
  // negative bend, the only side B's limits allow.
  if (a < 0.0f) {
    out.chain.a = pose_v(a, e.y, e.z);
  } else {
    out.chain.a = pose_v(e.x, e.y, e.z);
    out.chain.t2 = -a;
  }
  return out;
}

// The pose of a key's state (not moving) at v.
PoseChain pose_state(SetPiece* s, u32 arm, const Mat34& m, const ActionKey& key, f32 v, bool for_cache) {
  // Solves one key's state in the arm frame m. Targets given in the view are first taken into m,
  // so the same lane needs different joint angles as the body moves, which is why held states are
  // solved again for each v.
  const SetPieceArm& sa = s->arms[arm];
  const Kind2ArmRow& row = kKind2ArmRows[sa.row];
  const Kind2ArmKind& kind = kind2_kind_of(s, sa.row);
  const Vec4 up = pose_row3(row.up);
  switch (key.state) {
    case kArmThrow: {
      const Vec4 t = pose_point_in(m, pose_view_point(s, 10.0f, static_cast<f32>(key.lane)));
      const Vec4 b = pose_dir_in(m, pose_v(-1, 0, 0));
      return pose_from_reach(kind2_reach(kind, t, b, up, kind2_throw_tilt(pose_len(t))), kPoseGrip);
    }
    case kArmGrabReach:
    case kArmGrabStrike: {
      const f32 d = key.state == kArmGrabReach ? 0.0f : v - key.time;
      PoseGrab g = pose_grab(s, kind, m, key.lane, d);
      // A blend into or out of a grab starts or ends at the wind-up, not somewhere in the strike.
      // This matches the swing, which is 0 at d = 0 and again at d = lead + 2 when the lead is
      // positive.
      if (for_cache) return PoseChain{pose_v(-kPosePi / 6.0f, g.aim.y, g.aim.z), math_mat34_identity(), 0, 0, 0};
      return g.chain;
    }
    case kArmSweepReach: {
      const f32 side = arm == 6 ? 1.0f : -1.0f;
      const Mat34 body = kind2_body_at(s, v);
      const f32 off = s->first_lane_offset;
      // The body's sideways place measured towards this arm's side, from -1 to 1; with no lane
      // offset it counts as centred.
      const f32 h = off != 0.0f ? pose_clamp(side * body.r[1].w / off, -1.0f, 1.0f) : 0.0f;
      // Two lanes or fewer use row 0, three row 1, four row 2, five or more row 3, so the index
      // stays inside the table for any count.
      const u32 n = s->lane_count < 2 ? 0 : (s->lane_count > 5 ? 3 : s->lane_count - 2);
      const bool half = g_setpiece_ops.half_speed != nullptr && g_setpiece_ops.half_speed();
      const f32(*p)[3] = kKind2SweepReach[half ? 1 : 0][n];
      f32 q[3];
      // Blends from the centre entry towards the near or the far one. At normal speed with four
      // lanes and h = 0.5 the depth is -3, the distance 4.5 and the tilt about 0.742, halfway
      // between the first two triples.
      for (u32 i = 0; i < 3; ++i) q[i] = h >= 0.0f ? p[1][i] + (p[0][i] - p[1][i]) * h : p[1][i] + (p[2][i] - p[1][i]) * -h;
      const Vec4 vp = stdmode_layout_point(s->player, q[0], 0.0f);
      const Vec4 t = pose_point_in(m, pose_v(vp.x, side * (q[1] + off), 0.0f));
      const Vec4 b = pose_dir_in(m, pose_v(-1, 0, 0));
      return pose_from_reach(kind2_reach(kind, t, b, up, q[2]), 0.0f);
    }
    case kArmSweepThrough:
      // A quarter turn at A with every other joint straight points the arm along the mount's -y,
      // the slope set by kKind2SweepMount.
      return PoseChain{pose_v(kPoseHalfPi, 0, 0), math_mat34_identity(), 0, 0, 0};
    case kArmSweepEnd:
      // The target is fixed in the arm's own frame, so this pose doesn't depend on where the body
      // or the lanes are.
      return pose_from_reach(kind2_reach(kind, pose_v(0, 6, 13), pose_v(0, 0, 1), up, -0.6981f), 0.0f);
    default: {  // rest, with the sway
      // States not named above also end here. The sway is added after the solve, so it moves the
      // arm around the rest point without changing what was solved.
      Kind2Reach r = kind2_reach(kind, pose_row3(row.rest_point), pose_row3(row.rest_dir), up, kind.rest_tilt);
      const Vec4* w = s->arms[arm].pose.sway;
      r.t0 = math_wrap_angle(r.t0 + pose_sway_term(w[0], v));
      r.t1 = math_wrap_angle(r.t1 + pose_sway_term(w[1], v));
      r.t2 = math_wrap_angle(r.t2 + pose_sway_term(w[2], v));
      r.t3 = math_wrap_angle(r.t3 + pose_sway_term(w[3], v));
      const f32 e = pose_sway_term(w[4], v);
      r.end = math_mat34_rotate_x(r.end, std::sin(e), std::cos(e));
      return pose_from_reach(r, 0.0f);
    }
  }
}

Kind2KeyPose pose_to_key(const PoseChain& c) {
  return Kind2KeyPose{math_mat34_to_quat(pose_euler(c.a)), math_mat34_to_quat(c.end), c.t2, c.t3, c.grip};
}

// Turns the short way round: from 3.0 to -3.0 the wrapped difference is about 0.28 forward, not 6
// back.
f32 pose_blend_angle(f32 a, f32 b, f32 u) { return math_wrap_angle(a + u * math_wrap_angle(b - a)); }

// The chain pose from the action keys at v (steps 2-4 of the pose).
void pose_from_keys(SetPiece* s, u32 arm, const Mat34& m, f32 v, Kind2BonePose* out) {
  // A held state is solved directly at v. A moving key has no pose of its own: it blends between
  // the states of the keys on either side of it.
  SetPieceArm& sa = s->arms[arm];
  const Kind2ArmKind& kind = pose_kind(s, arm);
  if (sa.keys.count == 0) {
    const ActionKey rest{0.0f, kArmRest, 0};
    pose_write_chain(pose_state(s, arm, m, rest, v, false), kind, out);
    return;
  }
  const u32 k = pose_key_at(sa.keys, v);
  const ActionKey& key = sa.keys.keys[k];
  if (key.state != kArmMoving) {
    pose_write_chain(pose_state(s, arm, m, key, v, false), kind, out);
    return;
  }
  const bool has_prev = k > 0;
  const bool has_next = k + 1 < sa.keys.count;
  // A moving key with nothing after it has no span, so the blend is complete at once and the arm
  // holds the state it came from, or rest if there was none.
  const f32 t_end = has_next ? sa.keys.keys[k + 1].time : key.time;
  // Both ends are solved once per moving key. The cache is known only by the key's index, so
  // anything that alters the keys has to invalidate cached_key, or the old ends are blended.
  if (sa.cached_key != static_cast<i32>(k)) {
    const ActionKey before = has_prev ? sa.keys.keys[k - 1] : ActionKey{key.time, kArmRest, 0};
    const ActionKey after = has_next ? sa.keys.keys[k + 1] : before;
    // Each end is solved in the frame of its own time, which makes the blend meet the held poses
    // before and after it even though the body moves in between.
    const Mat34 m0 = kind2_arm_frame(s, arm, key.time);
    const Mat34 m1 = kind2_arm_frame(s, arm, t_end);
    sa.pose.cached[0] = pose_to_key(pose_state(s, arm, m0, before, key.time, true));
    sa.pose.cached[1] = pose_to_key(pose_state(s, arm, m1, after, t_end, true));
    sa.cached_key = static_cast<i32>(k);
  }
  const f32 span = t_end - key.time;
  const f32 f = span > 0.0f ? pose_clamp((v - key.time) / span, 0.0f, 1.0f) : 1.0f;
  // Eases in and out with equal halves: f = 0.25 gives 0.125, 0.5 gives 0.5 and 0.75 gives 0.875.
  const f32 u = f < 0.5f ? 2.0f * f * f : 1.0f - 2.0f * (1.0f - f) * (1.0f - f);
  const Kind2KeyPose& a = sa.pose.cached[0];
  const Kind2KeyPose& b = sa.pose.cached[1];
  PoseChain c;
  c.a = pose_xyz0(math_mat34_to_euler(math_quat_to_mat34(math_quat_slerp(a.a, b.a, u))));
  c.end = math_quat_to_mat34(math_quat_slerp(a.end, b.end, u));
  c.t2 = pose_blend_angle(a.t2, b.t2, u);
  c.t3 = pose_blend_angle(a.t3, b.t3, u);
  c.grip = pose_blend_angle(a.grip, b.grip, u);
  pose_write_chain(c, kind, out);
}

void pose_clear(Kind2BonePose* p) {
  for (Vec4& r : p->rotation) r = pose_v(0, 0, 0);
}

// The bone matrices of an arrival sample (view) taken into the arm's frame
// M at scale s.
void pose_from_sample(const SetPiece* s, u32 arm, const Kind2ArrivalSample& a, const Mat34& m, Mat34* bones) {
  // Rebuilds matrices from five chain points. Points and angles are stored in the view, so the
  // inverse of the current arm frame is applied, and the frame's scale is put in first because
  // that inverse takes it out again.
  const SetPieceArm& sa = s->arms[arm];
  const f32 k = pose_scale_of(m);
  const Mat34 inv = math_mat34_inverse(m);
  const Mat34 root = pose_euler(a.angles);
  const Vec4 n = pose_col(root, 0);
  for (u32 j = 0; j < 4; ++j) {
    const Vec4 d = j == 0 ? pose_col(root, 2) : pose_sub(a.points[j + 1], a.points[j]);
    Mat34 f = j == 0 ? root : pose_frame_zx(d, n);
    // B and C run along their own x, so the frame's z, which follows the segment, is turned onto
    // it.
    if (j == 1 || j == 2) f = math_mat34_mul(f, pose_euler(pose_v(0, -kPoseHalfPi, 0)));
    for (Vec4& r : f.r) r = Vec4{r.x * k, r.y * k, r.z * k, 0.0f};
    f.r[0].w = a.points[j].x;
    f.r[1].w = a.points[j].y;
    f.r[2].w = a.points[j].z;
    bones[j] = math_mat34_mul(inv, f);
  }
  // Grips and rotor have no points in a sample; they keep the place relative to D they had at the
  // appearance.
  for (u32 j = 0; j < 3; ++j) bones[kBoneE + j] = math_mat34_mul(bones[kBoneD], sa.pose.grip_local[j]);
}

// Normal of the outline p[0] to p[3] by summing over its edges. Its length grows with the area, so
// points on one line give about zero; p[4] has no part in it.
Vec4 pose_newell(const Vec4* p) {
  Vec4 n = pose_v(0, 0, 0);
  for (u32 i = 0; i < 4; ++i) {
    const Vec4& a = p[i];
    const Vec4& b = p[(i + 1) % 4];
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
  }
  return n;
}

}  // namespace

void kind2_build_bones(const Kind2ArmKind& kind, const Kind2BonePose& pose, Mat34* bones) {
  for (u32 i = 0; i < kKind2Bones; ++i) {
    const PoseBoneShape& sh = kPoseShapes[i];
    const f32 len = sh.length >= 0 ? kind.length[sh.length] : 0.0f;
    const Vec4 off = sh.axis == 0 ? pose_v(len, 0, 0) : pose_v(0, 0, len);
    // The order is offset, fixed turn, then joint turn, so a joint turns about its own origin.
    // With all joints at zero and lengths 1, 3.5, 3.5 and 1.5, B, C, D and the grips land at z =
    // 1, 4.5, 8 and 9.5.
    Mat34 local = pose_translate(off);
    if (sh.before_y != 0.0f) local = math_mat34_mul(local, pose_euler(pose_v(0, sh.before_y, 0)));
    local = math_mat34_mul(local, pose_euler(pose.rotation[i]));
    bones[i] = sh.parent < 0 ? local : math_mat34_mul(bones[sh.parent], local);
  }
}

// A near target is approached with A turned to -90 degrees, a far one with -60: 7 units or less
// gives the first, 10 or more the second and 8.5 gives -75.
f32 kind2_throw_tilt(f32 distance) {
  return -kPoseHalfPi + pose_clamp((distance - 7.0f) / 3.0f, 0.0f, 1.0f) * kPosePi / 6.0f;
}

// Two-segment reach: A is set by the given tilt and the target's heading, B and C close the
// triangle to the wrist by the law of cosines, and D lines the last segment up with the approach.
// Everything is in the mount's frame. Joint limits are not applied here.
Kind2Reach kind2_reach(const Kind2ArmKind& kind, Vec4 target, Vec4 approach, Vec4 up, f32 t0) {
  const f32 l1 = kind.length[1];
  const f32 l2 = kind.length[2];
  Kind2Reach r{};
  // 1-3.
  const Vec4 w = pose_sub(target, pose_mul(approach, kind.length[3]));
  const f32 t1 = std::atan2(w.x, w.z);
  const Mat34 sr = pose_euler(pose_v(t0, t1, 0.0f));
  const Mat34 sinv = math_mat34_linear_inverse(sr);
  const Vec4 origin = math_mat34_transform_vector(sr, pose_v(0, 0, kind.length[0]));
  const Vec4 wl = pose_xyz0(math_mat34_transform_vector(sinv, pose_sub(w, origin)));
  const f32 d = pose_len(wl);
  // 4. Out of reach (or D = 0): the arguments clamp and the chain points
  // straight at the target.
  f32 al = 0.0f;
  f32 ca = 1.0f;
  f32 cb = -1.0f;
  if (d > 0.0f && l1 > 0.0f) ca = (d * d + l1 * l1 - l2 * l2) / (2.0f * l1 * d);
  if (l1 > 0.0f && l2 > 0.0f) cb = (l1 * l1 + l2 * l2 - d * d) / (2.0f * l1 * l2);
  if (ca < -1.0f || ca > 1.0f || cb < -1.0f || cb > 1.0f) {
    r.clamped = 1;
    ++g_kind2_pose_counts.reach_clamped;
  }
  al = pose_acos(ca);
  const f32 be = pose_acos(cb);
  // 5.
  r.t0 = math_wrap_angle(t0);
  r.t1 = math_wrap_angle(t1);
  // C's interior angle lies between 0 and pi, so its bend is never positive and the elbow folds to
  // one side only. With both segments 3.5, a wrist at 7 gives a straight arm; at 3.5 the angles
  // are 60 degrees at B and -120 at C.
  r.t2 = math_wrap_angle(std::atan2(wl.y, wl.z) + al);
  r.t3 = math_wrap_angle(be - kPosePi);
  // 6. F takes the arm's directions into the frame of bone D's parent.
  const f32 k = math_wrap_angle(r.t2 + r.t3);
  const Mat34 f = math_mat34_mul(math_mat34_rotation_x(std::sin(k), std::cos(k)), sinv);
  const Vec4 fb = pose_unit(math_mat34_transform_vector(f, approach), pose_v(0, 0, 1));
  const Vec4 fc = pose_xyz0(math_mat34_transform_vector(f, up));
  r.end = math_mat34_look_along(fb, fc);
  r.end.r[0].w = r.end.r[1].w = r.end.r[2].w = 0.0f;
  return r;
}

// Swing angle d steps into a strike: speeds up to u at d = lead, overshoots while slowing, falls
// back through u and eases to 0 at lead + 2. Value and speed agree at each join. With lead = 1 it
// is u at 1, 1.5u at 1.5, u again at 2 and 0 at 3. Without a positive lead it is u throughout.
f32 kind2_grab_swing(f32 u, f32 lead, f32 d) {
  if (!(lead > 0.0f)) return u;
  const f32 h = lead / (1.0f + lead);
  const f32 i = 1.0f / (1.0f + lead);
  const f32 g = 2.0f * u / lead;
  if (d < lead) return u * (d / lead) * (d / lead);
  const f32 d1 = d - lead;
  if (d1 < h) return u + g * d1 - g * d1 * d1 / (2.0f * h);
  const f32 d2 = d1 - h;
  if (d2 < i) return u + g * h / 2.0f - u * d2 * d2 / i;
  const f32 d3 = d2 - i;
  return u * (1.0f - d3) * (1.0f - d3);
}

// Angle at v from the last turn key: phase 1 speeds up, 2 runs at full speed, 3 slows down, and
// others hold the key's angle. The cursor is stored for the next query, which may lie on either
// side of this one.
f32 kind2_rotor_angle(SetPiece* s, f32 v) {
  TurnKeys& tk = s->turn_keys;
  if (tk.count == 0) return 0.0f;
  u32 k = tk.cursor < tk.count ? tk.cursor : tk.count - 1u;
  while (k > 0 && tk.keys[k].time > v) --k;
  while (k + 1 < tk.count && tk.keys[k + 1].time <= v) ++k;
  tk.cursor = static_cast<u16>(k);
  const TurnKey& key = tk.keys[k];
  // Two turns a second, expressed in radians per step.
  const f32 w = 4.0f * kPosePi * pose_sps();
  const f32 d = v - key.time;
  const f32 span = k + 1 < tk.count ? tk.keys[k + 1].time - key.time : 0.0f;
  // The part a steady change of speed adds or takes away. Over a whole span it is w * span / 2, so
  // speeding up and slowing down each cover half the angle of full speed.
  const f32 q = span > 0.0f ? w * d * d / (2.0f * span) : 0.0f;
  f32 a = key.angle;
  switch (key.phase) {
    case 1: a += q; break;
    case 2: a += w * d; break;
    case 3: a += w * d - q; break;
    default: break;
  }
  return math_wrap_angle(a);
}

namespace {

Mat34 pose_mount_of(u32 arm) {
  // Arms 0-5 across the body's front facing the lanes (the body's z). The
  // sweeping arms sit high on the body (its x is the view's height), their
  // -y sloping down towards the ship's plane and out to their side: a
  // sweep's straight arms land beside the lane the body faces, one each
  // side, and leave that lane free. Their z points out to the side.
  static const f32 kLateral[6] = {-2.0f, -1.2f, -0.4f, 0.4f, 1.2f, 2.0f};
  if (arm < 6) return pose_translate(pose_v(0.6f, kLateral[arm], 1.0f));
  const f32 side = arm == 6 ? 1.0f : -1.0f;
  const f32* k = kKind2SweepMount;
  const Vec4 y = pose_unit(pose_v(k[0], -side * k[1], -k[2]), pose_v(0, 0, -1));
  const Vec4 out = pose_v(0.0f, side, 0.0f);
  const Vec4 z = pose_unit(pose_sub(out, pose_mul(y, pose_dot(out, y))), out);
  const Vec4 x = pose_cross(y, z);
  return pose_columns(x, y, z, pose_v(k[0], 0.0f, 0.5f));
}

struct PoseMounts {
  Mat34 m[kKind2Arms];
};

}  // namespace

Mat34 kind2_arm_mount(u32 arm) {
  // Made once: the frames ask for the mounts many times a frame.
  static const PoseMounts mounts = [] {
    PoseMounts t;
    for (u32 i = 0; i < kKind2Arms; ++i) t.m[i] = pose_mount_of(i);
    return t;
  }();
  // An index beyond the last arm gets the last arm's mount.
  return mounts.m[arm < kKind2Arms ? arm : kKind2Arms - 1];
}

Mat34 kind2_arm_frame(SetPiece* s, u32 arm, f32 v) { return math_mat34_mul(kind2_body_at(s, v), kind2_arm_mount(arm)); }

// Fills all seven matrices in the arm's frame. Without a full chain it writes the kind's rest pose
// and returns false, so the matrices are valid but don't follow the keys.
bool kind2_arm_pose(SetPiece* s, u32 arm, f32 v, Mat34* bones) {
  SetPieceArm& sa = s->arms[arm];
  const Kind2ArmKind& kind = pose_kind(s, arm);
  Kind2BonePose pose;
  pose_clear(&pose);
  if (!pose_has_chain(kind)) {
    kind2_pose_bones(kind, nullptr, bones);
    return false;
  }
  const Mat34 m = kind2_arm_frame(s, arm, v);
  // When the arrival could not be laid down, samples is null and even a time before the appearance
  // is posed from the keys.
  if (v < sa.appearance && sa.pose.samples != nullptr) {
    // Samples run backwards in time, 30 a second, with sample 0 at the appearance. At 0.5 seconds
    // per step, half a step early is 0.25 s, so u = 7.5 and the pose lies midway between samples 7
    // and 8.
    const f32 u = pose_clamp((sa.appearance - v) * pose_sps() * 30.0f, 0.0f, 30.0f);
    // The whole index stops at 29 so that i + 1 is at most 30; at the far end the fraction is then
    // 1 and sample 30 is used whole.
    const u32 i = u >= 30.0f ? 29u : static_cast<u32>(u);
    const f32 fr = u - static_cast<f32>(i);
    const Kind2ArrivalSample& a = sa.pose.samples[i];
    const Kind2ArrivalSample& b = sa.pose.samples[i + 1];
    Kind2ArrivalSample c;
    for (u32 j = 0; j < 5; ++j) c.points[j] = pose_add(a.points[j], pose_mul(pose_sub(b.points[j], a.points[j]), fr));
    // The root's angles are blended as a rotation, since mixing the three angles one by one could
    // swing through orientations between neither sample.
    const Quat q = math_quat_slerp(math_mat34_to_quat(pose_euler(a.angles)), math_mat34_to_quat(pose_euler(b.angles)), fr);
    c.angles = pose_xyz0(math_mat34_to_euler(math_quat_to_mat34(q)));
    pose_from_sample(s, arm, c, m, bones);
    ++g_kind2_pose_counts.posed;
    return true;
  }
  // 2. The rotor.
  if (kind.bones[kBoneRotor] >= 0) pose.rotation[kBoneRotor] = pose_v(kind2_rotor_angle(s, v), 0, 0);
  // 3.
  pose_from_keys(s, arm, m, v, &pose);
  // 4. The segment flinch.
  for (u32 k = 0; k < 3; ++k) {
    // Added after the keys, so the cached ends of a blend stay free of it. The first segment turns
    // about x, the next two about z, matching how those joints bend.
    const f32 f = game_keylist_sample(&sa.pose.segments[k], kKind2SegmentRate, v);
    if (k == 0) {
      pose.rotation[kBoneA].x += f;
    } else {
      pose.rotation[kBoneA + k].z += f;
    }
  }
  // 5.
  kind2_pose_bones(kind, &pose, bones);
  ++g_kind2_pose_counts.posed;
  return true;
}

void kind2_arm_sway(SetPiece* s) {
  RandState r;
  // One draw from the frame's generator seeds a local one, so the shared sequence moves on by a
  // single number however many arms and terms there are.
  rand_state_from_seed(&r, rand_next_u32(&g_frame.random));
  const f32 k = 1.0f / 4294967296.0f;
  for (SetPieceArm& a : s->arms) {
    for (Vec4& w : a.pose.sway) {
      const f32 u0 = static_cast<f32>(rand_next_u32(&r)) * k;
      const f32 u1 = static_cast<f32>(rand_next_u32(&r)) * k;
      const f32 u2 = static_cast<f32>(rand_next_u32(&r)) * k;
      // Amplitude is about 1 to 3 degrees, rate about 15 to 30 degrees a step, so a cycle takes
      // roughly 12 to 24 steps; the phase is spread over the whole circle.
      w = Vec4{0.0175f + (0.0524f - 0.0175f) * u0, 0.2618f + (0.5236f - 0.2618f) * u1, -kPosePi + 2.0f * kPosePi * u2, 0};
    }
  }
}

// Box around segment k: centred half way along it, half its length in that direction, 2 across and
// 0.5 in y. A segment of 4.5 along x gives a centre at 2.25 and half extents (2.25, 0.5, 2). Sizes
// are in arm units; the box matrix carries the frame's scale.
void kind2_segment_box(const Kind2ArmKind& kind, const Mat34& frame, const Mat34* bones, u32 k, Mat34* box, Vec4* half) {
  const Kind2BoneRow& row = kKind2BoneTable[k];
  const f32 h = 0.5f * kind.length[k];
  const f32 c0 = row.c0;
  const f32 c1 = row.c1;
  const Mat34 local = pose_translate(pose_v(c0 * h, 0.0f, c1 * h));
  *box = math_mat34_mul(math_mat34_mul(frame, bones[k]), local);
  *half = pose_v(std::fabs(2.0f * c1 + c0 * h), 0.5f, std::fabs(2.0f * c0 + c1 * h));
}

// Sphere against box: the point is taken into the box and its distance to the nearest surface
// compared, 0 when inside. The radius has to be in the box's units, and exact contact counts as a
// touch.
bool kind2_box_touch(const Mat34& box, Vec4 half, Vec4 p, f32 radius) {
  const Vec4 q = pose_xyz0(math_mat34_inverse_transform_point(box, p));
  const f32 dx = std::fmax(std::fabs(q.x) - half.x, 0.0f);
  const f32 dy = std::fmax(std::fabs(q.y) - half.y, 0.0f);
  const f32 dz = std::fmax(std::fabs(q.z) - half.z, 0.0f);
  return dx * dx + dy * dy + dz * dz <= radius * radius;
}

bool kind2_sweep_touch_at(SetPiece* s, u32 arm, const f32* p, f32 v) {
  if (arm >= kKind2Arms) return false;
  const Kind2ArmKind& kind = pose_kind(s, arm);
  if (!pose_has_chain(kind)) return false;
  Mat34 bones[kKind2Bones];
  if (!kind2_arm_pose(s, arm, v, bones)) return false;
  const Mat34 m = kind2_arm_frame(s, arm, v);
  const f32 sc = pose_scale_of(m);
  if (!(sc > 0.0f)) return false;
  const Vec4 ship = pose_v(p[0], p[1], p[2]);
  // Segments A-D are tested, the grips and rotor are not. The ship's radius is divided by the
  // frame's scale because the distance is measured in unscaled arm units.
  for (u32 k = 0; k < 4; ++k) {
    Mat34 box;
    Vec4 half;
    kind2_segment_box(kind, m, bones, k, &box, &half);
    if (kind2_box_touch(box, half, ship, kKind2ShipRadius / sc)) return true;
  }
  return false;
}

bool kind2_sweep_touch(const void* context, u32 arm, f32) {
  if (context == nullptr) return false;
  // Posing moves cursors and may refill the blend cache, hence the writable pointer. Ship place
  // and time come from touch_ship and touch_v, which have to be set before this is called.
  auto* s = static_cast<SetPiece*>(const_cast<void*>(context));
  return kind2_sweep_touch_at(s, arm, s->touch_ship, s->touch_v);
}

// Relaxes five points into a chain of the kind's lengths at scale s: range in y, a common plane,
// joint limits, then lengths. Each rule disturbs the others, so they are repeated. The normal is
// read as the starting side and written back.
void kind2_chain_solve(const Kind2ArmKind& kind, f32 s, Vec4* p, Vec4* normal) {
  f32 len[4];
  for (u32 j = 0; j < 4; ++j) len[j] = kind.length[j] * s;
  for (u32 pass = 0; pass < 10; ++pass) {
    // 1.
    for (u32 j = 0; j < 5; ++j) p[j].y = pose_clamp(p[j].y, s - 19.0f, 19.0f - s);
    // 2.
    const Vec4 nn = pose_newell(p);
    // Points nearly on one line define no plane, so the previous normal stays; flipping a new one
    // to the old side stops the bend angles from changing sign between passes.
    if (pose_len(nn) >= kPoseSmall) {
      Vec4 n = pose_unit(nn, *normal);
      if (pose_dot(n, *normal) < 0.0f) n = pose_mul(n, -1.0f);
      *normal = n;
    }
    Vec4 c = pose_v(0, 0, 0);
    for (u32 j = 0; j < 4; ++j) c = pose_add(c, pose_mul(p[j], 0.25f));
    for (u32 j = 0; j < 4; ++j) p[j] = pose_sub(p[j], pose_mul(*normal, pose_dot(pose_sub(p[j], c), *normal)));
    // 3.
    Mat34 f = pose_frame_zx(pose_sub(p[1], p[0]), *normal);
    for (u32 j = 1; j <= 3; ++j) {
      Vec4 e = pose_sub(p[j + 1], p[j]);
      // A segment without length has no direction to measure a bend from, and the joints beyond it
      // depend on it, so the limits stop here for this pass.
      if (pose_len(e) < kPoseSmall) break;
      e = pose_unit(e, pose_v(0, 0, 1));
      const Vec4 z = pose_col(f, 2);
      const Vec4 x = pose_col(f, 0);
      const Vec4 ez = pose_cross(e, z);
      f32 b = pose_acos(pose_dot(z, e));
      if (pose_dot(x, ez) < 0.0f) b = -b;
      const Kind2BoneRow& row = kKind2BoneTable[j];
      const f32 cb = pose_clamp(b, row.lo, row.hi);
      // The excess is shared by turning both neighbouring segments about the joint. The weights
      // read here are all 1.0, so a bend of 0.2 where the limit is 0 turns each segment by 0.1.
      // Moving p[j - 1] can upset the joint before, which the next pass takes up.
      if (b != cb) {
        const f32 r = b - cb;
        const f32 wj = row.weight;
        const f32 wk = kKind2BoneTable[j + 2].weight;
        const f32 d = r / (wj + wk);
        Vec4 q = pose_len(ez) < kPoseSmall ? x : pose_unit(pose_mul(ez, b < 0.0f ? -1.0f : 1.0f), x);
        p[j + 1] = pose_add(p[j], pose_mul(math_rotate_vector_axis(e, q, d * wk), len[j]));
        p[j - 1] = pose_sub(p[j], pose_mul(math_rotate_vector_axis(z, q, -d * wk), len[j - 1]));
      }
      f = pose_frame_zx(pose_sub(p[j + 1], p[j]), *normal);
    }
    // 4.
    for (u32 i = 0; i < 4; ++i) {
      const Vec4 m = pose_sub(p[i + 1], p[i]);
      const f32 l = pose_len(m);
      if (l < 1e-12f) continue;
      // Both ends move by half the error, so the middle of the segment stays where it was.
      const f32 e = (l - len[i]) / l;
      p[i] = pose_add(p[i], pose_mul(m, e * 0.5f));
      p[i + 1] = pose_sub(p[i + 1], pose_mul(m, e * 0.5f));
    }
  }
  // Where the height clamp and the joint limits pull against the lengths,
  // ten passes leave segments a quarter off: the chain is laid again from
  // its root along the solved directions at the segments' own lengths (the
  // bends, and so the joint limits, stay as solved).
  for (u32 i = 0; i < 4; ++i) {
    const Vec4 m = pose_sub(p[i + 1], p[i]);
    if (pose_len(m) < kPoseSmall) continue;
    p[i + 1] = pose_add(p[i], pose_mul(pose_unit(m, pose_v(0, 0, 1)), len[i]));
  }
}

// Builds the arrival by running a small simulation from the pose at the appearance away from it;
// played in reverse, it ends exactly in that pose. Keys and body motion must be in place first,
// since both are read here. On false, samples stays null, while arrival_start is set in any case.
bool kind2_arm_arrival(SetPiece* s, u32 arm) {
  SetPieceArm& sa = s->arms[arm];
  const Kind2ArmKind& kind = pose_kind(s, arm);
  const f32 spsec = pose_sps();
  // One second before the appearance: at 0.5 seconds per step that is two steps.
  sa.pose.arrival_start = sa.appearance - (spsec > 0.0f ? 1.0f / spsec : 0.0f);
  sa.pose.samples = nullptr;
  if (!pose_has_chain(kind)) {
    ++g_kind2_pose_counts.bones_missing;
    return false;
  }
  auto* out = static_cast<Kind2ArrivalSample*>(
      mem_up_try(&g_arena, sizeof(Kind2ArrivalSample) * kKind2ArrivalSamples, alignof(Kind2ArrivalSample)));
  if (out == nullptr) return false;
  // 1. Sample 0: the pose at the appearance step.
  Mat34 bones[kKind2Bones];
  const Mat34 m = kind2_arm_frame(s, arm, sa.appearance);
  Kind2BonePose pose;
  pose_clear(&pose);
  if (kind.bones[kBoneRotor] >= 0) pose.rotation[kBoneRotor] = pose_v(kind2_rotor_angle(s, sa.appearance), 0, 0);
  pose_from_keys(s, arm, m, sa.appearance, &pose);
  kind2_pose_bones(kind, &pose, bones);
  Mat34 world[4];
  for (u32 j = 0; j < 4; ++j) world[j] = math_mat34_mul(m, bones[j]);
  Vec4 p[5];
  for (u32 j = 0; j < 4; ++j) p[j] = pose_col(world[j], 3);
  p[4] = pose_xyz0(math_mat34_transform_point(world[3], pose_v(0, 0, kind.length[3])));
  const Mat34 root = pose_rotation_of(world[0]);
  out[0].angles = pose_xyz0(math_mat34_to_euler(root));
  for (u32 j = 0; j < 5; ++j) out[0].points[j] = p[j];
  const Mat34 dinv = math_mat34_inverse(bones[kBoneD]);
  // Stored relative to D, so pose_from_sample can hang grips and rotor on any later place of D.
  for (u32 j = 0; j < 3; ++j) sa.pose.grip_local[j] = math_mat34_mul(dinv, bones[kBoneE + j]);
  // 2.
  const f32 dt = 1.0f / 30.0f;
  Vec4 prev[5];
  for (u32 j = 0; j < 5; ++j) {
    const Vec4 r = pose_sub(p[j], p[0]);
    const Vec4 w = pose_v(0.0f, r.y, r.z * 0.25f);
    const Vec4 n = pose_dot(w, w) < 1.0f / 1048576.0f ? pose_v(0, 0, 0) : pose_unit(w, pose_v(0, 0, 0));
    // Speed is held as the gap between a point and its previous place. The start is 10 along x
    // plus 120 away from the root in the y-z plane; the root itself has no such direction and gets
    // only the 10.
    prev[j] = pose_sub(p[j], pose_mul(pose_add(pose_mul(n, 120.0f), pose_v(10, 0, 0)), dt));
  }
  const f32 sc = pose_scale_of(m);
  Vec4 normal = pose_col(root, 0);
  const Vec4 lim = pose_v(200.0f * dt, 200.0f * dt, 50.0f * dt);
  // 3.
  for (u32 k = 1; k < kKind2ArrivalSamples; ++k) {
    for (u32 j = 0; j < 5; ++j) {
      const Vec4 d = pose_sub(p[j], prev[j]);
      const Vec4 c = pose_v(pose_clamp(d.x, -lim.x, lim.x), pose_clamp(d.y, -lim.y, lim.y), pose_clamp(d.z, -lim.z, lim.z));
      // A point moves on by its last step, held to 200 a second in x and y and 50 in z, plus a
      // pull along -y. As prev keeps the place before the solver's correction, that correction
      // becomes part of the next step.
      const Vec4 np = pose_add(pose_add(p[j], c), pose_v(0.0f, -100.0f * dt * dt, 0.0f));
      prev[j] = p[j];
      p[j] = np;
    }
    normal = pose_col(pose_euler(out[k - 1].angles), 0);
    kind2_chain_solve(kind, sc, p, &normal);
    const Mat34 f = pose_frame_zx(pose_sub(p[1], p[0]), normal);
    out[k].angles = pose_xyz0(math_mat34_to_euler(f));
    // The extra shift goes into the stored points only, not into the simulation. It is 5 units a
    // sample, starting at 0 for sample 1, so sample 30 lies 145 units out along x.
    const Vec4 off = pose_v(static_cast<f32>(k - 1) * dt * 150.0f, 0, 0);
    for (u32 j = 0; j < 5; ++j) out[k].points[j] = pose_add(p[j], off);
  }
  sa.pose.samples = out;
  return true;
}

void kind2_arms_update(SetPiece* s, f32 v, f32 now, f32 then, bool backwards) {
  const Kind2Timing& timing = kind2_timing(s->difficulty);
  for (u32 i = 0; i < kKind2Arms; ++i) {
    SetPieceArm& a = s->arms[i];
    // 1.
    if (fx_trigger_test(&a.arrival, &s->arm_pool, now, then, backwards, kKind2ArrivalWindow)) {
      const Mat34 at = math_mat34_mul(kind2_body_at(s, s->start), kind2_arm_mount(i));
      a.arrival.handle = fx_pool_spawn_at(&s->arm_pool, at, a.arrival.time - now, a.arrival.time - then,
                                          rand_next_u32(&g_frame.random));
      ++g_kind2_counts.arm_arrivals;
    }
    // 2.
    a.pose.posed = 0;
    if (v <= a.pose.arrival_start) {
      a.lane_in_reach = kKind2NoLane;
      continue;
    }
    // 3.
    a.lane_in_reach = kind2_lane_in_reach(&a.keys, v, timing);
    a.pose.posed = kind2_arm_pose(s, i, v, a.pose.bones) ? 1 : 0;
    g_kind2_counts.arms_posed += a.pose.posed;
    a.pose.posed_at = v;
  }
}

// Fills *out only on success; a refused model leaves the caller's kind as it was. The kind starts
// as a copy of the built-in chain and keeps its rest tilt, while bones, lengths, clip and
// attachments come from the model.
bool kind2_bind_arm_kind(const ModelAsset* model, u32 kind, Kind2ArmKind* out) {
  if (model == nullptr) return false;
  const u8* skeleton = model->layers.get(sizeof(SkeletonHead));
  const u32 n = anim_skeleton_bones(skeleton);
  if (n == 0 || n > kKind2SkeletonBones) {
    ++g_kind2_pose_counts.kinds_refused;
    return false;
  }
  const SkeletonHead head = core_load<SkeletonHead>(skeleton);
  const u32* names = ArenaRef<u32>{head.names}.get(n);
  const u16* parents = ArenaRef<u16>{head.parents}.get(n);
  if (names == nullptr || parents == nullptr) {
    ++g_kind2_pose_counts.kinds_refused;
    return false;
  }
  auto find = [&](u32 name) -> i32 {
    for (u32 i = 0; i < n; ++i) {
      if (core_load<u32>(names + i) == name) return static_cast<i32>(i);
    }
    return -1;
  };
  Kind2ArmKind k = kKind2Kinds[kind & 1u];
  k.skeleton = skeleton;
  k.skeleton_bones = n;
  k.clip = nullptr;
  if (model->layer_count > 0) {
    const ArenaRef<u8>* clips = model->clips.get(model->layer_count);
    const u8* clip = clips != nullptr && !clips[0].none() ? clips[0].get(sizeof(PoseClipHead)) : nullptr;
    // A clip that isn't accepted is dropped and the kind still binds, posing from the skeleton's
    // rest.
    if (clip != nullptr && anim_pose_clip_accepted(clip)) k.clip = clip;
  }
  for (u32 b = 0; b < kKind2Bones; ++b) k.bones[b] = static_cast<i8>(find(kKind2BoneTable[b].name));
  // The rest pose: every bone's transform at rest.
  BoneTransform rest_t[kKind2SkeletonBones];
  for (u32 i = 0; i < n; ++i) rest_t[i] = BoneTransform{{1, 1, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  Mat34 rest[kKind2SkeletonBones];
  anim_build_bone_matrices(skeleton, rest, rest_t);
  f32 chain = 0.0f;
  for (u32 j = 0; j < 3; ++j) {
    const i8 a = k.bones[j];
    const i8 b = k.bones[j + 1];
    // Lengths are measured between the bones at rest, so kind2_reach solves for the model as
    // built; a missing bone gives 0.
    k.length[j] = a >= 0 && b >= 0 ? pose_len(pose_sub(pose_col(rest[a], 3), pose_col(rest[b], 3))) : 0.0f;
    chain += k.length[j];
  }
  const i32 ref = find(kind2names::kReferenceNode);
  if (ref >= 0 && k.bones[kBoneA] >= 0) {
    const f32 reach = pose_len(pose_sub(pose_col(rest[ref], 3), pose_col(rest[k.bones[kBoneA]], 3)));
    // What lies beyond D is the distance from A to the reference node less the three segments,
    // which assumes a chain straight at rest. With 1, 3.5 and 3.5 and the node 9.5 from A it is
    // 1.5; a shorter distance gives 0.
    k.length[3] = reach > chain ? reach - chain : 0.0f;
  } else {
    k.length[3] = 0.0f;
    ++g_kind2_pose_counts.no_reference;
  }
  // The attachment families: "glow1", "glow2", ... until a name is missing.
  k.attachment_count = 0;
  for (u32 f = 0; f < kind2names::kFamilies; ++f) {
    const u32 family = kind2names::hash(kind2names::kFamilyText[f]);
    // The limit is shared by all families, so an earlier one can use up the places of a later one.
    // A gap in the numbers ends its family.
    for (u32 number = 1; k.attachment_count < kKind2Attachments; ++number) {
      char digits[12];
      std::snprintf(digits, sizeof digits, "%u", number);
      const i32 node = find(kind2names::hash_on(family, digits));
      if (node < 0) break;
      // The nearest of the bones A-G it hangs from.
      i32 on = -1;
      u32 up = static_cast<u32>(node);
      for (u32 steps = 0; steps < n && on < 0; ++steps) {
        for (u32 b = 0; b < kKind2Bones; ++b) {
          if (k.bones[b] == static_cast<i32>(up)) on = static_cast<i32>(b);
        }
        if (on >= 0) break;
        const u32 p = core_load<u16>(parents + up) & 0x7FFFu;
        if (p >= n) break;
        up = p;
      }
      // A node with no arm bone above it cannot follow the pose; it is left out and the numbering
      // goes on.
      if (on < 0) continue;
      // The matrix is the node's rest place seen from its bone, so multiplying the posed bone by
      // it puts the attachment in the arm's frame.
      k.attachments[k.attachment_count++] =
          Kind2Attachment{static_cast<u8>(on), math_mat34_mul(math_mat34_inverse(rest[k.bones[on]]), rest[node])};
    }
  }
  *out = k;
  ++g_kind2_pose_counts.kinds_bound;
  return true;
}
