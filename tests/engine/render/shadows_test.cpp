// The shadow split pass over the graphics stand-in: the atlas and its rows,
// the draws of a test item type in the caster pass, the receive record and
// its blocks, the atlas binding's sampling, the release; and frames of the
// render frame with shadows on.
#include "engine/render/shadows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/gfx/draw_items.h"
#include "engine/gfx/state.h"
#include "engine/render/items.h"
#include "engine/render/splits.h"
#include "platform/common/harness.h"
#include "tests/engine/render/render_fixture.h"

namespace {

// What the test type's draw callback found.
struct Drawn {
  u8 pass_kind;
  const RenderCamera* camera;
  TargetRect rect;
  const RenderTarget* colour;
  const RenderTarget* depth;
  f32 zmin;
  f32 zmax;
  bool depth_write;
  u32 depth_func;
  u32 count;
};
std::vector<Drawn> g_drawn;

void record_draw(u32, u32, DrawItem*, u32 count) {
  const RenderTargetEntry* top = gfx_target_top();
  const PassState* p = gfx_current_pass();
  g_drawn.push_back(Drawn{gfx_get_pass_state()->pass_kind, gfx_camera_current(), top->rect, top->colour[0], top->depth,
                          top->minimum[2], top->maximum[2], (p->flags & kPassDepthWrite) != 0, (p->depth & 7) + 1,
                          count});
}
const ItemDrawFn kDraw[1] = {record_draw};

class Shadows : public rendertest::RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    start_renderer();
    type_ = RenderItemType{nullptr, 0, 1, kDraw};
    ASSERT_GE(gfx_item_type_register(&type_), 0);
    g_drawn.clear();
  }
  void shadows_on(u16 map_size = 8) {
    g_gfx.display_flags |= 0x10;
    g_shadow_settings.flags |= kShadowsOn;
    g_shadow_settings.map_size = map_size;
  }
  // A caster and receiver of layer 3 in the test type's bin: at z = 5 it
  // lies in split 0 of the default plan [0.125, 10.125, 64].
  void queue_caster(Vec4 sphere = Vec4{0, 0, 5, 1}) {
    auto* n = static_cast<DrawNode*>(gfx_command_take(sizeof(DrawNode), 16));
    ASSERT_NE(n, nullptr);
    std::memset(static_cast<void*>(n), 0, sizeof(*n));
    n->head = DrawNodeHead{0, static_cast<u16>(kNodeColour | kNodeReceiver | kNodeCaster), 10, 255};
    n->sphere = sphere;
    const f32 h = sphere.w * 0.57f;
    n->box = Mat34{{Vec4{h, 0, 0, sphere.x}, Vec4{0, h, 0, sphere.y}, Vec4{0, 0, h, sphere.z}}};
    ASSERT_TRUE(gfx_bin_append(rend_layer(3), type_.number, &n->head));
  }
  // The frame up to the split pass, as the render frame runs it.
  void begin(const std::function<void()>& queue = {}) {
    rend_frame_begin();
    rend_frame_compact();
    if (queue) queue();
    rend_frame_setup();
    gfx_layer_bins_total(&gfx_get_draw_lists()->set);
    source_ = gfx_camera_current();
    const ShadowSettings& s = g_shadow_settings;
    rend_split_plan(rend_shadows_on() ? s.split_count : 1, &plan_, source_, source_->params.near_distance,
                    rend_shadows_on() ? s.shadow_distance : 0.0f, g_view_settings.default_far, s.split_blend,
                    s.override_distances);
    std::memset(static_cast<void*>(&receive_), 0xCD, sizeof(receive_));
    mark_ = mem_up_mark(&g_arena);
    rend_shadow_split_pass(source_, &plan_, &receive_, &gfx_get_draw_lists()->set);
  }
  void end() {
    rend_shadow_release(&receive_);
    mem_up_restore(&g_arena, mark_);
    rend_frame_finish();
  }
  // The atlas's R32F texels of one row of the map.
  std::vector<f32> row_texels(u32 row) {
    const RenderTarget* atlas = g_shadow_atlas[0];
    const auto* entry = static_cast<const ColourTargetEntry*>(atlas->entry);
    UINT pitch = 0;
    const std::vector<uint8_t> bytes = plat::harness::gfx_surface_bytes(entry->surface, &pitch);
    std::vector<f32> out;
    const u32 s = atlas->width;
    for (u32 y = row * s; y < (row + 1) * s; ++y) {
      for (u32 x = 0; x < s; ++x) {
        f32 v = 0;
        if ((y * pitch + x * 4 + 4) <= bytes.size()) std::memcpy(&v, bytes.data() + y * pitch + x * 4, 4);
        out.push_back(v);
      }
    }
    return out;
  }

  RenderItemType type_;
  const RenderCamera* source_ = nullptr;
  SplitPlan plan_;
  ShadowReceive receive_;
  u8* mark_ = nullptr;
};

TEST_F(Shadows, OffByDefaultNoAtlasAndReceivingNeverOn) {
  begin([this] { queue_caster(); });
  EXPECT_FALSE(rend_shadows_on()) << "settings flags 0x10: off until game code sets bit 0";
  EXPECT_EQ(g_shadow_atlas[0], nullptr);
  EXPECT_EQ(g_shadow_atlas[1], nullptr);
  EXPECT_EQ(receive_.split_count, 1) << "the split count is still set";
  EXPECT_EQ(plan_.records[0].split_flags & kSplitRender, 0u);
  for (const ShadowConstantBlock& b : receive_.blocks) EXPECT_EQ(b.binding, nullptr);
  EXPECT_EQ(gfx_get_pass_state()->shadow_receive, 0);
  EXPECT_TRUE(g_drawn.empty());
  end();
  EXPECT_EQ(receive_.split_count, 0);
}

TEST_F(Shadows, TwoSplitsDrawTheRenderedRowWithItsLightCamera) {
  shadows_on();
  begin([this] { queue_caster(); });
  ASSERT_EQ(plan_.split_count, 2);
  EXPECT_EQ(plan_.distances[1], 10.125f);
  ASSERT_NE(g_shadow_atlas[0], nullptr);
  ASSERT_NE(g_shadow_atlas[1], nullptr);
  EXPECT_EQ(g_shadow_atlas[0]->format, D3DFMT_R32F);
  EXPECT_EQ(g_shadow_atlas[1]->format, D3DFMT_D24S8);
  EXPECT_EQ(g_shadow_atlas[0]->width, 8);
  EXPECT_EQ(g_shadow_atlas[0]->height, 32);
  EXPECT_EQ(g_shadow_atlas[1]->height, 32);

  // Split 0 has the caster; split 1 none.
  EXPECT_EQ(plan_.records[0].split_flags & kSplitRender, kSplitRender);
  EXPECT_EQ(plan_.records[1].split_flags & kSplitRender, 0u);
  ASSERT_EQ(g_drawn.size(), 1u);
  const Drawn& d = g_drawn[0];
  EXPECT_EQ(d.pass_kind, 2);
  EXPECT_EQ(d.camera, &receive_.cameras[0]);
  EXPECT_EQ(d.camera->kind, kCameraOrthographic);
  EXPECT_EQ(d.rect.x, 0);
  EXPECT_EQ(d.rect.y, 0);
  EXPECT_EQ(d.rect.width, 8);
  EXPECT_EQ(d.rect.height, 8);
  EXPECT_EQ(d.colour, g_shadow_atlas[0]);
  EXPECT_EQ(d.depth, g_shadow_atlas[1]);
  EXPECT_EQ(d.zmin, 0.0f);
  EXPECT_EQ(d.zmax, 1.0f);
  EXPECT_TRUE(d.depth_write);
  EXPECT_EQ(d.depth_func, static_cast<u32>(D3DCMP_LESSEQUAL));
  EXPECT_EQ(g_shadow_biases.depth, 1.0f / 1024.0f);
  EXPECT_EQ(g_shadow_biases.slope, 2.0f);
  EXPECT_EQ(gfx_get_pass_state()->pass_kind, 0);

  // Only the rendered row was cleared to 1.0.
  for (const f32 v : row_texels(0)) EXPECT_EQ(v, 1.0f);
  for (const f32 v : row_texels(1)) EXPECT_NE(v, 1.0f);

  // The receive record: the view-depth plane, the boundaries, the blocks.
  EXPECT_EQ(receive_.split_count, 2);
  EXPECT_EQ(receive_.boundaries[1], 10.125f);
  EXPECT_EQ(receive_.view_depth_plane.z, 1.0f);
  EXPECT_EQ(receive_.blocks[0].binding, &g_shadow_binding);
  EXPECT_EQ(receive_.blocks[1].binding, nullptr) << "an unshadowed split";
  for (u32 k = 2; k < kShadowBlocks; ++k) EXPECT_EQ(receive_.blocks[k].binding, nullptr);
  const ShadowConstantBlock& b = receive_.blocks[0];
  EXPECT_EQ(b.size.x, 8.0f);
  EXPECT_EQ(b.size.y, 32.0f);
  EXPECT_EQ(b.size.z, 0.125f);
  EXPECT_EQ(b.size.w, 1.0f / 32.0f);
  // The caster's centre lands inside row 0 of the atlas, half a texel in.
  const Vec4 uv = math_mat34_transform_point(b.matrix, Vec4{0, 0, 5, 1});
  EXPECT_GT(uv.x, 0.0f);
  EXPECT_LT(uv.x, 1.0f);
  EXPECT_GT(uv.y, 0.0f);
  EXPECT_LT(uv.y, 0.25f);
  const u32 word = g_shadow_binding.sampler.word;
  EXPECT_EQ(word & 7, 4u) << "border in U";
  EXPECT_EQ((word >> 3) & 7, 4u) << "border in V";
  EXPECT_EQ((word >> 9) & 0x3F, 5u) << "filter";
  EXPECT_EQ(gfx_get_pass_state()->shadow_receive, 1);

  end();
  EXPECT_EQ(g_shadow_atlas[0], nullptr);
  EXPECT_EQ(g_shadow_atlas[1], nullptr);
  EXPECT_EQ(receive_.split_count, 0);
  EXPECT_EQ(gfx_get_pass_state()->shadow_receive, 0);
  EXPECT_EQ(g_colour_targets.in_use_count, held_prepass_targets());
  EXPECT_EQ(g_depth_targets.in_use_count, 0);
}

// A split's block places the tile in its atlas row: v scaled by a quarter,
// moved down i rows, still half an atlas texel in.
TEST_F(Shadows, TheSecondSplitsBlockMapsIntoTheSecondRow) {
  shadows_on();
  begin([this] { queue_caster(Vec4{0, 0, 30, 2}); });
  ASSERT_EQ(g_drawn.size(), 1u);
  EXPECT_EQ(g_drawn[0].rect.y, 8);
  EXPECT_EQ(g_drawn[0].camera, &receive_.cameras[1]);
  for (const f32 v : row_texels(1)) EXPECT_EQ(v, 1.0f);
  for (const f32 v : row_texels(0)) EXPECT_NE(v, 1.0f);
  EXPECT_EQ(receive_.blocks[0].binding, nullptr);
  const ShadowConstantBlock& b = receive_.blocks[1];
  ASSERT_EQ(b.binding, &g_shadow_binding);
  Mat34 tile;
  rend_split_tile_matrix(receive_.cameras[1].view_projection, 8.0f, 8.0f, &tile);
  const Vec4 p{1, -2, 30, 1};
  const Vec4 row = math_mat34_transform_point(tile, p);
  const Vec4 atlas = math_mat34_transform_point(b.matrix, p);
  EXPECT_FLOAT_EQ(atlas.x, row.x);
  EXPECT_NEAR(atlas.y, row.y * 0.25f + 0.25f, 1e-6f);
  end();
}

TEST_F(Shadows, MapSizesClampToOneAndTwoThousandAndFortyEight) {
  const struct {
    u16 size;
    u16 width;
  } cases[] = {{0, 1}, {5000, 2048}};
  for (const auto& c : cases) {
    shadows_on(c.size);
    begin();
    ASSERT_NE(g_shadow_atlas[0], nullptr);
    EXPECT_EQ(g_shadow_atlas[0]->width, c.width);
    EXPECT_EQ(g_shadow_atlas[0]->height, 4 * c.width);
    EXPECT_EQ(plan_.records[0].split_flags & kSplitRender, 0u) << "nothing queued";
    EXPECT_TRUE(g_drawn.empty());
    end();
  }
}

// Frames of the render frame with shadows on and casters queued: the
// caster pass draws, the layer passes draw the same item as a receiver, and
// the stand-in sees nothing it would refuse.
TEST_F(Shadows, FramesOfTheRenderFrameWithShadowsOn) {
  shadows_on(256);
  for (int f = 0; f < 3; ++f) {
    frame([this] {
      queue_caster();
      queue_caster(Vec4{2, 0, 30, 2});
    });
  }
  u32 caster_draws = 0;
  u32 colour_draws = 0;
  for (const Drawn& d : g_drawn) (d.pass_kind == 2 ? caster_draws : colour_draws) += 1;
  EXPECT_EQ(caster_draws, 6u) << "two rendered splits, three frames";
  EXPECT_GT(colour_draws, 0u);
  EXPECT_EQ(plat::harness::violation_total(), 0);
  EXPECT_EQ(g_shadow_atlas[0], nullptr);
  EXPECT_EQ(gfx_get_pass_state()->shadow_receive, 0);
}

}  // namespace
