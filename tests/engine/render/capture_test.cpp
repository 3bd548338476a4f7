// The captured frame: the seeded parameters, the progress, the mode update
// with loss, the capture's pixels, both draw paths as the stand-in received
// them, and the frame that captures and then draws the capture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/core/math/random.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/targets.h"
#include "engine/render/capture.h"
#include "engine/render/procedural.h"
#include "engine/render/render.h"
#include "platform/common/harness.h"
#include "tests/engine/gfx/shader_programs.h"
#include "tests/engine/gfx/render_fixture.h"
#include "tests/engine/render/render_fixture.h"

namespace {

using plat::harness::GfxSnapshot;

// ---- Parameters ------------------------------------------------------------------------------------

// The entries the seed may move (the identity entries of the first
// correction's matrix keep their values).
const std::set<u32> kSeeded = {0,  1,  2,  3,  4,  5,  8,  9,  12, 13, 16, 17, 18, 19, 20, 21, 36, 37, 38, 39, 40,
                               44, 45, 48, 49, 50, 51, 52, 53, 56, 57, 58, 60, 61, 62, 64, 65, 66, 68, 69, 70, 71,
                               72, 73, 74, 75, 76, 77};

// The parameters and the phase rate are globals. Seeding with 0 puts the defaults back for
// whichever test runs next.
class EffectParams : public testing::Test {
 protected:
  void TearDown() override { rend_seed_effect_params(0); }
};

TEST_F(EffectParams, SeedZeroGivesTheDefaultsAndThePhaseRate) {
  // A different seed goes first, so the check shows that seed 0 restores the defaults and not
  // merely that they were never changed.
  rend_seed_effect_params(12345);
  rend_seed_effect_params(0);
  EXPECT_EQ(std::memcmp(g_capture.params, kEffectParamDefaults, sizeof(kEffectParamDefaults)), 0);
  EXPECT_EQ(g_screen_fx_phase_rate, 0.005f) << "the frame loop's phase advances by P[0]";
  EXPECT_EQ(kEffectParamDefaults[79], 0.0f);
  EXPECT_EQ(kEffectParamDefaults[72], 0.15f);
  EXPECT_EQ(kEffectParamDefaults[44], 0.0f);
}

TEST_F(EffectParams, OtherSeedsMoveOnlyTheTabledEntries) {
  // Collects each entry that differs from its default under at least one seed. The final
  // comparison with kSeeded works both ways: an untabled entry that moves fails, and so does a
  // tabled one that none of the six seeds moves.
  std::set<u32> moved;
  for (u32 seed : {1u, 2u, 77u, 0xDEADBEEFu, 0x10F73EEFu, 4000000000u}) {
    SCOPED_TRACE(seed);
    rend_seed_effect_params(seed);
    const f32* P = g_capture.params;
    for (u32 k = 0; k < kEffectParams; ++k) {
      if (P[k] != kEffectParamDefaults[k]) moved.insert(k);
      if (kSeeded.count(k) == 0) {
        EXPECT_EQ(P[k], kEffectParamDefaults[k]) << "P[" << k << "]";
      }
    }
    EXPECT_EQ(g_screen_fx_phase_rate, P[0]);
    EXPECT_GE(P[1], 4.0f);
    EXPECT_LE(P[1], 13.0f);
    EXPECT_LE(P[2], 0.9f);
    // The lower bound has a small slack for float rounding.
    EXPECT_GE(P[2], 0.2f - 1e-6f);
    EXPECT_LE(std::fabs(P[12]), 3.1415927f);
    EXPECT_LE(std::fabs(P[44]), 3.1415927f);
    // P[3] = -2 - w[3], w shaped from the fourth Gaussian value.
    u32 words[3];
    // The expected values are worked out again from the seed's own generator words. All 59
    // Gaussian values are drawn in one fill because a parameter depends on its place in the
    // sequence: P[3] uses g[3] and P[37] uses g[26].
    rend_seed_generators(seed, words);
    RandState state{words[0], words[1], words[2]};
    f32 g[59];
    rand_gauss_fill(g, &state, 59);
    const f32 m = std::fmin(1.0f, std::fabs(g[3]) * 0.2f);
    // The shaping scales by 0.2, caps the size at 1, squares it and keeps the sign, so w stays
    // within -1 to 1. For g[3] = -2.5, m is 0.5, w is -0.25 and P[3] is -1.75.
    EXPECT_FLOAT_EQ(P[3], -2.0f - (g[3] < 0.0f ? -m * m : m * m));
    const f32 m26 = std::fmin(1.0f, std::fabs(g[26]) * 0.2f);
    // The same shaping, then moved from -1..1 to 0..1: g[26] = 2.5 gives w = 0.25 and P[37] =
    // 0.625.
    EXPECT_FLOAT_EQ(P[37], 0.5f * ((g[26] < 0.0f ? -m26 * m26 : m26 * m26) + 1.0f));
  }
  EXPECT_EQ(moved, kSeeded) << "every tabled entry moves under some seed";
}

TEST(EffectSeeds, TheThreeWordsAreTheSeededDerivation) {
  for (u32 seed : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
    u32 words[3];
    rend_seed_generators(seed, words);
    RandState state{};
    rand_state_from_seed(&state, seed);
    EXPECT_EQ(words[0], state.s1) << seed;
    EXPECT_EQ(words[1], state.s2);
    EXPECT_EQ(words[2], state.s3);
    // Unsigned arithmetic wraps modulo 2^32, which the large seeds rely on. Seed 0 still gives a
    // first word that is not zero: 1013904223 + 271534211 = 1285438434.
    const u32 l = 1664525u * seed + 1013904223u;
    EXPECT_EQ(words[0], l + 0x102F4883u);
  }
}

TEST(EffectProgress, RisesOverTheModesDurationAndFades) {
  struct Case {
    i32 mode;
    f32 elapsed, fade, expected;
  };
  // Mode 0 rises over 0.35 and mode 1 over 2.0, so half of either gives 0.5. Elapsed time past the
  // end holds at full, negative time gives 0, and so does mode -1. A fade of 0.25 at full progress
  // leaves 0.75.
  const Case cases[] = {
      {0, 0.0f, 0.0f, 0.0f},   {0, 0.175f, 0.0f, 0.5f},  {0, 0.35f, 0.25f, 0.75f}, {0, 9.0f, 0.25f, 0.75f},
      {1, 1.0f, 0.0f, 0.5f},   {1, 2.0f, 0.5f, 0.5f},    {1, -1.0f, 0.0f, 0.0f},   {-1, 1.0f, 0.0f, 0.0f},
  };
  // There is no fixture here, so the test saves the shared state itself and puts it back after the
  // loop.
  const CaptureState saved = g_capture;
  for (const Case& c : cases) {
    g_capture.current_mode = c.mode;
    g_capture.elapsed = c.elapsed;
    g_capture.fade = c.fade;
    EXPECT_FLOAT_EQ(rend_effect_progress(), c.expected) << c.mode << " " << c.elapsed << " " << c.fade;
  }
  g_capture = saved;
}

// ---- Draw paths and the mode update ------------------------------------------------------------------

Vec4 ps_constant(const GfxSnapshot& s, u32 reg) {
  // Looks for the recorded pixel shader range that covers the register. Values are stored four
  // floats to a register: in a range starting at 3, register 9 begins at float 24.
  for (const auto& c : s.constants) {
    if (!c.vertex && reg >= c.first && reg < c.first + c.count) {
      const u32 i = (reg - c.first) * 4;
      return Vec4{c.values[i], c.values[i + 1], c.values[i + 2], c.values[i + 3]};
    }
  }
  // A register that was not set yields NaN, which equals nothing, so any comparison with it fails
  // instead of passing on a stray zero.
  return Vec4{NAN, NAN, NAN, NAN};
}
void expect_vec(Vec4 got, Vec4 want, const char* what) {
  EXPECT_FLOAT_EQ(got.x, want.x) << what;
  EXPECT_FLOAT_EQ(got.y, want.y) << what;
  EXPECT_FLOAT_EQ(got.z, want.z) << what;
  EXPECT_FLOAT_EQ(got.w, want.w) << what;
}
// Returns null when the draw had no sampler of that name, so callers assert on it before reading.
// The pointer refers into the snapshot and is good only while that snapshot lives.
const plat::harness::GfxSnapshotSampler* sampler(const GfxSnapshot& s, const std::string& name) {
  for (const auto& sm : s.samplers) {
    if (sm.name == name) return &sm;
  }
  return nullptr;
}

// Drives the capture functions directly inside a frame pass, without the renderer's frame loop.
// SetUp saves the global state, resets it and notes how many colour targets are in use; tests
// measure what the effect holds against that count.
class CapturedFrame : public gfxtest::FramePassTest {
 protected:
  void SetUp() override {
    FramePassTest::SetUp();
    saved_ = g_capture;
    rend_effect_state_reset();
    in_use_ = g_colour_targets.in_use_count;
  }
  void TearDown() override {
    // The targets must be released while g_capture still points at them; restoring the saved state
    // first would lose the pointers.
    for (RenderTarget** t : {&g_capture.captured, &g_capture.processed}) {
      if (*t != nullptr) gfx_target_release(*t);
      *t = nullptr;
    }
    // The slot was bound to noise_, a member of this fixture, so the binding has to go before the
    // fixture does.
    tex_slot_clear(3);
    const RenderTarget* p = saved_.processed;
    g_capture = saved_;
    g_capture.processed = const_cast<RenderTarget*>(p);
    rend_seed_effect_params(0);
    FramePassTest::TearDown();
  }
  // A colour target the size of the back buffer captured as if by the
  // frame, with the mode current.
  void capture(i32 mode) {
    // The request is set first because the capture makes the requested mode the current one.
    g_capture.requested_mode = mode;
    rend_capture_frame(TargetRect{0, 0, 800, 600});
    ASSERT_NE(g_capture.captured, nullptr);
  }
  // The noise texture of slot 3.
  void bind_noise() {
    // The 64-pixel width differs from the 800 of the capture and the 171 of the reduced copy,
    // which lets the sampler checks tell which texture was bound.
    gfx_binding_from_target(colour(64, 64), &noise_);
    tex_slot_bind(3, &noise_, 0, 0);
  }
  std::vector<GfxSnapshot> drawn_since(u32 before) {
    // Returns copies of the snapshots added since the caller noted the count, so the checks see
    // just the draws of the call under test.
    const auto all = plat::harness::gfx_snapshot_view(0);
    return std::vector<GfxSnapshot>(all.begin() + before, all.end());
  }
  static void fill(RenderTarget* t, TargetRect r, u32 colour) {
    // The clear covers the viewport set here, which is how a part of the target gets its own
    // colour. The target state is applied before the clear so that the clear lands on t, and the
    // pop brings back the previous target.
    gfx_target_set_depth(1, &t, nullptr, r, kStandardViewMin, kStandardViewMax);
    gfx_apply_target_state();
    gfx_clear(colour, D3DCLEAR_TARGET);
    gfx_target_pop();
  }

  TextureEntry noise_{};
  CaptureState saved_{};
  u16 in_use_ = 0;
};

TEST_F(CapturedFrame, TheCaptureCopiesTheRectanglePixelForPixel) {
  RenderTarget* scene = colour(64, 32);
  fill(scene, TargetRect{0, 0, 64, 32}, 0xFF0000FFu);
  // The green block spans x 10 to 29 and y 6 to 15, and the capture takes x 8 to 31 and y 4 to 17.
  // A two-pixel border of the first colour is left on every side, so a shifted copy would show.
  fill(scene, TargetRect{10, 6, 20, 10}, 0xFF00FF00u);
  fill(scene, TargetRect{12, 8, 1, 1}, 0xFFFF0000u);
  // The capture is given a rectangle but no source; it reads the current target, so the scene is
  // pushed for the length of the call.
  gfx_target_set_depth(1, &scene, nullptr, TargetRect{0, 0, 64, 32}, kStandardViewMin, kStandardViewMax);
  g_capture.requested_mode = 1;
  rend_capture_frame(TargetRect{8, 4, 24, 14});
  gfx_target_pop();
  RenderTarget* c = g_capture.captured;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(g_capture.current_mode, 1) << "the requested mode becomes current";
  EXPECT_EQ(c->width, 24);
  EXPECT_EQ(c->height, 14);
  EXPECT_EQ(c->format, scene->format);
  EXPECT_EQ(c->tag, 2) << "creation kind 2";
  UINT sp = 0, cp = 0;
  const auto src = plat::harness::gfx_surface_bytes(scene->surface, &sp);
  const auto got = plat::harness::gfx_surface_bytes(c->surface, &cp);
  ASSERT_GE(got.size(), static_cast<size_t>(cp) * 14);
  for (u32 y = 0; y < 14; ++y) {
    // Row y of the capture is row y + 4 of the scene, starting 8 pixels in at 4 bytes a pixel.
    // Each surface has its own pitch, so rows are compared one by one.
    EXPECT_EQ(std::memcmp(got.data() + y * cp, src.data() + (y + 4) * sp + 8 * 4, 24 * 4), 0) << "row " << y;
  }
  u32 marked = 0;
  // The marked pixel at (12, 8) less the rectangle's corner (8, 4) gives (4, 4).
  std::memcpy(&marked, got.data() + 4 * cp + 4 * 4, 4);
  EXPECT_NE(marked, 0u) << "the single pixel landed at (4, 4)";
  u32 corner = 0;
  std::memcpy(&corner, src.data() + 8 * sp + 12 * 4, 4);
  EXPECT_EQ(marked, corner);
  EXPECT_EQ(plat::harness::violation_total(), 0);
}

TEST_F(CapturedFrame, TheModeTableWithRequestsAndLoss) {
  struct Case {
    const char* name;
    i32 current;
    i32 requested;
    bool with_processed;
    bool lose;  // a device loss before the update
    i32 expected;
    bool keeps_captured;
    bool keeps_processed;
  };
  // The rows start with a captured target when current is 0 or more. Going from mode 0 to 1 drops
  // the reduced copy but keeps the capture, and -1 gives up both. A loss gives -1 even though mode
  // 1 is still requested.
  const Case cases[] = {
      {"nothing requested", -1, -1, false, false, -1, false, false},
      {"a request waits for its capture", -1, 0, false, false, -1, false, false},
      {"mode 0 held", 0, 0, true, false, 0, true, true},
      {"mode 0 to 1 without a new capture", 0, 1, true, false, 1, true, false},
      {"mode 1 to 0 keeps the reduced copy absent", 1, 0, false, false, 0, true, false},
      {"mode 1 ended", 1, -1, false, false, -1, false, false},
      {"mode 0 ended", 0, -1, true, false, -1, false, false},
      {"loss ends the mode", 1, 1, true, true, -1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_capture.current_mode = c.current;
    g_capture.requested_mode = c.requested;
    if (c.current >= 0) {
      g_capture.captured = gfx_target_create(2, 80, 60, D3DFMT_A8R8G8B8);
      if (c.with_processed) g_capture.processed = gfx_target_create(2, 20, 15, D3DFMT_A8R8G8B8);
    }
    if (c.lose) gfx_target_caches_lost();
    EXPECT_EQ(rend_update_capture_mode(), c.expected);
    EXPECT_EQ(g_capture.current_mode, c.expected);
    EXPECT_EQ(g_capture.captured != nullptr, c.keeps_captured);
    EXPECT_EQ(g_capture.processed != nullptr, c.keeps_processed);
    // Whatever the update kept is released here, so the next row starts with no targets and the
    // count below can be compared with the baseline.
    for (RenderTarget** t : {&g_capture.captured, &g_capture.processed}) {
      if (*t != nullptr) gfx_target_release(*t);
      *t = nullptr;
    }
    // After a loss the frame is closed, the device check has to succeed, and a new frame is begun
    // with the back buffer pushed again. The baseline count is then taken anew, since the old one
    // belongs to the time before the loss.
    if (c.lose) {
      gfx_target_pop();
      gfx_frame_end();
      ASSERT_TRUE(gfx_device_frame_check());
      frame_begin();
      push_back_buffer();
      in_use_ = g_colour_targets.in_use_count;
    }
    EXPECT_EQ(g_colour_targets.in_use_count, in_use_) << "every released target back in the cache";
  }
}

TEST_F(CapturedFrame, ModeOneDrawsTheNoisePass) {
  bind_noise();
  g_capture.seed = 0xCAFEF00Du;
  g_capture.elapsed = 0.6f;
  g_capture.centre_x = 0.75f;
  g_capture.centre_y = 0.25f;
  capture(1);
  // Counted after the capture, so anything the capture itself drew is left out.
  const u32 before = static_cast<u32>(plat::harness::gfx_snapshot_count(0));
  rend_draw_captured_frame();
  const auto drawn = drawn_since(before);
  ASSERT_EQ(drawn.size(), 1u);
  const GfxSnapshot& s = drawn[0];
  EXPECT_TRUE(shadertest::drew(s, "Resample:0000000000000007"));
  EXPECT_TRUE(s.undeclared_ps.empty());
  EXPECT_EQ(s.viewport.Width, 800u) << "into the current target";
  const auto* source = sampler(s, "g_Resample_pss_sourceMap");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->width, 800u);
  EXPECT_EQ(source->states[D3DSAMP_ADDRESSU], static_cast<DWORD>(D3DTADDRESS_CLAMP));
  EXPECT_EQ(source->states[D3DSAMP_ADDRESSV], static_cast<DWORD>(D3DTADDRESS_CLAMP));
  EXPECT_EQ(source->states[D3DSAMP_MAGFILTER], static_cast<DWORD>(D3DTEXF_LINEAR));
  const auto* noise = sampler(s, "g_Resample_pss_Suck_noiseMap");
  ASSERT_NE(noise, nullptr);
  EXPECT_EQ(noise->reg, 2u);
  EXPECT_EQ(noise->width, 64u) << "the texture of named slot 3";
  // The constants from the effect state.
  f32 r[2];
  // The two random offsets come from the seed XORed with a constant, so the same seed always gives
  // the same pair.
  rand_fill_seeded(0xCAFEF00Du ^ 0x10F73EEFu, r, 2);
  const f32 a = 800.0f / 600.0f;
  Vec4 block[kSuckRegisters];
  // The root is about 0.7071, which makes v about 1.7071.
  const f32 v = 1.0f + std::sqrt(0.5f * 0.5f + 0.5f * 0.5f);
  // The second vector scales x by the aspect ratio a and takes away the centre, so the point
  // (0.75, 0.25) maps to zero on both axes.
  rend_suck_constant_block(math_vec4_splat(0.6f), Vec4{a, 1.0f, -a * 0.75f, -0.25f}, Vec4{r[0], r[1], 0.0f, 0.0f},
                           math_vec4_splat(v), block);
  for (u32 k = 0; k < kSuckRegisters; ++k) expect_vec(ps_constant(s, 3 + k), block[k], "suck register");
  // Checked by hand as well as through the block: t is 0.5, so w is 2 * 0.5 * 1.7071, about
  // 1.7071.
  EXPECT_FLOAT_EQ(ps_constant(s, 9).w, 2.0f * 0.5f * v) << "t = 0.6 / 1.2";
  for (u32 st = 0; st < 4; ++st) EXPECT_EQ(gfx_stage_texture(st), nullptr) << st;
  EXPECT_EQ(g_capture.processed, nullptr) << "mode 1 makes no reduced copy";
  EXPECT_EQ(plat::harness::violation_total(), 0);
}

struct WarpCase {
  const char* name;
  f32 elapsed;
  f32 fade;
};

TEST_F(CapturedFrame, ModeZeroDrawsTheReducedCopyThePosterAndTheFossilPass) {
  bind_noise();
  // The order matters: the first case makes the reduced copy and the second finds it already
  // there. 0.35 is the full duration of mode 0.
  const WarpCase cases[] = {{"the curves' ends: factors 1", 0.35f, 0.0f}, {"the curves' start", 0.0f, 0.0f}};
  capture(0);
  g_screen_fx_phase = 0.375f;
  for (const WarpCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_capture.elapsed = c.elapsed;
    g_capture.fade = c.fade;
    // Read before drawing, because the draw fills in g_capture.processed.
    const bool first = g_capture.processed == nullptr;
    const u32 before = static_cast<u32>(plat::harness::gfx_snapshot_count(0));
    rend_draw_captured_frame();
    const auto drawn = drawn_since(before);
    RenderTarget* reduced = g_capture.processed;
    ASSERT_NE(reduced, nullptr) << "kept while the mode is current";
    EXPECT_EQ(reduced->width, 171) << "800 x 600 to 512 lines, halved twice";
    EXPECT_EQ(reduced->height, 128);
    // Three draws reduce the capture through 512, 256 and 128 lines, then come the poster and
    // fossil passes. With the copy kept, those two remain.
    ASSERT_EQ(drawn.size(), first ? 5u : 2u) << "the reduced copy is made once";
    if (first) {
      EXPECT_EQ(drawn[0].viewport.Height, 512u);
      EXPECT_EQ(drawn[0].viewport.Width, 682u);
      EXPECT_EQ(drawn[1].viewport.Height, 256u);
      EXPECT_EQ(drawn[2].viewport.Height, 128u);
    }
    // Counted from the end, the poster and fossil passes are found whether or not the reduction
    // ran.
    const GfxSnapshot& poster = drawn[drawn.size() - 2];
    const GfxSnapshot& fossil = drawn.back();
    EXPECT_TRUE(shadertest::drew(poster, "Resample:0000000000008000"));
    EXPECT_EQ(poster.viewport.Width, 171u) << "into the temporary target";
    const f32* P = kEffectParamDefaults;
    expect_vec(ps_constant(poster, 16), gfx_range_params(P[1], P[2], 0.375f), "c16");
    expect_vec(ps_constant(poster, 17), Vec4{0.5f, 0.5f, P[3], 1.0f}, "c17");
    const auto* reduced_sampler = sampler(poster, "g_Resample_pss_sourceMap");
    ASSERT_NE(reduced_sampler, nullptr);
    EXPECT_EQ(reduced_sampler->width, 171u);
    EXPECT_EQ(reduced_sampler->states[D3DSAMP_ADDRESSU], static_cast<DWORD>(D3DTADDRESS_CLAMP));

    EXPECT_TRUE(shadertest::drew(fossil, "Resample:0000000000000006"));
    EXPECT_EQ(fossil.viewport.Width, 800u) << "into the current target";
    EXPECT_TRUE(fossil.undeclared_ps.empty());
    const auto* poster_map = sampler(fossil, "g_Resample_pss_Fossil_posterMap");
    ASSERT_NE(poster_map, nullptr);
    EXPECT_EQ(poster_map->width, 171u);
    // The poster is mirrored at its edges here, while the poster pass clamped the reduced copy it
    // read.
    EXPECT_EQ(poster_map->states[D3DSAMP_ADDRESSU], static_cast<DWORD>(D3DTADDRESS_MIRROR));
    EXPECT_EQ(poster_map->states[D3DSAMP_MAGFILTER], static_cast<DWORD>(D3DTEXF_LINEAR));
    const auto* capture_map = sampler(fossil, "g_Resample_pss_sourceMap");
    ASSERT_NE(capture_map, nullptr);
    EXPECT_EQ(capture_map->width, 800u);
    const auto* noise = sampler(fossil, "g_Resample_pss_Fossil_noiseMap");
    ASSERT_NE(noise, nullptr);
    EXPECT_EQ(noise->width, 64u);

    // The constants of the copy the curves scaled.
    f32 q[kEffectParams];
    // At the curves' ends the factors are 1, so the untouched defaults are the expected values.
    // Only the start case changes q.
    std::memcpy(q, P, sizeof(q));
    if (c.elapsed == 0.0f) {
      // Track A's first key (0, 8, 4, 0; -3) times track B's (1, 1, 1, 1; 1).
      q[8] = 0.0f;
      q[9] *= -3.0f;
      ColourCorrection cc;
      std::memcpy(&cc, P + 12, sizeof(cc));
      ColourCorrection faded;
      // The colour correction is a block of floats from entry 12 on. It is faded as a whole with
      // factor 0 by the maths function and not scaled entry by entry.
      math_colour_correction_fade(cc, 0.0f, &faded);
      std::memcpy(q + 12, &faded, sizeof(faded));
      for (u32 k = 48; k <= 50; ++k) q[k] *= 8.0f;
      q[73] *= 4.0f;
      q[74] *= 4.0f;
    }
    Vec4 block[kFossilRegisters];
    // The parameters are passed from entry 4 on, and the last vector is the size of one texel of
    // the 171 x 128 copy.
    rend_fossil_constants(q + 4, math_vec4_splat(c.elapsed), Vec4{1.0f / 171.0f, 1.0f / 128.0f, 0.0f, 0.0f}, block);
    for (u32 k = 0; k < kFossilRegisters; ++k) expect_vec(ps_constant(fossil, 3 + k), block[k], "fossil register");
    for (u32 st = 0; st < 4; ++st) EXPECT_EQ(gfx_stage_texture(st), nullptr) << st;
    // Exactly three targets above the baseline shows that the pass's temporary target went back
    // and that the second round did not add another copy.
    EXPECT_EQ(g_colour_targets.in_use_count, in_use_ + 3) << "noise, capture and reduced copy held; temporaries back";
  }
  EXPECT_EQ(plat::harness::violation_total(), 0);
}

// ---- In the frame -----------------------------------------------------------------------------------

class CaptureInFrame : public rendertest::RendererTest {
 protected:
  void TearDown() override {
    // The slot is cleared before the target goes, so it never refers to a released one.
    tex_slot_clear(3);
    if (noise_ != nullptr) gfx_target_release(noise_);
    RendererTest::TearDown();
  }
  void bind_noise() {
    noise_ = gfx_target_create(0, 64, 64, D3DFMT_A8R8G8B8);
    gfx_binding_from_target(noise_, &entry_);
    tex_slot_bind(3, &entry_, 0, 0);
    // The noise target stays in use across the frames, so it is noted as the test's own for the
    // base fixture.
    held_by_test_ = 1;
  }
  RenderTarget* noise_ = nullptr;
  TextureEntry entry_{};
};

TEST_F(CaptureInFrame, ARequestIsCapturedAtTheFrameEndThenDrawnUntilItEnds) {
  start_renderer();
  bind_noise();
  EXPECT_EQ(g_capture.centre_x, 0.5f) << "reset at renderer start-up";
  EXPECT_EQ(g_screen_fx_phase_rate, kEffectParamDefaults[0]);
  g_capture.requested_mode = 1;
  g_capture.seed = 99;
  // One frame does it all: the capture is taken, the mode becomes current and the noise pass is
  // drawn once.
  frame();
  EXPECT_EQ(g_capture.current_mode, 1);
  ASSERT_NE(g_capture.captured, nullptr);
  EXPECT_EQ(shadertest::snapshots_of("Resample:0000000000000007", 1).size(), 1u)
      << "drawn right after its capture";
  for (u32 f = 0; f < 2; ++f) {
    frame();
    EXPECT_EQ(shadertest::snapshots_of("Resample:0000000000000007", 1).size(), 1u);
  }
  // Mode 0: the warp passes from the same capture.
  g_capture.requested_mode = 0;
  frame();
  EXPECT_EQ(g_capture.current_mode, 0);
  EXPECT_EQ(shadertest::snapshots_of("Resample:0000000000000006", 1).size(), 1u);
  EXPECT_NE(g_capture.processed, nullptr);
  // Ended: the capture and the reduced copy go at the next update.
  g_capture.requested_mode = -1;
  frame();
  EXPECT_EQ(g_capture.current_mode, -1);
  EXPECT_EQ(g_capture.captured, nullptr);
  EXPECT_EQ(g_capture.processed, nullptr);
  EXPECT_TRUE(shadertest::snapshots_of("Resample:0000000000000006", 1).empty());
  EXPECT_EQ(plat::harness::violation_total(), 0);
}

TEST_F(CaptureInFrame, WithoutTheNoiseTextureTheCaptureIsShownAsTaken) {
  start_renderer();
  // The counter runs on across tests, so the check is on the difference.
  const u64 copies = g_capture_stats.plain_copies;
  g_capture.requested_mode = 0;
  frame();
  frame();
  EXPECT_EQ(g_capture.current_mode, 0);
  EXPECT_EQ(g_capture_stats.plain_copies, copies + 2) << "one at the capture, one at the next frame";
  EXPECT_TRUE(shadertest::snapshots_of("Resample:0000000000000006", 1).empty());
  EXPECT_EQ(g_capture.processed, nullptr);
  EXPECT_EQ(plat::harness::violation_total(), 0);
  // Ending the mode takes one more frame, which releases the capture before the renderer is torn
  // down.
  g_capture.requested_mode = -1;
  frame();
  EXPECT_EQ(g_capture.captured, nullptr);
}

}  // namespace
