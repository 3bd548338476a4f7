// The render frame: the order of its passes under the frame's conditions,
// what reaches the back buffer, the states it sends, and what happens when
// the device refuses a target.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/gfx/state.h"
#include "engine/render/colour_layers.h"
#include "tests/engine/render/render_fixture.h"
#include "tests/support/child.h"

namespace {

using plat::harness::GfxCall;

// The recorded passes of the call log as one line: each pass, then the
// layers its mask selects in brackets (with "/L" for a light set other than
// 0).
std::string passes() {
  static const std::pair<const char*, const char*> kTokens[] = {
      {"rend_depth_prepass", "prepass"},
      {"rend_foreground_depth_pass", "fgdepth"},
      {"rend_draw_background_layer", "bg"},
      {"rend_draw_layer", "one"},
      {"rend_draw_layers", "multi"},
      {"rend_draw_mid_layers", "mid"},
      {"rend_draw_layer_fullscreen", "full"},
      {"rend_draw_near_layers", "near"},
      {"rend_draw_final_layer", "final"},
      {"rend_draw_captured_frame", "captured"},
      {"rend_capture_frame", "capture"},
      {"rend_target_push_scene", "scene"},
      {"rend_target_new_scene", "new"},
      {"rend_mask_effect_pass", "mask"},
      {"rend_draw_screen_effect", "cube"},
      {"rend_target_present_scene", "present"},
  };
  std::string out;
  bool open = false;
  for (const std::string& e : plat::harness::calllog_entries()) {
    unsigned layer = 0;
    int set = 0;
    if (std::sscanf(e.c_str(), "layer %u, light set %d", &layer, &set) == 2) {
      out += open ? "," : "(";
      out += std::to_string(layer);
      if (set != 0) {
        out += '/';
        out += std::to_string(set);
      }
      open = true;
      continue;
    }
    for (const auto& [name, token] : kTokens) {
      if (e != name) continue;
      if (open) out += ")";
      open = false;
      if (!out.empty()) out += " ";
      out += token;
    }
  }
  if (open) out += ")";
  return out;
}

// The flags of the clears the stand-in saw from a place in its call log.
std::vector<u32> clear_flags(size_t from) {
  std::vector<u32> out;
  const auto calls = plat::harness::gfx_calls();
  for (size_t i = from; i < calls.size(); ++i) {
    if (calls[i].call == GfxCall::Clear) out.push_back(calls[i].arg);
  }
  return out;
}

u32 pixel(IDirect3DSurface9* s, UINT x, UINT y) {
  UINT pitch = 0;
  const std::vector<uint8_t> bytes = plat::harness::gfx_surface_bytes(s, &pitch);
  u32 v = 0;
  std::memcpy(&v, bytes.data() + static_cast<size_t>(y) * pitch + x * 4, 4);
  return v;
}

class RenderFrame : public rendertest::RendererTest {
 protected:
  // One frame with the engine's call log emptied before it; the frame's
  // clears.
  std::vector<u32> logged_frame() {
    plat::harness::calllog_clear();
    plat::harness::calllog_enable(true);
    const size_t from = plat::harness::gfx_calls().size();
    frame();
    plat::harness::calllog_enable(false);
    return clear_flags(from);
  }
};

constexpr u32 kClearAll = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;

// ---- Pass order -------------------------------------------------------------------------------------

struct FrameCase {
  const char* name;
  bool capture_active;
  bool capture_requested;
  bool foreground_split;  // the game's flag
  bool mask_effect;       // both screen-effect idle bits clear
  bool multisampled;
  bool colour_layers;  // the layers were folded this frame
  const char* passes;
  std::vector<u32> clears;  // the depth pre-pass's own, then the frame's
};

TEST_F(RenderFrame, ThePassesRunInTheirOrderUnderEachCondition) {
  const char* const kLater =
      "multi(7,8,9) mid(10,11,12,13,14) multi(15) multi(16) full(17) near(18) near(19) near(20,21,22) final(23) "
      "present";
  const std::string later = kLater;
  const FrameCase cases[] = {
      {"plain", false, false, false, false, false, false,
       "bg(0) one(1) multi(2,3) one(4) scene multi(5,6) ", {}},
      {"multisampled: a depth pre-pass, the clear still takes depth", false, false, false, false, true, false,
       "prepass one(1) multi(2,3) one(4) bg(0) one(1) multi(2,3) one(4) scene multi(5,6) ", {kClearAll, kClearAll}},
      {"capture active: the captured frame stands in for the scene layers", true, false, false, false, false, false,
       "captured one(1) scene near(19) near(20,21,22) final(23) present", {}},
      {"capture requested: layer 1 after the capture", false, true, false, false, false, false,
       "bg(0) multi(2,3) one(4) scene multi(5,6) multi(7,8,9) mid(10,11,12,13,14) multi(15) multi(16) full(17) "
       "near(18) capture captured one(1) near(19) near(20,21,22) final(23) present",
       {}},
      {"foreground split: layers 2 and 6 after the copy, with light set 1", false, false, true, false, false, false,
       "bg(0) multi(3) one(4) scene multi(5) one(1) multi(2/1) multi(6/1) scene ", {}},
      {"mask effect: the pre-pass wrote depth and the mask, the clear leaves depth", false, false, false, true, false,
       false,
       "prepass multi(3) one(4) bg(0) multi(3) one(4) scene multi(5) new mask fgdepth one(1) multi(2) one(1) "
       "multi(2/1) multi(6/1) scene ",
       {kClearAll, D3DCLEAR_TARGET, D3DCLEAR_TARGET}},
      {"mask effect, multisampled", false, false, false, true, true, false,
       "prepass multi(3) one(4) bg(0) multi(3) one(4) scene multi(5) new mask fgdepth one(1) multi(2) one(1) "
       "multi(2/1) multi(6/1) scene ",
       {kClearAll, D3DCLEAR_TARGET, kClearAll}},
      {"foreground split with a capture requested", false, true, true, false, false, false,
       "bg(0) multi(3) one(4) scene multi(5) multi(2/1) multi(6/1) scene multi(7,8,9) mid(10,11,12,13,14) multi(15) "
       "multi(16) full(17) near(18) capture captured one(1) near(19) near(20,21,22) final(23) present",
       {}},
      {"capture active with the foreground split", true, false, true, false, false, false,
       "captured scene one(1) scene near(19) near(20,21,22) final(23) present", {}},
      {"colour layers folded: the cube pass", false, false, false, false, false, true,
       "bg(0) one(1) multi(2,3) one(4) scene multi(5,6) multi(7,8,9) mid(10,11,12,13,14) multi(15) multi(16) "
       "full(17) near(18) new cube near(19) near(20,21,22) final(23) present",
       {}},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    start_renderer(c.multisampled ? rendertest::kMultisampled : gfxtest::kWindowed);
    ASSERT_EQ(rend_multisampled(), c.multisampled);
    g_capture.current_mode = c.capture_active ? 0 : -1;
    g_capture.requested_mode = c.capture_requested ? 1 : -1;
    if (c.capture_active) {
      // A mode stays current while it is requested and its capture holds.
      g_capture.requested_mode = 0;
      g_capture.captured = gfx_target_create(2, 800, 600, D3DFMT_A8R8G8B8);
    }
    g_renderer.foreground_split = c.foreground_split ? 1 : 0;
    g_screen_effects.idle = c.mask_effect ? 0 : kEffectLevelIdle;
    if (c.colour_layers) {
      // One layer and a forced fold: the fold at frame set-up asks for the
      // cube pass.
      ColourMatrixData look{math_mat34_identity(), 1.0f, 1.0f};
      look.matrix.r[0].x = 1.5f;
      rend_color_layer_set(ColourLayerDesc{1.0f, 1.0f, {}, {}}, 1, 1, &look, sizeof(look));
      g_colour_layer_state.forced_folds = 1;
    }
    const std::vector<u32> cleared = logged_frame();
    std::string expected = c.passes;
    if (expected.back() == ' ') expected += later;  // the layers after the split are common
    EXPECT_EQ(passes(), expected);
    const std::vector<u32> want = c.clears.empty() ? std::vector<u32>{kClearAll} : c.clears;
    EXPECT_EQ(cleared, want);
    const auto log = plat::harness::calllog_entries();
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string("rend_draw_screen_effect_slot 1")),
              c.mask_effect ? 0 : 1)
        << "slot 1 draws unless the mask effect ran";
    EXPECT_EQ(g_screen_effects.idle & kEffectMaskEmpty, 0) << "the mask holds for one frame";
    EXPECT_EQ(plat::harness::gfx_presents(), 1u);
    restart();
    g_capture.current_mode = g_capture.requested_mode = -1;
    g_renderer.foreground_split = 0;
    g_screen_effects.idle = kEffectLevelIdle;
    g_colour_layers.type4 = 0;
  }
}

// ---- Pixels -----------------------------------------------------------------------------------------

// The frame's clear reaches the back buffer through the scene target.
TEST_F(RenderFrame, TheClearColourReachesTheBackBuffer) {
  start_renderer();
  g_view_settings.clear_colour = 0xFF804020u;  // R 0x20, G 0x40, B 0x80
  frame();
  EXPECT_EQ(pixel(plat::harness::gfx_back_buffer(), 0, 0), 0xFF204080u);
  EXPECT_EQ(pixel(plat::harness::gfx_back_buffer(), 799, 599), 0xFF204080u);
  EXPECT_EQ(g_render_counters.scene_copies, 2u) << "the snapshot and the scene's present";
}

// The snapshot holds the cleared back buffer; what is cleared into the
// scene target reaches the back buffer when the scene is presented.
TEST_F(RenderFrame, TheSceneTargetCarriesTheBackBufferAndGoesBack) {
  start_renderer();
  rend_frame_begin();
  rend_frame_setup();
  RenderTarget* back = &g_back_buffer_target;
  gfx_target_set_depth(1, &back, g_renderer.main_depth, rend_letterbox_rect(back->width, back->height),
                       kStandardViewMin, kStandardViewMax);
  gfx_apply_target_state();
  gfx_clear(0xFFFF0000u, kClearAll);  // blue
  gfx_target_pop();
  u8 result = 9;
  rend_target_push_scene(&result);
  EXPECT_EQ(result, 0);
  RenderTarget* scene = g_renderer.scene_target;
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(pixel(scene->surface, 400, 300), 0xFF0000FFu);
  EXPECT_EQ(gfx_target_top()->colour[0], scene);
  EXPECT_EQ(gfx_target_top()->depth, g_renderer.main_depth);
  gfx_apply_target_state();
  gfx_clear(0xFF00FF00u, D3DCLEAR_TARGET);  // green, into the scene target
  EXPECT_EQ(pixel(back->surface, 400, 300), 0xFF0000FFu);
  rend_target_present_scene();
  EXPECT_EQ(pixel(back->surface, 400, 300), 0xFF00FF00u);
  EXPECT_EQ(g_renderer.scene_target, nullptr);
  EXPECT_EQ(g_back_buffer_target.tag, kBackBufferPresented);
  EXPECT_EQ(g_target_stack.top, 0);
  rend_frame_finish();
  EXPECT_EQ(g_back_buffer_target.tag, 0);
}

// With multisampling the scene targets (never multisampled) carry the plain
// second depth target; a new scene target replaces the top entry and leaves
// the previous one alive for its caller.
TEST_F(RenderFrame, SceneTargetsTakeThePlainDepthTargetWhenMultisampled) {
  for (bool multisampled : {false, true}) {
    SCOPED_TRACE(multisampled ? "multisampled" : "plain");
    start_renderer(multisampled ? rendertest::kMultisampled : gfxtest::kWindowed);
    rend_frame_begin();
    rend_frame_setup();
    ASSERT_NE(g_renderer.main_depth, nullptr);
    EXPECT_EQ(g_renderer.second_depth != nullptr, multisampled);
    u8 result = 0;
    rend_target_push_scene(&result);
    RenderTarget* const wanted = multisampled ? g_renderer.second_depth : g_renderer.main_depth;
    EXPECT_EQ(gfx_target_top()->depth, wanted);
    if (multisampled) {
      const u32 main_word = g_gfx.render_settings[g_renderer.main_depth->ms_class];
      const u32 second_word = g_gfx.render_settings[g_renderer.second_depth->ms_class];
      EXPECT_EQ(main_word & 15, 4u) << "the main one matches the back buffer";
      EXPECT_EQ(second_word & 15, 0u);
    }
    const u8 top = g_target_stack.top;
    RenderTarget* previous = rend_target_new_scene(false);
    EXPECT_EQ(g_target_stack.top, top) << "a new scene target never deepens the stack";
    ASSERT_NE(previous, nullptr);
    EXPECT_NE(previous->surface, nullptr) << "alive until the caller releases it";
    EXPECT_EQ(gfx_target_top()->colour[0], g_renderer.scene_target);
    EXPECT_EQ(gfx_target_top()->depth, wanted);
    gfx_apply_target_state();
    gfx_target_release(previous);
    rend_target_present_scene();
    rend_frame_finish();
    restart();
  }
}

// ---- States -----------------------------------------------------------------------------------------

// Popping a transparent set-up sends what differs from the entry below and
// nothing else.
TEST_F(RenderFrame, PoppingATransparentSetUpSendsOnlyWhatDiffers) {
  start_renderer();
  rend_frame_begin();
  rend_frame_setup();
  const u64 pushes = g_render_counters.pass_pushes;
  rend_push_transparent_state(0);
  EXPECT_EQ(g_render_counters.pass_pushes, pushes + 1);
  EXPECT_EQ(plat::harness::gfx_render_state(D3DRS_ZENABLE), static_cast<DWORD>(D3DZB_TRUE));
  EXPECT_EQ(plat::harness::gfx_render_state(D3DRS_ZWRITEENABLE), static_cast<DWORD>(FALSE));
  EXPECT_EQ(plat::harness::gfx_render_state(D3DRS_ZFUNC), static_cast<DWORD>(D3DCMP_LESSEQUAL));
  EXPECT_EQ(plat::harness::gfx_render_state(D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_SRCALPHA));
  EXPECT_EQ(plat::harness::gfx_render_state(D3DRS_ALPHABLENDENABLE), static_cast<DWORD>(TRUE));
  plat::harness::gfx_state_counts_clear();
  rend_pop_pass_state();
  for (D3DRENDERSTATETYPE s : {D3DRS_ALPHATESTENABLE, D3DRS_ALPHAFUNC, D3DRS_ALPHAREF, D3DRS_CULLMODE,
                               D3DRS_ZWRITEENABLE, D3DRS_ZFUNC, D3DRS_SEPARATEALPHABLENDENABLE}) {
    EXPECT_EQ(plat::harness::gfx_render_state_sets(s), 0u) << "state " << s;
  }
  for (D3DRENDERSTATETYPE s : {D3DRS_ZENABLE, D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_ALPHABLENDENABLE}) {
    EXPECT_EQ(plat::harness::gfx_render_state_sets(s), 1u) << "state " << s;
  }
  EXPECT_EQ(plat::harness::gfx_render_state(D3DRS_ZENABLE), static_cast<DWORD>(D3DZB_FALSE));
  EXPECT_EQ(plat::harness::gfx_render_state(D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_ONE));
  EXPECT_EQ(plat::harness::gfx_render_state(D3DRS_ALPHABLENDENABLE), static_cast<DWORD>(FALSE));
  EXPECT_EQ(g_pass_stack.index, 0u);
  rend_frame_finish();
}

// The frame begin's restore sends the defaults whole; from there to the
// present no state set repeats what the device has.
TEST_F(RenderFrame, NoRedundantStateBetweenTheRestoreAndThePresent) {
  for (const char* settings : {gfxtest::kWindowed, rendertest::kMultisampled}) {
    SCOPED_TRACE(settings);
    start_renderer(settings);
    plat::harness::gfx_state_counts_clear();
    frame();
    frame();
    g_renderer.foreground_split = 1;
    frame();
    g_screen_effects.idle = 0;
    frame();
    EXPECT_EQ(plat::harness::gfx_redundant_sets_in_scene(), 0u);
    EXPECT_GT(plat::harness::gfx_render_state_sets_total(), 0u);
    restart();
    g_renderer.foreground_split = 0;
    g_screen_effects.idle = kEffectLevelIdle;
  }
}

// ---- Refused targets --------------------------------------------------------------------------------

// A depth target the device refuses: the frame clears no depth, stays
// balanced, presents, and has its depth target again the next frame.
TEST_F(RenderFrame, AFrameWithoutItsDepthTargetSkipsTheDepthClear) {
  start_renderer();
  plat::harness::gfx_fail_calls(GfxCall::CreateDepthStencilSurface, 1, D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(logged_frame(), std::vector<u32>{D3DCLEAR_TARGET});
  EXPECT_EQ(logged_frame(), std::vector<u32>{kClearAll});
  EXPECT_EQ(plat::harness::gfx_presents(), 2u);
}

// Scene targets the device refuses: the back buffer stands in for the
// snapshot, so what a pass applies is the back buffer; nothing is copied and
// the stacks stay balanced.
TEST_F(RenderFrame, WithoutASceneTargetTheBackBufferStandsIn) {
  start_renderer();
  rend_frame_begin();
  rend_frame_setup();
  plat::harness::gfx_fail_calls(GfxCall::CreateTexture, 2, D3DERR_OUTOFVIDEOMEMORY);
  u8 result = 9;
  rend_target_push_scene(&result);
  EXPECT_EQ(g_renderer.scene_target, nullptr);
  EXPECT_EQ(gfx_target_top()->colour[0], &g_back_buffer_target);
  EXPECT_EQ(gfx_target_top()->depth, g_renderer.main_depth);
  gfx_apply_target_state();  // as a pass does before it draws
  EXPECT_EQ(plat::harness::gfx_render_target(0), plat::harness::gfx_back_buffer());
  EXPECT_EQ(rend_target_new_scene(false), nullptr);
  EXPECT_EQ(gfx_target_top()->colour[0], &g_back_buffer_target) << "unchanged";
  rend_target_present_scene();
  EXPECT_EQ(g_target_stack.top, 0);
  EXPECT_EQ(g_render_counters.scene_copies, 0u);
  rend_frame_finish();
  EXPECT_EQ(plat::harness::gfx_presents(), 1u);
}

// A whole frame whose scene targets are all refused clears straight into
// the back buffer and presents, frame after frame.
TEST_F(RenderFrame, AFrameWithoutItsSceneTargetsStillPresents) {
  start_renderer();
  g_renderer.foreground_split = 1;
  g_colour_layers.type4 = 1;
  plat::harness::gfx_fail_calls(GfxCall::CreateTexture, 10, D3DERR_OUTOFVIDEOMEMORY);
  g_view_settings.clear_colour = 0xFF0000FFu;
  frame();
  EXPECT_EQ(g_render_counters.scene_copies, 0u);
  EXPECT_EQ(pixel(plat::harness::gfx_back_buffer(), 10, 10), 0xFFFF0000u);
  frame();
  EXPECT_EQ(plat::harness::gfx_presents(), 2u);
}

// The pass-state stack's bounds: a push past its eight entries or a pop of
// entry 0 ends the process with a message.
TEST_F(RenderFrame, OverflowAndUnderflowOfThePassStateStackAreFatal) {
  for (bool overflow : {true, false}) {
    const auto r = zvtest::run_in_child([this, overflow] {
      start_renderer();
      if (overflow) {
        for (u32 i = 0; i < kPassStackDepth; ++i) rend_push_pass_state();
      } else {
        rend_pop_pass_state();
      }
      return 0;
    });
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.err.find(overflow ? "the pass-state stack is full" : "the pass-state stack was popped when empty"),
              std::string::npos)
        << r.err;
  }
}

// Shut-down after frames with a loss every third present leaves no object
// of the stand-in alive.
TEST_F(RenderFrame, ShutDownAfterLossesLeavesNothingAlive) {
  start_renderer();
  plat::harness::gfx_lose_every(3);
  for (int i = 0; i < 12; ++i) frame();
  EXPECT_GE(device().resets, 3u);
  stop_renderer();
  EXPECT_EQ(plat::harness::gfx_live_objects(), 0);
}

}  // namespace
