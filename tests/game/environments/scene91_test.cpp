// Level scene type 91: its eight environments chosen by key, the renderer
// state it sets and puts back, the update's time rules, the sky's turn,
// the frame flag, the volumes' weights and order, and a fixture scene
// driven through create … leave whose queued commands repeat exactly on
// a second run and after a rewind.
#include "game/environments/scene91.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/anim/camera.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/gfx/draw_lists.h"
#include "engine/render/colour_layers.h"
#include "engine/render/items.h"
#include "game/environments/env_presets.h"
#include "game/environments/scene_host.h"
#include "tests/engine/gfx/fixture.h"
#include "tools/scene/scene_writer.h"

namespace s91test {

using Bytes = std::vector<u8>;

void s91_put_u16(Bytes* b, u16 v) {
  b->push_back(static_cast<u8>(v));
  b->push_back(static_cast<u8>(v >> 8));
}
void s91_put_u32(Bytes* b, u32 v) {
  for (u32 i = 0; i < 4; ++i) b->push_back(static_cast<u8>(v >> (8 * i)));
}
void s91_put_f32(Bytes* b, f32 v) {
  u32 w;
  std::memcpy(&w, &v, 4);
  s91_put_u32(b, w);
}

// One linear curve channel from (0, 0) to (1, 4).
Bytes s91_curve_clip() {
  Bytes c(14, 0);
  c[10] = 1;
  s91_put_u16(&c, static_cast<u16>(0 | (1u << 13)));
  s91_put_u16(&c, 1u << 4);
  while (c.size() % 4 != 0) c.push_back(0);
  for (f32 v : {0.0f, 0.0f, 1.0f, 4.0f}) s91_put_f32(&c, v);
  return c;
}

// A record moving node 1 along x by curve 0.
Bytes s91_record() {
  Bytes r;
  s91_put_u32(&r, 2u << (2 * kChanTranslateX));
  r.push_back(0);
  r.push_back(0);
  s91_put_u16(&r, 1);
  s91_put_u16(&r, 0);
  while (r.size() % 4 != 0) r.push_back(0);
  return r;
}

f32 s91_song_length() { return 100.0f; }
f32 s91_no_song() { return 0.0f; }

u64 s91_mix(u64 h, u64 w) {
  h ^= w;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 31);
}

// Four nodes in a chain along z, node 1 moved by the clip (clip length 1),
// the camera at node 3; a scene file of 10 frames at 10 per second whose
// flag byte is set on every frame but 4-5, and whose cut bits switch
// marker 0 on from frame 6.
class Scene91Test : public gfxtest::FormatsTest {
 protected:
  void SetUp() override {
    FormatsTest::SetUp();
    begin();
    mark_ = mem_up_mark(&g_arena);
    ASSERT_TRUE(atmo_presets_acquire());
    gfx_command_arena_init();
    set_ = &gfx_get_draw_lists()->set;
    set_->layer_count = kDrawListLayers;
    gfx_layer_bins_clear(set_);
    gfx_command_arena_begin(0);
    host_ = g_scene_host;
    g_scene_host = SceneHostOps{};
    g_scene_host.song_length = s91_song_length;
    clock_ = g_scene_clock;
    for (u32 i = 0; i < 4; ++i) {
      parents_[i] = static_cast<u16>(i);
      rest_[i] = math_mat34_from_translation(Vec4{0.0f, 0.0f, 5.0f, 1.0f});
    }
    curves_ = s91_curve_clip();
    records_ = s91_record();
    clip_ = SceneClipSource{curves_.data(), static_cast<u32>(curves_.size()), records_.data(),
                            static_cast<u32>(records_.size()), 1, nullptr, 0, 1.0f};
  }
  void TearDown() override {
    gfx_layer_bins_clear(set_);
    gfx_command_arena_reset();
    atmo_presets_release();
    g_scene_host = host_;
    g_scene_clock = clock_;
    mem_up_restore(&g_arena, mark_);
    FormatsTest::TearDown();
  }

  // A graph for the instance's environment, with or without the file.
  Scene91Graph* graph(const Scene91* s, bool with_file) {
    auto* g = static_cast<Scene91Graph*>(mem_up_try(&g_arena, sizeof(Scene91Graph), 16));
    EXPECT_NE(g, nullptr);
    std::memset(static_cast<void*>(g), 0, sizeof(*g));
    g->description = *s->environment->description;
    g->source.nodes = SceneNodeTable{4, parents_, rest_};
    g->source.clip = &clip_;
    g->source.camera_node = 3;
    g->source.camera_target = -1;
    const SceneImageLayout l = scene_image_layout(0, 0, 0, 0.0f, 2);
    if (with_file) {
      std::vector<Bytes> images;
      for (u32 f = 0; f < 10; ++f) {
        Bytes im(l.bytes, 0);
        im[l.flag_at] = f == 4 || f == 5 ? 0 : 1;
        if (f >= 6) im[l.cuts_at] = 1u << 1;
        images.push_back(im);
      }
      std::string error;
      EXPECT_TRUE(zvtool::write_scene_file(10.0f, images, false, &file_, &error)) << error;
      g->source.scene_file = file_.data();
      g->source.scene_file_bytes = static_cast<u32>(file_.size());
    }
    EXPECT_TRUE(scene_graph_create(&g->graph, &g->description, g->source, 0x6b09c8d753434e45ull, 2, nullptr));
    return g;
  }

  // The nodes layer 7 holds: their flags, order, depth, sphere and box.
  u64 layer_digest() const {
    u64 h = 0x9E3779B97F4A7C15ull;
    const DrawListLayer& layer = set_->layers[kScene91Layer];
    for (u32 b = 0; b < kDrawBins; ++b) {
      for (u32 ref = layer.bins[b].head; ref != 0;) {
        const auto* n = gfx_node_at<DrawNode>(ref);
        ref = n->head.next;
        h = s91_mix(h, (u64{b} << 40) ^ (u64{n->head.flags} << 16) ^ (u64{n->head.order} << 8) ^ n->head.depth);
        u64 words[16];
        std::memcpy(words, &n->sphere, sizeof(words));
        for (u64 w : words) h = s91_mix(h, w);
        // The matrix that leads the user record of a command or a scene
        // draw command (the sky's placement and turn, a dome's world).
        const void* user = b == kItemTypeCommand        ? gfx_node_at<DrawCommand>(ref_of(n))->user
                           : b == kItemTypePassVariant ? gfx_node_at<PassVariantNode>(ref_of(n))->user
                                                       : nullptr;
        if (user != nullptr) {
          u64 m[6];
          std::memcpy(m, user, sizeof(m));
          for (u64 w : m) h = s91_mix(h, w);
        }
      }
    }
    return h;
  }
  static u32 ref_of(const DrawNode* n) { return static_cast<u32>(reinterpret_cast<const u8*>(n) - g_arena.base); }
  u32 layer_nodes() const {
    u32 n = 0;
    for (u32 b = 0; b < kDrawBins; ++b) n += set_->layers[kScene91Layer].bins[b].count;
    return n;
  }
  void new_frame() {
    gfx_layer_bins_clear(set_);
    gfx_command_arena_reset();
    gfx_command_arena_begin(0);
  }

  u8* mark_ = nullptr;
  DrawListSet* set_ = nullptr;
  SceneHostOps host_{};
  f32 clock_ = 0.0f;
  u16 parents_[4];
  Mat34 rest_[4];
  Bytes curves_, records_, file_;
  SceneClipSource clip_{};
};

Scene91* s91_new(u32 env) {
  auto* s = static_cast<Scene91*>(scene91_create(0));
  if (s != nullptr) {
    s->env = env;
    s->environment = &kScene91EnvironmentTable[env];
    s->has_sky_object = s->environment->sky_object != nullptr ? 1 : 0;
  }
  return s;
}

// ---- The environments ----

TEST(Scene91Environments, EveryKeyChoosesItsRecordAndAnUnknownOneTheFirst) {
  const u32 keys[] = {0x1d145dc0u, 0x6b09c8d7u, 0x21280e30u, 0x77971c12u,
                      0x1e7efc3au, 0x6056d288u, 0x6fbb86f8u, 0x1288e014u};
  for (u32 i = 0; i < kScene91Environments; ++i) {
    EXPECT_EQ(scene91_environment_of(keys[i]), i);
    const SceneEnvironment& e = kScene91EnvironmentTable[i];
    EXPECT_EQ(e.sky_object != nullptr, i == 1 || i == 6) << i;
    EXPECT_EQ(e.stream != nullptr, i == 1 || i == 6) << i;
    EXPECT_EQ(e.sun, i == 1 || i == 6 ? 1u : 0u) << i;
    EXPECT_EQ(e.player_time_offset, i == 5 || i == 6 ? 24.0f : kSceneNoOffset) << i;
    EXPECT_EQ(e.follower.mask, 0x60u);
    EXPECT_EQ(e.description->key_word, keys[i]);
  }
  EXPECT_EQ(scene91_environment_of(0xdeadbeefu), 0u);
  EXPECT_EQ(scene91_environment_of(0), 0u);
  EXPECT_STREQ(kScene91EnvironmentTable[3].name, "BeamBoss/BeamBossBackground");
  // Environment 2's block: caster mode 2, three splits, flags 0x15 with
  // the shadow flag from byte 0; the distances × the light scale 4.
  ShadowSettings s{};
  scene_settings_apply(*kScene91EnvironmentTable[2].settings, 4.0f, 0, &s);
  EXPECT_EQ(s.flags, 0x14);
  EXPECT_EQ(s.split_count, 3);
  EXPECT_EQ(s.caster_mode, 2);
  EXPECT_EQ(s.map_size, 1024);
  EXPECT_FLOAT_EQ(s.shadow_distance, 152.0f * 4.0f);
  EXPECT_FLOAT_EQ(s.caster_margin, 64.0f * 4.0f);
  EXPECT_FLOAT_EQ(s.further[1], 0.01f);
  // The default block is the renderer's default.
  ShadowSettings d{}, r{};
  scene_settings_apply(kSceneSettingsDefault, 1.0f, 0, &d);
  rend_shadow_settings_defaults(&r);
  EXPECT_EQ(std::memcmp(&d, &r, sizeof(d)), 0);
  // Values 2-4 of the effect block × the scale.
  ViewSettings v{};
  scene_effect_apply(kScene91EnvironmentTable[2].effect, 4.0f, &v);
  EXPECT_EQ(v.default_near, 8.0f);
  EXPECT_EQ(v.scene_near, 1024.0f);
  EXPECT_EQ(v.scene_far, 16384.0f);
  EXPECT_EQ(v.near_far, 128.0f);
}

// The frame's colour clear: no environment draws over the whole frame, so
// the block never switches the clear off, and its colour value is not
// scaled like a distance.
TEST(Scene91Settings, TheEffectBlockKeepsTheColourClearOnAndItsColourUnscaled) {
  struct Case {
    f32 colour, enabled, scale;
    u32 want_colour, want_enabled;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 24.0f, 0u, 1u},          // every environment's block: clear on, black
      {255.0f, 0.0f, 100.0f, 255u, 1u},     // a colour value is a colour, whatever the scale
      {65280.0f, 1.0f, 8.0f, 65280u, 1u},   // an enabled block as it stands
      {-3.0f, -1.0f, 4.0f, 0u, 1u},         // out of range: black, still cleared
      {1e12f, 2.0f, 1.0f, 0u, 2u},
  };
  for (const Case& c : cases) {
    f32 block[8] = {8.0f, 1024.0f, 8.0f, 512.0f, c.colour, c.enabled, 0.125f, 128.0f};
    ViewSettings v{};
    scene_effect_apply(block, c.scale, &v);
    EXPECT_EQ(v.clear_colour, c.want_colour) << c.colour << " x " << c.scale;
    EXPECT_EQ(v.clear_enabled, c.want_enabled) << c.enabled;
    EXPECT_EQ(v.scene_near, 8.0f * c.scale);
  }
  for (const SceneEnvironment& e : kScene91EnvironmentTable) {
    ViewSettings v{};
    scene_effect_apply(e.effect, e.light_scale, &v);
    EXPECT_NE(v.clear_enabled, 0u) << e.name;
  }
}

// ---- Time ----

TEST(Scene91Time, TheSceneTimeStretchesTheClipOverTheSongAndNeverDividesByZero) {
  struct Case {
    f32 clock, song, clip, want;
  };
  const Case cases[] = {
      {50.0f, 100.0f, 8.0f, 4.0f},   {-5.0f, 100.0f, 8.0f, 0.0f}, {150.0f, 100.0f, 8.0f, 8.0f},
      {11.0f, 0.0f, 8.0f, 3.0f},     {-1.0f, 0.0f, 8.0f, 7.0f},   {11.0f, -3.0f, 8.0f, 3.0f},
      {11.0f, 100.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const f32 t = scene91_scene_time(c.clock, c.song, c.clip);
    EXPECT_TRUE(std::isfinite(t));
    EXPECT_NEAR(t, c.want, 1e-5f) << c.clock << " " << c.song << " " << c.clip;
  }
}

TEST(Scene91Time, TheSkyTurnsOncePerFourMinutesWithoutASongElseFollowsIt) {
  EXPECT_NEAR(scene91_sky_progress(60.0f, 0.0f), 0.25f, 1e-6f);
  EXPECT_NEAR(scene91_sky_progress(300.0f, 0.0f), 0.25f, 1e-5f);
  EXPECT_NEAR(scene91_sky_progress(-60.0f, 0.0f), 0.75f, 1e-6f);
  EXPECT_NEAR(scene91_sky_progress(25.0f, 100.0f), 0.75f, 1e-6f);
  EXPECT_NEAR(scene91_sky_progress(0.0f, 100.0f), 1.0f, 1e-6f);
  const SceneEnvironment& grid = kScene91EnvironmentTable[1];
  EXPECT_NEAR(scene91_sky_rotation(grid, 0.0f), 0.261799f, 1e-5f);
  EXPECT_NEAR(scene91_sky_rotation(grid, 1.0f), -1.396263f, 1e-5f);
  // Past a turn the angle wraps into [-pi, pi].
  const f32 a = scene91_sky_rotation(grid, -3.0f);
  EXPECT_GE(a, -3.1416f);
  EXPECT_LE(a, 3.1416f);
  EXPECT_NEAR(std::remainder(a - (0.261799f + 3.0f * 1.658062f), 6.2831853f), 0.0f, 1e-4f);
}

// ---- Enter and leave ----

TEST_F(Scene91Test, EnterThenLeavePutsBackTheRendererStateAndTheHooks) {
  for (const u32 env : {0u, 1u}) {
    u8* const before = mem_up_mark(&g_arena);
    rend_shadow_settings_defaults(&g_shadow_settings);
    const ShadowSettings shadows = g_shadow_settings;
    const ViewSettings view = g_view_settings;
    const RenderCamera camera = g_default_camera;
    const LightDesc light2 = rend_get_frame_record()->light_sets[2].desc;
    const MaterialScroll scroll = g_material_scroll[1];
    const u32 layers = rend_color_layer_remove(kScene91ColourLayer);
    const u32 hooks = g_procmesh_counts.inits;
    Scene91* s = s91_new(env);
    ASSERT_NE(s, nullptr);
    scene91_enter(s, 3.0f, 0.0f);
    EXPECT_EQ(s->mesh != nullptr, env == 0) << "environment 1 shows its sky object";
    EXPECT_EQ(s->has_sky_object, env == 1 ? 1 : 0);
    EXPECT_EQ(g_procmesh_counts.inits, hooks + (env == 0 ? 1u : 0u));
    EXPECT_EQ(s->stream != nullptr, env == 1);
    // The environment's own trail preset, not the city's twin of it.
    if (s->stream != nullptr) {
      EXPECT_EQ(s->stream->trail, &fxdef_env91_drift);
    }
    scene91_start(s);
    g_scene_clock = 4.0f;
    u8* const up = mem_up_mark(&g_arena);
    scene91_update(s);
    scene91_draw(s);
    EXPECT_EQ(mem_up_mark(&g_arena), up) << "update and draw give their scratch back";
    EXPECT_NE(std::memcmp(&g_shadow_settings, &shadows, sizeof(shadows)), 0) << "the draw set the environment's";
    scene91_leave(s);
    EXPECT_EQ(std::memcmp(&g_shadow_settings, &shadows, sizeof(shadows)), 0);
    EXPECT_EQ(std::memcmp(&g_view_settings, &view, sizeof(view)), 0);
    EXPECT_EQ(std::memcmp(&g_default_camera, &camera, sizeof(camera)), 0);
    EXPECT_EQ(std::memcmp(&rend_get_frame_record()->light_sets[2].desc, &light2, sizeof(light2)), 0);
    EXPECT_EQ(std::memcmp(&g_material_scroll[1], &scroll, sizeof(scroll)), 0);
    EXPECT_EQ(rend_color_layer_remove(kScene91ColourLayer), 0u) << "the grading layer is gone";
    (void)layers;
    mem_up_restore(&g_arena, before);
    new_frame();
  }
}

// The scene camera the game camera's controller copies into the renderer
// every frame: the environment's pose from enter on, back after any frame
// the controller moved it, the caller's again after leave. The pose stands
// in front of the play field's plane (z = 0) looking back down -z at it,
// beyond the environment's near plane, so what stands on the field faces
// the camera and survives the cull.
CameraRecord g_s91_scene_camera;
CameraRecord* s91_scene_camera() { return &g_s91_scene_camera; }

TEST_F(Scene91Test, TheSceneCameraHoldsTheEnvironmentsPoseFacingTheFieldUntilLeave) {
  const struct {
    u32 env;
    Vec4 position;
    f32 yaw;
  } cases[] = {{0, {-20.0f, 1.0f, 30.0f, 0.0f}, 2.7f}, {5, {-16.0f, 1.0f, 32.0f, 0.0f}, 2.83965f}};
  g_scene_host.scene_camera = s91_scene_camera;
  // The game camera's own pose: a few units behind the origin, looking +z.
  const Mat34 follow = math_mat34_from_translation(Vec4{0.0f, 1.14f, -5.0f, 1.0f});
  for (const auto& c : cases) {
    u8* const before = mem_up_mark(&g_arena);
    cam_scene_camera_init(&g_s91_scene_camera, follow);
    Scene91* s = s91_new(c.env);
    ASSERT_NE(s, nullptr);
    scene91_enter(s, 0.0f, 100.0f);
    const Mat34& m = g_s91_scene_camera.world;
    EXPECT_NEAR(m.r[0].w, c.position.x, 1e-4f) << "environment " << c.env;
    EXPECT_NEAR(m.r[1].w, c.position.y, 1e-4f);
    EXPECT_NEAR(m.r[2].w, c.position.z, 1e-4f);
    // Looking along the turn about y: back down -z, at the field's plane
    // further away than the near plane.
    EXPECT_NEAR(m.r[0].z, std::sin(c.yaw), 1e-4f);
    EXPECT_NEAR(m.r[1].z, 0.0f, 1e-4f);
    EXPECT_NEAR(m.r[2].z, std::cos(c.yaw), 1e-4f);
    EXPECT_GT(-m.r[2].w / m.r[2].z, s->environment->effect[0]) << "the field lies beyond the near plane";
    EXPECT_EQ(g_default_camera.camera.r[2].w, m.r[2].w) << "the renderer's camera starts there too";
    // A frame of the game camera's controller moves it; the update puts it back.
    g_s91_scene_camera.world = follow;
    scene91_start(s);
    g_scene_clock = 1.0f;
    scene91_update(s);
    EXPECT_NEAR(g_s91_scene_camera.world.r[2].w, c.position.z, 1e-4f);
    EXPECT_NEAR(g_s91_scene_camera.view.r[2].w, math_mat34_invert_ortho(g_s91_scene_camera.world).r[2].w, 1e-3f);
    scene91_leave(s);
    EXPECT_EQ(std::memcmp(&g_s91_scene_camera.world, &follow, sizeof(follow)), 0) << "leave puts the caller's back";
    mem_up_restore(&g_arena, before);
    new_frame();
  }
}

// ---- Update ----

// At full brightness an unchanged scene time only places the camera; a
// new time, or any time while fading, runs the graph's update.
TEST_F(Scene91Test, FullBrightnessAndAnUnchangedTimeOnlyPlaceTheCamera) {
  Scene91* s = s91_new(0);
  ASSERT_NE(s, nullptr);
  scene91_enter(s, 0.0f, 100.0f);
  s->graph = graph(s, false);
  g_scene_clock = 50.0f;
  scene91_start(s);
  SceneGraph& g = s->graph->graph;
  EXPECT_NEAR(g.time, 0.5, 1e-6) << "song time × clip length / song length";
  const u64 updates = g.counts.updates;
  const u64 only = g_scene91_counts.camera_only;
  scene91_update(s);
  EXPECT_EQ(g.counts.updates, updates) << "full and unchanged: the camera alone";
  EXPECT_EQ(g_scene91_counts.camera_only, only + 1);
  g_scene_clock = 75.0f;
  scene91_update(s);
  EXPECT_EQ(g.counts.updates, updates + 1);
  EXPECT_NEAR(g.time, 0.75, 1e-6);
  EXPECT_NEAR(g.world[1].r[0].w, 3.0f, 1e-5f) << "the clip's channel at 0.75";
  // Fading: the same time updates the graph.
  s->latch = SceneFadeLatch{2, 0x4000};
  scene91_update(s);
  EXPECT_EQ(g.counts.updates, updates + 2);
  // A zero song length wraps the clock into the clip.
  g_scene_host.song_length = s91_no_song;
  g_scene_clock = 7.25f;
  scene91_update(s);
  EXPECT_NEAR(g.time, 0.25, 1e-6);
  scene91_leave(s);
}

// Below 2^-16 the graph is not drawn, but the lights and settings are.
TEST_F(Scene91Test, ADarkSceneSetsTheRendererButDrawsNoGraph) {
  Scene91* s = s91_new(2);
  ASSERT_NE(s, nullptr);
  scene91_enter(s, 0.0f, 100.0f);
  s->graph = graph(s, false);
  scene91_start(s);
  s->latch = SceneFadeLatch{1, 0};
  rend_shadow_settings_defaults(&g_shadow_settings);
  const u64 drawn = g_scene91_counts.graph_draws;
  scene91_draw(s);
  EXPECT_EQ(g_scene91_counts.graph_draws, drawn);
  EXPECT_FLOAT_EQ(g_shadow_settings.shadow_distance, 152.0f * 4.0f);
  EXPECT_FLOAT_EQ(g_view_settings.scene_far, 4096.0f * 4.0f);
  const LightDesc& l = rend_get_frame_record()->light_sets[1].desc;
  EXPECT_FLOAT_EQ(l.outer, 300.0f * 4.0f) << "the environment light's range × the scale";
  s->latch = SceneFadeLatch{0, kSceneFadeFull};
  scene91_draw(s);
  EXPECT_EQ(g_scene91_counts.graph_draws, drawn + 1);
  scene91_leave(s);
}

// The frame flag: while it is clear no sky, model, shell, stream or glare
// is queued; the marker's cut bit queues its dome.
TEST_F(Scene91Test, AClearFrameFlagQueuesNoSkyOrPointsAndACutBitItsMarkersDome) {
  Scene91* s = s91_new(1);
  ASSERT_NE(s, nullptr);
  scene91_enter(s, 0.0f, 0.0f);
  s->graph = graph(s, true);
  ASSERT_NE(s->graph->graph.frames.file, nullptr) << "the file is the graph's size";
  Scene91Marker marker{};
  marker.centre = Vec4{0.0f, 0.0f, 20.0f, 3.0f};
  s->markers = &marker;
  s->marker_count = 1;
  g_scene_host.song_length = s91_no_song;
  g_scene_clock = 0.0f;
  scene91_start(s);
  struct Case {
    f32 clock;
    bool sky;
    bool dome;
  };
  for (const Case& c : {Case{0.1f, true, false}, Case{0.45f, false, false}, Case{0.75f, true, true}}) {
    new_frame();
    g_scene_clock = c.clock;
    scene91_update(s);
    const u64 skies = g_scene91_counts.sky_objects;
    const u64 domes = g_scene91_counts.domes;
    scene91_draw(s);
    EXPECT_EQ(g_scene91_counts.sky_objects, skies + (c.sky ? 1u : 0u)) << c.clock;
    EXPECT_EQ(g_scene91_counts.domes, domes + (c.dome ? 1u : 0u)) << c.clock;
    if (!c.sky) {
      EXPECT_EQ(layer_nodes(), 0u) << "nothing on the scene's layer";
    }
  }
  scene91_leave(s);
}

// The same scene driven twice, and rewound, queues the same commands.
TEST_F(Scene91Test, TheQueuedCommandsRepeatOnASecondRunAndAfterARewind) {
  std::vector<u64> runs[2];
  u64 rewound = 0;
  for (u32 run = 0; run < 2; ++run) {
    u8* const before = mem_up_mark(&g_arena);
    RandState saved = g_frame.random;
    rand_state_from_seed(&g_frame.random, 91);
    Scene91* s = s91_new(6);
    scene91_enter(s, 0.0f, 60.0f);
    s->graph = graph(s, true);
    g_scene_clock = 0.0f;
    scene91_start(s);
    for (u32 f = 0; f < 12; ++f) {
      new_frame();
      g_scene_clock = 5.0f * static_cast<f32>(f);
      scene91_update(s);
      scene91_draw(s);
      runs[run].push_back(layer_digest());
    }
    if (run == 1) {
      new_frame();
      g_scene_clock = 15.0f;
      scene91_update(s);
      scene91_draw(s);
      rewound = layer_digest();
    }
    scene91_leave(s);
    g_frame.random = saved;
    mem_up_restore(&g_arena, before);
  }
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(rewound, runs[0][3]);
  EXPECT_NE(runs[0][0], runs[0][5]) << "the scene moves";
}

// ---- Volumes ----

// The sky object stands where its environment puts it, often well inside
// the scene camera's near plane (a 700-unit sphere 51 units from the eye
// under a near plane of 800): grown about its centre, its nearest point
// lies a quarter beyond the plane; one already out there keeps its size.
TEST(Scene91Sky, TheSkyObjectGrowsUntilItsNearestPointPassesTheNearPlane) {
  struct Case {
    f32 radius, distance, scene_near;
    bool grows;
  };
  for (const Case& c : {Case{700.0f, 51.0f, 800.0f, true}, Case{700.0f, 0.0f, 32.0f, false},
                        Case{100.0f, 300.0f, 32.0f, true}, Case{5000.0f, 10.0f, 800.0f, false}}) {
    const f32 k = scene91_sky_object_scale(c.radius, c.distance, c.scene_near);
    EXPECT_GE(c.radius * k - c.distance, kScene91ShellNearMargin * c.scene_near * 0.9999f) << c.radius << " " << c.distance;
    EXPECT_EQ(k > 1.0f, c.grows) << c.radius << " " << c.distance;
  }
  // Nothing to measure: the size stays.
  EXPECT_EQ(scene91_sky_object_scale(0.0f, 10.0f, 800.0f), 1.0f);
  EXPECT_EQ(scene91_sky_object_scale(700.0f, 10.0f, 0.0f), 1.0f);
  EXPECT_EQ(scene91_sky_object_scale(700.0f, std::nanf(""), 800.0f), 1.0f);
}

TEST(Scene91Volumes, WeightsInsideOutsideAndOverTheEdge) {
  const Mat34 node = math_mat34_scale_translate(2.0f, Vec4{10.0f, 0.0f, 0.0f, 1.0f});
  struct Case {
    u8 kind;
    u8 flags;
    f32 size;
    Vec4 point;
    f32 want;
  };
  const Case cases[] = {
      {0, 0, 0.0f, Vec4{10.0f, 0.0f, 0.0f, 1.0f}, 1.0f},     // sphere centre
      {0, 0, 0.0f, Vec4{11.9f, 0.0f, 0.0f, 1.0f}, 1.0f},     // inside
      {0, 0, 0.0f, Vec4{11.5f, 1.5f, 0.0f, 1.0f}, 0.0f},     // outside the sphere (d 1.06)
      {1, 0, 0.0f, Vec4{11.5f, 1.5f, 0.0f, 1.0f}, 1.0f},     // inside the box
      {1, 0, 0.0f, Vec4{12.5f, 0.0f, 0.0f, 1.0f}, 0.0f},     // outside the box
      {0, 1, 0.25f, Vec4{10.0f, 0.0f, 0.0f, 1.0f}, 1.0f},    // deep inside: min(4, 1)
      {0, 1, 0.25f, Vec4{11.8f, 0.0f, 0.0f, 1.0f}, 0.4f},    // d 0.9: 4 - 3.6
      {1, 1, 0.5f, Vec4{10.0f, 1.5f, 0.0f, 1.0f}, 0.5f},     // d 0.75: 2 - 1.5
      {0, 1, 0.0f, Vec4{11.8f, 0.0f, 0.0f, 1.0f}, 1.0f},     // no size: weight 1
      {0, 1, 1e-6f, Vec4{11.8f, 0.0f, 0.0f, 1.0f}, 1.0f},    // below 2^-16: not set
  };
  for (const Case& c : cases) {
    SceneColourVolume v{};
    ASSERT_TRUE(scene91_volume_build(SceneVolumeSource{0, c.kind, c.flags, c.size, {255, 0, 0, 255}, 1.0f}, 0, node, &v));
    EXPECT_NEAR(scene91_volume_weight(v, c.point), c.want, 1e-5f)
        << int{c.kind} << " " << int{c.flags} << " " << c.size << " " << c.point.x << "," << c.point.y;
  }
}

TEST(Scene91Volumes, ASingularNodeIsSkippedAndVolumesSortByKindThenIndex) {
  const SceneVolumeCounts before = g_scene_volume_counts;
  SceneColourVolume v[4]{};
  Mat34 flat = math_mat34_identity();
  flat.r[2].z = 0.0f;
  EXPECT_FALSE(scene91_volume_build(SceneVolumeSource{0, 0, 0, 1.0f, {}, 1.0f}, 0, flat, &v[0]));
  EXPECT_EQ(g_scene_volume_counts.singular, before.singular + 1);
  const u8 kinds[4] = {1, 0, 1, 0};
  for (u32 i = 0; i < 4; ++i) {
    ASSERT_TRUE(scene91_volume_build(SceneVolumeSource{0, kinds[i], 0, 0.0f, {}, 1.0f}, 3 - i, math_mat34_identity(), &v[i]));
  }
  scene91_volumes_sort(v, 4);
  for (u32 i = 0; i < 4; ++i) {
    EXPECT_EQ(v[i].kind, i < 2 ? 0 : 1);
    EXPECT_EQ(v[i].index, i % 2 == 0 ? (i < 2 ? 0u : 1u) : (i < 2 ? 2u : 3u));
  }
  // A fog volume holding the camera blends its distances by its weight.
  SceneFogVolume fog{};
  ASSERT_TRUE(scene91_volume_build(SceneVolumeSource{0, 0, 0, 0.0f, {0, 0, 0, 0}, 1.0f}, 0, math_mat34_identity(), &fog.head));
  fog.values[0] = 10.0f;
  fog.values[1] = 20.0f;
  fog.head.flags |= kSceneVolumeStart | kSceneVolumeEnd;
  ShadowSettings s{};
  s.shadow_distance = 100.0f;
  s.caster_margin = 100.0f;
  ViewSettings view{};
  EXPECT_EQ(scene91_apply_fog_volumes(&fog, 1, Vec4{0.5f, 0.0f, 0.0f, 1.0f}, &s, &view), 1u);
  EXPECT_FLOAT_EQ(s.shadow_distance, 10.0f);
  EXPECT_FLOAT_EQ(s.caster_margin, 20.0f);
  EXPECT_EQ(scene91_apply_fog_volumes(&fog, 1, Vec4{5.0f, 0.0f, 0.0f, 1.0f}, &s, &view), 0u);
}

}  // namespace s91test
