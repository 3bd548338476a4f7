#pragma once
// Render-target handles and the colour and depth target caches.
//
// A handle names what its user wants (kind, size, format, multisample
// class); the caches hold the device objects, keyed by size, format and
// multisample class so per-frame targets are reused. A target not used for
// more than 30 frames is released, one per cache per frame. Device loss
// releases every cached object; handles stay valid and get new objects at
// their next acquisition.
#include "engine/core/types.h"
#include "engine/gfx/resource.h"
#include "engine/gfx/state.h"

struct ColourTargetEntry;
struct DepthTargetEntry;

constexpr u8 kTargetColour = 0;
constexpr u8 kTargetDepth = 1;

struct RenderTarget {
  u8 kind;      // colour texture or depth-stencil surface
  u8 ms_class;  // index 0-2 into the active render settings
  u8 format;    // D3DFORMAT
  u16 width;
  u16 height;
  IDirect3DSurface9* surface;
  void* entry;  // the cache entry; the free-list next while in the pool
  u8 tag;       // the caller's; not interpreted here
};

struct ColourTargetEntry {
  TextureHead head;  // laid out like a texture record, so it can be bound
  union {
    ColourTargetEntry* free_next;
    RenderTarget* owner;
  };
  u16 width;
  u16 height;
  u8 format;
  u8 ms_class;
  i32 last_use;
  IDirect3DSurface9* surface;  // level 0
};

struct DepthTargetEntry {
  const GpuResourceOps* ops;  // all slots empty
  union {
    DepthTargetEntry* free_next;
    RenderTarget* owner;
  };
  u16 width;
  u16 height;
  u8 format;
  u8 ms_class;
  i32 last_use;
  IDirect3DSurface9* surface;
};

constexpr u32 kColourTargetRecords = 64;
constexpr u32 kDepthTargetRecords = 8;
constexpr u32 kRenderTargetHandles = 32;
constexpr i32 kTargetAgeLimit = -30;

// The records lie in the arena (carved at every device start-up), so a
// colour entry can be named by an arena reference like a texture record.
template <class E, u32 N>
struct TargetCache {
  E* records;  // N of them
  E* free_head;
  E* in_use[N];
  u16 in_use_count;
  E* available[N];
  u16 available_count;
  i32 frame;
};
using ColourTargetCache = TargetCache<ColourTargetEntry, kColourTargetRecords>;
using DepthTargetCache = TargetCache<DepthTargetEntry, kDepthTargetRecords>;
extern ColourTargetCache g_colour_targets;
extern DepthTargetCache g_depth_targets;

// Device start-up: both caches carved afresh and empty. Renderer start-up:
// the handle pool.
void gfx_target_caches_init();
// Arena bytes the two caches' records take at each start-up, alignment
// included.
u64 gfx_target_caches_bytes();
void gfx_target_handles_init();
// Arena bytes the handles take at each start-up, alignment included.
u64 gfx_target_handles_bytes();

// A colour target with its cache entry attached (null when the device
// refuses the texture). An engine request beyond the 32 handles, or a
// cache with every record in use, is fatal.
RenderTarget* gfx_target_create(u8 tag, u16 width, u16 height, D3DFORMAT format);
// A depth target in D24S8 for the multisample class.
RenderTarget* gfx_depth_target_create(u8 tag, u16 width, u16 height, u8 ms_class);
// Gives the cache entry back to its cache and the handle back to the pool;
// where the applied entry of the render-target stack holds it, that place
// becomes a value no handle has.
void gfx_target_release(RenderTarget* target);
// Attaches a cache entry again to a handle whose entry was taken by loss;
// false when the device refuses the object.
bool gfx_target_acquire(RenderTarget* target);
// Unbinds a colour target from its stage, then releases it.
void gfx_target_unbind_release(RenderTarget* target);
// A texture entry through which a colour target is sampled like a texture.
void gfx_binding_from_target(const RenderTarget* target, TextureEntry* out);

// The end of every frame: stages cleared, both caches aged by one frame.
void gfx_caches_end_frame();
// Device loss: every cached object released, handles detached.
void gfx_target_caches_lost();
// One ageing step of a cache (tests).
void gfx_colour_cache_age(i32 limit);
void gfx_depth_cache_age(i32 limit);

constexpr const char* kTargetsExhausted = "Zorvane ran out of render targets.";
