// Point shells: the built-in layout, generation (clusters, the flare
// bucket, the deferred seed, one seed one set of bytes), the definition
// checks, and the pass on the stand-in device: the two paths, the ring's
// wrap and a short grant, and the draw calls it makes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/batches/perm.h"
#include "engine/core/arena.h"
#include "engine/core/math/random.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/gfx/texture.h"
#include "game/environments/dyngeo.h"
#include "game/environments/star_shells.h"
#include "tests/engine/gfx/fixture.h"

namespace {

namespace shh = plat::harness;

// A shell set up on the arena, given back at the end of the test.
class StarShellTest : public testing::Test {
 protected:
  // The mark is taken before a test builds its shells, so TearDown gives back everything they took
  // from the arena. The counts are global and add up across draws, so they start at zero here for
  // the tests that expect exact values.
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    g_shell_counts = ShellCounts{};
  }
  void TearDown() override { mem_up_restore(&g_arena, mark_); }
  // The points and the cell table as one run of bytes, so that two shells can be compared by
  // content; their pointers differ even when they hold the same data.
  std::vector<u8> bytes(const PointShell& s) const {
    std::vector<u8> out(reinterpret_cast<const u8*>(s.points),
                        reinterpret_cast<const u8*>(s.points + s.generated));
    const auto* c = reinterpret_cast<const u8*>(s.cells);
    // The table has one row more than there are cells: the last row holds the end of each bucket's
    // range.
    out.insert(out.end(), c, c + sizeof(u16) * kShellBuckets * (s.cell_count + 1u));
    return out;
  }
  u8* mark_ = nullptr;
};

// Walks the cell table bucket by bucket. The buckets lie one after another in the point array, so
// each must begin where the one before it ended, and the last must end at the generated count.
TEST_F(StarShellTest, TheBuiltInShellsLayoutBucketsAndCellTable) {
  PointShell s;
  ASSERT_TRUE(env_shell_init(&s, 0x5eed, &kShellDefSmallPlanet));
  EXPECT_EQ(s.band.point_count, 15080u);
  EXPECT_EQ(s.band.ring_count, 12u);
  EXPECT_EQ(s.cell_count, 484u);
  ASSERT_GT(s.generated, 0u);
  EXPECT_EQ(s.capacity, s.generated) << "the unused rest is given back";
  // The arena's top sits right behind the last point, which shows that the points are the shell's
  // last allocation and that the unused tail really went back.
  EXPECT_EQ(mem_up_mark(&g_arena), reinterpret_cast<u8*>(s.points + s.generated));
  // Every column rises from 0 to the next column's start, the last row
  // closing the ranges; bucket 4 holds exactly the points from size 2.2,
  // which are stored in their own bucket as well.
  u32 before = 0;
  // Counted while walking buckets 0 to 3 and compared at bucket 4, so the buckets have to be
  // visited in rising order.
  u32 large = 0;
  for (u32 b = 0; b < kShellBuckets; ++b) {
    EXPECT_EQ(s.cells[b], before) << b;
    // Row c, column b lies at c * 5 + b, the 5 being the number of buckets. Cell 2 of bucket 3
    // starts at entry 13 and ends at entry 18, the same column one row on. Equal entries are an
    // empty cell.
    for (u32 c = 0; c < s.cell_count; ++c) EXPECT_LE(s.cells[c * 5 + b], s.cells[(c + 1) * 5 + b]);
    // The closing row: with 484 cells, bucket 0 ends at entry 2420 and bucket 4 at entry 2424.
    const u32 end = s.cells[s.cell_count * 5 + b];
    for (u32 i = before; i < end; ++i) {
      if (b < 4) {
        large += s.points[i].size >= 2.2f ? 1u : 0u;
      } else {
        EXPECT_GE(s.points[i].size, 2.2f);
      }
    }
    if (b == 4) {
      EXPECT_EQ(end - before, large);
    }
    before = end;
  }
  // The generated count includes both copies of a large point, the one in its own bucket and the
  // one in bucket 4.
  EXPECT_EQ(before, s.generated);
  EXPECT_GT(large, 0u);
  // Radii, sizes and multipliers within the definition's ranges.
  for (u32 i = 0; i < s.generated; ++i) {
    const ShellPoint& p = s.points[i];
    const f32 r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    // Accepts radii from 519.5 to 600.5.
    EXPECT_NEAR(r, 560.0f, 40.5f);
    // The size limits are fractions of 520: about 1.856 at the low end and 9.287 at the high end,
    // with 0.001 of slack for rounding.
    EXPECT_GE(p.size, 0.00357f * 520.0f - 1e-3f);
    EXPECT_LE(p.size, 0.01786f * 520.0f + 1e-3f);
    EXPECT_LE(p.multiplier, 5u);
    // Only points of size 3 and up may carry a multiplier below 5.
    if (p.size < 3.0f) {
      EXPECT_EQ(p.multiplier, 5u);
    }
  }
  EXPECT_EQ(g_shell_counts.shells, 1u);
  EXPECT_EQ(g_shell_counts.points_generated, s.generated);
}

TEST_F(StarShellTest, OneSeedGivesOneSetOfBytesAndAZeroSeedWaitsForTheFirstDraw) {
  PointShell a, b, late;
  ASSERT_TRUE(env_shell_init(&a, 77, &kShellDefCity));
  ASSERT_TRUE(env_shell_init(&b, 77, &kShellDefCity));
  EXPECT_EQ(bytes(a), bytes(b));
  PointShell other;
  ASSERT_TRUE(env_shell_init(&other, 78, &kShellDefCity));
  EXPECT_NE(bytes(a), bytes(other));
  // Seed 0 only reserves memory. The capacity is twice the point count because a large point is
  // stored twice, so even a shell of nothing but large points would fit.
  ASSERT_TRUE(env_shell_init(&late, 0, &kShellDefCity));
  EXPECT_EQ(late.generated, 0u);
  EXPECT_EQ(late.capacity, 2u * late.band.point_count);
  EXPECT_GT(env_shell_generate(&late), 0u);
}

// Without clusters every point keeps the direction its words give and uses
// multiplier 5: point i's thirteen words place it exactly.
TEST_F(StarShellTest, WithoutClustersDirectionsStayAsDrawnWithMultiplierFive) {
  PointShellDef d = kShellDefSmallPlanet;
  d.clusters = 0;
  PointShell s;
  ASSERT_TRUE(env_shell_init(&s, 4242, &d));
  for (u32 i = 0; i < s.generated; ++i) EXPECT_EQ(s.points[i].multiplier, 5u);
  // Replays the generator's random stream from the same seed, so the expected positions are worked
  // out here apart from the shell's own code.
  RandState rs{};
  rand_state_from_seed(&rs, 4242);
  u32 found = 0, kept = 0;
  for (u32 k = 0; k < 20; ++k) {
    u32 w[13];
    // All thirteen words are drawn though only words 2, 3 and 4 are used. Drawing fewer, or
    // skipping the draw for a dropped point, would shift the words of every later point.
    rand_fill_u32(w, &rs, 13);
    const f32 radius = s.band.radius_base + static_cast<f32>(w[2]) * s.band.radius_scale;
    const f32 z = s.band.latitude_base + static_cast<f32>(w[3]) * s.band.latitude_scale;
    // The last factor is 2^-32, so a word spans one full turn: word 0 gives -pi and word 2^31
    // gives 0.
    const f32 a = -3.14159265f + static_cast<f32>(w[4]) * 6.28318531f * 2.3283064e-10f;
    if (std::fabs(std::asin(z)) > 0.84f) continue;  // dropped by the band (and near its edge)
    ++kept;
    const f32 h = std::sqrt(1.0f - z * z);
    // The height z along the band's axis ends up as -y in the stored point, and the sine part as
    // z.
    const f32 want[3] = {h * std::cos(a) * radius, -z * radius, h * std::sin(a) * radius};
    // Points are stored by bucket and cell, not in the order drawn, so the whole array is
    // searched. The break counts a large point once although it is stored twice; without it found
    // could exceed kept.
    for (u32 i = 0; i < s.generated; ++i) {
      const ShellPoint& p = s.points[i];
      if (std::fabs(p.x - want[0]) < 0.05f && std::fabs(p.y - want[1]) < 0.05f && std::fabs(p.z - want[2]) < 0.05f) {
        ++found;
        break;
      }
    }
  }
  // Guards against an empty pass: if the band dropped nearly all twenty points, found == kept
  // would say little.
  EXPECT_GT(kept, 5u);
  EXPECT_EQ(found, kept);
}

// The input the shells' fuzz target found (an axis of no length, an
// attraction near the largest float): the checks refuse it; a direction
// that is no number has no cell.
TEST_F(StarShellTest, TheFuzzTargetsInputIsRefusedAndANaNDirectionHasNoCell) {
  std::ifstream in(std::filesystem::path(ZORVANE_FIXTURES) / "fuzz" / "star_shells" / "axis-of-no-length",
                   std::ios::binary);
  const std::vector<char> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The copy below reads a whole definition, so a missing or short file has to stop the test here.
  ASSERT_GE(input.size(), sizeof(PointShellDef));
  PointShellDef d;
  std::memcpy(&d, input.data(), sizeof(d));
  EXPECT_EQ(env_shell_check(d), kShellCheckAxis);
  ShellBand b{};
  env_shell_layout(kShellDefCity.radius, kShellDefCity.latitude, kShellDefCity.axis, kShellDefCity.density,
                   kShellDefCity.points_per_cell, &b);
  // 99 marks the outputs as untouched: a refused direction must leave the ring as it was.
  u32 ring = 99, cell = 99;
  EXPECT_FALSE(env_shell_cell_of(b, Vec4{std::nanf(""), 0.0f, 1.0f, 0.0f}, &ring, &cell));
  EXPECT_EQ(ring, 99u);
  EXPECT_TRUE(env_shell_cell_of(b, Vec4{1.0f, 0.0f, 0.0f, 0.0f}, &ring, &cell));
}

TEST_F(StarShellTest, TheChecksRefuseEachBadFieldAndPassALevelItem) {
  // The lambdas capture nothing, so they convert to plain function pointers and the table needs no
  // std::function.
  struct Case {
    const char* what;
    void (*bend)(PointShellDef*);
    ShellCheck want;
  };
  // Only the first case passes. Its cut height of -1e30 is let through, while an attraction of
  // 1.7e38 is refused, so the 1e6 limit does not cover the cut height.
  const Case cases[] = {
      {"a level item like the background's", [](PointShellDef* d) { d->cut_height = -1e30f; d->points_per_cell = 40; },
       kShellCheckPassed},
      {"hue window 0", [](PointShellDef* d) { d->hue_half_window = 0; }, kShellCheckHueWindow},
      {"hue window 361", [](PointShellDef* d) { d->hue_half_window = 361; }, kShellCheckHueWindow},
      {"seven cluster kinds", [](PointShellDef* d) { d->cluster_kinds = 7; }, kShellCheckClusterKinds},
      {"no points per cell", [](PointShellDef* d) { d->points_per_cell = 0; }, kShellCheckPointsPerCell},
      {"a radius of 0", [](PointShellDef* d) { d->radius[0] = 0.0f; }, kShellCheckRadii},
      {"a radius NaN", [](PointShellDef* d) { d->radius[1] = std::nanf(""); }, kShellCheckRadii},
      {"a latitude infinite", [](PointShellDef* d) { d->latitude[0] = -INFINITY; }, kShellCheckLatitudes},
      {"density below 0", [](PointShellDef* d) { d->density = -1.0f; }, kShellCheckDensity},
      {"density infinite", [](PointShellDef* d) { d->density = INFINITY; }, kShellCheckDensity},
      {"a ring of more cells than its byte holds", [](PointShellDef* d) { d->latitude[1] = 0.001f; d->latitude[0] = 0.0f; },
       kShellCheckCells},
      {"more than 65535 cells", [](PointShellDef* d) { d->latitude[1] = 0.00005f; d->latitude[0] = 0.0f; },
       kShellCheckCells},
      {"an axis of no length", [](PointShellDef* d) { d->axis[0] = d->axis[1] = d->axis[2] = 0.0f; },
       kShellCheckAxis},
      {"an axis NaN", [](PointShellDef* d) { d->axis[2] = std::nanf(""); }, kShellCheckAxis},
      {"an attraction past 1e6", [](PointShellDef* d) { d->attraction[1] = 1.7e38f; }, kShellCheckFloats},
      {"a falloff NaN", [](PointShellDef* d) { d->falloff = std::nanf(""); }, kShellCheckFloats},
      {"a jitter infinite", [](PointShellDef* d) { d->jitter[0] = -INFINITY; }, kShellCheckFloats},
      {"a size NaN", [](PointShellDef* d) { d->size_max = std::nanf(""); }, kShellCheckFloats},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so one case's bad field cannot cause the refusal expected of the
    // next.
    PointShellDef d = kShellDefCity;
    c.bend(&d);
    EXPECT_EQ(env_shell_check(d), c.want) << c.what;
  }
}

// ---- The pass on the stand-in device ---------------------------------------------------------------

class StarShellPassTest : public gfxtest::FormatsTest {
 protected:
  void SetUp() override {
    FormatsTest::SetUp();
    begin();
    // Taken after the base fixture is up, so TearDown returns only what this class and the test
    // allocated.
    mark_ = mem_up_mark(&g_arena);
    g_shell_counts = ShellCounts{};
    g_dyngeo_counts = DynGeoCounts{};
    gfx_pass_stack_init();
    gfx_state_caches_init();
    gfx_item_types_clear();
    // Registering twice adds no second type, so the earlier registration has to be forgotten once
    // the type table is cleared; otherwise the call below could leave the table without it.
    env_dyngeo_forget();
    gfx_command_arena_init();
    tex_slots_init(kFirstDynamicSlot);
    perm_register_proshade();
    tex_builtin_white_create();
    ASSERT_TRUE(env_dyngeo_register());
    ProjectionParams pp{1.0f, 16.0f / 9.0f, 0.5f, 2000.0f, 0, 0, 1, 1, 1, 0, 0};
    gfx_camera_set(math_mat34_identity(), &camera_, pp);
    gfx_camera_stack_begin(&camera_);
    // Static, so its contents outlive a test; the bins are cleared before each use. Eight layers
    // make layers[7], the one the tests queue into, the last.
    static DrawListSet set;
    set.layer_count = 8;
    gfx_layer_bins_clear(&set);
    set_ = &set;
    // The target the points are sized for: 720 pixels over a view box of
    // height 2.
    target_ = g_target_stack.entries[g_target_stack.top];
    // A reference into the live stack, changed in place; TearDown puts the saved copy back. With
    // these values one unit of view height covers 360 pixels.
    RenderTargetEntry& t = g_target_stack.entries[g_target_stack.top];
    t.rect.height = 720;
    t.minimum[1] = -1.0f;
    t.maximum[1] = 1.0f;
    gfx_dev()->BeginScene();
    // Reset last, so that violations raised by the set-up are not charged to the test's own draws.
    shh::violations_reset();
  }
  void TearDown() override {
    if (gfx_dev() != nullptr) gfx_dev()->EndScene();
    g_target_stack.entries[g_target_stack.top] = target_;
    gfx_camera_stack_end();
    gfx_command_arena_reset();
    gfx_item_types_clear();
    env_dyngeo_forget();
    g_builtin_white_entry = TextureEntry{};
    gfx_families_clear();  // the shader family registered above lives in the arena given back below
    mem_up_restore(&g_arena, mark_);
    FormatsTest::TearDown();
  }
  // Queues the shell around the camera and draws the layer's run as the
  // renderer would (prepare, then the selected callback); the draws made.
  std::vector<shh::GfxSnapshot> draw(PointShell* s, f32 twinkle = 0.25f) {
    gfx_command_arena_begin(0);
    // Cleared on every call, so a test that draws several times still finds exactly one node in
    // the bin.
    gfx_layer_bins_clear(set_);
    DrawListLayer* layer = &set_->layers[7];
    EXPECT_NE(env_shell_queue(math_mat34_identity(), Vec4{0.0f, 1.0f, 0.0f, 0.0f}, Vec4{0.0f, 0.0f, 0.0f, 1.0f}, s,
                              layer, 251, twinkle, 1.0f),
              nullptr);
    const DrawBin& bin = layer->bins[env_dyngeo_bin()];
    EXPECT_EQ(bin.count, 1u);
    // The item type sits in the command's high bits. The low byte stays 0 until prepare writes the
    // owner's selector there, and that byte then picks the draw callback.
    DrawItem item{bin.head, env_dyngeo_bin() << kCommandTypeShift, 0, 0, 0, 0};
    EXPECT_EQ(env_dyngeo_prepare(env_dyngeo_bin(), &item, 1), 1u);
    EXPECT_EQ(item.command & 0xFFu, kDynGeoShell);
    // Snapshots pile up over the whole test, so only those past this count belong to this draw.
    const size_t before = shh::gfx_snapshot_count(0);
    gfx_item_type_at(env_dyngeo_bin())->draw[item.command & 0xFFu](env_dyngeo_bin(), item.command & 0xFFu, &item, 1);
    const auto all = shh::gfx_snapshot_view(0);
    return std::vector<shh::GfxSnapshot>(all.begin() + static_cast<long>(before), all.end());
  }
  u8* mark_ = nullptr;
  RenderCamera camera_{};
  DrawListSet* set_ = nullptr;
  RenderTargetEntry target_{};
};

// Seed 0 leaves the shell empty until it is drawn, so this test covers the late generation too.
// The flares must be the last call, and every call before it a point list.
TEST_F(StarShellPassTest, PointsThenFlaresWithTheirShadersStatesAndConstants) {
  PointShell s;
  ASSERT_TRUE(env_shell_init(&s, 0, &kShellDefSmallPlanet));
  const std::vector<shh::GfxSnapshot> calls = draw(&s);
  EXPECT_GT(s.generated, 0u) << "the first draw generates";
  ASSERT_GE(calls.size(), 2u);
  u32 points = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    const shh::GfxSnapshot& c = calls[i];
    const bool last = i + 1 == calls.size();
    if (!last) {
      EXPECT_EQ(c.primitive, D3DPT_POINTLIST) << i;
      EXPECT_EQ(c.rs[D3DRS_POINTSPRITEENABLE], 1u) << i;
      points += c.primitives;
      bool c32 = false;
      for (const auto& k : c.constants) {
        // Looks for an upload of vertex constants that covers register 32 and takes its z. An
        // upload starting at register 30 holds it at value 4 * 2 + 2 = 10, provided it is at least
        // three registers long.
        if (k.vertex && k.first <= 32 && 32 < k.first + k.count) c32 = k.values[4 * (32 - k.first) + 2] > 0.0f;
      }
      EXPECT_TRUE(c32) << i;
    } else {
      EXPECT_EQ(c.primitive, D3DPT_TRIANGLELIST);
      EXPECT_EQ(c.primitives % 4, 0u) << "two quads, four triangles a flare";
    }
  }
  EXPECT_EQ(shh::gfx_render_state(D3DRS_POINTSPRITEENABLE), 0u) << "point sprites off after the points";
  // A point list has one primitive per point, so the sum over the calls must equal the pass's own
  // count.
  EXPECT_EQ(points, g_shell_counts.points_drawn);
  EXPECT_GT(g_shell_counts.flares, 0u);
  // Four point buckets and the flares: the declaration and shader pair
  // change twice (points, then flares), the state word once.
  EXPECT_EQ(g_dyngeo_counts.declarations, 2u);
  EXPECT_EQ(g_dyngeo_counts.shader_binds, 2u);
  EXPECT_EQ(g_shell_counts.local_passes, 1u);
  EXPECT_TRUE(shh::undeclared_violations().empty());
}

// One registration per process; the prepare callback names each item's
// callback by its owner's selector and leaves out an unknown selector.
TEST_F(StarShellPassTest, OneRegistrationAndTheSelectorsPickTheCallbacks) {
  const u32 types = g_item_types.count;
  EXPECT_TRUE(env_dyngeo_register());
  EXPECT_EQ(g_item_types.count, types);
  PointShell s;
  ASSERT_TRUE(env_shell_init(&s, 5, &kShellDefSmallPlanet));
  gfx_command_arena_begin(0);
  DrawListLayer* layer = &set_->layers[7];
  // 3 is a selector that no callback answers to. The grid owner's null pointer is what makes its
  // callback draw nothing at the end of the test.
  DynGeomOwner grid{nullptr, 0, kDynGeoCellGrid}, stray{nullptr, 0, 3};
  std::vector<DrawItem> items;
  for (DynGeomOwner* o : {&grid, &s.owner, &stray}) {
    DynGeomItem* node = env_shell_queue(math_mat34_identity(), Vec4{0.0f, 1.0f, 0.0f, 0.0f}, Vec4{}, &s, layer, 251,
                                        0.0f, 1.0f);
    ASSERT_NE(node, nullptr);
    // Each node is queued as a shell's and then given another owner, so the three items differ
    // only in the selector that prepare reads.
    node->owner = o;
    items.push_back(DrawItem{gfx_node_ref(node), env_dyngeo_bin() << kCommandTypeShift, 0, 0, 0, 0});
  }
  // The stray item comes last, so the two that are kept stay at indices 0 and 1.
  ASSERT_EQ(env_dyngeo_prepare(env_dyngeo_bin(), items.data(), 3), 2u);
  EXPECT_EQ(items[0].command & 0xFFu, kDynGeoCellGrid);
  EXPECT_EQ(items[1].command & 0xFFu, kDynGeoShell);
  EXPECT_EQ(g_dyngeo_counts.bad_selectors, 1u);
  // The cell grid's callback draws nothing for an owner that names no grid.
  const size_t before = shh::gfx_snapshot_count(0);
  gfx_item_type_at(env_dyngeo_bin())->draw[kDynGeoCellGrid](env_dyngeo_bin(), kDynGeoCellGrid, items.data(), 1);
  EXPECT_EQ(shh::gfx_snapshot_count(0), before);
  EXPECT_EQ(g_dyngeo_counts.empty_callbacks, 1u);
}

// The two definitions take different paths: the small planet counts as a local pass, the city as a
// world pass.
TEST_F(StarShellPassTest, TheCutPicksThePathAndTheTwinkleMovesOnlySizes) {
  PointShell small, city;
  ASSERT_TRUE(env_shell_init(&small, 9, &kShellDefSmallPlanet));
  ASSERT_TRUE(env_shell_init(&city, 9, &kShellDefCity));
  draw(&small);
  EXPECT_EQ(g_shell_counts.local_passes, 1u);
  draw(&city);
  EXPECT_EQ(g_shell_counts.world_passes, 1u);
  // The same frame twice writes the same vertices; another twinkle value
  // changes sizes only.
  const auto vertices = [&](f32 twinkle) {
    // Sends the next draw back to the start of the buffer, so the 64 vertices read below are the
    // first ones this draw wrote.
    gfx_dynamic_rings_discard();
    draw(&small, twinkle);
    const std::span<const u8> vb = shh::gfx_buffer_view(g_dynamic_rings.vb);
    return std::vector<PointVertex>(reinterpret_cast<const PointVertex*>(vb.data()),
                                    reinterpret_cast<const PointVertex*>(vb.data()) + 64);
  };
  const std::vector<PointVertex> a = vertices(0.5f), b = vertices(0.5f), c = vertices(0.75f);
  u32 sizes_moved = 0;
  for (u32 i = 0; i < 64; ++i) {
    EXPECT_EQ(std::memcmp(&a[i], &b[i], sizeof(PointVertex)), 0) << i;
    EXPECT_EQ(a[i].x, c[i].x);
    EXPECT_EQ(a[i].colour, c[i].colour);
    sizes_moved += a[i].size != c[i].size ? 1u : 0u;
  }
  // More than half of the sizes have to change, so a twinkle that reached only a few points would
  // fail.
  EXPECT_GT(sizes_moved, 32u);
}

TEST_F(StarShellPassTest, ARingPastItsEndStartsAtZeroAndAShortGrantDrawsFewer) {
  PointShell s;
  ASSERT_TRUE(env_shell_init(&s, 3, &kShellDefSmallPlanet));
  // Leaves 100 bytes at the end, too few for the first bucket, so the ring has to wrap.
  g_dynamic_rings.vb_cursor = kDynamicVertexBytes - 100;
  const auto calls = draw(&s);
  ASSERT_FALSE(calls.empty());
  ASSERT_FALSE(calls[0].streams.empty());
  EXPECT_EQ(calls[0].streams[0].offset, 0u) << "discarded and started again at 0";
  // The count keeps adding up, so the short draw is measured as the difference from this value.
  const u64 full = g_shell_counts.points_drawn;
  // A limit of 100 vertices per bucket.
  g_shell_vertex_limit = 100u * kDynGeoStride;
  gfx_dynamic_rings_discard();
  draw(&s);
  // The limit is global, so it is put back before the checks and later tests draw with the full
  // one.
  g_shell_vertex_limit = kShellFrameVertexLimit;
  // Four point buckets of at most 100 points each; the flares are not part of this count.
  EXPECT_LE(g_shell_counts.points_drawn - full, 400u);
  EXPECT_GT(g_shell_counts.short_grants, 0u);
}

}  // namespace
