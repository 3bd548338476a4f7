#pragma once
// The device frame around the renderer: the back buffer as a render target
// with its swap-chain record, the frame begin and end, and the render-target
// stack whose top entry names the colour and depth targets, the pixel
// rectangle and the viewport of the next draws.
//
// Entry 0 of the stack holds what was last sent to the device (the applied
// entry); the stack proper starts at entry 1. Passes push and edit entries;
// gfx_apply_target_state sends the top entry only where it differs from the
// applied one. The stack is empty outside a frame and balanced inside one;
// pushing past its capacity or popping below entry 1 is a programming error
// and ends the process with a message.
//
// Main thread only.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/resource.h"
#include "engine/gfx/targets.h"

struct RenderCamera;

// ---- Target stack -----------------------------------------------------------------------------

struct TargetRect {
  i16 x;
  i16 y;
  i16 width;
  i16 height;
};

constexpr u32 kMaxColourTargets = 4;

struct RenderTargetEntry {
  RenderTarget* colour[kMaxColourTargets];
  u32 colour_count;
  RenderTarget* depth;
  TargetRect rect;  // the viewport rectangle in pixels
  // The viewport box: minimum x maps to the rectangle's left edge, maximum y
  // to its top edge; the z values are the depth range.
  f32 minimum[3];
  f32 maximum[3];
};

// Entries 1 to kTargetStackDepth above the applied entry 0. The deepest
// frame nests four (back buffer, scene target, a pass's own target, a depth
// pass); eight leaves room for the passes still to come.
constexpr u32 kTargetStackDepth = 8;

struct TargetStack {
  RenderTargetEntry entries[kTargetStackDepth + 1];
  u8 top;
  u8 changed;  // the top entry may differ from entry 0
};
extern TargetStack g_target_stack;

// What a released target leaves in the applied entry: a value no handle
// has, so the next application sends the targets again.
inline RenderTarget* gfx_target_forgotten() { return reinterpret_cast<RenderTarget*>(~uintptr_t{0}); }

// The standard viewport of the renderer's entries: x and y -1..1, depth
// 0.125 to 0.9375.
constexpr Vec4 kStandardViewMin = {-1.0f, -1.0f, 0.125f, 0.0f};
constexpr Vec4 kStandardViewMax = {1.0f, 1.0f, 0.9375f, 0.0f};

// Replaces the top entry whole.
void gfx_target_set_colour(u32 count, RenderTarget* const* colour, RenderTarget* depth, TargetRect rect, Vec4 minimum,
                           Vec4 maximum);
// Pushes a new entry holding them.
void gfx_target_set_depth(u32 count, RenderTarget* const* colour, RenderTarget* depth, TargetRect rect, Vec4 minimum,
                          Vec4 maximum);
// Replaces the top entry's rectangle and viewport.
void gfx_target_set_view(TargetRect rect, Vec4 minimum, Vec4 maximum);
// Pops the top entry (the renderer's passes).
void gfx_target_pop();
// The top entry (entry 0 when the stack is empty).
RenderTargetEntry* gfx_target_top();
// Sends the top entry when the target-changed byte is set: the targets when
// they differ from the applied entry's, the viewport when they or the view
// differ.
void gfx_apply_target_state();

// The mapping of the top entry from viewport coordinates v to pixels:
// p.x = v.x sx + ox, p.y = v.y sy + oy. (sx, sy, ox, oy).
Vec4 gfx_target_uv_transform();
// (sx, sy, depth range) and (ox, oy, minimum depth); the fourth lanes carry
// no value.
void gfx_target_pixel_transform(Vec4* scale, Vec4* offset);
// The matrix of the top entry's viewport box.
void gfx_target_matrix(Mat34* out);
// Clears the current targets: the engine's R, G, B, A colour bytes, depth
// 1.0, stencil 0.
void gfx_clear(u32 colour, u32 flags);

// ---- Back buffer and swap chains -----------------------------------------------------------------

// A swap chain's reference kept across device events: loss releases it,
// reset takes swap chain 0 again and, for the primary record, reads the
// back buffer's size into the back-buffer target.
struct SwapChainRecord {
  GpuResource res;
  SwapChainRecord* free_next;
  IDirect3DSwapChain9* chain;
  u8 primary;
};
constexpr u32 kSwapChainRecords = 4;

// The back buffer as a render target: colour, multisample class 1,
// A8R8G8B8, the back buffer's size; its surface is the frame's back buffer
// (held between frame begin and end) and its entry the primary swap chain.
extern RenderTarget g_back_buffer_target;
// The tag the renderer gives the back-buffer target when the scene was
// presented onto it.
constexpr u8 kBackBufferPresented = 2;

// Describes the back buffer (the client size until the swap chain tells)
// and makes the primary swap-chain record.
void gfx_back_buffer_target_init(u32 width, u32 height);
SwapChainRecord* gfx_swap_chain_record_make(bool primary);
// Unlinks it, releases its swap chain and gives it back to the pool.
void gfx_swap_chain_record_release(SwapChainRecord* record);
SwapChainRecord* gfx_primary_swap_chain();

// ---- Device frame --------------------------------------------------------------------------------

struct GfxFrame {
  u8 in_progress;   // the renderer's frame is open: game code may queue
  u8 scene_begun;   // BeginScene succeeded at frame begin
  u32 target_switches;  // the renderer's count of scene-target switches
};
extern GfxFrame g_gfx_frame;

// The default device states, the pass-state bytes reset, the back buffer,
// BeginScene, the applied entry made unlike any real one and the camera as
// the first entry of the camera stack.
void gfx_frame_begin(RenderCamera* camera);
// EndScene and the back buffer released, the applied targets unbound, the
// frame bytes and both stacks emptied, pacing and present on swap chain 0,
// then the end-of-frame cache work. Without a frame begin it only presents
// and ages the caches.
void gfx_frame_end();
