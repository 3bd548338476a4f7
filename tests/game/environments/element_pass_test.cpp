// The element-set pass: the set's lights, cells placed on the turning
// sphere and culled whole, the routing of each kind of node (building
// items, lit runs, item runs per placement or per element), the building
// items' brightness and random words, the previous-frame matrices, and
// the scratch it takes and gives back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "engine/batches/batch_lights.h"
#include "engine/batches/building_batch.h"
#include "engine/permdraw/building_draw.h"
#include "engine/core/arena.h"
#include "engine/core/math/colour.h"
#include "engine/core/math/random.h"
#include "engine/core/math/rotation.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/draw_lists.h"
#include "game/environments/element_pass.h"
#include "game/environments/element_set.h"
#include "game/environments/scene_host.h"
#include "tests/engine/gfx/permdraw_fixture.h"

namespace {

// A zeroed asset that stands in for the models a set is given at init, so no element starts with
// nodes of its own. The tests attach records afterwards, through give() or by hand.
alignas(16) const ModelAsset kPassNoNodes{};

// One call of the lit-run sink. The instance is copied so it can be read after the pass has
// returned, while requests and layer stay pointers because the tests compare them by identity.
struct RunCall {
  const ModelDrawRecord* requests;
  u32 count;
  const DrawListLayer* layer;
  u8 order;
  ModelRecordInstance instance;
  u8 light;
};
// One call of the item-run sink. The instances are copied out because the pass hands its scratch
// back before a test looks at them. The records pointer identifies the element and node group.
struct DispatchCall {
  const ModelDrawRecord* records;
  u32 count;
  std::vector<ModelRecordInstance> instances;
};
// The sinks are plain functions with no user pointer, so what they record goes to these globals.
// SetUp clears them, and a test that runs the pass twice and reads the second result has to clear
// them again in between.
std::vector<RunCall> g_pass_runs;
std::vector<DispatchCall> g_pass_dispatches;

// Stores a lit run. The pass must hand over exactly one instance per call, which is why keeping
// instances[0] loses nothing.
void pass_record_runs(const ModelDrawRecord* requests, u32 request_count, DrawListLayer* layer, u8 order,
                      const ModelRecordInstance* instances, u32 instance_count, u8 light) {
  EXPECT_EQ(instance_count, 1u);
  g_pass_runs.push_back({requests, request_count, layer, order, instances[0], light});
}
// Stores an item run. The instance count arrives twice, as the argument a and inside the context,
// and both must agree before the array is copied by the context's count.
void pass_record_dispatch(u32 count, ModelDrawRecord* records, u32 a, void* context, u32) {
  const auto* c = static_cast<const ModelDrawContext*>(context);
  EXPECT_EQ(a, c->count);
  g_pass_dispatches.push_back({records, count, std::vector<ModelRecordInstance>(c->instances, c->instances + c->count)});
}

// Values behind the two host hooks below. SetUp does not reset them, so a test that installs the
// hooks has to write the values it depends on.
f32 pass_gain_value = 0.0f;
f32 pass_angles[4] = {};
f32 pass_gain() { return pass_gain_value; }
// An index past the four stored angles reads as 0 instead of running off the array.
f32 pass_angle(u32 n) { return n < 4 ? pass_angles[n] : 0.0f; }

// The matrices keep their translation in the w lanes of the three rows, so a position is gathered
// from one lane of each.
Vec4 translation_of(const Mat34& m) { return Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 1.0f}; }
f32 distance3(Vec4 a, Vec4 b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}
// Compares all twelve lanes, translation included, by reading each row as four consecutive floats
// from x. The tolerance is absolute, so a row holding large translations needs a wider one than a
// pure rotation.
void expect_mat_near(const Mat34& a, const Mat34& b, f32 tol, const char* what) {
  for (u32 r = 0; r < 3; ++r) {
    const f32* x = &a.r[r].x;
    const f32* y = &b.r[r].x;
    for (u32 c = 0; c < 4; ++c) EXPECT_NEAR(x[c], y[c], tol) << what << " row " << r << " col " << c;
  }
}

// Sets up an arena, draw lists, recording sinks and two small meshes, then lets tests build a set,
// give its elements nodes and run the pass. The globals it replaces are saved in SetUp and put
// back in TearDown, so tests do not affect each other.
class ElementPassTest : public testing::Test {
 protected:
  void SetUp() override {
    // Taken before the fixture's own allocation from the arena, so that restoring to it in
    // TearDown releases the block and whatever the test's sets took above it.
    mark_ = mem_up_mark(&g_arena);
    host_ = g_scene_host;
    gfx_command_arena_init();
    gfx_command_arena_begin(0);
    lists_.layer_count = kDrawListLayers;
    gfx_layer_bins_clear(&lists_);
    // Building items are binned by this number. Pointing it at a known bin lets building_items()
    // find them, and the old value is kept for TearDown.
    saved_bin_ = g_kind158.item.number;
    g_kind158.item.number = kBuildingBin;
    g_elemset_pass_sinks = {pass_record_runs, pass_record_dispatch};
    g_pass_runs.clear();
    g_pass_dispatches.clear();
    batch_lights_clear();
    for (auto& m : models_) m = &kPassNoNodes;
    // Two building meshes and their block.
    for (BatchMesh& m : meshes_) {
      m = BatchMesh{};
      m.sphere[3] = 1.0f;
      for (u32 a = 0; a < 3; ++a) m.box_half[a] = 1.0f;
    }
    // The block has to live inside the arena because a record refers to it by a 32-bit offset from
    // the arena's base, not by a pointer.
    auto* block = static_cast<BuildingBlock*>(mem_up_try(&g_arena, sizeof(BuildingBlock), 16));
    ASSERT_NE(block, nullptr);
    *block = BuildingBlock{nullptr, {1.0f, 1.0f, 1.0f, 1.0f}};
    block_ref_ = static_cast<u32>(reinterpret_cast<u8*>(block) - g_arena.base);
  }
  // Puts the replaced globals back, then gives the arena memory back last, after the command arena
  // has been reset.
  void TearDown() override {
    elemset_pass_sinks_reset();
    g_kind158.item.number = saved_bin_;
    g_scene_host = host_;
    batch_lights_clear();
    gfx_command_arena_reset();
    mem_up_restore(&g_arena, mark_);
  }

  // Both init helpers pass the same models_ array, which has kElementCount163 entries, so
  // kElementCount96 must not exceed that size.
  bool init96(ElementSet* set, u32 seed, f32 clock) {
    return elemset_init(set, &kElementSet96, models_, kElements96, kElementCount96, seed, clock);
  }
  bool init163(ElementSet* set, u32 seed, f32 clock) {
    return elemset_init(set, &kElementSet163, models_, kElements163, kElementCount163, seed, clock);
  }
  // Element e gets n records of a node group.
  void give(ElementSet* set, u32 e, u32 group, u32 n, u32 word0 = 0x10) {
    // Keyed by element and group together. A std::map does not move its entries when others are
    // added, so pointers given out for one element stay good while more are filled. Giving the
    // same element and group again may reallocate and replaces the earlier records.
    std::vector<ModelDrawRecord>& recs = records_[e * kElementNodeGroups + group];
    recs.assign(n, ModelDrawRecord{});
    for (u32 i = 0; i < n; ++i) {
      ModelDrawRecord& r = recs[i];
      // Nodes alternate between the two meshes: node 0 uses mesh 0, node 1 mesh 1, node 2 mesh 0
      // again. With two nodes per element, the mesh therefore tells which node an item came from.
      r.geometry = reinterpret_cast<u8*>(&meshes_[i % 2]);
      r.draw_kind = set->def->node_layer;
      r.tag = set->def->node_flags;
      // The caller's word0 goes to the first node alone and the rest keep 0x10, so one element can
      // hold two nodes whose items get different flags.
      r.word0 = i == 0 ? word0 : 0x10;
      r.word4 = block_ref_;
      // The kind follows the group: 158 for building nodes, 166 and 165 for the lit ones, and 47
      // for kNodesOther.
      r.kind = group == kNodesBuilding ? 158 : group == kNodes166 ? 166 : group == kNodes165 ? 165 : 47;
      r.world = math_mat34_identity();
      r.world2 = r.world;
    }
    // The count is stored in a byte, so n must stay at 255 or below. The set borrows the record
    // memory, which the fixture owns.
    set->records[e].counts[group] = static_cast<u8>(n);
    set->records[e].groups[group] = recs.data();
  }
  // The placements of each element in the windows, as the pass walks them.
  std::vector<u32> placements_per_element(const ElementSet& set) {
    // Recounts placements straight from the rings, independent of the pass, so its output can be
    // checked against the result. Each band's window covers w.cells consecutive cells starting at
    // last_first.
    std::vector<u32> n(set.element_count, 0);
    for (u32 b = 0; b < set.derived.band_count; ++b) {
      const ElementWindow& w = set.windows[b];
      for (u32 i = 0; i < w.cells; ++i) {
        // A cell number with no slot in the ring yields null and adds nothing to the count.
        const SegmentSlot* slot = env_segring_slot(w.ring, w.last_first + static_cast<i32>(i));
        if (slot == nullptr) continue;
        const auto* pl = reinterpret_cast<const ElementPlacement*>(slot->items);
        for (u32 p = 0; p < slot->count; ++p) ++n[pl[p].element];
      }
    }
    return n;
  }
  // Counts window cells that hold at least one placement. Empty cells are left out because the
  // pass does not count them as drawn, and the culling test compares the two numbers directly.
  u32 window_cells_with_placements(const ElementSet& set) {
    u32 n = 0;
    for (u32 b = 0; b < set.derived.band_count; ++b) {
      const ElementWindow& w = set.windows[b];
      for (u32 i = 0; i < w.cells; ++i) {
        const SegmentSlot* slot = env_segring_slot(w.ring, w.last_first + static_cast<i32>(i));
        if (slot != nullptr && slot->count != 0) ++n;
      }
    }
    return n;
  }
  std::vector<const BuildingRenderItem*> building_items(u32 layer) {
    std::vector<const BuildingRenderItem*> out;
    const DrawBin& bin = lists_.layers[layer].bins[kBuildingBin];
    // The bin is a linked list of byte offsets from the arena's base, with offset 0 as its end.
    // The items come out in list order, which the brightness test relies on to pair them with
    // placements.
    for (u32 at = bin.head; at != 0;) {
      const auto* it = reinterpret_cast<const BuildingRenderItem*>(g_arena.base + at);
      out.push_back(it);
      at = it->node.head.next;
    }
    return out;
  }
  // Runs the pass with an identity world. The camera may be left null here because the callers
  // that omit it also turn culling off with no_cull.
  ElementPassCounts pass(ElementSet* set, f32 brightness, bool no_cull, const RenderCamera* camera = nullptr) {
    const ElementPassView view{&lists_, camera};
    return elemset_pass(set, brightness, math_mat34_identity(), view, 1.0f, no_cull);
  }

  static constexpr u32 kBuildingBin = 9;
  u8* mark_ = nullptr;
  SceneHostOps host_{};
  u16 saved_bin_ = 0;
  DrawListSet lists_{};
  const ModelAsset* models_[kElementCount163];
  BatchMesh meshes_[2];
  u32 block_ref_ = 0;
  std::map<u32, std::vector<ModelDrawRecord>> records_;
};

// ---- Lights -------------------------------------------------------------------------------------

TEST_F(ElementPassTest, LightsFillSlotsSixOnAndWrapTheirAngles) {
  // Only the global host table is changed here; TearDown puts back the copy taken in SetUp.
  g_scene_host.light_gain = pass_gain;
  g_scene_host.colour_angle = pass_angle;
  ElementPassCounts counts{};

  // No list: no slot written.
  ElementSet bare{};
  bare.def = &kElementSet96;
  EXPECT_EQ(elemset_pass_lights(bare, 1.0f, &counts), 0u);
  EXPECT_EQ(g_batch_lights.set_mask, 0u);

  // Five lights: the first four fill slots 6-9, the fifth is ignored.
  const ElementLightList& base = *kElementSet163.lights;
  ElementLightDef five[5];
  // The index wraps, so the fifth light repeats the first one's definition. It is there to exceed
  // the four slots.
  for (u32 i = 0; i < 5; ++i) five[i] = base.lights[i % 4];
  five[0].phase = 3.14159265f;  // with colour angle 0: exactly π
  ElementLightList list = base;
  list.count = 5;
  list.lights = five;
  ElementSetDef def = kElementSet163;
  def.lights = &list;
  ValueFollower followers[5] = {};
  // The followers get distinct values, 0.1 to 0.5, so a level written to the wrong slot would
  // show.
  for (u32 i = 0; i < 5; ++i) followers[i].value = 0.1f * static_cast<f32>(i + 1);
  ElementSet set{};
  set.def = &def;
  set.light_followers = followers;
  pass_angles[1] = 10.0f;  // wrapped by whole turns
  // The gain and s are both 0.5 here, so the scale checks below cannot tell which of them drives
  // the blend. The last check, with the gain at 0 and s unchanged, settles that.
  pass_gain_value = 0.5f;
  const f32 s = 0.5f;
  EXPECT_EQ(elemset_pass_lights(set, s, &counts), 4u);
  // 0x3C0 is 64 + 128 + 256 + 512, the bits of slots 6, 7, 8 and 9.
  EXPECT_EQ(g_batch_lights.set_mask, 0x3C0u);
  EXPECT_EQ(counts.lights_ignored, 1u);
  for (u32 i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const u32 slot = 6 + i;
    EXPECT_FLOAT_EQ(g_batch_lights.level[slot], followers[i].value);
    EXPECT_EQ(std::memcmp(&g_batch_lights.source[slot], &base.source, sizeof(LightSource)), 0);
    // Gains blended halfway towards 1: colour lanes g1, the fourth g2.
    EXPECT_FLOAT_EQ(g_batch_lights.scale[slot].x, 0.5f * (base.gains[0] - 1.0f) + 1.0f);
    EXPECT_FLOAT_EQ(g_batch_lights.scale[slot].z, 0.5f * (base.gains[0] - 1.0f) + 1.0f);
    EXPECT_FLOAT_EQ(g_batch_lights.scale[slot].w, 0.5f * (base.gains[1] - 1.0f) + 1.0f);
  }
  // Light 0 at exactly π: the hue matrix of -π, rows scaled by colour × s.
  const Mat34 minus_pi = math_colour_matrix(std::sin(-3.14159265f), std::cos(-3.14159265f));
  // The three colour channels scale one matrix row each: red row 0, green row 1 and blue row 2.
  const f32 k0[3] = {five[0].red * s, five[0].green * s, five[0].blue * s};
  for (u32 r = 0; r < 3; ++r) {
    EXPECT_FLOAT_EQ(g_batch_lights.matrix[6].r[r].x, minus_pi.r[r].x * k0[r]);
    EXPECT_FLOAT_EQ(g_batch_lights.matrix[6].r[r].y, minus_pi.r[r].y * k0[r]);
    EXPECT_FLOAT_EQ(g_batch_lights.matrix[6].r[r].z, minus_pi.r[r].z * k0[r]);
  }
  // Light 1 at 10 + its phase, a whole turn taken off.
  const f32 a1 = 10.0f + five[1].phase - 6.28318530717959f * 2.0f;
  // The matrix depends on the angle through its sine and cosine alone, so how many whole turns
  // come off makes no difference beyond rounding: 10 and 10 - 12.566 = -2.566 give the same
  // matrix. The near comparison absorbs that rounding.
  const Mat34 m1 = math_colour_matrix(std::sin(a1), std::cos(a1));
  EXPECT_NEAR(g_batch_lights.matrix[7].r[0].y, m1.r[0].y * five[1].red * s, 1e-5f);

  // G = 0: both gains 1.
  pass_gain_value = 0.0f;
  // The second call overwrites the same slots. With a gain of 0 the blend 0 * (g - 1) + 1 is 1
  // whatever the list's gains are; slot 8 holds light 2.
  elemset_pass_lights(set, s, &counts);
  EXPECT_FLOAT_EQ(g_batch_lights.scale[8].x, 1.0f);
  EXPECT_FLOAT_EQ(g_batch_lights.scale[8].w, 1.0f);
}

// ---- Cells --------------------------------------------------------------------------------------

TEST_F(ElementPassTest, ACellFrameIsTheWorldTurnedByItsAngle) {
  ElementSet set{};
  ASSERT_TRUE(init96(&set, 11, 37.25f));
  // The same world the pass would build from an identity input: the caller's matrix times the
  // set's own frame.
  const Mat34 world = math_mat34_mul(math_mat34_identity(), set.derived.frame);
  for (u32 b = 0; b < set.derived.band_count; ++b) {
    const ElementBand& band = set.derived.bands[b];
    for (u32 i : {0u, 3u}) {
      // α = a × clock - m × w - (1.5 L - V) / R, then i cells further.
      const f64 r = kElementSet96.radius;
      const f64 v = kElementSet96.default_visible_half;
      // The sum is done in double because the clock and cell terms can be many turns large while
      // what matters is the small remainder.
      f64 alpha = static_cast<f64>(set.derived.angular_speed) * 37.25 -
                  static_cast<f64>(set.windows[b].last_first) * band.cell_angle - (1.5 * band.cell_length - v) / r -
                  static_cast<f64>(i) * band.cell_angle;
      // Rounding to the nearest whole turn leaves an angle between -π and π. An angle of 7, for
      // example, is 1.11 turns, so one turn comes off and 0.717 is left.
      alpha -= 2.0 * 3.14159265358979 * std::round(alpha / (2.0 * 3.14159265358979));
      const Mat34 want = math_mat34_rotate_y(world, static_cast<f32>(std::sin(alpha)), static_cast<f32>(std::cos(alpha)));
      expect_mat_near(elemset_cell_frame(set, world, b, i, set.clock), want, 2e-3f, "cell frame");
    }
  }
}

// Every placement the pass draws stands on the sphere at its lift, in the
// window around the sphere's top, and moves with the sphere as the clock
// runs: previous matrices of one frame are the current ones of the last.
TEST_F(ElementPassTest, PlacementsStandOnTheSphereAndCarryLastFramesMatrices) {
  ElementSet set{};
  ASSERT_TRUE(init96(&set, 5, 100.0f));
  // One building node per element means one building item per placement, so the items below stand
  // for the placements themselves.
  for (u32 e = 0; e < kElementCount96; ++e) give(&set, e, kNodesBuilding, 1);
  // First frame after entering: previous = current.
  pass(&set, 1.0f, true);
  std::vector<const BuildingRenderItem*> first = building_items(set.def->node_layer);
  // Keeps the loops below from passing on an empty or nearly empty list.
  ASSERT_GT(first.size(), 50u);
  const Vec4 centre = translation_of(set.derived.frame);
  const Vec4 top{0.0f, 0.0f, 0.0f, 1.0f};  // the sphere's point opposite its axis
  for (const BuildingRenderItem* it : first) {
    expect_mat_near(it->previous, it->local, 1e-3f, "first frame");
    // The distance from the sphere's centre is the radius plus the placement's lift, so it has to
    // fall between the fill's low and high lift, with 0.05 left for rounding.
    const f32 d = distance3(translation_of(it->local), centre);
    EXPECT_GE(d, kElementSet96.radius + kElementSet96.fill[kFillLiftLow] - 0.05f);
    EXPECT_LE(d, kElementSet96.radius + kElementSet96.fill[kFillLiftHigh] + 0.05f);
    EXPECT_LT(distance3(translation_of(it->local), top), 2.0f * kElementSet96.default_visible_half);
  }
  std::map<f32, Mat34> before;
  // Items are matched between frames by their random word. It is regenerated from the placement's
  // own seed, so it is bit-identical each frame and works as an exact key. The matrix is copied so
  // the comparison does not depend on the old item.
  for (const BuildingRenderItem* it : first) before[it->window_b] = it->local;

  // A still camera, a short step: last frame's current matrices come back
  // as this frame's previous ones.
  elemset_advance(&set, 100.05f, false);
  // Without clearing the bins, the first frame's items would still be linked and would be read as
  // part of the second frame.
  gfx_layer_bins_clear(&lists_);
  pass(&set, 1.0f, true);
  u32 matched = 0;
  for (const BuildingRenderItem* it : building_items(set.def->node_layer)) {
    const auto found = before.find(it->window_b);
    // A placement that was not in the window last frame has no earlier matrix to compare with, so
    // it is passed over.
    if (found == before.end()) continue;
    ++matched;
    expect_mat_near(it->previous, found->second, 2e-2f, "previous");
    // Rules out a pass that merely copies the current matrix into the previous one, as it does on
    // the first frame.
    EXPECT_GT(distance3(translation_of(it->local), translation_of(it->previous)), 0.5f) << "the sphere turned";
  }
  // More than half must have been matched, so the skip above cannot hide a loss of most
  // placements.
  EXPECT_GT(matched, first.size() / 2);
}

TEST_F(ElementPassTest, CullingDropsWholeCellsBehindTheCamera) {
  ElementSet set{};
  ASSERT_TRUE(init96(&set, 9, 12.0f));
  for (u32 e = 0; e < kElementCount96; ++e) give(&set, e, kNodesOther, 1);
  const std::vector<u32> per = placements_per_element(set);
  u32 total = 0;
  for (u32 n : per) total += n;
  // Adds up instances over all recorded calls, since a still element puts many placements in one
  // call and a moving one makes a call for each. It reads the global list, which must be cleared
  // between passes.
  const auto instances_drawn = [&] {
    u32 n = 0;
    for (const DispatchCall& d : g_pass_dispatches) n += static_cast<u32>(d.instances.size());
    return n;
  };

  // Off: every window cell, every placement.
  ElementPassCounts off = pass(&set, 1.0f, true);
  EXPECT_EQ(off.cells_drawn, window_cells_with_placements(set));
  EXPECT_EQ(off.cells_culled, 0u);
  EXPECT_EQ(instances_drawn(), total);

  // On: the camera at the sphere's centre, every plane the one through it
  // across the bands (normal along the window's run at the top).
  RenderCamera camera{};
  // The eye sits at the sphere's centre, so a plane through it cuts the sphere in half.
  camera.camera = math_mat34_set_translation(math_mat34_identity(), translation_of(set.derived.frame));
  const Vec4 n = math_mat34_column(set.derived.base, 0);
  const Vec4 eye = translation_of(camera.camera);
  // With w set to -dot(n, eye), the plane's value at a point p is dot(n, p) - dot(n, eye), which
  // is 0 at the eye and positive on the kept side. All planes are the same, so this one half-space
  // alone decides what is culled.
  for (Vec4& p : camera.planes.planes) p = Vec4{n.x, n.y, n.z, -math_vec3_dot(n, eye)};
  g_pass_dispatches.clear();
  ElementPassCounts on = pass(&set, 1.0f, false, &camera);
  EXPECT_GT(on.cells_culled, 0u);
  // Each cell holding placements is either drawn or culled, so the two counts must add up to the
  // number drawn with culling off.
  EXPECT_EQ(on.cells_drawn + on.cells_culled, off.cells_drawn);
  EXPECT_LT(instances_drawn(), total);
  // No placement of a cell wholly behind is drawn; the cell across the
  // plane is drawn whole, its placements behind it too.
  const f32 cell = set.derived.bands[0].cell_length;
  u32 behind = 0;
  for (const DispatchCall& d : g_pass_dispatches) {
    for (const ModelRecordInstance& inst : d.instances) {
      const f32 side = math_vec3_dot(n, translation_of(inst.current)) - math_vec3_dot(n, eye);
      // A cell that crosses the plane is drawn whole, so placements may lie a little behind it.
      // Two cell lengths bound how far.
      EXPECT_GT(side, -2.0f * cell);
      if (side < 0.0f) ++behind;
    }
  }
  // At least one placement behind the plane must have been drawn, which shows that the cull works
  // on cells and not on single placements.
  EXPECT_GT(behind, 0u);
}

// ---- Routing ------------------------------------------------------------------------------------

TEST_F(ElementPassTest, EachKindOfNodeGoesItsOwnWay) {
  ElementSet set{};
  ASSERT_TRUE(init96(&set, 21, 3.0f));
  give(&set, 0, kNodesBuilding, 2);  // building nodes only
  give(&set, 1, kNodes166, 1);
  give(&set, 1, kNodes165, 2);
  // Element 2: no nodes at all.
  give(&set, 3, kNodesOther, 2);  // still
  give(&set, 4, kNodesOther, 1);  // still
  give(&set, 5, kNodesOther, 1);  // motion kind 1
  give(&set, 6, kNodesOther, 3);  // motion kind 0
  const std::vector<u32> per = placements_per_element(set);
  // These elements must occur in the windows for this seed, otherwise the equalities below would
  // hold trivially as 0 == 0.
  for (u32 e : {0u, 1u, 3u, 4u, 5u, 6u}) ASSERT_GT(per[e], 0u) << "element " << e << " placed";
  const ElementPassCounts c = pass(&set, 1.0f, true);

  // Lit: per placement of element 1, kind 166 then 165, at the band's layer
  // bytes + 6 (type 96's defaults 0: layer 6), the node flags as order.
  ASSERT_EQ(g_pass_runs.size(), 2u * per[1]);
  // The runs arrive in pairs, one pair per placement, so the loop steps by two and reads the kind
  // 166 run at i and the kind 165 run at i + 1.
  for (size_t i = 0; i < g_pass_runs.size(); i += 2) {
    EXPECT_EQ(g_pass_runs[i].requests, set.records[1].groups[kNodes166]);
    EXPECT_EQ(g_pass_runs[i].count, 1u);
    EXPECT_EQ(g_pass_runs[i + 1].requests, set.records[1].groups[kNodes165]);
    EXPECT_EQ(g_pass_runs[i + 1].count, 2u);
    EXPECT_EQ(g_pass_runs[i].layer, &lists_.layers[6]);
    EXPECT_EQ(g_pass_runs[i].order, kElementSet96.node_flags);
    EXPECT_EQ(g_pass_runs[i].instance.pass_mask, 255);
  }
  EXPECT_EQ(c.lit_runs, g_pass_runs.size());

  // Item runs: a motion element once per placement with one instance, a
  // still element once a frame with all its instances; building-only and
  // node-less elements never.
  std::map<const ModelDrawRecord*, std::vector<const DispatchCall*>> by;
  // Groups the calls by their records pointer, which differs for each element and group and so
  // tells whose nodes were dispatched.
  for (const DispatchCall& d : g_pass_dispatches) by[d.records].push_back(&d);
  EXPECT_EQ(by.count(set.records[0].groups[kNodesBuilding]), 0u);
  ASSERT_EQ(by[set.records[3].groups[kNodesOther]].size(), 1u);
  EXPECT_EQ(by[set.records[3].groups[kNodesOther]][0]->instances.size(), per[3]);
  EXPECT_EQ(by[set.records[3].groups[kNodesOther]][0]->count, 2u);
  ASSERT_EQ(by[set.records[4].groups[kNodesOther]].size(), 1u);
  EXPECT_EQ(by[set.records[4].groups[kNodesOther]][0]->instances.size(), per[4]);
  for (u32 e : {5u, 6u}) {
    const auto& calls = by[set.records[e].groups[kNodesOther]];
    EXPECT_EQ(calls.size(), per[e]) << "element " << e;
    for (const DispatchCall* d : calls) EXPECT_EQ(d->instances.size(), 1u);
  }
  // The 2 is one call each for the still elements 3 and 4. Elements 5 and 6 add one call per
  // placement, however many records the element has.
  EXPECT_EQ(g_pass_dispatches.size(), 2u + per[5] + per[6]);
  EXPECT_EQ(c.dispatches, g_pass_dispatches.size());
  // Element 0's nodes became building items, two a placement.
  EXPECT_EQ(c.building_items, 2u * per[0]);
  EXPECT_EQ(lists_.layers[kElementSet96.node_layer].bins[kBuildingBin].count, 2u * per[0]);
}

TEST_F(ElementPassTest, LitNodesTakeTheirBandsLayerBytesPlusSix) {
  ElementSet set{};
  ASSERT_TRUE(init163(&set, 4, 8.0f));
  // Type 163's bands keep their bytes negative: the defaults 2 and 3.
  for (u32 e = 0; e < kElementCount163; ++e) {
    give(&set, e, kNodes166, 1);
    give(&set, e, kNodes165, 1);
  }
  // Brightness is 0 here, but the checks concern only layers and light slots.
  pass(&set, 0.0f, true);
  ASSERT_FALSE(g_pass_runs.empty());
  for (const RunCall& r : g_pass_runs) {
    const bool is166 = r.requests->kind == 166;
    // The default bytes plus 6 give the layers: 3 + 6 = 9 for kind 166 and 2 + 6 = 8 for kind 165.
    EXPECT_EQ(r.layer, &lists_.layers[is166 ? 9 : 8]);
    // Four lights: slots 6-9 by element.
    EXPECT_GE(r.light, 6);
    EXPECT_LE(r.light, 9);
  }
  // The set's lights were set on the way.
  EXPECT_EQ(g_batch_lights.set_mask, 0x3C0u);
}

// ---- Building items -----------------------------------------------------------------------------

struct BrightCase {
  // One pair of inputs to the brightness rule: the value passed to the pass, and how far the
  // channel follower lets it take hold, from 0 (ignored) to 1 (in full).
  f32 brightness;
  f32 follower;
};

TEST_F(ElementPassTest, BuildingItemsCarryBrightnessAndRandomWords) {
  // Before the placement's own offset, the cases give 0, 1, 0.9, 1 and 0.37. For the third, 1 +
  // (0.8 - 1) * 0.5 = 0.9; for the last, 1 + (0.3 - 1) * 0.9 = 0.37. They reach both bounds and
  // the range between.
  const BrightCase cases[] = {{0.0f, 1.0f}, {1.0f, 1.0f}, {0.8f, 0.5f}, {0.0f, 0.0f}, {0.3f, 0.9f}};
  for (const BrightCase& bc : cases) {
    SCOPED_TRACE(testing::Message() << "brightness " << bc.brightness << ", follower " << bc.follower);
    ElementSet set{};
    ASSERT_TRUE(init96(&set, 77, 50.0f));
    give(&set, 0, kNodesBuilding, 2, 0x10010);  // the first node writes depth: flags 6
    // All followers get the same value, so the expected result does not depend on which channel an
    // element listens to.
    for (u32 c = 0; c < kElementChannelFollowers; ++c) set.channel_followers[c].value = bc.follower;
    gfx_layer_bins_clear(&lists_);
    const u32 before = lists_.layers[3].bins[kBuildingBin].count;
    const ElementPassCounts counts = pass(&set, bc.brightness, true);
    const std::vector<const BuildingRenderItem*> items = building_items(kElementSet96.node_layer);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.size(), counts.building_items);
    EXPECT_EQ(lists_.layers[3].bins[kBuildingBin].count - before, counts.building_items);
    // The placements of element 0 in walk order give the items in pairs.
    std::vector<const ElementPlacement*> placed;
    for (u32 b = 0; b < set.derived.band_count; ++b) {
      const ElementWindow& w = set.windows[b];
      for (u32 i = 0; i < w.cells; ++i) {
        const SegmentSlot* slot = env_segring_slot(w.ring, w.last_first + static_cast<i32>(i));
        if (slot == nullptr) continue;
        const auto* pl = reinterpret_cast<const ElementPlacement*>(slot->items);
        for (u32 p = 0; p < slot->count; ++p) {
          // Collected band by band, cell by cell and slot by slot, the same order in which the
          // pass emits items. A different order here would compare items with the wrong
          // placements.
          if (pl[p].element == 0) placed.push_back(&pl[p]);
        }
      }
    }
    ASSERT_EQ(items.size(), 2 * placed.size());
    u32 low = 0, high = 0;
    for (size_t k = 0; k < placed.size(); ++k) {
      const ElementPlacement& pl = *placed[k];
      // One random word per node: the placement's seed fills two words, and node q takes word q.
      // The same seed gives the same words, so the item's value is compared exactly.
      f32 words[2];
      rand_fill_seeded(pl.random, words, 2);
      // The follower blends from 1 towards the brightness, the placement's offset is added, and
      // the result is held to 0.6 to 1. The clamp comes last, so an offset cannot push an item
      // past either bound.
      const f32 want = std::clamp(1.0f + (bc.brightness - 1.0f) * bc.follower + pl.brightness, 0.6f, 1.0f);
      for (u32 q = 0; q < 2; ++q) {
        const BuildingRenderItem& it = *items[2 * k + q];
        EXPECT_EQ(it.node.head.flags, q == 0 ? 6 : 4);
        EXPECT_EQ(it.node.head.order, kElementSet96.node_flags);
        EXPECT_FLOAT_EQ(it.window_a, want);
        EXPECT_EQ(it.window_b, words[q]);
        EXPECT_EQ(it.mesh, &meshes_[q]);
        EXPECT_EQ(it.features, kBuildingFeatures);
        // Comparing floats with == is sound here because a clamped value is the bound itself and
        // not a computed neighbour.
        low += it.window_a == 0.6f ? 1 : 0;
        high += it.window_a == 1.0f ? 1 : 0;
      }
    }
    if (bc.follower == 1.0f && bc.brightness == 0.0f) {
      // The unclamped value is just the placement's offset in this case, so all items sit at 0.6
      // as long as no offset exceeds it.
      EXPECT_EQ(low, items.size()) << "held at the low bound";
    }
    if (bc.follower == 0.0f) {
      // With the follower at 0 the value is 1 plus the offset, so a placement with an offset of 0
      // or more lands exactly on the bound.
      EXPECT_GT(high, 0u) << "offsets above 0 held at the high bound";
    }
  }
}

TEST_F(ElementPassTest, BuildingNodesWithoutALevelBlockTakeTheHighBound) {
  ElementSet set{};
  ASSERT_TRUE(init163(&set, 3, 2.0f));
  give(&set, 0, kNodesBuilding, 1);
  // The brightness of 0 would darken items that follow it. Reading the default on all items shows
  // that the argument has no effect without a level block, and the pass counts such items as
  // unlit.
  const ElementPassCounts c = pass(&set, 0.0f, true);
  ASSERT_GT(c.building_items, 0u);
  EXPECT_EQ(c.unlit_buildings, c.building_items);
  for (const BuildingRenderItem* it : building_items(kElementSet163.node_layer)) {
    EXPECT_EQ(it->window_a, kElementDefaultBright);
  }
}

// ---- Scratch ------------------------------------------------------------------------------------

TEST_F(ElementPassTest, ScratchIsEachElementsOwnPlacementsAndComesBack) {
  ElementSet set{};
  ASSERT_TRUE(init96(&set, 13, 40.0f));
  // Measured before any nodes are given, so subtracting it later leaves just what the nodes add.
  const u64 bare = elemset_pass_scratch_bytes(set);
  give(&set, 3, kNodesOther, 1);
  give(&set, 0, kNodesBuilding, 1);  // building nodes take no instance array
  const std::vector<u32> per = placements_per_element(set);
  u32 total = 0;
  for (u32 n : per) total += n;
  const u64 bytes = elemset_pass_scratch_bytes(set);
  // Element 3 is a still element and is dispatched once with all its placements, so it needs room
  // for per[3] instances. The building nodes of element 0 add nothing.
  EXPECT_EQ(bytes - bare, u64{per[3]} * sizeof(ModelRecordInstance));
  // Well under the cost of giving every element an array long enough for all placements in the
  // set.
  EXPECT_LT(bytes, u64{kElementCount96} * total * sizeof(ModelRecordInstance));

  u8* down = mem_scratch_mark(&g_arena);
  const ElementPassCounts c = pass(&set, 1.0f, true);
  EXPECT_EQ(mem_scratch_mark(&g_arena), down) << "the downward cursor is back";
  // The size worked out beforehand must be exactly what the pass then uses, since that number
  // decides whether a frame's scratch fits.
  EXPECT_EQ(c.peak_scratch, bytes);
  EXPECT_EQ(c.refusals, 0u);

  // Scratch that does not fit: the set draws nothing that frame, counted.
  const size_t room = static_cast<size_t>(g_arena.down - g_arena.up);
  ASSERT_GT(room, bytes);
  // Takes all but half of what the pass needs. If the pass needed 1000 bytes, about 500 would
  // remain, so its request has to fail.
  void* hog = mem_scratch_try(&g_arena, room - static_cast<size_t>(bytes) / 2, 16);
  ASSERT_NE(hog, nullptr);
  u8* hogged = mem_scratch_mark(&g_arena);
  g_pass_dispatches.clear();
  gfx_layer_bins_clear(&lists_);
  const ElementPassCounts refused = pass(&set, 1.0f, true);
  EXPECT_EQ(refused.refusals, 1u);
  EXPECT_EQ(refused.building_items + refused.dispatches + refused.lit_runs, 0u);
  EXPECT_TRUE(g_pass_dispatches.empty());
  // A refused pass must also leave the cursor where it found it, which here is below the block
  // taken above.
  EXPECT_EQ(mem_scratch_mark(&g_arena), hogged);
  // Going back to the first mark releases the large block too.
  mem_scratch_restore(&g_arena, down);
}

// ---- Matrix builders ----------------------------------------------------------------------------

TEST_F(ElementPassTest, MatrixBuilders) {
  const Mat34 m = math_mat34_set_translation(math_mat34_rotation_y(0.6f, 0.8f), Vec4{1.0f, 2.0f, 3.0f, 1.0f});
  // The quarter scale: x scaled, y onto z, z onto -y.
  const Mat34 q = elemset_quarter_scale(math_mat34_identity(), Vec4{2.0f, 3.0f, 4.0f, 0.0f});
  // A point of ones shows each axis on its own: x becomes 2, the z scale of 4 arrives in y
  // negated, and the y scale of 3 arrives in z.
  const Vec4 p = math_mat34_transform_point(q, Vec4{1.0f, 1.0f, 1.0f, 1.0f});
  EXPECT_FLOAT_EQ(p.x, 2.0f);
  EXPECT_FLOAT_EQ(p.y, -4.0f);
  EXPECT_FLOAT_EQ(p.z, 3.0f);
  expect_mat_near(elemset_quarter_scale_mul(m, Vec4{2.0f, 3.0f, 4.0f, 0.0f}, m),
                  math_mat34_mul(math_mat34_mul(m, q), m), 1e-5f, "quarter scale mul");
  // Rows 0 and 1 turned, row 2 and the translation kept.
  const Mat34 z = elemset_rotate_z(m, 0.6f, 0.8f);
  // The translation is stripped from both sides because a plain matrix product would turn it as
  // well, while the function keeps it. The two checks below cover the translation.
  expect_mat_near(math_mat34_set_translation(z, Vec4{}),
                  math_mat34_mul(math_mat34_from_angle(std::atan2(0.6f, 0.8f)), math_mat34_set_translation(m, Vec4{})),
                  1e-5f, "rotate z");
  EXPECT_FLOAT_EQ(z.r[0].w, 1.0f);
  EXPECT_FLOAT_EQ(z.r[1].w, 2.0f);
  // Rows 1 and 2 are mixed with the factor 2: row 1 becomes 2 * row1 - row2 and row 2 becomes row1
  // + 2 * row2. The translation stays out of it: r[2].w is still 3, where mixing it in would give
  // 2 + 2 * 3 = 8.
  const Mat34 r = elemset_rotate_rows(m, 2.0f);
  EXPECT_FLOAT_EQ(r.r[1].x, m.r[1].x * 2.0f - m.r[2].x);
  EXPECT_FLOAT_EQ(r.r[2].z, m.r[1].z + m.r[2].z * 2.0f);
  EXPECT_FLOAT_EQ(r.r[2].w, 3.0f);
  // Swings: the listed bones turned about X at their rest offsets; a bone
  // past the count is skipped.
  Mat34 rest[3], bones[3];
  for (u32 i = 0; i < 3; ++i) {
    rest[i] = math_mat34_set_translation(math_mat34_identity(), Vec4{static_cast<f32>(i), 1.0f, 0.0f, 1.0f});
    bones[i] = rest[i];
  }
  // The two-bone swing reads 2 and 7, and 7 is past the three bones, so it reports 1. The
  // four-bone swing reads all four entries, skips 7 again and reports 3.
  const u8 list[4] = {2, 7, 0, 1};
  EXPECT_EQ(elemset_bone_swing2(bones, 3, list, rest, 1.0f, 0.0f), 1u);
  expect_mat_near(bones[2], math_mat34_rotation_x_offset(1.0f, 0.0f, Vec4{2.0f, 1.0f, 0.0f, 1.0f}), 1e-6f, "swing");
  // A tolerance of 0, because a bone outside the first two entries must not be written at all.
  expect_mat_near(bones[0], rest[0], 0.0f, "untouched");
  EXPECT_EQ(elemset_bone_swing4(bones, 3, list, rest, 1.0f, 0.0f), 3u);
  Vec4 s{}, c{};
  elemset_sincos(Vec4{0.0f, 1.0f, -2.0f, 3.0f}, &s, &c);
  EXPECT_NEAR(s.z, std::sin(-2.0f), 1e-6f);
  EXPECT_NEAR(c.w, std::cos(3.0f), 1e-6f);
  // The sine rule takes the angle's sign; the wrap takes whole turns.
  EXPECT_FLOAT_EQ(elemset_sine_of(-0.5f, std::cos(-0.5f)), std::sin(-0.5f));
  // 7 is nearest to one whole turn, so one is taken off and about 0.717 remains.
  EXPECT_NEAR(elemset_wrap_round(7.0f), 7.0f - 6.28318530717959f, 1e-6f);
}

// ---- The building draw ----------------------------------------------------------------------------

// The pair the pass fills (brightness, random word) reaches the building
// draw's VS c24 as (x, y).
class ElementPassDraw : public PermDraw {
 protected:
  // The base fixture is set up first. The building state and pass kind are saved before
  // batch_building_defaults() and the pass kind write replace them.
  void SetUp() override {
    PermDraw::SetUp();
    up_ = mem_up_mark(&g_arena);
    saved_state_ = g_building_state;
    saved_pass_kind_ = gfx_get_pass_state()->pass_kind;
    batch_building_defaults();
    gfx_get_pass_state()->pass_kind = 0;
    gfx_command_arena_init();
    gfx_command_arena_begin(0);
    saved_bin_ = g_kind158.item.number;
    g_kind158.item.number = 9;
    lists_.layer_count = kDrawListLayers;
    gfx_layer_bins_clear(&lists_);
  }
  // Undoes this class's changes first and hands over to the base fixture last, the reverse of
  // SetUp.
  void TearDown() override {
    g_kind158.item.number = saved_bin_;
    gfx_command_arena_reset();
    g_building_state = saved_state_;
    gfx_get_pass_state()->pass_kind = saved_pass_kind_;
    mem_up_restore(&g_arena, up_);
    PermDraw::TearDown();
  }
  u8* up_ = nullptr;
  BuildingState saved_state_{};
  u8 saved_pass_kind_ = 0;
  u16 saved_bin_ = 0;
  DrawListSet lists_{};
};

TEST_F(ElementPassDraw, TheWindowPairReachesCeeTwentyFour) {
  const ModelAsset* models[kElementCount96];
  for (auto& m : models) m = &kPassNoNodes;
  ElementSet set{};
  ASSERT_TRUE(elemset_init(&set, &kElementSet96, models, kElements96, kElementCount96, 31, 20.0f));
  const BatchMesh plain = mesh(5, true);
  auto* block = static_cast<BuildingBlock*>(mem_up_try(&g_arena, sizeof(BuildingBlock), 16));
  ASSERT_NE(block, nullptr);
  *block = BuildingBlock{nullptr, {1.0f, 1.0f, 1.0f, 1.0f}};
  // The record and the mesh live on the test's stack and are reached by pointer, so both have to
  // outlast the pass and the draw below.
  ModelDrawRecord rec{};
  rec.geometry = reinterpret_cast<u8*>(const_cast<BatchMesh*>(&plain));
  rec.draw_kind = kElementSet96.node_layer;
  rec.word0 = 0x20;
  rec.word4 = static_cast<u32>(reinterpret_cast<u8*>(block) - g_arena.base);
  rec.world = identity();
  rec.world2 = rec.world;
  set.records[0].counts[kNodesBuilding] = 1;
  set.records[0].groups[kNodesBuilding] = &rec;
  // With a follower of 0.5 and a brightness of 0.7 the value before the placement's offset is 1 -
  // 0.3 * 0.5 = 0.85, between the two bounds.
  for (u32 c = 0; c < kElementChannelFollowers; ++c) set.channel_followers[c].value = 0.5f;
  const ElementPassView view{&lists_, nullptr};
  ASSERT_GT(elemset_pass(&set, 0.7f, identity(), view, 1.0f, true).building_items, 0u);
  const DrawBin& bin = lists_.layers[kElementSet96.node_layer].bins[9];
  const auto* item = reinterpret_cast<const BuildingRenderItem*>(g_arena.base + bin.head);
  // A random word of 0 could not be told apart from a constant that was never filled, so the item
  // must carry a positive one.
  ASSERT_GT(item->window_b, 0.0f);
  DrawItem d{};
  // The draw item names its node by the arena offset, the same form the bin's head uses, so the
  // first item of the bin can be drawn directly.
  d.node = bin.head;
  // Drops calls recorded up to here, so that the count below covers this draw alone.
  g_calls.clear();
  ASSERT_TRUE(permdraw_building_execute(&family_, 0, &d, 1));
  const std::vector<const Call*> c24 = calls_of("v", 24);
  ASSERT_EQ(c24.size(), 1u);
  // Compared exactly: the pair is passed through to the constant without any arithmetic on the
  // way.
  EXPECT_EQ(c24[0]->values[0], item->window_a);
  EXPECT_EQ(c24[0]->values[1], item->window_b);
}

}  // namespace
