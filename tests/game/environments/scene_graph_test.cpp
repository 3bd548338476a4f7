// The scene graph of a background scene: packed channel records and the
// clip checks, the animated set, the update's time rules, frame images
// walked both ways, pass masks, lights, variants and the frame-image
// layout, on a small fixture scene with a scene file written by the tool.
#include "game/environments/scene_graph.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../../engine/gfx/model_fixture.h"
#include "engine/gfx/resource.h"
#include "engine/anim/anim.h"
#include "engine/anim/curves.h"
#include "engine/batches/batch_lights.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/render/render.h"
#include "engine/render/screen_effects.h"
#include "engine/render/volumes.h"
#include "game/environments/scene_lights.h"
#include "tools/scene/scene_writer.h"

namespace {

using Bytes = std::vector<u8>;

// The low byte goes first, and put_u32 keeps the same order, so a 32-bit value reads the same as
// two consecutive 16-bit ones.
void put_u16(Bytes* b, u16 v) {
  b->push_back(static_cast<u8>(v));
  b->push_back(static_cast<u8>(v >> 8));
}
void put_u32(Bytes* b, u32 v) {
  for (u32 i = 0; i < 4; ++i) b->push_back(static_cast<u8>(v >> (8 * i)));
}
void put_f32(Bytes* b, f32 v) {
  u32 w;
  std::memcpy(&w, &v, 4);
  put_u32(b, w);
}
// Padding counts from the start of the buffer, so a record must be padded while it is still a
// buffer of its own, before it is appended to others. A size that is already a multiple of four
// adds nothing.
void pad4(Bytes* b) {
  while (b->size() % 4 != 0) b->push_back(0);
}

// A curve clip of one block: `values.size()` linear channels of two keys,
// (0, a) and (1, b).
Bytes curve_clip(const std::vector<std::pair<f32, f32>>& values) {
  // For three channels the block is 14 header bytes, one count word (3 - 1 = 2 with bit 13 set)
  // and three channel words, 22 bytes in all. That pads to 24, and 16 bytes of keys per channel
  // bring it to 72. The count is stored less one, so `values` must not be empty.
  Bytes c(14, 0);
  c[10] = 1;  // one block
  const u32 n = static_cast<u32>(values.size());
  put_u16(&c, static_cast<u16>((n - 1) | (1u << 13)));
  for (u32 i = 0; i < n; ++i) put_u16(&c, 1u << 4);  // one component, two keys
  pad4(&c);
  // Keys are interleaved as time, value, time, value. A channel of (0, 4) therefore gives 2 at
  // time 0.5, which the update tests build on.
  for (const auto& [a, b] : values) {
    put_f32(&c, 0.0f);
    put_f32(&c, a);
    put_f32(&c, 1.0f);
    put_f32(&c, b);
  }
  return c;
}

// A channel record: head, curve indices (and binding), inline floats and
// vectors as the codes ask.
Bytes channel_record(u32 codes, u8 flags, u16 node, const std::vector<u16>& curves, const std::vector<f32>& floats,
                     const std::vector<Vec4>& vectors, u8 order = 0) {
  // The head takes 8 bytes. A path binding has no parameter of its own: the caller passes it as
  // the last entry of `curves`, and it must agree with the path flag. One index and two floats
  // make 8 + 2, padded to 12, + 8 = 20 bytes.
  Bytes r;
  put_u32(&r, codes);
  r.push_back(flags);
  r.push_back(order);
  put_u16(&r, node);
  for (u16 c : curves) put_u16(&r, c);
  pad4(&r);
  for (f32 f : floats) put_f32(&r, f);
  // Only three floats of a vector are stored. The w of the rotation vector is not in the record,
  // so the decoder has to rebuild it.
  for (const Vec4& v : vectors) {
    put_f32(&r, v.x);
    put_f32(&r, v.y);
    put_f32(&r, v.z);
  }
  return r;
}

// Two bits per channel, with channels 0 to 11 in bits 0 to 23 and the four vectors above them from
// bit 24. For example code(6, 2) is 2 << 12 = 0x2000 and vcode(3, 3) is 3 << 30.
constexpr u32 code(u32 channel, u32 c) { return c << (2 * channel); }
constexpr u32 vcode(u32 vector, u32 c) { return c << (24 + 2 * vector); }

// A straight stored track from (0, 0, 0) to (10, 0, 0): degree 1, two
// points, one length cell.
std::vector<f32> straight_track() {
  // The header fills the first 12 bytes, the size of three floats. The twelve values of `rest`
  // then start at float 3 and end at float 14, and the last float keeps its zero.
  std::vector<f32> t(3 + 6 + 2 + 4 + 1, 0.0f);
  u8* base = reinterpret_cast<u8*>(t.data());
  base[0] = 3;
  base[1] = 1;
  const u16 count = 2, pc = 0, lc = 1;
  const f32 scale = 0.1f;
  // The small header fields are copied in as bytes because the storage is a float vector, and
  // writing through a cast u16 pointer would break the aliasing rules.
  std::memcpy(base + 2, &count, 2);
  std::memcpy(base + 4, &pc, 2);
  std::memcpy(base + 6, &lc, 2);
  std::memcpy(base + 8, &scale, 4);
  const f32 rest[] = {0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 1, 1};
  std::memcpy(t.data() + 3, rest, sizeof(rest));
  return t;
}

// The tolerance is absolute and applies to each of the twelve elements, so the translation in the
// w column is held to the same bound as the rotation part.
bool near(const Mat34& a, const Mat34& b, f32 eps = 1e-4f) {
  for (u32 r = 0; r < 3; ++r) {
    const f32* x = &a.r[r].x;
    const f32* y = &b.r[r].x;
    for (u32 c = 0; c < 4; ++c) {
      if (std::fabs(x[c] - y[c]) > eps) return false;
    }
  }
  return true;
}

// The fixture scene: six chained nodes (each 1 along x from its parent),
// a clip of two curve channels (node 1's translateX from 0 to 4, node 3's
// rotateY from 0 to 1) and a motion path on node 4 driven by curve 0 / 4,
// a variant -2 batch over four instances, lights of kinds 0-4, one beam of
// each type, a quad, a light list of two and two cut bits.
class SceneGraphTest : public ::testing::Test {
 protected:
  // The sources built here point into fixture members and do not own what they name. A test that
  // changes parents_, rest_, link_ or lights_ does so before create(), and must not resize a
  // vector whose data pointer has already been taken.
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    for (u32 i = 0; i < 6; ++i) {
      // A parent is stored as its index plus one, with 0 for a root: node 0 has none, and node 3
      // stores 3, which means node 2.
      parents_[i] = static_cast<u16>(i);
      rest_[i] = modeltest::translation(1.0f, 0.0f, 0.0f);
    }
    // Three curves are written. The third runs from 0 to 1 and drives the motion path through
    // paths_[0].curve = 2, so at time 0.5 the path stands at its half.
    curves_ = curve_clip({{0.0f, 4.0f}, {0.0f, 1.0f}, {0.0f, 1.0f}});
    records_.clear();
    append(channel_record(code(kChanTranslateX, 2), 0, 1, {0}, {}, {}));
    append(channel_record(code(kChanRotateX + 1, 2), 0, 3, {1}, {}, {}));
    // With no channel codes set, the single entry in the index list is the path binding, an index
    // into paths_, and not a curve index.
    append(channel_record(0, kChannelFlagPath | kChannelFlagNoOrient, 4, {0}, {}, {}));
    track_ = straight_track();
    paths_[0].curve = 2;
    ASSERT_TRUE(math_spline_track_view(&paths_[0].track, track_.data(), track_.size() * 4));
    // The pointers are taken after the last append, because growing records_ can move its storage.
    clip_ = SceneClipSource{curves_.data(), static_cast<u32>(curves_.size()), records_.data(),
                            static_cast<u32>(records_.size()), 3, paths_, 1, 1.0f};
    // A model of three meshes: slots 3 and 5 and one of slot 40 (every
    // variant draws it).
    modeltest::Desc d;
    d.meshes = {ModelMesh{}, ModelMesh{}, ModelMesh{}};
    for (u32 i = 0; i < 3; ++i) {
      d.meshes[i].material = static_cast<u16>(i);
    }
    d.materials = {modeltest::Material{}, modeltest::Material{}, modeltest::Material{}};
    model_ = modeltest::build(d);
    const u8 slots[3] = {3, 5, 40};
    // The slot byte is written into the finished model, and this has to come before create(),
    // which carries it into the batch records. The variant test shows that values of 30 and above,
    // such as 40 here, turn into slot -1.
    for (u32 i = 0; i < 3; ++i) model_->materials.get(3)[i].get(32)[kModelMaterialByte9] = slots[i];
    link_ = SceneModelLink{0x1234, model_, -2, 0, 4, link_nodes_};
    lights_.clear();
    // Light k has kind k and stands at node k + 1, so lights_[0] is the ambient one and kinds 2
    // and 3 stand at nodes 3 and 4. Colour times intensity is 0.5 × 2 = 1.
    for (u8 k = 0; k < 5; ++k) {
      SceneLightSource l{};
      l.kind = k;
      l.flags = kSceneLightActive | kSceneLightColour | kSceneLightDirection;
      l.index = k;
      l.node = static_cast<u16>(k + 1);
      l.colour[0] = l.colour[1] = l.colour[2] = 0.5f;
      l.intensity = 2.0f;
      l.radius = 3.0f;
      lights_.push_back(l);
    }
    beams_[0] = SceneBeamSource{{255, 0, 0, 255}, {0, 0, 0, 0}, 1.0f, 0.0f, 1.0f, 2, 0, 0, 5.0f, 0};
    beams_[1] = SceneBeamSource{{255, 0, 0, 255}, {0, 255, 0, 255}, 1.0f, 3.0f, 1.0f, 3, 0, 1, 5.0f, 0};
    quad_ = SceneQuadSource{5, 1, 7, 0};
    list_[0] = SceneListLight{3, {1.0f, 0.5f, 0.25f}, 0.0f, 10.0f, 100.0f};
    list_[1] = SceneListLight{3, {0.2f, 0.4f, 0.6f}, 1.0f, 10.0f, 100.0f};
    description_ = SceneDescription{0x6b09c8d7u, list_, 2, 0, 0.0f, nullptr};
    source_ = SceneGraphSource{};
    source_.nodes = SceneNodeTable{6, parents_, rest_};
    source_.clip = &clip_;
    source_.camera_node = 5;
    source_.camera_target = -1;
    source_.links = &link_;
    source_.link_count = 1;
    source_.lights = lights_.data();
    source_.light_count = static_cast<u32>(lights_.size());
    source_.beams = beams_;
    source_.beam_count = 2;
    source_.quads = &quad_;
    source_.quad_count = 1;
    // 100 and -3 are the factor and offset of the strength formula that the point light test works
    // through, and the closing 3 is the type it expects as the id of a submission.
    g_scene_point_lights = ScenePointLightList{100.0f, -3.0f, 1.0f, 1.0f / 256.0f, 3};
    submissions_setup();
  }
  void TearDown() override {
    // The global record points at arrays inside this fixture, so it has to be put back before the
    // fixture is destroyed.
    g_light_submissions = saved_;
    mem_up_restore(&g_arena, mark_);
  }
  void append(const Bytes& r) { records_.insert(records_.end(), r.begin(), r.end()); }

  // The submissions record with a view of |x|, |y| < 100 and 0 < z < 100
  // (depth z).
  void submissions_setup() {
    // The copy must be taken before the first write below, since TearDown restores from it.
    saved_ = g_light_submissions;
    LightSubmissions& s = g_light_submissions;
    s.points = points_;
    s.point_count = 0;
    s.point_capacity = 8;
    s.grounds = grounds_;
    s.ground_count = 0;
    s.ground_capacity = kGroundCapacity;
    s.fades = fades_;
    s.fade_count = 0;
    s.fade_capacity = kFadeCapacity;
    // Clip x, y and z are a hundredth of the position and w stays 1, so the planes form a box. A
    // point at x = 150 gives 1.5 and falls outside, and z = -5 gives a negative depth and falls
    // behind the near plane.
    Mat44 clip{};
    clip.r[0] = Vec4{0.01f, 0, 0, 0};
    clip.r[1] = Vec4{0, 0.01f, 0, 0};
    clip.r[2] = Vec4{0, 0, 0.01f, 0};
    clip.r[3] = Vec4{0, 0, 0, 1};
    gfx_frustum_from_matrix(clip, &s.planes);
    // The dot product with this row is the plain z of a position, so the depth in the strength
    // formula can be read straight off a test's coordinates.
    s.view_row = Vec4{0, 0, 1, 0};
  }

  // Both file fields are set on each call, so a create without arguments also drops a file left by
  // an earlier one. A graph that is still live must be released first.
  bool create(const u8* file = nullptr, u32 bytes = 0) {
    source_.scene_file = file;
    source_.scene_file_bytes = bytes;
    return scene_graph_create(&graph_, &description_, source_, 0x6b09c8d753434e45ull, 2, nullptr);
  }
  // The scene file for the graph's layout: `frames` images at 10 per
  // second, each frame's bytes its own pattern.
  Bytes scene_file(u32 frames, std::vector<Bytes>* images_out = nullptr) {
    // The image size comes from the layout of a created graph. Tests therefore create once without
    // a file, build the file, release, and create again with it.
    const u32 w = graph_.layout.bytes;
    std::vector<Bytes> images;
    for (u32 f = 0; f < frames; ++f) {
      Bytes im(w, 0);
      // The mask keeps bits 0, 1 and 4. For instance 0, frame 1 gives 37 & 0x13 = 0x01 and frame 2
      // gives 74 & 0x13 = 0x02, so neighbouring frames differ in their pass masks as well.
      for (u32 i = 0; i < w; ++i) im[i] = static_cast<u8>((f * 37 + i * 11) & 0x13);
      images.push_back(im);
    }
    Bytes out;
    std::string error;
    EXPECT_TRUE(zvtool::write_scene_file(10.0f, images, false, &out, &error)) << error;
    if (images_out != nullptr) *images_out = images;
    return out;
  }

  u8* mark_ = nullptr;
  u16 parents_[6];
  Mat34 rest_[6];
  Bytes curves_;
  Bytes records_;
  std::vector<f32> track_;
  SceneMotionPath paths_[1];
  SceneClipSource clip_{};
  ModelAsset* model_ = nullptr;
  // Four instances sit on nodes that the clip moves, directly or through a parent. With the
  // model's three records they give the 12 and 8 instance counts of the variant test.
  u16 link_nodes_[4] = {1, 2, 3, 4};
  SceneModelLink link_{};
  std::vector<SceneLightSource> lights_;
  SceneBeamSource beams_[2];
  SceneQuadSource quad_{};
  SceneListLight list_[2];
  SceneDescription description_{};
  SceneGraphSource source_{};
  SceneGraph graph_{};
  LightSubmissions saved_{};
  PointLightSubmission points_[8];
  GroundSubmission grounds_[kGroundCapacity];
  FadeSubmission fades_[kFadeCapacity];
};

// ---- Channel records ---------------------------------------------------------------------------

TEST(SceneChannels, EveryCodeOfEveryChannelAndVectorDecodesAndSizesAsTheMaskCounts) {
  // A curve index picks from these directly: index 2 reads 30 and index 0 reads 10.
  const f32 curves[4] = {10.0f, 20.0f, 30.0f, 40.0f};
  struct Case {
    const char* name;
    u32 codes;
    u8 flags;
    std::vector<u16> curve_indices;
    std::vector<f32> floats;
    std::vector<Vec4> vectors;
    std::vector<std::pair<u32, f32>> scalars;  // channel, value
    std::vector<std::pair<u32, Vec4>> expect_vectors;
  };
  // Defaults are 1 for channels 0 to 2, 0 for the others listed, and an identity quaternion for
  // V2. With code 3, channel 4 takes curve value 20 but its 99 still fills a slot, so channel 6
  // must read the second float, 7. V2 rebuilds w as sqrt(1 - 0.36) = 0.8; for (1, 1, 0) the root
  // would be of -1, so w is 0. V3 with code 3 is (5, 6, 7) - (1, 1, 1) = (4, 5, 6), while code 2
  // stores no vector.
  const std::vector<Case> cases = {
      {"all defaults", 0, 0, {}, {}, {}, {{0, 1}, {1, 1}, {2, 1}, {3, 0}, {6, 0}, {11, 0}}, {{0, {0, 0, 0, 0}}, {2, {0, 0, 0, 1}}}},
      {"inline floats", code(0, 1) | code(7, 1) | code(11, 1), 0, {}, {2.5f, -3.0f, 0.125f}, {},
       {{0, 2.5f}, {7, -3.0f}, {11, 0.125f}, {1, 1.0f}}, {}},
      {"curves by code 2", code(3, 2) | code(8, 2), 0, {2, 0}, {}, {}, {{3, 30.0f}, {8, 10.0f}}, {}},
      {"code 3 reads the curve and keeps a float slot", code(4, 3) | code(6, 1), 0, {1}, {99.0f, 7.0f}, {},
       {{4, 20.0f}, {6, 7.0f}}, {}},
      {"stored vectors", vcode(0, 1) | vcode(1, 1), 0, {}, {}, {{1, 2, 3, 0}, {4, 5, 6, 0}}, {},
       {{0, {1, 2, 3, 0}}, {1, {4, 5, 6, 0}}}},
      {"V2 a unit quaternion's vector part", vcode(2, 1), 0, {}, {}, {{0.6f, 0, 0, 0}}, {}, {{2, {0.6f, 0, 0, 0.8f}}}},
      {"V2 longer than 1 clamps w at 0", vcode(2, 1), 0, {}, {}, {{1.0f, 1.0f, 0, 0}}, {}, {{2, {1, 1, 0, 0}}}},
      {"V3 with code 3 is its reference minus V0", vcode(0, 1) | vcode(3, 3), 0, {}, {}, {{1, 1, 1, 0}, {5, 6, 7, 0}},
       {}, {{3, {4, 5, 6, 0}}}},
      {"V3 with code 2 is minus V0", vcode(0, 1) | vcode(3, 2), 0, {}, {}, {{1, 2, 3, 0}}, {}, {{3, {-1, -2, -3, 0}}}},
      {"with a path binding", code(6, 2), kChannelFlagPath, {3, 0}, {}, {}, {{6, 40.0f}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes r = channel_record(c.codes, c.flags, 0, c.curve_indices, c.floats, c.vectors);
    const SceneChannelLayout l = scene_channel_layout(c.codes, c.flags);
    // A record holds no length, and a clip packs its records back to back, so the next one is
    // found only through the size worked out from codes and flags. The builder, the layout and the
    // animation module must agree on it.
    EXPECT_EQ(l.bytes, r.size());
    EXPECT_EQ(l.bytes, anim_list3_entry_bytes(c.codes, c.flags));
    SceneChannelValues v;
    scene_channel_decode(r.data(), curves, &v);
    for (const auto& [ch, value] : c.scalars) EXPECT_FLOAT_EQ(v.scalar[ch], value) << "channel " << ch;
    for (const auto& [k, value] : c.expect_vectors) {
      EXPECT_NEAR(v.vector[k].x, value.x, 1e-6f) << "vector " << k;
      EXPECT_NEAR(v.vector[k].y, value.y, 1e-6f) << "vector " << k;
      EXPECT_NEAR(v.vector[k].z, value.z, 1e-6f) << "vector " << k;
      // Only V2 has a meaningful w. The w in the other expected vectors is filler from the
      // initialiser.
      if (k == 2) {
        EXPECT_NEAR(v.vector[k].w, value.w, 1e-6f);
      }
    }
  }
}

TEST_F(SceneGraphTest, ARecordOutsideItsBlockOrAnyIndexOutOfRangeDropsTheClip) {
  // The untouched clip passes first, so the refusals below come from the added record alone.
  EXPECT_TRUE(scene_graph_check_clip(clip_, 6));
  struct Case {
    const char* name;
    Bytes record;
    u32 trim;
  };
  // Each bad index is the first one out of range: node 6 of six nodes, curve 3 of three, path 1 of
  // one. The truncated record is 12 bytes long and loses its last two.
  const std::vector<Case> cases = {
      {"truncated record", channel_record(code(0, 1), 0, 1, {}, {2.0f}, {}), 2},
      {"node past the count", channel_record(code(6, 2), 0, 6, {0}, {}, {}), 0},
      {"curve index past the clip's values", channel_record(code(6, 2), 0, 1, {3}, {}, {}), 0},
      {"binding past the paths", channel_record(0, kChannelFlagPath, 1, {1}, {}, {}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes block = records_;
    // The bad record follows three good ones, so the check has to walk the whole block to reach
    // it.
    block.insert(block.end(), c.record.begin(), c.record.end() - c.trim);
    SceneClipSource bad = clip_;
    bad.records = block.data();
    bad.record_bytes = static_cast<u32>(block.size());
    bad.record_count = 4;
    EXPECT_FALSE(scene_graph_check_clip(bad, 6));
    source_.clip = &bad;
    // A refused clip does not fail the create. It is dropped and counted, and the graph carries on
    // without it.
    ASSERT_TRUE(create());
    EXPECT_EQ(graph_.clip, nullptr) << "dropped: the rest pose stays";
    EXPECT_EQ(graph_.counts.refusals, 1u);
    scene_graph_update(&graph_, 1.0f, true, false, 0.5);
    // Six rest translations of 1 along x add up to 6 at node 5. A clip still in use at time 0.5
    // would have moved it.
    EXPECT_FLOAT_EQ(graph_.world[5].r[0].w, 6.0f);
    // The source points at `bad`, which ends with this iteration, so the graph is released here.
    scene_graph_release(&graph_);
  }
}

TEST_F(SceneGraphTest, ParentsAfterTheirChildrenLeaveNoInstances) {
  // The stored 5 means node 4, which comes after node 2. The table no longer lists parents before
  // their children, and the graph gives up its instances and batches.
  parents_[2] = 5;
  ASSERT_TRUE(create());
  EXPECT_EQ(graph_.instance_count, 0u);
  EXPECT_EQ(graph_.batch_count, 0u);
  EXPECT_GE(graph_.counts.refusals, 1u);
  // An emptied graph must still go through an update and a draw without touching instances it does
  // not have.
  scene_graph_update(&graph_, 1.0f, true, false, 0.25);
  scene_graph_draw(&graph_, 1.0f);
}

TEST(SceneAnimatedSet, IsExactlyTheWrittenNodesAndTheirSubtrees) {
  // 0 ─ 1 ─ 2 ─ 3     writes at 1 and 6: {1, 2, 3, 6, 7}
  //   └ 4 ─ 5
  //   └ 6 ─ 7
  const u16 parents[8] = {0, 1, 2, 3, 1, 5, 1, 7};
  // With parents stored plus one, nodes 4 and 6 hang from node 0 and not from node 1. The write at
  // node 1 therefore does not reach 4 and 5.
  Mat34 rest[8];
  for (Mat34& m : rest) m = math_mat34_identity();
  // Both records use inline constants and read no curve. A node counts as animated because a
  // record writes it, whether or not its value changes over time.
  Bytes records = channel_record(code(6, 1), 0, 1, {}, {1.0f}, {});
  const Bytes second = channel_record(code(7, 1), 0, 6, {}, {1.0f}, {});
  records.insert(records.end(), second.begin(), second.end());
  const Bytes curves = curve_clip({{0, 1}});
  const SceneClipSource clip{curves.data(), static_cast<u32>(curves.size()), records.data(),
                             static_cast<u32>(records.size()), 2, nullptr, 0, 1.0f};
  u64 set[1];
  scene_graph_mark_animated(SceneNodeTable{8, parents, rest}, clip, set, 1);
  for (u32 i = 0; i < 8; ++i) {
    const bool expected = i == 1 || i == 2 || i == 3 || i == 6 || i == 7;
    EXPECT_EQ(scene_node_set_has(set, i), expected) << "node " << i;
  }
  // Node i sits at bit 63 - i, so node 0 is the top bit: node 1 is bit 62 and node 6 is bit 57.
  EXPECT_EQ(set[0], (u64{1} << 62) | (u64{1} << 61) | (u64{1} << 60) | (u64{1} << 57) | (u64{1} << 56));
}

// ---- Update ------------------------------------------------------------------------------------

TEST_F(SceneGraphTest, TheClipMovesTheNodesAndThePathPlacesItsNode) {
  ASSERT_TRUE(create());
  ASSERT_NE(graph_.clip, nullptr);
  scene_graph_update(&graph_, 1.0f, true, true, 0.5);
  // Node 1's translateX is 2 at t = 0.5: node 5 sits at 2 + 4 along x,
  // turned by node 3's rotateY of 0.5 and placed on the path at 0.5.
  EXPECT_NEAR(graph_.local[1].r[0].w, 2.0f, 1e-5f);
  // The third curve gives 0.5 at this time, and 0.5 × 10 = 5. The rest offset of 1 plays no part
  // in the result.
  EXPECT_NEAR(graph_.local[4].r[0].w, 5.0f, 1e-3f) << "half way along the ten-unit path";
  Mat34 sampled;
  // Sampling works out the node's world matrix at the given time into its own output, so it serves
  // as an independent reference for the matrices the update stored.
  ASSERT_TRUE(scene_graph_sample_node(&graph_, 5, &sampled, nullptr, 0.5));
  EXPECT_TRUE(near(sampled, graph_.world[5]));
  ASSERT_TRUE(scene_graph_sample_node(&graph_, 5, &sampled, nullptr, 0.0));
  EXPECT_FALSE(near(sampled, graph_.world[5])) << "another time";
  EXPECT_NEAR(graph_.local[1].r[0].w, 2.0f, 1e-5f) << "sampling leaves the graph untouched";
}

TEST_F(SceneGraphTest, UpdatesFollowTheTimeRules) {
  ASSERT_TRUE(create());
  scene_graph_update(&graph_, 1.0f, true, true, 0.5);
  struct Case {
    const char* name;
    f32 blend;
    bool force;
    bool snap;
    f64 t;
    bool camera_only;
    f64 previous;  // expected previous-frame time
  };
  const f64 step = 1.0 / 60.0;
  // The order matters, because each case starts from the time the one before it left. The fifth
  // goes from 0.52 to 0.57, a jump of 0.05, so the previous time becomes 0.57 - 1/60, about 0.553,
  // and not 0.52. The sixth jumps back and lands one step on the other side, at about 0.537.
  const Case cases[] = {
      {"equal time: the camera alone", 1.0f, false, false, 0.5, true, 0.5},
      {"equal time forced", 1.0f, true, false, 0.5, false, 0.5},
      {"equal time blended below 1", 0.5f, false, false, 0.5, false, 0.5},
      {"a small step keeps the last time", 1.0f, false, false, 0.52, false, 0.5},
      {"a 0.05 s jump forward", 1.0f, false, false, 0.57, false, 0.57 - step},
      {"a 0.05 s jump back", 1.0f, false, false, 0.52, false, 0.52 + step},
      {"snap", 1.0f, false, true, 0.8, false, 0.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter runs on over the life of the graph, so the difference across one update is what
    // counts.
    const u64 camera_only = graph_.counts.camera_only;
    scene_graph_update(&graph_, c.blend, c.force, c.snap, c.t);
    EXPECT_EQ(graph_.counts.camera_only - camera_only, c.camera_only ? 1u : 0u);
    if (c.camera_only) continue;
    EXPECT_NEAR(graph_.time_previous, c.previous, 1e-6);
    EXPECT_DOUBLE_EQ(graph_.time, c.t);
    Mat34 expected;
    // Sampling at the time the graph reports ties the stored previous matrices to that time,
    // including the cases where it was synthesised and no update ran there.
    ASSERT_TRUE(scene_graph_sample_node(&graph_, 5, &expected, nullptr, graph_.time_previous));
    EXPECT_TRUE(near(graph_.world_previous[5], expected, 1e-3f)) << "previous matrices at the previous time";
    if (c.snap) {
      EXPECT_TRUE(near(graph_.world_previous[5], graph_.world[5]));
    }
  }
}

TEST_F(SceneGraphTest, SeekingFramesForwardAndBackGivesEqualImagesAndMasks) {
  ASSERT_TRUE(create());
  std::vector<Bytes> images;
  const Bytes file = scene_file(12, &images);
  scene_graph_release(&graph_);
  ASSERT_TRUE(create(file.data(), static_cast<u32>(file.size())));
  ASSERT_NE(graph_.frames.file, nullptr);
  // The times pick frames 0, 3, 9, 1, 11, 0 and 7, which covers single and long moves in both
  // directions, with 11 the last of twelve.
  const f64 times[] = {0.0, 0.35, 0.95, 0.15, 1.15, 0.05, 0.75};
  for (f64 t : times) {
    SCOPED_TRACE(t);
    scene_graph_update(&graph_, 1.0f, true, false, t);
    const u32 frame = static_cast<u32>(std::floor(10.0 * t + 1e-9));
    const u8* image = scene_frames_image(&graph_.frames);
    // The whole image is compared, so a byte left over from the frame the walk came from would
    // show up wherever it lies.
    ASSERT_EQ(Bytes(image, image + graph_.layout.bytes), images[frame > 11 ? 11 : frame]);
    // Instance bytes start at offset 0 of the image, so the instance index is also the byte index.
    for (u32 i = 0; i < graph_.instance_count; ++i) {
      EXPECT_EQ(scene_instance_pass_mask(image[i]), scene_instance_pass_mask(images[frame > 11 ? 11 : frame][i]));
    }
  }
}

// ---- Draw --------------------------------------------------------------------------------------

TEST(ScenePassMasks, ImageBytesGiveTheirPassMasks) {
  // 0x01 lacks only bit 4 (0xEF), while 0x02 and 0xF0 lack bits 2 and 3 (0xF3). A byte of 0 leaves
  // no pass at all, which is how an image hides an instance.
  const std::pair<u8, u8> cases[] = {{0x11, 0xFF}, {0x01, 0xEF}, {0x02, 0xF3}, {0x00, 0x00}, {0xF1, 0xFF}, {0xF0, 0xF3}};
  // int{byte} makes a failure print a number, where a u8 would print as a character.
  for (const auto& [byte, mask] : cases) EXPECT_EQ(scene_instance_pass_mask(byte), mask) << int{byte};
}

TEST_F(SceneGraphTest, AmbientIsTheSumOfActiveKindZeroLightsOrTwoTenthsGrey) {
  ASSERT_TRUE(create());
  scene_graph_update(&graph_, 1.0f, true, false, 0.1);
  EXPECT_FLOAT_EQ(graph_.ambient.x, 1.0f) << "0.5 × 2";
  EXPECT_EQ(graph_.has_sun, 1);
  EXPECT_FLOAT_EQ(graph_.sun_colour.w, 0.4f);
  scene_graph_release(&graph_);
  // Clearing the flags removes the active bit, so no kind-0 light is left to sum and the grey
  // takes over.
  lights_[0].flags = 0;  // the kind-0 light off
  source_.lights = lights_.data();
  ASSERT_TRUE(create());
  scene_graph_update(&graph_, 1.0f, true, false, 0.1);
  EXPECT_FLOAT_EQ(graph_.ambient.x, 0.2f);
  EXPECT_FLOAT_EQ(graph_.ambient.y, 0.2f);
  EXPECT_FLOAT_EQ(graph_.ambient.z, 0.2f);
  // The ambient colour also reaches the global colour sets, which the fallback must fill as well
  // as the graph's own field.
  EXPECT_FLOAT_EQ(g_light_color_sets[0].a_colours[0][0], 0.2f);
}

TEST_F(SceneGraphTest, PointLightsScaleByDepthAndStopAtThePlanesAndAFullList) {
  struct Case {
    const char* name;
    Vec4 colour;
    f32 intensity;
    Vec4 position;
    bool added;
    f32 k;  // the expected strength
  };
  // L = luma × intensity; k = clamp(100 L / d - 3, 0, 1).
  const Case cases[] = {
      {"bright and near: k at 1", {1, 1, 1, 0}, 1.0f, {0, 0, 10, 0}, true, 1.0f},
      {"dim and far: k at 0, dropped", {0.01f, 0.01f, 0.01f, 0}, 1.0f, {0, 0, 90, 0}, false, 0.0f},
      {"between: 100 × 0.25 / (25 / 3.5) - 3", {1, 1, 1, 0}, 0.25f, {0, 0, 25.0f / 3.5f, 0}, true, 0.5f},
      {"outside the side planes", {1, 1, 1, 0}, 1.0f, {150, 0, 10, 0}, false, 0.0f},
      {"behind the near plane", {1, 1, 1, 0}, 1.0f, {0, 0, -5, 0}, false, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list starts empty for each case, so the count afterwards is 0 or 1 and the entry to read
    // is at index 0.
    g_light_submissions.point_count = 0;
    EXPECT_EQ(scene_graph_push_point_light(c.colour, c.intensity, c.position, 2.0f), c.added);
    ASSERT_EQ(g_light_submissions.point_count, c.added ? 1 : 0);
    if (!c.added) continue;
    const PointLightSubmission& p = g_light_submissions.points[0];
    EXPECT_NEAR(p.r, c.colour.x * c.k * c.intensity, 1e-4f);
    EXPECT_EQ(p.id, 3) << "type 3";
    EXPECT_FLOAT_EQ(p.radius, 2.0f);
  }
  // The count equals the capacity of points_, so one more entry would be written past the array.
  // The light itself is as bright and near as in the first case, which leaves fullness as the only
  // reason to refuse it.
  g_light_submissions.point_count = 8;
  EXPECT_FALSE(scene_graph_push_point_light({1, 1, 1, 0}, 1.0f, {0, 0, 10, 0}, 1.0f)) << "a full list";
}

TEST_F(SceneGraphTest, VariantsTakeAllOneOrARandomSlotReproducibly) {
  // The stream's first words, pinned.
  RandState s = scene_variant_stream(0x6b09c8d7u ^ 0x1234u);
  const u32 first = rand_next_u32(&s);
  RandState again = scene_variant_stream(0x6b09c8d7u ^ 0x1234u);
  EXPECT_EQ(rand_next_u32(&again), first);
  // From seed 0 one step of x * 1664525 + 1013904223 gives 1013904223, and a second step
  // multiplies that again. Each word has its own constant added. The unsigned arithmetic wraps at
  // 32 bits on purpose.
  RandState pinned = scene_variant_stream(0);
  EXPECT_EQ(pinned.s1, 1013904223u + 1285438434u);
  EXPECT_EQ(pinned.s2, 1013904223u * 1664525u + 1013904223u + 437686853u);

  // Three records times four instances make 12. With variant 5, and again with -2, each instance
  // gets one slotted record plus the slot-less one, which makes 4 + 4 = 8.
  link_.variant = -1;
  ASSERT_TRUE(create());
  EXPECT_EQ(graph_.instance_count, 12u) << "every record for every instance";
  EXPECT_EQ(graph_.batch_count, 3u);
  for (u32 i = 0; i < graph_.batch_count; ++i) {
    const SceneBatch& b = graph_.batches[i];
    EXPECT_EQ(b.slot, b.record.byte9 >= 30 ? -1 : static_cast<i8>(b.record.byte9));
    EXPECT_EQ(b.kind, 2) << "element type 0: outside the handled range";
  }
  scene_graph_release(&graph_);
  link_.variant = 5;
  ASSERT_TRUE(create());
  EXPECT_EQ(graph_.instance_count, 8u) << "slot 5 and the slot-less record";
  scene_graph_release(&graph_);
  link_.variant = -2;
  ASSERT_TRUE(create());
  EXPECT_EQ(graph_.instance_count, 8u) << "one slot per instance and the slot-less record";
  // The nodes are copied out because the release below ends the graph they belong to.
  std::vector<u16> first_run(graph_.instance_nodes, graph_.instance_nodes + graph_.instance_count);
  std::vector<i8> slots;
  for (u32 i = 0; i < graph_.batch_count; ++i) slots.push_back(graph_.batches[i].slot);
  scene_graph_release(&graph_);
  ASSERT_TRUE(create());
  EXPECT_EQ(std::vector<u16>(graph_.instance_nodes, graph_.instance_nodes + graph_.instance_count), first_run);
  for (u32 i = 0; i < graph_.batch_count; ++i) EXPECT_EQ(graph_.batches[i].slot, slots[i]);
}

// Lights of kinds 2 and 3 turn by a random angle in [-pi, pi), one word of
// the global generator each in sorted order; the other kinds do not turn
// and draw nothing.
TEST_F(SceneGraphTest, LightsOfKindsTwoAndThreeTurnByWordsOfTheGlobalGenerator) {
  // The seed must be set before create(), which is where the angles are drawn. `expected` starts
  // from the same seed and replays the draws beside it.
  rand_state_from_seed(&g_frame.random, 0x115u);
  RandState expected;
  rand_state_from_seed(&expected, 0x115u);
  ASSERT_TRUE(create());
  u32 turned = 0;
  for (u32 k = 0; k < kSceneLightKinds; ++k) {
    // Walking kinds in order and lights in order within a kind repeats the sequence of draws.
    // Another order would pair the words with the wrong lights.
    for (u32 i = 0; i < graph_.light_count[k]; ++i) {
      SCOPED_TRACE(testing::Message() << "kind " << k << " light " << i);
      if (k == 2 || k == 3) {
        const u32 u = rand_next_u32(&expected);
        // A word of 0 maps to -pi and 2^31 maps to 0. The comparison is exact, so the graph must
        // evaluate the same expression in single precision.
        EXPECT_EQ(graph_.lights[k][i].angle, static_cast<f32>(u) * (6.2831853f / 4294967296.0f) - 3.14159265f);
        ++turned;
      } else {
        EXPECT_EQ(graph_.lights[k][i].angle, 0.0f);
      }
    }
  }
  // The fixture has one light of each of the two kinds, and this keeps the loop from passing
  // without having checked a turned light.
  EXPECT_GE(turned, 2u);
  // Equal end states show that create() took no further words from the global generator. The
  // random variants of the fixture's link come from their own stream and leave it alone.
  EXPECT_EQ(g_frame.random.s1, expected.s1);
  EXPECT_EQ(g_frame.random.s2, expected.s2);
  EXPECT_EQ(g_frame.random.s3, expected.s3);
  scene_graph_release(&graph_);
}

TEST_F(SceneGraphTest, WithoutAFileEveryInstanceDrawsAndTheImageLightsStayOff) {
  // Moving the root carries the whole chain to depth 10. The fixture's own nodes lie at depth 0,
  // on the near plane.
  rest_[0] = modeltest::translation(1.0f, 0.0f, 10.0f);  // in front of the view
  ASSERT_TRUE(create());
  EXPECT_EQ(graph_.frames.file, nullptr);
  scene_graph_update(&graph_, 1.0f, true, false, 0.3);
  // Batch lights are global and outlast a test, so they are cleared to let set_mask show this draw
  // alone.
  batch_lights_clear();
  scene_graph_draw(&graph_, 1.0f);
  EXPECT_EQ(graph_.counts.instances_drawn, graph_.instance_count);
  // With no image to read pass masks from, each batch keeps all its pass bits.
  for (u32 i = 0; i < graph_.batch_count; ++i) EXPECT_EQ(graph_.batches[i].flags, 0xFF);
  EXPECT_EQ(graph_.counts.lights_offered, 0u) << "no image lights";
  EXPECT_EQ(g_light_submissions.point_count, 0);
  // 0xC0 is bits 6 and 7, one for each source. The next check makes sure that no other source was
  // set.
  EXPECT_EQ(g_batch_lights.set_mask & 0xC0u, 0xC0u) << "the light list's two lights on sources 6 and 7";
  EXPECT_EQ(g_batch_lights.set_mask & ~0xC0u, 0u);
  EXPECT_EQ(g_light_submissions.ground_count, 2) << "a beam of each type";
  EXPECT_EQ(g_light_submissions.fade_count, 1) << "the quad";
  // A beam's volume lights what stands in it with the beam's colour: the
  // light words are three floats (the lit batches' ground light colour),
  // not the packed colour word (whose bits read as a huge negative number
  // or no number, so every model in the volume drew black).
  const GroundSubmission& red = g_light_submissions.grounds[0];
  EXPECT_FLOAT_EQ(std::bit_cast<f32>(red.light[0]), 1.0f);
  EXPECT_FLOAT_EQ(std::bit_cast<f32>(red.light[1]), 0.0f);
  EXPECT_FLOAT_EQ(std::bit_cast<f32>(red.light[2]), 0.0f);
  EXPECT_EQ(red.colour[0], 255);
  EXPECT_EQ(red.colour[3], 255);
  for (u8 i = 0; i < g_light_submissions.ground_count; ++i) {
    for (u32 c = 0; c < 3; ++c) {
      const f32 v = std::bit_cast<f32>(g_light_submissions.grounds[i].light[c]);
      // A NaN fails the comparison with 0, so the range check catches bit patterns that are no
      // number as well as values that are too large.
      EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << "beam " << int{i} << " light " << c << " " << v;
    }
  }
}

TEST_F(SceneGraphTest, BatchesLeaveThePassesToTheInstancesAndTheFirstFollowerSetsTwoLightIntensities) {
  ASSERT_TRUE(create());
  ASSERT_GT(graph_.batch_count, 0u);
  // A record tag of 0 would clear every pass bit of every item the batch
  // emits (the emitters AND it in), so nothing would cast, receive or show.
  for (u32 i = 0; i < graph_.batch_count; ++i) EXPECT_EQ(graph_.batches[i].record.tag, 0xFF) << i;
  scene_graph_update(&graph_, 1.0f, true, false, 0.3);
  batch_lights_clear();
  RenderFrameRecord* frame = rend_get_frame_record();
  // The frame record is shared by the whole program, so its light sets are kept here and put back
  // at the end of the test.
  const RenderFrameRecord saved_sets = *frame;
  // A common start value of 1 makes it visible which sets the draw writes and which it leaves.
  for (LightSet& ls : frame->light_sets) ls.factor_a = 1.0f;
  ASSERT_NE(graph_.followers, nullptr);
  // The values are set after the update and right before the draw that reads them. Both are exact
  // in binary, which is why the checks below can use plain equality.
  graph_.followers[0].value = 0.625f;
  graph_.followers[1].value = 0.25f;
  scene_graph_draw(&graph_, 1.0f);
  EXPECT_EQ(frame->light_sets[0].factor_a, 0.625f) << "the first follower, not the second";
  EXPECT_EQ(frame->light_sets[2].factor_a, 0.625f);
  EXPECT_EQ(frame->light_sets[1].factor_a, 1.0f);
  EXPECT_EQ(frame->light_sets[3].factor_a, 1.0f);
  // The counter goes up once for the draw, although two sets were written.
  EXPECT_EQ(graph_.counts.intensity_sets, 1u);
  // A scene without a light list leaves them.
  description_.light_count = 0;
  frame->light_sets[0].factor_a = frame->light_sets[2].factor_a = 1.0f;
  // The graph was not created again, yet the changed count takes effect. The draw reads the
  // description through the pointer given to create(), so the description must outlive the graph.
  scene_graph_draw(&graph_, 1.0f);
  EXPECT_EQ(frame->light_sets[0].factor_a, 1.0f);
  EXPECT_EQ(frame->light_sets[2].factor_a, 1.0f);
  EXPECT_EQ(graph_.counts.intensity_sets, 1u);
  for (u32 i = 0; i < kLightSets; ++i) frame->light_sets[i] = saved_sets.light_sets[i];
}

TEST_F(SceneGraphTest, ImageLightsOfKindsTwoAndThreeAreOffered) {
  // Node 3 (kind 2) and node 4 (kind 3) in front of the view.
  for (Mat34& m : rest_) m = modeltest::translation(0.0f, 0.0f, 2.0f);
  ASSERT_TRUE(create());
  // An image of zeros switches everything off, so what the draw offers comes only from the two
  // bytes set below.
  std::vector<Bytes> images(2, Bytes(graph_.layout.bytes, 0));
  const u32 point = graph_.layout.lights_at + 2 * graph_.layout.light_stride;
  images[0][point] = 1;      // kind 2 on
  images[0][point + 1] = 1;  // kind 3 on
  Bytes file;
  std::string error;
  ASSERT_TRUE(zvtool::write_scene_file(10.0f, images, false, &file, &error)) << error;
  scene_graph_release(&graph_);
  ASSERT_TRUE(create(file.data(), static_cast<u32>(file.size())));
  ASSERT_NE(graph_.frames.file, nullptr);
  scene_graph_update(&graph_, 1.0f, true, false, 0.0);
  scene_graph_draw(&graph_, 1.0f);
  EXPECT_EQ(graph_.counts.lights_offered, 2u);
  // Colour 0.5 times intensity 2 makes L = 1, and 100 / d - 3 stays at 1 or more up to depth 25.
  // Neither light is lost to distance, and the two counts agree.
  EXPECT_EQ(graph_.counts.lights_added, 2u);
  EXPECT_EQ(graph_.counts.instances_drawn, 0u) << "every instance byte 0";
}

TEST_F(SceneGraphTest, ListLightsPastTheLastSourceAreNotOffered) {
  // The list begins at source 6, so twenty lights would need sources 6 to 25. The vector stays
  // alive through the draw, which reads it through the description.
  std::vector<SceneListLight> many(20, list_[0]);
  description_.lights = many.data();
  description_.light_count = 20;
  ASSERT_TRUE(create());
  scene_graph_draw(&graph_, 1.0f);
  EXPECT_EQ(graph_.counts.sources_dropped, 2u) << "sources 6-23 hold 18";
}

TEST_F(SceneGraphTest, ParticleElementsLinkAtTheirNodesAndElementsOffTheTableAreRefused) {
  const u8 parameters[64] = {};
  // The third element names node 9 of a six-node table. Only that one is refused, and the two
  // before it keep their order.
  const SceneElementSource elements[3] = {{94, 2, 0, parameters}, {112, 3, 0, parameters}, {110, 9, 0, parameters}};
  source_.elements = elements;
  source_.element_count = 3;
  // The ring flare's kind makes its vertex buffer at link time.
  gfx_resource_pools_init();
  ASSERT_TRUE(create());
  EXPECT_EQ(graph_.element_count, 2u);
  EXPECT_EQ(graph_.counts.refusals, 1u) << "node 9 is past the count";
  EXPECT_EQ(graph_.elements[1].type, 112u);
  EXPECT_EQ(graph_.element_nodes[1], 3);
  // Particles take one bit each, rounded up to whole bytes.
  EXPECT_EQ(graph_.layout.lights_at - graph_.layout.particles_at, (graph_.particles.total + 7) / 8);
  // With all bits set, each particle and each instance is on, so the update and draw below run
  // over the linked elements. They check that this path completes and compare no values.
  std::vector<Bytes> images(2, Bytes(graph_.layout.bytes, 0xFF));
  Bytes file;
  std::string error;
  ASSERT_TRUE(zvtool::write_scene_file(10.0f, images, false, &file, &error)) << error;
  scene_graph_release(&graph_);
  ASSERT_TRUE(create(file.data(), static_cast<u32>(file.size())));
  scene_graph_update(&graph_, 1.0f, true, false, 0.0);
  scene_graph_draw(&graph_, 1.0f);
  scene_graph_release(&graph_);
  gfx_resource_pools_release();
}

// ---- Layout --------------------------------------------------------------------------------------

TEST(SceneImageLayout, RegionsFollowEachOtherAndAFileOfTheSizeIsTaken) {
  // The first region takes a byte for each of 10 instances, then 9 particle bits take 2 bytes, 5
  // lights reach 17 and one flag byte reaches 18. The mask follows, 13.5 / 2 = 6.75 rounded up to
  // 7 rows, and the two cut bits share the last byte.
  const SceneImageLayout l = scene_image_layout(10, 9, 5, 512.0f, 2);
  EXPECT_EQ(l.instances_at, 0u);
  EXPECT_EQ(l.particles_at, 10u);
  EXPECT_EQ(l.lights_at, 12u) << "nine bits in two bytes";
  EXPECT_EQ(l.flag_at, 17u);
  EXPECT_EQ(l.mask_at, 18u);
  EXPECT_EQ(l.mask_rows, 7u) << "13.5 units in cells of 2";
  EXPECT_EQ(l.mask_columns, 12u);
  EXPECT_EQ(l.mask_bytes, rend_mask_bytes_needed(12, 7));
  EXPECT_EQ(l.cuts_at, 18u + l.mask_bytes);
  EXPECT_EQ(l.cut_bytes, 1u);
  EXPECT_EQ(l.bytes, l.cuts_at + 1);
  // With a fourth argument of 0 the mask takes no bytes. A single cut bit still costs a whole
  // byte, so the smallest image is two bytes and not empty.
  const SceneImageLayout none = scene_image_layout(0, 0, 0, 0.0f, 1);
  EXPECT_EQ(none.bytes, 2u) << "the flag byte and one cut byte";
}

}  // namespace
