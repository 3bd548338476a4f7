// Pose layers and bone matrices: channel references and knot runs, pose
// blending across the angle wrap, clip slots and their links, the blend's
// single-layer and several-layer paths, the parent-scale rule against
// hand-computed matrices, both model-matrix lookups, and the refusal of
// damaged clips, skeletons and slot tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/anim/anim.h"
#include "engine/anim/collision.h"
#include "engine/anim/pose.h"
#include "engine/assets/level.h"
#include "engine/assets/dtype_records.h"
#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"
#include "engine/core/math/rotation.h"
#include "engine/gfx/model.h"
#include "tools/database/adb_records.h"

namespace {

using adbw::PoseClipDesc;
using SkeletonBoneDesc = adbw::SkeletonBone;

constexpr u16 kConst = kPoseRefConstant;
constexpr u16 kRest = kPoseRefRest;

void expect_mat(const Mat34& m, const Mat34& want, f32 tol = 1e-5f) {
  for (u32 r = 0; r < 3; ++r) {
    EXPECT_NEAR(m.r[r].x, want.r[r].x, tol) << "row " << r;
    EXPECT_NEAR(m.r[r].y, want.r[r].y, tol) << "row " << r;
    EXPECT_NEAR(m.r[r].z, want.r[r].z, tol) << "row " << r;
    EXPECT_NEAR(m.r[r].w, want.r[r].w, tol) << "row " << r;
  }
}

Mat34 mat(f32 sx, f32 sy, f32 sz, f32 tx, f32 ty, f32 tz) {
  return Mat34{{{sx, 0, 0, tx}, {0, sy, 0, ty}, {0, 0, sz, tz}}};
}

// Bone 0: translate x from channel 0, rotate z from rest value 1, the rest
// constant; bone 1: scale y from channel 1, translate from rest value 0.
PoseClipDesc two_bone_clip() {
  PoseClipDesc c;
  c.fps = 10.0f;
  c.frames = 5;
  c.rest = {4.0f, 0.5f};
  c.bones = {{0, kConst, kConst, kConst, kConst, kRest | 1, kConst, kConst, kConst},
             {kRest | 0, kRest | 0, kRest | 0, kConst, kConst, kConst, kConst, 1, kConst}};
  // Knots at frames 0, 2 and 5.
  c.channels = {{{1, 0.0f}, {2, 2.0f}, {0, 5.0f}}, {{4, 3.0f}}};
  return c;
}

TEST(Pose, ChannelReferencesAndKnots) {
  const std::vector<uint8_t> clip = adbw::pose_clip(two_bone_clip());
  ASSERT_EQ(anim_pose_clip_check(clip.data(), clip.size()), PoseRefusal::kNone);
  const struct {
    f32 t;
    f32 want;
  } rows[] = {{-1.0f, 0.0f}, {0.0f, 0.0f}, {0.1f, 1.0f}, {0.2f, 2.0f}, {0.3f, 3.0f}, {0.45f, 4.5f}, {10.0f, 5.0f}};
  for (const auto& r : rows) {
    f32 v[2];
    anim_sample_channels(clip.data(), v, r.t);
    EXPECT_NEAR(v[0], r.want, 1e-5f) << r.t;
    EXPECT_EQ(v[1], 3.0f);
  }
  BoneTransform pose[2];
  anim_sample_pose(clip.data(), pose, 0.1f);
  // Bit 14: scale 1, rotation and translation 0; bit 15: the rest value.
  EXPECT_EQ(pose[0].translation.x, 1.0f);
  EXPECT_EQ(pose[0].translation.y, 0.0f);
  EXPECT_EQ(pose[0].rotation.x, 0.0f);
  EXPECT_EQ(pose[0].rotation.z, 0.5f);
  EXPECT_EQ(pose[0].scale.x, 1.0f);
  EXPECT_EQ(pose[1].translation.z, 4.0f);
  EXPECT_EQ(pose[1].scale.y, 3.0f);
  EXPECT_EQ(pose[1].scale.z, 1.0f);
}

// A skinned model's clip-table item: the skin description's shape is
// taken, a damaged one and every pose clip are not.
TEST(Pose, SkinDescriptionsByTheirShape) {
  // Two entries: nodes 0 and 3, then at byte 16 two inverse binds.
  alignas(16) u8 skin[16 + 96] = {};
  const u16 head[3] = {2, 0, 3};
  std::memcpy(skin, head, sizeof head);
  const Mat34 binds[2] = {mat(1, 1, 1, 0, 0, 0), mat(1, 1, 1, 0, -1, 0)};
  std::memcpy(skin + 16, binds, sizeof binds);
  EXPECT_TRUE(anim_skin_description_check(skin, sizeof skin));
  EXPECT_TRUE(anim_skin_description_check(skin, sizeof skin + 15)) << "the table's padding after it";
  EXPECT_FALSE(anim_skin_description_check(skin, sizeof skin + 16)) << "more than the padding";
  EXPECT_FALSE(anim_skin_description_check(skin, sizeof skin - 1)) << "the last bind cut";
  EXPECT_FALSE(anim_skin_description_check(nullptr, sizeof skin));
  alignas(16) u8 damaged[sizeof skin];
  std::memcpy(damaged, skin, sizeof skin);
  const f32 nan = std::nanf("");
  std::memcpy(damaged + 16 + 48 + 28, &nan, 4);
  EXPECT_FALSE(anim_skin_description_check(damaged, sizeof damaged)) << "a bind that is not finite";
  std::memcpy(damaged, skin, sizeof skin);
  damaged[0] = 0;
  EXPECT_FALSE(anim_skin_description_check(damaged, 16)) << "no entries";
  const std::vector<uint8_t> clip = adbw::pose_clip(two_bone_clip());
  EXPECT_FALSE(anim_skin_description_check(clip.data(), clip.size()));
}

TEST(Pose, BlendWeightsAndTheAngleWrap) {
  const BoneTransform a0{{1, 1, 1, 0}, {3.0f, 0.5f, -1.0f, 0}, {0, 0, 0, 0}};
  const BoneTransform b{{3, 1, 5, 0}, {-3.0f, 1.5f, 1.0f, 0}, {2, -2, 4, 0}};
  BoneTransform a = a0;
  anim_blend_poses(&a, &b, 1, 0.0f);
  EXPECT_EQ(std::memcmp(&a, &a0, sizeof a), 0);
  anim_blend_poses(&a, &b, 1, 1.0f);
  EXPECT_NEAR(a.scale.z, 5.0f, 1e-6f);
  EXPECT_NEAR(a.translation.y, -2.0f, 1e-6f);
  EXPECT_NEAR(a.rotation.y, 1.5f, 1e-6f);
  // 3.0 to -3.0 goes the short way, through pi, not through 0.
  BoneTransform c = a0;
  anim_blend_poses(&c, &b, 1, 0.5f);
  EXPECT_NEAR(c.rotation.x, 3.14159265f, 1e-5f);
  EXPECT_NEAR(c.rotation.z, 0.0f, 1e-6f);
}

// Bytes with room in the arena (the blend reads them in place).
struct ArenaBytes {
  u8* mark = mem_up_mark(&g_arena);
  u8* data = nullptr;
  explicit ArenaBytes(const std::vector<uint8_t>& bytes) {
    data = static_cast<u8*>(mem_up_try(&g_arena, bytes.size() + 16, 16));
    std::memcpy(data, bytes.data(), bytes.size());
  }
  ~ArenaBytes() { mem_up_restore(&g_arena, mark); }
};

// A skeleton item as the load leaves it: placed in the arena, relocated by
// the database's own type-16 walk, then checked at instantiation.
struct PlacedSkeleton {
  ArenaBytes bytes;
  u64 size;
  PoseRefusal accepted = PoseRefusal::kCount;
  explicit PlacedSkeleton(const std::vector<uint8_t>& record, bool accept = true) : bytes(record), size(record.size()) {
    RecordRef r;
    r.data = bytes.data;
    r.span = arena_span_of(bytes.data, size);
    r.bytes = static_cast<u32>(size);
    EXPECT_TRUE(dtype_relocate_record(16, r)) << "the load's relocation";
    if (accept) accepted = anim_skeleton_accept(bytes.data, size);
  }
  u8* data() const { return bytes.data; }
  u32 self() const { return arena_offset_of(bytes.data); }
};

std::vector<uint8_t> skeleton_of(const std::vector<SkeletonBoneDesc>& bones) {
  adbw::SkeletonDesc d;
  d.name = "test";
  d.bones = bones;
  return adbw::skeleton(d);
}

TEST(Pose, ParentScaleRuleAgainstHandComputedMatrices) {
  for (u16 flag : {u16{0}, kSkeletonParentMoves}) {
    SkeletonBoneDesc root, child;
    child.parent = static_cast<u16>(0 | flag);
    const PlacedSkeleton sk(skeleton_of({root, child}));
    ASSERT_EQ(sk.accepted, PoseRefusal::kNone);
    const BoneTransform pose[2] = {{{2, 3, 4, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}}, {{1, 1, 1, 0}, {0, 0, 0, 0}, {1, 1, 1, 0}}};
    Mat34 out[2];
    u8* const up = mem_up_mark(&g_arena);
    anim_build_bone_matrices(sk.data(), out, pose);
    EXPECT_EQ(mem_up_mark(&g_arena), up);
    expect_mat(out[0], mat(2, 3, 4, 1, 0, 0));
    // Without the flag the parent's scale scales the child and its offset;
    // with it the offset only.
    expect_mat(out[1], flag == 0 ? mat(2, 3, 4, 3, 3, 4) : mat(1, 1, 1, 3, 3, 4));
  }
  // The rest orientations wrap the joint rotation: before x R x after.
  SkeletonBoneDesc turned;
  const f32 before[12] = {0, -1, 0, 5, 1, 0, 0, 0, 0, 0, 1, 0};  // Rz(90 degrees), offset 5 along x
  std::memcpy(turned.before, before, sizeof before);
  const PlacedSkeleton sk(skeleton_of({turned}));
  const BoneTransform pose{{1, 1, 2, 0}, {0.3f, 0, 0, 0}, {0, 0, 1, 0}};
  Mat34 out;
  anim_build_bone_matrices(sk.data(), &out, &pose);
  Mat34 want = math_mat34_mul(Mat34{{{0, -1, 0, 5}, {1, 0, 0, 0}, {0, 0, 1, 0}}},
                              math_mat34_rotation_x(std::sin(0.3f), std::cos(0.3f)));
  for (u32 r = 0; r < 3; ++r) want.r[r].z *= 2.0f;
  want.r[2].w += 1.0f;
  expect_mat(out, want);
}

TEST(Pose, ModelMatrixLookups) {
  // Bone chain 2 -> 1 -> 0 in the 1-based parent list.
  const u16 parents[4] = {0, 1, 2, 4};  // bone 3 names itself: the walk still ends
  const Mat34 locals[4] = {mat(1, 1, 1, 1, 0, 0), mat(2, 2, 2, 0, 1, 0), mat(1, 1, 1, 0, 0, 1), mat(1, 1, 1, 9, 9, 9)};
  Mat34 m;
  anim_bone_model_matrix(2, &m, parents, locals, 4);
  expect_mat(m, mat(2, 2, 2, 1, 1, 2));
  anim_bone_model_matrix(0, &m, parents, locals, 4);
  expect_mat(m, locals[0]);
  anim_bone_model_matrix(3, &m, parents, locals, 4);  // ends after four steps
  anim_bone_model_matrix(7, &m, parents, locals, 4);
  expect_mat(m, mat(1, 1, 1, 0, 0, 0));

  // A hierarchy of two skeletons of two nodes each: v = {g 2, 0, 2, 4,
  // parents 0 1 0 3}, four node words and one name from byte 16, the poses
  // from the next 16-byte boundary (48).
  std::vector<uint8_t> h(48 + 4 * 48, 0);
  const u16 head[8] = {2, 0, 2, 4, 0, 1, 0, 3};
  std::memcpy(h.data(), head, sizeof head);
  const Mat34 poses[4] = {mat(1, 1, 1, 1, 0, 0), mat(1, 1, 1, 0, 2, 0), mat(3, 3, 3, 0, 0, 0), mat(1, 1, 1, 1, 1, 1)};
  std::memcpy(h.data() + 48, poses, sizeof poses);
  ArenaBytes table(h);
  ModelAsset model{};
  model.hierarchy = ArenaRef<u16>::of(reinterpret_cast<const u16*>(table.data));
  ASSERT_TRUE(anim_node_model_matrix(0u << 16 | 1, &model, &m));
  expect_mat(m, mat(1, 1, 1, 1, 2, 0));
  ASSERT_TRUE(anim_node_model_matrix(1u << 16 | 1, &model, &m));
  expect_mat(m, mat(3, 3, 3, 3, 3, 3));
  EXPECT_FALSE(anim_node_model_matrix(1u << 16 | 2, &model, &m));
  EXPECT_FALSE(anim_node_model_matrix(2u << 16 | 0, &model, &m));
  model.hierarchy = ArenaRef<u16>{};
  EXPECT_FALSE(anim_node_model_matrix(0, &model, &m));
}

TEST(Pose, SlotsAndLinks) {
  const std::vector<uint8_t> base_clip = adbw::pose_clip(two_bone_clip());
  ArenaBytes clip(base_clip);
  const u32 clip_ref = arena_offset_of(clip.data);
  ASSERT_EQ(anim_pose_clip_accept(clip.data, base_clip.size()), PoseRefusal::kNone);
  const AnimClipHead fallback{20.0f, 40};
  const std::vector<uint8_t> slots = adbw::clip_slots({
                                         {0, kAnimLayerNames[1], 3, 2.0f, 0.25f},  // the overlay, linked to row 2 (the base)
                                         {0, 0x1234, 0, 1.0f, 0.0f},
                                         {clip_ref, kAnimLayerNames[0], 0, 0.5f, 1.0f},
                                     })
                                         .main;
  ASSERT_EQ(anim_clip_slots_check(slots.data(), slots.size()), PoseRefusal::kNone);
  AnimLayer layers[2];
  anim_layers_init(slots.data(), layers, &fallback);
  EXPECT_EQ(layers[0].clip, reinterpret_cast<const AnimClipHead*>(clip.data));
  EXPECT_EQ(layers[0].time_scale, 0.5f);
  EXPECT_EQ(layers[0].time_offset, 1.0f);
  EXPECT_EQ(layers[0].link, nullptr);
  EXPECT_NEAR(layers[0].length, 0.5f, 1e-6f);
  EXPECT_EQ(layers[1].clip, &fallback);  // a row without a clip: the default
  EXPECT_EQ(layers[1].link, &layers[0]);
  EXPECT_EQ(layers[1].slot_scale, 2.0f);
  EXPECT_EQ(layers[1].slot_offset, 0.25f);
  EXPECT_EQ(layers[1].weight, 1.0f);
  // No slots, or no row for a layer: the default clip at scale 1.
  const std::vector<uint8_t> other = adbw::clip_slots({{clip_ref, 0x1234, 0, 3.0f, 0.0f}}).main;
  for (const void* s : {static_cast<const void*>(nullptr), static_cast<const void*>(other.data())}) {
    anim_layers_init(s, layers, &fallback);
    for (const AnimLayer& l : layers) {
      EXPECT_EQ(l.clip, &fallback);
      EXPECT_EQ(l.time_scale, 1.0f);
      EXPECT_EQ(l.link, nullptr);
      EXPECT_EQ(l.callbacks[0], kAnimDefaultSamplers[0]);
    }
  }
  // A row whose clip was refused at its check takes the default clip.
  std::memcpy(clip.data + 8, "\xFF\xFF", 2);  // 65535 channels: past the item
  EXPECT_EQ(anim_pose_clip_accept(clip.data, base_clip.size()), PoseRefusal::kSize);
  anim_layers_init(slots.data(), layers, &fallback);
  EXPECT_EQ(layers[0].clip, &fallback);
}

// ---- The blend ----

u32 g_matrix_calls = 0;
f32 g_matrix_time = 0.0f;
void counting_matrices(Mat34* bones, const void*, const AnimLayer*, f32 time, u32) {
  ++g_matrix_calls;
  g_matrix_time = time;
  bones[0] = mat(1, 1, 1, 7, 0, 0);
}
void pose_from_time(BoneTransform* out, const void*, const AnimLayer*, f32 time, u32 context) {
  out[0].translation = Vec4{time, static_cast<f32>(context), 0, 0};
  out[1].rotation = Vec4{0, 0, time, 0};
}

TEST(Pose, BlendLayers) {
  SkeletonBoneDesc root, child;
  child.parent = 0;
  const PlacedSkeleton sk(skeleton_of({root, child}));
  ASSERT_EQ(sk.accepted, PoseRefusal::kNone);
  AnimLayer a{}, b{};
  const void* direct[2] = {reinterpret_cast<const void*>(&pose_from_time), reinterpret_cast<const void*>(&counting_matrices)};
  const void* posed[2] = {reinterpret_cast<const void*>(&pose_from_time), nullptr};
  math_playback_init(&a, direct, nullptr);
  a.time_scale = 2.0f;
  a.time_offset = 0.5f;
  Mat34 bones[2];
  u8* const up = mem_up_mark(&g_arena);

  // One call with a matrix callback: straight through it at scale x t + offset.
  const AnimLayerEntry one[1] = {{&a, 1.0f, 1.0f}};
  g_matrix_calls = 0;
  anim_blend_layers(bones, sk.data(), one, 1, 9);
  EXPECT_EQ(g_matrix_calls, 1u);
  EXPECT_EQ(g_matrix_time, 2.5f);
  expect_mat(bones[0], mat(1, 1, 1, 7, 0, 0));
  expect_mat(bones[1], mat(1, 1, 1, 0, 0, 0));

  // One call without: the pose callback, then the build.
  math_playback_init(&a, posed, nullptr);
  anim_blend_layers(bones, sk.data(), one, 1, 9);
  expect_mat(bones[0], mat(1, 1, 1, 1, 9, 0));

  // Two calls: A blended a quarter of the way towards B.
  math_playback_init(&b, direct, nullptr);
  b.time_offset = 4.0f;
  const AnimLayerEntry two[2] = {{&a, 1.0f, 1.0f}, {&b, 1.0f, 0.25f}};
  g_matrix_calls = 0;
  anim_blend_layers(bones, sk.data(), two, 2, 0);
  EXPECT_EQ(g_matrix_calls, 0u) << "several layers blend poses, not matrices";
  expect_mat(bones[0], mat(1, 1, 1, 1.0f + 0.25f * 4.0f, 0, 0));
  const f32 z = 1.0f + 0.25f * (5.0f - 1.0f - 6.2831853f);  // the turn from 1 to 5 wraps to -1.28
  const Mat34 want = math_mat34_mul(mat(1, 1, 1, 2, 0, 0), Mat34{{{std::cos(z), -std::sin(z), 0, 0}, {std::sin(z), std::cos(z), 0, 0}, {0, 0, 1, 0}}});
  expect_mat(bones[1], want, 1e-4f);
  EXPECT_EQ(mem_up_mark(&g_arena), up) << "the cursor is restored";
}

// ---- Damaged data ----

template <class Check>
void expect_refusals(const std::vector<uint8_t>& good, Check check,
                     std::initializer_list<std::pair<void (*)(std::vector<uint8_t>&), PoseRefusal>> cases) {
  ASSERT_EQ(check(good.data(), good.size()), PoseRefusal::kNone);
  int i = 0;
  for (const auto& [damage, want] : cases) {
    std::vector<uint8_t> bad = good;
    damage(bad);
    const u64 before = g_pose_stats.refused[static_cast<u32>(want)];
    EXPECT_EQ(check(bad.data(), bad.size()), want) << "case " << i;
    EXPECT_EQ(g_pose_stats.refused[static_cast<u32>(want)], before + 1) << "case " << i;
    ++i;
  }
}

template <class T>
void put(std::vector<uint8_t>& b, size_t at, T v) {
  std::memcpy(&b[at], &v, sizeof v);
}

TEST(Pose, EachCorruptionRefusedAlone) {
  const std::vector<uint8_t> clip = adbw::pose_clip(two_bone_clip());
  // Rest at 16, references at 24 (18 u16), runs at 60, knots from 76.
  expect_refusals(clip, anim_pose_clip_check,
                  {{[](std::vector<uint8_t>& b) { b.resize(12); }, PoseRefusal::kSize},
                   {[](std::vector<uint8_t>& b) { put<u16>(b, 8, 40); }, PoseRefusal::kSize},
                   {[](std::vector<uint8_t>& b) { put<f32>(b, 0, -1.0f); }, PoseRefusal::kValue},
                   {[](std::vector<uint8_t>& b) { put<u16>(b, 24, 2); }, PoseRefusal::kReference},
                   {[](std::vector<uint8_t>& b) { put<u16>(b, 24, kRest | 2); }, PoseRefusal::kReference},
                   {[](std::vector<uint8_t>& b) { put<u32>(b, 64, 40); }, PoseRefusal::kKnots},
                   {[](std::vector<uint8_t>& b) { put<u32>(b, 64, 0); }, PoseRefusal::kKnots},
                   {[](std::vector<uint8_t>& b) { put<u32>(b, 60, 2000); }, PoseRefusal::kKnots},
                   {[](std::vector<uint8_t>& b) { b.pop_back(); }, PoseRefusal::kKnots}});
  const std::vector<uint8_t> slots = adbw::clip_slots({{0, 1, 2, 1, 0}, {0, 2, 0, 1, 0}}).main;
  expect_refusals(slots, anim_clip_slots_check,
                  {{[](std::vector<uint8_t>& b) { b.resize(7); }, PoseRefusal::kSize},
                   {[](std::vector<uint8_t>& b) { b[0] = 3; }, PoseRefusal::kSize},
                   {[](std::vector<uint8_t>& b) { put<u32>(b, 8 + 16, 3); }, PoseRefusal::kReference},
                   {[](std::vector<uint8_t>& b) { put<u32>(b, 8 + 28 + 16, 2); }, PoseRefusal::kReference},
                   {[](std::vector<uint8_t>& b) { put<f32>(b, 8 + 20, INFINITY); }, PoseRefusal::kValue}});
  // Every single-byte damage of the clip is refused or samples inside it.
  for (size_t i = 0; i < clip.size(); ++i) {
    std::vector<uint8_t> bad = clip;
    bad[i] ^= 0xFF;
    if (anim_pose_clip_check(bad.data(), bad.size()) != PoseRefusal::kNone) continue;
    PoseClipHead h;
    std::memcpy(&h, bad.data(), sizeof h);
    std::vector<BoneTransform> pose(h.bone_count);
    for (f32 t : {-1.0f, 0.2f, 100.0f}) anim_sample_pose(bad.data(), pose.data(), t);
  }
}

// The skeleton of three bones the corruptions start from: the head at 0,
// S at 20, the parent words at 52, the names at 60, the rest data at 80,
// one bound entry at 368 (bone 1's parent word, node 5) and "tri" at 376;
// 380 bytes.
std::vector<uint8_t> three_bone_skeleton() {
  adbw::SkeletonDesc d;
  d.name_hash = 0x7472;
  d.name = "tri";
  SkeletonBoneDesc root, child;
  child.parent = 0;
  d.bones = {root, child, child};
  d.bound = {{1, 5}};
  return adbw::skeleton(d);
}

template <class T>
void put_at(u8* b, size_t at, T v) {
  std::memcpy(b + at, &v, sizeof v);
}

TEST(Pose, SkeletonCorruptionsRefusedAloneAndNeverPosed) {
  const std::vector<uint8_t> good = three_bone_skeleton();
  ASSERT_EQ(good.size(), 380u);
  {
    const PlacedSkeleton sk(good);
    ASSERT_EQ(sk.accepted, PoseRefusal::kNone);
    EXPECT_EQ(anim_skeleton_bones(sk.data()), 3u);
    EXPECT_EQ(core_load<u32>(sk.data() + 20 + 20), sk.self()) << "S+20 holds the record's address";
    EXPECT_EQ(core_load<u32>(sk.data() + 368), sk.self() + 52 + 2) << "the bound entry names bone 1's parent word";
  }
  // Each damage of the relocated item, and the size it is checked with.
  struct Case {
    const char* what;
    void (*damage)(u8* b, u32 self, u64* bytes);
    PoseRefusal want;
  };
  const Case cases[] = {
      {"shorter than its head", [](u8*, u32, u64* n) { *n = 19; }, PoseRefusal::kSize},
      {"parents past the end", [](u8* b, u32 self, u64*) { put_at<u32>(b, 4, self + 376); }, PoseRefusal::kAddress},
      {"rest data off its boundary", [](u8* b, u32 self, u64*) { put_at<u32>(b, 8, self + 84); }, PoseRefusal::kAddress},
      {"rest data past the end", [](u8* b, u32 self, u64*) { put_at<u32>(b, 8, self + 96); }, PoseRefusal::kAddress},
      {"names past the end", [](u8* b, u32 self, u64*) { put_at<u32>(b, 12, self + 372); }, PoseRefusal::kAddress},
      {"S past the end", [](u8* b, u32 self, u64*) { put_at<u32>(b, 16, self + 360); }, PoseRefusal::kAddress},
      {"S+20 not the record", [](u8* b, u32 self, u64*) { put_at<u32>(b, 40, self + 4); }, PoseRefusal::kAddress},
      {"tables' end past the item", [](u8* b, u32 self, u64*) { put_at<u32>(b, 28, self + 384); }, PoseRefusal::kAddress},
      {"name text without its end", [](u8* b, u32, u64*) { b[379] = 'x'; }, PoseRefusal::kAddress},
      {"the item cut by a byte", [](u8*, u32, u64* n) { *n = 379; }, PoseRefusal::kAddress},
      {"bound entries past the end", [](u8* b, u32, u64*) { put_at<u16>(b, 34, 3); }, PoseRefusal::kAddress},
      {"bound entry between parent words", [](u8* b, u32 self, u64*) { put_at<u32>(b, 368, self + 53); },
       PoseRefusal::kReference},
      {"bound entry past the parents", [](u8* b, u32 self, u64*) { put_at<u32>(b, 368, self + 58); },
       PoseRefusal::kReference},
      {"a bone its own parent", [](u8* b, u32, u64*) { put_at<u16>(b, 54, 1); }, PoseRefusal::kParent},
      {"a later parent, bit 15 set", [](u8* b, u32, u64*) { put_at<u16>(b, 56, 0x8005); }, PoseRefusal::kParent},
      {"rest data not finite", [](u8* b, u32, u64*) { put_at<f32>(b, 80 + 96 + 4, NAN); }, PoseRefusal::kValue},
  };
  for (const Case& c : cases) {
    const PlacedSkeleton sk(good, false);
    u64 bytes = sk.size;
    c.damage(sk.data(), sk.self(), &bytes);
    put_at<u16>(sk.data(), 2, kSkeletonAccepted);  // a state word the file set itself counts for nothing
    const u64 before = g_pose_stats.refused[static_cast<u32>(c.want)];
    const u64 total = anim_pose_refused_total();
    EXPECT_EQ(anim_skeleton_accept(sk.data(), bytes), c.want) << c.what;
    EXPECT_EQ(g_pose_stats.refused[static_cast<u32>(c.want)], before + 1) << c.what;
    EXPECT_EQ(anim_pose_refused_total(), total + 1) << c.what << ": one reason only";
    // A refused skeleton is never posed: the blend, the build and the
    // rig's sampler leave the caller's bones alone.
    EXPECT_EQ(anim_skeleton_bones(sk.data()), 0u) << c.what;
    AnimLayer layer{};
    const void* posed[2] = {reinterpret_cast<const void*>(&anim_layer_pose_default), nullptr};
    math_playback_init(&layer, posed, nullptr);
    const AnimLayerEntry one[1] = {{&layer, 0.0f, 1.0f}};
    Mat34 bones[3];
    for (Mat34& m : bones) m = mat(5, 5, 5, 5, 5, 5);
    const BoneTransform pose[3] = {};
    const u64 skipped = g_pose_stats.unchecked_skipped;
    anim_blend_layers(bones, sk.data(), one, 1, 0);
    anim_build_bone_matrices(sk.data(), bones, pose);
    EXPECT_EQ(g_pose_stats.unchecked_skipped, skipped + 2) << c.what;
    for (const Mat34& m : bones) expect_mat(m, mat(5, 5, 5, 5, 5, 5));
  }
  // Relocated but never checked: not posed either.
  const PlacedSkeleton unchecked(good, false);
  EXPECT_EQ(anim_skeleton_bones(unchecked.data()), 0u);
  // Not in the arena at all: its addresses cannot be its own.
  std::vector<uint8_t> loose = good;
  EXPECT_EQ(anim_skeleton_check(loose.data(), loose.size()), PoseRefusal::kAddress);
}

}  // namespace

// The link line's parts: installers run again (every link of a test, a
// level reloaded) add nothing and keep the order; each part is asked once.
TEST(LinkLineParts, InstallersRunAgainKeepOnePartEachInTheirOrder) {
  level_link_report_clear();
  anim_pose_dtype_install();
  coll_dtype_install();
  anim_pose_dtype_install();
  coll_dtype_install();
  char text[512];
  level_link_report_text(text, sizeof(text));
  const std::string line = text;
  EXPECT_EQ(line.find("; animation: "), 0u) << line;
  EXPECT_EQ(line.find("animation: ", 3), std::string::npos) << line;
  const size_t collision = line.find("; collision: ");
  ASSERT_NE(collision, std::string::npos) << line;
  EXPECT_EQ(line.find("collision: ", collision + 3), std::string::npos) << line;
  // A short buffer is cut, terminated, never overrun.
  char small[20];
  std::memset(small, 'x', sizeof(small));
  level_link_report_text(small, 12);
  EXPECT_EQ(std::strlen(small), 11u);
  EXPECT_EQ(small[12], 'x');
  level_link_report_clear();
}
