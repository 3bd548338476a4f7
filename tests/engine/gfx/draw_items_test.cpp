// Draw items: what the collectors keep and with which keys, the two sorts
// and the two dispatchers, over made-up render-item types that record what
// they are asked.
#include "engine/gfx/draw_items.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "engine/core/arena.h"
#include "engine/gfx/counters.h"
#include "engine/gfx/state.h"

namespace {

struct Prepared {
  u32 type;
  u32 count;
};
struct Run {
  u32 type;
  u32 callback;
  u32 first;  // index of the run's first item in the array dispatched
  u32 count;
};

std::vector<Prepared> g_prepared;
std::vector<Run> g_runs;
const DrawItem* g_dispatched = nullptr;

u32 record_prepare(u32 type, DrawItem*, u32 count) {
  g_prepared.push_back({type, count});
  return count;
}
void record_run(u32 type, u32 callback, DrawItem* first, u32 count) {
  g_runs.push_back({type, callback, static_cast<u32>(first - g_dispatched), count});
}
const ItemDrawFn kDraws[2] = {record_run, record_run};

// Types 0 to 5 registered (two draw callbacks each); slot 6 and up empty.
class DrawItems : public testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    gfx_command_arena_init();
    gfx_item_types_clear();
    for (RenderItemType& t : types_) {
      t = RenderItemType{record_prepare, 0, 2, kDraws};
      gfx_item_type_register(&t);
    }
    std::memset(&set_, 0, sizeof(set_));
    set_.layer_count = kDrawListLayers;
    for (u32 l = 0; l < kDrawListLayers; ++l) set_.layers[l].number = static_cast<u8>(l);
    camera_.kind = kCameraPerspective;
    // From the origin along +z, 90 degrees, near 1, far 3.
    gfx_camera_set(math_mat34_identity(), &camera_,
                   ProjectionParams{1.5707963f, 1.0f, 1.0f, 3.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
    g_prepared.clear();
    g_runs.clear();
    g_render_counters = RenderCounters{};
    gfx_get_pass_state()->shadow_receive = 0;
  }
  void TearDown() override {
    gfx_item_types_clear();
    gfx_command_arena_reset();
    mem_up_restore(&g_arena, mark_);
  }

  DrawNode* node(u32 bin, u16 flags, Vec4 sphere, u8 order = 127, u8 depth = 16, u32 layer = 0) {
    auto* n = static_cast<DrawNode*>(gfx_command_take(sizeof(DrawNode), 16));
    std::memset(static_cast<void*>(n), 0, sizeof(*n));
    n->head = DrawNodeHead{0, flags, order, depth};
    n->sphere = sphere;
    n->box = Mat34{{Vec4{sphere.w, 0, 0, sphere.x}, Vec4{0, sphere.w, 0, sphere.y}, Vec4{0, 0, sphere.w, sphere.z}}};
    EXPECT_TRUE(gfx_bin_append(&set_.layers[layer], bin, &n->head));
    return n;
  }
  std::vector<DrawItem> collect(u32 mode = 0, u32 layer = 0, u16* flags = nullptr, u32 mask = 4, u32 value = 4) {
    gfx_layer_bins_total(&set_);
    std::vector<DrawItem> items(64);
    DrawItem* end =
        gfx_collect_draw_items(&camera_, items.data(), flags, &set_.layers[layer], mode, 800, 600, mask, value);
    items.resize(static_cast<size_t>(end - items.data()));
    return items;
  }

  u8* mark_ = nullptr;
  RenderItemType types_[6];
  DrawListSet set_;
  RenderCamera camera_{};
};

// ---- Collection -----------------------------------------------------------------------------------

TEST_F(DrawItems, AnEmptyLayerCallsNoPrepareAndEachBinOneWithItsOwnItems) {
  EXPECT_TRUE(collect().empty());
  EXPECT_TRUE(g_prepared.empty()) << "a layer total of 0 calls no prepare";

  node(4, 4, Vec4{0, 0, 2, 0.1f}, 127);
  node(2, 4, Vec4{0, 0, 2, 0.1f}, 3);
  node(4, 4, Vec4{0, 0, 2, 0.1f}, 5);
  node(9, 4, Vec4{0, 0, 2, 0.1f});  // no type in slot 9: the bin is not collected
  const auto items = collect();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(g_prepared.size(), 2u);
  EXPECT_EQ(g_prepared[0].type, 2u);
  EXPECT_EQ(g_prepared[1].type, 4u);
  EXPECT_EQ(g_prepared[1].count, 2u);
  EXPECT_EQ(items[0].command, (3u << 23) | (2u << 8));
  EXPECT_EQ(items[1].command, (127u << 23) | (4u << 8)) << "bins keep queueing order";
  EXPECT_EQ(items[2].command, (5u << 23) | (4u << 8));
}

// Fixed depth: E = depth byte (255 - it in reverse), key (E << 7) | (E >> 1) | P.
TEST_F(DrawItems, FixedDepthKeysSpanTheWholeRange) {
  struct Case {
    u8 depth;
    u32 mode;
    u16 key;
  };
  const Case cases[] = {{255, 0, 0xFFFF}, {255, kCollectReverse, 0}, {0, 0, 0x8000}, {0, kCollectReverse, 0x7FFF},
                        {16, 0, 0x8000 | (16 << 7) | 8}};
  for (const Case& c : cases) {
    std::memset(set_.layers[0].bins, 0, sizeof(set_.layers[0].bins));
    node(3, 5, Vec4{0, 0, -50, 0}, 127, c.depth);  // behind the camera: never culled
    const auto items = collect(c.mode);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].depth_key, c.key) << "depth " << int{c.depth} << " mode " << c.mode;
  }
}

// The test is strict: a sphere touching a plane from outside is culled; the
// unbounded box leaves the sphere alone to decide.
TEST_F(DrawItems, TheFrustumTestIsStrictAndTheUnboundedBoxLeavesItToTheSphere) {
  struct Case {
    Vec4 sphere;
    bool unbounded_box;
    bool kept;
    const char* what;
    f32 half = 0.0f;  // the box's half-extent about the sphere's centre; 0: the radius
  };
  const Case cases[] = {
      {{0, 0, 2, 0.5f}, false, true, "inside"},
      {{0, 0, 0.5f, 0.5f}, false, false, "touching the near plane from in front of it"},
      {{0, 0, 0.5f, 0.51f}, false, true, "reaching past the near plane"},
      {{0, 0, 4, 1.0f}, false, false, "touching the far plane"},
      {{0, 0, 2, 0.0f}, true, true, "unbounded box, radius 0, inside"},
      {{5, 0, 2, 0.0f}, true, false, "unbounded box, radius 0, outside the left plane"},
      {{0, 0, -2, 0.0f}, true, false, "unbounded box, radius 0, behind"},
      // Each plane's box term decides as well as its sphere term, on the
      // side planes and on near and far.
      {{0, 0, 4, 1.5f}, false, false, "a sphere reaching past the far plane round a box beyond it", 0.1f},
      {{0, 0, 0.2f, 1.5f}, false, false, "a sphere reaching past the near plane round a box before it", 0.1f},
      {{-3, 0, 2, 1.5f}, false, false, "a sphere reaching past a side plane round a box outside it", 0.1f},
      {{0, 0, 4, 1.5f}, false, true, "a sphere and a box both reaching past the far plane", 1.2f},
  };
  for (const Case& c : cases) {
    std::memset(set_.layers[0].bins, 0, sizeof(set_.layers[0].bins));
    DrawNode* n = node(4, 4, c.sphere);
    if (c.unbounded_box) {
      n->box = Mat34{{Vec4{1e30f, 0, 0, 0}, Vec4{0, 1e30f, 0, 0}, Vec4{0, 0, 1e30f, 0}}};
    } else if (c.half > 0.0f) {
      n->box = Mat34{{Vec4{c.half, 0, 0, c.sphere.x}, Vec4{0, c.half, 0, c.sphere.y}, Vec4{0, 0, c.half, c.sphere.z}}};
    }
    EXPECT_EQ(collect().size(), c.kept ? 1u : 0u) << c.what;
    EXPECT_EQ(gfx_box_in_frustum(n->box, n->sphere, camera_.planes), c.kept) << c.what;
  }
}

TEST_F(DrawItems, NodesWithoutBoundsFollowTheirVisibilityBitAndSelectionUsesTheMask) {
  DrawNode* a = node(4, 4, Vec4{0, 0, -9, 0});
  a->bounds = kBoundsNone;
  a->visibility = 1;
  DrawNode* b = node(4, 4, Vec4{0, 0, 2, 0});
  b->bounds = kBoundsNone;
  node(4, 6, Vec4{0, 0, 2, 0.1f});  // a depth-pass node: flags AND 6 = 6
  u16 flags = 0;
  EXPECT_EQ(collect(0, 0, &flags).size(), 2u);
  EXPECT_EQ(flags, 6) << "the OR of the flags of the nodes kept";
  EXPECT_EQ(collect(0, 0, nullptr, 6, 6).size(), 1u);
}

// Depth keys: distance through the depth-key line, bit 15 set unless large.
TEST_F(DrawItems, TheDepthKeyFollowsTheLineAndTheLargeObjectTestClearsThePriorityBit) {
  const DepthKeyLine line = gfx_depth_key_params(&camera_, false);
  EXPECT_FLOAT_EQ(line.scale, 32767.0f / 2.0f);
  EXPECT_FLOAT_EQ(line.bias, -32767.0f / 2.0f);
  const DepthKeyLine back = gfx_depth_key_params(&camera_, true);
  EXPECT_FLOAT_EQ(back.scale, -32767.0f / 2.0f);
  EXPECT_FLOAT_EQ(back.bias, 32767.0f * 3.0f / 2.0f);

  // F = pi/4 x 800 x 600 (|P00| = |P11| = 1); at w = 2 a sphere of radius r
  // covers F r^2 / 4 pixels, so with size factor S it is large near
  // S F r^2 / 4 >= 800000 (and its box, projected, agrees).
  struct Case {
    f32 radius;
    u8 factor;
    u16 flags;
    u32 mode;
    bool large;
  };
  const Case cases[] = {
      {0.05f, 16, 6, kCollectLargeTest, false},  // 16 x 376991 x 0.000625 = 3770: small
      {0.9f, 16, 6, kCollectLargeTest, true},    // far above T
      {0.9f, 1, 6, kCollectLargeTest, false},    // 1 x 376991 x 0.2025 = 76340: below T
      {0.9f, 16, 4, kCollectLargeTest, false},   // bit 1 clear: not tested
      {0.9f, 16, 6, 0, false},                   // the mode does not ask
  };
  for (const Case& c : cases) {
    std::memset(set_.layers[0].bins, 0, sizeof(set_.layers[0].bins));
    node(4, c.flags, Vec4{0, 0, 2, c.radius}, 127, c.factor);
    const auto items = collect(c.mode, 0, nullptr, 4, 4);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ((items[0].depth_key & 0x8000) == 0, c.large) << c.radius << " " << int{c.factor};
    EXPECT_EQ(items[0].depth_key & 0x7FFF, static_cast<u16>(2.0f * line.scale + line.bias));
  }
}

// The sphere estimate reaches T but the projected box does not: a thin box
// stays small.
TEST_F(DrawItems, TheProjectedBoxDecidesOnceTheSphereEstimateReachesTheThreshold) {
  DrawNode* n = node(4, 6, Vec4{0, 0, 2, 0.9f}, 127, 16);
  n->box = Mat34{{Vec4{0.001f, 0, 0, 0}, Vec4{0, 0.001f, 0, 0}, Vec4{0, 0, 0.001f, 2}}};
  const auto items = collect(kCollectLargeTest);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_NE(items[0].depth_key & 0x8000, 0) << "a tiny box is not large";
}

// Three splits along +z with boundaries 1, 1.5, 2, 3; a receiver from 1.6
// to 2.4 lies in splits 1 and 2.
TEST_F(DrawItems, AReceiverGivesOneItemPerSplitItReachesWithItsPlanes) {
  node(4, 4 | kNodeReceiver, Vec4{0, 0, 2.0f, 0.4f});
  node(4, 4, Vec4{0, 0, 2.0f, 0.4f}, 9);  // not a receiver: once, no split
  gfx_layer_bins_total(&set_);
  SplitPlan splits{};
  splits.split_count = 3;
  const f32 t[4] = {1.0f, 1.5f, 2.0f, 3.0f};
  std::memcpy(splits.distances, t, sizeof(t));
  static ShadowReceive receive;
  receive = ShadowReceive{};
  receive.split_count = 3;
  static const TextureEntry atlas{};
  receive.blocks[2].binding = &atlas;
  DrawItem items[16];
  DrawItem* end =
      gfx_collect_draw_items_planar(&camera_, items, &set_.layers[0], 0, 800, 600, &splits, &receive, 4, 4);
  ASSERT_EQ(end - items, 3);
  auto selector = [](const DrawItem& it) { return (it.command >> 15) & 0xFF; };
  EXPECT_EQ(selector(items[0]), (1u << 2) | 2u) << "split 1 with the far plane";
  EXPECT_EQ(items[0].hash_key, 0u);
  EXPECT_EQ(selector(items[1]), (2u << 2) | 1u) << "split 2 with the near plane";
  EXPECT_EQ(items[1].hash_key, 1u) << "split 2 has a shadow block";
  EXPECT_EQ(selector(items[2]), kSplitNone);
}

// Four shadowed splits and the excluded one beyond the shadow distance: a
// receiver out there is still drawn, as split 4 without a block.
TEST_F(DrawItems, AReceiverBeyondTheShadowDistanceFallsInTheExcludedSplit) {
  gfx_camera_set(math_mat34_identity(), &camera_,
                 ProjectionParams{1.5707963f, 1.0f, 1.0f, 200.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
  node(4, 4 | kNodeReceiver, Vec4{0, 0, 50.0f, 0.5f});
  node(4, 4 | kNodeReceiver, Vec4{0, 0, 5.0f, 0.5f}, 9);  // across boundary 4
  gfx_layer_bins_total(&set_);
  SplitPlan splits{};
  splits.split_count = 5;
  const f32 t[6] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 100.0f};
  std::memcpy(splits.distances, t, sizeof(t));
  DrawItem items[16];
  DrawItem* end = gfx_collect_draw_items_planar(&camera_, items, &set_.layers[0], 0, 800, 600, &splits, nullptr, 4, 4);
  std::vector<u32> selectors;
  for (DrawItem* it = items; it < end; ++it) selectors.push_back((it->command >> 15) & 0xFF);
  std::sort(selectors.begin(), selectors.end());
  EXPECT_EQ(selectors, (std::vector<u32>{(3u << 2) | 2u, (4u << 2) | 0u, (4u << 2) | 1u}));
}

TEST_F(DrawItems, TheFlaggedCollectorTakesCastersThatAreNotFixedDepth) {
  node(1, 0x10, Vec4{0, 0, -40, 0.1f}, 4);  // behind the camera: nothing is culled
  node(1, 0x11, Vec4{0, 0, 2, 0.1f});
  node(5, 0x14, Vec4{0, 0, 2, 0.1f}, 6);
  node(5, 0x04, Vec4{0, 0, 2, 0.1f});
  gfx_layer_bins_total(&set_);
  DrawItem items[8];
  DrawItem* end = gfx_collect_flagged_items(&set_.layers[0], items);
  ASSERT_EQ(end - items, 2);
  EXPECT_EQ(items[0].command, (4u << 23) | (1u << 8));
  EXPECT_EQ(items[1].command, (6u << 23) | (5u << 8));
  EXPECT_EQ(items[1].flags, 0x14);
}

// ---- Sorting ---------------------------------------------------------------------------------------

DrawItem item(u32 command, u16 depth, u64 hash = 0, u32 state = 0, u32 node = 0) {
  return DrawItem{node, command, depth, 0, state, hash};
}

TEST_F(DrawItems, TheGroupingSortPlacesEqualSmallItemsByTheirMeanDepth) {
  const u32 c = 4u << 8;
  std::vector<DrawItem> items = {item(c, 0x8000 | 201, 5, 0, 1), item(c, 0x8000 | 150, 9, 0, 2),
                                 item(c, 0x8000 | 100, 5, 0, 3), item(c, 0x8000 | 152, 5, 1, 4)};
  // 100, 152 and 201 share command and hash: one group at (453 + 1) / 3 =
  // 151, placed after the lone item at 150 (groups sort by their mean
  // depth before their hash), its members in key order.
  gfx_sort_draw_items(items.data() + items.size(), items.data(), kCollectGroupMean);
  std::vector<u32> order;
  for (const DrawItem& it : items) order.push_back(it.node);
  EXPECT_EQ(order, (std::vector<u32>{2, 3, 4, 1}));

  std::vector<DrawItem> two = {item(c, 0x8000 | 201, 5, 0, 1), item(c, 0x8000 | 151, 6, 0, 2),
                               item(c, 0x8000 | 100, 5, 0, 3)};
  gfx_sort_draw_items(two.data() + two.size(), two.data(), kCollectGroupMean);
  // The pair 100/201 is one group at 151; it ties on depth with the item at
  // 151 and goes first on its smaller hash.
  EXPECT_EQ(two[0].node, 3u);
  EXPECT_EQ(two[1].node, 1u);
  EXPECT_EQ(two[2].node, 2u);
}

// 70,000 items: each comes out exactly once, in key order (an index kept
// in 16 bits would copy some items twice and lose others).
TEST_F(DrawItems, SeventyThousandItemsSortCorrectly) {
  std::mt19937 rng(7);
  std::vector<DrawItem> items(70000);
  for (u32 i = 0; i < items.size(); ++i) {
    items[i] = item((rng() % 3) << 8 | ((rng() % 4) << 23), static_cast<u16>(rng() % 0x10000), rng() % 5, rng() % 7,
                    i + 1);
  }
  auto key = [](const DrawItem& a) { return std::make_tuple(a.command, a.hash_key, a.state_key, a.depth_key); };
  for (u32 mode : {0u, kCollectGroupDepth}) {
    std::vector<DrawItem> sorted = items;
    gfx_sort_draw_items(sorted.data() + sorted.size(), sorted.data(), mode);
    std::vector<DrawItem> want = items;
    if (mode == 0) {
      std::sort(want.begin(), want.end(), [&](const DrawItem& a, const DrawItem& b) { return key(a) < key(b); });
      for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(key(sorted[i]), key(want[i])) << i;
    } else {
      // Each item its own group: by command above bit 15, depth, the rest of
      // the command, hash, state, then collection order.
      auto gkey = [](const DrawItem& a) {
        return std::make_tuple(a.command >> 15, a.depth_key & 0x7FFF, a.command & 0x7FFF, a.hash_key, a.state_key,
                               a.node);
      };
      std::sort(want.begin(), want.end(), [&](const DrawItem& a, const DrawItem& b) { return gkey(a) < gkey(b); });
      for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(sorted[i].node, want[i].node) << i;
    }
    std::vector<bool> seen(items.size() + 1, false);
    for (const DrawItem& it : sorted) {
      ASSERT_FALSE(seen[it.node]) << "item " << it.node << " twice, mode " << mode;
      seen[it.node] = true;
    }
  }
}

// ---- Dispatch -------------------------------------------------------------------------------------

TEST_F(DrawItems, RunsAreCutOnTheMaskedWordAndMissingTypesAreSkippedAndCounted) {
  std::vector<DrawItem> items = {
      item((127u << 23) | (4u << 8), 0), item((128u << 23) | (4u << 8), 0),  // order bytes differ: one run
      item((1u << 15) | (4u << 8), 0),                                        // and the split field
      item((4u << 8) | 1, 0),                                                 // callback 1
      item((4u << 8) | 2, 0),                                                 // no callback 2
      item(9u << 8, 0), item(9u << 8, 0),                                     // no type 9
      item(2u << 8, 0)};
  g_dispatched = items.data();
  gfx_dispatch_draw_items(items.data(), items.data() + items.size());
  ASSERT_EQ(g_runs.size(), 3u);
  EXPECT_EQ(g_runs[0].count, 3u);
  EXPECT_EQ(g_runs[1].first, 3u);
  EXPECT_EQ(g_runs[1].callback, 1u);
  EXPECT_EQ(g_runs[2].type, 2u);
  EXPECT_EQ(g_runs[2].first, 7u);
  EXPECT_EQ(g_render_counters.items_skipped, 3u);
  EXPECT_EQ(g_render_counters.dispatch_runs, 3u);
}

TEST_F(DrawItems, BlockDispatchCutsOnTheWholeWordAndPublishesEachSplitsBlock) {
  static ShadowReceive receive;
  receive = ShadowReceive{};
  receive.split_count = 2;
  static const TextureEntry atlas{};
  receive.blocks[1].binding = &atlas;
  receive.blocks[1].size = Vec4{1, 2, 3, 4};
  std::vector<DrawItem> items = {item((127u << 23) | ((1u << 2 | 2u) << 15) | (4u << 8), 0),
                                 item((128u << 23) | ((1u << 2 | 2u) << 15) | (4u << 8), 0),
                                 item((kSplitNone << 15) | (4u << 8), 0)};
  std::vector<const void*> blocks;
  static std::vector<const void*>* s_blocks;
  s_blocks = &blocks;
  const ItemDrawFn see[1] = {[](u32, u32, DrawItem*, u32) { s_blocks->push_back(gfx_get_pass_state()->constant_block); }};
  types_[4].draw = see;
  types_[4].draw_count = 1;
  gfx_draw_items_with_blocks(items.data(), nullptr, &receive, items.data() + items.size());
  ASSERT_EQ(blocks.size(), 3u) << "the order byte cuts runs here";
  EXPECT_EQ(blocks[0], &g_current_constant_block);
  EXPECT_EQ(g_current_constant_block.size.w, 4.0f);
  EXPECT_EQ(blocks[2], nullptr);
  EXPECT_EQ(gfx_get_pass_state()->constant_block, nullptr);
}

TEST(DrawItemCulling, AnAabbTransformsItsCentreAndTheAbsoluteAxes) {
  const Mat34 m{{Vec4{0, -2, 0, 1}, Vec4{1, 0, 0, 2}, Vec4{0, 0, 3, 3}}};
  CentreBox out{};
  gfx_aabb_transform(m, &out, CentreBox{Vec4{1, 1, 1, 0}, Vec4{1, 2, 3, 0}});
  EXPECT_EQ(out.centre.x, -1.0f);
  EXPECT_EQ(out.centre.y, 3.0f);
  EXPECT_EQ(out.centre.z, 6.0f);
  EXPECT_EQ(out.half.x, 4.0f);
  EXPECT_EQ(out.half.y, 1.0f);
  EXPECT_EQ(out.half.z, 9.0f);
}

}  // namespace
