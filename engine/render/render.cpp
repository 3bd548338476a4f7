// The render frame: start-up, shut-down and reset of the renderer, the frame
// hooks, the passes of the frame in their order, and the frame record with
// its light sets.
#include "engine/render/render.h"
#include "engine/render/colour_layers.h"
#include "engine/render/post.h"

#include <cstdio>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/rotation.h"
#include "engine/gfx/counters.h"
#include "engine/gfx/draw_items.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/screen.h"
#include "engine/gfx/state.h"
#include "engine/render/distortion.h"
#include "engine/render/passes.h"
#include "engine/render/pending.h"
#include "engine/render/splits.h"
#include "engine/render/volumes.h"
#include "engine/text/icons.h"
#include "engine/render/halo_pass.h"
#include "platform/common/calllog.h"

// Owns the renderer's long-lived state and runs a frame from set-up to finish. rend_init fills the
// defaults; rend_frame_begin clears the per-frame requests, and rend_render_frame then makes the
// depth targets, draws the layers into the back buffer and the scene target, and hands over to
// rend_frame_finish, which undoes the set-up. The passes communicate through shared globals: the
// published light lists, the current light set, the pass state and the scene target. Each is set
// just before the draws that read it and put back afterwards, so moving a draw changes what it
// sees.
const RenderClient g_render_client = {rend_client_size_hint, rend_client_device_settings, rend_client_device_created};

f32 g_screen_fx_phase = 0.0f;
f32 g_screen_fx_phase_rate = 0.0f;
RendererState g_renderer;

namespace {

RenderFrameRecord g_frame_record;

// The display flags' quality options the frame reads (the effective flags).
constexpr u8 kEnginePostEffects = 1u << 3;

// The per-layer collection flags, layers 0 to 23.
constexpr u8 kLayerFlags[kDrawListLayers] = {0, 2, 2, 10, 10, 0, 0, 4, 5, 4, 4, 0,
                                             0, 4, 0, 4, 4, 0, 4, 4, 4, 5, 4, 0};
// The light set of each draw-list camera.
constexpr i8 kCameraLightSet[2] = {2, 3};

u8 engine_flags() { return g_gfx.effective_flags; }

// The direction has three components of 1/sqrt(3), so it is already unit length. Only factors,
// colours and basis are filled here; the description and falloff come from
// rend_expand_light_params.
void light_sets_defaults(RenderFrameRecord* r) {
  const Mat34 basis = math_mat34_from_direction(Vec4{-0.57735f, -0.57735f, 0.57735f, 0.0f});
  for (LightSet& s : r->light_sets) {
    s.factor_a = 1.0f;
    s.factor_b = 1.0f;
    for (Vec4& c : s.colours_a) c = Vec4{0.2f, 0.2f, 0.2f, 1.0f};
    s.basis = basis;
    for (Vec4& c : s.colours_b) c = Vec4{0.9f, 0.9f, 0.9f, 1.0f};
  }
}

void print_summary() {
  const RenderCounters& c = g_render_counters;
  // A run that ends before its first frame divides by 1 instead of 0.
  const f64 n = c.frames > 0 ? static_cast<f64>(c.frames) : 1.0;
  auto per = [n](u64 v) { return static_cast<f64>(v) / n; };
  std::fprintf(stderr,
               "zorvane: render: %llu frames, %llu draws; per frame: %.2f draws, %.2f dispatch runs, %.2f items "
               "collected, %.2f layers drawn, %.2f pass-state pushes, %.2f of %.2f target applies sent, %.2f scene "
               "copies, %.2f of %.2f render states sent (%.2f more in the default-state restores); %llu draw items "
               "skipped, %llu command records refused\n",
               static_cast<unsigned long long>(c.frames), static_cast<unsigned long long>(c.draws), per(c.draws),
               per(c.dispatch_runs), per(c.items_collected), per(c.layers_drawn), per(c.pass_pushes),
               per(c.target_applies_sent), per(c.target_applies_asked), per(c.scene_copies), per(c.states_sent),
               per(c.states_requested), per(c.restore_states), static_cast<unsigned long long>(c.items_skipped),
               static_cast<unsigned long long>(g_command_arena.refused));
}

// Clears the caller's pointer as well, so a second release of the same slot does nothing; the
// frame finish and the shut-down rely on that for targets that were not made.
void release_target(RenderTarget** t) {
  if (*t == nullptr) return;
  gfx_target_release(*t);
  *t = nullptr;
}

}  // namespace

// ---- Render client -------------------------------------------------------------------------------

void rend_client_size_hint(const RenderClient*, u32* first_out, u32* second_out, u32 first, u32 second) {
  *first_out = first;
  *second_out = second;
}

void rend_client_device_settings(const RenderClient*, u32, u32, u32 words[3]) {
  // The second word is the sample count, 4 or 0. rend_multisampled reads its low four bits and
  // rend_frame_setup compares them with the current display flag, so these places must agree on
  // the encoding.
  words[0] = 0;
  words[1] = (g_gfx.display_flags & kDisplayMultisample) != 0 ? 4 : 0;
  words[2] = 0;
}

void rend_client_device_created(const RenderClient*, u32, u32) {
  // The pointers are only forgotten here; nothing is released.
  g_shadow_atlas[0] = nullptr;
  g_shadow_atlas[1] = nullptr;
}

// ---- Frame record ----------------------------------------------------------------------------------

RenderFrameRecord* rend_get_frame_record() { return &g_frame_record; }

void rend_attach_nodes_init() {
  RenderFrameRecord& r = g_frame_record;
  for (u32 i = 0; i < kAttachNodes; ++i) {
    // The free nodes form a chain through next alone, with null after the last. The ring is
    // circular instead: it is empty when its head points at itself both ways.
    r.nodes[i].link.next = i + 1 < kAttachNodes ? &r.nodes[i + 1].link : nullptr;
    r.nodes[i].link.prev = nullptr;
    r.nodes[i].state = 0;
  }
  r.free_head = &r.nodes[0];
  r.ring.next = r.ring.prev = &r.ring;
}

void rend_frame_record_init() {
  plat::calllog_record("rend_frame_record_init");
  rend_attach_nodes_init();
  light_sets_defaults(&g_frame_record);
  LightDesc d{};
  d.inner = 1e30f;
  d.outer = 1e30f;
  // Mask 15 covers sets 0 to 3. The zeroed description has type 0, so the falloff becomes the
  // constant pair of that branch and the two huge distances are only stored.
  rend_expand_light_params(&d, 15);
  g_frame_record.light_set = kNoLightSet;
}

void rend_frame_record_clear() {
  plat::calllog_record("rend_frame_record_clear");
  // Resets only the ring's head; the free list, the node states and the light sets stay as they
  // are.
  g_frame_record.ring.next = g_frame_record.ring.prev = &g_frame_record.ring;
}

void rend_expand_light_params(const LightDesc* d, u32 mask) {
  // The loop ends as soon as no higher bit is left, so a mask of 5 visits sets 0 to 2 and changes
  // 0 and 2.
  for (u32 n = 0; n < kLightSets && (mask >> n) != 0; ++n) {
    if (((mask >> n) & 1) == 0) continue;
    LightSet& s = g_frame_record.light_sets[n];
    s.desc = *d;
    if (d->type == 0) {
      // The huge bias swamps any distance in normal use, so a light of this type does not fade.
      s.falloff_scale = -1.0f;
      s.falloff_bias = 1e30f;
    } else if (d->type == 3) {
      // scale * distance + bias falls from 1 at inner to 0 at outer: for 2 and 10 the pair is
      // -0.125 and 1.25. The two distances must differ, because their span divides. Types other
      // than 0 and 3 leave the set's earlier falloff in place.
      const f32 span = d->outer - d->inner;
      s.falloff_scale = -1.0f / span;
      s.falloff_bias = d->outer / span;
    }
  }
}

// The mask folds the index to 0 or 1, so the table is never read out of bounds: camera 0 selects
// set 2 and camera 1 set 3.
void rend_set_camera_light_set(u32 camera) { g_frame_record.light_set = kCameraLightSet[camera & 1]; }
// Goes back to set 0, the frame's ordinary set, and not to kNoLightSet, which marks the time
// outside a frame.
void rend_clear_light_set() { g_frame_record.light_set = 0; }

// ---- Start-up, shut-down, reset ---------------------------------------------------------------------

bool rend_multisampled() { return (g_gfx.render_settings[1] & 15) != 0; }

void rend_defaults_init() {
  ViewSettings& v = g_view_settings;
  // The ranges go to different users: default_far to the split plan, the scene pair to draw-list
  // camera 0 and the near pair to camera 1. The scene range begins at 32 while the other two end
  // at 64, so they overlap.
  v.default_near = 0.125f;
  v.default_far = 64.0f;
  v.scene_near = 32.0f;
  v.scene_far = 2048.0f;
  v.clear_colour = 0;
  v.clear_enabled = 1;
  v.near_near = 0.125f;
  v.near_far = 64.0f;
  v.view_offset[0] = v.view_offset[1] = v.view_offset[2] = 0.0f;
  v.view_scale = 1.0f;
  rend_camera_setup_default(true);
  PostState& p = g_post;
  p.bloom_threshold = 0.75f;
  p.base_alpha[0] = 1.0f;
  p.base_alpha[1] = 0.0f;
  p.chain_mode = 1;
  rend_shadow_settings_defaults(&g_shadow_settings);
  p.post_flag = 1;
  p.oscillators_run = 1;
  for (ScreenEffectSlot& s : g_screen_effects.slots) s.type = 0;
  rend_blur_defaults();
}

void rend_draw_lists_init() {
  DrawListSet& set = gfx_get_draw_lists()->set;
  set.layer_count = kDrawListLayers;
  for (u32 l = 0; l < kDrawListLayers; ++l) {
    // A layer carries its own index, so code given only the layer can tell which one it is.
    set.layers[l].number = static_cast<u8>(l);
    set.layers[l].total = 0;
    std::memset(set.layers[l].bins, 0, sizeof(set.layers[l].bins));
  }
}

u8 rend_third_pass_flag = 0;

void rend_init() {
  plat::calllog_record("rend_init");
  rend_third_pass_flag = 0;
  g_render_counters = RenderCounters{};
  g_renderer.mirror = 0;
  rend_block_allocator_init();
  rend_query_pool_init();
  rend_defaults_init();
  rend_draw_lists_init();
  std::memcpy(g_renderer.layer_flags, kLayerFlags, sizeof(kLayerFlags));
  // These two loops force bits 2 and 8 for layers 1 to 4 whatever the table says. With the present
  // table they change nothing, but an edit to those bits there would be overridden here. The layer
  // modes must be set after them.
  for (u32 l : {1u, 2u}) g_renderer.layer_flags[l] = static_cast<u8>((g_renderer.layer_flags[l] & ~8u) | 2u);
  for (u32 l : {3u, 4u}) g_renderer.layer_flags[l] |= 2u | 8u;
  gfx_set_layer_modes(g_renderer.layer_flags);
  rend_effect_state_reset();
  g_screen_effects.hook = nullptr;
  rend_lights_init();
  ScreenEffects& e = g_screen_effects;
  e.level = 0.0f;
  e.mask = nullptr;
  e.mask_bytes = 0;
  // With this bit set the frame runs no mask effect, and the effect does not ask for a foreground
  // split.
  e.idle = kEffectLevelIdle;
  e.cell_size = 0.0f;
  e.columns = e.rows = 0;
  e.grid = MaskGrid{};
  e.mask_target = nullptr;
  rend_color_cube_init();
  for (u8& b : g_letterbox.borders) b = 0;
  g_letterbox.bar_colour = 0;
  g_letterbox.bar_flag = 1;
}

void rend_shutdown() {
  plat::calllog_record("rend_shutdown");
  release_target(&g_capture.processed);
  // The captured picture is released only while a capture mode is active; otherwise the pointer is
  // left alone.
  if (g_capture.current_mode >= 0) release_target(&g_capture.captured);
  release_target(&g_post.distortion_map);
  rend_prepass_targets_release();
  rend_query_pool_shutdown();
  rend_block_allocator_reset();
  print_summary();
}

int rend_reset_state() {
  plat::calllog_record("rend_reset_state");
  rend_block_allocator_reset();
  rend_reset_oscillators();
  g_screen_effects.hook = nullptr;
  ColourLayers& c = g_colour_layers;
  // A zero here also switches off the colour cube pass of the frame.
  c.type4 = 0;
  c.count = 0;
  c.changed = 0;
  std::memset(c.id_map, kNoColourLayer, sizeof(c.id_map));
  rend_color_layers_reset();
  // The result is the same on every call and says nothing about success.
  return -1;
}

// ---- Frame hooks -----------------------------------------------------------------------------------

void rend_frame_begin() {
  plat::calllog_record("rend_frame_begin");
  ++g_renderer.frame_counter;
  // A failed check only asks the program to quit; the rest of the begin still runs, so the frame
  // is left in a consistent state.
  if (!gfx_device_frame_check()) g_frame.quit_request = 1;
  gfx_command_arena_begin(g_renderer.frame_counter);
  g_renderer.current_layers = &gfx_get_draw_lists()->set;
  g_gfx_frame.in_progress = 1;
  // Requests last one frame: game code must submit its radial effect and lights after this point
  // and before the render frame, or they are lost.
  g_post.radial_request = 0;
  g_light_submissions.point_count = 0;
  g_light_submissions.ground_count = 0;
  g_light_submissions.fade_count = 0;
}

void rend_frame_compact() {
  plat::calllog_record("rend_frame_compact");
  rend_block_compact(&gfx_get_draw_lists()->set);
}

void rend_frame_setup() {
  // Compares what the player asked for with the settings in force and posts a change only on a
  // difference. The depth targets below follow the settings in force, not this wish.
  const u32 wanted = (g_gfx.display_flags & kDisplayMultisample) != 0 ? 4 : 0;
  if (wanted != (g_gfx.render_settings[1] & 15)) {
    const u32 words[3] = {0, wanted, 0};
    gfx_post_render_settings(words);
  }
  gfx_frame_begin(&g_default_camera);
  // A depth target the device refuses stays null: what needs it is skipped
  // this frame and it is asked for again the next.
  const u16 w = g_back_buffer_target.width;
  const u16 h = g_back_buffer_target.height;
  g_renderer.main_depth = gfx_depth_target_create(0, w, h, 1);
  g_renderer.second_depth = rend_multisampled() ? gfx_depth_target_create(0, w, h, 0) : nullptr;
  gfx_get_pass_state()->pass_kind = 0;
  // Set 0 holds for most of the frame; the foreground split switches to 1 for its layers, and the
  // finish puts back kNoLightSet.
  g_frame_record.light_set = 0;
  rend_build_light_lists();
  rend_fold_colour_layers();
  // The module hook comes last, when the light lists and colour layers are built; its counterpart
  // opens rend_frame_finish, before any of that is taken down.
  core_modules_pass_v8();
}

void rend_frame_finish() {
  core_modules_pass_v9();
  // Cleared after the hook, which can therefore still see that the layers changed in this frame.
  g_colour_layers.changed = 0;
  LightLists& l = g_light_lists;
  l.published_frame = nullptr;
  l.published_a = nullptr;
  l.published_b = nullptr;
  // The lists are emptied, not freed, and either may be null.
  if (l.list_a != nullptr) l.list_a->count = 0;
  if (l.list_b != nullptr) l.list_b->count = 0;
  g_frame_record.light_set = kNoLightSet;
  release_target(&g_renderer.second_depth);
  release_target(&g_renderer.main_depth);
  gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
  rend_query_pool_compact();
  gfx_frame_end();
}

// ---- The render frame ----------------------------------------------------------------------------

void rend_render_frame() {
  plat::calllog_record("rend_render_frame");
  if (g_renderer.credits != 0) ++g_renderer.credits_frames;
  // 1-2: every scratch allocation of the passes goes when the cursor is put back.
  u8* const mark = mem_up_mark(&g_arena);
  rend_frame_setup();
  DrawLists* lists = gfx_get_draw_lists();
  DrawListSet* layers = &lists->set;
  const ViewSettings& view = g_view_settings;
  ScreenEffects& effects = g_screen_effects;
  LightLists& lights = g_light_lists;
  const bool multisampled = rend_multisampled();

  // 3-6.
  rend_distortion_upkeep();
  gfx_layer_bins_total(layers);
  // From here on an active capture stands in for the scene: the background and most layers are
  // skipped and the stored picture is drawn instead.
  const bool capture_active = rend_update_capture_mode() >= 0;
  RenderCamera* source = gfx_camera_current();

  // 7-8: shadow splits.
  const ShadowSettings& shadow = g_shadow_settings;
  const bool shadows = rend_shadows_on();
  SplitPlan splits;
  ShadowReceive receive{};
  // With shadows off the plan is still made, as one split with a shadow distance of 0, so the pass
  // context is always filled in.
  rend_split_plan(shadows ? shadow.split_count : 1, &splits, source, source->params.near_distance,
                  shadows ? shadow.shadow_distance : 0.0f, view.default_far, shadow.split_blend,
                  shadow.override_distances);
  rend_shadow_split_pass(source, &splits, &receive, layers);
  const PassContext context{source, &splits, &receive};

  // 9-11: the near camera, the mirror, the scene camera.
  const RenderCamera* view_camera = g_view_camera.enabled ? &g_view_camera.camera : nullptr;
  rend_camera_prepare(1, view_camera, view.near_near, view.near_far,
                      view_camera != nullptr ? view_camera->params.field : 0.0f, 0.0f, 0.125f);
  const bool mirrored = g_renderer.mirror != 0;
  // Mirroring reverses the winding of triangles, so culling is flipped with it. The shadow splits
  // are already drawn by now with the camera unmirrored, while the scene camera below is made from
  // the mirrored one.
  if (mirrored) {
    gfx_camera_mirror(source);
    g_cull_flip = 1;
  }
  ProjectionParams scene_params = source->params;
  scene_params.near_distance = view.scene_near;
  scene_params.far_distance = view.scene_far;
  RenderCamera* scene_camera = gfx_camera_set(source->camera, &lists->cameras[0], scene_params);
  // Confines the scene camera to the last sixteenth of the depth range, so its geometry stays
  // behind whatever is written below 0.9375.
  scene_camera->depth_min = 0.9375f;
  scene_camera->depth_max = 1.0f;

  // 12: the depth pre-pass.
  const bool mask_effect = (effects.idle & (kEffectLevelIdle | kEffectMaskEmpty)) == 0 && !capture_active;
  bool clear_depth = true;
  if (multisampled || mask_effect) {
    rend_depth_prepass(&context, mask_effect);
    // When only the mask effect asked for the pre-pass, the frame clear leaves depth alone; with
    // multisampling, or with no pre-pass, depth is cleared.
    clear_depth = multisampled;
  }

  // 13-15: point lights, the back buffer, the frame clear.
  rend_cull_point_lights(g_light_submissions.point_count, g_light_submissions.points, source, 3);
  RenderTarget* back = &g_back_buffer_target;
  gfx_target_set_depth(1, &back, g_renderer.main_depth, rend_letterbox_rect(back->width, back->height),
                       kStandardViewMin, kStandardViewMax);
  effects.grid = MaskGrid{};
  u32 clear = view.clear_enabled != 0 ? D3DCLEAR_TARGET : 0;
  // Direct3D refuses a depth or stencil clear when no depth surface is bound, which would lose the
  // colour clear as well.
  if (clear_depth && g_renderer.main_depth != nullptr) clear |= D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;
  if (clear != 0) {
    gfx_apply_target_state();
    gfx_clear(view.clear_colour, clear);
  }

  // 16-17.
  gfx_get_pass_state()->blend_path = g_post.chain_mode;
  if (capture_active) {
    gfx_apply_target_state();
    rend_draw_captured_frame();
  } else {
    rend_draw_background_layer();
  }

  // 18-21: the opaque layers.
  const bool foreground_split =
      (effects.idle & (kEffectLevelIdle | kEffectMaskEmpty)) == 0 || g_renderer.foreground_split != 0;
  // A capture was asked for but none is active, so this frame draws the scene and captures it near
  // the end. The halo waits until after that and so stays out of the picture. Its three places
  // exclude each other: after the capture if one is requested, else in the foreground split, else
  // here.
  const bool capture_requested = g_capture.current_mode < 0 && g_capture.requested_mode >= 0;
  // Layer 1 is the first halo layer: the halo pass uploads the halo's
  // constants just before it draws (one of three places each frame).
  if (!foreground_split && !capture_requested) {
    rend_halo_pass();
    rend_draw_layer(1, 1, rend_layer_bit(1), false, 4, 4);
  }
  if (lights.list_a != nullptr && lights.list_a->count != 0) lights.published_a = lights.list_a;
  if (!capture_active) {
    lights.published_frame = &g_frame_lights;
    // With a foreground split, layer 2 is held back here, and layer 6 below, to be drawn over the
    // finished scene in step 28.
    rend_draw_layers(&context, foreground_split ? rend_layer_bit(3) : rend_layer_bit(2) | rend_layer_bit(3), rend_push_opaque_state, 0, 4, 4);
    lights.published_frame = nullptr;
    rend_draw_layer(0, 4, rend_layer_bit(4), false, 4, 4);
  }

  // 22-23: the scene target and the transparent layers.
  gfx_target_pop();
  u8 pushed = 0;
  rend_target_push_scene(&pushed);
  if (!capture_active) {
    rend_draw_layers(&context, foreground_split ? rend_layer_bit(5) : rend_layer_bit(5) | rend_layer_bit(6), rend_push_transparent_state, 0, 4, 4);
  }

  // 24-27: the mask effect or screen-effect slot 1, then slot 0.
  bool mask_ran = false;
  if (mask_effect) {
    // The call swaps in a new scene target and returns the old one to read from. When it returns
    // null the effect is dropped for this frame and slot 1 is not drawn in its place.
    if (RenderTarget* previous = rend_target_new_scene(false)) {
      rend_mask_effect_pass(source, previous);
      mask_ran = true;
    }
  } else {
    rend_draw_screen_effect_slot(1);
  }
  // The flag and the mask pointer last one frame. The later steps test the locals taken earlier,
  // so clearing them here does not change the path of this frame.
  effects.idle = static_cast<u8>(effects.idle & ~kEffectMaskEmpty);
  effects.mask = nullptr;
  if (mask_ran) release_target(&effects.mask_target);
  rend_draw_screen_effect_slot(0);
  lights.published_a = nullptr;

  // 28: the foreground split.
  if (foreground_split) {
    if (mask_effect) rend_foreground_depth_pass(&context);
    RenderTarget* scene = g_renderer.scene_target;
    IDirect3DDevice9* d = g_gfx.device;
    // The scene is copied to the back buffer because the foreground is drawn there, against the
    // main depth. The counter rises only when the copy succeeds; a failure does not stop the step.
    if (scene != nullptr && scene->surface != nullptr && back->surface != nullptr && d != nullptr &&
        d3d_succeeded(d->StretchRect(scene->surface, nullptr, back->surface, nullptr, D3DTEXF_POINT))) {
      ++g_render_counters.scene_copies;
    }
    gfx_target_set_colour(1, &back, g_renderer.main_depth, rend_letterbox_rect(back->width, back->height),
                          kStandardViewMin, kStandardViewMax);
    release_target(&g_renderer.scene_target);
    if (!capture_requested) {
      rend_halo_pass();
      rend_draw_layer(1, 1, rend_layer_bit(1), false, 4, 4);
    }
    if (!capture_active) {
      g_frame_record.light_set = 1;
      lights.published_frame = &g_frame_lights;
      rend_draw_layers(&context, rend_layer_bit(2), rend_push_opaque_state, 0, 4, 4);
      lights.published_frame = nullptr;
      rend_draw_layers(&context, rend_layer_bit(6), rend_push_transparent_state, 0, 4, 4);
      g_frame_record.light_set = 0;
    }
    gfx_target_pop();
    // The scene target was released above, so it is pushed anew for the layers that follow.
    rend_target_push_scene(&pushed);
  }

  // 29-30: the atlas goes; the later transparent layers.
  rend_shadow_release(&receive);
  if (!capture_active) {
    rend_draw_layers(&context, rend_layer_bit(7) | rend_layer_bit(8) | rend_layer_bit(9), rend_push_transparent_state, 0, 4, 4);
    rend_draw_mid_layers(&context);
    rend_draw_layers(&context, rend_layer_bit(15), rend_push_transparent_state, 0, 4, 4);
    if (g_post.distortion_drawn != 0 && (engine_flags() & kEnginePostEffects) != 0) {
      // The borders are extended before the swap, while this target is still the one the composite
      // will read.
      rend_extend_borders(g_renderer.scene_target);
      if (RenderTarget* previous = rend_target_new_scene(false)) {
        rend_distortion_composite(previous, rend_current_view_rect());
        rend_distortion_decay();
        gfx_target_release(previous);
      }
    }
    // Drawn after the composite, so this layer is not distorted.
    rend_draw_layers(&context, rend_layer_bit(16), rend_push_transparent_state, 0, 4, 4);
    rend_draw_layer_fullscreen(&context);
    rend_draw_near_layers(rend_layer_bit(18), false);
  }

  // 31: the colour cube over the whole frame.
  if (g_colour_layers.type4 != 0) {
    if (RenderTarget* previous = rend_target_new_scene(true)) {
      gfx_apply_target_state();
      ScreenEffectSlot record{};
      record.type = 4;
      rend_draw_screen_effect(previous, &record, 0);
      // The cube pass works on the whole target, so the view rectangle is set again for the later
      // layers.
      gfx_target_set_view(rend_current_view_rect(), kStandardViewMin, kStandardViewMax);
      gfx_target_release(previous);
    }
  }

  // 32-37: the capture, the near layers, the post chain and the final layer.
  if (capture_requested) {
    rend_capture_frame(rend_current_view_rect());
    // The new capture is drawn back at once, so this frame already shows the picture that the
    // following frames will show.
    rend_draw_captured_frame();
    rend_halo_pass();
    rend_draw_layer(1, 1, rend_layer_bit(1), false, 4, 4);
  }
  rend_draw_near_layers(rend_layer_bit(19), false);
  rend_draw_near_layers(rend_layer_bit(20) | rend_layer_bit(21) | rend_layer_bit(22), true);
  rend_draw_screen_effect_slot(2);
  gfx_get_pass_state()->blend_path = 0;
  if ((engine_flags() & kEnginePostEffects) != 0) rend_post_chain(g_renderer.scene_target);
  rend_draw_screen_effect_slot(3);
  rend_draw_final_layer();

  // 38-43.
  if (mirrored) g_cull_flip = 0;
  rend_draw_letterbox_bars(g_letterbox.bar_colour);
  rend_target_present_scene();
  if (mirrored) {
    // A second mirroring undoes the first. It acts on the top of the stack, so that must again be
    // the camera mirrored in step 10.
    if (RenderCamera* top = gfx_camera_current()) gfx_camera_mirror(top);
  }
  ++g_render_counters.frames;
  rend_frame_finish();
  mem_up_restore(&g_arena, mark);
}
