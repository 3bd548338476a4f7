// Screen shapes and the device-state utilities of the screen passes, drawn
// through the graphics stand-in's draw checks.
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/gfx/family.h"
#include "engine/gfx/slots.h"
#include "tests/engine/gfx/shader_programs.h"
#include "tests/engine/assets/adb_fixture.h"
#include "tests/engine/gfx/render_fixture.h"

namespace {

using plat::harness::GfxSnapshot;

// The drawing tests share one order: frame_with_back_buffer, bind a shader, draw, read the
// vertices or snapshots back, then end_frame. A test that called bind_copy_shader unbinds its
// texture before the frame closes.
class Screen : public gfxtest::RendererTest {
 protected:
  // A frame with the back buffer (800 x 600) as the top entry.
  void frame_with_back_buffer() {
    begin();
    frame_begin();
    push_back_buffer();
    gfx_apply_target_state();
  }
  // Pops the entry frame_with_back_buffer pushed, so the two must be called in pairs, with the pop
  // before the frame ends.
  void end_frame() {
    gfx_target_pop();
    gfx_frame_end();
  }
  // Family 0's permutation 0 (a texture at stage 0, position and texture
  // coordinates).
  void bind_copy_shader() {
    IDirect3DDevice9* d = g_gfx.device;
    // A failed ASSERT in a helper returns from the helper alone and the test runs on; texture_ is
    // then still null, which unbind_texture accepts.
    ASSERT_NE(gfx_builtin_declaration(0), nullptr);
    d->SetVertexDeclaration(*gfx_builtin_declaration(0));
    gfx_bind_shader_pair(gfx_builtin_permutation(0));
    ASSERT_EQ(d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture_, nullptr), S_OK);
    d->SetTexture(0, texture_);
  }
  // The null check makes a second call harmless, which matters because TearDown calls this again
  // after a test has already done so. Stage 0 is cleared before the Release, so the device gives
  // up its own reference first.
  void unbind_texture() {
    if (texture_ == nullptr) return;
    g_gfx.device->SetTexture(0, nullptr);
    texture_->Release();
    texture_ = nullptr;
  }
  void TearDown() override {
    // Catches tests that a failed ASSERT left early with the texture still bound. It goes before
    // the base teardown because unbinding needs g_gfx.device.
    unbind_texture();
    RendererTest::TearDown();
  }
  // The vertices the last shape bound as stream 0.
  template <class V>
  static std::vector<V> bound_vertices(u32 count) {
    // The copy starts at the stream's offset, since shapes may lie anywhere in the buffer. V and
    // count must match what the shape wrote: the stream's stride is not consulted here.
    const plat::harness::GfxStream s = plat::harness::gfx_stream(0);
    const std::vector<u8> bytes = plat::harness::gfx_buffer_bytes(s.buffer);
    std::vector<V> out(count);
    std::memcpy(out.data(), bytes.data() + s.offset, sizeof(V) * count);
    return out;
  }

  // Holds the reference from CreateTexture; null means that nothing is bound by this fixture.
  IDirect3DTexture9* texture_ = nullptr;
};

// The textured triangle over (0, 0)-(1, 1) is shifted half a pixel, so the
// texture coordinate at every pixel centre is a texel centre of a texture of
// the target's size.
TEST_F(Screen, TheTexturedTrianglePutsTexelCentresOnPixelCentres) {
  frame_with_back_buffer();
  bind_copy_shader();
  gfx_draw_fullscreen_triangle_uv(0.0f, 0.0f, 1.0f, 1.0f);
  EXPECT_EQ(g_gfx_vertex_count_word, 3u);
  const auto v = bound_vertices<ScreenVertexUv>(3);
  const f32 w = 800.0f;
  const f32 h = 600.0f;
  // Clip space is 2 units wide for 800 pixels, so half a pixel is 1/800. It is subtracted from x
  // but added to y, because clip y grows upwards while pixel rows grow downwards.
  EXPECT_FLOAT_EQ(v[0].x, -1.0f - 1.0f / w);
  EXPECT_FLOAT_EQ(v[0].y, 1.0f + 1.0f / h);
  // The triangle's legs are 4 clip units long, twice the side of the clip square, so its long edge
  // passes the far corner. The texture coordinates therefore run to 2 to reach 1 at the edge of
  // the screen.
  EXPECT_FLOAT_EQ(v[1].y, 1.0f / h - 3.0f);
  EXPECT_FLOAT_EQ(v[1].t, 2.0f);
  EXPECT_FLOAT_EQ(v[2].x, 3.0f - 1.0f / w);
  EXPECT_FLOAT_EQ(v[2].s, 2.0f);
  // Direct3D 9 samples pixel i at viewport x = i, that is clip x = 2i/W - 1;
  // s runs linearly from vertex 0 to vertex 2, t from vertex 0 to vertex 1.
  for (int i : {0, 1, 399, 799}) {
    const f32 x = 2.0f * static_cast<f32>(i) / w - 1.0f;
    // For i = 0, x is -1, which lies 1/800 right of vertex 0; (1/800) / 4 * 2 gives 0.5/800, the
    // centre of the first texel.
    const f32 s = v[0].s + (x - v[0].x) / (v[2].x - v[0].x) * (v[2].s - v[0].s);
    EXPECT_NEAR(s, (static_cast<f32>(i) + 0.5f) / w, 1e-6f) << i;
  }
  for (int j : {0, 1, 299, 599}) {
    const f32 y = 1.0f - 2.0f * static_cast<f32>(j) / h;
    const f32 t = v[0].t + (y - v[0].y) / (v[1].y - v[0].y) * (v[1].t - v[0].t);
    EXPECT_NEAR(t, (static_cast<f32>(j) + 0.5f) / h, 1e-6f) << j;
  }
  const std::vector<GfxSnapshot> drawn = plat::harness::gfx_snapshots(0);
  ASSERT_EQ(drawn.size(), 1u) << "the draw passed the stand-in's checks";
  EXPECT_TRUE(shadertest::drew(drawn[0], "Resample:0000000000000000"));
  // Four 32-bit floats a vertex: x, y, s and t.
  EXPECT_EQ(drawn[0].streams[0].stride, 16u);
  EXPECT_EQ(drawn[0].vertices, 3u);
  unbind_texture();
  end_frame();
}

TEST_F(Screen, TheUntexturedTriangleCoversTheClipSquare) {
  RingRange r{};
  frame_with_back_buffer();
  gfx_fullscreen_triangle_vertices(&r, 0.5f, -0.25f);
  EXPECT_EQ(r.bytes, 24u);
  // This call draws nothing; it reports in r where it put the vertices, so they are read from the
  // ring's buffer and not through stream 0. Three vertices of two floats make the 24 bytes.
  const std::span<const u8> bytes = plat::harness::gfx_buffer_view(g_dynamic_rings.vb);
  ScreenVertex v[3];
  std::memcpy(v, bytes.data() + r.offset, sizeof(v));
  // The two arguments are added to the clip positions: x becomes -1 + 0.5 and y becomes 1 - 0.25.
  // The far vertices move from -3 to -3.25 and from 3 to 3.5.
  EXPECT_FLOAT_EQ(v[0].x, -0.5f);
  EXPECT_FLOAT_EQ(v[0].y, 0.75f);
  EXPECT_FLOAT_EQ(v[1].y, -3.25f);
  EXPECT_FLOAT_EQ(v[2].x, 3.5f);
  end_frame();
}

// Quads in pixels with the flat-colour shader: corners half a pixel off; a
// width of 0 gives two triangles without area.
TEST_F(Screen, FlatColourQuadsInPixels) {
  frame_with_back_buffer();
  const Vec4 colour{0.25f, 0.5f, 0.75f, 1.0f};
  gfx_set_flat_colour_shader(colour);
  // The order is x, y, width, height, in pixels from the top left.
  const u16 whole[4] = {0, 0, 800, 600};
  gfx_draw_quad_corners(whole);
  EXPECT_EQ(g_gfx_vertex_count_word, 6u);
  auto v = bound_vertices<ScreenVertex>(6);
  EXPECT_FLOAT_EQ(v[0].x, -1.0f - 1.0f / 800.0f);
  EXPECT_FLOAT_EQ(v[0].y, 1.0f + 1.0f / 600.0f);
  EXPECT_FLOAT_EQ(v[2].x, 1.0f - 1.0f / 800.0f);
  EXPECT_FLOAT_EQ(v[2].y, -1.0f + 1.0f / 600.0f);
  // Vertex 0 is the top left corner, 2 the bottom right and 4 the top right, which takes its x
  // from one and its y from the other.
  EXPECT_FLOAT_EQ(v[4].x, v[2].x);
  EXPECT_FLOAT_EQ(v[4].y, v[0].y);

  const u16 empty[4] = {100, 50, 0, 20};
  gfx_draw_quad_corners(empty);
  v = bound_vertices<ScreenVertex>(6);
  for (int t = 0; t < 2; ++t) {
    const ScreenVertex& a = v[3 * t];
    const ScreenVertex& b = v[3 * t + 1];
    const ScreenVertex& c = v[3 * t + 2];
    // This cross product is twice the triangle's area. It can be compared with exactly 0 because
    // equal x values make both products vanish without rounding.
    EXPECT_EQ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y), 0.0f) << "triangle " << t;
  }
  EXPECT_FLOAT_EQ(v[0].x, 2.0f * 100.0f / 800.0f - 1.0f - 1.0f / 800.0f);

  const std::vector<GfxSnapshot> drawn = plat::harness::gfx_snapshots(0);
  // The quad of width 0 is still submitted as a draw, so there are two snapshots.
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_TRUE(shadertest::drew(drawn[0], "Resample:0000000000000200"));
  ASSERT_EQ(drawn[0].constants.size(), 1u);
  EXPECT_EQ(drawn[0].constants[0].values, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
  EXPECT_EQ(drawn[0].undeclared_ps, std::vector<uint32_t>{1}) << "c1 is cleared though the shader does not read it";
  end_frame();
}

TEST_F(Screen, ARectangleOfTexelsToPixels) {
  frame_with_back_buffer();
  bind_copy_shader();
  // The expectations show the layout: texture size 64 x 32, source corner 16, 8 and size 32 x 16,
  // then target corner 100, 50 and size 64 x 32. So s runs from 16/64 = 0.25 to 48/64 = 0.75,
  // whatever the size of the bound texture.
  const i32 record[10] = {64, 32, 16, 8, 32, 16, 100, 50, 64, 32};
  gfx_draw_rect_pixels(record);
  const auto v = bound_vertices<ScreenVertexUv>(6);
  EXPECT_FLOAT_EQ(v[0].s, 0.25f);
  EXPECT_FLOAT_EQ(v[0].t, 0.25f);
  EXPECT_FLOAT_EQ(v[2].s, 0.75f);
  EXPECT_FLOAT_EQ(v[2].t, 0.75f);
  EXPECT_FLOAT_EQ(v[0].x, 200.0f / 800.0f - 1.0f - 1.0f / 800.0f);
  EXPECT_FLOAT_EQ(v[2].x - v[0].x, 128.0f / 800.0f);
  EXPECT_FLOAT_EQ(v[0].y - v[2].y, 64.0f / 600.0f);
  EXPECT_FLOAT_EQ(v[5].s, v[0].s);
  EXPECT_EQ(plat::harness::gfx_snapshot_count(0), 1u);
  unbind_texture();
  end_frame();
}

// A snapshot copies the whole source into a new target of its size.
TEST_F(Screen, ASnapshotCopiesTheWholeSource) {
  frame_with_back_buffer();
  // The clear colour carries red in its low byte, while the surface is read back as ARGB, so the
  // same red appears below as 0xFFFF0000.
  gfx_clear(0xFF0000FFu, D3DCLEAR_TARGET);  // red
  const u64 copies = g_render_counters.scene_copies;
  RenderTarget* copy = gfx_target_snapshot(&g_back_buffer_target);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->width, 800);
  EXPECT_EQ(copy->height, 600);
  EXPECT_EQ(g_render_counters.scene_copies, copies + 1);
  UINT pitch = 0;
  const auto bytes = plat::harness::gfx_surface_bytes(copy->surface, &pitch);
  // The first and the last pixel stand for the whole copy. The last row is found through the
  // pitch, because a row may be longer than 800 * 4 bytes.
  for (size_t at : {size_t{0}, static_cast<size_t>(599) * pitch + 799 * 4}) {
    u32 argb = 0;
    std::memcpy(&argb, bytes.data() + at, 4);
    EXPECT_EQ(argb, 0xFFFF0000u);
  }
  gfx_target_release(copy);
  end_frame();
}

TEST_F(Screen, AChainOfHalvingTargets) {
  begin();
  RenderTarget* out[3] = {nullptr, nullptr, nullptr};
  const u16 in_use = g_colour_targets.in_use_count;
  gfx_target_chain(1, out, &g_back_buffer_target, 800, 600);
  EXPECT_EQ(out[0], nullptr);
  EXPECT_EQ(g_colour_targets.in_use_count, in_use) << "a chain of 1 makes nothing";
  // A chain of 3 counts the source, so two targets are made and out[2] is left alone. Odd sizes
  // round up at each halving: 801 gives 401, then 201; 601 gives 301, then 151.
  gfx_target_chain(3, out, &g_back_buffer_target, 801, 601);
  ASSERT_NE(out[0], nullptr);
  ASSERT_NE(out[1], nullptr);
  EXPECT_EQ(out[2], nullptr);
  EXPECT_EQ(out[0]->width, 401);
  EXPECT_EQ(out[0]->height, 301);
  EXPECT_EQ(out[1]->width, 201);
  EXPECT_EQ(out[1]->height, 151);
  EXPECT_EQ(out[1]->format, D3DFMT_A8R8G8B8);
  gfx_target_release(out[0]);
  gfx_target_release(out[1]);
}

TEST(ScreenMath, BoxWeightsGiveTheLastTapTheRemainder) {
  struct Case {
    u32 count;
    f32 width;
    std::vector<f32> weights;
  };
  // The weights are those of the centre tap and one side; with the side counted twice they sum to
  // 1. For 3 taps and width 8, the centre and two side taps take 1/8 each, and the last takes (1 -
  // 5/8) / 2 = 0.1875.
  const Case cases[] = {{1, 3.0f, {1.0f / 3, 1.0f / 3}},
                        {2, 5.0f, {0.2f, 0.2f, 0.2f}},
                        {3, 8.0f, {0.125f, 0.125f, 0.125f, 0.1875f}}};
  for (const Case& c : cases) {
    // There is one weight more than count, for the centre. The -1 fill exposes an entry that was
    // never written.
    std::vector<f32> out(c.count + 1, -1.0f);
    gfx_box_weights(c.count, out.data(), c.width);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.weights[i]) << c.count << " " << i;
  }
}

TEST(ScreenMath, CompareIsUnsigned) {
  EXPECT_EQ(gfx_compare_u32(1, 2), -1);
  EXPECT_EQ(gfx_compare_u32(2, 1), 1);
  EXPECT_EQ(gfx_compare_u32(7, 7), 0);
  // As signed numbers this pair and the next would compare the other way round, 0x80000000 being
  // negative and 0xFFFFFFFF being -1.
  EXPECT_EQ(gfx_compare_u32(0x80000000u, 1), 1);
  EXPECT_EQ(gfx_compare_u32(0, 0xFFFFFFFFu), -1);
}

// ---- Texture references --------------------------------------------------------------------------------

constexpr u32 kScreenHashTextureEntry = 0x673F713Cu;  // type 9

class TextureAsset : public zvtest::LevelLink {
 protected:
  // Builds and links a level holding two tables: names maps a reference's key to a texture's key,
  // and entries lists the texture keys that really exist. A name may point at a key missing from
  // entries.
  void link(const std::vector<std::pair<u64, u64>>& names, const std::vector<u64>& entries) {
    wadw::ArchiveWriter w;
    adbw::Content c(&w);
    const u32 level = c.data_file("level.bin");
    std::vector<u64> keys;
    std::vector<zvtest::Bytes> records;
    for (const auto& [name, texture] : names) {
      keys.push_back(name);
      records.push_back(zvtest::u64_bytes(texture));
    }
    c.add_records(zvtest::kHashTexName, level, keys, records, true);
    keys.clear();
    records.clear();
    for (u64 key : entries) {
      keys.push_back(key);
      // The entry has a null head and no slot, as the tests compare entry addresses and need no
      // pixels.
      TextureEntry e{0xFFFF, kNoSlot, ArenaRef<TextureHead>{0}, SamplerWord{kDefaultSamplerWord, 0, 8, 8, 1, 21}};
      zvtest::Bytes b(sizeof(e));
      std::memcpy(b.data(), &e, sizeof(e));
      records.push_back(b);
    }
    c.add_records(kScreenHashTextureEntry, level, keys, records, true);
    ASSERT_TRUE(c.finish()) << c.error();
    ASSERT_TRUE(mount(w));
    asset_link_level();
    ASSERT_EQ(g_link_report.outcome, LinkOutcome::Linked);
  }
  static TextureEntry* resolve(u64 key) {
    return tex_resolve_texture_asset(&g_level_scope, asset_key_low(key), asset_key_high(key));
  }
  // Finds the entry directly by its type, without passing through a reference, which gives resolve
  // an independent answer to be compared with. Handle 0 means that the key was not found.
  static TextureEntry* entry(u64 key) {
    const ItemHandle h = asset_find_handle(&g_level_scope, asset_key_low(key), asset_key_high(key), kTextureEntryType);
    return h != 0 ? reinterpret_cast<TextureEntry*>(asset_handle_item(h, 0, &g_level_scope)) : nullptr;
  }
};

// A reference resolves to the texture entry its key names; an absent
// reference gives null without looking its key up as a texture, even when
// a texture of that key exists.
TEST_F(TextureAsset, AReferenceResolvesThroughItsKey) {
  constexpr u64 kName = 0x4E41000001ull;
  constexpr u64 kDangling = 0x4E41000002ull;
  constexpr u64 kTexture = 0x7E40000001ull;
  link({{kName, kTexture}, {kDangling, 0x7E4000FFFFull}}, {kTexture});
  // Without this check, a lookup that failed on both sides would pass the next line as null equal
  // to null.
  ASSERT_NE(entry(kTexture), nullptr);
  EXPECT_EQ(resolve(kName), entry(kTexture));
  EXPECT_EQ(resolve(kDangling), nullptr) << "its texture is absent";
  EXPECT_EQ(resolve(kTexture), nullptr) << "a texture's own key is no reference";
  EXPECT_EQ(resolve(0x1234), nullptr);
}

}  // namespace
