// The star-field scene types 131 and 120: their registration, type 131's
// camera poses at enter and what start builds, the path table of type 120
// (its count, its ends, a missing curve, the key search), the latch's dark
// draw and the kind scales, the light reset, and a device loss and a leave
// while shown.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

#include "engine/anim/camera.h"
#include "engine/batches/perm.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/resource.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/gfx/texture.h"
#include "engine/render/items.h"
#include "engine/render/render.h"
#include "game/environments/dyngeo.h"
#include "game/environments/scene_bodies.h"
#include "game/environments/scene_host.h"
#include "game/environments/scene_starfield.h"
#include "game/environments/scene_types.h"
#include "tests/engine/gfx/fixture.h"

namespace {

namespace shh = plat::harness;

// ---- The curve: eight points on clamped cubic knots (a corkscrew) ----

struct StarfieldCurve {
  // The floats start at offset 12, so four-byte alignment of the array aligns them too. 24
  // coordinates, 6 lengths and 12 knots make 42 floats, 180 bytes in all with the head.
  alignas(4) u8 bytes[512] = {};
  SplineTrack track{};
  static constexpr f32 kPoints[8][3] = {{12, 0, 0},   {0, 12, 60},  {-12, 0, 120}, {0, -12, 180},
                                         {12, 0, 240}, {0, 12, 300}, {-12, 0, 360}, {0, -12, 420}};
  StarfieldCurve() {
    const u8 head[4] = {3, 2, 8, 0};
    std::memcpy(bytes, head, 4);
    std::vector<f32> f;
    for (const auto& p : kPoints) f.insert(f.end(), {p[0], p[1], p[2]});
    for (u32 i = 0; i < 6; ++i) f.push_back(static_cast<f32>(i));  // lengths (not read here)
    // Eight points of degree 3 need 8 + 3 + 1 = 12 knots. Four equal knots at each end make the
    // curve pass through its first and last points, and the steps of 0.2 between them give five
    // spans.
    for (f32 k : {0.0f, 0.0f, 0.0f, 0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 1.0f, 1.0f, 1.0f}) f.push_back(k);
    std::memcpy(bytes + 12, f.data(), f.size() * 4);
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot stand
    // in a constructor.
    EXPECT_TRUE(math_spline_track_view(&track, bytes, 12 + f.size() * 4));
  }
};

Vec4 starfield_sample_position(const ScenePathSample& s) {
  return Vec4{s.position[0], s.position[1], s.position[2], 1.0f};
}

// Compares bits with no tolerance, so it suits results that must come from the very same
// computation; even 0 and -0 count as different.
bool starfield_same(const Mat34& a, const Mat34& b) { return std::memcmp(&a, &b, sizeof(Mat34)) == 0; }

TEST(StarfieldPath, TenSecondsGiveOneHundredFiftyOneSamplesEndingAtTheCurvesEnd) {
  // 151 samples bound 150 intervals, fifteen a second. 0.05 s is shorter than one interval of 1/15
  // s and still gets a sample at both ends.
  EXPECT_EQ(scene120_sample_count(10.0f), 151u);
  EXPECT_EQ(scene120_sample_count(0.05f), 2u);
  // Lengths that would divide by zero or by no number: one sample.
  for (f32 l : {0.0f, -3.0f, std::nanf(""), INFINITY}) EXPECT_EQ(scene120_sample_count(l), 1u) << l;
  // Zero is the refusal and differs from the single sample of an unusable length, which is still a
  // valid path.
  EXPECT_EQ(scene120_sample_count(1e9f), 0u) << "past the limit: refused";

  const StarfieldCurve c;
  Mat34 base = math_mat34_identity();
  // The shift of 10 in x turns the curve's first x of 12 into 22 and its last x of 0 into 10,
  // while y and z stay as they are.
  base.r[0].w = 10.0f;  // the frame moves the whole path
  std::vector<ScenePathSample> s(151);
  scene120_path_fill(s.data(), 151, 10.0f, base, &c.track);
  // Clamped knots: the path starts at the first point and ends, at u = 1,
  // on the last.
  EXPECT_NEAR(s[0].position[0], 22.0f, 1e-4f);
  EXPECT_NEAR(s[150].position[0], 10.0f, 1e-3f);
  EXPECT_NEAR(s[150].position[1], -12.0f, 1e-3f);
  EXPECT_NEAR(s[150].position[2], 420.0f, 1e-2f);
  // Each orientation's axis follows the path: the next sample lies ahead.
  for (u32 i = 0; i + 1 < 151; ++i) {
    const Mat34 m = math_quat_to_mat34(Quat{s[i].q[0], s[i].q[1], s[i].q[2], s[i].q[3]});
    const Vec4 step = math_vec3_sub(starfield_sample_position(s[i + 1]), starfield_sample_position(s[i]));
    // The third column of the rotation is the forward axis. A positive dot product asks only that
    // the next sample lies less than 90 degrees off it, which leaves room for the bends of the
    // corkscrew. The last sample has no successor, so the loop stops one short.
    EXPECT_GT(step.x * m.r[0].z + step.y * m.r[1].z + step.z * m.r[2].z, 0.0f) << i;
  }
}

TEST(StarfieldPath, PastTheEndHoldsTheLastSampleAndBeforeTimeZeroTheFirst) {
  const StarfieldCurve c;
  std::vector<ScenePathSample> s(151);
  scene120_path_fill(s.data(), 151, 10.0f, math_mat34_identity(), &c.track);
  const Mat34 last = scene120_path_camera(s.data(), 151, 10.0f);
  EXPECT_TRUE(starfield_same(scene120_path_camera(s.data(), 151, 12.5f), last));
  EXPECT_TRUE(starfield_same(scene120_path_camera(s.data(), 151, 1e6f), last));
  const Mat34 first = scene120_path_camera(s.data(), 151, 0.0f);
  EXPECT_TRUE(starfield_same(scene120_path_camera(s.data(), 151, -1.0f), first));
  // NaN compares false with everything, so it has to be caught on the way to the first sample
  // rather than reach the index arithmetic.
  EXPECT_TRUE(starfield_same(scene120_path_camera(s.data(), 151, std::nanf("")), first));
  // Without this a path that never moves would pass every comparison above.
  EXPECT_FALSE(starfield_same(first, last));
  // In between the camera moves, and sits the offset's distance behind the
  // path: the offset's translation in the sample's frame.
  const Mat34 mid = scene120_path_camera(s.data(), 151, 4.3f);
  EXPECT_FALSE(starfield_same(mid, scene120_path_camera(s.data(), 151, 4.4f)));
  const Mat34 frame = math_mat34_from_quat_pos(Quat{s[0].q[0], s[0].q[1], s[0].q[2], s[0].q[3]},
                                               starfield_sample_position(s[0]));
  // The order of the product matters: the offset is applied inside the sample's frame, so the
  // camera turns with the path instead of keeping a fixed distance along the world's axes.
  EXPECT_TRUE(starfield_same(first, math_mat34_mul(frame, scene120_camera_offset())));
  const Mat34 off = scene120_camera_offset();
  EXPECT_NEAR(std::sqrt(off.r[0].w * off.r[0].w + off.r[1].w * off.r[1].w + off.r[2].w * off.r[2].w), 33.183f,
              1e-3f);
}

TEST(StarfieldPath, NoCurveOrNoLengthGiveAConstantCamera) {
  Mat34 base = math_mat34_identity();
  base.r[1].w = 7.0f;
  const StarfieldCurve c;
  SplineTrack empty{};
  struct Case {
    const SplineTrack* curve;
    f32 length;
    u32 count;
  };
  // Three ways to have no path: no track, a track without points, and a good curve with length 0,
  // whose count of 1 is what scene120_sample_count gives for that length.
  for (const Case& k : {Case{nullptr, 10.0f, 151}, Case{&empty, 10.0f, 151}, Case{&c.track, 0.0f, 1}}) {
    std::vector<ScenePathSample> s(k.count);
    scene120_path_fill(s.data(), k.count, k.length, base, k.curve);
    for (const ScenePathSample& x : s) {
      // Whole samples are compared byte for byte, so orientation as well as position must be
      // constant.
      EXPECT_EQ(std::memcmp(&x, &s[0], sizeof(x)), 0);
      EXPECT_EQ(x.position[1], 7.0f) << "at the base's position";
    }
    const Mat34 a = scene120_path_camera(s.data(), k.count, 0.0f);
    // With a count of 1 there is no interval to interpolate over, so later times must fall back on
    // the one sample.
    EXPECT_TRUE(starfield_same(a, scene120_path_camera(s.data(), k.count, 3.0f)));
    EXPECT_TRUE(starfield_same(a, scene120_path_camera(s.data(), k.count, 30.0f)));
    // Along the base's axis: the frame's z is the base's.
    const Mat34 m = math_quat_to_mat34(Quat{s[0].q[0], s[0].q[1], s[0].q[2], s[0].q[3]});
    EXPECT_NEAR(m.r[2].z, 1.0f, 1e-5f);
  }
}

TEST(StarfieldPath, TheKeySearchWalksFromItsHintEitherWayAndStopsAtTheLastInterval) {
  // Six keys bound five intervals, and 5 is the count passed. On a key the answer depends on the
  // direction: 0.4 gives interval 1 when walked back from hint 3, since that walk stops at a key
  // strictly below t, but interval 2 from hint 2, whose key is not above t.
  const f32 times[6] = {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
  // (hint, t, interval)
  const std::tuple<u32, f32, u32> cases[] = {
      {3, 0.1f, 0u},  {3, 0.4f, 1u},  {3, -1.0f, 0u},  // below the hint: back to the last key below t
      {0, 0.5f, 2u},  {2, 0.4f, 2u},  {1, 0.79f, 3u},  // from the hint: forward while the next is not above t
      {0, 1.0f, 4u},  {0, 7.0f, 4u},  {4, 0.8f, 4u},   // never past the last interval
      {9, 0.5f, 2u},                                   // a hint past the end starts at the last interval
  };
  for (const auto& [hint, t, want] : cases) {
    EXPECT_EQ(env_curve_find_key(times, hint, t, 5), want) << "hint " << hint << " t " << t;
  }
  // With no intervals the search must return 0 without walking.
  EXPECT_EQ(env_curve_find_key(times, 0, 0.5f, 0), 0u);
}

// ---- The types on the stand-in device ----

CameraRecord g_starfield_camera;

class StarfieldTypes : public gfxtest::FormatsTest {
 protected:
  void SetUp() override {
    FormatsTest::SetUp();
    begin();
    // Marked after the base fixture's setup, so the restore in TearDown gives back what the test
    // took and leaves the base's own memory.
    mark_ = mem_up_mark(&g_arena);
    saved_host_ = g_scene_host;
    // With the host table emptied, a test has only the callbacks it installs itself; no song_time,
    // for instance, means no song play.
    g_scene_host = SceneHostOps{};
    cam_scene_camera_init(&g_starfield_camera, math_mat34_identity());
    g_scene_host.scene_camera = [] { return &g_starfield_camera; };
    gfx_pass_stack_init();
    gfx_state_caches_init();
    gfx_item_types_clear();
    env_dyngeo_forget();
    gfx_command_arena_init();
    tex_slots_init(kFirstDynamicSlot);
    perm_register_proshade();
    scene_registration_reset();
    g_scene_starfield_counts = SceneStarfieldCounts{};
    saved_random_ = g_frame.random;
    // A fixed seed makes the random draws of the sky and grid repeat from run to run and from test
    // to test.
    rand_state_from_seed(&g_frame.random, 0x5747A131u);
    set_.layer_count = 8;
    gfx_layer_bins_clear(&set_);
    saved_layers_ = g_renderer.current_layers;
    // The scenes queue into the renderer's current layers, so pointing these at the fixture's own
    // set lets the tests count the nodes. TearDown must put the old pointer back before set_ goes
    // away.
    g_renderer.current_layers = &set_;
  }
  void TearDown() override {
    g_renderer.current_layers = saved_layers_;
    g_scene_host = saved_host_;
    g_frame.random = saved_random_;
    gfx_command_arena_reset();
    gfx_item_types_clear();
    env_dyngeo_forget();
    scene_registration_reset();
    mem_up_restore(&g_arena, mark_);
    FormatsTest::TearDown();
  }
  // Nodes queued in the scene layer's bin.
  u32 queued(u32 bin) const { return set_.layers[kSceneDrawLayer].bins[bin].count; }
  u8* mark_ = nullptr;
  SceneHostOps saved_host_{};
  RandState saved_random_{};
  DrawListSet set_{};
  DrawListSet* saved_layers_ = nullptr;
};

TEST_F(StarfieldTypes, BothTypesRegisterOnceWithOneSharedSetUp) {
  const u32 setups = g_scene_registration.shared_setups;
  scene131_register(nullptr, 1);
  scene120_register(nullptr, 1);
  // The repeated call must neither add a third entry nor run the shared setup again, so three
  // calls give two types and one setup.
  scene131_register(nullptr, 1);
  EXPECT_EQ(g_scene_types.count, 2u);
  EXPECT_EQ(scene_type_find(131), scene_starfield_ops(131));
  EXPECT_EQ(scene_type_find(120), scene_starfield_ops(120));
  EXPECT_EQ(g_scene_registration.shared_setups, setups + 1);
  EXPECT_EQ(scene_starfield_ops(96), nullptr);
  for (u32 id : {131u, 120u}) {
    const LevelSceneTypeOps* ops = scene_starfield_ops(id);
    // These hooks stay null because the types write the scene camera themselves, type 131 at enter
    // and type 120 in its update.
    EXPECT_EQ(ops->camera, nullptr);
    EXPECT_EQ(ops->save_checkpoint, nullptr);
    EXPECT_EQ(ops->restore_checkpoint, nullptr);
  }
}

TEST_F(StarfieldTypes, TypeOneThirtyOnePlacesBothPosesAtEnterAndBuildsOnlyAtStart) {
  const LevelSceneTypeOps* ops = scene_starfield_ops(131);
  auto* s = static_cast<Scene131*>(ops->create(0));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 16, 0u);
  EXPECT_EQ(s->sky.mesh.part_count, 0u);
  EXPECT_EQ(s->sky.mesh.sphere_vertices, nullptr);
  EXPECT_EQ(s->active, 0u);
  const u8 hooks = g_gfx.hook_count;
  // A nonzero eye offset, so that a view matrix built without it would fail the comparison below.
  g_starfield_camera.eye_offset = Vec4{0.0f, 0.5f, 0.0f, 0.0f};
  ops->enter(s, 20.0f, 0.0f);
  const CameraRecord& c = g_starfield_camera;
  EXPECT_TRUE(starfield_same(c.world, kScene131FirstPose));
  EXPECT_TRUE(starfield_same(s->local_pose, scene131_second_pose()));
  EXPECT_TRUE(starfield_same(c.view, cam_view_matrix(kScene131FirstPose, c.eye_offset, s->local_pose)));
  // The previous frame's matrices take the new pose as well, so the jump to the first pose at
  // enter does not show as movement between two frames.
  EXPECT_TRUE(starfield_same(c.previous.world, c.world));
  EXPECT_TRUE(starfield_same(c.previous.view, c.view));
  EXPECT_EQ(s->active, 1u);
  EXPECT_EQ(g_gfx.hook_count, hooks + 1);
  // The grid fitted to the first pose, nothing built yet.
  ASSERT_EQ(s->grid.ready, 1u);
  EnvCellGridView view{};
  const f32 aspect = gfx_backbuffer_aspect().x;
  // The expected fit is worked out here from the pose, the back buffer's aspect, with 16:9 in
  // place of an aspect that is not positive, and the tangent of half the field of view. It must
  // equal the stored view byte for byte.
  const EnvGridCamera pose{kScene131FirstPose, aspect > 0.0f ? aspect : 16.0f / 9.0f, std::tan(0.5f * kSceneCameraFov)};
  ASSERT_TRUE(env_grid_fit_view(&view, *s->grid_def, pose));
  EXPECT_EQ(std::memcmp(&view, &s->grid.grid.view, sizeof(view)), 0);
  EXPECT_EQ(env_grid_stored(s->grid.grid), 0u);
  EXPECT_EQ(s->sky.mesh.part_count, 0u);
  ops->start(s);
  EXPECT_GT(env_grid_stored(s->grid.grid), 0u);
  EXPECT_GT(s->sky.mesh.part_count, 0u);
  // Grid and sky must agree on the seed; it is the one the sky carries for the grid.
  EXPECT_EQ(s->grid.grid.owner.seed, s->sky.grid_seed);
  EXPECT_EQ(s->latch.state, 0u);
  EXPECT_EQ(s->latch.value, kSceneFadeFull);
  ops->leave(s);
  EXPECT_EQ(s->active, 0u);
  EXPECT_EQ(g_gfx.hook_count, hooks);
}

TEST_F(StarfieldTypes, ADarkLatchQueuesTheSkyAloneAndTheKindScalesFollowTheTint) {
  ASSERT_TRUE(env_dyngeo_register());
  // The bin is used as an index into the layer's bins below, so the test must stop here if
  // registration gave none in range.
  ASSERT_LT(env_dyngeo_bin(), kDrawBins);
  const LevelSceneTypeOps* ops = scene_starfield_ops(131);
  void* s = ops->create(0);
  ops->enter(s, 20.0f, 0.0f);
  ops->start(s);
  g_scene_host.screen_tint = [](u32 n) { return n == 0 ? 0.5f : 0.0f; };
  gfx_command_arena_begin(0);
  ops->set_fade_mode(s, 1);
  EXPECT_EQ(ops->fade_state(s), 1u);
  // The update runs while the latch is dark, which shows that the kind scales follow the tint even
  // when the grid is not drawn.
  ops->update(s);
  for (f32 k : static_cast<Scene131*>(s)->grid.grid.kind_scales) EXPECT_FLOAT_EQ(k, 1.25f);
  ops->draw(s);
  u32 others = 0;
  // Sums every bin except the grid's, so the check does not depend on which bins the sky uses.
  for (u32 b = 0; b < kDrawBins; ++b) others += b != env_dyngeo_bin() ? queued(b) : 0;
  EXPECT_GT(others, 0u) << "the sky at brightness 0";
  EXPECT_EQ(queued(env_dyngeo_bin()), 0u) << "no grid";
  // The two light slots unlit and unbounded, counted.
  const RenderFrameRecord* fr = rend_get_frame_record();
  for (u32 n = 0; n < 2; ++n) {
    EXPECT_EQ(fr->light_sets[n].desc.type, 0u);
    EXPECT_EQ(fr->light_sets[n].falloff_bias, 1e30f);
  }
  EXPECT_EQ(g_scene_starfield_counts.light_resets, 1u);
  // Bright: the grid is queued beside the sky.
  ops->set_fade_mode(s, 0);
  ops->draw(s);
  // The bins are not cleared between the two draws, so a count of 1 also confirms that the dark
  // draw added no grid.
  EXPECT_EQ(queued(env_dyngeo_bin()), 1u);
  gfx_command_arena_reset();
  ops->leave(s);
}

// The sky's decals stand 1,500 units out and the grid's rows 100 and more:
// both go to the scene layer, whose collection with the scene camera's
// range (near 32, far 2048) keeps the decals in view and the grid; the play
// view's range (far 64) keeps at most the decals whose spheres reach into
// it.
TEST_F(StarfieldTypes, TheSkysDecalsAndTheGridAreKeptByTheSceneCamerasRange) {
  rend_register_item_types();
  ASSERT_TRUE(env_dyngeo_register());
  const LevelSceneTypeOps* ops = scene_starfield_ops(131);
  void* s = ops->create(0);
  ops->enter(s, 20.0f, 0.0f);
  ops->start(s);
  ops->set_fade_mode(s, 0);
  ops->update(s);
  gfx_command_arena_begin(0);
  ops->draw(s);
  EXPECT_EQ(set_.layers[7].bins[kItemTypeCommand].count, 0u) << "nothing in the transparent layer";
  DrawListLayer* layer = &set_.layers[kSceneDrawLayer];
  const u32 parts = static_cast<Scene131*>(s)->sky.mesh.part_count;
  ASSERT_GT(parts, 0u);
  EXPECT_EQ(layer->bins[kItemTypeCommand].count, parts) << "one command a decal";
  EXPECT_EQ(layer->bins[env_dyngeo_bin()].count, 1u) << "the grid";
  // The collection below needs the layer's total, which also sizes the item array, so this must
  // come after the draw and before both.
  gfx_layer_bins_total(&set_);
  const ProjectionParams scene_pp{kSceneCameraFov, 16.0f / 9.0f, 32.0f, 2048.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f,
                                  0.0f, 0.0f};
  // The play view differs in near and far distance alone; field of view, aspect and camera pose
  // are the same, so any difference in the counts comes from the range.
  ProjectionParams play_pp = scene_pp;
  play_pp.near_distance = 0.125f;
  play_pp.far_distance = 64.0f;
  RenderCamera scene{}, play{};
  gfx_camera_set(g_starfield_camera.world, &scene, scene_pp);
  gfx_camera_set(g_starfield_camera.world, &play, play_pp);
  const auto of_bin = [](const DrawItem* first, const DrawItem* end, u32 bin) {
    u32 n = 0;
    // The bin sits in bits 8 to 14 of the item's command word, hence the shift by 8 and the
    // seven-bit mask.
    for (const DrawItem* it = first; it != end; ++it) n += ((it->command >> 8) & 0x7Fu) == bin ? 1 : 0;
    return n;
  };
  std::vector<DrawItem> items(layer->total + 1);
  DrawItem* end = gfx_collect_draw_items(&play, items.data(), nullptr, layer, 0, 1280, 720, 4, 4);
  // Counted before the next collection, which writes over the same array.
  const u32 play_decals = of_bin(items.data(), end, kItemTypeCommand);
  end = gfx_collect_draw_items(&scene, items.data(), nullptr, layer, 0, 1280, 720, 4, 4);
  const u32 scene_decals = of_bin(items.data(), end, kItemTypeCommand);
  EXPECT_GT(scene_decals, play_decals + 2) << "the decals in view";
  EXPECT_EQ(of_bin(items.data(), end, env_dyngeo_bin()), 1u) << "the grid";
  gfx_command_arena_reset();
  ops->leave(s);
}

TEST_F(StarfieldTypes, ADeviceLossRebuildsTheSameSkyAndLeavesTheGridAndALeaveGivesEverythingBack) {
  for (u32 id : {131u, 120u}) {
    u8* mark = mem_up_mark(&g_arena);
    const u8 hooks = g_gfx.hook_count;
    const int objects = shh::gfx_live_objects();
    const LevelSceneTypeOps* ops = scene_starfield_ops(id);
    void* s = ops->create(0);
    ops->enter(s, 5.0f, 0.0f);
    ops->start(s);
    // The ops work on an untyped pointer, so the test picks the concrete type by id to reach the
    // sky and grid that both types hold.
    SceneSky& sky = id == 131 ? static_cast<Scene131*>(s)->sky : static_cast<Scene120*>(s)->sky;
    SceneGrid& grid = id == 131 ? static_cast<Scene131*>(s)->grid : static_cast<Scene120*>(s)->grid;
    ASSERT_GT(sky.mesh.part_count, 0u) << id;
    std::vector<std::vector<u8>> before;
    // The bytes are copied out now because the losing event empties the sky's parts.
    for (u32 i = 0; i < sky.mesh.part_count; ++i) before.push_back(shh::gfx_buffer_bytes(sky.mesh.parts[i].vertices->vb));
    const u64 stored = env_grid_stored(grid.grid);
    ASSERT_GT(stored, 0u);
    gfx_device_hooks_fire(kDeviceEventLosing, false);
    EXPECT_EQ(sky.mesh.part_count, 0u);
    gfx_device_hooks_fire(kDeviceEventRestored, false);
    // Fatal on a mismatch, since the loop below indexes the saved copies by part.
    ASSERT_EQ(sky.mesh.part_count, before.size());
    for (u32 i = 0; i < sky.mesh.part_count; ++i) {
      EXPECT_EQ(shh::gfx_buffer_bytes(sky.mesh.parts[i].vertices->vb), before[i]) << id << " part " << i;
    }
    // The grid's stored cells survive the loss, so the count must be unchanged with no second
    // start.
    EXPECT_EQ(env_grid_stored(grid.grid), stored);
    ops->leave(s);
    // The scene's memory is handed back just below, so a hook left behind would be called with a
    // scene that no longer exists.
    EXPECT_EQ(g_gfx.hook_count, hooks) << id;
    EXPECT_EQ(shh::gfx_live_objects(), objects) << id;
    mem_up_restore(&g_arena, mark);
    EXPECT_EQ(mem_up_mark(&g_arena), mark);
  }
}

TEST_F(StarfieldTypes, TypeOneTwentyFliesTheSceneCameraAndLeavesItAloneAtEnter) {
  g_scene_host.song_length = [] { return 10.0f; };
  const LevelSceneTypeOps* ops = scene_starfield_ops(120);
  auto* s = static_cast<Scene120*>(ops->create(0));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->curve.count, 0u) << "no resource: no curve";
  const StarfieldCurve c;
  // The curve is put in after create, which found no resource, and before enter, which samples it
  // into the path.
  s->curve = c.track;
  const Mat34 before = g_starfield_camera.world;
  const u8* up = g_arena.up;
  ops->enter(s, 2.0f, 0.0f);
  EXPECT_TRUE(starfield_same(g_starfield_camera.world, before)) << "enter leaves the scene camera";
  EXPECT_EQ(s->sample_count, 151u);
  EXPECT_EQ(g_scene_starfield_counts.path_samples, 151u);
  // At least, not exactly: enter may take more from the arena than the samples, such as padding
  // for alignment.
  EXPECT_GE(static_cast<size_t>(g_arena.up - up), 151 * sizeof(ScenePathSample));
  EXPECT_EQ(s->grid.ready, 1u);
  ops->start(s);
  g_scene_clock = 2.0f;
  ops->update(s);
  const Mat34 at2 = g_starfield_camera.world;
  EXPECT_TRUE(starfield_same(at2, scene120_path_camera(s->samples, s->sample_count, 2.0f)));
  EXPECT_TRUE(starfield_same(g_starfield_camera.view,
                             cam_view_matrix(at2, g_starfield_camera.eye_offset, math_mat34_identity())));
  g_scene_clock = 3.0f;
  ops->update(s);
  EXPECT_FALSE(starfield_same(g_starfield_camera.world, at2));
  EXPECT_EQ(g_scene_starfield_counts.camera_frames, 2u);
  // Starting from "x" shows that the function appends to the text already in the buffer instead of
  // replacing it.
  char line[512] = "x";
  scene_starfield_line_append(120, line, sizeof line);
  EXPECT_STREQ(line, "x, path samples 151, camera frames 2, camera moves 2, path refusals 0");
  ops->leave(s);
  // A refused array keeps one sample, counted.
  u8* saved_down = g_arena.down;
  // Pulling the arena's upper end down leaves 64 bytes free, while 600 s at fifteen samples a
  // second would take 9,001 samples. The end is put back before the checks.
  g_arena.down = g_arena.up + 64;
  scene120_path_build(s, 600.0f);
  g_arena.down = saved_down;
  EXPECT_EQ(s->sample_count, 1u);
  // The fallback sample lies inside the scene object, so the path stays readable without any arena
  // memory.
  EXPECT_EQ(s->samples, &s->fallback);
  EXPECT_EQ(g_scene_starfield_counts.path_refusals, 1u);
  // TearDown does not restore the scene clock, so the test resets it for those that follow.
  g_scene_clock = 0.0f;
}

// In song play type 120 flies its path and scrolls its sky by the song
// clock, while the scene time (the song clock less the visual offset)
// keeps the grid; without song play the scene clock drives all three.
TEST_F(StarfieldTypes, TypeOneTwentyFliesAndScrollsByTheSongClock) {
  g_scene_host.song_length = [] { return 10.0f; };
  const LevelSceneTypeOps* ops = scene_starfield_ops(120);
  auto* s = static_cast<Scene120*>(ops->create(0));
  ASSERT_NE(s, nullptr);
  const StarfieldCurve c;
  s->curve = c.track;
  struct Case {
    const char* what;
    f32 (*song)();
    f32 scene, expected;
  };
  const Case cases[] = {
      {"song play: the song clock", [] { return 7.5f; }, 2.0f, 7.5f},
      {"song play, song clock before the visual offset", [] { return 0.25f; }, 0.0f, 0.25f},
      {"song play before the song's start: its start", [] { return -1.5f; }, 0.0f, 0.0f},
      {"no song play: the scene clock", nullptr, 3.0f, 3.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A null callback in the last row means no song play, and the scene clock must then drive the
    // path and the sky.
    g_scene_host.song_time = k.song;
    g_scene_clock = k.scene;
    // Each enter takes a new sample array, so the arena is wound back after every row. The scene
    // was created before the mark and outlives the rewind.
    u8* mark = mem_up_mark(&g_arena);
    ops->enter(s, k.scene, 0.0f);
    ops->start(s);
    ops->update(s);
    EXPECT_TRUE(starfield_same(g_starfield_camera.world, scene120_path_camera(s->samples, s->sample_count, k.expected)));
    // In the third row the song time of -1.5 is held at 0, which equals the scene time, so the two
    // cameras would be the same and there is nothing to tell apart.
    if (k.expected != k.scene) {
      EXPECT_FALSE(starfield_same(g_starfield_camera.world, scene120_path_camera(s->samples, s->sample_count, k.scene)));
    }
    EXPECT_EQ(s->sky.mesh.time, k.expected);
    ops->leave(s);
    mem_up_restore(&g_arena, mark);
  }
  g_scene_clock = 0.0f;
}

}  // namespace
