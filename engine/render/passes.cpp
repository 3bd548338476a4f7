// The draw-list layer passes: each layer is collected against its pass's
// camera into scratch memory from the arena's upward cursor, sorted with the
// layer's flags and dispatched under the pass's state; the scratch goes when
// the layer is done. A pass pushes no camera and no state unless items came
// out, so an empty layer costs nothing on the device.
//
// Each pass also records its name and, per layer its mask selects, "layer N,
// light set L" with the light-set index it finds on entry, in the call log.
#include <cmath>
#include <cstdio>

#include "engine/core/arena.h"
#include "engine/core/math/bounds.h"
#include "engine/gfx/counters.h"
#include "engine/gfx/draw_items.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/render/distortion.h"
#include "engine/render/passes.h"
#include "engine/render/pending.h"
#include "engine/render/render.h"
#include "platform/common/calllog.h"

// Takes items from the shared draw lists and turns them into device draws, one layer at a time or,
// for the mid layers, as one batch. The usual path is arena mark, scratch, collect, sort, state
// push, dispatch, pop, restore, so item pointers die with the restore. Camera, light set, pass
// state and render target are shared state, set and undone around the draws. The depth passes
// share the pre-pass targets: rend_depth_prepass rotates and clears them, and
// rend_foreground_depth_pass adds to the current one without clearing, so it has to run later in
// the frame.
PrepassTargets g_prepass_targets;
// Zero stands for no source camera or a far distance of zero. Both depth passes write it before
// they draw.
f32 g_depth_reciprocal = 0.0f;

namespace {

// "layer N, light set L" for every layer and light-set index (-1 to 3).
struct LayerNames {
  // The second index is the light set plus one, so -1 sits at 0 and 3 at 4. The text "layer 23,
  // light set -1" takes 22 characters and its terminator.
  char text[kDrawListLayers][5][32];
  LayerNames() {
    for (u32 l = 0; l < kDrawListLayers; ++l) {
      for (int s = 0; s < 5; ++s) std::snprintf(text[l][s], sizeof(text[l][s]), "layer %u, light set %d", l, s - 1);
    }
  }
};

// The name table is built on the first call that finds the log enabled; being static, its strings
// outlive the call.
void record_layers(const char* pass, u64 mask) {
  if (!plat::calllog_enabled()) return;
  static const LayerNames names;
  plat::calllog_record(pass);
  const i8 set = rend_get_frame_record()->light_set;
  // A light set outside -1 to 3 falls to index 0 and is logged as -1; set 2 gives index 3.
  const int s = set >= -1 && set <= 3 ? set + 1 : 0;
  for (u32 l = 0; l < kDrawListLayers; ++l) {
    if ((mask >> l) & 1) plat::calllog_record(names.text[l][s]);
  }
}

DrawListSet* layers() { return &gfx_get_draw_lists()->set; }
// The mask keeps the index inside the two cameras, so k = 2 would read camera 0.
RenderCamera* list_camera(u32 k) { return &gfx_get_draw_lists()->cameras[k & 1]; }

// Scratch for `count` draw items; null when the arena cannot give it (the
// layer is then not drawn this frame).
DrawItem* scratch(u64 count) {
  // Counts whose byte size would not fit in 32 bits are turned away before the multiplication, so
  // it cannot wrap where size_t is 32 bits wide.
  if (count == 0 || count > 0xFFFFFFFFull / sizeof(DrawItem)) return nullptr;
  return static_cast<DrawItem*>(mem_up_try(&g_arena, static_cast<size_t>(count) * sizeof(DrawItem), 8));
}

// The size collection culls small objects against: the top entry's rectangle.
void collect_size(u32* width, u32* height) {
  // Reads the target stack at the time of the call, so a pass has to push its target before it
  // collects. A negative extent becomes 0 instead of wrapping to a huge unsigned size.
  const TargetRect r = gfx_target_top()->rect;
  *width = r.width > 0 ? static_cast<u32>(r.width) : 0;
  *height = r.height > 0 ? static_cast<u32>(r.height) : 0;
}

// The frame's split plan and receive record as the collector reads them;
// without a plan, one split over the whole depth and no shadow receiving.
struct Splits {
  // Not null after splits_from: either the context's plan or the static single split.
  const SplitPlan* set;
  // Null when there is no context or the context carries no record.
  const ShadowReceive* receive;
};
// A plan with no splits counts as no plan, so callers can multiply by split_count without getting
// zero. The fallback is static because the pointer handed out is used after this returns.
void splits_from(const PassContext* c, Splits* out) {
  static SplitPlan whole;
  whole.split_count = 1;
  whole.distances[0] = 0.0f;
  whole.distances[1] = 1e30f;
  const SplitPlan* plan = c != nullptr ? c->splits : nullptr;
  out->set = plan != nullptr && plan->split_count > 0 ? plan : &whole;
  out->receive = c != nullptr ? c->receive : nullptr;
}

// The items collected from one layer with one camera, sorted; empty when
// nothing came out (the scratch then already went back).
struct Collected {
  // The items are the half-open range from first to end. A null first means that nothing is to be
  // drawn, whether the layer was empty, culled away or refused scratch.
  DrawItem* first;
  DrawItem* end;
  // What the collector reported for the layer; the near pass tests it for kNodeSamplesScene before
  // it looks at single items.
  u16 flags;
};

// On success the scratch stays allocated and belongs to the caller, which must hold an arena mark
// of its own from before the call and restore it after the dispatch.
Collected collect_sorted(const RenderCamera* camera, u32 layer, u32 mode, u32 select_mask, u32 select_value) {
  DrawListLayer* l = &layers()->layers[layer];
  u8* const mark = mem_up_mark(&g_arena);
  // Sized for the layer's whole total, since how many items survive is known only after
  // collection.
  DrawItem* items = scratch(l->total);
  if (items == nullptr) return Collected{nullptr, nullptr, 0};
  u32 w = 0, h = 0;
  collect_size(&w, &h);
  u16 flags = 0;
  DrawItem* end = gfx_collect_draw_items(camera, items, &flags, l, mode, w, h, select_mask, select_value);
  if (end == items) {
    mem_up_restore(&g_arena, mark);
    return Collected{nullptr, nullptr, 0};
  }
  // The end pointer comes first here, while the dispatch takes the first item first. The mode is
  // the one the items were collected with.
  gfx_sort_draw_items(end, items, mode);
  return Collected{items, end, flags};
}

// Target state is applied before the items go out, so callers need to have their targets and pass
// state in place by now.
void dispatch(DrawItem* first, DrawItem* end) {
  gfx_apply_target_state();
  gfx_dispatch_draw_items(first, end);
}

// The collect, set and dispatch of the background and full-screen layers.
void draw_fullscreen_layer(u32 layer, const RenderCamera* camera) {
  // No camera is pushed here: the one passed in serves the list building alone.
  DrawListSet* set = layers();
  const u32 total = gfx_layer_item_count(set, rend_layer_bit(layer));
  if (total == 0) return;
  u8* const mark = mem_up_mark(&g_arena);
  DrawItem* items = scratch(total);
  if (items != nullptr) {
    u32 w = 0, h = 0;
    collect_size(&w, &h);
    DrawItem* end = gfx_build_layer_lists(set, items, rend_layer_bit(layer), camera, w, h);
    if (end != items) {
      // The alpha test is switched off after the full-screen set-up, so the set-up cannot turn it
      // back on. The pop puts back whatever state the caller had.
      rend_push_pass_state();
      rend_set_fullscreen_state();
      gfx_pass_send_alpha_test(gfx_current_pass(), false);
      dispatch(items, end);
      rend_pop_pass_state();
      ++g_render_counters.layers_drawn;
    }
  }
  // Reached also when scratch was refused or nothing came out; restoring to the mark then costs
  // nothing.
  mem_up_restore(&g_arena, mark);
}

// The texture binding of the scene capture, which named slot 2 holds while
// the sampling items draw.
TextureEntry g_capture_binding;
// Replaces the low 15 bits of the binding's sampler word; the higher bits stay as
// gfx_binding_from_target left them.
constexpr u32 kCaptureSamplerBits = 0x1412;
constexpr u16 kCaptureSlot = 2;

// Copies the scene rectangle of the top entry into a half-size target and
// binds it in slot 2; null (slot 2 left empty) when the device refuses it.
RenderTarget* capture_scene() {
  // Works on the first colour target of the top entry; with no colour target there is nothing to
  // copy and the slot is left untouched.
  const RenderTargetEntry* top = gfx_target_top();
  RenderTarget* source = top->colour_count > 0 ? top->colour[0] : nullptr;
  if (source == nullptr) return nullptr;
  const TargetRect r = top->rect;
  const u16 w = static_cast<u16>(r.width > 0 ? r.width : 0);
  const u16 h = static_cast<u16>(r.height > 0 ? r.height : 0);
  // Negative origins are raised to 0 before the narrowing, because -1 as a u16 would be 65535.
  const u16 rect[4] = {static_cast<u16>(r.x > 0 ? r.x : 0), static_cast<u16>(r.y > 0 ? r.y : 0), w, h};
  RenderTarget* copy = nullptr;
  // Halves round up, so an odd edge keeps its last column or row: 1280 x 720 gives 640 x 360, and
  // a width of 1279 also gives 640.
  rend_target_copy_rect(rect, &copy, source, 0, static_cast<u16>((w + 1) / 2), static_cast<u16>((h + 1) / 2),
                        D3DFMT_R5G6B5);
  if (copy == nullptr) return nullptr;
  gfx_binding_from_target(copy, &g_capture_binding);
  g_capture_binding.sampler.word = (g_capture_binding.sampler.word & ~0x7FFFu) | kCaptureSamplerBits;
  tex_slot_clear(kCaptureSlot);
  // The slot is given the address of a file-level binding, which stays valid after this function
  // returns.
  tex_slot_bind(kCaptureSlot, &g_capture_binding, 0, 0);
  return copy;
}

// The slot is emptied first, so it does not go on naming a texture whose target has been released.
void release_capture(RenderTarget* copy) {
  tex_slot_clear(kCaptureSlot);
  gfx_target_unbind_release(copy);
}

// The divisor of the mid-layer collection size for a w x h scene.
u32 mid_divisor(u64 pixels) {
  // The bounds are inclusive and common sizes sit right on them: 1280 x 720 is 921,600 and gives
  // 2, 1600 x 900 gives 3, 1920 x 1080 is 2,073,600 and gives 4.
  if (pixels <= 407040) return 1;
  if (pixels <= 921600) return 2;
  if (pixels <= 1440000) return 3;
  if (pixels <= 2073600) return 4;
  return 5;
}

// Clears the holder as well, so releasing the same holder twice does nothing the second time.
void release(RenderTarget** t) {
  if (*t == nullptr) return;
  gfx_target_release(*t);
  *t = nullptr;
}

// A missing context, camera or far distance publishes 0 instead of dividing by zero. A far
// distance of 1000 publishes 0.001.
void publish_depth_reciprocal(const PassContext* c) {
  const f32 far_distance = c != nullptr && c->source != nullptr ? c->source->params.far_distance : 0.0f;
  g_depth_reciprocal = far_distance != 0.0f ? 1.0f / far_distance : 0.0f;
}

// Asked for but not yet current. The depth passes skip layer 1 in this state, and skip layers 2 to
// 4 once the capture is active; the two states exclude each other.
bool capture_requested() { return g_capture.current_mode < 0 && g_capture.requested_mode >= 0; }
bool capture_active() { return g_capture.current_mode >= 0; }

}  // namespace

// ---- Targets the passes take ---------------------------------------------------------------------

bool rend_target_copy_rect(const u16 rect[4], RenderTarget** result, RenderTarget* source, u8 kind, u16 width,
                           u16 height, D3DFORMAT format) {
  // The result is written before the copy is attempted, so the caller owns the target even when
  // the copy is skipped. Callers tell success by the pointer, not by the return value.
  RenderTarget* t = gfx_target_create(kind, width, height, format);
  *result = t;
  IDirect3DDevice9* d = g_gfx.device;
  if (t != nullptr && t->surface != nullptr && source != nullptr && source->surface != nullptr && d != nullptr) {
    // RECT holds edges, not sizes: {10, 20, 300, 200} becomes right 310 and bottom 220. Widening
    // to LONG first keeps the sums from wrapping at 16 bits.
    const RECT from{rect[0], rect[1], static_cast<LONG>(rect[0]) + rect[2], static_cast<LONG>(rect[1]) + rect[3]};
    const RECT to{0, 0, width, height};
    d->StretchRect(source->surface, &from, t->surface, &to, D3DTEXF_POINT);
  }
  return true;
}

RenderTarget* rend_create_effect_mask_target() {
  ScreenEffects& e = g_screen_effects;
  // A refused target leaves the holder null, so the next call tries again; otherwise later calls
  // get the same target.
  if (e.mask_target == nullptr) {
    e.mask_target = gfx_target_create(0, g_back_buffer_target.width, g_back_buffer_target.height, D3DFMT_A8R8G8B8);
  }
  return e.mask_target;
}

void rend_mid_collect_size(u32 width, u32 height, u32* w, u32* h) {
  // The product is taken in 64 bits so that large sizes cannot overflow. For 1366 x 768 the
  // divisor is 3, and rounding up gives 456 x 256.
  const u32 d = mid_divisor(u64{width} * height);
  *w = (width + d - 1) / d;
  *h = (height + d - 1) / d;
}

// ---- Layer passes -----------------------------------------------------------------------------------

void rend_draw_layer(u32 k, u32 layer, u64 mask, bool depth_pass, u32 select_mask, u32 select_value) {
  // Logged before the early returns, so the call log shows the pass even when it draws nothing.
  record_layers("rend_draw_layer", mask);
  // The range test comes first because the shift and the layer index both rely on it.
  if (layer >= kDrawListLayers || ((mask >> layer) & 1) == 0 || layers()->layers[layer].total == 0) return;
  // Set before collection and cleared on both paths below, whether or not items came out.
  rend_set_camera_light_set(k);
  u8* const mark = mem_up_mark(&g_arena);
  u32 mode = g_renderer.layer_flags[layer];
  if (rend_multisampled() && !depth_pass) mode &= ~(kCollectGroupMean | kCollectLargeTest);
  const Collected c = collect_sorted(list_camera(k), layer, mode, select_mask, select_value);
  // The push can fail. The state push, the draw and both pops sit inside the branch, so the stacks
  // stay balanced.
  if (c.first != nullptr && rend_push_draw_camera(k)) {
    rend_push_opaque_state(0);
    dispatch(c.first, c.end);
    rend_pop_pass_state();
    rend_pop_draw_camera();
    ++g_render_counters.layers_drawn;
  }
  rend_clear_light_set();
  mem_up_restore(&g_arena, mark);
}

// A non-null setup has to push exactly one pass state, because the single pop at the end undoes
// it. With a null setup the layers draw under the caller's state and nothing is popped.
void rend_draw_layers(const PassContext* context, u64 mask, PassSetupFn setup, u32 argument, u32 select_mask,
                      u32 select_value) {
  record_layers("rend_draw_layers", mask);
  if (mask == 0) return;
  Splits s;
  splits_from(context, &s);
  const RenderCamera* camera = context != nullptr && context->source != nullptr ? context->source : gfx_camera_current();
  DrawListSet* set = layers();
  bool ran = false;
  for (u32 l = 0; l < kDrawListLayers; ++l) {
    if (((mask >> l) & 1) == 0 || set->layers[l].total == 0) continue;
    u8* const mark = mem_up_mark(&g_arena);
    // Room for each item once per split: 100 items over 4 splits need 400 entries. The 64-bit
    // product lets scratch judge the true size.
    DrawItem* items = scratch(u64{set->layers[l].total} * s.set->split_count);
    if (items != nullptr) {
      u32 w = 0, h = 0;
      collect_size(&w, &h);
      const u32 mode = g_renderer.layer_flags[l];
      DrawItem* end = gfx_collect_draw_items_planar(camera, items, &set->layers[l], mode, w, h, s.set, s.receive,
                                                    select_mask, select_value);
      if (end != items) {
        if (!ran && setup != nullptr) setup(argument);
        ran = true;
        gfx_sort_draw_items(end, items, mode);
        gfx_apply_target_state();
        // Has to get the same split plan and receive record the items were collected with.
        gfx_draw_items_with_blocks(items, s.set, s.receive, end);
        ++g_render_counters.layers_drawn;
      }
    }
    // Given back after each layer, so the peak use is that of the largest layer and not the sum of
    // them.
    mem_up_restore(&g_arena, mark);
  }
  if (ran && setup != nullptr) rend_pop_pass_state();
}

void rend_draw_background_layer() {
  record_layers("rend_draw_background_layer", rend_layer_bit(0));
  draw_fullscreen_layer(0, list_camera(0));
}

void rend_draw_layer_fullscreen(const PassContext* context) {
  record_layers("rend_draw_layer_fullscreen", rend_layer_bit(17));
  const RenderCamera* camera = context != nullptr && context->source != nullptr ? context->source : gfx_camera_current();
  draw_fullscreen_layer(17, camera);
}

void rend_draw_final_layer() {
  record_layers("rend_draw_final_layer", rend_layer_bit(23));
  DrawListSet* set = layers();
  const u32 total = gfx_layer_item_count(set, rend_layer_bit(23));
  if (total == 0) return;
  // From here on, each path runs down to the clear at the end, including refused scratch and a
  // failed camera push.
  rend_set_camera_light_set(1);
  u8* const mark = mem_up_mark(&g_arena);
  if (DrawItem* items = scratch(total)) {
    u32 w = 0, h = 0;
    collect_size(&w, &h);
    DrawItem* end = gfx_build_layer_lists(set, items, rend_layer_bit(23), list_camera(1), w, h);
    if (end != items && rend_push_draw_camera(1)) {
      rend_push_pass_state();
      PassState* p = gfx_current_pass();
      gfx_pass_send_alpha_test(p, false);
      gfx_pass_send_cull(p, D3DCULL_NONE);
      // Depth goes both into the pass record and through gfx_set_depth_state. Comparing with
      // ALWAYS and not writing puts the layer over whatever is there and leaves the depth buffer
      // as it was.
      gfx_pass_set_depth(p, D3DCMP_ALWAYS, false);
      gfx_set_depth_state(D3DCMP_ALWAYS, false);
      gfx_pass_send_blend(p, 0x4420442u);
      gfx_pass_set_alpha_func(p, D3DCMP_GREATER, 0);
      dispatch(items, end);
      rend_pop_pass_state();
      rend_pop_draw_camera();
      ++g_render_counters.layers_drawn;
    }
  }
  mem_up_restore(&g_arena, mark);
  rend_clear_light_set();
}

void rend_draw_near_layers(u64 mask, bool capture) {
  record_layers("rend_draw_near_layers", mask);
  DrawListSet* set = layers();
  // Bits above the last layer are trimmed off before counting. The count is taken before culling,
  // so the camera and state below can be pushed although no item survives.
  if (gfx_layer_item_count(set, mask & ((u64{1} << kDrawListLayers) - 1)) == 0) return;
  rend_set_camera_light_set(1);
  if (!rend_push_draw_camera(1)) {
    rend_clear_light_set();
    return;
  }
  // One camera and one transparent state span the whole loop, unlike rend_draw_layer, which pushes
  // them for a single layer.
  rend_push_transparent_state(0);
  // Set even when the copy is refused, so later layers do not ask the device again.
  bool captured = false;  // a capture was tried in this call
  RenderTarget* copy = nullptr;
  for (u32 l = 0; l < kDrawListLayers; ++l) {
    if (((mask >> l) & 1) == 0 || set->layers[l].total == 0) continue;
    u8* const mark = mem_up_mark(&g_arena);
    const u32 mode = g_renderer.layer_flags[l];
    Collected c = collect_sorted(list_camera(1), l, mode, 4, 4);
    if (c.first != nullptr) {
      if (capture && !captured && (c.flags & kNodeSamplesScene) != 0) {
        // The sampling items sort after the others of their order, so the
        // scene is copied once, just before the first of them draws.
        for (DrawItem* i = c.first; i < c.end; ++i) {
          // The extra command bit changes the sort key, which is why the range has to be sorted a
          // second time.
          if ((i->flags & kNodeSamplesScene) != 0) i->command |= 1u << kCommandSplitShift;
        }
        gfx_sort_draw_items(c.end, c.first, mode);
        // Finds the first sampling item. Everything from there on goes out after the copy,
        // including plain items of later orders, which are therefore not in the captured picture.
        DrawItem* split = c.first;
        while (split < c.end && (split->flags & kNodeSamplesScene) == 0) ++split;
        if (split > c.first) dispatch(c.first, split);
        copy = capture_scene();
        captured = true;
        if (copy != nullptr) ++g_render_counters.scene_copies;
        dispatch(split, c.end);
      } else {
        dispatch(c.first, c.end);
      }
      ++g_render_counters.layers_drawn;
    }
    mem_up_restore(&g_arena, mark);
  }
  // Released after the loop and not per layer, because sampling items in later layers read the
  // same copy.
  if (copy != nullptr) release_capture(copy);
  rend_pop_pass_state();
  rend_pop_draw_camera();
  rend_clear_light_set();
}

void rend_draw_mid_layers(const PassContext* context) {
  record_layers("rend_draw_mid_layers", rend_layer_bit(10) | rend_layer_bit(11) | rend_layer_bit(12) | rend_layer_bit(13) | rend_layer_bit(14));
  DrawListSet* set = layers();
  const bool distortion = g_post.post_flag != 0;
  // Layers 10 and 11 drop out of the count, the scratch size and the collection together when the
  // flag is off, though the log line above still names them.
  const u64 counted = (distortion ? rend_layer_bit(10) | rend_layer_bit(11) : 0) | rend_layer_bit(12) | rend_layer_bit(13) | rend_layer_bit(14);
  if (gfx_layer_item_count(set, counted) == 0) return;
  const RenderCamera* camera = context != nullptr && context->source != nullptr ? context->source : gfx_camera_current();
  const TargetRect view = rend_current_view_rect();
  const u32 vw = view.width > 0 ? static_cast<u32>(view.width) : 0;
  const u32 vh = view.height > 0 ? static_cast<u32>(view.height) : 0;
  u32 w = 0, h = 0;
  rend_mid_collect_size(vw, vh, &w, &h);
  // Published once the pass has items to consider; an early return leaves the previous pass's size
  // standing.
  g_mid_collect_width = w;
  g_mid_collect_height = h;
  Splits s;
  splits_from(context, &s);

  u8* const mark = mem_up_mark(&g_arena);
  const auto total = [&](u32 l) -> u64 { return ((counted >> l) & 1) != 0 ? set->layers[l].total : 0; };
  // Two blocks hold the five layers: 11, 12 and 14 packed in one, 10 and 13 in the other. Layer 13
  // needs room per split: 50 items in layer 10 and 20 in layer 13 with 4 splits take 130 entries.
  DrawItem* a = scratch(total(11) + total(12) + total(14));
  DrawItem* b = scratch(total(10) + total(13) * s.set->split_count);
  struct Range {
    DrawItem* first;
    DrawItem* end;
  } ranges[kDrawListLayers] = {};
  const auto collect = [&](u32 l, DrawItem** cursor) {
    // The range starts out empty at the cursor, so a refused block or an empty layer leaves first
    // equal to end and is skipped later.
    ranges[l] = Range{*cursor, *cursor};
    if (*cursor == nullptr || total(l) == 0) return;
    const u32 mode = g_renderer.layer_flags[l];
    DrawItem* end = l == 13 ? gfx_collect_draw_items_planar(camera, *cursor, &set->layers[l], mode, w, h, s.set,
                                                            s.receive, 4, 4)
                            : gfx_collect_draw_items(camera, *cursor, nullptr, &set->layers[l], mode, w, h, 4, 4);
    // Sorts this layer's part alone. The cursor then moves past the survivors, so the next layer
    // in the block follows directly.
    gfx_sort_draw_items(end, *cursor, mode);
    ranges[l].end = end;
    *cursor = end;
  };
  DrawItem* ca = a;
  DrawItem* cb = b;
  collect(11, &ca);
  collect(12, &ca);
  collect(14, &ca);
  collect(10, &cb);
  collect(13, &cb);
  // The distortion pass runs before layers 12 to 14 draw, and needs items in just one of its two
  // layers.
  if (distortion && (ranges[10].end != ranges[10].first || ranges[11].end != ranges[11].first)) {
    rend_distortion_pass(gfx_target_top()->depth, ranges[10].first, ranges[10].end, ranges[11].first,
                         ranges[11].end);
  }
  for (u32 l : {12u, 13u, 14u}) {
    if (ranges[l].first == ranges[l].end) continue;
    // Layer 13 was collected per split, so it draws with the split plan under the transparent
    // state; layers 12 and 14 use the full-screen state and the plain dispatch.
    if (l == 13) {
      rend_push_transparent_state(0);
    } else {
      rend_push_pass_state();
      rend_set_fullscreen_state();
    }
    gfx_apply_target_state();
    if (l == 13) {
      gfx_draw_items_with_blocks(ranges[l].first, s.set, s.receive, ranges[l].end);
    } else {
      gfx_dispatch_draw_items(ranges[l].first, ranges[l].end);
    }
    rend_pop_pass_state();
    ++g_render_counters.layers_drawn;
  }
  // Comes last because all the ranges, including those handed to the distortion pass, point into
  // this scratch.
  mem_up_restore(&g_arena, mark);
}

u32 g_mid_collect_width = 0;
u32 g_mid_collect_height = 0;

// ---- Depth passes -----------------------------------------------------------------------------------

u32 rend_mask_clear_value(const RenderCamera* camera) {
  // Without a camera the mask clears to 0.
  if (camera == nullptr) return 0;
  ProjectedSizeRecord r{};
  r.model = camera->camera;
  r.projection = camera->view_projection;
  r.distance = camera->params.far_distance;
  return math_projected_scale_byte(r);
}

// The target pop and the state pop have separate conditions, because the mask state is pushed even
// when the depth target is then refused.
void rend_depth_prepass(const PassContext* context, bool mask_effect) {
  plat::calllog_record("rend_depth_prepass");
  IDirect3DDevice9* d = g_gfx.device;
  PassBytes* pass = gfx_get_pass_state();
  RenderTarget* mask = nullptr;
  u32 clear_value = 0;
  if (mask_effect) {
    mask = rend_create_effect_mask_target();
    rend_push_pass_state();
    PassState* p = gfx_current_pass();
    p->colour_write = static_cast<u16>(p->colour_write | 0xF0);
    // The value 15 turns on all four channels of render target 1, where the mask is bound as the
    // second colour target.
    if (d != nullptr) d->SetRenderState(D3DRS_COLORWRITEENABLE1, 15);
    clear_value = rend_mask_clear_value(context != nullptr ? context->source : nullptr);
  }
  // The target of the previous frame goes; this frame's becomes it.
  PrepassTargets& t = g_prepass_targets;
  // The order matters: the old previous target must go before its holder is overwritten. A current
  // target without a surface is dropped instead of rotated, so previous is either null or has a
  // surface.
  release(&t.previous);
  if (t.current != nullptr && t.current->surface == nullptr) release(&t.current);
  t.previous = t.current;
  t.current = gfx_target_create(0, g_back_buffer_target.width, g_back_buffer_target.height, D3DFMT_R32F);

  RenderTarget* depth = g_renderer.second_depth != nullptr ? g_renderer.second_depth : g_renderer.main_depth;
  const TargetRect rect = rend_letterbox_rect(g_back_buffer_target.width, g_back_buffer_target.height);
  const bool two = mask_effect && mask != nullptr && t.current != nullptr;
  bool pushed = false;
  if (t.current != nullptr) {
    RenderTarget* first = t.current;
    gfx_target_set_depth(1, &first, depth, rect, kStandardViewMin, kStandardViewMax);
    pushed = true;
    gfx_apply_target_state();
    // The colour target clears to 1.0. Depth and stencil are included only with a depth target,
    // because Direct3D 9 fails the whole clear when they are asked for without one.
    gfx_clear(0xFFFFFFFFu, D3DCLEAR_TARGET | (depth != nullptr ? D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL : 0));
    if (two) {
      // The mask is bound alone for its clear, because one clear would fill both targets with the
      // same colour. Afterwards both are bound together for the layers.
      gfx_target_set_colour(1, &mask, nullptr, rect, kStandardViewMin, kStandardViewMax);
      gfx_apply_target_state();
      // The clear takes the engine's R, G, B, A bytes: the value's top byte is alpha.
      const u32 v = clear_value >> 24;
      // Keeps the top byte and zeroes the rest: 0x7F123456 clears with 0x7F000000.
      gfx_clear(v << 24, D3DCLEAR_TARGET);
      RenderTarget* both[2] = {t.current, mask};
      gfx_target_set_colour(2, both, depth, rect, kStandardViewMin, kStandardViewMax);
      gfx_apply_target_state();
    }
  }
  publish_depth_reciprocal(context);

  if (pushed) {
    // The split is on when neither effect bit is set, or when the renderer asks for it.
    const bool foreground_split =
        (g_screen_effects.idle & (kEffectLevelIdle | kEffectMaskEmpty)) == 0 || g_renderer.foreground_split != 0;
    // Layers 1 and 2 go first here with alpha writes off, and the old setting is put back after
    // them. With both the split and the mask on, this pass leaves them out, and
    // rend_foreground_depth_pass draws the same two layers.
    if (foreground_split && !mask_effect) {
      pass->pass_kind = 1;
      const u8 alpha_write = pass->alpha_write;
      pass->alpha_write = 0;
      if (!capture_requested()) rend_draw_layer(1, 1, rend_layer_bit(1), true, 6, 6);
      if (!capture_active()) rend_draw_layers(context, rend_layer_bit(2), rend_push_opaque_state, 1, 6, 6);
      pass->alpha_write = alpha_write;
    }
    pass->pass_kind = mask_effect ? 3 : 1;
    if (!foreground_split && !capture_requested()) rend_draw_layer(1, 1, rend_layer_bit(1), true, 6, 6);
    if (!capture_active()) {
      // With the split, layer 2 has been dealt with separately, so layer 3 goes alone; without it,
      // 2 and 3 share one call.
      rend_draw_layers(context, foreground_split ? rend_layer_bit(3) : rend_layer_bit(2) | rend_layer_bit(3), rend_push_opaque_state, 1, 6, 6);
      rend_draw_layer(0, 4, rend_layer_bit(4), true, 6, 6);
    }
    // Put back to 0 so that later passes do not draw as depth passes.
    pass->pass_kind = 0;
    gfx_target_pop();
  }
  if (mask_effect) rend_pop_pass_state();
}

void rend_foreground_depth_pass(const PassContext* context) {
  plat::calllog_record("rend_foreground_depth_pass");
  RenderTarget* target = g_prepass_targets.current;
  // Nothing to add to when the pre-pass got no target this frame.
  if (target == nullptr) return;
  // A depth target is bound only on a multisampled device; otherwise the layers draw into the
  // colour target without one.
  RenderTarget* depth = rend_multisampled() ? g_renderer.second_depth : nullptr;
  gfx_target_set_depth(1, &target, depth, rend_letterbox_rect(g_back_buffer_target.width, g_back_buffer_target.height),
                       kStandardViewMin, kStandardViewMax);
  gfx_apply_target_state();
  publish_depth_reciprocal(context);
  PassBytes* pass = gfx_get_pass_state();
  pass->pass_kind = 1;
  if (!capture_requested()) rend_draw_layer(1, 1, rend_layer_bit(1), true, 6, 6);
  if (!capture_active()) rend_draw_layers(context, rend_layer_bit(2), rend_push_opaque_state, 1, 6, 6);
  pass->pass_kind = 0;
  gfx_target_pop();
}

void rend_prepass_targets_release() {
  release(&g_prepass_targets.previous);
  release(&g_prepass_targets.current);
}
