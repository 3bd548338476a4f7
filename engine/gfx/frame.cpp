// The device frame, the back-buffer target with its swap-chain records, and
// the render-target stack.
#include "engine/gfx/frame.h"

#include <cstring>

#include "engine/core/fatal.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/counters.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/screen.h"
#include "engine/gfx/state.h"

TargetStack g_target_stack;
RenderTarget g_back_buffer_target;
GfxFrame g_gfx_frame;

namespace {

constexpr const char* kTargetStackFull = "Internal error: the render-target stack is full.";
constexpr const char* kTargetStackEmpty = "Internal error: the render-target stack was popped when empty.";

// ---- Swap-chain records ----

struct SwapChainPool {
  SwapChainRecord records[kSwapChainRecords];
  // Head of the unused records, linked through free_next; null once all of them are handed out.
  SwapChainRecord* free_head;
  SwapChainRecord* primary;
  // Set once the free list is built. A record asked for earlier finds it false and has the list
  // built first.
  bool chained;
};
SwapChainPool g_chains;

// Empties every record and threads them in array order: with four records, 0 leads to 1, 1 to 2, 2
// to 3, and 3 ends the list with null. It releases no swap chain, since it simply overwrites the
// records.
void chain_pool_init() {
  for (u32 i = 0; i < kSwapChainRecords; ++i) {
    g_chains.records[i] = SwapChainRecord{};
    g_chains.records[i].free_next = i + 1 < kSwapChainRecords ? &g_chains.records[i + 1] : nullptr;
  }
  g_chains.free_head = &g_chains.records[0];
  g_chains.primary = nullptr;
  g_chains.chained = true;
}

void chain_release(SwapChainRecord* r) {
  if (r->chain != nullptr) r->chain->Release();
  r->chain = nullptr;
}

// Swap chain 0 again; the primary record reads the back buffer's size.
void chain_take(SwapChainRecord* r) {
  // With no device, or when the call fails, the record stays linked with a null chain, so a later
  // reset can try again.
  IDirect3DDevice9* d = g_gfx.device;
  r->chain = nullptr;
  if (d == nullptr || !d3d_succeeded(d->GetSwapChain(0, &r->chain))) {
    r->chain = nullptr;
    return;
  }
  if (r->primary) {
    g_back_buffer_target.entry = r->chain;
    // GetBackBuffer adds a reference. Only the size is wanted here, so the surface is released
    // again below; gfx_frame_begin takes its own reference for the frame. If either call fails,
    // the target keeps the size it had.
    IDirect3DSurface9* back = nullptr;
    if (d3d_succeeded(r->chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back)) && back != nullptr) {
      D3DSURFACE_DESC desc{};
      if (d3d_succeeded(back->GetDesc(&desc))) {
        g_back_buffer_target.width = static_cast<u16>(desc.Width);
        g_back_buffer_target.height = static_cast<u16>(desc.Height);
      }
      back->Release();
    }
  }
}

// Direct3D 9 refuses to reset a device while references to its swap chains or back buffers are
// held, so the chain is let go here. The target's entry is a plain copy of that pointer and must
// be cleared with it. The cast relies on res being the first member of SwapChainRecord.
void chain_lost(GpuResource* r) {
  auto* rec = reinterpret_cast<SwapChainRecord*>(r);
  chain_release(rec);
  if (rec->primary) g_back_buffer_target.entry = nullptr;
}
void chain_reset(GpuResource* r) { chain_take(reinterpret_cast<SwapChainRecord*>(r)); }

const GpuResourceOps kSwapChainOps = {nullptr, nullptr, chain_lost, chain_reset, nullptr};

// Compares the depth and box values as bytes, so 0.0 and -0.0 count as different. That costs at
// most one extra viewport call.
bool same_view(const RenderTargetEntry& a, const RenderTargetEntry& b) {
  return a.rect.x == b.rect.x && a.rect.y == b.rect.y && a.rect.width == b.rect.width &&
         a.rect.height == b.rect.height && std::memcmp(a.minimum, b.minimum, sizeof(a.minimum)) == 0 &&
         std::memcmp(a.maximum, b.maximum, sizeof(a.maximum)) == 0;
}

// Cuts the count to kMaxColourTargets and nulls the slots past it, so no pointer of an earlier use
// of the entry remains. With a count of 2, slots 2 and 3 become null.
void fill_entry(RenderTargetEntry* e, u32 count, RenderTarget* const* colour, RenderTarget* depth, TargetRect rect,
                Vec4 minimum, Vec4 maximum) {
  if (count > kMaxColourTargets) count = kMaxColourTargets;
  for (u32 i = 0; i < kMaxColourTargets; ++i) e->colour[i] = i < count ? colour[i] : nullptr;
  e->colour_count = count;
  e->depth = depth;
  e->rect = rect;
  e->minimum[0] = minimum.x;
  e->minimum[1] = minimum.y;
  e->minimum[2] = minimum.z;
  e->maximum[0] = maximum.x;
  e->maximum[1] = maximum.y;
  e->maximum[2] = maximum.z;
}

void set_view(RenderTargetEntry* e, TargetRect rect, Vec4 minimum, Vec4 maximum) {
  e->rect = rect;
  e->minimum[0] = minimum.x;
  e->minimum[1] = minimum.y;
  e->minimum[2] = minimum.z;
  e->maximum[0] = maximum.x;
  e->maximum[1] = maximum.y;
  e->maximum[2] = maximum.z;
}

}  // namespace

// ---- Back buffer ------------------------------------------------------------------------------

void gfx_back_buffer_target_init(u32 width, u32 height) {
  RenderTarget& t = g_back_buffer_target;
  t = RenderTarget{};
  t.kind = kTargetColour;
  t.ms_class = 1;
  t.format = static_cast<u8>(D3DFMT_A8R8G8B8);
  t.width = static_cast<u16>(width);
  t.height = static_cast<u16>(height);
  chain_pool_init();
  // Must follow the description above: making the primary record writes the target's entry and,
  // when the device answers, replaces the client size with the real back-buffer size. Resetting
  // the target afterwards would lose both.
  g_chains.primary = gfx_swap_chain_record_make(true);
}

SwapChainRecord* gfx_swap_chain_record_make(bool primary) {
  if (!g_chains.chained) chain_pool_init();
  SwapChainRecord* r = g_chains.free_head;
  if (r == nullptr) core_fatal("Zorvane ran out of swap chain records.");
  g_chains.free_head = r->free_next;
  r->free_next = nullptr;
  r->res.ops = &kSwapChainOps;
  r->primary = primary ? 1 : 0;
  // Linked before the chain is taken, so the record follows device loss and reset even when the
  // first attempt gets no chain.
  gfx_resource_link(&r->res);
  chain_take(r);
  return r;
}

void gfx_swap_chain_record_release(SwapChainRecord* r) {
  if (r == nullptr) return;
  // Unlinked first, so no device event can reach a record that is already back in the pool.
  gfx_resource_unlink(&r->res);
  chain_release(r);
  if (r->primary) {
    g_back_buffer_target.entry = nullptr;
    if (g_chains.primary == r) g_chains.primary = nullptr;
  }
  r->free_next = g_chains.free_head;
  g_chains.free_head = r;
}

SwapChainRecord* gfx_primary_swap_chain() { return g_chains.primary; }

// ---- Target stack -----------------------------------------------------------------------------

RenderTargetEntry* gfx_target_top() { return &g_target_stack.entries[g_target_stack.top]; }

// Edits the entry in place, so one must have been pushed: with an empty stack the top is entry 0,
// the record of what the device holds.
void gfx_target_set_colour(u32 count, RenderTarget* const* colour, RenderTarget* depth, TargetRect rect, Vec4 minimum,
                           Vec4 maximum) {
  fill_entry(gfx_target_top(), count, colour, depth, rect, minimum, maximum);
  g_target_stack.changed = 1;
}

void gfx_target_set_depth(u32 count, RenderTarget* const* colour, RenderTarget* depth, TargetRect rect, Vec4 minimum,
                          Vec4 maximum) {
  TargetStack& s = g_target_stack;
  if (s.top >= kTargetStackDepth) core_fatal(kTargetStackFull);
  ++s.top;
  fill_entry(&s.entries[s.top], count, colour, depth, rect, minimum, maximum);
  s.changed = 1;
}

void gfx_target_set_view(TargetRect rect, Vec4 minimum, Vec4 maximum) {
  set_view(gfx_target_top(), rect, minimum, maximum);
  g_target_stack.changed = 1;
}

void gfx_target_pop() {
  TargetStack& s = g_target_stack;
  if (s.top == 0) core_fatal(kTargetStackEmpty);
  --s.top;
  s.changed = 1;
}

void gfx_apply_target_state() {
  TargetStack& s = g_target_stack;
  ++g_render_counters.target_applies_asked;
  // Nothing was pushed, popped or edited since the last application, so the comparison is skipped.
  if (!s.changed) return;
  s.changed = 0;
  // With an empty stack the top would be entry 0 compared with itself. The next push sets the
  // changed byte again.
  if (s.top == 0) return;
  const RenderTargetEntry& top = s.entries[s.top];
  RenderTargetEntry& applied = s.entries[0];
  bool targets = top.depth != applied.depth || top.colour_count != applied.colour_count;
  // Only slots below the count are compared, and the loop stops at the first difference; the
  // counts are known to be equal when it runs.
  for (u32 i = 0; i < top.colour_count && !targets; ++i) targets = top.colour[i] != applied.colour[i];
  const bool view = !same_view(top, applied);
  // A first target without a device object (refused, or taken by a loss)
  // cannot be target 0: the targets stay as they are until it has one.
  if (targets && (top.colour_count == 0 || top.colour[0] == nullptr || top.colour[0]->surface == nullptr)) {
    targets = false;
    // Keeps the byte set so that the next call tries again. The view below is still compared and
    // sent on its own.
    s.changed = 1;
  }
  if (targets) {
    // Needs the applied entry's old colour count, so the entry is updated only after this call.
    gfx_apply_target_set(top.colour, top.colour_count, applied.colour_count,
                         top.depth != nullptr ? top.depth->surface : nullptr, top.depth == nullptr);
    for (u32 i = 0; i < kMaxColourTargets; ++i) applied.colour[i] = top.colour[i];
    applied.colour_count = top.colour_count;
    applied.depth = top.depth;
  }
  // Setting render target 0 makes Direct3D 9 reset the viewport to the whole target, so a target
  // change sends the viewport even when the view is the same.
  if (targets || view) {
    set_view(&applied, top.rect, Vec4{top.minimum[0], top.minimum[1], top.minimum[2], 0.0f},
             Vec4{top.maximum[0], top.maximum[1], top.maximum[2], 0.0f});
    // Only the z values of the box reach the device as its depth range. The x and y values serve
    // the mappings computed below.
    const D3DVIEWPORT9 v{static_cast<DWORD>(top.rect.x),     static_cast<DWORD>(top.rect.y),
                         static_cast<DWORD>(top.rect.width), static_cast<DWORD>(top.rect.height),
                         top.minimum[2],                     top.maximum[2]};
    if (IDirect3DDevice9* d = g_gfx.device) d->SetViewport(&v);
    ++g_render_counters.target_applies_sent;
  }
}

// The y scale is negative because box y grows upwards and pixel y downwards. For a 1280 by 720
// rectangle at 0, 0 and a box of -1 to 1, the result is (640, -360, 640, 360): v = (-1, 1) lands
// on pixel (0, 0) and v = (1, -1) on (1280, 720). The box must have a width and height other than
// zero, as both are divided by.
Vec4 gfx_target_uv_transform() {
  const RenderTargetEntry& e = *gfx_target_top();
  const f32 sx = static_cast<f32>(e.rect.width) / (e.maximum[0] - e.minimum[0]);
  const f32 sy = -static_cast<f32>(e.rect.height) / (e.maximum[1] - e.minimum[1]);
  return Vec4{sx, sy, static_cast<f32>(e.rect.x) - e.minimum[0] * sx, static_cast<f32>(e.rect.y) - e.maximum[1] * sy};
}

void gfx_target_pixel_transform(Vec4* scale, Vec4* offset) {
  const RenderTargetEntry& e = *gfx_target_top();
  const Vec4 t = gfx_target_uv_transform();
  *scale = Vec4{t.x, t.y, e.maximum[2] - e.minimum[2], 0.0f};
  *offset = Vec4{t.z, t.w, e.minimum[2], 0.0f};
}

void gfx_target_matrix(Mat34* out) {
  const RenderTargetEntry& e = *gfx_target_top();
  gfx_box_matrix(Vec4{e.minimum[0], e.minimum[1], e.minimum[2], 0.0f},
                 Vec4{e.maximum[0], e.maximum[1], e.maximum[2], 0.0f}, out);
}

void gfx_clear(u32 colour, u32 flags) {
  // Swaps the lowest and third bytes, since the engine keeps red lowest and D3DCOLOR keeps blue
  // there: 0xFF112233 becomes 0xFF332211. Alpha and green stay in place.
  const D3DCOLOR argb = (colour & 0xFF00FF00u) | ((colour & 0xFFu) << 16) | ((colour >> 16) & 0xFFu);
  // No rectangles means the whole current viewport. The stack is not applied here, so a changed
  // top entry must be sent with gfx_apply_target_state first.
  if (IDirect3DDevice9* d = g_gfx.device) d->Clear(0, nullptr, flags, argb, 1.0f, 0);
}

// ---- Frame ------------------------------------------------------------------------------------

void gfx_frame_begin(RenderCamera* camera) {
  gfx_key_bit6_flag = 0;
  gfx_restore_device_state();
  gfx_pass_state_reset();
  IDirect3DDevice9* d = g_gfx.device;
  g_back_buffer_target.surface = nullptr;
  SwapChainRecord* primary = g_chains.primary;
  if (primary != nullptr && primary->chain != nullptr) {
    IDirect3DSurface9* back = nullptr;
    // The reference taken here is held for the whole frame and released in gfx_frame_end.
    if (d3d_succeeded(primary->chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back))) {
      g_back_buffer_target.surface = back;
    }
  }
  g_gfx_frame.scene_begun = d != nullptr && d3d_succeeded(d->BeginScene()) ? 1 : 0;
  RenderTargetEntry& applied = g_target_stack.entries[0];
  for (RenderTarget*& c : applied.colour) c = nullptr;
  applied.colour_count = 0;
  applied.depth = nullptr;
  // A rectangle and an inverted box that no real entry has, so the first application of the frame
  // finds a different view and sends it.
  applied.rect = TargetRect{-1, -1, 0, 0};  // 0xFFFF, 0xFFFF, 0, 0
  for (int i = 0; i < 3; ++i) {
    applied.minimum[i] = 1e30f;
    applied.maximum[i] = -1e30f;
  }
  g_target_stack.changed = 1;
  gfx_camera_stack_begin(camera);
}

void gfx_frame_end() {
  g_back_buffer_target.tag = 0;
  IDirect3DDevice9* d = g_gfx.device;
  // EndScene pairs only with a BeginScene that succeeded, and must come before the present.
  if (g_gfx_frame.scene_begun && d != nullptr) d->EndScene();
  g_gfx_frame.scene_begun = 0;
  if (g_back_buffer_target.surface != nullptr) g_back_buffer_target.surface->Release();
  g_back_buffer_target.surface = nullptr;
  RenderTargetEntry& applied = g_target_stack.entries[0];
  if (applied.colour_count > 0 || applied.depth != nullptr) {
    // Lets go of what the last application bound, by the applied entry's counts rather than the
    // top entry's, which may never have been sent.
    gfx_unbind_targets(applied.colour_count, applied.depth != nullptr);
    for (RenderTarget*& c : applied.colour) c = nullptr;
    applied.colour_count = 0;
    applied.depth = nullptr;
  }
  g_gfx_frame.in_progress = 0;
  gfx_camera_stack_end();
  // Drops entries still pushed, so the next frame starts from an empty stack.
  g_target_stack.top = 0;
  SwapChainRecord* primary = g_chains.primary;
  if (primary != nullptr) {
    gfx_present(primary->chain);
  } else {
    // The device without the renderer (its start-up and tests): swap chain 0
    // for this present.
    IDirect3DSwapChain9* chain = nullptr;
    if (d != nullptr && !d3d_succeeded(d->GetSwapChain(0, &chain))) chain = nullptr;
    gfx_present(chain);
    if (chain != nullptr) chain->Release();
  }
  gfx_caches_end_frame();
}
