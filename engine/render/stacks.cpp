// The pass-state stack, the fixed set-ups of the passes and the scene-target
// operations of the frame.
#include "engine/core/fatal.h"
#include "engine/gfx/counters.h"
#include "engine/gfx/device.h"
#include "engine/gfx/screen.h"
#include "engine/gfx/state.h"
#include "engine/render/render.h"
#include "platform/common/calllog.h"

namespace {

constexpr const char* kPassStackFull = "Internal error: the pass-state stack is full.";
constexpr const char* kPassStackEmpty = "Internal error: the pass-state stack was popped when empty.";

// The depth target of a scene entry: offscreen scene targets are never
// multisampled, so a multisampled device uses the plain second target.
RenderTarget* scene_depth() {
  return rend_multisampled() && g_renderer.second_depth != nullptr ? g_renderer.second_depth : g_renderer.main_depth;
}

}  // namespace

// ---- Pass-state stack --------------------------------------------------------------------------

void rend_push_pass_state() {
  PassStateStack& s = g_pass_stack;
  // The copy goes one entry above the current one, so the last usable index is kPassStackDepth -
  // 1; a push from there stops the program before anything is written past the array.
  if (s.index + 1 >= kPassStackDepth) core_fatal(kPassStackFull);
  s.entries[s.index + 1] = s.entries[s.index];
  ++s.index;
  gfx_set_current_pass(&s.entries[s.index]);
  ++g_render_counters.pass_pushes;
}

void rend_pop_pass_state() {
  PassStateStack& s = g_pass_stack;
  if (s.index == 0) core_fatal(kPassStackEmpty);
  // Both entries must still be in place here: the lower one is the state to return to and the
  // upper one the state now in force. The index therefore drops only afterwards.
  gfx_apply_state_block(s.entries[s.index - 1], s.entries[s.index]);
  --s.index;
  gfx_set_current_pass(&s.entries[s.index]);
}

void rend_reset_alpha_blend() {
  gfx_pass_send_blend(gfx_current_pass(), gfx_alpha_write_mode() ? 0x18411845u : 0x18451845u);
}

void rend_push_opaque_state(u32) {
  rend_push_pass_state();
  gfx_reset_pass_state_depth();
}

void rend_push_transparent_state(u32) {
  rend_push_pass_state();
  gfx_reset_pass_state();
  PassState* p = gfx_current_pass();
  gfx_pass_set_depth(p, D3DCMP_LESSEQUAL, false);
  gfx_set_depth_state(D3DCMP_LESSEQUAL, false);
  rend_reset_alpha_blend();
  gfx_pass_set_alpha_func(p, D3DCMP_GREATER, 0);
}

// Changes the current entry in place, without a push, so a caller that wants its earlier state
// back has to push first.
void rend_set_fullscreen_state() {
  PassState* p = gfx_current_pass();
  gfx_pass_send_alpha_test(p, false);
  gfx_pass_send_cull(p, D3DCULL_NONE);
  gfx_pass_set_depth(p, D3DCMP_ALWAYS, false);
  gfx_set_depth_state(D3DCMP_ALWAYS, false);
  gfx_reset_blend_state();
  gfx_pass_set_alpha_func(p, D3DCMP_GREATER, 0);
}

// ---- Scene targets ------------------------------------------------------------------------------

void rend_target_push_scene(u8* result) {
  plat::calllog_record("rend_target_push_scene");
  RenderTarget* snapshot = gfx_target_snapshot(&g_back_buffer_target);
  g_renderer.scene_target = snapshot;
  g_gfx_frame.target_switches = 0;
  if (result != nullptr) *result = 0;
  RenderTarget* colour = snapshot != nullptr ? snapshot : &g_back_buffer_target;
  // Without a snapshot the scene is drawn straight into the back buffer, and the depth target must
  // then be the main one to go with it.
  RenderTarget* depth = snapshot != nullptr ? scene_depth() : g_renderer.main_depth;
  gfx_target_set_depth(1, &colour, depth, rend_letterbox_rect(colour->width, colour->height), kStandardViewMin,
                       kStandardViewMax);
}

RenderTarget* rend_target_new_scene(bool full_rectangle) {
  plat::calllog_record("rend_target_new_scene");
  RenderTarget* fresh =
      gfx_target_create(0, g_back_buffer_target.width, g_back_buffer_target.height, D3DFMT_A8R8G8B8);
  // Failure returns before any shared state changes, so drawing goes on in the old scene target.
  if (fresh == nullptr) return nullptr;
  RenderTarget* previous = g_renderer.scene_target;
  ++g_gfx_frame.target_switches;
  g_renderer.scene_target = fresh;
  const TargetRect rect = full_rectangle ? TargetRect{0, 0, static_cast<i16>(fresh->width),
                                                      static_cast<i16>(fresh->height)}
                                         : rend_letterbox_rect(fresh->width, fresh->height);
  gfx_target_set_colour(1, &fresh, scene_depth(), rect, kStandardViewMin, kStandardViewMax);
  // The earlier target is not released here; the caller receives it and becomes responsible for
  // it.
  return previous;
}

void rend_target_present_scene() {
  plat::calllog_record("rend_target_present_scene");
  gfx_target_pop();
  g_back_buffer_target.tag = kBackBufferPresented;
  RenderTarget* scene = g_renderer.scene_target;
  if (scene == nullptr) return;
  IDirect3DDevice9* d = g_gfx.device;
  if (d != nullptr && scene->surface != nullptr && g_back_buffer_target.surface != nullptr &&
      d3d_succeeded(d->StretchRect(scene->surface, nullptr, g_back_buffer_target.surface, nullptr, D3DTEXF_POINT))) {
    ++g_render_counters.scene_copies;
  }
  // The scene target is released whether or not the copy succeeded; only the counter depends on
  // success.
  gfx_target_release(scene);
  ++g_gfx_frame.target_switches;
  g_renderer.scene_target = nullptr;
}

TargetRect rend_current_view_rect() {
  const RenderTarget* t = g_renderer.scene_target != nullptr ? g_renderer.scene_target : &g_back_buffer_target;
  return rend_letterbox_rect(t->width, t->height);
}
