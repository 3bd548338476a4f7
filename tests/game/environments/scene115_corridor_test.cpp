// Scene type 115's ring corridor: the path frames, the shipped layer's
// derived values, the window kept through random walks of the time against
// fresh builds, the strands' advances and shift, the draw's lists and
// cull, and the type's dark latch and camera-track start.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/anim/camera.h"
#include "engine/batches/batch_kinds.h"
#include "engine/batches/material_item.h"
#include "engine/core/arena.h"
#include "engine/fx/fx_glare.h"
#include "engine/gfx/camera.h"
#include "game/environments/scene115_corridor.h"
#include "game/environments/scene115_type.h"
#include "game/environments/scene_host.h"
#include "tests/engine/gfx/fixture.h"
#include "tests/engine/gfx/model_fixture.h"

namespace scene115_corridor_test {

// ---- Recording model kinds ----

struct DrawCall {
  u32 records;
  u32 instances;
  std::vector<Mat34> worlds;
};
BatchKind g_kind;
std::vector<DrawCall> g_calls;

const ModelKindOps kRecorder = {
    [](u32 number) -> BatchKind* { return number != 0 ? &g_kind : nullptr; },
    nullptr,
    nullptr,
    [](BatchKind*, void* context, ModelDrawRecord*, u32 n, u32, u32) {
      const auto* c = static_cast<const ModelDrawContext*>(context);
      DrawCall call{n, c != nullptr ? c->count : 0, {}};
      for (u32 i = 0; c != nullptr && i < c->count; ++i) call.worlds.push_back(c->instances[i].current);
      g_calls.push_back(call);
    },
};

// A model of `meshes` nodes over one geometry whose box has the half-extents.
const ModelAsset* boxed_model(u32 meshes, f32 half) {
  modeltest::Desc d;
  d.materials = {modeltest::Material{47, 0, 0}};
  for (u32 i = 0; i < meshes; ++i) d.meshes.push_back(ModelMesh{0, 0, 0, -1, 0});
  ModelAsset* m = modeltest::build(d);
  auto* mesh = reinterpret_cast<BatchMesh*>(m->geometries.get(1)[0].get(sizeof(BatchMesh)));
  for (u32 a = 0; a < 3; ++a) mesh->box_half[a] = half;
  return m;
}

bool near_mat(const Mat34& a, const Mat34& b, f32 eps) {
  for (u32 r = 0; r < 3; ++r) {
    const f32* x = &a.r[r].x;
    const f32* y = &b.r[r].x;
    for (u32 c = 0; c < 4; ++c) {
      if (!(std::fabs(x[c] - y[c]) <= eps)) return false;
    }
  }
  return true;
}

class CorridorTest : public testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    saved_ops_ = g_model_kind_ops;
    g_model_kind_ops = &kRecorder;
    g_calls.clear();
    // Two boxed shapes; every third key names nothing.
    const ModelAsset* a = boxed_model(2, 1.0f);
    const ModelAsset* b = boxed_model(3, 0.5f);
    for (u32 i = 0; i < kRingModels; ++i) items_[i] = i % 3 == 2 ? nullptr : (i % 2 == 0 ? a : b);
  }
  void TearDown() override {
    g_model_kind_ops = saved_ops_;
    mem_up_restore(&g_arena, mark_);
  }
  // Every slot of the window against a fresh build of its segment, byte for
  // byte: count, bounds and instances.
  void expect_window_fresh(RingCorridor& rc, const char* what) {
    const RingLayer& l = rc.layers[0];
    const u32 h = env_rings_layer_word(rc, 0);
    ASSERT_EQ(l.ring.used, l.window) << what;
    std::vector<u8> items(size_t{l.capacity} * sizeof(RingInstance));
    for (u32 i = 0; i < l.ring.used; ++i) {
      const i32 s = l.ring.first + static_cast<i32>(i);
      const SegmentSlot* slot = env_segring_slot(l.ring, s);
      ASSERT_NE(slot, nullptr);
      SegmentSlot fresh{};
      fresh.items = items.data();
      env_rings_build_segment(&rc, 0, &fresh, s, h);
      ASSERT_EQ(slot->segment, s) << what;
      ASSERT_EQ(slot->count, fresh.count) << what << " segment " << s;
      ASSERT_EQ(std::memcmp(slot->owner, fresh.owner, sizeof(fresh.owner)), 0) << what << " segment " << s;
      ASSERT_EQ(std::memcmp(slot->items, fresh.items, size_t{fresh.count} * sizeof(RingInstance)), 0)
          << what << " segment " << s;
    }
  }
  const ModelAsset* items_[kRingModels] = {};
  u8* mark_ = nullptr;
  const ModelKindOps* saved_ops_ = nullptr;
};

// ---- Frames and derived values ----

TEST(CorridorFrames, TheShippedAxisAndAnAxisAlongYTheFallback) {
  struct Case {
    Vec4 axis;
    Vec4 columns[3];
  };
  const Case cases[] = {
      {{1, 0, 0, 0}, {{1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}}},
      {{0, 3, 0, 0}, {{0, 1, 0, 0}, {0, 0, -1, 0}, {-1, 0, 0, 0}}},  // |(-d.z, 0, d.x)|² = 0
  };
  for (const Case& c : cases) {
    const Mat34 m = env_frame_from_axis(c.axis, Vec4{4, 5, 6, 1});
    for (u32 col = 0; col < 3; ++col) {
      const f32 got[3] = {(&m.r[0].x)[col], (&m.r[1].x)[col], (&m.r[2].x)[col]};
      EXPECT_NEAR(got[0], c.columns[col].x, 1e-6f) << c.axis.y << " column " << col;
      EXPECT_NEAR(got[1], c.columns[col].y, 1e-6f) << c.axis.y << " column " << col;
      EXPECT_NEAR(got[2], c.columns[col].z, 1e-6f) << c.axis.y << " column " << col;
    }
    EXPECT_EQ(m.r[0].w, 4.0f);
    EXPECT_EQ(m.r[2].w, 6.0f);
  }
}

TEST(CorridorLayers, TheShippedLayersDerivedValuesAndAZeroStrandCountEndsTheList) {
  RingCorridor rc{};
  rc.params = &kRingCorridorParams;
  env_rings_setup_layers(&rc);
  ASSERT_EQ(rc.layer_count, 1);
  const RingLayer& l = rc.layers[0];
  EXPECT_EQ(l.length, 60.0f);
  EXPECT_EQ(l.extent, 700.0f);
  EXPECT_EQ(l.window, 24u);
  EXPECT_EQ(l.capacity, 150u);
  EXPECT_EQ(l.origin, -610.0f);
  EXPECT_EQ(l.scale, 1.25f);
  EXPECT_EQ(l.scale_spread, 0.625f);
  EXPECT_EQ(l.axis[1], 1.0f);
  EXPECT_EQ(l.axis_spread[2], 0.25f);
  EXPECT_EQ(l.gap_centre, -10.0f);
  EXPECT_EQ(l.gap_spread, 2.0f);
  EXPECT_EQ(l.reach, 1u);
  EXPECT_EQ(l.cluster_capacity, 12u);
  EXPECT_EQ(rc.cluster_count_min, 1u);
  EXPECT_EQ(rc.cluster_count_range, 4u);
  // A second layer is read; a third whose strand count is 0 ends the list.
  RingCorridorParams p = kRingCorridorParams;
  p.layers[1] = p.layers[0];
  p.layers[1].length = 30.0f;
  p.layers[3] = p.layers[0];
  rc.params = &p;
  env_rings_setup_layers(&rc);
  EXPECT_EQ(rc.layer_count, 2);
  EXPECT_EQ(rc.layers[1].window, 47u);
  p.layers[0].strands = 0;
  env_rings_setup_layers(&rc);
  EXPECT_EQ(rc.layer_count, 0);
}

// ---- The window ----

TEST_F(CorridorTest, EverySlotEqualsAFreshBuildThroughRandomWalksOfTime) {
  RingCorridor rc;
  ASSERT_TRUE(env_rings_init(&rc, &kRingCorridorParams, kRingModelTable, items_, 0x115u, 10.0f));
  expect_window_fresh(rc, "init");
  std::mt19937 gen(1151);
  std::uniform_real_distribution<f32> step(-0.9f, 0.9f);
  std::uniform_real_distribution<f32> jump(-60.0f, 60.0f);
  f32 t = 10.0f;
  u64 built = rc.counts.segments_built;
  for (u32 i = 0; i < 40; ++i) {
    // Mostly steps of under a segment either way, now and then a jump past
    // the window (24 segments are 16 s).
    t += i % 7 == 6 ? jump(gen) : step(gen);
    env_rings_update(&rc, t);
    expect_window_fresh(rc, "walk");
  }
  EXPECT_GT(rc.counts.segments_built, built + 24) << "the jumps rebuilt whole windows";
  EXPECT_GT(rc.counts.missing, 0u) << "instances of a missing model keep their place";
  // Back to the start: the same window as at init.
  RingCorridor again;
  env_rings_update(&rc, 10.0f);
  const u8* up = mem_up_mark(&g_arena);
  ASSERT_TRUE(env_rings_init(&again, &kRingCorridorParams, kRingModelTable, items_, 0x115u, 10.0f));
  for (u32 i = 0; i < rc.layers[0].ring.used; ++i) {
    const i32 s = rc.layers[0].ring.first + static_cast<i32>(i);
    const SegmentSlot* a = env_segring_slot(rc.layers[0].ring, s);
    const SegmentSlot* b = env_segring_slot(again.layers[0].ring, s);
    ASSERT_EQ(a->count, b->count);
    EXPECT_EQ(std::memcmp(a->items, b->items, size_t{a->count} * sizeof(RingInstance)), 0) << s;
  }
  mem_up_restore(&g_arena, const_cast<u8*>(up));
}

// ---- Strands ----

TEST_F(CorridorTest, AShortAdvanceIsTheMinimumStepAndTheShiftLandsOnTheNextSegment) {
  struct Case {
    const char* name;
    f32 gap_centre;
  };
  // The shipped layer; one whose gaps make every advance short; one whose
  // gaps make every strand hold one instance.
  const Case cases[] = {{"shipped", 0.0f}, {"short", -1000.0f}, {"wide", 1000.0f}};
  for (const Case& c : cases) {
    RingCorridorParams p = kRingCorridorParams;
    p.layers[0].gap_centre = c.gap_centre;
    RingCorridor rc;
    const u8* up = mem_up_mark(&g_arena);
    ASSERT_TRUE(env_rings_init(&rc, &p, kRingModelTable, items_, 0xC0FFEEu, 0.0f));
    const RingLayer& l = rc.layers[0];
    std::vector<RingInstance> items(l.capacity);
    std::vector<ClusterPoint> points(l.cluster_capacity);
    for (i32 s = -3; s < 3; ++s) {
      const u32 np = env_rings_cluster_points(rc, l, s, 77u, points.data());
      u32 at = 0;
      for (u32 j = 0; j < l.strands; ++j) {
        const RingStrandResult r = env_rings_build_strand(rc, l, j, s, 77u, points.data(), np, items.data(), at);
        EXPECT_GE(r.count, 1u) << c.name << ": a strand started with room";
        if (c.gap_centre < 0.0f) {
          EXPECT_EQ(r.last_advance, 2.0f) << c.name;
        }
        if (c.gap_centre > 0.0f) {
          EXPECT_EQ(r.count, 1u) << c.name;
        }
        // Each next instance one shifted advance on; past the last, the end.
        const f32 last = items[r.first + r.count - 1].base.r[0].w;
        EXPECT_NEAR(last + r.last_advance + r.delta, r.end, 1e-4f) << c.name << " strand " << j;
        EXPECT_EQ(items[r.first].base.r[0].w, l.templates[j].offset) << "the first instance stays";
        EXPECT_EQ(r.end, l.templates[j].offset + l.length);
        if (c.gap_centre < 0.0f && r.count > 1) {
          EXPECT_NEAR(items[r.first + 1].base.r[0].w - items[r.first].base.r[0].w, 2.0f + r.delta, 1e-4f);
        }
        at += r.count;
      }
    }
    mem_up_restore(&g_arena, const_cast<u8*>(up));
  }
}

TEST_F(CorridorTest, AFullSlotGivesTheLaterStrandsNoneAndItsFillerAShiftOfZeroOrMore) {
  // Forty strands of short advances: 31 instances a strand fill the 1,200
  // of a segment within strand 38.
  RingCorridorParams p = kRingCorridorParams;
  p.layers[0].gap_centre = -1000.0f;
  p.layers[0].strands = 40;
  RingCorridor rc;
  ASSERT_TRUE(env_rings_init(&rc, &p, kRingModelTable, items_, 0x1u, 0.0f));
  const RingLayer& l = rc.layers[0];
  ASSERT_EQ(l.capacity, 1200u);
  std::vector<RingInstance> items(l.capacity);
  std::vector<ClusterPoint> points(l.cluster_capacity);
  const u32 np = env_rings_cluster_points(rc, l, 5, 9u, points.data());
  u32 at = 0;
  std::vector<RingStrandResult> results;
  for (u32 j = 0; j < l.strands; ++j) {
    results.push_back(env_rings_build_strand(rc, l, j, 5, 9u, points.data(), np, items.data(), at));
    at += results.back().count;
  }
  EXPECT_EQ(at, l.capacity);
  EXPECT_EQ(results[37].count, 31u);
  EXPECT_EQ(results[38].count, 1200u - 38u * 31u);
  EXPECT_GE(results[38].delta, 0.0f);
  EXPECT_EQ(results[39].count, 0u);
  // The slot's own build holds the same.
  SegmentSlot slot{};
  std::vector<u8> bytes(size_t{l.capacity} * sizeof(RingInstance));
  slot.items = bytes.data();
  env_rings_build_segment(&rc, 0, &slot, 5, 9u);
  EXPECT_EQ(slot.count, l.capacity);
  EXPECT_EQ(std::memcmp(bytes.data(), items.data(), bytes.size()), 0);
}

// ---- Draw ----

TEST_F(CorridorTest, OneDrawPerModelWithInstancesAndNothingForASlotOutsideTheView) {
  RingCorridor rc;
  ASSERT_TRUE(env_rings_init(&rc, &kRingCorridorParams, kRingModelTable, items_, 0x2468u, 3.0f));
  const RingLayer& l = rc.layers[0];
  FrustumPlanes all{};
  for (Vec4& p : all.planes) p = Vec4{0.0f, 0.0f, 0.0f, 1.0f};
  // What each slot holds of drawable models.
  u32 per_model[kRingModels] = {};
  u32 drawable = 0;
  for (u32 i = 0; i < l.ring.used; ++i) {
    const SegmentSlot* slot = env_segring_slot(l.ring, l.ring.first + static_cast<i32>(i));
    const auto* inst = reinterpret_cast<const RingInstance*>(slot->items);
    for (u32 n = 0; n < slot->count; ++n) {
      if (items_[inst[n].model] == nullptr) continue;
      ++per_model[inst[n].model];
      ++drawable;
    }
  }
  u32 models_used = 0;
  for (u32 c : per_model) models_used += c != 0 ? 1u : 0u;
  ASSERT_GT(models_used, 1u);
  const u8* up = mem_up_mark(&g_arena);
  const u8* down = g_arena.down;
  EXPECT_EQ(env_rings_draw(&rc, &all), models_used);
  EXPECT_EQ(mem_up_mark(&g_arena), up);
  EXPECT_EQ(g_arena.down, down) << "the lists are scratch";
  u32 instances = 0;
  for (const DrawCall& c : g_calls) instances += c.instances;
  // One run per model (its nodes share a kind), each with all its instances.
  EXPECT_EQ(g_calls.size(), models_used);
  EXPECT_EQ(instances, drawable);
  EXPECT_EQ(rc.counts.instances_drawn, drawable);
  // Nothing in view: nothing drawn, every slot culled.
  FrustumPlanes none = all;
  none.planes[0] = Vec4{0.0f, 0.0f, 0.0f, -1.0f};
  g_calls.clear();
  EXPECT_EQ(env_rings_draw(&rc, &none), 0u);
  EXPECT_TRUE(g_calls.empty());
  // The half-space x < 0: the slots entirely beyond it add nothing.
  FrustumPlanes half = all;
  half.planes[0] = Vec4{-1.0f, 0.0f, 0.0f, 0.0f};
  g_calls.clear();
  env_rings_draw(&rc, &half);
  u32 shown = 0;
  for (const DrawCall& c : g_calls) {
    shown += c.instances;
    for (const Mat34& w : c.worlds) EXPECT_LT(w.r[0].w, 150.0f) << "from a slot that reaches x < 0";
  }
  EXPECT_GT(shown, 0u);
  EXPECT_LT(shown, drawable);
}

TEST_F(CorridorTest, AtThePassTimeAnInstanceIsTheSegmentFrameTimesItsBase) {
  RingCorridor rc;
  ASSERT_TRUE(env_rings_init(&rc, &kRingCorridorParams, kRingModelTable, items_, 0x99u, 1.0f));
  const RingLayer& l = rc.layers[0];
  const SegmentSlot* slot = env_segring_slot(l.ring, l.ring.first + 3);
  ASSERT_GT(slot->count, 0u);
  const RingInstance& inst = reinterpret_cast<const RingInstance*>(slot->items)[0];
  ASSERT_NE(inst.spin_rate, 0.0f);
  const Mat34 frame = env_rings_segment_frame(rc, l, l.ring.first + 3, inst.tau);
  EXPECT_TRUE(near_mat(env_rings_instance_world(frame, inst, inst.tau), math_mat34_mul(frame, inst.base), 1e-5f));
  EXPECT_FALSE(near_mat(env_rings_instance_world(frame, inst, inst.tau + 1.0f), math_mat34_mul(frame, inst.base), 1e-3f));
  // At its pass time the instance's offset along the path is its own x:
  // the segment frame puts the plane through the path origin there.
  const Mat34 world = math_mat34_mul(frame, inst.base);
  EXPECT_NEAR(world.r[0].w, 0.0f, 1e-2f);
  // Angles wrap to [-π, π).
  EXPECT_NEAR(env_rings_wrap_angle(3.5f), 3.5f - 6.2831853f, 1e-5f);
  EXPECT_NEAR(env_rings_wrap_angle(-3.5f), 6.2831853f - 3.5f, 1e-5f);
  EXPECT_NEAR(env_rings_wrap_angle(3.14159265f), -3.14159265f, 1e-5f);
  EXPECT_EQ(env_rings_wrap_angle(NAN), 0.0f);
}

// ---- The type ----

f32 g_offsets_set = -1.0f;
CameraRecord g_camera{};
u32 g_camera_flags = 0;

class CorridorTypeTest : public gfxtest::FormatsTest {
 protected:
  void SetUp() override {
    FormatsTest::SetUp();
    begin();
    mark_ = mem_up_mark(&g_arena);
    saved_host_ = g_scene_host;
    g_scene_host = SceneHostOps{};
    g_camera = CameraRecord{};
    g_camera.fov = 0.8f;
    g_scene_host.scene_camera = [] { return &g_camera; };
    g_scene_host.camera_flags = [] { return g_camera_flags; };
    g_scene_host.set_player_time_offsets = [](f32 x) { g_offsets_set = x; };
    g_camera_flags = 0;
    g_offsets_set = -1.0f;
    g_scene_clock = 12.0f;
  }
  void TearDown() override {
    g_scene_host = saved_host_;
    g_camera_flags = 0;
    mem_up_restore(&g_arena, mark_);
    FormatsTest::TearDown();
  }
  u8* mark_ = nullptr;
  SceneHostOps saved_host_{};
};

TEST_F(CorridorTypeTest, ADarkLatchQueuesTheSkyOnlyAndTheTrackModesStartSetsTheOffsets) {
  const LevelSceneTypeOps* ops = scene115_ops();
  void* instance = ops->create(0);
  ASSERT_NE(instance, nullptr);
  auto* s = static_cast<Scene115Instance*>(instance);
  ops->enter(instance, 12.0f, 0.0f);
  EXPECT_TRUE(near_mat(g_camera.world, kScene115Pose, 0.0f)) << "the fixed pose";
  EXPECT_TRUE(near_mat(g_camera.previous.world, kScene115Pose, 0.0f));
  ASSERT_EQ(s->corridor.ready, 1);
  EXPECT_EQ(s->grid_ready, 1);
  EXPECT_GT(s->corridor.counts.segments_built, 0u);
  ops->start(instance);
  EXPECT_EQ(g_offsets_set, -1.0f) << "outside camera-track mode the offsets stay";
  EXPECT_EQ(s->latch.value, kSceneFadeFull);
  ops->update(instance);
  // Dark: no bursts and no corridor. The skip-once flag stays set when no
  // burst was asked for and is taken by the first one asked.
  s->latch.value = 0;
  g_fx_kind_skip = 1;
  const FxGlareCounts glare = g_fx_glare_counts;
  const u64 draws = s->corridor.counts.draws;
  ops->draw(instance);
  EXPECT_EQ(g_fx_kind_skip, 1);
  EXPECT_EQ(g_fx_glare_counts.skipped, glare.skipped);
  EXPECT_EQ(s->corridor.counts.draws, draws);
  // Bright: the grid's bursts take the flag; the corridor is drawn.
  s->latch.value = kSceneFadeFull;
  ops->draw(instance);
  EXPECT_EQ(g_fx_kind_skip, 0);
  EXPECT_EQ(g_fx_glare_counts.skipped, glare.skipped + 1);
  EXPECT_EQ(s->corridor.counts.draws, draws + 1);
  // Camera-track mode: start moves the camera to the track and sets every
  // player's offset 32 s after the song time.
  g_camera_flags = kSceneCameraTrackFlag;
  ops->start(instance);
  EXPECT_EQ(g_offsets_set, 32.0f);
  EXPECT_FALSE(near_mat(g_camera.world, kScene115Pose, 1e-3f)) << "the track's camera";
  ops->leave(instance);
  EXPECT_EQ(s->active, 0);
  EXPECT_EQ(s->sky.hooked, 0);
}

}  // namespace scene115_corridor_test
