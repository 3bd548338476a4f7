// Node-hierarchy models through a recording batch kind: record order,
// skeletons, switch masks, runs of one kind, instanced draws with both
// matrix sets and layer results, bounds, and the refusals of malformed
// model records.
#include <gtest/gtest.h>

#include <vector>

#include "engine/batches/batch_kinds.h"
#include "engine/gfx/model.h"
#include "engine/gfx/state.h"
#include "tests/engine/gfx/model_fixture.h"

namespace {

using modeltest::build;
using modeltest::Desc;
using modeltest::translation;

// Runs the model emit, draw and bounds functions on models built in the arena and compares what
// reaches the batch layer. The fixture swaps `g_model_kind_ops` for `kRecording`, whose callbacks
// append copies of their arguments to `g_records` and `g_instances` instead of drawing. A test
// describes a model in a `Desc`, builds it, draws it, then reads those lists and the refusal
// counts in `g_model_counts`. Tests of the instanced path must set `g_stride` from the built model
// before they draw, because the recorder uses it to find each instance's matrices.
struct RecordsCall {
  u32 kind;
  u32 count;
  u32 b;
  u32 a;
  std::vector<ModelDrawRecord> records;
};
// One instanced mesh call. The matrices and results are copied out, since the arrays passed in may
// lie in scratch that the draw gives back before the test looks at them.
struct InstanceCall {
  bool animated;
  u32 kind;
  u32 count;
  u32 group_bit;
  u32 a;
  u16 mesh_word;
  std::vector<Mat34> first;   // per instance
  std::vector<Mat34> second;  // per instance
  std::vector<u32> results;
};

// Stand for the batch kinds by address alone: a kind's number is its index here.
BatchKind g_kinds[8];
std::vector<RecordsCall> g_records;
std::vector<InstanceCall> g_instances;
// Matrices from one instance's entry to the next in the arrays handed to the recorder. `SetUp`
// does not reset it, so a value from an earlier test stays until the next test sets its own.
u32 g_stride = 1;

// The inverse of `find`; it holds only for pointers into `g_kinds`.
u32 kind_number(BatchKind* k) { return static_cast<u32>(k - g_kinds); }
// Number 0 and numbers from 8 up have no descriptor. Kind 0 is how a test gets a run that nothing
// can draw.
BatchKind* find(u32 number) { return number < 8 && number != 0 ? &g_kinds[number] : nullptr; }

// Shared by both instanced callbacks. The plain one passes null results, which leaves `results`
// empty and so tells it apart from an animated call whose results are all zero.
void instance_call(bool animated, BatchKind* kind, u32 count, const ModelMesh* mesh, u32 bit, u32 a, const Mat34* first,
                   const Mat34* second, const void* const* results) {
  InstanceCall c{animated, kind_number(kind), count, bit, a, static_cast<u16>(mesh->mesh_word), {}, {}, {}};
  for (u32 i = 0; i < count; ++i) {
    // `first` already points at this mesh's node in instance 0, so stepping by the stride reaches
    // the same node in the next instance: with stride 3, instance 1 is three matrices on.
    c.first.push_back(first[i * g_stride]);
    c.second.push_back(second[i * g_stride]);
    // The pointers are numbers made by `layers`, never addresses to follow, so they are turned
    // back into integers.
    if (results != nullptr) c.results.push_back(static_cast<u32>(reinterpret_cast<uintptr_t>(results[i])));
  }
  g_instances.push_back(c);
}

// Entries are matched by position: lookup, plain instanced mesh, animated instanced mesh, run of
// records. The lambdas capture nothing so that they convert to function pointers, which is why the
// recordings are globals.
const ModelKindOps kRecording = {
    find,
    [](BatchKind* k, void*, const ModelInstance*, u32 n, const ModelAsset*, const ModelMesh* mesh, u32 bit, u32 a,
       const Mat34* f, const Mat34* s) { instance_call(false, k, n, mesh, bit, a, f, s, nullptr); },
    [](BatchKind* k, void*, const ModelInstance*, u32 n, const ModelAsset*, const ModelMesh* mesh, u32 bit, u32 a,
       const Mat34* f, const Mat34* s, const void* const* r) { instance_call(true, k, n, mesh, bit, a, f, s, r); },
    [](BatchKind* k, void*, ModelDrawRecord* first, u32 n, u32 b, u32 a) {
      // Copies the run, because the draw releases its record scratch before returning.
      g_records.push_back(RecordsCall{kind_number(k), n, b, a, std::vector<ModelDrawRecord>(first, first + n)});
    },
};

// Compares the twelve floats with an absolute tolerance of 1e-5, reading each row as four
// consecutive floats from `x`.
bool same(const Mat34& a, const Mat34& b) {
  for (u32 r = 0; r < 3; ++r) {
    const f32* x = &a.r[r].x;
    const f32* y = &b.r[r].x;
    for (u32 c = 0; c < 4; ++c) {
      if (std::abs(x[c] - y[c]) > 1e-5f) return false;
    }
  }
  return true;
}

// The defaults give a plain mesh at the root. An `instancing` of 0 or more sends the mesh to the
// animated callback; `word` comes back in the record, so tests use it to tell which mesh a record
// came from.
ModelMesh model_mesh(u16 node, u16 material = 0, u16 geometry = 0, i16 instancing = -1, u32 word = 0) {
  return ModelMesh{node, material, geometry, instancing, word};
}

class Models : public testing::Test {
 protected:
  void SetUp() override {
    // Everything `build` takes lies above this mark, so restoring it in `TearDown` frees all of a
    // test's models at once, also after a failed assertion.
    mark_ = mem_up_mark(&g_arena);
    saved_ops_ = g_model_kind_ops;
    g_model_kind_ops = &kRecording;
    g_model_layers_fn = nullptr;
    g_model_counts = ModelCounts{};
    g_records.clear();
    g_instances.clear();
    // Keeps a pass code set by one test from reaching the draw kinds of the next.
    gfx_pass_state_reset();
  }
  void TearDown() override {
    g_model_kind_ops = saved_ops_;
    g_model_layers_fn = nullptr;
    mem_up_restore(&g_arena, mark_);
  }
  // Emits one part with tag 7, checks that the scratch cursor is back where it was, and returns
  // just the records written.
  std::vector<ModelDrawRecord> emit(const ModelAsset* m, u32 part, const Mat34& root, const Mat34* pose,
                                    u32 mask = 0) {
    // One element more than the part's meshes, so that `data()` points at real storage even for a
    // part with none.
    std::vector<ModelDrawRecord> out(gfx_model_part_meshes(m, part) + 1);
    const u8* up = mem_up_mark(&g_arena);
    const u32 n = gfx_model_emit_nodes_masked(m, part, out.data(), root, pose, 7, mask);
    EXPECT_EQ(mem_up_mark(&g_arena), up) << "scratch given back";
    out.resize(n);
    return out;
  }

 private:
  u8* mark_ = nullptr;
  const ModelKindOps* saved_ops_ = nullptr;
};

TEST_F(Models, RecordsComeInMeshOrderAndEqualIndicesKeepTheirOrder) {
  // 260 meshes in one group: the mesh index is the position's low byte, so
  // meshes 256-259 sort among 0-3, each after the earlier mesh of its index.
  Desc d;
  // The mesh word holds the full index, which shows the true origin of a record after the sort has
  // used only the low byte.
  for (u32 i = 0; i < 260; ++i) d.meshes.push_back(model_mesh(0, 0, 0, -1, i));
  const ModelAsset* m = build(d);
  const auto out = emit(m, 0, math_mat34_identity(), nullptr);
  ASSERT_EQ(out.size(), 260u);
  const u32 expect_head[] = {0, 256, 1, 257, 2, 258, 3, 259, 4, 5};
  for (u32 i = 0; i < 10; ++i) EXPECT_EQ(out[i].mesh_word, expect_head[i]) << i;
  // Meshes 0-3 are the ones with a twin, so they fill the first eight places; mesh 255 has the
  // highest low byte and ends the list.
  EXPECT_EQ(out.back().mesh_word, 255u);
  for (const ModelDrawRecord& r : out) {
    // The tag is the one `emit` passes; 13, 9 and kind 1 are what the fixture wrote into the
    // material, so each field is seen to come from its own place.
    EXPECT_EQ(r.tag, 7);
    EXPECT_EQ(r.byte13, 13);
    EXPECT_EQ(r.byte9, 9);
    EXPECT_EQ(r.kind, 1);
  }
}

TEST_F(Models, AnEmptySkeletonDrawsEveryMeshAtTheRoot) {
  const Mat34 root = translation(1, 2, 3);
  Desc d;
  d.parents = {0, 1};
  d.first = 1;
  d.end = 1;  // an empty range
  // Mesh node 0 means the root itself and needs no skeleton. Node 1 would be the skeleton's first
  // node, which an empty range does not have, so that mesh is skipped while the other two are
  // still drawn.
  d.meshes = {model_mesh(0), model_mesh(0, 0, 0, -1, 1), model_mesh(1, 0, 0, -1, 2)};
  const auto out = emit(build(d), 0, root, nullptr);
  ASSERT_EQ(out.size(), 2u) << "node 1 lies outside an empty skeleton";
  for (const ModelDrawRecord& r : out) {
    EXPECT_TRUE(same(r.world, root));
    EXPECT_TRUE(same(r.world2, root));
  }
  EXPECT_EQ(g_model_counts.meshes_skipped, 1u);
}

TEST_F(Models, NodeMatricesFollowTheSkeletonFromItsFirstNode) {
  // Table nodes 0-3; skeleton [1, 4): node 1 a root, node 2 its child,
  // node 3 a root again. Poses are handed from the skeleton's first node.
  const Mat34 root = translation(10, 0, 0);
  Desc d;
  // Parents are one-based table indices with 0 for none: the 2 at table node 2 names table node 1.
  // Mesh nodes are one-based too, but count from the skeleton's first node, so mesh node 2 is
  // table node 2 here.
  d.parents = {0, 0, 2, 0};
  d.first = 1;
  d.end = 4;
  d.meshes = {model_mesh(2, 0, 0, -1, 0), model_mesh(1, 0, 0, -1, 1), model_mesh(3, 0, 0, -1, 2), model_mesh(0, 0, 0, -1, 3)};
  const Mat34 pose[3] = {translation(0, 1, 0), translation(0, 0, 5), translation(0, 7, 0)};
  const auto out = emit(build(d), 0, root, pose);
  ASSERT_EQ(out.size(), 4u);
  // Mesh node 2 chains root, parent and own pose: (10,0,0) + (0,1,0) + (0,0,5) = (10,1,5). Its
  // siblings without a parent add just their own pose to the root.
  EXPECT_TRUE(same(out[0].world, translation(10, 1, 5)));
  EXPECT_TRUE(same(out[1].world, translation(10, 1, 0)));
  EXPECT_TRUE(same(out[2].world, translation(10, 7, 0)));
  EXPECT_TRUE(same(out[3].world, root));
}

TEST_F(Models, TheSwitchMaskHidesGroupsAndBitsAbove31TestBit31) {
  Desc d;
  d.bounds = {0, 4};
  // Each group is a switch bit and its first mesh, and runs to the next group's first mesh. The
  // mesh words repeat the bits, so the list of words shown is also the list of groups shown.
  d.groups = {{0, 0}, {5, 1}, {31, 2}, {40, 3}};
  d.meshes = {model_mesh(0, 0, 0, -1, 0), model_mesh(0, 0, 0, -1, 5), model_mesh(0, 0, 0, -1, 31), model_mesh(0, 0, 0, -1, 40)};
  const ModelAsset* m = build(d);
  // A set bit hides. Bit 31 hides groups 31 and 40 together, while bit 8 hides nothing: 40 is
  // capped at 31 and not wrapped to 40 - 32 = 8.
  struct Case {
    u32 mask;
    std::vector<u32> shown;
  } cases[] = {
      {0, {0, 5, 31, 40}},
      {1u << 5, {0, 31, 40}},
      {1u << 31, {0, 5}},
      {1u << 8, {0, 5, 31, 40}},
      {0xFFFFFFFFu, {}},
  };
  for (const Case& c : cases) {
    std::vector<u32> shown;
    for (const ModelDrawRecord& r : emit(m, 0, math_mat34_identity(), nullptr, c.mask)) {
      shown.push_back(r.mesh_word);
      // The record keeps the group's own number, 40 and not the capped 31.
      EXPECT_EQ(r.switch_bit, r.mesh_word);
    }
    EXPECT_EQ(shown, c.shown) << std::hex << c.mask;
  }
}

TEST_F(Models, AnIndirectDrawKindReadsThePassStateByte) {
  Desc d;
  // Kinds 5 and 22 come out as stored, while 24 is replaced by the byte from the pass state.
  d.materials = {{1, 5, 0}, {1, 24, 0}, {1, 22, 0}};
  d.meshes = {model_mesh(0, 0), model_mesh(0, 1), model_mesh(0, 2)};
  gfx_get_pass_state()->pass_code = 0x0503;  // byte 4 of the record
  const auto out = emit(build(d), 0, math_mat34_identity(), nullptr);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].draw_kind, 5);
  // The low byte of 0x0503 is 3. The high byte is 5, so reading the neighbouring byte would show.
  EXPECT_EQ(out[1].draw_kind, 3);
  EXPECT_EQ(out[2].draw_kind, 22);
}

TEST_F(Models, EachRunOfOneBatchKindIsOneCall) {
  Desc d;
  d.materials = {{3, 0, 30}, {5, 0, 50}, {6, 0, 60}};
  // Kinds by mesh order: 3 3 5 3 6 6 (6 has a descriptor, 0 none).
  d.meshes = {model_mesh(0, 0), model_mesh(0, 0), model_mesh(0, 1), model_mesh(0, 0), model_mesh(0, 2), model_mesh(0, 2)};
  std::vector<ModelDrawRecord> out = emit(build(d), 0, math_mat34_identity(), nullptr);
  // Only neighbours are joined: 3 3 | 5 | 3 | 6 6 gives four calls, and the later 3 is not merged
  // with the first run, which would change the draw order. The values 11 and 22 check that the two
  // extra arguments are not swapped.
  gfx_dispatch_item_runs(static_cast<u32>(out.size()), out.data(), 11, nullptr, 22);
  ASSERT_EQ(g_records.size(), 4u);
  const u32 kinds[] = {3, 5, 3, 6};
  const u32 counts[] = {2, 1, 1, 2};
  for (u32 i = 0; i < 4; ++i) {
    EXPECT_EQ(g_records[i].kind, kinds[i]);
    EXPECT_EQ(g_records[i].count, counts[i]);
    EXPECT_EQ(g_records[i].b, 22u);
    EXPECT_EQ(g_records[i].a, 11u);
  }
  // A kind without a descriptor draws nothing and is counted.
  out[0].kind = 0;
  g_records.clear();
  // `find` gives null for kind 0, so the run is dropped before any callback and only the counter
  // shows it.
  gfx_dispatch_item_runs(1, out.data(), 0, nullptr, 0);
  EXPECT_TRUE(g_records.empty());
  EXPECT_EQ(g_model_counts.runs_unknown, 1u);
}

TEST_F(Models, DrawUsesTheIdentityRootAndTheStoredPosesAndGivesScratchBack) {
  Desc d;
  d.parents = {0, 1};
  d.first = 0;
  d.end = 2;
  d.poses = {translation(1, 0, 0), translation(0, 2, 0)};
  d.meshes = {model_mesh(2, 0, 0, -1, 0), model_mesh(0, 0, 0, -1, 1)};
  const ModelAsset* m = build(d);
  const u8* up = mem_up_mark(&g_arena);
  // No pose is passed here, so the matrices come from the poses stored behind the hierarchy table.
  // The return value is the number of records drawn.
  EXPECT_EQ(gfx_model_draw(nullptr, m, 0, 4, 9, 255), 2u);
  EXPECT_EQ(mem_up_mark(&g_arena), up);
  // Both meshes use the same material and so the same kind, which makes them one run of two
  // records.
  ASSERT_EQ(g_records.size(), 1u);
  ASSERT_EQ(g_records[0].records.size(), 2u);
  // Node 2 is the child of node 1: (1,0,0) + (0,2,0) = (1,2,0). The mesh at node 0 stays at the
  // identity root.
  EXPECT_TRUE(same(g_records[0].records[0].world, translation(1, 2, 0)));
  EXPECT_TRUE(same(g_records[0].records[1].world, math_mat34_identity()));
  EXPECT_EQ(g_records[0].records[0].tag, 255);
  EXPECT_EQ(g_records[0].b, 9u);
  EXPECT_EQ(g_records[0].a, 4u);
  // A part without meshes draws nothing.
  Desc empty;
  empty.groups = {{0, 0}};
  EXPECT_EQ(gfx_model_draw(nullptr, build(empty), 0, 0, 0, 0), 0u);
}

// Addresses that let `layers` tell the first instance's state from any other.
const void* g_layer_states[2];
Vec4 g_layer_weight;
// The result carries a number the test reads back per instance.
const void* layers(const void* state, u32 context, const u8*, const ArenaRef<u8>*, u32 count, Vec4 weight) {
  g_layer_weight = weight;
  // Packs the arguments into one number: state 100 or 200, plus the context, plus 1000 for each
  // layer. The first instance below gives 100 + 5 + 1000 = 1105. Nothing may dereference it.
  return reinterpret_cast<const void*>(uintptr_t{(state == g_layer_states[0] ? 100u : 200u) + context + 1000 * count});
}

// Two instances share one pose but differ in both roots, so a mix-up of instances, of matrix sets
// or of nodes changes a checked translation.
TEST_F(Models, InstancesGetBothMatrixSetsAndAnimatedMeshesTheirLayerResults) {
  Desc d;
  d.layer_count = 1;
  d.parents = {0, 1};
  d.first = 0;
  d.end = 2;
  d.bounds = {0, 2};
  d.groups = {{3, 0}, {33, 1}};
  d.meshes = {model_mesh(2, 0, 0, -1, 7), model_mesh(1, 0, 0, 0, 8)};
  const ModelAsset* m = build(d);
  g_stride = gfx_model_matrix_stride(m);
  // One matrix for the root and one for each of the two skeleton nodes.
  EXPECT_EQ(g_stride, 3u);
  g_model_layers_fn = layers;
  int state_a = 0;
  int state_b = 0;
  g_layer_states[0] = &state_a;
  g_layer_states[1] = &state_b;
  const Mat34 pose[2] = {translation(0, 1, 0), translation(0, 0, 1)};
  ModelInstance inst[2] = {};
  inst[0] = ModelInstance{translation(1, 0, 0), translation(2, 0, 0), pose, 0, 5, &state_a};
  inst[1] = ModelInstance{translation(3, 0, 0), translation(4, 0, 0), pose, 0, 6, &state_b};
  const u8* up = mem_up_mark(&g_arena);
  gfx_model_draw_instances(m, 0, inst, 2, nullptr, 77);
  EXPECT_EQ(mem_up_mark(&g_arena), up);
  ASSERT_EQ(g_instances.size(), 2u);
  const InstanceCall& plain = g_instances[0];
  EXPECT_FALSE(plain.animated);
  EXPECT_EQ(plain.mesh_word, 7);
  EXPECT_EQ(plain.group_bit, 1u << 3);
  EXPECT_EQ(plain.a, 77u);
  EXPECT_EQ(plain.count, 2u);
  // Mesh node 2 adds both poses to the instance's root: (1,0,0) + (0,1,0) + (0,0,1). The second
  // set does the same from `root2`, which starts at x = 2.
  EXPECT_TRUE(same(plain.first[0], translation(1, 1, 1)));
  EXPECT_TRUE(same(plain.second[0], translation(2, 1, 1)));
  EXPECT_TRUE(same(plain.first[1], translation(3, 1, 1)));
  EXPECT_TRUE(same(plain.second[1], translation(4, 1, 1)));
  const InstanceCall& animated = g_instances[1];
  EXPECT_TRUE(animated.animated);
  // Group 33 is beyond the mask's width and is reported as bit 31, as in the switch mask test.
  EXPECT_EQ(animated.group_bit, 1u << 31);
  EXPECT_TRUE(same(animated.first[1], translation(3, 1, 0)));
  EXPECT_TRUE(same(animated.second[0], translation(2, 1, 0)));
  EXPECT_EQ(animated.results, (std::vector<u32>{1105, 1206}));
  EXPECT_FLOAT_EQ(g_layer_weight.x, 1.0f / 255.0f);
  EXPECT_FLOAT_EQ(g_layer_weight.w, 1.0f / 255.0f);
}

TEST_F(Models, AModelWithoutASkeletonHasOneMatrixPerInstanceAndSet) {
  Desc d;
  d.meshes = {model_mesh(0)};
  const ModelAsset* m = build(d);
  g_stride = gfx_model_matrix_stride(m);
  EXPECT_EQ(g_stride, 1u);
  ModelInstance inst[3] = {};
  // The first set moves along x and the second along y, so swapped sets or instances cannot pass.
  for (u32 i = 0; i < 3; ++i) {
    inst[i].root = translation(static_cast<f32>(i), 0, 0);
    inst[i].root2 = translation(0, static_cast<f32>(i), 0);
  }
  gfx_model_draw_instances(m, 0, inst, 3, nullptr, 0);
  ASSERT_EQ(g_instances.size(), 1u);
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_TRUE(same(g_instances[0].first[i], inst[i].root));
    EXPECT_TRUE(same(g_instances[0].second[i], inst[i].root2));
  }
}

// ---- Bounds ----

std::vector<u8> bounded(const std::vector<ModelBoundsEntry>& entries, const std::vector<u16>& nodes) {
  const u32 c = static_cast<u32>(entries.size());
  // The layout is a 16-byte header starting with the count, then 48-byte entries, then one 16-bit
  // node index per entry. With one part the indices start at 16 + 48 = 64.
  std::vector<u8> r(16 + 48 * c + 2 * c + 16, 0);
  std::memcpy(r.data(), &c, 4);
  if (c > 0) std::memcpy(r.data() + 16, entries.data(), 48 * c);
  if (c > 0) std::memcpy(r.data() + 16 + 48 * c, nodes.data(), 2 * c);
  return r;
}

TEST_F(Models, BoundsTakePerPartTheSmallerCandidate) {
  // Bounds nodes index this array directly, from 0, unlike the one-based nodes of a mesh: node 1
  // is the matrix that moves by z = 10.
  const Mat34 nodes[2] = {math_mat34_identity(), translation(0, 0, 10)};
  struct Case {
    const char* what;
    std::vector<ModelBoundsEntry> parts;
    std::vector<u16> nodes;
    Vec4 scale;
    Vec4 centre;
    Vec4 half;
  } cases[] = {
      // A long thin part: its sphere would be 10 wide in every axis.
      {"long thin box", {{Vec4{0, 0, 0, 5}, CentreBox{Vec4{0, 0, 0, 0}, Vec4{5, 0.1f, 0.1f, 0}}}}, {0},
       Vec4{1, 1, 1, 1}, Vec4{0, 0, 0, 0}, Vec4{5, 0.1f, 0.1f, 0}},
      // A round part: its box would be larger than its sphere.
      {"sphere", {{Vec4{0, 0, 0, 1}, CentreBox{Vec4{0, 0, 0, 0}, Vec4{2, 2, 2, 0}}}}, {1}, Vec4{1, 1, 1, 1},
       Vec4{0, 0, 10, 0}, Vec4{1, 1, 1, 0}},
      // Scaled rows: the radius grows by the longest axis.
      {"scaled sphere", {{Vec4{0, 0, 0, 1}, CentreBox{Vec4{0, 0, 0, 0}, Vec4{9, 9, 9, 0}}}}, {0}, Vec4{2, 1, 1, 1},
       Vec4{0, 0, 0, 0}, Vec4{2, 2, 2, 0}},
      {"no parts", {}, {}, Vec4{1, 1, 1, 1}, Vec4{0, 0, 0, 0}, Vec4{-1e30f, -1e30f, -1e30f, 0}},
  };
  for (const Case& c : cases) {
    const std::vector<u8> rec = bounded(c.parts, c.nodes);
    CentreBox out{};
    EXPECT_EQ(gfx_model_bounds(rec.data(), c.scale, &out, nodes, 2), &out);
    EXPECT_NEAR(out.centre.x, c.centre.x, 1e-4f) << c.what;
    EXPECT_NEAR(out.centre.z, c.centre.z, 1e-4f) << c.what;
    // Checked as a ratio so that one tolerance serves halves from 0.1 to 1e30. An expected half
    // must therefore not be 0. The negative halves are what an empty record leaves, an inverted
    // box.
    EXPECT_NEAR(out.half.x / c.half.x, 1.0f, 1e-4f) << c.what;
    EXPECT_NEAR(out.half.y / c.half.y, 1.0f, 1e-4f) << c.what;
    EXPECT_NEAR(out.half.z / c.half.z, 1.0f, 1e-4f) << c.what;
  }
}

TEST_F(Models, ABoundedPartOfANodeBeyondTheMatricesIsSkipped) {
  const Mat34 nodes[1] = {math_mat34_identity()};
  const std::vector<u8> rec =
      bounded({{Vec4{0, 0, 0, 1}, CentreBox{}}, {Vec4{100, 0, 0, 1}, CentreBox{}}}, {0, 1});
  // Node 1 equals the matrix count and is the first index out of range; its part is counted as
  // refused and the first part alone sets the box.
  CentreBox out{};
  gfx_model_bounds(rec.data(), Vec4{1, 1, 1, 1}, &out, nodes, 1);
  EXPECT_NEAR(out.centre.x, 0.0f, 1e-5f);
  EXPECT_EQ(g_model_counts.parts_refused, 1u);
}

// ---- Malformed model records ----

TEST_F(Models, MalformedRecordsDrawNothingForThePartOrSkipTheMesh) {
  // Each case puts one defect into a good model of three meshes, one material and one geometry. A
  // broken part, group range or skeleton refuses the whole part, while a bad index in a mesh skips
  // that mesh alone: 2 records and 1 skip. A null material is shared by all three, so all three
  // are skipped.
  struct Case {
    const char* what;
    void (*edit)(Desc&);
    u32 part;
    u32 records;
    ModelCounts counts;
  } cases[] = {
      {"part beyond the parts", [](Desc&) {}, 1, 0, {1, 0, 0, 0}},
      {"bound beyond the groups", [](Desc& d) { d.bounds = {0, 3}; }, 0, 0, {1, 0, 0, 0}},
      {"bounds reversed", [](Desc& d) { d.bounds = {1, 0}; d.part_count = 1; }, 0, 0, {1, 0, 0, 0}},
      {"group past the meshes", [](Desc& d) { d.groups = {{0, 0}, {0, 9}}; d.bounds = {0, 2}; }, 0, 0, {1, 0, 0, 0}},
      {"node outside", [](Desc& d) { d.meshes[1].node = 1; }, 0, 2, {0, 1, 0, 0}},
      {"material outside", [](Desc& d) { d.meshes[0].material = 1; }, 0, 2, {0, 1, 0, 0}},
      {"geometry outside", [](Desc& d) { d.meshes[2].geometry = 4; }, 0, 2, {0, 1, 0, 0}},
      {"material left null", [](Desc& d) { d.null_material = true; }, 0, 0, {0, 3, 0, 0}},
      {"parent after its child", [](Desc& d) { d.parents = {2, 0}; d.first = 0; d.end = 2; }, 0, 0, {1, 0, 0, 0}},
      {"parent before the skeleton", [](Desc& d) { d.parents = {0, 1, 1}; d.first = 1; d.end = 3; }, 0, 0, {1, 0, 0, 0}},
      {"skeleton past the nodes", [](Desc& d) { d.parents = {0}; d.first = 0; d.end = 2; }, 0, 0, {1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    g_model_counts = ModelCounts{};
    Desc d;
    d.meshes = {model_mesh(0), model_mesh(0), model_mesh(0)};
    c.edit(d);
    const ModelAsset* m = build(d);
    std::vector<ModelDrawRecord> out(4);
    EXPECT_EQ(gfx_model_emit_nodes(m, c.part, out.data(), math_mat34_identity(), nullptr, 0), c.records) << c.what;
    EXPECT_EQ(g_model_counts.parts_refused, c.counts.parts_refused) << c.what;
    EXPECT_EQ(g_model_counts.meshes_skipped, c.counts.meshes_skipped) << c.what;
    // The instanced path makes the same checks.
    g_model_counts = ModelCounts{};
    g_instances.clear();
    ModelInstance inst{};
    inst.root = math_mat34_identity();
    inst.root2 = math_mat34_identity();
    g_stride = gfx_model_matrix_stride(m);
    gfx_model_draw_instances(m, c.part, &inst, 1, nullptr, 0);
    // Each mesh that passes makes one call, however many instances there are, so the number of
    // calls must equal the number of records above.
    EXPECT_EQ(g_instances.size(), c.records) << c.what;
    EXPECT_EQ(g_model_counts.parts_refused, c.counts.parts_refused) << c.what;
  }
}

TEST_F(Models, ScratchThatDoesNotFitDrawsNothing) {
  Desc d;
  d.meshes = {model_mesh(0)};
  const ModelAsset* m = build(d);
  // Leave less than one draw record between the cursors.
  const size_t free_bytes = mem_arena_free_bytes(&g_arena);
  // A draw record holds two matrices of 48 bytes, so the 64 bytes left cannot take even one.
  // `TearDown` gives the filled space back.
  ASSERT_NE(mem_up_try(&g_arena, free_bytes - 64, 16), nullptr);
  EXPECT_EQ(gfx_model_draw(nullptr, m, 0, 0, 0, 0), 0u);
  ModelInstance inst{};
  gfx_model_draw_instances(m, 0, &inst, 1, nullptr, 0);
  // One refusal from each draw path; neither reaches a batch callback.
  EXPECT_EQ(g_model_counts.scratch_refused, 2u);
  EXPECT_TRUE(g_records.empty());
  EXPECT_TRUE(g_instances.empty());
}

}  // namespace

namespace {

TEST_F(Models, AnInstancedMeshOfAModelWithoutLayersGetsLayerResultsOfZero) {
  Desc d;
  // The mesh asks for layer results through its `instancing` of 2 although the model's layer count
  // is 0.
  d.meshes = {model_mesh(0, 0, 0, 2)};
  const ModelAsset* m = build(d);
  g_stride = gfx_model_matrix_stride(m);
  g_model_layers_fn = layers;
  ModelInstance inst[2] = {};
  gfx_model_draw_instances(m, 0, inst, 2, nullptr, 0);
  ASSERT_EQ(g_instances.size(), 1u);
  EXPECT_TRUE(g_instances[0].animated);
  // `layers` returns at least 100, so zeros show that its result was not used. The list still has
  // one entry per instance and is not empty, because the animated callback gets a results array.
  EXPECT_EQ(g_instances[0].results, (std::vector<u32>{0, 0})) << "no layers to evaluate";
}

}  // namespace
