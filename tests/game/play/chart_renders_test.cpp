// The chart objects' draws: lit domes in the graphics stand-in's buffers
// (counts, pole, clamped colours, refill after a loss, release), item
// flares (words per ray and glow, the alternating spin, the state words),
// pulsing sprites, strip pieces and box items, the ring sprite's growth,
// byte-equal records for equal seed and time, also after a rewind; and the
// timed items' and event targets' draws as song play's host queues them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"
#include "engine/gfx/device.h"
#include "engine/core/math/elem.h"
#include "engine/fx/emit_def.h"
#include "engine/gfx/family.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/vertex_format.h"
#include "engine/render/item_types.h"
#include "engine/render/procedural.h"
#include "engine/render/render.h"
#include "game/play/play_frame_parts.h"
#include "engine/render/quads.h"
#include "game/common/colours.h"
#include "game/common/game_math.h"
#include "game/common/hue_wheel.h"
#include "game/play/chart_renders.h"
#include "game/play/play_beat_draw.h"
#include "game/play/play_object_draw.h"
#include "game/ship/chart_objects.h"
#include "game/ship/object_presets.h"
#include "game/ship/object_visuals.h"
#include "game/ship/beat_objects.h"
#include "game/play/glow.h"
#include "game/play/mesh_packet.h"
#include "game/play/play_ship_host.h"
#include "game/play/play_view.h"
#include "game/play/play_visuals.h"
#include "game/play/chart_shared.h"
#include "engine/gfx/camera.h"
#include "game/play/pool_draws.h"
#include "tests/game/play/test_device.h"
#include "game/ship/event_targets.h"
#include "game/ship/timed_items.h"
#include "engine/batches/mesh_parts.h"
#include "engine/gfx/state.h"
#include "game/play/song_play.h"
#include "platform/gfx/harness.h"
#include "engine/gfx/draw_items.h"
#include "tests/engine/render/render_fixture.h"
#include "tests/game/progress/save_fixture.h"

namespace {

void chart_test_glow_writer(Vec4 p, CapVertex* out, const void* context) {
  game_glow_vertex(p, reinterpret_cast<u8*>(out), context);
}

// An item's vertices read back as its draw words say: the format its state
// word names has the stride and the colour's place of the vertex written,
// and the primitive type is the one the vertices were laid out for,
// covering them whole.
void expect_geometry_as_written(const RenderItem* r, u32 stride, u32 colour_at, u32 type, u32 i) {
  u32 n = 0;
  const VertexElement* e = gfx_vertex_format_builtin((r->b >> 11) & 0x7F, &n);
  ASSERT_NE(e, nullptr) << i;
  ASSERT_GT(r->vertex_count, 0u) << i;
  EXPECT_EQ(u32{e[0].stride}, stride) << i;
  EXPECT_EQ(r->vertex_bytes, r->vertex_count * stride) << i;
  u32 colour = 0;
  for (u32 k = 0; k < n; ++k) colour = e[k].usage == kUsageColour ? e[k].offset : colour;
  EXPECT_EQ(colour, colour_at) << i;
  EXPECT_EQ(r->a & 0xF, type) << i;
  const u32 primitives = rend_primitive_count(r->a & 0xF, r->vertex_count);
  EXPECT_EQ(type == D3DPT_TRIANGLELIST ? primitives * 3 : primitives + 2, r->vertex_count) << i;
}

// The command arena and layers, as the frame has them; the stand-in's
// device with the buffer pools and the dynamic rings.
class ChartRenders : public testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    set_ = play_test_frame_lists();
    rend_glow_vertex_install(chart_test_glow_writer);
    g_chart_render_counts = {};
    saved_play_sps_ = g_play.steps_per_second;
    g_play.steps_per_second = 40.0f;
    play_view_defaults();
  }
  void TearDown() override {
    if (dynamic_) gfx_dynamic_rings_shutdown();
    if (device_ != nullptr) device_->Release();
    if (d3d_ != nullptr) d3d_->Release();
    g_gfx.device = nullptr;
    EXPECT_EQ(plat::harness::gfx_live_objects(), 0) << "stand-in objects left alive";
    rend_glow_vertex_install(nullptr);
    gfx_layer_bins_clear(set_);
    gfx_command_arena_reset();
    g_command_arena = CommandArena{};  // it lies in the arena given back below
    gfx_resource_pools_release();
    g_renderer.current_layers = nullptr;
    g_play.steps_per_second = saved_play_sps_;
    plat::harness::gfx_reset();
    mem_up_restore(&g_arena, mark_);
  }
  void device(bool rings) {
    ASSERT_EQ(play_test_device_create(&d3d_, &device_), S_OK);
    g_gfx.device = device_;
    gfx_resource_pools_init();
    if (rings) {
      gfx_dynamic_rings_create();
      dynamic_ = true;
    }
  }
  // The frame begins again: the arena, the bins and the ring from the start.
  void new_frame() {
    gfx_command_arena_begin(0);
    gfx_layer_bins_clear(set_);
    g_dynamic_rings.vb_cursor = 0;
  }
  std::vector<u8> arena_bytes() const { return {g_command_arena.start, g_command_arena.cursor}; }
  template <class T>
  std::vector<const T*> bin(u32 layer, u32 b, u32 header = 0) const {
    std::vector<const T*> out;
    for (u32 at = set_->layers[layer].bins[b].head; at != 0;) {
      const u8* node = g_arena.base + at;
      out.push_back(reinterpret_cast<const T*>(node - header));
      at = reinterpret_cast<const DrawNodeHead*>(node)->next;
    }
    return out;
  }
  std::vector<const RenderItem*> items(u32 layer) const {
    return bin<RenderItem>(layer, kItemTypeFull, offsetof(RenderItem, node));
  }
  std::vector<const DrawCommand*> commands(u32 layer) const { return bin<DrawCommand>(layer, kItemTypeCommand); }

  u8* mark_ = nullptr;
  DrawListSet* set_ = nullptr;
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  bool dynamic_ = false;
  f32 saved_play_sps_ = 0.0f;
};

// ---- Domes ----------------------------------------------------------------------------------------

const DomeDesc kTestDome = {8, 4, Vec4{-20.0f, 30.0f, 250.0f, 255.0f}, Vec4{400.0f, 90.0f, 250.0f, 255.0f},
                            Vec4{1.0f, 0.0f, 0.0f, 2.0f}};

TEST_F(ChartRenders, ADomeHasTheGeneratorsCountsItsPoleThroughTheGlowAndRefillsAfterALoss) {
  device(false);
  LitDome dome{};
  ASSERT_TRUE(game_dome_build(&dome, &kTestDome));
  u32 nv = 0, ni = 0;
  ASSERT_TRUE(rend_segment_geometry_size(4, 0.0f, kDomePolarRange, 8.0f, &nv, &ni));
  EXPECT_EQ(dome.vertex_count, nv);
  EXPECT_EQ(dome.index_count, ni);
  const std::vector<u8> vb = plat::harness::gfx_buffer_bytes(dome.vertices->vb);
  const std::vector<u8> ib = plat::harness::gfx_buffer_bytes(dome.indices->ib);
  ASSERT_EQ(vb.size(), nv * 12u);
  ASSERT_EQ(ib.size(), ni * 2u);

  // The pole faces across the light: full shade, so the top colour, held
  // to 0-255 per lane.
  LitDomeVertex pole{};
  game_dome_vertex(&dome, Vec4{0.0f, 0.0f, 1.0f, 0.0f}, &pole);
  EXPECT_EQ(std::memcmp(vb.data(), &pole, 12), 0);
  EXPECT_EQ(pole.z, 32767);
  EXPECT_EQ(pole.w, 32767);
  EXPECT_EQ(pole.colour[0], 255) << "400 clamps";
  EXPECT_EQ(pole.colour[1], 90);
  GlowVertexContext context{Vec4{4096.0f, 0.0f, 0.0f, 0.0f}, math_vec4_splat(2.0f),
                            Vec4{dome.delta[0] / 256.0f, dome.delta[1] / 256.0f, dome.delta[2] / 256.0f,
                                 dome.delta[3] / 256.0f},
                            Vec4{dome.base[0] / 256.0f, dome.base[1] / 256.0f, dome.base[2] / 256.0f,
                                 dome.base[3] / 256.0f}};
  u8 glow[12];
  game_glow_vertex(Vec4{0.0f, 0.0f, 1.0f, 0.0f}, glow, &context);
  EXPECT_EQ(std::memcmp(glow, &pole, 12), 0);
  // A vertex along the light: no shade, the base colour, -20 clamped to 0.
  LitDomeVertex side{};
  game_dome_vertex(&dome, Vec4{1.0f, 0.0f, 0.0f, 0.0f}, &side);
  EXPECT_EQ(side.colour[0], 0);
  EXPECT_EQ(side.colour[1], 30);

  // Lost and reset: the buffers are made again and hold the same bytes.
  gfx_resources_lost();
  EXPECT_EQ(dome.vertices->vb, nullptr);
  gfx_resources_restored();
  ASSERT_NE(dome.vertices->vb, nullptr);
  EXPECT_EQ(plat::harness::gfx_buffer_bytes(dome.vertices->vb), vb);
  EXPECT_EQ(plat::harness::gfx_buffer_bytes(dome.indices->ib), ib);

  // A rebuild gives the earlier buffers back first; release leaves nothing.
  ASSERT_TRUE(game_dome_build(&dome, &kTestDome));
  EXPECT_EQ(gfx_pool_taken_buffers(), 2u);
  game_dome_release(&dome);
  EXPECT_EQ(gfx_pool_taken_buffers(), 0u);
  EXPECT_EQ(plat::harness::gfx_live_objects("vertex buffer") + plat::harness::gfx_live_objects("index buffer"), 0);
}

TEST_F(ChartRenders, ADomeWithoutBuffersDrawsNothingAndAPlacedDomeLiesOnItsPlane) {
  device(false);
  LitDome dome{};
  plat::harness::gfx_fail_calls(plat::harness::GfxCall::CreateIndexBuffer, 1, D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_FALSE(game_dome_build(&dome, &kTestDome));
  EXPECT_EQ(gfx_pool_taken_buffers(), 0u) << "the vertex buffer went back";
  EXPECT_FALSE(play_draw_mesh_on_plane(&dome, Vec4{}, Vec4{0, 0, 1, 0}));
  EXPECT_EQ(g_chart_render_counts.domes_unbuilt, 1u);

  ASSERT_TRUE(game_dome_build(&dome, &kTestDome));
  g_mesh_packet_counts = {};
  ASSERT_TRUE(play_draw_mesh_on_plane(&dome, Vec4{1.0f, 2.0f, 7.0f, 1.0f}, Vec4{0.0f, 0.0f, 2.0f, -6.0f}));
  // The packet is a render item of the domes' layer, drawn from the dome's
  // own buffers as one strip in the 12-byte vertex format.
  const std::vector<const RenderItem*> on = items(kDomeLayerSlot);
  ASSERT_EQ(on.size(), 1u);
  const RenderItem* p = on[0];
  EXPECT_EQ(p->item_flags, 7 | 0x18);
  EXPECT_EQ(p->node.head.flags, kNodeColour) << "drawn in the colour passes";
  EXPECT_EQ(gfx_buffer_at(p->vertex_source, false), dome.vertices);
  EXPECT_EQ(gfx_buffer_at(p->index_source, true), dome.indices);
  EXPECT_EQ(p->vertex_count, dome.index_count);
  EXPECT_EQ(p->a & 0xF, u32{D3DPT_TRIANGLESTRIP});
  EXPECT_EQ((p->b >> 26) & 31, 1u);
  EXPECT_EQ((p->b >> 18) & 0xFF, 8u);
  u32 n = 0;
  const VertexElement* e = gfx_vertex_format_builtin((p->b >> 11) & 0x7F, &n);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(u32{e[0].stride}, sizeof(LitDomeVertex));
  EXPECT_FLOAT_EQ(p->transform.r[2].w, 3.0f) << "projected onto z = 3";
  EXPECT_FLOAT_EQ(p->transform.r[0].w, 1.0f);
  EXPECT_EQ(g_mesh_packet_counts.queued, 1u);
  // Its draw (DomePackets below) runs as the renderer reaches it.
  EXPECT_EQ(p->item.draw, play_mesh_packet_draw);
  game_dome_release(&dome);
}

// ---- Flares --------------------------------------------------------------------------------------------

FlareDef test_flare(u8 rays, u8 glows) {
  FlareDef d{};
  d.glow_texture = 7;
  d.ribbon_texture = 9;
  for (u32 i = 0; i < kFlareLaneColours; ++i) {
    d.glow_hue[i] = static_cast<u16>(40 * i);
    d.ribbon_hue[i] = static_cast<u16>(40 * i + 200);
  }
  d.rays = rays;
  d.glows_per_ray = glows;
  d.ribbon_segments = 6;
  d.colour_slot = 9;  // beyond the slots: the lane's own colour
  d.ribbon_radius = {0.5f, 0.25f};
  d.phase = {0.0f, 0.0f};
  d.spin = {1.0f, 1.0f};
  d.arc[0] = {1.0f, 1.0f};
  d.arc[1] = {0.2f, 0.1f};
  d.arc[2] = {0.1f, 0.0f};
  d.glow_width = {0.3f, 0.2f};
  d.glow_spin = {2.0f, 0.0f};
  d.glow_brightness = {0.5f, 0.5f};
  d.ray_length = {1.0f, 0.5f};
  return d;
}

TEST_F(ChartRenders, AFlareDrawsItsWordsPerRayAndGlowWithAlternatingSpin) {
  g_play.clock.position = 30.0f;
  struct Case {
    u8 rays, glows;
    u32 ribbons, sprites;
  };
  const Case cases[] = {{0, 4, 0, 0}, {3, 0, 3, 0}, {3, 2, 3, 6}};
  for (const Case& c : cases) {
    new_frame();
    const FlareDef def = test_flare(c.rays, c.glows);
    ItemFlare flare{};
    game_item_fx_prepare(&flare, &def);
    const u8* scratch = mem_scratch_mark(&g_arena);
    game_item_fx_draw(Vec4{1, 2, 3, 1}, rend_layer(5), &flare, 1234u, 2.0f, 2);
    EXPECT_EQ(mem_scratch_mark(&g_arena), scratch) << "the words were given back";
    const auto ribbons = items(5);
    const auto glows = commands(5);
    ASSERT_EQ(ribbons.size(), c.ribbons) << int{c.rays};
    ASSERT_EQ(glows.size(), c.sprites) << int{c.rays};
    for (const RenderItem* r : ribbons) {
      EXPECT_EQ(r->a, kFlareRibbonKey);
      EXPECT_EQ(r->b, kFlareRibbonState + 9);
      EXPECT_EQ(r->vertex_count, 12u);
      expect_geometry_as_written(r, sizeof(StripVertex), offsetof(StripVertex, value), D3DPT_TRIANGLESTRIP, 0);
    }
    const u32 per_ray = 7 + 4u * c.glows;
    std::vector<u32> words(c.rays * per_ray + 1);
    rand_fill_u32_seeded(words.data(), 1234u, static_cast<u32>(words.size()));
    const f32 tau = game_visual_position() / g_play.steps_per_second;
    for (u32 i = 0; i < glows.size(); ++i) {
      const DrawCommand* g = glows[i];
      EXPECT_EQ(g->a, kFlareGlowKey);
      EXPECT_EQ(g->b, kFlareGlowState + 7);
      const auto* s = static_cast<const RotatedSpriteRecord*>(g->user);
      const u32* q = words.data() + (i / c.glows) * per_ray + 7 + 4 * (i % c.glows);
      EXPECT_FLOAT_EQ(s->half_size, 2.0f * (0.3f + static_cast<f32>(q[1]) * 0.2f * 2.3283064e-10f)) << i;
      EXPECT_EQ(s->colour, game_palette_colour(80, 0, 2.0f * (0.5f + static_cast<f32>(q[0]) * 0.5f * 2.3283064e-10f)))
          << "lane 2's glow hue";
      // Phase 0 and a fixed spin: the turn is +-2 tau, its sign flipping
      // from one glow to the next across rays.
      const f32 sigma = i % 2 == 0 ? 1.0f : -1.0f;
      const f32 want = 2.0f * sigma * tau;
      const f32 wrapped = want - 6.2831853f * std::floor((want + 3.1415927f) / 6.2831853f);
      EXPECT_NEAR(s->sine, std::sin(wrapped), 1e-4f) << i;
    }
  }
}

// ---- Sprites ----------------------------------------------------------------------------------------------

TEST_F(ChartRenders, ASpriteSizeSwingsBetweenItsSizeAndMTimesItAndItsColourFromMidGrey) {
  const SpriteSizeDesc d = game_sprite_size_desc({0.5f, 0.5f}, {3.0f, 3.0f}, {2.0f, 2.0f});
  f32 low = 1e9f, high = 0.0f;
  for (u32 i = 0; i < 400; ++i) {
    RandState g;
    rand_state_from_seed(&g, 77u);
    const f32 s = game_sprite_size(&d, &g, static_cast<f32>(i) * 0.01f);
    low = std::fmin(low, s);
    high = std::fmax(high, s);
  }
  EXPECT_NEAR(low, 0.5f, 1e-3f);
  EXPECT_NEAR(high, 1.5f, 1e-3f);

  EXPECT_EQ(game_sprite_colour(123, 255, 0.0f), 0x00808080u);
  EXPECT_EQ(game_sprite_colour(37, 200, 1.0f), (200u << 24) | kHueWheel[37]);
  // Hue 60 is (213, 85, 213): at amount 4 green gives 128 - 510 + 340 < 0.
  const u32 bright = game_sprite_colour(60, 255, 4.0f);
  EXPECT_EQ(bright >> 24, 255u) << "alpha clamps";
  EXPECT_EQ(bright & 0xFFu, 255u);
  EXPECT_EQ((bright >> 8) & 0xFFu, 0u) << "clamped at 0";

  // The records as fixed data.
  EXPECT_EQ(kBeatSpriteA.key, 0x20914u);
  EXPECT_EQ(kBeatSpriteA.state, 0x041C810Au);
  EXPECT_EQ(kBeatSpriteB.state, 0x041C8117u);
  EXPECT_EQ(kBeatSpriteB.parameter, 253);
  EXPECT_EQ(kBeatRibbon.key, 0x20915u);
  EXPECT_EQ(kBeatRibbon.state, 0x040C7910u);
  EXPECT_FLOAT_EQ(kBeatRibbon.limits[1], 10.0f);
}

// ---- Strips and boxes ---------------------------------------------------------------------------------

TEST_F(ChartRenders, AStripPieceIsTwoVerticesAcrossItsAxisAndABoxItemSpansItsCorners) {
  StripVertex buffer[4]{};
  StripVertex* cursor = buffer;
  DrawBox box = game_draw_box_empty();
  ASSERT_TRUE(stdmode_strip_add_segment(&box.max, 0xAABBCCDDu, &box.min, 0.5f, Vec4{1, 0, 0, 0}, Vec4{2, 3, 4, 1},
                                        Vec4{0, 0, 1, 0}, &cursor, 0.25f));
  EXPECT_EQ(reinterpret_cast<u8*>(cursor) - reinterpret_cast<u8*>(buffer), 48);
  // x cross z = -y: the first vertex at centre + 0.5 y, the second at - 0.5 y.
  EXPECT_FLOAT_EQ(buffer[0].y, 3.5f);
  EXPECT_FLOAT_EQ(buffer[1].y, 2.5f);
  EXPECT_EQ(buffer[0].u, 0.0f);
  EXPECT_EQ(buffer[1].u, 1.0f);
  EXPECT_EQ(buffer[1].v, 0.25f);
  EXPECT_EQ(buffer[1].value, 0xAABBCCDDu);
  EXPECT_FLOAT_EQ(box.min.y, 2.5f);
  EXPECT_FLOAT_EQ(box.max.y, 3.5f);
  ASSERT_TRUE(stdmode_strip_add_segment(&box.max, 0, &box.min, 1.0f, Vec4{0, 1, 0, 0}, Vec4{-4, 3, 4, 1},
                                        Vec4{0, 0, 1, 0}, &cursor, 0.5f));
  EXPECT_FLOAT_EQ(box.min.x, -5.0f) << "the box grew";
  EXPECT_FLOAT_EQ(box.max.y, 3.5f);
  const StripVertex* full = cursor;
  EXPECT_FALSE(stdmode_strip_add_segment(&box.max, 0, &box.min, 1.0f, Vec4{0, 0, 2, 0}, Vec4{}, Vec4{0, 0, 1, 0},
                                         &cursor, 0.0f));
  EXPECT_EQ(cursor, full) << "a parallel axis writes nothing";
  EXPECT_EQ(g_chart_render_counts.pieces_refused, 1u);

  const RenderItem* r = game_box_item_queue(Vec4{-1, 2, 0, 0}, Vec4{3, 6, 1, 0}, rend_layer(3), 5, 6, 96, 48, 2);
  ASSERT_NE(r, nullptr);
  EXPECT_FLOAT_EQ(r->node.sphere.w, 0.5f * std::sqrt(16.0f + 16.0f + 1.0f));
  EXPECT_FLOAT_EQ(r->node.sphere.x, 1.0f);
  Mat34 want;
  game_mat34_box_between(&want, Vec4{-1, 2, 0, 0}, Vec4{3, 6, 1, 0});
  EXPECT_EQ(std::memcmp(&r->transform, &want, sizeof(Mat34)), 0);
  EXPECT_EQ(r->node.head.order, kOrderCommon);
  EXPECT_EQ(r->item.draw, game_box_draw_callback);
}

// An item whose vertices stand where they are seen: its draw callback
// uploads the camera the field is seen through as it stands (VS c0-c3),
// whatever matrix the item carries for its bounds.
void expect_camera_alone(const RenderItem* r, const char* what) {
  // Outside a frame the field is seen through the view camera: a posed
  // perspective, so that a matrix multiplied into the upload shows.
  const ViewCameraState saved = g_view_camera;
  Mat34 pose = math_mat34_identity();
  pose.r[1].w = 15.0f;
  pose.r[2].w = -50.0f;
  gfx_camera_set(pose, &g_view_camera.camera, ProjectionParams{0.8f, 1.7777778f, 1.0f, 2048.0f, -1, -1, 1, 1, 1, 0, 0});
  const float junk[16] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  g_gfx.device->SetVertexShaderConstantF(0, junk, 4);
  r->item.draw(nullptr, &r->transform, r->a, r->b, r->item.user);
  const Mat44 want = game_field_camera()->view_projection;
  g_view_camera = saved;
  ASSERT_NE(want.r[0].x, 0.0f) << what << ": a camera to see the field through";
  for (u32 row = 0; row < 4; ++row) {
    const float* got = plat::harness::gfx_vs_constant(row);
    ASSERT_NE(got, nullptr) << what;
    for (u32 k = 0; k < 4; ++k) EXPECT_NEAR(got[k], (&want.r[row].x)[k], 1e-4f) << what << ": c" << row << "[" << k << "]";
  }
}

// Strip pieces are written where they stand (stdmode_strip_add_segment):
// the staged strip's item is bounded by their box and drawn through the
// camera alone. The box's own matrix in the upload moved a ribbon about
// the box's centre by its size (half a unit for a thin strand, whole
// screen widths for a long one).
TEST_F(ChartRenders, StagedStripsDrawThroughTheCameraAlone) {
  device(true);
  new_frame();
  auto* staged = static_cast<StripVertex*>(mem_up_try(&g_arena, 4 * sizeof(StripVertex), 16));
  ASSERT_NE(staged, nullptr);
  DrawBox box = game_draw_box_empty();
  StripVertex* cursor = staged;
  ASSERT_TRUE(stdmode_strip_add_segment(&box.max, 0xFFFFFFFFu, &box.min, 0.5f, Vec4{1, 0, 0, 0}, Vec4{-6, 2, 0, 1},
                                        Vec4{0, 0, 1, 0}, &cursor, 0.0f));
  ASSERT_TRUE(stdmode_strip_add_segment(&box.max, 0xFFFFFFFFu, &box.min, 0.5f, Vec4{1, 0, 0, 0}, Vec4{9, 2, 0, 1},
                                        Vec4{0, 0, 1, 0}, &cursor, 1.0f));
  const RenderItem* r = game_staged_box_item(reinterpret_cast<u8*>(staged), 4, box, rend_layer(kFieldLayer), 0x24115, 0);
  ASSERT_NE(r, nullptr);
  expect_camera_alone(r, "the staged strip");
}

// ---- Seeds, time and rewinds ----------------------------------------------------------------------

TEST_F(ChartRenders, EqualSeedAndTimeGiveByteEqualRecordsAlsoAfterARewind) {
  device(true);
  BeatDrawSet set{};
  game_beat_draw_set_init(&set);
  const FlareDef def = test_flare(2, 3);
  ItemFlare flare{};
  game_item_fx_prepare(&flare, &def);
  const TrailDesc trail{5, 0, Vec4{1, 0.5f, 0.25f, 1}, Vec4{0, 1, 1, 0.5f}, {0.1f, 0.2f}, {0.5f, 1.0f},
                        {1.0f, 2.0f}, 1.5f};
  ColourRange range{};
  game_colour_range_init(&range, &trail);
  const TrailDrawRecord record{0x111, 0x222, 6, 200};
  BeatDrawObject beat{Vec4{0, 0, 5, 1}, Vec4{0, 0, 1, 0}, Vec4{2, 2, 2, 2}, 1.0f, 3.7f, 6.0f, 99u};
  const Vec4 view{0.3f, 1.0f, 0.2f, 0.0f};
  struct Frame {
    std::vector<u8> records;
    std::vector<u8> vertices;
  };
  auto frame = [&](f32 position) {
    new_frame();
    g_play.clock.position = position;
    const f32 t = position / g_play.steps_per_second;
    game_beat_objects_draw(&beat, 1, &set, t, 1.0f, view, 0.8f, rend_layer(4));
    game_item_fx_draw(Vec4{1, 2, 3, 1}, rend_layer(5), &flare, 4321u, 1.0f, 1);
    game_particle_trail_draw(Vec4{t, t, t, t}, Vec4{1, 1, 1, 1}, &record, &trail, &range, math_mat34_identity(), 55u);
    Frame f{arena_bytes(), {}};
    void* data = nullptr;
    const u32 used = g_dynamic_rings.vb_cursor;
    if (d3d_succeeded(g_dynamic_rings.vb->Lock(0, used, &data, D3DLOCK_READONLY))) {
      f.vertices.assign(static_cast<u8*>(data), static_cast<u8*>(data) + used);
      g_dynamic_rings.vb->Unlock();
    }
    return f;
  };
  const Frame first = frame(12.0f);
  EXPECT_EQ(items(4).size(), 1u) << "the strands, one item";
  EXPECT_EQ(commands(4).size(), 2u) << "sprites A and B";
  EXPECT_EQ(items(6).size(), 1u) << "the trail";
  EXPECT_EQ(items(6)[0]->vertex_count, 15u);
  EXPECT_EQ(items(6)[0]->node.head.order, 200);
  EXPECT_EQ(items(4)[0]->node.head.order, kBeatRibbon.parameter);
  EXPECT_GT(first.vertices.size(), 0u);
  const Frame later = frame(40.0f);
  EXPECT_NE(later.records, first.records);
  EXPECT_NE(later.vertices, first.vertices);
  const Frame rewound = frame(12.0f);
  EXPECT_EQ(rewound.records, first.records);
  EXPECT_EQ(rewound.vertices, first.vertices);
}

TEST_F(ChartRenders, StrandsBelowTheLimitAndTrailsWithoutParticlesQueueNothing) {
  BeatDrawSet set{};
  game_beat_draw_set_init(&set);
  // Offsets far below the limit: every strand is skipped.
  BeatDrawObject beat{Vec4{0, 0, 5, 1}, Vec4{0, 0, 1, 0}, Vec4{-9, -9, -9, -9}, 1.0f, 0.0f, 4.0f, 5u};
  EXPECT_EQ(game_beat_strip_draw(&beat, &set.ribbon, 1.0f, 1.0f, Vec4{0, 1, 0, 0}, 1.0f, rend_layer(4)), 0u);
  const TrailDesc none{0, 0, Vec4{}, Vec4{}, {0, 0}, {1, 1}, {1, 1}, 0.0f};
  ColourRange range{};
  game_colour_range_init(&range, &none);
  const TrailDrawRecord record{1, 2, 6, 127};
  const u8* up = mem_up_mark(&g_arena);
  EXPECT_EQ(game_particle_trail_draw(Vec4{}, Vec4{1, 1, 1, 1}, &record, &none, &range, math_mat34_identity(), 1u),
            0u);
  EXPECT_EQ(mem_up_mark(&g_arena), up) << "the staging was given back";
  EXPECT_TRUE(items(4).empty());
  EXPECT_TRUE(items(6).empty());
  EXPECT_EQ(g_chart_render_counts.empty_draws, 2u);
  // A point beyond 0.92 of the radius rides the sphere; within it, the plane.
  const Vec4 on = game_beat_strip_point(Vec4{0, 0, 0, 1}, Vec4{0, 0, 1, 0}, 2.0f, Vec4{1.9f, 0, 0.7f, 1});
  EXPECT_NEAR(std::sqrt(on.x * on.x + on.y * on.y + on.z * on.z), 2.0f, 1e-5f);
  const Vec4 flat = game_beat_strip_point(Vec4{0, 0, 0, 1}, Vec4{0, 0, 1, 0}, 2.0f, Vec4{1.0f, 0, 0.7f, 1});
  EXPECT_EQ(flat.z, 0.0f);
}

// ---- Beat ribbons --------------------------------------------------------------------------------

// Two runs joined lane 0 to lane 2 (q = 1): the strip from the near end of
// the first, cut where it passes the visual position, the join's 16 points,
// the second run to its end.
TEST_F(ChartRenders, ABeatChainWithAJoinIsCutWidenedAndQueuedAsThreeEqualItems) {
  const PlayFieldView saved = g_play_field_view;
  g_play_field_view.lanes = 3;
  g_play_field_view.behind = 8.0f;
  g_play_field_view.ahead = 24.0f;
  g_play_field_view.scale = Vec4{18.0f, 12.0f, 18.0f, 12.0f};
  BeatObject objects[2] = {};
  objects[0] = BeatObject{10, 14, 0, kBeatHead, 6.0f, 1e30f, ScoredEvent{1e30f, ScoreStamp{0, 1, 0}, kBeatRowFree}};
  objects[1] = BeatObject{14, 18, 2, kBeatTail, 8.0f, 1e30f, ScoredEvent{1e30f, ScoreStamp{0, 1, 0}, kBeatRowFree}};
  BeatObjectPool pool{};
  pool.objects = objects;
  pool.count = 2;
  static BeatStripList strip;
  bool ends = false;
  EXPECT_EQ(play_beat_chain_points(&pool, 0, 12.0f, 12.0f, 0.125f, &strip, &ends), 2u);
  EXPECT_FALSE(ends);
  ASSERT_EQ(strip.count, 2u + 16u + 2u);
  EXPECT_EQ(strip.points[0].value, -2.0f);
  EXPECT_EQ(strip.points[1].value, 1.5f);
  EXPECT_NEAR(strip.points[17].value, 2.0f, 1e-5f);
  EXPECT_EQ(strip.points[19].value, 6.0f);
  static RibbonPoint ribbon[kBeatRibbonCapacity];
  const u32 n = play_beat_ribbon_points(&strip, ribbon, kBeatRibbonCapacity);
  ASSERT_GT(n, strip.count);  // the cut point and the ramps' extra points
  EXPECT_EQ(ribbon[0].value, 0.0f);
  EXPECT_EQ(ribbon[0].distance, 0.0f);
  const f32 D = ribbon[n - 1].distance;
  ASSERT_GT(D, 3.0f);
  bool half_unit = false;
  for (u32 i = 0; i < n; ++i) {
    const f32 d = ribbon[i].distance;
    EXPECT_NEAR(ribbon[i].pad[0], std::fmin(std::fmin(d * 0.6666667f, (D - d) * 0.6666667f), 1.0f), 1e-5f) << i;
    if (i > 0) {
      EXPECT_GE(d, ribbon[i - 1].distance);
    }
    half_unit = half_unit || std::fabs(d - 0.5f) < 1e-4f;
  }
  EXPECT_TRUE(half_unit);
  device(true);
  std::vector<u8> first;
  for (u32 run = 0; run < 2; ++run) {
    new_frame();
    EXPECT_EQ(play_beat_ribbon_draw(ribbon, n, 0x1234u, 2.5f), 3u);
    EXPECT_EQ(items(kFieldLayer).size(), 3u);
    EXPECT_TRUE(items(1).empty()) << "not under the near camera, which culls the field";
    if (run == 0) first = arena_bytes();
  }
  EXPECT_EQ(arena_bytes(), first);
  g_play_field_view = saved;
}

// ---- Chart-object parts ------------------------------------------------------------------------------

// Of three parts only the one entered, still ahead and unstruck is laid as
// its lane's dome; option 6 lays none.
TEST_F(ChartRenders, OnlyPartsInViewAheadAndUnstruckAreLaidAsDomes) {
  device(false);
  ASSERT_EQ(stdmode_objects_meshes_init(), kObjectDomes);
  const f32 v = play_visual_song_position();
  ChartObjectPart parts[3] = {};
  for (ChartObjectPart& p : parts) {
    p.velocity[0] = -1.0f;
    p.enter = v - 5.0f;
    p.time = v + 2.0f;
    p.hit_time = 1e30f;
    p.lane = 1;
  }
  parts[1].hit_time = v - 0.5f;  // struck before v
  parts[2].time = v;             // no longer ahead
  ChartObject o{};
  o.parts = parts;
  o.part_count = 3;
  o.kind = 4;
  ChartObjectPool pool{};
  pool.objects = &o;
  pool.count = 1;
  g_object_draw_counts = {};
  play_chart_objects_draw(&pool);
  EXPECT_EQ(g_object_draw_counts.parts, 1u);
  EXPECT_EQ(g_object_draw_counts.refused, 0u);
  const u8 load_state = g_save.load_state;
  save_test_extras(1u << kObjectsDrawOption);
  play_chart_objects_draw(&pool);
  save_test_extras(0);
  g_save.load_state = load_state;
  EXPECT_EQ(g_object_draw_counts.parts, 1u);
  stdmode_objects_meshes_release();
}

// A held run's part near its arrival sends its trail and the arrival
// packets whose lives reach it, seeded by (object x 65536 + part) ^ seed; a
// row-4 object at its time sends its three burst packets seeded object ^ seed.
TEST_F(ChartRenders, PartsSendTrailArrivalAndBurstPacketsWithTheirSeeds) {
  device(false);
  ASSERT_EQ(stdmode_objects_meshes_init(), kObjectDomes);
  stdmode_objects_visuals_init();
  const f32 v = play_visual_song_position();
  const f32 sps = 8.0f;
  const f32 saved_sps = g_play.seconds_per_step;
  g_play.seconds_per_step = 1.0f / sps;
  ChartObjectPart parts[2] = {};
  for (ChartObjectPart& p : parts) {
    p.velocity[0] = -1.0f;
    p.enter = v - 5.0f;
    p.hit_time = 1e30f;
    p.lane = 0;
  }
  parts[0].time = v + 0.8f;  // 0.1 s before arrival: 0.05 s left
  parts[1].time = v;         // the row-4 object's time is now
  ChartObject objects[2] = {};
  objects[0].parts = &parts[0];
  objects[0].part_count = 1;
  objects[0].kind = 5;
  objects[1].parts = &parts[1];
  objects[1].part_count = 1;
  objects[1].kind = 4;
  ChartObjectPool pool{};
  pool.objects = objects;
  pool.count = 2;
  pool.seed = 0x00ABCDEFu;
  emit_packets_clear();
  play_chart_objects_draw(&pool);
  const ObjectLaneVisuals& l = g_object_visuals.lanes[0];
  u32 arrival = 0, trail = 0, burst = 0;
  for (u32 i = 0; i < g_emit_packets.count; ++i) {
    const EmitPacket& k = g_emit_packets.packets[i];
    if (k.definition == &l.emitters[0]) {
      ++trail;
      EXPECT_EQ(k.seed, pool.seed);
    }
    for (u32 e = 1; e < 4; ++e) {
      if (k.definition != &l.emitters[e]) continue;
      ++arrival;
      EXPECT_EQ(k.seed, pool.seed);
      EXPECT_NEAR(k.time, 0.05f, 1e-4f);
    }
    for (u32 e = 4; e < 7; ++e) {
      if (k.definition != &l.emitters[e]) continue;
      ++burst;
      EXPECT_EQ(k.seed, 1u ^ pool.seed);
    }
  }
  EXPECT_EQ(trail, 1u);
  EXPECT_EQ(arrival, 3u);
  EXPECT_EQ(burst, 3u);
  g_play.seconds_per_step = saved_sps;
  stdmode_objects_meshes_release();
}

// The third ribbon style is the ribbon draw record's: the ranges [0.2,
// 0.4], [0.025, 0.05], [0.6, 0.8], [2 pi, 4 pi], [0.1, 0.2], each as {start,
// (end - start) x 2^-32}; its wave's rate from 2 pi over 1 to 2 pi over 3,
// the range [0.2, 0.3], the larger of the limits 2 and 10, and 10 twice.
TEST(BeatRibbons, TheThirdStyleIsTheRibbonRecords) {
  stdmode_beat_visuals_init();
  const BeatRibbonStyles& s = g_object_visuals.styles;
  constexpr f32 k = 1.0f / 4294967296.0f;
  const f32 two_pi = 6.2831853f;
  const f32 ranges[5][2] = {{0.2f, 0.4f}, {0.025f, 0.05f}, {0.6f, 0.8f}, {two_pi, 2.0f * two_pi}, {0.1f, 0.2f}};
  for (u32 i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(s.third[i].start, ranges[i][0]) << i;
    EXPECT_FLOAT_EQ(s.third[i].span, (ranges[i][1] - ranges[i][0]) * k) << i;
  }
  EXPECT_FLOAT_EQ(s.wave.rate.start, two_pi);
  EXPECT_FLOAT_EQ(s.wave.rate.span, (two_pi / 3.0f - two_pi) * k);
  EXPECT_FLOAT_EQ(s.wave.extra.start, 0.2f);
  EXPECT_FLOAT_EQ(s.wave.limit, 10.0f);
  EXPECT_FLOAT_EQ(s.wave.tail[0], 10.0f);
  EXPECT_FLOAT_EQ(s.wave.tail[1], 10.0f);
}

// The part of a run beyond its lead shows as one packet of its lane's head
// emitter at the lead, seeded by the pool seed ^ its index, at the time
// beyond the lead with its window pinned at the run's length.
TEST(BeatRibbons, ARunBeyondItsLeadSendsItsHeadParticles) {
  stdmode_beat_visuals_init();
  BeatObject o{10, 20, 2, kBeatHead | kBeatTail, 4.0f, 1e30f, ScoredEvent{1e30f, ScoreStamp{0, 1, 0}, kBeatRowFree}};
  BeatObjectPool pool{};
  pool.objects = &o;
  pool.count = 1;
  pool.seed = 0x5151u;
  emit_packets_clear();
  static BeatStripList strip;
  bool ends = false;
  play_beat_chain_points(&pool, 0, 12.0f, 12.0f, 0.125f, &strip, &ends);
  u32 heads = 0;
  for (u32 i = 0; i < g_emit_packets.count; ++i) {
    const EmitPacket& k = g_emit_packets.packets[i];
    if (k.definition != &g_object_visuals.beat[2][kBeatHeadEmitter]) continue;
    ++heads;
    EXPECT_EQ(k.seed, 0x5151u);
    EXPECT_NEAR(k.time, 0.5f, 1e-6f);
    EXPECT_NEAR(k.window_start, 1.25f, 1e-6f);
    EXPECT_NEAR(k.window_end, 1.25f, 1e-6f);
  }
  EXPECT_EQ(heads, 1u);
  emit_packets_clear();
}

// A join's trail runs from its start to the middle in the first lane's
// emitters, seeded from the run's seed ^ the join's word, and on to its end
// in the second lane's, with the far word as well, only when more than half
// of the join shows.
TEST(BeatRibbons, AJoinLaysItsNearHalfTrailAndItsFarHalfOnlyBeyondItsMiddle) {
  stdmode_beat_visuals_init();
  const PlayFieldView saved = g_play_field_view;
  g_play_field_view.lanes = 3;
  g_play_field_view.behind = 8.0f;
  g_play_field_view.ahead = 24.0f;
  g_play_field_view.scale = Vec4{18.0f, 12.0f, 18.0f, 12.0f};
  const u32 seed = 0x7070u;
  const u32 near_seed = seed ^ 0x328fab07u;
  const u32 far_seed = near_seed ^ 0xb2234a0cu;
  const auto lcg = [](u32 x) { return x * 1664525u + 1013904223u; };
  struct Case {
    f32 lead;  // the first run's; q = (lead - 1.5) / (8 - lead + 1)
    bool far_half;
  };
  for (const Case c : {Case{6.0f, true}, Case{2.0f, false}}) {
    BeatObject objects[2] = {};
    objects[0] = BeatObject{10, 14, 0, kBeatHead, c.lead, 1e30f, ScoredEvent{1e30f, ScoreStamp{0, 1, 0}, kBeatRowFree}};
    objects[1] = BeatObject{14, 18, 2, kBeatTail, 8.0f, 1e30f, ScoredEvent{1e30f, ScoreStamp{0, 1, 0}, kBeatRowFree}};
    BeatObjectPool pool{};
    pool.objects = objects;
    pool.count = 2;
    pool.seed = seed;
    emit_packets_clear();
    static BeatStripList strip;
    bool ends = false;
    play_beat_chain_points(&pool, 0, 12.0f, 12.0f, 0.125f, &strip, &ends);
    // The second run's own segment lays lane 2's trail too, from its own seed.
    u32 near_first = 0, far_first = 0;
    for (u32 i = 0; i < g_emit_packets.count; ++i) {
      const EmitPacket& k = g_emit_packets.packets[i];
      if (k.definition == &g_object_visuals.beat[0][kBeatTrailEmitter] && k.seed == lcg(near_seed)) ++near_first;
      if (k.definition == &g_object_visuals.beat[2][kBeatTrailEmitter] && k.seed == lcg(far_seed)) ++far_first;
    }
    EXPECT_EQ(near_first, 1u) << c.lead;
    EXPECT_EQ(far_first, c.far_half ? 1u : 0u) << c.lead;
  }
  emit_packets_clear();
  g_play_field_view = saved;
}

// The catch effect plays at the ship while a fired run passes it: not
// before the fire, not once the run lies behind the visual position, and
// its sprites and strands are equal bytes for equal seed and time.
TEST_F(ChartRenders, TheCatchEffectPlaysOnlyWhileAFiredRunPassesTheShip) {
  device(true);
  struct Case {
    f32 hold;
    f32 vis;
    u64 catches;
  };
  std::vector<u8> first;
  for (const Case c : {Case{11.0f, 12.0f, 1}, Case{1e30f, 12.0f, 0}, Case{12.5f, 12.0f, 0}, Case{11.0f, 9.0f, 0},
                       Case{11.0f, 12.0f, 1}}) {
    BeatObject o{10, 14, 1, kBeatHead | kBeatTail, 6.0f, c.hold, ScoredEvent{1e30f, ScoreStamp{0, 1, 0}, kBeatRowFree}};
    BeatObjectPool pool{};
    pool.objects = &o;
    pool.count = 1;
    pool.seed = 0x99u;
    new_frame();
    g_beat_draw_counts = {};
    g_chart_render_counts = {};
    static BeatStripList strip;
    bool ends = false;
    play_beat_chain_points(&pool, 0, c.vis, 12.0f, 0.125f, &strip, &ends);
    EXPECT_EQ(g_beat_draw_counts.catches, c.catches) << c.hold << "/" << c.vis;
    EXPECT_EQ(g_chart_render_counts.sprites_queued, 2 * c.catches) << c.hold << "/" << c.vis;
    if (c.catches == 0) continue;
    if (first.empty()) {
      first = arena_bytes();
    } else {
      EXPECT_EQ(arena_bytes(), first);
    }
  }
  emit_packets_clear();
}

// A missed run's ribbon fades out within 0.2 s of its miss; a caught one
// keeps full alpha.
TEST(BeatRibbons, AMissedRibbonFadesWithinAFifthOfASecondACaughtOneDoesNot) {
  struct Case {
    u8 row;
    f32 missed_at;  // steps before p
    f32 alpha;
  };
  const f32 p = 20.0f;
  const f32 g = 0.125f;
  for (const Case c : {Case{kBeatRowHit, 5.0f, 1.0f}, Case{kBeatRowMiss, 0.0f, 1.0f}, Case{kBeatRowMiss, 0.8f, 0.5f},
                       Case{kBeatRowMiss, 1.6f, 0.0f}}) {
    BeatObject o{18, 24, 1, kBeatHead | kBeatTail, 8.0f, 1e30f, ScoredEvent{p - c.missed_at, ScoreStamp{0, 1, 0}, c.row}};
    BeatObjectPool pool{};
    pool.objects = &o;
    pool.count = 1;
    static BeatStripList strip;
    bool ends = false;
    play_beat_chain_points(&pool, 0, p, p, g, &strip, &ends);
    ASSERT_EQ(strip.count, 2u);
    // Every beat colour has alpha 1 before the fade.
    EXPECT_NEAR(strip.points[0].colour.w, c.alpha, 1e-5f) << int{c.row} << "/" << c.missed_at;
  }
}

// ---- The ring sprite --------------------------------------------------------------------------------

TEST_F(ChartRenders, TheRingSpriteGrowsFromNothingToOneAndAHalfCornerDistancesInHalfASecond) {
  g_play_field_view.lanes = 5;
  const f32 p = 1.3f;
  Vec4 centre{};
  EXPECT_EQ(game_field_sprite_colour(0.0f, p, &centre), 0.0f);
  const PlayView& v = g_play_view;
  const f32 dx = game_field_to_view(0, std::fmax(v.view_limit, v.view_depth + 4.0f)) - game_field_to_view(0, 0.0f);
  const f32 f = (p + 1.0f) / 6.0f;
  const f32 dy = std::fabs(2.0f * (std::floor(f + 0.5f) - f)) * std::fabs(v.half[1]);
  const f32 half_second = 0.5f * g_play.steps_per_second;
  EXPECT_NEAR(game_field_sprite_colour(half_second, p, &centre), 1.5f * std::sqrt(dx * dx + dy * dy), 1e-3f);
  EXPECT_NEAR(centre.x, game_field_to_view(0, 0.0f), 1e-4f);

  struct Case {
    u8 flags;
    u32 layer;
    u32 colour;
  };
  for (const Case c : {Case{0x08, 1, 0xFF28FFFFu}, Case{0x00, 2, 0x80FFFFFFu}}) {
    new_frame();
    g_renderer_flag_byte = c.flags;
    ASSERT_TRUE(game_field_sprite_draw(half_second, p));
    const auto queued = commands(c.layer);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0]->a, kFieldSpriteKey);
    EXPECT_EQ(queued[0]->b, kFieldSpriteState);
    EXPECT_EQ(static_cast<const SpriteRecord*>(queued[0]->user)->colour, c.colour);
  }
  g_renderer_flag_byte = 0;
}

// ---- The pools' draws through the ship host ------------------------------------------------------

// Song play's host draws the timed items and event targets: the item
// batch's five render items on their layers with their vertex counts and
// scales over the dynamic ring, the dome at a quarter of its size, the
// marked item's flare, the targets' four trails, the model's mesh parts and
// the lane glow sprites, with the pass-state bytes set and given back.
class PoolDraws : public ChartRenders {
 protected:
  void SetUp() override {
    ChartRenders::SetUp();
    play_ship_host_install();
    g_pool_draw_counts = {};
    g_mesh_parts = {};
    sp_ = std::make_unique<SongPlay>();
    saved_position_ = g_play.clock.position;
    saved_frame_time_ = g_play.clock.effective_frame_time;
    g_play.clock.position = 10.0f;
    g_play.clock.effective_frame_time = 1.0f / 60.0f;
    g_play.lane_count = 5;
  }
  void TearDown() override {
    game_dome_release(&g_item_dome);
    g_play.clock.position = saved_position_;
    g_play.clock.effective_frame_time = saved_frame_time_;
    g_target_visuals.model = 0;
    ChartRenders::TearDown();
  }
  std::unique_ptr<SongPlay> sp_;
  f32 saved_position_ = 0.0f;
  f32 saved_frame_time_ = 0.0f;
};

TEST_F(PoolDraws, TheItemBatchQueuesItsFiveRenderItemsTheDomeAtAQuarterAndTheFlare) {
  device(true);
  new_frame();
  ASSERT_TRUE(game_dome_build(&g_item_dome, &kItemDomeDesc));
  stdmode_items_visuals_init();
  TimedItem slots[2]{};
  TimedItemPool pool{slots, 2, sp_.get(), 0.0f};
  const f32 v = play_visual_song_position();
  ASSERT_TRUE(stdmode_item_init(&pool, 0, v + 1.0f, 1, v + 9.0f, true));  // flying, marked
  ASSERT_TRUE(stdmode_item_init(&pool, 1, v - 8.0f, 3, v - 2.0f, false));  // reached its end
  slots[0].marked_pending = 1;
  stdmode_items_draw(&pool, nullptr, g_play.steps_per_second);
  ASSERT_EQ(g_item_batch.item_count, 5u);
  EXPECT_EQ(g_pool_draw_counts.batch_items, 5u);
  EXPECT_EQ(g_pool_draw_counts.domes, 2u);
  EXPECT_EQ(g_pool_draw_counts.flares, 1u);
  EXPECT_EQ(g_pool_draw_counts.refused, 0u);
  // The batch's records come last on the pools' layer, in their order: the
  // ring's offset and size, the order byte, the scale and leading value in
  // the item's payload; the rings draw by their own callback.
  const std::vector<const RenderItem*> on = items(kPoolDrawSlot);
  ASSERT_GE(on.size(), 5u);
  const ItemFn quad_draw = on[on.size() - 5]->item.draw;
  for (u32 i = 0; i < 5; ++i) {
    const ItemBatchItem& b = g_item_batch.items[i];
    const RenderItem* r = on[on.size() - 5 + i];
    EXPECT_EQ(r->node.head.order, b.layer) << i;
    EXPECT_EQ(r->vertex_count, b.vertices) << i;
    EXPECT_EQ(r->vertex_source, b.offset) << i;
    EXPECT_EQ(r->vertex_bytes, b.vertices * sizeof(ItemQuadVertex)) << i;
    expect_geometry_as_written(r, sizeof(ItemQuadVertex), offsetof(ItemQuadVertex, colour), D3DPT_TRIANGLELIST, i);
    ASSERT_NE(r->item.user, nullptr) << i;
    const Vec4 payload = *static_cast<const Vec4*>(r->item.user);
    EXPECT_EQ(payload.x, b.scale) << i;
    EXPECT_EQ(payload.y, b.lead) << i;
    if (i < 4) {
      EXPECT_EQ(r->item.draw, quad_draw) << i;
    } else {
      EXPECT_NE(r->item.draw, quad_draw);
    }
    // The corners stand where they are seen (each moved from its head on
    // the processor): the box only bounds them.
    expect_camera_alone(r, "a batch item");
  }
  // The dome's packets on the domes' layer: their basis a quarter long.
  const RenderItem* dome = nullptr;
  for (const RenderItem* k : items(kDomeLayerSlot)) {
    if (gfx_buffer_at(k->vertex_source, false) == g_item_dome.vertices) dome = k;
  }
  ASSERT_NE(dome, nullptr);
  const Vec4 row = dome->transform.r[0];
  EXPECT_NEAR(std::sqrt(row.x * row.x + row.y * row.y + row.z * row.z), 0.25f, 1e-5f);
  EXPECT_FLOAT_EQ(dome->node.sphere.w, 0.25f) << "the culling sphere holds the quarter dome";
}

TEST_F(PoolDraws, TargetsDrawTrailsGlowsAndTheModelWithThePassBytesGivenBack) {
  device(true);
  new_frame();
  PassBytes* pass = gfx_get_pass_state();
  pass->pass_code = 0x0503;
  play_pool_pass_state(true);
  const u8* bytes = reinterpret_cast<const u8*>(pass) + 4;
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(bytes[1], 6);
  play_pool_pass_state(false);
  EXPECT_EQ(pass->pass_code, 0x0503);
  stdmode_targets_visuals_init();
  g_target_visuals.model = 7;
  // Eight steps a second: the glow's goal is set until 6 steps before the
  // target's end of showing.
  g_play.steps_per_second = 8.0f;
  EventTarget slots[2]{};
  EventTargetPool pool{};
  pool.targets = slots;
  pool.count = 2;
  pool.song_play = sp_.get();
  const f32 v = play_visual_song_position();
  const TargetTiming tm = stdmode_target_timing();
  const f32 g = tm.arm + tm.strike + tm.hold - tm.lead + 0.1f * g_play.steps_per_second;
  ASSERT_TRUE(stdmode_target_init(&pool, 0, v + 5.0f, 2, 10.0f));       // shown: four trails
  ASSERT_TRUE(stdmode_target_init(&pool, 1, v - g - 1.0f, 4, 10.0f));   // passed: breaking up
  stdmode_targets_draw(&pool, nullptr);
  EXPECT_EQ(pass->pass_code, 0x0503);
  EXPECT_EQ(g_pool_draw_counts.trails, 4u);
  EXPECT_EQ(g_pool_draw_counts.models, 1u);
  EXPECT_EQ(g_mesh_parts.calls, 1u);
  EXPECT_EQ(g_mesh_parts.last_model, 7u);
  EXPECT_EQ(g_mesh_parts.last.layer, kTargetModelLayer);
  const Vec4 row = g_mesh_parts.last.current.r[0];
  EXPECT_NEAR(std::sqrt(row.x * row.x + row.y * row.y + row.z * row.z), 0.7f, 1e-5f);
  // The shown target's lane glows from its first frame: one sprite.
  EXPECT_EQ(g_pool_draw_counts.glows, 1u);
  const std::vector<const DrawCommand*> glows = commands(kPoolDrawSlot);
  ASSERT_EQ(glows.size(), 1u);
  EXPECT_EQ(glows[0]->a, kTargetGlowKey);
  EXPECT_EQ(g_pool_draw_counts.refused, 0u);
  // Trails are render items on the glow layer, four of them.
  const std::vector<const RenderItem*> trails = items(kPoolDrawSlot);
  EXPECT_EQ(trails.size(), 4u);
  for (u32 i = 0; i < trails.size(); ++i) {
    expect_geometry_as_written(trails[i], sizeof(StripVertex), offsetof(StripVertex, value), D3DPT_TRIANGLELIST, i);
  }
}

}  // namespace

namespace {

// The beat visuals fetch the ribbon shader's slot: the permutation and
// vertex format its shader word names in the family of the word's slot,
// the slot filled with the format's declaration; none while that family is
// missing or lacks the permutation.
TEST(BeatRibbons, TheVisualsFetchTheRibbonShadersSlotFromItsWord) {
  const u32 w = kBeatRibbonShaderWord;
  const u32 slot = (w >> 26) & 31;
  const u32 index = (w >> 18) & 0xFF;
  const u32 format = (w >> 11) & 0x7F;
  ShaderFamily* kept = g_families.slots[slot];
  static ShaderFamily family{};
  static ShaderPermutation perms[8]{};
  for (const u32 count : {0u, index, index + 1}) {
    family = ShaderFamily{nullptr, static_cast<u8>(count), static_cast<u8>(slot), 0, nullptr, perms};
    for (ShaderPermutation& p : perms) p.family = &family;
    g_families.slots[slot] = count == 0 ? nullptr : &family;
    stdmode_beat_visuals_init();
    if (count <= index) {
      EXPECT_EQ(g_object_visuals.ribbon_permutation_slot, nullptr) << count;
      continue;
    }
    ASSERT_NE(g_object_visuals.ribbon_permutation_slot, nullptr);
    EXPECT_EQ(g_object_visuals.ribbon_permutation_slot, gfx_perm_slot_of(&perms[index], format));
    EXPECT_EQ(*g_object_visuals.ribbon_permutation_slot, g_vertex_formats.formats[format].declaration);
  }
  g_families.slots[slot] = kept;
}

}  // namespace

namespace {

// Each chart-object kind copies the template with its own texture slot
// turned by its hue angle, and each triple's first preset by its second
// angle and the other two by its third.
TEST(ObjectVisuals, EachKindTakesItsSlotAndItsThreeHueAngles) {
  stdmode_objects_visuals_init();
  const EmitterDef* from[kObjectEmitters] = {&fxdef_chart_template, &fxdef_chart_obj0, &fxdef_chart_obj1,
                                             &fxdef_chart_obj2,     &fxdef_chart_obj3, &fxdef_chart_obj4,
                                             &fxdef_chart_obj5};
  const u32 angle_of[kObjectEmitters] = {0, 1, 2, 2, 1, 2, 2};
  for (u32 k = 0; k < kObjectVisualLanes; ++k) {
    const ObjectLaneVisuals& l = g_object_visuals.lanes[k];
    EXPECT_EQ(emit_def_u32(&l.emitters[0], kEmitTextureWord) & 0x7FFu, kObjectKindSlots[k]) << k;
    EXPECT_EQ(emit_def_u32(&l.emitters[0], kEmitTextureWord) & ~0x7FFu,
              emit_def_u32(&fxdef_chart_template, kEmitTextureWord) & ~0x7FFu)
        << k;
    for (u32 e = 0; e < kObjectEmitters; ++e) {
      const f32 want = math_wrap_angle(emit_def_f32(from[e], kEmitColourAngle) +
                                       static_cast<f32>(kObjectHueAngles[k][angle_of[e]]) * 0.017453292f);
      EXPECT_NEAR(emit_def_f32(&l.emitters[e], kEmitColourAngle), want, 1e-5f) << "kind " << k << " emitter " << e;
    }
  }
  // The kinds' slots and angles are not all one.
  EXPECT_NE(kObjectKindSlots[0], kObjectKindSlots[1]);
  EXPECT_NE(kObjectHueAngles[0][1], kObjectHueAngles[0][2]);
}

}  // namespace

// The fade overlay is a black band at the fade's alpha: its word A asks for
// a triangle list blended by the source's alpha, so a fade of 0 leaves the
// frame as it is (blend factors ZERO and ZERO would black the frame out
// whatever the alpha).
TEST_F(ChartRenders, TheFadeOverlayBlendsItsBlackBandByTheFadesAlpha) {
  device(true);
  new_frame();
  game_draw_fade_overlay(0.25f);
  const std::vector<const ShortRenderItem*> bands = bin<ShortRenderItem>(23, kItemTypeShort);
  ASSERT_EQ(bands.size(), 1u);
  const u32 a = bands[0]->a;
  EXPECT_EQ(a & 0xFu, static_cast<u32>(D3DPT_TRIANGLELIST));
  EXPECT_EQ(gfx_blend_factor((a >> kWordSrcShift) & 15, true), static_cast<u32>(D3DBLEND_SRCALPHA));
  EXPECT_EQ(gfx_blend_factor((a >> kWordDstShift) & 15, false), static_cast<u32>(D3DBLEND_INVSRCALPHA));
  EXPECT_EQ(kBlendOpTable[(a >> kWordOpShift) & 3], D3DBLENDOP_ADD);
  const std::span<const uint8_t> bytes = plat::harness::gfx_buffer_view(g_dynamic_rings.vb);
  BandVertex v{};
  std::memcpy(&v, bytes.data() + bands[0]->vertex_source, sizeof(v));
  EXPECT_EQ(v.colour, 63u << 24) << "black at a quarter alpha";
}

// ---- The domes' mesh packets on the device ----------------------------------------------------------

namespace {

// The domes' layer collected, sorted and dispatched as the frame's layers
// are, over the renderer started as the program starts it, with a camera at
// the origin looking along +z.
class DomePackets : public rendertest::RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    start_renderer();
    rend_glow_vertex_install(chart_test_glow_writer);
    gfx_camera_set(math_mat34_identity(), &camera_,
                   ProjectionParams{1.0f, 1.0f, 1.0f, 100.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
    saved_view_ = g_view_camera;
    g_view_camera.camera = camera_;
    ASSERT_TRUE(gfx_device_frame_check());
    gfx_frame_begin(&camera_);
    RenderTarget* back = &g_back_buffer_target;
    gfx_target_set_depth(1, &back, nullptr,
                         TargetRect{0, 0, static_cast<i16>(back->width), static_cast<i16>(back->height)},
                         kStandardViewMin, kStandardViewMax);
    gfx_apply_target_state();
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    g_mesh_packet_counts = {};
  }
  void TearDown() override {
    game_dome_release(&dome_);
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    gfx_target_pop();
    gfx_frame_end();
    g_view_camera = saved_view_;
    rend_glow_vertex_install(nullptr);
    g_mesh_packet_counts = {};
    RendererTest::TearDown();
  }
  void dispatch(u32 layer) {
    DrawListSet* set = &gfx_get_draw_lists()->set;
    gfx_layer_bins_total(set);
    std::vector<DrawItem> items(set->layers[layer].total + 1);
    DrawItem* end = gfx_collect_draw_items(&camera_, items.data(), nullptr, &set->layers[layer], 0, 800, 600, 4, 4);
    gfx_sort_draw_items(end, items.data(), 0);
    gfx_dispatch_draw_items(items.data(), end);
  }
  RenderCamera camera_{};
  ViewCameraState saved_view_{};
  LitDome dome_{};
};

// A dome placed in view is drawn from its own buffers: one indexed strip over
// the dome's vertices through the procedural family's vertex-colour
// program, with the view's world-view-projection of the placed dome in VS
// c0-c3; a dome placed behind the camera is culled before the device.
TEST_F(DomePackets, APlacedDomeInViewIsDrawnFromItsOwnBuffers) {
  ASSERT_NE(play_mesh_packet_slot_fetch(), nullptr) << "the procedural family's dome permutation";
  ASSERT_TRUE(game_dome_build(&dome_, &kTestDome));
  ASSERT_TRUE(play_draw_mesh_on_plane(&dome_, Vec4{0.5f, -0.5f, 9.0f, 1.0f}, Vec4{0.0f, 0.0f, 1.0f, -10.0f}));
  ASSERT_TRUE(play_draw_mesh_on_plane(&dome_, Vec4{0.0f, 0.0f, -9.0f, 1.0f}, Vec4{0.0f, 0.0f, 1.0f, 20.0f}));
  EXPECT_EQ(g_mesh_packet_counts.queued, 2u);
  const u32 made = plat::harness::gfx_draws().made;
  const u32 shots_before = plat::harness::gfx_snapshot_count(0);
  dispatch(kDomeLayerSlot);
  EXPECT_EQ(g_mesh_packet_counts.drawn, 1u) << "the dome behind the camera is culled";
  ASSERT_EQ(plat::harness::gfx_draws().made - made, 1u);
  EXPECT_EQ(plat::harness::gfx_draws().refused, 0u);
  const std::vector<plat::harness::GfxSnapshot> shots = plat::harness::gfx_snapshots(0);
  ASSERT_EQ(shots.size(), shots_before + 1u);
  const plat::harness::GfxSnapshot& s = shots.back();
  EXPECT_TRUE(s.indexed);
  EXPECT_EQ(s.primitive, D3DPT_TRIANGLESTRIP);
  EXPECT_EQ(s.primitives, u32{dome_.index_count} - 2u);
  EXPECT_EQ(s.vertices, u32{dome_.vertex_count});
  EXPECT_EQ(s.family_slot, 1u);
  ASSERT_FALSE(s.streams.empty());
  EXPECT_EQ(s.streams[0].stride, sizeof(LitDomeVertex));
  EXPECT_NE(s.indices, 0u);
  // c0-c3: the view-projection of the dome on z = 10, its basis along +z.
  Mat34 world = math_mat34_identity();
  world.r[0].w = 0.5f;
  world.r[1].w = -0.5f;
  world.r[2].w = 10.0f;
  const Mat44 wvp = math_mat44_mul_mat34(camera_.view_projection, world);
  for (u32 r = 0; r < 4; ++r) {
    const float* c = plat::harness::gfx_vs_constant(r);
    ASSERT_NE(c, nullptr);
    EXPECT_NEAR(c[3], (&wvp.r[r].x)[3], 1e-4f) << "c" << r;
  }
  const std::vector<std::string> undeclared = plat::harness::undeclared_violations();
  EXPECT_TRUE(undeclared.empty()) << undeclared[0];
}

// What the dome looks like: drawn opaque, its vertices' colours (blue
// from the descriptor's base colour towards red at the top) over what lay
// behind it. Drawn with blend factors ZERO and ZERO, a dome would black out
// its disc whatever its colour.
TEST_F(DomePackets, APlacedDomeShowsItsVertexColours) {
  plat::harness::gfx_pictures(true);
  ASSERT_NE(play_mesh_packet_slot_fetch(), nullptr);
  ASSERT_TRUE(game_dome_build(&dome_, &kTestDome));
  ASSERT_TRUE(play_draw_mesh_on_plane(&dome_, Vec4{0.0f, 0.0f, 9.0f, 1.0f}, Vec4{0.0f, 0.0f, 1.0f, -10.0f}, 2.0f));
  gfx_clear(0xFF404040u, D3DCLEAR_TARGET);
  dispatch(kDomeLayerSlot);
  ASSERT_EQ(g_mesh_packet_counts.drawn, 1u);
  UINT pitch = 0;
  const std::vector<u8> px = plat::harness::gfx_surface_bytes(plat::harness::gfx_back_buffer(), &pitch);
  plat::harness::gfx_pictures(false);
  D3DSURFACE_DESC desc{};
  plat::harness::gfx_back_buffer()->GetDesc(&desc);
  ASSERT_EQ(px.size(), static_cast<size_t>(pitch) * desc.Height);
  // The disc about the screen's centre (the dome's axis points at the
  // camera's line of sight): every pixel of it the dome's blue, none black
  // and none the grey behind.
  u32 blue = 0, black = 0, checked = 0;
  for (int dy = -20; dy <= 20; dy += 4) {
    for (int dx = -20; dx <= 20; dx += 4) {
      const u8* p = px.data() + static_cast<size_t>(static_cast<int>(desc.Height / 2) + dy) * pitch +
                    4u * static_cast<u32>(static_cast<int>(desc.Width / 2) + dx);
      ++checked;
      if (p[0] > 150 && p[0] > p[1]) ++blue;
      if (p[0] < 16 && p[1] < 16 && p[2] < 16) ++black;
    }
  }
  EXPECT_EQ(blue, checked) << "the dome's colour over its disc";
  EXPECT_EQ(black, 0u);
}

// The callbacks of items placed on the field upload the camera the field is
// seen through. Under the near camera (draw-list camera 1, whose fixed
// view is the identity) that is the frame's camera, the stack's first
// entry; under any other camera the current one; outside a frame the view
// camera.
TEST_F(ChartRenders, FieldItemCallbacksUploadTheCameraTheFieldIsSeenThrough) {
  device(false);
  Mat34 pose = math_mat34_identity();
  pose.r[0].w = 3.0f;
  pose.r[1].w = 20.0f;
  pose.r[2].w = -40.0f;
  RenderCamera frame_camera{};
  gfx_camera_set(pose, &frame_camera, ProjectionParams{0.8f, 1.7777778f, 1.0f, 2048.0f, -1, -1, 1, 1, 1, 0, 0});
  RenderCamera other{};
  Mat34 other_pose = pose;
  other_pose.r[2].w = -90.0f;
  gfx_camera_set(other_pose, &other, ProjectionParams{0.8f, 1.7777778f, 32.0f, 2048.0f, -1, -1, 1, 1, 1, 0, 0});
  RenderCamera* near_camera = &gfx_get_draw_lists()->cameras[1];
  const RenderCamera saved_near = *near_camera;
  gfx_camera_set(math_mat34_identity(), near_camera,
                 ProjectionParams{0.8f, 1.7777778f, 0.125f, 64.0f, -1, -1, 1, 1, 1, 0, 0});
  const ViewCameraState saved_view = g_view_camera;
  gfx_camera_set(math_mat34_identity(), &g_view_camera.camera,
                 ProjectionParams{0.80285f, 1.7777778f, 0.125f, 64.0f, -1, -1, 1, 1, 1, 0, 0});
  Mat34 item = math_mat34_identity();
  item.r[0].x = 2.0f;
  item.r[1].w = 5.0f;
  BeamItem beam{};
  beam.matrix = item;
  struct Case {
    const char* name;
    void (*draw)(const Mat34& item, const BeamItem& beam);
    bool times_item;  // the upload is the camera's view-projection times the item's matrix
  };
  const Case cases[] = {
      {"box", [](const Mat34& m, const BeamItem&) { game_box_draw_callback(nullptr, &m, 0, 0, nullptr); }, true},
      {"camera constants", [](const Mat34&, const BeamItem&) { game_camera_consts_callback(nullptr, nullptr, 0, 0, nullptr); },
       false},
      {"beam", [](const Mat34&, const BeamItem& b) { play_beam_item_draw(&b); }, true},
  };
  struct Under {
    const char* name;
    RenderCamera* top;  // pushed over the frame's camera; null: outside a frame
    const RenderCamera* expected;
  };
  const Under unders[] = {{"the near camera", near_camera, &frame_camera},
                          {"another camera", &other, &other},
                          {"no frame", nullptr, &g_view_camera.camera}};
  for (const Under& u : unders) {
    if (u.top != nullptr) {
      gfx_camera_stack_begin(&frame_camera);
      ASSERT_TRUE(gfx_camera_push(u.top));
    }
    for (const Case& c : cases) {
      const float junk[16] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
      g_gfx.device->SetVertexShaderConstantF(0, junk, 4);
      c.draw(item, beam);
      const Mat44 want =
          c.times_item ? math_mat44_mul_mat34(u.expected->view_projection, item) : u.expected->view_projection;
      for (u32 r = 0; r < 4; ++r) {
        const float* got = plat::harness::gfx_vs_constant(r);
        ASSERT_NE(got, nullptr) << c.name << " under " << u.name;
        for (u32 k = 0; k < 4; ++k) {
          EXPECT_NEAR(got[k], (&want.r[r].x)[k], 1e-4f) << c.name << " under " << u.name << ": c" << r << "[" << k << "]";
        }
      }
    }
    if (u.top != nullptr) gfx_camera_stack_end();
  }
  *near_camera = saved_near;
  g_view_camera = saved_view;
}

}  // namespace
