// Level mode 2's set piece in the generated archive: its tables join a
// level's own and link with nothing refused; the host finds every model
// the draw names and the body's seats; the set piece binds both arm kinds
// from their skeletons (the bones by name, the chain's lengths at rest, the
// attachment families) and the figures' clips; and a pose built through a
// bound skeleton is the pose of our own chain. The body's collision solid
// is closed and spans the shots' half width (the rule refuses one that is
// not), and the level's body binds its shape list, which the shots meet on
// the body's front across its half width and not beyond.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine/anim/anim.h"
#include "engine/anim/collision.h"
#include "engine/anim/pose.h"
#include "engine/core/arena.h"
#include "engine/core/math/vec.h"
#include "engine/gfx/model.h"
#include "engine/render/procedural.h"
#include "game/modes/arrival_sequence.h"
#include "game/modes/kind2_body.h"
#include "game/modes/kind2_draw.h"
#include "game/modes/kind2_names.h"
#include "game/modes/kind2_shots.h"
#include "game/play/arrival_host.h"
#include "tests/engine/assets/datatypes_fixture.h"
#include "tools/content/collision_content.h"
#include "tools/content/kind2_models.h"
#include "tools/database/adb_records.h"
#include "tools/database/adb_writer.h"

namespace {

using dttest::Level;

class Kind2Models : public dttest::DataTypes {
 protected:
  void install() override { anim_dtype_install(); }  // the shape lists' check too
  void TearDown() override {
    g_setpiece_ops = SetPieceOps{};
    dttest::DataTypes::TearDown();
  }
  // A level of one material, one triangle and one model of its own, with
  // the set piece's generated tables (or a changed copy of them) joined to it.
  static void add_set_piece(Level& level, const std::string& desc = content::kind2_model_description()) {
    adbw::MaterialDesc m;
    m.kind = 7;
    level.table2(10, {content::kKind2ModelMaterial}, {adbw::material(m)}, false, false, 16);
    const u64 triangle_geometry = 0x47454F4D00000001ull;
    adbw::GeometryDesc g;
    g.bounds = {1, 1, 1, 1};
    level.table2(14, {triangle_geometry}, {adbw::geometry(g)}, false, false, 16);
    adbw::ModelDesc own;
    own.materials = {content::kKind2ModelMaterial};
    own.geometries = {triangle_geometry};
    own.meshes = {{0, 0, 0, -1}};
    level.table2(15, {0x4D4F444C00000001ull}, {adbw::model(own)}, false, false, 16);
    ASSERT_TRUE(adbw::add_description(&level.w, &level.c, desc));
  }
};

TEST(Kind2ModelsRule, RepeatedNamesLateParentsAndMissingBonesAreRefused) {
  std::string error;
  EXPECT_TRUE(content::check_kind2_models(&error)) << error;
  struct Case {
    u32 kind;
    u32 bone;  // the bone changed
    int change;  // 0 rename to bone 0's name, 1 parent itself, 2 rename to a stranger
    const char* why;
  };
  const Case cases[] = {
      {0, 2, 0, "name given twice"},
      {1, 3, 1, "parent not before it"},
      {0, 1, 2, "no bone arm_b"},
      {1, 6, 2, "no bone rotor_g"},
      {0, 6, 2, "no reference node"},
  };
  for (const Case& c : cases) {
    std::vector<content::Kind2BoneDesc> bones = content::kind2_kind_bones(c.kind);
    ASSERT_LT(c.bone, bones.size());
    if (c.change == 0) bones[c.bone].name = bones[0].name;
    if (c.change == 1) bones[c.bone].parent = static_cast<uint16_t>(c.bone);
    if (c.change == 2) bones[c.bone].name = 0x12345678u;
    error.clear();
    EXPECT_FALSE(content::check_kind2_bones(c.kind, bones, &error)) << c.why;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}

TEST(Kind2ModelsRule, TheBodysSolidIsClosedAndSpansTheShotsHalfWidth) {
  std::string error;
  EXPECT_TRUE(content::check_kind2_body_collision(content::kind2_body_collision(), &error)) << error;
  struct Case {
    void (*change)(content::CollisionContent*);
    const char* why;
  };
  const Case cases[] = {
      {[](content::CollisionContent* c) { c->mesh.polygons.pop_back(); }, "open"},
      {[](content::CollisionContent* c) {
         std::vector<uint16_t>& q = c->mesh.polygons[2].indices;
         std::swap(q[1], q[3]);
       },
       "winds inwards"},
      {[](content::CollisionContent* c) { c->mesh = content::collision_box_mesh({1.5f, 2.5f, 1.5f}); }, "half width"},
  };
  for (const Case& c : cases) {
    content::CollisionContent body = content::kind2_body_collision();
    c.change(&body);
    error.clear();
    EXPECT_FALSE(content::check_kind2_body_collision(body, &error)) << c.why;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}

TEST_F(Kind2Models, TheSetPieceFindsItsModelsSeatsSkeletonsAndClips) {
  Level level;
  ASSERT_NO_FATAL_FAILURE(add_set_piece(level));
  ASSERT_TRUE(link(level));
  for (u32 type : {15u, 16u, 17u, 19u}) EXPECT_EQ(g_dtype_tally[type].refused, 0u) << "type " << type;
  EXPECT_EQ(g_dtype_tally[15].done, 1u + 13u);
  EXPECT_EQ(anim_pose_refused_total(), 0u);

  play_arrival_host_install();
  // Every model the draw names but the arrival's (the game's own) and the
  // clip slots (not a model).
  for (u32 i = 0; i < kKind2AssetKeys; ++i) {
    if (i == 2 || kKind2AssetKeyList[i] == kind2names::kArrival) continue;
    u32 item = 0;
    EXPECT_NE(play_setpiece_model(kKind2AssetKeyList[i], &item), nullptr) << std::hex << kKind2AssetKeyList[i];
  }
  const ModelAsset* body = play_setpiece_model(kind2names::kBody, nullptr);
  ASSERT_NE(body, nullptr);
  // The seats name the body's nodes 1-6, on its top.
  for (u32 f = 0; f <= kind2names::kSeats; ++f) {
    SetPiecePartRecord seat{};
    const u32 name = f < kind2names::kSeats ? kind2names::kFirstSeat + f : kind2names::kBodyReference;
    ASSERT_TRUE(g_setpiece_ops.find_part(body, name, &seat)) << std::hex << name;
    Mat34 at;
    ASSERT_TRUE(anim_node_model_matrix(seat.node, body, &at)) << f;
    EXPECT_NEAR(at.r[0].w, f < kind2names::kSeats ? 1.6f : kind2names::kReferenceHeight, 1e-5f) << f;
  }

  static SetPiece s{};
  s = SetPiece{};
  kind2_bind_assets(&s);
  for (u32 type : {22u, 23u, 40u}) EXPECT_EQ(g_dtype_tally[type].refused, 0u) << "type " << type;
  // The body's shapes, checked, through its key space's shape link. A shot
  // along the view's depth meets the body's front (its z = 1.5 toward the
  // ship, at scale 2 three units before its centre) across its half width
  // (2.738 x 2 view units either side of its centre line) and not beyond.
  const auto* shapes = static_cast<const CollShapeList*>(s.body_shapes);
  ASSERT_NE(shapes, nullptr);
  EXPECT_EQ(shapes->check, kCollPassed);
  Mat34 at;
  at.r[0] = Vec4{0.0f, 0.0f, -2.0f, 20.0f};
  at.r[1] = Vec4{0.0f, 2.0f, 0.0f, 1.0f};
  at.r[2] = Vec4{2.0f, 0.0f, 0.0f, 0.0f};
  for (const f32 y : {1.0f, 4.0f, -4.4f, 6.4f, 7.0f, -5.6f}) {
    Vec4 hit{};
    const bool inside = std::fabs(y - 1.0f) < 2.0f * kind2names::kBodyHalf[1];
    EXPECT_EQ(kind2_shot_body(&s, at, Vec4{0.0f, y, 0.0f, 0.0f}, Vec4{1.0f, 0.0f, 0.0f, 0.0f}, &hit), inside) << y;
    if (inside) {
      EXPECT_NEAR(hit.x, 17.0f, 1e-4f) << y;
      EXPECT_NEAR(hit.y, y, 1e-4f) << y;
    }
  }
  Vec4 behind{};
  EXPECT_FALSE(kind2_shot_body(&s, at, Vec4{25.0f, 1.0f, 0.0f, 0.0f}, Vec4{1.0f, 0.0f, 0.0f, 0.0f}, &behind))
      << "a shot from past the body does not turn back";
  EXPECT_NEAR(s.clips.idle_seconds, 2.0f, 1e-6f);
  EXPECT_NEAR(s.clips.launch_seconds, 1.0f, 1e-6f);
  EXPECT_NE(s.clips.idle, nullptr);
  EXPECT_NE(s.clips.launch, nullptr);
  // The reference point from its node, on the body's top.
  EXPECT_NEAR(s.reference.x, kind2names::kReferenceHeight, 1e-6f);
  EXPECT_NEAR(s.reference.y, 0.0f, 1e-6f);
  EXPECT_NEAR(s.reference.z, 0.0f, 1e-6f);
  for (u32 k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(s.kinds_bound[k], 1);
    const Kind2ArmKind& bound = s.kinds[k];
    const Kind2ArmKind& ours = kKind2Kinds[k];
    EXPECT_NE(bound.skeleton, nullptr);
    EXPECT_NE(bound.clip, nullptr);
    for (u32 b = 0; b < kKind2Bones; ++b) EXPECT_EQ(bound.bones[b], ours.bones[b]) << "bone " << b;
    for (u32 j = 0; j < 4; ++j) EXPECT_NEAR(bound.length[j], ours.length[j], 1e-5f) << "length " << j;
    EXPECT_EQ(bound.attachment_count, 3u);
    // A pose through the skeleton is our chain's pose.
    Kind2BonePose pose;
    for (u32 b = 0; b < kKind2Bones; ++b) {
      const f32 a = 0.3f * static_cast<f32>(b + 1);
      pose.rotation[b] = Vec4{a, -0.5f * a, 0.25f * a - 0.4f, 0.0f};
    }
    Mat34 want[kKind2Bones];
    Mat34 got[kKind2Bones];
    kind2_build_bones(ours, pose, want);
    kind2_pose_bones(bound, &pose, got);
    for (u32 b = 0; b < kKind2Bones; ++b) {
      if (ours.bones[b] < 0) continue;
      const f32* w = &want[b].r[0].x;
      const f32* h = &got[b].r[0].x;
      for (u32 e = 0; e < 12; ++e) EXPECT_NEAR(h[e], w[e], 2e-5f) << "bone " << b << " element " << e;
    }
  }
  // The glow at the throwing kind's tip: on bone D at L3 along its z.
  const Kind2Attachment& glow = s.kinds[0].attachments[0];
  EXPECT_EQ(glow.bone, kBoneD);
  EXPECT_NEAR(glow.local.r[2].w, kKind2Kinds[0].length[3], 1e-5f);
}

// The posed draw's records: each run the host dispatches, kept.
struct Kind2PosedRecords {
  static std::vector<ModelDrawRecord>& all() {
    static std::vector<ModelDrawRecord> r;
    return r;
  }
  static BatchKind* find(u32) {
    static u8 kind[64];
    return reinterpret_cast<BatchKind*>(kind);
  }
  static void draw(BatchKind*, void*, ModelDrawRecord* first, u32 count, u32, u32) {
    for (u32 i = 0; i < count; ++i) all().push_back(first[i]);
  }
};
const ModelKindOps kKind2PosedKindOps = {Kind2PosedRecords::find, nullptr, nullptr, Kind2PosedRecords::draw};

// An arm model drawn posed through the host: each of its four groups sits
// at the arm's frame times its chain bone (A-D) of the pose, so a bent
// chain is drawn bent; every other node of the skeleton follows the bone
// it hangs from (the attachments where the draw lights them); a node count
// other than the skeleton's draws nothing.
TEST_F(Kind2Models, AnArmModelIsDrawnWithTheBonesOfItsPose) {
  Level level;
  ASSERT_NO_FATAL_FAILURE(add_set_piece(level));
  ASSERT_TRUE(link(level));
  play_arrival_host_install();
  static SetPiece s{};
  s = SetPiece{};
  kind2_bind_assets(&s);
  const ModelKindOps* saved = g_model_kind_ops;
  g_model_kind_ops = &kKind2PosedKindOps;
  rend_blend_layers_install(anim_blend_layers);
  Mat34 root = math_mat34_identity();
  root.r[0] = Vec4{0.0f, 0.0f, -2.0f, 20.0f};
  root.r[1] = Vec4{0.0f, 2.0f, 0.0f, 1.0f};
  root.r[2] = Vec4{2.0f, 0.0f, 0.0f, -3.0f};
  for (const u32 arm : {0u, 6u}) {
    SCOPED_TRACE(arm);
    const u32 k = kind2names::kArmKindOf[arm];
    ASSERT_EQ(s.kinds_bound[k], 1);
    const Kind2ArmKind& kind = s.kinds[k];
    Kind2BonePose pose;
    for (u32 b = 0; b < kKind2Bones; ++b) {
      const f32 a = 0.25f * static_cast<f32>(b + 1);
      pose.rotation[b] = Vec4{0.5f * a, -a, a - 0.3f, 0.0f};
    }
    Mat34 bones[kKind2Bones];
    kind2_pose_bones(kind, &pose, bones);
    Mat34 nodes[kKind2SkeletonBones];
    const u32 n = kind2_skeleton_bones(kind, bones, nodes);
    ASSERT_EQ(n, kind.skeleton_bones);
    for (u32 p = 0; p < kind.attachment_count; ++p) {
      const Kind2Attachment& t = kind.attachments[p];
      const Mat34 want = math_mat34_mul(bones[t.bone], t.local);
      bool found = false;
      for (u32 i = 0; i < n && !found; ++i) {
        bool same = true;
        for (u32 e = 0; e < 12; ++e) same = same && std::fabs((&nodes[i].r[0].x)[e] - (&want.r[0].x)[e]) < 1e-4f;
        found = same;
      }
      EXPECT_TRUE(found) << "attachment " << p;
    }
    const ModelAsset* model = play_setpiece_model(kind2names::arm_model(kind2names::kArmModel[arm]), nullptr);
    ASSERT_NE(model, nullptr);
    Kind2PosedRecords::all().clear();
    ASSERT_NE(g_setpiece_ops.draw_model_posed, nullptr);
    EXPECT_EQ(g_setpiece_ops.draw_model_posed(nullptr, model, root, nodes, n - 1), 0u) << "another node count";
    EXPECT_TRUE(Kind2PosedRecords::all().empty());
    ASSERT_EQ(g_setpiece_ops.draw_model_posed(nullptr, model, root, nodes, n), 4u);
    ASSERT_EQ(Kind2PosedRecords::all().size(), 4u);
    for (const ModelDrawRecord& r : Kind2PosedRecords::all()) {
      ASSERT_LT(r.mesh_index, 4u);
      const Mat34 want = math_mat34_mul(root, bones[r.mesh_index]);
      for (u32 e = 0; e < 12; ++e) {
        EXPECT_NEAR((&r.world.r[0].x)[e], (&want.r[0].x)[e], 1e-4f) << "group " << u32{r.mesh_index} << " element " << e;
      }
    }
    // The tip's group stands where the chain's end is: far from where the
    // unbent chain would put it.
    const Vec4 tip{Kind2PosedRecords::all()[3].world.r[0].w, Kind2PosedRecords::all()[3].world.r[1].w,
                   Kind2PosedRecords::all()[3].world.r[2].w, 1.0f};
    Kind2BonePose rest;
    for (Vec4& r : rest.rotation) r = Vec4{0.0f, 0.0f, 0.0f, 0.0f};
    Mat34 rest_bones[kKind2Bones];
    kind2_pose_bones(kind, &rest, rest_bones);
    const Mat34 unbent = math_mat34_mul(root, rest_bones[kBoneD]);
    const f32 dx = tip.x - unbent.r[0].w, dy = tip.y - unbent.r[1].w, dz = tip.z - unbent.r[2].w;
    EXPECT_GT(std::sqrt(dx * dx + dy * dy + dz * dz), 1.0f);
  }
  rend_blend_layers_install(nullptr);
  g_model_kind_ops = saved;
}

// The figures take the clips their clip slots name: with the slots' names
// swapped, idle is the model's second clip (1 s) and launch its first
// (2 s); a slot the table does not name leaves its clip unbound.
TEST_F(Kind2Models, TheFiguresTakeTheClipsTheirSlotsName) {
  struct Case {
    u32 first;   // the slot name of row 0
    u32 second;  // of row 1
    f32 idle_seconds;
    f32 launch_seconds;
  };
  const u32 idle = kind2names::kIdleSlot, launch = kind2names::kLaunchSlot, other = 0x1234567u;
  const Case cases[] = {
      {idle, launch, 2.0f, 1.0f},
      {launch, idle, 1.0f, 2.0f},
      {other, launch, 0.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    Level level;
    std::string desc = content::kind2_model_description();
    const std::string slots = " u32:" + content::collision_hex(idle) + " u32:0 u32:0 u32:0 f32:1 f32:0 u32:0 u32:" +
                              content::collision_hex(launch);
    const size_t at = desc.find(slots);
    ASSERT_NE(at, std::string::npos);
    desc.replace(at, slots.size(), " u32:" + content::collision_hex(c.first) + " u32:0 u32:0 u32:0 f32:1 f32:0 u32:0 u32:" +
                                       content::collision_hex(c.second));
    ASSERT_NO_FATAL_FAILURE(add_set_piece(level, desc));
    ASSERT_TRUE(link(level));
    play_arrival_host_install();
    static SetPiece s{};
    s = SetPiece{};
    kind2_bind_assets(&s);
    EXPECT_EQ(s.clips.idle != nullptr, c.idle_seconds > 0.0f);
    EXPECT_EQ(s.clips.launch != nullptr, c.launch_seconds > 0.0f);
    EXPECT_NEAR(s.clips.idle_seconds, c.idle_seconds, 1e-6f);
    EXPECT_NEAR(s.clips.launch_seconds, c.launch_seconds, 1e-6f);
    TearDown();
    SetUp();
  }
}

}  // namespace
