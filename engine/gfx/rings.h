#pragma once
// The two per-frame dynamic geometry rings: a 32 MiB vertex buffer and a
// 1 MiB index buffer (both DYNAMIC | WRITEONLY, default pool) that all
// immediate geometry is written into. Reservations move a cursor; a ring
// that would overflow is discarded and starts again at 0; the frame check
// discards both every frame. Between discards writers lock their reserved
// range with NOOVERWRITE.
#include "engine/core/types.h"
#include "engine/gfx/resource.h"

constexpr u32 kDynamicVertexBytes = 0x2000000;  // 32 MiB
constexpr u32 kDynamicIndexBytes = 0x100000;    // 1 MiB
constexpr u32 kAlignedReserveNeed = 0x400000;   // 4 MiB
// What a refused reservation returns as its offset.
constexpr u32 kRingRefused = 0xFFFFFFFFu;

struct DynamicBufferRing {
  GpuResource res;
  IDirect3DVertexBuffer9* vb;
  u32 vb_cursor;
  IDirect3DIndexBuffer9* ib;
  u32 ib_cursor;
};
extern DynamicBufferRing g_dynamic_rings;

struct RingRange {
  u32 offset;
  u32 bytes;
};

// Staged vertices in the arena's upward cursor and their ring offset.
struct StagedRange {
  u8* begin;
  u8* end;
  u32 ring_offset;
};

// {offset, bytes}; a request larger than the ring is refused ({kRingRefused, 0}).
RingRange gfx_dynvb_reserve(u32 bytes);
// {offset, granted}: the cursor is set to the start and not advanced; the
// caller adds what it wrote (gfx_dynvb_advance).
RingRange gfx_dynvb_reserve_aligned(u32 alignment, u32 max_bytes);
void gfx_dynvb_advance(u32 bytes);
// Byte offset for `count` indices; kRingRefused when larger than the ring.
u32 gfx_dynib_reserve(u32 count);
// Copies the staged bytes into their range (NOOVERWRITE) and resets the
// arena's upward cursor to the staged begin, when the bytes were staged on
// it (below the cursor); other memory leaves the cursor where it is.
void gfx_dynvb_upload_arena(const StagedRange& staged);

// Start-up: creates both buffers (fatal when the vertex buffer cannot be
// made) and links the ring resource.
void gfx_dynamic_rings_create();
// The frame check: both cursors to 0, both buffers discarded.
void gfx_dynamic_rings_discard();
// Shut-down: unlinks the resource and releases both buffers.
void gfx_dynamic_rings_shutdown();

constexpr const char* kDynamicVertexMessage =
    "Cannot create dynamic vertex object. This is most likely be because your hardware and/or driver is too old to "
    "support the game. Have you tried updating your driver?";
