// Inline image quads: the vertices of a plain, a quarter-turned and cut,
// and a freely rotated quad; placement and culling against the clip; the
// records of the default drawer (layers, state and texture words, colours,
// the shadow switch, the element path) and its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/arena.h"
#include "engine/text/canvas.h"
#include "engine/ui/image_draw.h"
#include "tests/engine/render/render_fixture.h"

namespace {

constexpr f32 kImageDrawPi = 3.14159265358979f;

// A square of one em above the baseline that shows the whole texture, with no offset and no
// rotation. Tests change single fields of it.
ImageParams image_draw_test_params() {
  ImageParams p{};
  p.advance = 1.0f;
  p.ascent = 1.0f;
  p.scale_x = p.scale_y = 1.0f;
  p.rect[2] = p.rect[3] = 1.0f;
  return p;
}

void image_draw_test_expect(const TextImageVertex& v, f32 x, f32 y, f32 u, f32 t, const char* what) {
  EXPECT_NEAR(v.x, x, 1e-5f) << what;
  EXPECT_NEAR(v.y, y, 1e-5f) << what;
  EXPECT_NEAR(v.u, u, 1e-5f) << what;
  EXPECT_NEAR(v.v, t, 1e-5f) << what;
}

TEST(ImageVertices, PlainQuarterTurnedAndRotatedQuads) {
  ui_canvas_setup(720, 0, 1280, 0, 16.0f / 9.0f);
  const ImageParams plain = image_draw_test_params();
  // Left, top, right and bottom in clip space, where y points up. The quad's edges are passed in
  // the same order.
  const f32 whole[4] = {-1.0f, 1.0f, 1.0f, -1.0f};
  TextImageVertex v[kTextImageVertices];
  text_image_vertices(plain, v, whole, -0.5f, 0.5f, 0.5f, -0.5f);
  image_draw_test_expect(v[0], -0.5f, 0.5f, 0, 0, "top-left");
  image_draw_test_expect(v[1], 0.5f, 0.5f, 1, 0, "top-right");
  image_draw_test_expect(v[2], -0.5f, -0.5f, 0, 1, "bottom-left");
  // The two triangles are 0, 1, 2 and 3, 4, 5, and they share the diagonal, so vertices 3 and 4
  // repeat 2 and 1.
  EXPECT_EQ(std::memcmp(&v[3], &v[2], sizeof(v[0])), 0);
  EXPECT_EQ(std::memcmp(&v[4], &v[1], sizeof(v[0])), 0);
  image_draw_test_expect(v[5], 0.5f, -0.5f, 1, 1, "bottom-right");

  // A quarter turn (within 1/65536 of one) turns the texture clockwise and
  // the quad is cut to the clip's left edge at x 0, the texture moving in
  // proportion.
  const f32 right_half[4] = {0.0f, 1.0f, 1.0f, -1.0f};
  // The slack of 1e-6 is below 1/65536, about 1.5e-5, so the turn still counts as exact and the
  // quad is still cut.
  for (f32 slack : {0.0f, 1e-6f}) {
    ImageParams turned = plain;
    turned.rotation = kImageDrawPi / 2 + slack;
    text_image_vertices(turned, v, right_half, -0.5f, 0.5f, 0.5f, -0.5f);
    // Turned, v runs from 1 at the left edge to 0 at the right. The clip takes away the left half
    // of the quad, so the new left edge starts at v 0.5.
    image_draw_test_expect(v[0], 0.0f, 0.5f, 0, 0.5f, "cut top-left");
    image_draw_test_expect(v[1], 0.5f, 0.5f, 0, 0, "top-right");
    image_draw_test_expect(v[2], 0.0f, -0.5f, 1, 0.5f, "cut bottom-left");
    image_draw_test_expect(v[5], 0.5f, -0.5f, 1, 0, "bottom-right");
  }
  // A half turn in the other direction: the texture upside down.
  ImageParams half = plain;
  half.rotation = -kImageDrawPi;
  text_image_vertices(half, v, whole, -0.5f, 0.5f, 0.5f, -0.5f);
  image_draw_test_expect(v[0], -0.5f, 0.5f, 1, 1, "half-turned top-left");
  image_draw_test_expect(v[5], 0.5f, -0.5f, 0, 0, "half-turned bottom-right");

  // 45 degrees (and a quarter turn missed by 1/1000): the corners turn on
  // the canvas about the centre, keeping their distance; nothing is cut
  // and the texture rectangle stays on its corners.
  for (f32 angle : {kImageDrawPi / 4, kImageDrawPi / 2 + 1e-3f}) {
    ImageParams rotated = plain;
    rotated.rotation = angle;
    text_image_vertices(rotated, v, right_half, -0.5f, 0.5f, 0.5f, -0.5f);
    // Vertices 5 and 2 are swapped against their order in the quad, so that the corners go round
    // clockwise like the list below.
    const TextImageVertex* corners[4] = {&v[0], &v[1], &v[5], &v[2]};
    const f32 before[4][2] = {{-320, -180}, {320, -180}, {320, 180}, {-320, 180}};  // canvas, y down
    for (u32 i = 0; i < 4; ++i) {
      // Clip units are 640 wide and 360 high on this canvas. Distances and angles hold just in
      // canvas units, so the corners are converted back, with y turned to point down.
      const f32 cx = corners[i]->x * 640.0f;
      const f32 cy = corners[i]->y * -360.0f;
      EXPECT_NEAR(std::hypot(cx, cy), std::hypot(before[i][0], before[i][1]), 1e-2f) << angle;
      const f32 turned = std::atan2(cy, cx) - std::atan2(before[i][1], before[i][0]);
      // The difference of two atan2 results can be off by a full turn, and remainder brings it
      // back to the nearest one.
      EXPECT_NEAR(std::remainder(turned - angle, 2 * kImageDrawPi), 0.0f, 1e-4f) << angle << " corner " << i;
    }
    f32 leftmost = v[0].x;
    for (const TextImageVertex& e : v) leftmost = e.x < leftmost ? e.x : leftmost;
    EXPECT_LT(leftmost, 0.0f) << "not cut to the clip";
    // The vertex's own position is passed as the expected one, so this checks the texture
    // coordinates alone.
    image_draw_test_expect(v[0], v[0].x, v[0].y, 0, 0, "uv kept");
    image_draw_test_expect(v[5], v[5].x, v[5].y, 1, 1, "uv kept");
  }
}

// Slot 7 is the one slot with a texture here. Its sides differ, so width and height can't be mixed
// up unseen.
bool image_draw_test_size(u32 slot, u32* w, u32* h) {
  if (slot != 7) return false;
  *w = 64;
  *h = 32;
  return true;
}
i32 image_draw_test_key(u64 key) { return key == 0x1234 ? 7 : -1; }

class ImageDraw : public rendertest::RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    start_renderer();
    ui_canvas_setup(720, 0, 1280, 0, 16.0f / 9.0f);
    // The image code reaches textures through these two functions, so the tests need no real ones.
    text_image_ops_set(UiImageOps{image_draw_test_key, image_draw_test_size});
    rend_frame_begin();
    text_params_defaults(&params_);
    params_.flags = kTextParamShadow;
    params_.colour = 0x80FF0033u;
    params_.shadow_colour = 0xFF000000u;
    params_.shadow_x = 2.0f;
    params_.shadow_y = 3.0f;
    list_ = rend_layer(20);
    // The context holds the address of params_, so a test can change flags and colours after this.
    // Layer 9 leaves room for a shadow in layer 8, and 10 and 20 are the unequal extents that the
    // shadow offset is multiplied by.
    context_ = TextImageContext{list_, 9, &params_, {-1.0f, 1.0f, 1.0f, -1.0f}, 1, nullptr, 10.0f, 20.0f};
    // The counters are global, so the tests compare against this copy.
    counts_ = g_text_image_counts;
  }
  void TearDown() override {
    // The records are cleared while the renderer still exists. They can point at a test's own
    // data, such as its element array.
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    text_image_ops_set(UiImageOps{});
    RendererTest::TearDown();
  }
  // Follows the layer's chain of short records by arena offset, where 0 ends it. The tests rely on
  // its order: the image is at index 0 and its shadow at 1.
  std::vector<const ShortRenderItem*> records() const {
    std::vector<const ShortRenderItem*> out;
    for (u32 at = list_->bins[kItemTypeShort].head; at != 0;) {
      const auto* r = reinterpret_cast<const ShortRenderItem*>(g_arena.base + at);
      out.push_back(r);
      at = r->head.next;
    }
    return out;
  }
  std::vector<TextImageVertex> vertices(const RingRange& r) const {
    const std::span<const uint8_t> bytes = plat::harness::gfx_buffer_view(g_dynamic_rings.vb);
    std::vector<TextImageVertex> out(kTextImageVertices);
    EXPECT_LE(r.offset + kTextImageQuadBytes, bytes.size());
    // EXPECT doesn't stop the test, so the range is checked again. A bad one gives zeroed vertices
    // and no read past the buffer.
    if (r.offset + kTextImageQuadBytes <= bytes.size()) std::memcpy(out.data(), &bytes[r.offset], kTextImageQuadBytes);
    return out;
  }
  TextParams params_{};
  DrawListLayer* list_ = nullptr;
  TextImageContext context_{};
  TextImageCounts counts_{};
};

TEST_F(ImageDraw, QuadIsPlacedOnTheBaselineAndCulledOutsideTheClip) {
  ImageParams p = image_draw_test_params();
  p.ascent = 0.75f;
  p.descent = 0.25f;
  p.offset_x = 0.5f;
  p.offset_y = -1.0f;
  p.scale_x = 2.0f;
  const f32 extents[2] = {10.0f, 20.0f};
  // The width is 1 x 10 x 2 = 20. The x offset is 0.5 x 10 = 5, which the scale leaves alone, and
  // the y offset of -1 lifts the quad by 20.
  const RingRange r = text_image_quad(extents, p, context_.clip, 640.0f, 360.0f);
  ASSERT_TRUE(text_image_range_valid(r));
  EXPECT_EQ(r.bytes, kTextImageQuadBytes);
  // left 645, right 665; top 360 - 20 - 15 = 325, bottom 360 - 20 + 5 = 345.
  const std::vector<TextImageVertex> v = vertices(r);
  // 645 lies 5 right of the centre at 640, and 325 lies 35 above the centre at 360, hence the
  // positive y.
  image_draw_test_expect(v[0], 5.0f / 640, 35.0f / 360, 0, 0, "top-left");
  image_draw_test_expect(v[5], 25.0f / 640, 15.0f / 360, 1, 1, "bottom-right");

  // Wholly left of the clip: nothing reserved, nothing written.
  const u32 cursor = g_dynamic_rings.vb_cursor;
  const f32 right_half[4] = {0.0f, 1.0f, 1.0f, -1.0f};
  // With the pen at 100 the quad spans 105 to 125, while this clip begins at the canvas centre,
  // 640.
  EXPECT_FALSE(text_image_range_valid(text_image_quad(extents, p, right_half, 100.0f, 360.0f)));
  EXPECT_EQ(g_dynamic_rings.vb_cursor, cursor);
  EXPECT_EQ(g_text_image_counts.culled, counts_.culled + 1);
  // Touching the clip's edge still draws.
  EXPECT_TRUE(text_image_range_valid(text_image_quad(extents, p, right_half, 640.0f - 25.0f, 360.0f)));

  // No vertex buffer to grant the 96 bytes: skipped and counted.
  IDirect3DVertexBuffer9* vb = g_dynamic_rings.vb;
  g_dynamic_rings.vb = nullptr;
  EXPECT_FALSE(text_image_range_valid(text_image_quad(extents, p, context_.clip, 640.0f, 360.0f)));
  // Put back at once, because the fixture's later steps use the same ring.
  g_dynamic_rings.vb = vb;
  EXPECT_EQ(g_text_image_counts.refused, counts_.refused + 1);
}

TEST_F(ImageDraw, DefaultDrawerPushesImageAndShadowRecords) {
  const ImageParams p = image_draw_test_params();
  struct Case {
    const char* what;
    u8 shadow_switch;
    u8 shadow_flag;
    u32 state;
    bool element;
    u32 records;
  };
  // The first value is the element's alpha.
  const f32 element[4] = {0.5f, 0, 0, 0};
  const Case cases[] = {
      {"image and shadow", 1, kTextParamShadow, 0x1005, false, 2},
      {"style flag bit 2 stops image shadows", 0, kTextParamShadow, 0x1005, false, 1},
      {"text without shadow", 1, 0, 0x1005, false, 1},
      {"element alpha without the element bit", 1, kTextParamShadow, 0x0005, true, 2},
      {"element shading", 1, kTextParamShadow, 0x1005, true, 2},
  };
  for (const Case& c : cases) {
    // Without this the records of the case before would be counted again.
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    context_.shadow = c.shadow_switch;
    params_.flags = c.shadow_flag;
    context_.element = c.element ? element : nullptr;
    text_image_draw_default(&context_, &p.measure_mode, c.state, 7, 640.0f, 360.0f);
    const std::vector<const ShortRenderItem*> r = records();
    ASSERT_EQ(r.size(), c.records) << c.what;
    // Both are needed, an element and bit 0x1000 of the state.
    const bool shaded = c.element && (c.state & 0x1000) != 0;
    for (u32 i = 0; i < r.size(); ++i) {
      EXPECT_EQ(r[i]->head.order, i == 0 ? 9 : 8) << c.what << ": the shadow one layer below";
      // Just the low 12 bits of the state go in, so 0x1005 and 0x0005 both give 5 x 16 + 4 = 84.
      EXPECT_EQ(r[i]->a, (c.state & 0xFFFu) * 16 + 4) << c.what;
      EXPECT_EQ(r[i]->vertex_count, 6u);
      EXPECT_EQ(r[i]->vertex_bytes, 96u);
      // The shadow keeps kind 34 even when its image is shaded by the element.
      const u32 kind = i == 0 && shaded ? 46 : 34;
      // The shift binds tighter than the bitwise or, so the kind alone is moved up by 18 bits.
      EXPECT_EQ(r[i]->b, 7u | 0x4002000u | kind << 18) << c.what;
      EXPECT_EQ(r[i]->item.draw, kind == 46 ? &text_image_element_draw : &text_image_colour_draw) << c.what;
      if (kind == 46) {
        // The element's shading and the text colour: an image drawn with
        // the shadow's colour left in the register was black.
        const auto* e = static_cast<const TextElementImage*>(r[i]->item.user);
        ASSERT_NE(e, nullptr) << c.what;
        // The record holds the element's address and not a copy, so the element has to live until
        // the records are drawn.
        EXPECT_EQ(e->element, element) << c.what;
        // The lowest byte is the first component: 0x80FF0033 starts with 0x33, which is 51 / 255 =
        // 0.2.
        for (u32 k = 0; k < 4; ++k) {
          EXPECT_FLOAT_EQ(e->colour[k], static_cast<f32>((params_.colour >> (8 * k)) & 0xFF) / 255.0f) << c.what << k;
        }
        continue;
      }
      const f32* colour = static_cast<const f32*>(r[i]->item.user);
      const u32 word = i == 0 ? params_.colour : params_.shadow_colour;
      // Without element shading its alpha of 0.5 scales the four components, for the shadow as
      // well. In the shaded case the shadow keeps its full colour.
      const f32 alpha = c.element && !shaded ? 0.5f : 1.0f;
      for (u32 k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(colour[k], static_cast<f32>((word >> (8 * k)) & 0xFF) / 255.0f * alpha) << c.what << k;
      }
    }
    if (r.size() == 2) {
      // The shadow quad: offset by (2 x hx, 3 x vx) = (20, 60) canvas units.
      const std::vector<TextImageVertex> image = vertices({r[0]->vertex_source, 96});
      const std::vector<TextImageVertex> shadow = vertices({r[1]->vertex_source, 96});
      EXPECT_NEAR(shadow[0].x - image[0].x, 20.0f / 640, 1e-5f) << c.what;
      // The shadow lies lower on the canvas, and since y points up in clip space the difference is
      // negative.
      EXPECT_NEAR(shadow[0].y - image[0].y, -60.0f / 360, 1e-5f) << c.what;
    }
  }
  // The colour callback sets pixel constant 2.
  const size_t calls = plat::harness::gfx_calls().size();
  f32 white[4] = {1, 1, 1, 1};
  text_image_colour_draw(nullptr, nullptr, 0, 0, white);
  EXPECT_EQ(plat::harness::gfx_calls().size(), calls + 1);
  // The shared white is returned through a writable pointer, so its four values are checked to be
  // still 1.
  f32* w = text_white_colour();
  ASSERT_NE(w, nullptr);
  for (u32 k = 0; k < 4; ++k) EXPECT_EQ(w[k], 1.0f);
}

TEST_F(ImageDraw, SlotsWithoutTextureAndLayerZeroTakeTheirPaths) {
  const ImageParams p = image_draw_test_params();
  // No slot, a slot whose size is unknown, and two numbers far past slot 7. The four are skipped
  // before anything is pushed, and each is counted.
  for (i32 slot : {-1, 6, 2048, 4096}) {
    text_image_draw_default(&context_, &p.measure_mode, 0, slot, 640.0f, 360.0f);
  }
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(g_text_image_counts.untextured, counts_.untextured + 4);
  EXPECT_EQ(text_texture_slot_by_key(0x1234), 7);
  EXPECT_EQ(text_texture_slot_by_key(0x1235), -1);
  // Layer 0 has none below: the shadow stays in it.
  context_.layer = 0;
  text_image_draw_default(&context_, &p.measure_mode, 0, 7, 640.0f, 360.0f);
  const std::vector<const ShortRenderItem*> r = records();
  ASSERT_EQ(r.size(), 2u);
  // One below 0 would not be a layer, so image and shadow share layer 0 and the shadow is still
  // drawn.
  EXPECT_EQ(r[1]->head.order, 0);
}

TEST(ImageExtent, SixMeasureModes) {
  text_image_ops_set(UiImageOps{image_draw_test_key, image_draw_test_size});
  struct Case {
    i32 slot;
    u32 mode;
    f32 hx, vx;
  };
  // Slot 7 is 64 x 32; size 10, pixel factor 0.5.
  const Case cases[] = {{7, 0, 10, 10}, {7, 1, 10, 5},  {7, 2, 20, 10}, {7, 3, 10, 5},
                        {7, 4, 20, 10}, {7, 5, 32, 16}, {7, 9, 10, 10}, {3, 5, 10, 10}, {2048, 1, 10, 10}};
  // At size 10 the 2:1 image is 10 x 5 when the width is kept and 20 x 10 when the height is. Mode
  // 5 takes the pixels, 64 x 0.5 = 32 by 16. The unknown mode 9 and slots without a texture give
  // the plain 10 x 10.
  for (const Case& c : cases) {
    f32 hx = 0, vx = 0;
    text_image_extent(c.slot, c.mode, 10.0f, 0.5f, &hx, &vx);
    EXPECT_FLOAT_EQ(hx, c.hx) << c.slot << " mode " << c.mode;
    EXPECT_FLOAT_EQ(vx, c.vx) << c.slot << " mode " << c.mode;
  }
  // The functions are global, so they are taken out again before other tests run.
  text_image_ops_set(UiImageOps{});
}

}  // namespace
