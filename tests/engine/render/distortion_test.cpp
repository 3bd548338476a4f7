// The distortion stage: the map's life across draws, resizes, the post flag
// and device loss; the decay's steps; the mirrored border strips as the
// stand-in received them; the composite's constants and sampling.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/gfx/slots.h"
#include "engine/gfx/targets.h"
#include "engine/render/distortion.h"
#include "engine/render/pending.h"
#include "engine/render/post.h"
#include "engine/render/render.h"
#include "engine/gfx/rings.h"
#include "platform/common/harness.h"
#include "tests/engine/gfx/shader_programs.h"
#include "tests/engine/gfx/render_fixture.h"

namespace {

using plat::harness::GfxSnapshot;

// Looks up a pixel shader register among the recorded ranges, whose values are flat with four
// floats a register: register 4 in a range starting at 2 begins at index 8. A register that was
// not recorded gives NaN, which equals nothing, so the caller's check fails.
Vec4 constant(const GfxSnapshot& s, u32 reg) {
  for (const auto& c : s.constants) {
    if (!c.vertex && reg >= c.first && reg < c.first + c.count) {
      const u32 i = (reg - c.first) * 4;
      return Vec4{c.values[i], c.values[i + 1], c.values[i + 2], c.values[i + 3]};
    }
  }
  return Vec4{NAN, NAN, NAN, NAN};
}

// Each test runs inside an open frame with the back buffer on the target stack. The stage keeps
// its state in the global g_post, so the fixture saves it, starts from a state without a map, and
// puts it back afterwards.
class Distortion : public gfxtest::RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    begin();
    frame_begin();
    push_back_buffer();
    gfx_apply_target_state();
    // Taken before any map exists, so the tests can tell from the count whether the map and the
    // work targets went back to the cache.
    in_use_ = g_colour_targets.in_use_count;
    saved_post_ = g_post;
    g_post.post_flag = 1;
    g_post.distortion_map = nullptr;
    g_post.distortion_drawn = 0;
    g_post.distortion_clear = 0;
    rend_reset_oscillators();
    // Comes last so that violations recorded during the setup do not count against the test.
    plat::harness::violations_reset();
  }
  void TearDown() override {
    // The map must go before g_post is restored below, because the restore overwrites the only
    // pointer to it.
    if (g_post.distortion_map != nullptr) gfx_target_release(g_post.distortion_map);
    for (RenderTarget* t : made_) gfx_target_release(t);
    // The borders are global too, and values left by the border test would change the letterbox
    // rectangle of later tests.
    for (u8& b : g_letterbox.borders) b = 0;
    g_post = saved_post_;
    // The pop and the frame end undo the setup in reverse order, and are skipped when the device
    // is gone or was not started.
    if (g_gfx.device != nullptr && started_) {
      gfx_target_pop();
      gfx_frame_end();
    }
    RendererTest::TearDown();
  }
  RenderTarget* depth(u16 w, u16 h) {
    RenderTarget* t = gfx_depth_target_create(0, w, h, 0);
    made_.push_back(t);
    return t;
  }
  RenderTarget* colour(u16 w, u16 h) {
    RenderTarget* t = gfx_target_create(0, w, h, D3DFMT_A8R8G8B8);
    made_.push_back(t);
    return t;
  }
  // The map's first texel as A8R8G8B8.
  static u32 first_texel(const RenderTarget* t) {
    UINT pitch = 0;
    const auto bytes = plat::harness::gfx_surface_bytes(t->surface, &pitch);
    u32 argb = 0;
    // Too few bytes leave 0, which matches neither the neutral colour nor blue, so an unreadable
    // surface fails the check.
    if (bytes.size() >= 4) std::memcpy(&argb, bytes.data(), 4);
    return argb;
  }
  // Marks a target with a known colour through a stack entry of its own, so the target that was
  // current before is current again afterwards. A later clear then shows as a changed texel.
  static void fill(RenderTarget* t, u32 colour) {
    const TargetRect r{0, 0, static_cast<i16>(t->width), static_cast<i16>(t->height)};
    gfx_target_set_depth(1, &t, nullptr, r, kStandardViewMin, kStandardViewMax);
    gfx_apply_target_state();
    gfx_clear(colour, D3DCLEAR_TARGET);
    gfx_target_pop();
  }

  std::vector<RenderTarget*> made_;
  u16 in_use_ = 0;
  PostState saved_post_{};
};

// Red and green at 128 with the rest 0: the value the composite's constants treat as no
// displacement.
constexpr u32 kNeutralArgb = 0x00808000u;
// Stored little-endian, the bytes are 00, 00, FF, FF, so red and green are 0 and blue and alpha
// full. The same colour read back as A8R8G8B8 is the next constant.
constexpr u32 kBlue = 0xFFFF0000u;  // engine bytes R, G, B, A
constexpr u32 kBlueArgb = 0xFF0000FFu;

TEST_F(Distortion, TheMapIsMadeAtTheFirstDrawClearedOnceAndKept) {
  RenderTarget* d = depth(200, 100);
  rend_distortion_pass(d, nullptr, nullptr, nullptr, nullptr);
  RenderTarget* map = g_post.distortion_map;
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->width, 200);
  EXPECT_EQ(map->height, 100);
  EXPECT_EQ(first_texel(map), kNeutralArgb);
  EXPECT_EQ(g_post.distortion_drawn, 1);
  EXPECT_EQ(g_post.distortion_strength, 1.0f);

  // Later draws neither clear nor replace it.
  fill(map, kBlue);
  // Lowered so that the return to 1.0 can be seen: each pass over the map restarts the fade at
  // full strength.
  g_post.distortion_strength = 0.5f;
  rend_distortion_pass(d, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(g_post.distortion_map, map);
  EXPECT_EQ(first_texel(map), kBlueArgb) << "cleared once only";
  EXPECT_EQ(g_post.distortion_strength, 1.0f);

  // A new depth-target size makes it again, cleared.
  RenderTarget* smaller = depth(100, 50);
  rend_distortion_pass(smaller, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(g_post.distortion_map, nullptr);
  EXPECT_EQ(g_post.distortion_map->width, 100);
  EXPECT_EQ(g_post.distortion_map->height, 50);
  EXPECT_EQ(first_texel(g_post.distortion_map), kNeutralArgb);

  // The post flag cleared: the map and the drawn flag go at the upkeep.
  g_post.post_flag = 0;
  rend_distortion_upkeep();
  EXPECT_EQ(g_post.distortion_map, nullptr);
  EXPECT_EQ(g_post.distortion_drawn, 0);
  // Back at the starting count, so the 200 x 100 map replaced by the smaller one was released as
  // well as the last one.
  EXPECT_EQ(g_colour_targets.in_use_count, in_use_) << "the map went back to the cache";
  EXPECT_EQ(plat::harness::violation_total(), 0);
}

TEST_F(Distortion, AMapThatLostItsObjectIsMadeAgainAndCleared) {
  RenderTarget* d = depth(160, 120);
  rend_distortion_pass(d, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(g_post.distortion_map, nullptr);
  fill(g_post.distortion_map, kBlue);
  // Loss takes every cached object; the handles stay.
  gfx_target_caches_lost();
  // A handle that is set while its entry is null is the state the upkeep has to recognise; testing
  // the map pointer alone would miss it.
  ASSERT_EQ(g_post.distortion_map->entry, nullptr);
  rend_distortion_upkeep();
  EXPECT_EQ(g_post.distortion_map, nullptr);
  EXPECT_EQ(g_post.distortion_drawn, 0);
  // The request to clear outlives the map, and has to, since the new map's contents are undefined
  // until the next pass clears it.
  EXPECT_EQ(g_post.distortion_clear, 1);
  // Nothing to do with the map still gone.
  rend_distortion_upkeep();
  EXPECT_EQ(g_post.distortion_clear, 1);
  // The loss took the depth target's object too, so it has to be acquired again before a pass can
  // use it.
  ASSERT_TRUE(gfx_target_acquire(d));
  rend_distortion_pass(d, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(g_post.distortion_map, nullptr);
  EXPECT_EQ(first_texel(g_post.distortion_map), kNeutralArgb);
  EXPECT_EQ(g_post.distortion_drawn, 1);
}

// ---- Decay ---------------------------------------------------------------------------------------

TEST(DistortionStrength, FallsInSteps_AndEndsAfter132Frames) {
  f32 s = 1.0f;
  u32 frames = 0;
  while (s > 0.0f && frames < 1000) {
    const f32 next = rend_distortion_next_strength(s);
    // Dividing by 256 is exact in a float, so a strength on the 1/256 grid compares equal to its
    // truncated self.
    EXPECT_EQ(next * 256.0f, std::trunc(next * 256.0f)) << "1/256 steps, frame " << frames;
    EXPECT_LT(next, s);
    s = next;
    ++frames;
  }
  // Scaling by 63/64 and truncating to 1/256 gives this count. From 256 there are 16 steps of four
  // to 192, 22 steps of three to 126, 31 steps of two to 64, 62 steps of one to 2, and a last step
  // to 0.
  EXPECT_EQ(frames, 132u);
  EXPECT_EQ(rend_distortion_next_strength(2.0f / 256.0f), 0.0f) << "1/128 scaled down falls below it";
  EXPECT_EQ(rend_distortion_next_strength(1.0f), 252.0f / 256.0f);
}

TEST_F(Distortion, TheDecayFadesBlursAndOverwritesTheMapUntilItsStrengthIsGone) {
  RenderTarget* d = depth(200, 100);
  rend_distortion_pass(d, nullptr, nullptr, nullptr, nullptr);
  RenderTarget* map = g_post.distortion_map;
  ASSERT_NE(map, nullptr);
  const u8 top = g_target_stack.top;
  const u32 before = static_cast<u32>(plat::harness::gfx_snapshot_count(0));
  rend_distortion_decay();
  const auto all = plat::harness::gfx_snapshot_view(0);
  const std::vector<GfxSnapshot> drawn(all.begin() + before, all.end());
  // At least three draws: the fade into a half-size target, the blur, and the draw back into the
  // map.
  ASSERT_GE(drawn.size(), 3u);
  const GfxSnapshot& fade = drawn.front();
  EXPECT_TRUE(shadertest::drew(fade, "Resample:0000000000000600"));
  const Vec4 c0 = constant(fade, 0);
  const Vec4 c1 = constant(fade, 1);
  // 251.015625 is 255 x 63/64, the same factor that takes the strength from 1 to 252/256, so the
  // map's contents and its strength fade together. Blue keeps 191.25 / 255, or three quarters.
  EXPECT_EQ(c0.x, 251.015625f);
  EXPECT_EQ(c0.z, 191.25f);
  // 128/255, the neutral value red and green fade towards; blue fades towards 0.
  EXPECT_FLOAT_EQ(c1.x, 0.50196081f);
  EXPECT_EQ(c1.z, 0.0f);
  EXPECT_EQ(fade.viewport.Width, 100u) << "half the map";
  EXPECT_EQ(fade.viewport.Height, 50u);
  const GfxSnapshot& back = drawn.back();
  EXPECT_EQ(back.viewport.Width, 200u) << "drawn back into the map";
  EXPECT_EQ(back.targets[0], plat::harness::gfx_snapshots_into(map->surface, 0).back().targets[0]);
  EXPECT_EQ(back.rs[D3DRS_ALPHABLENDENABLE], static_cast<DWORD>(FALSE)) << "a plain overwrite";
  for (const GfxSnapshot& s : drawn) {
    EXPECT_TRUE(s.undeclared_ps.empty()) << s.permutation;
  }
  EXPECT_EQ(g_target_stack.top, top);
  // A texture left on a stage could still be bound when a later pass draws into the same target,
  // so the decay has to clear the stages it used.
  for (u32 s = 0; s < 4; ++s) EXPECT_EQ(gfx_stage_texture(s), nullptr) << s;

  // Starts at 1 because one decay has already run above. The limit of 200 ends the loop if the
  // drawn flag is never cleared.
  u32 frames = 1;
  while (g_post.distortion_drawn != 0 && frames < 200) {
    rend_distortion_decay();
    ++frames;
  }
  EXPECT_EQ(frames, 132u) << "the composite stops after 132 frames";
  EXPECT_EQ(g_post.distortion_strength, 0.0f);
  EXPECT_EQ(g_post.distortion_map, map) << "the map stays allocated";
  EXPECT_EQ(g_colour_targets.in_use_count, in_use_ + 1) << "only the map is held";
  EXPECT_EQ(plat::harness::violation_total(), 0);
}

// ---- Borders -------------------------------------------------------------------------------------

struct Strip {
  // A negative extent runs backwards from the start: sx 20 with sw -10 reads from texel 20 down to
  // 10, so the texels next to the picture's edge land next to it in the border.
  i32 sx, sy, sw, sh;  // source texels (negative: mirrored)
  i32 dx, dy, dw, dh;  // destination pixels
};
bool operator==(const Strip& a, const Strip& b) {
  return a.sx == b.sx && a.sy == b.sy && a.sw == b.sw && a.sh == b.sh && a.dx == b.dx && a.dy == b.dy &&
         a.dw == b.dw && a.dh == b.dh;
}
// Lets a failed comparison print both strips as source and destination rectangles.
std::ostream& operator<<(std::ostream& o, const Strip& s) {
  return o << "(" << s.sx << "," << s.sy << "," << s.sw << "," << s.sh << ")->(" << s.dx << "," << s.dy << ","
           << s.dw << "," << s.dh << ")";
}

struct BorderCase {
  const char* name;
  u8 borders[4];  // left, top, right, bottom in back-buffer pixels
  std::vector<Strip> strips;
};

TEST_F(Distortion, BordersAreFilledWithMirroredStripsInTheirOrder) {
  // The back buffer is 800 x 600; the target 400 x 300 halves every border.
  ASSERT_EQ(g_back_buffer_target.width, 800);
  ASSERT_EQ(g_back_buffer_target.height, 600);
  // Borders halve and drop the fraction, so 1 becomes 0 and draws nothing, and 41 becomes 20. In
  // the last case 20, 16, 40, 8 become 10, 8, 20, 4, leaving a picture of 370 x 288 at (10, 8).
  // The order is left, right, top, bottom, then the corners, each mirrored both ways.
  const BorderCase cases[] = {
      {"none", {0, 0, 0, 0}, {}},
      {"under one target pixel", {1, 1, 1, 1}, {}},
      {"sides", {20, 0, 41, 0}, {{20, 0, -10, 300, 0, 0, 10, 300}, {380, 0, -20, 300, 380, 0, 20, 300}}},
      {"top and bottom", {0, 16, 0, 8}, {{0, 16, 400, -8, 0, 0, 400, 8}, {0, 296, 400, -4, 0, 296, 400, 4}}},
      {"all four",
       {20, 16, 40, 8},
       {{20, 8, -10, 288, 0, 8, 10, 288},
        {380, 8, -20, 288, 380, 8, 20, 288},
        {10, 16, 370, -8, 10, 0, 370, 8},
        {10, 296, 370, -4, 10, 296, 370, 4},
        {20, 16, -10, -8, 0, 0, 10, 8},
        {20, 296, -10, -4, 0, 296, 10, 4},
        {380, 16, -20, -8, 380, 0, 20, 8},
        {380, 296, -20, -4, 380, 296, 20, 4}}},
  };
  RenderTarget* t = colour(400, 300);
  for (const BorderCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (u32 i = 0; i < 4; ++i) g_letterbox.borders[i] = c.borders[i];
    gfx_target_set_depth(1, &t, nullptr, rend_letterbox_rect(t->width, t->height), kStandardViewMin,
                         kStandardViewMax);
    const u32 before = static_cast<u32>(plat::harness::gfx_snapshot_count(0));
    rend_extend_borders(t);
    const auto all = plat::harness::gfx_snapshot_view(0);
    const std::vector<GfxSnapshot> drawn(all.begin() + before, all.end());
    // The strips lie outside the letterbox rectangle set above, so drawing them needs the
    // rectangle widened to the whole target. With no strips nothing is asked of it.
    if (!c.strips.empty()) {
      EXPECT_EQ(gfx_target_top()->rect.width, 400) << "the whole target";
      EXPECT_EQ(gfx_target_top()->rect.height, 300);
    }
    gfx_target_pop();
    ASSERT_EQ(drawn.size(), c.strips.size());
    // The strips' vertices are read back from the dynamic ring at the offsets the draws recorded,
    // which shows the geometry itself and not just the number of draws.
    const std::span<const u8> ring = plat::harness::gfx_buffer_view(g_dynamic_rings.vb);
    for (size_t k = 0; k < drawn.size(); ++k) {
      const GfxSnapshot& s = drawn[k];
      EXPECT_TRUE(shadertest::drew(s, "Resample:0000000000000000"));
      EXPECT_TRUE(s.undeclared_ps.empty());
      ASSERT_FALSE(s.streams.empty());
      ScreenVertexUv v[6];
      // The bound is checked before the copy, so a wrong offset ends the test instead of reading
      // past the ring.
      ASSERT_LE(s.streams[0].offset + sizeof(v), ring.size());
      std::memcpy(v, ring.data() + s.streams[0].offset, sizeof(v));
      // Corner 0 is the destination's top left, corner 2 its bottom right;
      // clip coordinates carry the half-pixel shift.
      const f32 W = 400.0f;
      const f32 H = 300.0f;
      // Undoes the mapping to clip space: pixel 10 of 400 is x = 20/400 - 1 - 1/400 = -0.9525,
      // which comes back as 10. In py the sign is reversed because clip y points up.
      const auto px = [&](f32 x) { return static_cast<i32>(std::lround((x + 1.0f + 1.0f / W) * 0.5f * W)); };
      const auto py = [&](f32 y) { return static_cast<i32>(std::lround((1.0f + 1.0f / H - y) * 0.5f * H)); };
      const auto tx = [&](f32 u) { return static_cast<i32>(std::lround(u * W)); };
      const auto ty = [&](f32 u) { return static_cast<i32>(std::lround(u * H)); };
      // Extents are differences between opposite corners, so a mirrored strip comes out with a
      // negative source size.
      const Strip got{tx(v[0].s), ty(v[0].t), tx(v[2].s) - tx(v[0].s), ty(v[2].t) - ty(v[0].t),
                      px(v[0].x), py(v[0].y), px(v[2].x) - px(v[0].x), py(v[2].y) - py(v[0].y)};
      EXPECT_EQ(got, c.strips[k]) << "strip " << k;
    }
    EXPECT_EQ(gfx_stage_texture(0), nullptr);
  }
  EXPECT_EQ(plat::harness::violation_total(), 0);
}

// ---- Composite -----------------------------------------------------------------------------------

TEST_F(Distortion, TheCompositeBendsTheSceneThroughTheMapAndTheNoise) {
  RenderTarget* d = depth(800, 600);
  rend_distortion_pass(d, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(g_post.distortion_map, nullptr);
  RenderTarget* scene = colour(800, 600);
  // The noise texture of slot 4.
  TextureEntry noise{};
  // What the texture holds is irrelevant here: the test checks constants and sampler states, and a
  // bound slot 4 is enough to select the bending draw.
  gfx_binding_from_target(colour(64, 64), &noise);
  tex_slot_bind(4, &noise, 0, 0);
  g_distortion_tint[1] = 0.5f;
  // The oscillators were reset in the setup, so these two values are the only ones that move the
  // noise, and the expected constants below can be worked out by hand.
  g_oscillators[0].phase = 0.5f;
  g_oscillators[2].value = 0.3f;
  const u32 before = static_cast<u32>(plat::harness::gfx_snapshot_count(0));
  rend_distortion_composite(scene, TargetRect{0, 60, 800, 480});
  // Emptied again because the test without the noise requires slot 4 to hold nothing.
  tex_slot_clear(4);
  const auto all = plat::harness::gfx_snapshot_view(0);
  ASSERT_EQ(all.size(), before + 1u);
  const GfxSnapshot& s = all.back();
  EXPECT_TRUE(shadertest::drew(s, "Resample:00000000000C0002"));
  EXPECT_TRUE(s.undeclared_ps.empty());
  const f32 a = 800.0f / 600.0f;
  const Vec4 c2 = constant(s, 2);
  EXPECT_FLOAT_EQ(c2.x, 1.0f / 800.0f);
  // Half a texel of the 600-row scene; c2.x above is a whole texel of its 800 columns.
  EXPECT_FLOAT_EQ(c2.w, 0.5f / 600.0f);
  const Vec4 c4 = constant(s, 4);
  EXPECT_FLOAT_EQ(c4.y, 0.8f);
  // The map's 128/255 times the scale 0.8 is about 0.4016, and this offset takes off the same
  // amount.
  EXPECT_FLOAT_EQ(c4.w, -0.8f * 128.0f / 255.0f) << "the neutral value moves nothing";
  const Vec4 c5 = constant(s, 5);
  EXPECT_FLOAT_EQ(c5.w, 0.1f);
  const Vec4 c6 = constant(s, 6);
  const f32 k = 0.075f;
  // The aspect ratio cancels here, leaving (0.4794 x 0.05 + 1) x 0.075, about 0.0768.
  EXPECT_FLOAT_EQ(c6.x, (std::sin(0.5f) * 0.05f + 1.0f) * a * k / a);
  EXPECT_FLOAT_EQ(c6.y, k);
  // Only the fraction of the offset counts: 4/3 x 0.3 = 0.4, so c6.z is (0.4 - 0.5) x 0.075 /
  // (4/3) = -0.005625.
  const f32 ox = a * 0.3f - std::floor(a * 0.3f);
  EXPECT_FLOAT_EQ(c6.z, (ox - 0.5f) * k / a);
  // The vertical offset is still 0 after the reset, so only the centring by half remains.
  EXPECT_FLOAT_EQ(c6.w, -0.5f * k);
  const Vec4 c7 = constant(s, 7);
  EXPECT_EQ(c7.y, 0.5f);
  EXPECT_EQ(c7.x, 1.0f);
  // Stays false when the scene's sampler is absent from the draw, so the check after the loop
  // covers that case too.
  bool mirrored = false;
  for (const auto& sm : s.samplers) {
    if (sm.name == "g_Resample_pss_sourceMap") {
      mirrored = sm.states[D3DSAMP_ADDRESSU] == D3DTADDRESS_MIRROR && sm.states[D3DSAMP_ADDRESSV] == D3DTADDRESS_MIRROR;
    }
    if (sm.name == "g_Resample_pss_distortMap") {
      EXPECT_EQ(sm.states[D3DSAMP_ADDRESSU], D3DTADDRESS_CLAMP);
      EXPECT_EQ(sm.states[D3DSAMP_MAGFILTER], D3DTEXF_LINEAR);
    }
  }
  EXPECT_TRUE(mirrored) << "the scene is read mirrored at its edges";
  for (u32 st = 0; st < 4; ++st) EXPECT_EQ(gfx_stage_texture(st), nullptr) << st;
  EXPECT_EQ(plat::harness::violation_total(), 0);
}

TEST_F(Distortion, WithoutTheNoiseTextureTheSceneIsCarriedOverUnbent) {
  RenderTarget* d = depth(800, 600);
  rend_distortion_pass(d, nullptr, nullptr, nullptr, nullptr);
  RenderTarget* scene = colour(800, 600);
  ASSERT_EQ(tex_slot_entry(4), nullptr);
  // The counter is compared with its earlier value because other tests may already have raised it.
  const u64 copies = g_distortion_stats.plain_copies;
  const u32 before = static_cast<u32>(plat::harness::gfx_snapshot_count(0));
  rend_distortion_composite(scene, TargetRect{0, 60, 800, 480});
  const auto all = plat::harness::gfx_snapshot_view(0);
  // Still exactly one draw: without the noise the scene has to reach the current target by a plain
  // copy, or the frame would lose it.
  ASSERT_EQ(all.size(), before + 1u);
  EXPECT_TRUE(shadertest::drew(all.back(), "Resample:0000000000000000"));
  EXPECT_EQ(g_distortion_stats.plain_copies, copies + 1);
  for (u32 st = 0; st < 4; ++st) EXPECT_EQ(gfx_stage_texture(st), nullptr) << st;
  EXPECT_EQ(plat::harness::violation_total(), 0);
}

}  // namespace
