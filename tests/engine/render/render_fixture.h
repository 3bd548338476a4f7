#pragma once
// The renderer started over the graphics stand-in as the program starts it:
// renderer start-up with the families of the material batches and the
// render-item types, then the renderer's own start-up, frame record and
// per-play reset. A frame runs the three frame hooks; after each one the
// stacks are empty, the arena's cursor is back and the frame's targets are
// released.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/batches/perm.h"
#include "engine/core/arena.h"
#include "engine/core/thread.h"
#include "engine/gfx/counters.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/gfx.h"
#include "engine/render/lights.h"
#include "engine/render/passes.h"
#include "engine/render/pending.h"
#include "engine/render/render.h"
#include "engine/render/volumes.h"
#include "tests/engine/gfx/fixture.h"

namespace rendertest {

inline constexpr const char* kMultisampled = "100 100 800 600 0 1 ";

class RendererTest : public gfxtest::DeviceTest {
 protected:
  void TearDown() override {
    if (started_) stop_renderer();
    g_capture.current_mode = g_capture.requested_mode = -1;
    g_screen_effects.idle = kEffectLevelIdle;
    g_renderer.foreground_split = 0;
    g_renderer.mirror = 0;
    g_colour_layers.type4 = 0;
    g_view_settings.clear_colour = 0;
    gfx_set_family_registrations(nullptr);
    gfx_set_item_type_registration(nullptr);
    // The light lists a start carved above the test's mark.
    g_light_submissions = LightSubmissions{};
    g_frame_lights = FrameLightList{};
    g_light_lists = LightLists{};
    DeviceTest::TearDown();
  }
  void start_renderer(const char* settings = gfxtest::kWindowed) {
    gfxtest::write_settings(settings);
    gfx_set_family_registrations(&g_batch_family_registrations);
    gfx_set_item_type_registration(rend_register_item_types);
    gfx_renderer_init(&g_render_client);
    rend_init();
    rend_frame_record_init();
    rend_reset_state();
    started_ = true;
  }
  void stop_renderer() {
    rend_shutdown();
    gfx_renderer_shutdown();
    started_ = false;
  }
  // Stops the renderer and gives the next start a fresh world, as the
  // test's set-up did.
  void restart() {
    if (started_) stop_renderer();
    EXPECT_EQ(plat::harness::gfx_live_objects(), 0);
    plat::harness::gfx_reset();
    plat::harness::gfx_log_enable(true);
    plat::harness::ui_reset();
    std::memset(&g_main_window, 0, sizeof(g_main_window));
    std::memset(&g_gfx, 0, sizeof(g_gfx));
    core_platform_init();
    mem_up_restore(&g_arena, arena_mark_);
  }
  static int held_prepass_targets() {
    // A device reset takes the objects; the handles stay.
    const auto held = [](const RenderTarget* t) { return t != nullptr && t->surface != nullptr ? 1 : 0; };
    return held(g_prepass_targets.current) + held(g_prepass_targets.previous) + held(g_post.distortion_map) +
           held(g_capture.captured) + held(g_capture.processed);
  }
  // Colour targets the test itself holds across frames.
  int held_by_test_ = 0;
  // One frame as the frame loop runs it, and what must hold after it.
  // `queue` runs where game code queues its draws (after the frame begin).
  void frame(const std::function<void()>& queue = {}) {
    u8* const mark = mem_up_mark(&g_arena);
    rend_frame_begin();
    rend_frame_compact();
    if (queue) queue();
    rend_render_frame();
    EXPECT_EQ(g_pass_stack.index, 0u);
    EXPECT_EQ(g_target_stack.top, 0);
    EXPECT_EQ(g_camera_stack.top, 0);
    EXPECT_EQ(mem_up_mark(&g_arena), mark);
    EXPECT_EQ(g_renderer.main_depth, nullptr);
    EXPECT_EQ(g_renderer.second_depth, nullptr);
    EXPECT_EQ(g_renderer.scene_target, nullptr);
    EXPECT_EQ(g_colour_targets.in_use_count, held_prepass_targets() + held_by_test_)
        << "every colour target of the frame released but the depth pre-pass targets, the distortion map and the "
           "captured frame's targets kept";
    EXPECT_EQ(g_depth_targets.in_use_count, 0) << "every depth target of the frame released";
    EXPECT_EQ(g_back_buffer_target.surface, nullptr);
  }
};

}  // namespace rendertest
