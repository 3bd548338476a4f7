// Renderer start-up and shut-down, the device frame with the back-buffer
// target, and the render-target stack.
#include <functional>
#include <string>
#include <vector>

#include "engine/gfx/slots.h"
#include "engine/gfx/vertex_format.h"
#include "tests/engine/gfx/render_fixture.h"
#include "tests/support/child.h"

namespace {

using gfxtest::CallWindow;
using plat::harness::GfxCall;

// Adds nothing to its base fixture; the empty class only gives these tests their own suite name.
class Frame : public gfxtest::RendererTest {};

// ---- Start-up ----------------------------------------------------------------------------------------

std::vector<std::string> g_frame_steps;

// Notes each time the renderer asks for settings, and with which size. The three words are output
// and must be written on each call.
void record_settings(const RenderClient*, u32 w, u32 h, u32 words[3]) {
  g_frame_steps.push_back("settings " + std::to_string(w) + "x" + std::to_string(h));
  words[0] = words[1] = words[2] = 0;
}
// Records the back-buffer target's size at the moment of the call, which shows that the target is
// already filled in when the client is told.
void record_created(const RenderClient*, u32 w, u32 h) {
  g_frame_steps.push_back("created " + std::to_string(w) + "x" + std::to_string(h) + ", back buffer " +
                    std::to_string(g_back_buffer_target.width) + "x" + std::to_string(g_back_buffer_target.height));
}
// Runs in place of the engine's own registrations. Format 24 is the last built-in, so its
// declaration shows that the formats are done, while an empty texture slot 1 shows that the
// built-in textures come later. This table replaces the usual one, so Resample has to be
// registered here.
void record_families() {
  g_frame_steps.push_back(std::string("families: ") + (g_vertex_formats.formats[24].declaration != nullptr ? "formats" : "-") +
                    (tex_slot_entry(1) == nullptr ? ", no built-in texture" : ", built-in texture"));
  perm_register_resample();
}
// Must find both the built-in texture and the declaration. The declaration is reached through a
// pointer to a pointer, so the outer one is tested before it is followed.
void record_item_types() {
  g_frame_steps.push_back(std::string("item types: ") + (tex_slot_entry(1) != nullptr ? "built-in texture" : "-") +
                    (gfx_builtin_declaration(1) != nullptr && *gfx_builtin_declaration(1) != nullptr
                         ? ", flat-colour declaration"
                         : ""));
}
const FamilyRegisterFn kRecordedFamilies[1] = {record_families};
const FamilyRegistrations kRecordedTable = {kRecordedFamilies, 1, 0};

TEST_F(Frame, StartUpRunsItsStepsInOrder) {
  gfxtest::write_settings(gfxtest::kWindowed);
  g_frame_steps.clear();
  plat::harness::calllog_enable(true);
  // These three values are wrong on purpose. Start-up has to put each of them back, and without
  // them a skipped reset would go unnoticed.
  g_item_types.count = 3;
  g_pass_stack.index = 2;
  gfx_get_pass_state()->pass_code = 7;
  gfx_set_family_registrations(&kRecordedTable);
  gfx_set_item_type_registration(record_item_types);
  // The recording callbacks replace the fixture's provider, so each request the renderer makes
  // leaves a step in the list.
  provider_.client = RenderClient{nullptr, record_settings, record_created};
  gfx_renderer_init(&provider_.client);
  // gfx_renderer_init was called directly, so the flag is set by hand for the teardown to stop
  // what was opened.
  started_ = true;
  gfx_set_item_type_registration(nullptr);
  plat::harness::calllog_enable(false);

  EXPECT_EQ(g_frame_steps, (std::vector<std::string>{"settings 800x600",  // the device opening asks first
                                               "settings 800x600", "created 800x600, back buffer 800x600",
                                               "families: formats, no built-in texture",
                                               "item types: built-in texture, flat-colour declaration"}));
  const auto log = plat::harness::calllog_entries();
  ASSERT_GE(log.size(), 3u);
  // Only the first three logged calls are fixed here. Later calls may change without breaking this
  // test.
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
            (std::vector<std::string>{"gfx_renderer_init", "gfx_batch_kinds_clear", "gfx_command_arena_init"}));
  EXPECT_EQ(g_item_types.count, 0u);
  EXPECT_EQ(g_gfx.render_settings_count, 3);
  EXPECT_EQ(g_pass_stack.index, 0u);
  // The current pass must be the stack's first entry, not the one that the stale index 2 pointed
  // at.
  EXPECT_EQ(gfx_current_pass(), &g_pass_stack.entries[0]);
  EXPECT_EQ(gfx_get_pass_state()->pass_code, 0x0503);
  EXPECT_EQ(g_back_buffer_target.kind, kTargetColour);
  EXPECT_EQ(g_back_buffer_target.ms_class, 1);
  EXPECT_EQ(g_back_buffer_target.format, D3DFMT_A8R8G8B8);
  EXPECT_NE(g_back_buffer_target.entry, nullptr) << "swap chain 0";
}

// The pass-state bytes go back to their start values in field order.
TEST_F(Frame, PassStateResetWritesEveryField) {
  PassBytes* b = gfx_get_pass_state();
  // Fills each byte with a value that is neither 0 nor part of a start value, so a field the reset
  // misses stands out in the checks below.
  std::memset(b, 0x5A, sizeof(*b));
  gfx_pass_state_reset();
  EXPECT_EQ(b->pass_kind, 0);
  EXPECT_EQ(b->blend_path, 0);
  EXPECT_EQ(b->stencil_ref, 0);
  EXPECT_EQ(b->shadow_receive, 0);
  EXPECT_EQ(b->pass_code, 0x0503);
  for (f32 v : b->params) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(b->scale, 1.0f);
  EXPECT_EQ(b->alpha_write, 0);
  EXPECT_EQ(b->spare, 0);
  EXPECT_EQ(b->depth_params[0], 0.0f);
  EXPECT_EQ(b->depth_params[1], 0.0f);
  EXPECT_EQ(b->constant_block, nullptr);
  EXPECT_EQ(b->word, 0u);
  EXPECT_EQ(b->second_scale, 1.0f);
}

// Frames with a loss every third present: no back-buffer or swap-chain
// reference is held across a reset (the stand-in refuses the reset
// otherwise), the swap chain is taken again after each one, and shut-down
// leaves nothing alive.
TEST_F(Frame, ShutDownLeavesNothingAliveAfterLosses) {
  begin();
  // Over ten frames the third, sixth and ninth presents are lost, which is where the minimum of
  // three resets below comes from.
  plat::harness::gfx_lose_every(3);
  for (int i = 0; i < 10; ++i) {
    frame_begin();
    // The surface is taken again at each frame begin, also in the frame that follows a reset.
    EXPECT_NE(g_back_buffer_target.surface, nullptr);
    push_back_buffer();
    gfx_apply_target_state();
    gfx_clear(0, D3DCLEAR_TARGET);
    gfx_target_pop();
    gfx_frame_end();
    // Direct3D 9 refuses a reset while a back-buffer reference is held, so the surface must be let
    // go before the next frame check can reset.
    EXPECT_EQ(g_back_buffer_target.surface, nullptr) << "held only between frame begin and end";
  }
  EXPECT_GE(device().resets, 3u);
  // One more check lets a loss from the last present be dealt with, so the swap chain is there
  // before shut-down has to release it.
  ASSERT_TRUE(gfx_device_frame_check());
  EXPECT_NE(g_back_buffer_target.entry, nullptr);
  gfx_renderer_shutdown();
  // The renderer is already shut down, and the flag keeps the teardown from stopping it a second
  // time.
  started_ = false;
  EXPECT_EQ(plat::harness::gfx_live_objects(), 0);
}

// A reset for a new window size gives the back-buffer target the new size.
TEST_F(Frame, AfterAResetTheBackBufferTargetHasTheNewSize) {
  begin();
  EXPECT_EQ(g_back_buffer_target.width, 800);
  ShowWindow(g_main_window.window, SW_SHOW);
  // Pulling the right edge by 800 pixels doesn't give a width of 1600. The result is 1067, which
  // is 600 x 16 / 9 = 1066.7 rounded, and the height stays at 600.
  plat::harness::drag_edge(g_main_window.window, WMSZ_RIGHT, 800, 0);
  // The frame check carries out the reset, so the new sizes can only be read after it.
  ASSERT_TRUE(gfx_device_frame_check());
  EXPECT_EQ(device().params.BackBufferWidth, 1067u);
  EXPECT_EQ(g_back_buffer_target.width, 1067);
  EXPECT_EQ(g_back_buffer_target.height, 600);
}

// The frame clear turns the engine's R, G, B, A bytes into D3DCOLOR.
TEST_F(Frame, ClearSwapsTheFirstAndThirdColourBytes) {
  begin();
  frame_begin();
  push_back_buffer();
  gfx_apply_target_state();
  gfx_clear(0xFF332211u, D3DCLEAR_TARGET);  // R 0x11, G 0x22, B 0x33
  UINT pitch = 0;
  const auto bytes = plat::harness::gfx_surface_bytes(plat::harness::gfx_back_buffer(), &pitch);
  u32 argb = 0;
  // Reads row 10 at byte 40, which is pixel 10 at four bytes each. Rows are stepped by the pitch,
  // which may be larger than the width times four.
  std::memcpy(&argb, bytes.data() + 10 * pitch + 40, 4);
  // Red 0x11 has moved from the lowest byte to bits 16 to 23 and blue 0x33 the other way, while
  // green and alpha stay where they were.
  EXPECT_EQ(argb, 0xFF112233u);
  gfx_target_pop();
  gfx_frame_end();
}

// ---- The target stack -------------------------------------------------------------------------------

struct Sent {
  // The number of device calls that one step may cause, by kind.
  u32 targets;
  u32 depth;
  u32 viewports;
};

// Walks one stack through a series of changes and counts the device calls after each. Every step
// starts from what the step before it left applied, so the steps can't be reordered or removed
// without working out the counts again.
TEST_F(Frame, TheTopEntryIsSentOnlyWhereItDiffersFromTheAppliedOne) {
  begin();
  frame_begin();
  RenderTarget* a = gfx_target_create(0, 128, 64, D3DFMT_A8R8G8B8);
  RenderTarget* b = gfx_target_create(0, 128, 64, D3DFMT_A8R8G8B8);
  RenderTarget* d = gfx_depth_target_create(0, 128, 64, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(d, nullptr);
  RenderTarget* one[1] = {a};
  RenderTarget* two[2] = {a, b};
  const TargetRect whole{0, 0, 128, 64};
  // The changes capture the targets and arrays by reference, so those must stay alive until the
  // loop has run.
  struct Step {
    const char* name;
    std::function<void()> change;
    Sent sent;
  };
  // gfx_target_set_depth pushes an entry, while the colour and view calls change the top one. A
  // change of targets or depth sends all three kinds again, and a change of rectangle or depth
  // range sends only the viewport. Going from two targets back to one still costs two target
  // calls, because target 1 has to be set to none. The pop brings back the first push, which
  // differs from the entry without depth.
  const Step steps[] = {
      {"first push", [&] { gfx_target_set_depth(1, one, d, whole, kStandardViewMin, kStandardViewMax); }, {1, 1, 1}},
      {"an equal entry pushed", [&] { gfx_target_set_depth(1, one, d, whole, kStandardViewMin, kStandardViewMax); },
       {0, 0, 0}},
      {"the rectangle only", [&] { gfx_target_set_view(TargetRect{8, 8, 64, 32}, kStandardViewMin, kStandardViewMax); },
       {0, 0, 1}},
      {"the depth range only",
       [&] { gfx_target_set_view(TargetRect{8, 8, 64, 32}, kStandardViewMin, Vec4{1.0f, 1.0f, 0.5f, 0.0f}); },
       {0, 0, 1}},
      {"two targets", [&] { gfx_target_set_colour(2, two, d, whole, kStandardViewMin, kStandardViewMax); }, {2, 1, 1}},
      {"back to one", [&] { gfx_target_set_colour(1, one, d, whole, kStandardViewMin, kStandardViewMax); }, {2, 1, 1}},
      {"no depth", [&] { gfx_target_set_colour(1, one, nullptr, whole, kStandardViewMin, kStandardViewMax); },
       {1, 1, 1}},
      {"popped", [&] { gfx_target_pop(); }, {1, 1, 1}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // Counts calls from its construction on, so it has to be made before the change.
    CallWindow w;
    s.change();
    gfx_apply_target_state();
    // The second call must add nothing to the counts, since the first one made the applied entry
    // equal to the top.
    gfx_apply_target_state();  // nothing changed since
    EXPECT_EQ(w.count(GfxCall::SetRenderTarget), s.sent.targets);
    EXPECT_EQ(w.count(GfxCall::SetDepthStencilSurface), s.sent.depth);
    EXPECT_EQ(w.count(GfxCall::SetViewport), s.sent.viewports);
    if (std::string(s.name) == "back to one") {
      EXPECT_EQ(plat::harness::gfx_render_target(1), nullptr) << "target 1 set to none";
      EXPECT_EQ(plat::harness::gfx_render_target(0), a->surface);
    }
  }
  // Two entries were pushed and the last step popped one, so this pop empties the stack.
  gfx_target_pop();
  EXPECT_EQ(g_target_stack.top, 0);
  gfx_target_release(a);
  gfx_target_release(b);
  gfx_target_release(d);
  gfx_frame_end();
  EXPECT_EQ(plat::harness::gfx_render_target(1), nullptr);
  EXPECT_EQ(plat::harness::gfx_depth_surface(), nullptr) << "the frame end unbinds the depth surface";
}

// A released target leaves a value no handle has in the applied entry, so a
// new target that takes the same handle is sent again.
TEST_F(Frame, ATargetReleasedWhileAppliedIsSentAgainWhenItsHandleReturns) {
  begin();
  frame_begin();
  RenderTarget* a = gfx_target_create(0, 64, 64, D3DFMT_A8R8G8B8);
  const TargetRect rect{0, 0, 64, 64};
  gfx_target_set_depth(1, &a, nullptr, rect, kStandardViewMin, kStandardViewMax);
  gfx_apply_target_state();
  gfx_target_release(a);
  // Entry 0 holds what was last applied, not something that was pushed. The release must overwrite
  // the handle there.
  EXPECT_EQ(g_target_stack.entries[0].colour[0], gfx_target_forgotten());
  RenderTarget* b = gfx_target_create(0, 32, 32, D3DFMT_A8R8G8B8);
  // The test means something only if the handle is reused, so it stops here if it isn't.
  ASSERT_EQ(b, a) << "the handle comes back";
  CallWindow w;
  // Handle, depth, rectangle and range all equal the earlier entry. Only the overwritten handle in
  // entry 0 makes the comparison fail and the new surface go to the device.
  gfx_target_set_colour(1, &b, nullptr, rect, kStandardViewMin, kStandardViewMax);
  gfx_apply_target_state();
  EXPECT_EQ(w.count(GfxCall::SetRenderTarget), 1u);
  EXPECT_EQ(plat::harness::gfx_render_target(0), b->surface);
  gfx_target_pop();
  gfx_target_release(b);
  gfx_frame_end();
}

// An entry whose first target has no device object (the device refused it,
// or a loss took it) cannot be target 0: the targets stay as they are and
// are sent once it has one.
TEST_F(Frame, AnEntryWithoutADeviceObjectIsNotSent) {
  begin();
  frame_begin();
  push_back_buffer();
  gfx_apply_target_state();
  RenderTarget* a = gfx_target_create(0, 64, 64, D3DFMT_A8R8G8B8);
  // The surface is kept aside so that it can be put back later, and so that the release at the end
  // still finds it.
  IDirect3DSurface9* surface = a->surface;
  a->surface = nullptr;
  CallWindow w;
  gfx_target_set_depth(1, &a, nullptr, TargetRect{0, 0, 64, 64}, kStandardViewMin, kStandardViewMax);
  gfx_apply_target_state();
  EXPECT_EQ(w.count(GfxCall::SetRenderTarget), 0u);
  EXPECT_EQ(plat::harness::gfx_render_target(0), plat::harness::gfx_back_buffer());
  // The flag stays set, so the next apply tries again without any new change to the stack.
  EXPECT_EQ(g_target_stack.changed, 1) << "still to be sent";
  a->surface = surface;
  gfx_apply_target_state();
  EXPECT_EQ(plat::harness::gfx_render_target(0), surface);
  // Two pops, one for the entry with the created target and one for the back buffer below it.
  gfx_target_pop();
  gfx_target_pop();
  gfx_target_release(a);
  gfx_frame_end();
}

// The standard viewport over 1280 x 720.
TEST_F(Frame, TheTopEntrysTransformsAndBoxMatrix) {
  begin();
  frame_begin();
  push_back_buffer();
  // Only the top entry's numbers matter here. Nothing is applied, so the rectangle may be larger
  // than the 800 x 600 back buffer.
  gfx_target_set_view(TargetRect{0, 0, 1280, 720}, kStandardViewMin, kStandardViewMax);
  const Vec4 t = gfx_target_uv_transform();
  // x and y hold the scale, z and w the centre. A clip position of -1 gives -640 + 640 = 0 and +1
  // gives 1280. The y scale is negative because clip space points up and pixels run down, so +1
  // lands on row 0.
  EXPECT_FLOAT_EQ(t.x, 640.0f);
  EXPECT_FLOAT_EQ(t.y, -360.0f);
  EXPECT_FLOAT_EQ(t.z, 640.0f);
  EXPECT_FLOAT_EQ(t.w, 360.0f);
  Vec4 scale{};
  Vec4 offset{};
  gfx_target_pixel_transform(&scale, &offset);
  // As z * scale + offset, depth 0 goes to 0.125 and depth 1 to 0.9375.
  EXPECT_FLOAT_EQ(scale.z, 0.8125f);
  EXPECT_FLOAT_EQ(offset.z, 0.125f);
  EXPECT_FLOAT_EQ(offset.x, 640.0f);
  Mat34 m{};
  gfx_target_matrix(&m);
  // The matrix scales the clip range -1 to 1 down to a range one unit wide, with y turned over,
  // and its depth row repeats the scale and offset above.
  EXPECT_FLOAT_EQ(m.r[0].x, 0.5f);
  EXPECT_FLOAT_EQ(m.r[1].y, -0.5f);
  EXPECT_FLOAT_EQ(m.r[2].z, 0.8125f);
  EXPECT_FLOAT_EQ(m.r[2].w, 0.125f);
  gfx_target_pop();
  gfx_frame_end();
}

// Frame begin makes the applied entry unlike any real one; frame end
// empties both stacks.
TEST_F(Frame, TheFrameBeginsWithASentinelAndEndsWithEmptyStacks) {
  begin();
  frame_begin();
  EXPECT_EQ(g_camera_stack.top, 1);
  EXPECT_EQ(gfx_camera_current(), &camera_);
  // A rectangle at -1 and a depth minimum of 1e30 match no entry that a caller would push, so the
  // first apply of a frame sends everything, whatever the frame before left behind.
  EXPECT_EQ(g_target_stack.entries[0].rect.x, -1);
  EXPECT_EQ(g_target_stack.entries[0].minimum[0], 1e30f);
  EXPECT_EQ(g_target_stack.changed, 1);
  push_back_buffer();
  CallWindow w;
  gfx_apply_target_state();
  EXPECT_EQ(w.count(GfxCall::SetRenderTarget), 1u);
  EXPECT_EQ(plat::harness::gfx_render_target(0), plat::harness::gfx_back_buffer());
  // Set by hand, so that the check below can see the frame end clear it.
  g_gfx_frame.in_progress = 1;
  gfx_frame_end();
  EXPECT_EQ(g_target_stack.top, 0);
  EXPECT_EQ(g_camera_stack.top, 0);
  EXPECT_EQ(g_gfx_frame.in_progress, 0);
  EXPECT_EQ(plat::harness::gfx_presents(), 1u);
}

// Pushing past the stack's capacity or popping it empty ends the process
// with a message, as a full teardown list does.
TEST_F(Frame, OverflowAndUnderflowOfTheTargetStackAreFatal) {
  for (bool overflow : {true, false}) {
    // The failure ends the process, so each case runs in a child and the parent looks at its exit
    // code and error output. The device is started inside the child for the same reason.
    const auto r = zvtest::run_in_child([this, overflow] {
      begin();
      frame_begin();
      if (overflow) {
        // The loop includes its upper limit, so it pushes one entry more than the depth.
        for (u32 i = 0; i <= kTargetStackDepth; ++i) push_back_buffer();
      } else {
        gfx_target_pop();
      }
      // Reached only if the stack let the call through. The exit code is then 0 and the check
      // below fails.
      return 0;
    });
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.err.find(overflow ? "the render-target stack is full" : "the render-target stack was popped when empty"),
              std::string::npos)
        << r.err;
  }
}

}  // namespace
