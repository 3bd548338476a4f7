// Resample filters: the kernels' numbers, and every pass as the graphics
// stand-in sees it (permutation by feature word, target size, constants,
// sampling, blending, the stacks and the target cache left as found).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "engine/gfx/family.h"
#include "engine/render/pending.h"
#include "engine/render/post.h"
#include "engine/render/resample.h"
#include "platform/common/harness.h"
#include "tests/engine/gfx/shader_programs.h"
#include "tests/engine/gfx/render_fixture.h"

namespace {

using plat::harness::GfxSnapshot;

// ---- Kernels -----------------------------------------------------------------------------------------

struct FetchCase {
  const char* name;
  u32 mode;
  f32 width;
  f32 amount;
  f32 sigma;
  // Side taps on one side of the centre, which is not counted. In the cases that keep any, n side
  // taps give n + 1 fetches; with none there is no fetch at all, not a lone centre fetch.
  u32 taps;
  // Expected fetch positions in texels from the centre, left to right; the vector's length is also
  // the expected fetch count.
  std::vector<f32> offsets;
  // The weights add up to the amount, not to 1: 2 x 0.675 = 1.35 in the second case.
  std::vector<f32> weights;
};

TEST(ResampleKernels, TapsPairIntoBilinearFetches) {
  const FetchCase cases[] = {
      {"box 3", kFilterBox, 3.0f, 1.0f, 1.0f, 1, {-2.0f / 3, 2.0f / 3}, {0.5f, 0.5f}},
      {"smooth 3 sigma 0.8 amount 1.35", kFilterSmooth, 3.0f, 1.35f, 0.8f, 1, {-0.4780f, 0.4780f},
       {0.6750f, 0.6750f}},
      {"single blur", kFilterSmooth, 3.0f, 1.0f, 1.0f, 1, {-0.5481f, 0.5481f}, {0.5f, 0.5f}},
      {"width 1 has no side tap", kFilterSmooth, 1.0f, 1.0f, 1.0f, 0, {}, {}},
      {"amount 0 keeps no side tap", kFilterBox, 3.0f, 0.0f, 1.0f, 0, {}, {}},
      // Width 5: two taps (0.2 each) and the centre: one centre fetch and
      // one pair on each side.
      {"box 5", kFilterBox, 5.0f, 1.0f, 1.0f, 2, {-1.5f, 0.0f, 1.5f}, {0.4f, 0.2f, 0.4f}},
  };
  for (const FetchCase& c : cases) {
    SCOPED_TRACE(c.name);
    f32 taps[kFilterTapCapacity] = {};
    EXPECT_EQ(rend_filter_taps(taps, c.mode, c.width, c.amount, c.sigma), c.taps);
    f32 offsets[kFilterFetchCapacity] = {};
    f32 weights[kFilterFetchCapacity] = {};
    const u32 r = rend_filter_fetches(c.mode, offsets, weights, c.width, c.amount, c.sigma);
    // The vectors are indexed by r below, so a wrong count has to end the test here.
    ASSERT_EQ(r, c.offsets.size());
    for (u32 k = 0; k < r; ++k) {
      EXPECT_NEAR(offsets[k], c.offsets[k], 1e-4f) << k;
      EXPECT_NEAR(weights[k], c.weights[k], 1e-4f) << k;
    }
  }
}

// Element 0 is the centre and element i the tap i texels away on either side. The values are
// consistent with the fetches tested above: 0.4519 / 2 + 0.2741 = 0.5, and 0.2741 / 0.5 = 0.5481.
TEST(ResampleKernels, ScaledTapsAndTheirEnds) {
  f32 t[kFilterTapCapacity] = {};
  ASSERT_EQ(rend_filter_taps(t, kFilterSmooth, 3.0f, 1.35f, 0.8f), 1u);
  EXPECT_NEAR(t[1], 0.3226f, 1e-4f);
  ASSERT_EQ(rend_filter_taps(t, kFilterSmooth, 3.0f, 1.0f, 1.0f), 1u);
  EXPECT_NEAR(t[0], 0.4519f, 1e-4f);
  EXPECT_NEAR(t[1], 0.2741f, 1e-4f);
  ASSERT_EQ(rend_filter_taps(t, kFilterBox, 3.0f, 0.0f, 1.0f), 0u);
  EXPECT_EQ(t[0], 0.0f) << "the centre is scaled by the amount too";
  // Width to side taps: nearest to 0.5 - w with ties to even, halved.
  const std::pair<f32, u32> widths[] = {{1.0f, 0}, {2.0f, 1}, {3.0f, 1}, {4.0f, 2}, {5.0f, 2}, {6.0f, 3}};
  // Width 3 gives -2.5, which ties to -2 and so one tap; width 4 gives -3.5, which ties to -4 and
  // so two. An even width therefore gets the same taps as the odd width above it.
  for (const auto& [w, n] : widths) EXPECT_EQ(rend_filter_taps(t, kFilterBox, w, 1.0f, 1.0f), n) << w;
  // A tiny amount cuts every side tap below 1/512.
  EXPECT_EQ(rend_filter_taps(t, kFilterBox, 5.0f, 0.009f, 1.0f), 0u);
  // Another mode keeps the array and scales it.
  f32 kept[kFilterTapCapacity] = {0.5f, 0.25f, 0.125f};
  // The mode decides only how the array is filled. The tap count still comes from the width, and
  // the scaling by the amount still runs, so the caller's 0.5 and 0.125 come back doubled.
  EXPECT_EQ(rend_filter_taps(kept, 7, 5.0f, 2.0f, 1.0f), 2u);
  EXPECT_FLOAT_EQ(kept[0], 1.0f);
  EXPECT_FLOAT_EQ(kept[2], 0.25f);
}

TEST(ResampleKernels, WideKernelsStayWithinTheFamilysFourFetches) {
  f32 o15[kFilterFetchCapacity] = {};
  f32 w15[kFilterFetchCapacity] = {};
  f32 o20[kFilterFetchCapacity] = {};
  f32 w20[kFilterFetchCapacity] = {};
  const u32 r15 = rend_filter_fetches(kFilterSmooth, o15, w15, 15.0f, 1.35f, 0.8f);
  const u32 r20 = rend_filter_fetches(kFilterSmooth, o20, w20, 20.0f, 1.35f, 0.8f);
  EXPECT_EQ(r15, 4u);
  ASSERT_EQ(r20, r15) << "width 20 acts as 15";
  for (u32 k = 0; k < r15; ++k) {
    // Exact equality is meant: the width has to be limited before any weight is computed, since
    // limiting only the fetch count would leave different numbers.
    EXPECT_EQ(o15[k], o20[k]);
    EXPECT_EQ(w15[k], w20[k]);
  }
  // Every width: symmetric, and the fetches carry exactly the kept taps'
  // weight (dropped taps lose theirs).
  for (f32 width = 2.0f; width <= 15.0f; width += 0.5f) {
    for (u32 mode : {kFilterBox, kFilterSmooth}) {
      f32 t[kFilterTapCapacity] = {};
      const u32 n = rend_filter_taps(t, mode, width, 1.0f, 2.0f);
      f32 kept = t[0];
      // The array stores one side only, so each side tap counts twice and the centre once.
      for (u32 i = 1; i <= n; ++i) kept += 2.0f * t[i];
      f32 o[kFilterFetchCapacity] = {};
      f32 w[kFilterFetchCapacity] = {};
      const u32 r = rend_filter_fetches(mode, o, w, width, 1.0f, 2.0f);
      ASSERT_LE(r, 4u) << width;
      ASSERT_GE(r, 2u) << width;
      f32 sum = 0.0f;
      for (u32 k = 0; k < r; ++k) {
        sum += w[k];
        // Fetch k mirrors fetch r - 1 - k. With an odd count the middle fetch is compared with its
        // own negative, which holds only at offset 0.
        EXPECT_FLOAT_EQ(o[k], -o[r - 1 - k]) << width;
        if (k > 0) {
          EXPECT_GT(o[k], o[k - 1]) << "left to right, width " << width;
        }
      }
      EXPECT_NEAR(sum, kept, 1e-5f) << width << " mode " << mode;
    }
  }
}

// With both factors at 1 the weights form a running mean. Applied from the last record back they
// are 1/2, 2/3, 3/4, 4/5: the first merge halves two levels, the next gives three levels a third
// each, and so on to a fifth for each of five.
TEST(ResampleKernels, MergeWeightsShareTheResult) {
  MergeRecord r[4];
  rend_merge_weights(5, r, 1.0f, 1.0f);
  for (u32 k = 0; k < 4; ++k) {
    const f32 h = static_cast<f32>(4 - k) / static_cast<f32>(5 - k);
    // The colour is scaled by h, while alpha ignores the source (scale 0) and is set to h by the
    // offset, so a blend by inverse source alpha leaves the destination 1 - h.
    EXPECT_FLOAT_EQ(r[k].scale.x, h);
    EXPECT_EQ(r[k].scale.w, 0.0f);
    EXPECT_FLOAT_EQ(r[k].offset.w, h);
  }
  rend_merge_weights(2, r, 0.5f, 0.25f);
  // For two levels h = 1/2, and the first factor scales it to 0.5 x 0.5 = 0.25. The second factor
  // sets how much of the destination survives: alpha = 1 - 0.25 x (1 - 0.25) = 0.8125, so 0.1875
  // of it stays. A factor of 0 would give alpha 1 and keep nothing.
  EXPECT_FLOAT_EQ(r[0].scale.x, 0.25f);
  EXPECT_FLOAT_EQ(r[0].offset.w, 1.0f - 0.25f * 0.75f);
}

// ---- Passes ----------------------------------------------------------------------------------------

std::string perm_name(u32 word) {
  char text[40];
  std::snprintf(text, sizeof(text), "Resample:%016x", word);
  return text;
}

// One upload may cover several registers, so the match is by range and not by first register.
// Vertex and pixel registers are numbered separately, hence the flag. The pointer refers into the
// snapshot and is good only as long as that lives.
const plat::harness::GfxSnapshotConstant* find_constant(const GfxSnapshot& s, bool vertex, u32 reg) {
  for (const auto& c : s.constants) {
    if (c.vertex == vertex && reg >= c.first && reg < c.first + c.count) return &c;
  }
  return nullptr;
}

Vec4 constant(const GfxSnapshot& s, bool vertex, u32 reg) {
  const auto* c = find_constant(s, vertex, reg);
  // NaN equals nothing and is near nothing, so a constant that was not uploaded fails the caller's
  // comparison instead of passing as zero.
  if (c == nullptr) return Vec4{NAN, NAN, NAN, NAN};
  // Four floats per register: register 12 in an upload that starts at 10 begins at float 8.
  const u32 i = (reg - c->first) * 4;
  return Vec4{c->values[i], c->values[i + 1], c->values[i + 2], c->values[i + 3]};
}

class ResamplePasses : public gfxtest::FramePassTest {
 protected:
  void SetUp() override {
    FramePassTest::SetUp();
    // Baselines are taken after the base fixture has set itself up, so check_common measures only
    // what the test changed and does not depend on earlier tests.
    in_use_ = g_colour_targets.in_use_count;
    top_ = g_target_stack.top;
    missing_ = g_resample_stats.missing_permutations;
  }
  RenderTarget* target(u16 w, u16 h) { return colour(w, h); }
  // What every pass of these filters must hold.
  void check_common(std::span<const GfxSnapshot> drawn) {
    EXPECT_EQ(plat::harness::violation_total(), 0);
    EXPECT_EQ(g_target_stack.top, top_) << "the target stack is balanced";
    // A target that a pass hands to the test stays in use, so the test pushes it onto made_ before
    // calling check_common; without that the count would be one too high.
    EXPECT_EQ(g_colour_targets.in_use_count, in_use_ + made_.size()) << "scratch targets went back";
    EXPECT_EQ(g_resample_stats.missing_permutations, missing_);
    for (u32 s = 0; s < 4; ++s) EXPECT_EQ(gfx_stage_texture(s), nullptr) << "stage " << s << " unbound";
    for (const GfxSnapshot& s : drawn) {
      EXPECT_TRUE(s.undeclared_vs.empty()) << s.permutation;
      EXPECT_TRUE(s.undeclared_ps.empty()) << s.permutation;
      for (const auto& sm : s.samplers) {
        if (sm.name != "g_Resample_pss_sourceMap") continue;
        EXPECT_EQ(sm.states[D3DSAMP_ADDRESSU], D3DTADDRESS_CLAMP) << s.permutation;
        EXPECT_EQ(sm.states[D3DSAMP_ADDRESSV], D3DTADDRESS_CLAMP) << s.permutation;
        EXPECT_EQ(sm.states[D3DSAMP_MAGFILTER], D3DTEXF_LINEAR) << s.permutation;
        EXPECT_EQ(sm.states[D3DSAMP_MINFILTER], D3DTEXF_LINEAR) << s.permutation;
        EXPECT_EQ(sm.states[D3DSAMP_MIPFILTER], D3DTEXF_NONE) << s.permutation;
      }
    }
  }
  // The object id of a target's surface, read from a draw into it (0 when
  // none was drawn).
  static u32 surface_id(const RenderTarget* t) {
    const auto into = plat::harness::gfx_snapshots_into(t->surface, 0);
    return into.empty() ? 0u : into.front().targets[0];
  }

  u16 in_use_ = 0;
  u8 top_ = 0;
  u64 missing_ = 0;
};

// The word is the sum of two independent choices: 0x400 when the colour transform matters and
// 0x10000 for the variant. Values up to 0.0019 from identity count as identity, while 0.003 in
// either direction, in colour or alpha, selects the transform.
TEST_F(ResamplePasses, ColourCopyPicksItsPermutationByTransformAndVariant) {
  RenderTarget* src = target(64, 32);
  RenderTarget* dst = target(32, 16);
  struct Case {
    Vec4 scale;
    Vec4 offset;
    bool variant;
    u32 word;
  };
  const Case cases[] = {
      {{1.0f, 1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, false, 0x0},
      {{1.001f, 1.0f, 0.999f, 1.0f}, {0.0f, 0.0019f, 0.0f, 0.0f}, false, 0x0},
      {{1.0f, 1.0f, 1.0f, 1.003f}, {0.0f, 0.0f, 0.0f, 0.0f}, false, 0x400},
      {{1.0f, 1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, -0.003f, 0.0f}, false, 0x400},
      {{1.0f, 1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, true, 0x10000},
      {{2.0f, 2.0f, 2.0f, 2.0f}, {0.5f, 0.5f, 0.5f, 0.5f}, true, 0x10400},
  };
  rend_push_full_target(dst);
  for (const Case& c : cases) {
    const TextureEntry b = rend_clamped_binding(src);
    rend_colour_copy(b, TargetRect{16, 8, 32, 16}, c.scale, c.offset, c.variant);
    // The copy is given a ready binding and the test releases it, because check_common expects the
    // first four stages to be empty.
    gfx_unbind_texture_stage(0);
  }
  gfx_target_pop();
  const auto drawn = plat::harness::gfx_snapshot_view(0);
  ASSERT_EQ(drawn.size(), std::size(cases));
  for (size_t i = 0; i < drawn.size(); ++i) {
    EXPECT_TRUE(shadertest::drew(drawn[i], perm_name(cases[i].word))) << i;
    EXPECT_EQ(drawn[i].targets[0], surface_id(dst));
    EXPECT_EQ(drawn[i].viewport.Width, 32u);
    // Scale and offset are read from pixel registers 0 and 1 only for the permutations with the
    // transform; the plain ones are not checked for them.
    if (cases[i].word & 0x400) {
      const Vec4 s = constant(drawn[i], false, 0);
      const Vec4 o = constant(drawn[i], false, 1);
      EXPECT_EQ(s.w, cases[i].scale.w);
      EXPECT_EQ(o.z, cases[i].offset.z);
    }
  }
  // The triangle shows texels (16, 8)-(48, 24) of the 64 x 32 source.
  const plat::harness::GfxStream st = plat::harness::gfx_stream(0);
  const std::vector<u8> bytes = plat::harness::gfx_buffer_bytes(st.buffer);
  ScreenVertexUv v[3];
  std::memcpy(v, bytes.data() + st.offset, sizeof(v));
  EXPECT_FLOAT_EQ(v[0].s, 0.25f);
  EXPECT_FLOAT_EQ(v[0].t, 0.25f);
  // One triangle covers the rectangle by reaching twice its width: 16 / 64 = 0.25 at the left,
  // plus 2 x 32 / 64, gives 1.25 at the far corner. The part outside the viewport is clipped.
  EXPECT_FLOAT_EQ(v[2].s, 0.25f + 2.0f * 0.5f);
  check_common(drawn);
}

// A halving happens only while the height is above twice the limit. For 270, 1080 is above 540 and
// is halved, then 540 is not above 540 and the chain stops. For 100, 270 is still above 200, so it
// goes on to 135.
TEST_F(ResamplePasses, DownsampleHalvesUntilTheHeightFitsTheLimit) {
  RenderTarget* src = target(1920, 1080);
  const TextureEntry b = rend_clamped_binding(src);
  TargetRect out_rect{};
  RenderTarget* out = nullptr;
  // One halving to 540 for a limit of 270.
  TextureEntry r = rend_downsample_chain(270, b, &out_rect, &out, TargetRect{0, 0, 1920, 1080});
  ASSERT_NE(out, nullptr);
  made_.push_back(out);
  EXPECT_EQ(out->width, 960);
  EXPECT_EQ(out->height, 540);
  EXPECT_EQ(out_rect.height, 540);
  EXPECT_EQ(r.sampler.width, 960);
  EXPECT_EQ(r.sampler.word & kClampedBilinearMask, kClampedBilinear);
  auto drawn = plat::harness::gfx_snapshots(0);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_TRUE(shadertest::drew(drawn[0], perm_name(0)));
  EXPECT_EQ(drawn[0].targets[0], surface_id(out));
  check_common(drawn);

  // A limit of 100: 540, 270, 135 (then 68 would be too small).
  RenderTarget* out2 = nullptr;
  rend_downsample_chain(100, b, &out_rect, &out2, TargetRect{0, 0, 1920, 1080});
  ASSERT_NE(out2, nullptr);
  made_.push_back(out2);
  EXPECT_EQ(out2->height, 135);
  EXPECT_EQ(out2->width, 240);
  drawn = plat::harness::gfx_snapshots(0);
  // Snapshots accumulate over the test: one draw from the first chain and three from this one,
  // which therefore start at index 1.
  ASSERT_EQ(drawn.size(), 4u);
  EXPECT_EQ(drawn[1].viewport.Height, 540u);
  EXPECT_EQ(drawn[2].viewport.Height, 270u);
  EXPECT_EQ(drawn[3].viewport.Height, 135u);
  EXPECT_EQ(drawn[3].targets[0], surface_id(out2));
  check_common(drawn);

  // A source no taller than twice the limit is its own result.
  RenderTarget* none = src;
  r = rend_downsample_chain(540, b, &out_rect, &none, TargetRect{0, 0, 1920, 1080});
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(out_rect.height, 1080);
  EXPECT_EQ(gfx_entry_texture(r), gfx_entry_texture(b));
  // Still the four earlier draws: returning the source costs no pass.
  EXPECT_EQ(plat::harness::gfx_snapshot_count(0), 4u);
}

// A target cannot be read and written in the same pass, so the horizontal result goes to a scratch
// target and the vertical pass reads it back into the original.
TEST_F(ResamplePasses, TheSingleBlurDrawsTwoPassesThroughAScratchTarget) {
  RenderTarget* t = target(100, 50);
  rend_push_full_target(t);
  rend_blur_target(t);
  gfx_target_pop();
  const auto drawn = plat::harness::gfx_snapshot_view(0);
  ASSERT_EQ(drawn.size(), 2u);
  for (const GfxSnapshot& s : drawn) EXPECT_TRUE(shadertest::drew(s, perm_name(0x20)));
  EXPECT_NE(drawn[0].targets[0], surface_id(t)) << "horizontal into the scratch target";
  EXPECT_EQ(drawn[1].targets[0], surface_id(t)) << "vertical back";
  // Fetch 0 at -0.5481 texel; fetch 1 is fetch 0 moved by 2 x 0.5481.
  const Vec4 h0 = constant(drawn[0], true, 10);
  EXPECT_NEAR(h0.z, -0.5481f / 100.0f, 1e-6f);
  EXPECT_EQ(h0.w, 0.0f);
  // The pixel constant moves on from the first fetch: -0.5481 + 2 x 0.5481 = +0.5481 texel, the
  // mirrored position.
  const Vec4 h1 = constant(drawn[0], false, 3);
  EXPECT_FLOAT_EQ(h1.x, 1.0f);
  EXPECT_NEAR(h1.z, 2.0f * 0.5481f / 100.0f, 1e-6f);
  const Vec4 v0 = constant(drawn[1], true, 10);
  EXPECT_EQ(v0.z, 0.0f);
  EXPECT_NEAR(v0.w, -0.5481f / 50.0f, 1e-6f);
  const Vec4 w = constant(drawn[1], false, 19);
  EXPECT_FLOAT_EQ(w.x, 0.5f);
  EXPECT_FLOAT_EQ(w.y, 0.5f);
  check_common(drawn);
}

// The level's width is multiplied by the shared factor 3 before the taps are chosen: 1 becomes 3,
// one side tap and two fetches (0x20); 2 becomes 6, three side taps and four fetches (0x60); 0
// stays 0 and the level is left unblurred.
TEST_F(ResamplePasses, ThePyramidBlursEachLevelAndPassesItDown) {
  RenderTarget* levels[3] = {target(64, 64), target(32, 32), target(16, 16)};
  BlurParams p{};
  p.format = D3DFMT_A8R8G8B8;
  p.default_mode = kFilterSmooth;
  p.width_mul = 3.0f;
  p.amount_mul = 1.35f;
  p.sigma_mul = 0.8f;
  p.scale_mul = p.offset_mul = 1.0f;
  BlurLevel l[3];
  for (BlurLevel& x : l) x = BlurLevel{-1, {}, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0};
  l[0].width = 0.0f;  // level 0 not blurred
  l[1].colour_scale = 2.0f;
  l[2].width = 2.0f;  // 6: three taps, four fetches
  l[2].mode = kFilterBox;
  rend_blur_pyramid(levels, 3, p, l);
  const auto drawn = plat::harness::gfx_snapshot_view(0);
  // A null target stands for the scratch target, whose identity is not fixed. Each level is copied
  // from the one above and blurred before it is passed on, so the blurs add up down the pyramid.
  // Level 0 is only read.
  const std::vector<std::pair<u32, RenderTarget*>> expected = {
      {0x400, levels[1]}, {0x20, nullptr}, {0x20, levels[1]}, {0x0, levels[2]}, {0x60, nullptr}, {0x60, levels[2]}};
  ASSERT_EQ(drawn.size(), expected.size());
  for (size_t i = 0; i < drawn.size(); ++i) {
    EXPECT_TRUE(shadertest::drew(drawn[i], perm_name(expected[i].first))) << i;
    if (expected[i].second != nullptr) {
      EXPECT_EQ(drawn[i].targets[0], surface_id(expected[i].second)) << i;
    }
  }
  EXPECT_EQ(constant(drawn[0], false, 0).x, 2.0f) << "level 1's colour scale on the way down";
  EXPECT_EQ(drawn[4].viewport.Width, 16u) << "the scratch target has the level's size";
  check_common(drawn);
}

TEST_F(ResamplePasses, MergeFoldsDrawsThatWouldReplaceTheirDestination) {
  RenderTarget* levels[4] = {target(64, 64), target(32, 32), target(16, 16), target(8, 8)};
  BlurParams p{};
  // c = 0 and b = 1: record k's offset alpha is h; with count 4 the records
  // are h = 3/4, 2/3, 1/2. b = 1, c = 1 draws every level.
  p.merge_strength = 1.0f;
  p.merge_alpha = 1.0f;
  rend_merge_pyramid(p, 4, levels, nullptr, Vec4{});
  auto drawn = plat::harness::gfx_snapshots(0);
  ASSERT_EQ(drawn.size(), 3u);
  // Source and destination of each draw, smallest level first: a level has to hold everything
  // below it before it is merged upwards.
  const RenderTarget* order[3][2] = {{levels[3], levels[2]}, {levels[2], levels[1]}, {levels[1], levels[0]}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(shadertest::drew(drawn[i], perm_name(0x402)));
    EXPECT_EQ(drawn[i].targets[0], surface_id(order[i][1])) << i;
    EXPECT_EQ(drawn[i].rs[D3DRS_ALPHABLENDENABLE], TRUE);
    EXPECT_EQ(drawn[i].rs[D3DRS_DESTBLEND], D3DBLEND_INVSRCALPHA);
    // The map constant turns a pixel position of the destination, not of the source, into texture
    // coordinates.
    EXPECT_EQ(constant(drawn[i], false, 2).x, 1.0f / order[i][1]->width);
  }
  check_common(drawn);

  // c = 0: scale alpha 0 and offset alpha 1 for every record, so each draw
  // would replace its destination: the smallest level goes straight into
  // level 0 with the composed transform, unblended, plus the second texture.
  RenderTarget* extra = target(16, 16);
  const TextureEntry second = rend_clamped_binding(extra);
  p.merge_alpha = 0.0f;
  // Where a draw would replace its destination, what that level held does not matter, so the steps
  // between can be skipped if their transforms are multiplied together: 3/4 x 2/3 x 1/2 = 1/4 for
  // the colour.
  rend_merge_pyramid(p, 4, levels, &second, Vec4{2.0f, 2.0f, 0.25f, 0.5f});
  drawn = plat::harness::gfx_snapshots(0);
  ASSERT_GE(drawn.size(), 1u);
  const GfxSnapshot& last = drawn.back();
  EXPECT_EQ(drawn.size(), 1u + 3u) << "one folded draw after the three before";
  EXPECT_TRUE(shadertest::drew(last, perm_name(0x200402)));
  EXPECT_EQ(last.targets[0], surface_id(levels[0]));
  EXPECT_EQ(last.rs[D3DRS_ALPHABLENDENABLE], FALSE);
  MergeRecord r[3];
  rend_merge_weights(4, r, 1.0f, 0.0f);
  EXPECT_FLOAT_EQ(constant(last, false, 0).x, r[2].scale.x * r[1].scale.x * r[0].scale.x);
  EXPECT_FLOAT_EQ(constant(last, false, 0).x, 0.25f);
  EXPECT_FLOAT_EQ(constant(last, false, 1).w, 1.0f);
  const Vec4 m = constant(last, false, 18);
  EXPECT_FLOAT_EQ(m.x, 2.0f / 64.0f);
  // The second texture's mapping is applied to pixel centres: pixel p reads 2 x (p + 0.5) / 64 +
  // 0.25, so the half pixel is scaled too and ends up in the constant part.
  EXPECT_FLOAT_EQ(m.z, 2.0f * 0.5f / 64.0f + 0.25f);
  check_common(drawn);
}

// The two choices are separate. The transform is needed once the scale or the alpha 1 - c differs
// from 1; blending is needed only once c itself matters. The third case has scale 0.5 and alpha
// 0.999, so it transforms but writes without blending.
TEST_F(ResamplePasses, CompositeBlendsOnlyWhenTheDestinationStays) {
  RenderTarget* src = target(32, 32);
  struct Case {
    f32 b;
    f32 c;
    u32 word;
    bool blends;
  };
  const Case cases[] = {{1.0f, 0.0f, 0x2, false}, {1.0f, 0.5f, 0x402, true}, {0.5f, 0.001f, 0x402, false}};
  for (const Case& c : cases) rend_colour_composite(src, c.b, c.c);
  const auto drawn = plat::harness::gfx_snapshot_view(0);
  ASSERT_EQ(drawn.size(), std::size(cases));
  for (size_t i = 0; i < drawn.size(); ++i) {
    EXPECT_TRUE(shadertest::drew(drawn[i], perm_name(cases[i].word))) << i;
    EXPECT_EQ(drawn[i].rs[D3DRS_ALPHABLENDENABLE], cases[i].blends ? TRUE : FALSE) << i;
    if (cases[i].word == 0x402) {
      EXPECT_FLOAT_EQ(constant(drawn[i], false, 1).w, 1.0f - cases[i].c);
    }
    EXPECT_FLOAT_EQ(constant(drawn[i], false, 2).x, 1.0f / 800.0f) << "the current target's map";
  }
  const PassState& pass = *gfx_current_pass();
  EXPECT_EQ(pass.blend & 63, D3DBLEND_ONE) << "the pass's blend is sent again";
  check_common(drawn);
}

// ---- Post chain --------------------------------------------------------------------------------------

class PostChain : public ResamplePasses {
 protected:
  void SetUp() override {
    ResamplePasses::SetUp();
    // The chain's settings are globals shared by the tests, so they are saved whole and put back
    // in TearDown. The blur levels lie outside g_post and are reset by rend_blur_defaults on both
    // sides; the chain itself writes to them, as the mode 2 test shows.
    saved_ = g_post;
    rend_blur_defaults();
    g_post.chain_mode = 1;
    g_post.bloom_threshold = 0.75f;
    g_post.base_alpha[0] = 1.0f;
    g_post.base_alpha[1] = 0.0f;
  }
  void TearDown() override {
    g_post = saved_;
    rend_blur_defaults();
    ResamplePasses::TearDown();
  }
  static std::vector<std::pair<u32, u32>> sizes(std::span<const GfxSnapshot> drawn) {
    std::vector<std::pair<u32, u32>> out;
    for (const GfxSnapshot& s : drawn) out.emplace_back(s.viewport.Width, s.viewport.Height);
    return out;
  }
  PostState saved_{};
};

// Sizes round up when halved: 135 becomes 68, not 67. The draws are 1 halving, 1 copy into level
// 0, 4 x 3 for the lower levels, 4 merges and 1 composite, 19 in all.
TEST_F(PostChain, AFullHdSceneBloomsThroughFiveHalvingLevels) {
  RenderTarget* scene = target(1920, 1080);
  rend_post_chain(scene);
  const auto drawn = plat::harness::gfx_snapshot_view(0);
  using P = std::pair<u32, u32>;
  const std::vector<P> expected = {
      {960, 540},                                    // one halving
      {480, 270},                                    // level 0, with the variant of mode 1
      {240, 135}, {240, 135}, {240, 135},            // level 1: copied down, blurred both ways
      {120, 68},  {120, 68},  {120, 68},             // level 2
      {60, 34},   {60, 34},   {60, 34},              // level 3
      {30, 17},   {30, 17},   {30, 17},              // level 4
      {60, 34},   {120, 68},  {240, 135}, {480, 270},  // merged back up
      {800, 600},                                    // composed onto the current target
  };
  EXPECT_EQ(sizes(drawn), expected);
  // The size comparison above does not stop the test, and the lines below index up to 18.
  ASSERT_EQ(drawn.size(), expected.size());
  EXPECT_TRUE(shadertest::drew(drawn[0], perm_name(0x0)));
  EXPECT_TRUE(shadertest::drew(drawn[1], perm_name(0x10000)));
  EXPECT_TRUE(shadertest::drew(drawn[2], perm_name(0x0))) << "levels below 0 copy with scale 1";
  EXPECT_TRUE(shadertest::drew(drawn[3], perm_name(0x20)));
  EXPECT_TRUE(shadertest::drew(drawn[14], perm_name(0x402)));
  EXPECT_TRUE(shadertest::drew(drawn[18], perm_name(0x402)));
  EXPECT_EQ(drawn[18].rs[D3DRS_ALPHABLENDENABLE], TRUE) << "final blend 1 keeps the scene";
  check_common(drawn);
}

TEST_F(PostChain, ShortScenesKeepTheirHeightAndModeTwoKeepsWhatLiesAboveTheThreshold) {
  u32 w = 0;
  u32 h = 0;
  rend_bloom_level0_size(1920, 1080, &w, &h);
  EXPECT_EQ(w, 480u);
  EXPECT_EQ(h, 270u);
  rend_bloom_level0_size(640, 200, &w, &h);
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 200u);

  g_post.chain_mode = 2;
  RenderTarget* scene = target(640, 200);
  rend_post_chain(scene);
  // Mode 2 stretches the range above the threshold to the full one: scale 1 / (1 - 0.75) = 4 and
  // offset -0.75 x 4 = -3, so 0.75 maps to 0 and 1 maps to 1.
  EXPECT_FLOAT_EQ(g_blur_levels[0].colour_scale, 4.0f);
  EXPECT_FLOAT_EQ(g_blur_levels[0].colour_offset, -3.0f);
  const auto drawn = plat::harness::gfx_snapshot_view(0);
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn[0].viewport.Height, 200u) << "no downsample: level 0 straight from the scene";
  EXPECT_TRUE(shadertest::drew(drawn[0], perm_name(0x400))) << "no variant outside mode 1";
  const Vec4 scale = constant(drawn[0], false, 0);
  const Vec4 offset = constant(drawn[0], false, 1);
  EXPECT_FLOAT_EQ(scale.x, 4.0f);
  EXPECT_FLOAT_EQ(offset.x, -3.0f);
  check_common(drawn);

  // Mode 0 draws nothing.
  g_post.chain_mode = 0;
  rend_post_chain(scene);
  EXPECT_EQ(plat::harness::gfx_snapshot_count(0), drawn.size());
}

// What reaches the screen. Mode 1 feeds the bloom with the glow alone: the
// copy into level 0 is the variant that weighs the scene's colour by its
// alpha (the alpha-write blending leaves alpha only where a draw asked to
// glow). A white scene with a glowing square in its middle, its alpha 0
// elsewhere, blooms about the square and leaves the rest of a black
// screen black; fed the whole scene, the sum of the blurred levels would
// light the screen from edge to edge.
TEST_F(PostChain, OnlyTheGlowFeedsTheBloom) {
  // Pixel contents are needed from here on, for the fills as well as for the chain, so this comes
  // before the first clear.
  plat::harness::gfx_pictures(true);
  RenderTarget* scene = target(320, 180);
  // Clears one rectangle by making it the target's area, then pops and applies the state again so
  // that the chain starts from the target that was current before.
  auto fill = [](RenderTarget* t, TargetRect r, u32 colour) {
    gfx_target_set_depth(1, &t, nullptr, r, kStandardViewMin, kStandardViewMax);
    gfx_apply_target_state();
    gfx_clear(colour, D3DCLEAR_TARGET);
    gfx_target_pop();
    gfx_apply_target_state();
  };
  fill(scene, TargetRect{0, 0, 320, 180}, 0x00FFFFFFu);
  // The square is centred: 144 + 16 = 160 and 74 + 16 = 90, half of 320 x 180. It therefore lands
  // at the screen's centre, (400, 300), which is sampled below.
  fill(scene, TargetRect{144, 74, 32, 32}, 0xFFFFFFFFu);
  fill(&g_back_buffer_target, TargetRect{0, 0, 800, 600}, 0xFF000000u);
  rend_post_chain(scene);
  UINT pitch = 0;
  const std::vector<u8> bytes = plat::harness::gfx_surface_bytes(plat::harness::gfx_back_buffer(), &pitch);
  plat::harness::gfx_pictures(false);
  // Guards the raw reads below, which step by the pitch and not by the visible width.
  ASSERT_EQ(bytes.size(), static_cast<size_t>(pitch) * 600);
  auto brightest = [&](u32 x, u32 y) {
    const u8* p = bytes.data() + static_cast<size_t>(y) * pitch + 4u * x;
    // The largest of the three colour bytes makes their order irrelevant; the fourth byte is left
    // out.
    return std::max({p[0], p[1], p[2]});
  };
  EXPECT_GE(brightest(400, 300), 128) << "the square glows";
  // Away from the square (its edges lie about 40 and 67 pixels from the
  // screen's centre): nothing blooms.
  u32 lit = 0;
  u32 far = 0;
  for (u32 y = 0; y < 600; y += 10) {
    for (u32 x = 0; x < 800; x += 10) {
      // Leaves out a box about the square wide enough for its halo. Of the 80 x 60 samples, 47 x
      // 35 fall inside, so 3155 are tested.
      if (std::abs(static_cast<int>(x) - 400) < 240 && std::abs(static_cast<int>(y) - 300) < 180) continue;
      ++far;
      if (brightest(x, y) > 8) ++lit;
    }
  }
  EXPECT_EQ(lit, 0u) << "of " << far << " pixels far from the square";
}

TEST(PostSettings, OscillatorsAdvanceAndWrap) {
  rend_reset_oscillators();
  EXPECT_EQ(g_post.oscillators_run, 1);
  EXPECT_EQ(g_distortion_tint[3], 1.0f);
  for (int i = 0; i < 100; ++i) rend_advance_oscillators();
  EXPECT_NEAR(g_oscillators[3].value, 2.0f, 1e-4f);
  // The phase has passed pi and comes back as about -0.291.
  EXPECT_NEAR(g_oscillators[0].phase, 5.9923f - 2.0f * 3.14159265f, 1e-3f) << "wrapped into -pi..pi";
  for (const Oscillator& o : g_oscillators) {
    // The bound is pi rounded up to the nearest float, so a phase of exactly that value still
    // passes.
    EXPECT_LE(o.phase, 3.14159275f);
    EXPECT_GE(o.phase, -3.14159275f);
  }
  g_post.oscillators_run = 0;
  const f32 before = g_oscillators[3].value;
  rend_advance_oscillators();
  EXPECT_EQ(g_oscillators[3].value, before);
  // No fixture restores the globals here, so the test turns the oscillators on again and resets
  // them for whatever runs next.
  g_post.oscillators_run = 1;
  rend_reset_oscillators();
}

}  // namespace

// ---- Radial blur -----------------------------------------------------------------------------------

#include "engine/render/radial.h"

namespace {

class Radial : public PostChain {
 protected:
  // The default position lies in front of the camera; a negative z puts it behind.
  void request(f32 c, Vec4 position = Vec4{0.0f, 0.0f, 10.0f, 1.0f}) {
    rend_set_radial_effect(&params_, -1, position, 0.5f, 2.0f, c);
  }
  void TearDown() override {
    g_post.radial_request = 0;
    PostChain::TearDown();
  }
  // A member rather than a local, because the effect is given its address and the chain runs after
  // request has returned.
  RadialParams params_{4, 0.1f, 0.5f, 0.25f, 0.5f};
};

TEST_F(Radial, StrengthDecidesWhetherItRunsAndHowFully) {
  RenderTarget* scene = target(1920, 1080);
  rend_post_chain(scene);
  const size_t plain = plat::harness::gfx_snapshot_count(0);
  request(0.001f);
  rend_post_chain(scene);
  // Twice the plain count means that the second run drew exactly what the first did: 0.001 is
  // below 1/510, about 0.00196.
  EXPECT_EQ(plat::harness::gfx_snapshot_count(0), 2 * plain) << "below 1/510: nothing";
  request(5.0f);
  rend_post_chain(scene);
  const auto drawn = plat::harness::gfx_snapshot_view(0);
  // Skips the two earlier runs so that the searches below see only the draws of the third.
  std::vector<GfxSnapshot> third(drawn.begin() + static_cast<long>(2 * plain), drawn.end());
  ASSERT_GT(third.size(), plain);
  const auto first = std::find_if(third.begin(), third.end(),
                                  [](const GfxSnapshot& s) { return shadertest::drew(s, perm_name(0x103000)); });
  ASSERT_NE(first, third.end());
  const Vec4 c15 = constant(*first, false, 15);
  // The expected weights are computed with a last argument of 1; an unclamped strength would have
  // passed 5 and given other weights.
  const Vec4 full = gfx_cubic_weights(0.5f, -1.0f, 1.0f, 1.0f);
  EXPECT_FLOAT_EQ(c15.x, full.x) << "strength 5 is clamped to 1";
  EXPECT_FLOAT_EQ(c15.w, full.w);
  // The merge into level 0 takes the radial result as its second texture.
  const auto merged = std::find_if(third.begin(), third.end(),
                                   [](const GfxSnapshot& s) { return shadertest::drew(s, perm_name(0x200402)); });
  EXPECT_NE(merged, third.end());
  check_common(third);
}

TEST_F(Radial, APointBehindTheCameraHasNoEffect) {
  f32 x = 0.0f;
  f32 y = 0.0f;
  f32 a = 0.0f;
  f32 b = 0.0f;
  RadialRequest r{&params_, -1, Vec4{0.0f, 0.0f, -10.0f, 1.0f}, 0.5f, 2.0f, 1.0f};
  const Mat44 m = gfx_camera_current()->view_projection;
  EXPECT_FALSE(rend_radial_project(r, m, &x, &y, &a, &b));
  r.position.z = 10.0f;
  ASSERT_TRUE(rend_radial_project(r, m, &x, &y, &a, &b));
  // The two projected radii come back at least 1/65536 apart, so the span between them is never
  // zero.
  EXPECT_GE(b, a + 1.0f / 65536.0f);
  RenderTarget* scene = target(1920, 1080);
  request(1.0f, Vec4{0.0f, 0.0f, -10.0f, 1.0f});
  rend_post_chain(scene);
  EXPECT_TRUE(shadertest::snapshots_of(perm_name(0x103000), 0).empty());
  check_common(plat::harness::gfx_snapshots(0));
}

TEST_F(Radial, BoundsClampAndRefuseWhatIsNotFinite) {
  TargetRect r{};
  ASSERT_TRUE(rend_radial_bounds(0.0f, 0.0f, 0.5f, 0.5f, 480, 270, &r));
  EXPECT_EQ(r.x, 120);
  // The centre at 0 with extent 0.5 starts at (1 - 0.5) x 240 = 120. A width of 241 covers pixels
  // 120 to 360 inclusive.
  EXPECT_EQ(r.width, 361 - 120 + 0);  // x1 = ceil(1.5 x 240) = 360
  // 1e30 is finite, so it is accepted, but it is far beyond any integer coordinate and has to be
  // clamped before conversion.
  ASSERT_TRUE(rend_radial_bounds(0.0f, 0.0f, 1e30f, 1e30f, 480, 270, &r));
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.width, 480) << "a huge extent is the whole source";
  const u64 refused = g_radial_stats.refused_bounds;
  EXPECT_FALSE(rend_radial_bounds(0.0f, 0.0f, INFINITY, 1.0f, 480, 270, &r));
  EXPECT_FALSE(rend_radial_bounds(NAN, 0.0f, 1.0f, 1.0f, 480, 270, &r));
  EXPECT_EQ(g_radial_stats.refused_bounds, refused + 2);
  // The left edge lies at 5 - 0.5 = 4.5, beyond the right border at 1, so nothing is left to draw
  // although the input is finite.
  EXPECT_FALSE(rend_radial_bounds(5.0f, 0.0f, 0.5f, 0.5f, 480, 270, &r)) << "wholly off to the right";
}

TEST_F(Radial, IterationsStopOnceTheDecayedWeightIsSpent) {
  // q = 0.5: after one iteration D = 0.5^4 and W = 1 - 4 x 0.25 g; g = 0.8
  // leaves W = 0.2 and D W = 0.0125; the second leaves W = 0: stop.
  struct Case {
    RadialParams params;
    size_t iterations;
  };
  // In the other two cases the third and fourth parameters are 0, so no weight is spent and the
  // loop runs to its full count of 8 or 3.
  const Case cases[] = {{{8, 0.01f, 0.8f, 0.5f, 0.5f}, 2}, {{8, 0.01f, 0.0f, 0.0f, 0.5f}, 8}, {{3, 0.01f, 0.0f, 0.0f, 0.5f}, 3}};
  RenderTarget* level = target(480, 270);
  for (const Case& c : cases) {
    // Draws from earlier cases stay recorded, so each case counts only the difference. An
    // iteration draws one 0x60 pass.
    const size_t before = shadertest::snapshots_of(perm_name(0x60), 0).size();
    RadialRequest r{&c.params, -1, Vec4{0.0f, 0.0f, 10.0f, 1.0f}, 0.05f, 0.1f, 1.0f};
    Vec4 map{};
    RenderTarget* out = rend_radial_pass(&map, r, rend_clamped_binding(level));
    ASSERT_NE(out, nullptr);
    made_.push_back(out);
    EXPECT_EQ(shadertest::snapshots_of(perm_name(0x60), 0).size() - before, c.iterations);
    EXPECT_FLOAT_EQ(map.x, 480.0f / out->width) << "the mapping names the last target";
  }
  check_common(plat::harness::gfx_snapshots(0));
}

}  // namespace
