// Scene type 163, the small planet: its tile groups, the tile grid and the
// tiles on the turning surface, the day angle and the light it turns, and
// the scene on the stand-in device (what a dark latch still queues, the
// renderer settings it owns while shown and puts back at leave, the sky's
// device hook, the atmosphere user).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/anim/camera.h"
#include "engine/batches/perm.h"
#include "engine/core/arena.h"
#include "engine/core/math/rotation.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_items.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/family.h"
#include "engine/render/item_types.h"
#include "engine/render/items.h"
#include "engine/render/colour_layers.h"
#include "engine/render/pending.h"
#include "engine/render/render.h"
#include "game/environments/scene163.h"
#include "game/environments/scene_bodies.h"
#include "game/environments/scene_host.h"
#include "game/environments/scene_lights.h"
#include "game/environments/sky_domes.h"
#include "tests/engine/gfx/shader_programs.h"
#include "tests/engine/gfx/fixture.h"

namespace scene163_test {

alignas(16) const ModelAsset kModelA{};
alignas(16) const ModelAsset kModelB{};

// Keys ending in 0xA resolve to model A, 0xB to B, anything else to none.
const ModelAsset* resolve(u64 key) {
  switch (key & 0xF) {
    case 0xA: return &kModelA;
    case 0xB: return &kModelB;
    default: return nullptr;
  }
}

struct RunCall {
  u32 request_count;
  const DrawListLayer* layer;
  u32 instances;
  std::vector<Mat34> matrices;
  std::vector<Mat34> previous;
};
struct DispatchCall {
  u32 count;
  u32 instances;
};
std::vector<RunCall> g_runs;
std::vector<DispatchCall> g_dispatches;

void record_runs(const ModelDrawRecord*, u32 request_count, DrawListLayer* layer, u8, const ModelRecordInstance* instances,
                 u32 instance_count, u8) {
  RunCall c{request_count, layer, instance_count, {}, {}};
  for (u32 i = 0; i < instance_count; ++i) {
    c.matrices.push_back(instances[i].current);
    c.previous.push_back(instances[i].previous);
  }
  g_runs.push_back(c);
}
void record_dispatch(u32 count, ModelDrawRecord*, u32 a, void*, u32) { g_dispatches.push_back({count, a}); }

Vec4 translation(const Mat34& m) { return Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 1.0f}; }

u32 layer_items(const DrawListLayer& layer) {
  u32 n = 0;
  for (const DrawBin& b : layer.bins) n += b.count;
  return n;
}

// The light axis the fixed direction gives under the light frame of a sky
// frame of scale 4 (the frame is a similarity's inverse, so the axis is
// the direction turned back by the set's base orientation turned 15°).
constexpr f32 kScene163PinnedLightAxis[3] = {0.18995962f, -0.92934853f, -0.31658596f};

class SmallPlanetTiles : public testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    g_elemset_pass_sinks = {record_runs, record_dispatch};
    g_runs.clear();
    g_dispatches.clear();
    lists_.layer_count = kDrawListLayers;
    for (auto& m : models_) m = nullptr;
    ASSERT_TRUE(elemset_init(&set_, &kElementSet163, models_, kElements163, kElementCount163, 7, 12.0f));
  }
  void TearDown() override {
    elemset_pass_sinks_reset();
    mem_up_restore(&g_arena, mark_);
  }
  // g usable groups of one model each, rows and columns of the angle.
  void groups(u32 g, f32 angle) {
    u64 keys[kScene163TileGroups] = {};
    const u64* lists[kScene163TileGroups] = {};
    u8 counts[kScene163TileGroups] = {};
    for (u32 i = 0; i < g; ++i) {
      keys[i] = 0x10 * i + 0xA;
      lists[i] = &keys[i];
      counts[i] = 1;
    }
    scene163_tiles_resolve_with(&tiles_, lists, counts, angle, angle, 0.0f, resolve);
    // Each group's model: one lit node of each kind and one other node.
    for (u32 i = 0; i < kScene163TileGroups; ++i) {
      nodes_[i] = TileNodes{};
      if (i >= g) continue;
      nodes_[i].groups[kNodes166] = &records_[i][0];
      nodes_[i].groups[kNodes165] = &records_[i][1];
      nodes_[i].groups[kNodesOther] = &records_[i][2];
      nodes_[i].counts[kNodes166] = 1;
      nodes_[i].counts[kNodes165] = 1;
      nodes_[i].counts[kNodesOther] = 1;
    }
  }
  TilePassCounts pass() {
    set_.previous_clock = set_.clock;
    Mat34 parent = math_mat34_identity();
    for (u32 r = 0; r < 3; ++r) (&parent.r[r].x)[r] = 4.0f;
    return scene163_tiles_pass(set_, tiles_, nodes_, parent, ElementPassView{&lists_, nullptr}, kScene163TileLayers);
  }
  u8* mark_ = nullptr;
  const ModelAsset* models_[kElementCount163] = {};
  ElementSet set_{};
  TileGroups tiles_{};
  TileNodes nodes_[kScene163TileGroups] = {};
  ModelDrawRecord records_[kScene163TileGroups][3] = {};
  DrawListSet lists_{};
};

TEST_F(SmallPlanetTiles, GroupsSkipMissingModelsAndAnEmptyGroupEndsTheUsableOnes) {
  // Group 0: A, a missing key, a table key resolving to B; group 1 only
  // missing keys; group 2: A.
  const u64 g0[] = {0x1A, 0x2C, kScene163TileWeightTable[0].key | 0xB};
  const u64 g1[] = {0x3C, 0x4C};
  const u64 g2[] = {0x5A};
  const u64* lists[kScene163TileGroups] = {g0, g1, g2, nullptr, nullptr};
  const u8 counts[kScene163TileGroups] = {3, 2, 1, 0, 0};
  u8* const before = mem_up_mark(&g_arena);
  TileGroups t{};
  scene163_tiles_resolve_with(&t, lists, counts, 0.1f, 0.2f, 0.3f, resolve);
  EXPECT_EQ(t.usable, 1) << "group 1 has no model";
  EXPECT_EQ(t.groups[0].count, 2);
  EXPECT_EQ(t.groups[0].weight_sum, 20) << "a table key and a default key weigh 10 each";
  ASSERT_NE(t.groups[0].pairs, nullptr);
  EXPECT_EQ(t.groups[0].pairs[0].model, &kModelA);
  EXPECT_EQ(t.groups[0].pairs[1].model, &kModelB) << "pairs contiguous, the missing key left out";
  EXPECT_EQ(t.groups[1].pairs, nullptr);
  EXPECT_EQ(t.groups[1].count, 0);
  EXPECT_EQ(t.groups[2].count, 1) << "groups after the empty one still resolve";
  // The empty group gave its space back: only the three pairs stayed.
  EXPECT_EQ(mem_up_mark(&g_arena) - before, static_cast<std::ptrdiff_t>(3 * sizeof(TilePair)));
  EXPECT_EQ(reinterpret_cast<u8*>(t.groups[2].pairs), reinterpret_cast<u8*>(t.groups[0].pairs + 2));
  EXPECT_FLOAT_EQ(t.row_angle, 0.1f);
  EXPECT_FLOAT_EQ(t.column_angle, 0.2f);
  EXPECT_FLOAT_EQ(t.third, 0.3f);
  EXPECT_EQ(scene163_tile_weight(0x1234), kScene163TileDefaultWeight);
}

TEST_F(SmallPlanetTiles, RowsMirrorAboutTheCentreWithinTheUsableGroups) {
  struct Case {
    u32 groups;
    i32 first, last;
  };
  for (const Case c : {Case{1, -1, 0}, Case{3, -3, 2}}) {
    groups(c.groups, 0.15f);
    TileGrid grid{};
    ASSERT_TRUE(scene163_tile_grid(set_, tiles_, set_.clock, &grid));
    EXPECT_EQ(grid.first_row, c.first) << c.groups << " groups";
    EXPECT_EQ(grid.last_row, c.last) << c.groups << " groups";
    g_runs.clear();
    g_dispatches.clear();
    const TilePassCounts n = pass();
    const u32 columns = static_cast<u32>(grid.last_column - grid.first_column + 1);
    EXPECT_EQ(n.rows, static_cast<u64>(c.last - c.first + 1));
    EXPECT_EQ(n.tiles, n.rows * columns);
    EXPECT_EQ(n.refusals, 0u);
    // Per row: kind 165 at layer 6, 166 at layer 7, then the item run.
    ASSERT_EQ(g_runs.size(), 2 * n.rows);
    ASSERT_EQ(g_dispatches.size(), n.rows);
    for (u32 r = 0; r < n.rows; ++r) {
      EXPECT_EQ(g_runs[2 * r].layer, &lists_.layers[6]);
      EXPECT_EQ(g_runs[2 * r + 1].layer, &lists_.layers[7]);
      EXPECT_EQ(g_runs[2 * r].instances, columns);
      EXPECT_EQ(g_dispatches[r].instances, columns);
    }
  }
  EXPECT_EQ(scene163_tile_group_of_row(-1), 0u);
  EXPECT_EQ(scene163_tile_group_of_row(0), 0u);
  EXPECT_EQ(scene163_tile_group_of_row(-3), 2u);
  EXPECT_EQ(scene163_tile_group_of_row(2), 2u);
}

TEST_F(SmallPlanetTiles, BadAnglesOrNoGroupsDrawNothingAndNeverHang) {
  for (const f32 angle : {0.0f, -0.1f, 1.0f / 131072.0f, std::nanf(""), INFINITY}) {
    groups(2, angle);
    g_runs.clear();
    const TilePassCounts n = pass();
    EXPECT_EQ(n.rows, 0u) << angle;
    EXPECT_EQ(n.refusals, 1u) << angle;
    EXPECT_TRUE(g_runs.empty());
  }
  groups(0, 0.15f);
  TileGrid grid{};
  EXPECT_FALSE(scene163_tile_grid(set_, tiles_, set_.clock, &grid)) << "no usable group, no row";
  EXPECT_EQ(pass().rows, 0u);
  // Scratch too small for a row: the row is skipped and counted.
  groups(1, 0.15f);
  u8* const down = g_arena.down;
  g_arena.down = g_arena.up + 64;
  const TilePassCounts n = pass();
  g_arena.down = down;
  EXPECT_EQ(n.rows, 0u);
  EXPECT_EQ(n.refusals, 2u);
}

// Every tile a pass hands on carries its matrix at the set's clock and at
// the previous frame's clock (the motion blur's), in row and column order.
TEST_F(SmallPlanetTiles, ThePassGivesEachTileItsMatricesAtBothClocks) {
  groups(2, 0.15f);
  set_.previous_clock = set_.clock - 0.5f;
  Mat34 parent = math_mat34_identity();
  for (u32 r = 0; r < 3; ++r) (&parent.r[r].x)[r] = 4.0f;
  TileGrid grid{};
  ASSERT_TRUE(scene163_tile_grid(set_, tiles_, set_.clock, &grid));
  g_runs.clear();
  const TilePassCounts n =
      scene163_tiles_pass(set_, tiles_, nodes_, parent, ElementPassView{&lists_, nullptr}, kScene163TileLayers);
  const u32 columns = static_cast<u32>(grid.last_column - grid.first_column + 1);
  ASSERT_EQ(n.rows, static_cast<u64>(grid.last_row - grid.first_row + 1));
  ASSERT_EQ(g_runs.size(), 2 * n.rows);
  f32 moved = 0.0f;
  for (u32 k = 0; k < g_runs.size(); ++k) {
    const i32 row = grid.first_row + static_cast<i32>(k / 2);
    ASSERT_EQ(g_runs[k].matrices.size(), columns);
    for (u32 j = 0; j < columns; ++j) {
      const i32 col = grid.first_column + static_cast<i32>(j);
      const Mat34 now = scene163_tile_matrix(set_, tiles_, parent, row, col, set_.clock);
      const Mat34 before = scene163_tile_matrix(set_, tiles_, parent, row, col, set_.previous_clock);
      for (u32 r = 0; r < 3; ++r) {
        for (u32 c = 0; c < 4; ++c) {
          EXPECT_NEAR((&g_runs[k].matrices[j].r[r].x)[c], (&now.r[r].x)[c], 1e-4f) << row << "," << col;
          EXPECT_NEAR((&g_runs[k].previous[j].r[r].x)[c], (&before.r[r].x)[c], 1e-4f) << row << "," << col;
        }
      }
      moved = std::max(moved, std::fabs(now.r[0].w - before.r[0].w) + std::fabs(now.r[2].w - before.r[2].w));
    }
  }
  EXPECT_GT(moved, 0.01f) << "the surface turned between the clocks";
}

// A tile stays on its patch of the surface: between two clocks it moves as
// the element pass's cells do, and the grid's columns follow it.
TEST_F(SmallPlanetTiles, ATileKeepsItsPlaceOnTheTurningSurface) {
  groups(1, 0.15f);
  const Mat34 world = set_.derived.frame;
  const f32 t1 = 12.0f, t2 = 12.75f;
  // The cell frame of a fixed window cell and the tiles' turning frame
  // differ by a rotation that does not change with the clock.
  const Mat34 k1 = math_mat34_mul(math_mat34_invert_ortho(scene163_turning_frame(set_, math_mat34_identity(), t1)),
                                  elemset_cell_frame(set_, world, 0, 2, t1));
  const Mat34 k2 = math_mat34_mul(math_mat34_invert_ortho(scene163_turning_frame(set_, math_mat34_identity(), t2)),
                                  elemset_cell_frame(set_, world, 0, 2, t2));
  for (u32 r = 0; r < 3; ++r) {
    EXPECT_NEAR(k1.r[r].x, k2.r[r].x, 1e-4f);
    EXPECT_NEAR(k1.r[r].y, k2.r[r].y, 1e-4f);
    EXPECT_NEAR(k1.r[r].z, k2.r[r].z, 1e-4f);
  }
  // Tile (0, j) at t2 is where the surface carried it from t1.
  const i32 j = 3;
  const Mat34 a = scene163_tile_matrix(set_, tiles_, math_mat34_identity(), 0, j, t1);
  const Mat34 b = scene163_tile_matrix(set_, tiles_, math_mat34_identity(), 0, j, t2);
  const Mat34 carried = math_mat34_mul(
      math_mat34_mul(scene163_turning_frame(set_, math_mat34_identity(), t2),
                     math_mat34_invert_ortho(scene163_turning_frame(set_, math_mat34_identity(), t1))),
      a);
  const Vec4 pb = translation(b), pc = translation(carried);
  EXPECT_NEAR(pb.x, pc.x, 1e-3f);
  EXPECT_NEAR(pb.y, pc.y, 1e-3f);
  EXPECT_NEAR(pb.z, pc.z, 1e-3f);
  // The tile moved (the sphere turns), and the visible columns moved with
  // the surface: the top's longitude fell by the turn.
  EXPECT_GT(std::fabs(pb.x - translation(a).x) + std::fabs(pb.y - translation(a).y) + std::fabs(pb.z - translation(a).z),
            0.1f);
  // Over 30 s the surface turns 5 rad: the top runs on without a jump of
  // 2π (no whole number of columns), and the columns with it.
  const f32 t3 = t1 + 30.0f;
  TileGrid g1{}, g3{};
  ASSERT_TRUE(scene163_tile_grid(set_, tiles_, t1, &g1));
  ASSERT_TRUE(scene163_tile_grid(set_, tiles_, t3, &g3));
  const f32 turn = set_.derived.angular_speed * (t3 - t1);
  EXPECT_NEAR(std::fabs(g3.top - g1.top), std::fabs(turn), 1e-3f);
  EXPECT_NEAR(static_cast<f32>(g3.first_column - g1.first_column), (g3.top - g1.top) / 0.15f, 1.0f);
}

TEST(SmallPlanetDay, TheDayAngleRunsFromFifteenDegreesToMinusEighty) {
  EXPECT_FLOAT_EQ(scene163_day_progress(90.0f, 90.0f), 0.0f);
  EXPECT_FLOAT_EQ(scene163_day_progress(0.0f, 90.0f), 1.0f);
  EXPECT_NEAR(scene163_day_angle(scene163_day_progress(90.0f, 90.0f)), 15.0f * 3.14159265f / 180.0f, 1e-6f);
  EXPECT_NEAR(scene163_day_angle(scene163_day_progress(0.0f, 90.0f)), -80.0f * 3.14159265f / 180.0f, 1e-5f);
  // Without the remaining time the day repeats every four minutes.
  EXPECT_NEAR(scene163_day_progress(300.0f, 0.0f), 0.25f, 1e-6f);
}

TEST(SmallPlanetDay, TheLightFrameTurnsTheFixedDirection) {
  ElementSet set{};
  const ModelAsset* models[kElementCount163] = {};
  u8* const mark = mem_up_mark(&g_arena);
  ASSERT_TRUE(elemset_init(&set, &kElementSet163, models, kElements163, kElementCount163, 1, 0.0f));
  Mat34 sky = math_mat34_identity();
  for (u32 r = 0; r < 3; ++r) (&sky.r[r].x)[r] = 4.0f;
  sky.r[0].w = 3.0f;
  sky.r[1].w = -2.0f;
  const Mat34 light = scene163_light_matrix(scene163_light_frame(set, sky));
  mem_up_restore(&g_arena, mark);
  // The light axis (third column): unit, and pinned.
  const Vec4 axis = math_mat34_column(light, 2);
  EXPECT_NEAR(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z, 1.0f, 1e-5f);
  EXPECT_NEAR(axis.x, kScene163PinnedLightAxis[0], 1e-4f);
  EXPECT_NEAR(axis.y, kScene163PinnedLightAxis[1], 1e-4f);
  EXPECT_NEAR(axis.z, kScene163PinnedLightAxis[2], 1e-4f);
  EXPECT_EQ(light.r[0].w, 0.0f);
}

// ---- The scene on the stand-in device ----

class SmallPlanetScene : public gfxtest::FormatsTest {
 protected:
  void SetUp() override {
    FormatsTest::SetUp();
    begin();
    mark_ = mem_up_mark(&g_arena);
    host_ = g_scene_host;
    g_scene_host = SceneHostOps{};
    gfx_command_arena_init();
    gfx_command_arena_begin(0);
    g_colour_layers = ColourLayers{};
    std::memset(g_colour_layers.id_map, kNoColourLayer, sizeof(g_colour_layers.id_map));
    saved_layers_ = gfx_get_draw_lists()->set.layer_count;
    gfx_get_draw_lists()->set.layer_count = kDrawListLayers;
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    g_elemset_pass_sinks = {record_runs, record_dispatch};
    g_runs.clear();
    g_dispatches.clear();
    rend_shadow_settings_defaults(&g_shadow_settings);
    ASSERT_TRUE(atmo_presets_acquire());
  }
  void TearDown() override {
    atmo_presets_release();
    elemset_pass_sinks_reset();
    rend_color_layer_remove(0);
    rend_shadow_settings_defaults(&g_shadow_settings);
    g_post_scene = PostSceneValues{};
    g_scene_host = host_;
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    gfx_get_draw_lists()->set.layer_count = saved_layers_;
    gfx_command_arena_reset();
    mem_up_restore(&g_arena, mark_);
    FormatsTest::TearDown();
  }
  u8* mark_ = nullptr;
  u32 saved_layers_ = 0;
  SceneHostOps host_{};
};

TEST_F(SmallPlanetScene, ADarkLatchQueuesOnlyTheSettingsTheLayersAndTheSky) {
  const LevelSceneTypeOps* ops = scene163_ops();
  void* s = ops->create(0);
  ASSERT_NE(s, nullptr);
  const u8 hooks = g_gfx.hook_count;
  const u8 layers = g_colour_layers.count;
  u8* const before = mem_up_mark(&g_arena);
  ops->enter(s, 10.0f, 60.0f);
  EXPECT_EQ(g_gfx.hook_count, hooks + 1) << "the sky's device hook";
  ops->start(s);
  ops->update(s);
  EXPECT_EQ(g_post_scene.dome_effect, kScene163DomeEffect);
  auto* planet = static_cast<Scene163*>(s);
  ASSERT_GT(planet->sky.part_count, 0u);
  // Dark: the block, colour layer 0, the intensities and the sky only.
  ops->set_fade_mode(s, 1);
  const Mat34 basis = rend_get_frame_record()->light_sets[0].basis;
  const u64 domes = g_sky_dome_counts.queued;
  const u64 shell_items = planet->shell.points_drawn;
  const u32 sky_commands = layer_items(gfx_get_draw_lists()->set.layers[kSceneDrawLayer]);
  ops->draw(s);
  EXPECT_EQ(g_shadow_settings.flags, kScene163Shadows.flags | kShadowsOn) << "G = 0: shadows on";
  EXPECT_EQ(g_shadow_settings.map_size, 1024);
  EXPECT_FLOAT_EQ(g_shadow_settings.shadow_distance, 288.0f);
  EXPECT_EQ(g_colour_layers.count, layers + 1) << "colour layer 0";
  EXPECT_EQ(g_light_color_sets[0].a_intensity, 0.0f);
  EXPECT_EQ(g_light_color_sets[0].b_intensity, 0.0f);
  EXPECT_GT(layer_items(gfx_get_draw_lists()->set.layers[kSceneDrawLayer]), sky_commands) << "the sky mesh";
  EXPECT_EQ(0, std::memcmp(&rend_get_frame_record()->light_sets[0].basis, &basis, sizeof(basis))) << "no lights";
  EXPECT_EQ(g_sky_dome_counts.queued, domes);
  EXPECT_EQ(planet->shell.points_drawn, shell_items);
  EXPECT_TRUE(g_runs.empty());
  EXPECT_TRUE(g_dispatches.empty());
  // Bright: the lights turn and the dome is queued.
  ops->set_fade_mode(s, 0);
  ops->draw(s);
  EXPECT_NE(0, std::memcmp(&rend_get_frame_record()->light_sets[0].basis, &basis, sizeof(basis)));
  EXPECT_EQ(g_sky_dome_counts.queued, domes + 1);
  // A bright screen (G = 1, value 10) takes the shadows away.
  g_scene_host.light_gain = [] { return 1.0f; };
  ops->draw(s);
  EXPECT_EQ(g_shadow_settings.flags & kShadowsOn, 0);
  // Leave puts back what the type owned and removes the hook.
  ops->leave(s);
  ShadowSettings defaults{};
  rend_shadow_settings_defaults(&defaults);
  EXPECT_EQ(0, std::memcmp(&g_shadow_settings, &defaults, sizeof(defaults)));
  EXPECT_EQ(g_colour_layers.count, layers);
  EXPECT_EQ(g_post_scene.dome_effect, nullptr);
  EXPECT_EQ(g_post_scene.bloom_flags & 1, 1);
  EXPECT_EQ(g_post_scene.bloom_factor, 0.0f);
  EXPECT_EQ(g_gfx.hook_count, hooks);
  mem_up_restore(&g_arena, before);
}

TEST_F(SmallPlanetScene, TheAtmosphereUserIsTakenOnceAndGivenBackOnlyWhenFlagged) {
  g_scene_registration = SceneRegistration{};
  scene_registration_reset();
  const u32 users = g_atmo_counts.users;
  scene163_register(nullptr, 1);
  scene163_register(nullptr, 1);
  EXPECT_EQ(g_atmo_counts.users, users + 1);
  EXPECT_EQ(scene_type_find(163), scene163_ops());
  scene163_unregister(nullptr);
  EXPECT_EQ(g_atmo_counts.users, users);
  scene163_unregister(nullptr);
  EXPECT_EQ(g_atmo_counts.users, users) << "no flag, nothing given back";
  g_scene_registration = SceneRegistration{};
  scene_registration_reset();
}

// The scene camera as the level's run holds it (a little behind and above
// the planet's top, looking 8.4 degrees down).
CameraRecord g_dome_scene_camera{};
CameraRecord* dome_scene_camera() { return &g_dome_scene_camera; }

// The dome stands 1200 units out: it goes to the scene layer, which the
// renderer collects with its scene camera (near 32, far 2048), where it is
// kept as a bounded command; the play view's depth range (far 64) would
// drop it.
TEST_F(SmallPlanetScene, TheDomeIsKeptByTheSceneLayerPassAndDrawnAheadOfTheCamera) {
  atmo_presets_release();
  perm_register_proshade();
  ASSERT_TRUE(atmo_presets_acquire()) << "with the sky's permutation slot";
  gfx_item_types_clear();
  rend_register_item_types();
  const f32 down = 0.147f;
  g_dome_scene_camera = CameraRecord{};
  g_dome_scene_camera.world = math_mat34_identity();
  g_dome_scene_camera.world.r[1] = Vec4{0.0f, std::cos(down), std::sin(down), 1.14f};
  g_dome_scene_camera.world.r[2] = Vec4{0.0f, -std::sin(down), std::cos(down), -5.0f};
  g_scene_host.scene_camera = dome_scene_camera;
  RenderCamera view{}, play{};
  const ProjectionParams pp{0.8f, 16.0f / 9.0f, 32.0f, 2048.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
  ProjectionParams play_pp = pp;
  play_pp.near_distance = 0.125f;
  play_pp.far_distance = 64.0f;
  gfx_camera_set(g_dome_scene_camera.world, &view, pp);
  gfx_camera_set(g_dome_scene_camera.world, &play, play_pp);
  gfx_camera_stack_begin(&view);

  const LevelSceneTypeOps* ops = scene163_ops();
  void* s = ops->create(0);
  ASSERT_NE(s, nullptr);
  u8* const before = mem_up_mark(&g_arena);
  ops->enter(s, 10.0f, 60.0f);
  ops->start(s);
  ops->update(s);
  ops->set_fade_mode(s, 0);
  g_sky_dome_counts = SkyDomeCounts{};
  gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
  ops->draw(s);
  ASSERT_EQ(g_sky_dome_counts.queued, 1u);

  // The dome's command in the scene layer (the dome's permutation 8 and
  // vertex format 11), bounded; nothing of the environment in layer 7.
  gfx_layer_bins_total(&gfx_get_draw_lists()->set);
  EXPECT_EQ(gfx_get_draw_lists()->set.layers[7].total, 0u);
  DrawListLayer* layer = &gfx_get_draw_lists()->set.layers[kSceneDrawLayer];
  constexpr u32 kDomeB = 1u << 26 | 8u << 18 | 11u << 11;
  u32 dome_ref = 0;
  for (u32 ref = layer->bins[kItemTypeCommand].head; ref != 0; ref = gfx_node_at(ref)->next) {
    if (gfx_node_at<DrawCommand>(ref)->b == kDomeB) dome_ref = dome_ref == 0 ? ref : ~0u;
  }
  ASSERT_NE(dome_ref, 0u) << "the dome goes to the scene layer";
  ASSERT_NE(dome_ref, ~0u) << "one dome";
  EXPECT_EQ(gfx_node_at<DrawNode>(dome_ref)->bounds & kBoundsNone, 0u) << "bounded";
  // The play view's range drops it; the scene camera's keeps it.
  const auto collect = [&](const RenderCamera& camera, DrawItem* out) {
    DrawItem* end = gfx_collect_draw_items(&camera, out, nullptr, layer, 0, 1280, 720, 4, 4);
    DrawItem* kept = out;
    for (DrawItem* it = out; it != end; ++it) {
      if (it->node == dome_ref) *kept++ = *it;
    }
    return kept;
  };
  std::vector<DrawItem> items(layer->total + 1);
  EXPECT_EQ(collect(play, items.data()) - items.data(), 0) << "past the play view's far plane";
  DrawItem* kept = collect(view, items.data());
  ASSERT_EQ(kept - items.data(), 1) << "the scene camera keeps the dome";
  const size_t calls = plat::harness::gfx_snapshot_count(0);
  gfx_dev()->BeginScene();
  gfx_dispatch_draw_items(items.data(), kept);
  gfx_dev()->EndScene();
  EXPECT_EQ(g_sky_dome_counts.drawn, 1u);
  EXPECT_EQ(g_sky_dome_counts.refused, 0u);
  const auto all = plat::harness::gfx_snapshot_view(0);
  char name[40];
  std::snprintf(name, sizeof(name), "ProShade:%016llx", static_cast<unsigned long long>(kProShadeKeys[8]));
  ASSERT_EQ(all.size(), calls + 1);
  EXPECT_TRUE(shadertest::drew(all[calls], std::string(name)));
  EXPECT_EQ(all[calls].primitive, D3DPT_TRIANGLELIST);
  ASSERT_FALSE(all[calls].streams.empty());
  EXPECT_EQ(all[calls].streams[0].stride, sizeof(SkyDomeVertex));

  ops->leave(s);
  gfx_camera_stack_end();
  gfx_item_types_clear();
  atmo_presets_release();  // the fixture's user: its release finds none
  gfx_families_clear();    // registered in the arena the fixture gives back
  mem_up_restore(&g_arena, before);
}

}  // namespace scene163_test
