// Song play's shows reach the draw lists: the game's beam and
// rotated-texture rectangle writers, the HUD's callback quad, the rings'
// beams and the lane beam's layers, flash and packet.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

#include "engine/core/arena.h"
#include "engine/render/render.h"
#include "engine/fx/fx_packets.h"
#include "engine/fx/fx_system.h"
#include "engine/gfx/rings.h"
#include "engine/render/item_types.h"
#include "engine/render/quads.h"
#include "engine/core/frame_globals.h"
#include "game/play/chart_shared.h"
#include "game/play/game_module.h"
#include "game/play/play_frame_parts.h"
#include "game/play/play_show.h"
#include "game/play/play_visuals.h"
#include "game/screens/hud_panel_widgets.h"
#include "platform/common/harness.h"
#include "tests/game/play/test_device.h"

namespace {

class ShowDraws : public testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    fx_presets_init();
    set_ = play_test_frame_lists();
    emit_packets_clear();
    g_quad_draw_counts = QuadDrawCounts{};
    g_play_show = PlayShowCounts{};
  }
  void TearDown() override {
    if (device_ != nullptr) device_->EndScene();
    if (rings_) gfx_dynamic_rings_shutdown();
    if (device_ != nullptr) device_->Release();
    if (d3d_ != nullptr) d3d_->Release();
    g_gfx.device = nullptr;
    gfx_layer_bins_clear(set_);
    gfx_command_arena_reset();
    g_command_arena = CommandArena{};
    gfx_resource_pools_release();
    g_renderer.current_layers = nullptr;
    emit_packets_clear();
    plat::harness::gfx_reset();
    mem_up_restore(&g_arena, mark_);
  }
  void device() {
    ASSERT_EQ(play_test_device_create(&d3d_, &device_), S_OK);
    g_gfx.device = device_;
    gfx_resource_pools_init();
    gfx_dynamic_rings_create();
    rings_ = true;
    device_->BeginScene();
    // The quads draw without a shader pair of their own here: the stand-in
    // refuses those draws, so none counts as drawn; the callbacks and the
    // records are what is tested.
    plat::harness::expect_violation("gfx.draw.no_shaders");
  }
  std::vector<const DrawCommand*> commands(u32 layer) const {
    std::vector<const DrawCommand*> out;
    for (u32 at = set_->layers[layer].bins[kItemTypeCommand].head; at != 0;) {
      const auto* c = reinterpret_cast<const DrawCommand*>(g_arena.base + at);
      out.push_back(c);
      at = c->node.head.next;
    }
    return out;
  }
  std::vector<const CompactCommand*> compact(u32 layer) const {
    std::vector<const CompactCommand*> out;
    // The bin links the commands' heads, 8 bytes into each.
    for (u32 at = set_->layers[layer].bins[kItemTypeCompact].head; at != 0;) {
      const auto* c = reinterpret_cast<const CompactCommand*>(g_arena.base + at - offsetof(CompactCommand, head));
      out.push_back(c);
      at = c->head.next;
    }
    return out;
  }
  u8* mark_ = nullptr;
  DrawListSet* set_ = nullptr;
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  bool rings_ = false;
};

TEST_F(ShowDraws, TheBeamAndTheRotatedRectangleQueueTheirRecords) {
  DrawListLayer* layer = rend_layer(kShowWorldLayer);
  ASSERT_TRUE(game_queue_beam(0x80FFFFFFu, Vec4{1, 2, 3, 1}, Vec4{7, 10, 3, 1}, 0.5f, layer, 11, 22));
  const std::vector<const DrawCommand*> c = commands(kShowWorldLayer);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0]->callback, rend_beam_draw);
  EXPECT_EQ(c[0]->a, 11u);
  EXPECT_EQ(c[0]->b, 22u);
  EXPECT_EQ(c[0]->node.head.order, 127u);
  // The sphere: the midpoint, half the length (5) plus the half-width.
  EXPECT_FLOAT_EQ(c[0]->node.sphere.x, 4.0f);
  EXPECT_FLOAT_EQ(c[0]->node.sphere.y, 6.0f);
  EXPECT_FLOAT_EQ(c[0]->node.sphere.z, 3.0f);
  EXPECT_FLOAT_EQ(c[0]->node.sphere.w, 5.5f);
  const auto* beam = static_cast<const BeamRecord*>(c[0]->user);
  EXPECT_EQ(beam->start[0], 1.0f);
  EXPECT_EQ(beam->end[1], 10.0f);
  EXPECT_EQ(beam->half_width, 0.5f);
  EXPECT_EQ(beam->colour, 0x80FFFFFFu);

  ASSERT_TRUE(game_queue_rotated_uv_rect(0xFF102030u, layer, -0.5f, -0.25f, 0.2f, 0.3f, 0.6f, 0.8f));
  const std::vector<const CompactCommand*> q = compact(kShowWorldLayer);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0]->callback, rend_ui_rotated_uv_quad_draw);
  EXPECT_EQ(q[0]->head.order, 128u);
  EXPECT_EQ(q[0]->head.flags, 5u);
  const auto* r = static_cast<const RotatedUvRecord*>(q[0]->user);
  EXPECT_EQ(r->x, -0.5f);
  EXPECT_EQ(r->h, 0.3f);
  EXPECT_EQ(r->colour, 0xFF102030u);
  EXPECT_EQ(r->c, 0.6f);
  EXPECT_EQ(r->s, 0.8f);
  // Without a layer nothing is queued.
  EXPECT_FALSE(game_queue_beam(0, Vec4{}, Vec4{}, 1.0f, nullptr, 0, 0));
  EXPECT_FALSE(game_queue_rotated_uv_rect(0, nullptr, 0, 0, 1, 1, 1, 0));
}

struct CallbackLog {
  std::vector<int> order;  // 1 begin, 2 item, 3 after, 4 end
  Mat34 transform{};
};

TEST_F(ShowDraws, TheCallbackQuadCallsItsCallbacksAroundItsDraw) {
  device();
  CallbackLog log;
  const GroupCallbacks group{&log,
                             [](const ShaderPermutation*, u32, u32, void* u) {
                               static_cast<CallbackLog*>(u)->order.push_back(1);
                             },
                             [](void* u) { static_cast<CallbackLog*>(u)->order.push_back(4); }};
  const ItemCallbacks item{&log,
                           [](const ShaderPermutation*, const Mat34* m, u32, u32, void* u) {
                             auto* l = static_cast<CallbackLog*>(u);
                             l->order.push_back(2);
                             l->transform = *m;
                           },
                           [](void* u) { static_cast<CallbackLog*>(u)->order.push_back(3); }};
  ASSERT_TRUE(hud_draw_quad_callbacks_cmd(rend_layer(kShowWorldLayer), 3, 5, 6, 0.0f, -0.5f, 1.0f, 1.0f, 0.0f, 0.0f,
                                          1.0f, 1.0f, group, item));
  const std::vector<const CompactCommand*> q = compact(kShowWorldLayer);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0]->callback, rend_ui_quad_callbacks_draw);
  EXPECT_EQ(q[0]->head.order, 3u);
  EXPECT_EQ(q[0]->head.flags, 5u);
  const auto* r = static_cast<const UiQuadCallbacksRecord*>(q[0]->user);
  EXPECT_EQ(r->y, -0.5f);
  EXPECT_EQ(r->t1, 1.0f);
  q[0]->callback(nullptr, nullptr, q[0]->a, q[0]->b, q[0]->user);
  EXPECT_EQ(log.order, (std::vector<int>{1, 2, 3, 4}));
  const Mat34 identity = math_mat34_identity();
  EXPECT_EQ(std::memcmp(&log.transform, &identity, sizeof(identity)), 0);
  EXPECT_EQ(g_quad_draw_counts.callback_quads, 0u) << "a refused draw is not counted";
}

TEST_F(ShowDraws, TheLaneBeamQueuesFourLayersItsFlashAndItsPacket) {
  device();
  BeamDraw d{};
  d.anchor = Vec4{0.0f, 0.0f, 10.0f, 1.0f};
  d.length = 20.0f;
  d.t = 0.25f;
  d.level = 1.0f;
  for (u32 k = 0; k < 4; ++k) {
    d.layers[k].matrix = math_mat34_identity();
    d.layers[k].params[1] = Vec4{0.25f, 1.0f, 20.0f, static_cast<f32>(k)};
  }
  d.flash = 1;
  d.flash_size = 2.0f;
  d.flash_colour = 0xFF4060FFu;
  d.effect = 1;
  d.effect_seed = 77;
  d.effect_time = 0.25f;
  d.effect_end = -1.0f;
  play_show_beam(d);
  // The layers stand on the field; the near camera's layer keeps only the
  // flash, a screen rectangle.
  std::vector<const CompactCommand*> q = compact(kFieldLayer);
  for (const CompactCommand* c : compact(kShowWorldLayer)) {
    EXPECT_EQ(c->callback, rend_ui_rotated_uv_quad_draw) << "only the flash under the near camera";
    q.push_back(c);
  }
  u32 layers = 0;
  u32 flashes = 0;
  for (const CompactCommand* c : q) {
    if (c->callback == rend_ui_quad_callbacks_draw) {
      const auto* r = static_cast<const UiQuadCallbacksRecord*>(c->user);
      // The item carries its own copy of the layer, parameters and all.
      const auto* item = static_cast<const BeamItem*>(r->item.user);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->params[1].w, static_cast<f32>(layers));
      EXPECT_NE(r->item.draw, nullptr);
      c->callback(nullptr, nullptr, c->a, c->b, c->user);
      ++layers;
    }
    if (c->callback == rend_ui_rotated_uv_quad_draw) {
      EXPECT_EQ(static_cast<const RotatedUvRecord*>(c->user)->colour, 0xFF4060FFu);
      ++flashes;
    }
  }
  EXPECT_EQ(layers, 4u);
  EXPECT_EQ(g_play_show.beam_layers, 4u);
  EXPECT_EQ(g_play_show.beam_layers_drawn, 4u) << "each layer's constants set at its draw";
  EXPECT_EQ(g_emit_packets.count, 1u);
  ASSERT_GE(g_emit_packets.count, 1u);
  EXPECT_EQ(g_emit_packets.packets[0].seed, 77u);
  EXPECT_FLOAT_EQ(g_emit_packets.packets[0].time, 0.25f);
  EXPECT_EQ(g_emit_packets.packets[0].target, static_cast<i32>(kFieldLayer)) << "the packet stands on the field";
  EXPECT_EQ(g_play_show.beam_packets, 1u);
  // The particle draw's reports: only this frame's beam packet counts, once.
  ASSERT_EQ(g_beam_packet_ranges.count, 1u);
  const PacketDrawRange r = g_beam_packet_ranges.ranges[0];
  ASSERT_LT(r.from, r.to);
  const auto node = [](const u8* at) { return reinterpret_cast<const EmitPacketNode*>(at); };
  struct Report {
    const char* name;
    const u8* at;
    u32 frame;
    u32 drawn_after;
  };
  const u32 frame = g_beam_packet_ranges.frame;
  const Report reports[] = {
      {"before the packet", r.from - 1, frame, 0},
      {"past the packet", r.to, frame, 0},
      {"another frame", r.from, frame + 1, 0},
      {"the packet", r.from, frame, 1},
      {"the packet again", r.from, frame, 1},
  };
  for (const Report& rep : reports) {
    g_frame.frame_counter = rep.frame;
    play_show_packet_drawn(node(rep.at));
    EXPECT_EQ(g_play_show.beam_packets_drawn, rep.drawn_after) << rep.name;
  }
  g_frame.frame_counter = frame;
  // The flash needs the anchor in front of the view camera, which this
  // test's camera (the identity projection) leaves to the run.
  EXPECT_LE(flashes, 1u);
}

// The rewards' texts and the lane beam's flash stand on view points of
// the play field, which the frame's camera shows: they are placed where
// it shows them, whatever the scene camera (here behind them) sees.
TEST_F(ShowDraws, TheBeamsFlashStandsWhereTheFramesCameraShowsItsAnchor) {
  device();
  const RenderCamera kept = g_default_camera;
  const Mat34 scene_view = g_scene_camera.view;
  // The field's point (x, y, 0) 50 ahead of the frame's camera, its x to
  // the screen's left; a projection of focal length 2 over 16:9.
  Mat34 view{};
  view.r[0] = Vec4{-1, 0, 0, 0};
  view.r[1] = Vec4{0, 1, 0, 0};
  view.r[2] = Vec4{0, 0, -1, 50};
  Mat44 projection{};
  projection.r[0] = Vec4{2.0f * 9.0f / 16.0f, 0, 0, 0};
  projection.r[1] = Vec4{0, 2.0f, 0, 0};
  projection.r[2] = Vec4{0, 0, 1.0f, -1.0f};
  projection.r[3] = Vec4{0, 0, 1.0f, 0};
  g_default_camera.view = view;
  g_default_camera.projection = projection;
  g_default_camera.view_projection = math_mat44_mul_mat34(projection, view);
  g_scene_camera.view = math_mat34_from_translation(Vec4{0, 0, -100, 0});
  const Vec4 anchor{-8.0f, 5.0f, 0.0f, 1.0f};
  Vec4 ndc{};
  ASSERT_TRUE(play_show_field_point(anchor, &ndc));
  EXPECT_NEAR(ndc.x, 8.0f * 2.0f * 9.0f / 16.0f / 50.0f, 1e-5f);
  EXPECT_NEAR(ndc.y, 5.0f * 2.0f / 50.0f, 1e-5f);
  BeamDraw d{};
  d.anchor = anchor;
  d.flash = 1;
  d.flash_size = 2.0f;
  d.flash_colour = 0xFF4060FFu;
  play_show_beam(d);
  u32 flashes = 0;
  for (const CompactCommand* c : compact(kShowWorldLayer)) {
    if (c->callback != rend_ui_rotated_uv_quad_draw) continue;
    const auto* r = static_cast<const RotatedUvRecord*>(c->user);
    // Centred on the anchor's screen point; as wide as 2 view units there.
    EXPECT_NEAR(r->x + 0.5f * r->w, ndc.x, 1e-5f);
    EXPECT_NEAR(r->y + 0.5f * r->h, ndc.y, 1e-5f);
    EXPECT_NEAR(r->w, 2.0f * 2.0f * 9.0f / 16.0f / 50.0f, 1e-5f);
    ++flashes;
  }
  EXPECT_EQ(flashes, 1u);
  EXPECT_EQ(g_play_show.beam_flashes, 1u);
  g_default_camera = kept;
  g_scene_camera.view = scene_view;
}

TEST_F(ShowDraws, TheRingShapeIsABeamInItsGrey) {
  ASSERT_TRUE(play_show_ring(Vec4{-3, 2, 0, 1}, Vec4{5, 2, 0, 1}, 0x80808080u));
  EXPECT_TRUE(commands(1).empty()) << "not under the near camera, which culls the field";
  const std::vector<const DrawCommand*> c = commands(kFieldLayer);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0]->callback, rend_beam_draw);
  const auto* b = static_cast<const BeamRecord*>(c[0]->user);
  EXPECT_EQ(b->colour, 0x80808080u);
  EXPECT_EQ(b->start[0], -3.0f);
  EXPECT_EQ(b->end[0], 5.0f);
  EXPECT_EQ(b->half_width, kRingShapeHalfWidth);
  EXPECT_EQ(g_play_show.ring_shapes, 1u);
}

// The step ticks: one line item each on the field's layer, across the
// field's first edge at its distance, in its colour, added to what lies
// behind; their group uploads the field's camera (once for the run) and
// each item's own callback counts it drawn.
TEST_F(ShowDraws, StepTicksAreLineItemsAcrossTheFieldsEdge) {
  device();
  const PlayFieldView kept = g_play_field_view;
  g_play_field_view = PlayFieldView{3, 8.0f, 40.0f, Vec4{20.0f, -10.0f, 0.0f, -10.0f}, {Vec4{0, 2, 0, 0}, Vec4{}}};
  g_step_tick_counts = StepTickCounts{};
  const StepTick ticks[3] = {{2.0f, 0x001E1E00u}, {-5.0f, kLaneTickColour[2]}, {0.0f, kTickFixed}};
  EXPECT_EQ(play_queue_step_ticks(0, ticks, 3), 3u);
  std::vector<const ShortRenderItem*> items;
  for (u32 at = set_->layers[kFieldLayer].bins[kItemTypeShort].head; at != 0;) {
    const auto* item = reinterpret_cast<const ShortRenderItem*>(g_arena.base + at);
    items.push_back(item);
    at = item->head.next;
  }
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(set_->layers[1].bins[kItemTypeShort].count, 0u) << "not under the near camera, which culls the field";
  const std::span<const uint8_t> bytes = plat::harness::gfx_buffer_view(g_dynamic_rings.vb);
  for (u32 i = 0; i < 3; ++i) {
    const ShortRenderItem* item = items[i];
    EXPECT_EQ(item->a, kTickStateA | D3DPT_LINELIST) << i;
    EXPECT_EQ(item->b, kTickStateB) << i;
    EXPECT_EQ(item->vertex_count, 2) << i;
    EXPECT_NE(item->group.begin, nullptr);
    EXPECT_EQ(item->group.begin, items[0]->group.begin) << "one group for every tick";
    EXPECT_NE(item->item.draw, nullptr);
    LineVertex v[2];
    std::memcpy(v, bytes.data() + item->vertex_source, sizeof(v));
    const Vec4 edge = play_field_view_position(0, ticks[i].distance, kTickEdgeLane);
    const Vec4 inner = play_field_view_position(0, ticks[i].distance, kTickInnerLane);
    EXPECT_EQ(v[0].x, edge.x) << i;
    EXPECT_EQ(v[0].y, edge.y) << i;
    EXPECT_EQ(v[1].y, inner.y) << i;
    EXPECT_EQ(v[0].z, 0.0f);
    EXPECT_EQ(v[0].colour, ticks[i].colour) << i;
    EXPECT_EQ(v[1].colour, ticks[i].colour) << i;
    EXPECT_NE(v[0].y, v[1].y) << "a line across the field, not a point";
    EXPECT_EQ(v[0].x, v[1].x) << "at the tick's own depth";
  }
  // The first end stands on the field's rim: lane -1 is the lane fraction
  // 0, y = 2 + (-10) x (2 x 0 - 1) = 12.
  EXPECT_NEAR(play_field_view_position(0, 0.0f, kTickEdgeLane).y, 2.0f + 10.0f, 1e-5f);
  // Drawing: the group's callback uploads the field's camera, the items'
  // count themselves.
  items[0]->group.begin(nullptr, 0, 0, items[0]->group.user);
  for (const ShortRenderItem* item : items) item->item.draw(nullptr, nullptr, 0, 0, item->item.user);
  EXPECT_EQ(g_step_tick_counts.queued, 3u);
  EXPECT_EQ(g_step_tick_counts.drawn, 3u);
  EXPECT_EQ(g_step_tick_counts.ticks, 3u);
  EXPECT_EQ(g_step_tick_counts.frames, 1u);
  // Without the frame's lists nothing is queued.
  g_renderer.current_layers = nullptr;
  EXPECT_EQ(play_queue_step_ticks(0, ticks, 3), 0u);
  g_renderer.current_layers = set_;
  g_play_field_view = kept;
}

}  // namespace
