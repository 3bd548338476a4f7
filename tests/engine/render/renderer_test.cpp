// The renderer's start-up state, its render client, the frame record with
// its light sets, the letterboxed rectangle and the renderer's cameras.
#include <cmath>
#include <cstring>

#include "tests/engine/render/render_fixture.h"

namespace {

// Starts nothing by itself: a test that needs the device calls start_renderer with the settings it
// wants, and the others work on the global records directly. The base TearDown stops the renderer
// only if it was started.
class Renderer : public rendertest::RendererTest {};

// ---- Start-up and reset --------------------------------------------------------------------------

TEST_F(Renderer, StartUpSetsTheDefaultsTheFrameReads) {
  // Both are set to values other than the defaults first, so the checks below prove that start-up
  // wrote them and did not just find them there.
  g_screen_effects.idle = 0;
  g_letterbox.bar_flag = 0;
  start_renderer();
  const u8 flags[kDrawListLayers] = {0, 2, 2, 10, 10, 0, 0, 4, 5, 4, 4, 0, 0, 4, 0, 4, 4, 0, 4, 4, 4, 5, 4, 0};
  EXPECT_EQ(std::memcmp(g_renderer.layer_flags, flags, sizeof(flags)), 0);
  const DrawListSet& set = gfx_get_draw_lists()->set;
  EXPECT_EQ(set.layer_count, kDrawListLayers);
  EXPECT_EQ(set.layers[17].number, 17);
  EXPECT_EQ(g_screen_effects.idle, kEffectLevelIdle);
  EXPECT_EQ(g_letterbox.bar_flag, 1);
  EXPECT_EQ(g_view_settings.scene_far, 2048.0f);
  EXPECT_EQ(g_view_settings.clear_enabled, 1u);
  EXPECT_EQ(g_shadow_settings.flags, 0x10);
  EXPECT_EQ(g_shadow_settings.map_size, 1024);
  EXPECT_EQ(g_post.chain_mode, 1);
  EXPECT_EQ(g_post.post_flag, 1);
  EXPECT_EQ(g_capture.current_mode, -1);
  EXPECT_EQ(g_colour_layers.id_map[31], kNoColourLayer);
  EXPECT_EQ(rend_reset_state(), -1);
  EXPECT_EQ(g_frame_lights.capacity, 512);
}

// The render client: multisampling follows display flag bit 0.
TEST_F(Renderer, TheRenderClientAsksForFourSamplesWhenTheDisplayFlagsSay) {
  // Filled with 9 so that the zeros expected in words 0 and 2 must have been written. The second
  // call finds a 4 in word 1 and has to overwrite it with 0.
  u32 words[3] = {9, 9, 9};
  g_gfx.display_flags = kDisplayMultisample;
  g_render_client.device_settings(&g_render_client, 800, 600, words);
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 4u);
  EXPECT_EQ(words[2], 0u);
  g_gfx.display_flags = kDisplayVsync;
  g_render_client.device_settings(&g_render_client, 800, 600, words);
  EXPECT_EQ(words[1], 0u);
  u32 a = 0;
  u32 b = 0;
  g_render_client.size_hint(&g_render_client, &a, &b, 7, 11);
  EXPECT_EQ(a, 7u);
  EXPECT_EQ(b, 11u);
  // Serves only as a non-null address. The hook must forget both pointers when a device is
  // created.
  RenderTarget atlas{};
  g_shadow_atlas[0] = g_shadow_atlas[1] = &atlas;
  g_render_client.device_created(&g_render_client, 800, 600);
  EXPECT_EQ(g_shadow_atlas[0], nullptr);
  EXPECT_EQ(g_shadow_atlas[1], nullptr);
  g_gfx.display_flags = 0;
}

// A multisampled display asks for a multisampled device, and a change of
// the flag reaches the device at the next frame check.
TEST_F(Renderer, TheFramePostsAChangedSampleCount) {
  start_renderer(rendertest::kMultisampled);
  EXPECT_EQ(device().params.MultiSampleType, D3DMULTISAMPLE_4_SAMPLES);
  frame();
  // This alone does not reach the device. The next frame posts the change after its own frame
  // check has run, so it still draws with four samples, and the frame after that applies it.
  gfx_set_display_flags(0);
  frame();  // posts the change
  EXPECT_EQ(device().params.MultiSampleType, D3DMULTISAMPLE_4_SAMPLES);
  frame();  // its frame check applies it
  EXPECT_EQ(device().params.MultiSampleType, D3DMULTISAMPLE_NONE);
  EXPECT_FALSE(rend_multisampled());
}

// ---- Frame record ---------------------------------------------------------------------------------

TEST_F(Renderer, TheFrameRecordStartsWithItsFreeListAndDefaultLightSets) {
  RenderFrameRecord* r = rend_get_frame_record();
  // Fills the record with junk so that a field the init forgets shows up as a wrong value instead
  // of a lucky zero.
  std::memset(static_cast<void*>(r), 0x5A, sizeof(*r));
  rend_frame_record_init();
  u32 free_nodes = 0;
  for (AttachLink* l = &r->free_head->link; l != nullptr; l = l->next) ++free_nodes;
  EXPECT_EQ(free_nodes, kAttachNodes);
  EXPECT_EQ(r->free_head, &r->nodes[0]);
  // An empty ring points at itself in both directions, unlike the free list above, which ends in
  // null.
  EXPECT_EQ(r->ring.next, &r->ring);
  EXPECT_EQ(r->ring.prev, &r->ring);
  EXPECT_EQ(r->light_set, kNoLightSet);
  for (const LightSet& s : r->light_sets) {
    EXPECT_EQ(s.factor_a, 1.0f);
    EXPECT_EQ(s.colours_a[2].x, 0.2f);
    EXPECT_EQ(s.colours_b[1].w, 1.0f);
    EXPECT_EQ(s.falloff_scale, -1.0f);
    EXPECT_EQ(s.falloff_bias, 1e30f);
    EXPECT_EQ(s.desc.outer, 1e30f);
    // The light axis is the third basis column.
    EXPECT_NEAR(s.basis.r[0].z, -0.57735f, 1e-5f);
    EXPECT_NEAR(s.basis.r[2].z, 0.57735f, 1e-5f);
  }
  // The camera's sets start at index 2, so 0 selects set 2 and 1 selects set 3.
  rend_set_camera_light_set(1);
  EXPECT_EQ(r->light_set, 3);
  rend_set_camera_light_set(0);
  EXPECT_EQ(r->light_set, 2);
  rend_clear_light_set();
  EXPECT_EQ(r->light_set, 0);
}

TEST_F(Renderer, LightDescriptionsGoToTheSetsOfTheMask) {
  rend_frame_record_init();
  RenderFrameRecord* r = rend_get_frame_record();
  LightDesc d{};
  d.type = 3;
  d.inner = 2.0f;
  d.outer = 10.0f;
  rend_expand_light_params(&d, 0);
  EXPECT_EQ(r->light_sets[0].desc.type, 0) << "mask 0 changes nothing";
  // Bits 0 and 2 select sets 0 and 2. The falloff is a line in distance: scale -1 / (10 - 2) =
  // -0.125 and bias 10 / 8 = 1.25, which gives 1 at the inner distance 2 and 0 at the outer
  // distance 10.
  rend_expand_light_params(&d, 0b0101);
  EXPECT_FLOAT_EQ(r->light_sets[0].falloff_scale, -0.125f);
  EXPECT_FLOAT_EQ(r->light_sets[0].falloff_bias, 1.25f);
  EXPECT_FLOAT_EQ(r->light_sets[2].falloff_scale, -0.125f);
  EXPECT_EQ(r->light_sets[1].desc.type, 0);
  d.type = 1;
  // Mask 15 covers all four sets. Type 1 stores the description but leaves the falloff alone, so
  // set 0 keeps -0.125 from the call before and set 1 keeps its default -1.
  rend_expand_light_params(&d, 15);
  for (const LightSet& s : r->light_sets) EXPECT_EQ(s.desc.type, 1);
  EXPECT_FLOAT_EQ(r->light_sets[0].falloff_scale, -0.125f) << "type 1 keeps its falloff";
  EXPECT_FLOAT_EQ(r->light_sets[1].falloff_scale, -1.0f);
}

// ---- Letterbox and cameras -----------------------------------------------------------------------

TEST_F(Renderer, TheLetterboxedRectangleScalesTheBordersToTheTarget) {
  // Borders are in back-buffer pixels, in the order left, top, right, bottom, and scale by target
  // size over this size. In the last case 11 x 640 / 1280 = 5.5: the left edge rounds up to 6, the
  // right edge 634.5 rounds down to 634, and the width is 634 - 6 = 628.
  g_back_buffer_target.width = 1280;
  g_back_buffer_target.height = 720;
  struct Case {
    u8 borders[4];
    u32 w, h;
    TargetRect rect;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 1280, 720, {0, 0, 1280, 720}},
      {{0, 0, 0, 0}, 640, 360, {0, 0, 640, 360}},
      {{10, 0, 0, 0}, 640, 360, {5, 0, 635, 360}},
      {{10, 20, 30, 40}, 1280, 720, {10, 20, 1240, 660}},
      {{11, 0, 11, 0}, 640, 360, {6, 0, 628, 360}},  // ceil on the left, floor on the right
  };
  for (const Case& c : cases) {
    std::memcpy(g_letterbox.borders, c.borders, 4);
    const TargetRect r = rend_letterbox_rect(c.w, c.h);
    EXPECT_EQ(r.x, c.rect.x);
    EXPECT_EQ(r.y, c.rect.y);
    EXPECT_EQ(r.width, c.rect.width);
    EXPECT_EQ(r.height, c.rect.height);
  }
  std::memset(g_letterbox.borders, 0, 4);
}

TEST_F(Renderer, TheDefaultCameraAndTheDrawListCameras) {
  start_renderer();
  const RenderCamera& d = g_default_camera;
  EXPECT_EQ(g_default_camera_set, 1);
  EXPECT_FLOAT_EQ(d.params.field, 0.5497787f);
  EXPECT_FLOAT_EQ(d.params.aspect, 800.0f / 600.0f);
  EXPECT_EQ(d.params.near_distance, 0.125f);
  EXPECT_EQ(d.params.far_distance, 64.0f);
  EXPECT_EQ(d.params.window_x1, 1.0f);
  EXPECT_EQ(d.applied_params.field, d.params.field) << "the applied copy saved";
  g_default_camera.params.field = 1.0f;
  rend_camera_setup_default(false);
  EXPECT_EQ(g_default_camera.params.field, 1.0f) << "kept without reset";
  rend_camera_setup_default(true);

  // Camera 1 from the top of the stack, near and far replaced.
  RenderCamera top{};
  gfx_camera_set(math_mat34_from_translation(Vec4{1, 2, 3, 0}), &top,
                 ProjectionParams{0.7f, 2.0f, 1.0f, 500.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
  gfx_camera_stack_begin(&top);
  // With no view camera the stack's top supplies the matrix, field and aspect, so the field
  // argument of 0 is not used. Near and far replace the top's 1 and 500, and the last two
  // arguments become the depth range.
  rend_camera_prepare(1, nullptr, 0.125f, 64.0f, 0.0f, 0.0f, 0.125f);
  const RenderCamera& c1 = gfx_get_draw_lists()->cameras[1];
  EXPECT_EQ(c1.params.field, 0.7f);
  EXPECT_EQ(c1.params.aspect, 2.0f);
  EXPECT_EQ(c1.params.near_distance, 0.125f);
  EXPECT_EQ(c1.params.far_distance, 64.0f);
  EXPECT_EQ(c1.camera.r[1].w, 2.0f);
  EXPECT_EQ(c1.depth_min, 0.0f);
  EXPECT_EQ(c1.depth_max, 0.125f);
  // From a view camera: its matrix, the field of view given, the back
  // buffer's aspect.
  RenderCamera view{};
  // Given the top's parameters, aspect 2 and field 0.7, so that the checks can tell them from the
  // 800 / 600 and 0.9 that must be used instead. The reference c1 sees the second result without
  // being fetched again.
  gfx_camera_set(math_mat34_from_translation(Vec4{7, 0, 0, 0}), &view, top.params);
  rend_camera_prepare(1, &view, 0.5f, 32.0f, 0.9f, 0.0f, 0.125f);
  EXPECT_EQ(c1.camera.r[0].w, 7.0f);
  EXPECT_EQ(c1.params.field, 0.9f);
  EXPECT_FLOAT_EQ(c1.params.aspect, 800.0f / 600.0f);
  EXPECT_EQ(c1.params.near_distance, 0.5f);
  gfx_camera_stack_end();
}

// A mirrored frame flips culling while it draws and leaves the camera as it
// found it.
TEST_F(Renderer, AMirroredFrameRestoresItsCamera) {
  start_renderer();
  g_renderer.mirror = 1;
  // Taken before the frame, because mirroring swaps the window's left and right edges while the
  // frame is drawn. Camera 0 still shows the swap afterwards, with x0 greater than x1, while the
  // default camera and the cull flip must be back to normal.
  const f32 x0 = g_default_camera.params.window_x0;
  frame();
  EXPECT_EQ(g_default_camera.params.window_x0, x0);
  EXPECT_EQ(g_cull_flip, 0);
  EXPECT_GT(gfx_get_draw_lists()->cameras[0].params.window_x0, gfx_get_draw_lists()->cameras[0].params.window_x1)
      << "the scene camera was made from the mirrored camera";
}

}  // namespace
